// The state switch on the binding fixture. Beside the fixture's bridges, "load" places bridges with the
// product's names under "ui" ("hsenable-bridge" and "auto-gain-bridge" on power, "channel-counts-bridge" and
// "graphmode-bridge" on mode) before the root view, the templates "ui:meter0" and "ui:meter1" (views with "kind"
// 0 and 1) and "ui:broken" (a UI parameter, which fails to initialise anywhere but under a bound object), and
// bridges named a (gain), b (mode), c (power) and x (gain) at the root, after "ui". A switch placed at the root
// ("top") comes after those, so its conditions can name a, b, c and x.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "UI/CStateSwitch.h"
#include "binding_test_support.h"

namespace switchtest {

using bindtest::Node;
using Attrs = Node::Attrs;
using ulm::CStateSwitch;

inline Node state(Attrs attrs)
{
    return Node{"ui:state-data", "state", std::move(attrs)};
}

inline Node stateSwitch(const char* name, Attrs attrs, std::vector<Node> kids)
{
    return Node{"ui:state-switch", name, std::move(attrs), std::move(kids)};
}

inline Node view(const char* name, Attrs attrs = {})
{
    return Node{"ui:view", name, std::move(attrs)};
}

struct SwitchFixture : bindtest::BindingFixture
{
    // The description: views below the root view, further children of the root after the test bridges.
    static Node description(std::vector<Node> views, std::vector<Node> top = {})
    {
        Node tree = uitest::ViewFixture::window(std::move(views));
        std::vector<Node>& ui = tree.kids.at(0).kids;
        ui.insert(ui.begin(), {bridgeNode("hsenable-bridge", "power"), bridgeNode("auto-gain-bridge", "power"),
                               bridgeNode("channel-counts-bridge", "mode"), bridgeNode("graphmode-bridge", "mode"),
                               Node{"template", "ui:meter0", {{"kind", "0"}}, {}, 1, "ui:view"},
                               Node{"template", "ui:meter1", {{"kind", "1"}}, {}, 1, "ui:view"},
                               Node{"template", "ui:broken", {}, {}, 1, "ui:ui-param"}});
        for (const auto& [name, param] : {std::pair{"a", "gain"}, {"b", "mode"}, {"c", "power"}, {"x", "gain"}})
            tree.kids.push_back(bridgeNode(name, param));
        tree.kids.insert(tree.kids.end(), top.begin(), top.end());
        return tree;
    }
    // Loads the description; "" or the load's error text.
    std::string loadSwitch(std::vector<Node> views, std::vector<Node> top = {})
    {
        ulm::CError* e = loadTree(description(std::move(views), std::move(top)));
        const std::string text = e ? ulm_test::text8(ulm::CError::getText(e)) : "";
        ulm::CError::release(e);
        return text;
    }
    // The plain value v given to element 0 of group 0 through the bridge at path, as the audio side answers.
    void set(const std::string& path, double v)
    {
        ulm::CParamBridge* b = find<ulm::CParamBridge>(path);
        ASSERT_NE(b, nullptr) << path;
        b->setElementValue(0, 0, &v);
        rig.pump();
    }
    CStateSwitch* sw(const std::string& path) const { return find<CStateSwitch>(path); }
};

} // namespace switchtest

// The knob suites' fixture on the parameter controller's: knobs on the gain bridge (groups "A;1", "B;2", "C;3"
// listed, the power bridge as the show-all-channels bridge) with a ring template, and the pointer events a
// window delivers, built from named arguments.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CKnob.h"
#include "param_controller_fixture.h"

namespace bindtest {

using ulm::CKnob;
using Args = std::vector<std::pair<const char*, std::string>>;

struct KnobFixture : ControllerFixture
{
    // A knob view as the description gives one (74 x 74 at (40, 30), dial centre (37, 33.5), inner radius
    // 19.98, outer 32.56 pixels), attributes replaced or added by extra, bound to element 0 of bridge.
    static Node knobNode(const char* name, Node::Attrs extra = {}, std::vector<Node> knobKids = {},
                         bool withController = true, const char* bridge = "ui.gain-bridge")
    {
        Node::Attrs attrs = {{"width", "74"}, {"height", "74"}, {"placement", "top"}, {"alignment-h", "left"},
                             {"outer-border", "L40 T30"}, {"center-x", "0.5"},
                             {"center-y", "0.4527027027027027"}, {"inner-radius", "0.27"}, {"outer-radius", "0.44"},
                             {"zone-start", "0.89"}, {"zone-end", "0.60"},
                             {"element", "0"}, {"is-knob-labels", "true"}, {"knob-labels-tag", "test:ring"},
                             {"knob-label-count", "7"}, {"bridge", bridge},
                             {"group-selector", "ui.groupsel"}, {"show-all-channels-bridge", "ui.power-bridge"},
                             {"knob-path-label-min", "^labels.label-min"},
                             {"knob-path-label-max", "^labels.label-max"},
                             {"knob-path-label-values", "^labels.values"}};
        for (const auto& [key, value] : extra)
        {
            bool replaced = false;
            for (auto& attr : attrs)
                if (attr.first == key)
                    attr.second = value, replaced = true;
            if (!replaced)
                attrs.emplace_back(key, value);
        }
        std::vector<Node> kids = {
            Node{"ui:ui-param", "ui-param", {{"bridge", bridge}, {"group-selector", "ui.groupsel"}, {"element", "0"}}},
            Node{"ui:value-list-manual", "groups"}};
        if (withController)
            kids.push_back(Node{"ui:ui-param-controller", "ui-param-controller",
                                {{"ui-param", "^ui-param"}, {"active-audio-groups", "^groups"}, {"update-fps", "0"},
                                 {"sensitivity", "1.0"}, {"is-vertical", "true"}, {"ui-param-count", ""},
                                 {"interface-client", "ui.interface-client"}, {"timer-tag", "ui:update-timer"}}});
        kids.insert(kids.end(), knobKids.begin(), knobKids.end());
        return Node{"ui:knob", name, attrs, kids};
    }

    // Loads a rendered window holding views, with the group selector and the ring template; lastLoad holds the
    // load's error text.
    void openViews(std::vector<Node> views, Node::Attrs rootAttrs = {})
    {
        Node tree = uitest::ViewFixture::renderedWindow(std::move(views), std::move(rootAttrs));
        std::vector<Node> ui = support();
        ui.push_back(Node{"ui:value-list-manual", "group-list"});
        ui.push_back(Node{"ui:param-group-selector", "groupsel",
                          {{"group-index", "0"}, {"active-groups-list", "ui.group-list"}}});
        ui.push_back(Node{"template", "test:ring",
                          {{"label-radius", "38.5"}, {"label-tag", "ui:view"}, {"placement", "overlay"},
                           {"width", "100"}, {"height", "100"}, {"has-view-states", "true"}},
                          {Node{"ui:value-list-manual", "scale"}}, 1, "ui:knob-labels"});
        std::vector<Node>& kidsOfUi = tree.kids.at(0).kids;
        kidsOfUi.insert(kidsOfUi.begin(), ui.begin(), ui.end());
        CError* e = loadTree(std::move(tree));
        lastLoad = e ? uitest::errorText(e) : "";
        CError::release(e);
        ulm::CPtrArray<CString> groups;
        for (const char* g : {"A;1", "B;2", "C;3"})
            groups.add(CString(g));
        if (auto* list = find<ulm::CValueList>("ui.group-list"))
        {
            EXPECT_EQ(list->setValues(groups), nullptr);
        }
        rig.pump();
        takeCommands();
    }

    // "ui.root.knob" with range captions beside it.
    void openKnob(Node::Attrs extra = {}, std::vector<Node> knobKids = {}, bool withController = true)
    {
        openViews({knobNode("knob", std::move(extra), std::move(knobKids), withController),
                   Node{"ui:view", "labels", {{"placement", "top"}},
                        {Node{"ui:view", "label-min"}, Node{"ui:view", "label-max"},
                         Node{"ui:value-list-manual", "values"}}}});
        knob = find<CKnob>("ui.root.knob");
        p = find<CUIParam>("ui.root.knob.ui-param");
        ctl = find<CUIParamController>("ui.root.knob.ui-param-controller");
    }

    static ulm::CAttributeMap eventArgs(const Args& args)
    {
        ulm::CAttributeMap map;
        for (const auto& [name, value] : args)
            map.getOrAdd(name).setString(CString(value.c_str()));
        return map;
    }
    // A pointer event at (x, y) in the knob's coordinates with further arguments.
    static ulm::CAttributeMap at(double x, double y, Args more = {})
    {
        more.insert(more.begin(), {{"x", std::to_string(x)}, {"y", std::to_string(y)}});
        return eventArgs(more);
    }
    CError* move(double x, double y, Args more = {})
    {
        ulm::CAttributeMap args = at(x, y, std::move(more));
        return knob->onMouseMove(args);
    }
    // Advances the window's frame time and sends "render".
    void frame(double seconds)
    {
        find<ulm::CWindowSharedData>("ui.window-shared-data")->frameTime += seconds;
        CError* e = find<CObject>("ui.root.window-renderer")->sendEvent(CString("render"));
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    }

    std::string lastLoad;
    CKnob* knob = nullptr;
};

} // namespace bindtest

// The parameter controller's fixture on the binding fixture: the global settings with a drag precision that makes
// one pixel 0.05 of the range, the timer groups' templates, a knob "ui.root.knob" holding a UI parameter, a value
// list "groups" and a controller with the class's defaults, and a scripted mouse.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CGlobalSettings.h"
#include "UI/CUIServiceCreators.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CUIParamController.h"
#include "binding_test_support.h"

namespace bindtest {

using ulm::CUIParam;
using ulm::CUIParamController;
using ulm::SElementValues;
using Lines = std::vector<std::string>;

// The drag precision setting 0 makes one pixel 0.05 of the range; the wheel and Shift precisions stay at their
// default 0.5.
inline constexpr double kPixel = 0.05;

class ControllerFixture : public BindingFixture
{
public:
    static void SetUpTestSuite()
    {
        CError* e = ulm::addUIServiceCreators();
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        BindingFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        BindingFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(ulm::getUIServiceCreatorArea());
    }

    // The global settings and the timer groups' templates.
    static std::vector<Node> support()
    {
        return {Node{"ui:global-settings", "global-settings",
                     {{"drag-precision", "0"}, {"mouse-wheel-precision", "0.5"}, {"shift-key-precision", "0.5"}}},
                Node{"template", "ui:update-timer-group", {{"interval", ""}, {"timer-tag", "core:timer"}}, {}, 1,
                     "ui:update-timer-group"},
                Node{"template", "core:timer", {}, {}, 1, "core:timer"}};

    }

    // "ui.root.knob" holding the UI parameter of bridge (group 0, element 0), a value list "groups" and the
    // controller as the knob's description gives it, with extra attributes, views and knob children.
    struct SMore
    {
        std::vector<Node> views;
        Node::Attrs knobAttrs;
        std::vector<Node> knobKids;
        Node::Attrs rootAttrs;
    };
    void open(const char* param, Node::Attrs controllerAttrs = {}, Node::Attrs paramAttrs = {}, SMore more = {})
    {
        paramAttrs.insert(paramAttrs.begin(), {{"bridge", std::string("ui.") + param + "-bridge"},
                                               {"group-selector", "0"},
                                               {"element", "0"}});
        // The class's defaults under those the knob gives.
        for (const auto& [name, value] : Node::Attrs{
                 {"ui-param", "^ui-param"}, {"active-audio-groups", "^groups"}, {"update-fps", "0"},
                 {"sensitivity", "{?1.0}"}, {"is-vertical", "true"}, {"ui-param-count", ""},
                 {"interface-client", "ui.interface-client"}, {"forced-master-controller", ""},
                 {"control-surface", ""}, {"scale-readout", ""}, {"is-axis-zero", "false"},
                 {"is-param-min-max-enabled", "false"}, {"use-first-element-reset", "false"},
                 {"timer-tag", "ui:update-timer"}})
        {
            bool given = false;
            for (const auto& attr : controllerAttrs)
                given = given || attr.first == name;
            if (!given)
                controllerAttrs.emplace_back(name, value);
        }
        std::vector<Node> knobKids = {Node{"ui:ui-param", "ui-param", paramAttrs},
                                      Node{"ui:value-list-manual", "groups"},
                                      Node{"ui:ui-param-controller", "ui-param-controller", controllerAttrs}};
        knobKids.insert(knobKids.end(), more.knobKids.begin(), more.knobKids.end());
        std::vector<Node> views = {Node{"test:bound-view", "knob", more.knobAttrs, knobKids}};
        views.insert(views.end(), more.views.begin(), more.views.end());
        // The templates come first: the controller's rate creates its timer while the description loads.
        Node tree = withKids({}, views);
        for (Node& kid : tree.kids.at(0).kids)
            if (kid.name == "root")
                kid.attrs.insert(kid.attrs.end(), more.rootAttrs.begin(), more.rootAttrs.end());
        const std::vector<Node> first = support();
        tree.kids.at(0).kids.insert(tree.kids.at(0).kids.begin(), first.begin(), first.end());
        load(std::move(tree));
        ctl = find<CUIParamController>("ui.root.knob.ui-param-controller");
        p = find<CUIParam>("ui.root.knob.ui-param");
        ASSERT_TRUE(ctl && p && p->isActive());
        mouse(100, 100);
    }
    void mouse(double x, double y)
    {
        ulm::CHIDInfo& hid = find<ulm::CWindowSharedData>("ui.window-shared-data")->hidInfo;
        hid.x = hid.lastX = x;
        hid.y = hid.lastY = y;
    }
    void moveBy(double dx, double dy)
    {
        const ulm::CHIDInfo& hid = find<ulm::CWindowSharedData>("ui.window-shared-data")->hidInfo;
        mouse(hid.lastX + dx, hid.lastY + dy);
    }
    // Sets normalised values of the current group, outside any gesture, and forgets their commands.
    void setNorm(int32_t element, double v, int32_t group = -1)
    {
        SElementValues values;
        values[0] = v;
        p->setNormValue(element, group, values);
        rig.pump();
        takeCommands();
    }
    double norm(int32_t element = 0, int32_t group = -1) { return p->getNormValue(element, group)[0]; }
    void setGroups(const std::vector<const char*>& items)
    {
        ulm::CPtrArray<CString> list;
        for (const char* item : items)
            list.add(CString(item));
        ASSERT_EQ(find<ulm::CValueList>("ui.root.knob.groups")->setValues(list), nullptr);
    }
    std::string sharedId() const { return std::to_string(int32_t(ctl->undoList().getUndoId())); }
    std::string listener(const char* param) { return std::to_string(int32_t(bridge(param)->getListenerId())); }

    CUIParamController* ctl = nullptr;
    CUIParam* p = nullptr;
};

} // namespace bindtest

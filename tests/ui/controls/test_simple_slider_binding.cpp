// The simple slider bound to the binding fixture's parameters: Alt is ignored for a parameter that keeps one value
// for every channel group, and the wheel steps the value anywhere over the slider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CSimpleSlider.h"
#include "param_controller_fixture.h"

using namespace bindtest;
using ulm::CSimpleSlider;

namespace {

class SliderBinding : public ControllerFixture
{
public:
    void openSlider(const char* param)
    {
        Node display{"ui:multichange-display",
                     "multichange-display",
                     {{"owner-path", "^"}, {"ui-param-controller-path", "^ui-param-controller"},
                      {"active-audio-groups", ".active-audio-groups"}, {"element", "0"}},
                     {Node{"ui:value-list-manual", "active-audio-groups"}, Node{"ui:view", "items"}}};
        Node slider{"ui:simple-slider",
                    "slider",
                    {{"multichange-display", ".multichange-display"}, {"width", "200"}, {"height", "40"}},
                    {Node{"ui:ui-param", "ui-param",
                          {{"bridge", std::string("ui.") + param + "-bridge"}, {"group-selector", "0"},
                           {"element", "0"}}},
                     Node{"ui:ui-param-controller", "ui-param-controller",
                          {{"ui-param", "^ui-param"}, {"is-vertical", "false"}, {"timer-tag", "ui:update-timer"},
                           {"interface-client", "ui.interface-client"}}},
                     display}};
        Node tree = withKids({}, {slider});
        const std::vector<Node> first = support();
        tree.kids.at(0).kids.insert(tree.kids.at(0).kids.begin(), first.begin(), first.end());
        load(std::move(tree));
        s = find<CSimpleSlider>("ui.root.slider");
        d = find<ulm::CMultiChangeDisplay>("ui.root.slider.multichange-display");
        ASSERT_TRUE(s && d);
        mouse(100, 100);
    }
    void press(bool alt)
    {
        CAttributeMap args;
        args.getOrAdd("x").setDouble(s->handleX());
        args.getOrAdd("y").setDouble(s->handleY());
        args.getOrAdd("is-alt").setBool(alt);
        CError* e = s->onMousePress(args);
        EXPECT_EQ(e, nullptr);
        CError::release(e);
    }
    void release()
    {
        CAttributeMap args;
        CError* e = s->onMouseRelease(args);
        EXPECT_EQ(e, nullptr);
        CError::release(e);
    }

    CSimpleSlider* s = nullptr;
    ulm::CMultiChangeDisplay* d = nullptr;
};

TEST_F(SliderBinding, AltIsIgnoredForSingleGroupParameters)
{
    for (const auto& [param, shown] : std::vector<std::pair<const char*, bool>>{{"gain", true}, {"mix", false}})
    {
        SCOPED_TRACE(param);
        openSlider(param);
        press(true);
        EXPECT_TRUE(s->isDragActive());
        EXPECT_EQ(d->isShown(), shown);
        release();
        EXPECT_FALSE(d->isShown());
    }
}

TEST_F(SliderBinding, WheelStepsTheValueAnywhere)
{
    openSlider("mix");
    const double before = s->getValue();
    CAttributeMap args;
    args.getOrAdd("delta").setDouble(1.0);
    CError* e = s->onMouseWheel(args);
    EXPECT_EQ(e, nullptr);
    CError::release(e);
    rig.pump();
    EXPECT_EQ(takeCommands().size(), 3u);
    EXPECT_GT(s->getValue(), before);
}

} // namespace

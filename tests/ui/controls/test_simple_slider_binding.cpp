// The simple slider bound to the binding fixture's parameters: Alt is ignored for a parameter that keeps one value
// for every channel group, and the wheel steps the value anywhere over the slider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CSimpleSlider.h"
#include "param_controller_fixture.h"

using namespace bindtest;
using ulm::CSimpleSlider;

namespace {

// Loads a slider with its parameter, controller and multi-change display into the fixture's tree,
// then calls the slider's mouse handlers directly. openSlider has to run first, because press,
// release and wheel go through the pointer it sets. A second openSlider loads a new tree and
// replaces both pointers.
class SliderBinding : public ControllerFixture
{
public:
    void openSlider(const char* param, Node::Attrs paramAttrs = {}, std::vector<Node> uiKids = {})
    {
        // With no attributes given, param "gain" is bound through "ui.gain-bridge" at group 0,
        // element 0. Given attributes replace this set as a whole, nothing is merged, and param
        // then goes unused.
        if (paramAttrs.empty())
            paramAttrs = {{"bridge", std::string("ui.") + param + "-bridge"}, {"group-selector", "0"},
                          {"element", "0"}};
        Node display{"ui:multichange-display",
                     "multichange-display",
                     {{"owner-path", "^"}, {"ui-param-controller-path", "^ui-param-controller"},
                      {"active-audio-groups", ".active-audio-groups"}, {"element", "0"}},
                     {Node{"ui:value-list-manual", "active-audio-groups"}, Node{"ui:view", "items"}}};
        Node slider{"ui:simple-slider",
                    "slider",
                    {{"multichange-display", ".multichange-display"}, {"width", "200"}, {"height", "40"}},
                    {Node{"ui:ui-param", "ui-param", paramAttrs},
                     Node{"ui:ui-param-controller", "ui-param-controller",
                          {{"ui-param", "^ui-param"}, {"is-vertical", "false"}, {"timer-tag", "ui:update-timer"},
                           {"interface-client", "ui.interface-client"}}},
                     display}};
        Node tree = withKids({}, {slider});
        // Whatever the slider names is made before it.
        std::vector<Node> first = support();
        first.insert(first.end(), uiKids.begin(), uiKids.end());
        // The final order is the support nodes, then uiKids, then the slider that withKids put
        // there.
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
        // The handle's position is read at the moment of the press, so the press lands on the
        // handle whatever value the parameter holds.
        args.getOrAdd("x").setDouble(s->handleX());
        args.getOrAdd("y").setDouble(s->handleY());
        args.getOrAdd("is-alt").setBool(alt);
        CError* e = s->onMousePress(args);
        // A non-fatal check, so the release below runs on failure too; on success it is passed
        // null.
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

    void wheel(double delta)
    {
        CAttributeMap args;
        // The event carries a delta and no pointer position, so the step cannot depend on where
        // the pointer is.
        args.getOrAdd("delta").setDouble(delta);
        CError* e = s->onMouseWheel(args);
        EXPECT_EQ(e, nullptr);
        CError::release(e);
        rig.pump();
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
        // Checked for both parameters: ignoring Alt still means an ordinary drag starts, only
        // without the display.
        EXPECT_NE(s->getController(), nullptr);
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
    wheel(1.0);
    // Three commands make one complete undo step: create, change, submit.
    EXPECT_EQ(takeCommands().size(), 3u);
    EXPECT_GT(s->getValue(), before);
}

} // namespace

namespace {

// The settings window's drag-precision slider: a simple-attr UI parameter over the stored setting.
class PrecisionSlider : public SliderBinding
{
public:
    PrecisionSlider()
    {
        // The stored setting has storage type "local", so this scope must exist before a test
        // loads its tree.
        ulm::CAppData::createScope(ulm::CAppData::kScopeLocal, CString("Maker"), CString("Audio Plug-Ins"),
                                   CString("Product"));
    }
    ~PrecisionSlider() override
    {
        // The tree goes while the local scope still exists. Leaving it to the base destructor
        // would be too late, as that runs after this body.
        if (editor) editor->destroy();
        editor = nullptr;
        ulm::CAppData::destroyScope(ulm::CAppData::kScopeLocal);
    }
};

TEST_F(PrecisionSlider, WritesFourDecimalTexts)
{
    // The shared attribute is passed as an extra node so that it exists before the parameter that
    // names "ui.drag". With a range of 0 to 1 the slider's value equals the stored number, here
    // the default 0.25.
    openSlider("", {{"is-simple-attr", "true"}, {"shared-attribute", "ui.drag"},
                    {"shared-attribute-value", "{*/ui.drag precision}"}, {"simple-min-value", "0"},
                    {"simple-max-value", "1"}},
               {Node{"core:shared-attribute", "drag",
                     {{"storage-type", "local"}, {"attribute", "precision"}, {"data-name", "drag-precision"},
                      {"def-value", "0.25"}}}});
    rig.pump();
    EXPECT_DOUBLE_EQ(s->getValue(), 0.25);
    wheel(1.0);
    const std::string text = ulm_test::text8(find("ui.drag")->getAttrString("precision"));
    // Six characters starting with "0." leave exactly four decimals, as in "0.2500". Reading the
    // attribute itself shows that the wheel step reached the setting and not just the slider.
    ASSERT_EQ(text.size(), 6u) << text;
    EXPECT_EQ(text.rfind("0.", 0), 0u) << text;
    EXPECT_NE(text, "0.2500");
    EXPECT_GT(s->getValue(), 0.25);
}

} // namespace

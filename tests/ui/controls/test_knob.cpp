// The knob's binding: the element and the disabled rule, value reports, "adjust-value" as one undo step (also over
// every shown group), the range captions, the hover glow on the window's frame clock and the life of the label
// ring.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "UI/CGlobalSettings.h"
#include "UI/CViewColorSlot.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "knob_test_support.h"

using namespace ulm;
using namespace bindtest;

namespace {

// Tests act on the knob through its parameter (setNorm), its events and the pointer, then compare
// the shown value, the sent commands and the hover state. Some changes show at once, while others
// need rig.pump() to deliver queued work or frame() to advance the clock.
struct Knob : KnobFixture
{
    CError* adjust(const char* delta)
    {
        CAttributeMap args;
        // The delta is passed as text, so the tests can also hand over words and non-finite
        // numbers.
        args.getOrAdd("delta").setString(CString(delta));
        return knob->runEvent(CString("adjust-value"), args);
    }
};

TEST_F(Knob, ElementBelowZeroDisablesAndSettingItBackRereadsTheValue)
{
    openKnob();
    ASSERT_EQ(lastLoad, "");
    ASSERT_NE(knob, nullptr);
    EXPECT_FALSE(knob->isDisabled);
    EXPECT_DOUBLE_EQ(knob->getShownValue(), norm());
    EXPECT_EQ(knob->setAttrInt(CString("element"), -1, true), nullptr);
    EXPECT_TRUE(knob->isDisabled);
    setNorm(0, 0.75);
    // While the element is -1 the knob must not follow the parameter. The 0.75 set here shows up
    // only after the element is put back, which proves that the value is read again then.
    EXPECT_NE(knob->getShownValue(), 0.75);
    EXPECT_EQ(knob->setAttrInt(CString("element"), 0, true), nullptr);
    EXPECT_FALSE(knob->isDisabled);
    EXPECT_DOUBLE_EQ(knob->getShownValue(), 0.75);
}

TEST_F(Knob, ReportsForOtherElementsAreIgnored)
{
    openKnob({{"element", "1"}});
    ASSERT_EQ(lastLoad, "");
    SElementValues v;
    v[0] = 0.9;
    p->setNormValue(1, -1, v);
    rig.pump();
    EXPECT_DOUBLE_EQ(knob->getShownValue(), 0.9);

    // Another element moving: no redraw.
    knob->isWholeDirty = false;
    // Cleared by hand so that any redraw request made by the following reports becomes visible.
    v[0] = 0.3;
    p->setNormValue(0, -1, v);
    rig.pump();
    EXPECT_DOUBLE_EQ(knob->getShownValue(), 0.9);
    EXPECT_FALSE(knob->isWholeDirty);
    // Calls the handler directly with another element, to test the knob's own filter apart from
    // the delivery of reports.
    ASSERT_EQ(static_cast<CUIParamUpdateHandler*>(knob)->onUIParamChange(p, 2, 3), nullptr);
    EXPECT_FALSE(knob->isWholeDirty);
    // Its own element does both.
    v[0] = 0.4;
    p->setNormValue(1, -1, v);
    // There is no pump before these checks: the report reaches the knob within the setting call.
    EXPECT_DOUBLE_EQ(knob->getShownValue(), 0.4);
    EXPECT_TRUE(knob->isWholeDirty);
}

TEST_F(Knob, ColourSlotsNameThePointerColourFromTheSwatch)
{
    for (const char* mode : {"false", "true"})
    {
        openKnob({{"color-swatch", "ui.swatch"}, {"color-index", "1"}, {"is-use-knob-pointer-color", mode}});
        ASSERT_EQ(lastLoad, "");
        ulm::CViewColors* colors = knob->getColors();
        ASSERT_NE(colors, nullptr);
        const auto& names = colors->stateSlotNames();
        // Must stop the test when it fails, because the lines below index up to slot 4.
        ASSERT_GE(names.count(), 5);
        EXPECT_EQ(names[1], CString("Indicator"));
        EXPECT_EQ(names[3], CString("/RulerLabelText"));
        EXPECT_EQ(names[4], CString("/KnobHoverGlow"));
        // No swatch at the path: "/" alone; pointer colour mode leaves the slot to the drawing.
        EXPECT_EQ(names[2] == CString("/"), std::string(mode) == "false") << mode;
    }
}

TEST_F(Knob, AMissingControllerFailsInitChildsWithTheFindText)
{
    // The last argument leaves out the parameter controller, so the load has to fail and the error
    // has to name the path that was looked for.
    openKnob({}, {}, false);
    EXPECT_NE(lastLoad.find(".ui-param-controller"), std::string::npos) << lastLoad;
}

TEST_F(Knob, AdjustValueSubtractsTheDeltaAsOneUndoStep)
{
    openKnob();
    ASSERT_EQ(lastLoad, "");
    // 2.5 dB on the range -12 ... 24.
    setNorm(0, 14.5 / 36);
    ASSERT_EQ(adjust("3"), nullptr);
    EXPECT_NEAR(norm(), 11.5 / 36, 1e-12);
    const Lines sent = takeCommands();
    // The change has to sit between creating and submitting the undo data, so that one undo takes
    // back exactly this step. The command carries the value in display units, -0.5, not the
    // normalised one.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].rfind("create-undo-data ", 0), 0u);
    EXPECT_EQ(sent[1].rfind("change-param ", 0), 0u);
    EXPECT_NE(sent[1].find("{-0.5}"), std::string::npos) << sent[1];
    EXPECT_EQ(sent[2].rfind("submit-undo-data ", 0), 0u);

    // A zero delta, text that is no number and non-finite values must not even open an undo step,
    // as an empty one would still appear in the history.
    for (const char* delta : {"0", "abc", "inf", "nan"})
    {
        ASSERT_EQ(adjust(delta), nullptr);
        EXPECT_EQ(takeCommands(), Lines{}) << delta;
    }
    EXPECT_NEAR(norm(), 11.5 / 36, 1e-12);
}

TEST_F(Knob, AdjustValueWithAllChannelsShownMovesEveryGroupFromItsOwnValue)
{
    openKnob();
    ASSERT_EQ(lastLoad, "");
    // The three groups stand at 2, 8 and 18 dB. If all were set from the first group's value they
    // would end up equal; each one has to drop by 3 on its own.
    setNorm(0, 14.0 / 36, 0);
    setNorm(0, 20.0 / 36, 1);
    setNorm(0, 30.0 / 36, 2);
    const double on[4] = {1.0, 0.0, 0.0, 0.0};
    bridge("power")->setNormValues(0, 0, on);
    rig.pump();
    // Drops the commands caused by the setup, which would otherwise be counted below.
    takeCommands();
    ASSERT_EQ(adjust("3"), nullptr);
    EXPECT_NEAR(norm(0, 0), 11.0 / 36, 1e-12);
    EXPECT_NEAR(norm(0, 1), 17.0 / 36, 1e-12);
    EXPECT_NEAR(norm(0, 2), 27.0 / 36, 1e-12);
    const Lines sent = takeCommands();
    int creates = 0, submits = 0;
    for (const std::string& line : sent)
    {
        creates += line.rfind("create-undo-data ", 0) == 0;
        submits += line.rfind("submit-undo-data ", 0) == 0;
    }
    // Three groups changed, yet there is one create and one submit: a single undo brings all of
    // them back.
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(submits, 1);
}

TEST_F(Knob, ZeroMarkSitsOnTheRimAtTheAngleOfTheDisplayZero)
{
    // Gain runs -12 ... 24 dB: z = 1/3, 135 degrees; "inverted" 10 ... -10: z = 1/2, no mark. Without an image
    // set the image position is the knob's top left (40, 30); the outer radius is 0.44 x 74.
    const double ro = 0.44 * 74;
    const double c = std::cos(135 * M_PI / 180), s = std::sin(135 * M_PI / 180);
    for (const char* param : {"gain", "inverted"})
    {
        SCOPED_TRACE(param);
        const std::string bridgeName = std::string("ui.") + param + "-bridge";
        // Each pass opens new views, so the knob has to be looked up again.
        openViews({knobNode("knob", {}, {}, true, bridgeName.c_str())});
        ASSERT_EQ(lastLoad, "");
        knob = find<CKnob>("ui.root.knob");
        // Starting from -1 shows that the call writes both outputs: without a mark they must come
        // back as 0, not stay untouched.
        int32_t x = -1, y = -1;
        knob->getZeroMarkPosition(x, y);
        if (std::string(param) == "gain")
        {
            EXPECT_EQ(x, 40 + int32_t(std::round(ro * c)));
            // Screen y grows downwards, so the sine is subtracted.
            EXPECT_EQ(y, 30 - int32_t(std::round(ro * s)));
            // The radius is 32.56, and 32.56 x cos 135 = -23.02 rounds to -23, hence 40 - 23 = 17.
            // The literal guards against a mistake shared by the formula above and the code.
            EXPECT_EQ(x, 17);
        }
        else
            EXPECT_TRUE(x == 0 && y == 0);
    }
}

TEST_F(Knob, RangeCaptionsNeedExactlyTwoItems)
{
    openKnob();
    ASSERT_EQ(lastLoad, "");
    auto* values = find<CValueList>("ui.root.labels.values");
    auto* min = find<CObject>("ui.root.labels.label-min");
    auto* max = find<CObject>("ui.root.labels.label-max");
    ASSERT_TRUE(values && min && max);
    CPtrArray<CString> one, two, three;
    one.add(CString("x"));
    two.add(CString("-12")), two.add(CString("24"));
    three.add(CString("a")), three.add(CString("b")), three.add(CString("c"));
    ASSERT_EQ(values->setValues(one), nullptr);
    // A single item must leave the captions as they were, which is still empty at this point.
    EXPECT_EQ(min->getAttrString("title"), CString());
    ASSERT_EQ(values->setValues(two), nullptr);
    EXPECT_EQ(min->getAttrString("title"), CString("-12"));
    EXPECT_EQ(max->getAttrString("title"), CString("24"));
    ASSERT_EQ(values->setValues(three), nullptr);
    // Three items are ignored as well: the captions keep the values from the list of two.
    EXPECT_EQ(min->getAttrString("title"), CString("-12"));
    EXPECT_EQ(max->getAttrString("title"), CString("24"));
}

TEST_F(Knob, GlowFadesOnTheFrameClockAndResumesFromItsLevel)
{
    openKnob();
    ASSERT_EQ(lastLoad, "");
    // Outside the outer radius (0.44 of the width around (37, 33.5)) the pointer is not over the knob.
    ASSERT_EQ(move(5, 5), nullptr);
    // (5, 5) is about 43 away from the centre and the radius is 32.56, so this point lies inside
    // the view but off the knob.
    EXPECT_FALSE(knob->isHovered());
    ASSERT_EQ(move(37, 33), nullptr);
    EXPECT_TRUE(knob->isHovered());
    // Entering only starts the fade. The level stays at 0 until the first frame, and the knob
    // listens for render ticks from now on.
    EXPECT_DOUBLE_EQ(knob->getHoverLevel(), 0.0);
    EXPECT_TRUE(knob->isRenderListening());
    frame(0.075);
    // A full fade takes 0.15 s, so 0.075 s reach half.
    EXPECT_NEAR(knob->getHoverLevel(), 0.5, 1e-9);
    // Leaving halfway: down from 0.5, done after 0.075 s.
    ASSERT_EQ(knob->onMouseExit(), nullptr);
    // Leaving must not jump to full or to zero; the way down starts at the present level.
    EXPECT_NEAR(knob->getHoverLevel(), 0.5, 1e-9);
    frame(0.05);
    // Falling at the same rate, 0.05 s take off a third: 0.5 - 0.333 = 0.167. The next 0.025 s
    // take off the remaining 0.167.
    EXPECT_NEAR(knob->getHoverLevel(), 0.5 - 0.05 / 0.15, 1e-9);
    frame(0.025);
    EXPECT_NEAR(knob->getHoverLevel(), 0.0, 1e-9);
    EXPECT_FALSE(knob->isFadeRunning());
    // The listener has to go when the fade ends, or the knob would be called on each frame for
    // nothing.
    EXPECT_FALSE(knob->isRenderListening());
    // No longer listening: render ticks leave it alone.
    frame(0.1);
    EXPECT_NEAR(knob->getHoverLevel(), 0.0, 1e-9);

    // In fully, then over the readout: no glow.
    ASSERT_EQ(move(37, 33), nullptr);
    frame(0.2);
    // A frame of 0.2 s is longer than the fade, so the level has to stop at 1.
    EXPECT_DOUBLE_EQ(knob->getHoverLevel(), 1.0);
    EXPECT_FALSE(knob->isRenderListening());
    // The pointer never left the knob by onMouseExit(); entering the readout alone must fade the
    // glow out.
    ASSERT_EQ(knob->runEvent(CString("readout-enter")), nullptr);
    frame(0.2);
    EXPECT_DOUBLE_EQ(knob->getHoverLevel(), 0.0);
}

TEST_F(Knob, RingLivesWhileTheKnobOrItsReadoutIsHovered)
{
    openKnob();
    ASSERT_EQ(lastLoad, "");
    // The readout alone is enough to create the ring, before the knob itself is hovered.
    ASSERT_EQ(knob->runEvent(CString("readout-enter")), nullptr);
    CKnobLabels* ring = knob->getKnobLabels();
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(move(37, 33), nullptr);
    // Hovering the knob as well must reuse the ring, not build a second one.
    EXPECT_EQ(knob->getKnobLabels(), ring);
    EXPECT_TRUE(ring->isStateActive(CString("show")));
    // 100 x 100 centred on the 74 x 74 knob at (40, 30).
    ASSERT_EQ(find<CView>("ui.root")->requestViewAreaUpdate(), nullptr);
    const double* r = ring->getArea()->totalRect();
    // The knob's centre is at 40 + 37 = 77 and 30 + 37 = 67. Half of the ring's 100 taken off
    // gives 27 and 17.
    EXPECT_DOUBLE_EQ(r[0], 27.0);
    EXPECT_DOUBLE_EQ(r[1], 17.0);
    EXPECT_EQ(ring->getAttrString("knob-label-count"), CString("7"));
    ASSERT_EQ(knob->runEvent(CString("readout-exit")), nullptr);
    // The readout was left but the knob is still hovered, so the ring stays. Only when both are
    // left does it go.
    EXPECT_EQ(knob->getKnobLabels(), ring);
    ASSERT_EQ(knob->onMouseExit(), nullptr);
    // The knob gives up its ring at once, while the child in the tree is checked after a pump.
    EXPECT_EQ(knob->getKnobLabels(), nullptr);
    rig.pump();
    EXPECT_EQ(find<CObject>("ui.root.knob.knob-labels"), nullptr);
}

TEST_F(Knob, NoRingWhenSwitchedOff)
{
    openKnob({{"is-knob-labels", "false"}});
    ASSERT_EQ(lastLoad, "");
    ASSERT_EQ(move(37, 33), nullptr);
    EXPECT_EQ(knob->getKnobLabels(), nullptr);

    // Opened again with default attributes, so that the global setting alone has to suppress the
    // ring.
    openKnob();
    ASSERT_EQ(find<CGlobalSettings>("ui.global-settings")->setAttr(CString("show-knob-labels"), CString("false"), true),
              nullptr);
    ASSERT_EQ(move(37, 33), nullptr);
    EXPECT_EQ(knob->getKnobLabels(), nullptr);
}

} // namespace

// The knob's gestures driven by scripted pointer events: the radial mapping and the ring press, linear and fine
// drags, the double-click reset, the Alt edit of several groups with the multi-change display, linked knobs
// (Ctrl, the right button, the inversion setting), the wheel, hovering during a drag and drags forwarded by a
// level meter.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "UI/CGlobalSettings.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "knob_test_support.h"

using namespace ulm;
using namespace bindtest;

namespace {

// Dial centre of the fixture's knob, in its own coordinates.
constexpr double kCx = 37.0, kCy = 33.5;

struct KnobGestures : KnobFixture
{
    // Knob views "ui.root.<name>.knob-base" on elements 0, 1, 2 of the gain bridge, each in a view of its own.
    void openLinked(std::vector<std::pair<const char*, Node::Attrs>> knobs)
    {
        std::vector<Node> views;
        int32_t element = 0;
        for (auto& [name, attrs] : knobs)
        {
            attrs.emplace_back("element", std::to_string(element++));
            views.push_back(Node{"ui:view", name, {{"placement", "top"}, {"width", "200"}, {"height", "100"}},
                                 {knobNode("knob-base", attrs)}});
        }
        openViews(views);
        knob = find<CKnob>(std::string("ui.root.") + knobs[0].first + ".knob-base");
        p = find<CUIParam>(std::string("ui.root.") + knobs[0].first + ".knob-base.ui-param");
        ctl = knob ? knob->getController() : nullptr;
    }
    CKnob* other(const char* name) { return find<CKnob>(std::string("ui.root.") + name + ".knob-base"); }

    // The multi-change display of the knob, as a child of it.
    static Node display()
    {
        return Node{"ui:multichange-display",
                    "display",
                    {{"owner-path", "^"}, {"ui-param-controller-path", "^ui-param-controller"},
                     {"active-audio-groups", ".active-audio-groups"}, {"multichange-item-tag", "ui:view"},
                     {"element", "0"}, {"offset-y", "-40"}, {"placement", "overlay"}, {"has-view-states", "true"},
                     {"width", "100"}, {"height", "40"}},
                    {Node{"ui:value-list-manual", "active-audio-groups"}, Node{"ui:view", "items"}}};
    }
    CMultiChangeDisplay* shownDisplay() { return find<CMultiChangeDisplay>("ui.root.knob.display"); }

    CError* press(double x, double y, Args more = {})
    {
        CAttributeMap args = at(x, y, std::move(more));
        return knob->onMousePress(args);
    }
    CError* pressR(double x, double y, Args more = {})
    {
        CAttributeMap args = at(x, y, std::move(more));
        return knob->onMousePressR(args);
    }
    CError* release()
    {
        CAttributeMap args;
        return knob->onMouseRelease(args);
    }
    // The pointer moves by (dx, dy) window pixels: the drag reads the input record, the knob the event.
    CError* dragBy(double dx, double dy, Args more = {})
    {
        moveBy(dx, dy);
        return move(kCx + dx, kCy + dy, std::move(more));
    }
    void radialMode(bool on)
    {
        ASSERT_EQ(find<CGlobalSettings>("ui.global-settings")
                      ->setAttr(CString("radial-knob-mode"), CString(on ? "true" : "false"), true),
                  nullptr);
    }
    // Display value (dB) of an element in a group.
    double db(int32_t element, int32_t group = 0) { return -12.0 + 36.0 * norm(element, group); }
};

TEST(KnobRadial, AnglesMapOntoTheTravelWithTheDeadZoneSplitAtItsMiddle)
{
    const struct
    {
        double a;
        double value;
    } cases[] = {{0.0, 0.11 / 0.71}, {1.0, 0.11 / 0.71}, {0.25, 0.36 / 0.71}, {0.75, 0.0},
                 {0.70, 1.0},        {0.746, 0.0},      {0.744, 1.0},        {0.60, 1.0}, {0.89, 0.0}};
    for (const auto& k : cases)
        EXPECT_NEAR(CKnob::radialValue(k.a, 0.89, 0.60), k.value, 1e-12) << k.a;
    // The ends are exact.
    EXPECT_EQ(CKnob::radialValue(0.60, 0.89, 0.60), 1.0);
    EXPECT_EQ(CKnob::radialValue(0.89, 0.89, 0.60), 0.0);
    EXPECT_NEAR(CKnob::radialValue(0.0, 0.89, 0.60), 0.1549295774647887, 1e-15);
    EXPECT_NEAR(CKnob::radialValue(0.25, 0.89, 0.60), 0.5070422535211268, 1e-15);
}

TEST_F(KnobGestures, RingPressJumpsInRadialModeElseWaitsForTheDrag)
{
    openKnob();
    ASSERT_EQ(lastLoad, "");
    setNorm(0, 0.2);
    // Straight up on the ring (25 pixels above the centre: beyond the inner radius, inside the outer one).
    radialMode(true);
    ASSERT_EQ(press(kCx, kCy - 25), nullptr);
    EXPECT_EQ(knob->getDragMode(), 2);
    EXPECT_NEAR(norm(), 0.36 / 0.71, 1e-9);
    // Further moves follow the angle: straight right.
    ASSERT_EQ(move(kCx + 25, kCy), nullptr);
    EXPECT_NEAR(norm(), (0.5 + 1 - 0.89) / 0.71, 1e-9);
    ASSERT_EQ(release(), nullptr);
    EXPECT_EQ(knob->getDragMode(), 0);
    EXPECT_FALSE(ctl->isDragActive());

    setNorm(0, 0.2);
    radialMode(false);
    ASSERT_EQ(press(kCx, kCy - 25), nullptr);
    EXPECT_EQ(knob->getDragMode(), 1);
    EXPECT_DOUBLE_EQ(norm(), 0.2);
    ASSERT_EQ(dragBy(0, -4), nullptr);
    EXPECT_NEAR(norm(), 0.2 + 4 * kPixel, 1e-9);
    ASSERT_EQ(release(), nullptr);

    // The body always drags linearly, radial mode or not.
    radialMode(true);
    ASSERT_EQ(press(kCx, kCy), nullptr);
    EXPECT_EQ(knob->getDragMode(), 1);
    ASSERT_EQ(release(), nullptr);
}

TEST_F(KnobGestures, ShiftOrTheOtherButtonGiveTheFineStepWhileHeld)
{
    openKnob();
    ASSERT_EQ(lastLoad, "");
    setNorm(0, 0.2);
    ASSERT_EQ(press(kCx, kCy, {{"button", "76"}}), nullptr);
    double last = norm();
    const auto step = [&](Args more) {
        more.insert(more.begin(), {"button", "76"});
        EXPECT_EQ(dragBy(0, -4, more), nullptr);
        const double d = norm() - last;
        last = norm();
        return d;
    };
    const double normal = step({});
    EXPECT_NEAR(normal, 4 * kPixel, 1e-9);
    const double shift = step({{"is-shift", "true"}});
    EXPECT_GT(shift, 0.0);
    EXPECT_LT(shift, normal / 2);
    EXPECT_NEAR(step({{"is-button-r", "true"}}), shift, 1e-9);
    EXPECT_NEAR(step({}), normal, 1e-9);
    ASSERT_EQ(release(), nullptr);
}

TEST_F(KnobGestures, DoubleClickResetsThroughTheControllerAndWithCtrlTheLinkedKnobsToo)
{
    openLinked({{"a", {{"linked-knob", "^b ^a"}}}, {"b", {}}});
    ASSERT_EQ(lastLoad, "");
    CKnob* b = other("b");
    ASSERT_TRUE(knob && b);
    setNorm(0, 0.9);
    setNorm(1, 0.9);
    ASSERT_EQ(press(kCx, kCy, {{"is-double-click", "true"}}), nullptr);
    EXPECT_EQ(knob->getDragMode(), 0);
    EXPECT_FALSE(ctl->isDragActive());
    rig.pump();
    // Defaults of group A: 1 and 2 dB.
    EXPECT_NEAR(db(0), 1.0, 1e-9);
    EXPECT_NEAR(db(1), -12.0 + 36.0 * 0.9, 1e-9);
    const Lines sent = takeCommands();
    EXPECT_FALSE(sent.empty());
    ASSERT_EQ(release(), nullptr);
    // The knob naming itself links only the other one.
    EXPECT_EQ(knob->getLinkedKnobs().count(), 1);

    setNorm(0, 0.9);
    ASSERT_EQ(press(kCx, kCy, {{"is-double-click", "true"}, {"is-ctrl", "true"}}), nullptr);
    EXPECT_EQ(b->getDragMode(), 0);
    ASSERT_EQ(release(), nullptr);
    rig.pump();
    EXPECT_NEAR(db(0), 1.0, 1e-9);
    EXPECT_NEAR(db(1), 2.0, 1e-9);
}

TEST_F(KnobGestures, PressOutsideShowsOrHidesTheDisplayAndTheReleaseStillEndsTheEdit)
{
    openKnob({{"multichange-display", ".display"}}, {display()});
    ASSERT_EQ(lastLoad, "");
    CMultiChangeDisplay* d = shownDisplay();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(press(2, 2, {{"is-alt", "true"}}), nullptr);
    EXPECT_EQ(knob->getDragMode(), 0);
    EXPECT_TRUE(d->isShown());
    EXPECT_TRUE(ctl->isMultiGroup());
    // The ring's labels are on: the display sits higher.
    EXPECT_EQ(d->getOffsetY(), -62.0);
    ASSERT_EQ(press(2, 2), nullptr);
    EXPECT_FALSE(d->isShown());

    // An edit the controller holds open ends at the release, whatever the press started.
    ctl->setTarget(CUIParamController::kModeShift, 0, 1, nullptr, false, false);
    ASSERT_EQ(press(2, 2, {{"is-alt", "true"}}), nullptr);
    ASSERT_EQ(release(), nullptr);
    EXPECT_FALSE(ctl->isDragActive());
    EXPECT_FALSE(d->isShown());

    // Without the labels setting the offset is -50.
    ASSERT_EQ(find<CGlobalSettings>("ui.global-settings")->setAttr(CString("show-knob-labels"), CString("false"), true),
              nullptr);
    ASSERT_EQ(press(kCx, kCy, {{"is-alt", "true"}}), nullptr);
    EXPECT_EQ(d->getOffsetY(), -50.0);
    ASSERT_EQ(release(), nullptr);
}

TEST_F(KnobGestures, AltOnASingleGroupParameterEditsOneGroupWithoutTheDisplay)
{
    openViews({knobNode("knob", {{"multichange-display", ".display"}}, {display()}, true, "ui.mix-bridge")});
    ASSERT_EQ(lastLoad, "");
    knob = find<CKnob>("ui.root.knob");
    ctl = knob->getController();
    CMultiChangeDisplay* d = shownDisplay();
    ASSERT_TRUE(knob && d);
    ASSERT_EQ(press(kCx, kCy, {{"is-alt", "true"}}), nullptr);
    EXPECT_FALSE(d->isShown());
    EXPECT_FALSE(ctl->isMultiGroup());
    EXPECT_EQ(knob->getStartValues().groups.count(), 1);
    ASSERT_EQ(release(), nullptr);
}

TEST_F(KnobGestures, AltWithAllChannelsShownMovesEachGroupByTheActiveGroupsChange)
{
    for (bool allShown : {true, false})
    {
        SCOPED_TRACE(allShown);
        openKnob({{"multichange-display", ".display"}}, {display()});
        ASSERT_EQ(lastLoad, "");
        // Groups start 3 dB apart.
        setNorm(0, 12.0 / 36, 0);
        setNorm(0, 15.0 / 36, 1);
        setNorm(0, 18.0 / 36, 2);
        const double power[4] = {allShown ? 1.0 : 0.0, 0.0, 0.0, 0.0};
        bridge("power")->setNormValues(0, 0, power);
        rig.pump();
        ASSERT_EQ(press(kCx, kCy, {{"is-alt", "true"}}), nullptr);
        EXPECT_EQ(knob->getStartValues().groups.count(), allShown ? 3 : 1);
        ASSERT_EQ(dragBy(0, -4), nullptr);
        ASSERT_EQ(dragBy(0, -2), nullptr);
        ASSERT_EQ(release(), nullptr);
        const double change = 6 * kPixel * 36;
        EXPECT_NEAR(db(0, 0), 0.0 + change, 1e-9);
        if (allShown)
        {
            EXPECT_NEAR(db(0, 1), 3.0 + change, 1e-9);
            EXPECT_NEAR(db(0, 2), 6.0 + change, 1e-9);
        }
        else
        {
            EXPECT_NEAR(db(0, 1), 3.0, 1e-9);
            EXPECT_NEAR(db(0, 2), 6.0, 1e-9);
        }
    }
}

TEST_F(KnobGestures, LinkedKnobsFollowTheRightButtonAndCtrlWithTheInversionSettings)
{
    struct Case
    {
        const char* inversed;
        bool right;
        bool ctrl;
        double sign; // of the linked knob's change relative to the leader's
    };
    const Case cases[] = {
        {"false", true, false, 1.0},  // right button: linked without Ctrl
        {"true", true, false, -1.0},  // inversed
        {"true", true, true, 1.0},    // Ctrl at the press flips it back
        {"false", true, true, -1.0},  // ... and flips the plain case
        {"false", false, true, 1.0},  // Ctrl alone links, never inverted
        {"true", false, true, 1.0},
        {"false", false, false, 0.0}, // no link
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::string(k.inversed) + (k.right ? " right" : "") + (k.ctrl ? " ctrl" : ""));
        openLinked({{"a", {{"linked-knob", "^b"}, {"is-link-inversed", k.inversed}}}, {"b", {}}});
        ASSERT_EQ(lastLoad, "");
        setNorm(0, 0.5);
        setNorm(1, 0.5);
        const double b0 = db(1);
        Args mods = {{"button", k.right ? "82" : "76"}};
        if (k.ctrl)
            mods.push_back({"is-ctrl", "true"});
        ASSERT_EQ(k.right ? pressR(kCx, kCy, mods) : press(kCx, kCy, mods), nullptr);
        EXPECT_EQ(knob->isLinkedDrag(), k.right || k.ctrl);
        ASSERT_EQ(dragBy(0, -5, mods), nullptr);
        const double leader = 5 * kPixel * 36;
        EXPECT_NEAR(db(0), 0.5 * 36 - 12 + leader, 1e-9);
        EXPECT_NEAR(db(1) - b0, k.sign * leader, 1e-9);
        CAttributeMap none;
        ASSERT_EQ(k.right ? knob->onMouseReleaseR(none) : release(), nullptr);
        EXPECT_FALSE(ctl->isDragActive());
        EXPECT_EQ(other("b")->getDragMode(), 0);
        EXPECT_FALSE(knob->isLinkedDrag());
    }
}

TEST_F(KnobGestures, CtrlWheelTurnsTheLinkedKnobsThroughTheirOwnControllers)
{
    openLinked({{"a", {{"linked-knob", "^b ^c"}}}, {"b", {}}, {"c", {}}});
    ASSERT_EQ(lastLoad, "");
    for (int32_t e = 0; e < 3; ++e)
        setNorm(e, 0.5);
    CAttributeMap plain = eventArgs({{"delta", "1"}});
    ASSERT_EQ(knob->onMouseWheel(plain), nullptr);
    const double step = norm(0) - 0.5;
    EXPECT_GT(step, 0.0);
    EXPECT_DOUBLE_EQ(norm(1), 0.5);
    CAttributeMap ctrl = eventArgs({{"delta", "1"}, {"is-ctrl", "true"}});
    ASSERT_EQ(knob->onMouseWheel(ctrl), nullptr);
    // Each knob's controller steps the element this knob names (element 0 of the shared bridge).
    EXPECT_NEAR(norm(0), 0.5 + 4 * step, 1e-9);
    EXPECT_EQ(knob->getLinkedKnobs().count(), 2);
}

TEST_F(KnobGestures, AKnobThatMovedDuringItsDragGetsThePointerBackAtTheSamePlaceOnIt)
{
    openKnob();
    ASSERT_EQ(lastLoad, "");
    ASSERT_EQ(press(kCx, kCy), nullptr);
    const double anchorX = ctl->dragInfo().anchorX, anchorY = ctl->dragInfo().anchorY;
    // The layout moves the knob 10 pixels right and 4 down while the drag runs.
    ASSERT_EQ(knob->setAttr(CString("outer-border"), CString("L50 T34"), true), nullptr);
    ASSERT_EQ(knob->requestViewAreaUpdate(), nullptr);
    ASSERT_EQ(release(), nullptr);
    EXPECT_DOUBLE_EQ(ctl->dragInfo().anchorX, anchorX + 10);
    EXPECT_DOUBLE_EQ(ctl->dragInfo().anchorY, anchorY + 4);
}

TEST_F(KnobGestures, ADragKeepsTheKnobHoveredAnywhere)
{
    openKnob();
    ASSERT_EQ(lastLoad, "");
    ASSERT_EQ(press(kCx, kCy), nullptr);
    ASSERT_EQ(move(kCx, kCy), nullptr);
    EXPECT_TRUE(knob->isHovered());
    ASSERT_EQ(move(500, 500), nullptr);
    EXPECT_TRUE(knob->isHovered());
    ASSERT_EQ(release(), nullptr);
    ASSERT_EQ(move(500, 500), nullptr);
    EXPECT_FALSE(knob->isHovered());
}

TEST_F(KnobGestures, LevelMeterDragsRunInvertedFromHorizontalMetersUnlessInverse)
{
    const struct
    {
        const char* vertical;
        const char* inverse;
        double sign;
    } cases[] = {{"false", "false", 1.0}, {"false", "true", -1.0}, {"true", "false", 1.0}, {"true", "true", -1.0}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::string(k.vertical) + " " + k.inverse);
        openKnob();
        ASSERT_EQ(lastLoad, "");
        setNorm(0, 0.5);
        // A meter forwards presses from anywhere on it.
        const Args meter = {{"is-from-level-meter", "true"}, {"is-level-meter-vertical", k.vertical}};
        ASSERT_EQ(press(400, 300, meter), nullptr);
        EXPECT_EQ(knob->getDragMode(), 1);
        Args moveArgs = meter;
        moveArgs.push_back({"is-level-meter-inverse", k.inverse});
        // Along the meter's axis: up for a vertical one, right for a horizontal one.
        if (std::string(k.vertical) == "true")
            ASSERT_EQ(dragBy(0, -3, moveArgs), nullptr);
        else
            ASSERT_EQ(dragBy(3, 0, moveArgs), nullptr);
        EXPECT_TRUE(knob->isHovered());
        EXPECT_NEAR(norm() - 0.5, k.sign * 3 * kPixel, 1e-9);
        // The linked drag the inversion change restarted ends with the link condition gone.
        EXPECT_FALSE(knob->isLinkedDrag());
        ASSERT_EQ(release(), nullptr);
    }
}

} // namespace

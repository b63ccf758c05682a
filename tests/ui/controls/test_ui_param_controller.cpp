// The parameter controller on the binding fixture, driven by a scripted mouse: drag directions and the restart at
// the range's ends, wheel steps of discrete and continuous parameters as undo steps of their own, one shared undo
// step per drag, edits spread over the groups of the multi-change display, throttled writes, scaling around the
// axis and the shared id removed at teardown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "param_controller_fixture.h"

using namespace bindtest;
using ulm::CUIParamController;

namespace {

using Controller = ControllerFixture;

TEST_F(Controller, RelativeDragFollowsTheAxisAndRestartsAtTheEnds)
{
    struct Case
    {
        const char* vertical;
        bool restart;
        std::vector<std::pair<double, double>> moves;
        double expected;
    };
    const Case cases[] = {
        // Down lowers the value; sideways does nothing on a vertical drag.
        {"true", false, {{0, 2}, {7, 2}}, 0.5 - 4 * kPixel},
        // A horizontal drag rises with x.
        {"false", false, {{3, 0}, {0, 9}}, 0.5 + 3 * kPixel},
        // Far past the lower end and back two pixels: still far outside without the restart ...
        {"true", false, std::vector<std::pair<double, double>>(30, {0, 1}), 0.0},
        // ... and on its way up at once with it (below the end after 11 pixels, held there).
        {"true", true, std::vector<std::pair<double, double>>(30, {0, 1}), 0.0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::string(k.vertical) + (k.restart ? " restart" : ""));
        open("mix", {{"is-vertical", k.vertical}});
        // The audio side keeps the last case's value.
        setNorm(0, 0.5);
        ctl->setTarget(CUIParamController::kModeShift, -1, -1, nullptr, false, false);
        EXPECT_EQ(ctl->getElementCount(), 1);
        for (const auto& [dx, dy] : k.moves)
        {
            moveBy(dx, dy);
            ctl->applyDrag(false, false, k.restart);
        }
        EXPECT_NEAR(norm(), k.expected, 1e-9);
        if (k.moves.size() == 30)
        {
            moveBy(0, -2);
            ctl->applyDrag(false, false, k.restart);
            EXPECT_NEAR(norm(), k.restart ? 0.5 - 9 * kPixel : 0.0, 1e-9);
        }
        ctl->endEdit();
    }
}

TEST_F(Controller, DraggedDiscreteValuesSnapToWholeUnits)
{
    open("mode");
    setNorm(0, 0.5);
    ctl->setTarget(CUIParamController::kModeShift, -1, -1, nullptr, false, false);
    // One unit is 0.25: 0.45 stays on unit 2, 0.35 goes to unit 1, 0.75 (up 5 pixels) to unit 3.
    for (const auto& [dy, expected] : {std::pair{1.0, 0.5}, std::pair{2.0, 0.25}, std::pair{-8.0, 0.75}})
    {
        moveBy(0, dy);
        ctl->applyDrag(false, false, false);
        EXPECT_DOUBLE_EQ(norm(), expected) << dy;
    }
    ctl->endEdit();
}

TEST_F(Controller, WheelStepsAreUndoStepsOfTheirOwn)
{
    open("mode");
    setNorm(0, 0.5);
    const std::string l = listener("mode");
    // Below the threshold one unit down, above it one unit up; each its own create, change, submit.
    ctl->changeValueBy(0, 1, false, 0.005);
    EXPECT_DOUBLE_EQ(norm(), 0.25);
    const Lines down = takeCommands();
    ASSERT_EQ(down.size(), 3u);
    EXPECT_EQ(down[0].rfind("create-undo-data ", 0), 0u);
    EXPECT_EQ(down[1], "change-param " + l + " " + down[0].substr(17, down[0].find(' ', 17) - 17) + " 0 0 1 0 {1}");
    EXPECT_EQ(down[2].rfind("submit-undo-data ", 0), 0u);
    ctl->changeValueBy(0, 1, false, 0.02);
    EXPECT_DOUBLE_EQ(norm(), 0.5);
    EXPECT_EQ(takeCommands().size(), 3u);

    // Continuous: the wheel precision, times the Shift precision with Shift.
    open("mix");
    ctl->changeValueBy(0, 1, false, 1.0);
    EXPECT_NEAR(norm(), 0.5 + 0.031623, 1e-6);
    ctl->changeValueBy(0, 1, true, -1.0);
    EXPECT_NEAR(norm(), 0.5 + 0.031623 - 0.031623 * 0.258199, 1e-6);

    // A wheel turn while a drag has written is ignored; before the first write it moves the drag's start.
    ctl->setTarget(CUIParamController::kModeShift, 0, 1, nullptr, false, false);
    const double start = ctl->getStartValues()[0];
    ctl->changeValueBy(0, 1, false, 1.0);
    EXPECT_NEAR(ctl->getStartValues()[0], start + 0.031623, 1e-6);
    moveBy(0, 1);
    ctl->applyDrag(false, false, false);
    const double dragged = norm();
    EXPECT_NEAR(dragged, start + 0.031623 - kPixel, 1e-6);
    takeCommands();
    ctl->changeValueBy(0, 1, false, 1.0);
    EXPECT_EQ(norm(), dragged);
    EXPECT_EQ(takeCommands(), Lines{});
    ctl->endEdit();
}

TEST_F(Controller, OneSharedStepPerDrag)
{
    open("gain");
    const std::string shared = sharedId();
    // A press and a release without movement: nothing sent, the shared id stays open.
    ctl->setTarget(CUIParamController::kModeShift, 0, 2, nullptr, false, false);
    ctl->endEdit();
    EXPECT_EQ(takeCommands(), Lines{});
    EXPECT_EQ(sharedId(), shared);
    EXPECT_FALSE(ctl->isDragActive());

    // Two elements dragged twice: every change under the shared id, one labelled submit, the next id.
    ctl->setTarget(CUIParamController::kModeShift, 0, 2, nullptr, false, false);
    const std::string l = listener("gain");
    for (int i = 0; i < 2; ++i)
    {
        moveBy(0, -1);
        ctl->applyDrag(false, false, false);
    }
    EXPECT_TRUE(ctl->isGroupedEditOpen());
    ctl->endEdit();
    const Lines sent = takeCommands();
    ASSERT_EQ(sent.size(), 6u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sent[i].rfind("change-param " + l + " " + shared + " 0 " + std::to_string(i % 2) + " 1 0 {", 0), 0u)
            << sent[i];
    EXPECT_EQ(sent[4], "submit-undo-data " + shared + " 'Gain change (A)'");
    EXPECT_EQ(sent[5], "create-undo-data " + sharedId() + " '' 0 -1");
    EXPECT_NE(sharedId(), shared);
    // Both elements rose by two pixels from their defaults 1 and 2 (of -12 ... 24).
    EXPECT_NEAR(norm(0), 13.0 / 36 + 2 * kPixel, 1e-9);
    EXPECT_NEAR(norm(1), 14.0 / 36 + 2 * kPixel, 1e-9);
}

TEST_F(Controller, MultiGroupDragMovesTheListedGroupsAndResetStaysInTheCurrentOne)
{
    open("gain");
    setNorm(0, 32.0 / 36, 2);
    // Only "label;N" items count.
    setGroups({"A;1", "---", "x;y;3", "C;3"});
    ctl->setMultiGroup(true);
    ctl->setTarget(CUIParamController::kModeShift, 0, 1, nullptr, false, false);
    moveBy(0, -6);
    ctl->applyDrag(false, false, false);
    EXPECT_EQ(ctl->getActiveGroups().count(), 2);
    EXPECT_NEAR(norm(0, 0), 13.0 / 36 + 6 * kPixel, 1e-9);
    // The bridge holds the other group at its end.
    EXPECT_DOUBLE_EQ(norm(0, 2), 1.0);
    EXPECT_DOUBLE_EQ(norm(0, 1), 11.0 / 36);
    ctl->endEdit();
    const Lines sent = takeCommands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[sent.size() - 2].rfind("submit-undo-data " + std::to_string(std::stoi(sharedId()) - 1), 0), 0u);
    rig.pump();
    EXPECT_DOUBLE_EQ(audioValue("gain", 2), 24.0);

    // The display has gone: a double-click resets the current group only, as a step of its own.
    ctl->setMultiGroup(false);
    ctl->resetToDefault(0, 1);
    rig.pump();
    EXPECT_DOUBLE_EQ(audioValue("gain", 0), 1.0);
    EXPECT_DOUBLE_EQ(audioValue("gain", 2), 24.0);
    // Shown again, it resets every listed group.
    ctl->setMultiGroup(true);
    ctl->resetToDefault(0, 1);
    rig.pump();
    EXPECT_DOUBLE_EQ(audioValue("gain", 2), 0.0);
}

TEST_F(Controller, UpdateRateThrottlesWritesAndReleaseWritesTheLast)
{
    open("mix", {{"update-fps", "15"}});
    ASSERT_NE(ctl->getUpdateTimer(), nullptr);
    ctl->setTarget(CUIParamController::kModeShift, -1, -1, nullptr, false, false);
    // 60 moves in one second, 4.5 pixels in all.
    for (int i = 0; i < 60; ++i)
    {
        moveBy(0, i % 2 ? 0.05 : 0.1);
        ctl->applyDrag(false, false, false);
        rig.loop->advance(16'666'667);
    }
    Lines sent = takeCommands();
    int writes = 0;
    for (const std::string& line : sent)
        writes += line.rfind("change-param ", 0) == 0;
    EXPECT_GE(writes, 13);
    EXPECT_LE(writes, 15);
    // Nothing is written before the next tick; the release writes it before the step is submitted.
    moveBy(0, 1);
    ctl->applyDrag(false, false, false);
    EXPECT_GT(norm(), 0.5 - 5.5 * kPixel + 1e-6);
    ctl->endEdit();
    sent = takeCommands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].rfind("change-param ", 0), 0u);
    EXPECT_EQ(sent[1].rfind("submit-undo-data ", 0), 0u);
    EXPECT_NEAR(norm(), 0.5 - 5.5 * kPixel, 1e-9);

    // Rate 0: the timer goes and every step writes at once.
    EXPECT_EQ(ctl->setAttr(CString("update-fps"), CString("0"), true), nullptr);
    EXPECT_EQ(ctl->getUpdateTimer(), nullptr);
    EXPECT_EQ(find("ui.root.knob.ui-param-controller.update-timer"), nullptr);
    ctl->setTarget(CUIParamController::kModeShift, -1, -1, nullptr, false, false);
    moveBy(0, 1);
    ctl->applyDrag(false, false, false);
    EXPECT_NEAR(norm(), 0.5 - 6.5 * kPixel, 1e-9);
    ctl->endEdit();
}

TEST_F(Controller, ScalingAroundTheAxisWithItsReadout)
{
    open("gain", {{"scale-readout", "ui.root.scale-box.readout"}}, {},
         {{Node{"ui:view", "scale-box", {{"is-hidden", "true"}}, {Node{"core:object", "readout"}}}}, {}, {}, {}});
    setNorm(0, 0.2);
    setNorm(1, 0.6);
    CAttributeMap args;
    args.getOrAdd("element").setInt(0);
    args.getOrAdd("element-count").setInt(2);
    ASSERT_EQ(ctl->runEvent(CString("start-scale"), args), nullptr);
    CObject* readout = find("ui.root.scale-box.readout");
    EXPECT_EQ(ulm_test::text8(readout->getAttrString("title")), "100%");
    EXPECT_FALSE(readout->getParent()->getAttrBool("is-hidden"));
    EXPECT_DOUBLE_EQ(ctl->getAxisValue(), 0.4);
    // 1 - d = 0.5.
    moveBy(0, 10);
    CAttributeMap advance;
    ASSERT_EQ(ctl->runEvent(CString("advance-scale"), advance), nullptr);
    EXPECT_NEAR(norm(0), 0.3, 1e-9);
    EXPECT_NEAR(norm(1), 0.5, 1e-9);
    EXPECT_EQ(ulm_test::text8(readout->getAttrString("title")), "50%");
    ASSERT_EQ(ctl->runEvent(CString("finish-scale")), nullptr);
    EXPECT_TRUE(readout->getParent()->getAttrBool("is-hidden"));
    EXPECT_FALSE(ctl->isDragActive());

    // Centred on display value 0 (of -12 ... 24) instead.
    open("gain", {{"is-axis-zero", "true"}});
    ctl->setTarget(CUIParamController::kModeScale, 0, 2, nullptr, false, false);
    EXPECT_NEAR(ctl->getAxisValue(), 12.0 / 36, 1e-12);
    ctl->endEdit();
}

TEST_F(Controller, TeardownRemovesTheOpenSharedId)
{
    open("mix");
    const std::string shared = sharedId();
    find("ui.root.knob")->destroy();
    EXPECT_EQ(takeCommands(), Lines{"remove-undo-data " + shared});
}

} // namespace

// Edits caught in the middle, through the editor's headless window as a user makes them: the wheel turned over a
// readout whose line editor is open, the editor closed while a knob drag hides the pointer, and a knob drag whose
// release went to another window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "UI/CUIParam.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CReadOut.h"
#include "editor_test_support.h"
#include "support/log_capture.h"

using namespace producttest;
using Type = ulm::platform::WindowEvent::Type;

namespace
{

struct EditorEditsInFlight : EditorTree
{
    void SetUp() override { openPainted(); }
    ulm::CReadOut* readout(const std::string& group)
    {
        return find<ulm::CReadOut>(std::string(kControls) + group + ".knob-area.knob.readout");
    }
    static std::string text(const CObject* o, const char* name) { return ulm_test::text8(o->getAttrString(name)); }
};

// The wheel over an open line editor steps the value by the readout's wheel step and ends the editing without
// committing the editor's text from before the step (which rounded the value back and recorded a step).
TEST_F(EditorEditsInFlight, TheWheelOverAnOpenLineEditorStepsTheValueAndCommitsNoStaleText)
{
    ulm::CReadOut* r = readout("row1.threshold");
    ASSERT_NE(r, nullptr);
    const ulm::platform::PointPos at = centreOf(r->findChild(CString("notifier")));
    ASSERT_GE(at.x, 0);
    const char* const threshold = "modBrindlecrest.threshold";
    // The wheel alone: the step the turn over the editor is measured against.
    send(Type::Motion, at);
    send(Type::Wheel, at, 0, 1.0);
    settle();
    const double start = value(threshold);
    send(Type::Wheel, at, 0, 1.0);
    settle();
    const double step = value(threshold) - start;
    ASSERT_GT(step, 1.0);
    const std::vector<std::string> stepsBefore = undoLabels();
    ASSERT_EQ(stepsBefore, std::vector<std::string>{"Threshold change (STEREO)"}); // the turns join one step

    // A click opens the line editor on the readout's text.
    send(Type::Press, at, ulm::platform::kButtonLeft);
    send(Type::Release, at);
    settle(0.1);
    ASSERT_NE(r->findChild(CString("temp-editbox")), nullptr);
    const double opened = value(threshold);
    const std::string openedText = text(r, "title");

    send(Type::Wheel, at, 0, 1.0);
    settle();
    EXPECT_NEAR(value(threshold) - opened, step, 1e-9 + 1e-6 * step);
    EXPECT_EQ(r->findChild(CString("temp-editbox")), nullptr);
    EXPECT_NE(text(r, "title"), openedText);
    // The turn joins the wheel's step; no commit added one.
    EXPECT_EQ(undoLabels(), stepsBefore);
}

// A knob drag hides the pointer at its first move; closing the editor then ends the drag's hiding before the
// window shows the pointer, so nothing is out of order.
TEST_F(EditorEditsInFlight, ClosingTheEditorInTheMiddleOfAKnobDragEndsItsPointerHidingInOrder)
{
    ulm::CKnob* k = knobOf(*this, "row1.threshold");
    ASSERT_NE(k, nullptr);
    const ulm::platform::PointPos at = centreOf(k);
    ASSERT_GE(at.x, 0);
    send(Type::Motion, at);
    send(Type::Press, at, ulm::platform::kButtonLeft);
    for (int i = 1; i <= 3; ++i)
        send(Type::Motion, {at.x, at.y - 3 * i}, ulm::platform::kButtonLeft);
    auto* shared = find<ulm::CWindowSharedData>("ui.window-shared-data");
    ASSERT_NE(shared, nullptr);
    ASSERT_TRUE(shared->hidInfo.isCursorHidden);

    ulmtest::LogCapture log;
    closeEditor();
    for (const std::string& line : log.lines)
    {
        EXPECT_EQ(line.find("Cursor is hidden"), std::string::npos) << line;
        EXPECT_EQ(line.find("mismatch"), std::string::npos) << line;
    }
    // The drag ended as a cancelled press ends it: its edit is the one undo step it made.
    EXPECT_EQ(undoLabels(), std::vector<std::string>{"Threshold change (STEREO)"});
}

// A threshold drag whose release went to another client's window (the editor heard none): the next move without the
// button ends the drag as a release would. Its edit is one undo step, the pointer shows again, and the next drag,
// of the ratio, moves the ratio and leaves the threshold where the first drag left it.
TEST_F(EditorEditsInFlight, AKnobDragWhoseReleaseWentElsewhereEndsAtTheNextMoveWithoutTheButton)
{
    ulm::CKnob* threshold = knobOf(*this, "row1.threshold");
    ulm::CKnob* ratio = knobOf(*this, "row1.ratio");
    ASSERT_NE(threshold, nullptr);
    ASSERT_NE(ratio, nullptr);
    const ulm::platform::PointPos at = centreOf(threshold);
    ASSERT_GE(at.x, 0);
    send(Type::Motion, at);
    send(Type::Press, at, ulm::platform::kButtonLeft);
    for (int i = 1; i <= 5; ++i)
        send(Type::Motion, {at.x, at.y + 40.0 * i}, ulm::platform::kButtonLeft);
    auto* shared = find<ulm::CWindowSharedData>("ui.window-shared-data");
    ASSERT_NE(shared, nullptr);
    ASSERT_TRUE(shared->hidInfo.isCursorHidden);
    settle();
    const double dragged = value("modBrindlecrest.threshold");

    send(Type::Motion, centreOf(ratio));
    settle();
    EXPECT_FALSE(shared->hidInfo.isCursorHidden);
    EXPECT_EQ(undoLabels(), std::vector<std::string>{"Threshold change (STEREO)"});
    const double ratioBefore = value("modBrindlecrest.ratio");
    dragUp(ratio);
    EXPECT_NE(value("modBrindlecrest.ratio"), ratioBefore);
    EXPECT_EQ(value("modBrindlecrest.threshold"), dragged);
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"Threshold change (STEREO)", "Ratio change (STEREO)"}));
}

} // namespace

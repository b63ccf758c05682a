// The product's buttons driven through the headless window: the on/off switches write their parameter as one
// undo step each, the A/B switch exchanges the instance's two preset sets and the copy button copies the shown
// set onto the other.
#include <gtest/gtest.h>

#include "Core/CClipboard.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CReadOut.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

struct EditorButtons : EditorTree
{
    void SetUp() override { openPainted(); }
    std::string thresholdText()
    {
        auto* r = find<ulm::CReadOut>("ui.main-window.body.controls.row1.threshold.knob-area.knob.readout");
        return r ? ulm_test::text8(r->getAttrString("title")) : "(none)";
    }
    void setThresholdFromHost(double plain)
    {
        instance->param("modBrindlecrest.threshold")->setValue(0, nullptr, nullptr, plain);
        settle();
    }
    static constexpr const char* kSwitches = "ui.main-window.body.controls.switches.";
    static constexpr const char* kAB = "ui.main-window.top-bar.ab";
    static constexpr const char* kCopy = "ui.main-window.top-bar.ab-copy";
};

TEST_F(EditorButtons, EachSwitchWritesItsParameterAsOneUndoStepPerClick)
{
    const struct
    {
        const char* button;
        const char* param;
    } switches[] = {
        {"bypass", "bypass-enable"},
        {"auto-gain", "modBrindlecrest.auto-gain"},
        {"hsenable", "modBrindlecrest.comp-params.hsenable"},
        {"show-all-channels", "io-params.show-all-channels"},
    };
    size_t steps = 0;
    for (const auto& s : switches)
    {
        auto* b = find<ulm::CButton>(std::string(kSwitches) + s.button);
        ASSERT_NE(b, nullptr) << s.button;
        const double before = value(s.param);
        EXPECT_EQ(b->isActive(), before != 0) << s.button;
        click(std::string(kSwitches) + s.button);
        // The audio side's value: what the process reads on its next block.
        EXPECT_EQ(value(s.param), before != 0 ? 0.0 : 1.0) << s.button;
        EXPECT_EQ(b->isActive(), before == 0) << s.button;
        EXPECT_EQ(undoLabels().size(), ++steps) << s.button;
        click(std::string(kSwitches) + s.button);
        EXPECT_EQ(value(s.param), before) << s.button;
        EXPECT_EQ(undoLabels().size(), ++steps) << s.button;
    }
}

// A value the host sets shows on the switch and is never written back.
TEST_F(EditorButtons, ASwitchShowsTheHostsValueWithoutWritingIt)
{
    auto* b = find<ulm::CButton>(std::string(kSwitches) + "bypass");
    ASSERT_NE(b, nullptr);
    instance->param("bypass-enable")->setValue(0, nullptr, nullptr, 1.0);
    settle();
    EXPECT_TRUE(b->isActive());
    EXPECT_TRUE(undoLabels().empty());
}

// The status line shows the hint of the view under the pointer, logging nothing, and keeps a picture of it.
TEST_F(EditorButtons, HoveringASwitchShowsItsHintInTheStatusLine)
{
    const char* label = "ui.main-window.window-status.frame.label";
    ASSERT_NE(find(label), nullptr);
    EXPECT_EQ(ulm_test::text8(find(label)->getAttrString("title")), "");
    LogLines log;
    send(ulm::platform::WindowEvent::Type::Motion, centreOf(find(std::string(kSwitches) + "bypass")));
    settle();
    EXPECT_EQ(ulm_test::text8(find(label)->getAttrString("title")), "Bypass: the input passes through unprocessed.");
    EXPECT_EQ(log.lines, std::vector<std::string>{});
    window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
    loop->pump();
    EXPECT_EQ(window()->writeScreenshot(shotPath("editor-hint.png")), 0);
}

// Hints with bold text and inline pictures show as marked up, logging nothing; with no hint the bar is hidden
// and covers nothing at the window's bottom edge.
TEST_F(EditorButtons, MarkedUpHintsShowInTheStatusLineAndAnEmptyOneHidesIt)
{
    const char* frame = "ui.main-window.window-status.frame";
    const char* label = "ui.main-window.window-status.frame.label";
    auto* bar = find<ulm::CView>(frame);
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->getArea()->isShown());
    const struct
    {
        const char* view;
        const char* hint;
        const char* picture;
    } cases[] = {
        {"ui.main-window.body.meters.meter.levels.in.main-container.level-meter",
         "Input level. [B]Drag[/B] to move the threshold.", "editor-hint-bold.png"},
        {"ui.main-window.top-bar.presets",
         "Presets: the host's programs, the factory bank and the user banks. [IMG=is.button#IconRMB:HIDIcon] "
         "opens the preset manager.",
         "editor-hint-picture.png"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.view);
        ASSERT_NE(find(c.view), nullptr);
        LogLines log;
        send(ulm::platform::WindowEvent::Type::Motion, centreOf(find(c.view)));
        settle();
        EXPECT_EQ(ulm_test::text8(find(label)->getAttrString("title")), c.hint);
        EXPECT_TRUE(bar->getArea()->isShown());
        EXPECT_EQ(log.lines, std::vector<std::string>{});
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        loop->pump();
        EXPECT_EQ(window()->writeScreenshot(shotPath(c.picture)), 0);
    }
    // The panel behind the controls has no hint of its own.
    send(ulm::platform::WindowEvent::Type::Motion, {520, 200});
    settle();
    EXPECT_EQ(ulm_test::text8(find(label)->getAttrString("title")), "");
    EXPECT_FALSE(bar->getArea()->isShown());
}

// The status line moves to the other edge when the pointer reaches it; one that appears under the resting
// pointer, at the top edge over the preset button, goes back to the bottom at once.
TEST_F(EditorButtons, TheStatusLineJumpsAwayFromThePointer)
{
    CObject* frame = find("ui.main-window.window-status.frame");
    ASSERT_NE(frame, nullptr);
    send(ulm::platform::WindowEvent::Type::Motion, centreOf(find(std::string(kSwitches) + "bypass")));
    settle();
    EXPECT_EQ(ulm_test::text8(frame->getAttrString("placement")), "bottom");
    send(ulm::platform::WindowEvent::Type::Motion, {300, 416});
    settle();
    EXPECT_EQ(ulm_test::text8(frame->getAttrString("placement")), "top");
    send(ulm::platform::WindowEvent::Type::Motion, {300, 200});
    send(ulm::platform::WindowEvent::Type::Motion, centreOf(find("ui.main-window.top-bar.presets")));
    settle();
    EXPECT_FALSE(frame->getAttrBool("is-hidden"));
    EXPECT_EQ(ulm_test::text8(frame->getAttrString("placement")), "bottom");
}

// B starts as a copy of the set shown at the first switch; from then on each set keeps its own values.
TEST_F(EditorButtons, ABExchangesTheSetsAndCopyCopiesTheShownOne)
{
    auto* ab = find<ulm::CButtonAB>(kAB);
    ASSERT_NE(ab, nullptr);
    EXPECT_TRUE(ab->isA());
    setThresholdFromHost(-10.0);
    click(kAB);
    EXPECT_FALSE(ab->isA());
    EXPECT_EQ(thresholdText(), "-10.0");
    setThresholdFromHost(-30.0);
    click(kAB);
    EXPECT_TRUE(ab->isA());
    EXPECT_EQ(thresholdText(), "-10.0");
    EXPECT_EQ(value("modBrindlecrest.threshold"), -10.0);
    click(kAB);
    EXPECT_FALSE(ab->isA());
    EXPECT_EQ(thresholdText(), "-30.0");
    // Copied, the other set (A) holds B's values.
    click(kCopy);
    click(kAB);
    EXPECT_TRUE(ab->isA());
    EXPECT_EQ(thresholdText(), "-30.0");
}

} // namespace

namespace
{

// The main window at backing scale 2, kept for a look at the small controls.
TEST_F(EditorTree, MainWindowAtScaleTwoIsKeptForALook)
{
    openPainted(2.0);
    EXPECT_EQ(window()->pixelWidth(), 1440);
    EXPECT_EQ(window()->writeScreenshot(shotPath("editor-headless@2x.png")), 0);
}

} // namespace

namespace
{

// An error shown from the main window opens the error window; its copy button puts the message on the clipboard.
TEST_F(EditorButtons, AnErrorOpensTheErrorWindowWhoseButtonCopiesTheMessage)
{
    auto* main = find<ulm::CView>("ui.main-window");
    ASSERT_NE(main, nullptr);
    LogLines log;
    CError* failure = CError::create(nullptr, CString("test"), 1, CString(), CString("The window could not open."));
    EXPECT_TRUE(main->showErrorWindow(failure, CString(), true));
    settle();
    CObject* window = nullptr;
    for (int32_t i = 0; i < main->getChildCount() && !window; ++i)
        if (main->getChild(i)->getTag() == CString("ui:win-error-message")) window = main->getChild(i);
    ASSERT_NE(window, nullptr) << ulm_test::text8(CString(log.lines.empty() ? "" : log.lines[0].c_str()));
    EXPECT_EQ(ulm_test::text8(window->getAttrString("title")), "Error occured");
    const std::string message = ulm_test::text8(window->getAttrString("title-message"));
    EXPECT_NE(message.find("The window could not open."), std::string::npos) << message;
    ulm::CClipboard::setText(CString("before"));
    CObject* copy = window->findObject(CString(".buttons.copy-to-clipboard"));
    ASSERT_NE(copy, nullptr);
    for (const char* event : {"mouse-press", "mouse-release"})
    {
        CError* e = copy->runEvent(CString(event));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
    CString pasted;
    ulm::CClipboard::getText(pasted);
    EXPECT_EQ(ulm_test::text8(pasted), message);
    EXPECT_EQ(errorLines(log.lines), "");
}

} // namespace

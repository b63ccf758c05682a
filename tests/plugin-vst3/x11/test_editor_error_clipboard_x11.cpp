// The error window of the product's editor on an X server: nothing a user does opens it, so the description is
// loaded in this process on the suite's server (as an attached editor loads it, the window system's clipboard
// mirrored to the X selections as the editor mirrors it) and a failure is shown from the main window. A click on
// its copy button through the server puts the message on the CLIPBOARD selection, which a second client reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/ClipboardHook.h"
#include "Core/CClipboard.h"
#include "plugin-vst3/x11/editor_in_process_x11.h"

namespace
{

struct ErrorWindowOnX : vst3test::EditorInProcessOnX
{
    void SetUp() override
    {
        EditorInProcessOnX::SetUp();
        if (HasFatalFailure()) return;
        ulm::platform::addClipboardHook(system->clipboard());
        reader = host.makeWindow(0, 0, 10, 10);
    }
    void TearDown() override
    {
        EditorInProcessOnX::TearDown();
        if (system) ulm::platform::removeClipboardHook(system->clipboard());
        if (reader) host.destroyWindow(reader);
    }

    xcb_window_t reader = 0;
};

TEST_F(ErrorWindowOnX, TheErrorWindowsCopyFillsTheClipboardASecondClientReads)
{
    openEditor();
    ASSERT_EQ(loadError, "");
    run(0.5);
    auto* main = find<ulm::CView>("ui.main-window");
    ASSERT_NE(main, nullptr);

    const std::vector<xcb_window_t> before = topLevels();
    ulm::CError* failure = ulm::CError::create(nullptr, ulm::CString("test"), 1, ulm::CString(),
                                               ulm::CString("The window could not open."));
    ASSERT_TRUE(main->showErrorWindow(failure, ulm::CString(), true));
    xcb_window_t opened = 0;
    runUntil([&] {
        for (xcb_window_t w : topLevels())
            if (std::find(before.begin(), before.end(), w) == before.end()) opened = w;
        return opened != 0;
    });
    ASSERT_NE(opened, 0u) << "the error window opens in a window of its own";
    run(0.5);
    ulm::CObject* errorWindow = nullptr;
    for (int32_t i = 0; i < main->getChildCount(); ++i)
        if (main->getChild(i)->getTag() == ulm::CString("ui:win-error-message")) errorWindow = main->getChild(i);
    ASSERT_NE(errorWindow, nullptr);
    const std::string message = ulm_test::text8(errorWindow->getAttrString("title-message"));
    ASSERT_NE(message.find("The window could not open."), std::string::npos) << message;

    ulm::CClipboard::setText(ulm::CString("before"));
    // Its copy button, found in its window's views, clicked through the server.
    auto* copy = dynamic_cast<ulm::CView*>(errorWindow->findObject(ulm::CString(".buttons.copy-to-clipboard")));
    ASSERT_NE(copy, nullptr);
    const ulm::CViewRect r = copy->visibleRect();
    const Geometry g = geometry(opened);
    ulm::test::x11::keepCapture(host.capture(opened, 0, 0, g.w, g.h), g.w, g.h, ULM_TEST_SNAPSHOT_DIR,
                                "error-window");
    host.moveTo(int16_t(g.x + r.x + r.w / 2), int16_t(g.y + r.y + r.h / 2));
    run(0.2);
    host.click(1);
    run(0.3);

    const ulm::test::x11::Host::Pasted pasted =
        host.paste(reader, host.atom("CLIPBOARD"), host.atom("UTF8_STRING"),
                   [this](const std::function<bool()>& done) { return runUntil(done); });
    ASSERT_TRUE(pasted.answered) << "the clipboard's owner answers";
    EXPECT_EQ(pasted.type, host.atom("UTF8_STRING"));
    EXPECT_EQ(pasted.bytes, message);
}

} // namespace

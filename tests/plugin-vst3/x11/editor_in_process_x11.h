// The product's editor loaded in this process on the suite's X server, embedded in a host window of the test's
// own connection: its views can be asked where they are and what they hold, while clicks and keys go through the
// server (XTEST) as a user's do. The loop's timers run on the wall clock (runUntil).
#pragma once

#include <gtest/gtest.h>

#include <poll.h>

#include <functional>
#include <memory>

#include "Platform/X11/X11WindowSystem.h"
#include "UI/CWindowRenderer.h"
#include "plugin-vst3/x11/scripted_editor.h"

namespace vst3test {

class EditorInProcessOnX : public ScriptedEditor
{
public:
    EditorInProcessOnX() : ScriptedEditor(kHostX, kHostY) {}

    // The bundle is not needed: the editor runs in this process.
    static void SetUpTestSuite()
    {
        useTestEnvironment();
        producttest::EditorTree::SetUpTestSuite();
    }
    static void TearDownTestSuite() {}

    void SetUp() override
    {
        ASSERT_TRUE(host.ok()) << kNoServer;
        ulm::platform::X11Options options;
        options.display = ulm::test::x11::testDisplay();
        system = ulm::platform::X11WindowSystem::open(loop, std::move(options));
        ASSERT_TRUE(system);
        hostWindow = host.makeWindow(kHostX, kHostY, 720, 420);
        windowSystem = system.get();
        parentWindow = reinterpret_cast<void*>(uintptr_t(hostWindow));
    }
    void TearDown() override
    {
        closeEditor();
        instance.reset();
        if (hostWindow) host.destroyWindow(hostWindow);
    }

    // Runs the loop's timers on the wall clock and the server's events until done() holds or the time is up.
    bool runUntil(const std::function<bool()>& done, double seconds = 5.0)
    {
        for (int i = 0; i < int(seconds / 0.02); ++i)
        {
            loop->advanceSeconds(0.02);
            if (instance) instance->collector->deliverPendingChanges();
            loop->pump();
            system->drainEvents();
            if (done()) return true;
            pollfd p{system->descriptor(), POLLIN, 0};
            ::poll(&p, 1, 20);
        }
        return false;
    }
    void run(double seconds)
    {
        runUntil([] { return false; }, seconds);
    }

    // The X window of a window view's renderer, 0 when it has none.
    static xcb_window_t xWindowOf(const ulm::CView* windowView)
    {
        auto* r = windowView ? dynamic_cast<ulm::CWindowRenderer*>(windowView->findChild(ulm::CString("window-renderer")))
                             : nullptr;
        return r && r->contentView ? ulm::platform::X11WindowSystem::windowId(*r->contentView) : 0;
    }
    // A point inside a view, (dx, dy) window pixels from its top-left corner (its middle when negative), on the
    // screen.
    static ulm::platform::PointPos onScreen(const ulm::CObject* object, double dx = -1, double dy = -1)
    {
        auto* view = dynamic_cast<const ulm::CView*>(object);
        ulm::CWindowRenderer* r = view ? view->getWindowRenderer() : nullptr;
        if (!r || !r->contentView) return {-1, -1};
        const ulm::platform::PointPos origin = r->contentView->actualOrigin();
        const ulm::CViewRect rect = view->visibleRect();
        const double scale = r->getBackingScale();
        return {origin.x + (rect.x + (dx < 0 ? rect.w / 2 : dx)) / scale,
                origin.y + (rect.y + (dy < 0 ? rect.h / 2 : dy)) / scale};
    }
    // A click through the server at a point of the screen; then the loop runs on.
    void clickAt(ulm::platform::PointPos at, uint8_t button = 1)
    {
        ASSERT_GE(at.x, 0);
        host.moveTo(int16_t(at.x), int16_t(at.y));
        run(0.1);
        host.click(button);
        run(0.3);
    }

    static constexpr int16_t kHostX = 100, kHostY = 100;
    std::unique_ptr<ulm::platform::X11WindowSystem> system;
    xcb_window_t hostWindow = 0;
};

} // namespace vst3test

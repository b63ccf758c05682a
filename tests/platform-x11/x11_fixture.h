// A window system on the suite's Xvfb, a host on a second connection, and a recording client.
#pragma once

#include "platform-x11/x11_test_support.h"

namespace ulm::test::x11 {

struct X11Fixture : ::testing::Test
{
    std::shared_ptr<platform::ManualMainLoop> loop = std::make_shared<platform::ManualMainLoop>();
    std::vector<std::string> logLines;
    Host host;
    std::unique_ptr<platform::X11WindowSystem> system;
    Recorder client;

    void SetUp() override
    {
        ASSERT_TRUE(host.ok()) << "no X server: the suite runs under its Xvfb fixture (ULM_XVFB_STATE) or DISPLAY";
        open();
    }

    void open(platform::X11Options options = {})
    {
        options.display = testDisplay();
        options.log = [this](const std::string& line) { logLines.push_back(line); };
        system = platform::X11WindowSystem::open(loop, std::move(options));
        ASSERT_TRUE(system) << (logLines.empty() ? "" : logLines.back());
    }

    bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        return waitUntil(*loop, *system, done, timeoutMs);
    }

    // Our window inside a host window at (0, 0) of the frame's size in X pixels, once it can be seen.
    std::unique_ptr<platform::NativeWindow> embed(xcb_window_t& hostWindow, platform::PointRect frame,
                                                  uint32_t visual = 0, uint8_t depth = 0)
    {
        const double b = system->backingScale();
        hostWindow = host.makeWindow(0, 0, uint16_t(frame.w * b), uint16_t(frame.h * b), visual, depth);
        return embedIn(hostWindow, frame);
    }

    // Our window inside a given host window, once it can be seen.
    std::unique_ptr<platform::NativeWindow> embedIn(xcb_window_t hostWindow, platform::PointRect frame)
    {
        platform::WindowSpec spec;
        spec.kind = platform::WindowKind::Embedded;
        spec.parentHandle = hostWindow;
        spec.frame = frame;
        auto window = system->createWindow(spec, client);
        EXPECT_TRUE(window);
        if (window)
        {
            EXPECT_TRUE(waitFor([&] { return client.count(platform::WindowEvent::Type::Expose) > 0; }))
                << "the embedded window was never exposed";
        }
        return window;
    }
};

} // namespace ulm::test::x11

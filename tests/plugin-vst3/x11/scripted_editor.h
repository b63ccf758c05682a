// The installed bundle's editor in this host's window on the suite's X server, played by action scripts as
// "vst3host editor --script" plays them, beside the headless editor of the same description (EditorTree) that
// tells where its views are. A fresh instance and host session for each case.
#pragma once

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EditorSession.h"
#include "Platform/HeadlessWindowSystem.h"
#include "Platform/X11/X11Library.h"
#include "Vst3Host.h"
#include "platform-x11/x11_test_support.h"
#include "plugin-vst3/x11/bundle_on_display.h"
#include "product/editor_test_support.h"

namespace vst3test {

class ScriptedEditor : public BundleOnDisplay<producttest::EditorTree>
{
public:
    // Where the host's window sits on the screen.
    ScriptedEditor(int16_t originX, int16_t originY) : m_originX(originX), m_originY(originY) {}

    void SetUp() override
    {
        BundleOnDisplay::SetUp();
        if (plugin) newSession();
    }
    void TearDown() override { dropInstance(); }

    // A new instance with a host session of its own.
    void newInstance()
    {
        newPlugin();
        if (plugin) newSession();
    }
    void newSession()
    {
        const ulm::platform::x11::Api& x = ulm::platform::x11::loadApi();
        ASSERT_TRUE(x.core) << x.coreError;
        session = std::make_unique<ulm::vst3host::EditorSession>(*plugin, x);
    }
    // Closes the session's editor (which must leave nothing on the host's loop) and drops the instance.
    void dropInstance()
    {
        if (session)
        {
            std::string error;
            EXPECT_TRUE(session->close(error)) << error;
        }
        session.reset();
        renderer.reset();
        plugin.reset();
    }

    // The editor opened at the host's content scale (0: none sent), then a second of the host's loop.
    void open(double scale = 0)
    {
        ulm::vst3host::EditorSession::Setup setup;
        setup.scale = scale;
        setup.originX = m_originX;
        setup.originY = m_originY;
        std::string error;
        ASSERT_TRUE(session->open(setup, error)) << error;
        session->run(1.0);
    }
    // Hook for suites whose scripts name points: the text as played.
    virtual std::string expand(const std::string& script) { return script; }
    void play(const std::string& script)
    {
        std::vector<ulm::vst3host::ScriptAction> actions;
        std::string error;
        ASSERT_TRUE(ulm::vst3host::parseScript(expand(script), actions, error)) << error;
        EXPECT_TRUE(session->play(actions, error)) << error;
    }
    // A script's point for a point of the screen (relative to the host's window).
    std::string at(int screenX, int screenY) const
    {
        return std::to_string(screenX - m_originX) + " " + std::to_string(screenY - m_originY);
    }
    // A script's point for a point of the host's window, in its pixels.
    static std::string point(ulm::platform::PointPos p)
    {
        return std::to_string(int(p.x)) + " " + std::to_string(int(p.y));
    }
    // A parameter of the bundle's instance as the host reads it: normalised, and as text.
    double hostValue(const char* title)
    {
        Steinberg::Vst::ParameterInfo info;
        EXPECT_TRUE(plugin->findParameter(title, info)) << title;
        return plugin->controller()->getParamNormalized(info.id);
    }
    std::string hostText(const char* title)
    {
        Steinberg::Vst::ParameterInfo info;
        EXPECT_TRUE(plugin->findParameter(title, info)) << title;
        Steinberg::Vst::String128 s{};
        plugin->controller()->getParamStringByValue(info.id, plugin->controller()->getParamNormalized(info.id), s);
        return ulm::vst3host::toUtf8(s, 128);
    }
    // The host window's pixels (RGB) in a box around a point of it.
    std::vector<uint8_t> around(ulm::platform::PointPos p, int half)
    {
        std::vector<uint8_t> rgbx, out;
        int32_t w = 0, h = 0;
        EXPECT_TRUE(session->capture(rgbx, w, h));
        for (int y = int(p.y) - half; y < int(p.y) + half; ++y)
            for (int x = int(p.x) - half; x < int(p.x) + half; ++x)
                if (x >= 0 && y >= 0 && x < w && y < h)
                    out.insert(out.end(), rgbx.begin() + (y * w + x) * 4, rgbx.begin() + (y * w + x) * 4 + 3);
        return out;
    }
    // The middle of a view in its own window's points (headless).
    static ulm::platform::PointPos middle(ulm::CObject* object)
    {
        auto* v = dynamic_cast<ulm::CView*>(object);
        if (!v) return {-1, -1};
        const ulm::CViewRect r = v->visibleRect();
        return {r.x + r.w / 2, r.y + r.h / 2};
    }
    struct Geometry
    {
        xcb_window_t window = 0;
        int16_t x = 0, y = 0;
        uint16_t w = 0, h = 0;
    };
    Geometry geometry(xcb_window_t window)
    {
        Geometry g;
        g.window = window;
        xcb_connection_t* c = host.connection();
        if (auto* r = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr))
        {
            g.x = r->x, g.y = r->y, g.w = r->width, g.h = r->height;
            std::free(r);
        }
        return g;
    }
    // Plays the script and returns the viewable top-level window it made (0 when none or several).
    Geometry newWindowAfter(const std::string& script)
    {
        const std::vector<xcb_window_t> before = topLevels();
        play(script);
        // A slow (sanitizer) build may map the window after the script's wait: give it up to five seconds more.
        std::vector<xcb_window_t> made;
        for (int tries = 0; tries < 50; ++tries)
        {
            made.clear();
            for (xcb_window_t w : topLevels())
                if (std::find(before.begin(), before.end(), w) == before.end()) made.push_back(w);
            if (!made.empty()) break;
            session->run(0.1);
        }
        if (made.size() == 1) session->run(0.3); // its first frames
        return made.size() == 1 ? geometry(made[0]) : Geometry{};
    }
    // Counts pixels of an X window that differ from the headless window's; the X picture is kept as name.png.
    int32_t differences(const Geometry& g, ulm::platform::HeadlessWindow* headless, const std::string& name)
    {
        EXPECT_EQ(g.w, headless->pixelWidth());
        EXPECT_EQ(g.h, headless->pixelHeight());
        if (g.w != headless->pixelWidth() || g.h != headless->pixelHeight()) return -1;
        const std::vector<uint32_t> got = host.capture(g.window, 0, 0, g.w, g.h);
        EXPECT_EQ(got.size(), size_t(g.w) * g.h) << "the window lies whole on the screen at " << g.x << ", " << g.y;
        if (got.size() != size_t(g.w) * g.h) return -1;
        ulm::test::x11::keepCapture(got, g.w, g.h, ULM_TEST_SNAPSHOT_DIR, name);
        EXPECT_EQ(headless->writeScreenshot(std::string(ULM_TEST_SNAPSHOT_DIR) + "/" + name + "-headless.png"), 0);
        int32_t differ = 0;
        for (int32_t y = 0; y < g.h; ++y)
            for (int32_t x = 0; x < g.w; ++x)
                differ += (got[size_t(y) * g.w + size_t(x)] & 0xffffff) != (headless->pixel(x, y) & 0xffffff);
        return differ;
    }

    std::unique_ptr<ulm::vst3host::EditorSession> session;
    const int16_t m_originX, m_originY;
};

} // namespace vst3test

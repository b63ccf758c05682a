// The product's editor in a host window driven by pointer input that the server delivers (XTEST): the bypass
// switch and the undo button, and the history's popup list scrolled by the wheel. Where to point is taken from
// the headless rendering of the same description, which the picture suite shows equal to the X window's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Vst3Host.h"
#include "platform-x11/x11_test_support.h"
#include "plugin-vst3/x11/bundle_on_display.h"
#include "plugin-vst3/editor_host.h"
#include "product/editor_test_support.h"

using Steinberg::int32;
using Steinberg::IPlugView;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;
using Steinberg::ViewRect;
namespace Vst = Steinberg::Vst;
using ulm::vst3host::ComponentHandler;

namespace
{

using vst3test::kEmbed;
using vst3test::kBypass;
const char* const kHistory = "ui.main-window.top-bar.history";
using vst3test::kThreshold;

struct EditorX11Input : vst3test::BundleOnDisplay<producttest::EditorTree>
{
    void SetUp() override
    {
        // The points of the views the cases press, from the headless editor at scale 1.
        openPainted();
        for (const std::string& path : {std::string(kBypass), std::string(kHistory) + ".button-undo",
                                       std::string(kHistory) + ".button-select", std::string(kThreshold)})
        {
            const ulm::platform::PointPos at = centreOf(find(path));
            ASSERT_GE(at.x, 0) << path;
            points[path] = at;
        }
        closeEditor();
        instance.reset();

        BundleOnDisplay::SetUp();
        if (!plugin) return;
        Vst::ParameterInfo info;
        ASSERT_TRUE(plugin->findParameter("Bypass", info));
        bypassId = info.id;
    }
    void TearDown() override
    {
        if (view)
        {
            EXPECT_EQ(view->removed(), kResultOk);
            view->release();
        }
        if (hostWindow) host.destroyWindow(hostWindow);
        renderer.reset();
        plugin.reset();
    }

    // The editor attached to a host window away from the root's origin (no window manager moves it).
    void attach()
    {
        view = plugin->controller()->createView("editor");
        ASSERT_NE(view, nullptr);
        ViewRect r;
        ASSERT_EQ(view->getSize(&r), kResultOk);
        hostWindow = host.makeWindow(kOriginX, kOriginY, uint16_t(r.getWidth()), uint16_t(r.getHeight()));
        ASSERT_EQ(view->setFrame(&frame), kResultTrue);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(hostWindow)), kEmbed), kResultOk);
        frames(40);
    }
    // Real time on the host's loop: the editor's timers and the display's events run.
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            loop.turn(std::chrono::milliseconds(5));
    }
    void pointTo(int16_t x, int16_t y)
    {
        host.moveTo(x, y);
        frames(6);
    }
    void pointTo(const std::string& path)
    {
        const ulm::platform::PointPos at = points.at(path);
        pointTo(int16_t(kOriginX + at.x), int16_t(kOriginY + at.y));
    }
    void leftClick(const std::string& path)
    {
        pointTo(path);
        host.button(1, true);
        frames(6);
        host.button(1, false);
        frames(30);
    }
    // A left-button drag 30 pixels upwards in ten moves.
    void dragUp(const std::string& path)
    {
        const ulm::platform::PointPos at = points.at(path);
        pointTo(int16_t(kOriginX + at.x), int16_t(kOriginY + at.y));
        host.button(1, true);
        frames(4);
        for (int i = 1; i <= 10; ++i)
        {
            host.moveTo(int16_t(kOriginX + at.x), int16_t(kOriginY + at.y - 3 * i));
            frames(2);
        }
        host.button(1, false);
        frames(20);
    }
    std::vector<ComponentHandler::Call> bypassCalls()
    {
        std::vector<ComponentHandler::Call> out;
        for (const ComponentHandler::Call& c : plugin->handler().calls())
            if (c.id == int32(bypassId) && c.kind != ComponentHandler::Kind::restartComponent) out.push_back(c);
        return out;
    }
    // Whether the component's output is its input delayed by its latency, once a bypass crossfade has ended.
    bool passesInputThrough()
    {
        const int32 block = 300;
        std::vector<double> in0(block), in1(block), out0(block), out1(block);
        const double* in[2] = {in0.data(), in1.data()};
        double* out[2] = {out0.data(), out1.data()};
        std::vector<float> played, heard;
        for (int b = 0; b < 24; ++b)
        {
            for (int32 i = 0; i < block; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                in0[size_t(i)] = in1[size_t(i)] = 0.9 * (double(seed >> 8) / double(1u << 24) * 2.0 - 1.0);
            }
            EXPECT_EQ(renderer->process(in, out, block), kResultOk);
            for (int32 i = 0; i < block; ++i)
            {
                played.push_back(float(in1[size_t(i)]));
                heard.push_back(float(out1[size_t(i)]));
            }
        }
        const size_t latency = plugin->processor()->getLatencySamples();
        // A crossfade begun in the first block is over after half the blocks.
        for (size_t i = played.size() / 2; i < played.size(); ++i)
            if (heard[i] != played[i - latency]) return false;
        return true;
    }

    static constexpr int16_t kOriginX = 160, kOriginY = 90;
    vst3fake::FakeRunLoop loop;
    vst3test::HostFrame frame{&loop};
    IPlugView* view = nullptr;
    xcb_window_t hostWindow = 0;
    Vst::ParamID bypassId = 0;
    uint32_t seed = 11;
    std::map<std::string, ulm::platform::PointPos> points;
};

// A click on the bypass switch is one edit gesture the host sees, the component passes its input through, and
// one press of undo takes all of it back.
TEST_F(EditorX11Input, ClickingBypassIsOneUndoStepAndTheComponentFollows)
{
    startAudio();
    attach();
    ASSERT_FALSE(passesInputThrough()) << "the compressor at its defaults changes loud noise";
    plugin->handler().clear();

    leftClick(kBypass);
    const std::vector<ComponentHandler::Call> on = bypassCalls();
    ASSERT_EQ(on.size(), 3u);
    EXPECT_EQ(on[0].kind, ComponentHandler::Kind::beginEdit);
    EXPECT_EQ(on[1].kind, ComponentHandler::Kind::performEdit);
    EXPECT_EQ(on[1].value, 1.0);
    EXPECT_EQ(on[2].kind, ComponentHandler::Kind::endEdit);
    EXPECT_EQ(plugin->controller()->getParamNormalized(bypassId), 1.0);
    EXPECT_TRUE(passesInputThrough());

    // One step back is the whole click.
    leftClick(std::string(kHistory) + ".button-undo");
    EXPECT_EQ(plugin->controller()->getParamNormalized(bypassId), 0.0);
    EXPECT_FALSE(passesInputThrough());

    // Two more clicks: on and off again, a gesture each.
    plugin->handler().clear();
    leftClick(kBypass);
    leftClick(kBypass);
    std::vector<double> written;
    int gestures = 0;
    for (const ComponentHandler::Call& c : bypassCalls())
    {
        gestures += c.kind == ComponentHandler::Kind::beginEdit;
        if (c.kind == ComponentHandler::Kind::performEdit) written.push_back(c.value);
    }
    EXPECT_EQ(gestures, 2);
    EXPECT_EQ(written, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(plugin->controller()->getParamNormalized(bypassId), 0.0);
    EXPECT_FALSE(passesInputThrough());
}

// Twenty knob edits make a history longer than the popup's rows (drags in quick succession at one spot, so every
// second press is a double-click, the knob's reset): the list opens with the step in use, the last, in view; the
// wheel over it scrolls it back up the history, and the wheel the other way returns the list to its first picture
// (the pointer stays on one row, which shows its hover bar in both). The list opens below its button, on the
// screen.
TEST_F(EditorX11Input, TheHistoryPopupScrollsWithTheWheel)
{
    attach();
    for (int i = 0; i < 20; ++i)
        dragUp(kThreshold);
    const std::vector<xcb_window_t> before = topLevels();
    leftClick(std::string(kHistory) + ".button-select");
    frames(40);
    xcb_window_t popup = 0;
    for (xcb_window_t w : topLevels())
        if (std::find(before.begin(), before.end(), w) == before.end()) popup = w;
    ASSERT_NE(popup, 0u) << "the history's list opens in a window of its own";

    xcb_connection_t* c = host.connection();
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, popup), nullptr);
    ASSERT_NE(g, nullptr);
    const int16_t x = g->x, y = g->y;
    const uint16_t w = g->width, h = g->height;
    std::free(g);
    // Below its button, on the screen.
    const ulm::platform::PointPos button = points.at(std::string(kHistory) + ".button-select");
    EXPECT_GT(x, kOriginX + button.x - 30);
    EXPECT_LT(x, kOriginX + button.x);
    EXPECT_GT(y, kOriginY + button.y);
    EXPECT_LT(y, kOriginY + button.y + 20);
    // Over the list, left of its bar.
    pointTo(int16_t(x + w / 3), int16_t(y + h / 2));
    frames(20);
    const std::vector<uint32_t> first = host.capture(popup, 0, 0, w, h);
    ulm::test::x11::keepCapture(first, w, h, ULM_TEST_SNAPSHOT_DIR, "editor-history-popup");

    for (int i = 0; i < 2; ++i)
    {
        host.click(4);
        frames(10);
    }
    frames(20);
    const std::vector<uint32_t> wheeled = host.capture(popup, 0, 0, w, h);
    ulm::test::x11::keepCapture(wheeled, w, h, ULM_TEST_SNAPSHOT_DIR, "editor-history-popup-wheeled");
    EXPECT_NE(wheeled, first) << "the wheel away from the user moves the list";
    EXPECT_TRUE(viewable(popup)) << "the wheel leaves the list open";

    for (int i = 0; i < 6; ++i)
    {
        host.click(5);
        frames(10);
    }
    frames(20);
    EXPECT_EQ(host.capture(popup, 0, 0, w, h), first) << "the wheel towards the user returns to the step in use";

    // Away from the list, a click closes it.
    pointTo(kOriginX + 700, kOriginY + 400);
    host.click(1);
    frames(30);
}

} // namespace

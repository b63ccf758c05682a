// The product's editor in host windows on the suite's X server: attaching and removing, several views at once,
// a host that destroys its window first, the host's content scale, and the command-line host's screenshot.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <atomic>
#include <functional>
#include <mutex>

#include "AudioFile.h"
#include "EditorCommand.h"
#include "Vst3Host.h"
#include "platform-x11/x11_test_support.h"
#include "plugin-vst3/x11/bundle_on_display.h"
#include "plugin-vst3/editor_host.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "support/rt_counter.h"

using Steinberg::FUnknownPtr;
using Steinberg::int32;
using Steinberg::IPlugView;
using Steinberg::IPlugViewContentScaleSupport;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;
using Steinberg::ViewRect;
namespace Vst = Steinberg::Vst;
using vst3fake::FakeRunLoop;
using vst3test::HostFrame;

namespace {

using vst3test::kEmbed;

struct EditorX11 : vst3test::BundleOnDisplay<::testing::Test>
{
    void TearDown() override
    {
        for (IPlugView* v : views)
            v->release();
        views.clear();
        plugin.reset();
    }

    IPlugView* view()
    {
        IPlugView* v = plugin->controller()->createView("editor");
        EXPECT_NE(v, nullptr);
        if (v)
            views.push_back(v);
        return v;
    }
    ViewRect sizeOf(IPlugView* v)
    {
        ViewRect r;
        EXPECT_EQ(v->getSize(&r), kResultOk);
        return r;
    }
    // A host window of the view's size, the view attached to it.
    xcb_window_t attach(IPlugView* v, HostFrame& frame)
    {
        const ViewRect r = sizeOf(v);
        const xcb_window_t w = host.makeWindow(0, 0, uint16_t(r.getWidth()), uint16_t(r.getHeight()));
        EXPECT_EQ(v->setFrame(&frame), kResultTrue);
        EXPECT_EQ(v->attached(reinterpret_cast<void*>(uintptr_t(w)), kEmbed), kResultOk);
        return w;
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            loop.turn(std::chrono::milliseconds(5));
    }
    std::vector<xcb_window_t> children(xcb_window_t w)
    {
        host.sync();
        std::vector<xcb_window_t> out;
        xcb_connection_t* c = host.connection();
        if (xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr))
        {
            const xcb_window_t* kids = xcb_query_tree_children(reply);
            out.assign(kids, kids + xcb_query_tree_children_length(reply));
            std::free(reply);
        }
        return out;
    }
    std::pair<int, int> sizeOfWindow(xcb_window_t w)
    {
        xcb_connection_t* c = host.connection();
        std::pair<int, int> size{0, 0};
        if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr))
        {
            size = {g->width, g->height};
            std::free(g);
        }
        return size;
    }
    // Pixels of a window's rectangle that are not black.
    int litPixels(xcb_window_t w, int16_t x, int16_t y, uint16_t width, uint16_t height)
    {
        host.sync();
        xcb_connection_t* c = host.connection();
        int lit = 0;
        if (xcb_get_image_reply_t* image = xcb_get_image_reply(
                c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, width, height, ~0u), nullptr))
        {
            const uint8_t* p = xcb_get_image_data(image);
            const int length = xcb_get_image_data_length(image);
            for (int i = 0; i + 3 < length; i += 4)
                lit += (p[i] | p[i + 1] | p[i + 2]) != 0;
            std::free(image);
        }
        return lit;
    }
    bool loopIsClean() const { return loop.events.empty() && loop.timers.empty(); }
    // Clicks at a point of the screen and turns the host's loop until a top-level window opens; its origin, or
    // {0, 0, 0} when none opens.
    struct Opened
    {
        xcb_window_t window;
        int x, y;
    };
    Opened clickOpening(int x, int y)
    {
        const std::vector<xcb_window_t> before = children(host.root());
        host.moveTo(int16_t(x), int16_t(y));
        host.click(1);
        for (int f = 0; f < 200; ++f)
        {
            frames(1);
            for (xcb_window_t w : children(host.root()))
            {
                if (std::find(before.begin(), before.end(), w) != before.end() || !host.isViewable(w))
                    continue;
                xcb_connection_t* c = host.connection();
                Opened opened{w, 0, 0};
                if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr))
                {
                    opened.x = g->x, opened.y = g->y;
                    std::free(g);
                }
                frames(10);
                return opened;
            }
        }
        return {0, 0, 0};
    }
    // The user's colour change, a raw data parameter set on the main side: the settings window opened by its
    // button, the colour editor by its "Colors..." button, the "Knob" line picked, and a drag across the
    // editor's square from its lower left while blocks run (points taken from the headless editor).
    template <class Blocks>
    void changeColour(Blocks& audio)
    {
        const Opened settings = clickOpening(675, 18);
        ASSERT_NE(settings.window, 0u) << "the settings window opens";
        const Opened colours = clickOpening(settings.x + 192, settings.y + 582);
        ASSERT_NE(colours.window, 0u) << "the colour editor opens";
        host.moveTo(int16_t(colours.x + 48), int16_t(colours.y + 301));
        host.click(1);
        frames(4);
        const int x = colours.x + 208 + 38, y = colours.y + 92 + 218;
        host.moveTo(int16_t(x), int16_t(y));
        host.button(1, true);
        for (int step = 1; step <= 10; ++step)
        {
            host.moveTo(int16_t(x + 15 * step), int16_t(y - 15 * step));
            frames(1);
            audio.waitBlocks(10);
        }
        host.button(1, false);
        frames(4);
        audio.waitBlocks(40);
    }
    // The meter panel's caption button switches the levels to the gain and waveform graphs, shown for 20
    // frames while blocks run, and back.
    template <class Blocks>
    void showGraphs(Blocks& audio)
    {
        host.moveTo(619, 48);
        host.click(1);
        for (int f = 0; f < 20; ++f)
        {
            frames(1);
            audio.waitBlocks(30);
        }
        host.click(1);
        frames(2);
    }
    // Processing set up for blocks of up to 256 frames.
    bool startBlocks(ulm::vst3host::Renderer& renderer)
    {
        ulm::vst3host::Renderer::Setup setup;
        setup.maxBlock = 256;
        std::string error;
        const bool started = renderer.start(setup, error);
        EXPECT_TRUE(started) << error;
        return started;
    }

    FakeRunLoop loop;
    std::vector<IPlugView*> views;
};

TEST_F(EditorX11, AttachRemoveAndAttachAgainLeaveNothingOnTheHostLoop)
{
    IPlugView* v = view();
    HostFrame frame(&loop);
    const ViewRect r = sizeOf(v);
    EXPECT_EQ(r.getWidth(), 720);
    EXPECT_EQ(r.getHeight(), 420);
    const xcb_window_t w = attach(v, frame);
    frames(4);
    ASSERT_EQ(children(w).size(), 1u) << "the editor's window is a child of the host's";
    EXPECT_EQ(sizeOfWindow(children(w)[0]), std::make_pair(720, 420));
    EXPECT_FALSE(loopIsClean());
    frames(20);
    // The product's name stands at the right of the top band.
    EXPECT_GT(litPixels(children(w)[0], 580, 8, 130, 20), 100);

    // A second attach without a removal is refused and keeps the first tree.
    EXPECT_EQ(v->attached(reinterpret_cast<void*>(uintptr_t(w)), kEmbed), kResultFalse);
    EXPECT_EQ(children(w).size(), 1u);
    EXPECT_EQ(v->onWheel(-1.0f), kResultTrue);
    EXPECT_EQ(v->onWheel(2.0f), kResultTrue);
    EXPECT_EQ(v->onWheel(0.0f), kResultFalse); // no step
    // The placeholder has no view that takes the key focus: keys stay the host's.
    EXPECT_EQ(v->onKeyDown(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(v->onKeyDown(0, 6, 0), kResultFalse);
    EXPECT_EQ(v->onKeyUp(u'a', 0, 0), kResultFalse);
    frames(1);

    EXPECT_EQ(v->removed(), kResultOk);
    EXPECT_TRUE(children(w).empty());
    EXPECT_TRUE(loopIsClean());

    EXPECT_EQ(v->attached(reinterpret_cast<void*>(uintptr_t(w)), kEmbed), kResultOk);
    frames(2);
    EXPECT_EQ(children(w).size(), 1u);
    EXPECT_EQ(v->removed(), kResultOk);
    EXPECT_TRUE(loopIsClean());
    host.destroyWindow(w);
}

// The host's wheel reaches the view under the pointer: away from the user raises the threshold shown by the
// readout under its knob, towards the user lowers it, as the host sees the parameter.
TEST_F(EditorX11, TheHostsWheelOverTheThresholdReadoutMovesTheThresholdItsWay)
{
    IPlugView* v = view();
    HostFrame frame(&loop);
    const xcb_window_t w = attach(v, frame);
    frames(10);
    Vst::ParameterInfo info;
    ASSERT_TRUE(plugin->findParameter("Thresh", info));
    const double start = plugin->controller()->getParamNormalized(info.id);
    // The readout under the threshold knob (the host window sits at the root's origin).
    host.moveTo(64, 164);
    frames(4);
    EXPECT_EQ(v->onWheel(1.0f), kResultTrue);
    frames(10);
    const double up = plugin->controller()->getParamNormalized(info.id);
    EXPECT_GT(up, start);
    EXPECT_EQ(v->onWheel(-1.0f), kResultTrue);
    EXPECT_EQ(v->onWheel(-1.0f), kResultTrue);
    frames(10);
    EXPECT_LT(plugin->controller()->getParamNormalized(info.id), start);
    // Over the background nothing moves.
    host.moveTo(700, 400);
    frames(4);
    const double before = plugin->controller()->getParamNormalized(info.id);
    EXPECT_EQ(v->onWheel(1.0f), kResultTrue);
    frames(10);
    EXPECT_EQ(plugin->controller()->getParamNormalized(info.id), before);
    EXPECT_EQ(v->removed(), kResultOk);
    host.destroyWindow(w);
}

TEST_F(EditorX11, TwoViewsDrawInTwoHostWindowsAtOnce)
{
    IPlugView* a = view();
    IPlugView* b = view();
    HostFrame frame(&loop);
    const xcb_window_t wa = attach(a, frame);
    const xcb_window_t wb = attach(b, frame);
    frames(6);
    EXPECT_EQ(children(wa).size(), 1u);
    EXPECT_EQ(children(wb).size(), 1u);
    // The earlier view goes first: the other keeps running on the loop.
    EXPECT_EQ(a->removed(), kResultOk);
    frames(2);
    EXPECT_EQ(children(wb).size(), 1u);
    EXPECT_EQ(b->removed(), kResultOk);
    EXPECT_TRUE(loopIsClean());
    host.destroyWindow(wa);
    host.destroyWindow(wb);
}

TEST_F(EditorX11, AHostThatDestroysItsWindowBeforeRemovingTheViewCausesNoHarm)
{
    IPlugView* v = view();
    HostFrame frame(&loop);
    const xcb_window_t w = attach(v, frame);
    frames(2);
    host.destroyWindow(w);
    host.sync();
    frames(6);
    EXPECT_EQ(v->removed(), kResultOk);
    EXPECT_TRUE(loopIsClean());
}

TEST_F(EditorX11, TheHostsContentScaleSizesTheWindowInXPixels)
{
    IPlugView* v = view();
    FUnknownPtr<IPlugViewContentScaleSupport> scaling(v);
    ASSERT_TRUE(scaling);
    EXPECT_EQ(scaling->setContentScaleFactor(2.0f), kResultTrue);
    const ViewRect r = sizeOf(v);
    EXPECT_EQ(r.getWidth(), 1440);
    EXPECT_EQ(r.getHeight(), 840);
    HostFrame frame(&loop);
    const xcb_window_t w = attach(v, frame);
    frames(4);
    ASSERT_EQ(children(w).size(), 1u);
    EXPECT_EQ(sizeOfWindow(children(w)[0]), std::make_pair(1440, 840));

    // A change while attached asks the host for the new size.
    EXPECT_EQ(scaling->setContentScaleFactor(1.5f), kResultTrue);
    ASSERT_FALSE(frame.resizes.empty());
    EXPECT_EQ(frame.resizes.back().getWidth(), 1080);
    EXPECT_EQ(frame.resizes.back().getHeight(), 630);
    frames(4);
    EXPECT_EQ(sizeOfWindow(children(w)[0]), std::make_pair(1080, 630));
    for (float bad : {0.0f, 0.5f, 8.0f})
        EXPECT_EQ(scaling->setContentScaleFactor(bad), kResultFalse);
    EXPECT_EQ(v->removed(), kResultOk);
    EXPECT_TRUE(loopIsClean());
    host.destroyWindow(w);
}

// The editor repaints at 40 frames a second on the host's loop while the audio thread processes blocks with
// parameter points and the host's thread sets parameters: the steady blocks make no heap call and take no
// blocking lock. Sanitizer builds, which cannot count, run the same threads for the race detector.
TEST_F(EditorX11, AudioThreadStaysCleanWhileTheEditorRuns)
{
    const bool counting = ulm::test::rtCountingSupported();
    ulm::vst3host::Renderer renderer(*plugin);
    ASSERT_TRUE(startBlocks(renderer));
    IPlugView* v = view();
    HostFrame frame(&loop);
    const xcb_window_t w = attach(v, frame);

    constexpr Vst::ParamID kThreshold = 2, kRatio = 3, kOutGain = 5;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    ulm::test::SRtCounts steady;
    std::thread audio([&] {
        std::vector<double> in0(256, 0.25), in1(256, -0.25), out0(256), out1(256);
        const double* in[2] = {in0.data(), in1.data()};
        double* out[2] = {out0.data(), out1.data()};
        ulm::vst3host::ParameterChanges changes;
        for (int block = 0; !stop.load() || block < 64; ++block)
        {
            changes.clear();
            for (Vst::ParamID id : {kThreshold, kRatio})
                for (int32 k = 0; k < 8; ++k)
                    changes.add(id, k * 32, 0.3 + 0.05 * double((k + block) % 7));
            if (block < 16)
            {
                renderer.process(in, out, 256, &changes);
                continue;
            }
            if (counting)
            {
                ulm::test::CRtCountScope scope;
                renderer.process(in, out, 256, &changes);
                const ulm::test::SRtCounts counts = scope.counts();
                steady.heapCalls += counts.heapCalls;
                steady.mutexLocks += counts.mutexLocks;
            }
            else
                renderer.process(in, out, 256, &changes);
            ++blocks;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int f = 0; f < 20; ++f)
    {
        plugin->controller()->setParamNormalized(kOutGain, 0.4 + 0.01 * double(f % 5));
        loop.turn(std::chrono::milliseconds(25));
    }
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(steady.heapCalls, 0u);
    EXPECT_EQ(steady.mutexLocks, 0u);
    EXPECT_EQ(v->removed(), kResultOk);
    renderer.stop();
    host.destroyWindow(w);
}

// While blocks run without pause, the editor is opened, closed (its sources switched off with packets queued, as
// the host's loop had not turned for a while) and opened and closed again: every block after the first 16 takes no
// blocking lock, and none but the first open's makes a heap call (the meters' processes are built then, a graph
// rebuild, which may allocate).
TEST_F(EditorX11, AudioThreadStaysCleanWhileTheEditorOpensAndCloses)
{
    const bool counting = ulm::test::rtCountingSupported();
    ulm::vst3host::Renderer renderer(*plugin);
    ASSERT_TRUE(startBlocks(renderer));

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    // Counted per stretch: 0 before the first open, then open, closed, open, closed.
    std::atomic<int> stretch{0};
    ulm::test::SRtCounts counted[5];
    std::thread audio([&] {
        std::vector<double> in0(256, 0.25), in1(256, -0.25), out0(256), out1(256);
        const double* in[2] = {in0.data(), in1.data()};
        double* out[2] = {out0.data(), out1.data()};
        for (int block = 0; !stop.load(); ++block)
        {
            if (block >= 16 && counting)
            {
                ulm::test::CRtCountScope scope;
                scope.setTraceLabel("a block while the editor opens and closes");
                renderer.process(in, out, 256, nullptr);
                const ulm::test::SRtCounts counts = scope.counts();
                ulm::test::SRtCounts& into = counted[stretch.load()];
                into.heapCalls += counts.heapCalls;
                into.mutexLocks += counts.mutexLocks;
            }
            else
                renderer.process(in, out, 256, nullptr);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto blocksPass = [&](int n) {
        const int until = blocks.load() + n;
        while (blocks.load() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    blocksPass(16);
    for (int open = 0; open < 2; ++open)
    {
        IPlugView* v = view();
        HostFrame frame(&loop);
        stretch = 2 * open + 1;
        const xcb_window_t w = attach(v, frame);
        for (int f = 0; f < 6; ++f)
        {
            loop.turn(std::chrono::milliseconds(10));
            blocksPass(2);
        }
        blocksPass(24); // packets queue meanwhile
        stretch = 2 * open + 2;
        EXPECT_EQ(v->removed(), kResultOk);
        host.destroyWindow(w);
        blocksPass(4);
        frames(4);
    }
    stop = true;
    audio.join();
    for (int i = 0; i < 5; ++i)
    {
        if (i != 1)
        {
            EXPECT_EQ(counted[i].heapCalls, 0u) << "stretch " << i << " (1, 3: open; 2, 4: closed)";
        }
        EXPECT_EQ(counted[i].mutexLocks, 0u) << "stretch " << i << " (1, 3: open; 2, 4: closed)";
    }
    renderer.stop();
}

// Blocks of 256 frames on one or more threads in turn, from start() until stop(), each thread's blocks counted
// after its own first 16. No block waits for the main thread: what the main thread does (or does not) meanwhile
// is the case under test.
class CountedBlocks
{
public:
    CountedBlocks(ulm::vst3host::Renderer& renderer, int threads) : m_renderer(renderer), m_threads(threads) {}
    ~CountedBlocks() { stop(); }

    void start()
    {
        for (int k = 0; k < m_threads; ++k)
            m_running.emplace_back([this, k] { run(k); });
    }
    // Waits until n more blocks ran.
    void waitBlocks(int n)
    {
        const int until = m_blocks.load() + n;
        while (m_blocks.load() < until)
            std::this_thread::yield();
    }
    ulm::test::SRtCounts stop()
    {
        m_stop = true;
        for (std::thread& t : m_running)
            t.join();
        m_running.clear();
        return m_counts;
    }
    int counted() const { return m_counted.load(); }

private:
    void run(int k)
    {
        std::vector<double> in0(256, 0.25), in1(256, -0.25), out0(256), out1(256);
        const double* in[2] = {in0.data(), in1.data()};
        double* out[2] = {out0.data(), out1.data()};
        const bool counting = ulm::test::rtCountingSupported();
        // Every thread counts a few blocks of its own before the end.
        for (int own = 0; !m_stop.load() || own < 24; ++own)
        {
            while (m_turn.load() % m_threads != k)
                std::this_thread::yield();
            // A signal that moves, so that the meters and the waveform publish what they measure.
            for (int i = 0; i < 256; ++i)
                in0[i] = 0.5 * std::sin(0.01 * double(m_blocks.load() * 256 + i));
            if (own < 16 || !counting)
                m_renderer.process(in, out, 256);
            else
            {
                ulm::test::SRtCounts c;
                {
                    ulm::test::CRtCountScope scope;
                    m_renderer.process(in, out, 256);
                    c = scope.counts();
                }
                std::lock_guard lock(m_countsMutex);
                m_counts.heapCalls += c.heapCalls;
                m_counts.mutexLocks += c.mutexLocks;
                ++m_counted;
            }
            ++m_blocks;
            ++m_turn;
        }
        // The others may still wait for their turn: this thread passes its own on.
        m_done.fetch_add(1);
        while (m_done.load() < m_threads)
        {
            if (m_turn.load() % m_threads == k)
                ++m_turn;
            std::this_thread::yield();
        }
    }

    ulm::vst3host::Renderer& m_renderer;
    const int m_threads;
    std::vector<std::thread> m_running;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_turn{0}, m_blocks{0}, m_counted{0}, m_done{0};
    std::mutex m_countsMutex;
    ulm::test::SRtCounts m_counts;
};

// What the editor and the host do while the audio thread runs, each case with the editor attached to a host
// frame: every block after the first 16 (per audio thread) makes no heap call and takes no blocking lock.
TEST_F(EditorX11, AudioThreadStaysCleanWhileTheEditorOpensClosesAndFallsBehind)
{
    ULM_REQUIRE_RT_COUNTING();
    // Each case starts with the editor attached and drawn and ends with it removed, blocks running from the start.
    struct Case
    {
        const char* what;
        int threads;
        std::function<void(EditorX11&, IPlugView*, xcb_window_t, CountedBlocks&)> run;
        bool checked = true;
    };
    const Case cases[] = {
        // The first time the editor listens to a meter or the waveform, its process is made (a graph rebuild,
        // which may allocate); afterwards they are only switched on and off.
        {"warm-up", 1,
         [](EditorX11& t, IPlugView*, xcb_window_t, CountedBlocks& audio) {
             audio.waitBlocks(100);
             t.showGraphs(audio);
         },
         false},
        {"the host's loop not turned for 2,000 blocks", 1,
         [](EditorX11& t, IPlugView*, xcb_window_t, CountedBlocks& audio) {
             audio.waitBlocks(2000);
             t.frames(4);
         }},
        {"the waveform shown", 1,
         [](EditorX11& t, IPlugView*, xcb_window_t, CountedBlocks& audio) { t.showGraphs(audio); }},
        {"blocks run in turn on four threads", 4,
         [](EditorX11& t, IPlugView*, xcb_window_t, CountedBlocks& audio) {
             for (int f = 0; f < 20; ++f)
             {
                 t.frames(1);
                 audio.waitBlocks(20);
             }
         }},
        {"the editor opened, closed and opened again", 1,
         [](EditorX11& t, IPlugView* v, xcb_window_t w, CountedBlocks& audio) {
             for (int round = 0; round < 2; ++round)
             {
                 EXPECT_EQ(v->removed(), kResultOk);
                 audio.waitBlocks(20);
                 EXPECT_EQ(v->attached(reinterpret_cast<void*>(uintptr_t(w)), kEmbed), kResultOk);
                 t.frames(8);
                 audio.waitBlocks(40);
             }
         }},
        {"a raw data parameter changed while blocks run", 1,
         [](EditorX11& t, IPlugView*, xcb_window_t, CountedBlocks& audio) { t.changeColour(audio); }},
        // Removed with the packets of 400 blocks queued.
        {"a source switched off with packets queued", 1,
         [](EditorX11&, IPlugView*, xcb_window_t, CountedBlocks& audio) { audio.waitBlocks(400); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ulm::vst3host::Renderer renderer(*plugin);
        ASSERT_TRUE(startBlocks(renderer));
        IPlugView* v = view();
        HostFrame frame(&loop);
        // Attached first: the meters are switched on in the first block, whose graph rebuild may allocate.
        const xcb_window_t w = attach(v, frame);
        frames(10);
        CountedBlocks audio(renderer, c.threads);
        audio.start();
        c.run(*this, v, w, audio);
        EXPECT_EQ(v->removed(), kResultOk);
        audio.waitBlocks(20);
        const ulm::test::SRtCounts counts = audio.stop();
        if (c.checked)
        {
            EXPECT_GT(audio.counted(), 0);
            EXPECT_EQ(counts.heapCalls, 0u);
            EXPECT_EQ(counts.mutexLocks, 0u);
        }
        host.destroyWindow(w);
        renderer.stop();
    }
}

// The PNG's size from its header.
std::pair<uint32_t, uint32_t> pngSize(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (!in || std::memcmp(head + 1, "PNG", 3) != 0)
        return {0, 0};
    auto be = [&](int at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    return {be(16), be(20)};
}

TEST_F(EditorX11, TheCommandLineHostWritesTheEditorsPicture)
{
    std::string folder = ::testing::TempDir() + "ulm_editor_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string one = folder + "/editor.png", two = folder + "/editor-2x.png";
    EXPECT_EQ(ulm::vst3host::runEditor({ULM_PRODUCT_BUNDLE, "--frames", "4", "--screenshot", one}), 0);
    EXPECT_EQ(pngSize(one), std::make_pair(720u, 420u));
    EXPECT_EQ(ulm::vst3host::runEditor({ULM_PRODUCT_BUNDLE, "--frames", "4", "--scale", "2", "--screenshot", two}),
              0);
    EXPECT_EQ(pngSize(two), std::make_pair(1440u, 840u));
    EXPECT_EQ(ulm::vst3host::runEditor({ULM_PRODUCT_BUNDLE, "--scale", "8"}), 2);
    EXPECT_EQ(ulm::vst3host::runEditor({ULM_PRODUCT_BUNDLE, "--frames", "x"}), 2);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// A size, scale or place the editor or the screen (2048x1600 in this suite) cannot take is a bad argument: the
// message names the limit and what is allowed, and nothing is left half open.
TEST_F(EditorX11, TheCommandLineHostNamesTheEditorsLimits)
{
    struct Case
    {
        std::vector<std::string> options;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"--scale", "8"}, 2, "the content scale 8 is outside the editor's range, 1 to 4\n"},
        {{"--scale", "0.5"}, 2, "the content scale 0.5 is outside the editor's range, 1 to 4\n"},
        {{"--scale", "4"},
         2,
         "the window, 2880x1680 at 0,0, does not fit the screen of 2048x1600 (at content scale 4); the content "
         "scales that fit it are 1 to 2.84\n"},
        {{"--origin", "1500,0"}, 2, "the window, 720x420 at 1500,0, does not fit the screen of 2048x1600\n"},
        {{"--size", "100x100"}, 2, "the editor's size is fixed at 720x420: it cannot take 100x100\n"},
        {{"--scale", "2", "--size", "720x420"},
         2,
         "the editor's size is fixed at 1440x840: it cannot take 720x420"},
        {{"--frames", "2", "extra"}, 2, "unexpected argument 'extra'"},
        {{"--size", "720x420", "--frames", "2"}, 0, ""},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args = {ULM_PRODUCT_BUNDLE};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ::testing::internal::CaptureStderr();
        const int status = ulm::vst3host::runEditor(args);
        const std::string text = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.options[1] << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.options[1] << "\n" << text;
    }
}

// The README's first render and pipeline as a new user follows them after set-up: each line runs as written, from a
// folder that holds what set-up leaves there (build/tools/vst3host/vst3host, build/demo.wav, the bundle in
// ~/.vst3/), each exits 0, and no render example clips. A pipeline into sox runs where sox is installed.
TEST_F(EditorX11, TheReadmesCommandLineHostExamplesRunAsWritten)
{
    std::ifstream readme(ULM_README);
    ASSERT_TRUE(readme) << ULM_README;
    std::vector<std::string> commands;
    bool inExamples = false;
    for (std::string line; std::getline(readme, line);)
    {
        if (line.rfind("#", 0) == 0)
            inExamples = line == "## First render and a pipeline";
        else if (inExamples && line.rfind("    ", 0) == 0)
            commands.push_back(line.substr(4));
    }
    ASSERT_GE(commands.size(), 6u);

    std::string made = ::testing::TempDir() + "ulm_readme_XXXXXX";
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    const std::filesystem::path folder = made;
    std::filesystem::create_directories(folder / "build/tools/vst3host");
    std::filesystem::create_directories(folder / "home/.vst3");
    std::filesystem::create_symlink(ULM_VST3HOST, folder / "build/tools/vst3host/vst3host");
    std::filesystem::create_directory_symlink(ULM_PRODUCT_BUNDLE, folder / "home/.vst3/Brindlecrest 3.vst3");
    ulm::vst3host::AudioFile in;
    in.sampleRate = 48000;
    in.channels.assign(2, std::vector<double>(2 * 48000));
    for (auto& channel : in.channels)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = 0.25 * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0);
    std::string error;
    ASSERT_TRUE(ulm::vst3host::writeAudioFile((folder / "build/demo.wav").string(), in, false, error)) << error;

    const bool sox = std::system("command -v sox > /dev/null 2>&1") == 0;
    for (const std::string& command : commands)
    {
        if (!sox && command.find("sox ") != std::string::npos)
        {
            std::printf("sox is not installed: %s is not run\n", command.c_str());
            continue;
        }
        std::ofstream(folder / "example.sh") << "set -o pipefail\ncd '" << folder.string() << "' && export HOME='"
                                             << (folder / "home").string() << "'\n" << command << "\n";
        std::string output;
        if (FILE* pipe = popen(("bash '" + (folder / "example.sh").string() + "' 2>&1").c_str(), "r"))
        {
            char buffer[4096];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                output.append(buffer, n);
            const int status = pclose(pipe);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
            EXPECT_EQ(output.find("clipped"), std::string::npos) << command << "\n" << output;
        }
        else
            ADD_FAILURE() << "cannot run " << command;
    }
    for (const char* output : {"out.flac", "out.wav", "s.bin", "new.bin", "shot.png"})
        EXPECT_TRUE(std::filesystem::exists(folder / output)) << output;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// The module and the command-line host reach X through the run-time loader only: a host without a display
// loads them.
TEST(EditorLinkage, NoXLibraryIsNeeded)
{
    const std::string module = std::string(ULM_PRODUCT_BUNDLE) + "/Contents/x86_64-linux/Brindlecrest 3.so";
    for (const std::string& file : {module, std::string(ULM_VST3HOST)})
    {
        std::string dynamic;
        if (FILE* pipe = popen(("readelf -d '" + file + "'").c_str(), "r"))
        {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                dynamic.append(buffer, n);
            pclose(pipe);
        }
        EXPECT_NE(dynamic.find("NEEDED"), std::string::npos) << file;
        for (const char* library : {"libX11", "libxcb", "libxkbcommon"})
            EXPECT_EQ(dynamic.find(library), std::string::npos) << file << " needs " << library;
    }
}

} // namespace

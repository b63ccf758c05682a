// The installed bundle's editor in this host's window, driven by action scripts as "vst3host editor --script"
// plays them (pointer and keys through the X server, host keys through the view), with the component handler
// recording what the host is told. Where to point is taken from the headless rendering of the same description,
// which the picture suite shows equal to the X window's: "{name}" in a script is the middle of that view.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "EditorMonkey.h"
#include "UI/Controls/CScrollerBar.h"
#include "plugin-vst3/x11/scripted_editor.h"
#include "support/rt_counter.h"

using Steinberg::int32;
using Steinberg::kResultOk;
namespace Vst = Steinberg::Vst;
using ulm::vst3host::ComponentHandler;

namespace
{

const std::map<std::string, std::string> kViews = {
    {"threshold", "ui.main-window.body.controls.row1.threshold.knob-area.knob"},
    {"threshold-readout", "ui.main-window.body.controls.row1.threshold.knob-area.knob.readout"},
    {"bypass", "ui.main-window.body.controls.switches.bypass"},
    {"auto-gain", "ui.main-window.body.controls.switches.auto-gain"},
    {"undo", "ui.main-window.top-bar.history.button-undo"},
    {"redo", "ui.main-window.top-bar.history.button-redo"},
    {"ab", "ui.main-window.top-bar.ab"},
    {"ab-copy", "ui.main-window.top-bar.ab-copy"},
    {"group-copy", "ui.main-window.top-bar.group-selector.copy"},
    {"history-list", "ui.main-window.top-bar.history.button-select"},
    {"settings", "ui.main-window.top-bar.settings"},
    {"output", "ui.main-window.body.controls.row2.output.outgain2.knob-area.knob"},
    {"meter-in", "ui.main-window.body.meters.meter.levels.in.main-container.level-meter"},
    {"mode", "ui.main-window.body.controls.row2.presets.comp"},
    {"ratio", "ui.main-window.body.controls.row1.ratio.knob-area.knob"},
};
const char* const kHistoryList = "ui.main-window.top-bar.history.button-select.popup-1.frame.list";

struct EditorScripted : vst3test::ScriptedEditor
{
    EditorScripted() : ScriptedEditor(kOriginX, kOriginY) {}

    void SetUp() override
    {
        if (s_points.empty())
        {
            openPainted();
            for (const auto& [name, path] : kViews)
            {
                const ulm::platform::PointPos at = centreOf(find(path));
                ASSERT_GE(at.x, 0) << path;
                s_points[name] = at;
            }
            closeEditor();
            instance.reset();
        }
        ScriptedEditor::SetUp();
    }

    // The script with every "{name}" replaced by the view's middle in window pixels.
    std::string expand(const std::string& text) override
    {
        std::string script = text;
        for (size_t at; (at = script.find('{')) != std::string::npos;)
        {
            const size_t end = script.find('}', at);
            const std::string name = script.substr(at + 1, end - at - 1);
            const ulm::platform::PointPos p = s_points.at(name);
            script.replace(at, end - at + 1, point(p));
        }
        return script;
    }
    // Plays the script and returns the window it opened (its place on the screen and size), or a null window.
    Geometry opens(const std::string& script)
    {
        const std::vector<xcb_window_t> before = topLevels();
        play(script);
        xcb_window_t opened = 0;
        for (xcb_window_t w : topLevels())
            if (std::find(before.begin(), before.end(), w) == before.end()) opened = w;
        return opened ? geometry(opened) : Geometry{};
    }

    // The window's pixels inside a box around a view (window pixels at scale 1).
    std::vector<uint8_t> around(const std::string& name, int half)
    {
        return ScriptedEditor::around(s_points.at(name), half);
    }

    // The output's level over the last half of a second of loud noise (the same noise every time).
    double outputLevel()
    {
        const int32 block = 480;
        std::vector<double> in0(block), out0(block), out1(block);
        const double* in[2] = {in0.data(), in0.data()};
        double* out[2] = {out0.data(), out1.data()};
        uint32_t seed = 11;
        double sum = 0;
        for (int b = 0; b < 100; ++b)
        {
            for (int32 i = 0; i < block; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                in0[size_t(i)] = 0.9 * (double(seed >> 8) / double(1u << 24) * 2.0 - 1.0);
            }
            EXPECT_EQ(renderer->process(in, out, block), kResultOk);
            for (int32 i = 0; b >= 50 && i < block; ++i)
                sum += out0[size_t(i)] * out0[size_t(i)];
        }
        return std::sqrt(sum / (50.0 * block));
    }

    static constexpr int16_t kOriginX = 160, kOriginY = 90;
    static std::map<std::string, ulm::platform::PointPos> s_points;
};

std::map<std::string, ulm::platform::PointPos> EditorScripted::s_points;

// A drag on the threshold knob is one gesture on its host parameter, and the compressor follows it.
TEST_F(EditorScripted, AKnobDragIsOneGestureAndMovesTheAudio)
{
    startAudio();
    open();
    const double before = outputLevel();
    play("drag {threshold} 0 -60 12\n"
         "wait 100\n"
         "expect-edit Thresh 3\n");
    EXPECT_GT(hostValue("Thresh"), 0.5) << "up raises the threshold";
    EXPECT_GT(outputLevel(), before * 1.05) << "a higher threshold compresses less";
}

// Each scripted case plays its script on a freshly opened editor and checks what the instance shows.
struct Case
{
    const char* name;
    const char* script;
    std::function<void(EditorScripted&)> check;
};

TEST_F(EditorScripted, ControlsDoWhatTheyShow)
{
    const Case cases[] = {
        {"the readout takes a typed value",
         "click {threshold-readout}\nwait 200\ntype -30\ntap Return\nwait 200\nexpect-edit Thresh\n",
         [](EditorScripted& t) { EXPECT_EQ(t.hostText("Thresh"), "-30.0"); }},
        {"the wheel steps the knob up and back",
         "wheel {threshold} up 3\nwait 200\n",
         [](EditorScripted& t) {
             const double up = t.hostValue("Thresh");
             EXPECT_GT(up, 0.5);
             t.play("wheel {threshold} down 3\nwait 200\n");
             EXPECT_LT(t.hostValue("Thresh"), up);
         }},
        {"the wheel with shift held steps the knob finer",
         "wheel {threshold} up 3 shift\nwait 200\n",
         [](EditorScripted& t) {
             const double fine = t.hostValue("Thresh");
             EXPECT_GT(fine, 0.5);
             t.play("wheel {threshold} up 3\nwait 200\n");
             EXPECT_GT(t.hostValue("Thresh") - fine, fine - 0.5) << "the same steps without shift go further";
         }},
        {"bypass toggles, undo and redo move it back and forth",
         "click {bypass}\nwait 100\nexpect-edit Bypass\n",
         [](EditorScripted& t) {
             EXPECT_EQ(t.hostValue("Bypass"), 1.0);
             t.play("click {undo}\nwait 100\n");
             EXPECT_EQ(t.hostValue("Bypass"), 0.0);
             t.play("click {redo}\nwait 100\n");
             EXPECT_EQ(t.hostValue("Bypass"), 1.0);
         }},
        {"auto gain switches off and the output knob swaps to the manual gain",
         "drag {output} 0 -30 6\nwait 100\nexpect-edit OGainA\nclick {auto-gain}\nwait 200\nexpect-edit AGain\n"
         "drag {output} 0 -30 6\nwait 100\nexpect-edit OGain\n",
         [](EditorScripted& t) {
             EXPECT_EQ(t.hostValue("AGain"), 0.0);
             EXPECT_GT(t.hostValue("OGain"), 0.5);
         }},
        {"A/B exchanges the sets and copy captures the shown one",
         "click {ab-copy}\nwait 200\ndrag {threshold} 0 -60 12\nwait 100\nexpect-edit Thresh\n",
         [](EditorScripted& t) {
             const double a = t.hostValue("Thresh");
             EXPECT_GT(a, 0.5);
             t.play("click {ab}\nwait 300\n");
             EXPECT_EQ(t.hostValue("Thresh"), 0.5) << "the other set holds the copy of the defaults";
             t.play("click {ab}\nwait 300\n");
             EXPECT_EQ(t.hostValue("Thresh"), a) << "and back";
         }},
        {"the group selector's Copy copies another group into the shown one",
         "drag {threshold} 0 -60 12\nwait 100\nexpect-edit Thresh\n",
         [](EditorScripted& t) {
             ASSERT_GT(t.hostValue("Thresh"), 0.5);
             const Geometry o = t.opens("click {group-copy}\nwait 500\n");
             const xcb_window_t list = o.window;
             ASSERT_NE(list, 0u) << "the group list opens in a window of its own";
             const int x = o.x, y = o.y, w = o.w, h = o.h;
             ulm::test::x11::keepCapture(t.host.capture(list, 0, 0, uint16_t(w), uint16_t(h)), w, h,
                                         ULM_TEST_SNAPSHOT_DIR, "group-copy-list");
             // Four rows, the shown group's greyed: the second is G-2, still at the defaults.
             const std::vector<uint8_t> idle = t.around("group-copy", 12);
             const std::vector<uint8_t> dragged = t.around("threshold-readout", 10);
             t.play("click " + t.at(x + 40, y + h * 3 / 8) + "\nwait 200\n");
             EXPECT_NE(t.around("group-copy", 12), idle) << "the button shows OK";
             t.play("wait 1000\n");
             EXPECT_NE(t.around("threshold-readout", 10), dragged) << "G-2's threshold copied into the shown group";
             // The host hears the copied values as one edit of each host parameter that changed.
             t.play("expect-edit Thresh\n");
             EXPECT_EQ(t.hostValue("Thresh"), 0.5);
             const std::vector<xcb_window_t> after = t.topLevels();
             EXPECT_EQ(std::find(after.begin(), after.end(), list), after.end()) << "the pick closes the list";
         }},
        {"a pick in the history list goes back to that step and forward again",
         "drag {threshold} 0 -60 12\nwait 100\nexpect-edit Thresh\n",
         [](EditorScripted& t) {
             const double dragged = t.hostValue("Thresh");
             ASSERT_GT(dragged, 0.5);
             // Rows of 22 pixels: the start, then the drag.
             for (const int row : {0, 1})
             {
                 const Geometry list = t.opens("click {history-list}\nwait 500\n");
                 ASSERT_NE(list.window, 0u) << "the history list opens in a window of its own";
                 t.play("click " + t.at(list.x + 40, list.y + 12 + 22 * row) + "\nwait 300\n");
                 EXPECT_EQ(t.hostValue("Thresh"), row == 0 ? 0.5 : dragged) << row;
             }
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!plugin) newInstance();
        open();
        play(c.script);
        c.check(*this);
        dropInstance();
    }
}

} // namespace

namespace
{

// Opened and closed a hundred times, every tenth time in the middle of a knob drag: each close leaves nothing of
// the editor on the host's loop, every gesture the host was told of is ended, and the audio thread, processing
// all the while, makes no heap call and takes no lock while the editor is open, paints and is dragged. An opening
// or a closing turns the meters' listeners on or off, which rebuilds the graph on the audio thread; those blocks
// are structure changes, not steady state, and are left out of the count. The audio thread picks such a change
// up at its next block, which on a busy machine can come late: a change's window closes only after the audio
// thread has run some blocks past it.
TEST_F(EditorScripted, AHundredOpeningsLeaveNothingBehindAndKeepTheAudioClean)
{
    startAudio();
    const bool counting = ulm::test::rtCountingSupported();
    std::atomic<bool> stop{false};
    std::atomic<bool> changing{false};
    std::atomic<int> blocks{0};
    std::atomic<int> rendered{0};
    ulm::test::SRtCounts steady;
    std::thread audio([&] {
        std::vector<double> in0(256, 0.25), out0(256), out1(256);
        const double* in[2] = {in0.data(), in0.data()};
        double* out[2] = {out0.data(), out1.data()};
        for (int block = 0; !stop.load() || block < 64; ++block)
        {
            if (block < 16 || !counting)
            {
                renderer->process(in, out, 256);
                ++rendered;
                continue;
            }
            const bool changedBefore = changing.load();
            ulm::test::CRtCountScope scope;
            renderer->process(in, out, 256);
            const ulm::test::SRtCounts counts = scope.counts();
            ++rendered;
            const bool changed = changedBefore || changing.load();
            scope.setTraceLabel(changed ? "(changing, not counted)" : "(steady, counted)");
            if (changed) continue;
            steady.heapCalls += counts.heapCalls;
            steady.mutexLocks += counts.mutexLocks;
            ++blocks;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Runs the host's loop until the editor's window shows its first frame (more than one colour), at most 5 s:
    // on a busy machine the first frame, with which the meters start listening, can come late.
    const auto runUntilPainted = [&] {
        std::vector<uint8_t> rgbx;
        int32_t w = 0, h = 0;
        for (int k = 0; k < 100; ++k)
        {
            session->run(0.05);
            if (!session->capture(rgbx, w, h) || w <= 0 || h <= 0) continue;
            const auto colour = [&](size_t i) { return uint32_t(rgbx[4 * i]) << 16 | rgbx[4 * i + 1] << 8 | rgbx[4 * i + 2]; };
            for (size_t i = 1; i < size_t(w) * size_t(h); ++i)
                if (colour(i) != colour(0)) return;
        }
    };
    // Ends a change's window once the audio thread has rendered a few more blocks (it may be starved for a while).
    const auto settle = [&] {
        const int from = rendered.load();
        for (int wait = 0; wait < 5000 && rendered.load() < from + 4; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        changing = false;
    };
    ulm::vst3host::EditorSession::Setup setup;
    setup.originX = kOriginX;
    setup.originY = kOriginY;
    for (int i = 0; i < 100; ++i)
    {
        SCOPED_TRACE(i);
        std::string error;
        changing = true;
        ASSERT_TRUE(session->open(setup, error)) << error;
        runUntilPainted();
        session->run(0.1); // the meters start listening with the first frames
        settle();
        session->run(0.05);
        if (i % 10 == 0 && i > 0) host.button(1, false);
        if (i % 10 == 9)
        {
            session->run(0.5); // a slow (sanitizer) build takes a while to draw its first frame
            const ulm::platform::PointPos k = s_points.at("threshold");
            const std::string x = std::to_string(int(k.x)), y = std::to_string(int(k.y));
            play("move " + x + " " + y + "\npress\nmove " + x + " " + std::to_string(int(k.y) - 10) + "\nmove " + x +
                 " " + std::to_string(int(k.y) - 20) + "\nwait 30\n");
        }
        changing = true;
        ASSERT_TRUE(session->close(error)) << error;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        settle();
    }
    host.button(1, false);
    stop = true;
    audio.join();

    std::map<int32, int> open;
    int drags = 0;
    for (const ComponentHandler::Call& c : plugin->handler().calls())
        drags += c.kind == ComponentHandler::Kind::beginEdit;
    // A slow (sanitizer) build may miss the press of a drag now and then; most are gestures cut short.
    EXPECT_GE(drags, 5) << "the closes cut knob drags short";
    for (const ComponentHandler::Call& c : plugin->handler().calls())
        open[c.id] += c.kind == ComponentHandler::Kind::beginEdit ? 1 : c.kind == ComponentHandler::Kind::endEdit ? -1 : 0;
    for (const auto& [id, left] : open)
        EXPECT_EQ(left, 0) << "parameter " << id << " has a gesture the host was never told had ended";
    if (counting)
    {
        EXPECT_GT(blocks.load(), 0);
    }
    EXPECT_EQ(steady.heapCalls, 0u);
    EXPECT_EQ(steady.mutexLocks, 0u);
}

} // namespace

namespace
{

// How far the rows of a list's picture moved up from an earlier picture: the shift that lines the two up best,
// in pixels (rows are compared over the part both show).
int rowsMovedBy(const std::vector<uint32_t>& was, const std::vector<uint32_t>& now, int w, int h)
{
    int best = -1;
    double bestScore = 1e18;
    for (int shift = 0; shift < h / 2; ++shift)
    {
        double score = 0;
        for (int y = 0; y + shift < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const uint32_t a = was[size_t(y + shift) * w + x], b = now[size_t(y) * w + x];
                for (int c = 0; c < 24; c += 8)
                    score += std::abs(int(a >> c & 0xff) - int(b >> c & 0xff));
            }
        score /= double(h - shift) * w;
        if (score < bestScore) bestScore = score, best = shift;
    }
    return best;
}

// A history longer than its list's rows, which opens with the step in use, the last, in view: the bar's thumb
// dragged up to the top shows the first rows; dragged down it moves the first visible row down the history, a
// click on the lower arrow a step further and one on the upper arrow a step back; the list stays open. The first
// visible row is read from the list's picture as how far its rows moved up.
TEST_F(EditorScripted, TheHistoryListScrollsWithItsBarAndArrows)
{
    // Where the list, its bar and its arrows lie in the list's window, from the headless list of a long history.
    openPainted();
    for (int i = 0; i < 24; ++i)
        click(kViews.at("bypass"));
    click(kViews.at("history-list"));
    settle(0.3);
    const auto rectOf = [&](const std::string& path) {
        auto* v = find<ulm::CView>(path);
        EXPECT_NE(v, nullptr) << path;
        return v ? v->visibleRect() : ulm::CViewRect{};
    };
    auto* headlessBar = find<ulm::CScrollerBar>(std::string(kHistoryList) + ".scroller-v.bar");
    ASSERT_NE(headlessBar, nullptr);
    ASSERT_LT(headlessBar->getRatio(), 1.0) << "the headless list scrolls";
    const ulm::CViewRect list = rectOf(kHistoryList), bar = rectOf(std::string(kHistoryList) + ".scroller-v.bar"),
                         up = rectOf(std::string(kHistoryList) + ".scroller-v.button-prev"),
                         down = rectOf(std::string(kHistoryList) + ".scroller-v.button-next");
    closeEditor();
    instance.reset();

    // Bypass switches and threshold steps in an order that never repeats, so that rows tell where they are.
    open();
    std::string script;
    for (const char step : std::string("TBTTBBBTTTTBTBBTTBTBBBTB"))
        script += step == 'B' ? "click {bypass}\nwait 350\n" : "wheel {threshold} up 1\nwait 350\n";
    play(script);
    const Geometry o = opens("click {history-list}\nwait 500\n");
    ASSERT_NE(o.window, 0u) << "the history list opens in a window of its own";
    // The rows' part of the list, left of the bar.
    const int16_t rowsX = int16_t(list.x + 4), rowsY = int16_t(list.y);
    const uint16_t rowsW = uint16_t(bar.x - 4 - rowsX), rowsH = uint16_t(list.h);
    const auto rows = [&] { return host.capture(o.window, rowsX, rowsY, rowsW, rowsH); };
    const auto keep = [&](const char* name) {
        ulm::test::x11::keepCapture(host.capture(o.window, 0, 0, uint16_t(o.w), uint16_t(o.h)), o.w, o.h,
                                    ULM_TEST_SNAPSHOT_DIR, name);
    };
    const auto inList = [&](double x, double y) { return at(o.x + int(x), o.y + int(y)); };
    // The thumb from the foot of the bar to its top, the pointer inside the list's window all the way.
    play("drag " + inList(bar.x + bar.w / 2, bar.y + bar.h - 8) + " 0 " + std::to_string(16 - int(bar.h)) +
         " 10\nwait 300\n");
    keep("history-list-top");
    const std::vector<uint32_t> top = rows();
    ASSERT_EQ(top.size(), size_t(rowsW) * rowsH);

    play("drag " + inList(bar.x + bar.w / 2, bar.y + 8) + " 0 40 10\nwait 300\n");
    keep("history-list-dragged");
    const int dragged = rowsMovedBy(top, rows(), rowsW, rowsH);
    EXPECT_GT(dragged, 10) << "the thumb dragged down shows later rows";

    play("click " + inList(down.x + down.w / 2, down.y + down.h / 2) + "\nwait 300\n");
    keep("history-list-arrow-down");
    const int stepped = rowsMovedBy(top, rows(), rowsW, rowsH);
    EXPECT_GT(stepped, dragged) << "the lower arrow scrolls on";

    play("click " + inList(up.x + up.w / 2, up.y + up.h / 2) + "\nwait 300\n");
    const int back = rowsMovedBy(top, rows(), rowsW, rowsH);
    EXPECT_LT(back, stepped) << "the upper arrow scrolls back";
    EXPECT_NEAR(back, dragged, 3) << "by the same step";
    const std::vector<xcb_window_t> open = topLevels();
    EXPECT_NE(std::find(open.begin(), open.end(), o.window), open.end()) << "scrolling leaves the list open";
    play("click " + at(2040, 1590) + "\nwait 300\n");
}

} // namespace

namespace
{

// A threshold drag on the input meter that leaves the meter and ends over another view is one gesture that ends
// there: the window cancels the meter's press, and the meter passes that on to the knob it drags.
TEST_F(EditorScripted, AMeterDragEndingOffTheMeterEndsItsGesture)
{
    open();
    const ulm::platform::PointPos m = s_points.at("meter-in");
    const auto to = [&](int dx, int dy) { return std::to_string(int(m.x) + dx) + " " + std::to_string(int(m.y) + dy); };
    play("move {meter-in}\npress\nmove " + to(0, -10) + "\nmove " + to(0, -20) + "\nmove " + to(150, -40) +
         "\nrelease\nwait 100\nexpect-edit Thresh 1\n");
}

// The MODE list open, a press on the threshold knob closes it and starts a drag (the press comes during the list's
// hold on the pointer); the drag goes 360 pixels down, past the editor and the host's window, and is released
// there. The host hears one whole gesture; the state from before the drag, loaded again, shows as it did; the
// next drag, of the ratio, moves the ratio only.
TEST_F(EditorScripted, ADragThatClosesTheModeListAndEndsBelowTheEditorIsOneWholeGesture)
{
    open();
    const std::string rest = "move 300 5\nwait 300\n"; // the pointer away from the controls
    play(rest + "state save\n");
    const std::vector<uint8_t> knob = around("threshold", 24), readout = around("threshold-readout", 10);
    const double saved = hostValue("Thresh");

    const Geometry list = opens("click {mode}\nwait 500\n");
    ASSERT_NE(list.window, 0u) << "the MODE list opens";
    const ulm::platform::PointPos t = s_points.at("threshold");
    std::string drag = "move {threshold}\npress\n";
    for (int dy = 40; dy <= 360; dy += 40)
        drag += "move " + point({t.x, t.y + dy}) + "\n";
    play(drag + "release\nwait 300\nexpect-edit Thresh 1\n");
    const std::vector<xcb_window_t> after = topLevels();
    EXPECT_EQ(std::find(after.begin(), after.end(), list.window), after.end()) << "the press closed the list";
    EXPECT_LT(hostValue("Thresh"), saved) << "down lowers the threshold";

    play("state load\n" + rest);
    EXPECT_EQ(hostValue("Thresh"), saved);
    EXPECT_EQ(around("threshold", 24), knob) << "the knob shows the loaded value";
    EXPECT_EQ(around("threshold-readout", 10), readout) << "the readout shows the loaded value";
    const double ratio = hostValue("Ratio");
    play("drag {ratio} 0 -40 5\nwait 300\nexpect-edit Ratio 1\n");
    EXPECT_GT(hostValue("Ratio"), ratio);
    EXPECT_EQ(hostValue("Thresh"), saved) << "the ratio's drag left the threshold alone";
}

// An undo and a redo from the editor's history buttons reach the host as edits of the parameter they restore,
// each inside a gesture.
TEST_F(EditorScripted, UndoAndRedoFromTheEditorAreGesturesToTheHost)
{
    open();
    const double before = hostValue("Thresh");
    play("drag {threshold} 0 -40 5\nwait 200\nexpect-edit Thresh 1\n");
    const double dragged = hostValue("Thresh");
    ASSERT_NE(dragged, before);
    play("click {undo}\nwait 300\nexpect-edit Thresh 1\n");
    EXPECT_DOUBLE_EQ(hostValue("Thresh"), before);
    play("click {redo}\nwait 300\nexpect-edit Thresh 1\n");
    EXPECT_DOUBLE_EQ(hostValue("Thresh"), dragged);
}

// A knob's double-click reset after a group was copied from one at its defaults (the group then stores no
// values) is a gesture to the host like any other reset.
TEST_F(EditorScripted, AResetAfterAGroupCopyIsAGestureToTheHost)
{
    open();
    const ulm::platform::PointPos copy = s_points.at("group-copy");
    // The first item of the list the copy button opens below itself.
    const std::string item = std::to_string(int(copy.x) + 6) + " " + std::to_string(int(copy.y) + 43);
    play("click {group-copy}\nwait 300\nclick " + item + "\nwait 300\nexpect-edit Thresh 0\n"
         "click {threshold}\nclick {threshold}\nwait 300\nexpect-edit Thresh 0\n");
}

// A short stream of random user actions (clicks, drags, keys, state reloads, a reopening) with audio running
// beside the editor plays through without a crash, hang or X error; every gesture the host was told of ends and
// the component's state still reads back.
TEST_F(EditorScripted, ARandomStreamOfActionsPlaysThroughWithAudioRunning)
{
    ulm::vst3host::AudioBeside audio(*plugin);
    std::string error;
    ASSERT_TRUE(audio.start(error)) << error;
    ulm::vst3host::EditorSession::Setup setup;
    setup.originX = kOriginX;
    setup.originY = kOriginY;
    setup.pace = 0.1;
    ASSERT_TRUE(session->open(setup, error)) << error;
    session->run(0.3);
    ulm::vst3host::MonkeyOptions options;
    options.seed = 7;
    options.actions = 200;
    EXPECT_EQ(ulm::vst3host::runMonkey(*session, audio, options), 0);
    EXPECT_GT(audio.blocks(), 0u);
    host.button(1, false);
    EXPECT_TRUE(session->close(error)) << error;
    audio.stop();

    std::map<int32, int> open;
    for (const ComponentHandler::Call& c : plugin->handler().calls())
        open[c.id] += c.kind == ComponentHandler::Kind::beginEdit ? 1 : c.kind == ComponentHandler::Kind::endEdit ? -1 : 0;
    for (const auto& [id, left] : open)
        EXPECT_EQ(left, 0) << "parameter " << id << " has a gesture the host was never told had ended";
    std::vector<char> state;
    ASSERT_TRUE(plugin->saveState(state));
    EXPECT_TRUE(plugin->loadState(state));
}

// What the server holds down now, as "button1 shift key 50 ..."; empty when nothing. Whatever is held is then let
// go (unless letGo is false), so that a failing case leaves the next one a server with nothing held.
std::string heldInServer(ulm::test::x11::Host& host, bool letGo = true)
{
    xcb_connection_t* c = host.connection();
    host.sync();
    std::string held;
    if (auto* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, host.root()), nullptr))
    {
        const std::pair<uint16_t, const char*> masks[] = {
            {XCB_KEY_BUT_MASK_SHIFT, "shift"},     {XCB_KEY_BUT_MASK_CONTROL, "ctrl"},
            {XCB_KEY_BUT_MASK_MOD_1, "alt"},       {XCB_KEY_BUT_MASK_BUTTON_1, "button1"},
            {XCB_KEY_BUT_MASK_BUTTON_2, "button2"}, {XCB_KEY_BUT_MASK_BUTTON_3, "button3"}};
        for (const auto& [mask, name] : masks)
            if (p->mask & mask) held += std::string(" ") + name;
        for (uint8_t b = 1; b <= 3 && letGo; ++b)
            if (p->mask & (XCB_KEY_BUT_MASK_BUTTON_1 << (b - 1))) xcb_test_fake_input(c, XCB_BUTTON_RELEASE, b, 0, 0, 0, 0, 0);
        std::free(p);
    }
    if (auto* k = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr))
    {
        for (int code = 8; code < 256; ++code)
            if (k->keys[code / 8] & (1 << (code % 8)))
            {
                held += " key " + std::to_string(code);
                if (letGo) xcb_test_fake_input(c, XCB_KEY_RELEASE, uint8_t(code), 0, 0, 0, 0, 0);
            }
        std::free(k);
    }
    host.sync();
    return held;
}

// A release lets go of what its press held, its modifiers too, but for those another held button's press holds;
// modifiers on a release that no press holds are held around it.
TEST_F(EditorScripted, AReleaseLetsGoOfWhatItsPressHeld)
{
    open();
    const struct
    {
        const char* script;
        const char* held; // after the script, before its end lets go of anything (then the keys held follow)
    } cases[] = {
        {"press left shift\nrelease left\n", ""},
        {"press left ctrl alt\nrelease left ctrl\n", ""},
        {"press left\nrelease left shift\n", ""},
        {"press left shift ctrl\npress right shift\nrelease left\n", " shift button3"},
        {"press left shift\npress right shift\nrelease left\nrelease right\n", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.script);
        play("move 300 5\n" + std::string(c.script));
        const std::string held = heldInServer(host);
        EXPECT_EQ(*c.held ? held.substr(0, std::strlen(c.held)) : held, c.held) << held;
        session->releaseHeld();
        EXPECT_EQ(heldInServer(host), "");
    }
}

// "vst3host editor --script" runs, started beside the test: a script written into a folder of their own, the
// standard error of a run kept in a file when asked for.
struct HostRuns
{
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("held-" + std::to_string(getpid()));
    const std::string scriptPath = (folder / "s.txt").string();

    HostRuns() { std::filesystem::create_directories(folder); }
    ~HostRuns()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // A run of the script; one without a script for "".
    std::vector<std::string> command(const std::string& script) const
    {
        std::vector<std::string> args = {ULM_VST3HOST, "editor", ULM_PRODUCT_BUNDLE, "--frames", "1", "--origin",
                                         "160,90"};
        if (script.empty()) return args;
        std::ofstream(scriptPath) << script;
        args.insert(args.end(), {"--script", scriptPath});
        return args;
    }
    static pid_t spawn(const std::vector<std::string>& args, const std::string& errPath = "")
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!errPath.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    static int exitOf(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
};

// Up to 30 s for a host to start (a sanitizer build is slow) and press: true once the pointer's state holds all
// of mask.
bool pressedInServer(ulm::test::x11::Host& host, uint16_t mask)
{
    for (int i = 0; i < 300; ++i)
    {
        xcb_connection_t* c = host.connection();
        if (auto* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, host.root()), nullptr))
        {
            const bool all = (p->mask & mask) == mask;
            std::free(p);
            if (all) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// "vst3host editor --script" leaves nothing held in the X server: not at the script's end, not after a line that
// fails, not when a stop signal ends it in the middle of a press.
TEST_F(EditorScripted, TheCommandLineHostsScriptsLeaveNoKeyOrButtonHeld)
{
    const HostRuns runs;

    const struct
    {
        const char* script;
        int exit;
    } ends[] = {
        {"move 300 5\npress left ctrl\n", 0},                            // the script's end
        {"move 300 5\npress left shift\ntap a\nexpect-edit Thresh\n", 5}, // a line that fails
    };
    for (const auto& e : ends)
    {
        SCOPED_TRACE(e.script);
        const int status = HostRuns::exitOf(HostRuns::spawn(runs.command(e.script)));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == e.exit) << status;
        EXPECT_EQ(heldInServer(host), "");
    }

    // SIGQUIT would leave a core file of the host: none is asked for.
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    const rlimit noCore{0, core.rlim_max};
    setrlimit(RLIMIT_CORE, &noCore);
    for (const int stop : {SIGTERM, SIGINT, SIGQUIT})
    {
        SCOPED_TRACE(stop);
        const pid_t pid = HostRuns::spawn(runs.command("move 300 5\npress left ctrl alt\nwait 30000\n"));
        EXPECT_TRUE(pressedInServer(host, XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_MOD_1))
            << "the script never pressed";
        kill(pid, stop);
        const int status = HostRuns::exitOf(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop) << status;
        EXPECT_EQ(heldInServer(host), "");
    }
    setrlimit(RLIMIT_CORE, &core);
}

// A run killed with SIGKILL cannot let go of what it holds. The next run on the display finds it held as it
// starts, says what (so that neither the editor nor its presses silently carry Shift and Ctrl), lets go of it and
// plays on: whether it makes input, makes none (no script), or only waits, hands keys to the view and captures.
TEST_F(EditorScripted, ARunLetsGoOfWhatAKilledRunLeftHeldAndSaysSo)
{
    const HostRuns runs;
    const std::string capture = (runs.folder / "c.png").string();
    for (const std::string& next : {std::string("move 300 5\nclick 300 5\n"), std::string(),
                                   "wait 10\nkey Return\ncapture " + capture + "\n"})
    {
        SCOPED_TRACE(next);
        const pid_t killed =
            HostRuns::spawn(runs.command("move 300 5\npress left shift ctrl\npress right\nwait 30000\n"));
        const uint16_t all = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_3 | XCB_KEY_BUT_MASK_SHIFT |
                             XCB_KEY_BUT_MASK_CONTROL;
        const bool pressed = pressedInServer(host, all);
        kill(killed, SIGKILL);
        const int status = HostRuns::exitOf(killed);
        ASSERT_TRUE(pressed) << "the script never pressed";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const std::string left = heldInServer(host, false);
        EXPECT_EQ(left.substr(0, 27), " shift ctrl button1 button3") << left;

        const std::string errPath = (runs.folder / "err.txt").string();
        const int ran = HostRuns::exitOf(HostRuns::spawn(runs.command(next), errPath));
        EXPECT_TRUE(WIFEXITED(ran) && WEXITSTATUS(ran) == 0) << ran;
        std::ifstream in(errPath);
        const std::string said((std::istreambuf_iterator<char>(in)), {});
        EXPECT_TRUE(std::regex_search(said, std::regex("vst3host: warning: held on the display before this run: "
                                                       "(Shift_L|Control_L) \\(key [0-9]+\\), (Shift_L|Control_L) "
                                                       "\\(key [0-9]+\\), button 1, button 3; letting go of them\n")))
            << said;
        EXPECT_EQ(heldInServer(host), "");
    }
}

} // namespace

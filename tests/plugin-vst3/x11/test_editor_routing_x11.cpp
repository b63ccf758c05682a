// The routing window of the installed bundle's editor in this host under an X server, on a stereo instance: its
// picture equals the headless rendering of the same description at backing scale 1 and 2, and picks made there
// by clicks give a second group that an Alt drag edits together with the first. Points come from the headless
// windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowRenderer.h"
#include "plugin-vst3/x11/scripted_editor.h"

using namespace Steinberg;
using ulm::vst3host::ComponentHandler;

namespace
{

const char* const kRoutingButton = "ui.main-window.top-bar.routing";
const char* const kThreshold = "ui.main-window.body.controls.row1.threshold.knob-area.knob";
const char* const kThresholdReadout = "ui.main-window.body.controls.row1.threshold.knob-area.knob.readout";
const char* const kGroupButton = "ui.main-window.top-bar.group-selector.value-selector.object0.button";

struct RoutingX11 : vst3test::ScriptedEditor
{
    // Right of and below the windows the editor opens, which are placed from the screen's corner.
    RoutingX11() : ScriptedEditor(600, 300) {}

    // A script point of the host's window for a point in its pixels.
    static std::string local(ulm::platform::PointPos p)
    {
        return std::to_string(int(p.x)) + " " + std::to_string(int(p.y));
    }
    // The middle of a view in its own window's points (headless).
    static ulm::platform::PointPos middle(ulm::CObject* object)
    {
        auto* v = dynamic_cast<ulm::CView*>(object);
        if (!v) return {-1, -1};
        const ulm::CViewRect r = v->visibleRect();
        return {r.x + r.w / 2, r.y + r.h / 2};
    }

    // The headless instance as a stereo host connects it, one block setting the routing up.
    void headlessStereo(double scale)
    {
        openPainted(scale);
        instance->connect(2, 48000.0);
        instance->run({std::vector<double>(64, 0.0), std::vector<double>(64, 0.0)});
        settle();
    }
    // The same for the bundle's instance: a stereo bus and one silent block.
    void stereoBlock()
    {
        startAudio();
        std::vector<double> in0(256, 0.0), out0(256), out1(256);
        const double* in[2] = {in0.data(), in0.data()};
        double* out[2] = {out0.data(), out1.data()};
        ASSERT_EQ(renderer->process(in, out, 256), kResultOk);
    }
    ulm::CView* headlessRouting()
    {
        click(kRoutingButton);
        return openedWindow(find(kRoutingButton), "ui:routing-window");
    }
    // The pop-up list a press on the button opens headless, and the middle of one of its rows in the list's window.
    ulm::platform::PointPos listRow(ulm::CObject* button, int32_t row, ulm::CTextView** listOut = nullptr)
    {
        press(button);
        settle();
        auto* opener = dynamic_cast<ulm::CView*>(button);
        auto* renderer = opener && !opener->getPopupPath().isEmpty()
                      ? dynamic_cast<ulm::CWindowRenderer*>(opener->findObject(opener->getPopupPath()))
                      : nullptr;
        ulm::CView* popup = renderer ? renderer->getWindowView() : nullptr;
        auto* list = popup ? dynamic_cast<ulm::CTextView*>(popup->findObject(ulm::CString(".frame.list"))) : nullptr;
        if (!list) return {-1, -1};
        if (listOut) *listOut = list;
        ulm::CTextWrapper* engine = list->getTextWrapper();
        engine->update();
        const ulm::TextParagraph& p = engine->getParagraph(row);
        const ulm::CViewRect r = list->visibleRect();
        return {r.x + 20, r.y + p.top + p.height / 2};
    }

    double thresh()
    {
        Vst::ParameterInfo info;
        EXPECT_TRUE(plugin->findParameter("Thresh", info));
        return plugin->controller()->getParamNormalized(info.id);
    }
    int32_t threshCalls()
    {
        Vst::ParameterInfo info;
        EXPECT_TRUE(plugin->findParameter("Thresh", info));
        const std::vector<ComponentHandler::Call> calls = plugin->handler().calls();
        return int32_t(std::count_if(calls.begin(), calls.end(),
                                     [&](const ComponentHandler::Call& c) { return c.id == int32(info.id); }));
    }
    // The host window's pixels in a box around a point.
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
};

// Opened by the top bar's button on a stereo instance, the routing window in X equals its headless picture at
// both backing scales.
TEST_F(RoutingX11, TheRoutingWindowsPictureEqualsTheHeadlessRendering)
{
    ::mkdir(ULM_TEST_SNAPSHOT_DIR, 0755);
    for (const int scale : {1, 2})
    {
        SCOPED_TRACE(scale);
        const std::string name = scale == 1 ? "routing-window" : "routing-window-2x";
        headlessStereo(scale);
        const ulm::platform::PointPos button = centreOf(find(kRoutingButton));
        ulm::platform::HeadlessWindow* headless = contentOf(headlessRouting());
        ASSERT_NE(headless, nullptr);
        headless->invalidate(ulm::platform::PixelRect{0, 0, headless->pixelWidth(), headless->pixelHeight()});
        loop->pump();

        if (!renderer) stereoBlock();
        open(scale);
        Geometry g = newWindowAfter("click " + std::to_string(int(button.x * scale)) + " " +
                                    std::to_string(int(button.y * scale)) + "\nwait 500\n");
        ASSERT_NE(g.window, 0u) << "the routing window opens in a window of its own";
        // The server keeps no pixels off the screen: moved whole onto it to be read, the pointer away from it.
        if (g.x < 0 || g.y < 0 || g.x + g.w > 2048 || g.y + g.h > 1600)
        {
            const uint32_t to[2] = {0, 0};
            xcb_configure_window(host.connection(), g.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
            host.sync();
            g = geometry(g.window);
        }
        play("move " + at(2040, 1590) + "\nwait 500\n");

        ASSERT_EQ(g.w, headless->pixelWidth());
        ASSERT_EQ(g.h, headless->pixelHeight());
        const std::vector<uint32_t> got = host.capture(g.window, 0, 0, g.w, g.h);
        ASSERT_EQ(got.size(), size_t(g.w) * g.h);
        ulm::test::x11::keepCapture(got, g.w, g.h, ULM_TEST_SNAPSHOT_DIR, name);
        EXPECT_EQ(headless->writeScreenshot(std::string(ULM_TEST_SNAPSHOT_DIR) + "/" + name + "-headless.png"), 0);
        int32_t differ = 0;
        for (int32_t y = 0; y < g.h; ++y)
            for (int32_t x = 0; x < g.w; ++x)
                differ += (got[size_t(y) * g.w + size_t(x)] & 0xffffff) != (headless->pixel(x, y) & 0xffffff);
        EXPECT_EQ(differ, 0);

        closeEditor();
        instance.reset();
        std::string error;
        ASSERT_TRUE(session->close(error)) << error;
    }
}

// The right input routed into channel 3 puts it in G-2; with G-2 picked in the group bar's list a drag of the
// threshold leaves the host parameter (the first group's) alone, and an Alt drag edits both groups: the host
// hears one edit of it and the readout of G-2 moves as well.
TEST_F(RoutingX11, AnAltDragEditsBothGroupsAfterRoutingASecondOne)
{
    // Points from the headless editor making the same picks.
    headlessStereo(1);
    const ulm::platform::PointPos routingButton = centreOf(find(kRoutingButton));
    const ulm::platform::PointPos knob = centreOf(find(kThreshold));
    const ulm::platform::PointPos readout = centreOf(find(kThresholdReadout));
    const ulm::platform::PointPos groupButton = centreOf(find(kGroupButton));
    ulm::CView* routing = headlessRouting();
    ASSERT_NE(routing, nullptr);
    ulm::CObject* inputR = routing->findObject(ulm::CString(".inputs.array.object1.button"));
    const ulm::platform::PointPos inputAt = middle(inputR);
    ASSERT_GE(inputAt.x, 0);
    ulm::CTextView* list = nullptr;
    const ulm::platform::PointPos channel3 = listRow(inputR, 3, &list);
    ASSERT_GE(channel3.x, 0);
    ASSERT_EQ(listText(list).at(3), "3");
    pickParagraph(list, 3);
    ASSERT_EQ(value("io-params.in-routing", 1), 3.0);
    const ulm::platform::PointPos g2 = listRow(find(kGroupButton), 1, &list);
    ASSERT_GE(g2.x, 0) << "the group bar's button opens its list";
    ASSERT_EQ(listText(list).at(1), "G-2");
    pickParagraph(list, 1);
    ASSERT_EQ(ulm_test::text8(find(kGroupButton)->getAttrString("title")), "G-2");
    closeEditor();
    instance.reset();

    stereoBlock();
    open();
    const Geometry w = newWindowAfter("click " + local(routingButton) + "\nwait 500\n");
    ASSERT_NE(w.window, 0u) << "the routing window opens";
    const Geometry inputs = newWindowAfter("click " + at(w.x + int(inputAt.x), w.y + int(inputAt.y)) + "\nwait 500\n");
    ASSERT_NE(inputs.window, 0u) << "the input's list opens";
    play("click " + at(inputs.x + int(channel3.x), inputs.y + int(channel3.y)) + "\nwait 300\n");
    const Geometry groups = newWindowAfter("click " + local(groupButton) + "\nwait 500\n");
    ASSERT_NE(groups.window, 0u) << "the group bar's list opens";
    const std::vector<uint8_t> shownBefore = around(groupButton, 10);
    play("click " + at(groups.x + int(g2.x), groups.y + int(g2.y)) + "\nwait 300\nmove " + at(2040, 1590) +
         "\nwait 300\n");
    EXPECT_NE(around(groupButton, 10), shownBefore) << "the bar shows the picked group";

    // A plain drag edits G-2 alone.
    const std::vector<uint8_t> atDefault = around(readout, 10);
    play("drag " + local(knob) + " 0 -30 10\nwait 300\nmove " + at(2040, 1590) + "\nwait 200\n");
    const std::vector<uint8_t> dragged = around(readout, 10);
    EXPECT_NE(dragged, atDefault) << "the readout shows G-2's new threshold";
    EXPECT_EQ(thresh(), 0.5);
    EXPECT_EQ(threshCalls(), 0) << "the first group's host parameter is left alone";

    play("drag " + local(knob) + " 0 -30 10 alt\nwait 300\nexpect-edit Thresh\nmove " + at(2040, 1590) +
         "\nwait 200\n");
    EXPECT_GT(thresh(), 0.5) << "the first group moved with the Alt drag";
    EXPECT_NE(around(readout, 10), dragged) << "and G-2 moved further";
}

} // namespace

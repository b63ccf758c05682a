// What a user sees of the main window: nothing covered, colours that tell states apart, texts in one style.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnob.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

// A window pixel as red, green and blue fractions.
struct Rgb
{
    double r, g, b;
};
Rgb rgbOf(uint32_t pixel)
{
    return {((pixel >> 16) & 0xff) / 255.0, ((pixel >> 8) & 0xff) / 255.0, (pixel & 0xff) / 255.0};
}
double distance(Rgb a, Rgb b)
{
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

std::string lower(std::string text)
{
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct EditorLook : EditorTree
{
    // The view's last painted rectangle in window pixels: x, y, width, height.
    static const double* rectOf(const CObject* object)
    {
        const auto* view = dynamic_cast<const ulm::CView*>(object);
        return view ? view->lastTotalRect() : nullptr;
    }
    void repaint()
    {
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        loop->pump();
    }
    // The mean colour of a button's face beside its text: its left quarter, inside the border.
    Rgb faceOf(const CObject* button)
    {
        repaint();
        const double* r = rectOf(button);
        Rgb sum{0, 0, 0};
        int n = 0;
        for (int32_t y = int32_t(r[1]) + 3; y < int32_t(r[1] + r[3]) - 3; ++y)
            for (int32_t x = int32_t(r[0]) + 3; x < int32_t(r[0] + r[2] / 4); ++x, ++n)
            {
                const Rgb c = rgbOf(window()->pixel(x, y));
                sum.r += c.r, sum.g += c.g, sum.b += c.b;
            }
        return {sum.r / n, sum.g / n, sum.b / n};
    }
};

// A switch under the pointer looks lighter than without it, on or off, and an "on" switch under the pointer
// stays far from the "off" colour; at backing scale 1 and 2.
TEST_F(EditorLook, ASwitchUnderThePointerKeepsItsStateVisible)
{
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        closeEditor();
        openPainted(scale);
        LogLines log;
        const char* path = "ui.main-window.body.controls.switches.bypass";
        CObject* bypass = find(path);
        ASSERT_NE(bypass, nullptr);
        const ulm::platform::PointPos over = centreOf(bypass), away{5, 200};
        using T = ulm::platform::WindowEvent::Type;
        const Rgb off = faceOf(bypass);
        send(T::Motion, over);
        settle();
        const Rgb offHover = faceOf(bypass);
        click(path);
        settle(1.0);
        ASSERT_TRUE(bypass->getAttrBool("is-active"));
        const Rgb onHover = faceOf(bypass);
        EXPECT_EQ(window()->writeScreenshot(shotPath(scale == 1.0 ? "editor-switch-hover@1x.png" : "editor-switch-hover@2x.png")),
                  0);
        send(T::Motion, away);
        settle(1.0);
        const Rgb on = faceOf(bypass);
        // Lighter under the pointer.
        EXPECT_GT(offHover.g, off.g + 0.02);
        EXPECT_GT(onHover.g, on.g + 0.02);
        // The hovered "on" switch is nearer to "on" than to "off" (it was almost "off").
        EXPECT_LT(distance(onHover, on), distance(onHover, off));
        click(path);
        EXPECT_EQ(errorLines(log.lines), "");
    }
}

// The texts shown side by side in the top bar never differ in their capitals only; the A/B copy button shows the
// way of the copy, swapped while B is shown.
TEST_F(EditorLook, TheTopBarTextsAgreeAndTheCopyButtonShowsItsWay)
{
    openPainted();
    CObject* bar = find("ui.main-window.top-bar");
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> texts;
    std::function<void(const CObject*)> collect = [&](const CObject* o) {
        if (dynamic_cast<const ulm::CCaption*>(o) && shown(o))
        {
            const std::string t = ulm_test::text8(o->getAttrString("title"));
            if (!t.empty()) texts.push_back(t);
        }
        for (int32_t i = 0; i < o->getChildCount(); ++i) collect(o->getChild(i));
    };
    collect(bar);
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_TRUE(texts[i] == texts[j] || lower(texts[i]) != lower(texts[j])) << texts[i] << " / " << texts[j];
    auto way = [&] {
        std::string out;
        for (const char* part : {"from", "arrow", "to"})
            if (CObject* c = find(std::string("ui.main-window.top-bar.ab-copy.labels.") + part))
                out += ulm_test::text8(c->getAttrString("title"));
        return out;
    };
    EXPECT_EQ(way(), "A\xbb" "B");
    click("ui.main-window.top-bar.ab");
    EXPECT_EQ(way(), "B\xbb" "A");
    repaint();
    EXPECT_EQ(window()->writeScreenshot(shotPath("editor-top-bar-b.png")), 0);
    click("ui.main-window.top-bar.ab");
    EXPECT_EQ(way(), "A\xbb" "B");
}

// While a hint shows at the bottom edge it covers none of the controls: the meters' footer (freeze and the
// difference readout) and the switches stay clear of it, in both meter modes.
TEST_F(EditorLook, TheHintLineCoversNoControl)
{
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        closeEditor();
        openPainted(scale);
        const std::string at = scale == 1.0 ? "@1x.png" : "@2x.png";
        CObject* bar = find("ui.main-window.window-status.frame");
        ASSERT_NE(bar, nullptr);
        const char* const clear[] = {"ui.main-window.body.meters.meter.footer.freeze",
                                     "ui.main-window.body.meters.meter.footer.meter-iodiff",
                                     "ui.main-window.body.controls.switches.bypass"};
        send(ulm::platform::WindowEvent::Type::Motion, centreOf(find(clear[2])));
        settle();
        repaint();
        ASSERT_TRUE(shown(bar));
        const double* b = rectOf(bar);
        for (const char* path : clear)
        {
            SCOPED_TRACE(path);
            const double* r = rectOf(find(path));
            ASSERT_NE(r, nullptr);
            EXPECT_LE(r[1] + r[3], b[1]) << "the hint line's top edge";
        }
        EXPECT_EQ(window()->writeScreenshot(shotPath("editor-hint-line" + at)), 0);
        // The graphs: their lowest labels, the time ruler's, stay above the line too.
        instance->param("modBrindlecrest.graphmode")->setValue(0, nullptr, nullptr, 1.0);
        settle();
        send(ulm::platform::WindowEvent::Type::Motion, centreOf(find(clear[2])));
        settle();
        repaint();
        CObject* ruler = find("ui.main-window.body.meters.meter.graphs.waveform.ruler-time");
        ASSERT_NE(ruler, nullptr);
        const double* r = rectOf(ruler);
        EXPECT_LE(r[1] + r[3], rectOf(bar)[1]);
        EXPECT_EQ(window()->writeScreenshot(shotPath("editor-hint-line-graphs" + at)), 0);
        instance->param("modBrindlecrest.graphmode")->setValue(0, nullptr, nullptr, 0.0);
        settle();
    }
}

// The labels of the scale between the two level meters keep clear of the input meter, and so of its threshold
// line: no label pixel lies in the first pixels right of the meter, at backing scale 1 and 2.
TEST_F(EditorLook, TheMiddleScaleKeepsClearOfTheInputMeter)
{
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        closeEditor();
        openPainted(scale);
        const std::string levels = "ui.main-window.body.meters.meter.levels.";
        const double* in = rectOf(find(levels + "in.main-container.level-meter"));
        const double* out = rectOf(find(levels + "out.main-container.level-meter"));
        ASSERT_TRUE(in && out);
        const int32_t edge = int32_t(in[0] + in[2]);
        ASSERT_GT(out[0], edge);
        // The labels are light grey on the dark panel; the threshold line is orange.
        int32_t firstLabel = INT32_MAX;
        for (int32_t y = int32_t(in[1]); y < int32_t(in[1] + in[3]); ++y)
            for (int32_t x = edge; x < int32_t(out[0]); ++x)
            {
                const Rgb c = rgbOf(window()->pixel(x, y));
                const double hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
                if (hi > 0.45 && hi - lo < 0.15) firstLabel = std::min(firstLabel, x);
            }
        ASSERT_NE(firstLabel, INT32_MAX) << "no label found";
        EXPECT_GE(firstLabel - edge, int32_t(3 * scale)) << "the gap in pixels";
        EXPECT_EQ(window()->writeScreenshot(shotPath(scale == 1.0 ? "editor-meters-scale@1x.png" : "editor-meters-scale@2x.png")),
                  0);
    }
}

// The value ring a hovered knob shows leaves the knob's own title readable, at backing scale 1 and 2.
TEST_F(EditorLook, TheValueRingLeavesTheKnobsTitleClear)
{
    const char* const columns[] = {"row1.threshold", "row1.ratio",  "row1.knee",   "row1.attack",
                                   "row1.inertia",   "row1.lookahead", "row2.chlink", "row2.drymix",
                                   "row2.output.outgain2"};
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        closeEditor();
        openPainted(scale);
        for (const char* column : columns)
        {
            SCOPED_TRACE(column);
            ulm::CKnob* knob = knobOf(*this, column);
            CObject* title = find(std::string(kControls) + column + ".caption");
            ASSERT_TRUE(knob && title);
            send(ulm::platform::WindowEvent::Type::Motion, centreOf(knob));
            settle();
            repaint();
            CObject* ring = knob->findChild(CString("knob-labels"));
            ASSERT_NE(ring, nullptr);
            const double* r = rectOf(ring);
            const double* t = rectOf(title);
            EXPECT_LE(t[1] + t[3], r[1]) << "the title's bottom and the ring's top";
            if (std::string(column) == "row2.drymix" || std::string(column) == "row1.ratio")
            {
                const std::string file =
                    std::string("editor-ring-clear-") + column + (scale == 1.0 ? "@1x.png" : "@2x.png");
                EXPECT_EQ(window()->writeScreenshot(shotPath(file)), 0);
            }
            send(ulm::platform::WindowEvent::Type::Motion, {2, 2});
            settle();
        }
    }
}

} // namespace

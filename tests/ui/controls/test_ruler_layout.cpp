// The ruler's layout pass: the scale's inputs, hairline points and mark coordinates, and the placing of captions
// and read-outs beside or inside the ruled view.
#include <gtest/gtest.h>

#include "UI/CMinMax.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CRulerArea.h"
#include "ruler_test_support.h"

using namespace ulm;
using namespace rulertest;
using uitest::Node;

namespace {

// Places a ruler next to a view called "meter" and reads the result back in window pixels. Tests
// change the meter or the ruler's scale, run a layout pass, and compare marks, captions and area
// boxes. Because the meter's offset is added to the scale positions, a mark at scale position
// 37.25 beside a meter at y = 40 is expected at 77.25.
struct RulerLayout : RulerViewFixture
{
    // The ruler beside "meter" placed at (x, y) with the given size; a range holder "ui.range" from min to max.
    RecordingRuler* loadBeside(Node::Attrs attrs, const char* meterBorder, const char* w, const char* h,
                               double min = -60.0, double max = 6.0)
    {
        // The attribute names the range before it exists: the ruler is loaded first and "ui.range"
        // is created under "ui" afterwards.
        attrs.emplace_back("min-max", "ui.range");
        RecordingRuler* ruler = loadRuler(std::move(attrs));
        // Returns null with the reason in lastError; callers assert on it before they touch the
        // ruler.
        if (!ruler)
            return nullptr;
        CMinMax* range = nullptr;
        CAttributeMap init;
        init.getOrAdd("min").setString(CString(std::to_string(min).c_str()));
        init.getOrAdd("max").setString(CString(std::to_string(max).c_str()));
        CError* e = view<CObject>("ui")->createChild(range, CString("ui:min-max"), CString("range"), false, &init,
                                                      nullptr);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CView* meter = view("ui.root.meter");
        set(meter, "outer-border", meterBorder);
        set(meter, "width", w);
        set(meter, "height", h);
        // Requested explicitly so that the pass below sees the new range and the meter's final
        // size.
        ruler->requestLayout();
        layout();
        return ruler;
    }

    // The box as x, y, width, height. The pointer goes into the live area, so read it after the
    // layout pass it should reflect.
    static const double* total(CView* v) { return v->getArea()->totalRect(); }
    static std::vector<double> rect(const CCaptionText& c) { return {c.area[0], c.area[1], c.area[2], c.area[3]}; }
};

// Flattens the hairline points of every mark level into one list, sorted by x and then y. On a
// vertical ruler x is the same for all points, so the order runs from top to bottom.
std::vector<std::pair<int, int>> points(CRuler* ruler)
{
    std::vector<std::pair<int, int>> out;
    for (const auto& level : ruler->hairlinePoints())
        for (const CRulerHairlinePoint& p : level.value)
            out.emplace_back(p.x(), p.y());
    std::sort(out.begin(), out.end());
    return out;
}

// The marks' positions along the axis, sorted. Unlike the hairline points they are not rounded:
// 114.5 here becomes pixel 115 there.
std::vector<double> coordinates(CRuler* ruler)
{
    CRuler::CCoordinateList list;
    ruler->collectMarkCoordinates(list);
    std::vector<double> out(list.begin(), list.end());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::vector<double>> captionRects(CRulerArea* area)
{
    std::vector<std::vector<double>> out;
    for (const CCaptionText* c : area->getCaptions())
        out.push_back({c->area[0], c->area[1], c->area[2], c->area[3]});
    // Ordering by x + y follows the axis in both orientations, since the other coordinate is the
    // same for all captions of a ruler: 58 + 34 = 92 comes before 58 + 183 = 241.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a[0] + a[1] < b[0] + b[1]; });
    return out;
}

// Texts in the order the area holds its captions, which need not be the order along the axis.
// Tests therefore count or sort them.
std::vector<std::string> captionTexts(CRulerArea* area)
{
    std::vector<std::string> out;
    for (const CCaptionText* c : area->getCaptions())
        out.push_back(ulm_test::text8(c->text));
    return out;
}

// Sorted along the axis; five evenly spaced marks over 0 .. 149: 0, 37.25, 74.5, 111.75, 149.
TEST_F(RulerLayout, LeftAndRightOfTheMeter)
{
    RecordingRuler* ruler = loadBeside({{"line-count", "5"}}, "L100 T40", "20", "150");
    ASSERT_NE(ruler, nullptr) << lastError;
    EXPECT_EQ(ruler->scale().start, 0.0);
    // One less than the height of 150, so that the last mark falls on the meter's last pixel row,
    // 40 + 149 = 189.
    EXPECT_EQ(ruler->scale().end, 149.0);
    EXPECT_TRUE(ruler->isVertical());
    using P = std::pair<int, int>;
    // Coordinates are rounded to whole pixels with halves going up: 77.25 gives 77, 114.5 gives
    // 115 and 151.75 gives 152.
    EXPECT_EQ(points(ruler), (std::vector<P>{{100, 40}, {100, 77}, {100, 115}, {100, 152}, {100, 189}}));
    EXPECT_EQ(coordinates(ruler), (std::vector<double>{40.0, 77.25, 114.5, 151.75, 189.0}));
    auto* area = view<CRulerArea>("ui.root.ruler.label-area");
    // Labels snap onto their marks and stand label-shift plus ruler-size left of the meter, centred on the mark.
    const auto rects = captionRects(area);
    ASSERT_EQ(rects.size(), 5u);
    // x = 100 - 12 - 30 = 58 from the meter's left edge, label-shift and ruler-size; y = 40 - 6 =
    // 34, where 6 is half the box height of 13 rounded down.
    EXPECT_EQ(rects[0], (std::vector<double>{58, 34, 30, 13}));
    EXPECT_EQ(rects[4], (std::vector<double>{58, 183, 30, 13}));
    EXPECT_EQ(rects[1][1], 71.0); // round(77.25 - 6)
    // The area wraps all captions, placed through its outer borders.
    const double* box = total(area);
    // The height runs from the top of the first caption to the bottom of the last: 183 + 13 - 34 =
    // 162.
    EXPECT_EQ((std::vector<double>{box[0], box[1], box[2], box[3]}), (std::vector<double>{58, 34, 30, 162}));
    EXPECT_EQ(ruler->getArea()->totalRect()[2], 30.0);

    RecordingRuler* right = loadBeside({{"line-count", "5"}, {"placement", "right"}}, "L100 T40", "20", "150");
    ASSERT_NE(right, nullptr) << lastError;
    // On the right the hairlines start at the meter's far edge, 100 + 20 = 120, and the captions
    // follow label-shift further on, at 132.
    EXPECT_EQ(points(right).front(), (P{120, 40}));
    EXPECT_EQ(captionRects(view<CRulerArea>("ui.root.ruler.label-area"))[0][0], 132.0);
}

TEST_F(RulerLayout, BottomRulerUnderAGraph)
{
    RecordingRuler* ruler = loadBeside({{"line-count", "3"},
                                        {"placement", "bottom"},
                                        {"height", "14"},
                                        {"ruler-size", "14"},
                                        {"label-size", "16"},
                                        {"label-shift", "1"}},
                                       "L0 T0", "201", "100");
    ASSERT_NE(ruler, nullptr) << lastError;
    EXPECT_FALSE(ruler->isVertical());
    // A horizontal ruler runs the other way: the scale starts at the right end, 201 - 1 = 200, and
    // ends at 0.
    EXPECT_EQ(ruler->scale().start, 200.0);
    EXPECT_EQ(ruler->scale().end, 0.0);
    using P = std::pair<int, int>;
    const auto p = points(ruler);
    ASSERT_EQ(p.size(), 3u);
    // The middle mark sits at x = 100, halfway between 0 and 200, on the meter's bottom edge at y
    // = 100. Counting avoids relying on its place in the list.
    EXPECT_TRUE(std::count(p.begin(), p.end(), P{100, 100}) == 1);
    const auto rects = captionRects(view<CRulerArea>("ui.root.ruler.label-area"));
    ASSERT_EQ(rects.size(), 3u);
    // The box is centred on the mark, 100 - 16 / 2 = 92, and starts label-shift below the meter,
    // 100 + 1 = 101. Along a horizontal ruler label-size gives the width and ruler-size the
    // height.
    EXPECT_TRUE(std::count(rects.begin(), rects.end(), std::vector<double>{92, 101, 16, 14}) == 1);
    EXPECT_EQ(ruler->getArea()->totalRect()[3], 14.0);
}

// The meter reaches below the window: marks and labels past the visible edge go, one on the edge stays.
TEST_F(RulerLayout, VisibleEdgeDecidesWhatShows)
{
    // Window height 200; marks at 0 and 200 (on the edge) and 100.
    RecordingRuler* ruler = loadBeside({{"line-count", "3"}}, "L100 T0", "20", "201");
    ASSERT_NE(ruler, nullptr) << lastError;
    EXPECT_EQ(coordinates(ruler), (std::vector<double>{0.0, 100.0, 200.0}));
    auto* area = view<CRulerArea>("ui.root.ruler.label-area");
    // The label on the edge is kept although its box, from 194 to 207, reaches past the window
    // height of 200.
    EXPECT_EQ(captionRects(area).back()[1], 194.0);

    // One pixel more: the last mark lies past the edge and leaves no hairline.
    set(view("ui.root.meter"), "height", "202");
    layout();
    // The span is now 201, so the marks would be 0, 100.5 and 201, and 201 lies beyond the visible
    // edge at 200.
    EXPECT_EQ(coordinates(ruler), (std::vector<double>{0.0, 100.5}));
    EXPECT_EQ(points(ruler).back(), (std::pair<int, int>{100, 101}));
    // The captions have to shrink with the labels; one left over from the previous pass would
    // still be painted.
    EXPECT_EQ(area->getCaptions().count(), ruler->scale().labels.count());
    // round(100.5 - 6) = round(94.5) = 95.
    EXPECT_EQ(captionRects(area).back()[1], 95.0);
}

TEST_F(RulerLayout, SpanSetFromOutsideSurvivesResizes)
{
    RecordingRuler* ruler = loadBeside({{"line-count", "2"}}, "L100 T40", "20", "150");
    ASSERT_NE(ruler, nullptr) << lastError;
    // Tells the layout pass to leave start and end alone. Without it the pass would derive them
    // from the meter again, giving 0 and 119 for the new height of 120.
    ruler->setSpanSetExternally(true);
    ruler->scale().start = 5.0;
    ruler->scale().end = 94.0;
    set(view("ui.root.meter"), "height", "120");
    layout();
    EXPECT_EQ(ruler->scale().start, 5.0);
    EXPECT_EQ(ruler->scale().end, 94.0);
    // The kept span is still offset by the meter's position: 40 + 5 = 45 and 40 + 94 = 134.
    EXPECT_EQ(coordinates(ruler), (std::vector<double>{45.0, 134.0}));
}

TEST_F(RulerLayout, WithoutLabelsTheAreaShrinksToNothing)
{
    RecordingRuler* ruler = loadBeside({{"line-count", "3"}, {"is-show-labels", "false"}}, "L100 T40", "20", "150");
    ASSERT_NE(ruler, nullptr) << lastError;
    auto* area = view<CRulerArea>("ui.root.ruler.label-area");
    EXPECT_TRUE(area->getCaptions().isEmpty());
    // Only the labels are switched off; all three marks remain.
    EXPECT_EQ(coordinates(ruler).size(), 3u);
    const double* box = total(area);
    EXPECT_EQ((std::vector<double>{box[0], box[1], box[2], box[3]}), (std::vector<double>{0, 0, 0, 0}));
}

// A maxed ruler mirrors its labels into the meter and hides those sticking out by more than 0.3 box (3.9 pixels).
TEST_F(RulerLayout, MaxedRulerHidesLabelsStickingOut)
{
    // The top label's box starts 6 pixels above its mark, so it sticks out of the meter by 6 -
    // start: 4 pixels for a start of 2, over the limit of 3.9, and 3 pixels for a start of 3,
    // within it.
    for (const auto& [start, shown] : {std::pair{2.0, false}, std::pair{3.0, true}})
    {
        RecordingRuler* ruler = loadBeside({{"is-maxed", "true"}}, "L100 T40", "20", "150");
        ASSERT_NE(ruler, nullptr) << lastError;
        // Needed for the start set next to survive the layout pass.
        ruler->setSpanSetExternally(true);
        ruler->scale().start = start;
        ruler->requestLayout();
        layout();
        auto* area = view<CRulerArea>("ui.root.ruler.label-area");
        const auto rects = captionRects(area);
        // A hidden label keeps its caption and box; only its text is gone, which is why the checks
        // below count texts rather than captions.
        ASSERT_EQ(rects.size(), 2u);
        EXPECT_EQ(rects[0][0], 112.0) << "label-shift inside the meter";
        EXPECT_EQ(rects[0][1], 40.0 + start - 6.0);
        const auto texts = captionTexts(area);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("6")), shown ? 1 : 0) << start;
        // The bottom label's box ends 7 pixels below the meter.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("-60")), 0) << start;
        // A maxed ruler draws inside the meter and takes no width of its own.
        EXPECT_EQ(ruler->getArea()->totalRect()[2], 0.0);
    }
}

TEST_F(RulerLayout, ReadoutsAreReusedByIndex)
{
    RecordingRuler* ruler = loadBeside({{"is-label-readout", "true"},
                                        {"label-readout-tag", "ui:view"},
                                        {"tab-group", "rulers"}},
                                       "L100 T40", "20", "150");
    ASSERT_NE(ruler, nullptr) << lastError;
    // Two labels, "6" at the top and "-60" at the bottom.
    ASSERT_EQ(ruler->labelReadouts().count(), 2);
    // Read-outs stand in the order of the scale's labels, so index 1 is the bottom label, "-60".
    CView* second = ruler->labelReadouts()[1];
    EXPECT_EQ(ulm_test::text8(second->getName()).rfind("label", 0), 0u);
    EXPECT_EQ(ulm_test::text8(second->getAttrString("title")), "-60");
    // Placed through the outer borders once it is an overlay, as the description's read-outs are.
    set(second, "placement", "window-overlay");
    ruler->requestLayout();
    layout();
    const double* r = second->getArea()->totalRect();
    // The same box a painted caption gets for the bottom mark: 189 - 6 = 183, with the size 30 by
    // 13.
    EXPECT_EQ((std::vector<double>{r[0], r[1], r[2], r[3]}), (std::vector<double>{58, 183, 30, 13}));

    ruler->scale().lineCount = 3;
    ruler->requestLayout();
    layout();
    ASSERT_EQ(ruler->labelReadouts().count(), 3);
    // Created by the layout pass because the third label had no read-out yet. It takes over the
    // ruler's tab group, and its "element" attribute holds its index, 2.
    CView* third = ruler->labelReadouts()[2];
    EXPECT_EQ(ulm_test::text8(third->getAttrString("tab-group")), "rulers");
    EXPECT_EQ(ulm_test::text8(third->getAttrString("text-alignment-v")), "center");
    EXPECT_EQ(third->getAttrInt("element"), 2);
    EXPECT_EQ(third->opacity, 1.0);

    ruler->scale().lineCount = 2;
    ruler->requestLayout();
    layout();
    // A read-out without a label is made transparent instead of being removed, so the count stays
    // at 3 and pointers to it remain valid.
    EXPECT_EQ(ruler->labelReadouts().count(), 3);
    EXPECT_EQ(third->opacity, 0.0);
    EXPECT_EQ(ruler->labelReadouts()[1]->opacity, 1.0);

    ruler->scale().lineCount = 3;
    ruler->requestLayout();
    layout();
    ASSERT_EQ(ruler->labelReadouts().count(), 3);
    // The same object is shown again when the third label returns; no new view is created.
    EXPECT_EQ(ruler->labelReadouts()[2], third);
    EXPECT_EQ(third->opacity, 1.0);
}

// The min and max read-outs sit at the label boxes of the range's ends, relative to the ruler, and show only while
// the ruler is hovered.
TEST_F(RulerLayout, MinMaxReadoutsFollowTheEndLabels)
{
    // As overlays the read-outs are placed relative to the ruler. They bring their own height, so
    // the checks below compare only x, y and width.
    const Node::Attrs overlay{{"placement", "overlay"}, {"height", "13"}};
    RecordingRuler* ruler = loadRuler({{"min-max", "ui.range"}, {"readout-min", ".rmin"}, {"readout-max", ".rmax"}},
                                      {Node{"ui:view", "rmin", overlay}, Node{"ui:view", "rmax", overlay}});
    ASSERT_NE(ruler, nullptr) << lastError;
    CView* meter = view("ui.root.meter");
    set(meter, "outer-border", "L100 T40");
    ruler->requestLayout();
    layout();
    CView* rmin = view("ui.root.ruler.rmin");
    CView* rmax = view("ui.root.ruler.rmax");
    // Both are placed by the pass but stay transparent until the ruler is hovered, so the boxes
    // can be checked while hidden.
    EXPECT_EQ(rmin->opacity, 0.0);
    EXPECT_EQ(rmax->opacity, 0.0);
    const double* own = ruler->getArea()->totalRect();
    const double* r = rmax->getArea()->totalRect();
    const double* n = rmin->getArea()->totalRect();
    // Boxes at (58, 34) and (58, 183) in the window: overlays of the ruler, placed from its corner.
    EXPECT_NE(own[1], 0.0);
    EXPECT_EQ((std::vector<double>{r[0], r[1], r[2]}), (std::vector<double>{58, 34, 30}));
    EXPECT_EQ((std::vector<double>{n[0], n[1], n[2]}), (std::vector<double>{58, 183, 30}));

    // Null means that no error came back. The opacities are read after another layout pass.
    EXPECT_EQ(ruler->onMouseEnter(), nullptr);
    layout();
    EXPECT_EQ(rmin->opacity, 1.0);
    EXPECT_EQ(rmax->opacity, 1.0);
}

// At window scale 2 the computed window pixels reach the overlays unchanged.
TEST_F(RulerLayout, PlacementAtScaleTwo)
{
    // Runs the same check for both ways of showing a label: captions painted by the area, and
    // read-out views.
    for (bool readouts : {false, true})
    {
        RecordingRuler* ruler = loadBeside({{"is-label-readout", readouts ? "true" : "false"},
                                            {"label-readout-tag", "ui:view"}},
                                           "L100 T40", "20", "150");
        ASSERT_NE(ruler, nullptr) << lastError;
        // Only the first read-out is examined, so only that one is made an overlay of the window.
        if (readouts)
            set(ruler->labelReadouts()[0], "placement", "window-overlay");
        setScale(2.0);
        ruler->requestLayout();
        layout();
        const double* m = total(view("ui.root.meter"));
        // The meter's 100, 40 and 150 doubled. The ruler's own width doubles in the same way, from
        // 30 to 60.
        ASSERT_EQ((std::vector<double>{m[0], m[1], m[3]}), (std::vector<double>{200, 80, 300}));
        EXPECT_EQ(ruler->getArea()->totalRect()[2], 60.0);
        // The top label: x = 200 - (12 + 30) x 2, y = 80 - floor(13 x 0.5 x 2), 60 x 26.
        const double* r = readouts ? total(ruler->labelReadouts()[0])
                                   : total(view("ui.root.ruler.label-area"));
        EXPECT_EQ((std::vector<double>{r[0], r[1], r[2]}), (std::vector<double>{116, 67, 60})) << readouts;
        // A read-out covers one label, 13 x 2 = 26 pixels high. The label area wraps both
        // captions, whose marks lie 300 - 1 = 299 pixels apart.
        EXPECT_EQ(r[3], readouts ? 26.0 : 26.0 + 299.0) << readouts;
    }
}

// "long;short" texts: the long forms while every one fits the box along a horizontal ruler, else (and always on
// a vertical ruler) the short ones.
TEST_F(RulerLayout, ChannelLabelsPickTheirForm)
{
    // One ruler set-up and the sorted texts expected from it. A label size of 200 has room for
    // "Right", while 3 is too narrow even for "Left", so both labels switch to the short form
    // together.
    struct Case
    {
        const char* placement;
        const char* labelSize;
        std::vector<std::string> texts;
    } cases[] = {
        {"bottom", "200", {"Left", "Right"}},
        {"bottom", "3", {"L", "R"}},
        {"left", "200", {"L", "R"}},
    };
    for (const Case& c : cases)
    {
        RecordingRuler* ruler = loadRuler({{"placement", c.placement},
                                           {"height", "14"},
                                           {"label-size", c.labelSize},
                                           {"is-labels-linear", "true"},
                                           {"is-use-in-channel-labels", "true"},
                                           {"titles", "ui.root.labels"}},
                                          {}, {Node{"ui:value-list-manual", "labels"}});
        ASSERT_NE(ruler, nullptr) << lastError;
        CPtrArray<CString> list;
        list.appendNew("Left;L");
        list.appendNew("Right;R");
        // The list is filled after the ruler was loaded, so the ruler needs the fresh layout pass
        // below to pick up the texts.
        CError* e = view<CValueList>("ui.root.labels")->setValues(list);
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        ruler->requestLayout();
        layout();
        auto texts = captionTexts(view<CRulerArea>("ui.root.ruler.label-area"));
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(texts, c.texts) << c.placement << " " << c.labelSize;
    }
}

TEST_F(RulerLayout, ReadoutCreationErrorNamesTheRuler)
{
    // "ui:min-max" makes a range holder and not a view, so it cannot serve as a read-out. The
    // failure has to fail the whole load, with an error that carries both the ruler's source
    // location and its path in the tree.
    EXPECT_EQ(loadRuler({{"is-label-readout", "true"}, {"label-readout-tag", "ui:min-max"}}), nullptr);
    EXPECT_NE(lastError.find("UI/Controls/CRuler"), std::string::npos) << lastError;
    EXPECT_NE(lastError.find("ui.root.ruler"), std::string::npos) << lastError;
}

} // namespace

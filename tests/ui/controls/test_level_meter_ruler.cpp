// The bar level meter beside a real value ruler: the range marks the ruler lays out from the extents the meter
// gives it fall on the first and last pixel of the meter's whole lamps, and a bar lit to 0 dB ends at its zero
// mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "UI/CViewArea.h"
#include "level_meter_draw_support.h"

using namespace meterdraw;

namespace {

// Lays out a meter and a ruler that share the "ui.range" object, then reads back where each put
// things. open() must return non-null before a helper runs, because the helpers dereference the
// pointers it sets. wholeLampEnds() and rangeMarks() give window pixels, litExtent() gives
// meter-local ones, so the meter's origin has to be taken off before the two kinds are compared.
struct MeterBesideRuler : MeterDraw
{
    // The meter "ui.root.meter" (attrs over openMeter's defaults) with the ruler "ui.root.scale" beside it,
    // laid out at window scale scale.
    DrawMeter* open(const Node::Attrs& attrs, double scale)
    {
        const Node::Attrs meterAttrs = merged({{"combo-mode", "rms"},
                                               {"combo-mode-peak", "max"},
                                               {"is-vertical", "true"},
                                               {"is-update-ruler-scale", "true"},
                                               {"lamp-size", "4"},
                                               {"min-max", "ui.range"},
                                               {"ruler-scale", "ui.root.scale"},
                                               {"placement", "top"},
                                               {"alignment-h", "center"},
                                               {"width", "20"},
                                               {"height", "66"}},
                                              attrs);
        bool vertical = true;
        // The ruler's side follows the merged attributes rather than attrs alone, so a case that
        // overrides "is-vertical" moves the ruler above the meter instead of leaving it on the
        // left.
        for (const auto& [key, value] : meterAttrs)
            if (key == "is-vertical")
                vertical = value == "true";
        const Node label{"ui:ruler-area",
                         "label-area",
                         {{"placement", "window-overlay"}, {"is-decorative", "true"}, {"is-click-through", "true"}}};
        const Node rulerNode{"ui:ruler",
                             "scale",
                             {{"min-max", "ui.range"},
                              {"ruled-view", "^meter"},
                              {"placement", vertical ? "left" : "top"},
                              {"ruler-size", "10"},
                              {"hairline-lengths", "4 5 6 8"},
                              {"ruler-stepping", "3/6/12 6/12/24"},
                              {"label-format", "%.0f"},
                              {"label-area-path", ".label-area"},
                              {"is-show-hairlines", "true"},
                              {"is-show-labels", "false"}},
                             {label}};
        // A band above and centring keep the meter off the window's corner.
        const std::vector<Node> views = {
            Node{"ui:view", "band", {{"placement", "top"}, {"height", "7"}}},
            Node{"test:draw-meter", "meter", meterAttrs, {listenerNode("l", {}, {groupListNode()})}},
            rulerNode,
            Node{"test:window-renderer-rec", "window-renderer"}};
        Node tree = inFront({Node{"template", "ui:interval-timer", {{"interval", "1.0"}}, {}, 1, "ui:interval-timer"},
                             Node{"ui:viz-exchange",
                                  "viz-exchange",
                                  {{"timer-tag", "core:object"}, {"fps", "40"}, {"interface-client", "^interface-client"}}},
                             Node{"ui:param-group-selector", "groupsel", {{"group-index", "0"}}},
                             Node{"ui:value-list-manual", "channels"},
                             Node{"ui:value-list-manual", "in-labels"},
                             Node{"ui:min-max", "range", {{"min", "-60"}, {"max", "6"}, {"scale-power", "1.0"}}}},
                            views);
        // This reference points into tree, so the root's attributes have to be changed before tree
        // is moved into loadTree().
        Node& root = tree.kids.at(0).kids.back();
        root.attrs = merged(root.attrs, {{"window", "ui.root.window-renderer"}, {"width", "300"}, {"height", "200"}});
        CError* e = loadTree(std::move(tree));
        // The error text is copied before the error is released. A load error does not return
        // here: the lookups below decide, and the caller prints lastError when open() gives
        // nullptr.
        lastError = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        meter = find<DrawMeter>("ui.root.meter");
        listener = find<CLevelMeterListener>("ui.root.meter.l");
        valueRuler = find<ulm::CRuler>("ui.root.scale");
        if (!meter || !listener || !valueRuler)
            return nullptr;
        // The scale and its inverse are written as a pair (2.0 with 0.5) and before layout(), so
        // that the lamp positions and ruler marks read later come from a layout at this scale.
        if (scale != 1.0)
        {
            ulm::CViewArea& area = *find<ulm::CView>("ui.root")->getArea();
            area.scaleRecord()->visualScale = scale;
            area.scaleRecord()->invVisualScale = 1.0 / scale;
            area.setScale(scale, 1.0);
        }
        listener->setChannelCount(2);
        layout();
        return meter;
    }

    // The first and the last window pixel along the axis covered by the meter's whole lamps.
    std::vector<double> wholeLampEnds() const
    {
        // A partial lamp is counted by getLampCount() but left out here, since the ruler's range
        // is to end on whole lamps. With 17 lamps and a partial one, lamps 0 to 15 are visited.
        const int32_t whole = meter->getLampCount() - (meter->getPartialLampSize() > 0 ? 1 : 0);
        const int32_t p = meter->getLampPitch();
        const bool vertical = meter->getAttrBool("is-vertical");
        int32_t low = INT32_MAX, high = INT32_MIN;
        for (int32_t lamp = 0; lamp < whole; ++lamp)
        {
            int32_t x = 0, y = 0;
            meter->getLampPosition(0, lamp, true, x, y);
            const int32_t a = vertical ? y : x;
            low = std::min(low, a);
            // A lamp covers p pixels from its position, so its last pixel is a + p - 1: position
            // 20 with pitch 4 ends at 23. Taking minimum and maximum over the lamps makes the
            // result independent of the direction they are numbered in, which the inverted case
            // needs.
            high = std::max(high, a + p - 1);
        }
        return {double(low), double(high)};
    }

    // The ruler's level-3 marks in window pixels, sorted.
    std::vector<double> rangeMarks() const
    {
        std::vector<double> out;
        auto& marks = valueRuler->markCoordinates();
        // Without level 3 the result stays empty, and the test's size check stops there before it
        // indexes the marks.
        if (const auto* level = marks.find(3))
            for (double c : level->value)
                out.push_back(c);
        // Sorting by pixel puts the range's two ends first and last whichever way the scale runs.
        // Zero lies strictly between -60 and 6, so it is the middle entry in both directions.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The meter-local pixels along the axis that column 0's lit runs (above the unlit tenth) cover.
    std::pair<double, double> litExtent() const
    {
        const bool vertical = meter->getAttrBool("is-vertical");
        // With no lit run the pair stays (infinity, -infinity), which fails the test's low <= zero
        // check instead of passing unnoticed.
        double low = INFINITY, high = -INFINITY;
        for (int32_t i = 0; i < meter->getDrawCount(); ++i)
        {
            const ulm::CLevelMeterDrawRecord& r = meter->getDrawRecord(i);
            const double across = vertical ? r.clipX : r.clipY;
            // Unlit runs are drawn at opacity 0.1, and the 1e-9 absorbs rounding around that
            // value. A run starting at or beyond one column width across the axis belongs to the
            // second channel and is skipped.
            if (!r.layer || r.opacity <= 0.1 + 1e-9 || across >= meter->getColumnWidth())
                continue;
            const double along = vertical ? r.clipY : r.clipX;
            low = std::min(low, along);
            high = std::max(high, along + (vertical ? r.clipHeight : r.clipWidth));
        }
        return {low, high};
    }

    // Set by open() for each case; rangeMarks() and the test body use it without a null check.
    ulm::CRuler* valueRuler = nullptr;
};

TEST_F(MeterBesideRuler, RangeMarksFallOnTheLampEndsAndZeroOnTheLitBar)
{
    struct Case
    {
        const char* what;
        Node::Attrs attrs;
        double scale;
    };
    // A length of 64 is a multiple of the lamp size 4, while 66 leaves 2 over for a partial lamp.
    // The horizontal cases swap width and height so that the long side stays on the meter's axis.
    const Case cases[] = {
        {"shaded, a partial lamp", {}, 1.0},
        {"shaded, lamps fit", {{"height", "64"}}, 1.0},
        {"shaded, inverted", {{"is-inverted", "true"}}, 1.0},
        {"shaded, horizontal", {{"is-vertical", "false"}, {"width", "66"}, {"height", "20"}}, 1.0},
        {"flat", {{"is-flat", "true"}}, 1.0},
        {"flat, horizontal", {{"is-flat", "true"}, {"is-vertical", "false"}, {"width", "66"}, {"height", "20"}}, 1.0},
        {"shaded at 2", {}, 2.0},
        {"shaded, lamps fit, at 2", {{"height", "64"}}, 2.0},
        {"shaded, horizontal, at 2", {{"is-vertical", "false"}, {"width", "66"}, {"height", "20"}}, 2.0},
        {"flat at 2", {{"is-flat", "true"}}, 2.0},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(open(c.attrs, c.scale), nullptr) << c.what << ": " << lastError;
        const std::vector<double> ends = wholeLampEnds();
        const std::vector<double> marks = rangeMarks();
        // Max, min and zero (the range holds zero).
        ASSERT_EQ(marks.size(), 3u) << c.what;
        // Exact equality is intended: the marks must land on the very pixels of the lamps, so a
        // half-pixel shift at either scale counts as a failure.
        EXPECT_EQ(marks.front(), ends.front()) << c.what;
        EXPECT_EQ(marks.back(), ends.back()) << c.what;

        // A level of 0 dB: the ruler's zero mark lies in the last lamp it lights or the one before (lamps light
        // from their centres).
        send({0, 1.0, 1.0});
        // This has to come after send() and before the reads below, because litExtent() goes
        // through the draw records and the origin is taken from the last total rectangle.
        ASSERT_TRUE(meter->preparePaint()) << c.what;
        const auto [low, high] = litExtent();
        const double origin = meter->lastTotalRect()[meter->getAttrBool("is-vertical") ? 1 : 0];
        // The ruler's marks are window pixels and the lit runs are meter-local, so the meter's top
        // or left is subtracted first. A mark at 27 with the meter at 7 becomes 20.
        const double zero = marks[1] - origin;
        const double p = meter->getLampPitch();
        EXPECT_LE(low, zero) << c.what;
        EXPECT_LT(zero, high) << c.what;
        const double foot = valueRuler->scale().end;
        // The lit end nearer the scale's end is the bar's foot, so the other one is its tip. With
        // a foot at 66 and a bar lit from 8 to 66, the distances are 58 and 0, and far becomes 8.
        // Choosing by distance serves vertical, horizontal and inverted bars alike.
        const double far = std::abs(low - foot) < std::abs(high - foot) ? high : low;
        // Two pitches allow for the mark lying in the last lit lamp or the one before it, and the
        // half pixel for rounding. A pitch of 4 gives a limit of 8.5 pixels.
        EXPECT_LT(std::abs(far - zero), 2 * p + 0.5) << c.what << ": lit " << low << " ... " << high;
    }
}

} // namespace

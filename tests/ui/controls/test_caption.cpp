// The caption: compact sizes from the measured title at any window scale, fixed sizes passed on as compact ones,
// the exact alignment words and where each places the text, the right-side gap and inner border, shadow passes,
// the empty title, the font errors, and the text and shadow colours as painted.
#include <gtest/gtest.h>

#include "controls_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace controltest;

namespace {

struct Caption : ControlsFixture
{
    CCaption* loadCaption(Node::Attrs attrs, Node::Attrs rootAttrs = {})
    {
        if (!loadViews({caption("c", std::move(attrs))}, std::move(rootAttrs)))
            return nullptr;
        return view<CCaption>("ui.root.c");
    }

    // Prepares the caption and returns the x of its first glyph record (the first pass).
    int32_t firstGlyphX(CCaption* c)
    {
        prepare({c});
        EXPECT_GT(c->captionText().records.count(), 0);
        return c->captionText().records.count() ? c->captionText().records[0].x : INT32_MIN;
    }

    static double box(const CCaption* c, int32_t i) { return c->lastTotalRect()[i]; }
};

TEST_F(Caption, CompactSizeFollowsTheTitleInViewUnits)
{
    CCaption* c = loadCaption({{"title", "A"}});
    ASSERT_NE(c, nullptr) << lastError;
    // One regular glyph of 6.5, the text's last: rounded to 7; the line is 13 high.
    EXPECT_EQ(c->getAttrDouble("compact-width"), 7.0);
    EXPECT_EQ(c->getAttrDouble("compact-height"), 13.0);
    EXPECT_EQ(box(c, 2), 7.0);
    // A longer title reports its size at once: 6 + 7.
    EXPECT_EQ(set(c, "title", "AB"), "");
    EXPECT_EQ(c->getAttrDouble("compact-width"), 13.0);

    // At scale 2 the next layout measures again in window pixels (13 + 13) and reports view units.
    scaleTo(2.0);
    EXPECT_EQ(c->captionText().textWidth, 26.0);
    EXPECT_EQ(c->captionText().textHeight, 26.0);
    EXPECT_EQ(c->getAttrDouble("compact-width"), 13.0);
    EXPECT_EQ(box(c, 2), 26.0);
    EXPECT_EQ(set(c, "title", "ABCD"), "");
    EXPECT_EQ(c->captionText().textWidth, 13.0 * 3 + 13.0);
    EXPECT_EQ(c->getAttrDouble("compact-width"), 26.0);

    // The knob ring's exact measure keeps the last advance to 1/1000 pixel.
    scaleTo(1.5);
    EXPECT_EQ(set(c, "title", "AB"), "");
    double w = 0.0, h = 0.0;
    c->measure(&w, &h, true);
    EXPECT_EQ(w, 9.0 + 9.75);
    EXPECT_EQ(h, 19.5);
}

TEST_F(Caption, FixedSizesAreTheCompactSizes)
{
    CCaption* c = loadCaption({{"title", "AB"}, {"width", "100%"}, {"height", "20"}});
    ASSERT_NE(c, nullptr) << lastError;
    EXPECT_EQ(c->getAttrString("compact-width"), CString("100%"));
    EXPECT_EQ(c->getAttrString("compact-height"), CString("20"));
    EXPECT_EQ(box(c, 2), 300.0);
    // Set again by the title's measurement only for a compact size.
    EXPECT_EQ(set(c, "title", "ABCD"), "");
    EXPECT_EQ(c->getAttrString("compact-width"), CString("100%"));
}

TEST_F(Caption, AlignmentWordsAndPlacement)
{
    struct Case
    {
        const char* alignment;
        const char* title;
        const char* width;
        // Expected first glyph x relative to the box's left edge.
        int32_t x;
    };
    // "AB" is 13 wide, "ABCD" 25; the right-side gap is 2.
    const Case cases[] = {
        {"left", "AB", "100", 0},
        {"Right", "AB", "100", 0},   // only the lower-case word is read
        {"CENTER", "AB", "100", 0},
        {"", "AB", "100", 0},
        {"center", "AB", "100", 44}, // (100 - 13) / 2 = 43.5, rounded away from zero
        {"right", "AB", "100", 100 - 13 - 2},
        {"center", "ABCD", "10", 0},          // never before the box's left edge
        {"right", "ABCD", "10", 10 - 25 - 2}, // right alignment starts before it
    };
    for (const Case& k : cases)
    {
        CCaption* c = loadCaption({{"title", k.title}, {"text-alignment", k.alignment}, {"width", k.width}});
        ASSERT_NE(c, nullptr) << lastError;
        EXPECT_EQ(firstGlyphX(c) - int32_t(box(c, 0)), k.x) << k.alignment << " " << k.title;
    }

    // Vertical: top, centre and bottom of a 40 high box; the baseline is 10 below the line's top (centred: 13.5 +
    // 10, rounded away from zero).
    struct VCase
    {
        const char* alignment;
        int32_t y;
    };
    for (const VCase& k : {VCase{"top", 10}, VCase{"Bottom", 10}, VCase{"center", 24}, VCase{"bottom", 27 + 10}})
    {
        CCaption* c = loadCaption({{"title", "AB"}, {"text-alignment-v", k.alignment}, {"height", "40"}});
        ASSERT_NE(c, nullptr) << lastError;
        prepare({c});
        ASSERT_GT(c->captionText().records.count(), 0);
        EXPECT_EQ(c->captionText().records[0].y - int32_t(box(c, 1)), k.y) << k.alignment;
    }
}

TEST_F(Caption, RightGapAndInnerBorderAtScaleTwo)
{
    CCaption* c = loadCaption({{"title", "AB"}, {"text-alignment", "right"}, {"width", "100"}, {"inner-border", "R3"}});
    ASSERT_NE(c, nullptr) << lastError;
    scaleTo(2.0);
    const double margin = c->captionText().rightMargin;
    EXPECT_EQ(margin, 6.0);
    // The text (26 pixels) ends 2 x 2 pixels plus the inner border before the box's right edge.
    EXPECT_EQ(firstGlyphX(c) + 26, int32_t(box(c, 0) + box(c, 2) - 4.0 - margin));
}

TEST_F(Caption, ShadowPassesComeFirst)
{
    struct Case
    {
        const char* shadow;
        double scale;
        int32_t passes;
    };
    // Four outline passes and round(scale) glow passes, then the text.
    for (const Case& k : {Case{"", 1.0, 1}, Case{"", 2.0, 1}, Case{"Shadow", 1.0, 4 + 1 + 1}, Case{"Shadow", 2.0, 4 + 2 + 1}})
    {
        CCaption* c = loadCaption({{"title", "AB"}, {"shadow-color", k.shadow}});
        ASSERT_NE(c, nullptr) << lastError;
        scaleTo(k.scale);
        prepare({c});
        EXPECT_EQ(c->captionText().records.count(), 2 * k.passes) << k.shadow << " at " << k.scale;
    }

    // As painted: the shadow's colour left of the text, the text's colour over it.
    CCaption* c = loadCaption({{"title", "AB"}, {"shadow-color", "Shadow"}});
    ASSERT_NE(c, nullptr) << lastError;
    Canvas canvas(60, 30);
    prepareAndPaint({c}, canvas);
    const int32_t x = c->captionText().records.last().x, y = c->captionText().records.last().y;
    EXPECT_EQ(canvas.at(x + 2, y - 5), ink("PanelText", 255));
    EXPECT_EQ(canvas.at(x, y - 5), ink("PanelShadow", 255));
}

TEST_F(Caption, EmptyTitleMeasuresAndDrawsNothing)
{
    CCaption* c = loadCaption({{"title", ""}});
    ASSERT_NE(c, nullptr) << lastError;
    EXPECT_EQ(c->getAttrDouble("compact-width"), 0.0);
    EXPECT_EQ(c->getAttrDouble("compact-height"), 0.0);
    double w = 1.0, h = 1.0;
    c->measure(&w, &h, false);
    EXPECT_EQ(w, 0.0);
    EXPECT_EQ(h, 0.0);
    Canvas canvas(60, 30);
    prepareAndPaint({c}, canvas);
    EXPECT_EQ(c->captionText().records.count(), 0);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 60; ++x)
            ASSERT_EQ(canvas.at(x, y), kWhite);
}

TEST_F(Caption, FontErrorsKeepThePreviousFont)
{
    CCaption* c = loadCaption({{"title", "AB"}});
    ASSERT_NE(c, nullptr) << lastError;
    EXPECT_EQ(set(c, "font-name", ""), "Attribute 'font-name' is empty\n");
    EXPECT_EQ(set(c, "font-name", "shared::font.none"), "Font 'shared::font.none' not found.\n");
    EXPECT_EQ(set(c, "font-name", "shared::is.frame"), "Font 'shared::is.frame' not found.\n");
    double w = 0.0, h = 0.0;
    c->measure(&w, &h, false);
    EXPECT_EQ(w, 13.0);

    // A description naming no font fails the load; without a font nothing is measured or prepared.
    EXPECT_EQ(loadCaption({{"title", "AB"}, {"font-name", "shared::font.none"}}), nullptr);
    EXPECT_NE(lastError.find("Font 'shared::font.none' not found."), std::string::npos) << lastError;
}

} // namespace

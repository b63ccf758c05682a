// The caption text: measuring text with inline images, the image tag's reading (colours, missing pieces, a ":"
// beyond the tag), hidden style tags, alignment and the shadow passes, and drawing the prepared records.
#include <gtest/gtest.h>

#include "Other/CImageSet.h"
#include "UI/CCaptionText.h"
#include "UI/CViewColorSlot.h"
#include "UI/Resources/CImageSetObject.h"
#include "text_view_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace texttest;

namespace {

struct CaptionText : TextViewFixture
{
    // A caption over the plain view "ui.root.owner" (colour slot 0 "Text", slot 1 "Select"), area 10, 20, 200 x 40.
    void SetUp() override
    {
        ASSERT_NE(load(renderedWindow({Node{"ui:view", "owner", {{"placement", "top"}, {"height", "40"}}}}, {},
                                      textColours())),
                  nullptr)
            << lastError;
        CView* owner = view("ui.root.owner");
        owner->getColors()->setStateSlotName(0, CString("Text"));
        owner->getColors()->setStateSlotName(1, CString("Select"));
        caption.view = owner;
        caption.fontObject =
            dynamic_cast<const CFontObject*>(CObject::getSharedRoot()->findObject(CString("font.test")));
        const double area[4] = {10.0, 20.0, 200.0, 40.0};
        std::copy(area, area + 4, caption.area);
    }

    void measureAndPaint(const char* text)
    {
        caption.text = CString(text);
        caption.measure(caption.textWidth, caption.textHeight, false);
        caption.view->getWindowSharedData()->drawRecords().recycleFrame();
        ASSERT_TRUE(caption.paint());
        caption.view->getWindowSharedData()->prepare(0);
    }

    const CImageLayer* buttonLayer(const char* name) const
    {
        auto* set = dynamic_cast<CImageSetObject*>(CObject::getSharedRoot()->findObject(CString("is.button")));
        CImageSet& images = *set->getImageSet();
        return images.getImage(images.findRange(CString(name)))->layers[0];
    }

    CCaptionText caption;
};

TEST_F(CaptionText, TextWithAnArrowImage)
{
    // 23 characters of 6 (none is the text's last) and the 8 x 6 arrow; the line is 13 high.
    measureAndPaint("Version change history [IMG=is.button#ArrowSm]");
    EXPECT_EQ(caption.textWidth, 23 * 6 + 8);
    EXPECT_EQ(caption.textHeight, 13.0);
    ASSERT_EQ(caption.records.count(), 24);
    const CaptionDrawRecord& arrow = caption.records.last();
    EXPECT_EQ(arrow.record->layer, buttonLayer("ArrowSm"));
    EXPECT_EQ(arrow.x, 10 + 23 * 6);
    // Centred in the area whatever the vertical alignment; drawn in the text colour, as a character is.
    for (uint32_t v : {CCaptionText::kAlignStart, CCaptionText::kAlignCenter, CCaptionText::kAlignEnd})
    {
        caption.alignmentV = v;
        measureAndPaint("Version change history [IMG=is.button#ArrowSm]");
        EXPECT_EQ(caption.records.last().y, 20 + 20 - 3) << v;
        EXPECT_EQ(caption.records.last().record->ramp, caption.records[0].record->ramp);
    }
    EXPECT_EQ(caption.records[0].y, 20 + 40 - 13 + 10); // bottom: baseline at the line's ascent
}

TEST_F(CaptionText, StyleTagsAreLoggedAndHidden)
{
    caption.text = CString("[B]word[/B]");
    caption.measure(caption.textWidth, caption.textHeight, false);
    EXPECT_EQ(loggedCount("Errors in caption: [B]word[/B]"), 2);
    log.lines.clear();
    ASSERT_TRUE(caption.paint());
    EXPECT_EQ(loggedCount("Errors in caption: [B]word[/B]"), 2);
    ASSERT_EQ(caption.records.count(), 4);
    // Plain regular advances; the text's last position is the "]", so none is rounded up.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(caption.records[i].x, 10 + 6 * i) << i;
    EXPECT_EQ(caption.textWidth, 24.0);
}

TEST_F(CaptionText, ImageTagReading)
{
    struct Case
    {
        const char* text;
        double width;
        int32_t records;
    };
    // Each colourless tag reads to its own "]"; a ":" after the tag stretches the tag to the "]" after it (the
    // image name "ArrowSm]x" is unknown: the set's first image, 1 wide); a tag without "#" is skipped whole.
    for (const Case& c : {Case{"[IMG=is.button#ArrowSm][IMG=is.button#IconLMB]", 8 + 12, 2},
                          Case{"[IMG=is.button#ArrowSm]x:Action]", 1, 1},
                          Case{"[IMG=is.button]ab", 6 + 7, 2},
                          Case{"[IMG=is.nothing#A]b", 7, 1}})
    {
        measureAndPaint(c.text);
        EXPECT_EQ(caption.textWidth, c.width) << c.text;
        EXPECT_EQ(caption.records.count(), c.records) << c.text;
    }
    // A named colour comes from the palette, "Text" from the text slot; images sit centred in the area.
    measureAndPaint("[IMG=is.button#ArrowSm:Action][IMG=is.button#ArrowSm:Text]");
    ASSERT_EQ(caption.records.count(), 2);
    TextCanvas canvas(40, 40, 0, 20);
    caption.drawImages(canvas.context);
    EXPECT_EQ(canvas.at(12, 37 - 20 + 2), CRaster::resolveColor(*paletteColour("Action"), 255));
    EXPECT_EQ(canvas.at(20, 37 - 20 + 2), CRaster::resolveColor(*paletteColour("PanelText"), 255));
}

TEST_F(CaptionText, PreciseMeasure)
{
    caption.scale = 1.5;
    caption.text = CString("ab");
    double width = 0.0, height = 0.0;
    caption.measure(width, height, true);
    EXPECT_DOUBLE_EQ(width, 9.0 + 9.75);
    caption.measure(width, height, false);
    EXPECT_EQ(width, 9.0 + 10.0);
    EXPECT_DOUBLE_EQ(height, 13.0 * 1.5);
}

TEST_F(CaptionText, RightAlignmentKeepsTheGapAndTheBorder)
{
    caption.scale = 2.0;
    caption.alignment = CCaptionText::kAlignEnd;
    caption.rightGap = 4.0;
    caption.rightMargin = 3.0;
    measureAndPaint("ab");
    ASSERT_EQ(caption.records.count(), 2);
    // 13 + 13 pixels of text ending 4 x 2 + 3 pixels before the area's right edge.
    EXPECT_EQ(caption.records[1].x + 13, 10 + 200 - 11);
}

// An ellipsized caption wider than its area less its inner borders keeps the whole glyphs that leave room for three
// dots (a space before them goes too) and is centred by that width; one that fits, or one not ellipsized, is drawn
// whole.
TEST_F(CaptionText, AnEllipsizedLineTooWideEndsInDots)
{
    caption.area[2] = 40.0;
    caption.alignment = CCaptionText::kAlignCenter;
    caption.isEllipsized = true;
    const struct
    {
        const char* text;
        double margin;
        const char* shown;
    } cases[] = {
        // Dots 6 + 6 + 7 wide: at most 21 pixels of glyphs (letters 6, the arrow 8) before them, 15 inside borders
        // of 3.
        {"Long names", 0.0, "Lon..."},
        {"ab cdefghij", 0.0, "ab..."},
        {"Long names", 3.0, "Lo..."},
        {"Fits", 0.0, "Fits"},
        {"[IMG=is.button#ArrowSm]bcdefgh", 0.0, "[IMG=is.button#ArrowSm]bc..."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        caption.leftMargin = caption.rightMargin = c.margin;
        measureAndPaint(c.text);
        EXPECT_EQ(ulm_test::text8(caption.shownText()), c.shown);
        ASSERT_FALSE(caption.records.isEmpty());
        const CaptionDrawRecord& last = caption.records[caption.records.count() - 1];
        EXPECT_LE(last.x + 7, 10 + 40 - c.margin);
        EXPECT_GE(caption.records[0].x, 10 + c.margin);
    }
    caption.isEllipsized = false;
    caption.leftMargin = caption.rightMargin = 0.0;
    measureAndPaint("Long names");
    EXPECT_EQ(caption.records.count(), 10);
}

TEST_F(CaptionText, ShadowPasses)
{
    caption.scale = 2.0;
    caption.shadowColorSlot = 1;
    measureAndPaint("a");
    // Four outline passes, glow passes at 0.75 and 1.5, then the text.
    ASSERT_EQ(caption.records.count(), 7);
    const int32_t xs[7] = {9, 10, 11, 10, 11, 12, 10};
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(caption.records[i].x, xs[i]) << i;
    EXPECT_EQ(caption.records[1].y + 1, caption.records[6].y);
    EXPECT_EQ(caption.records[0].record->ramp, caption.records[5].record->ramp);
    EXPECT_NE(caption.records[0].record->ramp, caption.records[6].record->ramp);

    caption.scale = 1.0;
    measureAndPaint("a");
    EXPECT_EQ(caption.records.count(), 6);
}

TEST_F(CaptionText, WithoutAFontNothingIsPrepared)
{
    measureAndPaint("a");
    ASSERT_EQ(caption.records.count(), 1);
    caption.fontObject = nullptr;
    double width = 1.0, height = 1.0;
    caption.measure(width, height, false);
    EXPECT_EQ(width, 0.0);
    EXPECT_EQ(height, 0.0);
    EXPECT_FALSE(caption.paint());
    EXPECT_EQ(caption.records.count(), 1);
}

TEST_F(CaptionText, DrawImagesDrawsTheRecordsIntoTheSector)
{
    measureAndPaint("ab");
    TextCanvas canvas(40, 20, 0, 20);
    caption.drawImages(canvas.context);
    const uint32_t ink = CRaster::resolveColor(*paletteColour("PanelText"), 255);
    // Baseline at 20 + 10: the glyph box covers rows 20..29 of the window, x 11..14.
    EXPECT_EQ(canvas.at(11, 0), ink);
    EXPECT_EQ(canvas.at(14, 9), ink);
    EXPECT_EQ(canvas.at(10, 5), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.at(11, 10), 0xFFFFFFFFu);
}

} // namespace

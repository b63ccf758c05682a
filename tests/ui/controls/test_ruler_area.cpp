// The ruler area: its text colour slot, and the preparation and painting of the captions it owns.
#include <gtest/gtest.h>

#include "UI/CCaptionText.h"
#include "UI/CRaster.h"
#include "UI/CViewColorSlot.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CRulerArea.h"
#include "text_view_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace texttest;

namespace {

// Loads a decorative, click-through overlay area into a rendered window and keeps pointers to it
// and to the test font. A test adds captions with addCaption(), calls prepare() and then paints
// into a TextCanvas, in that order, because painting uses the records that preparation leaves on
// each caption.
struct RulerArea : TextViewFixture
{
    void SetUp() override
    {
        std::vector<Node> colours = textColours();
        // The palette key is the area's "color" prefix followed by its "text-color" slot:
        // "RulerLabel" + "Text". textPixel() looks up the same key, so the two must stay in step.
        colours.push_back(painttest::sceneColour("RulerLabelText", "202020"));
        ASSERT_NE(load(renderedWindow({Node{"ui:ruler-area",
                                            "area",
                                            {{"placement", "window-overlay"},
                                             {"is-decorative", "true"},
                                             {"is-click-through", "true"},
                                             {"color", "RulerLabel"},
                                             {"text-color", "Text"},
                                             {"font-name", "shared::font.test"}}}},
                                      {}, colours)),
                  nullptr)
            << lastError;
        area = view<CRulerArea>("ui.root.area");
        ASSERT_NE(area, nullptr);
        font = dynamic_cast<const CFontObject*>(CObject::getSharedRoot()->findObject(CString("font.test")));
        ASSERT_NE(font, nullptr);
    }

    // A caption as the ruler places one: owned by the area, top-left at (x, y).
    CCaptionText* addCaption(const char* text, double x, double y, bool withFont = true)
    {
        // addNew() leaves the caption with the area, so the returned pointer is borrowed and dies
        // when the list is trimmed.
        CCaptionText* caption = area->getCaptions().addNew();
        caption->view = area;
        caption->fontObject = withFont ? font : nullptr;
        caption->text = CString(text);
        // Measuring fills textWidth and textHeight, which the box below takes as its size, so it
        // has to come after the font and text are set.
        caption->measure(caption->textWidth, caption->textHeight, false);
        const double box[4] = {x, y, caption->textWidth, caption->textHeight};
        std::copy(box, box + 4, caption->area);
        return caption;
    }

    // Runs one frame's preparation: recycle the draw records, let the area prepare its captions,
    // then prepare the shared data. The last step runs even if a caption failed; only the area's
    // own result is returned.
    bool prepare()
    {
        area->getWindowSharedData()->drawRecords().recycleFrame();
        const bool prepared = area->preparePaint();
        area->getWindowSharedData()->prepare(0);
        return prepared;
    }

    uint32_t textPixel() const { return CRaster::resolveColor(*paletteColour("RulerLabelText"), 255); }

    CRulerArea* area = nullptr;
    const CFontObject* font = nullptr;
};

TEST_F(RulerArea, TextColorNamesTheFirstSlot)
{
    const CViewColors* colours = area->getColors();
    ASSERT_NE(colours, nullptr);
    ASSERT_GE(colours->stateSlotNames().count(), 1);
    EXPECT_EQ(ulm_test::text8(colours->stateSlotNames()[0]), "Text");
    EXPECT_EQ(ulm_test::text8(colours->prefix()), "RulerLabel");
}

TEST_F(RulerArea, WithoutCaptionsNothingIsPainted)
{
    EXPECT_TRUE(prepare());
    TextCanvas canvas(300, 200);
    area->paint(canvas.context);
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 300; ++x)
            ASSERT_EQ(canvas.at(x, y), 0xFFFFFFFFu) << x << ", " << y;
}

TEST_F(RulerArea, CaptionsArePreparedAndPaintedInTheTextColour)
{
    CCaptionText* first = addCaption("-6", 10, 20);
    CCaptionText* second = addCaption("12", 100, 50);
    ASSERT_TRUE(prepare());
    // One record per character: "-6" and "12" have two each.
    EXPECT_EQ(first->records.count(), 2);
    EXPECT_EQ(second->records.count(), 2);

    TextCanvas canvas(300, 200);
    area->paint(canvas.context);
    // Each glyph is a 5 x 10 box with one pixel of air on its left, hanging from the top of the caption's box.
    EXPECT_EQ(canvas.at(12, 25), textPixel());
    // The caption starts at x = 100, its first glyph covers 101 to 105 and rows 50 to 59, so (102,
    // 55) lies inside it.
    EXPECT_EQ(canvas.at(102, 55), textPixel());
    // Column 10 is the pixel of air before the first glyph.
    EXPECT_EQ(canvas.at(10, 25), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.at(60, 25), 0xFFFFFFFFu);
}

TEST_F(RulerArea, PreparationStopsAtTheFirstCaptionThatFails)
{
    CCaptionText* first = addCaption("1", 10, 20);
    addCaption("2", 40, 20, false); // no font: it cannot prepare
    CCaptionText* third = addCaption("3", 70, 20);
    EXPECT_FALSE(prepare());
    EXPECT_EQ(first->records.count(), 1);
    // The third caption has a font but comes after the failing one, so it is never reached and
    // keeps no records.
    EXPECT_EQ(third->records.count(), 0);

    // The area owns its captions: trimming them as the ruler does frees them.
    area->getCaptions().setSize(1);
    // Only the first caption is left, so nothing can fail any more. The second and third pointers
    // dangle from here on.
    EXPECT_TRUE(prepare());
}

TEST_F(RulerArea, ViewErrorsOfInitArePassedOn)
{
    // The shared colour path leads to no object, so the load as a whole yields null. The two
    // checks below want both the original message and the ruler area's source location in the
    // error.
    EXPECT_EQ(load(renderedWindow({Node{"ui:ruler-area", "bad", {{"shared-color", "ui.root.nothing"}}}})), nullptr);
    EXPECT_NE(lastError.find("Unable to find shared color."), std::string::npos) << lastError;
    EXPECT_NE(lastError.find("UI/Controls/CRulerArea"), std::string::npos) << lastError;
}

} // namespace

// The text view's painting into small canvases: bars and glyph colours of a list, the colour fallbacks, the
// eight-layer limit, the removal glyph and the text it cuts, the rows a scrolled view prepares, sub-list arrows,
// painting one prepared frame from several threads, and a snapshot of a wrapped text, a list and a caption.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Platform/PngWriter.h"
#include "UI/CCaptionText.h"
#include "Other/CImageSet.h"
#include "UI/CRaster.h"
#include "UI/CViewColorSlot.h"
#include "UI/Resources/CImageSetObject.h"
#include "text_view_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace texttest;

#ifndef ULM_TEST_SNAPSHOT_DIR
#define ULM_TEST_SNAPSHOT_DIR (::testing::TempDir() + "snapshots") // never the working folder
#endif

namespace {

struct TextViewPaint : TextViewFixture
{
    // The pixel a full-coverage glyph or an opaque fill leaves in a colour.
    uint32_t ink(const char* colour) const { return CRaster::resolveColor(*paletteColour(colour), 255); }

    // A list of three paragraphs with the list colours, spacing 0, at the window's top-left corner.
    RecordingTextView* loadList(Node::Attrs extra = {})
    {
        Node::Attrs attrs{{"is-paragraph-selectable", "true"},  {"is-paragraph-hoverable", "true"},
                          {"paragraph-spacing", "0"},            {"paragraph-hover-color", "Hover"},
                          {"paragraph-select-color", "Select"}, {"paragraph-select-text-color", "SelectText"}};
        for (auto& a : extra)
        {
            bool replaced = false;
            for (auto& b : attrs)
                if (b.first == a.first)
                {
                    b.second = a.second;
                    replaced = true;
                }
            if (!replaced)
                attrs.push_back(a);
        }
        RecordingTextView* v = loadViews({textView("list", attrs)});
        if (!v)
            return nullptr;
        CTextWrapper& engine = *v->getTextWrapper();
        engine.clearParagraphs();
        for (const char* text : {"alpha", "beta", "gamma"})
            engine.addParagraph(CString(text));
        refill(v);
        return v;
    }
};

TEST_F(TextViewPaint, ListBarsAndGlyphColours)
{
    RecordingTextView* v = loadList();
    ASSERT_NE(v, nullptr) << lastError;
    CTextWrapper& engine = *v->getTextWrapper();
    ASSERT_TRUE(engine.selectParagraph(1));
    engine.hover(false, 3.0, 30.0);
    ASSERT_EQ(engine.getHoveredParagraph(), 2);
    TextCanvas canvas(200, 40);
    paint(v, canvas);
    // Rows are 13 high: the text's first pixel column is 1 (the glyph's air), its box 10 high above the baseline
    // at 10 in each row.
    EXPECT_EQ(canvas.at(1, 5), ink("PanelText"));
    EXPECT_EQ(canvas.at(0, 5), CRaster::kWhite);
    EXPECT_EQ(canvas.at(0, 13 + 5), ink("PanelSelect"));
    EXPECT_EQ(canvas.at(1, 13 + 5), ink("PanelSelectText"));
    EXPECT_EQ(canvas.at(0, 26 + 5), ink("PanelHover"));
    EXPECT_EQ(canvas.at(1, 26 + 5), ink("PanelText"));
    EXPECT_EQ(canvas.at(150, 26 + 5), ink("PanelHover"));

    // Hovering the selected paragraph: no hover bar over the selected one.
    engine.hover(false, 3.0, 16.0);
    TextCanvas again(200, 40);
    paint(v, again);
    EXPECT_EQ(again.at(0, 13 + 5), ink("PanelSelect"));
    EXPECT_EQ(again.at(0, 26 + 5), CRaster::kWhite);
}

// With a gap between paragraphs the bars cover each paragraph's row, not the gap above it: the selected and the
// hovered bar start and end with the rows of their text, and a change of selection repaints those rows.
TEST_F(TextViewPaint, BarsCoverTheRowsBelowTheSpacing)
{
    RecordingTextView* v = loadList({{"paragraph-spacing", "4"}});
    ASSERT_NE(v, nullptr) << lastError;
    CTextWrapper& engine = *v->getTextWrapper();
    ASSERT_TRUE(engine.selectParagraph(1));
    // Rows of 13 with gaps of 4: 0-12, 17-29, 34-46.
    engine.hover(false, 3.0, 40.0);
    ASSERT_EQ(engine.getHoveredParagraph(), 2);
    TextCanvas canvas(200, 50);
    paint(v, canvas);
    for (const auto& [y, colour] : {std::pair{13, "white"}, std::pair{16, "white"}, std::pair{17, "PanelSelect"},
                                    std::pair{29, "PanelSelect"}, std::pair{30, "white"}, std::pair{33, "white"},
                                    std::pair{34, "PanelHover"}, std::pair{46, "PanelHover"}})
        EXPECT_EQ(canvas.at(150, y), std::string(colour) == "white" ? CRaster::kWhite : ink(colour)) << y;
    EXPECT_EQ(engine.getRowsTop(0), 0.0);
    EXPECT_EQ(engine.getRowsTop(2), 34.0);
}

TEST_F(TextViewPaint, ColourFallbacks)
{
    struct Case
    {
        const char* hover;
        const char* selectText;
        const char* text;
        bool bar;
        const char* selectedInk; // null: nothing drawn
    };
    for (const Case& c : {Case{"Hover", "SelectText", "Text", true, "PanelSelectText"},
                          // No hover colour: no selected bar, the glyphs keep the select-text colour.
                          Case{"", "SelectText", "Text", false, "PanelSelectText"},
                          // No select-text colour: the text colour; neither: the glyphs are left out.
                          Case{"Hover", "", "Text", true, "PanelText"}, Case{"Hover", "", "", true, nullptr}})
    {
        RecordingTextView* v = loadList({{"paragraph-hover-color", c.hover},
                                         {"paragraph-select-text-color", c.selectText},
                                         {"text-color", c.text}});
        ASSERT_NE(v, nullptr) << lastError;
        ASSERT_TRUE(v->getTextWrapper()->selectParagraph(0));
        TextCanvas canvas(200, 40);
        paint(v, canvas);
        const uint32_t background = c.bar ? ink("PanelSelect") : CRaster::kWhite;
        EXPECT_EQ(canvas.at(0, 5), background) << c.hover << "/" << c.selectText << "/" << c.text;
        EXPECT_EQ(canvas.at(1, 5), c.selectedInk ? ink(c.selectedInk) : background)
            << c.hover << "/" << c.selectText << "/" << c.text;
    }
}

TEST_F(TextViewPaint, AGlyphGivesAtMostEightLayers)
{
    RecordingTextView* v = loadViews({textView("a", {{"title", "x[IMG=is.many#Many]"}})});
    ASSERT_NE(v, nullptr) << lastError;
    layout();
    TextCanvas canvas(200, 40);
    paint(v, canvas);
    const auto& rows = v->getRowDrawCache();
    ASSERT_EQ(rows.count(), 1);
    ASSERT_EQ(rows[0]->glyphs.count(), 2);
    EXPECT_EQ(rows[0]->glyphs[0].layerCount, 1);
    EXPECT_EQ(rows[0]->glyphs[1].layerCount, 8);
    for (int32_t j = 0; j < 8; ++j)
        EXPECT_NE(rows[0]->glyphs[1].layers[j], nullptr) << j;
}

TEST_F(TextViewPaint, TheRemovalGlyphCutsTheTextUnderIt)
{
    RecordingTextView* v = loadList({{"is-paragraph-removable", "true"},
                                     {"remove-paragraph-image-set", "shared::is.button"},
                                     {"remove-paragraph-glyph", "IconLMB"}});
    ASSERT_NE(v, nullptr) << lastError;
    CTextWrapper& engine = *v->getTextWrapper();
    engine.setParagraphText(0, CString("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"));
    engine.hover(false, 3.0, 3.0);
    TextCanvas canvas(200, 40);
    paint(v, canvas);

    // 12 x 16 glyph, 4 pixels from the bar's right end; rows of the hovered paragraph lose their text from
    // 16 pixels before it.
    const CIntRect& place = v->getRemoveGlyphPlace();
    EXPECT_EQ(place.x, 200 - 12 - 4);
    EXPECT_EQ(place.w, 12);
    EXPECT_EQ(place.h, 16);
    EXPECT_EQ(place.y, -2); // R((13 - 16) / 2)
    EXPECT_EQ(canvas.at(163, 5), ink("PanelText"));  // the glyph at 162
    EXPECT_EQ(canvas.at(175, 5), ink("PanelHover")); // the glyph at 174 is cut
    EXPECT_EQ(canvas.at(190, 5), ink("PanelText"));  // the removal glyph, in the text colour

    // Over the selected paragraph it takes the select-text colour.
    ASSERT_TRUE(engine.selectParagraph(0));
    TextCanvas selected(200, 40);
    paint(v, selected);
    EXPECT_EQ(selected.at(190, 5), ink("PanelSelectText"));
}

TEST_F(TextViewPaint, AScrolledViewPreparesTheRowBegunAboveItsTop)
{
    RecordingTextView* v = loadViews({textView("a", {{"is-scrollable", "1"}, {"height", "20"},
                                                    {"paragraph-spacing", "0"}})});
    ASSERT_NE(v, nullptr) << lastError;
    CTextWrapper& engine = *v->getTextWrapper();
    for (const char* text : {"b", "c", "d", "e"})
        engine.addParagraph(CString(text));
    refill(v);
    ASSERT_DOUBLE_EQ(v->getAttrDouble("ratio-y"), 20.0 / 65.0);
    // 0.3 of 65 pixels: the visible top lies at 19.5, inside the row from 13 to 26.
    EXPECT_EQ(set(v, "offset-y", "0.3"), "");
    layout();
    TextCanvas canvas(200, 40);
    paint(v, canvas);
    const auto& rows = v->getRowDrawCache();
    ASSERT_EQ(rows.count(), 3);
    EXPECT_EQ(rows[0]->top, 13.0);
    EXPECT_EQ(rows[2]->top, 39.0);
    // Row 1's glyph ends at its baseline, 3 pixels into the view.
    EXPECT_EQ(canvas.at(1, 2), ink("PanelText"));
    EXPECT_EQ(canvas.at(1, 3), CRaster::kWhite);
}

TEST_F(TextViewPaint, SubListArrowsTakeTheRowTextColour)
{
    RecordingTextView* v = loadList();
    ASSERT_NE(v, nullptr) << lastError;
    auto* set = dynamic_cast<CImageSetObject*>(CObject::getSharedRoot()->findObject(CString("is.button")));
    ASSERT_NE(set, nullptr);
    CImageSet& images = *set->getImageSet();
    v->useArrow(images.getImage(images.findRange(CString("DynListArrow")))->layers[0]);
    TextCanvas canvas(200, 40);
    paint(v, canvas);
    const auto& rows = v->getRowDrawCache();
    ASSERT_EQ(rows.count(), 3);
    EXPECT_FALSE(rows[0]->hasArrow);
    ASSERT_TRUE(rows[1]->hasArrow);
    // 10 x 8 at the right end of the content, centred in the 13 pixel row.
    EXPECT_EQ(rows[1]->arrowX, 190);
    EXPECT_EQ(rows[1]->arrowY, 13 + 3);
    EXPECT_EQ(canvas.at(195, 13 + 5), ink("PanelText"));
}

TEST_F(TextViewPaint, OnePreparedFrameFromThreeThreads)
{
    RecordingTextView* v = loadList();
    ASSERT_NE(v, nullptr) << lastError;
    ASSERT_TRUE(v->getTextWrapper()->selectParagraph(1));
    TextCanvas whole(200, 40);
    paint(v, whole);

    // Three sectors of the same frame, painted at once; together they give the picture painted whole.
    TextCanvas parts[3] = {TextCanvas(70, 40, 0, 0), TextCanvas(70, 40, 70, 0), TextCanvas(60, 40, 140, 0)};
    std::vector<std::thread> threads;
    for (TextCanvas& part : parts)
        threads.emplace_back([v, &part] { v->paint(part.context); });
    for (std::thread& t : threads)
        t.join();
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 200; ++x)
        {
            const TextCanvas& part = parts[x < 70 ? 0 : x < 140 ? 1 : 2];
            ASSERT_EQ(part.at(x - part.context.originX, y), whole.at(x, y)) << x << "," << y;
        }
}

// A wrapped text, a list with a selected and a hovered paragraph and a caption with a shadow, at window scale
// 1 and 2, written to the snapshot folder to be looked at.
TEST_F(TextViewPaint, Snapshot)
{
    for (double scale : {1.0, 2.0})
    {
        ASSERT_NE(loadViews({textView("wrapped", {{"title", "A wrapped text breaks its rows at the spaces between "
                                                            "words, [C1]coloured[/C1] and [C2]coloured[/C2] words "
                                                            "among them."},
                                                  {"is-text-wrapped", "true"},
                                                  {"width", "160"}}),
                             textView("list", {{"is-paragraph-selectable", "true"},
                                               {"is-paragraph-hoverable", "true"},
                                               {"paragraph-spacing", "2"},
                                               {"paragraph-hover-color", "Hover"},
                                               {"paragraph-select-color", "Select"},
                                               {"paragraph-select-text-color", "SelectText"},
                                               {"width", "160"}}),
                             Node{"ui:view", "caption", {{"placement", "top"}, {"width", "160"}, {"height", "20"}}}}),
                  nullptr)
            << lastError;
        setScale(scale);
        auto* list = view<RecordingTextView>("ui.root.list");
        CTextWrapper& engine = *list->getTextWrapper();
        engine.clearParagraphs();
        for (const char* text : {"First preset", "Second preset", "[N/A]Not available", "Fourth [IMG=is.button#ArrowSm]"})
            engine.addParagraph(CString(text));
        refill(list);
        ASSERT_TRUE(engine.selectParagraph(1));
        engine.hover(false, 5.0 * scale, list->getTextWrapper()->getParagraph(3).top + 3.0 * scale);

        const int32_t w = int32_t(200 * scale), h = int32_t(150 * scale);
        TextCanvas canvas(w, h);
        for (const char* name : {"ui.root.wrapped", "ui.root.list"})
        {
            auto* v = view<CTextView>(name);
            v->getWindowSharedData()->drawRecords().recycleFrame();
            v->prepareForPaint(emptyString());
            v->preparePaint();
            v->getWindowSharedData()->prepare(0);
            canvas.context.clip = CIntRect{0, 0, w, h};
            ASSERT_TRUE(CView::intersectClip(*v->drawRegion(0), 0, 0, CIntRect{0, 0, w, h}, canvas.context.clip));
            v->paint(canvas.context);
        }
        CView* owner = view("ui.root.caption");
        owner->getColors()->setStateSlotName(0, CString("Text"));
        owner->getColors()->setStateSlotName(1, CString("Select"));
        CCaptionText caption;
        caption.view = owner;
        caption.fontObject = dynamic_cast<const CFontObject*>(CObject::getSharedRoot()->findObject(CString("font.test")));
        caption.text = CString("Caption [IMG=is.button#ArrowSm:Action] with shadow");
        caption.shadowColorSlot = 1;
        caption.scale = scale;
        const double* total = owner->lastTotalRect();
        for (int32_t i = 0; i < 4; ++i)
            caption.area[i] = total[i];
        caption.measure(caption.textWidth, caption.textHeight, false);
        ASSERT_TRUE(caption.paint());
        canvas.context.clip = CIntRect{0, 0, w, h};
        caption.drawImages(canvas.context);

        const std::filesystem::path dir = ULM_TEST_SNAPSHOT_DIR;
        std::filesystem::create_directories(dir);
        const std::string file = (dir / ("textviews@" + std::to_string(int(scale)) + "x.png")).string();
        EXPECT_EQ(platform::writePng(file.c_str(), canvas.target.pixels(), w, h, canvas.target.stride()),
                  0);
    }
}

} // namespace

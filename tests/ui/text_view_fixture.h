// The text view suites' fixture: the view fixture with the test typefaces and image sets in the shared tree (plus
// "is.many", one image of twelve layers), a recording text view class, windows of text views given the attributes
// every text view of the interface description carries, and a canvas to paint a view into.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Other/CColor.h"
#include "Other/CGfxCreators.h"
#include "UI/CDrawRecordPool.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLinearBitmap.h"
#include "UI/CPaintContext.h"
#include "UI/CTextView.h"
#include "UI/CWindowSharedData.h"
#include "ui/text_font_support.h"
#include "view_paint_scene.h"
#include "view_test_support.h"

namespace texttest {

// "test:textview-rec": counts content updates, source connections and the events it hears ("heard").
class RecordingTextView : public ulm::CTextView
{
public:
    static ulm::CObject* create() { return new RecordingTextView; }
    static void setupClass(ulm::CClassRecord& record)
    {
        CTextView::setupClass(record);
        ULM_BIND_EVENT(record, "Test/RecordingTextView", RecordingTextView, "heard", onHeard);
    }

    ulm::CError* updateContentSize() override
    {
        ++contentUpdates;
        return CTextView::updateContentSize();
    }
    ulm::CError* onHeard()
    {
        ++heard;
        return nullptr;
    }
    // Paragraph 1 opens a sub-list, with the arrow of "is.button#DynListArrow".
    bool opensSubList(int32_t paragraph) override { return withArrows && paragraph == 1; }
    void useArrow(ulm::CImageLayer* layer)
    {
        m_arrowLayer = layer;
        withArrows = true;
    }

    int contentUpdates = 0;
    int heard = 0;
    bool withArrows = false;

protected:
    ulm::CError* connectTextSource() override
    {
        ++sourceConnections;
        return nullptr;
    }

public:
    int sourceConnections = 0;
};

inline const ulm::CCreatorRow kTextViewRows[] = {
    {"test:textview-rec", &RecordingTextView::create, &RecordingTextView::setupClass},
    {"", nullptr, nullptr},
};
inline const ulm::CCreatorArea kTextViewArea = {
    "ui-textview-test", {kTextViewRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// A canvas of its own: a white target and a context over all of it at window origin (x, y).
struct TextCanvas
{
    explicit TextCanvas(int32_t w, int32_t h, int32_t x = 0, int32_t y = 0)
    {
        EXPECT_EQ(target.setSize(w, h, true), nullptr);
        for (int32_t row = 0; row < h; ++row)
            for (int32_t col = 0; col < w; ++col)
                target.row(row)[col] = 0xFFFFFFFFu;
        context.originX = x;
        context.originY = y;
        context.width = w;
        context.height = h;
        context.clip = ulm::CIntRect{0, 0, w, h};
        context.target = &target;
        context.opacityLayer = &layers[0];
        context.fromLookLayer = &layers[1];
        context.toLookLayer = &layers[2];
    }
    uint32_t at(int32_t x, int32_t y) const { return target.row(y)[x]; }

    ulm::CLinearBitmap target;
    ulm::CLinearBitmap layers[3];
    ulm::CPaintContext context;
};

class TextViewFixture : public uitest::ViewFixture
{
public:
    static void SetUpTestSuite()
    {
        for (ulm::CError* e : {ulm::CClassRegistry::addArea(kTextViewArea), ulm::addGfxCreators()})
            ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        ViewFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ViewFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(ulm::getGfxCreatorArea());
        ulm::CClassRegistry::removeArea(kTextViewArea);
        ulm::CClassRegistry::instance().reset();
    }

    TextViewFixture()
    {
        addTextResources(resources);
        // The test typeface again, its glyphs hanging from the baseline as a real face's do (a box 5 wide and
        // 10 high above the pen's baseline, one pixel of air on its left).
        const char* styles[5] = {"bold", "bold-italic", "italic", "regular", "superscript"};
        for (int32_t style = 0; style < 5; ++style)
        {
            settest::Layer layer = glyphLayer(kAdvance[style], 5, 10);
            layer.originY = -10;
            settest::Bytes coverage;
            for (int32_t y = 0; y < 10; ++y)
                for (int32_t x = 0; x < 5; ++x)
                    coverage.push_back(x == 0 ? 0 : 255);
            // Raw rows, so that windows at other scales draw resampled copies.
            layer.encoded = 0;
            layer.block = coverage;
            std::vector<settest::Image> images;
            for (uint32_t c = 32; c <= 126; ++c)
                images.push_back({c, {layer}});
            if (style == ulm::CFontObject::kRegular)
                images.push_back({164, {layer}});
            resources.blobs[std::string("TextViewFonts/") + styles[style] + ".fnt"] = settest::str(
                settest::fontFile(settest::setFile(settest::payload({}, images)), {kAscent, kDescent, 1.0, kHeight}));
        }
        // One image of twelve layers, colour slots 0..11.
        std::vector<settest::Layer> layers;
        for (int32_t i = 0; i < 12; ++i)
        {
            settest::Layer l = glyphLayer(0.0, 4, 4);
            l.slot = i;
            layers.push_back(l);
        }
        resources.blobs["TextSets/many.is"] = settest::str(settest::setFile(settest::payload({{"Many", 0, 0}}, {{0, layers}})));
        resources.blobs["TextViewShared.xml"] = xmltest::compile(Node{"", "", {}, {
            Node{"core:object", "font", {}, {Node{"font", "test", {}, fontStyles()}}},
            Node{"core:object", "is", {}, {
                Node{"imageset", "button", {{"file", "TextSets/button.is"}}},
                Node{"imageset", "many", {{"file", "TextSets/many.is"}}},
            }},
        }});
        ulm::CApplication::destroySharedObject();
        ulm::CError* e = ulm::CApplication::initSharedObject(CString("TextViewShared.xml"));
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        ulm::CError::release(e);
    }

    static std::vector<Node> fontStyles()
    {
        const char* names[5] = {"bold", "bold-italic", "italic", "regular", "superscript"};
        std::vector<Node> styles;
        for (const char* name : names)
            styles.push_back(Node{"core:object", name,
                                  {{"is-font-style", "true"}, {"file", std::string("TextViewFonts/") + name + ".fnt"}}});
        return styles;
    }

    // A text view with the attributes the interface description gives every text view, overridden by attrs; it
    // sits at the top of the window, 200 pixels wide, as high as its text unless attrs say otherwise.
    static Node textView(const char* name, Node::Attrs attrs = {}, const char* tag = "test:textview-rec")
    {
        Node::Attrs all = std::move(attrs);
        const Node::Attrs defaults{{"font-name", "shared::font.test"},
                                   {"text-color", "Text"},
                                   {"text-color1", "Text1"},
                                   {"text-color2", "Text2"},
                                   {"paragraph-spacing", "10"},
                                   {"text-alignment", "left"},
                                   {"text-alignment-v", "top"},
                                   {"disabled-paragraph-opacity", "0.33"},
                                   {"is-read-only", "true"},
                                   {"value-list-manual-tag", "ui:value-list-manual"},
                                   {"selected-paragraph", "-1"},
                                   {"placement", "top"},
                                   {"alignment-h", "left"},
                                   {"width", "200"},
                                   {"height", "compact"}};
        for (const auto& [key, value] : defaults)
        {
            bool given = false;
            for (const auto& attr : all)
                given = given || attr.first == key;
            if (!given)
                all.emplace_back(key, value);
        }
        return Node{tag, name, std::move(all)};
    }

    // The palette colours the text views name (with the views' "Panel" prefix).
    static std::vector<Node> textColours()
    {
        return {painttest::sceneColour("PanelText", "202020"),       painttest::sceneColour("PanelText1", "c02020"),
                painttest::sceneColour("PanelText2", "2020c0"),      painttest::sceneColour("PanelHover", "d0d0ff"),
                painttest::sceneColour("PanelSelect", "3050a0"),     painttest::sceneColour("PanelSelectText", "f0f0f0"),
                painttest::sceneColour("Disabled", "808080"),       painttest::sceneColour("DisabledText", "a0a0a0"),
                painttest::sceneColour("Action", "20a020")};
    }

    // Loads a rendered window holding the views and returns the first one.
    RecordingTextView* loadViews(std::vector<Node> views, Node::Attrs rootAttrs = {})
    {
        const std::string first = views.empty() ? std::string() : views.front().name;
        if (!load(renderedWindow(std::move(views), std::move(rootAttrs), textColours())))
            return nullptr;
        return view<RecordingTextView>(("ui.root." + first).c_str());
    }

    const ulm::CColor* paletteColour(const char* name) const
    {
        auto* palette = view<ulm::CDynamicPalette>("ui.palette");
        return palette ? palette->findColor(CString(name), 0.0) : nullptr;
    }

    // Runs the layout run of the window now.
    void layout()
    {
        ulm::CError* e = rootView()->requestViewAreaUpdate();
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        ulm::CError::release(e);
    }

    // After paragraphs were given to the engine directly: the view measures them and the window lays out.
    void refill(ulm::CTextView* v)
    {
        ulm::CError* e = v->updateContentSize();
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        ulm::CError::release(e);
        layout();
    }

    // The window's visual scale becomes scale.
    void setScale(double scale)
    {
        ulm::CViewArea& root = *rootView()->getArea();
        root.scaleRecord()->visualScale = scale;
        root.scaleRecord()->invVisualScale = 1.0 / scale;
        root.setScale(scale, 1.0);
    }

    // Hands the records of the last frame back, prepares the view and paints it into the canvas.
    void paint(ulm::CTextView* v, TextCanvas& canvas)
    {
        v->getWindowSharedData()->drawRecords().recycleFrame();
        v->prepareForPaint(ulm::emptyString());
        v->isPrepared = v->preparePaint();
        v->getWindowSharedData()->prepare(0);
        v->paint(canvas.context);
    }

    painttest::SceneResources resources;
};

} // namespace texttest

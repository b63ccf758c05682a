// The control suites' fixture: the text views' fixture with a shared tree holding its test typeface
// ("shared::font.test", regular advance 6.5, line 13, glyphs as raw rows) and small image sets made in memory, a
// palette with the colours the controls name, painting as the renderer does, and golden pictures.
//
// "shared::is.frame", a nine-piece set: range "Normal" frames 0..8, range "Active" frames 9..17, the same sizes.
// Each frame is one raw layer of format 2 (tone and alpha, colour slot 0) of one tone, full alpha:
//   frame  piece         size    tone (Normal / Active)
//   0      bottom edge   3 x 7   20 / 30
//   1      left edge     6 x 3   45 / 55
//   2      right edge    8 x 2   70 / 80
//   3      top edge      4 x 6   95 / 105
//   4      bottom-left   5 x 4   120 / 130
//   5      bottom-right  8 x 7   145 / 155
//   6      top-left      6 x 5   170 / 180
//   7      top-right     7 x 6   195 / 205
//   8      centre        5 x 5   220 / 230
// So left width L = 6, right width R = 8, top height T = 6, bottom height B = 7 at scale 1.
// "shared::is.pic": range "Dot" frame 0 (10 x 6, tone 200), range "Bar" frame 1 (4 x 3, tone 100).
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
#include "UI/CRaster.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CPicture.h"
#include "ui/text_view_fixture.h"

namespace controltest {

using ulm::CString;
using xmltest::Node;

// Frame k of the nine-piece set: width, height, tone in range "Normal" (the "Active" tone is 10 more).
struct SPieceFrame
{
    int32_t width;
    int32_t height;
    int32_t tone;
};
inline constexpr SPieceFrame kPieceFrames[9] = {{3, 7, 20},   {6, 3, 45},   {8, 2, 70},   {4, 6, 95},   {5, 4, 120},
                                                {8, 7, 145},  {6, 5, 170},  {7, 6, 195},  {5, 5, 220}};

// One raw layer of format 2 of one tone.
inline settest::Layer toneLayer(int32_t width, int32_t height, int32_t tone, int32_t slot = 0)
{
    settest::Layer l;
    l.slot = slot;
    l.scale = 1.0;
    l.width = width;
    l.height = height;
    l.originX = l.originY = 0;
    l.extraWidth = l.extraHeight = 0;
    l.align = 0;
    l.tone = tone;
    l.advance = 0.0;
    l.format = 2;
    l.encoded = 0;
    l.block.clear();
    for (int32_t i = 0; i < width * height; ++i)
    {
        l.block.push_back(uint8_t(tone));
        l.block.push_back(255);
    }
    return l;
}

// A palette colour of the given tone and opacity.
inline Node toneColour(const char* name, const char* tone, const char* opacity = "1")
{
    return Node{"ui:dynamic-color",
                name,
                {{"palette", "ui.palette"}, {"tone", tone}, {"opacity", opacity}, {"contrast", "0.5"}, {"gradient-size", "16"}}};
}

// A white canvas of its own and a context over all of it at window origin (x, y); at() reads canvas pixels.
using Canvas = texttest::TextCanvas;
inline constexpr uint32_t kWhite = 0xFFFFFFFFu;

// "test:frame-rec": a frame that counts caption changes (a class derived the way buttons derive).
class RecordingFrame : public ulm::CFrame
{
public:
    static ulm::CObject* create() { return new RecordingFrame; }
    ulm::CError* onCaptionChanged() override
    {
        ++captionChanges;
        return CFrame::onCaptionChanged();
    }
    int captionChanges = 0;
};

inline const ulm::CCreatorRow kControlTestRows[] = {
    {"test:frame-rec", &RecordingFrame::create, &ulm::CFrame::setupClass},
    {"", nullptr, nullptr},
};
inline const ulm::CCreatorArea kControlTestArea = {
    "ui-controls-test", {kControlTestRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

class ControlsFixture : public texttest::TextViewFixture
{
public:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ulm::CClassRegistry::addArea(kControlTestArea), nullptr);
        TextViewFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        TextViewFixture::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(kControlTestArea);
        ulm::CClassRegistry::instance().reset();
    }

    // The text fixture's shared tree again, with the control sets.
    ControlsFixture()
    {
        addSharedResources(resources);
        ulm::CApplication::destroySharedObject();
        ulm::CError* e = ulm::CApplication::initSharedObject(CString("ControlsShared.xml"));
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        ulm::CError::release(e);
    }

    // The frame and picture sets, with a shared description declaring them beside the text fixture's typeface.
    static void addSharedResources(xmltest::TestResources& blobs)
    {
        std::vector<settest::Image> frames;
        for (uint32_t k = 0; k < 18; ++k)
        {
            const SPieceFrame& f = kPieceFrames[k % 9];
            frames.push_back({k, {toneLayer(f.width, f.height, f.tone + (k >= 9 ? 10 : 0))}});
        }
        blobs.blobs["ControlSets/frame.is"] =
            settest::str(settest::setFile(settest::payload({{"Normal", 0, 8}, {"Active", 9, 17}}, frames)));
        blobs.blobs["ControlSets/pic.is"] = settest::str(settest::setFile(
            settest::payload({{"Dot", 0, 0}, {"Bar", 1, 1}}, {{0, {toneLayer(10, 6, 200)}}, {1, {toneLayer(4, 3, 100)}}})));
        blobs.blobs["ControlsShared.xml"] = xmltest::compile(Node{"", "", {}, {
            Node{"core:object", "font", {}, {Node{"font", "test", {}, fontStyles()}}},
            Node{"core:object", "is", {}, {
                Node{"imageset", "button", {{"file", "TextSets/button.is"}}},
                Node{"imageset", "frame", {{"file", "ControlSets/frame.is"}}},
                Node{"imageset", "pic", {{"file", "ControlSets/pic.is"}}},
            }},
        }});
    }

    // The colours the controls name, with the views' "Panel" prefix.
    static std::vector<Node> colours()
    {
        return {toneColour("Panel", "5a6470"),         toneColour("PanelText", "202020"),
                toneColour("PanelShadow", "c0c0c0"),   toneColour("Second", "c02020"),
                toneColour("Glass", "d0e0f0", "0.5"),   toneColour("Nearly", "d0e0f0", "0.995"),
                toneColour("Almost", "d0e0f0", "0.99"), toneColour("Disabled", "808080"),
                toneColour("DisabledText", "a0a0a0")};
    }

    // A frame with the attributes the interface description gives every frame, overridden by attrs, placed at
    // the top left of its parent.
    static Node frame(const char* name, Node::Attrs attrs, const char* tag = "ui:frame-base")
    {
        return withDefaults(Node{tag, name, std::move(attrs)},
                            {{"has-borders", "true"}, {"has-center", "true"}, {"has-corners-only", "false"},
                             {"is-fixed-frame", "false"}, {"is-ignore-color-opacity", "false"},
                             {"is-textured-background", "false"}, {"textured-background-offset-x", "0"},
                             {"second-layer-color", ""}, {"path-caption", ""}, {"image-set", "shared::is.frame"},
                             {"image-set-range", "Normal"}, {"placement", "top"}, {"alignment-h", "left"}});
    }

    // A caption as the product's captions are given, overridden by attrs.
    static Node caption(const char* name, Node::Attrs attrs)
    {
        return withDefaults(Node{"ui:caption", name, std::move(attrs)},
                            {{"font-name", "shared::font.test"}, {"text-color", "Text"}, {"shadow-color", ""},
                             {"right-side-gap", "2"}, {"text-alignment", "left"}, {"text-alignment-v", "center"},
                             {"width", "compact"}, {"height", "compact"}, {"placement", "top"},
                             {"alignment-h", "left"}});
    }

    // A picture as most of the product's pictures are given, overridden by attrs.
    static Node picture(const char* name, Node::Attrs attrs)
    {
        return withDefaults(Node{"ui:picture", name, std::move(attrs)},
                            {{"crop", "0"}, {"pic-alignment-h", "left"}, {"pic-alignment-v", "top"},
                             {"image-set", "shared::is.pic"}, {"image-set-range", "Dot"}, {"placement", "top"},
                             {"alignment-h", "left"}});
    }

    static Node withDefaults(Node node, const Node::Attrs& defaults)
    {
        for (const auto& [key, value] : defaults)
        {
            bool given = false;
            for (const auto& attr : node.attrs)
                given = given || attr.first == key;
            if (!given)
                node.attrs.emplace_back(key, value);
        }
        return node;
    }

    // Loads a rendered window (300 x 200 unless rootAttrs say otherwise) holding the views.
    bool loadViews(std::vector<Node> views, Node::Attrs rootAttrs = {})
    {
        return load(renderedWindow(std::move(views), std::move(rootAttrs), colours())) != nullptr;
    }

    // The pixel a full-alpha layer or an opaque fill leaves: entry `tone` of the colour's ramp.
    uint32_t ink(const char* colour, int32_t tone) const
    {
        return ulm::CRaster::resolveColor(*paletteColour(colour), tone);
    }

    // The window's visual scale becomes scale, laid out again.
    void scaleTo(double scale)
    {
        setScale(scale);
        layout();
    }

    // A new frame of draw records: the views prepare in order, on this thread.
    void prepare(const std::vector<ulm::CView*>& views)
    {
        rootView()->getWindowSharedData()->drawRecords().recycleFrame();
        for (ulm::CView* v : views)
        {
            v->prepareForPaint(ulm::emptyString());
            v->isPrepared = v->preparePaint();
        }
    }

    // Paints the prepared views into the canvas, each clipped to its visible rectangle, as the renderer does.
    static void paint(const std::vector<ulm::CView*>& views, Canvas& canvas)
    {
        const ulm::CIntRect bounds = canvas.context.clip;
        for (ulm::CView* v : views)
        {
            ulm::CIntRect clip;
            if (!v->isPrepared ||
                !ulm::CView::intersectClip(*v->drawRegion(0), canvas.context.originX, canvas.context.originY, bounds,
                                           clip))
                continue;
            canvas.context.clip = clip;
            v->drawWithOpacity(canvas.context);
        }
        canvas.context.clip = bounds;
    }

    void prepareAndPaint(const std::vector<ulm::CView*>& views, Canvas& canvas)
    {
        prepare(views);
        paint(views, canvas);
    }

};

// Region rectangle of a view (window pixels).
inline ulm::CIntRect regionRect(const ulm::CView* v, int32_t region)
{
    const ulm::SDrawRegion* r = v->drawRegion(region);
    return r ? r->ownRect : ulm::CIntRect{-1, -1, -1, -1};
}

// Compares the canvas with the golden picture tests/ui/controls/golden/<name>.png (RGB). A missing picture, or
// any picture when ULM_UPDATE_GOLDEN is set, is written there instead; on a difference the picture drawn goes
// to the snapshot folder beside the build's.
void expectGolden(const std::string& name, const Canvas& canvas);

} // namespace controltest

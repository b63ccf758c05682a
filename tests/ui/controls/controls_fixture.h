// The control suites' fixture: the text views' fixture (its classes, canvas and scale setting) with the shared
// tree of controls_resources.h (the test typeface and the frame and picture sets), the palette colours the controls
// name, a derived frame class, painting as the renderer does, and golden pictures.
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
#include "controls_resources.h"
#include "ui/text_view_fixture.h"

namespace controltest {

using ulm::CString;
using xmltest::Node;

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

    // The shared tree of the control resources in place of the text fixture's.
    ControlsFixture()
    {
        addControlResources(resources);
        ulm::CApplication::destroySharedObject();
        ulm::CError* e = ulm::CApplication::initSharedObject(CString("ControlsShared.xml"));
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        ulm::CError::release(e);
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
        return load(renderedWindow(std::move(views), std::move(rootAttrs), controlColours())) != nullptr;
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

// The view's drawing functions on small surfaces: opacity layers and look morphs, fills, lines, highlights,
// image-set frames (selection, alignment, tiling, tints), draw regions placed by controls, graph painters, the
// draw-record pool and painting sectors from several threads.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "UI/CDrawRecordPool.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGraphPainter.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewState.h"
#include "UI/CWindowSharedData.h"
#include "support/rt_counter.h"
#include "view_paint_scene.h"
#include "view_test_support.h"

using namespace ulm;
using namespace uitest;

namespace {

// "test:view-paint": fills region 1 with `fill`, or with `toFill` while the look range is "to", and notes what
// each paint saw.
class RegionPaintView : public CView
{
public:
    static CObject* create() { return new RegionPaintView; }

    struct Look
    {
        // Empty when the paint ran without a look range, which is how a view that is not morphing
        // is noted.
        std::string range;
        int32_t state;
        // Kept only to compare addresses; the surface belongs to the canvas.
        CLinearBitmap* target;
    };

    void paint(CPaintContext& context) override
    {
        // The range is a pointer that may be null, so it is tested before it is read; null selects
        // the plain fill.
        const bool to = context.lookRange && *context.lookRange == "to";
        if (record)
            looks.push_back({context.lookRange ? ulm_test::text8(*context.lookRange) : "", context.colorState,
                             context.target});
        fillRect(context, 1, to ? toFill : fill, 255);
    }

    // Both colours are borrowed and must outlive the painting. A null one paints nothing, so a
    // test that sets neither sees only what the view draws besides paint().
    const CColor* fill = nullptr;
    const CColor* toFill = nullptr;
    bool record = true;
    std::vector<Look> looks;
};

// The area below gets no row count, so the empty row must remain the last one.
const CCreatorRow kDrawRows[] = {
    {"test:view-paint", &RegionPaintView::create, &CView::setupClass},
    {"", nullptr, nullptr},
};
const CCreatorArea kDrawArea = {"ui-draw-test", {kDrawRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// A sector of its own: target filled with one pixel value, three scratch surfaces, a context over all of it.
struct Canvas
{
    // x and y place the sector in the window, while the clip and at() count from the sector's own
    // corner. With origin (100, 200), window pixel (120, 210) is at(20, 10).
    explicit Canvas(int32_t w = 64, int32_t h = 64, int32_t x = 0, int32_t y = 0, uint32_t background = CRaster::kWhite)
    {
        EXPECT_EQ(target.setSize(w, h, true), nullptr);
        for (int32_t row = 0; row < h; ++row)
            for (int32_t col = 0; col < w; ++col)
                target.row(row)[col] = background;
        context.originX = x;
        context.originY = y;
        context.width = w;
        context.height = h;
        context.clip = CIntRect{0, 0, w, h};
        // The context points into this object, so a copied or moved Canvas would still paint into
        // the old one. Keep it in place, or hold it by pointer as the thread test does.
        context.target = &target;
        // The scratch layers start without a size; a test can tell from the width whether drawing
        // has used one.
        context.opacityLayer = &layers[0];
        context.fromLookLayer = &layers[1];
        context.toLookLayer = &layers[2];
    }
    uint32_t at(int32_t x, int32_t y) const { return target.row(y)[x]; }
    // Pixels that differ from value, as (x, y) pairs.
    std::set<std::pair<int32_t, int32_t>> changed(uint32_t value = CRaster::kWhite) const
    {
        // Pairs sort by x and then y, so begin() lies in the leftmost changed column and rbegin()
        // in the rightmost. The graph test relies on this.
        std::set<std::pair<int32_t, int32_t>> out;
        for (int32_t y = 0; y < target.height(); ++y)
            for (int32_t x = 0; x < target.width(); ++x)
                if (at(x, y) != value)
                    out.insert({x, y});
        return out;
    }

    CLinearBitmap target;
    CLinearBitmap layers[3];
    CPaintContext context;
};

void placeRegion(CView* v, int32_t index, CIntRect r)
{
    // Setting both rectangles alike skips the clipping by region 0 that alignRectToPixels would
    // do. The values are window pixels.
    v->drawRegion(index)->ownRect = v->drawRegion(index)->clippedRect = r;
}

// One frame per image: image i has one format-1 layer of (10 + i) x 5 at scale 1, colour slot 0, tone 40 + i.
settest::Bytes framesPayload()
{
    std::vector<settest::Image> images;
    // Width and tone both rise with the index, so a size or tone read back tells which image was
    // picked: width 12 and tone 42 mean image 2.
    for (uint32_t i = 0; i < 4; ++i)
    {
        settest::Layer l;
        l.slot = 0;
        l.scale = 1.0;
        l.width = 10 + int32_t(i);
        l.height = 5;
        l.originX = l.originY = l.extraWidth = l.extraHeight = l.align = 0;
        l.tone = 40 + int32_t(i);
        l.format = 1;
        l.block.assign(size_t(l.width * l.height), 255);
        images.push_back({i, {l}});
    }
    // Image 3 alone gets a second layer, in colour slot 1, so that a frame with two slots can be
    // tested.
    images[3].layers.push_back(painttest::ringLayer(1));
    // The first number after a range's name is the image its relative frame 0 selects: image 1 for
    // "A" and image 2 for "B".
    return settest::payload({{"A", 1, 1}, {"B", 2, 3}}, images);
}

struct ViewDraw : ViewFixture
{
    static void SetUpTestSuite()
    {
        // Both areas are registered before the base set-up runs; tear-down goes the other way
        // round, with the base first and the areas after it.
        for (CError* e : {CClassRegistry::addArea(kDrawArea), addGfxCreators()})
            ASSERT_EQ(e, nullptr) << errorText(e);
        ViewFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ViewFixture::TearDownTestSuite();
        CClassRegistry::removeArea(getGfxCreatorArea());
        CClassRegistry::removeArea(kDrawArea);
        CClassRegistry::instance().reset();
    }

    // The blob has to be in place before loadView(), as the image set node names "frames.imgs"
    // while the window loads.
    ViewDraw() { resources.blobs["frames.imgs"] = painttest::imageSetBlob(framesPayload()); }

    // A window with one paint view "a" (its attributes given) over the image set "ui.root.images".
    RegionPaintView* loadView(Node::Attrs attrs, std::vector<Node> colours = {})
    {
        // The three colours are added to the caller's own, so every scene has the normal colour
        // and both disabled ones.
        colours.push_back(painttest::sceneColour("Panel", "5a6470"));
        colours.push_back(painttest::sceneColour("Disabled", "808080"));
        colours.push_back(painttest::sceneColour("DisabledText", "a0a0a0"));
        // A failed load returns null and leaves the reason in lastError, which the tests print.
        if (!load(renderedWindow({Node{"imageset", "images", {{"file", "frames.imgs"}}},
                                  Node{"test:view-paint", "a", std::move(attrs)}},
                                 {}, std::move(colours))))
            return nullptr;
        RegionPaintView* v = view<RegionPaintView>("ui.root.a");
        // Regions 0 and 1 cover just the default 64 x 64 canvas at the window's origin; tests with
        // other needs place them again.
        placeRegion(v, 0, CIntRect{0, 0, 64, 64});
        placeRegion(v, 1, CIntRect{0, 0, 64, 64});
        return v;
    }

    CDynamicPalette* palette() const { return view<CDynamicPalette>("ui.palette"); }
    // Returns the palette's own object, so tests can compare colours by address.
    const CColor* paletteColour(const char* name) const { return palette()->findColor(CString(name), 0.0); }

    painttest::SceneResources resources;
    CColor black = linearColour(0, 0, 0);
    CColor red = linearColour(255, 0, 0);
};

TEST_F(ViewDraw, OpacityLayerOnlyBelowThreshold)
{
    struct Case
    {
        // 0.995 is below 1 yet counts as opaque: the view paints straight into the target and the
        // pixel is full black.
        const char* opacity;
        uint32_t inside;
        bool layerUsed;
    };
    // Black at 0.5 over white: 255 + ((0 - 255) x 16384 + 16384) >> 15 = 128 in R, G and B.
    for (const Case& c : {Case{"0.5", 0xFF808080u, true}, Case{"1", 0xFF000000u, false},
                          Case{"0.995", 0xFF000000u, false}})
    {
        RegionPaintView* v = loadView({{"opacity", c.opacity}});
        ASSERT_NE(v, nullptr) << lastError;
        v->fill = &black;
        Canvas canvas;
        // A clip smaller than the canvas shows that the layer is merged back only inside it:
        // pixels 8 to 23 each way, 16 x 16 in all.
        canvas.context.clip = CIntRect{8, 8, 16, 16};
        v->drawWithOpacity(canvas.context);
        EXPECT_EQ(canvas.at(8, 8), c.inside) << c.opacity;
        EXPECT_EQ(canvas.at(23, 23), c.inside) << c.opacity;
        EXPECT_EQ(canvas.changed().size(), 16u * 16u) << c.opacity;
        EXPECT_EQ(canvas.layers[0].width() > 0, c.layerUsed) << c.opacity;
        // Painting through the layer redirects the context's target for a while; it must point to
        // the canvas again afterwards, or the next view would paint into the layer.
        EXPECT_EQ(canvas.context.target, &canvas.target);
    }
}

TEST_F(ViewDraw, MorphPaintsTheLooksItsProgressShows)
{
    // Red sits in the lowest byte of a pixel and alpha in the highest.
    const uint32_t white = CRaster::kWhite, blackPixel = 0xFF000000u, redPixel = 0xFF0000FFu;
    struct Case
    {
        double progress;
        std::vector<std::string> looks;
        uint32_t pixel;
    };
    // At progress 0.005 the "from" look weighs 1 - 0.005 = 0.995 and the other look is too faint
    // to be painted; at progress 0.995 it is the reverse.
    const int32_t k995 = CRaster::opacity15(0.995);
    // At 0.5 the looks are blended one after the other, not mixed first: "from" covers half of the
    // white, then "to" covers half of that. The result is a quarter white, a quarter black and
    // half red, so the order matters.
    for (const Case& c :
         {Case{0.005, {"from"}, CRaster::blendHalfUp(white, blackPixel, k995)},
          Case{0.995, {"to"}, CRaster::blendHalfUp(white, redPixel, k995)},
          Case{0.5, {"from", "to"}, CRaster::blendHalfUp(CRaster::blendHalfUp(white, blackPixel, 16384), redPixel, 16384)}})
    {
        RegionPaintView* v = loadView({{"has-view-states", "1"}});
        ASSERT_NE(v, nullptr) << lastError;
        v->fill = &black;
        v->toFill = &red;
        SViewStateData& s = *v->stateData;
        // The second string names the colour state and the third is the range that paint() sees.
        s.fromLook = SViewStateLook{CString("x"), CString(), CString("from")};
        s.toLook = SViewStateLook{CString("y"), CString("Hover"), CString("to")};
        // Set by hand, so the progress is exactly the case's value and no time needs to pass.
        s.morphing = true;
        s.morphProgress = c.progress;
        // Prepares the colours for both states at once. It must follow the look assignments,
        // because it reads their state names.
        v->prepareForPaint(s.fromLook.colorState, &s.toLook.colorState);
        Canvas canvas;
        v->drawWithOpacity(canvas.context);

        std::vector<std::string> ranges;
        for (const RegionPaintView::Look& look : v->looks)
        {
            ranges.push_back(look.range);
            // Each look paints in its own colour state, into its own layer.
            const bool to = look.range == "to";
            EXPECT_EQ(look.state, v->getColors()->findState(CString(to ? "Hover" : "")));
            EXPECT_EQ(look.target, &canvas.layers[to ? 2 : 1]);
        }
        EXPECT_EQ(ranges, c.looks) << c.progress;
        EXPECT_EQ(canvas.at(30, 30), c.pixel) << c.progress;
        // The set's own selection is left as the preparation made it.
        EXPECT_EQ(v->getColors()->currentState(), v->getColors()->findState(CString()));
    }
}

TEST_F(ViewDraw, FillsAndLinesKeepToTheClip)
{
    RegionPaintView* v = loadView({});
    ASSERT_NE(v, nullptr) << lastError;
    // The origin differs from zero so that a mix-up of window and sector coordinates would show.
    Canvas canvas(64, 64, 100, 200);
    canvas.context.clip = CIntRect{4, 6, 20, 10};

    // Region 1 is the clip as it is, whatever the view's total rectangle.
    placeRegion(v, 1, CIntRect{0, 0, 1, 1});
    v->fillRect(canvas.context, 1, &black, 255);
    // The clip starts at (4, 6) and is 20 x 10, so x runs from 4 to 23 and y from 6 to 15.
    std::set<std::pair<int32_t, int32_t>> expected;
    for (int32_t y = 6; y < 16; ++y)
        for (int32_t x = 4; x < 24; ++x)
            expected.insert({x, y});
    EXPECT_EQ(canvas.changed(), expected);

    // Any other region is its clipped rectangle in window pixels; outside the clip it draws nothing.
    Canvas other(64, 64, 100, 200);
    other.context.clip = CIntRect{4, 6, 20, 10};
    // Less the origin, this begins at x 30, right of the clip's last column 23.
    placeRegion(v, 0, CIntRect{130, 200, 10, 10});
    v->fillRect(other.context, 0, &black, 255);
    EXPECT_TRUE(other.changed().empty());
    // Less the origin, this is (20, 10) to (29, 19). The clip leaves x 20 to 23 and y 10 to 15,
    // which is 4 x 6 pixels.
    placeRegion(v, 0, CIntRect{120, 210, 10, 10});
    v->fillRect(other.context, 0, &black, 255);
    EXPECT_EQ(other.changed().size(), 4u * 6u);
    EXPECT_EQ(other.at(20, 10), 0xFF000000u);
    // An index without a region and a null colour are both ignored, so the count stays at 24.
    v->fillRect(other.context, 7, &black, 255);
    v->fillRect(other.context, 1, nullptr, 255);
    EXPECT_EQ(other.changed().size(), 4u * 6u);

    // A vertical line from (5, 9) up to (5, 2), in window points.
    Canvas lines;
    // Both end points are painted and the direction does not matter: y 2 to 9 gives eight pixels.
    v->drawLine(lines.context, 5, 9, 5, 2, &black, 255, 1.0);
    std::set<std::pair<int32_t, int32_t>> column;
    for (int32_t y = 2; y <= 9; ++y)
        column.insert({5, y});
    EXPECT_EQ(lines.changed(), column);
    // Shortened to the clip, dropped outside it, faint ones skipped.
    Canvas clipped;
    clipped.context.clip = CIntRect{10, 10, 5, 5};
    // Runs from right to left across the clip and keeps only x 10 to 14.
    v->drawLine(clipped.context, 30, 12, 0, 12, &black, 255, 1.0);
    v->drawLine(clipped.context, 0, 20, 30, 20, &black, 255, 1.0);
    // In 15-bit opacity this is 128 of 32768, which is still too faint to draw.
    v->drawLine(clipped.context, 12, 0, 12, 30, &black, 255, 128.4 / 32768.0);
    EXPECT_EQ(clipped.changed(),
              (std::set<std::pair<int32_t, int32_t>>{{10, 12}, {11, 12}, {12, 12}, {13, 12}, {14, 12}}));
    // The same line at one half is drawn. Row 10 was untouched until now, so the blend starts from
    // white.
    v->drawLine(clipped.context, 12, 0, 12, 30, &black, 255, 0.5);
    EXPECT_EQ(clipped.at(12, 10), CRaster::blendHalfUp(CRaster::kWhite, 0xFF000000u, 16384));
}

TEST_F(ViewDraw, DisabledViewsFillAndTintWithTheDisabledColour)
{
    RegionPaintView* v = loadView({{"draw-opacity", "0.5"}});
    ASSERT_NE(v, nullptr) << lastError;
    // The flag is set directly, then prepareForPaint() runs so that the drawing below sees the
    // disabled colours.
    v->isEffectivelyDisabled = true;
    v->prepareForPaint(CString());
    const CColor* disabled = paletteColour("Disabled");
    Canvas canvas;
    v->fillRect(canvas.context, 1, &black, 200);
    // The disabled colour replaces the black that was passed, but the passed 200 still applies,
    // and so does the draw opacity of 0.5 as 16384.
    EXPECT_EQ(canvas.at(0, 0), CRaster::blendHalfUp(CRaster::kWhite, CRaster::resolveColor(*disabled, 200), 16384));

    // Every layer of a frame takes the disabled colour (the text colour for text), the override included.
    ASSERT_EQ(set(v, "image-set", "ui.root.images"), "");
    CView::SImageRecords records;
    v->prepareImageSetState(records, 3, false, false, &red, 1.0);
    CImageLayer& layer = *v->getImageSet()->getImage(0)->layers[0];
    // The third argument marks text, which takes DisabledText instead of Disabled. The red
    // override loses in both cases.
    const SLayerDrawRecord* text = v->prepareImageRecord(layer, &red, true, false, 1.0);
    // Queued records are complete only after this preparation, so they must not be read earlier.
    v->getWindowSharedData()->prepare(0);
    ASSERT_EQ(records.records.count(), 2);
    for (const SLayerDrawRecord* r : records.records)
        EXPECT_EQ(r->ramp, disabled->ramp());
    EXPECT_EQ(text->ramp, paletteColour("DisabledText")->ramp());
}

TEST_F(ViewDraw, FramesSelectTheirImageAndTheirColours)
{
    RegionPaintView* v = loadView({{"image-set", "ui.root.images"}, {"image-set-range", "A"}, {"draw-opacity", "0.5"}},
                            {painttest::sceneColour("PanelRing", "c0d0e0")});
    ASSERT_NE(v, nullptr) << lastError;
    ASSERT_NE(v->getImageSet(), nullptr);
    struct Case
    {
        int32_t frame;
        bool relative;
        const char* lookRange; // null: no state record
        int32_t width;
    };
    // Relative frames count from the range's first image, 1 + 0 in "A" or 2 + 0 in "B", and are
    // not held within the range: frame 1 of "A" is image 2. Absolute frames ignore the range, and
    // a number outside the four images gives size 0.
    for (const Case& c : {Case{0, true, nullptr, 11}, Case{1, true, nullptr, 12}, Case{0, true, "B", 12},
                          Case{0, true, "", 11}, Case{3, false, "B", 13}, Case{4, false, nullptr, 0},
                          Case{-1, false, nullptr, 0}, Case{3, true, nullptr, 0}})
    {
        // A null range leaves the look as earlier cases set it, so the cases for the view's own
        // range must come first. An empty one falls back to the view's "A". The last case finds no
        // image either way: 1 + 3 and 2 + 3 are both past image 3.
        if (c.lookRange)
            v->createStateData().fromLook.imageSetRange = CString(c.lookRange);
        // Starting from -1 shows that a missing frame writes zeros and does not just leave the
        // values alone.
        int32_t w = -1, h = -1;
        v->getFrameSize(c.frame, c.relative, w, h, true);
        EXPECT_EQ(w, c.width) << c.frame << " " << (c.lookRange ? c.lookRange : "-");
        EXPECT_EQ(h, c.width ? 5 : 0);
    }
    // An unknown range name is accepted here and noticed only when a frame is looked up. The
    // lookup then logs it and counts from image 0, whose width is 10.
    EXPECT_EQ(set(v, "image-set-range", "Z"), "");
    // The look's range would win over the attribute, so it is emptied first.
    v->stateData->fromLook.imageSetRange = CString();
    int32_t w = 0, h = 0;
    v->getFrameSize(0, true, w, h, false);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(loggedCount("Range not found <Z>"), 1);

    const CColor* colour = nullptr;
    int32_t tone = -1;
    // Frame 3 has two layers; the colour and tone come from the first, with tone 40 + 3.
    v->getFrameColor(3, false, colour, tone);
    EXPECT_EQ(colour, paletteColour("Panel"));
    EXPECT_EQ(tone, 43);
    v->getFrameColor(9, false, colour, tone);
    EXPECT_EQ(colour, nullptr);
    EXPECT_EQ(tone, 0);

    // Layer 0 takes the override, the ring its image slot's colour; opacities take the draw opacity.
    v->getColors()->setImageSlotName(1, CString("Ring"));
    CView::SImageRecords records;
    // The opacity passed is multiplied by the draw opacity: 0.5 x 0.5 x 32768 = 8192. Only slot 0
    // takes the red override.
    v->prepareImageSetState(records, 3, false, true, &red, 0.5);
    v->getWindowSharedData()->prepare(0);
    ASSERT_EQ(records.records.count(), 2);
    EXPECT_EQ(records.records[0]->ramp, red.ramp());
    EXPECT_EQ(records.records[1]->ramp, paletteColour("PanelRing")->ramp());
    EXPECT_EQ(records.records[1]->colorSlot, 1);
    EXPECT_EQ(records.records[1]->width, 40u);
    EXPECT_EQ(records.records[0]->a15, 8192);
    // A missing frame also empties the list, so records of the frame before are not drawn again.
    v->prepareImageSetState(records, 8, false, true, nullptr, 1.0);
    EXPECT_EQ(records.records.count(), 0);
}

TEST_F(ViewDraw, AlignedCoordsAndPixelRegions)
{
    RegionPaintView* v = loadView({{"image-set", "ui.root.images"}});
    ASSERT_NE(v, nullptr) << lastError;
    placeRegion(v, 1, CIntRect{20, 30, 15, 9});
    struct Case
    {
        int32_t h, v, x, y;
    };
    // Frame 0 is 10 x 5: centring 10 in 15 gives 2.5, rounded away from zero.
    for (const Case& c : {Case{0, 0, 23, 32}, Case{1, 1, 25, 34}, Case{2, -1, 20, 30}})
    {
        // Alignment 0 centres, 1 goes to the far edge and the other values tried, 2 and -1, to the
        // near edge. Far edge here: 20 + (15 - 10) = 25 and 30 + (9 - 5) = 34.
        int32_t x = -1, y = -1;
        v->getAlignedImageCoords(0, false, c.h, c.v, 1, x, y);
        EXPECT_EQ(x, c.x) << c.h;
        EXPECT_EQ(y, c.y) << c.v;
    }
    int32_t x = -1, y = -1;
    // A missing frame leaves the caller's coordinates untouched, unlike getFrameSize(), which
    // writes zeros.
    v->getAlignedImageCoords(7, false, 0, 0, 1, x, y);
    EXPECT_EQ(x, -1);
    // Region 0 cannot serve as the area to align in; the call is logged with the view's full name.
    v->getAlignedImageCoords(0, false, 0, 0, 0, x, y);
    EXPECT_EQ(loggedCount("getAlignedImageCoords CLIP 0 // ui.root.a"), 1);

    // Region 1 is not placed by controls; a later region is snapped, moved by the total rectangle's origin
    // and clipped by region 0.
    const double rect[4] = {0.4, 1.6, 5.0, 2.0};
    placeRegion(v, 0, CIntRect{0, 0, 23, 100});
    v->alignRectToPixels(1, rect);
    EXPECT_EQ(v->drawRegion(1)->ownRect, (CIntRect{20, 30, 15, 9}));
    const int32_t region = v->addDrawRegion();
    // 0.4 snaps to 0 and 1.6 to 2, then region 1's origin (20, 30) is added, giving (20, 32).
    // Region 0 ends at x 23, so 3 of the 5 columns remain.
    v->alignRectToPixels(region, rect);
    EXPECT_EQ(v->drawRegion(region)->ownRect, (CIntRect{20, 32, 5, 2}));
    EXPECT_EQ(v->drawRegion(region)->clippedRect, (CIntRect{20, 32, 3, 2}));
    // Clearing empties an added region but leaves region 1 as it is.
    v->clearDrawRegion(region);
    v->clearDrawRegion(1);
    EXPECT_EQ(v->drawRegion(region)->clippedRect, (CIntRect{0, 0, 0, 0}));
    EXPECT_EQ(v->drawRegion(1)->ownRect, (CIntRect{20, 30, 15, 9}));
}

TEST_F(ViewDraw, TiledRecordsCoverTheSector)
{
    RegionPaintView* v = loadView({});
    ASSERT_NE(v, nullptr) << lastError;
    // A 10 x 1 coverage layer, covered only in its first and last pixel.
    const uint8_t raw[10] = {255, 0, 0, 0, 0, 0, 0, 0, 0, 255};
    CImageLayer layer;
    layer.init(0, 10, 1, 0, 0, 0, 0, 0, 1, -1, raw, 8, 1.0, 0.0);
    layer.setPixels(raw, 8);
    SLayerDrawRecord record;
    CRaster::prepareImage(record, layer, red, true, 1.0);
    CView::SImageRecords records;
    // The list holds only the address, so the record must live until the drawing is done.
    records.records.add(&record);

    // Tiles at x 3 + 10k from -7 (the largest not right of the sector's left edge) to 63.
    Canvas canvas;
    // The tile at -7 is mostly outside, but its last pixel falls on x 2. Starting at 3 would lose
    // it.
    v->drawImageRecords(canvas.context, records, 3, 0, 1, true, false);
    std::set<std::pair<int32_t, int32_t>> expected;
    for (int32_t x = -7; x <= 63; x += 10)
        for (int32_t px : {x, x + 9})
            if (px >= 0 && px < 64)
                expected.insert({px, 0});
    EXPECT_EQ(canvas.changed(), expected);
    EXPECT_TRUE(expected.count({2, 0}) && expected.count({63, 0}));

    // Both axes: one row per tile height as well, shifted sector.
    Canvas shifted(64, 4, 100, 50);
    // Less the origin, the tiles again start at -7, 3 and so on up to 63: 8 tiles with 16 covered
    // pixels, of which the first and last fall outside. That leaves 14 in each of the 4 rows, row
    // 50 above the start included.
    v->drawImageRecords(shifted.context, records, 3, 51, 1, true, true);
    EXPECT_EQ(shifted.changed().size(), 4u * 14u);

    SLayerDrawRecord empty = record;
    // Without a width there is no step from one tile to the next, so the record has to be skipped.
    empty.width = 0;
    records.records[0] = &empty;
    Canvas none;
    v->drawImageRecords(none.context, records, 3, 0, 1, true, false);
    EXPECT_TRUE(none.changed().empty());
}

TEST_F(ViewDraw, DebugAreaAndImageSetAttributes)
{
    RegionPaintView* v = loadView({});
    ASSERT_NE(v, nullptr) << lastError;
    placeRegion(v, 1, CIntRect{2, 2, 4, 4});
    Canvas canvas;
    // Text that is not a number counts as off, the same as "0".
    for (const char* off : {"0", "abc"})
    {
        EXPECT_EQ(set(v, "debug-area", off), "");
        v->drawWithOpacity(canvas.context);
        EXPECT_TRUE(canvas.changed().empty()) << off;
    }
    // Cleared first, so the check below proves that changing the attribute marks the view for a
    // full repaint.
    v->isWholeDirty = false;
    EXPECT_EQ(set(v, "debug-area", "1"), "");
    EXPECT_TRUE(v->isWholeDirty);
    v->drawWithOpacity(canvas.context);
    EXPECT_EQ(canvas.changed().size(), 16u);
    EXPECT_EQ(canvas.at(3, 3), CRaster::kWhite ^ 0xFF40FFFFu);
    // The highlight inverts pixels with an exclusive or, so drawing it a second time restores the
    // white.
    v->drawHighlight(canvas.context, 1);
    EXPECT_TRUE(canvas.changed().empty());

    const std::string error = set(v, "image-set", "ui.root.nothing");
    EXPECT_NE(error.find("non-existent object"), std::string::npos) << error;
    EXPECT_EQ(set(v, "image-set", "ui.root.images"), "");
    EXPECT_NE(v->getImageSet(), nullptr);
    // An empty path detaches the image set and is not an error, whereas a path to nothing is.
    EXPECT_EQ(set(v, "image-set", ""), "");
    EXPECT_EQ(v->getImageSet(), nullptr);
}

TEST_F(ViewDraw, GraphPaintersAreChosenAndCalled)
{
    RegionPaintView* v = loadView({{"draw-opacity", "0.5"}});
    ASSERT_NE(v, nullptr) << lastError;
    // Position and size: the gradient later takes its top 12 and height 40 from here.
    const double total[4] = {0.0, 12.0, 50.0, 40.0};
    ASSERT_EQ(v->handleViewAreaUpdate(total, total), nullptr);
    const CGraphPoint points[3] = {{1, 1}, {2, 2}, {3, 3}};
    struct Case
    {
        uint32_t count;
        bool filled, second, gradient;
        CGraphPainter painter;
    };
    // The gradient wins over the second curve, which wins over the plain line. Fewer than two
    // points, or no fill flag, draw nothing.
    for (const Case& c : {Case{1, true, false, false, &drawNothing}, Case{3, true, false, false, &CRaster::drawPolyline},
                          Case{3, true, true, false, &CRaster::drawColumnCurve},
                          Case{3, true, true, true, &CRaster::fillCurveGradient},
                          Case{3, false, false, false, &drawNothing}})
    {
        // A new record for each case, so fields that only the gradient painter fills show their
        // defaults otherwise.
        CGraphDrawRecord record;
        record.points = points;
        record.count = c.count;
        record.opacity = 0.8;
        v->prepareGraphPainter(record, c.filled, c.second, c.gradient, 7, 1.35, 0.85, 0.5);
        EXPECT_EQ(record.painter, c.painter) << c.count << c.filled << c.second << c.gradient;
        // The draw opacity is multiplied in, 0.8 x 0.5 = 0.4, except with fewer than two points,
        // where the record's opacity is left alone.
        EXPECT_DOUBLE_EQ(record.opacity, c.count < 2 ? 0.8 : 0.4);
        const bool gradient = c.painter == &CRaster::fillCurveGradient;
        EXPECT_EQ(record.entryIndex, gradient ? 7u : 255u);
        EXPECT_EQ(record.gradient.height, gradient ? 40.0 : 0.0);
        EXPECT_EQ(record.gradient.top, gradient ? 12.0 : 0.0);
        EXPECT_EQ(record.gradient.g0, gradient ? 1.35 : 1.0);
        EXPECT_EQ(record.gradient.split, gradient ? 0.5 : 0.0);
    }

    // The handler gets minus the sector's origin and the clip.
    CGraphDrawRecord line;
    // Window points: less the origin (100, 200), the line runs along row 5 from x 0 to 30, and the
    // clip ends it at 19.
    const CGraphPoint across[2] = {{100, 205}, {130, 205}};
    line.points = across;
    line.count = 2;
    line.color = &black;
    v->prepareGraphPainter(line, true, false, false, 255, 0, 0, 0);
    // Set after the preparation, which has already multiplied in the view's draw opacity of 0.5.
    line.opacity = 1.0;
    Canvas canvas(64, 64, 100, 200);
    canvas.context.clip = CIntRect{0, 0, 20, 64};
    v->callDrawHandler(canvas.context, line);
    const auto painted = canvas.changed();
    ASSERT_FALSE(painted.empty());
    EXPECT_EQ(*painted.begin(), (std::pair<int32_t, int32_t>{0, 5}));
    EXPECT_EQ(painted.rbegin()->first, 19);
}

TEST(DrawRecordPool, GrowsByBlocksAndRecyclesFrames)
{
    CDrawRecordPool pool;
    EXPECT_EQ(pool.blockCount(), 0);
    std::set<SLayerDrawRecord*> first;
    // One record more than a block holds, which forces a second block. The set's size then shows
    // that no record was handed out twice.
    for (int32_t i = 0; i < CDrawRecordPool::kBlockRecords + 1; ++i)
        first.insert(pool.take());
    EXPECT_EQ(first.size(), size_t(CDrawRecordPool::kBlockRecords + 1));
    EXPECT_EQ(pool.blockCount(), 2);
    EXPECT_EQ(pool.usedCount(), CDrawRecordPool::kBlockRecords + 1);
    pool.recycleFrame();
    EXPECT_EQ(pool.usedCount(), 0);
    EXPECT_EQ(pool.freeCount(), 2 * CDrawRecordPool::kBlockRecords);

    // The next frame reuses the same records, each cleared.
    SLayerDrawRecord* r = pool.take();
    EXPECT_TRUE(first.count(r));
    EXPECT_EQ(r->a15, 0);
    r->a15 = 99;
    // With the one above this takes as many records as the first frame did. All of them come from
    // that frame, so used records are handed out before the untouched rest of the second block.
    for (int32_t i = 0; i < CDrawRecordPool::kBlockRecords; ++i)
        EXPECT_TRUE(first.count(pool.take()));
    EXPECT_EQ(pool.blockCount(), 2);
    pool.recycleFrame();
    // Recycling with nothing in use changes nothing; records must not enter the free list twice.
    pool.recycleFrame();
    EXPECT_EQ(pool.freeCount(), 2 * CDrawRecordPool::kBlockRecords);
}

TEST(DrawRecordPool, QueueLayerRenderFillsFixedLayersAtOnceAndScaledOnesInThePreparation)
{
    CColor red = linearColour(255, 0, 0);
    const uint8_t raw[4] = {255, 255, 255, 255};
    CImageLayer coded;
    coded.init(3, 2, 2, 0, 0, 0, 0, 0, 1, -1, raw, 8, 1.0, 0.0);
    coded.setPixels(raw, 8);
    CDrawRecordPool pool;
    SLayerDrawRecord record;
    // Coded pixels need no scaled copy, so the record can be read without calling prepare().
    pool.queueLayerRender(record, coded, red, false, 0.5, 2.0);
    EXPECT_EQ(record.layer, &coded);
    EXPECT_EQ(record.colorSlot, 3);
    EXPECT_EQ(record.scale, 2.0);
    EXPECT_EQ(record.a15, 16384);

    // A raw layer is drawn from its copy at the scale, which the layer keeps.
    CImageLayer rawLayer;
    rawLayer.init(0, 2, 2, 0, 0, 0, 0, 0, 1, -1, raw, 8, 1.0, 0.0);
    // The pixels are written straight into the buffer instead of through setPixels(), which leaves
    // the layer uncoded and sends it down the scaling path.
    rawLayer.pixels.setSize(4);
    for (uint32_t i = 0; i < 4; ++i)
        rawLayer.pixels.data()[i] = raw[i];
    pool.queueLayerRender(record, rawLayer, red, true, 1.0, 2.0);
    // The record is reused and had 16384 here. Queueing sets it to 0, so it stays invisible until
    // prepare() has made the copy.
    EXPECT_EQ(record.a15, 0);
    pool.prepare(0);
    ASSERT_NE(record.layer, nullptr);
    EXPECT_NE(record.layer, &rawLayer);
    EXPECT_EQ(record.width, 4u);
    // The layer returns the copy it kept rather than making another, hence the comparison by
    // address.
    EXPECT_EQ(record.layer, rawLayer.getScaled(2.0));
    // A negative scale yields no copy, and the record stays at opacity 0 even after the
    // preparation.
    pool.queueLayerRender(record, rawLayer, red, true, 1.0, -1.0);
    pool.prepare(0);
    EXPECT_EQ(record.a15, 0);
}

struct PaintScene : ::testing::Test
{
    // Held by pointer so that it lives exactly as long as the suite, and is not built when the
    // program starts.
    static void SetUpTestSuite() { classes = new painttest::SceneClasses; }
    static void TearDownTestSuite()
    {
        delete classes;
        classes = nullptr;
    }
    static painttest::SceneClasses* classes;
};
painttest::SceneClasses* PaintScene::classes = nullptr;

TEST_F(PaintScene, WarmFramesTakeNothingFromTheHeap)
{
    painttest::ViewPaintScene scene;
    // The first frames may allocate, for example the pool's block; only a later frame is measured.
    scene.frame();
    scene.frame();
    const int32_t blocks = scene.shared()->drawRecords().blockCount();
    EXPECT_EQ(blocks, 1);
    // The frame's 20 records went back to the pool once its layers were prepared; they are read until reused.
    EXPECT_EQ(scene.shared()->drawRecords().usedCount(), 0);
    EXPECT_EQ(scene.shared()->drawRecords().freeCount(), CDrawRecordPool::kBlockRecords);

    // The background, a translucent view over a panel, a morphing view and a ring frame are where they belong.
    EXPECT_NE(scene.pixel(5, 415), scene.pixel(20, 20));
    EXPECT_NE(scene.pixel(30, 70), scene.pixel(20, 20));
    EXPECT_NE(scene.pixel(250, 210), scene.pixel(20, 20));
    EXPECT_NE(scene.pixel(30 + 20, 110 + 6), scene.pixel(30 + 20, 110 + 20));

    ULM_REQUIRE_RT_COUNTING();
    ulm::test::SRtCounts counts;
    {
        ulm::test::CRtCountScope scope;
        scene.frame();
        // Copied while the scope is open and compared after it, so that the checks' own
        // allocations are not counted.
        counts = scope.counts();
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    EXPECT_EQ(scene.shared()->drawRecords().blockCount(), blocks);
}

TEST_F(ViewDraw, FourThreadsPaintOneMorphingTranslucentView)
{
    RegionPaintView* v = loadView({{"opacity", "0.5"}, {"has-view-states", "1"}});
    ASSERT_NE(v, nullptr) << lastError;
    v->fill = &black;
    v->toFill = &red;
    // paint() would otherwise append to the one looks vector from four threads without a lock.
    v->record = false;
    placeRegion(v, 0, CIntRect{0, 0, 64, 64});
    placeRegion(v, 1, CIntRect{0, 0, 64, 64});
    SViewStateData& s = *v->stateData;
    s.fromLook = SViewStateLook{CString("x"), CString(), CString("from")};
    s.toLook = SViewStateLook{CString("y"), CString("Hover"), CString("to")};
    s.morphing = true;
    // Far enough from both ends that both looks are painted, so each thread uses all three of its
    // scratch layers.
    s.morphProgress = 0.4;
    // Done once, before the threads start; they only draw from the prepared state.
    v->prepareForPaint(s.fromLook.colorState, &s.toLook.colorState);

    std::vector<std::unique_ptr<Canvas>> sectors;
    // The sectors are the four quarters of the 64 x 64 view, for example i = 3 at (32, 32). Each
    // thread has its own target, layers and context, and shares only the view.
    for (int32_t i = 0; i < 4; ++i)
        sectors.push_back(std::make_unique<Canvas>(32, 32, (i % 2) * 32, (i / 2) * 32));
    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it; the references stay valid since the
    // threads are joined before anything goes out of scope.
    for (int32_t i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // The rounds pile up on the same target, so the pixels change from round to round.
            // Equal counts make the final sectors comparable.
            for (int32_t round = 0; round < 20; ++round)
                v->drawWithOpacity(sectors[size_t(i)]->context);
        });
    for (std::thread& t : threads)
        t.join();

    // Every sector holds the same result.
    for (const auto& c : sectors)
        for (int32_t y = 0; y < 32; y += 7)
            for (int32_t x = 0; x < 32; x += 7)
                EXPECT_EQ(c->at(x, y), sectors[0]->at(0, 0));
}

} // namespace

// A window of the editor's static controls repainted through their preparation and painting on one core, at window
// scales 1 and 2, beside cairo blitting the same glyph and piece layers, in one run. The window: 720 x 420 view
// units in sectors of 240 x 144 pixels, holding 40 bordered frames (80 x 70, nine pieces of the suites' synthetic
// set with a flat centre), 20 pictures (40 x 30, tiled both ways) and 300 captions ("Label N" in the suites' test
// typeface, compact). A frame is the preparation (records recycled and taken again, colour states selected, every
// view's preparePaint) and every sector painted whole through drawWithOpacity; the preparation and the paint are
// also timed alone. The frame benchmark also counts the system heap calls of one warm frame ("heap_calls").
//
// Beside them, outside the frame above, 14 knobs (40 x 40, seven of the suites' synthetic pointer kind with a
// generated pointer colour and seven of the layered kind) fade their hover glow: a knob frame moves the window's
// clock, steps every knob's glow, prepares the knobs and paints each into a sector of its own rectangle. It counts
// the system heap calls of one warm knob frame too.
//
// Cairo draws what the views' records hold, into one image surface of the window's pixel size: the centre fills as
// rectangles, every piece and picture tile as a blit of an opaque surface of the layer's size and colour (tiled
// pieces and pictures through a repeating pattern over their clip), every glyph as a mask of its coverage.
//
// The overlays: a window of 1440 x 840 pixels covered by the product's global light (a spotlight of radius 320,
// centred by the window's size, at draw opacity 0.45) and by its panel gradient (multipliers 1.0, 1.2, 1.0),
// each painted over the whole window as one clip on one core, beside pixman compositing a radial gradient of the
// same area over the same bitmap, and a memcpy of its bytes.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <cstring>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/CViewArea.h"
#include "support/rt_counter.h"
#include "ui/controls/controls_resources.h"
#include "ui/controls/knob_sets.h"
#include "ui/view_paint_scene.h"

namespace {

using ulm::CIntRect;
using ulm::CView;
using xmltest::Node;

constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 420;
constexpr int32_t kSectorWidth = 240;
constexpr int32_t kSectorHeight = 144;
// The knobs' column right of the controls.
constexpr int32_t kKnobsWidth = 360;

// A window of the given size holding the views, with the control suites' palette colours and moreColours, and
// moreUi beside the window's shared data.
Node windowTree(int32_t width, int32_t height, std::vector<Node> views, std::vector<Node> moreUi = {},
                std::vector<Node> moreColours = {})
{
    std::vector<Node> colours = controltest::controlColours();
    colours.insert(colours.begin(), Node{"ui:value-list-manual", "color-list"});
    colours.insert(colours.end(), moreColours.begin(), moreColours.end());
    std::vector<Node> ui = {Node{"ui:window-shared-data", "window-shared-data"}};
    ui.insert(ui.end(), moreUi.begin(), moreUi.end());
    ui.push_back(Node{"ui:dynamic-palette", "palette", {{"color-list", ".color-list"}}, colours});
    ui.push_back(Node{"ui:view", "root",
                      {{"is-root-view", "1"}, {"width", std::to_string(width)}, {"height", std::to_string(height)}},
                      std::move(views)});
    return Node{"", "", {}, {Node{"ui:ui-event-bridge", "ui", {}, std::move(ui)}}};
}

class ControlsScene
{
public:
    ControlsScene() : m_loop(std::make_shared<ulm::platform::ManualMainLoop>())
    {
        m_previousLoop = ulm::platform::setCurrentMainLoop(m_loop);
        controltest::addControlResources(m_resources);
        controltest::knobsets::addKnobSets(m_resources);
        painttest::SceneClasses::check(ulm::CApplication::initSharedObject(ulm::CString("ControlsShared.xml")),
                                       "shared tree");
        m_resources.blobs["controls.xml"] = xmltest::compile(description());
        painttest::SceneClasses::check(ulm::CApplication::initRootObject(m_root, ulm::CString("controls.xml")),
                                       "window load");
        CView* root = view("ui.root");
        for (int32_t i = 0; i < root->getChildCount(); ++i)
            if (auto* k = dynamic_cast<ulm::CKnob*>(root->getChild(i)))
                m_knobs.push_back(k);
            else if (auto* v = dynamic_cast<CView*>(root->getChild(i)))
                m_views.push_back(v);
        useScale(1.0);
    }

    ~ControlsScene()
    {
        m_sectors.clear();
        if (m_root)
            m_root->destroy();
        m_loop->pump();
        ulm::CApplication::destroySharedObject();
        ulm::platform::setCurrentMainLoop(m_previousLoop);
    }

    ControlsScene(const ControlsScene&) = delete;
    ControlsScene& operator=(const ControlsScene&) = delete;

    // Lays the window out at the scale and cuts its pixels into sectors; a frame warms the caches.
    void useScale(double scale)
    {
        if (scale == m_scale)
            return;
        m_scale = scale;
        ulm::CViewArea& area = *view("ui.root")->getArea();
        area.scaleRecord()->visualScale = scale;
        area.scaleRecord()->invVisualScale = 1.0 / scale;
        area.setScale(scale, 1.0);
        painttest::SceneClasses::check(view("ui.root")->requestViewAreaUpdate(), "layout");
        makeSectors(int32_t(kWidth * scale), int32_t(kHeight * scale));
        makeKnobSectors();
        frame();
        // The pointer over every knob starts its glow once; the knob frames then keep it fading.
        if (!m_knobsHovered)
        {
            for (ulm::CKnob* k : m_knobs)
            {
                ulm::CAttributeMap args;
                args.getOrAdd("x").setDouble(20.0 * scale);
                args.getOrAdd("y").setDouble(20.0 * scale);
                painttest::SceneClasses::check(k->onMouseMove(args), "knob hover");
            }
            m_knobClock = shared()->frameTime;
            m_knobsHovered = true;
        }
        knobFrame();
    }

    // The clock swings between a third and two fifths of the way into the fade, so that every frame has a new
    // glow level to draw.
    void knobFrame()
    {
        m_knobPhase = !m_knobPhase;
        shared()->frameTime = m_knobClock + (m_knobPhase ? 0.06 : 0.05);
        for (ulm::CKnob* k : m_knobs)
            painttest::SceneClasses::check(k->onWindowRender(), "knob render");
        shared()->drawRecords().recycleFrame();
        for (ulm::CKnob* k : m_knobs)
        {
            k->prepareForPaint(ulm::emptyString());
            k->isPrepared = k->preparePaint();
        }
        shared()->prepare(0);
        for (size_t i = 0; i < m_knobs.size(); ++i)
        {
            ulm::CPaintContext context(*m_knobSectors[i]);
            CIntRect clip;
            if (CView::intersectClip(*m_knobs[i]->drawRegion(0), context.originX, context.originY,
                                     CIntRect{0, 0, context.width, context.height}, clip))
            {
                context.clip = clip;
                m_knobs[i]->drawWithOpacity(context);
            }
        }
    }
    uint32_t firstKnobPixel() const { return m_knobSectors.front()->surface->row(0)[0]; }
    double knobGlow() const { return m_knobs.back()->getHoverLevel(); }

    void prepare()
    {
        shared()->drawRecords().recycleFrame();
        for (CView* v : m_views)
        {
            v->prepareForPaint(ulm::emptyString());
            v->isPrepared = v->preparePaint();
        }
        shared()->prepare(0);
    }

    void paintSectors()
    {
        for (size_t i = 0; i < m_sectors.size(); ++i)
        {
            ulm::CPaintContext context(*m_sectors[i]);
            const CIntRect bounds{0, 0, context.width, context.height};
            for (CView* v : m_sectorViews[i])
            {
                CIntRect clip;
                if (!v->isPrepared || !CView::intersectClip(*v->drawRegion(0), context.originX, context.originY, bounds, clip))
                    continue;
                context.clip = clip;
                v->drawWithOpacity(context);
            }
        }
    }

    void frame()
    {
        prepare();
        paintSectors();
    }

    uint32_t firstPixel() const { return m_sectors.front()->surface->row(0)[0]; }
    const std::vector<CView*>& views() const { return m_views; }
    int32_t pixelWidth() const { return int32_t(kWidth * m_scale); }
    int32_t pixelHeight() const { return int32_t(kHeight * m_scale); }

private:
    static Node place(Node node, double x, double y)
    {
        node.attrs.emplace_back("placement", "overlay");
        node.attrs.emplace_back("outer-border", "L" + std::to_string(x) + " T" + std::to_string(y));
        return node;
    }

    static Node description()
    {
        std::vector<Node> views;
        for (int32_t i = 0; i < 40; ++i)
            views.push_back(place(Node{"ui:frame-base", "frame" + std::to_string(i),
                                       {{"has-borders", "true"}, {"has-center", "true"}, {"image-set", "shared::is.frame"},
                                        {"image-set-range", "Normal"}, {"width", "80"}, {"height", "70"}}},
                                  8 + (i % 8) * 88, 6 + (i / 8) * 82));
        for (int32_t i = 0; i < 20; ++i)
            views.push_back(place(Node{"ui:picture", "picture" + std::to_string(i),
                                       {{"crop", "0"}, {"is-tiling-x", "true"}, {"is-tiling-y", "true"},
                                        {"image-set", "shared::is.pic"}, {"image-set-range", "Dot"}, {"width", "40"},
                                        {"height", "30"}}},
                                  28 + (i % 8) * 88, 26 + (i / 8) * 82));
        for (int32_t i = 0; i < 300; ++i)
            views.push_back(place(Node{"ui:caption", "caption" + std::to_string(i),
                                       {{"font-name", "shared::font.test"}, {"text-color", "Text"}, {"right-side-gap", "2"},
                                        {"title", "Label " + std::to_string(i + 1)}, {"width", "compact"},
                                        {"height", "compact"}, {"text-alignment-v", "center"}}},
                                  4 + (i % 12) * 60, 2 + (i / 12) * 16.6));
        for (int32_t i = 0; i < 14; ++i)
        {
            const bool pointer = i < 7;
            views.push_back(place(
                Node{"ui:knob", "knob" + std::to_string(i),
                     {{"image-set", pointer ? "ui.knob-sets.knobp" : "ui.knob-sets.knobl"},
                      {"image-set-range", pointer ? "" : "BG"}, {"is-use-knob-pointer-color", pointer ? "true" : "false"},
                      {"width", "40"}, {"height", "40"}, {"center-x", "0.5"}, {"center-y", "0.5"},
                      {"inner-radius", "0.3"}, {"outer-radius", "0.45"}, {"element", "0"}, {"is-knob-labels", "false"},
                      {"color-swatch", "ui.swatch"}, {"color-index", "1"}},
                     {Node{"ui:ui-param", "ui-param",
                           {{"is-simple-attr", "true"}, {"simple-min-value", "0"}, {"simple-max-value", "1"},
                            {"shared-attribute-value", std::to_string(i / 13.0)}}},
                      Node{"ui:ui-param-controller", "ui-param-controller",
                           {{"ui-param", "^ui-param"}, {"timer-tag", "ui:update-timer"}}}}},
                kWidth + 10 + (i % 7) * 50, 10 + (i / 7) * 50));
        }
        std::vector<Node> colours;
        for (const auto& [name, tone, opacity] : {std::tuple{"PanelIndicator", "f0f0f0", "1"},
                                                  std::tuple{"RulerLabelText", "303030", "1"},
                                                  std::tuple{"KnobHoverGlow", "ffd040", "0.8"},
                                                  std::tuple{"KnobPointer", "d04010", "1"}})
            colours.push_back(controltest::toneColour(name, tone, opacity));
        return windowTree(kWidth + kKnobsWidth, kHeight, std::move(views),
                          {Node{"core:object", "knob-sets", {},
                                {Node{"imageset", "knobp", {{"file", "KnobSets/knobp.is"}}},
                                 Node{"imageset", "knobl", {{"file", "KnobSets/knobl.is"}}}}},
                           Node{"ui:color-swatch", "swatch", {},
                                {Node{"core:object", "c1",
                                      {{"is-color", "true"}, {"index", "1"}, {"color", "KnobPointer"}}}}}},
                          std::move(colours));
    }

    void makeSectors(int32_t width, int32_t height)
    {
        m_sectors.clear();
        m_sectorViews.clear();
        for (int32_t row = 0; row * kSectorHeight < height; ++row)
            for (int32_t column = 0; column * kSectorWidth < width; ++column)
            {
                auto s = std::make_unique<ulm::CSector>();
                s->column = column;
                s->row = row;
                s->x = column * kSectorWidth;
                s->y = row * kSectorHeight;
                s->width = std::min(kSectorWidth, width - s->x);
                s->height = std::min(kSectorHeight, height - s->y);
                s->surface = new ulm::CLinearBitmapDC;
                painttest::SceneClasses::check(s->surface->setSize(kSectorWidth, kSectorHeight, true), "sector surface");
                std::vector<CView*> list;
                for (CView* v : m_views)
                {
                    const CIntRect& r = v->drawRegion(0)->clippedRect;
                    if (r.x < s->x + s->width && s->x < r.x + r.w && r.y < s->y + s->height && s->y < r.y + r.h)
                        list.push_back(v);
                }
                m_sectorViews.push_back(std::move(list));
                m_sectors.push_back(std::move(s));
            }
    }

    // One sector a knob, over its rectangle.
    void makeKnobSectors()
    {
        m_knobSectors.clear();
        for (ulm::CKnob* k : m_knobs)
        {
            const CIntRect& r = k->drawRegion(1)->ownRect;
            auto s = std::make_unique<ulm::CSector>();
            s->x = r.x;
            s->y = r.y;
            s->width = r.w;
            s->height = r.h;
            s->surface = new ulm::CLinearBitmapDC;
            painttest::SceneClasses::check(s->surface->setSize(r.w, r.h, true), "knob surface");
            m_knobSectors.push_back(std::move(s));
        }
    }

    CView* view(const char* path) const { return dynamic_cast<CView*>(m_root->findObject(ulm::CString(path))); }
    ulm::CWindowSharedData* shared() const
    {
        return dynamic_cast<ulm::CWindowSharedData*>(m_root->findObject(ulm::CString("ui.window-shared-data")));
    }

    painttest::SceneResources m_resources;
    std::shared_ptr<ulm::platform::ManualMainLoop> m_loop;
    std::shared_ptr<ulm::platform::MainLoop> m_previousLoop;
    ulm::CObject* m_root = nullptr;
    std::vector<CView*> m_views;
    std::vector<std::unique_ptr<ulm::CSector>> m_sectors;
    std::vector<std::vector<CView*>> m_sectorViews;
    std::vector<ulm::CKnob*> m_knobs;
    std::vector<std::unique_ptr<ulm::CSector>> m_knobSectors;
    bool m_knobPhase = false;
    bool m_knobsHovered = false;
    double m_knobClock = 0.0;
    double m_scale = 0.0;
};

ControlsScene& scene(double scale)
{
    static painttest::SceneClasses classes;
    static ControlsScene s;
    s.useScale(scale);
    return s;
}

double scaleOf(const benchmark::State& state)
{
    return double(state.range(0));
}

// Times frames of one kind, counting the system heap calls of one warm frame.
void timeFrames(benchmark::State& state, void (ControlsScene::*frame)(), uint32_t (ControlsScene::*pixel)() const)
{
    ControlsScene& s = scene(scaleOf(state));
    (s.*frame)();
    uint64_t heapCalls = 0;
    {
        ulm::test::CRtCountScope scope;
        (s.*frame)();
        heapCalls = scope.counts().heapCalls;
    }
    for (auto _ : state)
    {
        (s.*frame)();
        benchmark::DoNotOptimize((s.*pixel)());
    }
    state.counters["heap_calls"] = double(heapCalls);
    state.SetItemsProcessed(state.iterations());
}

void BM_ControlsFrame(benchmark::State& state)
{
    timeFrames(state, &ControlsScene::frame, &ControlsScene::firstPixel);
}
BENCHMARK(BM_ControlsFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_ControlsPrepareOnly(benchmark::State& state)
{
    ControlsScene& s = scene(scaleOf(state));
    s.frame();
    for (auto _ : state)
        s.prepare();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ControlsPrepareOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_ControlsPaintOnly(benchmark::State& state)
{
    ControlsScene& s = scene(scaleOf(state));
    s.frame();
    for (auto _ : state)
    {
        s.paintSectors();
        benchmark::DoNotOptimize(s.firstPixel());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ControlsPaintOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_KnobsFadeFrame(benchmark::State& state)
{
    timeFrames(state, &ControlsScene::knobFrame, &ControlsScene::firstKnobPixel);
    state.counters["glow"] = scene(scaleOf(state)).knobGlow();
}
BENCHMARK(BM_KnobsFadeFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// ---- cairo: the same layers as blits

// One drawing of the replay: a fill, a blit of a surface at a position clipped to a rectangle (repeating when
// tiled), or a glyph mask in a colour.
struct SCairoOp
{
    enum EKind
    {
        kFill,
        kBlit,
        kGlyph
    } kind;
    CIntRect rect;
    int32_t x = 0, y = 0;
    bool tiled = false;
    cairo_surface_t* surface = nullptr;
    uint32_t rgb = 0;
};

class CairoScene
{
public:
    explicit CairoScene(ControlsScene& s)
    {
        s.frame();
        for (CView* v : s.views())
        {
            if (auto* f = dynamic_cast<ulm::CFrame*>(v))
                addFrame(*f);
            else if (auto* p = dynamic_cast<ulm::CPicture*>(v))
                addRecords(p->imageRecords(), p->drawRegion(p->clipRegion())->clippedRect, p, true);
            else if (auto* c = dynamic_cast<ulm::CCaption*>(v))
                for (const ulm::CaptionDrawRecord& r : c->captionText().records)
                    m_ops.push_back({SCairoOp::kGlyph, {}, r.x + r.record->originX, r.y + r.record->originY, false,
                                     glyphMask(*r.record), colourOf(*r.record)});
        }
    }

    ~CairoScene()
    {
        for (auto& [key, surface] : m_surfaces)
            cairo_surface_destroy(surface);
    }

    CairoScene(const CairoScene&) = delete;
    CairoScene& operator=(const CairoScene&) = delete;

    void draw(cairo_t* cr) const
    {
        for (const SCairoOp& op : m_ops)
        {
            if (op.kind == SCairoOp::kGlyph)
            {
                setRgb(cr, op.rgb);
                cairo_mask_surface(cr, op.surface, op.x, op.y);
                continue;
            }
            if (op.kind == SCairoOp::kFill)
                setRgb(cr, op.rgb);
            else
            {
                cairo_set_source_surface(cr, op.surface, op.x, op.y);
                if (op.tiled)
                    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
            }
            cairo_rectangle(cr, op.rect.x, op.rect.y, op.rect.w, op.rect.h);
            cairo_fill(cr);
        }
    }

private:
    static void setRgb(cairo_t* cr, uint32_t rgb)
    {
        cairo_set_source_rgb(cr, (rgb >> 16 & 0xFF) / 255.0, (rgb >> 8 & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    }

    static uint32_t rgbAt(const uint8_t* ramp, int32_t tone)
    {
        const uint8_t* p = ramp ? ramp + 4 * tone : nullptr;
        return p ? uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2] : 0xFFFFFFu;
    }

    // The colour the record's layer shows: its ramp at the layer's tone.
    static uint32_t colourOf(const ulm::SLayerDrawRecord& r) { return rgbAt(r.ramp, r.layer ? r.layer->meanTone : 255); }

    cairo_surface_t* solid(const ulm::SLayerDrawRecord& r)
    {
        const uint32_t rgb = colourOf(r);
        cairo_surface_t*& surface = m_surfaces[std::make_tuple(r.width, r.height, rgb, false)];
        if (!surface)
        {
            surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(r.width), int(r.height));
            cairo_t* cr = cairo_create(surface);
            setRgb(cr, rgb);
            cairo_paint(cr);
            cairo_destroy(cr);
        }
        return surface;
    }

    // The glyph's coverage: a box with one column of air on its left.
    cairo_surface_t* glyphMask(const ulm::SLayerDrawRecord& r)
    {
        cairo_surface_t*& surface = m_surfaces[std::make_tuple(r.width, r.height, 0u, true)];
        if (!surface)
        {
            surface = cairo_image_surface_create(CAIRO_FORMAT_A8, int(r.width), int(r.height));
            unsigned char* data = cairo_image_surface_get_data(surface);
            const int stride = cairo_image_surface_get_stride(surface);
            const uint32_t air = r.width / 5;
            for (uint32_t y = 0; y < r.height; ++y)
                for (uint32_t x = 0; x < r.width; ++x)
                    data[y * uint32_t(stride) + x] = x < air ? 0 : 255;
            cairo_surface_mark_dirty(surface);
        }
        return surface;
    }

    void addRecords(const CView::SImageRecords& records, const CIntRect& clip, const CView* v, bool tiled,
                    int32_t x = INT32_MIN, int32_t y = INT32_MIN)
    {
        if (x == INT32_MIN)
            static_cast<const ulm::CPicture*>(v)->imagePosition(x, y);
        for (const ulm::SLayerDrawRecord* r : records.records)
            if (clip.w > 0 && clip.h > 0)
                m_ops.push_back({SCairoOp::kBlit, clip, x + r->originX, y + r->originY, tiled, solid(*r), 0});
    }

    void addFrame(const ulm::CFrame& f)
    {
        if (const ulm::CColor* centre = f.centreColor())
            m_ops.push_back({SCairoOp::kFill, f.drawRegion(f.pieceRegion(1, 1))->clippedRect, 0, 0, false, nullptr,
                             rgbAt(centre->ramp(), f.centreTone())});
        for (int32_t column = 0; column < ulm::CFrame::kColumns; ++column)
            for (int32_t row = 0; row < ulm::CFrame::kRows; ++row)
            {
                if ((column == 3 && row > 0) || (column == 1 && row == 1))
                    continue;
                int32_t x = 0, y = 0;
                f.piecePosition(column, row, x, y);
                addRecords(f.pieceImages(column, row), f.drawRegion(f.pieceRegion(column, row))->clippedRect, &f,
                           column == 1 || column == 3 || row == 1, x, y);
            }
    }

    std::vector<SCairoOp> m_ops;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t, bool>, cairo_surface_t*> m_surfaces;
};

void BM_CairoFrame(benchmark::State& state)
{
    ControlsScene& s = scene(scaleOf(state));
    CairoScene ops(s);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.pixelWidth(), s.pixelHeight());
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    ops.draw(cr);
    for (auto _ : state)
    {
        ops.draw(cr);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    state.SetItemsProcessed(state.iterations());
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// ---- Overlays

constexpr int32_t kOverlayWidth = 1440;
constexpr int32_t kOverlayHeight = 840;

// The two overlays in a window of their own, loaded into the controls scene's shared tree, and one bitmap of the
// window's size painted as a single clip.
class OverlayScene
{
public:
    OverlayScene()
    {
        m_resources.blobs["overlays.xml"] = xmltest::compile(description());
        painttest::SceneClasses::check(ulm::CApplication::initRootObject(m_root, ulm::CString("overlays.xml")),
                                       "overlay window load");
        painttest::SceneClasses::check(view("ui.root")->requestViewAreaUpdate(), "overlay layout");
        painttest::SceneClasses::check(m_bitmap.setSize(kOverlayWidth, kOverlayHeight, true), "overlay bitmap");
        m_context.width = kOverlayWidth;
        m_context.height = kOverlayHeight;
        m_context.clip = CIntRect{0, 0, kOverlayWidth, kOverlayHeight};
        m_context.target = &m_bitmap;
        resetPixels();
    }

    ~OverlayScene()
    {
        if (m_root)
            m_root->destroy();
    }

    OverlayScene(const OverlayScene&) = delete;
    OverlayScene& operator=(const OverlayScene&) = delete;

    // A panel-coloured window, so that both overlays change every pixel.
    void resetPixels()
    {
        for (int32_t y = 0; y < kOverlayHeight; ++y)
            for (int32_t x = 0; x < kOverlayWidth; ++x)
                m_bitmap.row(y)[x] = 0xFF706458u;
    }

    // The view's preparation, then its paint over the whole window.
    void frame(CView* v)
    {
        v->isPrepared = v->preparePaint();
        v->paint(m_context);
    }

    CView* spotlight() const { return view("ui.root.light"); }
    CView* gradient() const { return view("ui.root.gradient"); }
    ulm::CLinearBitmap& bitmap() { return m_bitmap; }
    uint32_t firstPixel() const { return m_bitmap.row(0)[0]; }

private:
    static Node description()
    {
        const Node::Attrs overlay{{"placement", "overlay"}, {"width", "100%"}, {"height", "100%"}};
        Node::Attrs light{{"color", "Nearly"}, {"brightness", "1.0"}, {"radius", "320"}, {"center-x", "30%"},
                          {"center-y", "20%"}, {"use-window-size-center", "true"}, {"offset-x", "-75%"},
                          {"offset-y", "-75%"}, {"draw-opacity", "0.45"}};
        Node::Attrs gradient{{"color-top", "0"}, {"color-center", "0"}, {"color-bottom", "0"}, {"is-rgb-mode", "false"},
                             {"mult-top", "1.0"}, {"mult-center", "1.2"}, {"mult-bottom", "1.0"}};
        light.insert(light.end(), overlay.begin(), overlay.end());
        gradient.insert(gradient.end(), overlay.begin(), overlay.end());
        return windowTree(kOverlayWidth, kOverlayHeight,
                          {Node{"ui:spotlight-base", "light", light}, Node{"ui:gradient-base", "gradient", gradient}});
    }

    CView* view(const char* path) const { return dynamic_cast<CView*>(m_root->findObject(ulm::CString(path))); }

    painttest::SceneResources m_resources;
    ulm::CObject* m_root = nullptr;
    ulm::CLinearBitmap m_bitmap;
    ulm::CPaintContext m_context;
};

OverlayScene& overlays()
{
    scene(1.0);
    static OverlayScene s;
    return s;
}

constexpr int64_t kOverlayPixels = int64_t(kOverlayWidth) * kOverlayHeight;

// Items are pixels: the reciprocal of items per second is the time a pixel.
void runOverlay(benchmark::State& state, CView* v)
{
    OverlayScene& s = overlays();
    s.frame(v);
    uint64_t heapCalls = 0;
    {
        ulm::test::CRtCountScope scope;
        s.frame(v);
        heapCalls = scope.counts().heapCalls;
    }
    for (auto _ : state)
    {
        s.frame(v);
        benchmark::DoNotOptimize(s.firstPixel());
    }
    // The gradient brightens the same pixels again each time: start the next benchmark from the panel colour.
    s.resetPixels();
    state.counters["heap_calls"] = double(heapCalls);
    state.SetItemsProcessed(state.iterations() * kOverlayPixels);
}

void BM_SpotlightOverlay(benchmark::State& state) { runOverlay(state, overlays().spotlight()); }
BENCHMARK(BM_SpotlightOverlay)->Unit(benchmark::kMillisecond);

void BM_GradientOverlay(benchmark::State& state) { runOverlay(state, overlays().gradient()); }
BENCHMARK(BM_GradientOverlay)->Unit(benchmark::kMillisecond);

// pixman: a radial gradient from the light's colour at 45% to transparent, composited OVER the same bitmap.
void BM_PixmanRadialOverlay(benchmark::State& state)
{
    OverlayScene& s = overlays();
    ulm::CLinearBitmap& b = s.bitmap();
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8b8g8r8, b.width(), b.height(),
                                                   reinterpret_cast<uint32_t*>(b.row(0)), b.stride());
    const pixman_point_fixed_t centre{pixman_double_to_fixed(432.0), pixman_double_to_fixed(168.0)};
    const pixman_gradient_stop_t stops[2] = {{pixman_double_to_fixed(0.0), {0xD0D0, 0xE0E0, 0xF0F0, 0x7333}},
                                             {pixman_double_to_fixed(1.0), {0, 0, 0, 0}}};
    pixman_image_t* src = pixman_image_create_radial_gradient(&centre, &centre, 0, pixman_double_to_fixed(565.0), stops, 2);
    for (auto _ : state)
    {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, b.width(), b.height());
        benchmark::DoNotOptimize(s.firstPixel());
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    s.resetPixels();
    state.SetItemsProcessed(state.iterations() * kOverlayPixels);
}
BENCHMARK(BM_PixmanRadialOverlay)->Unit(benchmark::kMillisecond);

// The floor: copying the window's bytes once.
void BM_MemcpyOverlayBytes(benchmark::State& state)
{
    const size_t bytes = size_t(kOverlayPixels) * 4;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kOverlayPixels);
}
BENCHMARK(BM_MemcpyOverlayBytes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

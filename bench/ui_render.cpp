// The window renderer's frames on one core, beside cairo and pixman doing the same drawing, in one run.
//
// The window: 720 x 420 pixels on the headless window system, laid out by the layout engine as the editor's
// are: a background image layer (720 x 420 coverage, tinted), 40 knobs (96 x 96 layers stored at scale 2,
// drawn at 48 x 48), 30 text rows of 24 glyph layers (6 x 9 each), 10 curves (100-point polylines stroked
// anti-aliased at 1.5 pixels), 20 translucent fills and 4 dynamic meters (16 x 90).
//
// Frames: a full repaint (the background invalidated: every sector prepared, its layers queued and every view
// painted again, then presented), and an idle frame (the four meters change: a render tick, the paint of their
// sectors over the saved backgrounds, the present). Cairo draws the full frame into one image surface: the
// background and glyphs as A8 masks, the knobs as A8 masks scaled by 0.5 with the bilinear filter, the curves
// as round-capped strokes of 1.5, the fills and meters as rectangles with alpha.
//
// Layers: a new scaled copy of a knob layer (the layer's cache emptied each time) and a cache hit, beside
// pixman compositing the same 96 x 96 A8 image at 0.5 with the bilinear filter.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CNotifyServer.h"
#include "Core/CXMLData.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "Platform/HeadlessWindowSystem.h"
#include "UI/CGraphPainter.h"
#include "UI/CWindowRenderer.h"
#include "ui/view_paint_scene.h"

namespace {

using ulm::CIntRect;
using xmltest::Node;

// description() writes the same 720 and 420 as attribute strings, and the cairo frame places its
// columns by hand, so a change of size has to reach those places as well.
constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 420;

// Coverage is a linear ramp on the distance from the circle's centre line: full while d is at most
// thickness - 1, zero from thickness on. With size 96, radius 36 and thickness 8 the centre is
// 47.5; pixel (83, 47) lies 35.5 out, so d is about 0.5 and the clamp gives 255, while pixel (47,
// 47) has d of about 35.3 and gets 0.
std::vector<uint8_t> ringMask(int32_t size, double radius, double thickness)
{
    std::vector<uint8_t> mask(size_t(size) * size);
    const double c = (size - 1) * 0.5;
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
        {
            // The absolute value makes the ring symmetric, so the band reaches out by thickness on
            // both sides of the radius.
            const double d = std::fabs(std::hypot(x - c, y - c) - radius);
            mask[size_t(y) * size + x] = uint8_t(std::clamp((thickness - d) * 255.0, 0.0, 255.0));
        }
    return mask;
}

std::vector<uint8_t> backgroundMask()
{
    // The product of sine and cosine stays within -1 and 1, so values run from 32 to 160: they fit
    // a byte without a clamp, and no pixel is fully clear or fully opaque. What lies beneath
    // therefore shows through everywhere.
    std::vector<uint8_t> mask(size_t(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            mask[size_t(y) * kWidth + x] = uint8_t(96 + 64 * std::sin(x * 0.02) * std::cos(y * 0.03));
    return mask;
}

// Two of the five remainders are inked, which gives a scattered pattern in place of a letter
// shape. For index 0 the top row has ink at x = 0, 3 and 5 (0, 21 and 35 leave 0, 1 and 0).
// Patterns repeat every five indices, yet each index still gets a layer object or surface of its
// own.
std::vector<uint8_t> glyphMask(int32_t index)
{
    std::vector<uint8_t> mask(6 * 9);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 6; ++x)
            mask[size_t(y) * 6 + x] = ((x * 7 + y * 3 + index) % 5) < 2 ? 230 : 0;
    return mask;
}

// Builds a layer straight from one coverage byte per pixel, without a coded image. The mask has to
// hold w * h bytes in row order, and scale is the scale at which these pixels are stored: 2.0 for
// the knob, whose 96 pixels stand for 48 on screen.
std::unique_ptr<ulm::CImageLayer> rawLayer(const std::vector<uint8_t>& mask, int32_t w, int32_t h, double scale)
{
    auto layer = std::make_unique<ulm::CImageLayer>();
    layer->init(0, w, h, 0, 0, 0, 0, 0, 1, -1, mask.data(), 8, scale, 0.0);
    // The bytes are copied into the layer's own array, as SLayers passes temporary masks that are
    // gone when the statement ends.
    layer->pixels.setSize(uint32_t(mask.size()));
    std::copy(mask.begin(), mask.end(), layer->pixels.data());
    return layer;
}

// The layers every view of a kind shares.
struct SLayers
{
    std::unique_ptr<ulm::CImageLayer> background = rawLayer(backgroundMask(), kWidth, kHeight, 1.0);
    std::unique_ptr<ulm::CImageLayer> knob = rawLayer(ringMask(96, 36.0, 8.0), 96, 96, 2.0);
    std::vector<std::unique_ptr<ulm::CImageLayer>> glyphs;
    SLayers()
    {
        // One layer for each index that the text views can reach: they take their index modulo 26,
        // so this count and that modulus must stay equal.
        for (int32_t i = 0; i < 26; ++i)
            glyphs.push_back(rawLayer(glyphMask(i), 6, 9, 1.0));
    }
};

// Built on the first call and kept until the program ends. The views and the scaled-layer
// benchmarks get the same objects, so they also share the knob's cache of scaled copies.
SLayers& layers()
{
    static SLayers l;
    return l;
}

// Both renderers take their polylines from here, so they stroke the same shape. Dividing by 99
// puts the first point on the left edge and the last on the right edge; the sine keeps y between
// 0.1 and 0.9 of the height. For the rectangle {0, 240, 384, 18} and seed 0, the first point is
// (0, 249). The seed shifts the phase by one radian per step.
std::vector<ulm::CGraphPoint> curvePoints(const CIntRect& r, int32_t seed)
{
    std::vector<ulm::CGraphPoint> points(100);
    for (int32_t i = 0; i < 100; ++i)
        points[size_t(i)] = {r.x + r.w * i / 99.0, r.y + r.h * (0.5 + 0.4 * std::sin(i * 0.19 + seed))};
    return points;
}

// "bench:render-view": draws by its "kind".
class RenderView : public ulm::CView
{
public:
    static ulm::CObject* create() { return new RenderView; }

    // The base class reads its own attributes first, and its error is passed on before anything
    // here is set; null means success. The kind, colour and seed are read once, so a later change
    // of those attributes would not reach the drawing.
    ulm::CError* init() override
    {
        if (ulm::CError* e = CView::init())
            return e;
        m_kind = getAttrString(ulm::CString("kind"));
        // The colour is one packed number, red in the high byte: 0xe0e8ff splits into 0xe0, 0xe8
        // and 0xff.
        const uint32_t rgb = uint32_t(getAttrString(ulm::CString("rgb")).toInt(0));
        m_colour.setLinear(int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF));
        m_seed = getAttrInt("seed");
        return nullptr;
    }

    // Collects what paint() will draw, so it has to run before it. The kinds "fill" and "meter"
    // match no branch and leave the list empty, because paint() draws them straight from the
    // rectangle or the clip.
    bool preparePaint() override
    {
        // Without this the records of the previous frame would stay in the list and be drawn again
        // beside the new ones.
        m_records.clear();
        const CIntRect& r = drawRegion(1)->ownRect;
        if (m_kind == "background")
            m_records.add(prepareImageRecord(*layers().background, &m_colour, false, false, 1.0));
        else if (m_kind == "knob")
            m_records.add(prepareImageRecord(*layers().knob, &m_colour, false, false, 1.0));
        else if (m_kind == "text")
            for (int32_t i = 0; i < 24; ++i)
                m_records.add(prepareImageRecord(*layers().glyphs[size_t((i + m_seed) % 26)], &m_colour, true,
                                                 false, 1.0));
        else if (m_kind == "curve")
        {
            // The new vector replaces the old buffer, so the pointer and count in m_curve must be
            // set again after this line; kept from the last frame, they would point into freed
            // memory.
            m_points = curvePoints(r, m_seed);
            m_curve.points = m_points.data();
            m_curve.count = uint32_t(m_points.size());
            m_curve.color = &m_colour;
            m_curve.brush = &ulm::CBrush::getCached(1.5);
        }
        return true;
    }

    // Draws what preparePaint() left, for whichever target the context names. Rectangles are in
    // window coordinates and the origin is subtracted to get target coordinates, so the same view
    // can be painted in several pieces.
    void paint(ulm::CPaintContext& context) override
    {
        const CIntRect& r = drawRegion(1)->ownRect;
        const int32_t x = r.x - context.originX, y = r.y - context.originY;
        // This fills the whole clip and does not look at the view's own rectangle, so the extent
        // of the fill is decided by the caller's clip.
        if (m_kind == "fill")
            ulm::CRaster::fillRect(*context.target, context.clip, m_colour, 255, 0.5);
        else if (m_kind == "meter")
        {
            // The bar grows from the bottom edge, its height rounded down to whole pixels. With
            // r.h = 90 and level 0.5 it is 45 high and starts at y + 45; with level 0.95 it is 85
            // high.
            const int32_t h = int32_t(r.h * level);
            const CIntRect bar{x, y + r.h - h, r.w, h};
            ulm::CRaster::fillRect(*context.target, ulm::intersectPixelRects(bar, context.clip), m_colour, 255, 1.0);
        }
        else if (m_kind == "curve")
            ulm::CRaster::strokeCurve(*context.target, m_curve, -context.originX, -context.originY, context.clip);
        else
            for (int32_t i = 0; i < m_records.count(); ++i)
                if (m_records[i])
                    ulm::CRaster::drawLayer(*context.target, *m_records[i], x + 7 * i, y, context.clip);
    }

    // The share of the height a meter fills, from 0 to 1. Writing it paints nothing by itself:
    // idleFrame() calls invalidate() after each change.
    double level = 0.5;

private:
    ulm::CString m_kind;
    ulm::CColor m_colour;
    int32_t m_seed = 0;
    ulm::CArray<ulm::SLayerDrawRecord*, 24> m_records;
    std::vector<ulm::CGraphPoint> m_points;
    // Borrows its points from m_points and its colour from m_colour, so both members must live and
    // keep their place between preparePaint() and paint().
    ulm::CGraphDrawRecord m_curve;
};

// The name is the type that view() writes into its nodes; the two must match for the loader to
// find create(). A row with an empty name and null functions closes the table.
const ulm::CCreatorRow kRows[] = {
    {"bench:render-view", &RenderView::create, &ulm::CView::setupClass},
    {"", nullptr, nullptr},
};
const ulm::CCreatorArea kArea = {"bench-ui-render", {kRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// Takes the attributes by value and adds the kind and colour that RenderView::init() reads back,
// so callers list just size, placement and, where it matters, the seed.
Node view(const std::string& name, const char* kind, const char* rgb, Node::Attrs attrs, std::vector<Node> kids = {})
{
    attrs.emplace_back("kind", kind);
    attrs.emplace_back("rgb", rgb);
    return Node{"bench:render-view", name, std::move(attrs), std::move(kids)};
}

// A container without drawing code of this benchmark: it gives its children a rectangle to be
// placed in, with sizes that the caller has to add up.
Node box(const std::string& name, int32_t w, int32_t h, const char* placement, std::vector<Node> kids)
{
    return Node{"ui:view", name,
                {{"width", std::to_string(w)}, {"height", std::to_string(h)}, {"placement", placement}},
                std::move(kids)};
}

// The sizes fill the window exactly. Left column, 384 wide: 8 knobs of 48 across, 5 rows of 48
// make 240, and 10 curves of 18 make 180, together 420. Right column, 336 wide: 30 rows of 11 make
// 330, and the bars take 90. Fills and meters need 20 * 12 + 4 * 16 = 304 of the 336. The cairo
// frame repeats these positions as plain numbers, so both have to change together.
Node description()
{
    std::vector<Node> knobRows;
    for (int32_t row = 0; row < 5; ++row)
    {
        std::vector<Node> knobs;
        for (int32_t i = 0; i < 8; ++i)
            knobs.push_back(view("k" + std::to_string(i), "knob", "0xe0e8ff",
                                 {{"width", "48"}, {"height", "48"}, {"placement", "left"}}));
        knobRows.push_back(box("row" + std::to_string(row), 384, 48, "top", std::move(knobs)));
    }
    std::vector<Node> curves;
    for (int32_t i = 0; i < 10; ++i)
        curves.push_back(view("c" + std::to_string(i), "curve", "0x60d090",
                              {{"width", "384"}, {"height", "18"}, {"placement", "top"}, {"seed", std::to_string(i)}}));
    std::vector<Node> rows;
    for (int32_t i = 0; i < 30; ++i)
        rows.push_back(view("t" + std::to_string(i), "text", "0xf0f0f0",
                            {{"width", "336"}, {"height", "11"}, {"placement", "top"}, {"seed", std::to_string(i)}}));
    std::vector<Node> bars;
    for (int32_t i = 0; i < 20; ++i)
        bars.push_back(view("f" + std::to_string(i), "fill", "0x4080c0", {{"width", "12"}, {"height", "90"}, {"placement", "left"}}));
    for (int32_t i = 0; i < 4; ++i)
        bars.push_back(view("m" + std::to_string(i), "meter", "0x40e060",
                            {{"width", "16"}, {"height", "90"}, {"placement", "left"}, {"is-dynamic", "1"}}));

    // Everything visible is nested inside the background, which is why invalidating that one view
    // is enough for a full frame. The names form the paths that RenderScene looks up, such as
    // "ui.main-window.bg.right.bars.m0"; renaming a box breaks that lookup.
    Node background = view("bg", "background", "0x304050", {{"width", "720"}, {"height", "420"}, {"placement", "top"}},
                           {box("left", 384, 420, "left", {box("knobs", 384, 240, "top", std::move(knobRows)),
                                                            box("curves", 384, 180, "top", std::move(curves))}),
                            box("right", 336, 420, "left", {box("text", 336, 330, "top", std::move(rows)),
                                                             box("bars", 336, 90, "top", std::move(bars))})});
    // The name "render-timer" is also the event that tick() raises on this renderer.
    Node renderer{"ui:window-renderer",
                  "window-renderer",
                  {{"is-main-window", "1"}, {"timer-tag", "ui:update-timer"}},
                  {Node{"ui:interval-timer", "cursor-timer", {{"interval", "0.3"}}},
                   Node{"ui:interval-timer", "update-actual-pos-timer", {{"interval", "0.3"}}},
                   Node{"ui:update-timer", "render-timer", {{"fps", "40"}, {"order-asc", "1000"}}}}};
    Node main{"ui:view",
              "main-window",
              {{"is-root-view", "1"}, {"width", "720"}, {"height", "420"}, {"auto-click-timeout", "-1"},
               {"window-alignment", "center"}},
              {background, renderer}};
    return Node{"", "", {},
                {Node{"ui:ui-event-bridge", "ui", {},
                      {Node{"template", "ui:update-timer", {{"fps", ""}, {"interval", ""}, {"order-asc", "0"}}, {}, 1,
                            "ui:update-timer"},
                       Node{"template", "ui:update-timer-group", {{"interval", ""}, {"timer-tag", "core:timer"}}, {}, 1,
                            "ui:update-timer-group"},
                       Node{"template", "core:timer", {}, {}, 1, "core:timer"},
                       Node{"template", "ui:interval-timer", {{"interval", "1.0"}}, {}, 1, "ui:interval-timer"},
                       Node{"ui:window-shared-data", "window-shared-data"},
                       Node{"ui:dynamic-palette", "palette", {{"color-list", ".color-list"}},
                            {Node{"ui:value-list-manual", "color-list"}}},
                       main}}}};
}

// The window, realised and painted once, on one core.
class RenderScene
{
public:
    // The order matters: the main loop and folders first, then the classes, then the compiled
    // description and the root's attributes, and after them the load that builds the window from
    // all of these. The views are looked up once it has succeeded.
    RenderScene()
        : m_loop(std::make_shared<ulm::platform::ManualMainLoop>()),
          m_system(std::make_shared<ulm::platform::HeadlessWindowSystem>(m_loop))
    {
        m_previousLoop = ulm::platform::setCurrentMainLoop(m_loop);
        char folder[] = "/tmp/bench_ui_render_XXXXXX";
        // mkdtemp writes the final name over the X characters, so the argument must be a writable
        // array and not a string literal. If no folder can be made, /tmp itself is used.
        m_folder = mkdtemp(folder) ? folder : "/tmp";
        ulm::CAppData::createScopes(ulm::CString("Maker"), ulm::CString("Audio Plug-Ins"), ulm::CString("Product"));
        for (ulm::CAppData* scope : {ulm::CAppData::getGlobal(), ulm::CAppData::getGroup(), ulm::CAppData::getLocal()})
            scope->setBundleFolder(ulm::CString((m_folder + "/plugins/").c_str()));
        // The benchmark's own class area is added before registerAllCreators(), so that
        // "bench:render-view" is among the classes when the description is loaded.
        painttest::SceneClasses::check(ulm::CClassRegistry::addArea(kArea), "bench classes");
        ulm::CClassRegistry::instance().reset();
        ulm::CClassRegistry::instance().registerAllCreators();
        painttest::SceneClasses::check(ulm::CApplication::initSharedObject(ulm::CString()), "shared tree");
        // The key is the name that loadXMLData() is given below, so the compiled description has
        // to be stored before that call.
        m_resources.blobs["render.xml"] = xmltest::compile(description());
        m_root = new ulm::CObject;
        m_root->initRoot(new ulm::CNotifyServer);
        m_root->getAttributes().getOrAdd("WindowSystem").setPointer(static_cast<ulm::platform::WindowSystem*>(m_system.get()));
        m_root->getAttributes().getOrAdd("VisualScale").setDouble(1.0);
        painttest::SceneClasses::check(ulm::loadXMLData(*m_root, ulm::CString("render.xml"), true), "window load");
        m_renderer = dynamic_cast<ulm::CWindowRenderer*>(m_root->findObject(ulm::CString("ui.main-window.window-renderer")));
        m_background = dynamic_cast<ulm::CView*>(m_root->findObject(ulm::CString("ui.main-window.bg")));
        for (int32_t i = 0; i < 4; ++i)
            m_meters.push_back(dynamic_cast<RenderView*>(
                m_root->findObject(ulm::CString(("ui.main-window.bg.right.bars.m" + std::to_string(i)).c_str()))));
        // Stops at once if the tree did not load as described. After this check window() and
        // fullFrame() use these pointers without testing them.
        if (!m_renderer || !m_background || !m_renderer->contentView)
            std::abort();
        // Set before the first paint, so no frame of this scene is spread over more cores; cairo's
        // drawing runs on one as well.
        ulm::CWindowRenderer::setPaintProcessorCount(1);
        window().invalidate(ulm::platform::PixelRect{0, 0, kWidth, kHeight});
        m_loop->pump();
        // A look at what is measured: ULM_BENCH_SHOT names a PNG file for the window after a few idle frames.
        if (const char* shot = std::getenv("ULM_BENCH_SHOT"))
        {
            for (int i = 0; i < 3; ++i)
                idleFrame();
            window().writeScreenshot(shot);
        }
    }

    // The static cast holds because the root was given the headless window system, whose windows
    // are of this type.
    ulm::platform::HeadlessWindow& window() { return *static_cast<ulm::platform::HeadlessWindow*>(m_renderer->contentView); }

    // Raises the timer's event by hand, so a frame starts at once and does not wait for the 40 per
    // second of the description. Pumping the loop afterwards runs what is pending on it before the
    // call returns, and so within the measured time.
    void tick()
    {
        ulm::CError* e = m_renderer->runEvent(ulm::CString("render-timer"));
        ulm::CError::release(e);
        m_loop->pump();
    }

    void fullFrame()
    {
        m_background->invalidate();
        tick();
    }

    void idleFrame()
    {
        // The phase carries over between calls, and the meters are one radian apart, so they show
        // different levels. The level stays between 0.05 and 0.95. In the first idle frame meter 0
        // gets 0.5 + 0.45 * sin(0.37), about 0.663, which is a bar of 59 pixels.
        m_phase += 0.37;
        for (size_t i = 0; i < m_meters.size(); ++i)
        {
            m_meters[i]->level = 0.5 + 0.45 * std::sin(m_phase + double(i));
            m_meters[i]->invalidate();
        }
        tick();
    }

    uint32_t pixel(int32_t x, int32_t y) { return window().pixel(x, y); }

private:
    // Declared ahead of m_system because members are initialised in this order and the window
    // system is built from the loop.
    std::shared_ptr<ulm::platform::ManualMainLoop> m_loop;
    std::shared_ptr<ulm::platform::MainLoop> m_previousLoop;
    std::shared_ptr<ulm::platform::HeadlessWindowSystem> m_system;
    std::string m_folder;
    painttest::SceneResources m_resources;
    ulm::CObject* m_root = nullptr;
    ulm::CWindowRenderer* m_renderer = nullptr;
    ulm::CView* m_background = nullptr;
    std::vector<RenderView*> m_meters;
    double m_phase = 0.0;
};

RenderScene& scene()
{
    // Made before the scene, whose constructor needs the classes, and for the same reason
    // destroyed after it. Both statics are built on the first call, which the benchmarks make
    // ahead of their timing loops.
    static painttest::SceneClasses classes;
    static RenderScene s;
    return s;
}

void BM_FullRepaint(benchmark::State& state)
{
    RenderScene& s = scene();
    // One frame outside the timing, so that work done on first use, such as scaling the knob
    // layer, is not counted.
    s.fullFrame();
    for (auto _ : state)
    {
        s.fullFrame();
        benchmark::DoNotOptimize(s.pixel(100, 100));
    }
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

void BM_IdleFrameFourMeters(benchmark::State& state)
{
    RenderScene& s = scene();
    s.idleFrame();
    for (auto _ : state)
    {
        s.idleFrame();
        benchmark::DoNotOptimize(s.pixel(700, 400));
    }
}
BENCHMARK(BM_IdleFrameFourMeters)->Unit(benchmark::kMillisecond);

// ---- cairo, the same frame

cairo_surface_t* a8(const std::vector<uint8_t>& mask, int32_t w, int32_t h)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Cairo chooses the row length and pads it to a multiple of four: a glyph 6 pixels wide has
    // rows of 8 bytes. The mask is packed, so it is copied row by row. Cairo also asks for the
    // flush before its memory is touched and the dirty mark after. The caller owns the surface.
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(mask.data() + size_t(y) * w, w, cairo_image_surface_get_data(s) + size_t(y) * stride);
    cairo_surface_mark_dirty(s);
    return s;
}

void BM_FullRepaint_Cairo(benchmark::State& state)
{
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(target);
    cairo_surface_t* background = a8(backgroundMask(), kWidth, kHeight);
    cairo_surface_t* knob = a8(ringMask(96, 36.0, 8.0), 96, 96);
    std::vector<cairo_surface_t*> glyphs;
    for (int32_t i = 0; i < 26; ++i)
        glyphs.push_back(a8(glyphMask(i), 6, 9));
    std::vector<std::vector<ulm::CGraphPoint>> curves;
    // The rectangles are those the layout gives the curve views: below 240 pixels of knobs, 18
    // apart, with the row number as seed.
    for (int32_t i = 0; i < 10; ++i)
        curves.push_back(curvePoints(CIntRect{0, 240 + 18 * i, 384, 18}, i));
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (auto _ : state)
    {
        // The background mask is translucent throughout, so without this clear every frame would
        // blend over the one before and the picture would drift.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0x30 / 255.0, 0x40 / 255.0, 0x50 / 255.0);
        cairo_mask_surface(cr, background, 0, 0);
        cairo_set_source_rgb(cr, 0xe0 / 255.0, 0xe8 / 255.0, 1.0);
        for (int32_t k = 0; k < 40; ++k)
        {
            cairo_save(cr);
            // Moving comes before scaling, so the offset is in window pixels: knob 13 goes to
            // column 5, row 1, that is (240, 48). The other way round the offsets would be halved.
            // Save and restore keep the transforms from piling up over the 40 knobs.
            cairo_translate(cr, 48.0 * (k % 8), 48.0 * (k / 8));
            cairo_scale(cr, 0.5, 0.5);
            cairo_pattern_t* p = cairo_pattern_create_for_surface(knob);
            cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
            cairo_mask(cr, p);
            cairo_pattern_destroy(p);
            cairo_restore(cr);
        }
        cairo_set_source_rgb(cr, 0xf0 / 255.0, 0xf0 / 255.0, 0xf0 / 255.0);
        for (int32_t row = 0; row < 30; ++row)
            for (int32_t i = 0; i < 24; ++i)
                cairo_mask_surface(cr, glyphs[size_t((i + row) % 26)], 384 + 7 * i, 11 * row);
        cairo_set_source_rgb(cr, 0x60 / 255.0, 0xd0 / 255.0, 0x90 / 255.0);
        for (const auto& points : curves)
        {
            cairo_move_to(cr, points[0].x, points[0].y);
            for (size_t i = 1; i < points.size(); ++i)
                cairo_line_to(cr, points[i].x, points[i].y);
            // Stroking also clears the path, so the next curve starts afresh and is not drawn
            // together with this one.
            cairo_stroke(cr);
        }
        cairo_set_source_rgba(cr, 0x40 / 255.0, 0x80 / 255.0, 0xc0 / 255.0, 0.5);
        // The 20 rectangles touch but do not overlap, so one fill of the joint path blends each
        // pixel once at 0.5.
        for (int32_t i = 0; i < 20; ++i)
            cairo_rectangle(cr, 384 + 12 * i, 330, 12, 90);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0x40 / 255.0, 0xe0 / 255.0, 0x60 / 255.0);
        // The meters follow the fills at 384 + 20 * 12 = 624. They stand at half height: 45 of 90
        // pixels, from 330 + 45 = 375 down.
        for (int32_t i = 0; i < 4; ++i)
            cairo_rectangle(cr, 624 + 16 * i, 375, 16, 45);
        cairo_fill(cr);
        cairo_surface_flush(target);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(target)[0]);
    }
    for (cairo_surface_t* g : glyphs)
        cairo_surface_destroy(g);
    cairo_surface_destroy(knob);
    cairo_surface_destroy(background);
    cairo_destroy(cr);
    cairo_surface_destroy(target);
}
BENCHMARK(BM_FullRepaint_Cairo)->Unit(benchmark::kMillisecond);

// ---- One layer at a new scale, and again from the layer's cache, beside pixman

void BM_ScaledLayer_New(benchmark::State& state)
{
    ulm::CImageLayer& knob = *layers().knob;
    for (auto _ : state)
    {
        // Emptying is part of the measured time. The layer is the one the scene's knobs use, so
        // the copies made for them go as well.
        knob.scaledCopies.clear();
        benchmark::DoNotOptimize(knob.getScaled(1.0));
    }
}
BENCHMARK(BM_ScaledLayer_New)->Unit(benchmark::kMicrosecond);

void BM_ScaledLayer_CacheHit(benchmark::State& state)
{
    ulm::CImageLayer& knob = *layers().knob;
    // Fills the cache before timing starts, so the result does not depend on which benchmarks ran
    // earlier.
    knob.getScaled(1.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(knob.getScaled(1.0));
}
BENCHMARK(BM_ScaledLayer_CacheHit)->Unit(benchmark::kMicrosecond);

void BM_ScaledLayer_Pixman(benchmark::State& state)
{
    std::vector<uint8_t> mask = ringMask(96, 36.0, 8.0);
    // Pixman works on the caller's memory and does not copy it, so mask and out must outlive the
    // images. The last argument is the row length in bytes and must be a multiple of four, which
    // 96 and 48 are.
    pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8, 96, 96, reinterpret_cast<uint32_t*>(mask.data()), 96);
    // Counted in 32-bit words, which gives pixman the alignment it expects: 48 * 48 / 4 = 576
    // words hold the image, and 48 more are spare.
    std::vector<uint32_t> out(48 * 48 / 4 + 48);
    pixman_image_t* dest = pixman_image_create_bits(PIXMAN_a8, 48, 48, out.data(), 48);
    pixman_transform_t t;
    // The transform leads from destination to source, so a factor of 2 makes the picture half as
    // large: destination column 10, centred at 10.5, is sampled at 21.0 in the source.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(2.0), pixman_double_to_fixed(2.0));
    pixman_image_set_transform(source, &t);
    pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : state)
    {
        // SRC replaces the destination, so each pass does the same work whatever the last one left
        // there.
        pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, dest, 0, 0, 0, 0, 0, 0, 48, 48);
        benchmark::DoNotOptimize(out[0]);
    }
    pixman_image_unref(dest);
    pixman_image_unref(source);
}
BENCHMARK(BM_ScaledLayer_Pixman)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

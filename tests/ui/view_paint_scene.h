// The view paint scene shared by the drawing suite and bench_view_paint: a 720 x 420 window in 240 x 144
// sectors holding 60 views (a background fill, 8 panel fills, 10 fills at opacity 0.5, 2 morphing fills, 20 image
// frames of 40 x 40 coded layers and 19 lines), and one frame of it: the preparation on this thread, then every
// sector painted through drawWithOpacity.
//
// The window is loaded from a description compiled in code; the views' rectangles are set on their draw regions
// after loading, so the scene does not depend on the layout engine.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Other/CGfxCreators.h"
#include "Platform/MainLoop.h"
#include "UI/CDrawRecordPool.h"
#include "UI/CPaintContext.h"
#include "UI/CSectorMap.h"
#include "UI/CUICreators.h"
#include "UI/CView.h"
#include "UI/CViewState.h"
#include "UI/CWindowSharedData.h"
#include "core/xml_test_support.h"
#include "gfx/imageset_test_support.h"

namespace painttest {

using xmltest::Node;

// "test:scene-view": paints by its "kind": "fill" fills its total rectangle with colour slot 0, "image" draws
// frame 0 of its image set at its top-left corner, "line" draws a line along its top and one down its left.
class SceneView : public ulm::CView
{
public:
    static ulm::CObject* create() { return new SceneView; }

    // The kind is read once, after the base class has set up the attributes. Whatever is not
    // "image" or "line", an absent kind included, becomes a fill.
    ulm::CError* init() override
    {
        if (ulm::CError* e = CView::init())
            return e;
        const ulm::CString& kind = getAttrString(ulm::CString("kind"));
        m_kind = kind == "image" ? kImage : kind == "line" ? kLine : kFill;
        return nullptr;
    }

    // Only an image view has work here: it fills the records that paint later draws, for frame 0.
    // ViewPaintScene::prepare stores the returned true in isPrepared.
    bool preparePaint() override
    {
        if (m_kind == kImage)
            prepareImageSetState(records, 0, false, false, nullptr, 1.0);
        return true;
    }

    void paint(ulm::CPaintContext& context) override
    {
        const ulm::CColor* colour = getStateColor(context, 0);
        // The rectangle is in window coordinates and comes from placeViews, which must have run
        // before the first paint.
        const ulm::CIntRect& r = drawRegion(1)->ownRect;
        switch (m_kind)
        {
        case kFill:
            fillRect(context, 1, colour, 255);
            break;
        case kImage:
            drawImageRecords(context, records, r.x, r.y, 1, false, false);
            break;
        case kLine:
            // The end points are inclusive, hence the - 1: a view at x 5 with width 300 gets a top
            // line from 5 to 304.
            drawLine(context, r.x, r.y, r.x + r.w - 1, r.y, colour, 255, 1.0);
            drawLine(context, r.x, r.y, r.x, r.y + r.h - 1, colour, 200, 0.5);
            break;
        }
    }

    // Filled in preparePaint and read in paint, so an image view must be prepared again after the
    // pool has recycled the frame.
    SImageRecords records;

private:
    enum EKind
    {
        kFill,
        kImage,
        kLine
    };
    EKind m_kind = kFill;
};

// SceneView binds no events of its own, so the class setup of CView serves it. The row with the
// empty name ends the table.
inline const ulm::CCreatorRow kSceneRows[] = {
    {"test:scene-view", &SceneView::create, &ulm::CView::setupClass},
    {"", nullptr, nullptr},
};

inline const ulm::CCreatorArea kSceneArea = {
    "ui-paint-scene", {kSceneRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// The map installed before a SceneResources, captured before that installs itself.
struct SFallbackResources
{
    // Bases are constructed in the order they are listed, so SceneResources must name this one
    // before TestResources. The other way round, current() could return the scene's own map, and
    // looking up a missing name would call itself without end.
    const ulm::CResourceMap* fallback = ulm::CResourceMap::current();
};

// Resources of the scene, falling back to the map installed before.
class SceneResources : private SFallbackResources, public xmltest::TestResources
{
public:
    bool find(const ulm::CString& name, ulm::SResourceData& out) const override
    {
        // The scene's own blobs win over equal names in the earlier map, which is asked only on a
        // miss and only if there was one.
        return TestResources::find(name, out) || (fallback && fallback->find(name, out));
    }
};

// A 40 x 40 format-1 layer at scale 1: a ring of full coverage with soft edges, transparent corners.
inline settest::Layer ringLayer(int32_t slot = 0)
{
    settest::Layer l;
    l.slot = slot;
    l.scale = 1.0;
    l.width = l.height = 40;
    l.originX = l.originY = 0;
    l.extraWidth = l.extraHeight = 0;
    l.align = 0;
    l.format = 1;
    l.encoded = 0;
    l.block.clear();
    // The block gets 1600 bytes, one coverage value per pixel, row by row from the top.
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
        {
            // 19.5 is the middle of pixels 0 to 39, which makes the ring symmetric.
            const double dx = x - 19.5, dy = y - 19.5;
            const double d = std::abs(std::sqrt(dx * dx + dy * dy) - 14.0);
            // d is the distance from a circle of radius 14. Up to 4 pixels either side is full
            // coverage, then it fades to nothing at 6: d = 5 gives 127. The corner pixel has d of
            // about 13.6 and the centre about 13.3, so both are 0.
            l.block.push_back(uint8_t(d < 4.0 ? 255 : d < 6.0 ? int((6.0 - d) * 127.0) : 0));
        }
    return l;
}

inline std::string imageSetBlob(const settest::Bytes& payload)
{
    const settest::Bytes file = settest::setFile(payload);
    // Building the string from the iterator pair keeps zero bytes, which a C string conversion
    // would cut at.
    return std::string(file.begin(), file.end());
}

inline Node sceneColour(const char* name, const char* tone)
{
    // "ui.palette" must match the names of the bridge owner and the palette in
    // ViewPaintScene::description. Only the name and the tone differ between the scene's colours.
    return Node{"ui:dynamic-color",
                name,
                {{"palette", "ui.palette"}, {"tone", tone}, {"opacity", "1"}, {"contrast", "0.5"}, {"gradient-size", "16"}}};
}

// Registers the classes the scene needs for the life of the object.
class SceneClasses
{
public:
    // Must be alive before a ViewPaintScene is built, since loading the scene creates its objects
    // by class tag.
    SceneClasses()
    {
        // The three areas are added in this order before the first error is looked at. They have
        // to be in place before registerAllCreators below fills the tables.
        for (ulm::CError* e : {ulm::addUICreators(), ulm::addGfxCreators(), ulm::CClassRegistry::addArea(kSceneArea)})
            check(e, "class registration");
        ulm::CClassRegistry::instance().reset();
        ulm::CClassRegistry::instance().registerAllCreators();
    }
    ~SceneClasses()
    {
        ulm::CClassRegistry::removeArea(kSceneArea);
        ulm::CClassRegistry::removeArea(ulm::getGfxCreatorArea());
        ulm::CClassRegistry::removeArea(ulm::getUICreatorArea());
        // The tables are not filled again after this reset, so later code that needs classes has
        // to register them itself.
        ulm::CClassRegistry::instance().reset();
    }
    // A copy would remove the areas in its destructor while the first object still needs them.
    SceneClasses(const SceneClasses&) = delete;
    SceneClasses& operator=(const SceneClasses&) = delete;

    // Returns on null; otherwise prints the error and ends the process, so callers go on without a
    // check of their own.
    static void check(ulm::CError* e, const char* what)
    {
        if (!e)
            return;
        ulm::CString text;
        ulm::CError::takeText(e, text, true);
        std::string bytes;
        // Each character is narrowed to one byte, which is enough for ASCII messages; others come
        // out garbled.
        for (int32_t i = 0; i < text.length(); ++i)
            bytes += char(text.at(i));
        std::fprintf(stderr, "%s failed: %s\n", what, bytes.c_str());
        std::abort();
    }
};

class ViewPaintScene
{
public:
    static constexpr int32_t kWidth = 720;
    static constexpr int32_t kHeight = 420;
    static constexpr int32_t kSectorWidth = 240;
    static constexpr int32_t kSectorHeight = 144;

    // The order matters: the loop is current before any object can post to it, both blobs exist
    // before the load asks for them, and the views have their rectangles before makeSectors sorts
    // them into sectors.
    ViewPaintScene() : m_loop(std::make_shared<ulm::platform::ManualMainLoop>())
    {
        m_previousLoop = ulm::platform::setCurrentMainLoop(m_loop);
        SceneClasses::check(ulm::CApplication::initSharedObject(ulm::CString()), "shared tree");
        m_resources.blobs["scene.imgs"] = imageSetBlob(settest::payload({}, {{0, {ringLayer()}}}));
        m_resources.blobs["scene.xml"] = xmltest::compile(description());
        SceneClasses::check(ulm::CApplication::initRootObject(m_root, ulm::CString("scene.xml")), "scene load");
        placeViews();
        makeSectors();
    }

    ~ViewPaintScene()
    {
        m_sectors.clear();
        if (m_root)
            m_root->destroy();
        // Runs what the destruction of the tree posted, while the shared tree and this loop are
        // still in place.
        m_loop->pump();
        ulm::CApplication::destroySharedObject();
        ulm::platform::setCurrentMainLoop(m_previousLoop);
    }

    ViewPaintScene(const ViewPaintScene&) = delete;
    ViewPaintScene& operator=(const ViewPaintScene&) = delete;

    // The records of the last frame go back, every view selects its looks' colour states and prepares, and the
    // layers they queued are resampled.
    void prepare()
    {
        shared()->drawRecords().recycleFrame();
        for (SceneView* v : m_views)
        {
            // A morphing view selects two colour states, the one it leaves and the one it goes to.
            // Others select one, and a view without state data uses the empty state.
            if (const ulm::SViewStateData* s = v->stateData; s && s->morphing)
                v->prepareForPaint(s->fromLook.colorState, &s->toLook.colorState);
            else
                v->prepareForPaint(s ? s->fromLook.colorState : ulm::emptyString());
            v->isPrepared = v->preparePaint();
        }
        // Has to follow the loop, because the image views queue their layers in preparePaint.
        shared()->prepare(0);
    }

    // Paints sector i whole: every view over it, in scene order, clipped to its rectangle.
    void paintSector(int32_t i)
    {
        ulm::CPaintContext context(*m_sectors[size_t(i)]);
        // The bounds start at 0, 0 because they are the sector's own, while the view's region is
        // in window coordinates; the origin passed below links the two.
        const ulm::CIntRect bounds{0, 0, context.width, context.height};
        for (SceneView* v : m_sectorViews[size_t(i)])
        {
            ulm::CIntRect clip;
            if (!ulm::CView::intersectClip(*v->drawRegion(0), context.originX, context.originY, bounds, clip))
                continue;
            // Set anew for each view, as the context still holds the clip of the view before.
            context.clip = clip;
            v->drawWithOpacity(context);
        }
    }

    // The preparation comes first because painting uses the colour states and image records it
    // selects. A caller of paintSector alone must have called prepare.
    void frame()
    {
        prepare();
        for (int32_t i = 0; i < sectorCount(); ++i)
            paintSector(i);
    }

    int32_t sectorCount() const { return int32_t(m_sectors.size()); }
    ulm::CSector& sector(int32_t i) const { return *m_sectors[size_t(i)]; }
    ulm::CWindowSharedData* shared() const
    {
        return dynamic_cast<ulm::CWindowSharedData*>(m_root->findObject(ulm::CString("ui.window-shared-data")));
    }
    const std::vector<SceneView*>& views() const { return m_views; }
    // The window's pixel at (x, y).
    uint32_t pixel(int32_t x, int32_t y) const
    {
        // Sectors lie row by row, 3 to a row (720 / 240), so the 3 must follow the sizes above.
        // Pixel (500, 300) is in row 2, column 2, thus sector 8 with origin (480, 288), and is
        // read at (20, 12) there. The point must lie inside the window.
        const ulm::CSector& s = sector((y / kSectorHeight) * 3 + x / kSectorWidth);
        return s.surface->row(y - s.y)[x - s.x];
    }

    // What the views are, in painting order: kind, colour prefix, opacity, rectangle.
    struct SSpec
    {
        const char* kind;
        const char* colour;
        const char* opacity;
        ulm::CIntRect rect;
        bool morph = false;
    };

    // Called by description and again by placeViews, which match views by index, so it must return
    // the same list each time.
    static std::vector<SSpec> specs()
    {
        std::vector<SSpec> out;
        out.push_back({"fill", "Back", "1", {0, 0, kWidth, kHeight}});
        // Two rows of four: the last panel starts at (541, 215) and ends at (711, 410), within the
        // window.
        for (int32_t i = 0; i < 8; ++i)
            out.push_back({"fill", "Panel", "1", {10 + (i % 4) * 177, 10 + (i / 4) * 205, 170, 195}});
        for (int32_t i = 0; i < 10; ++i)
            out.push_back({"fill", "Glass", "0.5", {25 + (i % 5) * 140, 60 + (i / 5) * 190, 90, 40}});
        // These span x 200 to 300 and 450 to 550, so each crosses a sector edge (240 or 480) and
        // is painted in two parts.
        for (int32_t i = 0; i < 2; ++i)
            out.push_back({"fill", "Morph", "1", {200 + i * 250, 190, 100, 40}, true});
        for (int32_t i = 0; i < 20; ++i)
            out.push_back({"image", "Frame", "1", {30 + (i % 5) * 140, 110 + (i / 5) * 70 + (i % 2) * 10, 40, 40}});
        // The views shrink from 300 to 120 wide while moving right. The last three still reach
        // past x 720, the last one to 791, and are cut by the sector clip.
        for (int32_t i = 0; i < 19; ++i)
            out.push_back({"line", "Line", "1", {5 + i * 37, 5 + (i % 3) * 130, 300 - i * 10, 120}});
        return out;
    }

private:
    static Node description()
    {
        std::vector<Node> views;
        const std::vector<SSpec> all = specs();
        for (size_t i = 0; i < all.size(); ++i)
        {
            Node::Attrs attrs{{"kind", all[i].kind}, {"color", all[i].colour}, {"opacity", all[i].opacity}};
            if (std::string(all[i].kind) == "image")
                attrs.emplace_back("image-set", "ui.images");
            if (all[i].morph)
                attrs.emplace_back("has-view-states", "1");
            // The name carries the index in specs, by which placeViews finds the view again.
            views.push_back(Node{"test:scene-view", "v" + std::to_string(i), attrs});
        }
        std::vector<Node> colours{Node{"ui:value-list-manual", "color-list"},
                                  sceneColour("Back", "303840"),
                                  sceneColour("Panel", "5a6470"),
                                  sceneColour("Glass", "d0e0f0"),
                                  sceneColour("Morph", "20a040"),
                                  sceneColour("Morph_Hover", "f0c020"),
                                  sceneColour("Frame", "e0e8ff"),
                                  sceneColour("Line", "101010")};
        // The shared data, image set and palette stand before the root view, so they exist when
        // the views that name them are loaded.
        return Node{"", "", {},
                    {Node{"ui:ui-event-bridge", "ui", {},
                          {Node{"ui:window-shared-data", "window-shared-data"},
                           Node{"imageset", "images", {{"file", "scene.imgs"}}},
                           Node{"ui:dynamic-palette", "palette", {{"color-list", ".color-list"}}, colours},
                           Node{"ui:view",
                                "root",
                                {{"is-root-view", "1"}, {"width", std::to_string(kWidth)},
                                 {"height", std::to_string(kHeight)}},
                                views}}}}};
    }

    void placeViews()
    {
        const std::vector<SSpec> all = specs();
        for (size_t i = 0; i < all.size(); ++i)
        {
            auto* v = dynamic_cast<SceneView*>(m_root->findObject(ulm::CString(("ui.root.v" + std::to_string(i)).c_str())));
            if (!v)
                SceneClasses::check(ULM_ERROR(nullptr, "Test/ViewPaintScene", ulm::emptyString(),
                                              "@ulmstr_Test_Scene_NoView A scene view is missing."),
                                    "scene views");
            // Both regions get the same rectangle, since paint reads region 1 while the sector
            // lists and the clip use region 0.
            for (int32_t r = 0; r < 2; ++r)
                v->drawRegion(r)->ownRect = v->drawRegion(r)->clippedRect = all[i].rect;
            if (all[i].morph)
            {
                ulm::SViewStateData& s = v->createStateData();
                s.fromLook.key = ulm::CString("a");
                s.toLook.key = ulm::CString("b");
                // Pairs with the colour "Morph_Hover" of the palette; the look it leaves keeps its
                // default colour state and so the plain "Morph".
                s.toLook.colorState = ulm::CString("Hover");
                s.morphing = true;
                s.morphProgress = 0.5;
            }
            m_views.push_back(v);
        }
    }

    void makeSectors()
    {
        // Rows start at 0, 144 and 288, columns at 0, 240 and 480, which makes 9 sectors.
        for (int32_t row = 0; row * kSectorHeight < kHeight; ++row)
            for (int32_t column = 0; column * kSectorWidth < kWidth; ++column)
            {
                auto s = std::make_unique<ulm::CSector>();
                s->column = column;
                s->row = row;
                s->x = column * kSectorWidth;
                s->y = row * kSectorHeight;
                s->width = std::min(kSectorWidth, kWidth - s->x);
                // The last row is only 420 - 288 = 132 high, though its surface below keeps the
                // full 144.
                s->height = std::min(kSectorHeight, kHeight - s->y);
                s->surface = new ulm::CLinearBitmapDC;
                SceneClasses::check(s->surface->setSize(kSectorWidth, kSectorHeight, true), "sector surface");
                std::vector<SceneView*> list;
                for (SceneView* v : m_views)
                {
                    const ulm::CIntRect& r = v->drawRegion(0)->clippedRect;
                    // Touching edges do not count as overlap. The second glass fill, x 165 to 255,
                    // is listed in columns 0 and 1; the first, 25 to 115, only in column 0.
                    // Walking m_views keeps the painting order.
                    if (r.x < s->x + s->width && s->x < r.x + r.w && r.y < s->y + s->height && s->y < r.y + r.h)
                        list.push_back(v);
                }
                m_sectorViews.push_back(std::move(list));
                m_sectors.push_back(std::move(s));
            }
    }

    // Declared first, so it is destroyed after the other members.
    SceneResources m_resources;
    std::shared_ptr<ulm::platform::ManualMainLoop> m_loop;
    std::shared_ptr<ulm::platform::MainLoop> m_previousLoop;
    ulm::CObject* m_root = nullptr;
    // Not owned: the views belong to the tree under m_root and go with it.
    std::vector<SceneView*> m_views;
    std::vector<std::unique_ptr<ulm::CSector>> m_sectors;
    // Runs parallel to m_sectors: entry i lists the views over sector i.
    std::vector<std::vector<SceneView*>> m_sectorViews;
};

} // namespace painttest

// The window renderer's frames on the headless window system: render ticks, paints of dirty sectors over saved
// backgrounds, what opaque views hide, the split of a paint over worker threads and the presented pixels.
#include <gtest/gtest.h>


#include "Core/CClassRecord.h"
#include "Core/CWorkerThreadPool.h"
#include "UI/CSectorMap.h"
#include "window_paint_support.h"
#include "window_renderer_support.h"

using namespace ulm;
using painttest::PaintView;
using uitest::Node;

namespace {

// "test:paint-renderer": with "fail-jobs" set, lending a paint job to the pool fails.
class PaintRenderer : public CWindowRenderer
{
public:
    static CObject* create() { return new PaintRenderer; }

protected:
    CError* addPaintJob(CWorkerThreadPool& pool) override
    {
        if (getAttrBool("fail-jobs"))
            return ULM_ERROR(nullptr, "Test/PaintRenderer", getFullName(), "@ulmstr_Test_NoJob No job today.");
        return CWindowRenderer::addPaintJob(pool);
    }
};

const CCreatorRow kPaintRows[] = {
    {"test:paint-renderer", &PaintRenderer::create, &CWindowRenderer::setupClass},
    {"test:paint-view", &PaintView::create, &PaintView::setupClass},
    {"", nullptr, nullptr},
};
const CCreatorArea kPaintArea = {"ui-window-paint-test", {kPaintRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

Node paintView(const char* name, const char* rgb, Node::Attrs attrs = {}, std::vector<Node> kids = {})
{
    attrs.emplace_back("rgb", rgb);
    return Node{"test:paint-view", name, std::move(attrs), std::move(kids)};
}

class WindowPaint : public painttest::WindowSuite<kPaintArea>
{
public:
    ~WindowPaint() override { CWindowRenderer::setPaintProcessorCount(0); }

    // A 300 x 200 window: a background; "a" (100, 0, 100, 50) covered whole by its opaque child "b"; below it
    // the dynamic "d" (120, 50, 60, 40), above both, with the static "t" (140, 50, 20, 20) on top of it.
    void loadScene(Node::Attrs rendererAttrs = {}, const char* width = "300", const char* height = "200")
    {
        Node bg = paintView(
            "bg", "0x202830", {{"width", width}, {"height", height}, {"placement", "top"}},
            {paintView("a", "0xff0000", {{"width", "100"}, {"height", "50"}, {"placement", "top"}},
                       {paintView("b", "0x2060c0",
                                  {{"width", "100"}, {"height", "50"}, {"placement", "top"}, {"opaque-border", "0"}, {"cover", "1"}})}),
             paintView("d", "0x30c040", {{"width", "60"}, {"height", "40"}, {"placement", "top"}, {"is-dynamic", "1"}, {"z-index", "2000"},
                        {"with-layer", "1"}},
                       {paintView("t", "0xf0e020",
                                  {{"width", "20"}, {"height", "20"}, {"placement", "top"}, {"is-force-non-dynamic", "1"}})})});
        Node main = mainWindow({{"width", width}, {"height", height}}, {bg});
        main.kids.back().tag = "test:paint-renderer";
        for (auto& a : rendererAttrs)
            main.kids.back().attrs.push_back(a);
        ASSERT_NE(loadWindows(tree({main})), nullptr) << lastError;
        ASSERT_TRUE(win()->isRealized);
    }

    PaintView* pv(const char* name) const
    {
        return dynamic_cast<PaintView*>(tree_->findObject(CString((std::string("ui.main-window.bg") + name).c_str())));
    }
    void resetCounts()
    {
        for (const char* n : {"", ".a", ".a.b", ".d", ".d.t"})
            pv(n)->draws = 0;
    }
    int32_t draws(const char* name) const { return pv(name)->draws.load(); }

    // The platform window paints everything it has been asked for.
    void paintAll()
    {
        platform::HeadlessWindow* w = platformOf(win());
        w->invalidate(platform::PixelRect{0, 0, w->pixelWidth(), w->pixelHeight()});
        loop->pump();
    }
    // A render tick and the paint it asks for.
    std::string tick()
    {
        std::string error = run(win(), "render-timer");
        loop->pump();
        return error;
    }
    uint32_t pixel(int32_t x, int32_t y) const { return platformOf(win())->pixel(x, y); }
};

TEST_F(WindowPaint, ATickBeforeTheFirstPaintDoesNothingAndAnIdleOneOnlySendsRender)
{
    loadScene();
    CWindowRenderer* r = win();
    platform::HeadlessWindow* w = platformOf(r);
    pv("")->listenWindowRender(CString("render-heard"));

    EXPECT_EQ(tick(), "");
    EXPECT_TRUE(w->invalidations.empty());
    EXPECT_EQ(w->paints, 0);
    EXPECT_EQ(r->paintCount, 0);
    EXPECT_EQ(pv("")->renders, 0);

    paintAll();
    EXPECT_EQ(r->paintCount, 1);
    EXPECT_TRUE(r->sectorMap->dirtySet().isEmpty());
    const size_t asked = w->invalidations.size();
    resetCounts();
    EXPECT_EQ(tick(), "");
    EXPECT_EQ(w->invalidations.size(), asked);
    EXPECT_EQ(draws(""), 0);
    EXPECT_EQ(pv("")->renders, 2); // the first paint's and the tick's

    // A paint with no dirty sector paints nothing and presents what meets its rectangle.
    const auto presents = [w] { return std::count(w->actions.begin(), w->actions.end(), "present"); };
    const auto before = presents();
    w->invalidate(platform::PixelRect{250, 10, 10, 10});
    loop->pump();
    EXPECT_EQ(r->paintCount, 2);
    EXPECT_EQ(draws(""), 0);
    EXPECT_EQ(presents() - before, 1); // only sector (1, 0)
}

// A window nobody can see (unmapped, covered) keeps its views' state going but paints nothing; shown again it
// paints once, whole, with what the views show now.
TEST_F(WindowPaint, AHiddenWindowPaintsNothingForItsTicksAndOnceWholeWhenShownAgain)
{
    loadScene();
    CWindowRenderer* r = win();
    platform::HeadlessWindow* w = platformOf(r);
    paintAll();
    pv("")->listenWindowRender(CString("render-heard"));
    resetCounts();
    const int32_t paintsBefore = r->paintCount;
    const size_t asked = w->invalidations.size();

    w->setHidden(true);
    constexpr uint32_t kLast = 0x10C0F0;
    for (uint32_t i = 0; i < 10; ++i)
    {
        // An animated view changes on every frame: a meter with audio running.
        pv(".d")->setColour(kLast - 9 + i);
        pv(".d")->invalidate();
        EXPECT_EQ(tick(), "");
    }
    EXPECT_EQ(pv("")->renders, 10); // animations keep their time
    EXPECT_EQ(w->invalidations.size(), asked);
    EXPECT_EQ(r->paintCount, paintsBefore);
    EXPECT_EQ(draws(".d"), 0);
    EXPECT_FALSE(r->sectorMap->dirtySet().isEmpty());

    w->setHidden(false);
    loop->pump();
    EXPECT_EQ(r->paintCount, paintsBefore + 1);
    ASSERT_GT(w->invalidations.size(), asked);
    EXPECT_EQ(w->invalidations.back(), (platform::PixelRect{0, 0, 300, 200}));
    EXPECT_EQ(draws(".d"), 1);
    EXPECT_EQ(draws(".a.b"), 0); // unchanged sectors are presented, not painted again
    EXPECT_EQ(pixel(125, 80) & 0xFFFFFF, kLast);
    EXPECT_EQ(pixel(150, 25) & 0xFFFFFF, 0x2060C0u);
    EXPECT_TRUE(r->sectorMap->dirtySet().isEmpty());

    // Showing again is the end of it: the next ticks paint as before.
    pv(".d")->invalidate();
    EXPECT_EQ(tick(), "");
    EXPECT_EQ(r->paintCount, paintsBefore + 2);
}

TEST_F(WindowPaint, ADynamicChangeRestoresTheBackgroundAndRepaintsOnlyFromTheDynamicViewUp)
{
    loadScene();
    paintAll();
    // The static "a" lies wholly under the opaque static "b": it is never painted.
    EXPECT_EQ(draws(".a"), 0);
    EXPECT_EQ(draws(".a.b"), 1);
    EXPECT_EQ(draws(".d"), 1);
    EXPECT_EQ(draws(".d.t"), 1);
    EXPECT_EQ(pixel(150, 25) & 0xFFFFFF, 0x2060C0u);
    EXPECT_EQ(pixel(125, 80) & 0xFFFFFF, 0x30C040u);
    EXPECT_EQ(pixel(150, 60) & 0xFFFFFF, 0xF0E020u);
    EXPECT_EQ(pixel(20, 150) & 0xFFFFFF, 0x202830u);

    resetCounts();
    pv(".d")->invalidate();
    EXPECT_EQ(tick(), "");
    EXPECT_EQ(draws(""), 0);
    EXPECT_EQ(draws(".a.b"), 0);
    EXPECT_EQ(draws(".d"), 1);
    EXPECT_EQ(draws(".d.t"), 1);
    EXPECT_EQ(pixel(125, 80) & 0xFFFFFF, 0x30C040u);
    EXPECT_EQ(pixel(150, 60) & 0xFFFFFF, 0xF0E020u);
    EXPECT_EQ(pixel(150, 25) & 0xFFFFFF, 0x2060C0u);

    // A change of a static view of the saved background repaints the sector from scratch.
    resetCounts();
    pv("")->invalidate();
    EXPECT_EQ(tick(), "");
    EXPECT_GE(draws(""), 4);
    EXPECT_EQ(draws(".a"), 0);
    EXPECT_EQ(draws(".a.b"), 1);
}

// A paint of an area the window system exposed (a pop-up gone from over the window) comes before the next tick
// and takes every changed view with it: what it paints elsewhere is presented too, as no tick asks for it again.
TEST_F(WindowPaint, APaintOfAnExposedAreaPresentsEveryChangeItPaints)
{
    loadScene();
    paintAll();
    pv(".a.b")->setColour(0x804020);
    pv(".a.b")->invalidate();
    platform::HeadlessWindow* w = platformOf(win());
    platform::WindowEvent expose;
    expose.type = platform::WindowEvent::Type::Expose;
    expose.area = platform::PixelRect{250, 150, 20, 20};
    expose.backingScale = w->backingScale();
    w->inject(expose);
    resetCounts();
    EXPECT_EQ(tick(), "");
    EXPECT_EQ(draws(".a.b"), 0);
    EXPECT_EQ(pixel(150, 25) & 0xFFFFFF, 0x804020u);
}

// The paint count starts again with a new realisation: views prepared in later paints of the old one are
// prepared again all the same when their sector is painted.
TEST_F(WindowPaint, AWindowRealisedAgainPreparesItsViewsAgain)
{
    loadScene();
    paintAll();
    for (int i = 0; i < 3; ++i)
    {
        pv(".a.b")->invalidate();
        EXPECT_EQ(tick(), "");
    }
    EXPECT_EQ(win()->paintCount, 4);
    EXPECT_EQ(pv(".a.b")->prepares, 4);
    CWindowRenderer* r = win();
    r->releaseNativeWindow(false);
    ASSERT_EQ(run(r, "content-ready"), "");
    ASSERT_TRUE(r->isRealized);
    paintAll();
    // The background changes: the sector is painted again whole, "b" unchanged over it.
    resetCounts();
    pv("")->invalidate();
    EXPECT_EQ(tick(), "");
    EXPECT_EQ(r->paintCount, 2);
    EXPECT_EQ(pv(".a.b")->prepares, 5);
    EXPECT_EQ(draws(".a.b"), 1);
}

TEST_F(WindowPaint, PaintTasksFollowProcessorsAndWork)
{
    const std::pair<int32_t, int32_t> processors[] = {{1, 0}, {2, 0}, {3, 1}, {8, 2}, {24, 8}, {64, 8}};
    for (const auto& [n, tasks] : processors)
        EXPECT_EQ(CWindowRenderer::maxPaintTasks(n), tasks) << n;
    const int32_t maxTasks = CWindowRenderer::maxPaintTasks(8);
    EXPECT_EQ(CWindowRenderer::paintTasks(299999, maxTasks), 0);
    EXPECT_EQ(CWindowRenderer::paintTasks(300000, maxTasks), 1);
    EXPECT_EQ(CWindowRenderer::paintTasks(899999, maxTasks), 1);
    EXPECT_EQ(CWindowRenderer::paintTasks(900000, maxTasks), 2);
    EXPECT_EQ(CWindowRenderer::paintTasks(90000000, maxTasks), 2);
}

TEST_F(WindowPaint, DirtyRectanglesGrowToWholePointsAndCutsLeaveUpToFourPieces)
{
    CSectorMap map;
    ASSERT_TRUE(map.resize(nullptr, 100.0, 60.0, 2.0));
    map.dirtyRect() = CViewRect{1.2, 3.0, 0.5, 2.0};
    EXPECT_EQ(map.getDirtyBounds(2.0), (CIntRect{0, 2, 2, 4}));
    map.dirtyRect() = CViewRect{95.0, -7.0, 40.0, 10.0};
    EXPECT_EQ(map.getDirtyBounds(2.0), (CIntRect{94, 0, 6, 4}));
    map.dirtyRect() = CViewRect{};
    EXPECT_EQ(map.getDirtyBounds(2.0), (CIntRect{}));

    CArray<CIntRect, 8> pieces;
    subtractRect(CIntRect{0, 0, 100, 100}, CIntRect{20, 30, 10, 10}, pieces);
    ASSERT_EQ(pieces.count(), 4);
    EXPECT_EQ(pieces[0], (CIntRect{0, 0, 20, 100}));
    EXPECT_EQ(pieces[1], (CIntRect{30, 0, 70, 100}));
    EXPECT_EQ(pieces[2], (CIntRect{20, 0, 10, 30}));
    EXPECT_EQ(pieces[3], (CIntRect{20, 40, 10, 60}));
    pieces.clear();
    subtractRect(CIntRect{0, 0, 10, 10}, CIntRect{10, 0, 5, 5}, pieces); // touching only
    ASSERT_EQ(pieces.count(), 1);
    EXPECT_EQ(pieces[0], (CIntRect{0, 0, 10, 10}));
    pieces.clear();
    subtractRect(CIntRect{0, 0, 10, 10}, CIntRect{-5, -5, 30, 30}, pieces); // covered whole
    EXPECT_EQ(pieces.count(), 0);
}

TEST_F(WindowPaint, ARequestedDisplayIsWholePointsAtTheBackingScale)
{
    windowSystem->setBackingScale(2.0);
    loadScene();
    paintAll();
    CWindowRenderer* r = win();
    ASSERT_EQ(r->getBackingScale(), 2.0);
    platform::HeadlessWindow* w = platformOf(r);
    w->invalidations.clear();
    r->sectorMap->dirtyRect() = CViewRect{1.2, 0.0, 0.5, 3.0};
    r->requestDisplay(r->sectorMap->getDirtyBounds(2.0), 1, 1);
    ASSERT_EQ(w->invalidations.size(), 1u);
    EXPECT_EQ(w->invalidations[0], (platform::PixelRect{0, 0, 2, 4}));
    r->requestDisplay(platform::PixelRect{0, 0, 0, 4}, 1, 1);
    EXPECT_EQ(w->invalidations.size(), 1u);
}

TEST_F(WindowPaint, APaintWhoseJobsFailLeavesItsSectorsDirtyForTheNext)
{
    CWindowRenderer::setPaintProcessorCount(8);
    loadScene({{"fail-jobs", "1"}}, "720", "420");
    CWindowRenderer* r = win();
    const int32_t sectors = r->sectorMap->sectorCount();
    ASSERT_EQ(sectors, 9);
    paintAll(); // the glue logs the error
    EXPECT_EQ(int32_t(r->sectorMap->dirtySet().count()), sectors);
    EXPECT_EQ(draws(".a.b"), 0);

    ASSERT_EQ(set(r, "fail-jobs", "0"), "");
    paintAll();
    EXPECT_TRUE(r->sectorMap->dirtySet().isEmpty());
    EXPECT_EQ(draws(".a.b"), 1);
    EXPECT_EQ(pixel(700, 400) & 0xFFFFFF, 0x202830u);
}

// The same window painted with 3 and with 8 processors (one and two workers) comes out as painted by one.
TEST_F(WindowPaint, SectorsPaintedOnWorkerThreadsMatchOneThread)
{
    std::vector<uint8_t> single;
    for (int32_t processors : {1, 3, 8})
    {
        SCOPED_TRACE(processors);
        CWindowRenderer::setPaintProcessorCount(processors);
        // Eight translucent views nested in each other, each a little smaller, every third one dynamic: each
        // spans most sectors, and the paint is large enough for two workers.
        Node inner;
        for (int32_t i = 7; i >= 0; --i)
        {
            Node v = paintView(("v" + std::to_string(i)).c_str(), i % 2 ? "0x80c0ff" : "0xff8040",
                               {{"width", std::to_string(700 - 40 * i)}, {"height", std::to_string(400 - 30 * i)},
                                {"placement", "top"}, {"opacity", "0.6"}, {"with-layer", "1"},
                                {"is-dynamic", i % 3 ? "0" : "1"}});
            if (i < 7)
                v.kids.push_back(std::move(inner));
            inner = std::move(v);
        }
        Node main = mainWindow({{"width", "720"}, {"height", "420"}},
                               {paintView("bg", "0x101418", {{"width", "720"}, {"height", "420"}, {"placement", "top"}},
                                          {std::move(inner)})});
        ASSERT_NE(loadWindows(tree({main})), nullptr) << lastError;
        for (int frame = 0; frame < 3; ++frame)
        {
            platform::HeadlessWindow* w = platformOf(win());
            w->invalidate(platform::PixelRect{0, 0, w->pixelWidth(), w->pixelHeight()});
            std::string path = "ui.main-window.bg";
            for (int32_t i = 0; i < 8; ++i)
            {
                path += ".v" + std::to_string(i);
                if (i % 3 == 0)
                    dynamic_cast<CView*>(tree_->findObject(CString(path.c_str())))->invalidate();
            }
            run(win(), "render-timer");
            loop->pump();
        }
        // The workers went back to the idle list after the paints.
        EXPECT_GE(CWorkerThreadPool::idleThreadCount(), processors == 8 ? 2 : processors == 3 ? 1 : 0);
        const std::vector<uint8_t>& pixels = platformOf(win())->framebuffer();
        if (single.empty())
        {
            single = pixels;
            continue;
        }
        EXPECT_TRUE(pixels == single);
    }
}

TEST_F(WindowPaint, TheHeadlessFramebufferOfASmallWindowMatchesItsPicture)
{
    windowSystem->setBackingScale(1.0);
    loadScene();
    paintAll();
    platform::HeadlessWindow* w = platformOf(win());
    painttest::expectPicture(*w, "window_paint.png");
}

} // namespace

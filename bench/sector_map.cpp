// The sector map in a 1440 x 840 window holding 500 views: the hit test beside a linear scan of every view in
// the same order (highest z-index first, later filed first, the same skips), updateView of all 500 views after
// a relayout, and a grid rebuild. Items are points, views and rebuilds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "UI/CSectorMap.h"
#include "gfx/fake_view_tree.h"

namespace {

using ulm::CSectorMap;
using ulm::CViewProperties;
using ulm::CViewRect;
using ulm_test::FakeView;
using ulm_test::FakeViewTree;

constexpr double kWidth = 1440;
constexpr double kHeight = 840;

// 50 panels of 9 controls each, a few decorative labels and overlays with higher z-indexes: 500 views in all
// with the root.
struct Scene
{
    Scene()
    {
        std::mt19937 gen(47);
        auto uniform = [&gen](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
        root = tree.add(nullptr, CViewRect{0, 0, kWidth, kHeight});
        for (int p = 0; p < 50; ++p)
        {
            const double w = uniform(120, 260), h = uniform(80, 200);
            FakeView* panel = tree.add(root, CViewRect{uniform(0, kWidth - w), uniform(0, kHeight - h), w, h},
                                       p % 10 == 9 ? 2 : 0);
            for (int c = 0; c < 9; ++c)
            {
                const CViewRect& r = panel->rect;
                const double cw = uniform(16, r.w / 2), ch = uniform(12, r.h / 2);
                FakeView* control = tree.add(panel, CViewRect{r.x + uniform(0, r.w - cw), r.y + uniform(0, r.h - ch),
                                                              cw, ch},
                                             panel->z + (c == 8 ? 1 : 0));
                control->decorative = c % 4 == 3;
                control->clickThrough = c == 5;
            }
        }
        tree.add(root, CViewRect{600, 300, 240, 200}, 3); // the 500th view: an overlay
        for (const auto& v : tree.views())
            layoutA.push_back(v->rect);
        // The relayout: every panel moves by a few dozen pixels, its controls with it.
        for (const auto& v : tree.views())
        {
            CViewRect r = v->rect;
            if (v.get() != root)
            {
                r.x += 37;
                r.y += 23;
            }
            layoutB.push_back(r);
        }
        // Painting order: z-index, then tree order (the order views were added).
        for (const auto& v : tree.views())
            ordered.push_back(v.get());
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const FakeView* a, const FakeView* b) { return a->z < b->z; });
        std::mt19937 pointGen(4747);
        for (int i = 0; i < 1024; ++i)
            points.emplace_back(std::uniform_real_distribution<double>(0, kWidth)(pointGen),
                                std::uniform_real_distribution<double>(0, kHeight)(pointGen));
        if (!map.resize(root, kWidth, kHeight, 1.0))
            std::abort();
    }

    // Every view in painting order, tried from the top with the map's rules.
    CViewProperties* linearFind(double x, double y) const
    {
        for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
        {
            const CViewProperties* v = *it;
            const CViewRect r = v->visibleRect();
            if (!(r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h))
                continue;
            if (v->isVisibleInLayout() && v->effectiveOpacity() != 0.0 && !v->isDecorative())
                return *it;
        }
        return nullptr;
    }

    FakeViewTree tree;
    FakeView* root = nullptr;
    std::vector<CViewRect> layoutA, layoutB;
    std::vector<FakeView*> ordered;
    std::vector<std::pair<double, double>> points;
    CSectorMap map;
};

Scene& scene()
{
    static Scene s;
    static const bool checked = [] {
        for (auto [x, y] : s.points)
            if (s.map.findViewAt(false, false, x, y) != s.linearFind(x, y))
            {
                std::fprintf(stderr, "hit tests disagree at %g, %g\n", x, y);
                std::abort();
            }
        return true;
    }();
    (void)checked;
    return s;
}

void BM_FindViewAt_SectorMap(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state)
        for (auto [x, y] : s.points)
            benchmark::DoNotOptimize(s.map.findViewAt(false, false, x, y));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.points.size()));
}
BENCHMARK(BM_FindViewAt_SectorMap);

void BM_FindViewAt_LinearScan(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state)
        for (auto [x, y] : s.points)
            benchmark::DoNotOptimize(s.linearFind(x, y));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.points.size()));
}
BENCHMARK(BM_FindViewAt_LinearScan);

// Every view reports its move from one layout to the other, as after a relayout; the renderer's emptying of
// the dirty state between frames is not timed.
void BM_UpdateViewAfterRelayout(benchmark::State& state)
{
    Scene& s = scene();
    const auto& views = s.tree.views();
    bool forward = true;
    for (auto _ : state)
    {
        const auto& from = forward ? s.layoutA : s.layoutB;
        const auto& to = forward ? s.layoutB : s.layoutA;
        for (size_t i = 0; i < views.size(); ++i)
        {
            views[i]->rect = to[i];
            s.map.updateView(views[i].get(), from[i], to[i]);
        }
        forward = !forward;
        state.PauseTiming();
        s.map.dirtySet().clear();
        s.map.dirtyRect() = CViewRect{};
        for (int32_t i = 0; i < s.map.sectorCount(); ++i)
            s.map.sector(i)->dirtyRect = CViewRect{};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(views.size()));
    // Leave the scene in layout A for the other benchmarks.
    if (!forward)
        for (size_t i = 0; i < views.size(); ++i)
        {
            views[i]->rect = s.layoutA[i];
            s.map.updateView(views[i].get(), s.layoutB[i], s.layoutA[i]);
        }
}
BENCHMARK(BM_UpdateViewAfterRelayout);

// A grid rebuild that keeps its sectors (1440 <-> 1200 wide) and files all 500 views again.
void BM_ResizeRebuild(benchmark::State& state)
{
    Scene& s = scene();
    bool narrow = true;
    for (auto _ : state)
    {
        s.map.resize(s.root, narrow ? 1200 : kWidth, kHeight, 1.0);
        narrow = !narrow;
    }
    s.map.resize(s.root, kWidth, kHeight, 1.0);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ResizeRebuild);

} // namespace

BENCHMARK_MAIN();

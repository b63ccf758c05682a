// The layout engine on a window of 284 areas (tests/ui/layout_yardstick.h): building the areas and the first
// run, one width change in the deepest row and the run, a run with nothing queued, and a scale change and the
// run. Yardstick: the same rectangles recomputed by a plain recursion without the value network, checked
// equal to the network's before anything is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Core/CError.h"
#include "ui/layout_yardstick.h"

namespace {

using ulm::CViewArea;
using uitest::PlainAreas;
using uitest::PlainLayout;
using uitest::SPlainNode;
using uitest::SPlainRect;

const SPlainNode& tree()
{
    static const SPlainNode t = uitest::layoutBenchTree();
    return t;
}

void runOrDie(CViewArea& root)
{
    if (ulm::CError* e = root.runLayout())
    {
        ulm::CError::log(e);
        std::fprintf(stderr, "layout run failed\n");
        std::exit(1);
    }
}

// The network's rectangles against the plain recomputation's, at scale 1.
void checkAgreement()
{
    PlainAreas areas(tree());
    runOrDie(areas.root());
    std::vector<SPlainRect> network, plain;
    uitest::networkRects(areas, network);
    PlainLayout(1.0).run(tree(), plain);
    if (network != plain)
    {
        std::fprintf(stderr, "the network and the plain recomputation disagree\n");
        std::exit(1);
    }
}

void BM_BuildAndFirstRun(benchmark::State& state)
{
    checkAgreement();
    for (auto _ : state)
    {
        auto areas = std::make_unique<PlainAreas>(tree());
        runOrDie(areas->root());
        state.PauseTiming();
        areas.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildAndFirstRun)->Unit(benchmark::kMicrosecond);

void BM_WidthChangeAndRun(benchmark::State& state)
{
    PlainAreas areas(tree());
    runOrDie(areas.root());
    CViewArea& deepest = *areas.areas[areas.areas.size() - 4]; // in the centre's last row
    double width = 40;
    for (auto _ : state)
    {
        width = width == 40 ? 41 : 40;
        deepest.setWidth(width);
        runOrDie(areas.root());
        ulm::CValueNetwork::releaseQueue(areas.root().network()->detachQueue(ulm::kRepaintQueue));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WidthChangeAndRun)->Unit(benchmark::kMicrosecond);

void BM_EmptyRun(benchmark::State& state)
{
    PlainAreas areas(tree());
    runOrDie(areas.root());
    for (auto _ : state)
        runOrDie(areas.root());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyRun)->Unit(benchmark::kNanosecond);

void BM_ScaleChangeAndRun(benchmark::State& state)
{
    PlainAreas areas(tree());
    runOrDie(areas.root());
    double scale = 1;
    for (auto _ : state)
    {
        scale = scale == 1 ? 2 : 1;
        areas.root().setScale(scale, scale);
        runOrDie(areas.root());
        ulm::CValueNetwork::releaseQueue(areas.root().network()->detachQueue(ulm::kRepaintQueue));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScaleChangeAndRun)->Unit(benchmark::kMicrosecond);

// Yardstick: every rectangle of the window computed again from its description.
void BM_PlainFullRecompute(benchmark::State& state)
{
    std::vector<SPlainRect> rects;
    rects.reserve(300);
    PlainLayout layout(1.0);
    for (auto _ : state)
    {
        layout.run(tree(), rects);
        benchmark::DoNotOptimize(rects.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainFullRecompute)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

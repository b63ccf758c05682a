// The level-meter graph's per-frame work on one core: a 1200 x 200 gain-reduction graph with two listeners fed
// 50 meter packets a second each, a 4 s period (about 200 stamps per history), drawn into one bitmap as the
// renderer's frame does it: records recycled, the graph's preparePaint (time base and both curves), the layer
// preparation, then paint (half-second grid and both lines).
// - Prepare and paint: the frame on full histories, the clock standing still.
// - Running: a 40-Hz frame with the packets that fall in it (about 1.25 per listener), the clock advancing, so
//   that the histories grow at the right and are pruned at the left.
// - Paint only: the grid and both lines of a prepared frame.
// - Yardstick: the naive rebuild of the same two curves into arrays made anew every frame.
// The frame benchmarks report the system heap calls per frame after warm-up ("heap_calls", the tests' counter).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "Audio/CAudioVizData.h"
#include "Core/CError.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CLinearBitmap.h"
#include "UI/CPaintContext.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CLevelMeterGraph.h"
#include "support/rt_counter.h"
#include "ui/view_paint_scene.h"
#include "yardstick/NaiveCurves.h"

namespace {

using ulm::CLevelMeterGraph;
using ulm::CLevelMeterListener;
using xmltest::Node;

constexpr int32_t kWidth = 1200;
constexpr int32_t kHeight = 200;
constexpr double kPacketInterval = 0.02;
constexpr double kFrameInterval = 0.025;
constexpr const char* kSource = "plugin.modMain.modMeterGR";

class GraphScene
{
public:
    GraphScene() : m_loop(std::make_shared<ulm::platform::ManualMainLoop>())
    {
        m_previousLoop = ulm::platform::setCurrentMainLoop(m_loop);
        // The graph needs nothing of the shared tree, but a window loads only beside one.
        m_resources.blobs["MetersShared.xml"] = xmltest::compile(Node{"", "", {}, {}});
        painttest::SceneClasses::check(ulm::CApplication::initSharedObject(ulm::CString("MetersShared.xml")),
                                       "shared tree");
        m_resources.blobs["meters.xml"] = xmltest::compile(description());
        painttest::SceneClasses::check(ulm::CApplication::initRootObject(m_root, ulm::CString("meters.xml")),
                                       "window load");
        ulm::CView* root = view<ulm::CView>("ui.root");
        painttest::SceneClasses::check(root->requestViewAreaUpdate(), "layout");
        graph = view<CLevelMeterGraph>("ui.root.graph");
        listeners[0] = view<CLevelMeterListener>("ui.root.graph.l0");
        listeners[1] = view<CLevelMeterListener>("ui.root.graph.l1");
        shared = view<ulm::CWindowSharedData>("ui.window-shared-data");
        if (!graph || !listeners[0] || !listeners[1] || !shared)
            painttest::SceneClasses::check(ULM_ERROR(nullptr, "bench", ulm::CString("meters"),
                                                     "@ulmstr_bench_scene_Missing The graph scene is incomplete."),
                                           "scene");
        painttest::SceneClasses::check(target.setSize(kWidth, kHeight, true), "bitmap");
        context.width = kWidth;
        context.height = kHeight;
        context.clip = ulm::CIntRect{0, 0, kWidth, kHeight};
        context.target = &target;
        context.opacityLayer = &layers[0];
        context.fromLookLayer = &layers[1];
        context.toLookLayer = &layers[2];
        // One period of data, then frames until the time base has settled.
        for (int k = 0; k < 260; ++k)
            advance(kFrameInterval);
    }

    ~GraphScene()
    {
        if (m_root)
            m_root->destroy();
        m_loop->pump();
        ulm::CApplication::destroySharedObject();
        ulm::platform::setCurrentMainLoop(m_previousLoop);
    }

    GraphScene(const GraphScene&) = delete;
    GraphScene& operator=(const GraphScene&) = delete;

    // The clock moves on by seconds, the packets due meanwhile arrive, and a frame is drawn.
    void advance(double seconds)
    {
        moveClock(seconds);
        deliverAndDraw();
    }
    // The test loop's own bookkeeping allocates: it stays outside what the running frame counts.
    void moveClock(double seconds)
    {
        m_loop->advance(uint64_t(std::llround(seconds * 1e9)));
        m_elapsed += seconds;
    }
    void deliverAndDraw()
    {
        while (m_nextPacket <= m_elapsed)
        {
            for (int i = 0; i < 2; ++i)
                send(i, m_nextPacket);
            m_nextPacket += kPacketInterval;
        }
        frame();
    }

    void frame()
    {
        shared->updateFrameTime();
        shared->drawRecords().recycleFrame();
        graph->prepareForPaint(ulm::emptyString());
        graph->isPrepared = graph->preparePaint();
        shared->prepare(0);
        graph->drawWithOpacity(context);
    }

    template <class T>
    T* view(const char* path) const
    {
        return dynamic_cast<T*>(m_root->findObject(ulm::CString(path)));
    }

    CLevelMeterGraph* graph = nullptr;
    CLevelMeterListener* listeners[2] = {nullptr, nullptr};
    ulm::CWindowSharedData* shared = nullptr;
    ulm::CLinearBitmap target;
    ulm::CLinearBitmap layers[3];
    ulm::CPaintContext context;

private:
    // A level that swings slowly between about -40 and -4 dB, different per listener.
    void send(int i, double time)
    {
        ulm::CAudioVizDataMeter meter;
        const double db = -22.0 + 18.0 * std::sin(0.7 * time + 1.3 * i);
        meter.value1 = std::pow(10.0, db / 20.0);
        meter.value2 = meter.value1 * 2.0;
        meter.time = 1000.0 + time;
        listeners[i]->onVizPacket(ulm::CString(kSource), meter);
    }

    static Node description()
    {
        std::vector<Node> listenerNodes;
        for (const char* name : {"l0", "l1"})
            listenerNodes.push_back(Node{"ui:level-meter-listener", name,
                                         {{"viz-name", kSource}, {"inactive-timeout", "0"}, {"init-band-count", "1"}}});
        const Node graphNode{"ui:level-meter-graph",
                             "graph",
                             {{"combo-mode", "rms"},
                              {"combo-mode-peak", "max"},
                              {"min-max", "ui.range"},
                              {"is-waveform", "false"},
                              {"graph-period", "4.0"},
                              {"graph-period-shift", "0.06"},
                              {"brush-size", "1.5"},
                              {"placement", "overlay"},
                              {"width", std::to_string(kWidth)},
                              {"height", std::to_string(kHeight)}},
                             listenerNodes};
        std::vector<Node> colours = {Node{"ui:value-list-manual", "color-list"},
                                     painttest::sceneColour("GraphLines", "a0a8b0"),
                                     painttest::sceneColour("PanelGraph", "c02020"),
                                     painttest::sceneColour("PanelGraph2", "2040c0")};
        return Node{"", "", {},
                    {Node{"ui:ui-event-bridge", "ui", {},
                          {Node{"ui:window-shared-data", "window-shared-data"},
                           Node{"ui:min-max", "range", {{"min", "-48"}, {"max", "0"}, {"scale-power", "1"}}},
                           Node{"ui:dynamic-palette", "palette", {{"color-list", ".color-list"}}, colours},
                           Node{"ui:view", "root",
                                {{"is-root-view", "1"}, {"width", std::to_string(kWidth)},
                                 {"height", std::to_string(kHeight)}},
                                {graphNode}}}}}};
    }

    painttest::SceneResources m_resources;
    std::shared_ptr<ulm::platform::ManualMainLoop> m_loop;
    std::shared_ptr<ulm::platform::MainLoop> m_previousLoop;
    ulm::CObject* m_root = nullptr;
    double m_elapsed = 0.0;
    double m_nextPacket = 0.0;
};

GraphScene& scene()
{
    static painttest::SceneClasses classes;
    static GraphScene s;
    return s;
}

void reportHeap(benchmark::State& state, const ulm::test::CRtCountScope& scope)
{
    state.counters["heap_calls"] =
        benchmark::Counter(double(scope.counts().heapCalls), benchmark::Counter::kAvgIterations);
}

void BM_GraphPreparePaint(benchmark::State& state)
{
    GraphScene& s = scene();
    s.frame();
    ulm::test::CRtCountScope scope;
    for (auto _ : state)
    {
        s.frame();
        benchmark::DoNotOptimize(s.target.row(0)[0]);
    }
    reportHeap(state, scope);
    state.counters["stamps"] = double(s.graph->getHistories()[0]->samples.count());
}
BENCHMARK(BM_GraphPreparePaint)->Unit(benchmark::kMicrosecond);

void BM_GraphRunning(benchmark::State& state)
{
    GraphScene& s = scene();
    for (int k = 0; k < 40; ++k)
        s.advance(kFrameInterval);
    uint64_t heapCalls = 0;
    for (auto _ : state)
    {
        s.moveClock(kFrameInterval);
        ulm::test::CRtCountScope scope;
        s.deliverAndDraw();
        heapCalls += scope.counts().heapCalls;
        benchmark::DoNotOptimize(s.target.row(0)[0]);
    }
    state.counters["heap_calls"] = benchmark::Counter(double(heapCalls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GraphRunning)->Unit(benchmark::kMicrosecond);

void BM_GraphPaintOnly(benchmark::State& state)
{
    GraphScene& s = scene();
    s.frame();
    for (auto _ : state)
    {
        s.graph->drawWithOpacity(s.context);
        benchmark::DoNotOptimize(s.target.row(0)[0]);
    }
}
BENCHMARK(BM_GraphPaintOnly)->Unit(benchmark::kMicrosecond);

void BM_NaiveGraphRebuild(benchmark::State& state)
{
    GraphScene& s = scene();
    s.frame();
    const double time = s.graph->getDisplayTime();
    for (auto _ : state)
        for (const ulm::SVizGraphHistory* h : s.graph->getHistories())
        {
            benchcurves::NaiveCurves n = benchcurves::naiveSpectrum(*h, 0.0, 0.0, kWidth, kHeight, time, false, false);
            benchmark::DoNotOptimize(n.lineUpper.data());
        }
}
BENCHMARK(BM_NaiveGraphRebuild)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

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
//
// The bar meter's frame: an 8-channel vertical meter 400 pixels tall with 4-pixel lamps, each channel fed 50
// packets a second, drawn as the renderer does (records recycled, preparePaint, layer preparation, paint).
// Yardsticks: the same lamps drawn one by one, each prepared on its own, tinted anew or with tints kept.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Core/CError.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CLinearBitmap.h"
#include "UI/CPaintContext.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CRaster.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CLevelMeterGraph.h"
#include "UI/Controls/CRuler.h"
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

// A window of one meter on a manual clock, drawn into one bitmap of its size.
class MeterScene
{
public:
    MeterScene(const MeterScene&) = delete;
    MeterScene& operator=(const MeterScene&) = delete;

    // The test loop's own bookkeeping allocates: it stays outside what a running frame counts.
    void moveClock(double seconds)
    {
        m_loop->advance(uint64_t(std::llround(seconds * 1e9)));
        m_elapsed += seconds;
    }
    // The packets due by now arrive, one per channel each interval, and a frame is drawn.
    void deliverAndDraw()
    {
        while (m_nextPacket <= m_elapsed)
        {
            for (uint32_t c = 0; c < channelCount(); ++c)
                send(c, m_nextPacket);
            m_nextPacket += kPacketInterval;
        }
        frame();
    }
    void advance(double seconds)
    {
        moveClock(seconds);
        deliverAndDraw();
    }

    template <class T>
    T* view(const char* path) const
    {
        return dynamic_cast<T*>(m_root->findObject(ulm::CString(path)));
    }

    ulm::CLinearBitmap target;
    ulm::CLinearBitmap layers[3];
    ulm::CPaintContext context;

    virtual ~MeterScene()
    {
        if (m_root)
            m_root->destroy();
        m_loop->pump();
        ulm::CApplication::destroySharedObject();
        ulm::platform::setCurrentMainLoop(m_previousLoop);
    }

protected:
    MeterScene() : m_loop(std::make_shared<ulm::platform::ManualMainLoop>())
    {
        m_previousLoop = ulm::platform::setCurrentMainLoop(m_loop);
    }

    // Loads the window beside an empty shared tree (a window loads only beside one) and sizes the bitmap.
    void load(const Node& description, int32_t width, int32_t height)
    {
        m_resources.blobs["MetersShared.xml"] = xmltest::compile(Node{"", "", {}, {}});
        painttest::SceneClasses::check(ulm::CApplication::initSharedObject(ulm::CString("MetersShared.xml")),
                                       "shared tree");
        m_resources.blobs["meters.xml"] = xmltest::compile(description);
        painttest::SceneClasses::check(ulm::CApplication::initRootObject(m_root, ulm::CString("meters.xml")),
                                       "window load");
        painttest::SceneClasses::check(target.setSize(width, height, true), "bitmap");
        context.width = width;
        context.height = height;
        context.clip = ulm::CIntRect{0, 0, width, height};
        context.target = &target;
        context.opacityLayer = &layers[0];
        context.fromLookLayer = &layers[1];
        context.toLookLayer = &layers[2];
    }
    static void missing(const char* what)
    {
        painttest::SceneClasses::check(ULM_ERROR(nullptr, "bench", ulm::CString("meters"),
                                                 "@ulmstr_bench_scene_Missing The %1 scene is incomplete.",
                                                 ulm::CString(what)),
                                       "scene");
    }

    virtual uint32_t channelCount() const = 0;
    virtual void send(uint32_t channel, double time) = 0;
    virtual void frame() = 0;

    double m_elapsed = 0.0;
    double m_nextPacket = 0.0;

private:
    painttest::SceneResources m_resources;
    std::shared_ptr<ulm::platform::ManualMainLoop> m_loop;
    std::shared_ptr<ulm::platform::MainLoop> m_previousLoop;
    ulm::CObject* m_root = nullptr;
};

class GraphScene : public MeterScene
{
public:
    GraphScene()
    {
        load(description(), kWidth, kHeight);
        ulm::CView* root = view<ulm::CView>("ui.root");
        painttest::SceneClasses::check(root->requestViewAreaUpdate(), "layout");
        graph = view<CLevelMeterGraph>("ui.root.graph");
        listeners[0] = view<CLevelMeterListener>("ui.root.graph.l0");
        listeners[1] = view<CLevelMeterListener>("ui.root.graph.l1");
        shared = view<ulm::CWindowSharedData>("ui.window-shared-data");
        if (!graph || !listeners[0] || !listeners[1] || !shared)
            missing("graph");
        // One period of data, then frames until the time base has settled.
        for (int k = 0; k < 260; ++k)
            advance(kFrameInterval);
    }

    uint32_t channelCount() const override { return 2; }
    void frame() override
    {
        shared->updateFrameTime();
        shared->drawRecords().recycleFrame();
        graph->prepareForPaint(ulm::emptyString());
        graph->isPrepared = graph->preparePaint();
        shared->prepare(0);
        graph->drawWithOpacity(context);
    }

    CLevelMeterGraph* graph = nullptr;
    CLevelMeterListener* listeners[2] = {nullptr, nullptr};
    ulm::CWindowSharedData* shared = nullptr;

private:
    // A level that swings slowly between about -40 and -4 dB, different per listener.
    void send(uint32_t i, double time) override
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

};

// One scene at a time: each has its own shared tree, of which there is one per process.
std::unique_ptr<MeterScene>& currentScene()
{
    static painttest::SceneClasses classes;
    static std::unique_ptr<MeterScene> current;
    return current;
}

template <class T>
T& sceneOf()
{
    std::unique_ptr<MeterScene>& current = currentScene();
    if (!dynamic_cast<T*>(current.get()))
    {
        current.reset();
        current = std::make_unique<T>();
    }
    return static_cast<T&>(*current);
}

GraphScene& scene()
{
    return sceneOf<GraphScene>();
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

// ---- The bar meter

constexpr int32_t kBarChannels = 8;
constexpr int32_t kBarWidth = 96;
constexpr int32_t kBarHeight = 400;
constexpr const char* kBarSource = "plugin.modMain.modMeterOut";

// "bench:scale-ruler": a value ruler that only carries its scale.
class ScaleRuler : public ulm::CRuler
{
public:
    static ulm::CObject* create() { return new ScaleRuler; }
    ulm::CError* init() override { return CView::init(); }
    ulm::CError* initChilds() override { return CView::initChilds(); }
    ulm::CError* handleViewAreaUpdate(const double* total, const double* clip) override
    {
        return CView::handleViewAreaUpdate(total, clip);
    }
};

class BarScene : public MeterScene
{
public:
    BarScene()
    {
        static const ulm::CCreatorRow kRows[] = {
            {"bench:scale-ruler", &ScaleRuler::create, &ulm::CView::setupClass},
            {"", nullptr, nullptr},
        };
        static const bool registered = [] {
            painttest::SceneClasses::check(ulm::CClassRegistry::instance().registerCreators(kRows), "classes");
            return true;
        }();
        (void)registered;
        load(description(), kBarWidth, kBarHeight);
        meter = view<ulm::CLevelMeter>("ui.root.meter");
        listener = view<CLevelMeterListener>("ui.root.meter.l");
        shared = view<ulm::CWindowSharedData>("ui.window-shared-data");
        auto* ruler = view<ScaleRuler>("ui.root.ruler");
        if (!meter || !listener || !shared || !ruler)
            missing("bar meter");
        ruler->scale().min = -60.0;
        ruler->scale().max = 6.0;
        painttest::SceneClasses::check(view<ulm::CView>("ui.root")->requestViewAreaUpdate(), "layout");
        for (int k = 0; k < 80; ++k)
            advance(kFrameInterval);
    }

    uint32_t channelCount() const override { return uint32_t(kBarChannels); }
    void frame() override
    {
        shared->updateFrameTime();
        shared->drawRecords().recycleFrame();
        meter->prepareForPaint(ulm::emptyString());
        meter->isPrepared = meter->preparePaint();
        shared->prepare(0);
        meter->paint(context);
    }

    // Every lamp of every column drawn on its own: the lamp mask prepared with the lamp's colour at its
    // brightness, then blitted. With retint each lamp's colour is tinted anew (nothing rendered ahead), else
    // the tints are made once.
    void naiveFrame(bool retint)
    {
        const int32_t n = meter->getLampCount();
        if (int32_t(m_tints.size()) != n)
        {
            m_tints = std::vector<ulm::CColor>(size_t(n));
            for (int32_t i = 0; i < n; ++i)
                tint(m_tints[size_t(i)], i);
        }
        const ulm::CImageLayer& mask = *meter->getLampMask(0);
        for (int32_t c = 0; c < kBarChannels; ++c)
        {
            double level = -300.0;
            listener->getChannelLevel(c, false, level);
            ulm::CLevelMeter::SSpanLamps span;
            if (!meter->getSpanLamps(level, -60.0, span))
                continue;
            for (int32_t i = 0; i < n; ++i)
            {
                const double b = i < span.first    ? 0.0
                                 : i == span.first ? span.firstCover
                                 : i < span.last   ? 1.0
                                 : i == span.last  ? span.lastCover
                                                   : 0.0;
                if (retint)
                    tint(m_lampColour, i);
                ulm::SLayerDrawRecord record;
                ulm::CRaster::prepareImage(record, mask, retint ? m_lampColour : m_tints[size_t(i)], false,
                                           b * 0.9 + 0.1);
                int32_t x = 0, y = 0;
                meter->getLampPosition(c, i, true, x, y);
                ulm::CRaster::drawLayer(target, record, x, y, context.clip);
            }
        }
    }

    ulm::CLevelMeter* meter = nullptr;
    CLevelMeterListener* listener = nullptr;
    ulm::CWindowSharedData* shared = nullptr;

private:
    void tint(ulm::CColor& colour, int32_t lamp) const
    {
        const auto& c = meter->getLampColors()[std::min(lamp, meter->getLampColors().count() - 1)];
        colour.setLinear(int32_t(c.red * 255.0), int32_t(c.green * 255.0), int32_t(c.blue * 255.0));
    }

    void send(uint32_t channel, double time) override
    {
        ulm::CAudioVizDataMeter packet;
        packet.channel = channel;
        const double db = -24.0 + 20.0 * std::sin(0.9 * time + 0.7 * channel);
        packet.value1 = std::pow(10.0, db / 20.0);
        packet.value2 = packet.value1 * 1.4;
        packet.time = 1000.0 + time;
        listener->onVizPacket(ulm::CString(kBarSource), packet);
    }

    static Node description()
    {
        const Node listenerNode{"ui:level-meter-listener", "l",
                                {{"viz-name", kBarSource}, {"inactive-timeout", "0"}, {"init-band-count", "1"}}};
        const Node meterNode{"ui:level-meter",
                             "meter",
                             {{"combo-mode", "rms"},
                              {"combo-mode-peak", "max"},
                              {"min-max", "ui.range"},
                              {"is-vertical", "true"},
                              {"is-peak-shown", "true"},
                              {"is-update-ruler-scale", "true"},
                              {"lamp-size", "4"},
                              {"zone-red", "0"},
                              {"zone-yellow", "-12"},
                              {"ruler-scale", "ui.root.ruler"},
                              {"placement", "overlay"},
                              {"width", std::to_string(kBarWidth)},
                              {"height", std::to_string(kBarHeight)}},
                             {listenerNode}};
        const Node rulerNode{"bench:scale-ruler", "ruler", {{"placement", "overlay"}, {"width", "1"}, {"height", "1"}}};
        std::vector<Node> colours = {Node{"ui:value-list-manual", "color-list"},
                                     painttest::sceneColour("Zone1", "20c040"),
                                     painttest::sceneColour("Zone2", "e0c020"),
                                     painttest::sceneColour("Zone3", "e02020"),
                                     painttest::sceneColour("Peak", "e0e0e0"),
                                     painttest::sceneColour("PeakRed", "ff4040")};
        return Node{"", "", {},
                    {Node{"ui:ui-event-bridge", "ui", {},
                          {Node{"ui:window-shared-data", "window-shared-data"},
                           Node{"ui:min-max", "range", {{"min", "-60"}, {"max", "6"}}},
                           Node{"ui:dynamic-palette", "palette", {{"color-list", ".color-list"}}, colours},
                           Node{"ui:view", "root",
                                {{"is-root-view", "1"}, {"width", std::to_string(kBarWidth)},
                                 {"height", std::to_string(kBarHeight)}},
                                {meterNode, rulerNode}}}}}};
    }

    ulm::CColor m_lampColour;
    std::vector<ulm::CColor> m_tints;
};

BarScene& barScene()
{
    return sceneOf<BarScene>();
}

void BM_BarMeterRunning(benchmark::State& state)
{
    BarScene& s = barScene();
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
    state.counters["records"] = double(s.meter->getDrawCount());
}
BENCHMARK(BM_BarMeterRunning)->Unit(benchmark::kMicrosecond);

void BM_NaiveBarMeter(benchmark::State& state)
{
    BarScene& s = barScene();
    s.frame();
    for (auto _ : state)
    {
        s.naiveFrame(state.range(0) != 0);
        benchmark::DoNotOptimize(s.target.row(0)[0]);
    }
    state.counters["lamps"] = double(s.meter->getLampCount() * kBarChannels);
}
// 1: every lamp tinted anew each frame; 0: tints made once, every lamp still prepared and blitted on its own.
BENCHMARK(BM_NaiveBarMeter)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

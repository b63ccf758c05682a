// The visualisation exchange's per-frame work on one core.
// - Curves: drawSpectrum of one two-sided channel, 4000 samples across 1200 pixels, with the fill, beside a
//   naive rebuild of the same points that allocates its arrays every frame (the yardstick). The scrolling
//   variant adds the samples of one 60-Hz frame and prunes as many each frame, as a running graph does.
// - Exchange: one tick (rate measured, a request built) and one reply of 16 meter packets, half of them held
//   until the next reply.
// Each reports the system heap calls per iteration after warm-up ("heap_calls", counted by the tests' counter).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizData.h"
#include "Core/CApplication.h"
#include "Core/CClassRecord.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CUICreators.h"
#include "UI/CView.h"
#include "UI/CVizExchange.h"
#include "support/rt_counter.h"
#include "yardstick/NaiveCurves.h"

namespace {

using namespace ulm;

// Errors of the set-up are not expected; a failing step shows in the figures.
void drop(CError* error)
{
    CError::release(error);
}

constexpr int32_t kWidth = 1200;
constexpr int32_t kSamples = 4000;
constexpr double kPeriod = 4.0;

struct Curves
{
    Curves()
    {
        const double total[4] = {0.0, 0.0, double(kWidth), 200.0};
        if (CError* error = view.handleViewAreaUpdate(total, total))
            drop(error);
        line.setLinear(240, 240, 240);
        fillColour.setLinear(40, 160, 220);
        for (int32_t i = 0; i < kSamples; ++i)
            add(i);
    }
    void add(int32_t i)
    {
        const double level = 0.5 + 0.45 * std::sin(i * 0.01);
        history.samples[double(i) * kPeriod / kSamples].add({0, level, level * 0.8});
    }
    double now(int32_t newest) const { return double(newest) * kPeriod / kSamples; }
    void draw(double time)
    {
        CVizExchange::drawSpectrum(history, view, true, &brush, &line, 255, 2, &fillColour, 255, time, 1.0, 0.5);
    }

    CView view;
    SVizGraphHistory history;
    const CBrush& brush = CBrush::getCached(1.5);
    CColor line;
    CColor fillColour;
};

void reportHeap(benchmark::State& state, const test::CRtCountScope& scope)
{
    state.counters["heap_calls"] =
        benchmark::Counter(double(scope.counts().heapCalls), benchmark::Counter::kAvgIterations);
}

void BM_DrawSpectrum(benchmark::State& state)
{
    Curves c;
    c.history.period = kPeriod;
    for (int i = 0; i < 3; ++i)
        c.draw(c.now(kSamples - 1));
    test::CRtCountScope scope;
    for (auto _ : state)
    {
        c.draw(c.now(kSamples - 1));
        benchmark::DoNotOptimize(c.history.fillCount);
    }
    reportHeap(state, scope);
}
BENCHMARK(BM_DrawSpectrum)->Unit(benchmark::kMicrosecond);

void BM_DrawSpectrumScrolling(benchmark::State& state)
{
    Curves c;
    c.history.period = kPeriod;
    int32_t newest = kSamples - 1;
    // One 60-Hz frame of samples.
    const int32_t perFrame = kSamples / int32_t(kPeriod * 60.0);
    const auto frame = [&] {
        for (int32_t k = 0; k < perFrame; ++k)
            c.add(++newest);
        c.draw(c.now(newest));
    };
    for (int i = 0; i < 60; ++i)
        frame();
    test::CRtCountScope scope;
    for (auto _ : state)
    {
        frame();
        benchmark::DoNotOptimize(c.history.fillCount);
    }
    reportHeap(state, scope);
}
BENCHMARK(BM_DrawSpectrumScrolling)->Unit(benchmark::kMicrosecond);

void BM_NaiveRebuild(benchmark::State& state)
{
    Curves c;
    c.history.period = kPeriod;
    for (auto _ : state)
    {
        benchcurves::NaiveCurves n =
            benchcurves::naiveSpectrum(c.history, 0.0, 0.0, kWidth, 200.0, c.now(kSamples - 1));
        benchmark::DoNotOptimize(n.fillUpper.data());
    }
}
BENCHMARK(BM_NaiveRebuild)->Unit(benchmark::kMicrosecond);

// ---- Exchange

// An interface client without a connection: requests are built and dropped.
class CLooseClient : public CAudioInterfaceClient
{
public:
    static CObject* create() { return new CLooseClient; }
    CError* init() override { return CObject::init(); }
};

class CountingListener : public CVizListener
{
public:
    void reset() override {}
    void onVizPacket(const CString&, const CAudioVizData&) override { ++packets; }
    uint64_t packets = 0;
};

struct Exchange
{
    Exchange()
    {
        static const CCreatorRow kRows[] = {{"bench:loose-client", &CLooseClient::create, &CAudioInterfaceClient::setupClass},
                                            {"", nullptr, nullptr}};
        static const bool registered = [] {
            CError* e = addUICreators();
            if (!e)
                e = CClassRegistry::instance().registerCreators(kRows);
            CClassRegistry::instance().registerAllCreators();
            if (!e)
                e = CApplication::initSharedObject(CString());
            drop(e);
            return true;
        }();
        (void)registered;
        drop(CApplication::initRootObject(root, CString()));
        CObject* client = nullptr;
        drop(root->createChild(client, CString("bench:loose-client"), CString("interface-client"), false,
                                          nullptr, nullptr));
        CAttributeMap attributes;
        attributes.getOrAdd("interface-client").setString(CString("^interface-client"));
        attributes.getOrAdd("timer-tag").setString(CString("core:object"));
        attributes.getOrAdd("fps").setString(CString("60"));
        drop(root->createChild(exchange, CString("ui:viz-exchange"), CString("viz-exchange"), false,
                                          nullptr, &attributes));
        if (exchange)
            exchange->addVizListener(&listener, CString("meter"), 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    }
    ~Exchange()
    {
        if (root)
            root->destroy();
    }

    // Reply n: stream time n / 60 s, 16 packets from half a frame before it to half a frame after.
    static CByteBuffer reply(int32_t n)
    {
        CWriteSeqBuffer out, scratch;
        const double t = n / 60.0;
        drop(out.writeDouble(t));
        drop(out.writeU32(16));
        drop(out.writeString(CString("meter")));
        for (int32_t k = 0; k < 16; ++k)
        {
            CAudioVizDataMeter meter;
            meter.time = t + (k - 8) / 960.0;
            meter.exportSlot = CAudioVizData::kOwnSlot;
            drop(meter.write(scratch));
            drop(out.writeU32(meter.type));
            drop(out.writeU32(scratch.getSize()));
            drop(scratch.writeTo(out));
            scratch.reset();
        }
        drop(out.writeU32(0));
        CByteBuffer bytes;
        out.getContents(bytes);
        return bytes;
    }

    CObject* root = nullptr;
    CVizExchange* exchange = nullptr;
    CountingListener listener;
};

void BM_TickAndReply(benchmark::State& state)
{
    Exchange e;
    if (!e.exchange)
    {
        state.SkipWithError("no exchange");
        return;
    }
    // Stream times rise reply by reply, so each reply releases the packets the one before held; after the
    // last the times start again from a cleared exchange.
    constexpr int32_t kReplies = 2048;
    std::vector<CByteBuffer> replies;
    for (int32_t n = 1; n <= kReplies; ++n)
        replies.push_back(Exchange::reply(n));
    const auto step = [&](int32_t i) {
        if (i % kReplies == 0)
            e.exchange->onClearClient();
        drop(e.exchange->onOnTimer());
        const CByteBuffer& bytes = replies[size_t(i % kReplies)];
        CMemoryReader in(bytes.data(), bytes.size());
        drop(e.exchange->readVizData(in));
    };
    int32_t i = 0;
    for (; i < 64; ++i)
        step(i);
    test::CRtCountScope scope;
    for (auto _ : state)
        step(i++);
    reportHeap(state, scope);
    state.counters["packets"] = benchmark::Counter(double(e.listener.packets), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TickAndReply)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

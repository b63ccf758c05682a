// The block step of a process whose channel 0 is fed by several producers: combining 2 and 5 sources (sum and
// max) at 512 samples through processBlock and releaseBlockBuffers, beside one plain loop that writes the same
// result into a buffer it already holds. The step takes its result buffer from the pool and gives it back.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDef.h"
#include "Core/CError.h"

namespace {

constexpr uint32_t kBlock = 512;

struct Producer : ulm::CAudioProcessBase
{
    Producer(ulm::SSampleBufferSlot* lists, double value)
    {
        setBufferLists(lists);
        setSampleRate(48000.0);
        const SChannel channel{0, 0, 0};
        offerOutputLayout(&channel, 1);
        buffer = ulm::allocAudioBuffer(lists, int32_t(kBlock * sizeof(double)));
        for (uint32_t k = 0; k < kBlock; ++k)
            buffer[k] = value + 0.001 * double(k);
    }
    // Hands the same buffer over again, with the reference the consumer drops.
    void produce()
    {
        ulm::retainPooledBlock(buffer);
        CConnection* q = getOutputConnections()[0];
        q->channels[0].buffer = buffer;
        q->blockLength = kBlock;
    }
    double* buffer;
};

struct Consumer : ulm::CAudioProcessBase
{
    explicit Consumer(ulm::SSampleBufferSlot* lists) { setBufferLists(lists); }
};

// A definition made outside any tree, for its input combination.
struct Definition
{
    explicit Definition(const char* mode)
    {
        ulm::CError* e = def.setAttr(ulm::CString("input-combo-mode"), ulm::CString(mode), true);
        if (!e)
            e = def.init();
        ulm::CError::release(e);
    }
    ulm::CAudioProcessDef def;
};

void BM_GraphCombine(benchmark::State& state, const char* mode)
{
    const int sources = int(state.range(0));
    ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* lists = pool.getSlot(0);
    Definition definition(mode);
    Consumer consumer(lists);
    consumer.setDefinition(&definition.def);
    std::vector<std::unique_ptr<Producer>> producers;
    for (int i = 0; i < sources; ++i)
    {
        producers.push_back(std::make_unique<Producer>(lists, double(i)));
        producers.back()->addOutputLink(&consumer, 0, 0);
    }
    for (auto _ : state)
    {
        for (auto& p : producers)
            p->produce();
        consumer.processBlock();
        benchmark::DoNotOptimize(consumer.portAt(0)->descriptors[0].buffer);
        consumer.releaseBlockBuffers();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

// The yardstick: one pass over the sources into a held buffer.
template <bool Max>
inline double op(double a, double b)
{
    return Max ? (b > a ? b : a) : a + b;
}

template <bool Max>
void BM_PlainLoop(benchmark::State& state)
{
    const int sources = int(state.range(0));
    std::vector<std::vector<double>> in;
    for (int i = 0; i < 5; ++i)
    {
        in.emplace_back(kBlock);
        for (uint32_t k = 0; k < kBlock; ++k)
            in.back()[k] = double(i) + 0.001 * double(k);
    }
    const double *a = in[0].data(), *b = in[1].data(), *c = in[2].data(), *d = in[3].data(), *e = in[4].data();
    std::vector<double> out(kBlock);
    double* o = out.data();
    for (auto _ : state)
    {
        if (sources == 2)
            for (uint32_t k = 0; k < kBlock; ++k)
                o[k] = op<Max>(a[k], b[k]);
        else
            for (uint32_t k = 0; k < kBlock; ++k)
                o[k] = op<Max>(op<Max>(op<Max>(op<Max>(a[k], b[k]), c[k]), d[k]), e[k]);
        benchmark::DoNotOptimize(o);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

} // namespace

BENCHMARK_CAPTURE(BM_GraphCombine, sum, "sum")->Arg(2)->Arg(5);
BENCHMARK_TEMPLATE(BM_PlainLoop, false)->Arg(2)->Arg(5);
BENCHMARK_CAPTURE(BM_GraphCombine, max, "max")->Arg(2)->Arg(5);
BENCHMARK_TEMPLATE(BM_PlainLoop, true)->Arg(2)->Arg(5);

BENCHMARK_MAIN();

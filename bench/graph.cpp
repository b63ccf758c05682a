// Terminal processes in a chain: ten "audio:modAbs" terminals, stereo, 512-sample blocks, beside plain loops
// doing the same work (ten passes of the same |x| kernel over both channels into held buffers); the
// difference over ten is the cost of one terminal per block. And the crossfade mix of one stereo record
// beside a plain loop with the same recurrence.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModAbs.h"
#include "Core/CError.h"
#include "dsp-primitives/VectorKernels.h"

namespace
{

// Samples per channel in each block.
constexpr uint32_t kBlock = 512;
constexpr int kChain = 10;

// The chain's source: two channels whose buffers are filled once and handed out again for each
// block, so making the signal costs nothing in the timed loop.
struct Producer : ulm::CAudioProcessBase
{
    explicit Producer(ulm::SSampleBufferSlot* lists)
    {
        setBufferLists(lists);
        setSampleRate(48000.0);
        const SChannel channels[2] = {{0, 0, 0}, {1, 0, 0}};
        offerOutputLayout(channels, 2);
        for (int c = 0; c < 2; ++c)
        {
            buffers[c] = ulm::allocAudioBuffer(lists, int32_t(kBlock * sizeof(double)));
            // The offset sine takes both signs, and the second channel runs at twice the frequency
            // of the first.
            for (uint32_t k = 0; k < kBlock; ++k)
                buffers[c][k] = std::sin(0.01 * double(k) * (c + 1)) - 0.25;
        }
    }
    // Hands the same buffers over again, with the reference the consumer drops.
    void produce()
    {
        // Needs a link already added with addOutputLink, since it takes the first output
        // connection.
        CConnection* q = getOutputConnections()[0];
        for (int c = 0; c < 2; ++c)
        {
            // Without this extra reference, the consumer's release would give up the producer's
            // own hold on the buffer, which is needed again for the next block.
            ulm::retainPooledBlock(buffers[c]);
            q->channelFor(uint32_t(c))->buffer = buffers[c];
        }
        q->blockLength = kBlock;
    }
    double* buffers[2];
};

struct Consumer : ulm::CAudioProcessBase
{
    explicit Consumer(ulm::SSampleBufferSlot* lists) { setBufferLists(lists); }
};

// Times the whole chain, including the producer's hand-over and the consumer's block step at the
// ends, so those two are also part of the difference from BM_AbsPlainLoops.
void BM_AbsChain(benchmark::State& state)
{
    ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* lists = pool.getSlot(0);
    ulm::SAudioProcessContext context;
    context.pool = &pool;
    ulm::CModAbsDef def;
    std::vector<ulm::CString> names;
    // The list is completed before pointers to its elements are taken below; growing it later
    // could move the strings.
    for (int i = 0; i < kChain; ++i)
        names.push_back(ulm::CString("bench.abs") + ulm::CString::fromInt(i));
    std::vector<ulm::CAudioProcessBase*> chain(kChain, nullptr);
    for (int i = 0; i < kChain; ++i)
    {
        ulm::CError* e = ulm::CAudioProcessDefBase::createProcess(def, chain[size_t(i)], &names[size_t(i)],
                                                                  &context, 0, 0, lists, false, false);
        ulm::CError::release(e);
    }
    Producer producer(lists);
    Consumer consumer(lists);
    producer.addOutputLink(chain[0], 0, 0);
    // Ten terminals need nine links between them; the producer and the consumer are joined to the
    // two ends separately.
    for (int i = 0; i + 1 < kChain; ++i)
        chain[size_t(i)]->addOutputLink(chain[size_t(i) + 1], 0, 0);
    chain.back()->addOutputLink(&consumer, 0, 0);
    // One block in signal order: each terminal must run after the one feeding it. The consumer's
    // buffer is looked at before releaseBlockBuffers lets it go.
    const auto block = [&]
    {
        producer.produce();
        for (ulm::CAudioProcessBase* p : chain)
            p->process();
        consumer.processBlock();
        benchmark::DoNotOptimize(consumer.portAt(0)->descriptors[0].buffer);
        consumer.releaseBlockBuffers();
    };
    block(); // built
    for (auto _ : state)
        block();
    // Counts sample positions, not channels or terminals: one iteration is 512 items although it
    // does 2 x 10 x 512 absolute values. The other benchmarks here count the same way, so their
    // rates compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    for (ulm::CAudioProcessBase* p : chain)
    {
        // The terminals are unlinked and deleted while the producer and consumer, both locals,
        // still exist.
        p->disconnect();
        delete p;
    }
}

void BM_AbsPlainLoops(benchmark::State& state)
{
    std::vector<double> in[2], work[2][2];
    for (int c = 0; c < 2; ++c)
    {
        in[c].resize(kBlock);
        for (uint32_t k = 0; k < kBlock; ++k)
            in[c][k] = std::sin(0.01 * double(k) * (c + 1)) - 0.25;
        work[c][0].resize(kBlock);
        work[c][1].resize(kBlock);
    }
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
        {
            const double* src = in[c].data();
            for (int i = 0; i < kChain; ++i)
            {
                // The kernel the abs module runs.
                ulm::SVectorOpContext op;
                op.count = int32_t(kBlock);
                // The passes alternate between two work buffers, so no pass writes over its source
                // and the input stays intact for the next iteration. Pass 0 writes buffer 0, pass
                // 1 reads it and writes buffer 1, and pass 9 ends in buffer 1, the one looked at
                // below.
                op.d = work[c][i & 1].data();
                op.a = src;
                ulm::vecAbs(&op);
                src = op.d;
            }
        }
        benchmark::DoNotOptimize(work[0][1].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

// A stereo record in the middle of a long fade.
void BM_CrossfadeMix(benchmark::State& state)
{
    ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* lists = pool.getSlot(0);
    // These modules are never processed; they only carry the records that mixFade blends.
    ulm::CModAbsModule fresh, old;
    fresh.recordCount = old.recordCount = 2;
    double* outs[2];
    for (int c = 0; c < 2; ++c)
    {
        fresh.records[c].buffer = ulm::allocAudioBuffer(lists, int32_t(kBlock * sizeof(double)));
        old.records[c].buffer = ulm::allocAudioBuffer(lists, int32_t(kBlock * sizeof(double)));
        for (uint32_t k = 0; k < kBlock; ++k)
        {
            fresh.records[c].buffer[k] = 0.5 + 0.001 * k;
            old.records[c].buffer[k] = -0.5 + 0.002 * k;
        }
        outs[c] = ulm::allocAudioBuffer(lists, int32_t(kBlock * sizeof(double)));
    }
    ulm::CAudioProcessTerminalBase::SModuleRecord record;
    record.module = &fresh;
    record.previous = &old;
    record.stateCount = 2;
    double length = 1e6; // samples: a fade that outlasts the block
    // Hides the value from the optimiser, so the sine and cosine derived from it are not folded
    // into constants.
    benchmark::DoNotOptimize(length);
    const double x = std::numbers::pi / length;
    for (auto _ : state)
    {
        record.wait = 0;
        // The fade is set up anew for each iteration, so every block mixes from the same starting
        // point, and the remaining count is far above the 512 samples of a block.
        record.fadeRemaining = 1 << 30;
        // Per channel: the current cosine value, the one a step earlier, and the multiplier 2
        // cos(x) that yields the next. BM_CrossfadePlainLoop starts from the same three numbers.
        for (int c = 0; c < 2; ++c)
            record.states[c] = {0.5, 0.5 * std::sin(std::numbers::pi / 2.0 - x), 2.0 * std::cos(x)};
        ulm::CAudioProcessTerminalBase::mixFade(record, outs, kBlock);
        benchmark::DoNotOptimize(outs[1]);
        benchmark::ClobberMemory();
    }
    // The modules are locals of this function, so the record's pointers to them are cleared before
    // it goes out of scope.
    record.module = record.previous = nullptr;
    for (int c = 0; c < 2; ++c)
    {
        ulm::releasePooledBlock(fresh.records[c].buffer);
        ulm::releasePooledBlock(old.records[c].buffer);
        ulm::releasePooledBlock(outs[c]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

// The same recurrence written out, over pool buffers placed like the terminal's.
void BM_CrossfadePlainLoop(benchmark::State& state)
{
    ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* lists = pool.getSlot(0);
    double *a[2], *b[2], *out[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        // The buffers are taken in the same order as in BM_CrossfadeMix: incoming signal (b),
        // outgoing signal (a), then output.
        b[ch] = ulm::allocAudioBuffer(lists, int32_t(kBlock * sizeof(double)));
        a[ch] = ulm::allocAudioBuffer(lists, int32_t(kBlock * sizeof(double)));
        out[ch] = ulm::allocAudioBuffer(lists, int32_t(kBlock * sizeof(double)));
        for (uint32_t k = 0; k < kBlock; ++k)
        {
            b[ch][k] = 0.5 + 0.001 * k;
            a[ch][k] = -0.5 + 0.002 * k;
        }
    }
    double length = 1e6; // the same fade, hidden from the compiler like the terminal's
    benchmark::DoNotOptimize(length);
    const double x = std::numbers::pi / length;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            // Restarted for each channel and block, so both channels get identical weights. The
            // sine term equals 0.5 cos(x), the value one step before the peak.
            double c = 0.5, previous = 0.5 * std::sin(std::numbers::pi / 2.0 - x);
            const double k = 2.0 * std::cos(x);
            const double* pa = a[ch];
            const double* pb = b[ch];
            double* d = out[ch];
            for (uint32_t j = 0; j < kBlock; ++j)
            {
                // The two weights add up to 1. At c = 0.5 the output is all a, at c = 0 an even
                // mix, and at c = -0.5, reached after length samples, all b. Within one block c
                // falls by less than a millionth, so the output stays almost entirely a.
                d[j] = (c + 0.5) * pa[j] + (0.5 - c) * pb[j];
                // Steps a cosine without calling cos: 2 cos(x) cos(jx) - cos((j - 1)x) = cos((j +
                // 1)x). Each value depends on the two before it, so previous must take the old c
                // before c is replaced.
                const double next = k * c - previous;
                previous = c;
                c = next;
            }
        }
        benchmark::DoNotOptimize(out[1]);
        benchmark::ClobberMemory();
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        ulm::releasePooledBlock(a[ch]);
        ulm::releasePooledBlock(b[ch]);
        ulm::releasePooledBlock(out[ch]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

} // namespace

BENCHMARK(BM_AbsChain);
BENCHMARK(BM_AbsPlainLoops);
BENCHMARK(BM_CrossfadeMix);
BENCHMARK(BM_CrossfadePlainLoop);

BENCHMARK_MAIN();

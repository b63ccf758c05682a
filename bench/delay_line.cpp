// The paged delay line beside a power-of-two ring buffer doing the least a delay can: copy the block in, copy the
// delayed block out (each copy split at the ring's end). Delay 480, blocks of 512 and 32 samples, pages of 1024
// and 64 samples; fixed, and fading between two reads with the same weight recurrence.
#include "dsp-primitives/CDSPModDelay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

constexpr int32_t kDelay = 480;
constexpr int32_t kOtherDelay = 470;
// Fade length in samples: 16777216, which is 32768 blocks of 512 or 524288 blocks of 32, so one
// fade covers a great many timed blocks.
constexpr int32_t kLongFade = 1 << 24;

class CRing
{
public:
    CRing() : m_data(kSize, 0.0) {}

    // Needs n no larger than kSize, or the second copy would run past the ring's end. When the
    // block fits before the end, first equals n and the second copy moves zero bytes.
    void write(const double* in, int32_t n)
    {
        const int32_t first = std::min(n, kSize - m_write);
        std::memcpy(&m_data[size_t(m_write)], in, size_t(first) * 8);
        std::memcpy(m_data.data(), in + first, size_t(n - first) * 8);
        m_write = (m_write + n) & kMask;
    }

    // Reads n samples ending `delay` before the write position (after the block was written).
    void read(double* out, int32_t n, int32_t delay) const
    {
        // The mask wraps a negative start back into the ring. After a first block of 512 with
        // delay 480, 512 - 512 - 480 = -480 becomes 1568: 480 samples come from there to the end,
        // the other 32 from index 0. n + delay must stay within kSize, or the read would land on
        // newer samples.
        const int32_t start = (m_write - n - delay) & kMask;
        const int32_t first = std::min(n, kSize - start);
        std::memcpy(out, &m_data[size_t(start)], size_t(first) * 8);
        std::memcpy(out + first, m_data.data(), size_t(n - first) * 8);
    }

    // Wraps each sample by itself, so a caller can step k across the ring's end without splitting
    // the block.
    const double* at(int32_t n, int32_t delay, int32_t k) const { return &m_data[size_t((m_write - n - delay + k) & kMask)]; }

private:
    static constexpr int32_t kSize = 2048;
    static constexpr int32_t kMask = kSize - 1;
    std::vector<double> m_data;
    int32_t m_write = 0;
};

void BM_RingFixed(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    std::vector<double> buf(size_t(n), 0.5);
    CRing ring;
    for (auto _ : state)
    {
        // buf is both input and output: the block is stored before the read overwrites it, and the
        // delayed samples become the next input.
        ring.write(buf.data(), n);
        ring.read(buf.data(), n, kDelay);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_RingFading(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    std::vector<double> buf(size_t(n), 0.5);
    CRing ring;
    const double x = std::numbers::pi / kLongFade;
    // c runs through 0.5 * cos(i * x) for sample i, starting at i = 0; previous holds the value at
    // i = -1, equal to that at i = 1 because cosine is even.
    double c = 0.5, previous = 0.5 * std::cos(x);
    const double multiplier = 2.0 * std::cos(x);
    for (auto _ : state)
    {
        ring.write(buf.data(), n);
        for (int32_t k = 0; k < n; ++k)
        {
            // The weights always sum to 1: the first sample takes kOtherDelay alone, and halfway
            // through kLongFade c is near 0 and both reads weigh about 0.5.
            buf[size_t(k)] = (c + 0.5) * *ring.at(n, kOtherDelay, k) + (0.5 - c) * *ring.at(n, kDelay, k);
            const double next = multiplier * c - previous;
            previous = c;
            c = next;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_LineFixed(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0)), page = int32_t(state.range(1));
    // Declared before the line so that it is destroyed after it, as the line is set up on one of
    // its slots.
    ulm::CSampleBufferPool pool;
    ulm::CDSPModDelay line;
    line.init(pool.getSlot(0), page, 64, false, 0);
    line.mainTap().setDelay(kDelay, 0.5);
    std::vector<double> buf(size_t(n), 0.5);
    for (auto _ : state)
    {
        line.process(buf.data(), buf.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_LineFading(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0)), page = int32_t(state.range(1));
    ulm::CSampleBufferPool pool;
    ulm::CDSPModDelay line;
    line.init(pool.getSlot(0), page, kLongFade, false, 0);
    line.mainTap().setDelay(kOtherDelay, 0.5);
    std::vector<double> buf(size_t(n), 0.5);
    // One untimed block runs at kOtherDelay before the delay moves to kDelay.
    line.process(buf.data(), buf.data(), n);
    line.mainTap().setDelay(kDelay, 0.5);
    for (auto _ : state)
    {
        line.process(buf.data(), buf.data(), n);
        benchmark::ClobberMemory();
        if (!line.mainTap().isFading()) // a long run outlasts a fade: start the next one
            line.mainTap().setDelay(line.mainTap().delay() == kDelay ? kOtherDelay : kDelay, 0.5);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_RingFixed)->Arg(512)->Arg(32);
// Arguments are block size, then page size; the ring has no pages and takes the block size only.
BENCHMARK(BM_LineFixed)->Args({512, 1024})->Args({512, 64})->Args({32, 1024})->Args({32, 64});
BENCHMARK(BM_RingFading)->Arg(512)->Arg(32);
BENCHMARK(BM_LineFading)->Args({512, 1024})->Args({512, 64})->Args({32, 1024})->Args({32, 64});

BENCHMARK_MAIN();

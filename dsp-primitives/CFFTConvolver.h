// Partitioned convolution in the frequency domain.
//
// CFFTConvolver: uniformly partitioned overlap-save with partitions of N = 2^n samples. The kernel segment is
// held as P spectra of 2N points; every N input samples one forward transform, P spectral multiply-adds into a
// rotating queue of accumulators and one inverse transform give the next N output samples, so the latency is
// exactly N. The first block primes it as if the input had been constant at its first sample forever.
//
// CFFTConvolverSet: a kernel cut into consecutive segments handled by convolvers of growing partition size
// (16 << k, k = 0..10); the sum of all convolvers is the exact convolution delayed by the smallest partition.
// The segment layout comes from a cost search.
//
// After priming, processing takes no memory and no lock: the input spectrum, the kernel spectra, the rotating
// accumulators and the history are pieces of one pool block taken at init, each on its own 64-byte line.
// Convolvers and sets are used by one thread at a time.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CUlmMemAllocator.h"
#include "dsp-primitives/CFFTSetup.h"
#include "dsp-primitives/CSampleBufferPool.h"

namespace ulm {

class CFFTConvolver : public CPoolObject
{
public:
    // Partitions of 1 to 16384 samples.
    static constexpr int32_t kMaxOrder = 14;

    CFFTConvolver() noexcept = default;
    ~CFFTConvolver() { release(); }
    CFFTConvolver(const CFFTConvolver&) = delete;
    CFFTConvolver& operator=(const CFFTConvolver&) = delete;

    // Prepares the convolver for partitionCount (1 or more) partitions of 2^order samples of a kernel read
    // through a shared cursor (advanced by the samples taken). False for an order above kMaxOrder, no partition,
    // or when memory or a set-up is refused: nothing is held then.
    bool init(SSampleBufferSlot* slot, int32_t order, int32_t partitionCount, bool copyOutput, const double*& cursor,
              int32_t& remaining) noexcept;

    // Consumes n input samples and writes (copy) or adds n output samples. n of 0 does nothing.
    void process(const double* in, double* out, int32_t n) noexcept;

    // The next process primes again from its first input sample.
    void reset() noexcept { m_firstBlock = true; }

    // Gives the block back to the pool and returns the set-up to the cache.
    void release() noexcept;

    int32_t partitionSize() const noexcept { return m_size; }
    int32_t partitionCount() const noexcept { return m_partitionCount; }

    // For tests: every convolver multiplies its partitions one kernel call each, as it did before the batched
    // step, whose results must match it bit for bit. Set only while no convolver runs.
    static void setOnePartitionPerCall(bool on) noexcept { s_oneByOne = on; }

    // For tests: the input spectrum, kernel spectrum p (0..partitionCount - 1) and sum slot i (0..partitionCount,
    // the accumulators and the one being output, in memory order); null before init.
    const double* inputSpectrum() const noexcept { return m_work; }
    const double* kernelSpectrum(int32_t p) const noexcept { return m_kernels + int64_t(p) * m_stride; }
    const double* sumSpectrum(int32_t i) const noexcept { return sumSlot(i); }

private:
    double* sumSlot(int32_t i) const noexcept { return m_sums + int64_t(i) * m_stride; }
    // Accumulator i of the queue (0 is the next to be output).
    double* accumulator(int32_t i) const noexcept
    {
        const int32_t slot = m_current + 1 + i;
        return sumSlot(slot > m_partitionCount ? slot - m_partitionCount - 1 : slot);
    }
    double* currentSum() const noexcept { return sumSlot(m_current); }

    void dropBlock() noexcept;
    void prime(double first) noexcept;
    void accumulateSpectra() noexcept;
    void accumulateOneByOne() noexcept;
    void addPrimingTerms() noexcept;
    void completePartition() noexcept;

    bool m_firstBlock = false;
    int32_t m_order = 0;
    int32_t m_size = 0;
    CFFTSetup* m_setup = nullptr;
    double m_firstInputSpectrum = 0.0;
    double m_firstOutput = 0.0;
    double m_kernelDcSum = 0.0;
    double* m_block = nullptr; // the pool block holding everything below
    double* m_work = nullptr;  // the input spectrum (2N), filled in place
    double* m_kernels = nullptr;
    double* m_sums = nullptr;  // partitionCount + 1 sums, m_stride doubles apart
    double* m_history = nullptr;
    int64_t m_stride = 0;      // 2N rounded up to whole lines, and one line more
    // The sum being output; the accumulators follow it round the ring, so a rotation is one step of the index.
    int32_t m_current = 0;
    // Accumulators from the front holding a sum; the rest are fresh and take the product alone.
    int32_t m_usedSums = 0;
    int32_t m_remaining = 0;
    bool m_dcPriming = false;
    bool m_copyOutput = true;
    int32_t m_partitionCount = 0;

    static bool s_oneByOne;
};

class CFFTConvolverSet
{
public:
    static constexpr int32_t kLevelCount = 11;
    static constexpr int32_t kSmallestPartition = 16;
    static constexpr int32_t kLargestPartition = 16384;

    // A layout: levels k (partition size 16 << k) in increasing order, with their partition counts.
    struct SLayout
    {
        int32_t levels[kLevelCount];
        int32_t counts[kLevelCount];
        int32_t count = 0;
    };

    CFFTConvolverSet() noexcept = default;
    ~CFFTConvolverSet() { destroy(); }
    CFFTConvolverSet(const CFFTConvolverSet&) = delete;
    CFFTConvolverSet& operator=(const CFFTConvolverSet&) = delete;

    // Builds the convolvers for a kernel of length doubles; the latency is blockSize rounded up to a power of
    // two, blockSize taken as 16 below 9 and as 16384 above it. A length of 0 makes none. An earlier kernel is
    // destroyed first. False when memory or a set-up is refused: the set is then empty.
    bool setKernel(SSampleBufferSlot* slot, int32_t blockSize, const double* kernel, int32_t length) noexcept;

    // The cheapest layout by the cost tables (depth-first; among equal costs the first found).
    static SLayout planPartitions(int32_t blockSize, int32_t length) noexcept;

    // Every convolver on the same input: the first writes the output, the others add to it.
    void process(const double* in, double* out, int32_t n) noexcept
    {
        for (CFFTConvolver* convolver : m_convolvers)
            convolver->process(in, out, n);
    }

    void reset() noexcept
    {
        for (CFFTConvolver* convolver : m_convolvers)
            convolver->reset();
    }

    // Releases and frees every convolver, last first.
    void destroy() noexcept;

    bool isEmpty() const noexcept { return m_convolvers.isEmpty(); }
    int32_t convolverCount() const noexcept { return m_convolvers.count(); }
    const CFFTConvolver& convolver(int32_t i) const noexcept { return *m_convolvers[i]; }
    // The partition size of the first convolver (0 when empty).
    int32_t latency() const noexcept { return isEmpty() ? 0 : m_convolvers[0]->partitionSize(); }

private:
    CArray<CFFTConvolver*, 8> m_convolvers;
};

} // namespace ulm

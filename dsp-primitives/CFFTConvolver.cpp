#include "dsp-primitives/CFFTConvolver.h"

#include <cmath>
#include <cstring>
#include <new>

#include <emmintrin.h>

namespace ulm {

namespace {

// Cost of using a level at all (its transform pair) and of each of its partitions (a spectral multiply-add), in ns
// per sample of a block: measured with the AVX transforms, one convolver of 1 and of 9 partitions per level, the
// lower of three runs in thread CPU time (bench_fft_convolver's LevelCost). Transforms cost ten times a partition
// or more, so the search prefers more partitions on fewer levels.
constexpr double kCostPerLevel[CFFTConvolverSet::kLevelCount] = {
    4.595, 3.512, 3.382, 3.487, 3.615, 3.710, 7.279, 8.330, 10.401, 8.219, 12.338,
};
constexpr double kCostPerPartition[CFFTConvolverSet::kLevelCount] = {
    0.378, 0.368, 0.309, 0.338, 0.346, 0.509, 0.318, 0.394, 0.686, 0.886, 0.734,
};

// Doubles to the next 64-byte line.
constexpr int64_t kLineDoubles = 64 / int64_t(sizeof(double));

int64_t wholeLines(int64_t doubles) noexcept
{
    return (doubles + kLineDoubles - 1) / kLineDoubles * kLineDoubles;
}

} // namespace

// ---- CFFTConvolver

bool CFFTConvolver::s_oneByOne = false;

void CFFTConvolver::dropBlock() noexcept
{
    releasePooledBlock(m_block);
    m_block = m_work = m_kernels = m_sums = m_history = nullptr;
    m_stride = 0;
    m_partitionCount = 0;
}

void CFFTConvolver::release() noexcept
{
    dropBlock();
    returnFFTSetup(m_setup);
    m_setup = nullptr;
}

bool CFFTConvolver::init(SSampleBufferSlot* slot, int32_t order, int32_t partitionCount, bool copyOutput,
                         const double*& cursor, int32_t& remaining) noexcept
{
    // The block of an earlier kernel has its size: it goes.
    dropBlock();
    if (order < 0 || order > kMaxOrder || partitionCount < 1 || !slot)
    {
        release();
        return false;
    }
    if (m_setup && m_setup->order != order + 1)
    {
        returnFFTSetup(m_setup);
        m_setup = nullptr;
    }
    m_order = order;
    m_size = int32_t(1) << order;
    if (!m_setup)
        m_setup = getFFTSetup(order + 1);
    const int32_t N = m_size;
    // The input spectrum, the kernel spectra, the sums and the history, each from a 64-byte line on: the
    // spectral step's 512-bit accesses then never straddle two lines. One more line between spectra keeps those
    // the step reads and writes side by side from lying a multiple of 4 KB apart, where loads would wait for
    // unrelated stores. The pool's buffers are 16-byte aligned, so up to 48 bytes go to reaching the first line.
    const int64_t stride = wholeLines(2 * int64_t(N)) + kLineDoubles;
    const int64_t doubles = (2 * int64_t(partitionCount) + 2) * stride + wholeLines(N);
    const int64_t bytes = doubles * int64_t(sizeof(double)) + 48;
    if (m_setup && bytes <= INT32_MAX)
        m_block = allocAudioBuffer(slot, int32_t(bytes));
    if (!m_block)
    {
        release();
        return false;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(m_block);
    m_work = reinterpret_cast<double*>((start + 63) & ~uintptr_t{63});
    m_stride = stride;
    m_kernels = m_work + stride;
    m_sums = m_kernels + int64_t(partitionCount) * stride;
    m_history = m_sums + (int64_t(partitionCount) + 1) * stride;
    m_copyOutput = copyOutput;
    m_kernelDcSum = 0.0;
    const double scale = m_setup->scale;
    for (int32_t p = 0; p < partitionCount; ++p)
    {
        double* h = m_kernels + int64_t(p) * stride;
        const int32_t take = remaining < N ? (remaining > 0 ? remaining : 0) : N;
        for (int32_t i = 0; i < take; ++i)
            h[i] = cursor[i] * scale;
        std::memset(h + take, 0, sizeof(double) * size_t(2 * N - take));
        cursor += take;
        remaining -= take;
        m_setup->forward(h);
        m_kernelDcSum += h[0];
    }
    m_partitionCount = partitionCount;
    m_current = 0;
    m_firstBlock = true;
    return true;
}

void CFFTConvolver::prime(double first) noexcept
{
    const int32_t N = m_size;
    m_firstInputSpectrum = first * double(2 * N);
    m_firstOutput = m_firstInputSpectrum * m_kernelDcSum;
    double* current = currentSum();
    for (int32_t i = 0; i < N; ++i)
        m_history[i] = first;
    for (int32_t i = 0; i < N; ++i)
        current[i] = m_firstOutput;
    m_remaining = N;
    m_dcPriming = true;
    m_usedSums = 0;
    m_firstBlock = false;
}

void CFFTConvolver::accumulateSpectra() noexcept
{
    // One kernel call for up to kBatch partitions, so the input spectrum is read once per batch: the
    // accumulating pairs first, then the fresh ones (which take the product alone). The fresh accumulators are
    // the last ones, but a batch is closed before any that is not.
    constexpr int32_t kBatch = 16;
    const double* kernels[kBatch];
    double* sums[kBatch];
    int32_t count = 0;
    int32_t added = 0;
    const int32_t n = 2 * m_size;
    for (int32_t p = 0; p < m_partitionCount; ++p)
    {
        const bool used = p < m_usedSums;
        if (count == kBatch || (used && added < count))
        {
            dsp::packedSpectrumMulAddMany(m_work, kernels, sums, count, added, n);
            count = added = 0;
        }
        kernels[count] = m_kernels + int64_t(p) * m_stride;
        sums[count++] = accumulator(p);
        if (used)
            ++added;
    }
    if (count > 0)
        dsp::packedSpectrumMulAddMany(m_work, kernels, sums, count, added, n);
    m_usedSums = m_partitionCount;
    addPrimingTerms();
}

void CFFTConvolver::accumulateOneByOne() noexcept
{
    const int32_t N = m_size;
    const double* X = m_work;
    for (int32_t p = 0; p < m_partitionCount; ++p)
    {
        const double* H = m_kernels + int64_t(p) * m_stride;
        double* A = accumulator(p);
        if (p >= m_usedSums)
            dsp::packedSpectrumMul(X, H, A, 2 * N);
        else
        {
            A[0] += X[0] * H[0];
            A[1] += X[1] * H[1];
            dsp::complexMulAdd(X + 2, H + 2, A + 2, N - 1);
        }
    }
    m_usedSums = m_partitionCount;
    addPrimingTerms();
}

void CFFTConvolver::addPrimingTerms() noexcept
{
    if (!m_dcPriming)
        return;
    // The input had been constant at its first sample forever: the earlier partitions' share of every
    // accumulator is a DC term.
    m_dcPriming = false;
    for (int32_t p = 0; p < m_partitionCount; ++p)
    {
        double later = 0.0;
        for (int32_t j = p + 1; j < m_partitionCount; ++j)
            later += m_kernels[int64_t(j) * m_stride];
        accumulator(p)[0] += later * m_firstInputSpectrum;
    }
}

void CFFTConvolver::completePartition() noexcept
{
    m_setup->forward(m_work);
    if (s_oneByOne)
        accumulateOneByOne();
    else
        accumulateSpectra();
    // The front accumulator is output next; the sum just output becomes the last, fresh accumulator.
    m_current = m_current == m_partitionCount ? 0 : m_current + 1;
    m_usedSums = m_partitionCount - 1;
    m_setup->inverse(currentSum());
    m_remaining = m_size;
}

namespace {

// A sample that is not a finite number would spread over every output of the filter's length, partition after
// partition: the convolution takes it as silence.
inline double finiteOrSilence(double x) noexcept
{
    return std::isfinite(x) ? x : 0.0;
}

// a[k] = b[k] = finiteOrSilence(in[k]), two samples a step: x - x is 0 exactly for a finite x.
void takeSamples(const double* in, double* a, double* b, int32_t m) noexcept
{
    const __m128d zero = _mm_setzero_pd();
    int32_t k = 0;
    for (; k + 2 <= m; k += 2)
    {
        const __m128d x = _mm_loadu_pd(in + k);
        const __m128d kept = _mm_and_pd(x, _mm_cmpeq_pd(_mm_sub_pd(x, x), zero));
        _mm_storeu_pd(a + k, kept);
        _mm_storeu_pd(b + k, kept);
    }
    for (; k < m; ++k)
        a[k] = b[k] = finiteOrSilence(in[k]);
}

void addInto(double* out, const double* from, int32_t m) noexcept
{
    int32_t k = 0;
    for (; k + 2 <= m; k += 2)
        _mm_storeu_pd(out + k, _mm_add_pd(_mm_loadu_pd(out + k), _mm_loadu_pd(from + k)));
    for (; k < m; ++k)
        out[k] += from[k];
}

} // namespace

void CFFTConvolver::process(const double* in, double* out, int32_t n) noexcept
{
    if (n <= 0 || !m_block)
        return;
    if (m_firstBlock)
        prime(finiteOrSilence(in[0]));
    const int32_t N = m_size;
    while (n > 0)
    {
        const int32_t m = n < m_remaining ? n : m_remaining;
        const int32_t p = N - m_remaining;
        double* history = m_history + p;
        double* current = m_work + p;
        double* previous = m_work + N + p;
        std::memcpy(previous, history, sizeof(double) * size_t(m));
        takeSamples(in, history, current, m);
        const double* result = currentSum() + p;
        if (m_copyOutput)
            std::memcpy(out, result, sizeof(double) * size_t(m));
        else
            addInto(out, result, m);
        if (m == m_remaining)
            completePartition();
        else
            m_remaining -= m;
        in += m;
        out += m;
        n -= m;
    }
}

// ---- CFFTConvolverSet

namespace {

struct SSearch
{
    int32_t levels[CFFTConvolverSet::kLevelCount];
    int32_t counts[CFFTConvolverSet::kLevelCount];
    int32_t depth = 0;
    CFFTConvolverSet::SLayout best;
    double bestCost = 1e10;

    void evaluate(double cost)
    {
        if (!(cost < bestCost))
            return;
        bestCost = cost;
        best.count = depth;
        for (int32_t i = 0; i < depth; ++i)
            best.levels[i] = levels[i], best.counts[i] = counts[i];
    }

    // The layout so far ends at level k with ceil(L / N_k) partitions.
    void finish(int64_t L, int32_t k, double cost)
    {
        const int64_t partition = int64_t(CFFTConvolverSet::kSmallestPartition) << k;
        const int64_t count = (L + partition - 1) / partition;
        counts[depth - 1] = int32_t(count);
        evaluate(cost + double(count) * kCostPerPartition[k]);
    }

    void run(int64_t L, int32_t k, double cost)
    {
        levels[depth++] = k;
        cost += kCostPerLevel[k];
        const int32_t last = CFFTConvolverSet::kLevelCount - 1;
        if (k == last)
            finish(L, k, cost);
        else
        {
            const int64_t partition = int64_t(CFFTConvolverSet::kSmallestPartition) << k;
            for (int32_t j = k + 1; j <= last; ++j)
            {
                // Level j's segment starts where its own latency lines up with the set's.
                const int64_t m = (int64_t(1) << (j - k)) - 1;
                if (m * partition < L)
                {
                    counts[depth - 1] = int32_t(m);
                    run(L - m * partition, j, cost + double(m) * kCostPerPartition[k]);
                }
                else
                    finish(L, k, cost);
            }
        }
        --depth;
    }
};

int32_t clampBlockSize(int32_t blockSize)
{
    if (blockSize < 9)
        return CFFTConvolverSet::kSmallestPartition;
    return blockSize > CFFTConvolverSet::kLargestPartition ? CFFTConvolverSet::kLargestPartition : blockSize;
}

} // namespace

CFFTConvolverSet::SLayout CFFTConvolverSet::planPartitions(int32_t blockSize, int32_t length) noexcept
{
    SSearch search;
    if (length <= 0)
        return search.best;
    // The first level holds blockSize rounded up to a power of two.
    const uint32_t below = uint32_t(clampBlockSize(blockSize) - 1);
    int32_t bits = 1;
    while (bits < 32 && (below >> bits) != 0)
        ++bits;
    search.run(length, bits - 4, 0.0);
    return search.best;
}

bool CFFTConvolverSet::setKernel(SSampleBufferSlot* slot, int32_t blockSize, const double* kernel,
                                 int32_t length) noexcept
{
    destroy();
    if (length <= 0 || !kernel || !slot)
        return length <= 0;
    const SLayout layout = planPartitions(blockSize, length);
    const double* cursor = kernel;
    int32_t remaining = length;
    try
    {
        m_convolvers.reserve(uint32_t(layout.count));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    for (int32_t i = 0; i < layout.count; ++i)
    {
        CFFTConvolver* convolver = new CFFTConvolver;
        if (!convolver)
        {
            destroy();
            return false;
        }
        m_convolvers.add(convolver);
        if (!convolver->init(slot, layout.levels[i] + 4, layout.counts[i], i == 0, cursor, remaining))
        {
            destroy();
            return false;
        }
    }
    return true;
}

void CFFTConvolverSet::destroy() noexcept
{
    for (int32_t i = m_convolvers.count() - 1; i >= 0; --i)
        delete m_convolvers[i];
    m_convolvers.clear();
    // Back to the inline room.
    m_convolvers = CArray<CFFTConvolver*, 8>();
}

} // namespace ulm

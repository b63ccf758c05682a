/*
 * Turns the detector levels of several channels into linked levels, block by block. Parameter
 * changes go through applyValues, which caches the settings as flags and sizes the output records;
 * process then takes one of three paths: unlinked channels pass on, fully linked channels share
 * one record, and partly linked channels are each blended with the common level. commonLevel forms
 * that level with combiners that fold input buffers into pooled blocks. A combiner needs begin
 * before its adds and a finish after them, and each block obtained here is either handed to a
 * record or released.
 */
#include "Audio/Processes/CModLeveler.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "Audio/CAudioProcessTerminal.h"
#include "dsp-primitives/VectorKernels.h"

namespace ulm {

namespace {

// A count of 0 still requests one double, so an empty block is not mistaken for refused memory,
// which callers recognise by null.
double* newBlock(SSampleBufferSlot* lists, uint32_t n) noexcept
{
    return lists ? allocAudioBuffer(lists, int32_t((n ? n : 1) * sizeof(double))) : nullptr;
}

// The number wins over a NaN on either side.
inline double minOf(double a, double b) noexcept
{
    return a < b || b != b ? a : b;
}
inline double maxOf(double a, double b) noexcept
{
    return a > b || b != b ? a : b;
}

// The same two values at a time and without branches, which noise would mispredict half of the time: the
// processor's min and max give b for a NaN on either side, so a NaN b is replaced by a.
template <bool Max>
inline __m128d extreme2(__m128d a, __m128d b) noexcept
{
    const __m128d bNaN = _mm_cmpunord_pd(b, b);
    const __m128d m = Max ? _mm_max_pd(a, b) : _mm_min_pd(a, b);
    return _mm_or_pd(_mm_and_pd(bNaN, a), _mm_andnot_pd(bNaN, m));
}

// out[k] = the extreme of src[0][k], src[1][k], ... folded from the left (2 to 4 sources).
template <bool Max>
void foldExtremes(double* out, const double* const* src, int sources, uint32_t count) noexcept
{
    uint32_t k = 0;
    // Two samples per step, with unaligned loads because nothing here fixes the alignment of the
    // inputs. For a count of 5 the steps start at 0 and 2, and sample 4 is left to the scalar loop
    // below, which follows the same NaN rule.
    for (; k + 2 <= count; k += 2)
    {
        __m128d v = _mm_loadu_pd(src[0] + k);
        for (int i = 1; i < sources; ++i)
            v = extreme2<Max>(v, _mm_loadu_pd(src[i] + k));
        _mm_storeu_pd(out + k, v);
    }
    for (; k < count; ++k)
    {
        double v = src[0][k];
        for (int i = 1; i < sources; ++i)
            v = Max ? maxOf(v, src[i][k]) : minOf(v, src[i][k]);
        out[k] = v;
    }
}

} // namespace

// --- combiner ---

void SAudioCombiner::begin(SSampleBufferSlot* poolLists, uint32_t n, bool squareFirst) noexcept
{
    lists = poolLists;
    count = n;
    squared = squareFirst;
    // The pointers are dropped without a release, so a buffer still owned from an unfinished block
    // would be lost here.
    held[0] = held[1] = held[2] = nullptr;
    heldCount = 0;
    ownsFirst = false;
}

void SAudioCombiner::addMin(double* in) noexcept
{
    add(in, kMin);
}
void SAudioCombiner::addMax(double* in) noexcept
{
    add(in, kMax);
}
void SAudioCombiner::addSum(double* in) noexcept
{
    add(in, kSum);
}
void SAudioCombiner::addSquares(double* in) noexcept
{
    add(in, kSquares);
}

// Up to three inputs are only remembered, not folded; op takes effect when a fourth arrives. Five
// inputs thus give one fold of four, after which the fifth waits beside the running buffer until
// the finish.
void SAudioCombiner::add(double* in, EOp op) noexcept
{
    if (!in)
        return;
    if (heldCount < 3)
    {
        // For sums of squares the first entry has to be in squares already, because the fold below
        // adds held[0] as it stands and squares the others. The copy also keeps the caller's input
        // unchanged.
        if (heldCount == 0 && squared)
        {
            double* first = newBlock(lists, count);
            if (!first)
                return;
            for (uint32_t k = 0; k < count; ++k)
                first[k] = in[k] * in[k];
            held[0] = first;
            heldCount = 1;
            ownsFirst = true;
            return;
        }
        held[heldCount++] = in;
        return;
    }
    double* running = newBlock(lists, count);
    if (!running)
        return;
    const double* a = held[0];
    const double* b = held[1];
    const double* c = held[2];
    switch (op)
    {
    case kMin:
    case kMax:
    {
        const double* const src[4] = {a, b, c, in};
        if (op == kMax)
            foldExtremes<true>(running, src, 4, count);
        else
            foldExtremes<false>(running, src, 4, count);
        break;
    }
    case kSum:
        for (uint32_t k = 0; k < count; ++k)
            running[k] = a[k] + b[k] + c[k] + in[k];
        break;
    case kSquares:
        // Slot 0 is either the squared first input or an earlier running sum, so squaring a[k]
        // again would be wrong.
        for (uint32_t k = 0; k < count; ++k)
            running[k] = a[k] + b[k] * b[k] + c[k] * c[k] + in[k] * in[k];
        break;
    }
    // Only after the fold, since running was computed from this block. An input that was merely
    // held belongs to the caller and is not released.
    if (ownsFirst)
        releasePooledBlock(held[0]);
    held[0] = running;
    held[1] = held[2] = nullptr;
    heldCount = 1;
    ownsFirst = true;
}

double* SAudioCombiner::finishMin() noexcept
{
    return finish(false);
}
double* SAudioCombiner::finishMax() noexcept
{
    return finish(true);
}

// Hands the caller exactly one reference and leaves the combiner empty. With no held input the
// result is null.
double* SAudioCombiner::finish(bool max) noexcept
{
    double* result = nullptr;
    if (heldCount == 1)
    {
        result = held[0];
        // The caller releases the result like a block of its own, so a borrowed input needs an
        // extra reference; an owned running buffer simply changes hands.
        if (!ownsFirst)
            retainPooledBlock(result);
        heldCount = 0;
        ownsFirst = false;
        return result;
    }
    if (heldCount > 1)
    {
        result = newBlock(lists, count);
        if (result && max)
            foldExtremes<true>(result, held, int(heldCount), count);
        else if (result)
            foldExtremes<false>(result, held, int(heldCount), count);
        if (ownsFirst)
            releasePooledBlock(held[0]);
    }
    heldCount = 0;
    ownsFirst = false;
    return result;
}

// --- module ---

void CModLevelerModule::init()
{
    // Length 0 is only a starting state; commonLevel calls begin again with the real block length
    // before it adds anything.
    m_min.begin(pool, 0, false);
    m_max.begin(pool, 0, false);
    m_sum.begin(pool, 0, false);
    m_sumSquares.begin(pool, 0, true);
}

void CModLevelerModule::readParams()
{
    static constexpr double kDefaults[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    double values[5];
    const uint32_t mask = readChangedValues(*this, m_slots, 5, kDefaults, values);
    applyValues(values, mask, initialRead != 0);
}

void CModLevelerModule::applyValues(const double* values, uint32_t changedMask, bool initial)
{
    // No wanted count equals -1, so an initial read rebuilds the records even if their number
    // stays the same.
    int32_t current = initial ? -1 : int32_t(recordCount);
    if (initial)
        changedMask = 0x1f;
    if (changedMask & 1)
        m_quietest = readMode(values[0]) != 0;
    if (changedMask & 8)
        m_avgMode = readMode(values[3]);
    if (changedMask & 16)
        m_outMode = readMode(values[4]);
    if (changedMask & 2)
    {
        m_mix = values[1];
        // Near 0 the average is not computed at all, near 1 the extreme is not; only values
        // between them need both and a blend.
        m_mixActive = !isNearZero(m_mix);
        m_mixPartial = !isNearOne(m_mix);
    }
    if (changedMask & 4)
    {
        m_linking = values[2];
        m_linkingPartial = !isNearOne(m_linking);
        m_linkingActive = !isNearZero(m_linking);
        // Full linking leaves a single record, which takes channel and group from the first input.
        // Any other amount, 0 included, keeps one record per input.
        const int32_t wanted = m_linkingActive && !m_linkingPartial ? 1 : int32_t(inputCount);
        if (wanted != current)
        {
            for (int32_t i = 0; i < wanted && uint32_t(i) < inputCount; ++i)
            {
                const CAudioProcessBase::SChannelRecord* in = inputs[i] ? *inputs[i] : nullptr;
                records[i].channel = in ? uint32_t(in->channel) : 0;
                records[i].group = in ? in->group : 0;
                records[i].latency = inputLatency;
            }
            recordCount = uint32_t(wanted);
            if (owner)
                owner->noteOutputsChanged();
        }
    }
    // Infinite without inputs, but process reaches commonLevel, the one reader, only with two or
    // more.
    m_inverseCount = 1.0 / double(inputCount);
}

double* CModLevelerModule::squares(const double* in) noexcept
{
    double* out = newBlock(pool, blockLength);
    for (uint32_t k = 0; out && k < blockLength; ++k)
        out[k] = in[k] * in[k];
    return out;
}

void CModLevelerModule::square(double* b) const noexcept
{
    for (uint32_t k = 0; k < blockLength; ++k)
        b[k] = b[k] * b[k];
}

void CModLevelerModule::root(double* b) const noexcept
{
    for (uint32_t k = 0; k < blockLength; ++k)
        b[k] = std::sqrt(b[k]);
}

// Needs n of at least 2: then the extreme is a freshly folded buffer and may be changed in place,
// whereas a single input would come back as the shared block itself.
double* CModLevelerModule::commonLevel(double* const* in, uint32_t n) noexcept
{
    double* extreme = nullptr;
    if (m_mixPartial)
    {
        SAudioCombiner& c = m_quietest ? m_min : m_max;
        c.begin(pool, blockLength, false);
        for (uint32_t i = 0; i < n; ++i)
            m_quietest ? c.addMin(in[i]) : c.addMax(in[i]);
        extreme = m_quietest ? c.finishMin() : c.finishMax();
        if (!extreme)
            return nullptr;
        if (m_avgMode == 1)
            square(extreme); // n >= 2: always a buffer of its own
    }
    double* average = nullptr;
    if (m_mixActive)
    {
        // With avg-mode 1 both parts are in squares before they are mixed. Levels 0.2 and 0.6 give
        // the loudest 0.36 and the average (0.04 + 0.36) / 2 = 0.2; a mix of 0.5 yields 0.28.
        SAudioCombiner& c = m_avgMode == 1 ? m_sumSquares : m_sum;
        c.begin(pool, blockLength, m_avgMode == 1);
        for (uint32_t i = 0; i < n; ++i)
            m_avgMode == 1 ? c.addSquares(in[i]) : c.addSum(in[i]);
        average = CAudioProcessBase::combineInputs(c, m_inverseCount);
        c.heldCount = 0;
        c.ownsFirst = false;
    }
    if (!m_mixActive)
        return extreme;
    if (!m_mixPartial)
        return average;
    if (extreme && average)
        for (uint32_t k = 0; k < blockLength; ++k)
            extreme[k] = extreme[k] + (average[k] - extreme[k]) * m_mix;
    if (average)
        releasePooledBlock(average);
    return extreme;
}

void CModLevelerModule::process()
{
    const uint32_t n = inputCount;
    double* in[kMaxInputs] = {};
    bool complete = true;
    for (uint32_t i = 0; i < n; ++i)
    {
        // The cast is needed because combiner and records hold non-const pointers; the input
        // samples themselves are not written.
        in[i] = const_cast<double*>(inputBuffer(i));
        complete = complete && in[i];
    }

    // One channel has nothing to link to. The index test below matters for full linking without
    // inputs, where one record exists but in[0] does not.
    if (!m_linkingActive || n < 2)
    {
        for (uint32_t i = 0; i < recordCount; ++i)
        {
            double* x = i < n ? in[i] : nullptr;
            if (!x)
                records[i].buffer = nullptr;
            else if (m_outMode == 1)
                records[i].buffer = squares(x);
            else
            {
                // The record shares the input block, so it takes a reference of its own instead of
                // a copy.
                retainPooledBlock(x);
                records[i].buffer = x;
            }
        }
        return;
    }

    double* level = complete ? commonLevel(in, n) : nullptr;
    if (!level)
    {
        // A channel without a block (or memory refused): silence on every output.
        for (uint32_t i = 0; i < recordCount; ++i)
        {
            double* out = newBlock(pool, blockLength);
            if (out)
                std::memset(out, 0, blockLength * sizeof(double));
            records[i].buffer = out;
        }
        return;
    }

    // The level is linear or squared by avg-mode, the output by out-mode; a conversion is due only
    // where the two differ.
    const bool toSquares = m_avgMode == 0 && m_outMode == 1;
    const bool toRoots = m_avgMode == 1 && m_outMode == 0;
    if (!m_linkingPartial)
    {
        if (toSquares)
            square(level);
        else if (toRoots)
            root(level);
        // The record takes over the level block, so it is not released on this path.
        records[0].buffer = level;
        return;
    }

    for (uint32_t i = 0; i < recordCount; ++i)
    {
        double* out = newBlock(pool, blockLength);
        records[i].buffer = out;
        if (!out)
            continue;
        const double* x = in[i];
        // Blending happens in the domain of the level. For 0.2 against a level of 0.6 at linking
        // 0.5 the linear result is 0.4; in squares it is 0.04 + (0.36 - 0.04) * 0.5 = 0.2, whose
        // root is about 0.447.
        if (m_avgMode == 1)
            for (uint32_t k = 0; k < blockLength; ++k)
            {
                const double p = x[k] * x[k];
                out[k] = p + (level[k] - p) * m_linking;
            }
        else
            for (uint32_t k = 0; k < blockLength; ++k)
                out[k] = x[k] + (level[k] - x[k]) * m_linking;
        if (toSquares)
            square(out);
        else if (toRoots)
            root(out);
    }
    // Each record has its own blend by now, so the common level is no longer needed.
    releasePooledBlock(level);
}

} // namespace ulm

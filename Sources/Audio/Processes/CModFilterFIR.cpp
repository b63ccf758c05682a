#include "Audio/Processes/CModFilterFIR.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include <emmintrin.h>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/DirectFIRAvx2.h"
#include "dsp-kernels/DspKernels.h"

namespace ulm {

// ---- direct form ----

namespace {

// As the convolution takes it: a sample that is not a finite number would spread over the filter's length.
inline double finiteOrSilence(double x) noexcept
{
    return std::isfinite(x) ? x : 0.0;
}

// The same over n samples, two at a time (x - x is 0 only for a finite x).
void copyFinite(const double* in, double* out, int32_t n) noexcept
{
    const __m128d zero = _mm_setzero_pd();
    int32_t i = 0;
    for (; i + 2 <= n; i += 2)
    {
        const __m128d v = _mm_loadu_pd(in + i);
        _mm_storeu_pd(out + i, _mm_and_pd(v, _mm_cmpeq_pd(_mm_sub_pd(v, v), zero)));
    }
    for (; i < n; ++i)
        out[i] = finiteOrSilence(in[i]);
}

// Outputs y[j] = sum over k of h[k] w[j - k] for j in [j, j + 2 * A), summed in tap order; h holds every tap
// twice. A pairs of outputs side by side keep the adds' latency covered.
template <int A>
inline void sumTapsAt(const double* h, int32_t t, const double* w, double* out, int32_t j, bool add) noexcept
{
    __m128d acc[A];
#pragma GCC unroll 6
    for (int i = 0; i < A; ++i)
        acc[i] = _mm_setzero_pd();
    const double* x = w + j;
    for (int32_t k = 0; k < t; ++k, --x)
    {
        const __m128d hk = _mm_loadu_pd(h + 2 * k);
#pragma GCC unroll 6
        for (int i = 0; i < A; ++i)
            acc[i] = _mm_add_pd(acc[i], _mm_mul_pd(hk, _mm_loadu_pd(x + 2 * i)));
    }
#pragma GCC unroll 6
    for (int i = 0; i < A; ++i)
        _mm_storeu_pd(out + j + 2 * i, add ? _mm_add_pd(_mm_loadu_pd(out + j + 2 * i), acc[i]) : acc[i]);
}

void sumTaps(const double* h, int32_t t, const double* w, double* out, int32_t m, bool add) noexcept
{
    int32_t j = 0;
    for (; j + 12 <= m; j += 12)
        sumTapsAt<6>(h, t, w, out, j, add);
    for (; j + 4 <= m; j += 4)
        sumTapsAt<2>(h, t, w, out, j, add);
    for (; j < m; ++j)
    {
        double y = 0.0;
        for (int32_t k = 0; k < t; ++k)
            y += h[2 * k] * w[j - k];
        out[j] = add ? out[j] + y : y;
    }
}

} // namespace

bool SDirectFIR::wideAvailable() noexcept
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return available;
}

bool SDirectFIR::wide512Available() noexcept
{
    static const bool available = wideAvailable() && dsp::osSupportsAvx512() != 0;
    return available;
}

namespace {

// The wide sums of this processor: eight outputs a vector where it has AVX-512F, else four.
struct SWideSums
{
    decltype(&directFirSumsAvx2) sums;
    decltype(&directFirPhaseSumsAvx2) phaseSums;
};

const SWideSums& wideRoutines() noexcept
{
    static const SWideSums chosen = SDirectFIR::wide512Available()
                                        ? SWideSums{directFirSumsAvx512, directFirPhaseSumsAvx512}
                                        : SWideSums{directFirSumsAvx2, directFirPhaseSumsAvx2};
    return chosen;
}

} // namespace

bool SDirectFIR::init(SSampleBufferSlot* pool, const double* h, int32_t count, int32_t delayed,
                      bool wideSums) noexcept
{
    release();
    resetPending = 1;
    delay = delayed > 0 ? delayed : 0;
    wide = wideSums && wideAvailable();
    // Chosen when the filter is built, so that no steady block pays for the first look.
    if (wide)
        wideRoutines();
    if (count <= 0 || !h)
        return true;
    coefficients = allocAudioBuffer(pool, int32_t(2 * count * sizeof(double)));
    line = allocAudioBuffer(pool, int32_t((count - 1 + delay + kChunk) * sizeof(double)));
    // Both phases of the line and the outputs of one.
    if (wide)
        phaseWork = allocAudioBuffer(pool, int32_t((count + delay + 2 * kChunk + 8) * sizeof(double)));
    if (!coefficients || !line || (wide && !phaseWork))
    {
        release();
        return false;
    }
    taps = count;
    for (int32_t k = 0; k < count; ++k)
        coefficients[2 * k] = coefficients[2 * k + 1] = h[k];
    bool symmetric = true;
    for (int32_t k = 0; k < count / 2 && symmetric; ++k)
        symmetric = std::memcmp(h + k, h + count - 1 - k, sizeof(double)) == 0;
    // With an odd count the even taps and the odd taps are each symmetric among themselves, pairing as the
    // whole set does. With an even count every pair joins an even and an odd tap: one of them meets a zero
    // sample in one-phase sums, which then take the taps one by one in the pairs' order.
    order[0] = symmetric ? kFirPaired : kFirTapOrder;
    order[1] = !symmetric ? kFirTapOrder : (count & 1) ? kFirPaired : kFirEndsFrontFirst;
    order[2] = !symmetric ? kFirTapOrder : (count & 1) ? kFirPaired : kFirEndsBackFirst;
    return true;
}

void SDirectFIR::process(const double* in, double* out, int32_t n, bool add, int32_t keep) noexcept
{
    if (n <= 0)
        return;
    const int32_t t = taps;
    if (t == 0 || !line)
    {
        if (!add)
            std::memset(out, 0, size_t(n) * sizeof(double));
        return;
    }
    const int32_t kept = t - 1 + delay;
    if (resetPending)
    {
        resetPending = 0;
        const double first = finiteOrSilence(in[0]);
        for (int32_t i = 0; i < kept; ++i)
            line[i] = first;
        parity = 0;
        quiet[0] = quiet[1] = first == 0.0 ? kept : 0;
    }
    while (n > 0)
    {
        const int32_t m = n < kChunk ? n : kChunk;
        copyFinite(in, line + kept, m);
        // line[kept + j] is this chunk's x[j], and x[j - delay - k] stands at line[kept - delay + j - k].
        // Chunks start at even positions of the block, so the kept phase is the same in each.
        keptSums = wide && keep >= 0;
        if (!wide)
            sumTaps(coefficients, t, line + kept - delay, out, m, add);
        else if (keptSums)
            sumKeptPhase(out, m, add, keep & 1);
        else if (!sumOnePhase(out, m, add))
            wideRoutines().sums(coefficients, 2, t, line + kept - delay, out, m, add, order[0]);
        parity = (parity + m) & 1;
        std::memmove(line, line + m, size_t(kept) * sizeof(double));
        in += m;
        out += m;
        n -= m;
    }
}

int32_t SDirectFIR::trackQuiet(int32_t m) noexcept
{
    const int32_t kept = taps - 1 + delay;
    // The line's sample at index i stands at position parity + i - kept of the input.
    for (int32_t r = 0; r < 2; ++r)
    {
        const int32_t first = (r - parity) & 1;
        int32_t last = first + (m - 1 - first) / 2 * 2;
        while (last >= first && line[kept + last] == 0.0)
            last -= 2;
        const int64_t count = (m - first + 1) / 2;
        quiet[r] = last < first ? quiet[r] + count : (m - 1 - last) / 2;
    }
    const int64_t span = (kept + m + 1) / 2;
    return quiet[0] >= span ? 0 : (quiet[1] >= span ? 1 : -1);
}

void SDirectFIR::sumKeptPhase(double* out, int32_t m, bool add, int32_t keep) noexcept
{
    // The quiet counts stay current for the blocks that sum every output.
    trackQuiet(m);
    phaseSums = false;
    const int32_t kept = taps - 1 + delay;
    // Output j sums w[j - k] with w = line + kept - delay; the kept ones, j = keep + 2u, take a[u - k / 2] at even
    // k and b[u - (k + 1) / 2] at odd k, with a[s] = w[keep + 2s] and b[s] = w[keep + 1 + 2s]. The line's
    // phases stand side by side in the work buffer: pa[s] = line[f + 2s], pb[s] = line[(f ^ 1) + 2s].
    const int32_t origin = kept - delay + keep;
    const int32_t f = origin & 1;
    const int32_t lengthA = (kept + m - f + 1) / 2;
    const int32_t lengthB = (kept + m - (f ^ 1) + 1) / 2;
    double* pa = phaseWork;
    double* pb = phaseWork + lengthA;
    double* y = pb + lengthB;
    double* even = f == 0 ? pa : pb;
    double* odd = f == 0 ? pb : pa;
    const int32_t pairs = (kept + m) / 2; // samples of the odd phase
    int32_t s = 0;
    for (; s + 2 <= pairs; s += 2)
    {
        const __m128d u = _mm_loadu_pd(line + 2 * s), v = _mm_loadu_pd(line + 2 * s + 2);
        _mm_storeu_pd(even + s, _mm_unpacklo_pd(u, v));
        _mm_storeu_pd(odd + s, _mm_unpackhi_pd(u, v));
    }
    for (; s < pairs; ++s)
    {
        even[s] = line[2 * s];
        odd[s] = line[2 * s + 1];
    }
    if ((kept + m) & 1)
        even[pairs] = line[2 * pairs];
    const int32_t count = (m - keep + 1) / 2;
    wideRoutines().phaseSums(coefficients, 2, taps, pa + origin / 2, pb + (origin + 1 - (f ^ 1)) / 2, y, count,
                             order[0]);
    if (add)
    {
        for (int32_t u = 0; u < count; ++u)
            out[keep + 2 * u] += y[u];
        return;
    }
    // Pairs (output, zero) or (zero, output) two at a time.
    const __m128d zero = _mm_setzero_pd();
    int32_t u = 0;
    for (; u + 2 <= count && 2 * u + 4 <= m; u += 2)
    {
        const __m128d v = _mm_loadu_pd(y + u);
        _mm_storeu_pd(out + 2 * u, keep ? _mm_unpacklo_pd(zero, v) : _mm_unpacklo_pd(v, zero));
        _mm_storeu_pd(out + 2 * u + 2, keep ? _mm_unpackhi_pd(zero, v) : _mm_unpackhi_pd(v, zero));
    }
    for (int32_t j = 2 * u; j < m; ++j)
        out[j] = (j & 1) == keep ? y[j >> 1] : 0.0;
}

bool SDirectFIR::sumOnePhase(double* out, int32_t m, bool add) noexcept
{
    const int32_t kept = taps - 1 + delay;
    // The phase that is zero over the whole line, if any.
    const int32_t empty = trackQuiet(m);
    phaseSums = empty >= 0;
    if (!phaseSums)
        return false;
    const int32_t p = empty ^ 1;
    // The other phase's samples side by side: c[s] = line[f + 2s].
    const int32_t f = (p - parity + kept) & 1;
    const int32_t length = (kept + m - f + 1) / 2;
    double* c = phaseWork;
    double* y[2] = {phaseWork + length, phaseWork + length + kChunk / 2 + 1};
    int32_t s = 0;
    for (; s + 2 <= length; s += 2)
    {
        const double* from = line + f + 2 * s;
        _mm_storeu_pd(c + s, _mm_unpacklo_pd(_mm_loadu_pd(from), _mm_loadu_pd(from + 2)));
    }
    for (; s < length; ++s)
        c[s] = line[f + 2 * s];
    // Output j meets the phase at taps k of one parity q, at line indices kept - delay + j - k.
    const int32_t half = m / 2;
    for (int32_t j0 = 0; j0 < 2 && j0 < m; ++j0)
    {
        const int32_t q = (parity - delay + j0 - p) & 1;
        const int32_t base = (kept - delay + j0 - q - f) / 2;
        const int32_t tq = (taps - q + 1) / 2;
        const int32_t mq = (m - j0 + 1) / 2;
        wideRoutines().sums(coefficients + 2 * q, 4, tq, c + base, y[j0], mq, false, order[1 + q]);
    }
    // Back into output order.
    int32_t u = 0;
    for (; u + 2 <= half; u += 2)
    {
        const __m128d a = _mm_loadu_pd(y[0] + u), b = _mm_loadu_pd(y[1] + u);
        __m128d lo = _mm_unpacklo_pd(a, b), hi = _mm_unpackhi_pd(a, b);
        if (add)
        {
            lo = _mm_add_pd(_mm_loadu_pd(out + 2 * u), lo);
            hi = _mm_add_pd(_mm_loadu_pd(out + 2 * u + 2), hi);
        }
        _mm_storeu_pd(out + 2 * u, lo);
        _mm_storeu_pd(out + 2 * u + 2, hi);
    }
    for (int32_t j = 2 * u; j < m; ++j)
        out[j] = add ? out[j] + y[j & 1][j >> 1] : y[j & 1][j >> 1];
    return true;
}

void SDirectFIR::release() noexcept
{
    if (coefficients)
        releasePooledBlock(coefficients);
    if (line)
        releasePooledBlock(line);
    if (phaseWork)
        releasePooledBlock(phaseWork);
    coefficients = line = phaseWork = nullptr;
    taps = 0;
}

// ---- module ----

namespace {

const char* const kOwnNames[] = {"count", "index", "latency", "fixsr"};

std::atomic<bool> s_halfbandAllowed{true};
std::atomic<bool> s_wideDirectAllowed{true};
std::atomic<bool> s_keptPhaseAllowed{true};
const char* const kPointsNames[] = {"points", "points2", "points3"};
const char* const kExtraNames[] = {"element-size", "element-count", "element-count2", "element-count3"};

// A stage list freed with the rebuild, whatever path leaves it.
struct SLocalStages
{
    SFilterStageList list;
    ~SLocalStages() { list.clear(); }
};

} // namespace

CModFilterFIRModule::~CModFilterFIRModule()
{
    destroyChannels();
}

void CModFilterFIRModule::bindParams()
{
    bindLinkedValues(m_slots, kSlotCount);
}

void CModFilterFIRModule::init()
{
    m_terminal = dynamic_cast<const CModFilterFIR*>(owner);
    m_readsStale = true;
    if (!m_initPending)
        return;
    m_initPending = false;
    const CAudioProcessDefBase* def = owner ? owner->getDefinition() : nullptr;
    m_zeroLatency = def && def->getAttrBool("is-zero-latency");
    m_genArray = resolveFilterGenArray(*this, m_genValues, kOwnNames, 4);
    for (int32_t j = 0; j < 3; ++j)
    {
        const auto* node = m_genValues.names.find(CString(kPointsNames[j]));
        m_points[j] = node ? node->value : -1;
    }
    if (m_points[0] >= 0)
    {
        const bool wanted[4] = {true, true, m_points[1] >= 0, m_points[2] >= 0};
        for (int32_t i = 0; i < 4; ++i)
        {
            const CString name(kExtraNames[i]);
            if (!wanted[i] || m_genValues.names.contains(name))
                continue;
            m_extras[i] = m_genValues.slots.count() + m_extraCount++;
            m_genValues.names[name] = m_extras[i];
        }
    }
    if (!pointsConfigurationHandled())
    {
        m_refused = true;
        CObject::logWithContext(CString("The points configuration of the FIR filter is not supported."),
                                owner ? owner->getFullName() : CString());
    }
}

// Points bound in order, one element size, and no generator value of an extra's name beside them.
bool CModFilterFIRModule::pointsConfigurationHandled() const
{
    if ((m_points[1] >= 0 && m_points[0] < 0) || (m_points[2] >= 0 && m_points[1] < 0))
        return false;
    if (m_points[0] < 0)
        return true;
    if (m_extraCount != (m_points[1] >= 0 ? 1 : 0) + (m_points[2] >= 0 ? 1 : 0) + 2)
        return false;
    int32_t size = -1;
    for (int32_t j = 0; j < 3; ++j)
    {
        if (m_points[j] < 0)
            continue;
        const CAudioParamStorage* v = m_genValues.slots[m_points[j]];
        if (!v || !v->isFormatSet())
            continue;
        if (size >= 0 && v->elementSize() != size)
            return false;
        size = v->elementSize();
    }
    return true;
}

void CModFilterFIRModule::allowHalfband(bool allowed) noexcept
{
    s_halfbandAllowed.store(allowed, std::memory_order_relaxed);
}

void CModFilterFIRModule::allowWideDirect(bool allowed) noexcept
{
    s_wideDirectAllowed.store(allowed, std::memory_order_relaxed);
}

void CModFilterFIRModule::allowKeptPhase(bool allowed) noexcept
{
    s_keptPhaseAllowed.store(allowed, std::memory_order_relaxed);
}

void CModFilterFIRModule::destroyChannels() noexcept
{
    for (int32_t c = 0; c < m_sets.count(); ++c)
    {
        delete m_sets[c];
        m_sets[c] = nullptr;
        delete m_direct[c];
        m_direct[c] = nullptr;
        delete m_halfband[c];
        m_halfband[c] = nullptr;
    }
}

void CModFilterFIRModule::resizeChannels(int32_t n)
{
    for (int32_t c = n; c < m_sets.count(); ++c)
    {
        delete m_sets[c];
        delete m_direct[c];
        delete m_halfband[c];
    }
    const int32_t old = m_sets.count() < n ? m_sets.count() : n;
    m_sets.setSize(n);
    m_direct.setSize(n);
    m_halfband.setSize(n);
    for (int32_t c = old; c < n; ++c)
    {
        m_sets[c] = nullptr;
        m_direct[c] = nullptr;
        m_halfband[c] = nullptr;
    }
}

void CModFilterFIRModule::readParams()
{
    m_readsStale = true;
    if (initialRead)
    {
        resizeChannels(int32_t(recordCount));
        reset();
    }
    const uint32_t before = recordCount > 0 ? records[0].latency : 0;
    rebuildFilter();
    if (!initialRead && recordCount > 0 && records[0].latency != before && owner)
        owner->noteOutputsChanged();
}

void CModFilterFIRModule::collectPoints(int32_t j, int32_t position, int32_t& total, const double*& data)
{
    const CAudioParamStorage* v = m_genValues.slots[position];
    const bool formatted = v && v->isFormatSet();
    const int32_t s = formatted ? v->elementSize() : 0;
    const int32_t g = formatted ? (v->isSingleGroup() ? 0 : int32_t(group & 0x7fffffff)) : 0;
    const int32_t n = formatted ? v->elementCount(g) : 0;
    const double* values = n > 0 ? v->groupValues(g) : nullptr;
    if (j == 0)
    {
        m_values[m_extras[0]] = double(s);
        data = values;
    }
    else
    {
        // The work array gathers the groups of all points values one after another.
        const int32_t kept = total * s;
        if (j == 1)
        {
            m_pointsWork.setSize(kept + n * s);
            if (kept > 0 && data)
                std::memmove(m_pointsWork.data(), data, size_t(kept) * sizeof(double));
        }
        else
            m_pointsWork.setSize(kept + n * s);
        if (n > 0)
            std::memcpy(m_pointsWork.data() + kept, values, size_t(n) * size_t(s) * sizeof(double));
        data = total + n > 0 ? m_pointsWork.data() : nullptr;
    }
    m_values[m_extras[j + 1]] = double(n);
    total += n;
}

void CModFilterFIRModule::rebuildFilter()
{
    destroyChannels();
    m_responseLength = 0;
    const int32_t channels = m_sets.count() < int32_t(recordCount) ? m_sets.count() : int32_t(recordCount);
    for (uint32_t c = 0; c < recordCount; ++c)
        records[c].latency = inputLatency;
    if (!m_genArray || m_refused || !m_genValues.allFormatted())
        return;
    const CString& ownerName = owner ? owner->getFullName() : CString();

    const int32_t count = readMode(read(m_slots[kCount], 1.0));
    SLocalStages local;
    SFilterStageList& stages = local.list;
    for (int32_t k = 0; k < count; ++k)
    {
        const uint32_t e = element + uint32_t(k);
        CAudioFilterGen* generator =
            m_genArray->getGenerator(readMode(readValue(m_slots[kIndex].values, group, e, 0.0)));
        if (!generator)
            continue;
        m_genValues.read(*this, m_values, uint32_t(k));
        m_values.setSize(m_genValues.slots.count() + m_extraCount);
        const double* points = nullptr;
        int32_t total = 0;
        for (int32_t j = 0; j < 3; ++j)
            if (m_points[j] >= 0)
                collectPoints(j, m_points[j], total, points);
        const CAudioParamStorage* fixsr = m_slots[kFixSr].values;
        const bool fixed = fixsr && fixsr->isFormatSet() && readOn(readValue(fixsr, group, e, 0.0));
        const SFilterGenParams params{&m_genValues.names, &m_values, points};
        generator->generate(stages, params, kernelContext, fixed ? 44100.0 : sampleRate);
    }

    const SFilterStage* fir = nullptr;
    int32_t firCount = 0;
    for (SFilterStage* stage : stages.stages)
    {
        if (stage->kernelSet || !stage->coeffs2.isEmpty())
            continue;
        ++firCount;
        fir = stage;
    }
    if (firCount == 0)
        return;
    if (firCount > 1)
    {
        // The input passes unfiltered, so no latency is reported for it.
        CObject::logWithContext(CString("FIR filter combining was not implemented yet!"), ownerName);
        return;
    }
    const double* impulse = fir->joined ? fir->joined : fir->coeffs1.data();
    const int32_t taps = fir->joined ? fir->joinedCount : fir->coeffs1.count();
    if (taps > kMaxTaps)
    {
        CObject::logWithContext(CString("The FIR response of ") + CString::fromInt(taps) +
                                    " taps is too long; the filter passes its input.",
                                ownerName);
        return;
    }

    int32_t partition = kDirectTaps;
    int32_t head = 0;
    if (m_zeroLatency)
        head = taps < kDirectTaps ? taps : kDirectTaps;
    else
    {
        int32_t q = readMode(read(m_slots[kLatency], 7.0));
        q = q < kMinLatencyOrder ? kMinLatencyOrder : (q > kMaxLatencyOrder ? kMaxLatencyOrder : q);
        partition = 1 << q;
    }
    if (!buildChannels(impulse, taps, partition, head))
    {
        CObject::logWithContext(CString("The FIR filter could not get its memory; it passes its input."),
                                ownerName);
        return;
    }
    m_responseLength = taps;
    const uint32_t added = stages.latency + uint32_t(taps - head > 0 && !m_zeroLatency ? partition : 0);
    for (int32_t c = 0; c < channels; ++c)
        records[c].latency = inputLatency + added;
}

bool CModFilterFIRModule::buildChannels(const double* impulse, int32_t taps, int32_t partition, int32_t head)
{
    destroyChannels();
    const int32_t channels = m_sets.count() < int32_t(recordCount) ? m_sets.count() : int32_t(recordCount);
    bool ok = true;
    if (head == 0 && s_halfbandAllowed.load(std::memory_order_relaxed) &&
        SHalfbandFIR::fits(impulse, taps, partition))
    {
        for (int32_t c = 0; c < channels && ok; ++c)
        {
            m_halfband[c] = new (std::nothrow) SHalfbandFIR;
            ok = m_halfband[c] && m_halfband[c]->init(pool, impulse, taps, partition);
        }
        if (ok)
            return true;
        // Refused: the plain form may still fit.
        destroyChannels();
        ok = true;
    }
    if (head == 0 && taps <= kWideDirectTaps && s_wideDirectAllowed.load(std::memory_order_relaxed) &&
        SDirectFIR::wideAvailable())
    {
        for (int32_t c = 0; c < channels && ok; ++c)
        {
            m_direct[c] = new (std::nothrow) SDirectFIR;
            ok = m_direct[c] && m_direct[c]->init(pool, impulse, taps, partition, true);
        }
        if (ok)
            return true;
        destroyChannels();
        ok = true;
    }
    for (int32_t c = 0; c < channels && ok; ++c)
    {
        if (head > 0)
        {
            m_direct[c] = new (std::nothrow) SDirectFIR;
            ok = m_direct[c] && m_direct[c]->init(pool, impulse, head);
        }
        if (ok && taps - head > 0)
        {
            m_sets[c] = new (std::nothrow) CFFTConvolverSet;
            ok = m_sets[c] && m_sets[c]->setKernel(pool, partition, impulse + head, taps - head);
        }
    }
    if (!ok)
        destroyChannels();
    return ok;
}

void CModFilterFIRModule::reset()
{
    for (int32_t c = 0; c < m_sets.count(); ++c)
    {
        if (m_sets[c])
            m_sets[c]->reset();
        if (m_direct[c])
            m_direct[c]->resetPending = 1;
        if (m_halfband[c])
            m_halfband[c]->reset();
    }
}

void CModFilterFIRModule::process()
{
    const int32_t n = int32_t(blockLength);
    if (n <= 0)
    {
        // An empty block leaves the filters as they are (priming reads a first sample); every record still
        // gets this block's buffer.
        for (uint32_t r = 0; r < recordCount; ++r)
        {
            double* input = const_cast<double*>(inputBuffer(r));
            if (input)
                retainPooledBlock(input);
            records[r].buffer = input;
        }
        return;
    }
    // Only the phase the decimator read in the last block, while nothing here changed since and the block is
    // even, so that the phase it reads of this block is the same.
    const SReadPhases* reads = m_terminal ? m_terminal->consumerReads() : nullptr;
    if (m_readsStale || (n & 1) || !s_keptPhaseAllowed.load(std::memory_order_relaxed))
        reads = nullptr;
    m_readsStale = false;
    const bool atStreamLevel = m_terminal && m_terminal->startsAtStreamLevel();
    for (uint32_t r = 0; r < recordCount; ++r)
    {
        double* input = const_cast<double*>(inputBuffer(r));
        CFFTConvolverSet* set = int32_t(r) < m_sets.count() ? m_sets[r] : nullptr;
        SDirectFIR* direct = int32_t(r) < m_direct.count() ? m_direct[r] : nullptr;
        SHalfbandFIR* halfband = int32_t(r) < m_halfband.count() ? m_halfband[r] : nullptr;
        if (!input)
        {
            // No input: silence.
            if ((input = allocAudioBuffer(pool, int32_t(n * sizeof(double)))))
                std::memset(input, 0, size_t(n) * sizeof(double));
            records[r].buffer = input;
            continue;
        }
        double* out = set || direct || halfband ? allocAudioBuffer(pool, int32_t(n * sizeof(double))) : nullptr;
        if (!out)
        {
            // No filter (or no memory for its output): the input passes as it is. The stream's level only
            // matters to a filter that primes from it.
            retainPooledBlock(input);
            records[r].buffer = input;
            continue;
        }
        // The filter primes from a copy of its own, which it releases.
        double* own = atStreamLevel ? streamLevelCopy(*this, input, uint32_t(n)) : nullptr;
        if (own)
            input = own;
        if (halfband)
            halfband->process(input, out, n);
        if (set)
            set->process(input, out, n);
        if (direct)
        {
            const int32_t phase = reads ? reads->of(records[r].channel) : -1;
            const bool kept = phase >= 0 && phase == int32_t(records[r].latency & 1) && !set;
            direct->process(input, out, n, set != nullptr, kept ? phase : -1);
        }
        releasePooledBlock(own);
        records[r].buffer = out;
    }
}

} // namespace ulm

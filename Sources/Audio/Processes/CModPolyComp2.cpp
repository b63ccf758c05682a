#include "Audio/Processes/CModPolyComp2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include <emmintrin.h>

#include "Audio/Processes/ModuleHelpers.h"
#include "Audio/Processes/OnePole.h"
#include "Audio/Processes/PolyComp2Loop.h"
#include "dsp-kernels/DspKernels.h"

namespace ulm {

namespace {

constexpr double kCalibrationWeight = 0.005756462732485115; // 1 / (20 x 8.685889638065037)
constexpr double kLayoutOmega = 0.031415926535897934; // 2 pi / 200: the layout's first pass runs at rate 200
constexpr double kLongestPeriod = 2.5;                // seconds
constexpr double kSplitPeriod = 0.101;
constexpr double kMakeUpFrequency = 125.0;
constexpr uint32_t kCalibrationKept = 20;

// Values outside the description's ranges that would keep the layout from ending: an attack that is not a
// finite number above 0 reads 0.01 s, inertia is held to 0..1 (NaN reads 0.5).
double layoutAttack(double attack) noexcept
{
    return std::isfinite(attack) && attack > 0.0 ? attack : 0.01;
}
double layoutInertia(double inertia) noexcept
{
    if (std::isnan(inertia))
        return 0.5;
    return inertia < 0.0 ? 0.0 : inertia > 1.0 ? 1.0 : inertia;
}

// The knee's fit (see SPolyComp2Run): on each piece the polynomial of degree kKneeDegree through the target at
// the Chebyshev nodes of t in [-1/2, 1/2]: its Chebyshev coefficients from the samples, then its monomials in t.
// The coefficients fall off fast and the monomials of T_j(2 t) are integers, so both steps round little.
constexpr int kFitNodes = SPolyComp2Run::kKneeDegree + 1;

constexpr long double cosSeries(long double x) noexcept // |x| <= pi
{
    long double term = 1.0L, sum = 1.0L;
    for (int k = 1; k < 40; ++k)
    {
        term = -term * x * x / ((2.0L * k - 1.0L) * (2.0L * k));
        sum += term;
    }
    return sum;
}

struct SKneeFitBasis
{
    double node[kFitNodes] = {};                // t of each node
    double weight[kFitNodes][kFitNodes] = {};   // [k][j]: T_j at node k, times 2 / n (1 / n for j = 0)
    double monomial[kFitNodes][kFitNodes] = {}; // [j][q]: the coefficient of t^q in T_j(2 t)
};

constexpr SKneeFitBasis kneeFitBasis() noexcept
{
    constexpr int n = kFitNodes;
    constexpr long double pi = 3.141592653589793238462643383279502884L;
    SKneeFitBasis b;
    b.monomial[0][0] = 1.0;
    b.monomial[1][1] = 2.0;
    for (int j = 2; j < n; ++j)
        for (int q = 0; q < n; ++q)
            b.monomial[j][q] = (q > 0 ? 4.0 * b.monomial[j - 1][q - 1] : 0.0) - b.monomial[j - 2][q];
    for (int k = 0; k < n; ++k)
    {
        const long double x = cosSeries(pi * (2 * k + 1) / (2 * n));
        b.node[k] = double(0.5L * x);
        long double previous = 1.0L, value = x; // T_(j-1)(x), T_j(x)
        b.weight[k][0] = 1.0 / n;
        for (int j = 1; j < n; ++j)
        {
            b.weight[k][j] = double(2.0L / n * value);
            const long double next = 2.0L * x * value - previous;
            previous = value;
            value = next;
        }
    }
    return b;
}

constexpr SKneeFitBasis kKneeFitBasis = kneeFitBasis();

// Fits the arc exp(kNeperPerDb (centre + sqrt(centre^2 - e^2))) on 0 < e < width; no arc where the pieces would
// not be finite. The exponential is the loop's own (within an ulp, and cheaper than the C library's: a new curve
// takes 264 of them). The arc is taken as sqrt(r^2 - e^2) - r = -e^2 / (r + sqrt(r^2 - e^2)), which keeps its digits
// where the radius is large (ratios near 1).
void fitKnee(SPolyComp2Run& run, double centre, double width) noexcept
{
    constexpr int32_t pieces = SPolyComp2Run::kKneePieces;
    const double scale = double(pieces) / width;
    if (!(width > 0.0 && std::isfinite(scale) && scale > 0.0))
    {
        run.kneeWidth = 0.0;
        run.kneeScale = 0.0;
        return;
    }
    run.kneeWidth = width;
    run.kneeScale = scale;
    const double radius = std::fabs(centre);
    const __m128d byScale = _mm_set1_pd(scale), r = _mm_set1_pd(radius), r2 = _mm_set1_pd(radius * radius);
    const __m128d perDb = _mm_set1_pd(kNeperPerDb), sign = _mm_set1_pd(-0.0);
    static_assert(kFitNodes % 2 == 0);
    for (int32_t i = 0; i <= pieces; ++i)
    {
        // The exponents two nodes at a time (the quotients and roots are most of their cost), the same
        // operations as kNeperPerDb (-e e / (radius + sqrt(radius^2 - e e))) one at a time.
        double f[kFitNodes];
        const __m128d piece = _mm_set1_pd(double(i));
        for (int k = 0; k < kFitNodes; k += 2)
        {
            const __m128d e = _mm_div_pd(_mm_add_pd(piece, _mm_loadu_pd(kKneeFitBasis.node + k)), byScale);
            const __m128d ee = _mm_mul_pd(e, e);
            const __m128d root = _mm_sqrt_pd(_mm_sub_pd(r2, ee));
            const __m128d arc = _mm_div_pd(_mm_xor_pd(ee, sign), _mm_add_pd(r, root));
            _mm_storeu_pd(f + k, _mm_mul_pd(perDb, arc));
        }
        for (double& y : f)
            y = fastExp(y);
        // The Chebyshev coefficients from the samples' differences from the first, which are small and round
        // little (the weights of T_0 add up to 1, the others' to 0).
        // Each sum runs in a register (in k's order), not through memory from one node to the next.
        double chebyshev[kFitNodes];
        for (int j = 0; j < kFitNodes; ++j)
        {
            double c = j == 0 ? f[0] : 0.0;
            for (int k = 1; k < kFitNodes; ++k)
                c += (f[k] - f[0]) * kKneeFitBasis.weight[k][j];
            chebyshev[j] = c;
        }
        for (int q = 0; q < kFitNodes; ++q)
        {
            double c = 0.0;
            for (int j = kFitNodes - 1; j >= q; --j) // the small terms first
                c += chebyshev[j] * kKneeFitBasis.monomial[j][q];
            run.kneeFit[q][i] = c;
        }
    }
    // The first piece is even about the knee's start, where the target is exactly 1.
    for (int q = 0; q < kFitNodes; ++q)
        run.kneeFit[q][0] = q == 0 ? 1.0 : q % 2 == 1 ? 0.0 : run.kneeFit[q][0];
}

} // namespace

void CPolyComp2Core::unityStates() noexcept
{
    for (double& s : states)
        s = 1.0;
    stateChanged();
}

template <class F>
void CPolyComp2Core::layStages(SStageCache& cache, double rate, F coefficientFor) noexcept
{
    const double q = 2.1 - 0.8 * layoutInertia(inertia);
    double t = layoutAttack(attack) / std::pow(q, 4.0);
    const uint64_t key[3] = {std::bit_cast<uint64_t>(q), std::bit_cast<uint64_t>(t), std::bit_cast<uint64_t>(rate)};
    if (cache.valid && std::equal(key, key + 3, cache.key))
    {
        std::memcpy(coefficients, cache.coefficients, sizeof(double) * size_t(cache.count));
        stageCount = cache.count;
        split = cache.split;
    }
    else
    {
        int32_t n = 0;
        int32_t s = -1;
        // Bounded by the slots as well: q stays above 1.29, so in range the period reaches 2.5 s long before.
        while (t < kLongestPeriod && n < kMaxStages)
        {
            if (s == -1 && t > kSplitPeriod)
                s = n;
            coefficients[n] = coefficientFor(t);
            t = t * q;
            ++n;
        }
        if (s == -1)
            s = n;
        stageCount = n;
        split = s;
        std::copy(key, key + 3, cache.key);
        std::memcpy(cache.coefficients, coefficients, sizeof(double) * size_t(n));
        cache.count = n;
        cache.split = s;
        cache.valid = true;
    }
    const int32_t n = stageCount;
    double reach = 1.0;
    for (int32_t i = 0; i < n; ++i)
    {
        reach = reach * coefficients[i];
        m_reach[i] = reach;
    }
    layWide();
    for (int32_t k = 0; k + 1 < n; k += 2)
    {
        double* w = m_pairTable + 2 * k;
        w[0] = 0.0;
        w[1] = coefficients[k + 1];
        w[2] = coefficients[k];
        w[3] = coefficients[k + 1] * coefficients[k];
    }
    stateChanged();
}

bool polyComp2WideAvailable() noexcept
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return available;
}

bool polyComp2Wide512Available() noexcept
{
    static const bool available = polyComp2WideAvailable() && dsp::osSupportsAvx512() != 0;
    return available;
}

void CPolyComp2Core::layWide() noexcept
{
    const int32_t n = stageCount;
    const int32_t first = split >= 5 ? 4 : split;
    SPolyComp2Wide& w = m_wide;
    double reach = 1.0;
    bool normal = true;
    for (int32_t i = 0; i < SPolyComp2Wide::kLanes; ++i)
    {
        const bool stage = i < n;
        if (stage)
            reach = reach * coefficients[i];
        normal = normal && (!stage || std::isnormal(reach));
        w.reach[i] = stage ? reach : 0.0;
        w.weight[i] = stage && i > 0 ? (1.0 - coefficients[i]) / reach : 0.0;
        w.attackLanes[i] = i >= first && i < split && stage ? ~uint64_t(0) : 0;
        w.releaseLanes[i] = i >= split && stage ? ~uint64_t(0) : 0;
        w.productLanes[i] = w.attackLanes[i] | w.releaseLanes[i];
        w.pastLanes[i] = stage ? 0 : ~uint64_t(0);
    }
    w.vectors = (n + 3) / 4;
    w.firstVector = first / 4;
    m_wideLayout = normal;
}

bool CPolyComp2Core::useWideStages(bool on) noexcept
{
    m_wideWanted = on;
    stateChanged();
    return on && polyComp2WideAvailable() && m_wideLayout;
}

void CPolyComp2Core::useEightLanes(bool on) noexcept
{
    m_eightWanted = on;
    stateChanged();
}

int32_t CPolyComp2Core::stageLanes() const noexcept
{
    if (!m_wideWanted || !m_wideLayout || !polyComp2WideAvailable())
        return 2;
    return m_eightWanted && polyComp2Wide512Available() ? 8 : 4;
}

void CPolyComp2Core::init(double sampleRate) noexcept
{
    makeUpGain = 1.0;
    unityStates();
    m = 1.0;
    mCoefficient = onePoleCoefficient(std::numbers::pi);

    layStages(m_calibrationStages, 0.0, [](double t) {
        const double w = kLayoutOmega / t;
        return onePoleCoefficient(w < std::numbers::pi ? w : std::numbers::pi);
    });

    // The calibration signal as one block (blocks give the bits of one sample at a time).
    double calibration[kCalibrationSamples];
    const auto calibrate = [this, &calibration](uint32_t block) {
        uint32_t v = 0;
        for (double& level : calibration)
        {
            v = v * 30013u + 30011u;
            level = double(v & 0xFFFFFFu) * 0.5 * 0x1p-24 + 1e-10;
        }
        for (uint32_t i = 0; i < kCalibrationSamples; i += block)
            processBlock(calibration + i, calibration + i, std::min(block, kCalibrationSamples - i));
        double logSum = 0.0;
        for (uint32_t i = kCalibrationSamples - kCalibrationKept; i < kCalibrationSamples; ++i)
            logSum = logSum + std::log(calibration[i]);
        return logSum;
    };
    // The calibration leaves nothing behind (the caller puts the states back), so its result depends on what the
    // loop reads alone: the curve, the mix, the modes, the layout and the pass.
    const uint64_t key[kCalibrationKeys] = {
        std::bit_cast<uint64_t>(threshold),      std::bit_cast<uint64_t>(kneeStart),
        std::bit_cast<uint64_t>(slope),          std::bit_cast<uint64_t>(wet),
        std::bit_cast<uint64_t>(dryMix),         std::bit_cast<uint64_t>(m_fitCentre),
        std::bit_cast<uint64_t>(m_fitWidth),     m_calibrationStages.key[0],
        m_calibrationStages.key[1],              uint64_t(uint32_t(attackMode)),
        uint64_t(uint32_t(releaseMode)),         uint64_t(stageLanes()),
        uint64_t(m_calibrationBlock),            uint64_t(m_run.skipStill)};
    if (!autoGain)
        makeUpGain = manualGain;
    else
    {
        if (!m_reuseCalibration || !m_calibrated || !std::equal(key, key + kCalibrationKeys, m_calibrationKey))
        {
            double logSum = calibrate(m_calibrationBlock);
            // States that go astray (values far outside the ranges) restart at unity after a block, so they stay
            // astray through a long one but not through one-sample blocks: such a curve calibrates one sample at
            // a time, as it always did, rather than taking a make-up gain that is not a number.
            if (!std::isfinite(logSum) && m_calibrationBlock > 1) [[unlikely]]
            {
                unityStates();
                m = 1.0;
                logSum = calibrate(1);
            }
            ++m_calibrations;
            std::copy(key, key + kCalibrationKeys, m_calibrationKey);
            m_calibrationLogSum = logSum;
            m_calibrated = true;
        }
        makeUpGain = autoOutGain * std::exp(kCalibrationWeight * -kDbPerNeper * m_calibrationLogSum);
    }

    const double w125 = 2.0 * std::numbers::pi * kMakeUpFrequency / sampleRate;
    mCoefficient = onePoleCoefficient(w125 < std::numbers::pi ? w125 : std::numbers::pi);

    layStages(m_runStages, sampleRate, [sampleRate](double t) {
        const double w = 2.0 * std::numbers::pi / (sampleRate * t);
        return onePoleCoefficient(w < std::numbers::pi ? w : std::numbers::pi);
    });
}

void CPolyComp2Core::setCurve(double sampleRate) noexcept
{
    wet = 1.0 - dryMix;
    double saved[kMaxStages];
    const int32_t savedCount = stageCount;
    std::memcpy(saved, states, sizeof(double) * size_t(savedCount));
    const double savedM = m;
    const SKeptLog kept{m_run.product, m_run.logProduct, m_run.logPending, m_run.logAge};

    if (ratio > 0.002 && ratio <= 0.9999)
        slope = ratio - 1.0;
    else if (ratio <= 0.002)
        slope = -1.0;
    else
        slope = -9.999999999998899e-05; // 0.9999 - 1; also for NaN

    kneeStart = -0.5 * knee;
    const double a = std::numbers::pi / 2.0 - 0.5 * std::atan(-slope);
    arcCentre = std::tan(a) * kneeStart;
    kneeEnd = kneeStart - std::sin(2.0 * a) * arcCentre;
    arcRadius2 = arcCentre * arcCentre;
    // The fit depends on the arc alone: a change of anything else keeps it.
    const double width = kneeEnd - kneeStart;
    if (!m_fitted || std::bit_cast<uint64_t>(arcCentre) != std::bit_cast<uint64_t>(m_fitCentre) ||
        std::bit_cast<uint64_t>(width) != std::bit_cast<uint64_t>(m_fitWidth))
    {
        fitKnee(m_run, arcCentre, width);
        m_fitCentre = arcCentre;
        m_fitWidth = width;
        m_fitted = true;
    }

    init(sampleRate);

    std::memcpy(states, saved, sizeof(double) * size_t(savedCount));
    m = savedM;
    stateChanged();
    // The states go on as they were, and so does the log carried with their product where the layout keeps
    // the product: a change lands wherever a block begins, and the results must not depend on that.
    m_kept = kept;
    m_keepLog = true;
}

void CPolyComp2Core::firstInit(double sampleRate) noexcept
{
    stageCount = 0;
    makeUpGain = 1.0;
    unityStates();
    m = 1.0;
    setCurve(sampleRate);
    initialised = true;
    unityStates();
    m = makeUpGain;
}

void CPolyComp2Core::reset() noexcept
{
    unityStates();
    m = makeUpGain;
}

namespace {

// acc0, acc1 *= f(s[a .. b)), two values a step; f(1) is 1.
template <class F>
inline void multiplyInto(__m128d& acc0, __m128d& acc1, const double* s, int32_t a, int32_t b, F f) noexcept
{
    int32_t k = a;
    for (; k + 4 <= b; k += 4)
    {
        acc0 = _mm_mul_pd(acc0, f(_mm_loadu_pd(s + k)));
        acc1 = _mm_mul_pd(acc1, f(_mm_loadu_pd(s + k + 2)));
    }
    if (k + 2 <= b)
    {
        acc0 = _mm_mul_pd(acc0, f(_mm_loadu_pd(s + k)));
        k += 2;
    }
    if (k < b)
        acc1 = _mm_mul_pd(acc1, f(_mm_set_pd(1.0, s[k])));
}

} // namespace

template <bool Move>
bool CPolyComp2Core::passStages(double step) noexcept
{
    const int32_t n = stageCount;
    double* s = states;
    int32_t k = 0;
    if constexpr (Move)
    {
        const __m128d by = _mm_set1_pd(step);
        __m128d changed = _mm_setzero_pd();
        for (; k + 2 <= n; k += 2)
        {
            const __m128d next = _mm_add_pd(_mm_loadu_pd(m_base + k), _mm_mul_pd(_mm_loadu_pd(m_reach + k), by));
            changed = _mm_or_pd(changed, _mm_cmpneq_pd(next, _mm_loadu_pd(s + k)));
            _mm_storeu_pd(s + k, next);
        }
        bool moved = _mm_movemask_pd(changed) != 0;
        if (k < n)
        {
            const double next = m_base[k] + m_reach[k] * step;
            moved = moved || next != s[k];
            s[k] = next;
        }
        // Nothing moved: bases and product stay.
        if (!moved)
            return false;
    }

    // The gain product in four partial products, which keep its chain short.
    __m128d acc0 = _mm_set1_pd(1.0), acc1 = acc0;
    const int32_t first = split >= 5 ? 4 : split;
    if (attackMode != 0)
        multiplyInto(acc0, acc1, s, first, split, [](__m128d v) { return _mm_sqrt_pd(v); });
    else
        multiplyInto(acc0, acc1, s, first, split, [](__m128d v) { return v; });
    if (releaseMode != 0)
        multiplyInto(acc0, acc1, s, split, n, [](__m128d v) { return v; });
    else
        multiplyInto(acc0, acc1, s, split, n, [](__m128d v) { return _mm_mul_pd(v, v); });
    const __m128d both = _mm_mul_pd(acc0, acc1);
    m_run.product = _mm_cvtsd_f64(_mm_mul_sd(both, _mm_unpackhi_pd(both, both)));

    // The bases, two stages a step: with d0 = s_k - s_(k+1), d1 = s_(k+1) - s_(k+2),
    // F_(k+1) = d0 + c_k F_k and F_(k+2) = (d1 + c_(k+1) d0) + c_(k+1) c_k F_k.
    const double* c = coefficients;
    if (n > 0)
        m_base[0] = s[0];
    __m128d passed = _mm_setzero_pd(); // F_k in both lanes
    const double* w = m_pairTable;
    for (k = 0; k + 2 < n; k += 2, w += 4)
    {
        const __m128d d = _mm_sub_pd(_mm_loadu_pd(s + k), _mm_loadu_pd(s + k + 1));
        const __m128d v = _mm_add_pd(d, _mm_mul_pd(_mm_load_pd(w), _mm_unpacklo_pd(d, d)));
        const __m128d f = _mm_add_pd(v, _mm_mul_pd(_mm_load_pd(w + 2), passed));
        _mm_storeu_pd(m_base + k + 1, _mm_add_pd(_mm_loadu_pd(s + k + 1), _mm_mul_pd(_mm_loadu_pd(c + k + 1), f)));
        passed = _mm_unpackhi_pd(f, f);
    }
    if (k + 1 < n)
        m_base[k + 1] = s[k + 1] + c[k + 1] * ((s[k] - s[k + 1]) + c[k] * _mm_cvtsd_f64(passed));
    return true;
}

void CPolyComp2Core::prepareStages() noexcept
{
    m_lanes = stageLanes();
    if (m_lanes > 2)
    {
        m_wide.modes = (attackMode != 0 ? 1 : 0) | (releaseMode != 0 ? 0 : 2);
        if (m_lanes == 8)
            polyComp2Wide512Prepare(m_wide, states);
        else
            polyComp2WidePrepare(m_wide, states);
        m_run.product = m_wide.product;
    }
    else
        passStages<false>(0.0);
    if (m_keepLog && m_run.product == m_kept.product)
    {
        m_run.logProduct = m_kept.logProduct;
        m_run.logPending = m_kept.logPending;
        m_run.logAge = m_kept.logAge;
    }
    else
    {
        m_run.logProduct = fastLog(m_run.product);
        m_run.logPending = 0.0;
        m_run.logAge = 0;
    }
    m_keepLog = false;
    m_run.still = false;
    m_prepared = true;
}

double CPolyComp2Core::kneeGain(double e) const noexcept
{
    return kneeTarget(m_run, e);
}

double CPolyComp2Core::processSample(double x) noexcept
{
    double out;
    processBlock(&x, &out, 1);
    return out;
}

void CPolyComp2Core::processBlock(const double* in, double* out, uint32_t count) noexcept
{
    if (!m_prepared)
        prepareStages();
    SPolyComp2Run& r = m_run;
    r.threshold = threshold;
    r.kneeStart = kneeStart;
    r.slope = slope;
    r.makeUpGain = makeUpGain;
    r.mCoefficient = mCoefficient;
    r.wet = wet;
    r.dryMix = dryMix;
    r.hasStages = stageCount > 0;
    r.m = m;
    if (m_lanes == 8)
        polyComp2Wide512Block(m_wide, states, r, in, out, count);
    else if (m_lanes == 4)
        polyComp2WideBlock(m_wide, states, r, in, out, count);
    else
    {
        struct
        {
            CPolyComp2Core& core;
            double first() const noexcept { return core.states[0]; }
            bool move(double step, double& next) noexcept
            {
                if (!core.passStages<true>(step))
                    return false;
                next = core.m_run.product;
                return true;
            }
        } stages{*this};
        runGainComputer(r, in, out, count, stages);
    }
    m = r.m;
    // Levels that are not finite give a finite target; should the states still have gone astray, they start
    // again as at activation rather than staying so.
    if (!std::isfinite(r.product + m)) [[unlikely]]
        reset();
}

// --- module ---

void CModPolyComp2Module::readParams()
{
    static constexpr double kDefaults[11] = {0.01, 0.5, 1.0, 0.5, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0};
    double values[11];
    for (int i = 0; i < 11; ++i)
        values[i] = read(m_slots[i], kDefaults[i]);
    // A structure change (a new sample rate, a new latency) reads the module again from the start; a gain computer
    // that has been running keeps its states through it, so that the gain goes on where it was.
    applyValues(values, initialRead != 0 && !m_running);
}

void CModPolyComp2Module::applyValues(const double* v, bool initial) noexcept
{
    CPolyComp2Core& c = m_core;
    c.attack = v[0];
    c.inertia = v[1];
    c.threshold = v[2];
    c.ratio = v[3];
    c.knee = v[4];
    c.autoGain = readOn(v[5]);
    c.attackMode = readMode(v[6]);
    c.releaseMode = readMode(v[7]);
    c.manualGain = v[8];
    c.autoOutGain = v[9];
    c.dryMix = v[10];
    if (!initial && c.initialised)
        c.setCurve(sampleRate);
    else
        c.firstInit(sampleRate);
}

void CModPolyComp2Module::process()
{
    const double* in = nullptr;
    double* out = beginChannelBlock(*this, in);
    if (!out)
        return;
    m_core.processBlock(in, out, blockLength);
    m_running = true;
}

} // namespace ulm

#include "Audio/DCDAW/CDCDAWFilterKernels.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "Core/Rounding.h"

namespace ulm {

namespace {

// ---- biquads ----

enum EBiquadKind
{
    kCommon,
    kLowPass,
    kHighPass,
    kBandPass,
    kNotch,
};

SBiquadState* biquadState(SFilterKernelCall* call) noexcept { return reinterpret_cast<SBiquadState*>(call->args[0]); }

// b0 b1 b2 a1 a2 -> b0 b1 b2 -a1 -a2
void storeCoefficients(double* to, const double* from) noexcept
{
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = -from[3];
    to[4] = -from[4];
}

void startCrossfade(SBiquadState& s) noexcept
{
    const double w = M_PI / double(s.length);
    s.samplesLeft = s.length;
    s.c = 0.5;
    s.previousC = 0.5 * std::cos(w);
    s.factor = 2.0 * std::cos(w);
    s.laneB[0] = s.laneA[0];
    s.laneB[1] = s.laneA[1];
}

void biquadInit(SFilterKernelCall* call)
{
    SBiquadState& s = *biquadState(call);
    storeCoefficients(s.current, call->args[1]);
    s.laneA[0] = s.laneA[1] = s.laneB[0] = s.laneB[1] = 0.0;
    s.samplesLeft = 0;
    s.hasPending = 0;
    // 25 ms; at least one sample so that the fade curve stays defined.
    const int32_t length = roundToInt<int32_t>(call->sampleRate * 0.025);
    s.length = length < 1 ? 1 : length;
}

void biquadUpdate(SFilterKernelCall* call)
{
    SBiquadState& s = *biquadState(call);
    if (s.samplesLeft > 0)
    {
        storeCoefficients(s.pending, call->args[1]);
        s.hasPending = 1;
        return;
    }
    storeCoefficients(s.target, call->args[1]);
    startCrossfade(s);
}

// One direct-form-II step: returns y and shifts the memory. A sample that is not a finite number would stay in
// the memory for good: it passes out as it came and the memory takes it as silence.
template <int Kind>
inline double biquadStep(const double* k, double* m, double input) noexcept
{
    const bool finite = std::isfinite(input);
    const double x = finite ? input : 0.0;
    const double w1 = m[0], w2 = m[1];
    const double w = x + k[3] * w1 + k[4] * w2;
    double y;
    if constexpr (Kind == kCommon)
        y = k[0] * w + k[1] * w1 + k[2] * w2;
    else if constexpr (Kind == kLowPass)
        y = k[0] * (w + 2.0 * w1 + w2);
    else if constexpr (Kind == kHighPass)
        y = k[0] * (w - 2.0 * w1 + w2);
    else if constexpr (Kind == kBandPass)
        y = k[0] * (w - w2);
    else
        y = k[0] * (w + w2) + k[1] * w1;
    m[1] = w1;
    m[0] = w;
    // A memory that overflowed all the same starts again as at initialisation.
    if (!std::isfinite(w)) [[unlikely]]
        m[0] = m[1] = 0.0;
    return finite ? y : input;
}

template <int Kind>
void biquadProcess(SFilterKernelCall* call)
{
    double* out = call->args[0];
    SBiquadState& s = *reinterpret_cast<SBiquadState*>(call->args[1]);
    const double* in = call->args[2];
    const int32_t n = call->count;
    int32_t i = 0;
    while (i < n)
    {
        if (s.samplesLeft <= 0)
        {
            double k[5], m[2] = {s.laneA[0], s.laneA[1]};
            std::memcpy(k, s.current, sizeof k);
            for (; i < n; ++i)
                out[i] = biquadStep<Kind>(k, m, in[i]);
            s.laneA[0] = m[0];
            s.laneA[1] = m[1];
            break;
        }
        const int32_t run = n - i < s.samplesLeft ? n - i : s.samplesLeft;
        const int32_t end = i + run;
        double c = s.c, previous = s.previousC;
        const double factor = s.factor;
        for (; i < end; ++i)
        {
            const double gOld = 0.5 + c, gNew = 0.5 - c;
            double blended[5];
            for (int j = 0; j < 5; ++j)
                blended[j] = gOld * s.current[j] + gNew * s.target[j];
            const double yA = biquadStep<Kind>(blended, s.laneA, in[i]);
            const double yB = biquadStep<Kind>(s.current, s.laneB, in[i]);
            out[i] = gNew * yA + gOld * yB;
            const double next = factor * c - previous;
            previous = c;
            c = next;
        }
        s.c = c;
        s.previousC = previous;
        s.samplesLeft -= run;
        if (s.samplesLeft > 0)
            break;
        // The fade is over: the target runs alone, or the latest pending set starts the next fade.
        std::memcpy(s.current, s.target, sizeof s.current);
        if (s.hasPending)
        {
            std::memcpy(s.target, s.pending, sizeof s.target);
            s.hasPending = 0;
            startCrossfade(s);
        }
    }
}

// ---- half-band filters ----

// Layout of the state of N sections per branch, in doubles.
template <int N>
struct SHalfBandLayout
{
    static constexpr int kPreviousB = 2 * N;
    static constexpr int kRingsA = kPreviousB + 1;
    static constexpr int kRingsB = kRingsA + 4 * (N + 1);
    static constexpr int kPhase = kRingsB + 4 * (N + 1);
};

template <int N>
uint32_t* halfBandPhase(double* state) noexcept
{
    static_assert((SHalfBandLayout<N>::kPhase + 1) * sizeof(double) == 80 * (N + 1));
    return reinterpret_cast<uint32_t*>(state + SHalfBandLayout<N>::kPhase);
}

template <int N>
void halfBandInit(SFilterKernelCall* call)
{
    double* state = call->args[0];
    std::memcpy(state, call->args[1], 2 * N * sizeof(double));
    std::memset(state + SHalfBandLayout<N>::kPreviousB, 0,
                (SHalfBandLayout<N>::kPhase - SHalfBandLayout<N>::kPreviousB + 1) * sizeof(double));
    *halfBandPhase<N>(state) = 3;
}

// One branch of N allpass sections (a + z^-2) / (1 + a z^-2) on rings of 4: position q takes this sample,
// position p holds the sample written two steps earlier.
template <int N>
inline double halfBandBranch(const double* a, double* rings, double x, uint32_t q, uint32_t p) noexcept
{
    rings[q] = x;
    double u = x;
    for (int j = 1; j <= N; ++j)
    {
        double* prev = rings + 4 * (j - 1);
        double* ring = rings + 4 * j;
        const double out = a[j - 1] * (u - ring[p]) + prev[p];
        ring[q] = out;
        u = out;
    }
    return u;
}

// One sample through both branches on the rings at phase p; previousB moves on to this sample's B output.
// Inlined: called out of line, it would keep previousB in memory on the loop's chain.
template <int N>
[[gnu::always_inline]] inline double halfBandStep(double* state, double input, uint32_t p,
                                                  double& previousB) noexcept
{
    using L = SHalfBandLayout<N>;
    double* ringsA = state + L::kRingsA;
    double* ringsB = state + L::kRingsB;
    const uint32_t q = (p + 2) & 3u;
    // A sample that is not a finite number would circulate in the sections for good: it passes out as it came
    // and the sections take it as silence.
    const bool finite = std::isfinite(input);
    const double x = finite ? input : 0.0;
    const double outA = halfBandBranch<N>(state, ringsA, x, q, p);
    const double outB = halfBandBranch<N>(state + N, ringsB, x, q, p);
    const double y = finite ? 0.5 * (outA + previousB) : input;
    previousB = outB;
    // Sections that overflowed all the same start again as at initialisation.
    if (!std::isfinite(outA + outB)) [[unlikely]]
    {
        std::memset(ringsA, 0, 2 * 4 * (N + 1) * sizeof(double));
        previousB = 0.0;
    }
    return y;
}

// The kernel over every sample on the rings, one sample after the other.
template <int N>
void halfBandProcessOnRings(double* out, double* state, const double* in, int32_t count) noexcept
{
    using L = SHalfBandLayout<N>;
    uint32_t p = *halfBandPhase<N>(state) & 3u;
    double previousB = state[L::kPreviousB];
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = halfBandStep<N>(state, in[i], p, previousB);
        p = (p + 3) & 3u;
    }
    state[L::kPreviousB] = previousB;
    *halfBandPhase<N>(state) = p;
}

// Two lanes (the two samples of a pair, or branches A and B of one chain), and lane masks.
using HalfBandPair = double __attribute__((vector_size(16)));
using HalfBandMask = int64_t __attribute__((vector_size(16)));

// The four chains side by side: lanes 0 and 1 branch A of the even and the odd samples (of the block), lanes 2
// and 3 branch B. One AVX register, or without AVX two SSE2 registers (a 32-byte vector would live in memory
// there).
using HalfBandQuad = double __attribute__((vector_size(32)));
struct SHalfBandHalves
{
    HalfBandPair lo, hi;
};
inline SHalfBandHalves operator-(const SHalfBandHalves& a, const SHalfBandHalves& b) noexcept
{
    return {a.lo - b.lo, a.hi - b.hi};
}
inline SHalfBandHalves operator+(const SHalfBandHalves& a, const SHalfBandHalves& b) noexcept
{
    return {a.lo + b.lo, a.hi + b.hi};
}
inline SHalfBandHalves operator*(const SHalfBandHalves& a, const SHalfBandHalves& b) noexcept
{
    return {a.lo * b.lo, a.hi * b.hi};
}
inline void setHalves(SHalfBandHalves& q, HalfBandPair lo, HalfBandPair hi) noexcept { q = {lo, hi}; }
inline HalfBandPair lowHalf(const SHalfBandHalves& q) noexcept { return q.lo; }
inline HalfBandPair highHalf(const SHalfBandHalves& q) noexcept { return q.hi; }
inline void setHalves(HalfBandQuad& q, HalfBandPair lo, HalfBandPair hi) noexcept
{
    q = __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
}
inline HalfBandPair lowHalf(const HalfBandQuad& q) noexcept { return __builtin_shufflevector(q, q, 0, 1); }
inline HalfBandPair highHalf(const HalfBandQuad& q) noexcept { return __builtin_shufflevector(q, q, 2, 3); }

// One step of the A and B chains of one parity held in registers: last[j] is what section j (0 the input) gave
// on the chains' previous sample, the ring entries at position p of the loop on the rings.
template <int N>
[[gnu::always_inline]] inline HalfBandPair halfBandChainStep(const HalfBandPair* a, HalfBandPair* last,
                                                             HalfBandPair x) noexcept
{
    HalfBandPair u = x;
    // Unrolled so that the chain's memory stays in registers.
#pragma GCC unroll 8
    for (int j = 1; j <= N; ++j)
    {
        const HalfBandPair out = a[j - 1] * (u - last[j]) + last[j - 1];
        last[j - 1] = u;
        u = out;
    }
    last[N] = u;
    return u;
}

// Sections First..Last of the pipeline below, last to first, so that each reads its inputs before the section
// before it moves on: cur[j] holds what section j gave on its latest pair, prev[j] on the pair before; x is the
// pair that section 1 takes now.
template <int First, int Last, typename Q>
[[gnu::always_inline]] inline void halfBandSections(const Q* a, Q* cur, Q* prev, const Q& x) noexcept
{
#pragma GCC unroll 8
    for (int j = Last; j >= First; --j)
    {
        if (j == 1)
        {
            prev[0] = cur[0];
            cur[0] = x;
        }
        const Q out = a[j - 1] * (cur[j - 1] - cur[j]) + prev[j - 1];
        prev[j] = cur[j];
        cur[j] = out;
    }
}

// The kernel over every sample. The samples run in pairs, one per parity: the four chains side by side in
// registers (on the rings each section would wait for a store and a load of the value it gave two samples
// earlier), and skewed: section j works on pair t - j + 1 while section 1 takes pair t, so that the sections of
// one step do not wait for each other, only for their own previous step. The last two or three samples run on
// the rings, so that all four ring entries end as the loop on the rings leaves them, and so does a block too
// short to fill the pipeline. An overflow resets the rings, and the pipeline starts again after the sample that
// overflowed.
template <int N, typename Q>
[[gnu::always_inline]] inline void halfBandAllPaired(double* out, double* state, const double* in,
                                                     int32_t count) noexcept
{
    using L = SHalfBandLayout<N>;
    double* ringsA = state + L::kRingsA;
    double* ringsB = state + L::kRingsB;
    const uint32_t p0 = *halfBandPhase<N>(state) & 3u;
    double previousB = state[L::kPreviousB];
    Q a[N];
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j)
        setHalves(a[j], HalfBandPair{state[j], state[j]}, HalfBandPair{state[N + j], state[N + j]});
    int32_t start = 0;
    for (;;)
    {
        const int32_t pairs = (count - start - 2) / 2;
        if (pairs < N)
            break;
        // Sample i reads position (p0 - i) & 3 and writes (p0 - i + 2) & 3.
        const uint32_t pEven = (p0 - uint32_t(start)) & 3u, pOdd = (pEven + 3) & 3u;
        Q cur[N + 1] = {}, prev[N + 1] = {}, x1 = {};
#pragma GCC unroll 9
        for (int j = 0; j <= N; ++j)
            setHalves(cur[j], HalfBandPair{ringsA[4 * j + pEven], ringsA[4 * j + pOdd]},
                      HalfBandPair{ringsB[4 * j + pEven], ringsB[4 * j + pOdd]});
        const double* x = in + start;
        double* y = out + start;
        // Section 1's pair: a sample that is not a finite number goes in as silence.
        const auto input = [x](int32_t t, Q& to) __attribute__((always_inline)) {
            HalfBandPair v;
            std::memcpy(&v, x + 2 * t, sizeof v);
            v = HalfBandPair(HalfBandMask(v) & HalfBandMask((v - v) == HalfBandPair{}));
            setHalves(to, v, v);
        };
        // The outputs of pair t from the last section; the index of a sample that overflowed, or -1.
        const auto emit = [&](int32_t t) __attribute__((always_inline)) -> int32_t {
            const int32_t i = 2 * t;
            const HalfBandPair outA = lowHalf(cur[N]), outB = highHalf(cur[N]);
            const HalfBandPair sums = outA + outB;
            // Any lane that is not finite makes this sum not finite; the exact checks follow then.
            if (!std::isfinite(sums[0] + sums[1])) [[unlikely]]
            {
                y[i] = std::isfinite(x[i]) ? 0.5 * (outA[0] + previousB) : x[i];
                previousB = outB[0];
                if (!std::isfinite(outA[0] + outB[0]))
                    return i;
                y[i + 1] = std::isfinite(x[i + 1]) ? 0.5 * (outA[1] + previousB) : x[i + 1];
                previousB = outB[1];
                return std::isfinite(outA[1] + outB[1]) ? -1 : i + 1;
            }
            HalfBandPair v;
            std::memcpy(&v, x + i, sizeof v);
            const HalfBandMask finite = HalfBandMask((v - v) == HalfBandPair{});
            const HalfBandPair out = 0.5 * (outA + HalfBandPair{previousB, outB[0]});
            v = HalfBandPair((HalfBandMask(out) & finite) | (HalfBandMask(v) & ~finite));
            std::memcpy(y + i, &v, sizeof v);
            previousB = outB[1];
            return -1;
        };
        // Filling: step t runs sections 1..t + 1.
        [&]<int... T>(std::integer_sequence<int, T...>) __attribute__((always_inline)) {
            ((input(T, x1), halfBandSections<1, T + 1>(a, cur, prev, x1)), ...);
        }(std::make_integer_sequence<int, N - 1>{});
        int32_t overflow = -1;
        for (int32_t t = N - 1; t < pairs && overflow < 0; ++t)
        {
            input(t, x1);
            halfBandSections<1, N>(a, cur, prev, x1);
            overflow = emit(t - N + 1);
        }
        // Draining: step e runs sections e + 1..N.
        if (overflow < 0)
            [&]<int... E>(std::integer_sequence<int, E...>) __attribute__((always_inline)) {
                ((overflow < 0 ? (halfBandSections<E + 2, N>(a, cur, prev, x1),
                                  overflow = emit(pairs - N + E + 1))
                               : 0),
                 ...);
            }(std::make_integer_sequence<int, N - 1>{});
        if (overflow >= 0) [[unlikely]]
        {
            // Sections that overflowed start again as at initialisation, from the next sample on.
            std::memset(ringsA, 0, 2 * 4 * (N + 1) * sizeof(double));
            previousB = 0.0;
            start += overflow + 1;
            continue;
        }
        // The last even sample wrote position (pEven - 2 pairs) & 3, the last odd one the position before it.
        const uint32_t qEven = (pEven - 2 * uint32_t(pairs)) & 3u, qOdd = (qEven + 3) & 3u;
#pragma GCC unroll 9
        for (int j = 0; j <= N; ++j)
        {
            const HalfBandPair chainsA = lowHalf(cur[j]), chainsB = highHalf(cur[j]);
            ringsA[4 * j + qEven] = chainsA[0];
            ringsA[4 * j + qOdd] = chainsA[1];
            ringsB[4 * j + qEven] = chainsB[0];
            ringsB[4 * j + qOdd] = chainsB[1];
        }
        start += 2 * pairs;
        break;
    }
    uint32_t p = (p0 - uint32_t(start)) & 3u;
    for (int32_t i = start; i < count; ++i)
    {
        out[i] = halfBandStep<N>(state, in[i], p, previousB);
        p = (p + 3) & 3u;
    }
    state[L::kPreviousB] = previousB;
    *halfBandPhase<N>(state) = p;
}

template <int N>
[[gnu::target("avx")]] void halfBandProcessAllAvx(double* out, double* state, const double* in,
                                                  int32_t count) noexcept
{
    halfBandAllPaired<N, HalfBandQuad>(out, state, in, count);
}

template <int N>
void halfBandProcessAllBase(double* out, double* state, const double* in, int32_t count) noexcept
{
    halfBandAllPaired<N, SHalfBandHalves>(out, state, in, count);
}

const bool s_halfBandAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}();
std::atomic<bool> s_halfBandAvxAllowed{true};

template <int N>
void halfBandProcessAll(double* out, double* state, const double* in, int32_t count) noexcept
{
    if (s_halfBandAvx && s_halfBandAvxAllowed.load(std::memory_order_relaxed))
        halfBandProcessAllAvx<N>(out, state, in, count);
    else
        halfBandProcessAllBase<N>(out, state, in, count);
}

// Since the sections are in z^-2, each branch is two chains that never meet, one per sample parity (ring
// positions of one parity). A chain whose memory is all +0.0 and that takes only +0.0 stays +0.0 exactly
// (with finite coefficients: a * (+0 - +0) + +0 is +0 whatever the sign of a; -0.0 could leave a -0.0
// behind, so it does not count as silence), and then its samples' outputs are 0.5 * (0.0 + the other chain's
// B) and the other chain's 0.5 * (A + 0.0). The zero-stuffed signal of an interpolator is silent on every
// second sample: there the kernel runs the live chains alone, bit for bit what the full loop gives.
std::atomic<bool> s_idlePhaseSkipAllowed{true};

inline bool isPositiveZero(double v) noexcept { return std::bit_cast<uint64_t>(v) == 0; }

// The parity (0 or 1) of the block's samples that is +0.0 in the input and in the memory of its chains, or
// -1.
template <int N>
int halfBandIdlePhase(const double* state, const double* in, int32_t count) noexcept
{
    using L = SHalfBandLayout<N>;
    if (count < 2)
        return -1;
    const int z = isPositiveZero(in[1]) ? 1 : isPositiveZero(in[0]) ? 0 : -1;
    if (z < 0)
        return -1;
    uint64_t bits = 0;
    for (int32_t i = z; i < count; i += 2)
        bits |= std::bit_cast<uint64_t>(in[i]);
    // Sample i writes ring position (p - i + 2) & 3: the chain of parity z holds positions c and c + 2.
    const uint32_t c = (*reinterpret_cast<const uint32_t*>(state + L::kPhase) + uint32_t(z)) & 1u;
    for (int j = 0; j < 2 * (N + 1); ++j)
    {
        const double* ring = state + L::kRingsA + 4 * j;
        bits |= std::bit_cast<uint64_t>(ring[c]) | std::bit_cast<uint64_t>(ring[c + 2]);
    }
    // The previous B output came from the sample before this block's first: the chain of the odd samples.
    if (z == 1)
        bits |= std::bit_cast<uint64_t>(state[L::kPreviousB]);
    if (bits != 0)
        return -1;
    for (int j = 0; j < 2 * N; ++j)
        if (!std::isfinite(state[j]))
            return -1;
    return z;
}

// The block when the samples of parity z and their chains are silent: the live chains run alone, in registers
// but for their last sample, which runs on the rings so that both ring entries of the chain end as the full
// loop leaves them.
template <int N>
void halfBandProcessLive(double* out, double* state, const double* in, int32_t count, int z) noexcept
{
    using L = SHalfBandLayout<N>;
    double* ringsA = state + L::kRingsA;
    double* ringsB = state + L::kRingsB;
    const uint32_t p0 = *halfBandPhase<N>(state) & 3u;
    double previousB = state[L::kPreviousB];
    const int32_t first = 1 - z;
    if (first == 1)
    {
        out[0] = 0.5 * (0.0 + previousB);
        previousB = 0.0;
    }
    const int32_t tail = first + ((count - 1 - first) & ~1);
    // The live samples before the last one.
    uint32_t p = (p0 - uint32_t(first)) & 3u;
    // The A and B chains side by side.
    HalfBandPair a[N], last[N + 1];
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j)
        a[j] = HalfBandPair{state[j], state[N + j]};
#pragma GCC unroll 9
    for (int j = 0; j <= N; ++j)
        last[j] = HalfBandPair{ringsA[4 * j + p], ringsB[4 * j + p]};
    for (int32_t i = first; i < tail; i += 2)
    {
        const bool finite = std::isfinite(in[i]);
        const double x = finite ? in[i] : 0.0;
        const HalfBandPair u = halfBandChainStep<N>(a, last, HalfBandPair{x, x});
        out[i] = finite ? 0.5 * (u[0] + previousB) : in[i];
        previousB = u[1];
        if (!std::isfinite(u[0] + u[1])) [[unlikely]]
        {
#pragma GCC unroll 9
            for (int j = 0; j <= N; ++j)
                last[j] = HalfBandPair{};
            previousB = 0.0;
        }
        // The silent sample: its chains give +0.0 in both branches.
        out[i + 1] = 0.5 * (0.0 + previousB);
        previousB = 0.0;
    }
    p = (p0 - uint32_t(tail)) & 3u;
    if (tail > first)
#pragma GCC unroll 9
        for (int j = 0; j <= N; ++j)
        {
            ringsA[4 * j + p] = last[j][0];
            ringsB[4 * j + p] = last[j][1];
        }
    // The last live sample, and the silent one after it if the block has it.
    out[tail] = halfBandStep<N>(state, in[tail], p, previousB);
    if (tail + 1 < count)
    {
        out[tail + 1] = 0.5 * (0.0 + previousB);
        previousB = 0.0;
    }
    state[L::kPreviousB] = previousB;
    *halfBandPhase<N>(state) = (p0 - uint32_t(count)) & 3u;
}

template <int N>
void halfBandProcess(SFilterKernelCall* call)
{
    double* out = call->args[0];
    double* state = call->args[1];
    const double* in = call->args[2];
    const int z = s_idlePhaseSkipAllowed.load(std::memory_order_relaxed)
                      ? halfBandIdlePhase<N>(state, in, call->count)
                      : -1;
    if (z >= 0)
        halfBandProcessLive<N>(out, state, in, call->count, z);
    else
        halfBandProcessAll<N>(out, state, in, call->count);
}

} // namespace

const SFilterKernelEntry kBiquadKernels[7] = {
    {&biquadInit, 2, 1, "DCDAW_fltbiqi"},
    {&biquadUpdate, 2, 1, "DCDAW_fltbiqu"},
    {&biquadProcess<kCommon>, 3, 3, "DCDAW_fltbiqcommon"},
    {&biquadProcess<kLowPass>, 3, 3, "DCDAW_fltbiqlp"},
    {&biquadProcess<kHighPass>, 3, 3, "DCDAW_fltbiqhp"},
    {&biquadProcess<kBandPass>, 3, 3, "DCDAW_fltbiqbp"},
    {&biquadProcess<kNotch>, 3, 3, "DCDAW_fltbiqnotch"},
};

const SFilterKernelEntry kHalfBandKernels[16] = {
    {&halfBandInit<1>, 2, 1, "DCDAW_flthbf2i"},   {&halfBandProcess<1>, 3, 3, "DCDAW_flthbf2"},
    {&halfBandInit<2>, 2, 1, "DCDAW_flthbf4i"},   {&halfBandProcess<2>, 3, 3, "DCDAW_flthbf4"},
    {&halfBandInit<3>, 2, 1, "DCDAW_flthbf6i"},   {&halfBandProcess<3>, 3, 3, "DCDAW_flthbf6"},
    {&halfBandInit<4>, 2, 1, "DCDAW_flthbf8i"},   {&halfBandProcess<4>, 3, 3, "DCDAW_flthbf8"},
    {&halfBandInit<5>, 2, 1, "DCDAW_flthbf10i"},  {&halfBandProcess<5>, 3, 3, "DCDAW_flthbf10"},
    {&halfBandInit<6>, 2, 1, "DCDAW_flthbf12i"},  {&halfBandProcess<6>, 3, 3, "DCDAW_flthbf12"},
    {&halfBandInit<7>, 2, 1, "DCDAW_flthbf14i"},  {&halfBandProcess<7>, 3, 3, "DCDAW_flthbf14"},
    {&halfBandInit<8>, 2, 1, "DCDAW_flthbf16i"},  {&halfBandProcess<8>, 3, 3, "DCDAW_flthbf16"},
};

namespace {

constexpr SFilterKernelSet halfBandSet(int n)
{
    return {&kHalfBandKernels[2 * (n - 1)], &kHalfBandKernels[2 * (n - 1)], &kHalfBandKernels[2 * (n - 1) + 1],
            halfBandStateBytes(n)};
}

constexpr SFilterKernelSet biquadSet(int kind)
{
    return {&kBiquadKernels[0], &kBiquadKernels[1], &kBiquadKernels[2 + kind], kBiquadStateBytes};
}

const SFilterKernelSet kHalfBandSets[kHalfBandMaxSections] = {
    halfBandSet(1), halfBandSet(2), halfBandSet(3), halfBandSet(4),
    halfBandSet(5), halfBandSet(6), halfBandSet(7), halfBandSet(8),
};
const SFilterKernelSet kBiquadSets[5] = {biquadSet(0), biquadSet(1), biquadSet(2), biquadSet(3), biquadSet(4)};

} // namespace

void allowHalfBandIdlePhaseSkip(bool allowed) noexcept
{
    s_idlePhaseSkipAllowed.store(allowed, std::memory_order_relaxed);
}

void allowHalfBandAvx(bool allowed) noexcept { s_halfBandAvxAllowed.store(allowed, std::memory_order_relaxed); }

int halfBandIdlePhaseOf(int32_t n, const double* state, const double* in, int32_t count) noexcept
{
    switch (n)
    {
    case 1: return halfBandIdlePhase<1>(state, in, count);
    case 2: return halfBandIdlePhase<2>(state, in, count);
    case 3: return halfBandIdlePhase<3>(state, in, count);
    case 4: return halfBandIdlePhase<4>(state, in, count);
    case 5: return halfBandIdlePhase<5>(state, in, count);
    case 6: return halfBandIdlePhase<6>(state, in, count);
    case 7: return halfBandIdlePhase<7>(state, in, count);
    case 8: return halfBandIdlePhase<8>(state, in, count);
    default: return -1;
    }
}

void halfBandProcessOnRingsOf(int32_t n, double* out, double* state, const double* in, int32_t count) noexcept
{
    switch (n)
    {
    case 1: return halfBandProcessOnRings<1>(out, state, in, count);
    case 2: return halfBandProcessOnRings<2>(out, state, in, count);
    case 3: return halfBandProcessOnRings<3>(out, state, in, count);
    case 4: return halfBandProcessOnRings<4>(out, state, in, count);
    case 5: return halfBandProcessOnRings<5>(out, state, in, count);
    case 6: return halfBandProcessOnRings<6>(out, state, in, count);
    case 7: return halfBandProcessOnRings<7>(out, state, in, count);
    case 8: return halfBandProcessOnRings<8>(out, state, in, count);
    default: return;
    }
}

const SFilterKernelSet* filterKernelSetForKey(int32_t key) noexcept
{
    if (key >= 1 && key <= kHalfBandMaxSections)
        return &kHalfBandSets[key - 1];
    if (key >= kBiquadKeyBase && key < kBiquadKeyBase + 5)
        return &kBiquadSets[key - kBiquadKeyBase];
    return nullptr;
}

CDCDAWFilterWorkspace* CDCDAWFilterWorkspace::getFromContext(CSampleBufferPool* context)
{
    if (!context)
        return nullptr;
    if (auto* found = dynamic_cast<CDCDAWFilterWorkspace*>(context->workspace(CSampleBufferPool::kFilterWorkspaceKey)))
        return found;
    auto* made = new (std::nothrow) CDCDAWFilterWorkspace(context);
    if (made)
        context->setWorkspace(CSampleBufferPool::kFilterWorkspaceKey, made);
    return made;
}

const SFilterKernelSet* CDCDAWFilterWorkspace::kernelSet(int32_t key)
{
    const SFilterKernelSet* set = filterKernelSetForKey(key);
    if (!set)
        return nullptr;
    bool inserted = false;
    auto* node = m_sets.findOrInsert(key, &inserted);
    if (inserted)
        node->value = *set;
    return &node->value;
}

} // namespace ulm

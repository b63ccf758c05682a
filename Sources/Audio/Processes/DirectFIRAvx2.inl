// The direct form's sums over vectors of any width, included by each instruction-set unit (internal linkage, so
// every unit keeps its own copy built with its own flags). Each output is summed in its tap set's order with the
// same adds and fused multiply-adds whatever the width (single outputs take a width of one), so every width
// gives the same values bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include <immintrin.h>

namespace ulm {
namespace {

struct SLanes1
{
    using Vec = double;
    static constexpr int kWidth = 1;
    static constexpr bool kSlides = false;
    static Vec zero() noexcept { return 0.0; }
    static Vec broadcast(const double* p) noexcept { return *p; }
    static Vec load(const double* p) noexcept { return *p; }
    static void store(double* p, Vec v) noexcept { *p = v; }
    static Vec fma(Vec a, Vec b, Vec c) noexcept { return std::fma(a, b, c); }
    static Vec add(Vec a, Vec b) noexcept { return a + b; }
};

struct SLanes4
{
    using Vec = __m256d;
    static constexpr int kWidth = 4;
    static constexpr bool kSlides = false;
    static Vec zero() noexcept { return _mm256_setzero_pd(); }
    static Vec broadcast(const double* p) noexcept { return _mm256_broadcast_sd(p); }
    static Vec load(const double* p) noexcept { return _mm256_loadu_pd(p); }
    static void store(double* p, Vec v) noexcept { _mm256_storeu_pd(p, v); }
    static Vec fma(Vec a, Vec b, Vec c) noexcept { return _mm256_fmadd_pd(a, b, c); }
    static Vec add(Vec a, Vec b) noexcept { return _mm256_add_pd(a, b); }
};

#ifdef __AVX512F__
struct SLanes8
{
    using Vec = __m512d;
    static constexpr int kWidth = 8;
    static Vec zero() noexcept { return _mm512_setzero_pd(); }
    static Vec broadcast(const double* p) noexcept { return _mm512_set1_pd(*p); }
    static Vec load(const double* p) noexcept { return _mm512_loadu_pd(p); }
    static void store(double* p, Vec v) noexcept { _mm512_storeu_pd(p, v); }
    static Vec fma(Vec a, Vec b, Vec c) noexcept { return _mm512_fmadd_pd(a, b, c); }
    static Vec add(Vec a, Vec b) noexcept { return _mm512_add_pd(a, b); }
    // One sample back: the last lane of below, then v's lanes but the last. (The zero-masking form with every lane
    // set is the plain instruction; the plain intrinsic's undefined operand draws a false warning.)
    static constexpr bool kSlides = true;
    static constexpr __mmask8 kAll = 0xFF;
    static Vec slideBack(Vec v, Vec below) noexcept
    {
        return _mm512_castsi512_pd(
            _mm512_maskz_alignr_epi64(kAll, _mm512_castpd_si512(v), _mm512_castpd_si512(below), 7));
    }
    // One sample forward: v's lanes but the first, then the first lane of above.
    static Vec slideForward(Vec v, Vec above) noexcept
    {
        return _mm512_castsi512_pd(
            _mm512_maskz_alignr_epi64(kAll, _mm512_castpd_si512(above), _mm512_castpd_si512(v), 1));
    }
};
#endif

// One tap into A vectors of outputs: acc[i] += h x[W i .. W i + W - 1].
template <class L, int A>
inline void tapInto(typename L::Vec* acc, const double* h, const double* x) noexcept
{
    const typename L::Vec hk = L::broadcast(h);
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        acc[i] = L::fma(hk, L::load(x + L::kWidth * i), acc[i]);
}

// Two taps of equal value at once: acc[i] += h (x[W i ..] + y[W i ..]).
template <class L, int A>
inline void pairInto(typename L::Vec* acc, const double* h, const double* x, const double* y) noexcept
{
    const typename L::Vec hk = L::broadcast(h);
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        acc[i] = L::fma(hk, L::add(L::load(x + L::kWidth * i), L::load(y + L::kWidth * i)), acc[i]);
}

// Taps k and t - 1 - k (values at hk and hl, meeting x and y) in order O.
template <class L, int A, int O>
inline void endsInto(typename L::Vec* acc, const double* hk, const double* hl, const double* x,
                     const double* y) noexcept
{
    if constexpr (O == kFirPaired)
        pairInto<L, A>(acc, hk, x, y);
    else if constexpr (O == kFirEndsFrontFirst)
    {
        tapInto<L, A>(acc, hk, x);
        tapInto<L, A>(acc, hl, y);
    }
    else
    {
        tapInto<L, A>(acc, hl, y);
        tapInto<L, A>(acc, hk, x);
    }
}

// Paired sums where lanes slide in registers: every pair's samples are the last pair's moved by one (back for tap
// k, forward for its partner), so one shuffle a vector and one broadcast sample a side take the place of a load
// that would mostly cross a cache line. The same adds and multiply-adds as pairInto.
template <class L, int A>
inline void loadLanes(typename L::Vec* v, const double* p) noexcept
{
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        v[i] = L::load(p + L::kWidth * i);
}

// v held p[W i ..] for p moved back by s - 1 samples; now p moved back by s.
template <class L, int A>
inline void slideBack(typename L::Vec* v, const double* p, int32_t s) noexcept
{
#pragma GCC unroll 8
    for (int i = A - 1; i > 0; --i)
        v[i] = L::slideBack(v[i], v[i - 1]);
    v[0] = L::slideBack(v[0], L::broadcast(p - s));
}

// v held p[W i ..] for p moved forward by s - 1 samples; now p moved forward by s.
template <class L, int A>
inline void slideForward(typename L::Vec* v, const double* p, int32_t s) noexcept
{
#pragma GCC unroll 8
    for (int i = 0; i < A - 1; ++i)
        v[i] = L::slideForward(v[i], v[i + 1]);
    v[A - 1] = L::slideForward(v[A - 1], L::broadcast(p + s - 1 + L::kWidth * A));
}

template <class L, int A>
inline void pairLanes(typename L::Vec* acc, const double* h, const typename L::Vec* x,
                      const typename L::Vec* y) noexcept
{
    const typename L::Vec hk = L::broadcast(h);
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        acc[i] = L::fma(hk, L::add(x[i], y[i]), acc[i]);
}

// Pairs k < half: tap k meets x - k, its partner y + k.
template <class L, int A>
inline void pairsSliding(typename L::Vec* acc, const double* h, int32_t stride, int32_t half, const double* x,
                         const double* y) noexcept
{
    typename L::Vec vx[A], vy[A];
    loadLanes<L, A>(vx, x);
    loadLanes<L, A>(vy, y);
    for (int32_t k = 0;;)
    {
        pairLanes<L, A>(acc, h + stride * k, vx, vy);
        if (++k >= half)
            break;
        slideBack<L, A>(vx, x, k);
        slideForward<L, A>(vy, y, k);
    }
}

// The same over the phases: taps k and k + 1 meet xa - k / 2 and xb - k / 2, their partners ya + k / 2 and
// yb + k / 2.
template <class L, int A>
inline void phasePairsSliding(typename L::Vec* acc, const double* h, int32_t stride, int32_t half,
                              const double* xa, const double* xb, const double* ya, const double* yb) noexcept
{
    typename L::Vec va[A], vb[A], wa[A], wb[A];
    loadLanes<L, A>(va, xa);
    loadLanes<L, A>(vb, xb);
    loadLanes<L, A>(wa, ya);
    loadLanes<L, A>(wb, yb);
    for (int32_t k = 0, s = 0;;)
    {
        pairLanes<L, A>(acc, h + stride * k, va, wa);
        if (++k >= half)
            break;
        pairLanes<L, A>(acc, h + stride * k, vb, wb);
        if (++k >= half)
            break;
        ++s;
        slideBack<L, A>(va, xa, s);
        slideBack<L, A>(vb, xb, s);
        slideForward<L, A>(wa, ya, s);
        slideForward<L, A>(wb, yb, s);
    }
}

// A vectors of outputs side by side keep the multiply-adds' latency covered.
template <class L, int A, int O>
inline void sumsAt(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t j,
                   bool add) noexcept
{
    typename L::Vec acc[A];
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        acc[i] = L::zero();
    const double* x = w + j;
    if constexpr (O == kFirTapOrder)
    {
        for (int32_t k = 0; k < t; ++k, --x)
            tapInto<L, A>(acc, h + stride * k, x);
    }
    else
    {
        // Tap k meets x - k, tap t - 1 - k meets y + k.
        const int32_t half = t / 2;
        const double* y = x - (t - 1);
        if constexpr (O == kFirPaired && L::kSlides && A > 1)
        {
            if (half > 0)
                pairsSliding<L, A>(acc, h, stride, half, x, y);
        }
        else
            for (int32_t k = 0; k < half; ++k)
                endsInto<L, A, O>(acc, h + stride * k, h + stride * (t - 1 - k), x - k, y + k);
        if (t & 1)
            tapInto<L, A>(acc, h + stride * half, x - half);
    }
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
    {
        double* o = out + j + L::kWidth * i;
        L::store(o, add ? L::add(L::load(o), acc[i]) : acc[i]);
    }
}

// The same over the signal split into its phases: even taps meet a, odd taps b.
template <class L, int A, int O>
inline void phaseSumsAt(const double* h, int32_t stride, int32_t t, const double* a, const double* b, double* out,
                        int32_t j) noexcept
{
    typename L::Vec acc[A];
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        acc[i] = L::zero();
    // Where tap k meets the signal.
    const auto at = [a, b, j](int32_t k) { return (k & 1) ? b + j - (k + 1) / 2 : a + j - k / 2; };
    const double* xa = at(0);
    const double* xb = at(1);
    int32_t k = 0;
    if constexpr (O == kFirTapOrder)
    {
        for (; k + 2 <= t; k += 2, --xa, --xb)
        {
            tapInto<L, A>(acc, h + stride * k, xa);
            tapInto<L, A>(acc, h + stride * (k + 1), xb);
        }
        if (k < t)
            tapInto<L, A>(acc, h + stride * k, xa);
    }
    else
    {
        static_assert(O == kFirPaired);
        const int32_t half = t / 2;
        if (half > 0)
        {
            // The partners of taps k and k + 1, t - 1 - k and t - 2 - k, move one sample forward every two taps.
            const double* ya = at(t - 1);
            const double* yb = at(t - 2);
            if constexpr (L::kSlides && A > 1)
                phasePairsSliding<L, A>(acc, h, stride, half, xa, xb, ya, yb);
            else
            {
                for (; k + 2 <= half; k += 2, --xa, --xb, ++ya, ++yb)
                {
                    pairInto<L, A>(acc, h + stride * k, xa, ya);
                    pairInto<L, A>(acc, h + stride * (k + 1), xb, yb);
                }
                if (k < half)
                    pairInto<L, A>(acc, h + stride * k, xa, ya);
            }
        }
        if (t & 1)
            tapInto<L, A>(acc, h + stride * half, at(half));
    }
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        L::store(out + j + L::kWidth * i, acc[i]);
}

// A group of A vectors of L's width.
template <class L, int A>
struct SGroup
{
    using Lanes = L;
    static constexpr int kVectors = A;
    static constexpr int kOutputs = L::kWidth * A;
};

// Outputs from j on, by each group in turn as long as it fits, the rest one at a time.
template <class Each>
inline void forOutputs(int32_t j, int32_t m, Each each) noexcept
{
    for (; j < m; ++j)
        each(j, SGroup<SLanes1, 1>());
}

template <class Each, class G, class... Gs>
inline void forOutputs(int32_t j, int32_t m, Each each, G group, Gs... rest) noexcept
{
    for (; j + G::kOutputs <= m; j += G::kOutputs)
        each(j, group);
    forOutputs(j, m, each, rest...);
}

template <int O, class... Gs>
inline void phaseSumsIn(const double* h, int32_t stride, int32_t t, const double* a, const double* b, double* out,
                        int32_t m) noexcept
{
    forOutputs(
        0, m,
        [&](int32_t j, auto group) {
            using G = decltype(group);
            phaseSumsAt<typename G::Lanes, G::kVectors, O>(h, stride, t, a, b, out, j);
        },
        Gs()...);
}

template <class... Gs>
inline void phaseSums(const double* h, int32_t stride, int32_t t, const double* a, const double* b, double* out,
                      int32_t m, int32_t order) noexcept
{
    if (order == kFirPaired)
        phaseSumsIn<kFirPaired, Gs...>(h, stride, t, a, b, out, m);
    else
        phaseSumsIn<kFirTapOrder, Gs...>(h, stride, t, a, b, out, m);
}

template <int O, class... Gs>
inline void sumsIn(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t m,
                   bool add) noexcept
{
    forOutputs(
        0, m,
        [&](int32_t j, auto group) {
            using G = decltype(group);
            sumsAt<typename G::Lanes, G::kVectors, O>(h, stride, t, w, out, j, add);
        },
        Gs()...);
}

template <class... Gs>
inline void sums(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t m, bool add,
                 int32_t order) noexcept
{
    switch (order)
    {
    case kFirPaired:
        sumsIn<kFirPaired, Gs...>(h, stride, t, w, out, m, add);
        break;
    case kFirEndsFrontFirst:
        sumsIn<kFirEndsFrontFirst, Gs...>(h, stride, t, w, out, m, add);
        break;
    case kFirEndsBackFirst:
        sumsIn<kFirEndsBackFirst, Gs...>(h, stride, t, w, out, m, add);
        break;
    default:
        sumsIn<kFirTapOrder, Gs...>(h, stride, t, w, out, m, add);
    }
}

} // namespace
} // namespace ulm

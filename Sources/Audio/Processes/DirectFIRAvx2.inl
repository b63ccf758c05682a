// The direct form's sums over vectors of any width, included by each instruction-set unit (internal linkage, so
// every unit keeps its own copy built with its own flags). Each output is summed in tap order from 0 with one
// fused multiply-add a tap whatever the width, so every width gives the same values bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include <immintrin.h>

namespace ulm {
namespace {

struct SLanes4
{
    using Vec = __m256d;
    static constexpr int kWidth = 4;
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

// A vectors of outputs side by side keep the multiply-adds' latency covered.
template <class L, int A>
inline void sumsAt(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t j,
                   bool add) noexcept
{
    typename L::Vec acc[A];
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        acc[i] = L::zero();
    const double* x = w + j;
    for (int32_t k = 0; k < t; ++k, --x)
        tapInto<L, A>(acc, h + stride * k, x);
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
    {
        double* o = out + j + L::kWidth * i;
        L::store(o, add ? L::add(L::load(o), acc[i]) : acc[i]);
    }
}

// The same over the signal split into its phases: even taps meet a, odd taps b.
template <class L, int A>
inline void phaseSumsAt(const double* h, int32_t stride, int32_t t, const double* a, const double* b, double* out,
                        int32_t j) noexcept
{
    typename L::Vec acc[A];
#pragma GCC unroll 8
    for (int i = 0; i < A; ++i)
        acc[i] = L::zero();
    const double* xa = a + j;
    const double* xb = b + j - 1;
    int32_t k = 0;
    for (; k + 2 <= t; k += 2, --xa, --xb)
    {
        tapInto<L, A>(acc, h + stride * k, xa);
        tapInto<L, A>(acc, h + stride * (k + 1), xb);
    }
    if (k < t)
        tapInto<L, A>(acc, h + stride * k, xa);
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

// Outputs from j on, by each group in turn as long as it fits, the rest by one(j).
template <class Wide, class One>
inline void forOutputs(int32_t j, int32_t m, Wide, One one) noexcept
{
    for (; j < m; ++j)
        one(j);
}

template <class Wide, class One, class G, class... Gs>
inline void forOutputs(int32_t j, int32_t m, Wide wide, One one, G group, Gs... rest) noexcept
{
    for (; j + G::kOutputs <= m; j += G::kOutputs)
        wide(j, group);
    forOutputs(j, m, wide, one, rest...);
}

template <class... Gs>
inline void phaseSums(const double* h, int32_t stride, int32_t t, const double* a, const double* b, double* out,
                      int32_t m) noexcept
{
    forOutputs(
        0, m,
        [&](int32_t j, auto group) {
            using G = decltype(group);
            phaseSumsAt<typename G::Lanes, G::kVectors>(h, stride, t, a, b, out, j);
        },
        [&](int32_t j) {
            double y = 0.0;
            for (int32_t k = 0; k < t; ++k)
                y = std::fma(h[stride * k], (k & 1) ? b[j - (k + 1) / 2] : a[j - k / 2], y);
            out[j] = y;
        },
        Gs()...);
}

template <class... Gs>
inline void sums(const double* h, int32_t stride, int32_t t, const double* w, double* out, int32_t m,
                 bool add) noexcept
{
    forOutputs(
        0, m,
        [&](int32_t j, auto group) {
            using G = decltype(group);
            sumsAt<typename G::Lanes, G::kVectors>(h, stride, t, w, out, j, add);
        },
        [&](int32_t j) {
            double y = 0.0;
            for (int32_t k = 0; k < t; ++k)
                y = std::fma(h[stride * k], w[j - k], y);
            out[j] = add ? out[j] + y : y;
        },
        Gs()...);
}

} // namespace
} // namespace ulm

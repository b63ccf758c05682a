// Built with -mavx2 -mfma; called only when polyComp2WideAvailable() says so. Of the framework it includes only
// the per-sample loop and the log and exp, under names of its own.
#define ULM_EXPLOG_ISA isaAvx2
#define ULM_EXPLOG_FMA
#include "Audio/Processes/PolyComp2Loop.h"
#include "Audio/Processes/PolyComp2Wide.h"

#include <immintrin.h>

namespace ulm {

namespace {

inline __m256d lanes(const uint64_t* m) noexcept
{
    return _mm256_castsi256_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m)));
}

// The four stages' factors of the gain product; 1 for stages outside it.
template <int Modes>
inline __m256d productTerm(__m256d s, const SPolyComp2Wide& w, int32_t k) noexcept
{
    const __m256d one = _mm256_set1_pd(1.0);
    if constexpr (Modes == 0)
        return _mm256_blendv_pd(one, s, lanes(w.productLanes + k));
    else
    {
        const __m256d a = (Modes & 1) != 0 ? _mm256_sqrt_pd(s) : s;
        const __m256d r = (Modes & 2) != 0 ? _mm256_mul_pd(s, s) : s;
        return _mm256_blendv_pd(_mm256_blendv_pd(one, r, lanes(w.releaseLanes + k)), a, lanes(w.attackLanes + k));
    }
}

// Two partial products keep the chain short.
struct SProduct
{
    __m256d even = _mm256_set1_pd(1.0);
    __m256d odd = _mm256_set1_pd(1.0);

    double total() const noexcept
    {
        const __m256d p = _mm256_mul_pd(even, odd);
        const __m128d h = _mm_mul_pd(_mm256_castpd256_pd128(p), _mm256_extractf128_pd(p, 1));
        return _mm_cvtsd_f64(_mm_mul_sd(h, _mm_unpackhi_pd(h, h)));
    }
};

template <int Modes>
inline void multiply(SProduct& p, __m256d s, const SPolyComp2Wide& w, int32_t v) noexcept
{
    if (v < w.firstVector)
        return;
    if (((v - w.firstVector) & 1) == 0)
        p.even = _mm256_mul_pd(p.even, productTerm<Modes>(s, w, 4 * v));
    else
        p.odd = _mm256_mul_pd(p.odd, productTerm<Modes>(s, w, 4 * v));
}

[[gnu::always_inline]] inline void formBases(SPolyComp2Wide& w, const double* states) noexcept
{
    const __m256d zero = _mm256_setzero_pd();
    const __m256d s0 = _mm256_broadcast_sd(states);
    __m256d carry = zero; // B of the last stage so far, in every lane
    for (int32_t k = 0; k < 4 * w.vectors; k += 4)
    {
        const __m256d s = _mm256_loadu_pd(states + k);
        // B across the four lanes: the terms, then sums over one and two lanes before each.
        __m256d b = _mm256_mul_pd(_mm256_sub_pd(s, s0), _mm256_loadu_pd(w.weight + k));
        b = _mm256_add_pd(b, _mm256_blend_pd(_mm256_permute4x64_pd(b, 0x90), zero, 0x1));
        b = _mm256_add_pd(b, _mm256_permute2f128_pd(b, b, 0x08));
        b = _mm256_add_pd(b, carry);
        carry = _mm256_permute4x64_pd(b, 0xFF);
        const __m256d base = _mm256_fmadd_pd(_mm256_loadu_pd(w.reach + k), b, s0);
        _mm256_storeu_pd(w.base + k, _mm256_blendv_pd(base, s, lanes(w.pastLanes + k)));
    }
}

template <int Modes>
void prepare(SPolyComp2Wide& w, const double* states) noexcept
{
    SProduct p;
    for (int32_t v = 0; v < w.vectors; ++v)
        multiply<Modes>(p, _mm256_loadu_pd(states + 4 * v), w, v);
    w.product = p.total();
    formBases(w, states);
}

// B over the four lanes of t: sums over one and two lanes before each (the carry from earlier vectors apart).
[[gnu::always_inline]] inline __m256d laneSums(__m256d t) noexcept
{
    t = _mm256_add_pd(t, _mm256_blend_pd(_mm256_permute4x64_pd(t, 0x90), _mm256_setzero_pd(), 0x1));
    return _mm256_add_pd(t, _mm256_permute2f128_pd(t, t, 0x08));
}

// The states and bases of V vectors held in registers across a block. A move takes the product from the moved
// states and forms the next bases from them as well: each vector's lane sums at once, then the carries from one
// vector to the next, which are the only sums in sequence.
template <int Modes, int V>
struct SRegisterStages
{
    const SPolyComp2Wide& w;
    __m256d s[V];
    __m256d b[V];

    SRegisterStages(const SPolyComp2Wide& wide, const double* states) noexcept : w(wide)
    {
        for (int v = 0; v < V; ++v)
        {
            s[v] = _mm256_loadu_pd(states + 4 * v);
            b[v] = _mm256_loadu_pd(w.base + 4 * v);
        }
    }

    void store(SPolyComp2Wide& wide, double* states) const noexcept
    {
        for (int v = 0; v < V; ++v)
        {
            _mm256_storeu_pd(states + 4 * v, s[v]);
            _mm256_storeu_pd(wide.base + 4 * v, b[v]);
        }
    }

    double first() const noexcept { return _mm256_cvtsd_f64(s[0]); }

    [[gnu::always_inline]] bool move(double step, double& product) noexcept
    {
        const __m256d by = _mm256_set1_pd(step);
        __m256d next[V];
        __m256d changed = _mm256_setzero_pd();
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
        {
            next[v] = _mm256_fmadd_pd(_mm256_loadu_pd(w.reach + 4 * v), by, b[v]);
            changed = _mm256_or_pd(changed, _mm256_cmp_pd(next[v], s[v], _CMP_NEQ_UQ));
        }
        if (_mm256_movemask_pd(changed) == 0)
            return false;

        SProduct p;
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
        {
            s[v] = next[v];
            multiply<Modes>(p, next[v], w, v);
        }
        product = p.total();

        const __m256d s0 = _mm256_permute4x64_pd(next[0], 0x00);
        __m256d sums[V];
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
            sums[v] = laneSums(_mm256_mul_pd(_mm256_sub_pd(next[v], s0), _mm256_loadu_pd(w.weight + 4 * v)));
        __m256d carry = _mm256_setzero_pd();
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
        {
            const __m256d sum = v == 0 ? sums[0] : _mm256_add_pd(sums[v], carry);
            if (v + 1 < V)
                carry = _mm256_add_pd(carry, _mm256_permute4x64_pd(sums[v], 0xFF));
            const __m256d base = _mm256_fmadd_pd(_mm256_loadu_pd(w.reach + 4 * v), sum, s0);
            b[v] = _mm256_blendv_pd(base, next[v], lanes(w.pastLanes + 4 * v));
        }
        return true;
    }
};

template <int Modes, int V>
void blockOf(SPolyComp2Wide& w, double* states, SPolyComp2Run& run, const double* in, double* out,
             uint32_t count) noexcept
{
    SRegisterStages<Modes, V> stages(w, states);
    runGainComputer(run, in, out, count, stages);
    stages.store(w, states);
    w.product = run.product;
}

template <int Modes>
void block(SPolyComp2Wide& w, double* states, SPolyComp2Run& run, const double* in, double* out,
           uint32_t count) noexcept
{
    switch (w.vectors)
    {
    case 1: blockOf<Modes, 1>(w, states, run, in, out, count); break;
    case 2: blockOf<Modes, 2>(w, states, run, in, out, count); break;
    case 3: blockOf<Modes, 3>(w, states, run, in, out, count); break;
    case 4: blockOf<Modes, 4>(w, states, run, in, out, count); break;
    case 5: blockOf<Modes, 5>(w, states, run, in, out, count); break;
    case 6: blockOf<Modes, 6>(w, states, run, in, out, count); break;
    case 7: blockOf<Modes, 7>(w, states, run, in, out, count); break;
    case 8: blockOf<Modes, 8>(w, states, run, in, out, count); break;
    default: blockOf<Modes, 9>(w, states, run, in, out, count); break;
    }
}

} // namespace

void polyComp2WidePrepare(SPolyComp2Wide& w, const double* states) noexcept
{
    switch (w.modes)
    {
    case 0: prepare<0>(w, states); break;
    case 1: prepare<1>(w, states); break;
    case 2: prepare<2>(w, states); break;
    default: prepare<3>(w, states); break;
    }
}

void polyComp2WideBlock(SPolyComp2Wide& w, double* states, SPolyComp2Run& run, const double* in, double* out,
                        uint32_t count) noexcept
{
    switch (w.modes)
    {
    case 0: block<0>(w, states, run, in, out, count); break;
    case 1: block<1>(w, states, run, in, out, count); break;
    case 2: block<2>(w, states, run, in, out, count); break;
    default: block<3>(w, states, run, in, out, count); break;
    }
}

} // namespace ulm

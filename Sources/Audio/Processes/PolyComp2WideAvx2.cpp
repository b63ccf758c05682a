// Built with -mavx2 -mfma; called only when polyComp2WideAvailable() says so. Of the framework it includes only
// the per-sample loop and the log and exp, under names of its own.
#define ULM_EXPLOG_ISA isaAvx2
#define ULM_EXPLOG_FMA
#include "Audio/Processes/PolyComp2Dispatch.h"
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

// B over the four lanes of t: sums over one and two lanes before each (the carry from earlier vectors apart).
[[gnu::always_inline]] inline __m256d laneSums(__m256d t) noexcept
{
    t = _mm256_add_pd(t, _mm256_blend_pd(_mm256_permute4x64_pd(t, 0x90), _mm256_setzero_pd(), 0x1));
    return _mm256_add_pd(t, _mm256_permute2f128_pd(t, t, 0x08));
}

// The states and bases of V vectors held in registers across a block. After a move (and when prepared) the
// product and the next bases come from the states: each vector's lane sums at once, then the carries from one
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

    void storeBases(SPolyComp2Wide& wide) const noexcept
    {
        for (int v = 0; v < V; ++v)
            _mm256_storeu_pd(wide.base + 4 * v, b[v]);
    }

    void store(SPolyComp2Wide& wide, double* states) const noexcept
    {
        for (int v = 0; v < V; ++v)
            _mm256_storeu_pd(states + 4 * v, s[v]);
        storeBases(wide);
    }

    double first() const noexcept { return _mm256_cvtsd_f64(s[0]); }

    // The gain product of the states, and the bases from them.
    [[gnu::always_inline]] double settle() noexcept
    {
        SProduct p;
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
            multiply<Modes>(p, s[v], w, v);

        const __m256d s0 = _mm256_permute4x64_pd(s[0], 0x00);
        __m256d sums[V];
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
            sums[v] = laneSums(_mm256_mul_pd(_mm256_sub_pd(s[v], s0), _mm256_loadu_pd(w.weight + 4 * v)));
        __m256d carry = _mm256_setzero_pd(); // B of the last stage so far, in every lane
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
        {
            const __m256d sum = v == 0 ? sums[0] : _mm256_add_pd(sums[v], carry);
            if (v + 1 < V)
                carry = _mm256_add_pd(carry, _mm256_permute4x64_pd(sums[v], 0xFF));
            const __m256d base = _mm256_fmadd_pd(_mm256_loadu_pd(w.reach + 4 * v), sum, s0);
            b[v] = _mm256_blendv_pd(base, s[v], lanes(w.pastLanes + 4 * v));
        }
        return p.total();
    }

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
        for (int v = 0; v < V; ++v)
            s[v] = next[v];
        product = settle();
        return true;
    }
};

// The largest layout (35 stages) takes 9 vectors of four.
constexpr int kMaxVectors = 9;

} // namespace

void polyComp2WidePrepare(SPolyComp2Wide& w, const double* states) noexcept
{
    withLayout<kMaxVectors>(w.modes, w.vectors, [&]<int Modes, int V>() {
        SRegisterStages<Modes, V> stages(w, states);
        w.product = stages.settle();
        stages.storeBases(w);
    });
}

void polyComp2WideBlock(SPolyComp2Wide& w, double* states, SPolyComp2Run& run, const double* in, double* out,
                        uint32_t count) noexcept
{
    withLayout<kMaxVectors>(w.modes, w.vectors, [&]<int Modes, int V>() {
        SRegisterStages<Modes, V> stages(w, states);
        runGainComputer(run, in, out, count, stages);
        stages.store(w, states);
        w.product = run.product;
    });
}

} // namespace ulm

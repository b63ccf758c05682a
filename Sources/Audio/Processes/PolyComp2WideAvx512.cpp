// Built with -mavx512f -mfma; called only when polyComp2Wide512Available() says so. Each vector of eight is two
// of the four-lane unit's vectors of four, and every lane sees the same operations in the same order as there,
// so the results are that unit's bit for bit: the lane sums within each half, the carries from group of four to
// group of four in sequence, and the gain product's two partial products as the two halves of one (a vector of
// four before the first in the product multiplies by exact ones).
// The compiler's AVX-512 intrinsics start from undefined registers, which it then warns about where they inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#define ULM_EXPLOG_ISA isaAvx512
#define ULM_EXPLOG_FMA
#include "Audio/Processes/PolyComp2Dispatch.h"
#include "Audio/Processes/PolyComp2Loop.h"
#include "Audio/Processes/PolyComp2Wide.h"

namespace ulm {

namespace {

inline __mmask8 laneMask(const uint64_t* m) noexcept
{
    const __m512i v = _mm512_loadu_si512(m);
    return _mm512_test_epi64_mask(v, v);
}

// B within each half of t, as the four-lane unit forms it over its vectors (zeros added where it adds them).
[[gnu::always_inline]] inline __m512d laneSums(__m512d t) noexcept
{
    t = _mm512_add_pd(t, _mm512_maskz_permutex_pd(0xEE, t, 0x90));
    return _mm512_add_pd(t, _mm512_maskz_permutex_pd(0xCC, t, 0x44));
}

inline __m512d lane(__m512d v, int64_t i) noexcept
{
    return _mm512_permutexvar_pd(_mm512_set1_epi64(i), v);
}

// The states and bases of V vectors of eight held in registers across a block, with the lane masks.
template <int Modes, int V>
struct SRegisterStages
{
    const SPolyComp2Wide& w;
    __m512d s[V];
    __m512d b[V];
    __mmask8 product[V];
    __mmask8 attack[V];
    __mmask8 release[V];
    __mmask8 past[V];
    // The last vector's lanes that the four-lane unit has: its high half is beyond them for an odd count of
    // fours, and stays as it is whatever the step.
    __mmask8 live;

    SRegisterStages(const SPolyComp2Wide& wide, const double* states) noexcept : w(wide)
    {
        for (int v = 0; v < V; ++v)
        {
            s[v] = _mm512_loadu_pd(states + 8 * v);
            b[v] = _mm512_loadu_pd(w.base + 8 * v);
            product[v] = laneMask(w.productLanes + 8 * v);
            attack[v] = laneMask(w.attackLanes + 8 * v);
            release[v] = laneMask(w.releaseLanes + 8 * v);
            past[v] = laneMask(w.pastLanes + 8 * v);
        }
        live = (w.vectors & 1) != 0 ? 0x0F : 0xFF;
    }

    void storeBases(SPolyComp2Wide& wide) const noexcept
    {
        for (int v = 0; v < V; ++v)
            _mm512_storeu_pd(wide.base + 8 * v, b[v]);
    }

    void store(SPolyComp2Wide& wide, double* states) const noexcept
    {
        for (int v = 0; v < V; ++v)
            _mm512_storeu_pd(states + 8 * v, s[v]);
        storeBases(wide);
    }

    double first() const noexcept { return _mm512_cvtsd_f64(s[0]); }

    // The eight stages' factors of the gain product; 1 for stages outside it.
    [[gnu::always_inline]] __m512d productTerm(int v) const noexcept
    {
        const __m512d one = _mm512_set1_pd(1.0);
        if constexpr (Modes == 0)
            return _mm512_mask_blend_pd(product[v], one, s[v]);
        else
        {
            const __m512d a = (Modes & 1) != 0 ? _mm512_sqrt_pd(s[v]) : s[v];
            const __m512d r = (Modes & 2) != 0 ? _mm512_mul_pd(s[v], s[v]) : s[v];
            return _mm512_mask_blend_pd(attack[v], _mm512_mask_blend_pd(release[v], one, r), a);
        }
    }

    // The gain product of the states, and the bases from them.
    [[gnu::always_inline]] double settle() noexcept
    {
        // The halves are the partial products over every other vector of four; their product is the same
        // whichever comes first (the halves' order would pick between two NaNs, and every NaN here is the
        // default one).
        __m512d p = _mm512_set1_pd(1.0);
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            p = _mm512_mul_pd(p, productTerm(v));
        const __m256d q = _mm256_mul_pd(_mm512_castpd512_pd256(p), _mm512_extractf64x4_pd(p, 1));
        const __m128d h = _mm_mul_pd(_mm256_castpd256_pd128(q), _mm256_extractf128_pd(q, 1));

        const __m512d s0 = _mm512_broadcastsd_pd(_mm512_castpd512_pd128(s[0]));
        __m512d sums[V];
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            sums[v] = laneSums(_mm512_mul_pd(_mm512_sub_pd(s[v], s0), _mm512_loadu_pd(w.weight + 8 * v)));
        // B of the last stage of the groups of four so far, in every lane: low, for the low half of vector v;
        // high, for its high half.
        __m512d low = _mm512_setzero_pd();
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
        {
            const __m512d high = _mm512_add_pd(low, lane(sums[v], 3));
            const __m512d sum = v == 0 ? _mm512_mask_add_pd(sums[0], 0xF0, sums[0], high)
                                       : _mm512_add_pd(sums[v], _mm512_mask_blend_pd(0xF0, low, high));
            if (v + 1 < V)
                low = _mm512_add_pd(high, lane(sums[v], 7));
            const __m512d base = _mm512_fmadd_pd(_mm512_loadu_pd(w.reach + 8 * v), sum, s0);
            b[v] = _mm512_mask_blend_pd(past[v], base, s[v]);
        }
        return _mm_cvtsd_f64(_mm_mul_sd(h, _mm_unpackhi_pd(h, h)));
    }

    [[gnu::always_inline]] bool move(double step, double& productOut) noexcept
    {
        const __m512d by = _mm512_set1_pd(step);
        __m512d next[V];
        __mmask8 changed = 0;
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
        {
            const __mmask8 k = v + 1 < V ? __mmask8(0xFF) : live;
            next[v] = _mm512_mask3_fmadd_pd(_mm512_loadu_pd(w.reach + 8 * v), by, b[v], k);
            changed = changed | _mm512_mask_cmp_pd_mask(k, next[v], s[v], _CMP_NEQ_UQ);
        }
        if (changed == 0)
            return false;
        for (int v = 0; v < V; ++v)
            s[v] = next[v];
        productOut = settle();
        return true;
    }
};

// The largest layout (35 stages) takes 5 vectors of eight.
constexpr int kMaxVectors = 5;

inline int32_t vectorsOfEight(const SPolyComp2Wide& w) noexcept
{
    return (w.vectors + 1) / 2;
}

} // namespace

void polyComp2Wide512Prepare(SPolyComp2Wide& w, const double* states) noexcept
{
    withLayout<kMaxVectors>(w.modes, vectorsOfEight(w), [&]<int Modes, int V>() {
        SRegisterStages<Modes, V> stages(w, states);
        w.product = stages.settle();
        stages.storeBases(w);
    });
}

void polyComp2Wide512Block(SPolyComp2Wide& w, double* states, SPolyComp2Run& run, const double* in, double* out,
                           uint32_t count) noexcept
{
    // One function per layout, with the loop inlined into it: the stages then stay in registers.
    withLayout<kMaxVectors>(w.modes, vectorsOfEight(w), [&]<int Modes, int V>() __attribute__((noinline)) {
        SRegisterStages<Modes, V> stages(w, states);
        runGainComputer(run, in, out, count, stages);
        stages.store(w, states);
        w.product = run.product;
    });
}

} // namespace ulm

// Built with -mavx2 -mfma; called only when polyComp2WideAvailable() says so. Includes nothing of the framework.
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

void formBases(SPolyComp2Wide& w, const double* states) noexcept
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

// The product is taken from the moved states in registers, ahead of the bases that only the next move needs.
template <int Modes>
bool move(SPolyComp2Wide& w, double* states, double step) noexcept
{
    const __m256d by = _mm256_set1_pd(step);
    __m256d changed = _mm256_setzero_pd();
    SProduct p;
    for (int32_t v = 0; v < w.vectors; ++v)
    {
        const int32_t k = 4 * v;
        const __m256d next = _mm256_fmadd_pd(_mm256_loadu_pd(w.reach + k), by, _mm256_loadu_pd(w.base + k));
        changed = _mm256_or_pd(changed, _mm256_cmp_pd(next, _mm256_loadu_pd(states + k), _CMP_NEQ_UQ));
        _mm256_storeu_pd(states + k, next);
        multiply<Modes>(p, next, w, v);
    }
    if (_mm256_movemask_pd(changed) == 0)
        return false;
    w.product = p.total();
    formBases(w, states);
    return true;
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

bool polyComp2WideMove(SPolyComp2Wide& w, double* states, double step) noexcept
{
    switch (w.modes)
    {
    case 0: return move<0>(w, states, step);
    case 1: return move<1>(w, states, step);
    case 2: return move<2>(w, states, step);
    default: return move<3>(w, states, step);
    }
}

} // namespace ulm

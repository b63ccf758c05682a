// The real-spectrum recombinations of an SSE build: between the half-length complex spectrum and the packed
// real spectrum, element pairs k and n - k for k = 1 to n/2. Below the two-level bound the coefficients come
// in groups of two entries (two cosines, then two sines); from it on each twiddle is the product of a coarse
// entry, one per 512 values of k, and a fine one. Every lane computes what the one-value formulas compute, in
// the same order, so the grouping never changes a result.
#include <emmintrin.h>

#include ULM_SSE_HEADER

namespace ulm::dsp::ULM_SSE_BUILD {

namespace {

constexpr int64_t kTwoLevelPoints = int64_t(1) << (kTwoLevelOrder - 1);

using V = __m128d;

// Lane 0 from p, lane 1 from q: the spectrum is read and written in single doubles, so 8-byte alignment suffices.
inline V loadPair(const double* p, const double* q)
{
    return _mm_loadh_pd(_mm_load_sd(p), q);
}

inline void storePair(double* p, double* q, V v)
{
    _mm_store_sd(p, v);
    _mm_storeh_pd(q, v);
}

// The sides of a step: k and k + 1 from x = 2k on, their mirrors from y = 2(n - k) down.
inline void loadSides(const double* src, int64_t x, int64_t y, V& a, V& b, V& p, V& q)
{
    a = loadPair(src + x, src + x + 2), b = loadPair(src + x + 1, src + x + 3);
    p = loadPair(src + y, src + y - 2), q = loadPair(src + y + 1, src + y - 1);
}

// Writes (xr, xi) over k and k + 1 and then (yr, yi) over the mirrors: where the two sides meet, at k = n/2,
// the mirror's values stand.
inline void storeSides(double* dst, int64_t x, int64_t y, V xr, V xi, V yr, V yi)
{
    storePair(dst + x, dst + x + 2, xr);
    storePair(dst + x + 1, dst + x + 3, xi);
    storePair(dst + y, dst + y - 2, yr);
    storePair(dst + y + 1, dst + y - 1, yi);
}

// One coefficient group of the small form: k and k + 1 (k odd) with their mirrors n - k and n - k - 1.
// Both lanes compute what the one-value formulas compute, in the same order.
inline void forwardGroup(double* data, int64_t n, int64_t k, const double* group)
{
    const int64_t x = 2 * k, y = 2 * (n - k);
    V a, b, p, q;
    loadSides(data, x, y, a, b, p, q);
    const V c = _mm_load_pd(group), s = _mm_load_pd(group + 2);
    const V d = _mm_sub_pd(a, p), e = _mm_add_pd(b, q);
    const V t1 = _mm_add_pd(_mm_mul_pd(c, e), _mm_mul_pd(s, d));
    const V t2 = _mm_sub_pd(_mm_mul_pd(s, e), _mm_mul_pd(c, d));
    storeSides(data, x, y, _mm_add_pd(p, t1), _mm_sub_pd(t2, q), _mm_sub_pd(a, t1), _mm_sub_pd(t2, b));
}

inline void inverseGroup(const double* src, double* dst, int64_t n, int64_t k, const double* group)
{
    const int64_t x = 2 * k, y = 2 * (n - k);
    V a, b, p, q;
    loadSides(src, x, y, a, b, p, q);
    const V c = _mm_load_pd(group), w = _mm_load_pd(group + 2);
    const V d = _mm_sub_pd(a, p), e = _mm_add_pd(b, q);
    const V u = _mm_sub_pd(_mm_mul_pd(w, d), _mm_mul_pd(c, e));
    const V v = _mm_add_pd(_mm_mul_pd(d, c), _mm_mul_pd(e, w));
    const V sum = _mm_add_pd(a, p), diff = _mm_sub_pd(b, q);
    storeSides(dst, x, y, _mm_add_pd(sum, u), _mm_add_pd(v, diff), _mm_sub_pd(sum, u), _mm_sub_pd(v, diff));
}

// The two-level form: k (odd) and k + 1 with their mirrors, the twiddles the products of the block's coarse
// entry (cc, cs) and the fine group of r = k - 512t. The forward halves its inputs first.
inline void twoLevelTwiddles(V cc, V cs, const double* fineGroup, V& wr, V& wi)
{
    const V fc = _mm_load_pd(fineGroup), fs = _mm_load_pd(fineGroup + 2);
    wr = _mm_sub_pd(_mm_mul_pd(cc, fc), _mm_mul_pd(cs, fs));
    wi = _mm_add_pd(_mm_mul_pd(fs, cc), _mm_mul_pd(fc, cs));
}

inline void forwardTwoLevelPair(double* data, int64_t n, int64_t k, V cc, V cs, const double* fineGroup)
{
    const int64_t x = 2 * k, y = 2 * (n - k);
    V a, b, p, q;
    loadSides(data, x, y, a, b, p, q);
    const V half = _mm_set1_pd(0.5);
    const V ha = _mm_mul_pd(half, a), hb = _mm_mul_pd(half, b), hp = _mm_mul_pd(half, p), hq = _mm_mul_pd(half, q);
    V wr, wi;
    twoLevelTwiddles(cc, cs, fineGroup, wr, wi);
    const V d = _mm_sub_pd(ha, hp), e = _mm_add_pd(hb, hq);
    const V u = _mm_sub_pd(_mm_mul_pd(e, wi), _mm_mul_pd(d, wr));
    const V v = _mm_add_pd(_mm_mul_pd(e, wr), _mm_mul_pd(d, wi));
    const V sum = _mm_add_pd(ha, hp), diff = _mm_sub_pd(hb, hq);
    storeSides(data, x, y, _mm_add_pd(sum, v), _mm_add_pd(u, diff), _mm_sub_pd(sum, v), _mm_sub_pd(u, diff));
}

inline void inverseTwoLevelPair(const double* src, double* dst, int64_t n, int64_t k, V cc, V cs,
                                const double* fineGroup)
{
    const int64_t x = 2 * k, y = 2 * (n - k);
    V a, b, p, q;
    loadSides(src, x, y, a, b, p, q);
    V wr, wi;
    twoLevelTwiddles(cc, cs, fineGroup, wr, wi);
    const V d = _mm_sub_pd(a, p), e = _mm_add_pd(b, q);
    const V v = _mm_add_pd(_mm_mul_pd(d, wr), _mm_mul_pd(e, wi));
    const V u = _mm_sub_pd(_mm_mul_pd(d, wi), _mm_mul_pd(e, wr));
    const V sum = _mm_add_pd(a, p), diff = _mm_sub_pd(b, q);
    storeSides(dst, x, y, _mm_add_pd(sum, u), _mm_add_pd(v, diff), _mm_sub_pd(sum, u), _mm_sub_pd(v, diff));
}

// Calls step(k, cc, cs, fineGroup) for every odd k of 1 to n/2, one coarse entry per block of 512 values of k.
// From the two-level bound on n/2 is a multiple of 512.
template <typename Step>
inline void forEachTwoLevelPair(int64_t n, const double* table, Step step)
{
    const double* coarse = table + 1024;
    for (int64_t t = 0; t < n / 1024; ++t)
    {
        const V cc = _mm_set1_pd(coarse[2 * t]), cs = _mm_set1_pd(coarse[2 * t + 1]);
        for (int64_t r = 1; r < 512; r += 2)
            step(512 * t + r, cc, cs, table + 2 * (r - 1));
    }
}

} // namespace

// Four values of k per step in the small form, two coefficient groups; n is a multiple of 8 for every order
// that recombines.
void recombineForward(double* data, int32_t n32, const double* table)
{
    const int64_t n = n32;
    if (n >= kTwoLevelPoints)
    {
        forEachTwoLevelPair(n, table, [&](int64_t k, V cc, V cs, const double* fine) {
            forwardTwoLevelPair(data, n, k, cc, cs, fine);
        });
        return;
    }
    for (int64_t k = 1; k + 3 <= n / 2; k += 4)
    {
        forwardGroup(data, n, k, table + 2 * (k - 1));
        forwardGroup(data, n, k + 2, table + 2 * (k + 1));
    }
}

void recombineInverse(const double* src, double* dst, int32_t n32, const double* table)
{
    const int64_t n = n32;
    if (n >= kTwoLevelPoints)
    {
        forEachTwoLevelPair(n, table, [&](int64_t k, V cc, V cs, const double* fine) {
            inverseTwoLevelPair(src, dst, n, k, cc, cs, fine);
        });
        return;
    }
    for (int64_t k = 1; k + 3 <= n / 2; k += 4)
    {
        inverseGroup(src, dst, n, k, table + 2 * (k - 1));
        inverseGroup(src, dst, n, k + 2, table + 2 * (k + 1));
    }
}

} // namespace ulm::dsp::ULM_SSE_BUILD

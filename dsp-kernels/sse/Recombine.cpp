// The real-spectrum recombinations of an SSE build: between the half-length complex spectrum and the packed
// real spectrum, element pairs k and n - k for k = 1 to n/2. Below the two-level bound the coefficients come
// in groups of two entries (two cosines, then two sines); from it on each twiddle is the product of a coarse
// entry and a fine one.
#include <emmintrin.h>

#include ULM_SSE_HEADER

namespace ulm::dsp::ULM_SSE_BUILD {

namespace {

constexpr int64_t kTwoLevelPoints = int64_t(1) << (kTwoLevelOrder - 1);

// e^(-i*theta_k) of the two-level table: (cos theta_k, -sin theta_k).
inline void twoLevelTwiddle(const double* table, int64_t k, double& wr, double& wi)
{
    const int64_t t = (k - 1) / 512;
    const int64_t r = k - 512 * t;
    const double* fine = table + 4 * ((r - 1) / 2) + (r - 1) % 2;
    const double fc = fine[0], fs = fine[2];
    const double cc = table[1024 + 2 * t], cs = table[1024 + 2 * t + 1];
    wr = cc * fc - cs * fs;
    wi = fs * cc + fc * cs;
}

// Small-form coefficient pair of entry k: (first, second) of its group.
inline void smallEntry(const double* table, int64_t k, double& first, double& second)
{
    const double* g = table + 4 * ((k - 1) / 2) + (k - 1) % 2;
    first = g[0], second = g[2];
}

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

// One coefficient group of the small form: k and k + 1 (k odd) with their mirrors n - k and n - k - 1.
// Both lanes compute what the one-value formulas compute, in the same order.
inline void forwardGroup(double* data, int64_t n, int64_t k, const double* group)
{
    double* x0 = data + 2 * k;
    double* x1 = x0 + 2;
    double* y0 = data + 2 * (n - k);
    double* y1 = y0 - 2;
    const V a = loadPair(x0, x1), b = loadPair(x0 + 1, x1 + 1);
    const V p = loadPair(y0, y1), q = loadPair(y0 + 1, y1 + 1);
    const V c = _mm_load_pd(group), s = _mm_load_pd(group + 2);
    const V d = _mm_sub_pd(a, p), e = _mm_add_pd(b, q);
    const V t1 = _mm_add_pd(_mm_mul_pd(c, e), _mm_mul_pd(s, d));
    const V t2 = _mm_sub_pd(_mm_mul_pd(s, e), _mm_mul_pd(c, d));
    storePair(x0, x1, _mm_add_pd(p, t1));
    storePair(x0 + 1, x1 + 1, _mm_sub_pd(t2, q));
    // Last, so that at k = n/2, where the two sides meet, the mirror's values stand.
    storePair(y0, y1, _mm_sub_pd(a, t1));
    storePair(y0 + 1, y1 + 1, _mm_sub_pd(t2, b));
}

inline void inverseGroup(const double* src, double* dst, int64_t n, int64_t k, const double* group)
{
    const int64_t x = 2 * k, y = 2 * (n - k);
    const V a = loadPair(src + x, src + x + 2), b = loadPair(src + x + 1, src + x + 3);
    const V p = loadPair(src + y, src + y - 2), q = loadPair(src + y + 1, src + y - 1);
    const V c = _mm_load_pd(group), w = _mm_load_pd(group + 2);
    const V d = _mm_sub_pd(a, p), e = _mm_add_pd(b, q);
    const V u = _mm_sub_pd(_mm_mul_pd(w, d), _mm_mul_pd(c, e));
    const V v = _mm_add_pd(_mm_mul_pd(d, c), _mm_mul_pd(e, w));
    const V sum = _mm_add_pd(a, p), diff = _mm_sub_pd(b, q);
    storePair(dst + x, dst + x + 2, _mm_add_pd(sum, u));
    storePair(dst + x + 1, dst + x + 3, _mm_add_pd(v, diff));
    storePair(dst + y, dst + y - 2, _mm_sub_pd(sum, u));
    storePair(dst + y + 1, dst + y - 1, _mm_sub_pd(v, diff));
}

} // namespace

void recombineForward(double* data, int32_t n32, const double* table)
{
    const int64_t n = n32;
    const bool twoLevel = n >= kTwoLevelPoints;
    int64_t k = 1;
    // Four values of k per step, two coefficient groups; n is a multiple of 8 for every order that recombines.
    if (!twoLevel)
        for (; k + 3 <= n / 2; k += 4)
        {
            forwardGroup(data, n, k, table + 2 * (k - 1));
            forwardGroup(data, n, k + 2, table + 2 * (k + 1));
        }
    for (; k <= n / 2; ++k)
    {
        double* x = data + 2 * k;
        double* y = data + 2 * (n - k);
        if (!twoLevel)
        {
            const double a = x[0], b = x[1], p = y[0], q = y[1];
            double c = 0, s = 0;
            smallEntry(table, k, c, s);
            const double d = a - p, e = b + q;
            const double t1 = c * e + s * d, t2 = s * e - c * d;
            x[0] = p + t1, x[1] = t2 - q;
            y[0] = a - t1, y[1] = t2 - b;
        }
        else
        {
            const double ha = 0.5 * x[0], hb = 0.5 * x[1], hp = 0.5 * y[0], hq = 0.5 * y[1];
            double wr = 0, wi = 0;
            twoLevelTwiddle(table, k, wr, wi);
            const double d = ha - hp, e = hb + hq;
            const double u = e * wi - d * wr, v = e * wr + d * wi;
            const double sr = ha + hp, di = hb - hq;
            x[0] = sr + v, x[1] = u + di;
            y[0] = sr - v, y[1] = u - di;
        }
    }
}

void recombineInverse(const double* src, double* dst, int32_t n32, const double* table)
{
    const int64_t n = n32;
    const bool twoLevel = n >= kTwoLevelPoints;
    int64_t k = 1;
    if (!twoLevel)
        for (; k + 3 <= n / 2; k += 4)
        {
            inverseGroup(src, dst, n, k, table + 2 * (k - 1));
            inverseGroup(src, dst, n, k + 2, table + 2 * (k + 1));
        }
    for (; k <= n / 2; ++k)
    {
        const double a = src[2 * k], b = src[2 * k + 1], p = src[2 * (n - k)], q = src[2 * (n - k) + 1];
        const double d = a - p, e = b + q;
        double u = 0, v = 0;
        if (!twoLevel)
        {
            double c = 0, w = 0;
            smallEntry(table, k, c, w);
            u = w * d - c * e, v = d * c + e * w;
        }
        else
        {
            double wr = 0, wi = 0;
            twoLevelTwiddle(table, k, wr, wi);
            v = d * wr + e * wi, u = d * wi - e * wr;
        }
        const double s = a + p, t = b - q;
        dst[2 * k] = s + u, dst[2 * k + 1] = v + t;
        dst[2 * (n - k)] = s - u, dst[2 * (n - k) + 1] = v - t;
    }
}

} // namespace ulm::dsp::ULM_SSE_BUILD

// The AVX build's real FFT entries: checks, work buffer, the half-length complex FFT, the DC/Nyquist step and
// the recombinations between the half-length complex spectrum and the packed real spectrum.
#include <immintrin.h>

#include "avx/Avx.h"
#include "avx/Codelets.h"

namespace ulm::dsp::avx {

namespace {

constexpr int32_t kMaxOrder = 28;
constexpr int32_t kLargeFromOrder = 19;

int32_t checkTransform(const double* src, double* dst, const RealFftSpec* spec)
{
    if (!spec)
        return StatusNullPointer;
    if (spec->id != kSpecId)
        return StatusSpecMismatch;
    if (!src || !dst)
        return StatusNullPointer;
    if (spec->order < 0 || spec->order > kMaxOrder)
        return StatusBadOrder;
    return StatusOk;
}

// The work buffer of one call: the caller's from its next 64-byte boundary, or one of its own.
class CWork
{
public:
    CWork(const RealFftSpec* spec, uint8_t* callers)
    {
        if (spec->workSize <= 0)
            return;
        if (callers)
        {
            m_buffer = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(callers) + 63) & ~uintptr_t(63));
            return;
        }
        m_buffer = static_cast<double*>(allocWorkBuffer(spec->workSize));
        m_owned = true;
        m_failed = m_buffer == nullptr;
    }
    ~CWork()
    {
        if (m_owned)
            freeWorkBuffer(m_buffer);
    }
    CWork(const CWork&) = delete;
    CWork& operator=(const CWork&) = delete;
    bool failed() const { return m_failed; }
    double* buffer() const { return m_buffer; }

private:
    double* m_buffer = nullptr;
    bool m_owned = false;
    bool m_failed = false;
};

// Four consecutive k per step in 256-bit registers, one lane per k: the front values A = v[k0 .. k0 + 3] and
// their mirrors B = v[n - k0 .. n - k0 - 3] are loaded with 16-byte accesses and split into real and imaginary
// registers; the results are joined again and stored, fronts before mirrors (at k = n/2, its own mirror, the
// mirror's value stays).
struct SQuad
{
    __m256d re, im;
};

// Where the points of a step lie: fronts k0 + t = fb + fc + t and mirrors n - k0 - t = mb + mc - t (t = 0..3), the
// bases fb and mb multiples of 2^Shift and fc, mc small constants. Point k sits in natural order (Shift 0) or in
// the split layout of the orders 8 to 10, at index k >> Shift of block k mod 2^Shift (blocks of 64 points); with
// constant fc and mc each place is a base plus a constant offset.
struct SStep
{
    int64_t fb, fc, mb, mc;
};

template <int Shift>
inline int64_t place(int64_t base, int64_t c)
{
    return 2 * ((base >> Shift) + ((c & ((1 << Shift) - 1)) << 6) + (c >> Shift));
}

// The steps k0 = 1, 5, .. n/2 - 3 in iterations of a multiple of 4 and of 2^Shift points.
template <int Shift, typename Fn>
inline void forEachStep(int64_t n, Fn fn)
{
    constexpr int64_t span = Shift == 3 ? 8 : 4;
    for (int64_t b = 0; b < n / 2; b += span)
    {
#pragma GCC unroll 2
        for (int64_t c = 1; c < span; c += 4)
            fn(b + c, SStep{b, c, n - b - span, span - c});
    }
}

// A step of the two-level form (natural order).
inline SStep naturalStep(int64_t n, int64_t k0)
{
    return {k0 - 1, 1, n - k0 - 3, 3};
}

// Lanes (0, 2) and (1, 3) load and store as pairs of 16-byte halves, so one unpack splits or joins the real and
// imaginary parts.
template <int Shift>
inline void loadStep(const double* v, const SStep& s, SQuad& A, SQuad& B)
{
    const auto f = [&](int64_t t) { return v + place<Shift>(s.fb, s.fc + t); };
    const auto m = [&](int64_t t) { return v + place<Shift>(s.mb, s.mc - t); };
    const __m256d a02 = _mm256_loadu2_m128d(f(2), f(0)), a13 = _mm256_loadu2_m128d(f(3), f(1));
    A = {_mm256_unpacklo_pd(a02, a13), _mm256_unpackhi_pd(a02, a13)};
    const __m256d b02 = _mm256_loadu2_m128d(m(2), m(0)), b13 = _mm256_loadu2_m128d(m(3), m(1));
    B = {_mm256_unpacklo_pd(b02, b13), _mm256_unpackhi_pd(b02, b13)};
}

template <int Shift>
inline void storeStep(double* v, const SStep& s, const SQuad& X, const SQuad& Y)
{
    const auto f = [&](int64_t t) { return v + place<Shift>(s.fb, s.fc + t); };
    const auto m = [&](int64_t t) { return v + place<Shift>(s.mb, s.mc - t); };
    _mm256_storeu2_m128d(f(2), f(0), _mm256_unpacklo_pd(X.re, X.im));
    _mm256_storeu2_m128d(f(3), f(1), _mm256_unpackhi_pd(X.re, X.im));
    _mm256_storeu2_m128d(m(2), m(0), _mm256_unpacklo_pd(Y.re, Y.im));
    _mm256_storeu2_m128d(m(3), m(1), _mm256_unpackhi_pd(Y.re, Y.im));
}

// Two groups of the small form (cos or coefficient of k and k + 1, then the sine terms) as four lanes.
inline void loadGroups(const double* table, int64_t k0, __m256d& c, __m256d& s)
{
    const double* g = table + 4 * ((k0 - 1) / 2);
    const __m256d g0 = _mm256_loadu_pd(g), g1 = _mm256_loadu_pd(g + 4);
    c = _mm256_permute2f128_pd(g0, g1, 0x20);
    s = _mm256_permute2f128_pd(g0, g1, 0x31);
}

// The two-level twiddles of k0 .. k0 + 3 in coarse block j: w = coarse[j] * fine[k - 512j].
inline void loadTwoLevel(const double* table, int64_t j, int64_t k0, __m256d& wr, __m256d& wi)
{
    __m256d fc, fs;
    loadGroups(table, k0 - 512 * j, fc, fs);
    const __m256d cr = _mm256_broadcast_sd(table + 1024 + 2 * j);
    const __m256d ci = _mm256_broadcast_sd(table + 1024 + 2 * j + 1);
    wr = _mm256_sub_pd(_mm256_mul_pd(cr, fc), _mm256_mul_pd(ci, fs));
    wi = _mm256_add_pd(_mm256_mul_pd(cr, fs), _mm256_mul_pd(ci, fc));
}

inline __m256d mul(__m256d a, __m256d b)
{
    return _mm256_mul_pd(a, b);
}

inline __m256d add(__m256d a, __m256d b)
{
    return _mm256_add_pd(a, b);
}

inline __m256d sub(__m256d a, __m256d b)
{
    return _mm256_sub_pd(a, b);
}

// The inverse step with c = cos, t = -sin: dst[k] = (s + V, W + d), dst[n - k] = (s - V, W - d), from natural-order
// src into dst's places `to`.
template <int Shift>
inline void inverseStep(const double* src, double* dst, int64_t n, int64_t k0, const SStep& to, __m256d c, __m256d t)
{
    SQuad A, B;
    loadStep<0>(src, naturalStep(n, k0), A, B);
    const __m256d q = sub(A.re, B.re), p = add(A.im, B.im), s = add(A.re, B.re), d = sub(A.im, B.im);
    const __m256d V = sub(mul(q, t), mul(p, c));
    const __m256d W = add(mul(q, c), mul(p, t));
    storeStep<Shift>(dst, to, {add(s, V), add(W, d)}, {sub(s, V), sub(W, d)});
}

// The small form of the recombinations, src in the layout of Shift (forward) or dst (inverse).
template <int Shift>
void recombineForwardSmall(const double* src, double* dst, int64_t n, const double* table)
{
    forEachStep<Shift>(n, [&](int64_t k0, const SStep& step) {
        __m256d c, s;
        loadGroups(table, k0, c, s);
        SQuad A, B;
        loadStep<Shift>(src, step, A, B);
        const __m256d p = add(A.im, B.im), q = sub(A.re, B.re);
        const __m256d T = add(mul(p, c), mul(q, s));
        const __m256d U = sub(mul(p, s), mul(q, c));
        storeStep<0>(dst, naturalStep(n, k0), {add(B.re, T), sub(U, B.im)}, {sub(A.re, T), sub(U, A.im)});
    });
}

template <int Shift>
void recombineInverseSmall(const double* src, double* dst, int64_t n, const double* table)
{
    forEachStep<Shift>(n, [&](int64_t k0, const SStep& step) {
        __m256d c, t;
        loadGroups(table, k0, c, t);
        inverseStep<Shift>(src, dst, n, k0, step, c, t);
    });
}

// Orders 8 to 10: the complex transform in the split layout of the work area, recombined from or into it.
void splitForward(const double* src, double* dst, const RealFftSpec* spec, double* W)
{
    const int32_t m = spec->order - 1;
    const int64_t n = int64_t(1) << m;
    cfftSplitForward(src, W, m, spec->midTwiddles, spec->forwardScaled != 0, spec->scaleFactor);
    dst[0] = W[1] + W[0];
    dst[1] = W[0] - W[1];
    switch (m)
    {
    case 7: recombineForwardSmall<1>(W, dst, n, spec->recombTable); break;
    case 8: recombineForwardSmall<2>(W, dst, n, spec->recombTable); break;
    default: recombineForwardSmall<3>(W, dst, n, spec->recombTable); break;
    }
}

void splitInverse(const double* src, double* dst, const RealFftSpec* spec, double* W)
{
    const int32_t m = spec->order - 1;
    const int64_t n = int64_t(1) << m;
    const double s0 = src[0], s1 = src[1];
    W[0] = s0 + s1;
    W[1] = s0 - s1;
    switch (m)
    {
    case 7: recombineInverseSmall<1>(src, W, n, spec->twiddleTable); break;
    case 8: recombineInverseSmall<2>(src, W, n, spec->twiddleTable); break;
    default: recombineInverseSmall<3>(src, W, n, spec->twiddleTable); break;
    }
    cfftSplitInverse(W, dst, m, spec->midTwiddles, spec->inverseScaled != 0, spec->scaleFactor);
}

} // namespace

void recombineForward(double* data, int64_t n, const double* table)
{
    if (n < 65536)
    {
        recombineForwardSmall<0>(data, data, n, table);
        return;
    }
    const __m256d half = _mm256_set1_pd(0.5);
    for (int64_t j = 0; j < n / 1024; ++j)
        for (int64_t k0 = 512 * j + 1; k0 <= 512 * j + 512; k0 += 4)
        {
            __m256d wr, wi;
            loadTwoLevel(table, j, k0, wr, wi);
            SQuad A, B;
            loadStep<0>(data, naturalStep(n, k0), A, B);
            const __m256d ar = mul(half, A.re), br = mul(half, B.re), ai = mul(half, A.im), bi = mul(half, B.im);
            const __m256d q2 = sub(ar, br), s2 = add(ar, br), p2 = add(ai, bi), d2 = sub(ai, bi);
            const __m256d G = add(mul(p2, wr), mul(q2, wi));
            const __m256d H = sub(mul(p2, wi), mul(q2, wr));
            storeStep<0>(data, naturalStep(n, k0), {add(s2, G), add(H, d2)}, {sub(s2, G), sub(H, d2)});
        }
}

void recombineInverse(const double* src, double* dst, int64_t n, const double* table)
{
    if (n < 65536)
    {
        recombineInverseSmall<0>(src, dst, n, table);
        return;
    }
    for (int64_t j = 0; j < n / 1024; ++j)
        for (int64_t k0 = 512 * j + 1; k0 <= 512 * j + 512; k0 += 4)
        {
            __m256d wr, wi;
            loadTwoLevel(table, j, k0, wr, wi);
            inverseStep<0>(src, dst, n, k0, naturalStep(n, k0), wr, wi);
        }
}

int32_t realFftForward(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf)
{
    if (const int32_t status = checkTransform(src, dst, spec); status != StatusOk)
        return status;
    const int32_t order = spec->order;
    if (order <= 4)
    {
        if (spec->forwardScaled)
            realFwdScaledCodelets[order](src, dst, spec->scaleFactor);
        else
            realFwdCodelets[order](src, dst);
        return StatusOk;
    }
    const CWork work(spec, workBuf);
    if (work.failed())
        return StatusNoMemory;
    const int32_t m = order - 1;
    const int64_t n = int64_t(1) << m;
    if (order <= 7)
    {
        if (spec->forwardScaled)
            cplxFwdScaledCodelets[m](src, dst, spec->scaleFactor);
        else
            cplxFwdCodelets[m](src, dst);
    }
    else if (order <= kSplitLastOrder)
    {
        splitForward(src, dst, spec, work.buffer());
        return StatusOk;
    }
    else if (order < kLargeFromOrder)
    {
        cfftMidForward(src, dst, n, spec->midTwiddles, spec->bitReverse, work.buffer());
        if (spec->forwardScaled)
            scaleVector(dst, int32_t(2 * n), spec->scaleFactor);
    }
    else
        rfftLargeForward(spec, src, dst, m, work.buffer());
    const double a = dst[0], b = dst[1];
    dst[0] = b + a;
    dst[1] = a - b;
    recombineForward(dst, n, spec->recombTable);
    return StatusOk;
}

int32_t realFftInverse(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf)
{
    if (const int32_t status = checkTransform(src, dst, spec); status != StatusOk)
        return status;
    const int32_t order = spec->order;
    if (order <= 4)
    {
        if (spec->inverseScaled)
            realInvScaledCodelets[order](src, dst, spec->scaleFactor);
        else
            realInvCodelets[order](src, dst);
        return StatusOk;
    }
    const CWork work(spec, workBuf);
    if (work.failed())
        return StatusNoMemory;
    if (order >= 8 && order <= kSplitLastOrder)
    {
        splitInverse(src, dst, spec, work.buffer());
        return StatusOk;
    }
    const int32_t m = order - 1;
    const int64_t n = int64_t(1) << m;
    const double s0 = src[0], s1 = src[1];
    dst[0] = s0 + s1;
    dst[1] = s0 - s1;
    recombineInverse(src, dst, n, spec->twiddleTable);
    if (order <= 7)
    {
        if (spec->inverseScaled)
            cplxInvScaledCodelets[m](dst, dst, spec->scaleFactor);
        else
            cplxInvCodelets[m](dst, dst);
        return StatusOk;
    }
    if (order >= kLargeFromOrder)
    {
        rfftLargeInverse(spec, dst, dst, m, work.buffer());
        return StatusOk;
    }
    cfftMidInverse(dst, dst, n, spec->midTwiddles, spec->bitReverse, work.buffer());
    if (spec->inverseScaled)
        scaleVector(dst, int32_t(2 * n), spec->scaleFactor);
    return StatusOk;
}

} // namespace ulm::dsp::avx

// Complex FFT of 8 to 16384 points held in the caches: radix-8 decimation in time, the bit-reversal gather
// fused into the first pass, pair-split data between the first and the last pass.
#include <emmintrin.h>

#include "baseline/Baseline.h"

namespace ulm::dsp::baseline {

namespace {

// The butterflies and loads must melt into the pass loops: out of line they would pass values through memory.
#define ULM_FORCE_INLINE inline __attribute__((always_inline))

const double kSqrtHalf = 0.7071067811865476;

// ---- One complex value per register (first pass): real part low, imaginary part high.

struct SOne
{
    __m128d v;
};

ULM_FORCE_INLINE SOne operator+(SOne a, SOne b) { return {_mm_add_pd(a.v, b.v)}; }
ULM_FORCE_INLINE SOne operator-(SOne a, SOne b) { return {_mm_sub_pd(a.v, b.v)}; }
ULM_FORCE_INLINE SOne scale(SOne a, double f) { return {_mm_mul_pd(a.v, _mm_set1_pd(f))}; }
// i*z: halves exchanged, then the new real half negated.
ULM_FORCE_INLINE SOne mulI(SOne z)
{
    return {_mm_xor_pd(_mm_shuffle_pd(z.v, z.v, 1), _mm_set_pd(0.0, -0.0))};
}
// -i*z: the real half negated, then the halves exchanged.
// b + i*d and b - i*d.
ULM_FORCE_INLINE SOne addI(SOne b, SOne d) { return b + mulI(d); }
ULM_FORCE_INLINE SOne subI(SOne b, SOne d) { return b - mulI(d); }

// ---- Two neighbouring points per register pair (pair-split): real parts, imaginary parts.

struct SPair
{
    __m128d re;
    __m128d im;
};

ULM_FORCE_INLINE SPair operator+(SPair a, SPair b) { return {_mm_add_pd(a.re, b.re), _mm_add_pd(a.im, b.im)}; }
ULM_FORCE_INLINE SPair operator-(SPair a, SPair b) { return {_mm_sub_pd(a.re, b.re), _mm_sub_pd(a.im, b.im)}; }
ULM_FORCE_INLINE SPair scale(SPair a, double f)
{
    const __m128d s = _mm_set1_pd(f);
    return {_mm_mul_pd(a.re, s), _mm_mul_pd(a.im, s)};
}
// b + i*d and b - i*d: the rotation folds into the additions.
ULM_FORCE_INLINE SPair addI(SPair b, SPair d) { return {_mm_sub_pd(b.re, d.im), _mm_add_pd(b.im, d.re)}; }
ULM_FORCE_INLINE SPair subI(SPair b, SPair d) { return {_mm_add_pd(b.re, d.im), _mm_sub_pd(b.im, d.re)}; }

// The R-point transforms of inputs in natural order of their residues; Fwd false for the inverse.
template <bool Fwd, typename T>
ULM_FORCE_INLINE void dft4(const T u[4], T y[4])
{
    const T a = u[0] + u[2], b = u[0] - u[2];
    const T c = u[1] + u[3], d = u[1] - u[3];
    y[0] = a + c;
    y[2] = a - c;
    y[1] = Fwd ? subI(b, d) : addI(b, d);
    y[3] = Fwd ? addI(b, d) : subI(b, d);
}

template <bool Fwd, typename T>
ULM_FORCE_INLINE void dft8(const T u[8], T y[8])
{
    const T ue[4] = {u[0], u[2], u[4], u[6]};
    const T uo[4] = {u[1], u[3], u[5], u[7]};
    T e[4], o[4];
    dft4<Fwd>(ue, e);
    dft4<Fwd>(uo, o);
    // W8 = (1 - i)/sqrt2, W8^2 = -i, W8^3 = -(1 + i)/sqrt2; the inverse takes the conjugates. The sign of W8^3
    // folds into the last additions.
    const T w1 = scale(Fwd ? subI(o[1], o[1]) : addI(o[1], o[1]), kSqrtHalf);
    const T w3 = scale(Fwd ? addI(o[3], o[3]) : subI(o[3], o[3]), kSqrtHalf);
    y[0] = e[0] + o[0];
    y[4] = e[0] - o[0];
    y[1] = e[1] + w1;
    y[5] = e[1] - w1;
    y[2] = Fwd ? subI(e[2], o[2]) : addI(e[2], o[2]);
    y[6] = Fwd ? addI(e[2], o[2]) : subI(e[2], o[2]);
    y[3] = e[3] - w3;
    y[7] = e[3] + w3;
}

template <bool Fwd, typename T>
ULM_FORCE_INLINE void dft(int32_t radix, const T* u, T* y)
{
    if (radix == 8)
        dft8<Fwd>(u, y);
    else
        dft4<Fwd>(u, y);
}

// The twiddle entry (4 doubles: cos k, cos k+1, -sin k, -sin k+1) applied to z (conjugated for the inverse).
template <bool Fwd>
ULM_FORCE_INLINE SPair twiddle(SPair z, const double* w)
{
    const __m128d c = _mm_load_pd(w);
    const __m128d s = _mm_load_pd(w + 2);
    if (Fwd)
        return {_mm_sub_pd(_mm_mul_pd(z.re, c), _mm_mul_pd(z.im, s)),
                _mm_add_pd(_mm_mul_pd(z.re, s), _mm_mul_pd(z.im, c))};
    return {_mm_add_pd(_mm_mul_pd(z.re, c), _mm_mul_pd(z.im, s)),
            _mm_sub_pd(_mm_mul_pd(z.im, c), _mm_mul_pd(z.re, s))};
}

ULM_FORCE_INLINE SPair loadPair(const double* p)
{
    return {_mm_load_pd(p), _mm_load_pd(p + 2)};
}
ULM_FORCE_INLINE void storePair(double* p, SPair v)
{
    _mm_store_pd(p, v.re);
    _mm_store_pd(p + 2, v.im);
}
ULM_FORCE_INLINE void storePairU(double* p, SPair v)
{
    _mm_storeu_pd(p, v.re);
    _mm_storeu_pd(p + 2, v.im);
}
// Interleaved (re k, im k, re k+1, im k+1) from a pair.
ULM_FORCE_INLINE void storeInterleavedU(double* p, SPair v)
{
    _mm_storeu_pd(p, _mm_unpacklo_pd(v.re, v.im));
    _mm_storeu_pd(p + 2, _mm_unpackhi_pd(v.re, v.im));
}

// b reversed over log2(R) bits; with the small loops unrolled it folds to a constant, which keeps the arrays of
// a butterfly in registers.
template <int R>
constexpr int32_t rev(int32_t b)
{
    return R == 8 ? ((b & 1) << 2) | (b & 2) | ((b >> 2) & 1) : ((b & 1) << 1) | ((b >> 1) & 1);
}

// Writes the R transformed values of one first-pass group to points base..base+R-1 of w, pair-split.
ULM_FORCE_INLINE void storeGroup(double* w, int64_t base, const SOne* y, int32_t radix)
{
#pragma GCC unroll 8
    for (int32_t j = 0; j < radix; j += 2)
        storePair(w + 2 * (base + j), {_mm_unpacklo_pd(y[j].v, y[j + 1].v), _mm_unpackhi_pd(y[j].v, y[j + 1].v)});
}

enum class Output
{
    PairSplitInPlace,  // a middle pass: aligned, in w
    PairSplit,         // the final pass of the second entries' pair-split output
    Interleaved,       // the final pass into interleaved complex values
};

// A twiddled pass over groups of R blocks of length L (n points in all), from pair-split in to out. Block b
// (b >= 1) is multiplied by entry rev(b) of its position's record; input r of the transform is block rev(r);
// output j goes to block j. Each butterfly reads all its inputs before writing, so in may equal out.
template <bool Fwd, int R, Output O>
void twiddledPass(const double* in, double* out, int64_t n, int64_t L, const double* seg)
{
    for (int64_t group = 0; group < n; group += R * L)
    {
        const double* gi = in + 2 * group;
        double* go = out + 2 * group;
        const double* rec = seg;
        for (int64_t k = 0; k < L; k += 2, rec += 4 * (R - 1))
        {
            SPair v[R], u[R], y[R];
            v[0] = loadPair(gi + 2 * k);
#pragma GCC unroll 8
            for (int32_t b = 1; b < R; ++b)
                v[b] = twiddle<Fwd>(loadPair(gi + 2 * (b * L + k)), rec + 4 * (rev<R>(b) - 1));
#pragma GCC unroll 8
            for (int32_t r = 0; r < R; ++r)
                u[r] = v[rev<R>(r)];
            dft<Fwd>(R, u, y);
#pragma GCC unroll 8
            for (int32_t j = 0; j < R; ++j)
            {
                double* at = go + 2 * (j * L + k);
                if constexpr (O == Output::PairSplitInPlace)
                    storePair(at, y[j]);
                else if constexpr (O == Output::PairSplit)
                    storePairU(at, y[j]);
                else
                    storeInterleavedU(at, y[j]);
            }
        }
    }
}

template <bool Fwd, int R>
void finalPass(const double* w, double* out, int64_t L, const double* seg, bool interleaved)
{
    if (interleaved)
        twiddledPass<Fwd, R, Output::Interleaved>(w, out, R * L, L, seg);
    else
        twiddledPass<Fwd, R, Output::PairSplit>(w, out, R * L, L, seg);
}

// Middle and final passes after a first pass of the given bits, which left blocks of 2^firstBits points in w.
template <bool Fwd>
void runPasses(double* w, double* out, int64_t n, const int32_t* bits, int32_t passes, const double* twiddles,
               bool interleaved)
{
    int64_t L = int64_t(1) << bits[0];
    const double* seg = twiddles;
    for (int32_t pass = 1; pass < passes; ++pass)
    {
        const int32_t R = 1 << bits[pass];
        if (pass == passes - 1)
        {
            if (R == 8)
                finalPass<Fwd, 8>(w, out, L, seg, interleaved);
            else
                finalPass<Fwd, 4>(w, out, L, seg, interleaved);
            return;
        }
        if (R == 8)
            twiddledPass<Fwd, 8, Output::PairSplitInPlace>(w, w, n, L, seg);
        else
            twiddledPass<Fwd, 4, Output::PairSplitInPlace>(w, w, n, L, seg);
        seg += 4 * (R - 1) * (L / 2);
        L *= R;
    }
}

// The untwiddled first pass: for each group of R points, input t is read at start + t*stride (a gather) or,
// with stride 0, at start + 2*rev(t) (bit-reversed data); the transform goes to points R*g.. of w, pair-split.
template <bool Fwd, int R, typename Start>
ULM_FORCE_INLINE void firstPass(double* w, int64_t n, Start start, int64_t stride)
{
    for (int64_t g = 0; g < n / R; ++g)
    {
        const double* x = start(g);
        SOne u[R], y[R];
#pragma GCC unroll 8
        for (int32_t t = 0; t < R; ++t)
            u[t] = {_mm_loadu_pd(stride ? x + t * stride : x + 2 * rev<R>(t))};
        dft<Fwd>(R, u, y);
        storeGroup(w, R * g, y, R);
    }
}

template <bool Fwd>
void direct8(const double* src, double* dst)
{
    SOne u[8], y[8];
    for (int32_t t = 0; t < 8; ++t)
        u[t] = {_mm_loadu_pd(src + 2 * t)};
    dft8<Fwd>(u, y);
    for (int32_t j = 0; j < 8; ++j)
        _mm_storeu_pd(dst + 2 * j, y[j].v);
}

template <bool Fwd>
void midFft(const double* src, double* dst, int64_t n, const double* twiddles, const int32_t* bitReverse,
            double* work)
{
    if (n == 8)
    {
        direct8<Fwd>(src, dst);
        return;
    }
    int32_t m = 0;
    while ((int64_t(1) << m) < n)
        ++m;
    int32_t bits[8];
    const int32_t passes = midPassPlan(m, bits);
    double* w = (src != dst && (reinterpret_cast<uintptr_t>(dst) & 15) == 0) ? dst : work;
    // First pass: the gather through the bit-reversal table and an untwiddled butterfly.
    // The gather through the bit-reversal table: group g starts at entry g of the table (radix 4) or entry 2g
    // (radix 8), and its inputs are R points n/R apart.
    if (bits[0] == 3)
        firstPass<Fwd, 8>(w, n, [&](int64_t g) { return src + bitReverse[2 * g]; }, 2 * (n / 8));
    else
        firstPass<Fwd, 4>(w, n, [&](int64_t g) { return src + bitReverse[g]; }, 2 * (n / 4));
    runPasses<Fwd>(w, dst, n, bits, passes, twiddles, true);
}

template <bool Fwd>
void midFftBitRev(double* data, int64_t n, const double* twiddles, double* work, int32_t outputMode)
{
    int32_t m = 0;
    while ((int64_t(1) << m) < n)
        ++m;
    int32_t bits[8];
    const int32_t passes = midPassPlan(m, bits);
    double* w = (reinterpret_cast<uintptr_t>(data) & 15) == 0 ? data : work;
    // The data is already in bit-reversed order: each group's inputs are consecutive, input t of the
    // transform at position rev(t).
    if (bits[0] == 3)
        firstPass<Fwd, 8>(w, n, [&](int64_t g) { return data + 16 * g; }, 0);
    else
        firstPass<Fwd, 4>(w, n, [&](int64_t g) { return data + 8 * g; }, 0);
    runPasses<Fwd>(w, data, n, bits, passes, twiddles, outputMode == 1);
}

// Complex product z*w of pair-split values (z*conj(w) for the inverse).
template <bool Fwd>
ULM_FORCE_INLINE SPair mulW(SPair z, SPair w)
{
    if (Fwd)
        return {_mm_sub_pd(_mm_mul_pd(z.re, w.re), _mm_mul_pd(z.im, w.im)),
                _mm_add_pd(_mm_mul_pd(z.re, w.im), _mm_mul_pd(z.im, w.re))};
    return {_mm_add_pd(_mm_mul_pd(z.re, w.re), _mm_mul_pd(z.im, w.im)),
            _mm_sub_pd(_mm_mul_pd(z.im, w.re), _mm_mul_pd(z.re, w.im))};
}

// The last radix-4 pass of a large-order level as two radix-2 stages with w1 = W^k and w2 = W^2k. Entries
// exist for the first half of the span; the second half rotates them by W8 and W4.
template <bool Fwd>
ULM_FORCE_INLINE void lastButterfly(double* g, int64_t span, int64_t k, SPair w1, SPair w2)
{
    SPair x[4];
#pragma GCC unroll 4
    for (int32_t b = 0; b < 4; ++b)
        x[b] = loadPair(g + 2 * (b * span + k));
    const SPair t1 = mulW<Fwd>(x[1], w2), t3 = mulW<Fwd>(x[3], w2);
    const SPair y0 = x[0] + t1, y1 = x[0] - t1, y2 = x[2] + t3, y3 = x[2] - t3;
    const SPair u2 = mulW<Fwd>(y2, w1), u3 = mulW<Fwd>(y3, w1);
    storePair(g + 2 * k, y0 + u2);
    storePair(g + 2 * (2 * span + k), y0 - u2);
    storePair(g + 2 * (span + k), Fwd ? subI(y1, u3) : addI(y1, u3));
    storePair(g + 2 * (3 * span + k), Fwd ? addI(y1, u3) : subI(y1, u3));
}

template <bool Fwd>
void lastRadix4(double* data, int64_t span, int64_t groups, const double* entries)
{
    const int64_t half = span / 2;
    const __m128d h = _mm_set1_pd(kSqrtHalf);
    for (int64_t group = 0; group < groups; ++group)
    {
        double* g = data + 2 * group * 4 * span;
        const double* rec = entries;
        for (int64_t k = 0; k < half; k += 2, rec += 8)
        {
            const SPair w1 = loadPair(rec), w2 = loadPair(rec + 4);
            lastButterfly<Fwd>(g, span, k, w1, w2);
            // w1*(1 - i)/sqrt2 and -i*w2 (their conjugates for the inverse, through mulW).
            const SPair r1 = {_mm_mul_pd(_mm_add_pd(w1.re, w1.im), h), _mm_mul_pd(_mm_sub_pd(w1.im, w1.re), h)};
            const SPair r2 = {w2.im, _mm_sub_pd(_mm_setzero_pd(), w2.re)};
            lastButterfly<Fwd>(g, span, k + half, r1, r2);
        }
    }
}

} // namespace

void radix8Pass(const double* in, double* out, int64_t span, int64_t groups, const double* entries)
{
    twiddledPass<true, 8, Output::PairSplitInPlace>(in, out, groups * 8 * span, span, entries);
}

void radix4Pass(const double* in, double* out, int64_t span, int64_t groups, const double* entries)
{
    twiddledPass<true, 4, Output::PairSplitInPlace>(in, out, groups * 4 * span, span, entries);
}

void radix4LastPass(const double*, double* out, int64_t span, int64_t groups, const double* entries)
{
    lastRadix4<true>(out, span, groups, entries);
}

void radix8PassInverse(const double* in, double* out, int64_t span, int64_t groups, const double* entries)
{
    twiddledPass<false, 8, Output::PairSplitInPlace>(in, out, groups * 8 * span, span, entries);
}

void radix4PassInverse(const double* in, double* out, int64_t span, int64_t groups, const double* entries)
{
    twiddledPass<false, 4, Output::PairSplitInPlace>(in, out, groups * 4 * span, span, entries);
}

void radix4LastPassInverse(const double*, double* out, int64_t span, int64_t groups, const double* entries)
{
    lastRadix4<false>(out, span, groups, entries);
}

void midFftForward(const double* src, double* dst, int64_t n, const double* twiddles, const int32_t* bitReverse,
                   double* work)
{
    midFft<true>(src, dst, n, twiddles, bitReverse, work);
}

void midFftInverse(const double* src, double* dst, int64_t n, const double* twiddles, const int32_t* bitReverse,
                   double* work)
{
    midFft<false>(src, dst, n, twiddles, bitReverse, work);
}

void midFftForwardBitRev(double* data, int64_t n, const double* twiddles, double* work, int32_t outputMode)
{
    midFftBitRev<true>(data, n, twiddles, work, outputMode);
}

void midFftInverseBitRev(double* data, int64_t n, const double* twiddles, double* work, int32_t outputMode)
{
    midFftBitRev<false>(data, n, twiddles, work, outputMode);
}

} // namespace ulm::dsp::baseline

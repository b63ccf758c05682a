// Straight-line transforms of 1 to 32 points of an SSE build. Real members work on single doubles; complex
// members of 4 points and more hold one complex value per 128-bit register and only use SSE2 arithmetic and
// the SSE3 duplicating load. Every size is a template instance, so each member is unrolled at its size.
#include <pmmintrin.h>

#include ULM_SSE_HEADER

namespace ulm::dsp::ULM_SSE_BUILD {

namespace {

// cos(j*pi/16) for j = 0..8; sin(j*pi/16) is kCos[8 - j]. sin(pi/16) is the sine at the double nearest pi/16.
constexpr double kCos[9] = {1.0, 0.9807852804032304, 0.9238795325112867, 0.8314696123025452, 0.7071067811865476,
                            0.5555702330196022, 0.3826834323650898, 0.19509032201612825, 0.0};
constexpr double kSqrtHalf = 0.7071067811865476;
constexpr double kSqrt2 = 1.4142135623730951;

// cos and sin of a*pi/16, as the literals above or their negations.
constexpr void angle(int a, double& c, double& s)
{
    a = ((a % 32) + 32) % 32;
    const double cr = kCos[a % 8];
    const double sr = kCos[8 - a % 8];
    switch (a / 8)
    {
    case 0: c = cr, s = sr; break;
    case 1: c = -sr, s = cr; break;
    case 2: c = -cr, s = -sr; break;
    default: c = sr, s = -cr; break;
    }
}

// ---- Complex members: one value per register

using V = __m128d;

// The sign bit of the lower double: swapping the halves and flipping it multiplies by i.
const V kLowSign = _mm_castsi128_pd(_mm_set_epi64x(0, int64_t(0x8000000000000000ull)));

inline V timesI(V z)
{
    return _mm_xor_pd(_mm_shuffle_pd(z, z, 1), kLowSign);
}

// a + sigma*b and a - sigma*b, sigma being -i forward and +i inverse.
template <bool Inv>
inline V addSig(V a, V b)
{
    return Inv ? _mm_add_pd(a, timesI(b)) : _mm_sub_pd(a, timesI(b));
}
template <bool Inv>
inline V subSig(V a, V b)
{
    return Inv ? _mm_sub_pd(a, timesI(b)) : _mm_add_pd(a, timesI(b));
}

// z times w^a with w = e^(-i*pi/16) forward and its conjugate inverse: two multiplications and one addition.
template <bool Inv>
inline V rotate(V z, int a)
{
    double c = 0, s = 0;
    angle(a, c, s);
    const V cc = _mm_set1_pd(c);
    const V ss = Inv ? _mm_set_pd(s, -s) : _mm_set_pd(-s, s);
    return _mm_add_pd(_mm_mul_pd(z, cc), _mm_mul_pd(_mm_shuffle_pd(z, z, 1), ss));
}

inline V timesReal(V z, double c)
{
    return _mm_mul_pd(z, _mm_set1_pd(c));
}

// 4 points: in and out natural order.
template <bool Inv>
inline void dft4(const V* x, V* X)
{
    const V a = _mm_add_pd(x[0], x[2]), b = _mm_sub_pd(x[0], x[2]);
    const V c = _mm_add_pd(x[1], x[3]), d = _mm_sub_pd(x[1], x[3]);
    X[0] = _mm_add_pd(a, c);
    X[1] = addSig<Inv>(b, d);
    X[2] = _mm_sub_pd(a, c);
    X[3] = subSig<Inv>(b, d);
}

// 8 points; X[k] is written to out[k * stride].
template <bool Inv>
inline void dft8(const V* x, V* out, int stride)
{
    V a[4], z[4];
    for (int k = 0; k < 4; ++k)
        a[k] = _mm_add_pd(x[k], x[k + 4]), z[k] = _mm_sub_pd(x[k], x[k + 4]);
    const V e0 = _mm_add_pd(a[0], a[2]), e1 = _mm_add_pd(a[1], a[3]);
    const V f0 = _mm_sub_pd(a[0], a[2]), f1 = _mm_sub_pd(a[1], a[3]);
    out[0] = _mm_add_pd(e0, e1);
    out[4 * stride] = _mm_sub_pd(e0, e1);
    out[2 * stride] = addSig<Inv>(f0, f1);
    out[6 * stride] = subSig<Inv>(f0, f1);
    const V u = addSig<Inv>(z[0], z[2]), v = subSig<Inv>(z[0], z[2]);
    const V p = timesReal(_mm_sub_pd(z[1], z[3]), kSqrtHalf);
    const V q = timesReal(_mm_add_pd(z[1], z[3]), kSqrtHalf);
    const V pq = addSig<Inv>(p, q), pmq = subSig<Inv>(p, q);
    out[1 * stride] = _mm_add_pd(u, pq);
    out[5 * stride] = _mm_sub_pd(u, pq);
    out[3 * stride] = _mm_sub_pd(v, pmq);
    out[7 * stride] = _mm_add_pd(v, pmq);
}

// 16 points: one radix-2 step; the odd half's first stage comes from six real multiples of the differences.
template <bool Inv>
inline void dft16(const V* x, V* X)
{
    V a[8], z[8], even[8];
    for (int k = 0; k < 8; ++k)
        a[k] = _mm_add_pd(x[k], x[k + 8]), z[k] = _mm_sub_pd(x[k], x[k + 8]);
    dft8<Inv>(a, even, 1);
    for (int m = 0; m < 8; ++m)
        X[2 * m] = even[m];
    const double c = kCos[2], s = kCos[6];
    const V P1 = _mm_sub_pd(timesReal(z[1], c), timesReal(z[5], s));
    const V Q1 = _mm_add_pd(timesReal(z[1], s), timesReal(z[5], c));
    const V P3 = _mm_add_pd(timesReal(z[3], c), timesReal(z[7], s));
    const V Q3 = _mm_sub_pd(timesReal(z[3], s), timesReal(z[7], c));
    const V rm = timesReal(_mm_sub_pd(z[2], z[6]), kSqrtHalf);
    const V rp = timesReal(_mm_add_pd(z[2], z[6]), kSqrtHalf);
    const V z0p = _mm_add_pd(z[0], rm), z0m = _mm_sub_pd(z[0], rm);
    const V z4p = _mm_add_pd(z[4], rp), z4m = _mm_sub_pd(z[4], rp);
    const V pq3p = _mm_add_pd(P1, Q3), pq3m = _mm_sub_pd(P1, Q3);
    const V qp3p = _mm_add_pd(Q1, P3), qp3m = _mm_sub_pd(Q1, P3);
    // Sums of the twiddled first stage (A) and of its twiddled differences (B), as 4-point inputs.
    const V A02p = addSig<Inv>(z0p, z4p), A02m = addSig<Inv>(z0m, z4m);
    const V A13p = addSig<Inv>(pq3p, qp3p), A13m = addSig<Inv>(pq3m, qp3m);
    const V B02p = subSig<Inv>(z0m, z4m), B02m = subSig<Inv>(z0p, z4p);
    const V B13p = addSig<Inv>(qp3m, pq3m), B13m = addSig<Inv>(qp3p, pq3p);
    X[1] = _mm_add_pd(A02p, A13p);
    X[5] = addSig<Inv>(A02m, A13m);
    X[9] = _mm_sub_pd(A02p, A13p);
    X[13] = subSig<Inv>(A02m, A13m);
    X[3] = _mm_add_pd(B02p, B13p);
    X[7] = addSig<Inv>(B02m, B13m);
    X[11] = _mm_sub_pd(B02p, B13p);
    X[15] = subSig<Inv>(B02m, B13m);
}

// 32 points: radix-4 step with full rotations, then four 8-point transforms writing X[4m + j].
template <bool Inv>
inline void dft32(const V* x, V* X)
{
    V y[4][8];
    for (int k = 0; k < 8; ++k)
    {
        const V a = _mm_add_pd(x[k], x[k + 16]), b = _mm_sub_pd(x[k], x[k + 16]);
        const V c = _mm_add_pd(x[k + 8], x[k + 24]), d = _mm_sub_pd(x[k + 8], x[k + 24]);
        y[0][k] = _mm_add_pd(a, c);
        y[1][k] = addSig<Inv>(b, d);
        y[2][k] = _mm_sub_pd(a, c);
        y[3][k] = subSig<Inv>(b, d);
        for (int j = 1; j < 4; ++j)
        {
            if (k == 0)
                continue;
            if (j == 2 && k == 4)
                y[j][k] = Inv ? timesI(y[j][k]) : _mm_sub_pd(_mm_setzero_pd(), timesI(y[j][k]));
            else
                y[j][k] = rotate<Inv>(y[j][k], j * k);
        }
    }
    for (int j = 0; j < 4; ++j)
        dft8<Inv>(y[j], X + j, 4);
}

template <int K, bool Inv>
inline void dft(const V* x, V* X)
{
    if constexpr (K == 2)
        dft4<Inv>(x, X);
    else if constexpr (K == 3)
        dft8<Inv>(x, X, 1);
    else if constexpr (K == 4)
        dft16<Inv>(x, X);
    else
        dft32<Inv>(x, X);
}

// A complex member of 2^K points (K >= 2): every value is read before any is stored, so src may be dst.
template <int K, bool Inv, bool Scaled>
inline void complexMember(const double* src, double* dst, const double* factor)
{
    constexpr int n = 1 << K;
    V x[n], X[n];
    const bool aligned = ((reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst)) & 15) == 0;
    if (aligned)
        for (int k = 0; k < n; ++k)
            x[k] = _mm_load_pd(src + 2 * k);
    else
        for (int k = 0; k < n; ++k)
            x[k] = _mm_loadh_pd(_mm_load_sd(src + 2 * k), src + 2 * k + 1);
    dft<K, Inv>(x, X);
    if constexpr (Scaled)
    {
        const V f = _mm_loaddup_pd(factor);
        for (int k = 0; k < n; ++k)
            X[k] = _mm_mul_pd(X[k], f);
    }
    if (aligned)
        for (int k = 0; k < n; ++k)
            _mm_store_pd(dst + 2 * k, X[k]);
    else
        for (int k = 0; k < n; ++k)
            _mm_storel_pd(dst + 2 * k, X[k]), _mm_storeh_pd(dst + 2 * k + 1, X[k]);
}

// ---- Real members: single doubles

struct Cx
{
    double r, i;
};

inline Cx operator+(Cx a, Cx b) { return {a.r + b.r, a.i + b.i}; }
inline Cx operator-(Cx a, Cx b) { return {a.r - b.r, a.i - b.i}; }
// a + sigma*b with sigma = -i (forward) or +i (inverse).
template <bool Inv>
inline Cx plusSig(Cx a, Cx b)
{
    return Inv ? Cx{a.r - b.i, a.i + b.r} : Cx{a.r + b.i, a.i - b.r};
}
template <bool Inv>
inline Cx minusSig(Cx a, Cx b)
{
    return Inv ? Cx{a.r + b.i, a.i - b.r} : Cx{a.r - b.i, a.i + b.r};
}
inline Cx scaled(Cx a, double f) { return {a.r * f, a.i * f}; }

// Forward complex transform of 2, 4 or 8 points on scalars (the odd part of the real members).
template <int n>
inline void smallDft(const Cx* z, Cx* Z)
{
    if constexpr (n == 2)
        Z[0] = z[0] + z[1], Z[1] = z[0] - z[1];
    else if constexpr (n == 4)
    {
        const Cx a = z[0] + z[2], b = z[0] - z[2], c = z[1] + z[3], d = z[1] - z[3];
        Z[0] = a + c, Z[1] = plusSig<false>(b, d), Z[2] = a - c, Z[3] = minusSig<false>(b, d);
    }
    else
    {
        Cx a[4], d[4];
        for (int k = 0; k < 4; ++k)
            a[k] = z[k] + z[k + 4], d[k] = z[k] - z[k + 4];
        const Cx e0 = a[0] + a[2], e1 = a[1] + a[3], f0 = a[0] - a[2], f1 = a[1] - a[3];
        Z[0] = e0 + e1, Z[4] = e0 - e1, Z[2] = plusSig<false>(f0, f1), Z[6] = minusSig<false>(f0, f1);
        const Cx u = plusSig<false>(d[0], d[2]), v = minusSig<false>(d[0], d[2]);
        const Cx p = scaled(d[1] - d[3], kSqrtHalf), q = scaled(d[1] + d[3], kSqrtHalf);
        const Cx pq = plusSig<false>(p, q), pmq = minusSig<false>(p, q);
        Z[1] = u + pq, Z[5] = u - pq, Z[3] = v - pmq, Z[7] = v + pmq;
    }
}

// Real forward of N points into the packed spectrum; Scaled multiplies the first-stage values by f.
template <int N, bool Scaled>
inline void realForward(const double* x, double* out, double f)
{
    if constexpr (N == 1)
        out[0] = Scaled ? x[0] * f : x[0];
    else if constexpr (N == 2)
    {
        double s = x[0] + x[1], d = x[0] - x[1];
        if constexpr (Scaled)
            s *= f, d *= f;
        out[0] = s, out[1] = d;
    }
    else if constexpr (N == 4)
    {
        double s0 = x[0] + x[2], s1 = x[1] + x[3], d0 = x[0] - x[2], d1 = x[3] - x[1];
        if constexpr (Scaled)
            s0 *= f, s1 *= f, d0 *= f, d1 *= f;
        out[0] = s0 + s1, out[1] = s0 - s1, out[2] = d0, out[3] = d1;
    }
    else
    {
        constexpr int h = N / 2, q = N / 4;
        double s[h], d[h];
        for (int j = 0; j < h; ++j)
        {
            s[j] = x[j] + x[j + h], d[j] = x[j] - x[j + h];
            if constexpr (Scaled)
                s[j] *= f, d[j] *= f;
        }
        double even[h];
        realForward<h, false>(s, even, 1.0);
        out[0] = even[0], out[1] = even[1];
        for (int m = 1; m < q; ++m)
            out[4 * m] = even[2 * m], out[4 * m + 1] = even[2 * m + 1];
        Cx z[q], Z[q];
        z[0] = {d[0], -d[q]};
        for (int j = 1; j < q; ++j)
        {
            if (j == q / 2)
            {
                const double a = d[j] - d[j + q], b = d[j] + d[j + q];
                z[j] = {kSqrtHalf * a, -(kSqrtHalf * b)};
            }
            else
            {
                double c = 0, sn = 0;
                angle(j * 32 / N, c, sn);
                z[j] = {d[j] * c - d[j + q] * sn, -(d[j] * sn + d[j + q] * c)};
            }
        }
        smallDft<q>(z, Z);
        for (int p = 0; p < q; ++p)
        {
            const int k = 4 * p + 1;
            if (k < h)
                out[2 * k] = Z[p].r, out[2 * k + 1] = Z[p].i;
            else
                out[2 * (N - k)] = Z[p].r, out[2 * (N - k) + 1] = -Z[p].i;
        }
    }
}

// Real inverse of a packed spectrum of N points; Scaled multiplies the first-stage values by f.
template <int N, bool Scaled>
inline void realInverse(const double* X, double* y, double f)
{
    if constexpr (N == 1)
        y[0] = Scaled ? X[0] * f : X[0];
    else if constexpr (N == 2)
    {
        double s = X[0] + X[1], d = X[0] - X[1];
        if constexpr (Scaled)
            s *= f, d *= f;
        y[0] = s, y[1] = d;
    }
    else if constexpr (N == 4)
    {
        double s = X[0] + X[1], d = X[0] - X[1], r = X[2] + X[2], i = X[3] + X[3];
        if constexpr (Scaled)
            s *= f, d *= f, r *= f, i *= f;
        y[0] = s + r, y[1] = d - i, y[2] = s - r, y[3] = d + i;
    }
    else
    {
        constexpr int h = N / 2, q = N / 4, e = N / 8;
        // Even part: the half spectrum of the even bins.
        double half[h], E[h];
        half[0] = X[0], half[1] = X[1];
        for (int m = 1; m < q; ++m)
            half[2 * m] = X[4 * m], half[2 * m + 1] = X[4 * m + 1];
        realInverse<h, Scaled>(half, E, f);
        // Odd part: Z[p] = X[4p+1], Z[p+e] = conj X[N/2 - 4p - 1]; the first stage pairs them.
        Cx sum[e], dif[e];
        for (int p = 0; p < e; ++p)
        {
            const int k = 4 * p + 1, mk = h - k;
            sum[p] = {X[2 * k] + X[2 * mk], X[2 * k + 1] - X[2 * mk + 1]};
            dif[p] = {X[2 * k] - X[2 * mk], X[2 * k + 1] + X[2 * mk + 1]};
            if constexpr (Scaled)
                sum[p] = scaled(sum[p], f), dif[p] = scaled(dif[p], f);
        }
        double O[h];
        if constexpr (N == 8)
        {
            const Cx w0 = sum[0], g = dif[0];
            O[0] = w0.r + w0.r, O[2] = -(w0.i + w0.i);
            O[1] = kSqrt2 * (g.r - g.i), O[3] = -(kSqrt2 * (g.r + g.i));
        }
        else if constexpr (N == 16)
        {
            // Inverse 4-point of Z: a = sum[0], b = dif[0], c = sum[1], d = dif[1].
            Cx zeta[4];
            zeta[0] = sum[0] + sum[1], zeta[2] = sum[0] - sum[1];
            zeta[1] = plusSig<true>(dif[0], dif[1]), zeta[3] = minusSig<true>(dif[0], dif[1]);
            for (int j = 0; j < 4; ++j)
            {
                if (j == 2)
                {
                    O[2] = kSqrt2 * (zeta[2].r - zeta[2].i), O[6] = -(kSqrt2 * (zeta[2].r + zeta[2].i));
                    continue;
                }
                Cx w = zeta[j];
                if (j != 0)
                {
                    double c = 0, s = 0;
                    angle(2 * j, c, s);
                    w = {zeta[j].r * c - zeta[j].i * s, zeta[j].r * s + zeta[j].i * c};
                }
                O[j] = w.r + w.r, O[j + 4] = -(w.i + w.i);
            }
        }
        else
        {
            // 32 points: inverse 4-point transforms of the even and the odd Z, merged with the rotations.
            // First stage: sum/dif[p] pair Z[p] with Z[p + 4].
            Cx U[4], W[4];
            U[0] = sum[0] + sum[2], U[2] = sum[0] - sum[2];
            U[1] = plusSig<true>(dif[0], dif[2]), U[3] = minusSig<true>(dif[0], dif[2]);
            W[0] = sum[1] + sum[3], W[2] = sum[1] - sum[3];
            W[1] = plusSig<true>(dif[1], dif[3]), W[3] = minusSig<true>(dif[1], dif[3]);
            for (int k = 0; k < 4; ++k)
            {
                Cx P = U[k], T = W[k];
                if (k != 0)
                {
                    double c = 0, s = 0;
                    angle(k, c, s);
                    P = {U[k].r * c - U[k].i * s, U[k].r * s + U[k].i * c};
                    angle(5 * k, c, s);
                    T = {W[k].r * c - W[k].i * s, W[k].r * s + W[k].i * c};
                }
                const Cx w = P + T, g = P - T;
                O[k] = w.r + w.r, O[k + 8] = -(w.i + w.i);
                O[k + 4] = kSqrt2 * (g.r - g.i), O[k + 12] = -(kSqrt2 * (g.r + g.i));
            }
        }
        for (int j = 0; j < h; ++j)
            y[j] = E[j] + O[j], y[j + h] = E[j] - O[j];
    }
}

} // namespace

// ---- Members

void real0(const double* src, double* dst) { realForward<1, false>(src, dst, 1.0); }
void real1(const double* src, double* dst) { realForward<2, false>(src, dst, 1.0); }
void realScaled0(const double* src, double* dst, double f) { realForward<1, true>(src, dst, f); }
void realScaled1(const double* src, double* dst, double f) { realForward<2, true>(src, dst, f); }

#define ULM_REAL_MEMBERS(k, n)                                                                                      \
    void realFwd##k(const double* src, double* dst) { realForward<n, false>(src, dst, 1.0); }                     \
    void realFwdScaled##k(const double* src, double* dst, double f) { realForward<n, true>(src, dst, f); }        \
    void realInv##k(const double* src, double* dst) { realInverse<n, false>(src, dst, 1.0); }                     \
    void realInvScaled##k(const double* src, double* dst, double f) { realInverse<n, true>(src, dst, f); }
ULM_REAL_MEMBERS(2, 4)
ULM_REAL_MEMBERS(3, 8)
ULM_REAL_MEMBERS(4, 16)
ULM_REAL_MEMBERS(5, 32)
#undef ULM_REAL_MEMBERS

void cplx0(const double* src, double* dst)
{
    dst[0] = src[0], dst[1] = src[1];
}

void cplxScaled0(const double* src, double* dst, double f)
{
    dst[0] = src[0] * f, dst[1] = src[1] * f;
}

// The 2-point members read both inputs, write the second output, then read the first input again.
void cplx1(const double* src, double* dst)
{
    const double r0 = src[0], i0 = src[1], r1 = src[2], i1 = src[3];
    dst[2] = r0 - r1, dst[3] = i0 - i1;
    dst[0] = src[0] + r1, dst[1] = src[1] + i1;
}

void cplxScaled1(const double* src, double* dst, double f)
{
    const double r0 = src[0], i0 = src[1], r1 = src[2], i1 = src[3];
    dst[2] = (r0 - r1) * f, dst[3] = (i0 - i1) * f;
    dst[0] = (src[0] + r1) * f, dst[1] = (src[1] + i1) * f;
}

#define ULM_COMPLEX_MEMBERS(k)                                                                                      \
    void cplxFwd##k(const double* src, double* dst) { complexMember<k, false, false>(src, dst, nullptr); }         \
    void cplxInv##k(const double* src, double* dst) { complexMember<k, true, false>(src, dst, nullptr); }          \
    void cplxFwdScaled##k(const double* src, double* dst, double f) { complexMember<k, false, true>(src, dst, &f); } \
    void cplxInvScaled##k(const double* src, double* dst, double f) { complexMember<k, true, true>(src, dst, &f); }
ULM_COMPLEX_MEMBERS(2)
ULM_COMPLEX_MEMBERS(3)
ULM_COMPLEX_MEMBERS(4)
ULM_COMPLEX_MEMBERS(5)
#undef ULM_COMPLEX_MEMBERS

// ---- Tables, indexed by log2 of the point count

const Codelet realFwdCodelets[6] = {real0, real1, realFwd2, realFwd3, realFwd4, realFwd5};
const ScaledCodelet realFwdScaledCodelets[6] = {realScaled0,    realScaled1,    realFwdScaled2,
                                                realFwdScaled3, realFwdScaled4, realFwdScaled5};
const Codelet realInvCodelets[6] = {real0, real1, realInv2, realInv3, realInv4, realInv5};
const ScaledCodelet realInvScaledCodelets[6] = {realScaled0,    realScaled1,    realInvScaled2,
                                                realInvScaled3, realInvScaled4, realInvScaled5};
const Codelet cplxFwdCodelets[6] = {cplx0, cplx1, cplxFwd2, cplxFwd3, cplxFwd4, cplxFwd5};
const ScaledCodelet cplxFwdScaledCodelets[6] = {cplxScaled0,    cplxScaled1,    cplxFwdScaled2,
                                                cplxFwdScaled3, cplxFwdScaled4, cplxFwdScaled5};
const Codelet cplxInvCodelets[6] = {cplx0, cplx1, cplxInv2, cplxInv3, cplxInv4, cplxInv5};
const ScaledCodelet cplxInvScaledCodelets[6] = {cplxScaled0,    cplxScaled1,    cplxInvScaled2,
                                                cplxInvScaled3, cplxInvScaled4, cplxInvScaled5};

} // namespace ulm::dsp::ULM_SSE_BUILD

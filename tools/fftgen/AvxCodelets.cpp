// The AVX build's codelets, written as straight-line code from the expression graph. Each member follows its
// build's data flow step by step (splits, passes, where a twiddle is a full product of four multiplications,
// a two-product rotation by an eighth turn or a free quarter turn, and where a scaled member multiplies), so
// the values it rounds are the ones that data flow rounds.
#include "AvxCodelets.h"

#include "ExprGraph.h"

namespace fftgen {

namespace {

// cos and sin of j*pi/32, j = 0..8: the first-octant constants. sin(pi/16) and sin(3pi/32) are those of the
// angle taken with pi rounded to double, one unit in the last place below the correctly rounded sines.
const double kOctantCos[9] = {1.0, 0.9951847266721969, 0.9807852804032304, 0.9569403357322088, 0.9238795325112867,
                              0.881921264348355, 0.8314696123025452, 0.773010453362737, 0.7071067811865476};
const double kOctantSin[9] = {0.0, 0.0980171403295606, 0.19509032201612825, 0.29028467725446233,
                              0.3826834323650898, 0.47139673682599764, 0.5555702330196022, 0.6343932841636455,
                              0.7071067811865476};
const double kSqrtHalf = 0.7071067811865476;

// cos and sin of 2*pi*m/N (N divides 64*m), reduced to the first octant by symmetry.
void twiddleAngle(int m, int N, double& c, double& s)
{
    const int a = ((64 * m / N) % 64 + 64) % 64;  // in units of pi/32
    const int q = a / 16, r = a % 16;
    const double cr = r <= 8 ? kOctantCos[r] : kOctantSin[16 - r];
    const double sr = r <= 8 ? kOctantSin[r] : kOctantCos[16 - r];
    switch (q)
    {
    case 0: c = cr, s = sr; break;
    case 1: c = -sr, s = cr; break;
    case 2: c = -cr, s = -sr; break;
    default: c = sr, s = -cr; break;
    }
}

class Flow
{
public:
    Flow(Graph& g, bool inverse) : g(g), inv(inverse) {}

    // x * W_N^m (forward) or x * conj(W_N^m) (inverse) as four products: (a*c + b*s, b*c - a*s), the inverse
    // subtracting the second product instead of adding it.
    Cx fullTwiddle(Cx x, int m, int N)
    {
        double c, s;
        twiddleAngle(m, N, c, s);
        const int C = g.constant(c), S = g.constant(s);
        const int ac = g.mul(x.re, C), bs = g.mul(x.im, S), bc = g.mul(x.im, C), as = g.mul(x.re, S);
        if (!inv)
            return {g.add(ac, bs), g.sub(bc, as)};
        return {g.sub(ac, bs), g.add(bc, as)};
    }
    // -i*x forward, +i*x inverse: no multiplication.
    Cx quarter(Cx x) { return inv ? Cx{g.neg(x.im), x.re} : Cx{x.im, g.neg(x.re)}; }
    // x * W_8^m (conj inverse) for m = 1, 3 by the two-product rotation: p = a*h, q = b*h.
    Cx eighth(Cx x, int m)
    {
        const int h = g.constant(kSqrtHalf);
        const int p = g.mul(x.re, h), q = g.mul(x.im, h);
        if (!inv)
            return m == 1 ? Cx{g.add(p, q), g.sub(q, p)} : Cx{g.sub(q, p), g.neg(g.add(p, q))};
        return m == 1 ? Cx{g.sub(p, q), g.add(p, q)} : Cx{g.neg(g.add(p, q)), g.sub(p, q)};
    }

    // The 4-point butterfly; the scale, when given, multiplies its first-layer sums and differences.
    std::vector<Cx> four(const std::vector<Cx>& x, int f = -1)
    {
        const Cx a = scale(cadd(g, x[0], x[2]), f), b = scale(csub(g, x[0], x[2]), f);
        const Cx c = scale(cadd(g, x[1], x[3]), f), d = quarter(scale(csub(g, x[1], x[3]), f));
        return {cadd(g, a, c), cadd(g, b, d), csub(g, a, c), csub(g, b, d)};
    }
    // 8 points split 4 x 2 (inputs by parity), W_8 and W_8^3 as full products.
    std::vector<Cx> eightByParity(const std::vector<Cx>& x)
    {
        const std::vector<Cx> a = four({x[0], x[2], x[4], x[6]});
        const std::vector<Cx> b = four({x[1], x[3], x[5], x[7]});
        std::vector<Cx> out(8);
        for (int k = 0; k < 4; ++k)
        {
            const Cx t = k == 0 ? b[0] : k == 2 ? quarter(b[2]) : fullTwiddle(b[k], k, 8);
            out[k] = cadd(g, a[k], t);
            out[k + 4] = csub(g, a[k], t);
        }
        return out;
    }
    // 8 points split by halves: g = y_m + y_(m+4), h = (y_m - y_(m+4)) * W_8^m by rotation; g gives the even
    // outputs, h the odd ones.
    std::vector<Cx> eightByHalves(const std::vector<Cx>& y)
    {
        std::vector<Cx> gs(4), hs(4);
        for (int m = 0; m < 4; ++m)
        {
            gs[m] = cadd(g, y[m], y[m + 4]);
            const Cx d = csub(g, y[m], y[m + 4]);
            hs[m] = m == 0 ? d : m == 2 ? quarter(d) : eighth(d, m);
        }
        const std::vector<Cx> G = four(gs), H = four(hs);
        std::vector<Cx> out(8);
        for (int q = 0; q < 4; ++q)
            out[2 * q] = G[q], out[2 * q + 1] = H[q];
        return out;
    }
    // N = N1 x N2: column transforms of N1 points, twiddles W_N^(u*k), row transforms of N2 points.
    std::vector<Cx> twoPass(const std::vector<Cx>& x, int N1, int N2)
    {
        const int N = N1 * N2;
        std::vector<std::vector<Cx>> Y(N1, std::vector<Cx>(N2));
        for (int u = 0; u < N2; ++u)
        {
            std::vector<Cx> col(N1);
            for (int t = 0; t < N1; ++t)
                col[t] = x[N2 * t + u];
            const std::vector<Cx> r = sub(col);
            for (int k = 0; k < N1; ++k)
                Y[k][u] = r[k];
        }
        for (int k = 0; k < N1; ++k)
            for (int u = 0; u < N2; ++u)
            {
                const int uk = u * k;
                if (uk == 0)
                    continue;
                Y[k][u] = 4 * uk == N ? quarter(Y[k][u]) : fullTwiddle(Y[k][u], uk, N);
            }
        std::vector<Cx> out(N);
        for (int k = 0; k < N1; ++k)
        {
            const std::vector<Cx> r = sub(Y[k]);
            for (int l = 0; l < N2; ++l)
                out[k + N1 * l] = r[l];
        }
        return out;
    }
    // The complex transform of a codelet of x.size() points.
    std::vector<Cx> complexTransform(const std::vector<Cx>& x)
    {
        switch (x.size())
        {
        case 1: return x;
        case 2: return {cadd(g, x[0], x[1]), csub(g, x[0], x[1])};
        case 4: return four(x);
        case 8: return eightByParity(x);
        case 16: return twoPass(x, 4, 4);
        case 32: return twoPass(x, 4, 8);
        default: return twoPass(x, 8, 8);
        }
    }

    // Real forward to the packed spectrum by halves; f >= 0 scales the first layer s and d.
    std::vector<int> realForward(const std::vector<int>& x, int f)
    {
        const int n = int(x.size());
        if (n == 1)
            return {scale(x[0], f)};
        if (n == 2)
            return {scale(g.add(x[0], x[1]), f), scale(g.sub(x[0], x[1]), f)};
        std::vector<int> s(n / 2), d(n / 2);
        for (int j = 0; j < n / 2; ++j)
        {
            s[j] = scale(g.add(x[j], x[j + n / 2]), f);
            d[j] = scale(g.sub(x[j], x[j + n / 2]), f);
        }
        const std::vector<int> even = realForward(s, -1);
        std::vector<Cx> z(n / 4);
        for (int j = 0; j < n / 4; ++j)
        {
            const int dj = d[j], dq = d[j + n / 4];
            if (j == 0)
                z[j] = {dj, g.neg(dq)};
            else if (8 * j == n)
            {
                const int h = g.constant(kSqrtHalf);
                z[j] = {g.mul(g.sub(dj, dq), h), g.neg(g.mul(g.add(dj, dq), h))};
            }
            else
                z[j] = fullTwiddle({dj, g.neg(dq)}, j, n);
        }
        const std::vector<Cx> Z = n == 32 ? eightByParity(z) : complexTransform(z);
        std::vector<int> out(n);
        out[0] = even[0];
        out[1] = even[1];
        for (int b = 1; b < n / 2; ++b)
        {
            Cx v;
            if (b % 2 == 0)
                v = {even[b], even[b + 1]};  // bin b/2 of the half spectrum sits at position b
            else if (b % 4 == 1)
                v = Z[b / 4];
            else
            {
                const Cx c = Z[(n - 1 - b) / 4];
                v = {c.re, g.neg(c.im)};
            }
            out[2 * b] = v.re;
            out[2 * b + 1] = v.im;
        }
        return out;
    }

    // Real inverse of a packed spectrum by halves; f >= 0 scales the first layer of the even and odd parts.
    std::vector<int> realInverse(const std::vector<int>& p, int f)
    {
        const int n = int(p.size());
        if (n == 1)
            return {scale(p[0], f)};
        if (n == 2)
            return {scale(g.add(p[0], p[1]), f), scale(g.sub(p[0], p[1]), f)};
        std::vector<int> half(n / 2);
        half[0] = p[0];
        half[1] = p[1];
        for (int m = 1; m < n / 4; ++m)
            half[2 * m] = p[4 * m], half[2 * m + 1] = p[4 * m + 1];
        const std::vector<int> E = realInverse(half, f);
        const int q = n / 4;
        std::vector<Cx> Z(q);
        for (int k = 0; k < q; ++k)
        {
            const int b = 4 * k + 1;
            Z[k] = b < n / 2 ? Cx{p[2 * b], p[2 * b + 1]} : Cx{p[2 * (n - b)], g.neg(p[2 * (n - b) + 1])};
        }
        std::vector<int> O(n / 2);
        const auto twice = [&](int v) { return g.add(v, v); };
        if (q == 1)
        {
            O[0] = scale(twice(Z[0].re), f);
            O[1] = g.neg(scale(twice(Z[0].im), f));
        }
        else if (q == 8)
            oddOf32(Z, f, O);
        else
        {
            const std::vector<Cx> zeta =
                q == 2 ? std::vector<Cx>{scale(cadd(g, Z[0], Z[1]), f), scale(csub(g, Z[0], Z[1]), f)} : four(Z, f);
            for (int j = 0; j < q; ++j)
            {
                if (8 * j == n)
                {
                    // The eighth turn sums first and doubles by sqrt(2): 2*sqrt(1/2)*(a -/+ b).
                    const int r2 = g.constant(2 * kSqrtHalf);
                    O[j] = g.mul(g.sub(zeta[j].re, zeta[j].im), r2);
                    O[j + q] = g.neg(g.mul(g.add(zeta[j].re, zeta[j].im), r2));
                    continue;
                }
                const Cx w = j == 0 ? zeta[0] : fullTwiddle(zeta[j], j, n);
                O[j] = twice(w.re);
                O[j + q] = g.neg(twice(w.im));
            }
        }
        std::vector<int> out(n);
        for (int j = 0; j < n / 2; ++j)
        {
            out[j] = g.add(E[j], O[j]);
            out[j + n / 2] = g.sub(E[j], O[j]);
        }
        return out;
    }

private:
    // The odd part of the 32-point inverse: the 8-point inverse transform merged with the rotations.
    void oddOf32(const std::vector<Cx>& Z, int f, std::vector<int>& O)
    {
        const std::vector<Cx> U = four({Z[0], Z[2], Z[4], Z[6]}, f);
        const std::vector<Cx> V = four({Z[1], Z[3], Z[5], Z[7]}, f);
        const int r2 = g.constant(2 * kSqrtHalf);
        for (int k = 0; k < 4; ++k)
        {
            const Cx P = k == 0 ? U[0] : fullTwiddle(U[k], k, 32);
            const Cx Q = k == 0 ? V[0] : fullTwiddle(V[k], 5 * k, 32);
            const Cx w = cadd(g, P, Q);
            const Cx G = csub(g, P, Q);
            O[k] = g.add(w.re, w.re);
            O[k + 8] = g.neg(g.add(w.im, w.im));
            O[k + 4] = g.mul(g.sub(G.re, G.im), r2);
            O[k + 12] = g.neg(g.mul(g.add(G.re, G.im), r2));
        }
    }
    int scale(int v, int f) { return f >= 0 ? g.mul(v, f) : v; }
    Cx scale(Cx v, int f) { return {scale(v.re, f), scale(v.im, f)}; }
    std::vector<Cx> sub(const std::vector<Cx>& x) { return x.size() == 4 ? four(x) : eightByHalves(x); }

    Graph& g;
    bool inv;
};

// Complex members of 8 to 64 points in 256-bit registers of two neighbouring points. From 16 points: pass 1 for two
// columns side by side, the twiddles of two columns per register, the halves exchanged between pairs of
// registers, then pass 2 for two rows side by side, so every load and store moves two points.
class VecFlow
{
public:
    VecFlow(std::ostream& os, bool inverse) : os(os), inv(inverse) {}

    std::string tmp(const std::string& expr)
    {
        const std::string name = "v" + std::to_string(next++);
        os << "    const __m256d " << name << " = " << expr << ";\n";
        return name;
    }
    std::string add(const std::string& a, const std::string& b) { return tmp("_mm256_add_pd(" + a + ", " + b + ")"); }
    std::string sub(const std::string& a, const std::string& b) { return tmp("_mm256_sub_pd(" + a + ", " + b + ")"); }
    std::string swap(const std::string& z) { return tmp("_mm256_permute_pd(" + z + ", 0x5)"); }
    // -i*z forward: the real parts negated, then re and im exchanged; +i*z inverse: exchanged, then negated.
    std::string quarter(const std::string& z)
    {
        if (!inv)
            return swap(tmp("_mm256_xor_pd(" + z + ", realSign())"));
        return tmp("_mm256_xor_pd(" + swap(z) + ", realSign())");
    }
    // The two-product eighth turn W_8^m (conj inverse), m = 1 or 3: p = a*h, q = b*h.
    std::string eighth(const std::string& z, int m)
    {
        const std::string pq = tmp("_mm256_mul_pd(" + z + ", sqrtHalf())");
        const std::string qp = swap(pq);
        const auto sum = [&] { return add(pq, qp); };      // (p + q, q + p)
        const auto pMinusQ = [&] { return sub(pq, qp); };  // (p - q, q - p)
        const auto qMinusP = [&] { return sub(qp, pq); };  // (q - p, p - q)
        const auto negSum = [&] { return tmp("_mm256_xor_pd(" + sum() + ", allSign())"); };
        const auto blend = [&](const std::string& re, const std::string& im) {
            return tmp("_mm256_blend_pd(" + re + ", " + im + ", 0xa)");
        };
        if (!inv)
        {
            if (m == 1)
                return blend(sum(), pMinusQ());
            return blend(qMinusP(), negSum());
        }
        if (m == 1)
            return blend(pMinusQ(), sum());
        return blend(negSum(), qMinusP());
    }
    // Two twiddles W_N^m0 and W_N^m1 (conj inverse), one per half, as four products each.
    std::string twiddle(const std::string& z, int m0, int m1, int N)
    {
        double c0, s0, c1, s1;
        twiddleAngle(m0, N, c0, s0);
        twiddleAngle(m1, N, c1, s1);
        const std::string C = "_mm256_setr_pd(" + literal(c0) + ", " + literal(c0) + ", " + literal(c1) + ", " +
                              literal(c1) + ")";
        const std::string S = "_mm256_setr_pd(" + literal(s0) + ", " + literal(-s0) + ", " + literal(s1) + ", " +
                              literal(-s1) + ")";
        const std::string zc = tmp("_mm256_mul_pd(" + z + ", " + C + ")");
        const std::string ws = tmp("_mm256_mul_pd(" + swap(z) + ", " + S + ")");
        return inv ? sub(zc, ws) : add(zc, ws);
    }

    std::vector<std::string> four(const std::vector<std::string>& x)
    {
        const std::string a = add(x[0], x[2]), b = sub(x[0], x[2]);
        const std::string c = add(x[1], x[3]), d = quarter(sub(x[1], x[3]));
        return {add(a, c), add(b, d), sub(a, c), sub(b, d)};
    }
    std::vector<std::string> eightByHalves(const std::vector<std::string>& y)
    {
        std::vector<std::string> gs(4), hs(4);
        for (int m = 0; m < 4; ++m)
        {
            gs[m] = add(y[m], y[m + 4]);
            const std::string d = sub(y[m], y[m + 4]);
            hs[m] = m == 0 ? d : m == 2 ? quarter(d) : eighth(d, m);
        }
        const std::vector<std::string> G = four(gs), H = four(hs);
        std::vector<std::string> out(8);
        for (int q = 0; q < 4; ++q)
            out[2 * q] = G[q], out[2 * q + 1] = H[q];
        return out;
    }
    std::vector<std::string> transform(const std::vector<std::string>& x)
    {
        return x.size() == 4 ? four(x) : eightByHalves(x);
    }

    void twoPass(int N1, int N2, bool scaled)
    {
        const int N = N1 * N2, pairs = N2 / 2;
        // Pass 1: column pairs (u, u + 1), every input loaded before anything is stored.
        std::vector<std::vector<std::string>> x(N1, std::vector<std::string>(pairs));
        for (int t = 0; t < N1; ++t)
            for (int j = 0; j < pairs; ++j)
            {
                const std::string v = tmp("load<Aligned>(src + " + std::to_string(2 * (N2 * t + 2 * j)) + ")");
                x[t][j] = scaled ? tmp("_mm256_mul_pd(" + v + ", scale)") : v;
            }
        std::vector<std::vector<std::string>> Y(N1, std::vector<std::string>(pairs));
        for (int j = 0; j < pairs; ++j)
        {
            std::vector<std::string> col(N1);
            for (int t = 0; t < N1; ++t)
                col[t] = x[t][j];
            const std::vector<std::string> r = transform(col);
            for (int k = 0; k < N1; ++k)
                Y[k][j] = r[k];
        }
        // Twiddles: nothing where both are 1, a quarter turn where both are -i, else four products per half
        // (a half whose twiddle is 1 or -i takes it as constants).
        for (int k = 0; k < N1; ++k)
            for (int j = 0; j < pairs; ++j)
            {
                const int m0 = 2 * j * k, m1 = (2 * j + 1) * k;
                if (m0 == 0 && m1 == 0)
                    continue;
                if (4 * m0 == N && 4 * m1 == N)
                    Y[k][j] = quarter(Y[k][j]);
                else
                    Y[k][j] = twiddle(Y[k][j], m0, m1, N);
            }
        // Rows k and k + 1 side by side: exchange halves between the registers of the two rows.
        for (int kp = 0; kp < N1 / 2; ++kp)
        {
            std::vector<std::string> row(N2);
            for (int j = 0; j < pairs; ++j)
            {
                const std::string& a = Y[2 * kp][j];
                const std::string& b = Y[2 * kp + 1][j];
                row[2 * j] = tmp("_mm256_permute2f128_pd(" + a + ", " + b + ", 0x20)");
                row[2 * j + 1] = tmp("_mm256_permute2f128_pd(" + a + ", " + b + ", 0x31)");
            }
            const std::vector<std::string> r = transform(row);
            for (int l = 0; l < N2; ++l)
                os << "    store<Aligned>(dst + " << 2 * (2 * kp + N1 * l) << ", " << r[l] << ");\n";
        }
    }

    // 8 points split 4 x 2: each register holds an even and an odd input, so the two 4-point transforms run
    // side by side; the odd halves take their twiddles (the even halves 1), then the halves of neighbouring
    // registers are exchanged so that one register holds two neighbouring outputs.
    void eightByParity(bool scaled)
    {
        std::vector<std::string> v(4);
        for (int t = 0; t < 4; ++t)
        {
            const std::string x = tmp("load<Aligned>(src + " + std::to_string(4 * t) + ")");
            v[t] = scaled ? tmp("_mm256_mul_pd(" + x + ", scale)") : x;
        }
        std::vector<std::string> r = four(v);
        for (int k = 1; k < 4; ++k)
            r[k] = twiddle(r[k], 0, k, 8);
        for (int kp = 0; kp < 4; kp += 2)
        {
            const std::string a = tmp("_mm256_permute2f128_pd(" + r[kp] + ", " + r[kp + 1] + ", 0x20)");
            const std::string t = tmp("_mm256_permute2f128_pd(" + r[kp] + ", " + r[kp + 1] + ", 0x31)");
            const std::string low = add(a, t), high = sub(a, t);
            os << "    store<Aligned>(dst + " << 2 * kp << ", " << low << ");\n";
            os << "    store<Aligned>(dst + " << 2 * (kp + 4) << ", " << high << ");\n";
        }
    }

private:
    std::ostream& os;
    bool inv;
    int next = 0;
};

// The 4-point members in 128-bit registers of one point each; the scaled ones multiply their outputs.
void emitFourPointMember(std::ostream& os, const std::string& name, bool inverse, bool scaled)
{
    os << "void " << name << "(const double* src, double* dst" << (scaled ? ", double factor" : "") << ")\n{\n";
    os << "    const __m128d sign = _mm_setr_pd(-0.0, 0.0);\n";
    for (int i = 0; i < 4; ++i)
        os << "    const __m128d x" << i << " = _mm_loadu_pd(src + " << 2 * i << ");\n";
    os << "    const __m128d a = _mm_add_pd(x0, x2);\n    const __m128d b = _mm_sub_pd(x0, x2);\n"
          "    const __m128d c = _mm_add_pd(x1, x3);\n    const __m128d e = _mm_sub_pd(x1, x3);\n";
    if (!inverse)  // -i*e: the real part negated, then the parts exchanged
        os << "    const __m128d n = _mm_xor_pd(e, sign);\n    const __m128d d = _mm_shuffle_pd(n, n, 1);\n";
    else  // +i*e: the parts exchanged, then the new real part negated
        os << "    const __m128d w = _mm_shuffle_pd(e, e, 1);\n    const __m128d d = _mm_xor_pd(w, sign);\n";
    const char* outputs[4] = {"_mm_add_pd(a, c)", "_mm_add_pd(b, d)", "_mm_sub_pd(a, c)", "_mm_sub_pd(b, d)"};
    if (scaled)
        os << "    const __m128d scale = _mm_set1_pd(factor);\n";
    for (int k = 0; k < 4; ++k)
        os << "    const __m128d y" << k << " = " << (scaled ? std::string("_mm_mul_pd(") + outputs[k] + ", scale)" : outputs[k])
           << ";\n";
    for (int k = 0; k < 4; ++k)
        os << "    _mm_storeu_pd(dst + " << 2 * k << ", y" << k << ");\n";
    os << "}\n\n";
}

void emitVectorMember(std::ostream& os, const std::string& name, int order, bool inverse, bool scaled)
{
    const std::string args = std::string("(const double* src, double* dst") + (scaled ? ", double factor" : "") + ")";
    os << "template <bool Aligned>\ninline void " << name << "Body" << args << "\n{\n";
    if (scaled)
        os << "    const __m256d scale = _mm256_set1_pd(factor);\n";
    VecFlow flow(os, inverse);
    if (order == 3)
        flow.eightByParity(scaled);
    else
    {
        const int N1 = order == 6 ? 8 : 4;
        flow.twoPass(N1, (1 << order) / N1, scaled);
    }
    os << "}\n\n";
    const std::string call = std::string("(src, dst") + (scaled ? ", factor" : "") + ")";
    os << "void " << name << args << "\n{\n"
       << "    if (((reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst)) & 31) == 0)\n"
       << "        " << name << "Body<true>" << call << ";\n    else\n        " << name << "Body<false>" << call
       << ";\n}\n\n";
}

void emitMember(std::ostream& os, const std::string& name, bool complex, int order, bool inverse, bool scaled)
{
    if (complex && order >= 3)
    {
        emitVectorMember(os, name, order, inverse, scaled);
        return;
    }
    if (complex && order == 2)
    {
        emitFourPointMember(os, name, inverse, scaled);
        return;
    }
    const int n = 1 << order;
    const int doubles = complex ? 2 * n : n;
    os << "void " << name << "(const double* src, double* dst" << (scaled ? ", double factor" : "") << ")\n{\n";
    Graph g;
    Flow flow(g, inverse);
    const int f = scaled ? g.factor() : -1;
    std::vector<int> out;
    if (!complex)
    {
        std::vector<int> x(n);
        for (int i = 0; i < n; ++i)
            x[i] = g.input(i);
        out = inverse ? flow.realInverse(x, f) : flow.realForward(x, f);
    }
    else
    {
        // Members of 8 points and more scale every input as it is loaded; the smaller ones their outputs
        // (the 1-point member its input, which is the same).
        const bool scaleInputs = scaled && n >= 8;
        std::vector<Cx> x(n);
        for (int i = 0; i < n; ++i)
        {
            x[i] = {g.input(2 * i), g.input(2 * i + 1)};
            if (scaleInputs)
                x[i] = {g.mul(x[i].re, f), g.mul(x[i].im, f)};
        }
        const std::vector<Cx> y = flow.complexTransform(x);
        for (const Cx& v : y)
        {
            const bool scaleOutput = scaled && n < 8;
            out.push_back(scaleOutput ? g.mul(v.re, f) : v.re);
            out.push_back(scaleOutput ? g.mul(v.im, f) : v.im);
        }
    }
    emitScalar(os, g, out, doubles);
    os << "}\n\n";
}

std::string memberName(bool complex, int order, bool inverse, bool scaled)
{
    std::string name = complex ? "cplx" : "real";
    if (order >= 2)
        name += inverse ? "Inv" : "Fwd";
    if (scaled)
        name += "Scaled";
    return name + std::to_string(order);
}

} // namespace

void writeAvxCodelets(std::ostream& os)
{
    os << "// Generated by tools/fftgen: the AVX build's straight-line transforms of 1 to 64 points. Do not edit.\n"
          "#include <immintrin.h>\n\n#include <cstdint>\n\n#include \"avx/Codelets.h\"\n\nnamespace ulm::dsp::avx {\n\n"
          "namespace {\n\n"
          "// Constants as functions, never as statics: a static would be initialised with AVX instructions when\n"
          "// the library loads, on every processor.\n"
          "inline __m256d realSign()\n{\n    return _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0);\n}\n\n"
          "inline __m256d allSign()\n{\n    return _mm256_set1_pd(-0.0);\n}\n\n"
          "inline __m256d sqrtHalf()\n{\n    return _mm256_set1_pd(0.7071067811865476);\n}\n\n"
          "// Two neighbouring points: one 256-bit access when aligned, else one 128-bit access per point.\n"
          "template <bool Aligned>\ninline __m256d load(const double* p)\n{\n"
          "    if constexpr (Aligned)\n        return _mm256_load_pd(p);\n    else\n"
          "        return _mm256_loadu2_m128d(p + 2, p);\n}\n\n"
          "template <bool Aligned>\ninline void store(double* p, __m256d v)\n{\n"
          "    if constexpr (Aligned)\n        _mm256_store_pd(p, v);\n    else\n"
          "        _mm256_storeu2_m128d(p + 2, p, v);\n}\n\n} // namespace\n\n";
    for (int complex = 0; complex < 2; ++complex)
    {
        const int last = complex ? 6 : 5;
        for (int order = 0; order <= last; ++order)
            for (int inv = 0; inv < (order >= 2 ? 2 : 1); ++inv)
                for (int sc = 0; sc < 2; ++sc)
                    emitMember(os, memberName(complex, order, inv, sc), complex, order, inv, sc);
    }
    struct Table
    {
        const char* name;
        bool complex, inverse, scaled;
    };
    const Table tables[] = {
        {"realFwdCodelets", false, false, false}, {"realFwdScaledCodelets", false, false, true},
        {"realInvCodelets", false, true, false},  {"realInvScaledCodelets", false, true, true},
        {"cplxFwdCodelets", true, false, false},  {"cplxFwdScaledCodelets", true, false, true},
        {"cplxInvCodelets", true, true, false},   {"cplxInvScaledCodelets", true, true, true},
    };
    for (const Table& t : tables)
    {
        const int slots = t.complex ? 7 : 6;
        os << "const " << (t.scaled ? "ScaledCodelet" : "Codelet") << " " << t.name << "[" << slots << "] = {";
        for (int order = 0; order < slots; ++order)
            os << (order ? ", " : "") << memberName(t.complex, order, t.inverse, t.scaled);
        os << "};\n";
    }
    os << "\n} // namespace ulm::dsp::avx\n";
}

} // namespace fftgen

// The SSE builds' codelets. Both builds get the same members, operation for operation; only the namespace and
// the header differ. Real members are scalar code from the expression graph; complex members of 4 points and
// more hold one value per 128-bit register and use SSE2 arithmetic and the SSE3 duplicating load only.
//
// The constructions: 8-point transforms form p = sqrt(1/2)*(z1 - z3) and q = sqrt(1/2)*(z1 + z3); the 16-point
// ones take the odd half's first stage from six real multiples of the differences (P1, Q1, P3, Q3, r-, r+)
// and form z0 +/- r-, z4 +/- r+, P1 +/- Q3 and Q1 +/- P3 first; the 32-point ones are a radix-4 step with 20
// full rotations and four 8-point transforms writing X[4m + j]. Real members split once into halves.
#include "SseCodelets.h"

#include "CodeletText.h"

#include <map>

namespace fftgen {

namespace {

const double kSqrt2 = 1.4142135623730951;

struct Target
{
    const char* ns;
    const char* header;
};

const Target kTargets[] = {{"ssse3", "ssse3/Ssse3.h"}, {"sse41", "sse41/Sse41.h"}};

// ---- Real members: scalar expressions

class RealFlow
{
public:
    RealFlow(Graph& g, int factor) : g(g), f(factor) {}

    // A first-stage value, times the factor in a scaled member.
    int first(int v) { return f >= 0 ? g.mul(v, f) : v; }

    // a + sigma*b and a - sigma*b, sigma = -i forward and +i inverse.
    Cx plusSig(bool inv, Cx a, Cx b)
    {
        return inv ? Cx{g.sub(a.re, b.im), g.add(a.im, b.re)} : Cx{g.add(a.re, b.im), g.sub(a.im, b.re)};
    }
    Cx minusSig(bool inv, Cx a, Cx b)
    {
        return inv ? Cx{g.add(a.re, b.im), g.sub(a.im, b.re)} : Cx{g.sub(a.re, b.im), g.add(a.im, b.re)};
    }
    Cx times(Cx a, double c) { return {g.mul(a.re, g.constant(c)), g.mul(a.im, g.constant(c))}; }
    // z * e^(+i*a*pi/16): (re*c - im*s, re*s + im*c).
    Cx rotateUp(Cx z, int a)
    {
        double c, s;
        angle16(a, c, s);
        const int C = g.constant(c), S = g.constant(s);
        return {g.sub(g.mul(z.re, C), g.mul(z.im, S)), g.add(g.mul(z.re, S), g.mul(z.im, C))};
    }

    // Forward complex transform of 2, 4 or 8 points: the odd bins of the real forward members.
    std::vector<Cx> smallDft(const std::vector<Cx>& z)
    {
        const size_t n = z.size();
        if (n == 2)
            return {cadd(g, z[0], z[1]), csub(g, z[0], z[1])};
        if (n == 4)
        {
            const Cx a = cadd(g, z[0], z[2]), b = csub(g, z[0], z[2]);
            const Cx c = cadd(g, z[1], z[3]), d = csub(g, z[1], z[3]);
            return {cadd(g, a, c), plusSig(false, b, d), csub(g, a, c), minusSig(false, b, d)};
        }
        Cx a[4], d[4];
        for (int k = 0; k < 4; ++k)
            a[k] = cadd(g, z[k], z[k + 4]), d[k] = csub(g, z[k], z[k + 4]);
        const Cx e0 = cadd(g, a[0], a[2]), e1 = cadd(g, a[1], a[3]);
        const Cx f0 = csub(g, a[0], a[2]), f1 = csub(g, a[1], a[3]);
        const Cx u = plusSig(false, d[0], d[2]), v = minusSig(false, d[0], d[2]);
        const Cx p = times(csub(g, d[1], d[3]), kSqrtHalf), q = times(cadd(g, d[1], d[3]), kSqrtHalf);
        const Cx pq = plusSig(false, p, q), pmq = minusSig(false, p, q);
        std::vector<Cx> Z(8);
        Z[0] = cadd(g, e0, e1), Z[4] = csub(g, e0, e1);
        Z[2] = plusSig(false, f0, f1), Z[6] = minusSig(false, f0, f1);
        Z[1] = cadd(g, u, pq), Z[5] = csub(g, u, pq), Z[3] = csub(g, v, pmq), Z[7] = cadd(g, v, pmq);
        return Z;
    }

    // N real values to the packed spectrum: one split into sums s and differences d, the even bins from the
    // half-length transform of s, the odd bins from a quarter-length complex transform of the rotated d.
    std::vector<int> forward(const std::vector<int>& x)
    {
        const int n = int(x.size());
        if (n == 1)
            return {first(x[0])};
        if (n == 2)
            return {first(g.add(x[0], x[1])), first(g.sub(x[0], x[1]))};
        if (n == 4)
        {
            const int s0 = first(g.add(x[0], x[2])), s1 = first(g.add(x[1], x[3]));
            const int d0 = first(g.sub(x[0], x[2])), d1 = first(g.sub(x[3], x[1]));
            return {g.add(s0, s1), g.sub(s0, s1), d0, d1};
        }
        const int h = n / 2, q = n / 4;
        std::vector<int> s(h), d(h);
        for (int j = 0; j < h; ++j)
            s[j] = first(g.add(x[j], x[j + h])), d[j] = first(g.sub(x[j], x[j + h]));
        const std::vector<int> even = RealFlow(g, -1).forward(s);
        std::vector<int> out(n);
        out[0] = even[0], out[1] = even[1];
        for (int m = 1; m < q; ++m)
            out[4 * m] = even[2 * m], out[4 * m + 1] = even[2 * m + 1];
        // z[j] = (d[j] - i*d[j + N/4]) * W_N^j.
        std::vector<Cx> z(q);
        z[0] = {d[0], g.neg(d[q])};
        const int half = g.constant(kSqrtHalf);
        for (int j = 1; j < q; ++j)
        {
            if (j == q / 2)
            {
                const int a = g.sub(d[j], d[j + q]), b = g.add(d[j], d[j + q]);
                z[j] = {g.mul(a, half), g.neg(g.mul(b, half))};
                continue;
            }
            double c, sn;
            angle16(j * 32 / n, c, sn);
            const int C = g.constant(c), S = g.constant(sn);
            z[j] = {g.sub(g.mul(d[j], C), g.mul(d[j + q], S)), g.neg(g.add(g.mul(d[j], S), g.mul(d[j + q], C)))};
        }
        const std::vector<Cx> Z = smallDft(z);
        for (int p = 0; p < q; ++p)
        {
            const int k = 4 * p + 1;
            if (k < h)
                out[2 * k] = Z[p].re, out[2 * k + 1] = Z[p].im;
            else
                out[2 * (n - k)] = Z[p].re, out[2 * (n - k) + 1] = g.neg(Z[p].im);
        }
        return out;
    }

    // The packed spectrum back to N real values: the same split run backwards. Doubling is a value added to
    // itself, or sqrt(2) in place of sqrt(1/2) in the eighth-turn rotations.
    std::vector<int> inverse(const std::vector<int>& X)
    {
        const int n = int(X.size());
        if (n == 1)
            return {first(X[0])};
        if (n == 2)
            return {first(g.add(X[0], X[1])), first(g.sub(X[0], X[1]))};
        if (n == 4)
        {
            const int s = first(g.add(X[0], X[1])), d = first(g.sub(X[0], X[1]));
            const int r = first(g.add(X[2], X[2])), i = first(g.add(X[3], X[3]));
            return {g.add(s, r), g.sub(d, i), g.sub(s, r), g.add(d, i)};
        }
        const int h = n / 2, q = n / 4, e = n / 8;
        // Even part: the half spectrum of the even bins, with its own first stage scaled.
        std::vector<int> half(h);
        half[0] = X[0], half[1] = X[1];
        for (int m = 1; m < q; ++m)
            half[2 * m] = X[4 * m], half[2 * m + 1] = X[4 * m + 1];
        const std::vector<int> E = inverse(half);
        // Odd part: bin 4p + 1 paired with its mirror N/2 - 4p - 1.
        std::vector<Cx> sum(e), dif(e);
        for (int p = 0; p < e; ++p)
        {
            const int k = 4 * p + 1, mk = h - k;
            sum[p] = {first(g.add(X[2 * k], X[2 * mk])), first(g.sub(X[2 * k + 1], X[2 * mk + 1]))};
            dif[p] = {first(g.sub(X[2 * k], X[2 * mk])), first(g.add(X[2 * k + 1], X[2 * mk + 1]))};
        }
        const int root2 = g.constant(kSqrt2);
        std::vector<int> O(h);
        // O[j] = 2*Re w, O[j + N/4] = -2*Im w; at the eighth turn from G: sqrt(2)*(Re G -/+ Im G).
        const auto twice = [&](int j, Cx w) {
            O[j] = g.add(w.re, w.re), O[j + q] = g.neg(g.add(w.im, w.im));
        };
        const auto eighth = [&](int j, Cx G) {
            O[j] = g.mul(g.sub(G.re, G.im), root2), O[j + q] = g.neg(g.mul(g.add(G.re, G.im), root2));
        };
        if (n == 8)
        {
            twice(0, sum[0]);
            eighth(1, dif[0]);
        }
        else if (n == 16)
        {
            std::vector<Cx> zeta(4);
            zeta[0] = cadd(g, sum[0], sum[1]), zeta[2] = csub(g, sum[0], sum[1]);
            zeta[1] = plusSig(true, dif[0], dif[1]), zeta[3] = minusSig(true, dif[0], dif[1]);
            twice(0, zeta[0]);
            twice(1, rotateUp(zeta[1], 2));
            eighth(2, zeta[2]);
            twice(3, rotateUp(zeta[3], 6));
        }
        else
        {
            // 32 points: the odd part's 8-point inverse merged with its rotations: U and V are the inverse
            // 4-point transforms of the even and the odd Z, P = U*conj(W^k), T = V*conj(W^5k).
            Cx U[4], V[4];
            U[0] = cadd(g, sum[0], sum[2]), U[2] = csub(g, sum[0], sum[2]);
            U[1] = plusSig(true, dif[0], dif[2]), U[3] = minusSig(true, dif[0], dif[2]);
            V[0] = cadd(g, sum[1], sum[3]), V[2] = csub(g, sum[1], sum[3]);
            V[1] = plusSig(true, dif[1], dif[3]), V[3] = minusSig(true, dif[1], dif[3]);
            for (int k = 0; k < 4; ++k)
            {
                const Cx P = k == 0 ? U[0] : rotateUp(U[k], k);
                const Cx T = k == 0 ? V[0] : rotateUp(V[k], 5 * k);
                twice(k, cadd(g, P, T));
                eighth(k + 4, csub(g, P, T));
            }
        }
        std::vector<int> y(n);
        for (int j = 0; j < h; ++j)
            y[j] = g.add(E[j], O[j]), y[j + h] = g.sub(E[j], O[j]);
        return y;
    }

private:
    Graph& g;
    int f;
};

// ---- Complex members: one value per register

class VecFlow : public VecText
{
public:
    VecFlow(std::ostream& os, bool inverse) : VecText(os), inv(inverse) {}

    std::string times(const std::string& z, double c)
    {
        return tmp("_mm_mul_pd(" + z + ", _mm_set1_pd(" + literal(c) + "))");
    }
    // i*z: the halves exchanged and the new lower half negated with the sign mask.
    std::string timesI(const std::string& z)
    {
        auto it = iTimes.find(z);
        if (it == iTimes.end())
            it = iTimes.emplace(z, tmp("_mm_xor_pd(_mm_shuffle_pd(" + z + ", " + z + ", 1), sign)")).first;
        return it->second;
    }
    // a + sigma*b and a - sigma*b, sigma = -i forward and +i inverse.
    std::string addSig(const std::string& a, const std::string& b) { return inv ? add(a, timesI(b)) : sub(a, timesI(b)); }
    std::string subSig(const std::string& a, const std::string& b) { return inv ? sub(a, timesI(b)) : add(a, timesI(b)); }
    // z * w^a, w = e^(-i*pi/16) forward and its conjugate inverse: (re, im)*(c, c) + (im, re)*(s, -s).
    std::string rotate(const std::string& z, int a)
    {
        double c, s;
        angle16(a, c, s);
        const std::string lo = literal(inv ? -s : s), hi = literal(inv ? s : -s);
        return tmp("_mm_add_pd(_mm_mul_pd(" + z + ", _mm_set1_pd(" + literal(c) + ")), _mm_mul_pd(_mm_shuffle_pd(" + z +
                   ", " + z + ", 1), _mm_set_pd(" + hi + ", " + lo + ")))");
    }

    std::vector<std::string> dft4(const std::vector<std::string>& x)
    {
        const std::string a = add(x[0], x[2]), b = sub(x[0], x[2]);
        const std::string c = add(x[1], x[3]), d = sub(x[1], x[3]);
        return {add(a, c), addSig(b, d), sub(a, c), subSig(b, d)};
    }

    // quarterOnX4: x[4] still owes its factor sigma, which the first stage takes as a sum or difference with
    // sigma (the radix-4 step's w^8 for the third transform).
    std::vector<std::string> dft8(const std::vector<std::string>& x, bool quarterOnX4 = false)
    {
        std::string a[4], z[4];
        for (int k = 0; k < 4; ++k)
            if (k == 0 && quarterOnX4)
                a[0] = addSig(x[0], x[4]), z[0] = subSig(x[0], x[4]);
            else
                a[k] = add(x[k], x[k + 4]), z[k] = sub(x[k], x[k + 4]);
        std::vector<std::string> X(8);
        const std::string e0 = add(a[0], a[2]), e1 = add(a[1], a[3]);
        const std::string f0 = sub(a[0], a[2]), f1 = sub(a[1], a[3]);
        X[0] = add(e0, e1), X[4] = sub(e0, e1);
        X[2] = addSig(f0, f1), X[6] = subSig(f0, f1);
        const std::string u = addSig(z[0], z[2]), v = subSig(z[0], z[2]);
        const std::string p = times(sub(z[1], z[3]), kSqrtHalf), q = times(add(z[1], z[3]), kSqrtHalf);
        const std::string pq = addSig(p, q), pmq = subSig(p, q);
        X[1] = add(u, pq), X[5] = sub(u, pq), X[3] = sub(v, pmq), X[7] = add(v, pmq);
        return X;
    }

    std::vector<std::string> dft16(const std::vector<std::string>& x)
    {
        std::vector<std::string> a(8), z(8);
        for (int k = 0; k < 8; ++k)
            a[k] = add(x[k], x[k + 8]), z[k] = sub(x[k], x[k + 8]);
        const std::vector<std::string> even = dft8(a);
        std::vector<std::string> X(16);
        for (int m = 0; m < 8; ++m)
            X[2 * m] = even[m];
        const double c = kCos16[2], s = kCos16[6];
        const std::string P1 = sub(times(z[1], c), times(z[5], s)), Q1 = add(times(z[1], s), times(z[5], c));
        const std::string P3 = add(times(z[3], c), times(z[7], s)), Q3 = sub(times(z[3], s), times(z[7], c));
        const std::string rm = times(sub(z[2], z[6]), kSqrtHalf), rp = times(add(z[2], z[6]), kSqrtHalf);
        const std::string z0p = add(z[0], rm), z0m = sub(z[0], rm), z4p = add(z[4], rp), z4m = sub(z[4], rp);
        const std::string pq3p = add(P1, Q3), pq3m = sub(P1, Q3), qp3p = add(Q1, P3), qp3m = sub(Q1, P3);
        // The 4-point inputs: sums of the twiddled first stage (A) and of its twiddled differences (B).
        const std::string A02p = addSig(z0p, z4p), A02m = addSig(z0m, z4m);
        const std::string A13p = addSig(pq3p, qp3p), A13m = addSig(pq3m, qp3m);
        const std::string B02p = subSig(z0m, z4m), B02m = subSig(z0p, z4p);
        const std::string B13p = addSig(qp3m, pq3m), B13m = addSig(qp3p, pq3p);
        X[1] = add(A02p, A13p), X[5] = addSig(A02m, A13m), X[9] = sub(A02p, A13p), X[13] = subSig(A02m, A13m);
        X[3] = add(B02p, B13p), X[7] = addSig(B02m, B13m), X[11] = sub(B02p, B13p), X[15] = subSig(B02m, B13m);
        return X;
    }

    std::vector<std::string> dft32(const std::vector<std::string>& x)
    {
        std::vector<std::vector<std::string>> y(4, std::vector<std::string>(8));
        for (int k = 0; k < 8; ++k)
        {
            const std::string a = add(x[k], x[k + 16]), b = sub(x[k], x[k + 16]);
            const std::string c = add(x[k + 8], x[k + 24]), d = sub(x[k + 8], x[k + 24]);
            y[0][k] = add(a, c), y[1][k] = addSig(b, d), y[2][k] = sub(a, c), y[3][k] = subSig(b, d);
            for (int j = 1; j < 4 && k > 0; ++j)
                if (j != 2 || k != 4)
                    y[j][k] = rotate(y[j][k], j * k);
        }
        std::vector<std::string> X(32);
        for (int j = 0; j < 4; ++j)
        {
            // w^8 = sigma costs no multiplication: the 8-point transform's first stage applies it.
            const std::vector<std::string> t = dft8(y[j], j == 2);
            for (int m = 0; m < 8; ++m)
                X[4 * m + j] = t[m];
        }
        return X;
    }

private:
    bool inv;
    std::map<std::string, std::string> iTimes;
};

void emitComplex(std::ostream& os, const std::string& fn, int order, bool inverse, bool scaled)
{
    if (order <= 1)
    {
        emitSmallComplexMember(os, fn, order, scaled);
        return;
    }
    const int n = 1 << order;
    const std::string body = fn + "Body";
    os << "template <bool Aligned>\n[[gnu::always_inline]] inline void " << body << memberArgs(scaled) << "\n{\n";
    os << "    const __m128d sign = _mm_load_pd(kLowSign);\n";
    if (scaled)
        os << "    const __m128d scale = _mm_loaddup_pd(&factor);\n";
    VecFlow w(os, inverse);
    std::vector<std::string> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = w.tmp("load<Aligned>(src + " + std::to_string(2 * i) + ")");
    const std::vector<std::string> X = n == 4 ? w.dft4(x) : n == 8 ? w.dft8(x) : n == 16 ? w.dft16(x) : w.dft32(x);
    for (int i = 0; i < n; ++i)
        os << "    store<Aligned>(dst + " << 2 * i << ", " << (scaled ? "_mm_mul_pd(" + X[i] + ", scale)" : X[i])
           << ");\n";
    os << "}\n\n";
    emitAlignmentChoice(os, fn, body, scaled);
}

} // namespace

const char* sseBuildHeader(const std::string& ns)
{
    for (const Target& t : kTargets)
        if (ns == t.ns)
            return t.header;
    return nullptr;
}

void writeSseCodelets(std::ostream& os, const std::string& ns)
{
    os << "// Generated by tools/fftgen for the " << ns
       << " build: straight-line transforms of 1 to 32 points. Do not edit.\n"
          "#include <pmmintrin.h>\n\n#include <cstdint>\n#include <cstring>\n\n#include \""
       << sseBuildHeader(ns) << "\"\n\nnamespace ulm::dsp::" << ns
       << " {\n\nnamespace {\n\n"
          "// Only the sign bit of the lower double: exchanging a value's halves and flipping it multiplies by i.\n"
          "alignas(16) constexpr double kLowSign[2] = {-0.0, 0.0};\n\n"
       << kComplexMoves << "} // namespace\n\n";

    const auto real = [&](const std::string& fn, int order, bool inverse, bool scaled) {
        emitRealMember(os, fn, order, scaled, [inverse](Graph& g, const std::vector<int>& in, int f) {
            RealFlow flow(g, f);
            return inverse ? flow.inverse(in) : flow.forward(in);
        });
    };
    real("real0", 0, false, false);
    real("real1", 1, false, false);
    real("realScaled0", 0, false, true);
    real("realScaled1", 1, false, true);
    emitComplex(os, "cplx0", 0, false, false);
    emitComplex(os, "cplx1", 1, false, false);
    emitComplex(os, "cplxScaled0", 0, false, true);
    emitComplex(os, "cplxScaled1", 1, false, true);
    for (int order = 2; order <= 5; ++order)
        for (int inv = 0; inv < 2; ++inv)
            for (int sc = 0; sc < 2; ++sc)
            {
                const std::string role = std::string(inv ? "Inv" : "Fwd") + (sc ? "Scaled" : "") + std::to_string(order);
                real("real" + role, order, inv, sc);
                emitComplex(os, "cplx" + role, order, inv, sc);
            }

    emitCodeletTables(os, "cplx", "");
    os << "\n} // namespace ulm::dsp::" << ns << "\n";
}

} // namespace fftgen

// Writes the FFT kernel library's codelets (straight-line transforms of 1 to 32 points) and its static sine
// table as C++ sources.
//
//   fftgen <codelets.cpp> <sine-table.cpp> <avx-codelets.cpp>
//   fftgen --target <build> <codelets.cpp>     the codelets of one SSE build (ssse3, sse41)
//
// Real members are scalar code built from an expression graph that folds zeros, ones and signs and shares
// common subexpressions; complex members hold one complex value per 128-bit register.
#include "AvxCodelets.h"
#include "CodeletText.h"
#include "ExprGraph.h"
#include "SseCodelets.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace fftgen;

// z * exp(-i*a*pi/16) (forward); the inverse passes -a.
Cx rotate(Graph& g, Cx z, int a)
{
    a = ((a % 32) + 32) % 32;
    if (a % 8 == 4)
    {
        // One eighth turn then quarter turns: (zr + zi, zi - zr) * sqrt(1/2) for exp(-i*pi/4).
        const int h = g.constant(kSqrtHalf);
        Cx t{g.mul(g.add(z.re, z.im), h), g.mul(g.sub(z.im, z.re), h)};
        return rotate(g, t, a - 4);
    }
    if (a % 8 == 0)
    {
        switch (a / 8)
        {
        case 0: return z;
        case 1: return {z.im, g.neg(z.re)};
        case 2: return {g.neg(z.re), g.neg(z.im)};
        default: return {g.neg(z.im), z.re};
        }
    }
    double c, s;
    angle16(a, c, s);
    const int cc = g.constant(c);
    const int ss = g.constant(s);
    return {g.add(g.mul(z.re, cc), g.mul(z.im, ss)), g.sub(g.mul(z.im, cc), g.mul(z.re, ss))};
}

// Complex DFT of x.size() points by radix-2 decimation in frequency; sign -1 forward, +1 inverse.
std::vector<Cx> cdft(Graph& g, const std::vector<Cx>& x, int sign)
{
    const int n = int(x.size());
    if (n == 1)
        return x;
    std::vector<Cx> u(n / 2), v(n / 2);
    for (int k = 0; k < n / 2; ++k)
    {
        u[k] = cadd(g, x[k], x[k + n / 2]);
        v[k] = rotate(g, csub(g, x[k], x[k + n / 2]), sign < 0 ? k * 32 / n : -k * 32 / n);
    }
    const std::vector<Cx> e = cdft(g, u, sign);
    const std::vector<Cx> o = cdft(g, v, sign);
    std::vector<Cx> out(n);
    for (int k = 0; k < n / 2; ++k)
        out[2 * k] = e[k], out[2 * k + 1] = o[k];
    return out;
}

// Real forward transform to the packed spectrum. f >= 0 scales the first-pass values.
std::vector<int> realForward(Graph& g, const std::vector<int>& x, int f)
{
    const int n = int(x.size());
    auto scale = [&](int v) { return f >= 0 ? g.mul(v, f) : v; };
    if (n == 1)
        return {scale(x[0])};
    if (n == 2)
        return {scale(g.add(x[0], x[1])), scale(g.sub(x[0], x[1]))};
    std::vector<int> u(n / 2), v(n / 2);
    for (int k = 0; k < n / 2; ++k)
    {
        u[k] = scale(g.add(x[k], x[k + n / 2]));
        v[k] = scale(g.sub(x[k], x[k + n / 2]));
    }
    const std::vector<int> even = realForward(g, u, -1);
    // Odd bins from a quarter-size complex DFT: with d[k] = (v[k] - i*v[k + N/4])*W^k, bin 4k+1 is D[k] and
    // bin 4k+3 is conj(D[N/4 - 1 - k]).
    std::vector<Cx> d(n / 4);
    for (int k = 0; k < n / 4; ++k)
        d[k] = rotate(g, Cx{v[k], g.neg(v[k + n / 4])}, k * 32 / n);
    const std::vector<Cx> D = cdft(g, d, -1);
    std::vector<int> out(n);
    out[0] = even[0];
    out[1] = even[1];
    for (int j = 1; j < n / 2; ++j)
    {
        Cx value;
        if (j % 4 == 1)
            value = D[j / 4];
        else if (j % 4 == 3)
        {
            const Cx c = D[n / 4 - 1 - j / 4];
            value = Cx{c.re, g.neg(c.im)};
        }
        else
            value = Cx{even[j], even[j + 1]};  // bin j/2 of the half-size spectrum sits at 2*(j/2) = j
        out[2 * j] = value.re;
        out[2 * j + 1] = value.im;
    }
    return out;
}

// Real inverse transform of a packed spectrum. f >= 0 scales the first-pass values.
std::vector<int> realInverse(Graph& g, const std::vector<int>& p, int f)
{
    const int n = int(p.size());
    auto scale = [&](int v) { return f >= 0 ? g.mul(v, f) : v; };
    if (n == 1)
        return {scale(p[0])};
    if (n == 2)
        return {scale(g.add(p[0], p[1])), scale(g.sub(p[0], p[1]))};
    const int two = g.constant(2.0);
    std::vector<int> e(n / 2), o(n / 2);
    e[0] = scale(g.add(p[0], p[1]));
    o[0] = scale(g.sub(p[0], p[1]));
    e[1] = scale(g.mul(two, p[n / 2]));
    o[1] = g.neg(scale(g.mul(two, p[n / 2 + 1])));
    for (int j = 1; j < n / 4; ++j)
    {
        const int ar = p[2 * j], ai = p[2 * j + 1];
        const int br = p[n - 2 * j], bi = p[n - 2 * j + 1];
        const int sRe = scale(g.add(ar, br));
        const int dRe = scale(g.sub(ar, br));
        const int sIm = scale(g.add(ai, bi));
        const int dIm = scale(g.sub(ai, bi));
        e[2 * j] = sRe;
        e[2 * j + 1] = dIm;
        const Cx w = rotate(g, Cx{dRe, sIm}, -j * 32 / n);
        o[2 * j] = w.re;
        o[2 * j + 1] = w.im;
    }
    const std::vector<int> xe = realInverse(g, e, -1);
    const std::vector<int> xo = realInverse(g, o, -1);
    std::vector<int> out(n);
    for (int k = 0; k < n / 2; ++k)
        out[2 * k] = xe[k], out[2 * k + 1] = xo[k];
    return out;
}

void emitReal(std::ostream& os, const std::string& fn, int order, bool inverse, bool scaled)
{
    emitRealMember(os, fn, order, scaled, inverse ? realInverse : realForward);
}

// ---- Complex members: one complex value per __m128d

class VecWriter : public VecText
{
public:
    using VecText::VecText;
    // i*z: the halves exchanged, then the new real half negated.
    std::string mulI(const std::string& z) { return tmp("_mm_xor_pd(_mm_shuffle_pd(" + z + ", " + z + ", 1), kSign)"); }
    // -i*z: the real half negated, then the halves exchanged.
    std::string mulNegI(const std::string& z)
    {
        const std::string t = tmp("_mm_xor_pd(" + z + ", kSign)");
        return tmp("_mm_shuffle_pd(" + t + ", " + t + ", 1)");
    }
    std::string negate(const std::string& z) { return tmp("_mm_sub_pd(_mm_setzero_pd(), " + z + ")"); }

    // z * exp(-i*a*pi/16).
    std::string rotate(const std::string& z, int a)
    {
        a = ((a % 32) + 32) % 32;
        if (a % 8 == 0)
        {
            switch (a / 8)
            {
            case 0: return z;
            case 1: return mulNegI(z);
            case 2: return negate(z);
            default: return mulI(z);
            }
        }
        if (a % 8 == 4)
        {
            // (z -/+ i*z) * (+/-)sqrt(1/2) for the odd eighth turns.
            const std::string iz = mulI(z);
            const bool minus = a == 4 || a == 20;
            const double h = (a == 4 || a == 28) ? kSqrtHalf : -kSqrtHalf;
            const std::string t = minus ? sub(z, iz) : add(z, iz);
            return tmp("_mm_mul_pd(" + t + ", _mm_set1_pd(" + literal(h) + "))");
        }
        double c, s;
        angle16(a, c, s);
        // z*(c, c) + swap(z)*(s, -s)
        const std::string p = tmp("_mm_mul_pd(" + z + ", _mm_set1_pd(" + literal(c) + "))");
        const std::string q = tmp("_mm_mul_pd(_mm_shuffle_pd(" + z + ", " + z + ", 1), _mm_set_pd(" + literal(-s) +
                                  ", " + literal(s) + "))");
        return add(p, q);
    }

    // Transform of x (4, 8 or 16 points), first pass x[n] +/- x[n + N/2]; sign -1 forward.
    std::vector<std::string> dft(const std::vector<std::string>& x, int sign)
    {
        const int n = int(x.size());
        if (n == 4)
        {
            const std::string a = add(x[0], x[2]), b = sub(x[0], x[2]);
            const std::string c = add(x[1], x[3]), d = sub(x[1], x[3]);
            const std::string id = mulI(d);
            return {add(a, c), sign < 0 ? sub(b, id) : add(b, id), sub(a, c), sign < 0 ? add(b, id) : sub(b, id)};
        }
        std::vector<std::string> u(n / 2), v(n / 2);
        for (int k = 0; k < n / 2; ++k)
        {
            u[k] = add(x[k], x[k + n / 2]);
            v[k] = rotate(sub(x[k], x[k + n / 2]), sign < 0 ? k * 32 / n : -k * 32 / n);
        }
        const std::vector<std::string> e = dft(u, sign), o = dft(v, sign);
        std::vector<std::string> out(n);
        for (int k = 0; k < n / 2; ++k)
            out[2 * k] = e[k], out[2 * k + 1] = o[k];
        return out;
    }

    // 32 points: radix-4 first pass, rotations by W^(n*r), then 8-point transforms whose output m is bin 4m + r.
    std::vector<std::string> dft32(const std::vector<std::string>& x, int sign)
    {
        std::vector<std::vector<std::string>> s(4, std::vector<std::string>(8));
        for (int k = 0; k < 8; ++k)
        {
            const std::string a = add(x[k], x[k + 16]), b = sub(x[k], x[k + 16]);
            const std::string c = add(x[k + 8], x[k + 24]), d = sub(x[k + 8], x[k + 24]);
            const std::string id = mulI(d);
            s[0][k] = add(a, c);
            s[2][k] = sub(a, c);
            s[1][k] = sign < 0 ? sub(b, id) : add(b, id);
            s[3][k] = sign < 0 ? add(b, id) : sub(b, id);
        }
        for (int r = 1; r < 4; ++r)
            for (int k = 1; k < 8; ++k)
                s[r][k] = rotate(s[r][k], sign < 0 ? k * r : -k * r);
        std::vector<std::string> out(32);
        for (int r = 0; r < 4; ++r)
        {
            const std::vector<std::string> y = dft(s[r], sign);
            for (int m = 0; m < 8; ++m)
                out[4 * m + r] = y[m];
        }
        return out;
    }

};

void emitComplex(std::ostream& os, const std::string& fn, int order, bool inverse, bool scaled)
{
    const int n = 1 << order;
    if (n <= 2)
    {
        emitSmallComplexMember(os, fn, order, scaled);
        return;
    }
    const std::string args = memberArgs(scaled);
    const std::string body = fn + "Body";
    os << "template <bool Aligned>\ninline void " << body << args << "\n{\n";
    if (scaled)
        os << "    const __m128d scale = _mm_set1_pd(factor);\n";
    VecWriter w(os);
    std::vector<std::string> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = w.tmp("load<Aligned>(src + " + std::to_string(2 * i) + ")");
    const int sign = inverse ? 1 : -1;
    const std::vector<std::string> y = n == 32 ? w.dft32(x, sign) : w.dft(x, sign);
    for (int i = 0; i < n; ++i)
        os << "    store<Aligned>(dst + " << 2 * i << ", " << (scaled ? "_mm_mul_pd(" + y[i] + ", scale)" : y[i])
           << ");\n";
    os << "}\n\n";
    emitAlignmentChoice(os, fn, body, scaled);
}

const char* kHeader =
    "// Generated by tools/fftgen: straight-line transforms of 1 to 32 points. Do not edit.\n"
    "#include <emmintrin.h>\n\n#include <cstdint>\n#include <cstring>\n\n#include \"baseline/Codelets.h\"\n\n"
    "namespace ulm::dsp::baseline {\n\nnamespace {\n\n"
    "// Low half -0.0, high half +0.0: flips the sign of the real part.\n"
    "const __m128d kSign = _mm_set_pd(0.0, -0.0);\n\n";

void writeCodelets(std::ostream& os)
{
    os << kHeader << kComplexMoves << "} // namespace\n\n";
    emitReal(os, "realOrder0", 0, false, false);
    emitReal(os, "realScaledOrder0", 0, false, true);
    emitReal(os, "realOrder1", 1, false, false);
    emitReal(os, "realScaledOrder1", 1, false, true);
    for (int order = 2; order <= 5; ++order)
        for (int inv = 0; inv < 2; ++inv)
            for (int sc = 0; sc < 2; ++sc)
                emitReal(os,
                         std::string("real") + (inv ? "Inv" : "Fwd") + (sc ? "Scaled" : "") + "Order" +
                             std::to_string(order),
                         order, inv, sc);
    emitComplex(os, "complexOrder0", 0, false, false);
    emitComplex(os, "complexScaledOrder0", 0, false, true);
    emitComplex(os, "complexOrder1", 1, false, false);
    emitComplex(os, "complexScaledOrder1", 1, false, true);
    for (int order = 2; order <= 5; ++order)
        for (int inv = 0; inv < 2; ++inv)
            for (int sc = 0; sc < 2; ++sc)
                emitComplex(os,
                            std::string("complex") + (inv ? "Inv" : "Fwd") + (sc ? "Scaled" : "") + "Order" +
                                std::to_string(order),
                            order, inv, sc);
    emitCodeletTables(os, "complex", "Order");
    os << "\n} // namespace ulm::dsp::baseline\n";
}

void writeSineTable(std::ostream& os)
{
    os << "// Generated by tools/fftgen: sin(2*pi*k/1024) for k = 0..256, long-double sines rounded. Do not edit.\n"
          "#include \"DspKernels.h\"\n\nnamespace ulm::dsp {\n\n"
          "const double quarterSineTable[257] = {\n";
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int k = 0; k <= 256; ++k)
    {
        double v = double(std::sin(2.0L * pi * (long double)k / 1024.0L));
        if (k == 0)
            v = 0.0;
        if (k == 256)
            v = 1.0;
        os << "    " << literal(v) << ",\n";
    }
    os << "};\n\n} // namespace ulm::dsp\n";
}

bool writeText(const char* path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
    {
        std::fprintf(stderr, "fftgen: cannot write %s\n", path);
        return false;
    }
    return true;
}

bool writeFile(const char* path, void (*write)(std::ostream&))
{
    std::ostringstream text;
    write(text);
    return writeText(path, text.str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--target")
    {
        const std::string ns = argv[2];
        if (!sseBuildHeader(ns))
        {
            std::fprintf(stderr, "fftgen: no codelet target %s\n", argv[2]);
            return 2;
        }
        std::ostringstream text;
        writeSseCodelets(text, ns);
        return writeText(argv[3], text.str()) ? 0 : 1;
    }
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: fftgen <codelets.cpp> <sine-table.cpp> <avx-codelets.cpp>\n"
                             "       fftgen --target <build> <codelets.cpp>\n");
        return 2;
    }
    return writeFile(argv[1], writeCodelets) && writeFile(argv[2], writeSineTable) &&
                   writeFile(argv[3], writeAvxCodelets)
               ? 0
               : 1;
}

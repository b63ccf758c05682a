// What the generated codelets of the baseline and of the SSE builds share: the constants of the sixteenth
// turns, the complex members' moves on their two alignment paths, the real members as scalar code and the
// complex members of one and two points.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ExprGraph.h"

namespace fftgen {

// cos(j*pi/16) for j = 0..8, as the literals the members hold; sin(j*pi/16) is kCos16[8 - j]. sin(pi/16) is the
// sine taken at the double nearest pi/16.
inline constexpr double kCos16[9] = {1.0, 0.9807852804032304, 0.9238795325112867, 0.8314696123025452,
                                     0.7071067811865476, 0.5555702330196022, 0.3826834323650898,
                                     0.19509032201612825, 0.0};
inline constexpr double kSqrtHalf = 0.7071067811865476;

// cos and sin of a*pi/16 by quadrant, exactly as table values or their negations.
inline void angle16(int a, double& c, double& s)
{
    a = ((a % 32) + 32) % 32;
    const double cr = kCos16[a % 8];
    const double sr = kCos16[8 - a % 8];
    switch (a / 8)
    {
    case 0: c = cr, s = sr; break;
    case 1: c = -sr, s = cr; break;
    case 2: c = -cr, s = -sr; break;
    default: c = sr, s = -cr; break;
    }
}

inline std::string memberArgs(bool scaled)
{
    return std::string("(const double* src, double* dst") + (scaled ? ", double factor" : "") + ")";
}

// One complex value per 16-byte load or store on the aligned path, its two halves apart otherwise.
inline constexpr const char* kComplexMoves =
    "template <bool Aligned>\ninline __m128d load(const double* p)\n{\n"
    "    if constexpr (Aligned)\n        return _mm_load_pd(p);\n    else\n"
    "        return _mm_loadh_pd(_mm_load_sd(p), p + 1);\n}\n\n"
    "template <bool Aligned>\ninline void store(double* p, __m128d v)\n{\n"
    "    if constexpr (Aligned)\n        _mm_store_pd(p, v);\n    else\n    {\n"
    "        _mm_storel_pd(p, v);\n        _mm_storeh_pd(p + 1, v);\n    }\n}\n\n";

// Builds a real member's outputs from its inputs; factor is the factor's node, or -1 in a plain member.
using RealTransform = std::function<std::vector<int>(Graph& g, const std::vector<int>& in, int factor)>;

// A real member of 2^order points. The 2-point members write position 1 first and read src[0] again for
// position 0, so they also run in place; the others load everything before they store.
inline void emitRealMember(std::ostream& os, const std::string& fn, int order, bool scaled,
                           const RealTransform& transform)
{
    const int n = 1 << order;
    os << "void " << fn << memberArgs(scaled) << "\n{\n";
    if (n == 2)
    {
        os << "    const double x1 = src[1];\n";
        if (scaled)
            os << "    dst[1] = (src[0] - x1) * factor;\n    dst[0] = (src[0] + x1) * factor;\n";
        else
            os << "    dst[1] = src[0] - x1;\n    dst[0] = src[0] + x1;\n";
        os << "}\n\n";
        return;
    }
    if (n == 1 && !scaled)
    {
        os << "    std::memcpy(dst, src, sizeof(double));\n}\n\n";
        return;
    }
    Graph g;
    std::vector<int> in(n);
    for (int i = 0; i < n; ++i)
        in[i] = g.input(i);
    const int f = scaled ? g.factor() : -1;
    emitScalar(os, g, transform(g, in, f), n);
    os << "}\n\n";
}

// Complex members of one and two points, on single doubles. The 2-point members write position 1 first and
// read z0 again for position 0.
inline void emitSmallComplexMember(std::ostream& os, const std::string& fn, int order, bool scaled)
{
    os << "void " << fn << memberArgs(scaled) << "\n{\n";
    if (order == 0)
    {
        if (scaled)
            os << "    const double re = src[0] * factor;\n    const double im = src[1] * factor;\n"
                  "    dst[0] = re;\n    dst[1] = im;\n";
        else
            os << "    std::memcpy(dst, src, 2 * sizeof(double));\n";
        os << "}\n\n";
        return;
    }
    os << "    const double re1 = src[2];\n    const double im1 = src[3];\n";
    const std::string f = scaled ? " * factor" : "";
    os << "    dst[2] = (src[0] - re1)" << f << ";\n    dst[3] = (src[1] - im1)" << f << ";\n";
    os << "    dst[0] = (src[0] + re1)" << f << ";\n    dst[1] = (src[1] + im1)" << f << ";\n}\n\n";
}

// Straight-line vector code: each value a new named constant.
class VecText
{
public:
    explicit VecText(std::ostream& os) : os(os) {}
    std::string tmp(const std::string& expr)
    {
        const std::string name = "v" + std::to_string(next++);
        os << "    const __m128d " << name << " = " << expr << ";\n";
        return name;
    }
    std::string add(const std::string& a, const std::string& b) { return tmp("_mm_add_pd(" + a + ", " + b + ")"); }
    std::string sub(const std::string& a, const std::string& b) { return tmp("_mm_sub_pd(" + a + ", " + b + ")"); }

private:
    std::ostream& os;
    int next = 0;
};

// The member itself: the aligned body when src and dst are both 16-byte aligned, else the other one.
inline void emitAlignmentChoice(std::ostream& os, const std::string& fn, const std::string& body, bool scaled)
{
    os << "void " << fn << memberArgs(scaled) << "\n{\n";
    const std::string call = std::string("(src, dst") + (scaled ? ", factor" : "") + ")";
    os << "    if (((reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst)) & 15) == 0)\n";
    os << "        " << body << "<true>" << call << ";\n    else\n        " << body << "<false>" << call << ";\n}\n\n";
}

// The eight tables, slot k holding the member of 2^k points; slots 0 and 1 serve both directions. Members are
// named kind + direction + "Scaled" + infix + k, the tables kind + direction + "Scaled" + "Codelets".
inline void emitCodeletTables(std::ostream& os, const std::string& complexKind, const std::string& infix)
{
    for (const std::string& kind : {std::string("real"), complexKind})
        for (const char* dir : {"Fwd", "Inv"})
            for (const std::string sc : {"", "Scaled"})
            {
                os << "const " << (sc.empty() ? "Codelet " : "ScaledCodelet ") << kind << dir << sc << "Codelets[6] = {"
                   << kind << sc << infix << "0, " << kind << sc << infix << "1";
                for (int k = 2; k <= 5; ++k)
                    os << ", " << kind << dir << sc << infix << k;
                os << "};\n";
            }
}

} // namespace fftgen

/*
 * Each vector kernel is paired with a scalar formula for one element, and the two must leave
 * memory in the same state. The main test fills an arena with random and special values, copies it
 * twice, runs the formula upwards on one copy and the kernel on the other, then compares the whole
 * arenas, so a stray write fails as surely as a wrong result. The destination is also laid over
 * the sources, which makes the order of reads and writes part of what is checked. A second test
 * pins a few edge results with values worked out by hand.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-primitives/VectorKernels.h"

using ulm::SVectorOpContext;
using ulm::VectorOpKernel;
using ulm::vecAbs;
using ulm::vecAdd;
using ulm::vecAdd3;
using ulm::vecAdd3Scaled;
using ulm::vecAdd4;
using ulm::vecAddInPlace;
using ulm::vecAddScalar;
using ulm::vecAddScaled;
using ulm::vecAddValueInPlace;
using ulm::vecClamp;
using ulm::vecCopy;
using ulm::vecDiv;
using ulm::vecMulComplement;
using ulm::vecFillScalar;
using ulm::vecFillValue;
using ulm::vecLerp;
using ulm::vecLerpScalar;
using ulm::vecLerpScaled;
using ulm::vecMax;
using ulm::vecMax3;
using ulm::vecMax4;
using ulm::vecMaxInPlace;
using ulm::vecMin;
using ulm::vecMin3;
using ulm::vecMin4;
using ulm::vecMul;
using ulm::vecMulAddInPlace;
using ulm::vecMulInPlace;
using ulm::vecMulScalar;
using ulm::vecMulScalarAdd;
using ulm::vecMulScalarAddInPlace;
using ulm::vecMulScalarInPlace;
using ulm::vecSqrt;
using ulm::vecSub;
using ulm::vecWeightedSum;
using ulm::vecZero;

namespace {

using Ref = void (*)(const SVectorOpContext&, int32_t);

// A kernel beside its plain ascending element formula. Sources in use: `arrays` of a, b, c, e read element-wise,
// plus the value pointer (a or c) of the kernels that read one or two values.
struct KernelCase
{
    const char* name;
    VectorOpKernel kernel;
    // Counts sources in the fixed order a, b, c, e, so 3 means a, b and c. The test uses it to
    // decide which sources the destination gets laid over.
    int arrays;
    // Adds an overlap target that the array count does not cover. WeightedSum has 2 arrays and
    // 'c', so its destination is tried over a, b and c.
    char valueSource; // 0, 'a' or 'c'
    Ref ref;
};

// A false comparison yields y, so a NaN on either side or a tie of signed zeros gives the second
// operand. Nesting order therefore matters: mx(mx(NaN, 1), 2) is 2, but mx(mx(1, 2), NaN) is NaN.
double mx(double x, double y) { return x > y ? x : y; }
// Same rule as mx: y wins on NaN and on ties, so mn(-0.0, 0.0) is 0.0.
double mn(double x, double y) { return x < y ? x : y; }

// Formulas are compared bit for bit, so their grouping counts: Add3 adds a and b first, then c.
// Regrouping a sum can change the rounding and fail a correct kernel.
const KernelCase kKernels[] = {
    {"Copy", vecCopy, 1, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i]; }},
    {"AddScalar", vecAddScalar, 1, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] + o.s; }},
    {"AddValueInPlace", vecAddValueInPlace, 0, 'a', [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.d[i] + o.a[0]; }},
    {"Add", vecAdd, 2, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] + o.b[i]; }},
    {"AddInPlace", vecAddInPlace, 1, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.d[i] + o.a[i]; }},
    {"Add3", vecAdd3, 3, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] + o.b[i] + o.c[i]; }},
    {"Add4", vecAdd4, 4, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] + o.b[i] + o.c[i] + o.e[i]; }},
    {"MulScalarAdd", vecMulScalarAdd, 2, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] * o.s + o.b[i]; }},
    {"MulScalarAddInPlace", vecMulScalarAddInPlace, 1, 0,
     [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.d[i] + o.a[i] * o.s; }},
    {"Sub", vecSub, 2, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] - o.b[i]; }},
    {"Max", vecMax, 2, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] > o.b[i] ? o.a[i] : o.b[i]; }},
    {"MaxInPlace", vecMaxInPlace, 1, 0,
     [](const SVectorOpContext& o, int32_t i) {
         // Writes only when a is strictly greater, so d survives a tie, a NaN in a, and a NaN of
         // its own.
         if (o.a[i] > o.d[i])
             o.d[i] = o.a[i];
     }},
    {"Max3", vecMax3, 3, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = mx(mx(o.a[i], o.b[i]), o.c[i]); }},
    {"Max4", vecMax4, 4, 0,
     [](const SVectorOpContext& o, int32_t i) { o.d[i] = mx(mx(mx(o.a[i], o.b[i]), o.c[i]), o.e[i]); }},
    {"Min", vecMin, 2, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] < o.b[i] ? o.a[i] : o.b[i]; }},
    {"Min3", vecMin3, 3, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = mn(mn(o.a[i], o.b[i]), o.c[i]); }},
    {"Min4", vecMin4, 4, 0,
     [](const SVectorOpContext& o, int32_t i) { o.d[i] = mn(mn(mn(o.a[i], o.b[i]), o.c[i]), o.e[i]); }},
    {"LerpScalar", vecLerpScalar, 2, 0,
     [](const SVectorOpContext& o, int32_t i) { o.d[i] = (o.a[i] - o.b[i]) * o.s + o.b[i]; }},
    {"WeightedSum", vecWeightedSum, 2, 'c',
     [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] * o.c[0] + o.b[i] * o.c[1]; }},
    {"Lerp", vecLerp, 3, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = (o.a[i] - o.b[i]) * o.c[i] + o.b[i]; }},
    {"LerpScaled", vecLerpScaled, 3, 0,
     [](const SVectorOpContext& o, int32_t i) { o.d[i] = ((o.a[i] - o.b[i]) * o.c[i] + o.b[i]) * o.s; }},
    {"AddScaled", vecAddScaled, 2, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = (o.a[i] + o.b[i]) * o.s; }},
    {"Add3Scaled", vecAdd3Scaled, 3, 0,
     [](const SVectorOpContext& o, int32_t i) { o.d[i] = (o.a[i] + o.b[i] + o.c[i]) * o.s; }},
    {"MulScalar", vecMulScalar, 1, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] * o.s; }},
    {"MulScalarInPlace", vecMulScalarInPlace, 0, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.d[i] * o.s; }},
    {"Mul", vecMul, 2, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] * o.b[i]; }},
    {"MulInPlace", vecMulInPlace, 1, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.d[i] * o.a[i]; }},
    {"MulAddInPlace", vecMulAddInPlace, 2, 0,
     [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.d[i] + o.a[i] * o.b[i]; }},
    {"Div", vecDiv, 2, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] / o.b[i]; }},
    {"MulComplement", vecMulComplement, 2, 0,
     [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[i] * (1.0 - o.b[i]); }},
    {"Abs", vecAbs, 1, 0,
     [](const SVectorOpContext& o, int32_t i) {
         // Clearing bit 63 removes the sign of every input, including -0.0, which a test like x <
         // 0 would miss. The copy through memcpy avoids reading a double through an integer
         // pointer.
         uint64_t bits;
         std::memcpy(&bits, &o.a[i], 8);
         bits &= ~(uint64_t{1} << 63);
         std::memcpy(&o.d[i], &bits, 8);
     }},
    {"Sqrt", vecSqrt, 1, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = std::sqrt(o.a[i]); }},
    {"Zero", vecZero, 0, 0, [](const SVectorOpContext& o, int32_t i) { std::memset(&o.d[i], 0, 8); }},
    {"FillScalar", vecFillScalar, 0, 0, [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.s; }},
    {"FillValue", vecFillValue, 0, 'a', [](const SVectorOpContext& o, int32_t i) { o.d[i] = o.a[0]; }},
    {"Clamp", vecClamp, 1, 0,
     [](const SVectorOpContext& o, int32_t i) {
         // The upper test comes first and takes NaN with it. The order also settles a negative s,
         // which even counts use: with s = -0.75, x = 1 gives -0.75 and x = -2 gives 0.75.
         const double x = o.a[i];
         o.d[i] = (x > o.s || std::isnan(x)) ? o.s : (x < -o.s ? -o.s : x);
     }},
};
// Adding or removing a row must be matched here, so a kernel cannot drop out of the table
// unnoticed.
static_assert(std::size(kKernels) == 36);

bool sameValue(double x, double y)
{
    // Any two NaNs match; everything else must agree in all 64 bits, so 0.0 and -0.0 count as
    // different.
    if (std::isnan(x) && std::isnan(y))
        return true; // which NaN an operation passes on depends on operand order only
    return std::memcmp(&x, &y, 8) == 0;
}

// Ordinary values with signed zeros, infinities, NaN and ties mixed in.
double draw(std::mt19937_64& rng)
{
    static const double specials[] = {0.0, -0.0, 1.0, -1.0, std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(), std::nan(""), 1e300, -2.5};
    // Picks 0 to 8 take a special and 9 to 15 a uniform value, so 9 draws in 16 are special.
    // Drawing from so short a list makes equal operands common, which exercises the ties in the
    // max and min kernels.
    const unsigned pick = unsigned(rng() % 16);
    if (pick < 9)
        return specials[pick];
    return std::uniform_real_distribution<double>(-4.0, 4.0)(rng);
}

} // namespace

// Every kernel against its ascending element formula: counts around the vector step, unaligned starts and a
// destination placed -3..+3 elements from each source it reads (including the values of a[0] and c[0..1]).
TEST(VectorKernels, MatchAscendingElementPass)
{
    // The constant seed repeats the same arenas on each run, so a failure can be reproduced.
    std::mt19937_64 rng(25);
    const int32_t counts[] = {0, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1000};
    for (const KernelCase& k : kKernels)
    {
        for (int32_t count : counts)
        {
            // Count 5 gives a span of 29, so region 1 starts at element 37. Counts of 0 and -1
            // still get room for one element.
            const int32_t span = (count > 0 ? count : 1) + 24;
            std::vector<double> arena(size_t(span) * 6 + 8);
            for (double& v : arena)
                v = draw(rng);
            // One element is 8 bytes, so the two passes start each region at both an even and an
            // odd index: for count 5, region 1 starts at 37 and then at 38.
            for (int unaligned = 0; unaligned < 2; ++unaligned)
            {
                // Regions 1..4 hold a, b, c, e; region 5 a separate destination. 8 spare elements on each side.
                auto region = [&](int r) { return ptrdiff_t(r) * span + 8 + unaligned; };
                std::vector<int> anchors = {5};
                for (int s = 0; s < 4; ++s)
                    if (s < k.arrays || (s == 0 && k.valueSource == 'a') || (s == 2 && k.valueSource == 'c'))
                        anchors.push_back(1 + s);
                // The separate destination needs only offset 0, while each source gets seven
                // offsets. WeightedSum thus runs 1 + 3 * 7 = 22 times per alignment.
                for (int anchor : anchors)
                    for (int offset = (anchor == 5 ? 0 : -3); offset <= (anchor == 5 ? 0 : 3); ++offset)
                    {
                        SCOPED_TRACE(::testing::Message() << k.name << " count " << count << " unaligned "
                                                          << unaligned << " anchor " << anchor << " offset "
                                                          << offset);
                        // Both runs get their pointers from this one lambda, so their layouts
                        // differ only in the base address of the vector.
                        auto bind = [&](std::vector<double>& mem) {
                            SVectorOpContext op;
                            op.count = count;
                            op.s = (count & 1) ? 1.5 : -0.75;
                            op.a = mem.data() + region(1);
                            op.b = mem.data() + region(2);
                            op.c = mem.data() + region(3);
                            op.e = mem.data() + region(4);
                            // With offset +1 the ascending pass reads what it has just written:
                            // Copy then spreads a[0] over the whole destination. A kernel that
                            // loads several elements before storing must still reproduce this.
                            op.d = mem.data() + region(anchor) + offset;
                            return op;
                        };
                        // Fresh copies are needed for each placement, because an overlapping
                        // destination overwrites its sources.
                        std::vector<double> expected = arena, actual = arena;
                        const SVectorOpContext refOp = bind(expected);
                        for (int32_t i = 0; i < count; ++i)
                            k.ref(refOp, i);
                        const SVectorOpContext op = bind(actual);
                        // The kernel returns the number of elements handled; counts of 0 and -1
                        // must return 0 and, by the comparison below, change nothing.
                        EXPECT_EQ(k.kernel(&op), count > 0 ? count : 0);
                        size_t bad = 0;
                        while (bad < arena.size() && sameValue(actual[bad], expected[bad]))
                            ++bad;
                        ASSERT_EQ(bad, arena.size()) << "first difference at element " << bad << ": "
                                                     << actual[bad] << " instead of " << expected[bad];
                    }
            }
        }
    }
}

// Expected values are written out here instead of computed, so an error shared by a kernel and its
// formula would still show.
TEST(VectorKernels, DocumentedEdges)
{
    const double nan = std::nan("");
    double in[] = {2.0, -3.0, 0.5, nan};
    double out[4];
    SVectorOpContext op;
    op.count = 4;
    // The limits are -1 and 1: 2.0 and -3.0 are cut to them, 0.5 passes through, and NaN becomes
    // the upper limit.
    op.s = 1.0;
    op.a = in;
    op.d = out;
    EXPECT_EQ(vecClamp(&op), 4);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], -1.0);
    EXPECT_EQ(out[2], 0.5);
    EXPECT_EQ(out[3], 1.0);

    // These values subtract and add back exactly, for example (7 - 0.25) * 1 + 0.25 = 7, so s = 1
    // must return a to the bit. With other values the rounding of a - b could show.
    double a[] = {1.0, -2.0, 7.0}, b[] = {4.0, 8.0, 0.25}, lerp[3];
    SVectorOpContext l;
    l.count = 3;
    l.a = a;
    l.b = b;
    l.d = lerp;
    l.s = 0.0;
    vecLerpScalar(&l);
    EXPECT_EQ(std::memcmp(lerp, b, sizeof lerp), 0);
    l.s = 1.0;
    vecLerpScalar(&l);
    EXPECT_EQ(std::memcmp(lerp, a, sizeof lerp), 0);

    double d[] = {1.0, 5.0}, src[] = {3.0, 2.0};
    SVectorOpContext m;
    m.count = 2;
    m.a = src;
    m.d = d;
    vecMaxInPlace(&m);
    EXPECT_EQ(d[0], 3.0);
    EXPECT_EQ(d[1], 5.0);

    double negZero[] = {-0.0}, absOut[] = {-1.0};
    SVectorOpContext z;
    z.count = 1;
    z.a = negZero;
    z.d = absOut;
    vecAbs(&z);
    // The sign needs its own check, because -0.0 == 0.0 holds and the equality below would accept
    // either zero.
    EXPECT_FALSE(std::signbit(absOut[0]));
    EXPECT_EQ(absOut[0], 0.0);
}

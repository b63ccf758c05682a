/*
 * Applies one arithmetic formula per kernel to arrays of doubles, two SSE2 lanes at a time where
 * that gives the same result as a plain ascending pass, one element at a time otherwise. Each
 * macro line turns a formula into a record type with a scalar and a two-lane version, and run() is
 * instantiated on that record. run() compares the pointers first, then either broadcasts the
 * scalars once and takes four elements per step, or rereads them for each element. One call can
 * use both versions, lanes for the body and scalar for the tail, so the two must agree bit for
 * bit.
 */
#include "dsp-primitives/VectorKernels.h"

#include <cstddef>
#include <cstring>
#include <emmintrin.h>

namespace ulm {

namespace {

using V = __m128d;

constexpr int32_t kStep = 4; // elements per vector step: two lanes, two registers

// Scalars of one call: s and up to two values read from memory, plain and broadcast.
struct SUniform
{
    double s = 0.0, v0 = 0.0, v1 = 0.0;
    // Zero until broadcast() runs. The element-by-element loop never calls it, so a scalar formula
    // must use s, v0 and v1 only.
    V vs{}, vv0{}, vv1{};
};

// True when dst trails src by less than one vector step: a step would read an element written by the same step.
inline bool closeBehind(const double* src, const double* dst) noexcept
{
    // Unsigned, so a destination below the source wraps to a huge distance and does not count as
    // close. With dst = src + 1 the distance is 8, below 32, and the answer is true; with dst =
    // src + 4 it is 32 and a step reads only what earlier steps have finished.
    const auto distance = reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src);
    return distance != 0 && distance < kStep * sizeof(double);
}

// True when any byte of `count` values at p lies in d[0 .. n - 1].
inline bool insideDestination(const double* p, int count, const double* d, int32_t n) noexcept
{
    // Both ranges are half-open: a value at d + n does not count as inside, while two values
    // starting at d - 1 do, because the second one is d[0].
    const auto first = reinterpret_cast<uintptr_t>(p), last = first + uintptr_t(count) * sizeof(double);
    const auto lo = reinterpret_cast<uintptr_t>(d), hi = lo + uintptr_t(n) * sizeof(double);
    return first < hi && lo < last;
}

// Kernel description K: kArrays sources read element-wise from a on, kReadsD for in-place kernels, kValues
// values read from memory at kValueSource (0 = a, 2 = c); one() for an element, two() for two lanes.
template <class K>
SUniform uniform(const SVectorOpContext& op) noexcept
{
    SUniform u;
    u.s = op.s;
    if constexpr (K::kValues > 0)
    {
        // The pointer is followed only for records that declare values, and p[1] only for those
        // with two, so a one-value kernel needs no more than one readable double here.
        const double* p = K::kValueSource == 0 ? op.a : op.c;
        u.v0 = p[0];
        if constexpr (K::kValues > 1)
            u.v1 = p[1];
    }
    return u;
}

// Separate from uniform(), which the element loop calls for every element without needing lanes.
inline void broadcast(SUniform& u) noexcept
{
    u.vs = _mm_set1_pd(u.s);
    u.vv0 = _mm_set1_pd(u.v0);
    u.vv1 = _mm_set1_pd(u.v1);
}

// K is an index into src here, not a kernel record. The load is unaligned, so an array needs no
// 16-byte alignment.
template <int K>
inline V load(const double* const* src, int32_t i) noexcept
{
    return _mm_loadu_pd(src[K] + i);
}

// An operand the record does not declare is passed as 0.0 and its pointer is not followed. A
// formula that names an operand beyond kArrays therefore still compiles, but computes with zero.
template <class K>
inline double element(const SUniform& u, const double* d, const double* const* src, int32_t i) noexcept
{
    const double dv = K::kReadsD ? d[i] : 0.0;
    const double a = K::kArrays > 0 ? src[0][i] : 0.0;
    const double b = K::kArrays > 1 ? src[1][i] : 0.0;
    const double c = K::kArrays > 2 ? src[2][i] : 0.0;
    const double e = K::kArrays > 3 ? src[3][i] : 0.0;
    return K::one(u, dv, a, b, c, e);
}

// The counterpart of element() for indexes i and i + 1, with the same zero for undeclared
// operands.
template <class K>
inline V lanes(const SUniform& u, const double* d, const double* const* src, int32_t i) noexcept
{
    const V zero = _mm_setzero_pd();
    V dv = zero, a = zero, b = zero, c = zero, e = zero;
    if constexpr (K::kReadsD)
        dv = _mm_loadu_pd(d + i);
    if constexpr (K::kArrays > 0)
        a = load<0>(src, i);
    if constexpr (K::kArrays > 1)
        b = load<1>(src, i);
    if constexpr (K::kArrays > 2)
        c = load<2>(src, i);
    if constexpr (K::kArrays > 3)
        e = load<3>(src, i);
    return K::two(u, dv, a, b, c, e);
}

template <class K>
int run(const SVectorOpContext* op) noexcept
{
    const int32_t n = op->count;
    if (n < 1)
        return 0;
    double* const d = op->d;
    // Operands are taken in this order, so a record with kArrays of 2 reads a and b. Using c as an
    // array means declaring three.
    const double* const src[4] = {op->a, op->b, op->c, op->e};

    bool vector = n >= kStep;
    // Only declared sources are compared. Copying {1, 2, 3, 4} from a to d = a + 1 shows the need:
    // an ascending pass spreads the 1 over all four elements, while a vector step would write 1,
    // 2, 3, 4.
    for (int k = 0; k < K::kArrays; ++k)
        vector = vector && !closeBehind(src[k], d);
    // A broadcast copy goes stale once the pass overwrites its source. For vecAddValueInPlace with
    // a == d and {1, 2, 3, 4}, the ascending pass gives {2, 4, 5, 6}, because a[0] is 2 after the
    // first element; a single broadcast would give {2, 3, 4, 5}.
    if constexpr (K::kValues > 0)
        vector = vector && !insideDestination(K::kValueSource == 0 ? op->a : op->c, K::kValues, d, n);

    int32_t i = 0;
    if (vector)
    {
        SUniform u = uniform<K>(*op);
        broadcast(u);
        for (; i + kStep <= n; i += kStep)
        {
            // Both halves are loaded before either is stored: a destination ahead of a source is read first.
            const V lo = lanes<K>(u, d, src, i);
            const V hi = lanes<K>(u, d, src, i + 2);
            _mm_storeu_pd(d + i, lo);
            _mm_storeu_pd(d + i + 2, hi);
        }
        // The last n % 4 elements: for n = 10 the steps start at 0 and 4, and this loop does 8 and
        // 9. Reusing u is correct because the test above ruled out a value inside the destination.
        for (; i < n; ++i)
            d[i] = element<K>(u, d, src, i);
        return n;
    }
    // Element by element, values read anew each time: what an earlier element wrote is seen by a later one.
    for (; i < n; ++i)
        d[i] = element<K>(uniform<K>(*op), d, src, i);
    return n;
}

// A false comparison yields y, so the operand order matters: maxOf(NaN, 1.0) is 1.0, but
// maxOf(1.0, NaN) is NaN. Zeros of opposite sign also give the second operand.
inline double maxOf(double x, double y) noexcept { return x > y ? x : y; }
inline double minOf(double x, double y) noexcept { return x < y ? x : y; }
// Lane-wise x > y ? x : y and x < y ? x : y, exactly what maxpd and minpd compute.
inline V maxOf(V x, V y) noexcept { return _mm_max_pd(x, y); }
inline V minOf(V x, V y) noexcept { return _mm_min_pd(x, y); }
// Bitwise choice: each lane of mask must be all ones or all zeros, as the comparison intrinsics
// produce.
inline V select(V mask, V yes, V no) noexcept { return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no)); }

// -0.0 has only the sign bit set: xor with it negates, andnot with it clears the sign.
inline V signBit() noexcept { return _mm_set1_pd(-0.0); }

// Clears the bit rather than comparing with zero, so -0.0 and a NaN with its sign set come out as
// they do in the lane version.
inline double absOf(double x) noexcept { return _mm_cvtsd_f64(_mm_andnot_pd(_mm_set_sd(-0.0), _mm_set_sd(x))); }
inline double sqrtOf(double x) noexcept
{
    // The single-lane form of the instruction vecSqrt uses on two lanes: same rounding, NaN for a
    // negative input, and errno left alone.
    const V v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
}

// The test against s comes first, which decides the result when s is negative: for s = -1, a = 0
// gives -1 although 0 is also below -s = 1, and a = -2 gives 1.
inline double clampOf(double a, double s) noexcept { return (a > s || a != a) ? s : (a < -s ? -s : a); }
// For s > 0: max(-s, a) then min with s, which yields s for NaN too; other s take the general form.
inline V clampPositiveOf(V a, V s) noexcept { return _mm_min_pd(_mm_max_pd(_mm_xor_pd(s, signBit()), a), s); }
inline V clampOf(V a, V s) noexcept
{
    const V negS = _mm_xor_pd(s, signBit());
    // An ordered comparison is false for NaN, so NaN lanes are added to the mask explicitly.
    const V high = _mm_or_pd(_mm_cmpgt_pd(a, s), _mm_cmpunord_pd(a, a));
    // The outer select gives high precedence where both masks are set, matching the order of tests
    // in the scalar form.
    return select(high, s, select(_mm_cmplt_pd(a, negS), negS, a));
}

} // namespace

// ONE is the element formula on doubles, TWO the same on two lanes; both see u, d, a, b, c, e.
#define ULM_KERNEL_RECORD(Name, Arrays, ReadsD, Values, ValueSource, ONE, TWO)                                        \
    namespace {                                                                                                       \
    struct K_##Name                                                                                                   \
    {                                                                                                                 \
        static constexpr int kArrays = Arrays;                                                                        \
        static constexpr bool kReadsD = ReadsD;                                                                       \
        static constexpr int kValues = Values;                                                                        \
        [[maybe_unused]] static constexpr int kValueSource = ValueSource;                                             \
        static double one([[maybe_unused]] const SUniform& u, [[maybe_unused]] double d, [[maybe_unused]] double a,   \
                          [[maybe_unused]] double b, [[maybe_unused]] double c, [[maybe_unused]] double e) noexcept   \
        {                                                                                                             \
            return ONE;                                                                                               \
        }                                                                                                             \
        static V two([[maybe_unused]] const SUniform& u, [[maybe_unused]] V d, [[maybe_unused]] V a,                  \
                     [[maybe_unused]] V b, [[maybe_unused]] V c, [[maybe_unused]] V e) noexcept                       \
        {                                                                                                             \
            return TWO;                                                                                               \
        }                                                                                                             \
    };                                                                                                                \
    }

// Adds the exported function to the record. A comma inside a formula must sit within parentheses,
// or the preprocessor takes it for the next argument. ValueSource has no effect when Values is 0.
#define ULM_VECTOR_KERNEL(Name, Arrays, ReadsD, Values, ValueSource, ONE, TWO)                                        \
    ULM_KERNEL_RECORD(Name, Arrays, ReadsD, Values, ValueSource, ONE, TWO)                                            \
    int Name(const SVectorOpContext* op) { return run<K_##Name>(op); }

// ONE and TWO must group their operations alike, since regrouping changes the rounding: with a =
// 1e16, b = -1e16, c = 1, (a + b) + c is 1 but a + (b + c) is 0.
ULM_VECTOR_KERNEL(vecCopy, 1, false, 0, 0, a, a)
ULM_VECTOR_KERNEL(vecAddScalar, 1, false, 0, 0, a + u.s, _mm_add_pd(a, u.vs))
ULM_VECTOR_KERNEL(vecAddValueInPlace, 0, true, 1, 0, d + u.v0, _mm_add_pd(d, u.vv0))
ULM_VECTOR_KERNEL(vecAdd, 2, false, 0, 0, a + b, _mm_add_pd(a, b))
ULM_VECTOR_KERNEL(vecAddInPlace, 1, true, 0, 0, d + a, _mm_add_pd(d, a))
ULM_VECTOR_KERNEL(vecAdd3, 3, false, 0, 0, a + b + c, _mm_add_pd(_mm_add_pd(a, b), c))
ULM_VECTOR_KERNEL(vecAdd4, 4, false, 0, 0, a + b + c + e, _mm_add_pd(_mm_add_pd(_mm_add_pd(a, b), c), e))
ULM_VECTOR_KERNEL(vecMulScalarAdd, 2, false, 0, 0, a * u.s + b, _mm_add_pd(_mm_mul_pd(a, u.vs), b))
ULM_VECTOR_KERNEL(vecMulScalarAddInPlace, 1, true, 0, 0, d + a * u.s, _mm_add_pd(d, _mm_mul_pd(a, u.vs)))
ULM_VECTOR_KERNEL(vecSub, 2, false, 0, 0, a - b, _mm_sub_pd(a, b))
ULM_VECTOR_KERNEL(vecMax, 2, false, 0, 0, maxOf(a, b), maxOf(a, b))
ULM_VECTOR_KERNEL(vecMaxInPlace, 1, true, 0, 0, maxOf(a, d), maxOf(a, d))
ULM_VECTOR_KERNEL(vecMax3, 3, false, 0, 0, maxOf(maxOf(a, b), c), maxOf(maxOf(a, b), c))
ULM_VECTOR_KERNEL(vecMax4, 4, false, 0, 0, maxOf(maxOf(maxOf(a, b), c), e), maxOf(maxOf(maxOf(a, b), c), e))
ULM_VECTOR_KERNEL(vecMin, 2, false, 0, 0, minOf(a, b), minOf(a, b))
ULM_VECTOR_KERNEL(vecMin3, 3, false, 0, 0, minOf(minOf(a, b), c), minOf(minOf(a, b), c))
ULM_VECTOR_KERNEL(vecMin4, 4, false, 0, 0, minOf(minOf(minOf(a, b), c), e), minOf(minOf(minOf(a, b), c), e))
ULM_VECTOR_KERNEL(vecLerpScalar, 2, false, 0, 0, (a - b) * u.s + b, _mm_add_pd(_mm_mul_pd(_mm_sub_pd(a, b), u.vs), b))
ULM_VECTOR_KERNEL(vecWeightedSum, 2, false, 2, 2, a * u.v0 + b * u.v1,
                  _mm_add_pd(_mm_mul_pd(a, u.vv0), _mm_mul_pd(b, u.vv1)))
ULM_VECTOR_KERNEL(vecLerp, 3, false, 0, 0, (a - b) * c + b, _mm_add_pd(_mm_mul_pd(_mm_sub_pd(a, b), c), b))
ULM_VECTOR_KERNEL(vecLerpScaled, 3, false, 0, 0, ((a - b) * c + b) * u.s,
                  _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(a, b), c), b), u.vs))
ULM_VECTOR_KERNEL(vecAddScaled, 2, false, 0, 0, (a + b) * u.s, _mm_mul_pd(_mm_add_pd(a, b), u.vs))
ULM_VECTOR_KERNEL(vecAdd3Scaled, 3, false, 0, 0, (a + b + c) * u.s, _mm_mul_pd(_mm_add_pd(_mm_add_pd(a, b), c), u.vs))
ULM_VECTOR_KERNEL(vecMulScalar, 1, false, 0, 0, a * u.s, _mm_mul_pd(a, u.vs))
ULM_VECTOR_KERNEL(vecMulScalarInPlace, 0, true, 0, 0, d * u.s, _mm_mul_pd(d, u.vs))
ULM_VECTOR_KERNEL(vecMul, 2, false, 0, 0, a * b, _mm_mul_pd(a, b))
ULM_VECTOR_KERNEL(vecMulInPlace, 1, true, 0, 0, d * a, _mm_mul_pd(d, a))
ULM_VECTOR_KERNEL(vecMulAddInPlace, 2, true, 0, 0, d + a * b, _mm_add_pd(d, _mm_mul_pd(a, b)))
ULM_VECTOR_KERNEL(vecDiv, 2, false, 0, 0, a / b, _mm_div_pd(a, b))
ULM_VECTOR_KERNEL(vecMulComplement, 2, false, 0, 0, a * (1.0 - b), _mm_mul_pd(a, _mm_sub_pd(_mm_set1_pd(1.0), b)))
ULM_VECTOR_KERNEL(vecAbs, 1, false, 0, 0, absOf(a), _mm_andnot_pd(signBit(), a))
ULM_VECTOR_KERNEL(vecSqrt, 1, false, 0, 0, sqrtOf(a), _mm_sqrt_pd(a))
ULM_VECTOR_KERNEL(vecFillScalar, 0, false, 0, 0, u.s, u.vs)
ULM_VECTOR_KERNEL(vecFillValue, 0, false, 1, 0, u.v0, u.vv0)
ULM_KERNEL_RECORD(clampPositive, 1, false, 0, 0, clampOf(a, u.s), clampPositiveOf(a, u.vs))
ULM_KERNEL_RECORD(clampAny, 1, false, 0, 0, clampOf(a, u.s), clampOf(a, u.vs))

#undef ULM_VECTOR_KERNEL
#undef ULM_KERNEL_RECORD

int vecClamp(const SVectorOpContext* op)
{
    // The short form differs from the scalar formula unless s is positive. For s = 0 and a = -3
    // the formula gives -0.0, the short form +0.0; for a NaN s the formula keeps ordinary
    // elements, the short form turns them into NaN. The comparison is false for NaN, so that case
    // also takes the general record.
    return op->s > 0.0 ? run<K_clampPositive>(op) : run<K_clampAny>(op);
}

// No source to overlap: the C library's fill is the fastest ascending pass.
int vecZero(const SVectorOpContext* op)
{
    const int32_t n = op->count;
    if (n < 1)
        return 0;
    // All bits zero is +0.0. The count was tested before this conversion, as a negative one would
    // become an enormous length.
    std::memset(op->d, 0, size_t(n) * sizeof(double));
    return n;
}

} // namespace ulm

// Each element-wise kernel beside the plain loop a caller would write for the same operation, on separate
// arrays of 64, 512 and 4096 doubles; both are called through the same function-pointer type.
#include "dsp-primitives/VectorKernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using ulm::SVectorOpContext;

namespace {

// Defines one reference loop. EXPR is pasted into the body, so it may use i and the local names d,
// a, b, c, e and s; the unused ones are marked to keep the compiler quiet. The noinline attribute
// keeps a real call, as the kernels have. A count of zero or less writes nothing and returns 0.
#define ULM_PLAIN_LOOP(Name, EXPR)                                                                                    \
    __attribute__((noinline)) int plain_##Name(const SVectorOpContext* op)                                            \
    {                                                                                                                 \
        const int32_t n = op->count;                                                                                  \
        double* d = op->d;                                                                                            \
        [[maybe_unused]] const double *a = op->a, *b = op->b, *c = op->c, *e = op->e;                                 \
        [[maybe_unused]] const double s = op->s;                                                                      \
        for (int32_t i = 0; i < n; ++i)                                                                               \
            d[i] = EXPR;                                                                                              \
        return n > 0 ? n : 0;                                                                                         \
    }

// With a NaN on either side the comparison is false and the second argument is returned: mx(NaN,
// 1) gives 1, but mx(1, NaN) gives NaN. The order of the arguments in the loops below therefore
// matters.
inline double mx(double x, double y) { return x > y ? x : y; }
inline double mn(double x, double y) { return x < y ? x : y; }

// Names ending in InPlace read d[i] as an operand, so their result builds on the previous call. A
// fixed index spreads one value over the array: a[0] as the value to add or fill with, c[0] and
// c[1] as the two weights. vecClamp limits to the range from -s to s and turns NaN into s: with s
// = 1, 3 becomes 1 and -2 becomes -1.
ULM_PLAIN_LOOP(vecCopy, a[i])
ULM_PLAIN_LOOP(vecAddScalar, a[i] + s)
ULM_PLAIN_LOOP(vecAddValueInPlace, d[i] + a[0])
ULM_PLAIN_LOOP(vecAdd, a[i] + b[i])
ULM_PLAIN_LOOP(vecAddInPlace, d[i] + a[i])
ULM_PLAIN_LOOP(vecAdd3, a[i] + b[i] + c[i])
ULM_PLAIN_LOOP(vecAdd4, a[i] + b[i] + c[i] + e[i])
ULM_PLAIN_LOOP(vecMulScalarAdd, a[i] * s + b[i])
ULM_PLAIN_LOOP(vecMulScalarAddInPlace, d[i] + a[i] * s)
ULM_PLAIN_LOOP(vecSub, a[i] - b[i])
ULM_PLAIN_LOOP(vecMax, mx(a[i], b[i]))
ULM_PLAIN_LOOP(vecMaxInPlace, mx(a[i], d[i]))
ULM_PLAIN_LOOP(vecMax3, mx(mx(a[i], b[i]), c[i]))
ULM_PLAIN_LOOP(vecMax4, mx(mx(mx(a[i], b[i]), c[i]), e[i]))
ULM_PLAIN_LOOP(vecMin, mn(a[i], b[i]))
ULM_PLAIN_LOOP(vecMin3, mn(mn(a[i], b[i]), c[i]))
ULM_PLAIN_LOOP(vecMin4, mn(mn(mn(a[i], b[i]), c[i]), e[i]))
ULM_PLAIN_LOOP(vecLerpScalar, (a[i] - b[i]) * s + b[i])
ULM_PLAIN_LOOP(vecWeightedSum, a[i] * c[0] + b[i] * c[1])
ULM_PLAIN_LOOP(vecLerp, (a[i] - b[i]) * c[i] + b[i])
ULM_PLAIN_LOOP(vecLerpScaled, ((a[i] - b[i]) * c[i] + b[i]) * s)
ULM_PLAIN_LOOP(vecAddScaled, (a[i] + b[i]) * s)
ULM_PLAIN_LOOP(vecAdd3Scaled, (a[i] + b[i] + c[i]) * s)
ULM_PLAIN_LOOP(vecMulScalar, a[i] * s)
ULM_PLAIN_LOOP(vecMulScalarInPlace, d[i] * s)
ULM_PLAIN_LOOP(vecMul, a[i] * b[i])
ULM_PLAIN_LOOP(vecMulInPlace, d[i] * a[i])
ULM_PLAIN_LOOP(vecMulAddInPlace, d[i] + a[i] * b[i])
ULM_PLAIN_LOOP(vecDiv, a[i] / b[i])
ULM_PLAIN_LOOP(vecMulComplement, a[i] * (1.0 - b[i]))
ULM_PLAIN_LOOP(vecAbs, std::fabs(a[i]))
ULM_PLAIN_LOOP(vecSqrt, std::sqrt(a[i]))
ULM_PLAIN_LOOP(vecZero, 0.0)
ULM_PLAIN_LOOP(vecFillScalar, s)
ULM_PLAIN_LOOP(vecFillValue, a[0])
ULM_PLAIN_LOOP(vecClamp, (a[i] > s || std::isnan(a[i])) ? s : (a[i] < -s ? -s : a[i]))

struct Pair
{
    // The text before the slash in the benchmark's name; main() adds "/kernel" or "/plain".
    const char* name;
    ulm::VectorOpKernel kernel;
    ulm::VectorOpKernel plain;
};

// One name yields the label, the library function and the loop, so they cannot be mismatched. An
// operation needs its ULM_PLAIN_LOOP line above before it can be listed here, or the build fails.
#define ULM_PAIR(Name) {#Name, ulm::Name, plain_##Name}
const Pair kPairs[] = {
    ULM_PAIR(vecCopy),       ULM_PAIR(vecAddScalar),       ULM_PAIR(vecAddValueInPlace), ULM_PAIR(vecAdd),
    ULM_PAIR(vecAddInPlace), ULM_PAIR(vecAdd3),            ULM_PAIR(vecAdd4),            ULM_PAIR(vecMulScalarAdd),
    ULM_PAIR(vecMulScalarAddInPlace), ULM_PAIR(vecSub),    ULM_PAIR(vecMax),             ULM_PAIR(vecMaxInPlace),
    ULM_PAIR(vecMax3),       ULM_PAIR(vecMax4),            ULM_PAIR(vecMin),             ULM_PAIR(vecMin3),
    ULM_PAIR(vecMin4),       ULM_PAIR(vecLerpScalar),      ULM_PAIR(vecWeightedSum),     ULM_PAIR(vecLerp),
    ULM_PAIR(vecLerpScaled), ULM_PAIR(vecAddScaled),       ULM_PAIR(vecAdd3Scaled),      ULM_PAIR(vecMulScalar),
    ULM_PAIR(vecMulScalarInPlace), ULM_PAIR(vecMul),       ULM_PAIR(vecMulInPlace),      ULM_PAIR(vecMulAddInPlace),
    ULM_PAIR(vecDiv),        ULM_PAIR(vecAbs),             ULM_PAIR(vecSqrt),            ULM_PAIR(vecZero),
    ULM_PAIR(vecFillScalar), ULM_PAIR(vecFillValue),       ULM_PAIR(vecClamp),           ULM_PAIR(vecMulComplement),
};

// Arrays start on a cache line, so both sides of a pair see the same alignment.
double* lineAligned(std::vector<double>& storage)
{
    // The outer remainder turns a distance of 64 into 0 for storage that is already aligned. An
    // address 16 past a line gives 48 bytes, or 6 doubles, to skip. Doubles are 8 bytes, so at
    // most 7 are skipped, and the caller has to allocate that much more.
    const auto address = reinterpret_cast<uintptr_t>(storage.data());
    return storage.data() + ((64 - address % 64) % 64) / sizeof(double);
}

// Both halves of a pair go through this one function with the same inputs, so their difference
// comes from fn alone.
void run(benchmark::State& state, ulm::VectorOpKernel fn)
{
    const int32_t n = int32_t(state.range(0));
    const size_t count = static_cast<size_t>(n);
    // Positive inputs keep division and square root on ordinary numbers; the weights sit after c's elements.
    std::vector<double> storage[5];
    double* arrays[5];
    for (int k = 0; k < 5; ++k)
    {
        // The 16 extra elements cover the up to 7 that alignment skips. Starting from 1.0 gives
        // the in-place kernels a defined value to read in d.
        storage[k].assign(count + 16, 1.0);
        arrays[k] = lineAligned(storage[k]);
    }
    double *d = arrays[0], *a = arrays[1], *b = arrays[2], *c = arrays[3], *e = arrays[4];
    // At the largest size, i = 4095, a reaches 1024.75, b 513.875 and c 4.595, while e falls to
    // about 2.59, so the inputs stay above zero over the whole range.
    for (size_t i = 0; i < count; ++i)
    {
        a[i] = 1.0 + double(i) * 0.25;
        b[i] = 2.0 + double(i) * 0.125;
        c[i] = 0.5 + double(i) * 0.001;
        e[i] = 3.0 - double(i) * 0.0001;
    }
    // The context just points into storage, which lives until run() returns. It is filled once and
    // reused for all iterations.
    SVectorOpContext op;
    op.count = n;
    op.s = 1.0; // in-place kernels run many times over d: no drift into subnormal numbers
    op.d = d;
    op.a = a;
    op.b = b;
    op.c = c;
    op.e = e;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(fn(&op));
        // Makes the compiler assume that memory is read here, so the writes to d count as needed.
        benchmark::ClobberMemory();
    }
    // Counts elements and not calls, so the reported rates can be compared across the three sizes:
    // 1000 iterations at 512 are 512000 items.
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

// The benchmarks come from a table at run time, so main() is written out here: registration has to
// be finished before RunSpecifiedBenchmarks() looks for what to run.
int main(int argc, char** argv)
{
    for (const Pair& p : kPairs)
    {
        // Kernel and loop are registered one after the other, which puts them side by side in the
        // report, for example "vecAdd/kernel/64" to "vecAdd/kernel/4096" followed by the same
        // sizes of "vecAdd/plain".
        benchmark::RegisterBenchmark((std::string(p.name) + "/kernel").c_str(), run, p.kernel)->Arg(64)->Arg(512)->Arg(4096);
        benchmark::RegisterBenchmark((std::string(p.name) + "/plain").c_str(), run, p.plain)->Arg(64)->Arg(512)->Arg(4096);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

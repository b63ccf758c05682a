// Element-wise kernels over arrays of doubles, all of one signature so that a caller can describe an operation
// once and dispatch it through a function pointer.
//
// Each kernel writes d[0] .. d[count - 1] and returns count; a count below 1 touches no memory and returns 0.
// Sources are read at the destination's index; in-place kernels read d itself. Results are exactly those of one
// ascending element-by-element pass, overlapping arrays, not-a-number values and signed zeros included: the
// two-lane loops step aside for the scalar loop where the destination trails a source too closely, or where a
// value read from memory (a[0], c[0], c[1]) lies in the destination.
#pragma once

#include <cstdint>

namespace ulm {

struct SVectorOpContext
{
    int32_t count = 0;
    double s = 0.0;
    double* d = nullptr;
    const double* a = nullptr;
    const double* b = nullptr;
    const double* c = nullptr;
    const double* e = nullptr;
};

using VectorOpKernel = int (*)(const SVectorOpContext*);

int vecCopy(const SVectorOpContext* op);                // a
int vecAddScalar(const SVectorOpContext* op);           // a + s
int vecAddValueInPlace(const SVectorOpContext* op);     // d + a[0]
int vecAdd(const SVectorOpContext* op);                 // a + b
int vecAddInPlace(const SVectorOpContext* op);          // d + a
int vecAdd3(const SVectorOpContext* op);                // a + b + c, left to right
int vecAdd4(const SVectorOpContext* op);                // a + b + c + e, left to right
int vecMulScalarAdd(const SVectorOpContext* op);        // a * s + b
int vecMulScalarAddInPlace(const SVectorOpContext* op); // d + a * s
int vecSub(const SVectorOpContext* op);                 // a - b
int vecMax(const SVectorOpContext* op);                 // a > b ? a : b
int vecMaxInPlace(const SVectorOpContext* op);          // a > d ? a : d
int vecMax3(const SVectorOpContext* op);                // max(max(a, b), c)
int vecMax4(const SVectorOpContext* op);                // max(max(max(a, b), c), e)
int vecMin(const SVectorOpContext* op);                 // a < b ? a : b
int vecMin3(const SVectorOpContext* op);                // min(min(a, b), c)
int vecMin4(const SVectorOpContext* op);                // min(min(min(a, b), c), e)
int vecLerpScalar(const SVectorOpContext* op);          // (a - b) * s + b
int vecWeightedSum(const SVectorOpContext* op);         // a * c[0] + b * c[1]
int vecLerp(const SVectorOpContext* op);                // (a - b) * c + b
int vecLerpScaled(const SVectorOpContext* op);          // ((a - b) * c + b) * s
int vecAddScaled(const SVectorOpContext* op);           // (a + b) * s
int vecAdd3Scaled(const SVectorOpContext* op);          // (a + b + c) * s
int vecMulScalar(const SVectorOpContext* op);           // a * s
int vecMulScalarInPlace(const SVectorOpContext* op);    // d * s
int vecMul(const SVectorOpContext* op);                 // a * b
int vecMulInPlace(const SVectorOpContext* op);          // d * a
int vecMulAddInPlace(const SVectorOpContext* op);       // d + a * b
int vecDiv(const SVectorOpContext* op);                 // a / b
int vecMulComplement(const SVectorOpContext* op);       // a * (1 - b)
int vecAbs(const SVectorOpContext* op);                 // a with its sign bit cleared
int vecSqrt(const SVectorOpContext* op);                // square root of a
int vecZero(const SVectorOpContext* op);                // 0.0 (all bits zero)
int vecFillScalar(const SVectorOpContext* op);          // s
int vecFillValue(const SVectorOpContext* op);           // a[0]
int vecClamp(const SVectorOpContext* op);               // s if a > s or a is NaN; -s if a < -s; else a

} // namespace ulm

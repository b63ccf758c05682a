// The seven entries every kernel build exports to the dispatch, declared in ulm::dsp::ULM_KERNEL_NS. No include
// guard: each build's header includes it once with its own namespace.
#include <cstdint>

#include "DspKernels.h"

namespace ulm::dsp::ULM_KERNEL_NS {

int32_t realFftGetSizes(int32_t order, int32_t flag, int32_t hint, int32_t* specSize, int32_t* initBufSize,
                        int32_t* workBufSize);
int32_t realFftInit(RealFftSpec** specOut, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                    uint8_t* initBuf);
int32_t realFftForward(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf);
int32_t realFftInverse(const double* src, double* dst, const RealFftSpec* spec, uint8_t* workBuf);
int32_t complexMulAdd(const double* a, const double* b, double* dst, int32_t n);
int32_t packedSpectrumMul(const double* a, const double* b, double* dst, int32_t n);
int32_t packedSpectrumMulAddMany(const double* x, const double* const* h, double* const* acc, int32_t count,
                                 int32_t added, int32_t n);

} // namespace ulm::dsp::ULM_KERNEL_NS

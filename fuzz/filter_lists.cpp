// The filter generators' comma-separated lists (half-band coefficients, adjust factors and exponents): parsing
// never crashes, gives at most one value per comma-separated piece, the same count whatever the fallback, and a
// fallback exactly where a piece is not a number. A parsed list of 1 to 8 finite coefficients also runs
// through the half-band kernels for a few samples.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Audio/DCDAW/CDCDAWFilterKernels.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const ulm::CString text(reinterpret_cast<const char*>(data), int32_t(size));
    ulm::CArray<double, 8> zeros, ones;
    ulm::parseFilterCoeffList(text, zeros, 0.0);
    ulm::parseFilterCoeffList(text, ones, 1.0);
    int32_t pieces = 1;
    for (size_t i = 0; i < size; ++i)
        pieces += data[i] == ',';
    fuzzsupport::check(zeros.count() == ones.count() && zeros.count() <= pieces);
    for (int32_t i = 0; i < zeros.count(); ++i)
        fuzzsupport::check(zeros[i] == ones[i] || (zeros[i] == 0.0 && ones[i] == 1.0));

    const int32_t n = zeros.count();
    bool finite = n >= 1 && n <= ulm::kHalfBandMaxSections;
    for (int32_t i = 0; finite && i < n; ++i)
        finite = std::isfinite(zeros[i]);
    if (!finite)
        return 0;
    static ulm::CSampleBufferPool pool;
    ulm::SSampleBufferSlot* lists = pool.getSlot(0);
    const ulm::SFilterKernelSet* set = ulm::filterKernelSetForKey(n);
    double* state = ulm::allocAudioBuffer(lists, int32_t(set->stateBytes));
    double* coeffs = ulm::allocAudioBuffer(lists, 2 * n * 8);
    double* in = ulm::allocAudioBuffer(lists, 16 * 8);
    double* out = ulm::allocAudioBuffer(lists, 16 * 8);
    for (int32_t i = 0; i < n; ++i)
        coeffs[i] = coeffs[n + i] = zeros[i];
    for (int i = 0; i < 16; ++i)
        in[i] = i == 0 ? 1.0 : 0.0;
    double* const initArgs[2] = {state, coeffs};
    ulm::runFilterKernel(&pool, set->init, 2 * n, initArgs, 48000.0);
    double* const processArgs[3] = {out, state, in};
    ulm::runFilterKernel(&pool, set->process, 16, processArgs, 48000.0);
    for (double* b : {state, coeffs, in, out})
        ulm::releasePooledBlock(b);
    return 0;
}

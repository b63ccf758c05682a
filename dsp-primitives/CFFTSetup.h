// Real FFT set-ups shared by every plug-in instance: one list of ready set-ups per order (0 to 30), so that the
// tables of an order are built once. A set-up belongs to one user between getFFTSetup and returnFFTSetup; the
// lists are guarded by one process-wide recursive mutex.
#pragma once

#include <cstdint>

#include "Core/CUlmMemAllocator.h"
#include "dsp-kernels/DspKernels.h"

namespace ulm {

// One real FFT of 2^order points, unscaled both ways, with its own work buffer.
class CFFTSetup : public CPoolObject
{
public:
    static constexpr int32_t kOrderCount = 31;

    CFFTSetup() noexcept = default;
    // Destroys the chain linked behind it first, then frees its own memory.
    ~CFFTSetup();
    CFFTSetup(const CFFTSetup&) = delete;
    CFFTSetup& operator=(const CFFTSetup&) = delete;

    // Builds the transform of 2^order points (earlier memory is freed first); false when the kernel library
    // refuses the order or memory is refused, leaving no memory held.
    bool init(int32_t order) noexcept;

    int32_t forward(double* data) const noexcept { return dsp::realFftForward(data, data, spec, workMem); }
    int32_t inverse(double* data) const noexcept { return dsp::realFftInverse(data, data, spec, workMem); }

    int32_t order = 0;
    int32_t size = 0;
    double scale = 0.0; // 1 / size
    CFFTSetup* next = nullptr;
    dsp::RealFftSpec* spec = nullptr;
    void* specBlock = nullptr;
    uint8_t* specMem = nullptr;
    void* workBlock = nullptr;
    uint8_t* workMem = nullptr;

private:
    void freeMemory() noexcept;
};

// A set-up of that order from the cache, or a new one built under the cache mutex; null for an order outside
// 0..28 or when memory is refused.
CFFTSetup* getFFTSetup(int32_t order) noexcept;
// Puts a set-up back on the list of its order (null is ignored).
void returnFFTSetup(CFFTSetup* setup) noexcept;
// Number of set-ups waiting on the list of an order.
int32_t cachedFFTSetupCount(int32_t order) noexcept;
// Destroys every cached set-up, orders 30 down to 0 (the cache's teardown; tests call it too).
void destroyCachedFFTSetups() noexcept;

} // namespace ulm

// The FFT users run on whichever kernel build the dispatch picks; ULM_TEST_KERNEL_CODE forces one (a processor
// code of the kernel library: 0 selects the baseline, 33 slot 2, 35 slot 3, 70 slot 4) so these suites can be run
// against each build.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "DspKernels.h"

namespace {

class KernelSelection : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (const char* code = std::getenv("ULM_TEST_KERNEL_CODE"))
        {
            ulm::dsp::initForCpu(std::atoi(code));
            std::printf("kernel slot forced to %d\n", int(ulm::dsp::kernelVariant.load()));
        }
        else
            ulm::dsp::init();
    }
};

const auto* const kSelection = ::testing::AddGlobalTestEnvironment(new KernelSelection);

} // namespace

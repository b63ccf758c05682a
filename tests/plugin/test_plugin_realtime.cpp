// The plug-in core's block road, counted: once warm, a host block through a pass-through graph makes no system
// heap call and takes no blocking lock.
#include "plugin_test_support.h"

#include "support/rt_counter.h"

using namespace plugtest;
using ulm::test::CRtCountScope;

TEST_F(PluginSuite, SteadyStateBlocksMakeNoHeapCallAndTakeNoLock)
{
    ULM_REQUIRE_RT_COUNTING();
    for (const char* denorm : {"false", "true"})
    {
        SCOPED_TRACE(denorm);
        setProject("use-denorm", denorm);
        auto core = makeCore();
        core->setInputChannelCounts(2, 0);
        core->setOutputChannelCount(2);
        core->applyChannelLayout();
        core->startProcessing();
        constexpr int32_t n = 1300; // three sub-blocks
        std::vector<float> in(2 * n, 0.25f), out(2 * n);
        const void* ins[2] = {in.data(), nullptr}; // the null channel takes the silence or noise path
        void* outs[2] = {out.data(), out.data() + n};
        ulm::CAudioEnv::CAudioThreadScope audioThread;
        for (int block = 0; block < 4; ++block)
            core->process(ins, outs, n);
        ulm::test::SRtCounts counts;
        {
            CRtCountScope scope;
            for (int block = 0; block < 20; ++block)
                core->process(ins, outs, n);
            counts = scope.counts();
        }
        EXPECT_EQ(counts.heapCalls, 0u);
        EXPECT_EQ(counts.mutexLocks, 0u);
        EXPECT_EQ(out[5], 0.25f);
        TearDown();
    }
}

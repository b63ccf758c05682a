// Metering on the audio thread: with a listener and regular requests, steady-state blocks of every routine make
// no heap call and take no mutex lock.
#include "meter_test_support.h"
#include "support/rt_counter.h"

namespace {

using metertest::readReply;
using metertest::Rig;
using ulm::CModMeterModule;

TEST(ModMeterRealtime, SteadyStateBlocksAreClean)
{
    ULM_REQUIRE_RT_COUNTING();
    for (int mode = 0; mode < 5; ++mode)
    {
        Rig<CModMeterModule> rig(48000.0);
        rig.fixed(150.0);
        rig.module.core.gainMode = mode == 1;
        rig.module.core.difference = mode == 2 || mode == 4;
        rig.module.settings[CModMeterModule::kUseEbu128] = mode == 3 ? 1.0 : 0.0;
        rig.module.settings[CModMeterModule::kUseBias] = mode == 1 || mode == 2 ? 1.0 : 0.0;
        rig.start();
        std::vector<double> block(512);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = 0.25 * double(int(i % 17) - 8) / 8.0;
        auto cycle = [&] {
            for (int b = 0; b < 4; ++b)
                rig.run(block);
        };
        for (int warm = 0; warm < 3; ++warm)
        {
            cycle();
            readReply(rig.viz);
        }
        ulm::test::SRtCounts counts;
        for (int round = 0; round < 5; ++round)
        {
            {
                ulm::test::CRtCountScope scope;
                cycle();
                counts.heapCalls += scope.counts().heapCalls;
                counts.mutexLocks += scope.counts().mutexLocks;
            }
            EXPECT_FALSE(readReply(rig.viz).empty());
        }
        EXPECT_EQ(counts.heapCalls, 0u) << "mode " << mode;
        EXPECT_EQ(counts.mutexLocks, 0u) << "mode " << mode;
    }
}

} // namespace

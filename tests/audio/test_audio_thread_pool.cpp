// A host may run its blocks on a pool of worker threads in turn: a thread that processes audio for the first
// time must not get its pool cache, or a new chunk, from the system heap.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Core/CUlmMemAllocator.h"
#include "support/rt_counter.h"

namespace {

TEST(AudioThreadPool, AFreshAudioThreadMakesNoCacheWithTheSystemHeap)
{
    ULM_REQUIRE_RT_COUNTING();
    constexpr size_t kSize = 336; // a class little else uses
    ulm::CUlmMemPool& pool = ulm::CUlmMemAllocator::pool();
    // Blocks of the class on the shared lists: more than this thread's cache keeps.
    std::vector<void*> blocks;
    for (int i = 0; i < 400; ++i)
        blocks.push_back(pool.allocate(kSize));
    for (void* b : blocks)
        pool.deallocate(b);
    for (int round = 0; round < 4; ++round)
    {
        ulm::test::SRtCounts counts;
        std::thread([&] {
            ulm::CAudioEnv::CAudioThreadScope audio;
            ulm::test::CRtCountScope scope;
            for (int i = 0; i < 8; ++i)
                pool.deallocate(pool.allocate(kSize));
            counts = scope.counts();
        }).join();
        EXPECT_EQ(counts.heapCalls, 0u) << "thread " << round;
    }
}

} // namespace

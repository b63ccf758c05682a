// Stack and multiband processes under threads: the main thread changes the stack height and the band count
// while the audio thread runs sub-blocks that build and delete copies, bands and filters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "stack_test_support.h"

using namespace graphtest;
using namespace stacktest;

namespace {

using StackThreads = GraphTree;

// Runs 300 sub-blocks on an audio thread while change(i) runs on this one; the changes seen by the audio side.
template <class Change>
void race(GraphHarness& graph, uint32_t channels, Change change)
{
    std::vector<std::vector<double>> in(channels, std::vector<double>(64, 0.5));
    graph.run(in); // built on this thread before the audio thread takes over
    std::atomic<bool> done{false};
    std::thread audio([&] {
        ulm::CAudioEnv::CAudioThreadScope mark;
        for (int i = 0; i < 300; ++i)
            graph.run(in);
        done.store(true, std::memory_order_release);
    });
    for (int i = 0; !done.load(std::memory_order_acquire); ++i)
    {
        change(i);
        std::this_thread::yield();
    }
    audio.join();
    graph.collector->deliverPendingChanges();
}

TEST_F(StackThreads, HeightAndBandCountChangeWhileBlocksRun)
{
    {
        GraphHarness graph(*def<CAudioProcessDefBase>("stackHeight"), context, 4);
        ASSERT_EQ(graph.error, nullptr);
        offer(graph.input, {{0, 0}, {1, 0}, {2, 1}, {3, 1}});
        ulm::CAudioParam* height = namedParam(collector, "height");
        race(graph, 4, [&](int i) { height->setValue(i % 2, nullptr, nullptr, double(i % 4)); });
        graph.run(std::vector<std::vector<double>>(4, std::vector<double>(64, 0.5)));
        auto* stack = dynamic_cast<ulm::CAudioProcessStack*>(graph.main);
        for (int32_t e = 0; e < stack->entryCount(); ++e)
            EXPECT_LE(stack->entryAt(e).levels.count(), 3);
    }
    {
        GraphHarness graph(*def<CAudioProcessDefBase>("mbPre"), context, 2, 48000.0, "plugin.modBands");
        ASSERT_EQ(graph.error, nullptr);
        ulm::CAudioParam* count = collector.findParam(CString("plugin.modBands.count"));
        race(graph, 2, [&](int i) { count->setValue(0, nullptr, nullptr, double(1 + i % 4)); });
        graph.run(std::vector<std::vector<double>>(2, std::vector<double>(64, 0.5)));
        auto* mb = dynamic_cast<ulm::CAudioProcessMB*>(graph.main);
        EXPECT_EQ(mb->bandCount(), mb->wantedBandCount());
    }
}

} // namespace

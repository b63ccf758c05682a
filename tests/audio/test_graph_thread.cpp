// The graph under threads: the main thread changes parameters (scales and the bypass state of a child with a
// remap and a filter) while the audio thread runs sub-blocks that make and delete that child.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "graph_test_support.h"

using namespace graphtest;

namespace {

using GraphThreads = GraphTree;

TEST_F(GraphThreads, ConcurrentChangesWhileBlocksToggleABypassedChild)
{
    GraphHarness graph(*def("auto"), context);
    ASSERT_EQ(graph.error, nullptr);
    std::vector<std::vector<double>> in(2, std::vector<double>(64, 0.5));
    graph.run(in); // built on this thread before the audio thread takes over
    ulm::CAudioParam* bypass = collector.findParam(CString("plugin.modMain.bypassB"));
    ulm::CAudioParam* scaleA = collector.findParam(CString("plugin.modMain.a.scale"));

    std::atomic<bool> done{false};
    std::atomic<int> made{0};
    std::thread audio([&] {
        ulm::CAudioEnv::CAudioThreadScope mark;
        CAudioProcessBase* last = nullptr;
        for (int i = 0; i < 400; ++i)
        {
            graph.run(in);
            CAudioProcessBase* b = graph.child("b");
            if (b && b != last)
                made.fetch_add(1, std::memory_order_relaxed);
            last = b;
        }
        done.store(true, std::memory_order_release);
    });
    for (int i = 0; !done.load(std::memory_order_acquire); ++i)
    {
        bypass->setValue(0, nullptr, nullptr, double(i % 2));
        scaleA->setValue(0, nullptr, nullptr, 1.0 + double(i % 5));
        std::this_thread::yield();
    }
    audio.join();
    collector.deliverPendingChanges();
    EXPECT_GE(made.load(), 1);
}

} // namespace

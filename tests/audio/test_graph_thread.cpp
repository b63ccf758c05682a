// The graph under threads: the main thread changes parameters (scales and the bypass state of a child with a
// remap and a filter) and applies registry presets while the audio thread runs sub-blocks that make and
// delete that child.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CApplication.h"
#include "graph_test_support.h"

using namespace graphtest;

namespace
{

using GraphThreads = GraphTree;

// "plugin" with its environment, collector and a registry over "plugin.modMain".
struct PluginTree
{
    PluginTree()
    {
        CError* e = ulm::CApplication::initRootObject(root, CString());
        EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
        CError::release(e);
        plugin = proctest::GraphFixture::child<ulm::CObject>(root, "core:object", "plugin", {});
        proctest::GraphFixture::child<ulm::CObject>(plugin, "audio:audio-env", "env", {});
        collector = proctest::GraphFixture::child<ulm::CAudioParamCollector>(
            plugin, "audio:param-collector", "param-collector", {{"env", "^env"}});
        registry = proctest::GraphFixture::child<ulm::CAudioParamRegistry>(
            plugin, "audio:param-registry", "param-registry",
            {{"hierarchy", "plugin.modMain"}, {"id", "TEST"}, {"param-collector", "^param-collector"}});
        if (collector) collector->activateSharedParams(); // as the plug-in core's activate does
    }
    ~PluginTree()
    {
        if (root) root->destroy();
    }
    ulm::CObject* root = nullptr;
    ulm::CObject* plugin = nullptr;
    ulm::CAudioParamCollector* collector = nullptr;
    ulm::CAudioParamRegistry* registry = nullptr;
};

TEST_F(GraphThreads, ConcurrentChangesAndPresetsWhileBlocksToggleABypassedChild)
{
    PluginTree tree;
    ASSERT_NE(tree.registry, nullptr);
    context.collector = tree.collector;
    {
        GraphHarness graph(*def("auto"), context);
        ASSERT_EQ(graph.error, nullptr);
        std::vector<std::vector<double>> in(2, std::vector<double>(64, 0.5));
        graph.run(in); // built on this thread before the audio thread takes over
        graph.run(in);
        ulm::CAudioParam* bypass = tree.collector->findParam(CString("plugin.modMain.bypassB"));
        ulm::CAudioParam* scaleA = tree.collector->findParam(CString("plugin.modMain.a.scale"));
        ulm::CAudioPreset plain, bypassed;
        tree.registry->capturePreset(plain, -1);
        bypass->setValue(0, nullptr, nullptr, 1.0);
        tree.registry->capturePreset(bypassed, -1);
        bypass->setValue(0, nullptr, nullptr, 0.0);
        ASSERT_GE(plain.getEntryCount(), 2) << tree.registry->mappedParamCount();

        std::atomic<bool> done{false};
        std::atomic<int> made{0};
        std::atomic<int> changes{0};
        std::thread audio(
            [&]
            {
                ulm::CAudioEnv::CAudioThreadScope mark;
                CAudioProcessBase* last = nullptr;
                // Until the main side has made its changes, with a bound on the blocks.
                for (int i = 0; i < 20000 && (i < 400 || changes.load(std::memory_order_relaxed) < 200); ++i)
                {
                    graph.run(in);
                    CAudioProcessBase* b = graph.child("b");
                    if (b && b != last) made.fetch_add(1, std::memory_order_relaxed);
                    last = b;
                }
                done.store(true, std::memory_order_release);
            });
        for (int i = 0; !done.load(std::memory_order_acquire); ++i)
        {
            if (i % 4 < 2)
                bypass->setValue(0, nullptr, nullptr, double(i % 2));
            else
                tree.registry->loadPreset(i % 2 ? bypassed : plain, nullptr, false, -1);
            scaleA->setValue(0, nullptr, nullptr, 1.0 + double(i % 5));
            changes.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
        audio.join();
        // Whatever came last on the main side holds on the audio side after the next block.
        graph.run(in);
        const bool isBypassed = bypass->values().getElementValue(0, 0, 0.0) >= 0.5;
        EXPECT_EQ(graph.child("b") == nullptr, isBypassed);
        EXPECT_EQ(graph.child<Scale>("a")->recordAt(0).module->changedTable.count(), 1);
        RecordProperty("b made", made.load());
    }
    tree.collector->deliverPendingChanges();
}

} // namespace

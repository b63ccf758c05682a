// Host parameters under concurrent use: the host sets normalised values on one thread while the editor changes
// the same parameters on another. No host change may come back to the host; every editor change is reported
// exactly once, with the value the editor set.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ext_param_test_support.h"

using namespace extparamtest;

namespace {

using ExtParamConcurrent = InstanceTree;

TEST_F(ExtParamConcurrent, HostAndEditorChangeTheSameParameters)
{
    constexpr int kEditorChanges = 400;
    constexpr int kHostChanges = 400;
    RecordingBridge bridge;
    CAudioParam* params[2] = {declare("plugin.a", "real", "0", "1", "0"), declare("plugin.b", "real", "0", "1", "0")};
    CAudioExtParam* hosts[2] = {bind("plugin.a", 0, 0, &bridge), bind("plugin.b", 0, 0, &bridge)};

    // The editor sets values in [0.5, 1), the host in [0, 0.5): every report tells whose value it carries.
    std::atomic<bool> go{false};
    std::thread host([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kHostChanges; ++i)
            hosts[i & 1]->setNormValue(0.5 * i / kHostChanges);
    });
    std::thread editor([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kEditorChanges; ++i)
        {
            CAudioParam* p = params[i & 1];
            ulm::CRegistryLock lock(p);
            editorSet(p, 0, 0, {0.5 + 0.5 * i / kEditorChanges}, &lock);
        }
    });
    go.store(true);
    host.join();
    editor.join();

    std::vector<double> expected[2], reported[2];
    for (int i = 0; i < kEditorChanges; ++i)
        expected[i & 1].push_back(0.5 + 0.5 * i / kEditorChanges);
    for (const auto& call : bridge.calls)
    {
        ASSERT_LT(call.index, 2u);
        reported[call.index].push_back(call.value);
    }
    for (int k = 0; k < 2; ++k)
    {
        std::sort(reported[k].begin(), reported[k].end());
        EXPECT_EQ(reported[k], expected[k]) << "host parameter " << k;
    }
    EXPECT_EQ(collector->lockDepth(), 0);
}

} // namespace

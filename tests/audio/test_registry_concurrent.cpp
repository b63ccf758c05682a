// The registry's locks under load: the host saves and restores its state on one thread while the main thread
// edits with undo records, renames the program through the preset-name parameter, switches programs and moves
// the undo position, and an audio thread takes the pending changes. No deadlock, and the sanitizer sees no race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Audio/CAudioEnv.h"
#include "registry_test_support.h"

using namespace regtest;

namespace {

using RegistryConcurrent = RegistryTree;

TEST_F(RegistryConcurrent, HostStateBesideEditsAndProgramSwitches)
{
    ProductResources product;
    Plugin p({{"param-registry", masterAttributes({{"file", "FactoryROM.cbf"}})}});
    CAudioParamRegistry* r = p.registry();
    std::atomic<bool> stop{false};
    std::atomic<int> restored{0};

    std::thread host([&] {
        for (int i = 0; i < 60; ++i)
        {
            ulm::CWriteSeqBuffer out;
            CError* e = r->acquirePreset(false, -1, -1, out);
            EXPECT_EQ(e, nullptr);
            CError::release(e);
            CByteBuffer state;
            out.getContents(state);
            ulm::CMemoryReader in(state.data(), state.size());
            e = r->activatePreset(in, true, -1);
            EXPECT_EQ(e, nullptr) << errorLine(e);
            CError::release(e);
            ++restored;
        }
    });
    std::thread audio([&] {
        ulm::CAudioEnv::CAudioThreadScope scope;
        while (!stop.load())
        {
            p.collector->deliverPendingChanges();
            std::this_thread::yield();
        }
    });

    for (int i = 0; i < 60; ++i)
    {
        auto* set = ulm::poolNew<CAudioParamSnapshot>(CString("edit"));
        p.set("x", i % 20, 0, set);
        p.undo->addEntry(set);
        p.setText("preset-name", "Name " + std::to_string(i));
        r->setProgram(i % 3, nullptr);
        p.undo->setHistoryPos(i % 2, true);
        r->exchangeShadowPreset();
    }
    host.join();
    stop = true;
    audio.join();
    EXPECT_EQ(restored.load(), 60);

    // Every deferred rename has run: the current program carries the parameter's name.
    p.setText("preset-name", "Last");
    EXPECT_EQ(text8(r->getCurrentProgramName()), "TEST:Last");
    p.collector->deliverPendingChanges();
    EXPECT_EQ(p.audioValue("x"), p.value("x"));
}

} // namespace

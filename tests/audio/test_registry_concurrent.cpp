// The registry's locks under load: the host saves and restores its state on one thread while the main thread
// edits with undo records, renames the program through the preset-name parameter, switches programs and moves
// the undo position, and an audio thread takes the pending changes. No deadlock, and the sanitizer sees no race.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Audio/CAudioEnv.h"
#include "audio_notice_support.h"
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

// Holds a preset activation inside the registry mutex until released.
struct SGate : ulm::CAudioRoutingInfoProvider
{
    void updateRouting(CAudioParamSnapshot*, ulm::CAudioParamChangeList*) override
    {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
};

// A preset activation on a host thread, held inside the registry mutex from construction until finish().
struct SHeldActivation
{
    explicit SHeldActivation(CAudioParamRegistry* r) : registry(r)
    {
        registry->setRoutingObserver(&gate);
        host = std::thread([this] {
            CError* e = activate(registry, preset("TEST:Loaded", {{"x", floatBlock("audio.modMain.x", {{3}})}}));
            EXPECT_EQ(e, nullptr);
            CError::release(e);
        });
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.inside; });
    }
    ~SHeldActivation() { finish(); }
    void finish()
    {
        if (!host.joinable()) return;
        {
            std::lock_guard lock(gate.mutex);
            gate.released = true;
        }
        gate.changed.notify_all();
        host.join();
        registry->setRoutingObserver(nullptr);
    }
    CAudioParamRegistry* registry;
    SGate gate;
    std::thread host;
};

// Records the current program's name at every registry update.
struct SNames : ulm::CUpdateListener
{
    void onUpdate(const ulm::SUpdateInfo*) override { names.push_back(text8(registry->getCurrentProgramName())); }
    CAudioParamRegistry* registry = nullptr;
    std::vector<std::string> names;
};

TEST_F(RegistryConcurrent, RenameWhileAnotherThreadHoldsTheRegistryIsDeferred)
{
    Plugin p({{"param-registry", masterAttributes()}});
    CAudioParamRegistry* r = p.registry();
    SNames names;
    names.registry = r;
    names.attach(r, 0);

    SHeldActivation held(r);
    // Resetting what the preset lacks named the program with the fallback name, which it has already: no
    // change to announce.
    EXPECT_TRUE(names.names.empty());
    // The registry mutex is held elsewhere: the rename waits, and the edit itself does not.
    p.setText("preset-name", "Typed");
    EXPECT_EQ(p.text("preset-name"), "Typed");
    EXPECT_TRUE(names.names.empty());
    held.finish();
    names.detach();
    // The deferred rename ran once the activation's scope closed, before the loaded preset named the program.
    EXPECT_EQ(names.names, (std::vector<std::string>{"TEST:Typed", "TEST:Loaded"}));
    EXPECT_EQ(p.programName(0), "TEST:Loaded");
}

// A rename put off on the audio thread whose call the full notice queue refused: a rename put off later is
// posted and runs.
TEST_F(RegistryConcurrent, RenameRefusedByAFullAudioQueueLeavesLaterRenamesDeferred)
{
    Plugin p({{"param-registry", masterAttributes()}});
    SHeldActivation held(p.registry());
    auto renameOnAudioThread = [&](const char* name) {
        ulm::CAudioEnv::CAudioThreadScope audio;
        p.setText("preset-name", name);
    };
    const int32_t filled = noticetest::fillAudioNotices(*p.collector);
    renameOnAudioThread("Dropped");
    EXPECT_EQ(p.collector->drainAudioNotices(), filled);
    renameOnAudioThread("Typed");
    held.finish();
    EXPECT_EQ(p.programName(0), "TEST:Loaded");
    EXPECT_EQ(p.collector->drainAudioNotices(), 1);
    EXPECT_EQ(p.programName(0), "TEST:Typed");
}

} // namespace

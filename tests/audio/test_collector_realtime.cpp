// The audio thread's part of the road of a change, counted: taking over and delivering queued changes makes
// no system heap call and takes no blocking lock once warm, and frees nothing there.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "Platform/MainLoop.h"
#include "collector_test_support.h"
#include "support/rt_counter.h"

using namespace coltest;
using ulm::test::CRtCountScope;

namespace {

using CollectorRealTime = CollectorFixture;

TEST_F(CollectorRealTime, DeliveryOfFloatChangesMakesNoHeapCall)
{
    ULM_REQUIRE_RT_COUNTING();
    CAudioParam* p = param(declare("0,0;0,0"));
    CAudioParam* q = param(declare("0", 1, "p.y"), "p.y");
    uint8_t changed[2] = {};
    uint32_t mask[2] = {};
    const CAudioParamStorage* values = nullptr;
    auto* first = p->addListener(values, &changed[0], &mask[0], -1, -1);
    auto* second = p->addListener(values, &changed[1], &mask[1], 1, 0);
    env.setProcessing(true);

    for (int round = 0; round < 20; ++round)
    {
        for (int i = 0; i < 8; ++i)
        {
            p->setValues(change(i % 2, i % 2, {double(round + i)}));
            q->setValue(0, nullptr, nullptr, double(i));
        }
        CAudioEnv::CAudioThreadScope mark;
        if (round < 2)
        {
            collector.deliverPendingChanges(); // warm-up
            continue;
        }
        ulm::test::SRtCounts counts;
        {
            CRtCountScope scope;
            collector.deliverPendingChanges();
            counts = scope.counts();
        }
        EXPECT_EQ(counts.heapCalls, 0u) << "round " << round;
        EXPECT_EQ(counts.mutexLocks, 0u) << "round " << round;
    }
    EXPECT_EQ(changed[0], 1);
    EXPECT_EQ(groupValues(p->audioValues(), 1), groupValues(p->values(), 1));
    p->removeListener(first);
    p->removeListener(second);
}

// What a process made again on the audio thread asks of the collector, for names made before, takes no lock:
// so it never waits while the main side holds the collector's mutex (here: inside a registry's offer).
TEST_F(CollectorRealTime, KnownNamesAndAliasesAreReadWithoutALock)
{
    ULM_REQUIRE_RT_COUNTING();
    CAudioParam* target = collector.findParam(CString("p.target"));
    collector.addAlias(CString("p.alias"), CString("p.target"));
    const CString alias("p.alias"), name("p.target");

    struct CHolding : CountingRegistry
    {
        CHolding() : CountingRegistry("q") {}
        bool bindParam(const CString& offered, CAudioParam*) override
        {
            if (!(offered == "q.new")) return false;
            entered.set_value();
            // Let go after a while should a lookup wait for the mutex, so that the test ends and fails.
            letGo.get_future().wait_for(std::chrono::seconds(20));
            return false;
        }
        std::promise<void> entered, letGo;
    } holding;
    collector.addRegistry(&holding);
    collector.activateSharedParams();
    std::thread mainSide([&] { collector.findParam(CString("q.new")); });
    holding.entered.get_future().wait();

    const struct
    {
        const char* what;
        std::function<bool()> run;
    } cases[] = {
        {"findParam", [&] { return collector.findParam(name) == target; }},
        {"findExistingParam", [&] { return collector.findExistingParam(name) == target; }},
        {"findParamRemapped", [&] { return collector.findParamRemapped(alias) == target; }},
        {"isRemapped", [&] { return collector.isRemapped(alias) && !collector.isRemapped(name); }},
        {"addAlias of one in use", [&] {
             collector.addAlias(alias, name);
             return collector.isRemapped(alias);
         }},
        {"releaseAlias", [&] {
             collector.releaseAlias(alias);
             return collector.isRemapped(alias);
         }},
        {"releaseAlias of its last user", [&] {
             collector.releaseAlias(alias);
             return !collector.isRemapped(alias);
         }},
        {"addAlias of one whose users went", [&] {
             collector.addAlias(alias, name);
             return collector.findParamRemapped(alias) == target;
         }},
    };
    for (const auto& c : cases)
    {
        ulm::test::SRtCounts counts;
        bool right = false;
        {
            CRtCountScope scope;
            right = c.run();
            counts = scope.counts();
        }
        EXPECT_TRUE(right) << c.what;
        EXPECT_EQ(counts.mutexLocks, 0u) << c.what;
        EXPECT_EQ(counts.heapCalls, 0u) << c.what;
    }
    holding.letGo.set_value();
    mainSide.join();
    collector.removeRegistry(&holding);
}

// A raw item too large for the pool's classes is a system heap block: the audio side takes the queued copy
// over and hands the one it replaces back, so that its delivery makes no heap call, and the main side frees it.
TEST_F(CollectorRealTime, LargeRawChangeIsFreedOnTheMainSide)
{
    ULM_REQUIRE_RT_COUNTING();
    CAudioParam* p = param(declare("x", 1, "p.raw", ulm::kParamDataRaw), "p.raw");
    collector.deliverPendingChanges();
    const auto audioBlock = [&] {
        return p->audioValues().items().getRaw(ulm::CAudioParamData::keyOf(p->audioValues().groupValues(0)[0]));
    };

    // What copying the item into the audio-side values would cost.
    const ulm::CByteBuffer big(std::vector<uint8_t>(100 * 1024, 7).data(), 100 * 1024);
    ulm::CAudioParamData items;
    const std::vector<double> key = {double(items.addRawCopy(big))};
    CAudioParamStorage copy = p->audioValues();
    uint64_t applying = 0;
    {
        CRtCountScope scope;
        copy.applyChange(change(0, 0, key, paramtest::kRaw, false, &items));
        applying = scope.counts().heapCalls;
    }
    EXPECT_GT(applying, 0u);

    // Two large values in turn, the second replacing the first on the audio side.
    for (uint8_t fill : {uint8_t(7), uint8_t(9)})
    {
        const ulm::CByteBuffer block(std::vector<uint8_t>(100 * 1024, fill).data(), 100 * 1024);
        p->setRawValue(0, 0, block);
        ulm::test::SRtCounts delivering;
        {
            CAudioEnv::CAudioThreadScope mark;
            CRtCountScope scope;
            collector.deliverPendingChanges();
            delivering = scope.counts();
        }
        EXPECT_EQ(delivering.heapCalls, 0u) << int(fill);
        EXPECT_EQ(delivering.mutexLocks, 0u) << int(fill);
        EXPECT_TRUE(audioBlock() == block) << int(fill);
    }

    // The main side frees the replaced one with its next change.
    uint64_t freeing = 0;
    {
        CRtCountScope scope;
        p->setRawValue(0, 0, ulm::CByteBuffer("a", 1));
        freeing = scope.counts().heapCalls;
    }
    EXPECT_GE(freeing, 1u);
    collector.deliverPendingChanges();
    EXPECT_TRUE(audioBlock() == ulm::CByteBuffer("a", 1));
}

} // namespace

namespace {

TEST_F(CollectorRealTime, AudioThreadNoticesGoIntoTheReservedQueueWithoutHeapOrLock)
{
    ULM_REQUIRE_RT_COUNTING();
    RecordingBridge bridge;
    collector.setAudioNoticeQueue(true);
    ulm::test::SRtCounts counts;
    {
        CAudioEnv::CAudioThreadScope mark;
        CRtCountScope scope;
        collector.openNotifyScope(0);
        for (uint32_t i = 0; i < 32; ++i)
            collector.postNotification(&bridge, i, 0.5);
        collector.endNotifyScope(0);
        counts = scope.counts();
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    EXPECT_EQ(collector.drainAudioNotices(), 32);
    EXPECT_EQ(bridge.indices().size(), 32u);
}

// Calls another thread deferred while it held a parameter lock, whose delivery falls to the audio thread
// closing the last scope, go to the reserved queue's drain as they are: no heap call, no lock there.
TEST_F(CollectorRealTime, OtherThreadsNoticesHandedOverByTheAudioThreadWithoutHeapOrLock)
{
    ULM_REQUIRE_RT_COUNTING();
    RecordingBridge bridge;
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    const std::shared_ptr<ulm::platform::MainLoop> before = ulm::platform::setCurrentMainLoop(loop);
    collector.setAudioNoticeQueue(true);
    collector.openNotifyScope(0); // the other thread's lock
    collector.postNotification(&bridge, 7, 0.25);
    collector.postNotification(&bridge, 8, 0.5);
    collector.openNotifyScope(0); // the audio thread's
    collector.endNotifyScope(0);  // the other thread lets go first
    ulm::test::SRtCounts counts;
    {
        CAudioEnv::CAudioThreadScope mark;
        CRtCountScope scope;
        collector.endNotifyScope(0);
        counts = scope.counts();
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    EXPECT_TRUE(bridge.indices().empty());
    EXPECT_TRUE(collector.hasAudioNotices());
    EXPECT_EQ(collector.drainAudioNotices(), 2);
    EXPECT_EQ(bridge.indices(), (std::vector<uint32_t>{7, 8}));
    loop->pump();
    EXPECT_EQ(bridge.indices().size(), 2u) << "delivered once";
    ulm::platform::setCurrentMainLoop(before);
}

} // namespace

// The visualisation collector's own path: dropping without listeners, the queue bound, the reply record,
// listener changes at the next block and the "-enable" parameter (switched without waiting for its lock), two
// requesters, steady delivery and a stop on the audio thread without allocating, and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamDef.h"
#include "collector_test_support.h"
#include "ext_param_test_support.h"
#include "support/pool_dry.h"
#include "support/pool_heap.h"
#include "support/rt_counter.h"

namespace {

using namespace coltest;
using ulm::CAudioVizCollector;
using ulm::CAudioVizData;
using ulm::CAudioVizDataMeter;
using ulm::CByteBuffer;
using ulm::CWriteSeqBuffer;

// Packets, maps and lists from the system heap under the address checker: one used after it went back is seen.
struct VizCollector : ulm::test::SystemHeapOnly, CollectorFixture
{
    VizCollector()
    {
        // "audio.param-enable-viz": a one-element switch, default 0, not storable.
        auto& info = declare("0", 1, "audio.param-enable-viz");
        info.storable = false;
        viz.attach(&env, &collector, &info);
    }
    ~VizCollector() override { viz.clearQueues(); }

    // As a meter makes its packets: null on an audio thread whose pool reserve is dry.
    static CAudioVizDataMeter* meter(double v1, double v2 = 0.0, uint32_t channel = 0)
    {
        auto* p = CAudioVizDataMeter::create();
        if (!p) return nullptr;
        p->value1 = v1;
        p->value2 = v2;
        p->channel = channel;
        return p;
    }
    // One host block's start as the core runs it.
    void block()
    {
        auto* pending = viz.takePendingRefs();
        viz.processBlock(pending, false);
        CAudioVizCollector::freePendingRefs(pending);
    }
    std::vector<uint8_t> reply(double rate = 60.0)
    {
        CWriteSeqBuffer out;
        EXPECT_EQ(viz.buildVizData(out, rate), nullptr);
        CByteBuffer block;
        out.getContents(block);
        return std::vector<uint8_t>(block.data(), block.data() + block.size());
    }
    // n packets submitted to src on the audio thread (made before): the heap calls that took.
    uint64_t submitCounted(CAudioVizCollector::SSource* src, int n)
    {
        std::vector<CAudioVizDataMeter*> packets;
        for (int i = 0; i < n; ++i)
            packets.push_back(meter(double(i)));
        ulm::CAudioEnv::CAudioThreadScope mark;
        ulm::test::CRtCountScope scope;
        for (CAudioVizDataMeter* p : packets)
            viz.submitPacket(src, p);
        return scope.counts().heapCalls;
    }
    double enableValue(const char* source)
    {
        CAudioParam* p = collector.findParam(CString(source) + "-enable");
        return p->getInfo() ? p->values().getElementValue(0, 0, -1.0) : -1.0;
    }

    CAudioVizCollector viz;
};

TEST_F(VizCollector, NoListenerDeletesAndMakesNoQueue)
{
    auto* src = viz.getSource(CString("plugin.modMain.modMeterOut"));
    EXPECT_EQ(src->collector, &viz);
    EXPECT_EQ(viz.getSource(CString("plugin.modMain.modMeterOut")), src);
    viz.submitPacket(src, meter(1.0)); // ASan: a leak if it were kept
    EXPECT_EQ(viz.queuedCount(src), -1);
    EXPECT_EQ(reply().size(), 12u);
}

TEST_F(VizCollector, QueueKeepsTheNewest1024)
{
    auto* src = viz.getSource(CString("a"));
    viz.addSourceRef(src);
    block();
    for (int i = 0; i < 1025; ++i)
        viz.submitPacket(src, meter(double(i)));
    EXPECT_EQ(viz.queuedCount(src), 1024);
    const auto r = reply();
    // time, count, name "a", then the first item's value 1 at 8 + 4 + 5 + 8 + 24.
    uint32_t count;
    std::memcpy(&count, r.data() + 8, 4);
    EXPECT_EQ(count, 1024u);
    double first;
    std::memcpy(&first, r.data() + 8 + 4 + 5 + 8 + 24, 8);
    EXPECT_EQ(first, 1.0);
    EXPECT_EQ(r.size(), 8u + 4 + 5 + 1024u * 48 + 4);
}

// Packets a listener loses are counted; packets nobody listens to are not. Only a packet that reached no
// listener tells its producer so.
TEST_F(VizCollector, CountsThePacketsListenersLose)
{
    auto* unheard = viz.getSource(CString("unheard"));
    EXPECT_TRUE(viz.submitPacket(unheard, meter(1.0)));
    viz.countDroppedPacket(unheard);
    EXPECT_EQ(viz.droppedPackets(), 0u);

    // Counted on the audio side before any reply made a map: nowhere to queue it.
    auto* early = viz.getSource(CString("early"));
    viz.changeSourceRefs(early, 1);
    EXPECT_FALSE(viz.submitPacket(early, meter(1.0)));
    EXPECT_EQ(viz.droppedPackets(), 1u);
    viz.countDroppedPacket(early); // one its producer could not make
    EXPECT_EQ(viz.droppedPackets(), 2u);

    // A full queue pushes its oldest out; the new packet is queued.
    auto* src = viz.getSource(CString("a"));
    viz.addSourceRef(src);
    block();
    for (int i = 0; i < CAudioVizCollector::kMaxQueued + 2; ++i)
        EXPECT_TRUE(viz.submitPacket(src, meter(double(i))));
    EXPECT_EQ(viz.droppedPackets(), 4u);
}

// A packet pushed out of a full queue hands its figures to the oldest queued packet of its producer (same
// channel), or to the packet that pushed it out when none is left, on the audio thread without a heap call or a
// lock. Packets of other producers keep their own.
TEST_F(VizCollector, APushedOutPacketFoldsIntoItsProducersNextPacket)
{
    auto* src = viz.getSource(CString("a"));
    viz.addSourceRef(src);
    block();
    struct SSent
    {
        double value;
        uint32_t channel;
    };
    // The packets of one reply as {value 1, channel}; value 2 must match value 1 (both folded alike).
    auto readBack = [&] {
        const auto r = reply();
        uint32_t count = 0;
        std::memcpy(&count, r.data() + 8, 4);
        std::vector<std::pair<double, uint32_t>> got;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint8_t* item = r.data() + 8 + 4 + 5 + 48 * size_t(i);
            uint32_t channel;
            double v1, v2;
            std::memcpy(&channel, item + 8, 4);
            std::memcpy(&v1, item + 8 + 24, 8);
            std::memcpy(&v2, item + 8 + 32, 8);
            EXPECT_EQ(v1, v2) << i;
            got.emplace_back(v1, channel);
        }
        return got;
    };
    auto submitAll = [&](const std::vector<SSent>& sent) {
        std::vector<CAudioVizDataMeter*> packets;
        for (const SSent& p : sent)
            packets.push_back(meter(p.value, p.value, p.channel));
        ulm::CAudioEnv::CAudioThreadScope mark;
        ulm::test::CRtCountScope scope;
        for (CAudioVizDataMeter* p : packets)
            viz.submitPacket(src, p);
        EXPECT_EQ(scope.counts().heapCalls, 0u);
        EXPECT_EQ(scope.counts().mutexLocks, 0u);
    };
    const int n = CAudioVizCollector::kMaxQueued;

    // A clip on channel 0, then quiet packets alternating channels 1 and 0.
    std::vector<SSent> sent{{1.0, 0}};
    for (int i = 0; i < n; ++i)
        sent.push_back({0.1, uint32_t(1 - i % 2)});
    submitAll(sent);
    auto got = readBack();
    ASSERT_EQ(got.size(), size_t(n));
    EXPECT_EQ(got[0], std::make_pair(0.1, 1u));
    EXPECT_EQ(got[1], std::make_pair(1.0, 0u)) << "the clip reaches the reader";
    EXPECT_EQ(got[2], std::make_pair(0.1, 1u));
    EXPECT_EQ(got[3], std::make_pair(0.1, 0u)) << "once";

    // Nothing of the clip's channel left queued: the packet that pushes it out takes it.
    sent.assign(1, {2.0, 0});
    for (int i = 0; i < n - 1; ++i)
        sent.push_back({0.1, 1});
    sent.push_back({0.2, 0});
    submitAll(sent);
    got = readBack();
    ASSERT_EQ(got.size(), size_t(n));
    EXPECT_EQ(got.back(), std::make_pair(2.0, 0u));
    EXPECT_EQ(got.front(), std::make_pair(0.1, 1u));
    EXPECT_EQ(viz.droppedPackets(), 2u);
}

TEST_F(VizCollector, ReplyRecordByteForByte)
{
    env.vizStreamTime = 3.5;
    auto* a = viz.getSource(CString("p.b"));
    auto* b = viz.getSource(CString("p.a"));
    viz.addSourceRef(a);
    viz.addSourceRef(b);
    block();
    auto* p1 = meter(0.25, 0.5, 2);
    p1->group = 1;
    p1->band = 3;
    p1->time = 3.25;
    viz.submitPacket(a, p1);
    viz.submitPacket(b, meter(1.0, 2.0));
    viz.submitPacket(a, meter(4.0, 8.0));

    CWriteSeqBuffer expected;
    auto u32 = [&](uint32_t v) { ASSERT_EQ(expected.writeU32(v), nullptr); };
    auto f64 = [&](double v) { ASSERT_EQ(expected.writeDouble(v), nullptr); };
    auto text = [&](const char* t) { ASSERT_EQ(expected.write(t, uint32_t(std::strlen(t))), nullptr); };
    auto packet = [&](uint32_t ch, uint32_t g, uint32_t band, double t, double v1, double v2) {
        u32(0), u32(40), u32(ch), u32(g), u32(band), f64(t), u32(0xFFFFFFFFu), f64(v1), f64(v2);
    };
    f64(3.5);
    // Map order: the source records' order, which carries no meaning; follow it.
    const bool aFirst = a < b;
    for (int k = 0; k < 2; ++k)
    {
        if ((k == 0) == aFirst)
        {
            u32(2), u32(3), text("p.b");
            packet(2, 1, 3, 3.25, 0.25, 0.5);
            packet(0, 0, 0, 0.0, 4.0, 8.0);
        }
        else
        {
            u32(1), u32(3), text("p.a");
            packet(0, 0, 0, 0.0, 1.0, 2.0);
        }
    }
    u32(0);
    CByteBuffer want;
    expected.getContents(want);
    const auto got = reply(45.0);
    EXPECT_EQ(got, std::vector<uint8_t>(want.data(), want.data() + want.size()));
    EXPECT_EQ(env.frameRateMain, 45.0);
    EXPECT_EQ(reply(0.0).size(), 12u) << "each packet goes into one reply";
    EXPECT_EQ(env.frameRateMain, 45.0) << "a rate of 0 is not stored";
}

TEST_F(VizCollector, ListenerChangesAtTheNextBlock)
{
    auto* src = viz.getSource(CString("m"));
    viz.addSourceRef(src);
    viz.releaseSourceRef(src);
    block();
    EXPECT_EQ(src->totalRefs, 0u);
    EXPECT_EQ(enableValue("m"), 0.0) << "+1 then -1 change nothing";

    viz.addSourceRef(src);
    EXPECT_EQ(enableValue("m"), 0.0) << "only at the next block";
    block();
    EXPECT_EQ(enableValue("m"), 1.0);
    viz.addSourceRef(src);
    block();
    EXPECT_EQ(src->totalRefs, 2u);
    viz.submitPacket(src, meter(1.0));
    viz.releaseSourceRef(src);
    block();
    EXPECT_EQ(enableValue("m"), 1.0);
    EXPECT_EQ(viz.queuedCount(src), 1);
    viz.releaseSourceRef(src);
    block();
    EXPECT_EQ(enableValue("m"), 0.0);
    EXPECT_EQ(viz.queuedCount(src), -1) << "the last listener drops the queue";

    // Below zero: stays 0 and switches nothing.
    collector.findParam(CString("m-enable"))->setValue(0, nullptr, nullptr, 0.5);
    viz.releaseSourceRef(src);
    block();
    EXPECT_EQ(src->totalRefs, 0u);
    EXPECT_EQ(enableValue("m"), 0.5);

    // A release that clamps a positive total to 0 switches off.
    viz.addSourceRef(src);
    block();
    EXPECT_EQ(enableValue("m"), 1.0);
    viz.changeSourceRefs(src, -3);
    EXPECT_EQ(src->totalRefs, 0u);
    EXPECT_EQ(enableValue("m"), 0.0);
}

// The audio thread switches a source's enable parameter without waiting for the parameter's lock: while another
// thread holds it the switch is put off to the next block.
TEST_F(VizCollector, TheEnableSwitchNeverWaitsForTheParametersLock)
{
    auto* src = viz.getSource(CString("m"));
    CAudioParam* p = collector.findParam(CString("m-enable"));
    ASSERT_NE(p, nullptr);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        ulm::CRegistryLock lock(p);
        stage = 1;
        // Let go after a while whatever happens, so that a block waiting for the lock fails rather than hangs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (stage.load() != 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    });
    while (stage.load() != 1) std::this_thread::yield();
    viz.addSourceRef(src);
    ulm::test::SRtCounts counts;
    {
        ulm::CAudioEnv::CAudioThreadScope mark;
        ulm::test::CRtCountScope scope;
        block();
        counts = scope.counts();
    }
    EXPECT_EQ(counts.mutexLocks, 0u);
    stage = 2;
    holder.join();
    EXPECT_EQ(src->totalRefs, 1u);
    EXPECT_EQ(enableValue("m"), 0.0) << "put off";
    block();
    EXPECT_EQ(enableValue("m"), 1.0);
    // Off again at once when the lock is free.
    viz.releaseSourceRef(src);
    block();
    EXPECT_EQ(enableValue("m"), 0.0);
}

// Switches made on the audio thread are told to the enable parameters' listeners (an editor's switch, a host's
// parameter) on the main side: the audio thread takes none of their locks. The value itself is set at once.
TEST_F(VizCollector, EnableSwitchesAreToldOnTheMainSideWithoutALockOnTheAudioThread)
{
    struct CTold : ulm::CUpdateListener
    {
        void onUpdate(const ulm::SUpdateInfo* info) override
        {
            const auto* update = static_cast<const ulm::SAudioParamUpdate*>(info);
            values.push_back(update->change && update->change->values ? update->change->values[0] : -1.0);
            onAudioThread = onAudioThread || ulm::CAudioEnv::isAudioThread();
        }
        std::vector<double> values;
        bool onAudioThread = false;
    };
    collector.setAudioNoticeQueue(true);
    constexpr int kSources = 6;
    CTold told[kSources];
    CAudioVizCollector::SSource* sources[kSources];
    for (int i = 0; i < kSources; ++i)
    {
        const CString name = CString("s") + CString::fromInt(i);
        sources[i] = viz.getSource(name);
        told[i].attach(&collector, ulm::CUpdateKey(static_cast<const void*>(collector.findParam(name + "-enable"))));
    }
    const auto countedBlock = [&] {
        ulm::CAudioEnv::CAudioThreadScope mark;
        ulm::test::CRtCountScope scope;
        block();
        return scope.counts().mutexLocks;
    };
    for (const double value : {1.0, 0.0})
    {
        SCOPED_TRACE(value);
        for (auto* src : sources)
            value > 0.0 ? viz.addSourceRef(src) : viz.releaseSourceRef(src);
        EXPECT_EQ(countedBlock(), 0u);
        for (int i = 0; i < kSources; ++i)
        {
            EXPECT_EQ(enableValue(("s" + std::to_string(i)).c_str()), value);
            EXPECT_TRUE(told[i].values.empty() || told[i].values.back() != value) << "told on the main side";
        }
        EXPECT_GE(collector.drainAudioNotices(), 1);
        for (CTold& t : told)
        {
            ASSERT_FALSE(t.values.empty());
            EXPECT_EQ(t.values.back(), value);
            EXPECT_FALSE(t.onAudioThread);
            t.values.clear();
        }
    }
    for (CTold& t : told)
        t.detach();
}

// An editor's first open while audio runs switches its meter source on in the next block. With the pool's
// classes of the switch's change records dry and every class's shared lists held, that block makes no heap call
// and takes no block from the pool: the switch only changes a value (its description was given on the main side),
// its change waits, and arrives in the block after the main side's top-up. Notices go through the audio thread's
// queue, as in the plug-in; the source was made with the graph, blocks before the open.
TEST_F(VizCollector, TheFirstOpenWithThePoolDryMakesNoHeapCallAndTheSwitchArrivesLater)
{
    ULM_REQUIRE_RT_COUNTING();
    collector.setAudioNoticeQueue(true);
    CAudioVizCollector::SSource* src = viz.getSource(CString("m"));
    CAudioParam* enable = collector.findParam(CString("m-enable"));
    std::thread([&] {
        ulm::CAudioEnv::CAudioThreadScope mark;
        block();
        collector.deliverPendingChanges();
    }).join();
    EXPECT_NE(enableValue("m"), 1.0);
    viz.addSourceRef(src);
    ulm::CUlmMemPool& pool = ulm::CUlmMemAllocator::pool();
    const size_t dried[] = {32, sizeof(ulm::SAudioParamQueuedChange),
                            sizeof(ulm::CAudioParamCollector::CPendingChanges)};
    // Per class, what real-time threads took from its reserve, and wanted of it empty but for the dried ones.
    const auto draws = [&] {
        std::vector<int64_t> counts;
        for (size_t size = 16; size <= ulm::CUlmMemPool::kMaxPooledSize; size += 16)
        {
            const auto state = pool.reserveState(size);
            const bool isDried = std::any_of(std::begin(dried), std::end(dried), [size](size_t d) {
                return ulm::CUlmMemPool::classIndexFor(d) == ulm::CUlmMemPool::classIndexFor(size);
            });
            counts.push_back(state.taken + (isDried ? 0 : state.missed));
        }
        return counts;
    };
    std::vector<void*> held;
    std::vector<int64_t> before, after;
    ulm::test::SRtCounts counts;
    double audioSide = -1.0;
    std::thread([&] {
        ulm::CAudioEnv::CAudioThreadScope mark;
        for (size_t size : dried)
            while (void* b = pool.allocateNoHeap(size))
                held.push_back(b);
        ulm::test::HeldSharedLists lists;
        before = draws();
        ulm::test::CRtCountScope scope;
        block();
        collector.deliverPendingChanges();
        counts = scope.counts();
        after = draws();
    }).join();
    EXPECT_EQ(counts.heapCalls, 0u);
    std::string drawn;
    for (size_t i = 0; i < before.size(); ++i)
        if (after[i] != before[i])
            drawn += " " + std::to_string(after[i] - before[i]) + " of " + std::to_string(16 * (i + 1)) + " bytes;";
    EXPECT_EQ(drawn, "") << "pool blocks the open's block drew: a description built on the audio thread";
    for (void* b : held)
        pool.deallocate(b);
    pool.topUpReserves();
    std::thread([&] {
        ulm::CAudioEnv::CAudioThreadScope mark;
        block();
        collector.deliverPendingChanges();
        audioSide = enable->audioValues().getElementValue(0, 0, -1.0);
    }).join();
    EXPECT_EQ(enableValue("m"), 1.0);
    EXPECT_EQ(audioSide, 1.0) << "the switch reaches the audio side a block later";
}

// The pending listener changes a block takes are freed without a system heap call on the audio thread, and
// those the core hands back are the main side's to reuse.
TEST_F(VizCollector, PendingListenerChangesAreFreedWithoutAHeapCallOnTheAudioThread)
{
    std::vector<CAudioVizCollector::SSource*> sources;
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        sources.push_back(viz.getSource(CString(name)));
    const auto takeAndProcess = [&] {
        auto* pending = viz.takePendingRefs();
        EXPECT_NE(pending, nullptr);
        ulm::CAudioEnv::CAudioThreadScope mark;
        viz.processBlock(pending, false);
        return pending;
    };
    for (auto* src : sources)
        viz.addSourceRef(src);
    auto* pending = takeAndProcess();
    uint64_t heapCalls = 0;
    {
        ulm::CAudioEnv::CAudioThreadScope mark;
        ulm::test::CRtCountScope scope;
        CAudioVizCollector::freePendingRefs(pending);
        heapCalls = scope.counts().heapCalls;
    }
    EXPECT_EQ(heapCalls, 0u);

    for (auto* src : sources)
        viz.releaseSourceRef(src);
    pending = takeAndProcess();
    {
        ulm::CAudioEnv::CAudioThreadScope mark;
        ulm::test::CRtCountScope scope;
        viz.givePendingRefsBack(pending);
        heapCalls = scope.counts().heapCalls;
    }
    EXPECT_EQ(heapCalls, 0u);
    EXPECT_EQ(sources[0]->totalRefs, 0u);
    viz.addSourceRef(sources[0]); // reuses the list handed back
    block();
    EXPECT_EQ(sources[0]->totalRefs, 1u);
}

// A source switched off drops its queued packets; the queue's storage (8 KB when full, past the pool's blocks)
// is not freed on the audio thread but kept for the next listener.
TEST_F(VizCollector, ASourceSwitchedOffFreesNoQueueStorageOnTheAudioThread)
{
    auto* src = viz.getSource(CString("m"));
    for (const int round : {0, 1})
    {
        SCOPED_TRACE(round);
        viz.addSourceRef(src);
        block();
        EXPECT_EQ(submitCounted(src, CAudioVizCollector::kMaxQueued), 0u);
        EXPECT_EQ(viz.queuedCount(src), CAudioVizCollector::kMaxQueued);
        viz.releaseSourceRef(src);
        auto* pending = viz.takePendingRefs();
        uint64_t heapCalls = 0;
        {
            ulm::CAudioEnv::CAudioThreadScope mark;
            ulm::test::CRtCountScope scope;
            viz.processBlock(pending, false);
            heapCalls = scope.counts().heapCalls;
        }
        CAudioVizCollector::freePendingRefs(pending);
        EXPECT_EQ(heapCalls, 0u);
        EXPECT_EQ(enableValue("m"), 0.0);
        EXPECT_EQ(viz.queuedCount(src), -1);
        EXPECT_EQ(reply().size(), 12u) << "the packets are dropped";
    }
}

// A listened source's queue has room for the bound from the start, and after a reply the audio thread queues into
// the emptied map of that reply: even an editor so far behind that the queue fills up and drops its oldest packets
// costs the audio thread no heap call, the first time as after, and again for a listener that comes back after the
// last one left before any reply (an editor closed and opened again).
TEST_F(VizCollector, SteadyDeliveryQueuesWithoutAllocating)
{
    auto* src = viz.getSource(CString("m"));
    viz.addSourceRef(src);
    block();
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE(round);
        if (round == 3)
        {
            viz.releaseSourceRef(src);
            block();
            viz.addSourceRef(src);
            block();
        }
        const int sent = round == 1 ? 600 : CAudioVizCollector::kMaxQueued + 100;
        EXPECT_EQ(submitCounted(src, sent), 0u);
        EXPECT_EQ(viz.queuedCount(src), std::min(sent, CAudioVizCollector::kMaxQueued));
        EXPECT_GT(reply().size(), 600u * 16u);
        EXPECT_EQ(viz.queuedCount(src), -1) << "taken by the reply";
        if (round == 2)
        {
            submitCounted(src, 10);
        }
    }
}

// An editor just opened, or a render faster than the replies: a listened source's queue fills on the audio thread
// before any reply tops the pool up. Its listener sets a queue's worth of packets aside in the pool, so that the
// audio thread, finding only the reserve (the shared lists held), makes and queues every one.
TEST_F(VizCollector, AListenedSourcesQueueFillsFromThePoolBeforeAnyReply)
{
    ulm::CUlmMemPool& pool = ulm::CUlmMemAllocator::pool();
    if (pool.systemHeapOnly()) GTEST_SKIP() << "packets come from the system heap in this build";
    constexpr size_t kPacket = sizeof(CAudioVizDataMeter);
    // A reserve earlier cases grew is not counted on: the pool keeps what the listener sets aside, no more.
    const int64_t grown = pool.reserveState(kPacket).target;
    pool.setAside(kPacket, -grown);
    auto* src = viz.getSource(CString("m"));
    viz.addSourceRef(src);
    block();
    const int64_t missed = pool.reserveState(kPacket).missed;
    int made = 0;
    {
        ulm::test::HeldSharedLists held{kPacket};
        std::thread([&] {
            ulm::CAudioEnv::CAudioThreadScope mark;
            for (int i = 0; i < CAudioVizCollector::kMaxQueued; ++i)
                if (CAudioVizDataMeter* p = meter(double(i)))
                {
                    ++made;
                    viz.submitPacket(src, p);
                }
        }).join();
    }
    pool.setAside(kPacket, grown);
    EXPECT_EQ(made, CAudioVizCollector::kMaxQueued);
    EXPECT_EQ(pool.reserveState(kPacket).missed, missed);
    EXPECT_EQ(viz.queuedCount(src), CAudioVizCollector::kMaxQueued);
    EXPECT_EQ(viz.droppedPackets(), 0u);
}

// A listener that comes while the audio thread holds a map with another source's packets finds no room reserved
// there: its queue keeps the newest packets rather than grow on the audio thread, and has full room after a reply.
TEST_F(VizCollector, ALateListenerQueuesWithoutAllocating)
{
    auto* early = viz.getSource(CString("early"));
    auto* late = viz.getSource(CString("late"));
    viz.addSourceRef(early);
    block();
    viz.submitPacket(early, meter(1.0));
    viz.addSourceRef(late);
    block();
    for (const int round : {0, 1})
    {
        SCOPED_TRACE(round);
        EXPECT_EQ(submitCounted(late, 100), 0u);
        EXPECT_EQ(viz.queuedCount(late), round == 0 ? 8 : 100);
        reply();
    }
}

// Packets the audio thread submits while a reply is being written find a map the main side made before the
// reply took the other one, with the full room of a listened source's queue.
TEST_F(VizCollector, APacketSubmittedDuringTheReplyFindsAMapMadeBeforehand)
{
    auto* src = viz.getSource(CString("m"));
    viz.addSourceRef(src);
    block();
    viz.submitPacket(src, meter(0.0));
    struct CSubmittingStream : ulm::COutputStream
    {
        ulm::CError* write(const void* buffer, uint32_t count) override
        {
            if (!submitted)
            {
                submitted = true;
                ulm::CAudioEnv::CAudioThreadScope mark;
                for (int i = 0; i < 20; ++i)
                    owner->viz.submitPacket(source, meter(double(i)));
            }
            return out.write(buffer, count);
        }
        VizCollector* owner = nullptr;
        CAudioVizCollector::SSource* source = nullptr;
        bool submitted = false;
        CWriteSeqBuffer out;
    } stream;
    stream.owner = this;
    stream.source = src;
    EXPECT_EQ(viz.buildVizData(stream, 60.0), nullptr);
    EXPECT_TRUE(stream.submitted);
    EXPECT_EQ(viz.queuedCount(src), 20);
}

TEST_F(VizCollector, ClearQueuesDropsEverything)
{
    auto* src = viz.getSource(CString("c"));
    viz.addSourceRef(src);
    block();
    viz.submitPacket(src, meter(1.0));
    viz.clearQueues();
    EXPECT_EQ(reply().size(), 12u);
}

// A host may stop on its processing thread: the collector's part of the stop releases the packets and keeps the
// maps, emptied, for the next start, without a heap call or a blocking lock, also where the audio thread's map
// holds a queue without the full room (a listener newer than that map). The next run queues into the kept maps.
TEST_F(VizCollector, AStopOnTheAudioThreadMakesNoHeapCallAndTakesNoLock)
{
    auto* early = viz.getSource(CString("early"));
    auto* late = viz.getSource(CString("late"));
    viz.addSourceRef(early);
    block();
    submitCounted(early, 100);
    reply(); // the main side now has a spare and a standby map
    submitCounted(early, 100);
    viz.addSourceRef(late);
    block();
    for (const int stop : {0, 1})
    {
        SCOPED_TRACE(stop);
        submitCounted(late, 5);
        ulm::test::SRtCounts counts;
        {
            ulm::CAudioEnv::CAudioThreadScope mark;
            ulm::test::CRtCountScope scope;
            viz.clearQueues();
            counts = scope.counts();
        }
        EXPECT_EQ(counts.heapCalls, 0u);
        EXPECT_EQ(counts.mutexLocks, 0u);
        EXPECT_EQ(reply().size(), 12u) << "the packets are dropped";
        EXPECT_EQ(submitCounted(early, CAudioVizCollector::kMaxQueued), 0u);
        EXPECT_EQ(viz.queuedCount(early), CAudioVizCollector::kMaxQueued);
    }
}

// A meter packet that counts the packets alive.
struct CCountedMeter : CAudioVizDataMeter
{
    CCountedMeter() noexcept { live.fetch_add(1); }
    ~CCountedMeter() override { live.fetch_sub(1); }
    static inline std::atomic<int64_t> live{0};
};

// The host stops on its processing thread while the editor's replies, and listeners coming and going, take and
// keep maps on the main thread: every map has one owner at a time (the thread sanitizer sees no race), and every
// packet is released exactly once.
TEST_F(VizCollector, ConcurrentStopsOnTheProcessingThreadAndReplies)
{
    std::vector<CAudioVizCollector::SSource*> sources;
    for (const char* name : {"a", "b", "c"})
    {
        sources.push_back(viz.getSource(CString(name)));
        viz.addSourceRef(sources.back());
    }
    auto* coming = viz.getSource(CString("coming"));
    block();
    std::atomic<bool> done{false};
    std::atomic<int> stops{0};
    std::thread host([&] {
        CAudioEnv::CAudioThreadScope mark;
        for (int i = 1; !done.load(); ++i)
        {
            auto* pending = viz.takePendingRefs();
            viz.processBlock(pending, false);
            viz.givePendingRefsBack(pending);
            for (auto* src : sources)
                for (int k = 0; k < 4; ++k)
                    viz.submitPacket(src, new CCountedMeter);
            if (i % 8 == 0)
            {
                viz.clearQueues();
                ++stops;
            }
        }
    });
    // Bounded in time rather than rounds: the sanitizer build runs many times slower.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int round = 0; std::chrono::steady_clock::now() < until || stops.load() < 10; ++round)
    {
        reply();
        if (round % 4 == 0)
            viz.addSourceRef(coming);
        else if (round % 4 == 2)
            viz.releaseSourceRef(coming);
    }
    done = true;
    host.join();
    block();
    viz.clearQueues();
    reply();
    EXPECT_EQ(CCountedMeter::live.load(), 0) << "a packet held by a lost map, or released twice";
}

// Under the address checker a packet the collector released and that is touched afterwards is reported: the
// fixture's blocks come from the system heap (a pool block would stay mapped and soon be handed out again).
TEST_F(VizCollector, APacketTouchedAfterTheCollectorReleasedItIsReported)
{
    if (!ulm::CUlmMemPool::kHasHeapSwitch)
        GTEST_SKIP() << "only address-checked builds have the pool's system-heap switch";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto* src = viz.getSource(CString("c"));
    viz.addSourceRef(src);
    block();
    CAudioVizDataMeter* packet = meter(1.0);
    viz.submitPacket(src, packet);
    viz.clearQueues();
    // Its bytes, not a member: no check of the object's type may fault first.
    const volatile char* bytes = reinterpret_cast<const char*>(packet);
    EXPECT_DEATH(static_cast<void>(bytes[8]), "heap-use-after-free");
}

TEST_F(VizCollector, Threads)
{
    auto* src = viz.getSource(CString("t"));
    // The switches are told here, on the main side, while the audio thread switches on and off.
    struct CTold : ulm::CUpdateListener
    {
        void onUpdate(const ulm::SUpdateInfo* info) override
        {
            const auto* update = static_cast<const ulm::SAudioParamUpdate*>(info);
            last = update->change && update->change->values ? update->change->values[0] : -1.0;
        }
        double last = -1.0;
    } told;
    told.attach(&collector, ulm::CUpdateKey(static_cast<const void*>(collector.findParam(CString("t-enable")))));
    collector.setAudioNoticeQueue(true);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> received{0};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        CAudioEnv::CAudioThreadScope mark;
        while (!done.load())
        {
            // As the core does: the taken list goes back to the main side.
            auto* pending = viz.takePendingRefs();
            viz.processBlock(pending, false);
            viz.givePendingRefsBack(pending);
            for (int i = 0; i < 8; ++i)
                viz.submitPacket(src, meter(1.0));
            ++blocks;
        }
    });
    std::thread lookups([&] {
        while (!done.load())
        {
            EXPECT_EQ(viz.getSource(CString("t")), src);
            viz.getSource(CString("other"));
        }
    });
    for (int round = 0; round < 300; ++round)
    {
        viz.addSourceRef(src);
        // Now and then a block runs with the listener, so that the source switches on and off.
        for (const int until = blocks.load() + 2; round % 10 == 0 && blocks.load() < until;)
            std::this_thread::yield();
        const auto r = reply();
        received += r.size();
        if (round % 3 == 0) viz.clearQueues();
        viz.releaseSourceRef(src);
        collector.drainAudioNotices();
    }
    done = true;
    audio.join();
    lookups.join();
    block();
    collector.drainAudioNotices();
    EXPECT_EQ(src->totalRefs, 0u);
    EXPECT_GT(received.load(), 0u);
    EXPECT_EQ(told.last, 0.0);
    told.detach();
}

} // namespace

namespace {

using namespace extparamtest;

using VizCollectorInit = InstanceTree;

TEST_F(VizCollectorInit, LooksUpTheEnableDefinitionEnvironmentAndCollector)
{
    const Attributes attrs = {{"env", "plugin.env"}, {"param-collector", "plugin.param-collector"}};
    CAudioVizCollector* viz = nullptr;
    EXPECT_NE(makeChild(plugin, "audio:viz-collector", "viz-collector", attrs, viz), "")
        << "fails without \"audio.param-enable-viz\"";
    EXPECT_EQ(viz, nullptr);

    // "audio.param-enable-viz": a boolean "Off;On" switch, default 0, not storable, one group, one element.
    CObject* audio = CObject::getSharedRoot()->findObject(CString("shared::audio"));
    ASSERT_NE(audio, nullptr);
    ulm::CAudioParamDef* def = nullptr;
    ASSERT_EQ(makeChild(audio, "audio:param", "param-enable-viz",
                        {{"converter", "shared::audio.paramcvt.enum-enable"},
                         {"is-global", "true"},
                         {"element-size", "1"},
                         {"min-values", "0"},
                         {"max-values", "1"},
                         {"def-values", "0"}},
                        def),
              "");
    EXPECT_NE(makeChild(plugin, "audio:viz-collector", "viz-collector", {{"env", "plugin.env"}}, viz), "")
        << "a required lookup";
    ASSERT_EQ(makeChild(plugin, "audio:viz-collector", "viz-collector", attrs, viz), "");
    auto* src = viz->getSource(CString("plugin.modMain.modMeterIn"));
    viz->addSourceRef(src);
    auto* pending = viz->takePendingRefs();
    viz->processBlock(pending, false);
    CAudioVizCollector::freePendingRefs(pending);
    CAudioParam* enable = collector->findExistingParam(CString("plugin.modMain.modMeterIn-enable"));
    ASSERT_NE(enable, nullptr);
    ASSERT_EQ(enable->getInfo(), &def->getInfo());
    EXPECT_EQ(enable->values().getElementValue(0, 0, -1.0), 1.0);
    def->destroy();
}

} // namespace

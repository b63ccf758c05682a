// The collector under threads: a main thread changing parameters and switching processing while an audio
// thread takes over and delivers every period, a thread subscribing and unsubscribing meanwhile, two threads
// posting deferred calls, one parameter's changes among many others' merges, and changes owed by two audio
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "collector_test_support.h"
#include "support/pool_dry.h"

using namespace coltest;

namespace {

using CollectorThreads = CollectorFixture;

TEST_F(CollectorThreads, ConcurrentChangesDeliveryAndSubscriptions)
{
    std::vector<CAudioParam*> params;
    for (const char* name : {"p.a", "p.b", "p.c"})
        params.push_back(param(declare("0;0", 1, name), name));
    collector.deliverPendingChanges();

    std::atomic<bool> done{false};
    std::atomic<uint64_t> periods{0};
    std::thread audio([&] {
        CAudioEnv::CAudioThreadScope mark;
        uint8_t changed = 0;
        uint32_t mask = 0;
        const CAudioParamStorage* values = nullptr;
        auto* link = params[0]->addListener(values, &changed, &mask, -1, -1);
        while (!done.load(std::memory_order_acquire))
        {
            {
                ulm::platform::SpinLockGuard guard(env.spinLock);
                env.timePosition += 1.0;
            }
            collector.deliverPendingChanges();
            changed = 0;
            periods.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
        params[0]->removeListener(link);
    });
    std::thread subscriber([&] {
        std::vector<uint8_t> changed(64);
        std::vector<uint32_t> masks(64);
        const CAudioParamStorage* values = nullptr;
        while (!done.load(std::memory_order_acquire))
        {
            std::vector<ulm::CAudioParamListenerLink*> links;
            for (int i = 0; i < 64; ++i)
                links.push_back(params[size_t(i) % 3]->addListener(values, &changed[size_t(i)],
                                                                   &masks[size_t(i)], i % 2, -1));
            for (auto* link : links)
                link->param->removeListener(link);
        }
    });

    for (int i = 0; i < 3000; ++i)
    {
        if (i % 500 == 0) env.setProcessing(i % 1000 == 0);
        params[size_t(i) % 3]->setValue(i % 2, nullptr, nullptr, double(i));
    }
    const uint64_t seen = periods.load();
    while (periods.load() < seen + 2)
        std::this_thread::yield();
    done.store(true, std::memory_order_release);
    audio.join();
    subscriber.join();

    collector.deliverPendingChanges();
    for (CAudioParam* p : params)
        EXPECT_EQ(allGroups(p->audioValues()), allGroups(p->values())) << text8(p->getFullName());
}

// Lookups on one thread while another makes names and aliases (the index grows several times meanwhile):
// a name is either not found yet or found with its own parameter, and an alias leads to its target.
TEST_F(CollectorThreads, LookupsWhileNamesAreMade)
{
    constexpr int kNames = 3000;
    std::vector<CString> names, aliases;
    for (int i = 0; i < kNames; ++i)
    {
        names.push_back(CString("n.") + CString::fromInt(i));
        aliases.push_back(CString("a.") + CString::fromInt(i));
    }
    std::atomic<int> made{0};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        for (int seen = 0; seen < kNames;)
        {
            seen = made.load(std::memory_order_acquire);
            for (int i = 0; i < kNames; i += 7)
            {
                CAudioParam* p = collector.findExistingParam(names[size_t(i)]);
                if ((i < seen && !p) || (p && !(p->getFullName() == names[size_t(i)]))) wrong.fetch_add(1);
                if (i < seen && !(collector.findParamRemapped(aliases[size_t(i)])->getFullName() == names[size_t(i)]))
                    wrong.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < kNames; ++i)
    {
        collector.findParam(names[size_t(i)]);
        collector.addAlias(aliases[size_t(i)], names[size_t(i)]);
        made.store(i + 1, std::memory_order_release);
    }
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CollectorThreads, ConcurrentNoticesAreDeliveredOnceEach)
{
    CAudioParam* a = param(declare("0", 1, "p.a"), "p.a");
    CAudioParam* b = param(declare("0", 1, "p.b"), "p.b");
    RecordingBridge bridge;
    auto post = [&](CAudioParam* p, uint32_t base) {
        for (uint32_t i = 0; i < 500; ++i)
        {
            CRegistryLock lock(p);
            collector.postNotification(&bridge, base + i, 0.0);
            if (i % 7 == 0) collector.postNotification(&bridge, base + 1000 + i, 0.0);
        }
    };
    std::thread first(post, a, 0);
    std::thread second(post, b, 10000);
    first.join();
    second.join();

    std::map<uint32_t, int> counts;
    for (uint32_t index : bridge.indices())
        ++counts[index];
    EXPECT_EQ(counts.size(), 2u * (500 + 72));
    for (const auto& [index, count] : counts)
        EXPECT_EQ(count, 1) << index;
    EXPECT_EQ(collector.lockDepth(), 0);
}

} // namespace

namespace {

// Two audio threads fill the reserved notice queue while the main side drains it: every call arrives once, in
// each thread's order. Rounds of 2 x 100 calls keep the queue from filling up.
TEST_F(CollectorThreads, ConcurrentAudioNoticesThroughTheReservedQueue)
{
    RecordingBridge bridge;
    collector.setAudioNoticeQueue(true);
    constexpr uint32_t kRounds = 40, kPerRound = 100;
    std::atomic<uint32_t> delivered{0};
    auto post = [&](uint32_t base) {
        CAudioEnv::CAudioThreadScope mark;
        for (uint32_t round = 0; round < kRounds; ++round)
        {
            while (delivered.load() < round * 2 * kPerRound)
                std::this_thread::yield();
            for (uint32_t i = 0; i < kPerRound; ++i)
                collector.postNotification(&bridge, base + round * kPerRound + i, 0.0);
        }
    };
    std::thread a(post, 0), b(post, 100000);
    while (delivered.load() < kRounds * 2 * kPerRound)
        delivered += uint32_t(collector.drainAudioNotices());
    a.join();
    b.join();
    EXPECT_EQ(collector.droppedAudioNotices(), 0u);
    std::map<uint32_t, uint32_t> next{{0, 0}, {100000, 100000}};
    for (uint32_t index : bridge.indices())
    {
        uint32_t& expected = next[index >= 100000 ? 100000 : 0];
        EXPECT_EQ(index, expected);
        expected = index + 1;
    }
    EXPECT_EQ(next[0], kRounds * kPerRound);
}

TEST_F(CollectorThreads, FullNoticeQueueDropsCountsAndLogsOnTheMainSide)
{
    RecordingBridge bridge;
    collector.setAudioNoticeQueue(true);
    const uint32_t total = uint32_t(CAudioParamCollector::kAudioNoticeSlots) + 44;
    std::thread audio([&] {
        CAudioEnv::CAudioThreadScope mark;
        for (uint32_t i = 0; i < total; ++i)
            collector.postNotification(&bridge, i, 1.0);
    });
    audio.join();
    EXPECT_EQ(collector.droppedAudioNotices(), 44u);
    LogCapture log;
    EXPECT_EQ(collector.drainAudioNotices(), int32_t(CAudioParamCollector::kAudioNoticeSlots));
    EXPECT_EQ(bridge.indices().size(), CAudioParamCollector::kAudioNoticeSlots);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("44 audio-thread notices dropped"), std::string::npos);
    EXPECT_EQ(collector.droppedAudioNotices(), 0u);
}

} // namespace

namespace {

// One thread raises p.x a step every few microseconds while another keeps 400 other parameters changing, in
// batches and one by one, so that the pending list is long and every merge into it takes a while, and an audio
// thread runs a block every period: once with a start and a stop around every block, once with blocks run
// while stopped. Every value of p.x a block takes is at least the one before, and the last one stays.
TEST_F(CollectorThreads, ConcurrentChangesOfOneParameterArriveInOrder)
{
    constexpr int kOthers = 400, kSteps = 100000;
    constexpr auto kStepPace = std::chrono::microseconds(5), kPeriod = std::chrono::microseconds(50);
    CAudioParam* x = param(declare("0"));
    std::vector<CAudioParam*> others;
    for (int i = 0; i < kOthers; ++i)
        others.push_back(collector.findParam(CString("q.") + CString::fromInt(i)));
    for (const bool startStop : {true, false})
    {
        SCOPED_TRACE(startStop ? "start and stop around every block" : "blocks while stopped");
        x->setValue(0, nullptr, nullptr, 0.0);
        collector.deliverPendingChanges();
        std::atomic<bool> done{false};
        std::atomic<int> backs{0};
        // Blocks as the plug-in runs them, p.x's values checked as the block takes them.
        std::thread audio([&] {
            CAudioEnv::CAudioThreadScope mark;
            double last = 0.0;
            while (!done.load(std::memory_order_acquire))
            {
                if (startStop) env.setProcessing(true);
                collector.resendOwedChanges();
                CAudioParamCollector::CPendingChanges* taken = nullptr;
                {
                    ulm::platform::SpinLockGuard guard(env.spinLock);
                    taken = collector.takePendingChanges();
                }
                for (auto* node = taken ? taken->list.head() : nullptr; node; node = node->next)
                {
                    if (node->param != x || !node->change.values) continue;
                    if (node->change.values[0] < last) backs.fetch_add(1, std::memory_order_relaxed);
                    last = node->change.values[0];
                }
                collector.deliverQueuedChanges(taken);
                if (startStop) env.setProcessing(false);
                std::this_thread::sleep_for(kPeriod);
            }
        });
        // Records queued as they are, so that the thread spends most of its time merging.
        std::thread churn([&] {
            for (int round = 0; !done.load(std::memory_order_acquire); ++round)
            {
                const std::vector<double> v{double(round % 1000)};
                auto* batch = ulm::poolNew<CAudioParamChangeList>();
                for (CAudioParam* p : others)
                    batch->add(p, change(0, 0, v));
                collector.appendChanges(batch);
                ulm::poolDelete(batch);
                for (CAudioParam* p : others)
                    collector.dispatchChange(p, change(0, 0, v), false);
            }
        });
        double value = 0.0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        for (int i = 1; i <= kSteps && std::chrono::steady_clock::now() < deadline; ++i)
        {
            value = i / 1024.0;
            x->setValue(0, nullptr, nullptr, value);
            for (const auto next = std::chrono::steady_clock::now() + kStepPace;
                 std::chrono::steady_clock::now() < next;)
                std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
        audio.join();
        churn.join();
        collector.deliverPendingChanges();
        EXPECT_EQ(backs.load(), 0) << "times p.x went back";
        EXPECT_EQ(x->audioValues().getElementValue(0, 0, -1.0), value);
    }
}

} // namespace

namespace {

// Two audio threads at once change 48 parameters while the pool's classes of a change record and of a pending
// list are dry: every change is owed. With the classes back, the top-ups and blocks that follow bring every
// parameter's audio values to its main values, however many were owed.
TEST_F(CollectorThreads, ConcurrentlyOwedChangesAllReachTheAudioSide)
{
    constexpr int kParams = 48;
    std::vector<CAudioParam*> params;
    for (int i = 0; i < kParams; ++i)
    {
        const std::string name = "o." + std::to_string(i);
        params.push_back(param(declare("0", 1, name.c_str()), name.c_str()));
    }
    const auto block = [&] {
        std::thread([&] {
            CAudioEnv::CAudioThreadScope mark;
            collector.deliverPendingChanges();
        }).join();
    };
    const auto differing = [&] {
        int n = 0;
        for (CAudioParam* p : params)
            n += allGroups(p->audioValues()) != allGroups(p->values());
        return n;
    };
    block();
    ASSERT_EQ(differing(), 0);
    {
        ulm::test::DryPoolClass records(sizeof(ulm::SAudioParamQueuedChange));
        ulm::test::DryPoolClass lists(sizeof(CAudioParamCollector::CPendingChanges));
        if (!records.dry() || !lists.dry()) GTEST_SKIP() << "the pool's classes do not run dry in this build";
        const auto edit = [&](double base) {
            CAudioEnv::CAudioThreadScope mark;
            for (int i = 0; i < kParams; ++i)
                params[size_t(i)]->setValue(0, nullptr, nullptr, base + i);
        };
        std::thread first(edit, 100.0), second(edit, 200.0);
        first.join();
        second.join();
        block();
        ASSERT_EQ(differing(), kParams) << "every change owed";
    }
    for (int round = 0; round < 8 && differing() > 0; ++round)
    {
        ulm::CUlmMemAllocator::pool().topUpReserves();
        block();
    }
    EXPECT_EQ(differing(), 0);
}

} // namespace

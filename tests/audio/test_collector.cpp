// The parameter collector: parameters by name, aliases, registries in prefix order, the pending list on its
// way to the audio side and the notification scope with its deferred calls.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Platform/MainLoop.h"
#include "collector_test_support.h"

using namespace coltest;

namespace {

using Collector = CollectorFixture;

TEST_F(Collector, NamesFindOneParameterWhateverTheirStorage)
{
    CAudioParam* p = collector.findParam(CString("p.gain"));
    EXPECT_EQ(collector.findParam(CString("p.gain")), p);
    CString wide("p.gain");
    // Changes the storage of the characters and not the text, so the lookup has to compare text
    // and cannot rely on equal bytes.
    wide.toWide(wide.length());
    ASSERT_TRUE(wide.isWide());
    EXPECT_EQ(collector.findParam(wide), p);
    EXPECT_EQ(text8(p->getFullName()), "p.gain");
    EXPECT_EQ(p->getCollector(), &collector);
    // Three lookups under two kinds of storage have made one parameter.
    EXPECT_EQ(collector.paramCount(), 1u);
}

TEST_F(Collector, AliasesAreFollowedAndCounted)
{
    collector.addAlias(CString("a"), CString("b"));
    collector.addAlias(CString("b"), CString("c"));
    // An alias to itself is accepted but does not count as remapped, and looking it up ends at the
    // parameter of that name.
    collector.addAlias(CString("self"), CString("self"));
    // Two steps are followed here, from a to b and from b to c.
    EXPECT_EQ(collector.findParamRemapped(CString("a")), collector.findParam(CString("c")));
    EXPECT_TRUE(collector.isRemapped(CString("a")));
    EXPECT_FALSE(collector.isRemapped(CString("self")));
    EXPECT_FALSE(collector.isRemapped(CString("c")));
    EXPECT_EQ(collector.findParamRemapped(CString("self")), collector.findParam(CString("self")));

    // Released by count: the second user keeps it.
    collector.addAlias(CString("a"), CString("b"));
    // Two users hold the alias by now, so this release leaves one, and the next removes it.
    collector.releaseAlias(CString("a"));
    EXPECT_TRUE(collector.isRemapped(CString("a")));
    collector.releaseAlias(CString("a"));
    EXPECT_FALSE(collector.isRemapped(CString("a")));

    // A chain that comes back stops and says so.
    collector.addAlias(CString("c"), CString("b"));
    LogCapture log;
    CAudioParam* p = collector.findParamRemapped(CString("b"));
    // With b leading to c and c back to b there is no right end, so either parameter will do. What
    // matters is that the walk ends and logs one line.
    EXPECT_TRUE(p == collector.findParam(CString("b")) || p == collector.findParam(CString("c")));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("comes back"), std::string::npos) << log.lines[0];
}

// An alias keeps its first target while it has users; once the last one went it is gone, and the next add
// gives the name a target again, a different one if so asked. Many names with aliases are all found.
TEST_F(Collector, AnAliasLeftByEveryUserTakesANewTarget)
{
    collector.addAlias(CString("a"), CString("b"));
    collector.addAlias(CString("a"), CString("c")); // a second user: the target stays
    EXPECT_EQ(collector.findParamRemapped(CString("a")), collector.findParam(CString("b")));
    collector.releaseAlias(CString("a"));
    collector.releaseAlias(CString("a"));
    collector.releaseAlias(CString("a")); // one release too many changes nothing
    EXPECT_FALSE(collector.isRemapped(CString("a")));
    EXPECT_EQ(collector.findParamRemapped(CString("a")), collector.findParam(CString("a")));
    // Each pass starts with no users left. "c" comes twice to show that the same target can be
    // given again, and "b" then shows a change to another one.
    for (const char* target : {"c", "c", "b"})
    {
        SCOPED_TRACE(target);
        collector.addAlias(CString("a"), CString(target));
        EXPECT_TRUE(collector.isRemapped(CString("a")));
        EXPECT_EQ(collector.findParamRemapped(CString("a")), collector.findParam(CString(target)));
        collector.releaseAlias(CString("a"));
    }
    std::vector<CAudioParam*> made;
    for (int i = 0; i < 1000; ++i)
    {
        const CString name = CString("many.") + CString::fromInt(i);
        // The alias is added before its target exists as a parameter; findParam makes that just
        // afterwards.
        collector.addAlias(name + ".alias", name);
        made.push_back(collector.findParam(name));
    }
    // A second pass once all thousand names are in: later additions must not have lost an entry or
    // moved a parameter, so the pointers are compared with those returned at creation.
    for (int i = 0; i < 1000; ++i)
    {
        const CString name = CString("many.") + CString::fromInt(i);
        EXPECT_EQ(collector.findExistingParam(name), made[size_t(i)]);
        EXPECT_EQ(collector.findParamRemapped(name + ".alias"), made[size_t(i)]);
    }
    // findExistingParam gives null for an unknown name, where findParam would make the parameter.
    EXPECT_EQ(collector.findExistingParam(CString("many.1000")), nullptr);
}

TEST_F(Collector, RegistriesAreOfferedLongestPrefixFirst)
{
    std::vector<const CountingRegistry*> order;
    // The prefixes have 9, 3, 3 and 1 characters. r2 and r3 are equally long and keep the order in
    // which they were added, which gives r1, r2, r3. The prefix decides the order only: "early"
    // and "late" start with none of them and are offered all the same.
    CountingRegistry r2("abc"), r1("abcdefghi"), r3("xyz"), unused("q");
    for (CountingRegistry* r : {&r2, &r1, &r3})
    {
        r->order = &order;
        collector.addRegistry(r);
    }
    collector.addRegistry(&unused);
    collector.removeRegistry(&unused);
    collector.removeRegistry(&unused); // never added any more: nothing changes

    CAudioParam* early = collector.findParam(CString("early"));
    EXPECT_TRUE(order.empty()) << "nothing is offered before activation";
    // Parameters made before this call are offered now, and later ones as soon as they are made.
    collector.activateSharedParams();
    EXPECT_EQ(order, (std::vector<const CountingRegistry*>{&r1, &r2, &r3}));
    EXPECT_EQ(r1.bound, std::vector<std::string>{"early"});
    EXPECT_EQ(r1.initialPrograms, 1);
    collector.activateSharedParams();
    EXPECT_EQ(r1.initialPrograms, 1) << "once";

    // Emptied so that the next check sees the offers for "late" alone.
    order.clear();
    collector.findParam(CString("late"));
    EXPECT_EQ(order, (std::vector<const CountingRegistry*>{&r1, &r2, &r3}));
    collector.findParam(CString("late"));
    EXPECT_EQ(order.size(), 3u) << "offered once, at creation";
    EXPECT_EQ(collector.findParam(CString("early")), early);
}

TEST_F(Collector, EnumeratedRegistriesAreAskedFirst)
{
    std::vector<const CountingRegistry*> order;
    // The flags after the prefix say whether a registry is enumerated and whether it accepts.
    // enumA is asked first and declines, enumB accepts, and the search ends there, although plainA
    // has the longest prefix of all.
    CountingRegistry plainA("aaaa", false, true), enumA("bb", true, false), enumB("c", true, true),
        plainB("d", false, true);
    for (CountingRegistry* r : {&plainA, &enumA, &enumB, &plainB})
    {
        r->order = &order;
        collector.addRegistry(r);
    }
    collector.activateSharedParams();
    collector.findParam(CString("x"));
    EXPECT_EQ(order, (std::vector<const CountingRegistry*>{&enumA, &enumB})) << "an enumerated one took it";

    order.clear();
    // With enumB gone no enumerated registry accepts "y", so the plain ones are asked after enumA,
    // longest prefix first.
    collector.removeRegistry(&enumB);
    collector.findParam(CString("y"));
    EXPECT_EQ(order, (std::vector<const CountingRegistry*>{&enumA, &plainA, &plainB}))
        << "every plain registry is asked, also after one accepted";
}

TEST_F(Collector, FindRegistryByFullName)
{
    CountingRegistry r("p");
    collector.addRegistry(&r);
    EXPECT_EQ(collector.findRegistry(CString("nothing")), nullptr);
    // The name is set after the registry was added, so the lookup has to use the registry's
    // present name and not one noted in addRegistry.
    ASSERT_EQ(message(r.setAttr(CString("full-name"), CString("plugin.param-registry"), true)), "");
    EXPECT_EQ(collector.findRegistry(CString("plugin.param-registry")), &r);
}

TEST_F(Collector, PendingChangesMergeOnlyWhileProcessingIsStopped)
{
    CAudioParam* p = param(declare("0"));
    // Delivers whatever the declaration has queued, so that the counts below start at zero.
    collector.deliverPendingChanges();
    for (int i = 0; i < 100; ++i)
        p->setValue(0, nullptr, nullptr, double(i));
    // A hundred writes to one value have merged into a single change that holds the last of them,
    // 99.
    EXPECT_EQ(collector.pendingCount(), 1);
    collector.deliverPendingChanges();
    EXPECT_EQ(groupValues(p->audioValues(), 0), std::vector<double>{99});

    env.setProcessing(true);
    for (int i = 0; i < 100; ++i)
        p->setValue(0, nullptr, nullptr, double(i));
    // While processing runs, each write keeps its own entry, even for the same value.
    EXPECT_EQ(collector.pendingCount(), 100);
    collector.deliverPendingChanges();
    EXPECT_EQ(collector.pendingCount(), 0);
    env.setProcessing(false);

    // A whole-set change never merges, and nothing merges into it.
    p->setValues(change(9999, 0, {1}, kFloat1, true));
    p->setValues(change(9999, 0, {2}, kFloat1, true));
    p->setValue(0, nullptr, nullptr, 3.0);
    EXPECT_EQ(collector.pendingCount(), 3);
    collector.deliverPendingChanges();
    EXPECT_EQ(groupValues(p->audioValues(), 0), std::vector<double>{3});
}

TEST_F(Collector, AppendChangesHandsOverWholeLists)
{
    CAudioParam* p = param(declare("0;0"));
    collector.deliverPendingChanges();

    // Without a pending list the caller's list becomes it.
    auto* list = ulm::poolNew<CAudioParamChangeList>();
    // With a list in the second place of the braces the change is collected there and not put on
    // the pending list.
    p->setValues(change(0, 0, {1}, kFloat1, true), nullptr, {nullptr, list, 0});
    p->setValues(change(1, 0, {2}, kFloat1, true), nullptr, {nullptr, list, 0});
    EXPECT_EQ(collector.pendingCount(), 0) << "collected, not dispatched";
    // The pointer is passed by reference and comes back null: the collector now owns the list, and
    // the caller must not free it.
    collector.appendChanges(list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(collector.pendingCount(), 2);

    // With one, the nodes move over (merging while stopped) and the caller's list stays, empty.
    list = ulm::poolNew<CAudioParamChangeList>();
    p->setValues(change(0, 0, {3}, kFloat1, true), nullptr, {nullptr, list, 0});
    collector.appendChanges(list);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isEmpty());
    // The new value for group 0 has merged with the one already waiting, so the count stays at 2.
    // In the next step processing is on, the change is added separately and the count becomes 3.
    EXPECT_EQ(collector.pendingCount(), 2);
    env.setProcessing(true);
    p->setValues(change(0, 0, {4}, kFloat1, true), nullptr, {nullptr, list, 0});
    collector.appendChanges(list);
    EXPECT_EQ(collector.pendingCount(), 3);
    // This list stayed with the caller, who frees it with the counterpart of poolNew.
    ulm::poolDelete(list);

    collector.deliverPendingChanges();
    // Group 0 went from 1 to 3 by merging and then to 4 through the separate change; group 1 kept
    // its 2.
    EXPECT_EQ(allGroups(p->audioValues()), (std::vector<std::vector<double>>{{4}, {2}}));
}

TEST_F(Collector, DirectChangesReachTheAudioSideAtOnce)
{
    CAudioParam* p = param(declare("0"));
    collector.deliverPendingChanges();
    // The 1 in the last place asks for direct delivery, so no call of deliverPendingChanges is
    // needed and nothing is left waiting.
    p->setValues(change(0, 0, {5}, kFloat1, true), nullptr, {nullptr, nullptr, 1});
    EXPECT_EQ(groupValues(p->audioValues(), 0), std::vector<double>{5});
    EXPECT_EQ(collector.pendingCount(), 0);
}

TEST_F(Collector, NoticesWaitForTheOuterLockAndItsMutex)
{
    CAudioParam* p = param(declare("0"));
    RecordingBridge bridge;
    bool outerReleased = false;
    // Runs during delivery, when the outer lock is being released. It proves from a second thread
    // that the parameter can be locked, which would not be possible if this thread still held the
    // mutex.
    bridge.onCall = [&](uint32_t index) {
        // Another thread can take the parameter lock now: no mutex is held here.
        auto other = std::async(std::launch::async, [&] { p->setValue(0, nullptr, nullptr, 2.0); });
        EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        outerReleased = true;
        // Only the first notice posts another; without the condition each delivery would cause a
        // new one without end.
        if (index == 1) collector.postNotification(&bridge, 2, 0.0); // caused by the delivery
    };
    {
        CRegistryLock outer(p);
        {
            CRegistryLock inner(p);
            collector.postNotification(&bridge, 1, 0.5);
            // Given a lock that is already held, the new one refers to it, and inForce() returns
            // that lock.
            CRegistryLock nested(p, &inner);
            EXPECT_EQ(nested.inForce(), &inner);
        }
        {
            // A lock on another parameter also counts as an inner one: closing it delivers nothing
            // while the outer lock is open.
            CRegistryLock second(collector.findParam(CString("q")));
        }
        EXPECT_TRUE(bridge.indices().empty()) << "inner locks deliver nothing";
        EXPECT_EQ(collector.lockDepth(), 1);
    }
    // The flag is set in the callback, so it shows that the notices were delivered by the time the
    // outer lock's block ended.
    EXPECT_TRUE(outerReleased);
    EXPECT_EQ(bridge.indices(), (std::vector<uint32_t>{1, 2})) << "the later notice before the release returned";
    EXPECT_EQ(collector.lockDepth(), 0);
}

TEST_F(Collector, BatchScopesHoldNoticesBack)
{
    CAudioParam* p = param(declare("0"));
    RecordingBridge bridge;
    // Opens a batch scope, counted by batchDepth(). The lock below closes inside it, and its
    // notices wait until the batch ends as well.
    collector.openNotifyScope(1);
    {
        CRegistryLock lock(p);
        collector.postNotification(&bridge, 7, 1.0);
        collector.postNotification(&bridge, 8, 1.0);
    }
    EXPECT_TRUE(bridge.indices().empty());
    collector.endNotifyScope(1);
    EXPECT_EQ(bridge.indices(), (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(collector.batchDepth(), 0);
}

TEST_F(Collector, ScopesClosedOnTheAudioThreadRunTheirCallsOnTheMainThread)
{
    // This loop runs its calls only when pumped, so the test can look at the state before and
    // after the handover.
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    auto previous = ulm::platform::setCurrentMainLoop(loop);
    CAudioParam* p = param(declare("0"));
    RecordingBridge bridge;
    std::thread audio([&] {
        // Declared before the lock and therefore destroyed after it: the lock closes while the
        // thread still counts as an audio thread.
        CAudioEnv::CAudioThreadScope mark;
        CRegistryLock lock(p);
        collector.postNotification(&bridge, 3, 0.25);
    });
    audio.join();
    EXPECT_TRUE(bridge.indices().empty()) << "nothing ran on the audio thread";
    EXPECT_EQ(collector.lockDepth(), 0);
    loop->pump();
    ASSERT_EQ(bridge.indices(), std::vector<uint32_t>{3});
    EXPECT_EQ(bridge.calls[0].thread, std::this_thread::get_id());

    // Without a main loop the calls wait for the next close of the last scope elsewhere.
    ulm::platform::setCurrentMainLoop(nullptr);
    std::thread([&] {
        CAudioEnv::CAudioThreadScope mark;
        CRegistryLock lock(p);
        collector.postNotification(&bridge, 4, 0.25);
    }).join();
    EXPECT_EQ(bridge.indices().size(), 1u);
    {
        // An empty lock is enough: its close is the last one, it happens on this thread, and it
        // delivers the notice left waiting.
        CRegistryLock lock(p);
    }
    EXPECT_EQ(bridge.indices(), (std::vector<uint32_t>{3, 4}));
    // The main loop is set for the whole process, so the previous one is put back for the tests
    // that follow.
    ulm::platform::setCurrentMainLoop(previous);
}

TEST_F(Collector, HandedCallsOutliveNoCollector)
{
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    auto previous = ulm::platform::setCurrentMainLoop(loop);
    RecordingBridge bridge;
    {
        // Declared before the collector, so the environment is still there when the collector is
        // destroyed.
        CAudioEnv localEnv;
        CAudioParamCollector local;
        local.setEnv(&localEnv);
        std::thread([&] {
            CAudioEnv::CAudioThreadScope mark;
            // The scope is opened and closed on the audio thread, which hands the notice to the
            // main loop. The collector is gone before the loop is pumped.
            local.openNotifyScope(0);
            local.postNotification(&bridge, 5, 0.0);
            local.endNotifyScope(0);
        }).join();
    }
    // The bridge outlives the collector, so a call that still ran would be recorded here.
    loop->pump();
    EXPECT_TRUE(bridge.indices().empty()) << "the collector went first: the calls are dropped";
    ulm::platform::setCurrentMainLoop(previous);
}

TEST_F(Collector, EnvironmentIsFoundThroughEnv)
{
    struct SCase
    {
        const char* env;
        const char* error;
    };
    // This object takes the name "made", which is why the collectors tried below appear as
    // "made#1" in the messages.
    CAudioEnv* made = nullptr;
    ASSERT_EQ(message(ConverterTree::make<CAudioEnv>("audio:audio-env", {}, &made)), "");
    // An empty name, a name without an object and an object of another type each have a message of
    // their own, and each makes the creation fail.
    const SCase cases[] = {
        {"", "Object name attribute 'env' cannot be empty at made#1."},
        {"^nothing", "Name attribute 'env' refers to a non-existent object '^nothing' ('nothing') at made#1."},
        {"^audio", "Name attribute 'env' refers to object '^audio' ('audio') of incompatible type at made#1."},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(message(ConverterTree::make<CAudioParamCollector>("audio:param-collector", {{"env", c.env}})),
                  c.error);
    }
    CAudioParamCollector* good = nullptr;
    ASSERT_EQ(message(ConverterTree::make<CAudioParamCollector>("audio:param-collector", {{"env", "^made"}}, &good)),
              "");
    EXPECT_EQ(good->getEnv(), made);
    // The values of an environment that nobody has set up yet.
    EXPECT_DOUBLE_EQ(made->sampleRate, 44100.0);
    EXPECT_DOUBLE_EQ(made->frameRateMain, 30.0);
    EXPECT_DOUBLE_EQ(made->frameRateAudio, 30.0);
    EXPECT_EQ(made->latency.load(), 0u);
    EXPECT_FALSE(made->isProcessing());
    // The collector goes first, since it still points to the environment.
    good->destroy();
    made->destroy();
}

} // namespace

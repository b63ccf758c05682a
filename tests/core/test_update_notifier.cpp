// Update notifiers and listeners: keys, either destruction order, re-attaching, name keys, callbacks that
// change the walk, and the cross-thread cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/CUpdateNotifier.h"
#include "test_thread_support.h"

using ulm::CString;
using ulm::CUpdateKey;
using ulm::CUpdateListener;
using ulm::CUpdateNotifier;
using ulm::SUpdateInfo;

namespace {

struct Owner
{
    std::vector<std::string> calls;
};

// Records "name:key" in its owner; a hook runs after recording.
class Probe : public ulm::COwnedUpdateListener<Owner>
{
public:
    Probe(Owner* owner, std::string name) : COwnedUpdateListener(owner), m_name(std::move(name)) {}
    void onUpdate(const SUpdateInfo* info) override
    {
        m_owner->calls.push_back(m_name + ":" + std::to_string(info ? info->key : 0));
        if (hook)
            hook();
    }
    std::function<void()> hook;

private:
    std::string m_name;
};

// Turns names into ids from 1 upward, as the application-data scopes do.
class NamedNotifier : public CUpdateNotifier
{
public:
    ~NamedNotifier() override { retire(); }
    int64_t getUpdateKey(const CUpdateKey& key) override
    {
        if (!key.isName())
            return key.value();
        std::string name;
        for (int32_t i = 0; i < key.name().length(); ++i)
            name += char(key.name().at(i));
        auto it = std::find(m_names.begin(), m_names.end(), name);
        if (it == m_names.end())
            it = m_names.insert(m_names.end(), name);
        return int64_t(it - m_names.begin()) + 1;
    }

private:
    std::vector<std::string> m_names;
};

// Runs a hook that lives outside the listener (a call may outlast the listener's own part), recording nothing.
struct HookListener : CUpdateListener
{
    explicit HookListener(std::function<void()>* h) : m_hook(h) {}
    void onUpdate(const SUpdateInfo*) override
    {
        std::function<void()>* const h = m_hook;
        (*h)();
    }
    std::function<void()>* m_hook;
};

// A notifier whose retirement a test starts while it stays in memory.
class PublicNotifier : public CUpdateNotifier
{
public:
    using CUpdateNotifier::retire;
};

// Runs body on a thread; a body that never returns (a deadlock) ends the test program with a failure.
void finishesOrExit(const std::function<void()>& body)
{
    std::atomic<bool> done{false};
    std::thread runner([&] {
        body();
        done = true;
    });
    if (!ulm::test::eventually([&] { return done.load(); }))
    {
        std::fprintf(stderr, "deadlock: the body never returned\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
}

void announce(CUpdateNotifier& notifier, int64_t key)
{
    SUpdateInfo info{nullptr, key};
    notifier.notifyListeners(&info);
}

} // namespace

TEST(UpdateNotifier, StripesSpreadAndStayFixed)
{
    std::set<uint32_t> seen;
    alignas(16) static char block[16 * 4096];
    for (size_t i = 0; i < sizeof block; i += 16)
    {
        const uint32_t stripe = CUpdateNotifier::stripeOf(block + i);
        ASSERT_LT(stripe, CUpdateNotifier::kStripeCount);
        EXPECT_EQ(stripe, CUpdateNotifier::stripeOf(block + i));
        seen.insert(stripe);
    }
    EXPECT_EQ(seen.size(), size_t(CUpdateNotifier::kStripeCount));
}

TEST(UpdateNotifier, ListenersAreCalledUnderTheirKey)
{
    Owner owner;
    CUpdateNotifier notifier;
    Probe general(&owner, "general"), five(&owner, "five"), param(&owner, "param");
    int parameter = 0;
    general.attach(&notifier, 0);
    five.attach(&notifier, 5);
    param.attach(&notifier, &parameter);
    EXPECT_EQ(param.getKey(), int64_t(reinterpret_cast<intptr_t>(&parameter)));
    EXPECT_EQ(notifier.keyCount(), 3u);

    notifier.notifyListeners(nullptr);
    announce(notifier, 5);
    announce(notifier, 6);
    announce(notifier, param.getKey());
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"general:0", "five:5", "param:" + std::to_string(param.getKey())}));

    // A key whose last listener leaves disappears.
    five.detach();
    EXPECT_EQ(notifier.listenerCount(5), 0u);
    EXPECT_EQ(notifier.keyCount(), 2u);
    EXPECT_EQ(five.getNotifier(), nullptr);
}

TEST(UpdateNotifier, ReattachingMovesTheRegistration)
{
    Owner owner;
    CUpdateNotifier a, b;
    Probe p(&owner, "p");
    p.attach(&a, 1);
    p.attach(&a, 2);
    announce(a, 1);
    announce(a, 2);
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"p:2"}));
    EXPECT_EQ(a.keyCount(), 1u);

    p.attach(&b, 2);
    announce(a, 2);
    announce(b, 2);
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"p:2", "p:2"}));
    EXPECT_EQ(a.keyCount(), 0u);
    EXPECT_EQ(p.getNotifier(), &b);

    // Names become the notifier's keys.
    NamedNotifier named;
    Probe x(&owner, "x"), y(&owner, "y");
    x.attach(&named, CString("frame-rate"));
    y.attach(&named, CString("scale"));
    EXPECT_EQ(x.getKey(), 1);
    EXPECT_EQ(y.getKey(), 2);
    owner.calls.clear();
    announce(named, 2);
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"y:2"}));
}

TEST(UpdateNotifier, EitherSideMayGoFirst)
{
    Owner owner;
    auto notifier = std::make_unique<CUpdateNotifier>();
    CUpdateNotifier* const gone = notifier.get();
    auto first = std::make_unique<Probe>(&owner, "first");
    auto second = std::make_unique<Probe>(&owner, "second");
    first->attach(gone, 0);
    second->attach(gone, 3);

    // The listener first: it is not called afterwards.
    first.reset();
    notifier->notifyListeners(nullptr);
    EXPECT_TRUE(owner.calls.empty());

    // The notifier first: the listener forgets it and never touches it again.
    notifier.reset();
    EXPECT_FALSE(CUpdateNotifier::isAlive(gone));
    EXPECT_EQ(second->getNotifier(), nullptr);
    second->attach(gone, 4); // not alive: nothing registered, the key stays
    EXPECT_EQ(second->getKey(), 3);
    second->detach();
    second->attach(gone, 5);
    second.reset();

    CUpdateNotifier fresh;
    Probe p(&owner, "p");
    p.attach(&fresh, 0);
    fresh.notifyListeners(nullptr);
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"p:0"}));
}

TEST(UpdateNotifier, CallbacksMayChangeTheWalk)
{
    Owner owner;
    // In address order: the order in which one key's listeners are called.
    std::vector<std::unique_ptr<Probe>> ps;
    for (int i = 0; i < 4; ++i)
        ps.push_back(std::make_unique<Probe>(&owner, "p"));
    std::sort(ps.begin(), ps.end());
    auto notifier = std::make_unique<CUpdateNotifier>();
    for (auto& p : ps)
        p->attach(notifier.get(), 0);

    // The first detaches itself and the second; the third announces again (the nested walk calls everyone
    // still attached); the fourth destroys the notifier inside the nested walk.
    std::vector<int> order;
    int nested = 0;
    ps[0]->hook = [&] {
        order.push_back(0);
        ps[0]->detach();
        ps[1]->detach();
    };
    ps[1]->hook = [&] { order.push_back(1); };
    ps[2]->hook = [&] {
        order.push_back(2);
        if (nested++ == 0)
            notifier->notifyListeners(nullptr);
    };
    ps[3]->hook = [&] {
        order.push_back(3);
        notifier.reset();
    };
    notifier->notifyListeners(nullptr);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 2, 3}));
    EXPECT_EQ(notifier, nullptr);
    for (auto& p : ps)
        EXPECT_EQ(p->getNotifier(), nullptr);
}

TEST(UpdateNotifier, ConcurrentDetachWaitsForTheRunningCall)
{
    // The call sees the detach (or destruction) waiting for it, then uses its own listener: it asks for the
    // key and attaches it elsewhere, or detaches it.
    for (const bool destroy : {false, true})
    {
        SCOPED_TRACE(destroy ? "destroy" : "detach");
        // The hook lives outside the listener: in the destroy case the call outlasts the derived part.
        std::function<void()> hook;
        CUpdateNotifier notifier, other;
        auto p = std::make_unique<HookListener>(&hook);
        CUpdateListener* const raw = p.get();
        std::atomic<int> state{0}; // 1: call running, 2: call saw the waiting detach, 3: call returned
        std::atomic<int64_t> keySeen{-1};
        hook = [&] {
            state = 1;
            while (notifier.waitingDetachCount() == 0)
                std::this_thread::yield();
            state = 2;
            keySeen = raw->getKey();
            if (destroy)
                raw->detach();
            else
                raw->attach(&other, 5);
            state = 3;
        };
        p->attach(&notifier, 7);
        std::thread announcer([&] { announce(notifier, 7); });
        ASSERT_TRUE(ulm::test::eventually([&] { return state.load() >= 1; }));
        std::atomic<int> stateAtReturn{0};
        finishesOrExit([&] {
            if (destroy)
                p.reset();
            else
                p->detach();
            stateAtReturn = state.load();
        });
        announcer.join();
        EXPECT_EQ(stateAtReturn.load(), 3) << "returns only after the call";
        EXPECT_EQ(keySeen.load(), 7);
        EXPECT_EQ(notifier.keyCount(), 0u);
        EXPECT_EQ(notifier.waitingDetachCount(), 0u);
        EXPECT_EQ(other.listenerCount(5), destroy ? 0u : 1u);
    }
}

TEST(UpdateNotifier, RetiringIsNotHeldByAnnouncementsOnTwoThreads)
{
    // Two threads announce in turn so that one of them is always inside a call: each call returns only once
    // the other thread is inside one, or has stopped (its announcement called nobody: the notifier retired).
    PublicNotifier notifier;
    std::atomic<int> calls[2] = {0, 0};
    std::atomic<bool> stopped[2] = {false, false};
    thread_local int self = 0;
    std::function<void()> hook;
    HookListener p(&hook);
    hook = [&] {
        const int other = 1 - self;
        const int seen = calls[other].load();
        ++calls[self];
        while (calls[other].load() == seen && !stopped[other].load())
            std::this_thread::yield();
    };
    p.attach(&notifier, 0);
    auto announcer = [&](int index) {
        self = index;
        for (;;)
        {
            const int before = calls[index].load();
            notifier.notifyListeners(nullptr);
            if (calls[index].load() == before)
                break;
        }
        stopped[index] = true;
    };
    std::thread a(announcer, 0), b(announcer, 1);
    ASSERT_TRUE(ulm::test::eventually([&] { return calls[0].load() > 2 && calls[1].load() > 2; }));
    finishesOrExit([&] { notifier.retire(); });
    a.join();
    b.join();
    EXPECT_FALSE(CUpdateNotifier::isAlive(&notifier));
    EXPECT_EQ(p.getNotifier(), nullptr);
    EXPECT_EQ(notifier.keyCount(), 0u);
}

TEST(UpdateNotifier, ConcurrentDestructionWaitsForAnnouncements)
{
    Owner owner;
    auto notifier = std::make_unique<CUpdateNotifier>();
    Probe p(&owner, "p");
    std::atomic<int> state{0};
    p.hook = [&] {
        state = 1;
        while (state.load() != 2)
            std::this_thread::yield();
        state = 3;
    };
    p.attach(notifier.get(), 0);
    CUpdateNotifier* raw = notifier.get();
    std::thread announcer([raw] { raw->notifyListeners(nullptr); });
    while (state.load() != 1)
        std::this_thread::yield();
    std::thread releaser([&] {
        for (int i = 0; i < 200; ++i)
            std::this_thread::yield();
        state = 2;
    });
    notifier.reset(); // returns only after the announcement finished
    EXPECT_EQ(state.load(), 3);
    releaser.join();
    announcer.join();
    EXPECT_EQ(p.getNotifier(), nullptr);
}

TEST(UpdateNotifier, ConcurrentAttachDetachAnnounceAndDestroy)
{
    // Announcers, listeners coming and going, and notifiers destroyed while listeners die on other threads.
    for (int round = 0; round < 20; ++round)
    {
        auto notifier = std::make_unique<CUpdateNotifier>();
        CUpdateNotifier* raw = notifier.get();
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        struct Counting : CUpdateListener
        {
            explicit Counting(std::atomic<int>& n) : count(n) {}
            // Before its own part goes: announcements on other threads may be reaching it.
            ~Counting() override { detach(); }
            void onUpdate(const SUpdateInfo*) override { ++count; }
            std::atomic<int>& count;
        };
        std::vector<std::unique_ptr<Counting>> stable;
        for (int i = 0; i < 8; ++i)
        {
            stable.push_back(std::make_unique<Counting>(calls));
            stable.back()->attach(raw, i % 2);
        }
        std::thread announcer([&] {
            for (int i = 0; i < 50 || !stop; ++i)
            {
                raw->notifyListeners(nullptr);
                announce(*raw, 1);
            }
        });
        std::thread churn([&] {
            // Half of them die attached, while announcements may be reaching them.
            for (int i = 0; i < 200; ++i)
            {
                Counting temp(calls);
                temp.attach(raw, i % 3);
                temp.attach(raw, 1);
                if (i % 2)
                    temp.detach();
            }
        });
        churn.join();
        // Only the stable listeners remain registered: every temporary one left, detached or destroyed.
        EXPECT_EQ(raw->keyCount(), 2u);
        EXPECT_EQ(raw->listenerCount(0), 4u);
        EXPECT_EQ(raw->listenerCount(1), 4u);
        EXPECT_EQ(raw->waitingDetachCount(), 0u);
        stop = true;
        announcer.join();
        // The notifier and its listeners go at the same time on two threads.
        std::thread killer([&] { stable.clear(); });
        notifier.reset();
        killer.join();
        EXPECT_GT(calls.load(), 0);
    }
}

/*
 * Checks the raw clock, the lock-free stack and the spin lock, first by plain sequences and then
 * under contention. The stack links nodes the caller owns, so each test keeps them alive for as
 * long as they are listed. The threaded tests detect errors by bookkeeping: an owner mark per
 * node, a final count, or a plain counter that comes out short if exclusion fails.
 */
#include "Platform/Clock.h"
#include "Platform/LockFreeLifo.h"
#include "Platform/SpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace ulm::platform;

TEST(Clock, MonotonicRawAdvances)
{
    const uint64_t a = monotonicRawNanos();
    const uint64_t b = monotonicRawNanos();
    EXPECT_GT(a, 0u);
    // Equal readings are allowed, since two calls may fall within one clock tick.
    EXPECT_GE(b, a);
}

TEST(LockFreeLifo, LastInFirstOut)
{
    alignas(16) uint64_t nodes[3][2];
    LockFreeLifo lifo;
    EXPECT_TRUE(lifo.empty());
    EXPECT_EQ(lifo.pop(), nullptr);
    for (auto& n : nodes)
        lifo.push(n);
    EXPECT_EQ(lifo.pop(), nodes[2]);
    EXPECT_EQ(lifo.pop(), nodes[1]);
    lifo.push(nodes[2]);
    EXPECT_EQ(lifo.pop(), nodes[2]);
    EXPECT_EQ(lifo.pop(), nodes[0]);
    EXPECT_TRUE(lifo.empty());
}

TEST(LockFreeLifo, ConcurrentPushPopKeepsEveryNodeOnce)
{
    constexpr int kNodes = 256;
    constexpr int kThreads = 8;
    // link leaves the first bytes of a node to the list, so owner behind it keeps its value while
    // the node is listed.
    struct alignas(16) Node { void* link; std::atomic<int> owner; };
    static Node nodes[kNodes];
    LockFreeLifo lifo;
    for (auto& n : nodes)
    {
        n.owner = -1;
        lifo.push(&n);
    }
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i)
            {
                auto* n = static_cast<Node*>(lifo.pop());
                if (!n) continue;
                int expected = -1;
                // A popped node must be unowned. If two threads got the same one, the second would
                // find the first one's number instead of -1 and set bad.
                if (!n->owner.compare_exchange_strong(expected, t)) bad = true;
                // The mark is cleared before the push, because another thread may pop the node as
                // soon as it is back.
                n->owner.store(-1);
                lifo.push(n);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(bad.load());
    // Draining the list finds lost nodes: fewer than 256 would come out.
    int count = 0;
    while (lifo.pop())
        ++count;
    EXPECT_EQ(count, kNodes);
}

TEST(LockFreeLifo, HeadNeverRepeatsAfterManyChanges)
{
    // A pop reads the head and the first node's link, then exchanges the head for that link. Paused between the
    // two while other threads change the list 2^21 times and put the same node back on top, its exchange must
    // still fail: the head's bytes must differ from those it read.
    alignas(16) uint64_t nodes[2][2];
    LockFreeLifo lifo;
    lifo.push(nodes[0]);
    lifo.push(nodes[1]);
    unsigned char before[sizeof lifo];
    std::memcpy(before, static_cast<const void*>(&lifo), sizeof lifo);
    // Each pass is one pop and one push of the top node, so the nodes and their order end as they
    // began and only the head's own bytes can differ.
    for (uint32_t i = 0; i < (1u << 20); ++i)
        lifo.push(lifo.pop());
    EXPECT_NE(std::memcmp(before, static_cast<const void*>(&lifo), sizeof lifo), 0);
    EXPECT_EQ(lifo.pop(), nodes[1]);
    EXPECT_EQ(lifo.pop(), nodes[0]);
    EXPECT_TRUE(lifo.empty());
}

TEST(SpinLock, ConcurrentCounterIsExact)
{
    SpinLock lock;
    // A plain long on purpose: 4 threads times 50000 increments reach 200000 only if the lock lets
    // one thread in at a time.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50000; ++i)
            {
                SpinLockGuard g(lock);
                ++counter;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(counter, 200000);
    EXPECT_TRUE(lock.tryLock());
    // The lock is not recursive: a second try fails even on the thread that holds it.
    EXPECT_FALSE(lock.tryLock());
    lock.unlock();
}

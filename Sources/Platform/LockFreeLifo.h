// Lock-free last-in-first-out list of free memory blocks.
//
// A node's link lives in its word LinkWord (8 bytes each): the first by default; a list of chains links each
// chain's first node through its second word, leaving the first to the chain. The head is a pointer and a 64-bit count of pops, swapped together
// by a 16-byte compare-and-swap (cmpxchg16b, built with -mcx16): the count defeats ABA and does not wrap in
// practice (2^64 pops).
//
// Threads: any number push and pop at once, without a lock.
#pragma once

#include <cstdint>

namespace ulm::platform {

template <int LinkWord>
class BasicLockFreeLifo
{
public:
    constexpr BasicLockFreeLifo() noexcept = default;
    BasicLockFreeLifo(const BasicLockFreeLifo&) = delete;
    BasicLockFreeLifo& operator=(const BasicLockFreeLifo&) = delete;

    // Only pops need the count: a pop's exchange can succeed on a stale head only when the same node is on top
    // again with the same count, and that node must have been popped (raising the count) to get back there.
    // Pushes therefore exchange the node half alone, which is cheaper.
    void push(void* node) noexcept
    {
        uint64_t head = __atomic_load_n(&m_head.word[0], __ATOMIC_RELAXED);
        for (unsigned spins = 1;; spins = backoff(spins))
        {
            storeLink(node, reinterpret_cast<void*>(head));
            if (__atomic_compare_exchange_n(&m_head.word[0], &head, uint64_t(reinterpret_cast<uintptr_t>(node)),
                                            true, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
                return;
        }
    }

    void* pop() noexcept
    {
        Head head = load();
        for (unsigned spins = 1;; spins = backoff(spins))
        {
            if (!head.node)
                return nullptr;
            if (exchange(head, Head{loadLink(head.node), head.count + 1}))
                return head.node;
        }
    }

    bool empty() const noexcept { return __atomic_load_n(&m_head.word[0], __ATOMIC_ACQUIRE) == 0; }

    // Not thread-safe: drops every node (the memory they live in is going away). The count goes on.
    void clear() noexcept { __atomic_store_n(&m_head.word[0], uint64_t{0}, __ATOMIC_RELAXED); }

private:
    using u128 = unsigned __int128;

    struct Head
    {
        void* node;
        uint64_t count;
    };

    // The two halves are read one after the other: a torn pair never matches the head in the exchange unless
    // the node read is still on top with no pop since, which is a head that pop may take.
    Head load() const noexcept
    {
        const uint64_t count = __atomic_load_n(&m_head.word[1], __ATOMIC_ACQUIRE);
        const uint64_t node = __atomic_load_n(&m_head.word[0], __ATOMIC_ACQUIRE);
        return Head{reinterpret_cast<void*>(node), count};
    }

    static u128 pack(const Head& h) noexcept
    {
        return u128(reinterpret_cast<uintptr_t>(h.node)) | (u128(h.count) << 64);
    }

    // On failure expected becomes the head seen.
    bool exchange(Head& expected, const Head& desired) noexcept
    {
        const u128 old = pack(expected);
        const u128 seen = __sync_val_compare_and_swap(&m_head.both, old, pack(desired));
        if (seen == old)
            return true;
        expected = Head{reinterpret_cast<void*>(uintptr_t(uint64_t(seen))), uint64_t(seen >> 64)};
        return false;
    }

    // Under contention a failed exchange waits a little longer each time, so threads stop bouncing the line.
    static unsigned backoff(unsigned spins) noexcept
    {
        for (unsigned i = 0; i < spins; ++i)
            __builtin_ia32_pause();
        return spins < 64 ? spins * 2 : spins;
    }

    // The link of a node another thread has just popped may be overwritten by its new owner while a losing
    // thread still reads it; the value is discarded when the count check fails, so that read is a benign race.
#if defined(__SANITIZE_THREAD__)
#define ULM_LIFO_NO_TSAN __attribute__((no_sanitize("thread")))
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ULM_LIFO_NO_TSAN __attribute__((no_sanitize("thread")))
#endif
#endif
#ifndef ULM_LIFO_NO_TSAN
#define ULM_LIFO_NO_TSAN
#endif
    ULM_LIFO_NO_TSAN static void* loadLink(void* node) noexcept
    {
        return static_cast<void* volatile*>(node)[LinkWord];
    }
    static void storeLink(void* node, void* next) noexcept { static_cast<void**>(node)[LinkWord] = next; }
#undef ULM_LIFO_NO_TSAN

    union alignas(16) Word
    {
        u128 both;
        uint64_t word[2]; // node, count
    };
    Word m_head{0};
};

using LockFreeLifo = BasicLockFreeLifo<0>;
using LockFreeLifo1 = BasicLockFreeLifo<1>;

} // namespace ulm::platform

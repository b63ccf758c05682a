// Lock-free last-in-first-out list of free memory blocks.
//
// A node's link lives in its first 8 bytes. The head is a tagged pointer: nodes are 16-byte aligned and user
// addresses fit in 47 bits, so 43 bits carry the address and 21 bits a modification count that defeats ABA.
#pragma once

#include <atomic>
#include <cstdint>

namespace ulm::platform {

class LockFreeLifo
{
public:
    constexpr LockFreeLifo() noexcept = default;
    LockFreeLifo(const LockFreeLifo&) = delete;
    LockFreeLifo& operator=(const LockFreeLifo&) = delete;

    void push(void* node) noexcept
    {
        uint64_t head = m_head.load(std::memory_order_relaxed);
        for (unsigned spins = 1;; spins = backoff(spins))
        {
            storeLink(node, decode(head));
            const uint64_t next = encode(node, tagOf(head) + 1);
            if (m_head.compare_exchange_weak(head, next, std::memory_order_release, std::memory_order_relaxed))
                return;
        }
    }

    void* pop() noexcept
    {
        uint64_t head = m_head.load(std::memory_order_acquire);
        for (unsigned spins = 1;; spins = backoff(spins))
        {
            void* node = decode(head);
            if (!node)
                return nullptr;
            const uint64_t next = encode(loadLink(node), tagOf(head) + 1);
            if (m_head.compare_exchange_weak(head, next, std::memory_order_acquire, std::memory_order_acquire))
                return node;
        }
    }

    bool empty() const noexcept { return decode(m_head.load(std::memory_order_acquire)) == nullptr; }

    // Not thread-safe: drops every node (the memory they live in is going away).
    void clear() noexcept { m_head.store(0, std::memory_order_relaxed); }

    static bool representable(const void* p) noexcept
    {
        const auto v = reinterpret_cast<uintptr_t>(p);
        return (v & 15u) == 0 && (v >> kAddrBits) == 0;
    }

private:
    // Under contention a failed exchange waits a little longer each time, so threads stop bouncing the line.
    static unsigned backoff(unsigned spins) noexcept
    {
        for (unsigned i = 0; i < spins; ++i)
            __builtin_ia32_pause();
        return spins < 64 ? spins * 2 : spins;
    }

    static constexpr unsigned kAddrBits = 47;
    static constexpr unsigned kTagShift = kAddrBits - 4;
    static constexpr uint64_t kTagMask = (uint64_t{1} << (64 - kTagShift)) - 1;

    static uint64_t encode(void* p, uint64_t tag) noexcept
    {
        return (reinterpret_cast<uintptr_t>(p) >> 4) | ((tag & kTagMask) << kTagShift);
    }
    static void* decode(uint64_t v) noexcept
    {
        return reinterpret_cast<void*>((v & ((uint64_t{1} << kTagShift) - 1)) << 4);
    }
    static uint64_t tagOf(uint64_t v) noexcept { return v >> kTagShift; }

    // The link of a node another thread has just popped may be overwritten by its new owner while a losing
    // thread still reads it; the value is discarded when the tag check fails, so that read is a benign race.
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
    ULM_LIFO_NO_TSAN static void* loadLink(void* node) noexcept { return *static_cast<void* volatile*>(node); }
    static void storeLink(void* node, void* next) noexcept { *static_cast<void**>(node) = next; }
#undef ULM_LIFO_NO_TSAN

    std::atomic<uint64_t> m_head{0};
};

} // namespace ulm::platform

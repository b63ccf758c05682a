// A bounded queue of N slots (a power of two) reserved with the queue: any number of threads push, one thread
// at a time pops. Neither side allocates, locks or waits; a push into a full queue fails at once. Each slot
// carries a sequence number that tells a pusher the slot is free and the popper that it is written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ulm::platform {

template <class T, size_t N>
class BoundedQueue
{
    static_assert(N >= 2 && (N & (N - 1)) == 0, "the slot count is a power of two");

public:
    BoundedQueue() noexcept
    {
        for (size_t i = 0; i < N; ++i)
            m_slots[i].sequence.store(i, std::memory_order_relaxed);
    }
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // False when every slot is taken.
    bool push(const T& value) noexcept
    {
        size_t position = m_tail.load(std::memory_order_relaxed);
        for (;;)
        {
            Slot& slot = m_slots[position & (N - 1)];
            const size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const intptr_t lag = intptr_t(sequence) - intptr_t(position);
            if (lag == 0)
            {
                if (m_tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    slot.value = value;
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (lag < 0)
                return false;
            else
                position = m_tail.load(std::memory_order_relaxed);
        }
    }

    // One consumer at a time. False when nothing is written yet.
    bool pop(T& out) noexcept
    {
        const size_t position = m_head.load(std::memory_order_relaxed);
        Slot& slot = m_slots[position & (N - 1)];
        if (slot.sequence.load(std::memory_order_acquire) != position + 1) return false;
        out = slot.value;
        slot.sequence.store(position + N, std::memory_order_release);
        m_head.store(position + 1, std::memory_order_relaxed);
        return true;
    }

    // A hint for the consumer: something may be waiting.
    bool maybeNonEmpty() const noexcept
    {
        return m_tail.load(std::memory_order_relaxed) != m_head.load(std::memory_order_relaxed);
    }

    static constexpr size_t capacity() noexcept { return N; }

private:
    struct Slot
    {
        std::atomic<size_t> sequence;
        T value;
    };
    // Padding rather than alignas keeps the cursors on their own cache lines without making the owner
    // over-aligned (pool blocks are 16-byte aligned).
    static constexpr size_t kLine = 64;
    Slot m_slots[N];
    char m_padTail[kLine];
    std::atomic<size_t> m_tail{0};
    char m_padHead[kLine - sizeof(std::atomic<size_t>)];
    std::atomic<size_t> m_head{0};
    char m_padEnd[kLine - sizeof(std::atomic<size_t>)];
};

} // namespace ulm::platform

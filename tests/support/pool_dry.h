// A size class of the pool run dry: what a real-time thread without blocks of it asks for comes from a new chunk
// of the system heap. Audio-path tests use it to show an allocation the pool would otherwise hide, and the shared
// lists held to see what such a thread takes from the reserves.
#pragma once

#include <initializer_list>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm::test {

// Holds, on a real-time thread of its own, every block of one size class that another thread could get without a
// new chunk from the system heap (the shared lists, the reserve and the newest chunk's rest), until it goes.
class DryPoolClass
{
public:
    explicit DryPoolClass(size_t size)
        : m_thread([this, size] {
              ulm::CAudioEnv::CAudioThreadScope audioThread;
              ulm::CUlmMemPool& pool = ulm::CUlmMemAllocator::pool();
              ulm::CUlmMemClassRecord& rec = pool.record(ulm::CUlmMemPool::classIndexFor(size));
              std::vector<void*> held;
              held.reserve(1u << 16);
              while (held.size() < held.capacity() && !(rec.freeList.empty() && rec.magazines.empty() &&
                                                       rec.reserve.empty() && rec.carveCount == 0))
                  held.push_back(pool.allocate(size));
              m_dry = held.size() < held.capacity();
              m_ready.release();
              m_done.acquire();
              for (void* block : held)
                  pool.deallocate(block);
          })
    {
        m_ready.acquire();
    }
    ~DryPoolClass()
    {
        m_done.release();
        m_thread.join();
    }
    bool dry() const noexcept { return m_dry; }

private:
    std::binary_semaphore m_ready{0}, m_done{0};
    bool m_dry = false;
    std::thread m_thread;
};

// Empties the shared lists of size classes until it goes, as in a host that has run a while: the main side's caches
// keep what it frees, and a real-time thread without blocks of its own finds only what the pool set aside for it
// (the reserve), where what it takes and misses is counted (reserveState).
class HeldSharedLists
{
public:
    // Every class.
    HeldSharedLists()
    {
        for (int index = 0; index < ulm::CUlmMemPool::kClassCount; ++index)
            hold(index);
    }
    HeldSharedLists(std::initializer_list<size_t> sizes)
    {
        for (size_t size : sizes)
            hold(ulm::CUlmMemPool::classIndexFor(size));
    }
    ~HeldSharedLists()
    {
        for (auto& [rec, block] : m_blocks)
            rec->freeList.push(block);
        for (auto& [rec, magazine] : m_magazines)
            rec->magazines.push(magazine);
    }
    HeldSharedLists(const HeldSharedLists&) = delete;
    HeldSharedLists& operator=(const HeldSharedLists&) = delete;

private:
    void hold(int index)
    {
        ulm::CUlmMemClassRecord& rec = ulm::CUlmMemAllocator::pool().record(index);
        while (void* block = rec.freeList.pop())
            m_blocks.emplace_back(&rec, block);
        while (void* magazine = rec.magazines.pop())
            m_magazines.emplace_back(&rec, magazine);
    }
    std::vector<std::pair<ulm::CUlmMemClassRecord*, void*>> m_blocks, m_magazines;
};

} // namespace ulm::test

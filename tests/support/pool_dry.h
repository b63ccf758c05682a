// A size class of the pool run dry: what a real-time thread without blocks of it asks for comes from a new chunk
// of the system heap. Audio-path tests use it to show an allocation the pool would otherwise hide.
#pragma once

#include <semaphore>
#include <thread>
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

} // namespace ulm::test

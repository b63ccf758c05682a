#include "Core/CUlmMemAllocator.h"

#include <cstdlib>
#include <cstring>

namespace ulm {

namespace {

constexpr uintptr_t alignDown16(uintptr_t v) noexcept { return v & ~uintptr_t{15}; }

// Constant-initialised, so it exists before any static constructor runs and is never destroyed: blocks may be
// released by other statics' destructors at exit. Teardown is explicit (releaseAll).
constinit CUlmMemPool g_processPool;

} // namespace

CUlmMemPool& CUlmMemAllocator::pool() noexcept { return g_processPool; }

void* CUlmMemPool::refill(CUlmMemClassRecord& rec) noexcept
{
    // Never sleep on the lock: while another thread carves or adds a chunk, released blocks may show up on the
    // free list.
    while (!rec.lock.tryLock())
    {
        if (void* block = rec.freeList.pop())
            return block;
        platform::cpuRelax();
    }

    if (rec.carveCount > 0)
    {
        uint8_t* block = rec.carveNext;
        block[-1] = rec.classIndex;
        rec.carveNext = block - rec.stride;
        --rec.carveCount;
        rec.lock.unlock();
        return block;
    }

    const uint64_t n = rec.blocksPerChunk;
    auto* chunk = static_cast<uint8_t*>(std::malloc(size_t(rec.stride * n + 24)));
    if (!chunk)
    {
        rec.lock.unlock();
        return nullptr;
    }
    std::memcpy(chunk, &rec.chunks, sizeof(void*));
    rec.chunks = chunk;

    // The first block goes to the caller; the rest are carved later, the last block first.
    auto* first = reinterpret_cast<uint8_t*>(alignDown16(reinterpret_cast<uintptr_t>(chunk) + 25));
    first[-1] = rec.classIndex;
    rec.carveNext = first + (n - 1) * rec.stride;
    rec.carveCount = n - 1;

    if (rec.blocksPerChunk < rec.maxBlocks)
        rec.blocksPerChunk = n + (n * 10) / 16;
    rec.lock.unlock();
    return first;
}

void* CUlmMemPool::allocateLarge(size_t size) noexcept
{
    if (size > SIZE_MAX - 25)
        return nullptr;
    auto* start = static_cast<uint8_t*>(std::malloc(size + 25));
    if (!start)
        return nullptr;
    for (uint8_t k = 0; k < 16; ++k)
        start[k] = k;
    auto* block = reinterpret_cast<uint8_t*>(alignDown16(reinterpret_cast<uintptr_t>(start) + 25));
    const uint64_t stored = size;
    std::memcpy(block - 9, &stored, sizeof stored);
    block[-1] = kLargeClass;
    return block;
}

size_t CUlmMemPool::blockSize(const void* block) noexcept
{
    const auto* b = static_cast<const uint8_t*>(block);
    const uint8_t cls = b[-1];
    if (cls != kLargeClass)
        return 16u * (size_t(cls) + 1);
    uint64_t stored;
    std::memcpy(&stored, b - 9, sizeof stored);
    return size_t(stored);
}

void CUlmMemPool::deallocate(void* block) noexcept
{
    if (released())
        return;
    auto* b = static_cast<uint8_t*>(block);
    const uint8_t cls = b[-1];
    if (cls == kLargeClass)
    {
        std::free(b - 10 - b[-10]);
        return;
    }
    m_records[cls].freeList.push(block);
}

void* CUlmMemPool::reallocate(void* block, size_t size) noexcept
{
    if (!block)
        return allocate(size);
    const size_t oldSize = blockSize(block);
    if (oldSize == size)
        return block;
    void* fresh = allocate(size);
    if (!fresh)
        return nullptr; // the old block stays valid and owned by the caller
    std::memcpy(fresh, block, oldSize < size ? oldSize : size);
    deallocate(block);
    return fresh;
}

void CUlmMemPool::releaseChunks(CUlmMemClassRecord& rec) noexcept
{
    platform::SpinLockGuard guard(rec.lock);
    void* chunk = rec.chunks;
    while (chunk)
    {
        void* prev;
        std::memcpy(&prev, chunk, sizeof prev);
        std::free(chunk);
        chunk = prev;
    }
    rec.chunks = nullptr;
    rec.carveNext = nullptr;
    rec.carveCount = 0;
    rec.freeList.clear();
}

void CUlmMemPool::releaseAll() noexcept
{
    m_released.store(true, std::memory_order_release);
    for (int i = kClassCount - 1; i >= 0; --i)
        releaseChunks(m_records[i]);
}

} // namespace ulm

// Failure model of the framework:
// - containers (strings, arrays, maps, buffers) throw std::bad_alloc when memory runs out: they have no error
//   channel;
// - framework operations that can fail return error chains (CError), never throw on purpose;
// - nothing that throws may leave shared state or files half-changed: a rewriting file writer destroyed by an
//   exception keeps the old file, registries change only once their new entry is complete;
// - the plug-in's entry points catch at the boundary, so no exception reaches the host.
// Pool objects (CPoolObject) are the exception to the first rule: their operators return null, which the
// caller reports as an error.
//
// Pooled allocator: 255 size classes in 16-byte steps (16 to 4080 bytes), each with a lock-free free list
// refilled chunk by chunk from the system heap; larger blocks come from the system heap with a header.
//
// Every block is 16-byte aligned. The byte just before a block names its class (0..254), or 255 for a large
// block, whose requested size is stored as a u64 in the 8 bytes before that and whose allocation start is found
// through the distance byte 10 bytes before the block. So a block is released without its size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "Platform/LockFreeLifo.h"
#include "Platform/SpinLock.h"

namespace ulm {

struct CUlmMemClassRecord
{
    platform::SpinLock lock;        // held only while a chunk is added
    uint64_t maxBlocks = 0;         // blocks per chunk at which growth stops
    uint64_t stride = 0;            // block size + 16
    uint64_t blocksPerChunk = 0;    // size of the next chunk, in blocks
    void* chunks = nullptr;         // newest chunk; each chunk's first 8 bytes link to the previous one
    // The newest chunk's blocks not yet handed out, from the highest down; carved under the lock when the free
    // list is empty, so a chunk's pages are not touched before its blocks are used.
    uint8_t* carveNext = nullptr;
    uint64_t carveCount = 0;
    alignas(16) platform::LockFreeLifo freeList;
    uint8_t classIndex = 0;
};

// One table of size classes. The process-wide table is one instance; tests make their own.
class CUlmMemPool
{
public:
    static constexpr int kClassCount = 255;
    static constexpr size_t kMaxPooledSize = 16 * kClassCount; // 4080
    static constexpr uint8_t kLargeClass = 0xFF;

    constexpr CUlmMemPool() noexcept { initClasses(); }
    CUlmMemPool(const CUlmMemPool&) = delete;
    CUlmMemPool& operator=(const CUlmMemPool&) = delete;

    // Clears every record and sets up the classes; only before any block is handed out.
    constexpr void initClasses() noexcept;

    static constexpr int classIndexFor(size_t size) noexcept
    {
        return size == 0 ? 0 : (size > kMaxPooledSize ? kLargeClass : int((size + 15) / 16) - 1);
    }

    // nullptr when the system heap refuses memory. Released blocks come back last in, first out; when none is
    // free, a new chunk's blocks are handed out first block first, then from the last block down.
    void* allocate(size_t size) noexcept
    {
        const int index = classIndexFor(size);
        if (index == kLargeClass)
            return allocateLarge(size);
        CUlmMemClassRecord& rec = m_records[index];
        if (void* block = rec.freeList.pop())
            return block;
        return refill(rec);
    }

    void deallocate(void* block) noexcept;
    void* reallocate(void* block, size_t size) noexcept;

    // Returns every chunk to the system heap (teardown). Afterwards every release is ignored, so a late free
    // never touches released memory; the pool still serves allocations, which are then never reclaimed.
    void releaseAll() noexcept;
    bool released() const noexcept { return m_released.load(std::memory_order_acquire); }

    CUlmMemClassRecord& record(int index) noexcept { return m_records[index]; }

    // Usable size of a block: the class size, or the stored size of a large block.
    static size_t blockSize(const void* block) noexcept;
    static uint8_t classByte(const void* block) noexcept { return static_cast<const uint8_t*>(block)[-1]; }

    static constexpr void initClass(CUlmMemClassRecord& rec, uint64_t size, uint8_t index) noexcept;
    static void* refill(CUlmMemClassRecord& rec) noexcept;
    static void* allocateLarge(size_t size) noexcept;
    static void releaseChunks(CUlmMemClassRecord& rec) noexcept;

private:
    CUlmMemClassRecord m_records[kClassCount];
    std::atomic<bool> m_released{false};
};

constexpr uint64_t maxBlocksForStride(uint64_t stride) noexcept
{
    return stride < 256 ? 512 : stride < 512 ? 256 : stride < 1024 ? 64 : 48;
}

constexpr void CUlmMemPool::initClass(CUlmMemClassRecord& rec, uint64_t size, uint8_t index) noexcept
{
    uint64_t base = size & ~uint64_t{15};
    if (base < 16)
        base = 16;
    rec.classIndex = index;
    rec.blocksPerChunk = 4;
    rec.stride = base + 16;
    rec.maxBlocks = maxBlocksForStride(rec.stride);
}

constexpr void CUlmMemPool::initClasses() noexcept
{
    for (int i = 0; i < kClassCount; ++i)
    {
        m_records[i].chunks = nullptr;
        m_records[i].carveNext = nullptr;
        m_records[i].carveCount = 0;
        initClass(m_records[i], 16u * uint64_t(i + 1), uint8_t(i));
    }
}

// The process-wide pool operations.
class CUlmMemAllocator
{
public:
    static CUlmMemPool& pool() noexcept;

    static void* allocate(size_t size) noexcept { return pool().allocate(size); }
    static void deallocate(void* block) noexcept { pool().deallocate(block); }
    static void* reallocate(void* block, size_t size) noexcept { return pool().reallocate(block, size); }
};

// Mix-in giving a class pool memory through class-level operators. A failed allocation yields a null object
// (the operators are non-throwing), which the caller reports as an error. Types aligned above 16 bytes must
// not use it.
struct CPoolObject
{
    static void* operator new(size_t size) noexcept { return CUlmMemAllocator::allocate(size); }
    static void* operator new[](size_t size) noexcept { return CUlmMemAllocator::allocate(size); }
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return CUlmMemAllocator::allocate(size); }
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void* block) noexcept
    {
        if (block)
            CUlmMemAllocator::deallocate(block);
    }
    static void operator delete[](void* block) noexcept
    {
        if (block)
            CUlmMemAllocator::deallocate(block);
    }
    static void operator delete(void*, void*) noexcept {}
};

} // namespace ulm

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
//
// In front of the shared lists each thread keeps a small cache per class: two magazines, one it allocates from
// and frees into, and one full spare. A thread takes and gives whole magazines from and to a class's shared
// list of full magazines (one exchange per magazine), so threads on one class rarely meet on a shared head.
// A thread's cache is flushed back to the shared lists when the thread ends. The exit hook is a thread-specific
// key of the pool, deleted when the pool is released, so a thread that ends after the module was unloaded
// never calls into it; a thread_local with a destructor would instead pin the module in memory.
//
// Real-time threads (marked while they process audio) never make a cache with the system heap: they take one
// made in advance on another thread, or go to the shared lists without one (also when the pool's key is one
// whose value the C library would store in a block it allocates). When the shared lists are empty they take
// from the class's reserve, blocks set aside by other threads. With none left, allocateNoHeap returns null and
// allocate takes a new chunk from the system heap as a last resort; a large block has no reserve, so there
// allocateNoHeap always returns null and allocate always goes to the system heap. Both count a miss. Inside a
// CHeapScope (a graph rebuild) a real-time thread takes new chunks and large blocks from the system heap,
// uncounted, and leaves the reserve to the steady callers of the same block. The pool counts per class what
// real-time threads took from the reserve and what they found missing; the top-up on another thread
// (topUpReserves) puts back what was taken and grows a reserve that ran dry, up to a cap.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "Platform/LockFreeLifo.h"
#include "Platform/SpinLock.h"

#if defined(__SANITIZE_ADDRESS__)
#define ULM_POOL_HEAP_SWITCH true
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULM_POOL_HEAP_SWITCH true
#endif
#endif
#ifndef ULM_POOL_HEAP_SWITCH
#define ULM_POOL_HEAP_SWITCH false
#endif

namespace ulm {

struct CUlmMemClassRecord
{
    platform::SpinLock lock;        // held only while blocks are carved (a new chunk is taken before it)
    uint64_t maxBlocks = 0;         // blocks per chunk at which growth stops
    uint64_t stride = 0;            // block size + 16
    uint64_t blocksPerChunk = 0;    // size of the next chunk, in blocks
    void* chunks = nullptr;         // newest chunk; each chunk's first 8 bytes link to the previous one
    // The newest chunk's blocks not yet handed out, from the highest down; carved under the lock when the free
    // list is empty, so a chunk's pages are not touched before its blocks are used.
    uint8_t* carveNext = nullptr;
    uint64_t carveCount = 0;
    alignas(16) platform::LockFreeLifo freeList; // single blocks
    // Full magazines of magazineSize blocks, chained through their first words; the list links each
    // magazine's first block through its second word.
    alignas(16) platform::LockFreeLifo1 magazines;
    // Blocks set aside for real-time threads, taken only when the lists above are empty. The count may lag the
    // list by the blocks being moved.
    alignas(16) platform::LockFreeLifo reserve;
    std::atomic<int64_t> reserveCount{0};
    std::atomic<int64_t> reserveTarget{0};
    // Since the last top-up: blocks real-time threads took from the reserve, and blocks they wanted when it
    // was empty. The totals are kept for inspection.
    std::atomic<int64_t> realTimeTaken{0};
    std::atomic<int64_t> realTimeMissed{0};
    std::atomic<int64_t> realTimeTakenTotal{0};
    std::atomic<int64_t> realTimeMissedTotal{0};
    uint32_t magazineSize = 0;
    uint8_t classIndex = 0;
};

class CUlmMemPool;

// One thread's cache of one pool. Per class: the loaded magazine (a chain through the blocks' first words) and
// a spare that is either empty or full.
struct CUlmMemThreadCache
{
    struct Slot
    {
        void* head;
        uint32_t count;
        uint32_t limit; // the class's magazine size; 0 in the stand-in of a thread that has ended
        void* spare;
    };
    CUlmMemPool* pool;
    CUlmMemThreadCache* prev; // the pool's list of live caches
    CUlmMemThreadCache* next;
    Slot slots[255];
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

    // nullptr only when the system heap refuses memory: on a real-time thread outside a CHeapScope a block of a
    // class that the thread's cache, the shared lists and the reserve cannot give, and every large block, comes
    // from the system heap, counted as a miss (see allocateNoHeap).
    // Released blocks come back last in, first out; when none is free, a new chunk's blocks are handed out first
    // block first, then from the last block down. Under the system-heap switch a pooled size comes from the
    // system heap on every thread, so that checked code runs as it would with the pool.
    void* allocate(size_t size) noexcept
    {
        const int index = classIndexFor(size);
        if (index == kLargeClass)
            return mayUseHeap() ? allocateLarge(size) : (missedLarge(), allocateLarge(size));
        if (kHasHeapSwitch && m_systemHeapOnly.load(std::memory_order_relaxed))
            return allocateLarge(size);
        if (void* block = takeCached(index))
            return block;
        return allocateSlow(index, false);
    }
    // For callers on the audio path that can do without the block (a packet dropped, a change sent at the next
    // block): on a real-time thread outside a CHeapScope it returns null, counted, where allocate would go to
    // the system heap. allocate keeps that last resort for code that cannot take a refusal (containers throw),
    // since an exception out of a block is worse than one heap call; the miss grows the reserve all the same.
    void* allocateNoHeap(size_t size) noexcept
    {
        const int index = classIndexFor(size);
        if (index == kLargeClass)
            return mayUseHeap() ? allocateLarge(size) : missedLarge();
        if (kHasHeapSwitch && m_systemHeapOnly.load(std::memory_order_relaxed))
            return allocateLarge(size);
        if (void* block = takeCached(index))
            return block;
        return allocateSlow(index, true);
    }

    // Marks the calling thread as real-time (or not); returns the previous mark.
    static bool setRealTimeThread(bool on) noexcept;
    static bool isRealTimeThread() noexcept;
    // False on a real-time thread outside a CHeapScope.
    static bool mayUseHeap() noexcept;

    // Lets a real-time thread take chunks and large blocks from the system heap while alive, uncounted and
    // without touching the reserve: for work that builds structure on the audio thread by design (a graph
    // rebuild), never around steady work, whose heap use the counters would then miss.
    class CHeapScope
    {
    public:
        // Opens nothing when open is false: for callers that know only at run time whether they rebuild.
        explicit CHeapScope(bool open = true) noexcept;
        ~CHeapScope();
        CHeapScope(const CHeapScope&) = delete;
        CHeapScope& operator=(const CHeapScope&) = delete;

    private:
        bool m_previous;
    };

    // Sets aside count more blocks of the class of size for real-time threads (fewer when negative) and brings
    // the reserve to its new size. On a real-time thread only the size changes: the reserve is filled by the
    // next top-up on another thread (filling it there would take from the very reserve, or the system heap).
    void setAside(size_t size, int64_t count) noexcept;
    // Before real-time threads start: the caches they take (at least threadCaches) and a floor in the reserves
    // of the small classes, so that their first uses after warm-up find blocks before the first top-up.
    void prepareRealTime(int32_t threadCaches) noexcept;
    // Refills every reserve by what real-time threads took from it; a reserve they found empty grows to twice
    // what they asked of it since the last top-up (at most reserveCap blocks). Also brings the caches made for
    // real-time threads to their number. Does nothing on a real-time thread. True when a reserve was short.
    bool topUpReserves() noexcept;
    // The most blocks a top-up grows a class's reserve to: 256 KiB of blocks, at least 64.
    static constexpr int64_t reserveCap(size_t size) noexcept
    {
        const int64_t n = int64_t(256 * 1024 / (size < 16 ? 16 : size));
        return n < 64 ? 64 : n;
    }
    // The reserve every top-up keeps for the classes up to kFloorMaxSize bytes: 2 KiB of blocks, at least 8.
    static constexpr size_t kFloorMaxSize = 256;
    static constexpr int64_t reserveFloor(size_t size) noexcept
    {
        const int64_t n = int64_t(2048 / (size < 16 ? 16 : size));
        return n < 8 ? 8 : n;
    }
    struct SReserveState
    {
        int64_t blocks;     // in the reserve now
        int64_t target;     // what a top-up fills it to
        int64_t taken;      // by real-time threads, in all
        int64_t missed;     // wanted by real-time threads when it was empty, in all
    };
    SReserveState reserveState(size_t size) noexcept;
    int64_t largeBlocksMissed() const noexcept { return m_largeMissed.load(std::memory_order_relaxed); }
    // Keeps at least count caches ready for real-time threads that have none; on a real-time thread they are
    // made by the next top-up on another thread.
    void reserveThreadCaches(int32_t count) noexcept;
    int64_t reservedBlocks(size_t size) noexcept
    {
        return m_records[classIndexFor(size)].reserveCount.load(std::memory_order_relaxed);
    }

    void deallocate(void* block) noexcept;
    void* reallocate(void* block, size_t size) noexcept;

    // For tests under an address checker: while set, every block comes from the system heap as a large block
    // does, so that touching a freed object is seen (a freed pool block stays mapped and is soon handed out
    // again). Blocks keep their kind after the switch; a release tells them apart by the class byte. Only
    // address-checked builds have the switch: elsewhere the allocation's fast path does not pay for it.
    static constexpr bool kHasHeapSwitch = ULM_POOL_HEAP_SWITCH;
    void setSystemHeapOnly(bool on) noexcept { m_systemHeapOnly.store(on, std::memory_order_relaxed); }
    bool systemHeapOnly() const noexcept
    {
        return kHasHeapSwitch && m_systemHeapOnly.load(std::memory_order_relaxed);
    }

    // Returns every chunk to the system heap (teardown). Afterwards every release is ignored, so a late free
    // never touches released memory; the pool still serves allocations, which are then never reclaimed.
    // Not to be called while other threads still use the pool; threads that end later leave it alone.
    void releaseAll() noexcept;
    bool released() const noexcept { return m_released.load(std::memory_order_acquire); }

    // The class whose chunks hold block at a block's start, or -1 (a large block, memory from elsewhere). Walks
    // every chunk: for checks and tests, not for hot paths.
    int owningClass(const void* block) noexcept;

    CUlmMemClassRecord& record(int index) noexcept { return m_records[index]; }

    // Usable size of a block: the class size, or the stored size of a large block.
    static size_t blockSize(const void* block) noexcept;
    static uint8_t classByte(const void* block) noexcept { return static_cast<const uint8_t*>(block)[-1]; }

    static constexpr void initClass(CUlmMemClassRecord& rec, uint64_t size, uint8_t index) noexcept;
    static void* refill(CUlmMemClassRecord& rec) noexcept;
    static void* allocateLarge(size_t size) noexcept;
    static void releaseChunks(CUlmMemClassRecord& rec) noexcept;

private:
    enum EKeyState : int { kKeyNone, kKeyCreating, kKeyReady, kKeyGone };

    // The calling thread's cache, or null (none yet, none possible, or the pool released).
    CUlmMemThreadCache* threadCache() const noexcept
    {
        if (m_keyState.load(std::memory_order_acquire) != kKeyReady)
            return nullptr;
        return static_cast<CUlmMemThreadCache*>(pthread_getspecific(m_key));
    }
    // The fast path: a block of the calling thread's cache, or null.
    void* takeCached(int index) const noexcept
    {
        if (CUlmMemThreadCache* cache = threadCache())
        {
            CUlmMemThreadCache::Slot& slot = cache->slots[index];
            if (void* block = slot.head)
            {
                slot.head = *static_cast<void**>(block);
                --slot.count;
                return block;
            }
        }
        return nullptr;
    }
    CUlmMemThreadCache* attachCache() noexcept;
    CUlmMemThreadCache* makeCache() noexcept;
    void* allocateSlow(int index, bool mayRefuse) noexcept;
    // A real-time thread found no block of the class anywhere it may look.
    static void* missed(CUlmMemClassRecord& rec) noexcept;
    void* missedLarge() noexcept;
    void deallocateSlow(uint8_t cls, void* block) noexcept;
    uint32_t fillMagazine(CUlmMemClassRecord& rec, void*& head, bool realTime, bool noHeap) noexcept;
    void topUp(CUlmMemClassRecord& rec) noexcept;
    void raiseTarget(CUlmMemClassRecord& rec, int64_t target) noexcept;
    void flushCache(CUlmMemThreadCache& cache) noexcept;
    void forgetCache(CUlmMemThreadCache* cache) noexcept;
    static void threadEnded(void* cache) noexcept;

    CUlmMemClassRecord m_records[kClassCount];
    std::atomic<bool> m_released{false};
    std::atomic<int> m_keyState{kKeyNone};
    std::atomic<bool> m_systemHeapOnly{false};
    std::atomic<int64_t> m_largeMissed{0}; // large blocks real-time threads asked for
    std::atomic<bool> m_floorSet{false};   // the first top-up raised the small classes' reserves
    pthread_key_t m_key{};
    std::atomic<int> m_exitsRunning{0}; // exit hooks inside the pool; release waits for them
    platform::SpinLock m_cachesLock;    // guards the list of live caches (thread start and end only)
    CUlmMemThreadCache* m_caches = nullptr;
    // Caches made in advance for real-time threads, linked through their first words.
    alignas(16) platform::LockFreeLifo m_spareCaches;
    std::atomic<int32_t> m_spareCacheCount{0};
    std::atomic<int32_t> m_spareCacheTarget{0};
};

constexpr uint64_t maxBlocksForStride(uint64_t stride) noexcept
{
    return stride < 256 ? 512 : stride < 512 ? 256 : stride < 1024 ? 64 : 48;
}

// Blocks per magazine: about 16 KiB, 8 to 64 blocks, so a thread holds at most two magazines' worth of a class.
constexpr uint32_t magazineSizeFor(uint64_t blockSize) noexcept
{
    const uint64_t n = 16384 / blockSize;
    return uint32_t(n < 8 ? 8 : n > 64 ? 64 : n);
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
    rec.magazineSize = magazineSizeFor(base);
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
    // The form for the audio path's callers that can do without: no system heap on a real-time thread.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept
    {
        return CUlmMemAllocator::pool().allocateNoHeap(size);
    }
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
    // Called when a constructor throws under the nothrow form.
    static void operator delete(void* block, const std::nothrow_t&) noexcept
    {
        if (block)
            CUlmMemAllocator::deallocate(block);
    }
    static void operator delete(void*, void*) noexcept {}
};

} // namespace ulm

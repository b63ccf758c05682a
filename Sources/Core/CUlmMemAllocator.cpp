#include "Core/CUlmMemAllocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Platform/ThreadLocal.h"

namespace ulm {

namespace {

constexpr uintptr_t alignDown16(uintptr_t v) noexcept { return v & ~uintptr_t{15}; }

// Constant-initialised, so it exists before any static constructor runs and is never destroyed: blocks may be
// released by other statics' destructors at exit. Teardown is explicit (releaseAll).
constinit CUlmMemPool g_processPool;

// Thread-specific keys below this have their values stored without a heap call (glibc's first-level block).
constexpr pthread_key_t kKeysHeldInThread = 32;

} // namespace

CUlmMemPool& CUlmMemAllocator::pool() noexcept { return g_processPool; }

namespace {

// Stand-in cache of a thread whose cache was flushed at its end: every magazine is empty with no room, so the
// fast paths fall through to the shared lists. Never written.
CUlmMemThreadCache g_endedCache{};

void* link(void* block) noexcept { return *static_cast<void**>(block); }
void setLink(void* block, void* next) noexcept { *static_cast<void**>(block) = next; }

// Takes the class lock without sleeping: while another thread carves or adds a chunk, blocks may come back on
// the shared lists; take reports one found there (a full magazine when the list of magazines has one, else a
// single block) and returns false.
template <class Take>
bool lockOrTake(CUlmMemClassRecord& rec, Take take) noexcept
{
    while (!rec.lock.tryLock())
    {
        if (void* magazine = rec.magazines.pop())
            return take(magazine, rec.magazineSize), false;
        if (void* block = rec.freeList.pop())
            return take(block, 1u), false;
        platform::cpuRelax();
    }
    return true;
}

// Under the class lock: up to want blocks of the class as a chain through their first words, in the order they
// are to be handed out: a new chunk's first block, then from the last block of the chunk down. Blocks are carved
// only when needed, so a chunk's pages are not touched before its blocks are used. chunk (of blocksPerChunk
// blocks, taken from the system heap before the lock) is installed when the newest one is used up.
uint32_t carve(CUlmMemClassRecord& rec, uint32_t want, void*& head, uint8_t* chunk) noexcept
{
    uint8_t* first = nullptr;
    if (rec.carveCount == 0)
    {
        const uint64_t n = rec.blocksPerChunk;
        std::memcpy(chunk, &rec.chunks, sizeof(void*));
        rec.chunks = chunk;
        first = reinterpret_cast<uint8_t*>(alignDown16(reinterpret_cast<uintptr_t>(chunk) + 25));
        first[-1] = rec.classIndex;
        rec.carveNext = first + (n - 1) * rec.stride;
        rec.carveCount = n - 1;
        if (rec.blocksPerChunk < rec.maxBlocks)
            rec.blocksPerChunk = n + (n * 10) / 16;
        --want;
    }
    const uint32_t take = uint32_t(want < rec.carveCount ? want : rec.carveCount);
    // Built from the lowest carved block up, so the highest is the head.
    void* chain = nullptr;
    uint8_t* block = rec.carveNext - (take == 0 ? 0 : (take - 1) * rec.stride);
    for (uint32_t k = 0; k < take; ++k, block += rec.stride)
    {
        block[-1] = rec.classIndex;
        setLink(block, chain);
        chain = block;
    }
    rec.carveNext -= take * rec.stride;
    rec.carveCount -= take;
    if (first)
    {
        setLink(first, chain);
        chain = first;
    }
    head = chain;
    return take + (first ? 1 : 0);
}

// Blocks for a thread that found the shared lists empty: up to want carved from the newest chunk (found false),
// or what came back on the shared lists while it waited for the class lock (found true, as lockOrTake reports
// them). A new chunk is taken from the system heap before the lock, so the lock is never held across a system
// call: a thread spinning on it waits for carving alone. 0 when the system heap refuses a chunk.
uint32_t carveOrTake(CUlmMemClassRecord& rec, uint32_t want, void*& head, bool& found) noexcept
{
    uint8_t* fresh = nullptr;
    uint64_t freshBlocks = 0;
    found = false;
    for (;;)
    {
        uint32_t n = 0;
        if (!lockOrTake(rec, [&](void* chain, uint32_t count) { head = chain, n = count; }))
        {
            if (fresh)
                std::free(fresh);
            found = true;
            return n;
        }
        if (rec.carveCount > 0 || (fresh && freshBlocks == rec.blocksPerChunk))
            break;
        // Another thread may install a chunk meanwhile: then this one is not needed, or no longer of the size.
        freshBlocks = rec.blocksPerChunk;
        rec.lock.unlock();
        if (fresh)
            std::free(fresh);
        fresh = static_cast<uint8_t*>(std::malloc(size_t(rec.stride * freshBlocks + 24)));
        if (!fresh)
            return 0;
    }
    const bool install = rec.carveCount == 0;
    const uint32_t n = carve(rec, want, head, fresh);
    rec.lock.unlock();
    if (!install && fresh)
        std::free(fresh);
    return n;
}

// A chain of n blocks taken whole from a shared list: the first block is handed out, the others go back one by
// one (an uncached thread wants a single block).
void* takeOne(CUlmMemClassRecord& rec, void* chain, uint32_t n) noexcept
{
    void* rest = n > 1 ? link(chain) : nullptr;
    for (uint32_t k = 1; k < n; ++k)
    {
        void* next = link(rest);
        rec.freeList.push(rest);
        rest = next;
    }
    return chain;
}

// A block of the reserve, or null.
void* takeReserve(CUlmMemClassRecord& rec) noexcept
{
    void* block = rec.reserve.pop();
    if (block)
        rec.reserveCount.fetch_sub(1, std::memory_order_relaxed);
    return block;
}

// The same for a real-time thread, counted for the next top-up.
void* takeReserveRealTime(CUlmMemClassRecord& rec) noexcept
{
    void* block = takeReserve(rec);
    if (block)
    {
        rec.realTimeTaken.fetch_add(1, std::memory_order_relaxed);
        rec.realTimeTakenTotal.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

// The thread's marks in one variable: real-time, and inside a CHeapScope.
constexpr uint8_t kRealTimeMark = 1;
constexpr uint8_t kHeapScopeMark = 2;
ULM_THREAD_LOCAL uint8_t t_marks = 0;

} // namespace

bool CUlmMemPool::setRealTimeThread(bool on) noexcept
{
    const bool previous = (t_marks & kRealTimeMark) != 0;
    t_marks = uint8_t(on ? t_marks | kRealTimeMark : t_marks & ~kRealTimeMark);
    return previous;
}

bool CUlmMemPool::isRealTimeThread() noexcept { return (t_marks & kRealTimeMark) != 0; }

bool CUlmMemPool::mayUseHeap() noexcept { return t_marks != kRealTimeMark; }

CUlmMemPool::CHeapScope::CHeapScope(bool open) noexcept : m_previous(!open || (t_marks & kHeapScopeMark) != 0)
{
    if (open)
        t_marks = uint8_t(t_marks | kHeapScopeMark);
}

CUlmMemPool::CHeapScope::~CHeapScope()
{
    if (!m_previous)
        t_marks = uint8_t(t_marks & ~kHeapScopeMark);
}

void* CUlmMemPool::missed(CUlmMemClassRecord& rec) noexcept
{
    rec.realTimeMissed.fetch_add(1, std::memory_order_relaxed);
    rec.realTimeMissedTotal.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

void* CUlmMemPool::missedLarge() noexcept
{
    m_largeMissed.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

void* CUlmMemPool::refill(CUlmMemClassRecord& rec) noexcept
{
    void* block = nullptr;
    bool found = false;
    const uint32_t n = carveOrTake(rec, 1, block, found);
    return found ? takeOne(rec, block, n) : block;
}

// A magazine for a thread whose own ones are empty: a full one from the shared list, else the single blocks
// there, else (a real-time thread outside a CHeapScope) one block of the reserve, else blocks carved from the
// chunk unless noHeap.
// Returns the count (0 when the system heap refuses a chunk or may not be asked, the latter counted).
uint32_t CUlmMemPool::fillMagazine(CUlmMemClassRecord& rec, void*& head, bool realTime, bool noHeap) noexcept
{
    if ((head = rec.magazines.pop()))
        return rec.magazineSize;
    void* chain = nullptr;
    uint32_t n = 0;
    while (n < rec.magazineSize)
    {
        void* block = rec.freeList.pop();
        if (!block)
            break;
        setLink(block, chain);
        chain = block;
        ++n;
    }
    if (n > 0)
    {
        head = chain;
        return n;
    }
    // Inside a CHeapScope a real-time thread carves from new chunks instead: the reserve stays whole for the
    // steady callers of the same block.
    if (realTime && !mayUseHeap())
    {
        if ((head = takeReserveRealTime(rec)))
        {
            setLink(head, nullptr);
            return 1;
        }
        missed(rec);
        if (noHeap)
            return 0;
        // A caller that cannot take a refusal goes to the system heap, counted so that the top-up grows the
        // reserve past what it needed.
    }
    bool found = false;
    n = carveOrTake(rec, rec.magazineSize, head, found);
    if (found && n == 1)
        setLink(head, nullptr); // a single block still holds its old list link
    return n;
}

void* CUlmMemPool::allocateSlow(int index, bool mayRefuse) noexcept
{
    CUlmMemClassRecord& rec = m_records[index];
    const bool realTime = isRealTimeThread();
    const bool noHeap = realTime && mayRefuse && !mayUseHeap();
    CUlmMemThreadCache* cache = threadCache();
    if (!cache)
        cache = attachCache();
    if (!cache || cache == &g_endedCache)
    {
        if (void* block = rec.freeList.pop())
            return block;
        if (realTime)
        {
            if (void* magazine = rec.magazines.pop())
                return takeOne(rec, magazine, rec.magazineSize);
            if (!mayUseHeap())
            {
                if (void* block = takeReserveRealTime(rec))
                    return block;
                missed(rec);
                if (noHeap)
                    return nullptr;
            }
        }
        return refill(rec);
    }
    CUlmMemThreadCache::Slot& slot = cache->slots[index];
    if (!slot.head)
    {
        if (slot.spare)
        {
            slot.head = slot.spare;
            slot.count = slot.limit;
            slot.spare = nullptr;
        }
        else if ((slot.count = fillMagazine(rec, slot.head, realTime, noHeap)) == 0)
        {
            slot.head = nullptr;
            return nullptr;
        }
    }
    void* block = slot.head;
    slot.head = link(block);
    --slot.count;
    return block;
}

void CUlmMemPool::deallocateSlow(uint8_t cls, void* block) noexcept
{
    CUlmMemClassRecord& rec = m_records[cls];
    CUlmMemThreadCache* cache = threadCache();
    if (!cache)
        cache = attachCache();
    if (!cache || cache == &g_endedCache)
    {
        rec.freeList.push(block);
        return;
    }
    CUlmMemThreadCache::Slot& slot = cache->slots[cls];
    if (slot.count == slot.limit)
    {
        // The loaded magazine is full: it becomes the spare, and a full spare goes to the shared list.
        if (slot.spare)
            rec.magazines.push(slot.spare);
        slot.spare = slot.head;
        slot.head = nullptr;
        slot.count = 0;
    }
    setLink(block, slot.head);
    slot.head = block;
    ++slot.count;
}

CUlmMemThreadCache* CUlmMemPool::makeCache() noexcept
{
    auto* cache = static_cast<CUlmMemThreadCache*>(std::calloc(1, sizeof(CUlmMemThreadCache)));
    if (cache)
        for (int i = 0; i < kClassCount; ++i)
            cache->slots[i].limit = m_records[i].magazineSize;
    return cache;
}

CUlmMemThreadCache* CUlmMemPool::attachCache() noexcept
{
    if (released())
        return nullptr;
    int state = m_keyState.load(std::memory_order_acquire);
    if (state == kKeyNone)
    {
        if (m_keyState.compare_exchange_strong(state, kKeyCreating, std::memory_order_acq_rel))
        {
            state = pthread_key_create(&m_key, &CUlmMemPool::threadEnded) == 0 ? kKeyReady : kKeyGone;
            m_keyState.store(state, std::memory_order_release);
        }
    }
    if (state != kKeyReady)
        return nullptr; // no key (yet): this thread goes to the shared lists
    if (void* current = pthread_getspecific(m_key))
        return static_cast<CUlmMemThreadCache*>(current);

    CUlmMemThreadCache* cache = nullptr;
    if (isRealTimeThread())
    {
        // The C library keeps the values of the first 32 keys in the thread itself; a later key's value goes
        // into a block it allocates on the thread's first set. Without room the thread uses the shared lists.
        if (m_key >= kKeysHeldInThread)
            return nullptr;
        // One made in advance, or none: the thread then uses the shared lists.
        if (!(cache = static_cast<CUlmMemThreadCache*>(m_spareCaches.pop())))
            return nullptr;
        m_spareCacheCount.fetch_sub(1, std::memory_order_relaxed);
    }
    else if (!(cache = makeCache()))
        return nullptr;
    cache->pool = this;
    {
        platform::SpinLockGuard guard(m_cachesLock);
        cache->next = m_caches;
        if (m_caches)
            m_caches->prev = cache;
        m_caches = cache;
    }
    if (pthread_setspecific(m_key, cache) != 0)
    {
        forgetCache(cache);
        return nullptr;
    }
    return cache;
}

void CUlmMemPool::raiseTarget(CUlmMemClassRecord& rec, int64_t target) noexcept
{
    int64_t current = rec.reserveTarget.load(std::memory_order_relaxed);
    while (current < target &&
           !rec.reserveTarget.compare_exchange_weak(current, target, std::memory_order_relaxed))
    {
    }
}

void CUlmMemPool::topUp(CUlmMemClassRecord& rec) noexcept
{
    const size_t size = 16u * (size_t(rec.classIndex) + 1);
    // What was taken is put back by the fill below; a reserve found empty holds twice the last demand.
    const int64_t taken = rec.realTimeTaken.exchange(0, std::memory_order_relaxed);
    const int64_t missedBlocks = rec.realTimeMissed.exchange(0, std::memory_order_relaxed);
    if (missedBlocks > 0)
        raiseTarget(rec, std::min(reserveCap(size), 2 * (taken + missedBlocks)));
    while (rec.reserveCount.load(std::memory_order_relaxed) < rec.reserveTarget.load(std::memory_order_relaxed))
    {
        void* block = allocate(size);
        if (!block)
            return;
        rec.reserve.push(block);
        rec.reserveCount.fetch_add(1, std::memory_order_relaxed);
    }
    while (rec.reserveCount.load(std::memory_order_relaxed) > rec.reserveTarget.load(std::memory_order_relaxed))
    {
        void* block = takeReserve(rec);
        if (!block)
            return;
        deallocate(block);
    }
}

void CUlmMemPool::setAside(size_t size, int64_t count) noexcept
{
    const int index = classIndexFor(size);
    if (index == kLargeClass || released())
        return;
    CUlmMemClassRecord& rec = m_records[index];
    const int64_t target = rec.reserveTarget.fetch_add(count, std::memory_order_relaxed) + count;
    if (target < 0)
        rec.reserveTarget.fetch_sub(target, std::memory_order_relaxed);
    if (!isRealTimeThread())
        topUp(rec);
}

void CUlmMemPool::prepareRealTime(int32_t threadCaches) noexcept
{
    if (released())
        return;
    reserveThreadCaches(threadCaches); // its top-up sets the floor
}

CUlmMemPool::SReserveState CUlmMemPool::reserveState(size_t size) noexcept
{
    const CUlmMemClassRecord& rec = m_records[classIndexFor(size)];
    return {rec.reserveCount.load(std::memory_order_relaxed), rec.reserveTarget.load(std::memory_order_relaxed),
            rec.realTimeTakenTotal.load(std::memory_order_relaxed),
            rec.realTimeMissedTotal.load(std::memory_order_relaxed)};
}

void CUlmMemPool::reserveThreadCaches(int32_t count) noexcept
{
    int32_t target = m_spareCacheTarget.load(std::memory_order_relaxed);
    while (target < count && !m_spareCacheTarget.compare_exchange_weak(target, count, std::memory_order_relaxed))
    {
    }
    topUpReserves();
}

bool CUlmMemPool::topUpReserves() noexcept
{
    if (released() || isRealTimeThread())
        return false;
    // The small classes' floor is the pool's own: the first top-up sets it, whichever main-side call makes it.
    if (!m_floorSet.exchange(true, std::memory_order_relaxed))
        for (size_t size = 16; size <= kFloorMaxSize; size += 16)
            raiseTarget(m_records[classIndexFor(size)], reserveFloor(size));
    bool wasShort = false;
    for (CUlmMemClassRecord& rec : m_records)
        if (rec.reserveCount.load(std::memory_order_relaxed) != rec.reserveTarget.load(std::memory_order_relaxed) ||
            rec.realTimeMissed.load(std::memory_order_relaxed) != 0)
        {
            wasShort = true;
            topUp(rec);
        }
    while (m_spareCacheCount.load(std::memory_order_relaxed) < m_spareCacheTarget.load(std::memory_order_relaxed))
    {
        wasShort = true;
        CUlmMemThreadCache* cache = makeCache();
        if (!cache)
            break;
        m_spareCaches.push(cache);
        m_spareCacheCount.fetch_add(1, std::memory_order_relaxed);
    }
    return wasShort;
}

void CUlmMemPool::forgetCache(CUlmMemThreadCache* cache) noexcept
{
    {
        platform::SpinLockGuard guard(m_cachesLock);
        (cache->prev ? cache->prev->next : m_caches) = cache->next;
        if (cache->next)
            cache->next->prev = cache->prev;
    }
    std::free(cache);
}

void CUlmMemPool::flushCache(CUlmMemThreadCache& cache) noexcept
{
    for (int i = 0; i < kClassCount; ++i)
    {
        CUlmMemThreadCache::Slot& slot = cache.slots[i];
        CUlmMemClassRecord& rec = m_records[i];
        if (slot.spare)
            rec.magazines.push(slot.spare);
        if (slot.count == slot.limit && slot.count > 0)
            rec.magazines.push(slot.head);
        else
            for (void* block = slot.head; slot.count > 0; --slot.count)
            {
                void* next = link(block);
                rec.freeList.push(block);
                block = next;
            }
        slot = CUlmMemThreadCache::Slot{};
    }
}

// The thread-specific key's destructor: runs as a thread that used the pool ends, while the pool's key exists.
void CUlmMemPool::threadEnded(void* p) noexcept
{
    auto* cache = static_cast<CUlmMemThreadCache*>(p);
    if (cache == &g_endedCache)
        return;
    CUlmMemPool& pool = *cache->pool;
    pool.m_exitsRunning.fetch_add(1);
    if (!pool.released())
    {
        pool.flushCache(*cache);
        pool.forgetCache(cache);
        // Anything the thread's remaining exit code releases goes to the shared lists.
        pthread_setspecific(pool.m_key, &g_endedCache);
    }
    pool.m_exitsRunning.fetch_sub(1);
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
    if (CUlmMemThreadCache* cache = threadCache())
    {
        CUlmMemThreadCache::Slot& slot = cache->slots[cls];
        if (slot.count < slot.limit)
        {
            setLink(block, slot.head);
            slot.head = block;
            ++slot.count;
            return;
        }
    }
    deallocateSlow(cls, block);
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
    rec.reserve.clear();
    rec.reserveCount.store(0, std::memory_order_relaxed);
    rec.reserveTarget.store(0, std::memory_order_relaxed);
    rec.realTimeTaken.store(0, std::memory_order_relaxed);
    rec.realTimeMissed.store(0, std::memory_order_relaxed);
}

void CUlmMemPool::releaseAll() noexcept
{
    // With the key deleted no thread that ends later calls the exit hook; hooks already running see the flag
    // (or are waited for) before the caches and chunks go.
    m_released.store(true);
    if (m_keyState.exchange(kKeyGone) == kKeyReady)
        pthread_key_delete(m_key);
    while (m_exitsRunning.load() != 0)
        platform::cpuRelax();
    {
        platform::SpinLockGuard guard(m_cachesLock);
        while (CUlmMemThreadCache* cache = m_caches)
        {
            m_caches = cache->next;
            std::free(cache);
        }
    }
    while (void* cache = m_spareCaches.pop())
        std::free(cache);
    m_spareCacheCount.store(0, std::memory_order_relaxed);
    for (int i = kClassCount - 1; i >= 0; --i)
        releaseChunks(m_records[i]);
}

namespace {

// Chunk k of a class (0 the oldest) holds 4 blocks grown k times by ten sixteenths up to the cap.
uint64_t chunkBlocks(const CUlmMemClassRecord& rec, size_t k) noexcept
{
    uint64_t n = 4;
    for (; k > 0 && n < rec.maxBlocks; --k)
        n += n * 10 / 16;
    return n;
}

} // namespace

int CUlmMemPool::owningClass(const void* block) noexcept
{
    const auto at = reinterpret_cast<uintptr_t>(block);
    for (int i = 0; i < kClassCount; ++i)
    {
        CUlmMemClassRecord& rec = m_records[i];
        platform::SpinLockGuard guard(rec.lock);
        size_t chunks = 0;
        for (void* c = rec.chunks; c; c = link(c))
            ++chunks;
        for (void* c = rec.chunks; c; c = link(c))
        {
            const uintptr_t first = alignDown16(reinterpret_cast<uintptr_t>(c) + 25);
            const uint64_t n = chunkBlocks(rec, --chunks);
            if (at >= first && at < first + n * rec.stride && (at - first) % rec.stride == 0)
                return i;
        }
    }
    return -1;
}

} // namespace ulm

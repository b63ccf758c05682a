/*
 * Keeps idle real FFT set-ups in one singly linked list per order, so that a caller takes one,
 * uses it alone and hands it back for the next user. Taking pops the head or, when the list is
 * empty, builds a new set-up; returning pushes onto the front, so the last one returned is the
 * first handed out again. One mutex guards the lists of all orders.
 */
#include "dsp-primitives/CFFTSetup.h"

#include <mutex>

#include "Core/CProcessGlobal.h"
#include "Core/CStartup.h"
#include "Platform/RecursiveMutex.h"

namespace ulm {

namespace {

struct SFFTSetupCache
{
    CFFTSetup* heads[CFFTSetup::kOrderCount] = {};
};

constinit CProcessGlobal<platform::RecursiveMutex> g_cacheMutex;
constinit CProcessGlobal<SFFTSetupCache> g_cache;

void buildCacheMutex()
{
    g_cacheMutex.build();
}

void releaseCacheMutex()
{
    g_cacheMutex.release();
}

void buildCache()
{
    g_cache.build();
}

void releaseCache()
{
    // The lists hold raw pointers, so the set-ups are deleted while the heads can still be
    // reached; releasing the cache alone would leak them.
    destroyCachedFFTSetups();
    g_cache.release();
}

ULM_STARTUP_FILL void fillCacheRows()
{
    fillStartupRow("FFT set-up cache mutex", buildCacheMutex, releaseCacheMutex);
    fillStartupRow("FFT set-up cache", buildCache, releaseCache);
}

// The allocator's block and the address inside it that the kernel library uses (it aligns on its own).
uint8_t* allocateBytes(int32_t bytes, void*& block) noexcept
{
    block = bytes > 0 ? CUlmMemAllocator::allocate(size_t(bytes)) : nullptr;
    return static_cast<uint8_t*>(block);
}

} // namespace

CFFTSetup::~CFFTSetup()
{
    // The chain behind goes first; unlinked one by one so that a long list needs no deep recursion.
    while (CFFTSetup* behind = next)
    {
        // With A -> B -> C, deleting A unlinks and deletes B, then C. Each goes with a null next,
        // so the nested destructor call finds no chain.
        next = behind->next;
        behind->next = nullptr;
        delete behind;
    }
    freeMemory();
}

void CFFTSetup::freeMemory() noexcept
{
    if (workBlock)
        CUlmMemAllocator::deallocate(workBlock);
    if (specBlock)
        CUlmMemAllocator::deallocate(specBlock);
    // Cleared so that the destructor, or another init, after a failed init does not free the
    // blocks twice.
    workBlock = specBlock = nullptr;
    workMem = specMem = nullptr;
    spec = nullptr;
}

bool CFFTSetup::init(int32_t newOrder) noexcept
{
    freeMemory();
    int32_t specBytes = 0, initBytes = 0, workBytes = 0;
    if (dsp::realFftGetSizes(newOrder, dsp::ScaleNone, 1, &specBytes, &initBytes, &workBytes) != dsp::StatusOk)
        return false;
    order = newOrder;
    size = int32_t(1) << newOrder;
    scale = 1.0 / double(size);
    specMem = allocateBytes(specBytes, specBlock);
    workMem = allocateBytes(workBytes, workBlock);
    void* initBlock = nullptr;
    uint8_t* initMem = allocateBytes(initBytes, initBlock);
    // The work and init buffers may have size 0, and null is then no failure; the spec memory is
    // always required.
    bool ok = specMem && (workBytes == 0 || workMem) && (initBytes == 0 || initMem);
    if (ok)
        ok = dsp::realFftInit(&spec, newOrder, dsp::ScaleNone, 1, specMem, initMem) == dsp::StatusOk;
    if (initBlock)
        CUlmMemAllocator::deallocate(initBlock);
    if (!ok)
        freeMemory();
    return ok;
}

CFFTSetup* getFFTSetup(int32_t order) noexcept
{
    if (order < 0 || order >= CFFTSetup::kOrderCount)
        return nullptr;
    // Held during a build too, so a caller wanting any order waits until it is done.
    std::lock_guard<platform::RecursiveMutex> lock(g_cacheMutex.get());
    CFFTSetup*& head = g_cache.get().heads[order];
    if (CFFTSetup* setup = head)
    {
        head = setup->next;
        // The destructor deletes whatever next points to, so a set-up in use must not stay linked
        // to the cached ones.
        setup->next = nullptr;
        return setup;
    }
    CFFTSetup* setup = new CFFTSetup;
    if (setup && !setup->init(order))
    {
        delete setup;
        setup = nullptr;
    }
    return setup;
}

void returnFFTSetup(CFFTSetup* setup) noexcept
{
    if (!setup)
        return;
    std::lock_guard<platform::RecursiveMutex> lock(g_cacheMutex.get());
    CFFTSetup*& head = g_cache.get().heads[setup->order];
    // Return a set-up only once: pushing the current head again would make it its own successor,
    // and walking the list would never end.
    setup->next = head;
    head = setup;
}

int32_t cachedFFTSetupCount(int32_t order) noexcept
{
    if (order < 0 || order >= CFFTSetup::kOrderCount)
        return 0;
    std::lock_guard<platform::RecursiveMutex> lock(g_cacheMutex.get());
    int32_t count = 0;
    for (const CFFTSetup* s = g_cache.get().heads[order]; s; s = s->next)
        ++count;
    return count;
}

void destroyCachedFFTSetups() noexcept
{
    SFFTSetupCache* cache = g_cache.find();
    if (!cache)
        return;
    platform::RecursiveMutex* mutex = g_cacheMutex.find();
    if (mutex)
        mutex->lock();
    for (int32_t order = CFFTSetup::kOrderCount - 1; order >= 0; --order)
    {
        // This frees the whole list, as the destructor deletes the chain behind the head.
        delete cache->heads[order];
        cache->heads[order] = nullptr;
    }
    if (mutex)
        mutex->unlock();
}

} // namespace ulm

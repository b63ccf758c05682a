// The per-instance pool of reference-counted sample buffers, the kernel context of the filter modules.
//
// A slot holds 129 free lists: list k (0..127) keeps buffers of exactly (k + 1) * 512 bytes, list 128 the larger
// ones of any capacity. A buffer is a pointer to 16-byte aligned doubles with a 32-byte header in front of it:
//
//   data - 32  raw block (start of the memory block holding header and data)
//   data - 24  owner slot
//   data - 16  size class (i32, 0..127, or 128 for a large buffer)
//   data - 12  capacity in bytes (u32)
//   data -  8  reference count (u32)
//
// A free buffer keeps count 1 and links to the next free buffer of its list through its first 8 bytes. Taking and
// releasing a buffer is a handful of pointer operations once the lists hold enough buffers: no lock, no system
// call. A slot and its buffers are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULM_POOL_POISON 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ULM_POOL_POISON)
#define ULM_POOL_POISON 1
#endif
#ifdef ULM_POOL_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace ulm {

struct SSampleBufferSlot
{
    static constexpr int kClassCount = 128; // lists 0..127: exact capacities in 512-byte steps
    static constexpr int kLargeList = 128;  // mixed capacities above 65,536 bytes
    static constexpr int32_t kClassStep = 512;
    static constexpr int32_t kLargestClassBytes = kClassCount * kClassStep;

    double* heads[kClassCount + 1];
};

struct SPooledBlockHeader
{
    void* rawBlock;
    SSampleBufferSlot* slot;
    int32_t sizeClass;
    uint32_t capacity;
    uint32_t refCount;
    uint32_t unused;
};
static_assert(sizeof(SPooledBlockHeader) == 32);
static_assert(offsetof(SPooledBlockHeader, slot) == 8 && offsetof(SPooledBlockHeader, sizeClass) == 16 &&
              offsetof(SPooledBlockHeader, capacity) == 20 && offsetof(SPooledBlockHeader, refCount) == 24);

inline SPooledBlockHeader* pooledBlockHeader(const double* data) noexcept
{
    return reinterpret_cast<SPooledBlockHeader*>(reinterpret_cast<uintptr_t>(data) - sizeof(SPooledBlockHeader));
}

namespace detail {

// Under ASan a free buffer is poisoned except its link word, so use after the last release is reported.
inline void poisonFreeBuffer(double* data) noexcept
{
#ifdef ULM_POOL_POISON
    ASAN_POISON_MEMORY_REGION(data + 1, pooledBlockHeader(data)->capacity - sizeof(double));
#else
    (void)data;
#endif
}

inline void unpoisonBuffer(double* data) noexcept
{
#ifdef ULM_POOL_POISON
    ASAN_UNPOISON_MEMORY_REGION(data, pooledBlockHeader(data)->capacity);
#else
    (void)data;
#endif
}

inline double* nextFreeBuffer(const double* data) noexcept
{
    double* next;
    std::memcpy(&next, data, sizeof next);
    return next;
}

// Makes a new buffer, or (large requests) replaces a too-small head of list 128. Null when memory is refused.
double* allocAudioBufferSlow(SSampleBufferSlot* slot, int32_t bytes) noexcept;

// Returns the buffer's memory block to the allocator.
void freePooledBlock(double* data) noexcept;

} // namespace detail

// A buffer of at least `bytes` bytes (below 1 counts as 1) with reference count 1, owned by `slot`; null when the
// system refuses memory.
inline double* allocAudioBuffer(SSampleBufferSlot* slot, int32_t bytes) noexcept
{
    if (bytes < 1)
        bytes = 1;
    const int list = bytes > SSampleBufferSlot::kLargestClassBytes ? SSampleBufferSlot::kLargeList : (bytes - 1) >> 9;
    double* head = slot->heads[list];
    if (!head || list == SSampleBufferSlot::kLargeList)
        return detail::allocAudioBufferSlow(slot, bytes);
    slot->heads[list] = detail::nextFreeBuffer(head);
    detail::unpoisonBuffer(head);
    return head;
}

// One more holder of the buffer.
inline void retainPooledBlock(double* data) noexcept { ++pooledBlockHeader(data)->refCount; }

// Drops one reference; the last one puts the buffer back on its list (count stays 1). Null is ignored.
inline void releasePooledBlock(double* data) noexcept
{
    if (!data)
        return;
    SPooledBlockHeader* header = pooledBlockHeader(data);
    if (header->refCount != 1)
    {
        --header->refCount;
        return;
    }
    double*& head = header->slot->heads[header->sizeClass];
    std::memcpy(data, &head, sizeof head);
    head = data;
    detail::poisonFreeBuffer(data);
}

// The same for a buffer held through a variable; a null variable is left alone, and the variable is not cleared.
inline void releasePooledBlockRef(double* const* ref) noexcept
{
    if (ref)
        releasePooledBlock(*ref);
}

// Objects a kernel context keeps by integer key; destroyed with the pool.
class CDCDAWContextWorkspace : public CCheckedObject
{
public:
    ~CDCDAWContextWorkspace() override = default;
};

struct SFilterKernelEntry;

// One kernel invocation; records are recycled through the pool's free list.
struct SFilterKernelCall
{
    const SFilterKernelEntry* entry;
    int32_t count;
    double sampleRate;
    double* buffers[3]; // pool buffers held for the duration of the call
    double* args[3];
    SFilterKernelCall* nextFree;
};

class CSampleBufferPool : public CCheckedObject
{
public:
    static constexpr int32_t kFilterWorkspaceKey = 65535;

    CSampleBufferPool() noexcept = default;
    ~CSampleBufferPool() override;
    CSampleBufferPool(const CSampleBufferPool&) = delete;
    CSampleBufferPool& operator=(const CSampleBufferPool&) = delete;

    // The slot with that index, made on first use with 129 empty lists; null for a negative index or when memory
    // is refused.
    SSampleBufferSlot* getSlot(int32_t index);

    // Frees every listed buffer of every slot, the slots, the slot table, the workspaces and the kernel-call
    // records. Buffers still handed out are not on a list and are not freed. The pool is empty afterwards.
    void destroy() noexcept;

    int32_t slotCount() const noexcept { return m_slots.count(); }
    uint32_t slotCapacity() const noexcept { return m_slots.capacity(); }
    // The table entry (null for an index that was never asked for); does not make a slot.
    SSampleBufferSlot* slotAt(int32_t index) const noexcept
    {
        return index >= 0 && index < m_slots.count() ? m_slots[index] : nullptr;
    }
    bool slotTableInline() const noexcept { return m_slots.isInline(); }

    // Workspaces, owned by the pool. Setting a key that holds one deletes the old workspace.
    CDCDAWContextWorkspace* workspace(int32_t key) const;
    void setWorkspace(int32_t key, CDCDAWContextWorkspace* workspace);
    int32_t workspaceCount() const noexcept { return int32_t(m_workspaces.count()); }

    // A kernel-call record from the free list, or a new zeroed one (null when memory is refused).
    SFilterKernelCall* takeKernelCall() noexcept;
    void recycleKernelCall(SFilterKernelCall* call) noexcept;
    int32_t freeKernelCallCount() const noexcept;

private:
    CArray<SSampleBufferSlot*, 8> m_slots;
    SFilterKernelCall* m_freeCalls = nullptr;
    CIntMap<CDCDAWContextWorkspace*> m_workspaces;
};

} // namespace ulm

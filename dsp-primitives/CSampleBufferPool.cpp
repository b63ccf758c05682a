#include "dsp-primitives/CSampleBufferPool.h"

#include "Core/CUlmMemAllocator.h"

namespace ulm {

namespace {

constexpr size_t kBlockExtra = 48; // header plus the alignment step

double* makeBuffer(SSampleBufferSlot* slot, int32_t sizeClass, uint32_t capacity) noexcept
{
    // A graph's buffers are made as its structure first needs them, on the audio thread too; steady blocks reuse
    // them. The graph opens the pool's heap scope for the block after a build or rebuild; a buffer made outside
    // it comes from the pool's reserve, or from the system heap counted as a miss.
    void* block = CUlmMemAllocator::allocate(size_t(capacity) + kBlockExtra);
    if (!block)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    auto* data = reinterpret_cast<double*>(((start + 32) & ~uintptr_t{15}) + 16);
    SPooledBlockHeader* header = pooledBlockHeader(data);
    header->rawBlock = block;
    header->slot = slot;
    header->sizeClass = sizeClass;
    header->capacity = capacity;
    header->refCount = 1;
    header->unused = 0;
    return data;
}

} // namespace

namespace detail {

void freePooledBlock(double* data) noexcept
{
    unpoisonBuffer(data);
    CUlmMemAllocator::deallocate(pooledBlockHeader(data)->rawBlock);
}

double* allocAudioBufferSlow(SSampleBufferSlot* slot, int32_t bytes) noexcept
{
    if (bytes <= SSampleBufferSlot::kLargestClassBytes)
    {
        const int32_t sizeClass = (bytes - 1) >> 9;
        return makeBuffer(slot, sizeClass, uint32_t(sizeClass + 1) * SSampleBufferSlot::kClassStep);
    }
    // Only the head of the large list is looked at: it serves when big enough, else it is discarded.
    double*& head = slot->heads[SSampleBufferSlot::kLargeList];
    if (double* large = head)
    {
        head = nextFreeBuffer(large);
        unpoisonBuffer(large);
        if (pooledBlockHeader(large)->capacity >= uint32_t(bytes))
            return large;
        freePooledBlock(large);
    }
    return makeBuffer(slot, SSampleBufferSlot::kLargeList, uint32_t(bytes));
}

} // namespace detail

CSampleBufferPool::~CSampleBufferPool() { destroy(); }

SSampleBufferSlot* CSampleBufferPool::getSlot(int32_t index)
{
    if (index < 0)
        return nullptr;
    if (index >= m_slots.count())
    {
        if (uint32_t(index) >= m_slots.capacity())
            m_slots.reserve(detail::grownCapacity(m_slots.capacity(), uint32_t(index)));
        while (m_slots.count() <= index)
            m_slots.addNew(); // null until the slot is made
    }
    SSampleBufferSlot*& entry = m_slots[index];
    if (!entry)
    {
        auto* slot = static_cast<SSampleBufferSlot*>(CUlmMemAllocator::allocate(sizeof(SSampleBufferSlot)));
        if (slot)
            std::memset(slot, 0, sizeof *slot);
        entry = slot;
    }
    return entry;
}

void CSampleBufferPool::destroy() noexcept
{
    m_workspaces.clear([](CDCDAWContextWorkspace* workspace) { delete workspace; });
    while (SFilterKernelCall* call = m_freeCalls)
    {
        m_freeCalls = call->nextFree;
        CUlmMemAllocator::deallocate(call);
    }
    for (int32_t i = m_slots.count() - 1; i >= 0; --i)
    {
        SSampleBufferSlot* slot = m_slots[i];
        if (!slot)
            continue;
        for (double*& head : slot->heads)
            while (double* buffer = head)
            {
                head = detail::nextFreeBuffer(buffer);
                detail::freePooledBlock(buffer);
            }
        CUlmMemAllocator::deallocate(slot);
    }
    m_slots = CArray<SSampleBufferSlot*, 8>();
}

CDCDAWContextWorkspace* CSampleBufferPool::workspace(int32_t key) const
{
    CDCDAWContextWorkspace* const* found = m_workspaces.findValue(key);
    return found ? *found : nullptr;
}

void CSampleBufferPool::setWorkspace(int32_t key, CDCDAWContextWorkspace* workspace)
{
    CDCDAWContextWorkspace*& entry = m_workspaces[key];
    if (entry != workspace)
        delete entry;
    entry = workspace;
}

SFilterKernelCall* CSampleBufferPool::takeKernelCall() noexcept
{
    if (SFilterKernelCall* call = m_freeCalls)
    {
        m_freeCalls = call->nextFree;
        call->nextFree = nullptr;
        return call;
    }
    auto* call = static_cast<SFilterKernelCall*>(CUlmMemAllocator::allocate(sizeof(SFilterKernelCall)));
    if (call)
        std::memset(static_cast<void*>(call), 0, sizeof *call);
    return call;
}

void CSampleBufferPool::recycleKernelCall(SFilterKernelCall* call) noexcept
{
    if (!call)
        return;
    call->nextFree = m_freeCalls;
    m_freeCalls = call;
}

int32_t CSampleBufferPool::freeKernelCallCount() const noexcept
{
    int32_t n = 0;
    for (const SFilterKernelCall* call = m_freeCalls; call; call = call->nextFree)
        ++n;
    return n;
}

} // namespace ulm

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CUlmMemAllocator.h"
#include "dsp-primitives/CSampleBufferPool.h"
#include "support/rt_counter.h"

using ulm::CSampleBufferPool;
using ulm::SFilterKernelCall;
using ulm::SPooledBlockHeader;
using ulm::SSampleBufferSlot;
using ulm::allocAudioBuffer;
using ulm::pooledBlockHeader;
using ulm::releasePooledBlock;
using ulm::releasePooledBlockRef;
using ulm::retainPooledBlock;

namespace {

class SamplePool : public ::testing::Test
{
protected:
    CSampleBufferPool pool;
    SSampleBufferSlot* slot = nullptr;

    void SetUp() override { slot = pool.getSlot(0); }
};

int listLength(const SSampleBufferSlot* slot, int list)
{
    int n = 0;
    for (const double* b = slot->heads[list]; b; b = ulm::detail::nextFreeBuffer(b))
        ++n;
    return n;
}

} // namespace

TEST_F(SamplePool, SizeClassesAndHeader)
{
    struct Case
    {
        int32_t bytes;
        int32_t sizeClass;
        uint32_t capacity;
    };
    const Case cases[] = {
        {-5, 0, 512},        {0, 0, 512},         {1, 0, 512},         {512, 0, 512},       {513, 1, 1024},
        {3584, 6, 3584},     {3585, 7, 4096},     {65536, 127, 65536}, {65537, 128, 65537}, {100001, 128, 100001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        double* data = allocAudioBuffer(slot, c.bytes);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
        const SPooledBlockHeader* h = pooledBlockHeader(data);
        EXPECT_EQ(h->slot, slot);
        EXPECT_EQ(h->sizeClass, c.sizeClass);
        EXPECT_EQ(h->capacity, c.capacity);
        EXPECT_EQ(h->refCount, 1u);
        // Header and data lie inside the block of capacity + 48 bytes.
        const auto raw = reinterpret_cast<uintptr_t>(h->rawBlock);
        EXPECT_GE(reinterpret_cast<uintptr_t>(h), raw);
        EXPECT_LE(reinterpret_cast<uintptr_t>(data) + c.capacity, raw + c.capacity + 48);
        std::memset(data, 0x5A, c.capacity); // the whole capacity is usable
        releasePooledBlock(data);
        EXPECT_EQ(slot->heads[c.sizeClass], data);
        EXPECT_EQ(h->refCount, 1u);
        EXPECT_EQ(allocAudioBuffer(slot, c.bytes), data);
        releasePooledBlock(data);
    }
}

TEST_F(SamplePool, ReferenceCountsAndReuse)
{
    double* data = allocAudioBuffer(slot, 4000);
    retainPooledBlock(data);
    retainPooledBlock(data);
    releasePooledBlock(data);
    EXPECT_EQ(pooledBlockHeader(data)->refCount, 2u);
    EXPECT_EQ(slot->heads[7], nullptr);
    releasePooledBlock(data);
    EXPECT_EQ(slot->heads[7], nullptr);
    releasePooledBlock(data); // the last holder
    EXPECT_EQ(slot->heads[7], data);

    double* again = allocAudioBuffer(slot, 3700); // same class
    EXPECT_EQ(again, data);
    EXPECT_EQ(pooledBlockHeader(again)->refCount, 1u);
    EXPECT_EQ(slot->heads[7], nullptr);

    // A list keeps as many buffers as were in use at once, newest first.
    double* second = allocAudioBuffer(slot, 4096);
    releasePooledBlock(again);
    releasePooledBlock(second);
    EXPECT_EQ(listLength(slot, 7), 2);
    EXPECT_EQ(allocAudioBuffer(slot, 4096), second);
    EXPECT_EQ(allocAudioBuffer(slot, 4096), again);
    releasePooledBlock(again);
    releasePooledBlock(second);

    double* held = nullptr;
    releasePooledBlockRef(&held); // null variable: nothing happens
    releasePooledBlock(nullptr);
    held = allocAudioBuffer(slot, 8);
    releasePooledBlockRef(&held);
    EXPECT_EQ(slot->heads[0], held); // released, the variable itself untouched
}

TEST_F(SamplePool, LargeListReuseAndReplacement)
{
    double* big = allocAudioBuffer(slot, 100000);
    releasePooledBlock(big);
    double* smaller = allocAudioBuffer(slot, 80000);
    EXPECT_EQ(smaller, big);
    EXPECT_EQ(pooledBlockHeader(smaller)->capacity, 100000u);
    releasePooledBlock(smaller);

    double* larger = allocAudioBuffer(slot, 120000);
    EXPECT_EQ(pooledBlockHeader(larger)->capacity, 120000u);
    EXPECT_EQ(slot->heads[128], nullptr); // the too-small buffer was freed, not kept
    std::memset(larger, 0, 120000);
    releasePooledBlock(larger);

    // Only the head is examined: a small buffer on top is discarded even when a big one lies below it.
    double* a = allocAudioBuffer(slot, 200000);
    double* b = allocAudioBuffer(slot, 70000);
    releasePooledBlock(a);
    releasePooledBlock(b);
    double* c = allocAudioBuffer(slot, 150000);
    EXPECT_EQ(pooledBlockHeader(c)->capacity, 150000u);
    EXPECT_EQ(listLength(slot, 128), 1); // b was freed; a stays below
    releasePooledBlock(c);
}

TEST(SamplePoolSlots, TableGrowth)
{
    CSampleBufferPool pool;
    EXPECT_EQ(pool.slotCount(), 0);
    EXPECT_EQ(pool.slotCapacity(), 0u);

    SSampleBufferSlot* five = pool.getSlot(5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(pool.slotCapacity(), 7u); // 0, 1, 2, 4, 7
    EXPECT_EQ(pool.slotCount(), 6);
    EXPECT_TRUE(pool.slotTableInline());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pool.slotAt(i), nullptr) << i;
    for (double* head : five->heads)
        EXPECT_EQ(head, nullptr);

    SSampleBufferSlot* three = pool.getSlot(3);
    EXPECT_NE(three, nullptr);
    EXPECT_NE(three, five);
    EXPECT_EQ(pool.slotCapacity(), 7u);
    EXPECT_EQ(pool.getSlot(5), five);
    EXPECT_EQ(pool.getSlot(-1), nullptr);

    EXPECT_NE(pool.getSlot(20), nullptr);
    EXPECT_EQ(pool.slotCapacity(), 33u); // 7, 12, 20, 33
    EXPECT_FALSE(pool.slotTableInline());
    EXPECT_EQ(pool.getSlot(3), three);
    EXPECT_EQ(pool.getSlot(5), five);
}

namespace {

struct CCountedWorkspace : ulm::CDCDAWContextWorkspace
{
    explicit CCountedWorkspace(int* deaths) : deaths(deaths) {}
    ~CCountedWorkspace() override { ++*deaths; }
    int* deaths;
};

} // namespace

TEST(SamplePoolDestroy, FreesListsWorkspacesAndCallRecords)
{
    int deaths = 0;
    auto pool = std::make_unique<CSampleBufferPool>();
    for (int index : {0, 3, 12})
    {
        SSampleBufferSlot* slot = pool->getSlot(index);
        double* held[6];
        const int32_t sizes[] = {8, 600, 4000, 65536, 65537, 300000};
        for (int i = 0; i < 6; ++i)
            held[i] = allocAudioBuffer(slot, sizes[i]);
        for (double* b : held)
            releasePooledBlock(b);
    }
    pool->setWorkspace(CSampleBufferPool::kFilterWorkspaceKey, new CCountedWorkspace(&deaths));
    pool->setWorkspace(7, new CCountedWorkspace(&deaths));
    pool->setWorkspace(7, new CCountedWorkspace(&deaths)); // replaces and deletes the first one
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(pool->workspaceCount(), 2);

    SFilterKernelCall* calls[3];
    for (auto*& call : calls)
        call = pool->takeKernelCall();
    for (auto* call : calls)
        pool->recycleKernelCall(call);
    EXPECT_EQ(pool->freeKernelCallCount(), 3);
    EXPECT_EQ(pool->takeKernelCall(), calls[2]); // last recycled, first taken
    pool->recycleKernelCall(calls[2]);

    pool->destroy();
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(pool->workspaceCount(), 0);
    EXPECT_EQ(pool->freeKernelCallCount(), 0);
    EXPECT_EQ(pool->slotCount(), 0);
    EXPECT_EQ(pool->slotCapacity(), 0u);

    // An emptied pool serves again and is destroyed by its destructor; LeakSanitizer sees no buffer left.
    SSampleBufferSlot* slot = pool->getSlot(0);
    releasePooledBlock(allocAudioBuffer(slot, 70000));
    pool.reset();

    CSampleBufferPool empty;
    empty.destroy();
    EXPECT_EQ(empty.slotCount(), 0);
}

TEST_F(SamplePool, WarmListsMakeNoHeapCallsOrLocks)
{
    ULM_REQUIRE_RT_COUNTING();
    const int32_t sizes[] = {4096, 8192, 512, 100000};
    auto cycle = [&] {
        double* held[8];
        for (int i = 0; i < 8; ++i)
            held[i] = allocAudioBuffer(slot, sizes[i % 4]);
        retainPooledBlock(held[0]);
        releasePooledBlock(held[0]);
        for (double* b : held)
            releasePooledBlock(b);
    };
    cycle();
    ulm::test::CRtCountScope scope;
    for (int i = 0; i < 100; ++i)
        cycle();
    EXPECT_EQ(scope.counts().heapCalls, 0u);
    EXPECT_EQ(scope.counts().mutexLocks, 0u);
}

// A buffer made in a steady block on a real-time thread, with the pool unable to give its memory (a class it has
// run dry of, or a large block, which has no reserve), comes from the system heap counted as the pool's miss:
// only a graph's build or rebuild opens the scope that lets it go there uncounted.
TEST_F(SamplePool, ASteadyBufferThePoolCannotGiveIsCountedAsAMiss)
{
    ulm::CUlmMemPool& memory = ulm::CUlmMemAllocator::pool();
    struct
    {
        int32_t bytes;
        size_t block; // the pool block behind a buffer of those bytes, 0 for a large one
    } cases[] = {{512, 512 + 48}, {100000, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        const auto misses = [&] {
            return c.block ? memory.reserveState(c.block).missed : memory.largeBlocksMissed();
        };
        int64_t before = 0, after = 0;
        double* buffer = nullptr;
        std::thread([&] {
            const bool was = ulm::CUlmMemPool::setRealTimeThread(true);
            // The class run dry for this thread: its cache, the shared lists and the reserve are empty.
            std::vector<void*> held;
            held.reserve(1u << 16);
            while (c.block && held.size() < held.capacity())
                if (void* b = memory.allocateNoHeap(c.block))
                    held.push_back(b);
                else
                    break;
            before = misses();
            buffer = allocAudioBuffer(slot, c.bytes);
            after = misses();
            for (void* b : held)
                memory.deallocate(b);
            ulm::CUlmMemPool::setRealTimeThread(was);
        }).join();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(after - before, 1);
        releasePooledBlock(buffer);
    }
}

#ifdef ULM_POOL_POISON
TEST_F(SamplePool, FreeBufferIsPoisonedExceptItsLink)
{
    double* data = allocAudioBuffer(slot, 1024);
    EXPECT_FALSE(__asan_address_is_poisoned(data + 100));
    releasePooledBlock(data);
    EXPECT_FALSE(__asan_address_is_poisoned(data));
    EXPECT_TRUE(__asan_address_is_poisoned(data + 1));
    EXPECT_TRUE(__asan_address_is_poisoned(data + 127));
    EXPECT_FALSE(__asan_address_is_poisoned(pooledBlockHeader(data)));
    EXPECT_EQ(allocAudioBuffer(slot, 1000), data);
    EXPECT_FALSE(__asan_address_is_poisoned(data + 127));
    releasePooledBlock(data);
}
#endif

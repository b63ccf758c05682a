#include "Core/CUlmMemAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/rt_counter.h"

using ulm::CUlmMemPool;

namespace {

// A fresh table per test; chunks go back to the system heap at the end.
struct PoolFixture : ::testing::Test
{
    std::unique_ptr<CUlmMemPool> pool = std::make_unique<CUlmMemPool>();
    ~PoolFixture() override { pool->releaseAll(); }
};

uint64_t storedSize(const void* block)
{
    uint64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(block) - 9, sizeof v);
    return v;
}

} // namespace

TEST_F(PoolFixture, SizeClassTable)
{
    struct Case { size_t size; int cls; };
    const Case cases[] = {{0, 0}, {1, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {4065, 254}, {4080, 254}, {4081, 255}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(CUlmMemPool::classIndexFor(c.size), c.cls) << c.size;
        void* b = pool->allocate(c.size);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u) << c.size;
        EXPECT_EQ(CUlmMemPool::classByte(b), uint8_t(c.cls)) << c.size;
        if (c.cls == 255)
        {
            EXPECT_EQ(storedSize(b), c.size);
            EXPECT_EQ(CUlmMemPool::blockSize(b), c.size);
        }
        else
            EXPECT_EQ(CUlmMemPool::blockSize(b), 16u * (c.cls + 1));
        std::memset(b, 0xAB, CUlmMemPool::blockSize(b)); // whole usable size is writable (ASan checks)
        pool->deallocate(b);
    }
}

TEST_F(PoolFixture, ClassRecordsAfterSetUp)
{
    struct Case { int index; uint64_t stride; uint64_t maxBlocks; };
    // block sizes 16..224 -> 512, 240..480 -> 256, 496..992 -> 64, 1008..4080 -> 48
    const Case cases[] = {{0, 32, 512},   {13, 240, 512}, {14, 256, 256}, {29, 496, 256},
                          {30, 512, 64},  {61, 1008, 64}, {62, 1024, 48}, {254, 4096, 48}};
    for (const Case& c : cases)
    {
        const ulm::CUlmMemClassRecord& rec = pool->record(c.index);
        EXPECT_EQ(rec.classIndex, c.index);
        EXPECT_EQ(rec.stride, c.stride) << c.index;
        EXPECT_EQ(rec.maxBlocks, c.maxBlocks) << c.index;
        EXPECT_EQ(rec.blocksPerChunk, 4u);
        EXPECT_EQ(rec.chunks, nullptr);
    }
}

TEST_F(PoolFixture, ChunkGrowthSequenceStopsAtCap)
{
    struct Case { int index; std::vector<uint64_t> sizes; };
    const Case cases[] = {
        {0, {4, 6, 9, 14, 22, 35, 56, 91, 147, 238, 386, 627, 627}},
        {20, {4, 6, 9, 14, 22, 35, 56, 91, 147, 238, 386, 386}},
        {40, {4, 6, 9, 14, 22, 35, 56, 91, 91}},
        {200, {4, 6, 9, 14, 22, 35, 56, 56}},
    };
    for (const Case& c : cases)
    {
        ulm::CUlmMemClassRecord& rec = pool->record(c.index);
        const size_t size = 16u * (c.index + 1);
        for (uint64_t expected : c.sizes)
        {
            ASSERT_EQ(rec.blocksPerChunk, expected) << "class " << c.index;
            // Drain the chunk the next allocation adds: one refill plus the blocks it queued.
            void* first = pool->allocate(size);
            ASSERT_NE(first, nullptr);
            for (uint64_t k = 1; k < expected; ++k)
                ASSERT_NE(pool->allocate(size), nullptr);
            EXPECT_TRUE(rec.freeList.empty());
        }
    }
}

TEST_F(PoolFixture, NewChunkHandsOutFirstThenLastToSecond)
{
    const uint64_t stride = pool->record(2).stride;
    auto* first = static_cast<uint8_t*>(pool->allocate(48));
    auto* b2 = static_cast<uint8_t*>(pool->allocate(48));
    auto* b3 = static_cast<uint8_t*>(pool->allocate(48));
    auto* b4 = static_cast<uint8_t*>(pool->allocate(48));
    EXPECT_EQ(b2, first + 3 * stride);
    EXPECT_EQ(b3, first + 2 * stride);
    EXPECT_EQ(b4, first + 1 * stride);
    // The chunk link precedes the first block, which lies at the highest 16-byte boundary not above start + 25.
    auto* chunk = static_cast<uint8_t*>(pool->record(2).chunks);
    EXPECT_EQ(first, reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(chunk) + 25) & ~uintptr_t{15}));
    for (uint8_t* b : {first, b2, b3, b4})
        EXPECT_EQ(b[-1], 2);
    // Fifth allocation takes a new chunk of 6 blocks.
    EXPECT_EQ(pool->record(2).blocksPerChunk, 6u);
    pool->allocate(48);
    EXPECT_NE(pool->record(2).chunks, chunk);
    EXPECT_EQ(pool->record(2).blocksPerChunk, 9u);
}

TEST_F(PoolFixture, ReleaseThenAllocateReturnsSameBlock)
{
    for (size_t size : {size_t(1), size_t(100), size_t(4080)})
    {
        void* a = pool->allocate(size);
        pool->deallocate(a);
        EXPECT_EQ(pool->allocate(size), a) << size;
    }
}

TEST_F(PoolFixture, LargeBlockHeader)
{
    for (size_t size : {size_t(4081), size_t(5000), size_t(1) << 20})
    {
        auto* b = static_cast<uint8_t*>(pool->allocate(size));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
        EXPECT_EQ(b[-1], 0xFF);
        EXPECT_EQ(storedSize(b), size);
        // The distance byte names how far the block header lies from the allocation start (below 16).
        EXPECT_LT(b[-10], 16);
        pool->deallocate(b); // ASan flags a wrong start
    }
}

// While the switch is on, small blocks come from the system heap as large ones do (an address checker then sees
// a freed one touched); blocks of either kind are released right whichever way the switch stands then.
TEST_F(PoolFixture, SystemHeapOnlyGivesSmallBlocksTheLargeHeader)
{
    if (!CUlmMemPool::kHasHeapSwitch)
        GTEST_SKIP() << "only address-checked builds have the switch";
    void* pooled = pool->allocate(100);
    pool->setSystemHeapOnly(true);
    auto* b = static_cast<uint8_t*>(pool->allocate(100));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[-1], 0xFF);
    EXPECT_EQ(storedSize(b), 100u);
    EXPECT_EQ(pool->owningClass(b), -1);
    pool->deallocate(pooled);
    pool->setSystemHeapOnly(false);
    EXPECT_EQ(pool->allocate(100), pooled);
    pool->deallocate(b);
}

TEST_F(PoolFixture, ReallocateCases)
{
    auto* b32 = static_cast<uint8_t*>(pool->allocate(32));
    for (int i = 0; i < 32; ++i)
        b32[i] = uint8_t(i);
    EXPECT_EQ(pool->reallocate(b32, 32), b32);

    auto* b24 = static_cast<uint8_t*>(pool->reallocate(b32, 24));
    ASSERT_NE(b24, b32);
    EXPECT_EQ(CUlmMemPool::classByte(b24), 1);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(b24[i], i);

    auto* large = static_cast<uint8_t*>(pool->reallocate(b24, 5000));
    EXPECT_EQ(CUlmMemPool::classByte(large), 0xFF);
    EXPECT_EQ(storedSize(large), 5000u);
    // The 24-byte block is a class-1 block of 32 usable bytes, all copied.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(large[i], i);

    auto* back = static_cast<uint8_t*>(pool->reallocate(large, 16));
    EXPECT_EQ(CUlmMemPool::classByte(back), 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(back[i], i);
    pool->deallocate(back);

    void* fresh = pool->reallocate(nullptr, 40);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(CUlmMemPool::classByte(fresh), 2);
}

TEST_F(PoolFixture, ReleasesAfterTeardownAreIgnored)
{
    void* a = pool->allocate(64);
    pool->releaseAll();
    EXPECT_TRUE(pool->released());
    EXPECT_EQ(pool->record(3).chunks, nullptr);
    pool->deallocate(a); // must not write into the released chunk (ASan would report it)
    void* late = pool->allocate(64); // still served; the fixture's teardown releases its chunk
    EXPECT_NE(late, nullptr);
}

TEST(PoolObject, ClassOperatorsUsePool)
{
    struct Obj : ulm::CPoolObject { char data[40]; };
    Obj* o = new Obj;
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(ulm::CUlmMemAllocator::pool().owningClass(o), 2);
    delete o;
}

// A constructor that throws gives its block back under every form of the class's operator new: the next
// allocation of the size on this thread is that block again (released blocks come back last in, first out).
namespace {

struct Throws : ulm::CPoolObject
{
    static inline void* at = nullptr;
    char data[2992];
    Throws()
    {
        at = this;
        throw std::runtime_error("refused");
    }
};

} // namespace

TEST(PoolObject, AThrowingConstructorGivesItsBlockBack)
{
    struct
    {
        const char* form;
        Throws* (*make)();
    } cases[] = {{"new", [] { return new Throws; }}, {"new (std::nothrow)", [] { return new (std::nothrow) Throws; }}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.form);
        for (int round = 0; round < 3; ++round)
        {
            Throws::at = nullptr;
            EXPECT_THROW(c.make(), std::runtime_error);
            ASSERT_NE(Throws::at, nullptr);
            void* again = ulm::CUlmMemAllocator::allocate(sizeof(Throws));
            EXPECT_EQ(again, Throws::at) << "round " << round;
            ulm::CUlmMemAllocator::deallocate(again);
        }
    }
}

TEST_F(PoolFixture, OwningClassFindsOnlyPoolBlocks)
{
    auto* pooled = static_cast<uint8_t*>(pool->allocate(100));
    void* large = pool->allocate(5000);
    void* heap = std::malloc(100);
    EXPECT_EQ(pool->owningClass(pooled), 6);
    EXPECT_EQ(pool->owningClass(pooled + 16), -1); // inside a block, not at its start
    EXPECT_EQ(pool->owningClass(large), -1);
    EXPECT_EQ(pool->owningClass(heap), -1);
    std::free(heap);
    pool->deallocate(large);
    // Blocks of later, larger chunks are found too.
    std::vector<void*> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(pool->allocate(100));
    for (void* b : many)
        ASSERT_EQ(pool->owningClass(b), 6);
}

namespace {

size_t chunkCount(const ulm::CUlmMemClassRecord& rec)
{
    size_t n = 0;
    for (void* c = rec.chunks; c; std::memcpy(&c, c, sizeof c))
        ++n;
    return n;
}

} // namespace

// A thread keeps freed blocks in its own cache; when it ends they go back to the shared lists, so another
// thread's allocations reuse them instead of taking new chunks.
TEST_F(PoolFixture, ThreadEndGivesCachedBlocksBack)
{
    constexpr size_t kSize = 96;
    constexpr int kCount = 100;
    std::thread([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < kCount; ++i)
            blocks.push_back(pool->allocate(kSize));
        for (void* b : blocks)
            pool->deallocate(b);
    }).join();
    const ulm::CUlmMemClassRecord& rec = pool->record(CUlmMemPool::classIndexFor(kSize));
    void* const newest = rec.chunks;
    std::set<void*> seen;
    for (int i = 0; i < kCount; ++i)
        seen.insert(pool->allocate(kSize));
    EXPECT_EQ(seen.size(), size_t(kCount));
    EXPECT_EQ(rec.chunks, newest) << "the ended thread's blocks were not reused";
}

// One thread allocates, another frees: the freed blocks travel back in whole magazines, so the pool stops
// growing however many rounds run.
TEST_F(PoolFixture, CrossThreadFreesAreReused)
{
    constexpr size_t kSize = 48;
    constexpr int kRounds = 3000;
    std::atomic<std::vector<void*>*> slot{nullptr};
    std::thread consumer([&] {
        for (int r = 0; r < kRounds; ++r)
        {
            std::vector<void*>* batch;
            while (!(batch = slot.exchange(nullptr)))
                std::this_thread::yield();
            for (void* b : *batch)
                pool->deallocate(b);
            delete batch;
        }
    });
    for (int r = 0; r < kRounds; ++r)
    {
        auto* batch = new std::vector<void*>;
        for (int i = 0; i < 64; ++i)
            batch->push_back(pool->allocate(kSize));
        while (slot.load() != nullptr)
            std::this_thread::yield();
        slot.store(batch);
    }
    consumer.join();
    // 192,000 blocks went through; the chunks hold 1,635 blocks at the twelfth.
    EXPECT_LE(chunkCount(pool->record(CUlmMemPool::classIndexFor(kSize))), 12u);
}

TEST_F(PoolFixture, ConcurrentAllocateNeverHandsOutTwice)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    constexpr int kHeld = 32;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    // Threads free into each other's hands through a shared exchange so cross-thread frees happen too.
    std::atomic<void*> exchange[kThreads * 4] = {};
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            std::vector<uint64_t*> held;
            const uint64_t mark = 0xA110C000u + uint64_t(t);
            for (int r = 0; r < kRounds && !failed; ++r)
            {
                while (held.size() < kHeld)
                {
                    auto* b = static_cast<uint64_t*>(pool->allocate(r % 2 ? 24 : 48));
                    if (!b) { failed = true; return; }
                    b[0] = mark; b[1] = uint64_t(r);
                    held.push_back(b);
                }
                for (uint64_t* b : held)
                    if (b[0] != mark) failed = true; // someone else was handed our block
                for (size_t i = 0; i < held.size(); i += 2)
                {
                    void* other = exchange[(t * 4 + i) % (kThreads * 4)].exchange(held[i]);
                    if (other) pool->deallocate(other);
                }
                for (size_t i = 1; i < held.size(); i += 2)
                    pool->deallocate(held[i]);
                held.clear();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (auto& e : exchange)
        if (void* p = e.load())
            pool->deallocate(p);
    EXPECT_FALSE(failed.load());
}

// A real-time thread never asks the system heap for a cache or a chunk while the reserve has blocks: it takes a
// cache made in advance and the blocks set aside; a block that must not come from the heap is then refused
// (null), and the reserve is filled again off the real-time thread.
TEST_F(PoolFixture, RealTimeThreadTakesTheReserveNotTheSystemHeap)
{
    ULM_REQUIRE_RT_COUNTING();
    constexpr size_t kSize = CUlmMemPool::kFloorMaxSize + 64; // above the floor: only what is set aside here
    constexpr int64_t kSetAside = 100;
    pool->reserveThreadCaches(1);
    pool->setAside(kSize, kSetAside);
    EXPECT_EQ(pool->reservedBlocks(kSize), kSetAside);
    // Blocks of another class that the thread frees and takes again: from its cache once it has one.
    void* other = pool->allocate(200);
    ulm::test::SRtCounts counts;
    int64_t taken = 0;
    bool refused = false;
    std::thread([&] {
        const bool was = CUlmMemPool::setRealTimeThread(true);
        std::vector<void*> blocks;
        blocks.reserve(size_t(kSetAside) + 1);
        {
            ulm::test::CRtCountScope scope;
            pool->deallocate(other);
            for (int i = 0; i < 3; ++i)
                pool->deallocate(pool->allocate(200));
            while (void* block = pool->allocateNoHeap(kSize))
                blocks.push_back(block);
            refused = true;
            counts = scope.counts();
        }
        taken = int64_t(blocks.size());
        for (void* b : blocks)
            pool->deallocate(b);
        CUlmMemPool::setRealTimeThread(was);
    }).join();
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(taken, kSetAside) << "exactly the blocks set aside";
    EXPECT_TRUE(refused);
    EXPECT_EQ(pool->reservedBlocks(kSize), 0);
    // The reserve ran dry (one block refused): the top-up grows it to twice what the thread asked for.
    pool->topUpReserves();
    EXPECT_EQ(pool->reservedBlocks(kSize), 2 * (kSetAside + 1));
    // Off a real-time thread nothing is refused; handing the blocks back shrinks the reserve.
    void* plain = pool->allocateNoHeap(kSize);
    EXPECT_NE(plain, nullptr);
    pool->deallocate(plain);
    pool->setAside(kSize, -2 * (kSetAside + 1));
    EXPECT_EQ(pool->reservedBlocks(kSize), 0);
}

// A real-time thread whose class is dry everywhere is refused (a pooled size and a large one alike), with no
// heap call; what it took and missed is counted, and the next top-up on another thread puts back what it took
// and grows the reserve to twice what it asked for. Inside a CHeapScope (a graph rebuild) it may add chunks.
// A caller that cannot take a refusal (a container) gets a block from the system heap there, counted as missed.
TEST_F(PoolFixture, RealTimeThreadsNeverReachTheHeapAndTopUpsRefillByWhatTheyTook)
{
    ULM_REQUIRE_RT_COUNTING();
    constexpr size_t kSize = CUlmMemPool::kFloorMaxSize + 32;
    pool->setAside(kSize, 5);
    struct
    {
        const char* name;
        int wanted;
        int64_t reserveAfter; // the reserve after the top-up that follows
    } cases[] = {
        {"within the reserve", 3, 5},      // refilled to its size
        {"past the reserve", 12, 24},      // ran dry: twice the 12 asked for
        {"past the cap", 5000, CUlmMemPool::reserveCap(kSize)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CUlmMemPool::SReserveState before = pool->reserveState(kSize);
        ulm::test::SRtCounts counts;
        int got = 0;
        void* large = &got;
        std::vector<void*> blocks;
        blocks.reserve(size_t(c.wanted));
        std::thread([&] {
            CUlmMemPool::setRealTimeThread(true);
            ulm::test::CRtCountScope scope;
            for (int i = 0; i < c.wanted; ++i)
                if (void* b = pool->allocateNoHeap(kSize))
                    blocks.push_back(b);
            large = pool->allocateNoHeap(CUlmMemPool::kMaxPooledSize + 1);
            counts = scope.counts();
        }).join();
        got = int(blocks.size());
        EXPECT_EQ(counts.heapCalls, 0u);
        EXPECT_EQ(large, nullptr);
        const CUlmMemPool::SReserveState after = pool->reserveState(kSize);
        EXPECT_EQ(got, std::min<int64_t>(c.wanted, before.blocks));
        EXPECT_EQ(after.taken - before.taken, got);
        EXPECT_EQ(after.missed - before.missed, c.wanted - got);
        for (void* b : blocks)
            pool->deallocate(b);
        EXPECT_TRUE(pool->topUpReserves());
        EXPECT_EQ(pool->reservedBlocks(kSize), c.reserveAfter);
        EXPECT_FALSE(pool->topUpReserves()) << "nothing left to do";
    }
    // The last resort of a caller that cannot take a refusal: a block, and the miss counted for the next top-up.
    std::thread([&] {
        CUlmMemPool::setRealTimeThread(true);
        std::vector<void*> blocks;
        blocks.reserve(size_t(CUlmMemPool::reserveCap(kSize)) + 1);
        while (void* b = pool->allocateNoHeap(kSize))
            blocks.push_back(b);
        const int64_t missedBefore = pool->reserveState(kSize).missed;
        void* last = pool->allocate(kSize);
        EXPECT_NE(last, nullptr);
        EXPECT_EQ(pool->reserveState(kSize).missed, missedBefore + 1);
        pool->deallocate(last);
        for (void* b : blocks)
            pool->deallocate(b);
    }).join();
    pool->topUpReserves();
    // A rebuild's scope lets the thread add chunks and take large blocks.
    std::thread([&] {
        CUlmMemPool::setRealTimeThread(true);
        CUlmMemPool::CHeapScope rebuild;
        void* fresh = pool->allocate(200);
        void* large = pool->allocate(CUlmMemPool::kMaxPooledSize + 1);
        EXPECT_NE(fresh, nullptr);
        EXPECT_NE(large, nullptr);
        pool->deallocate(fresh);
        pool->deallocate(large);
    }).join();
}

// A rebuild inside a CHeapScope takes new chunks and leaves the reserve to the steady callers of the same block:
// after a build as large as the reserve, what was set aside is all there, untaken, and serves the thread's
// refusable allocations outside the scope. A class set aside by hand and one of the small classes' floor, each
// with a cache made in advance and without one.
TEST(PoolHeapScope, ABuildLeavesTheReserveToTheSteadyCallers)
{
    struct
    {
        size_t size;
        int64_t setAside; // beyond the floor
        bool cached;
    } cases[] = {{3008, 16, true}, {3008, 16, false}, {96, 0, true}, {96, 0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.size << (c.cached ? " cached" : " uncached"));
        CUlmMemPool pool;
        if (c.cached)
            pool.reserveThreadCaches(1); // and the floor
        else
            pool.topUpReserves();
        pool.setAside(c.size, c.setAside);
        const int64_t reserved = pool.reservedBlocks(c.size);
        const int64_t floor = c.size <= CUlmMemPool::kFloorMaxSize ? CUlmMemPool::reserveFloor(c.size) : 0;
        ASSERT_EQ(reserved, c.setAside + floor);
        CUlmMemPool::SReserveState afterBuild{};
        int64_t served = 0;
        std::thread([&] {
            CUlmMemPool::setRealTimeThread(true);
            std::vector<void*> blocks;
            {
                CUlmMemPool::CHeapScope rebuild;
                for (int64_t i = 0; i < reserved; ++i)
                    blocks.push_back(pool.allocate(c.size));
            }
            afterBuild = pool.reserveState(c.size);
            for (int64_t i = 0; i < reserved; ++i)
                if (void* b = pool.allocateNoHeap(c.size))
                    blocks.push_back(b), ++served;
            for (void* b : blocks)
                pool.deallocate(b);
        }).join();
        EXPECT_EQ(afterBuild.blocks, reserved);
        EXPECT_EQ(afterBuild.taken, 0);
        EXPECT_EQ(afterBuild.missed, 0);
        EXPECT_EQ(served, reserved) << "the steady callers' refusable allocations after the build";
        pool.releaseAll();
    }
}

// The processing start sets aside a floor for the small classes by the pool's own rule, so that the first uses
// after warm-up find blocks before any top-up.
TEST_F(PoolFixture, PrepareRealTimeSetsAsideAFloorForTheSmallClasses)
{
    pool->prepareRealTime(1);
    for (size_t size : {size_t(16), size_t(32), size_t(216), CUlmMemPool::kFloorMaxSize,
                        CUlmMemPool::kFloorMaxSize + 16})
    {
        SCOPED_TRACE(size);
        const int64_t floor = size <= CUlmMemPool::kFloorMaxSize ? CUlmMemPool::reserveFloor(size) : 0;
        EXPECT_EQ(pool->reservedBlocks(size), floor);
    }
    EXPECT_EQ(CUlmMemPool::reserveFloor(16), 128);
    EXPECT_EQ(CUlmMemPool::reserveFloor(256), 8);
}

// Filling a reserve on a real-time thread would take its blocks from that same reserve (the thread's allocations
// go there first), round and round: there the size changes and the calls return; another thread fills it.
TEST(PoolReserve, RealTimeThreadTopUpsReturnWithoutFilling)
{
    constexpr size_t kSize = CUlmMemPool::kFloorMaxSize + 64;
    // Leaked if the thread never returns: it still uses the pool.
    auto* pool = new CUlmMemPool();
    pool->setAside(kSize, 10);
    ASSERT_EQ(pool->reservedBlocks(kSize), 10);
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::thread rt([pool, finished] {
        CUlmMemPool::setRealTimeThread(true);
        pool->deallocate(pool->allocateNoHeap(kSize)); // one block out of the reserve
        pool->topUpReserves();
        pool->setAside(kSize, 10);
        pool->reserveThreadCaches(2);
        finished->set_value();
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        rt.detach();
        FAIL() << "a top-up on a real-time thread did not return";
    }
    rt.join();
    EXPECT_EQ(pool->reservedBlocks(kSize), 9) << "nothing filled on the real-time thread";
    pool->topUpReserves();
    EXPECT_EQ(pool->reservedBlocks(kSize), 20) << "the new size, filled off it";
    pool->releaseAll();
    delete pool;
}

// The C library stores a thread's value of a key past its first 32 in a block it allocates on the thread's first
// set: a real-time thread does not attach a cache under such a key, and takes its blocks all the same.
TEST(PoolReserve, RealTimeThreadMakesNoHeapCallForACacheOnAHighKey)
{
    ULM_REQUIRE_RT_COUNTING();
    constexpr size_t kSize = 64;
    std::vector<pthread_key_t> taken;
    pthread_key_t key{};
    while (taken.size() < 64 && pthread_key_create(&key, nullptr) == 0)
    {
        taken.push_back(key);
        if (key >= 32)
            break;
    }
    ASSERT_GE(key, 32u);
    CUlmMemPool pool;
    pool.deallocate(pool.allocate(kSize)); // the pool's key, now past the first 32
    pool.reserveThreadCaches(1);
    pool.setAside(kSize, 8);
    ulm::test::SRtCounts counts;
    void* block = nullptr;
    std::thread([&] {
        CUlmMemPool::setRealTimeThread(true);
        ulm::test::CRtCountScope scope;
        block = pool.allocateNoHeap(kSize);
        pool.deallocate(pool.allocateNoHeap(kSize));
        counts = scope.counts();
    }).join();
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(counts.heapCalls, 0u);
    pool.deallocate(block);
    pool.releaseAll();
    for (pthread_key_t k : taken)
        pthread_key_delete(k);
}

// The export slot table: owners, pending listener deltas, packet stores with the take rule and expiry, the
// name lists with their generation, the names record, and the start-up rows of the manager.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CByteBuffer.h"
#include "Core/CStartup.h"
#include "Core/CWriteSeqBuffer.h"
#include "support/pool_heap.h"

namespace {

using ulm::CArray;
using ulm::CAudioVizData;
using ulm::CAudioVizDataMeter;
using ulm::CAudioVizSlotManager;
using ulm::CByteBuffer;
using ulm::CIntMap;
using ulm::CString;
using ulm::CWriteSeqBuffer;
using Packets = CArray<CAudioVizData*, 8>;

// Entries and stores from the system heap under the address checker, so that one touched after its release is
// reported.
struct SlotManager : ulm::test::SystemHeapOnly, ::testing::Test
{
    // Joining in this order hands a, b and c the numbers 1, 2 and 3, which the tests use as owner
    // and reader ids. The reset comes first because the manager is shared by the whole process and
    // would otherwise carry on from an earlier test.
    SlotManager()
    {
        CAudioVizSlotManager::resetForTests();
        manager = &CAudioVizSlotManager::join(a);
        CAudioVizSlotManager::join(b);
        CAudioVizSlotManager::join(c);
    }
    ~SlotManager() override { CAudioVizSlotManager::resetForTests(); }

    // The returned packet carries one reference. A successful store takes that reference over;
    // after a refused store the caller still has to release it.
    static CAudioVizData* meter(double v)
    {
        auto* p = CAudioVizDataMeter::create();
        if (!p) return nullptr;
        p->value1 = v;
        return p;
    }
    // Takes for reader r and returns the first values, releasing the taken references.
    std::vector<double> take(CAudioVizSlotManager::SSlot& s, uint32_t r)
    {
        // Packets in out each hold a reference for this reader, so their values are copied before
        // dropTakenPackets gives the references back. The cast holds because the tests store meter
        // packets only.
        Packets out;
        manager->takeSlotPackets(s, src, r, out);
        std::vector<double> values;
        for (CAudioVizData* p : out)
            values.push_back(static_cast<CAudioVizDataMeter*>(p)->value1);
        CAudioVizSlotManager::dropTakenPackets(s, out);
        return values;
    }
    // The map replaces everything the instance named before, so an empty list withdraws all of its
    // names.
    void setNames(uint32_t instance, std::initializer_list<std::pair<int32_t, const char*>> names)
    {
        CIntMap<CString> map;
        for (const auto& [index, text] : names)
            map.findOrInsert(index)->value = CString(text);
        manager->setSlotName(map, instance);
    }
    static std::vector<uint8_t> bytes(CWriteSeqBuffer& out)
    {
        CByteBuffer block;
        out.getContents(block);
        return std::vector<uint8_t>(block.data(), block.data() + block.size());
    }

    CAudioVizSlotManager* manager = nullptr;
    uint32_t a = 0, b = 0, c = 0;
    CString src{"plugin.modMain.modMeterOut"};
};

TEST_F(SlotManager, InstanceNumbersCountFromOneAndOneManager)
{
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(CAudioVizSlotManager::find(), manager);
    // A further join reaches the same manager and writes the next number through its argument.
    uint32_t d = 0;
    EXPECT_EQ(&CAudioVizSlotManager::join(d), manager);
    EXPECT_EQ(d, 4u);
}

TEST_F(SlotManager, OneOwnerUntilReleasedByIt)
{
    EXPECT_EQ(manager->acquireSlot(5, a), &manager->slot(5));
    EXPECT_EQ(manager->acquireSlot(5, b), nullptr);
    EXPECT_EQ(manager->acquireSlot(5, a), nullptr); // already the owner
    manager->releaseSlot(5, b);                     // not the owner: nothing
    EXPECT_EQ(manager->slot(5).owner, a);
    manager->releaseSlot(5, a);
    EXPECT_EQ(manager->slot(5).owner, CAudioVizSlotManager::kNoOwner);
    EXPECT_EQ(manager->acquireSlot(5, b), &manager->slot(5));
}

TEST_F(SlotManager, ReleaseDropsStoredPacketsAndAlwaysMovesTheGeneration)
{
    auto& s = *manager->acquireSlot(2, a);
    CAudioVizData* kept = meter(1.0);
    // The second reference keeps the packet readable after the slot lets go: the count goes from 2
    // to 1 at the release, which shows that the store's own reference was dropped.
    kept->addRef();
    manager->storeSlotPacket(s, src, kept, 1, 0.0);
    // The owner's name record already went (its export slot changed); freeing the slot still counts.
    const uint32_t before = manager->generation();
    manager->releaseSlot(2, a);
    EXPECT_EQ(manager->generation(), before + 1);
    EXPECT_EQ(kept->refCount, 1u);
    EXPECT_EQ(s.packets, nullptr);
    kept->release();
}

// An audio thread that finds no block set aside for a slot's entry has its packet refused: no system heap call,
// no exception out of the host's process call, the slot keeps what it had and the packet stays the caller's.
TEST_F(SlotManager, AStoreWithoutABlockSetAsideIsRefused)
{
    auto& s = *manager->acquireSlot(3, a);
    CAudioVizData* first = meter(1.0);
    // Stored while entries still come from the system heap, so the slot has a packet that must
    // survive the refusal below.
    manager->storeSlotPacket(s, src, first, 1, 0.0);
    CAudioVizData* refused = meter(2.0);
    // The pool's own blocks: from the system heap the pool would never run dry.
    ulm::CUlmMemAllocator::pool().setSystemHeapOnly(false);
    {
        // The flag belongs to the state under test, so its old value is kept and put back before
        // the blocks are returned.
        const bool wasRealTime = ulm::CUlmMemPool::setRealTimeThread(true);
        ulm::CUlmMemPool& pool = ulm::CUlmMemAllocator::pool();
        // Takes blocks of exactly the entry's size until the pool has none left, so the next store
        // cannot find one. They are held here and returned at the end of the scope.
        std::vector<void*> held;
        while (void* block = pool.allocateNoHeap(sizeof(CAudioVizSlotManager::SSlotPacket)))
            held.push_back(block);
        // Starts as true so that the check below passes only if the call really returned false.
        bool stored = true;
        EXPECT_NO_THROW(stored = manager->storeSlotPacket(s, src, refused, 1, 0.1));
        EXPECT_FALSE(stored);
        ulm::CUlmMemPool::setRealTimeThread(wasRealTime);
        for (void* block : held)
            pool.deallocate(block);
    }
    EXPECT_EQ(refused->refCount, 1u);
    refused->release();
    EXPECT_EQ(take(s, b), std::vector<double>{1.0});
    manager->releaseSlot(3, a);
}

TEST_F(SlotManager, PendingDeltasCancelOut)
{
    // Deltas are signed counts per source. One remove and one add make -1 + 1 = 0, and the
    // source's entry then leaves the map while the empty map itself stays.
    auto& s = manager->slot(7);
    manager->removeListener(7, src);
    manager->addListener(7, src);
    ASSERT_NE(s.pendingDeltas, nullptr);
    EXPECT_TRUE(s.pendingDeltas->isEmpty());
    manager->addListener(7, src);
    manager->addListener(7, src);
    manager->removeListener(7, CString("other"));
    // Taking detaches the whole map from the slot and passes its ownership to the caller, hence
    // the poolDelete at the end.
    auto* deltas = manager->takePendingDeltas(s);
    ASSERT_NE(deltas, nullptr);
    EXPECT_EQ(deltas->find(src)->value, 2);
    EXPECT_EQ(deltas->find(CString("other"))->value, -1);
    EXPECT_EQ(s.pendingDeltas, nullptr);
    ulm::poolDelete(deltas);
}

TEST_F(SlotManager, TakeRuleNeedsDistinctReaders)
{
    // Each packet wants two different readers. After b's takes, 3, 2 and 1 have one reader each;
    // c's take gives each its second and empties the list, so the last take, by a, finds nothing.
    auto& s = *manager->acquireSlot(0, a);
    manager->storeSlotPacket(s, src, meter(1.0), 2, 0.0);
    manager->storeSlotPacket(s, src, meter(2.0), 2, 0.1);
    EXPECT_EQ(take(s, b), (std::vector<double>{2.0, 1.0})); // newest first
    EXPECT_TRUE(take(s, b).empty());                         // b does not take them again
    manager->storeSlotPacket(s, src, meter(3.0), 2, 0.2);
    EXPECT_EQ(take(s, b), (std::vector<double>{3.0})); // stops at the first one b has taken
    EXPECT_EQ(take(s, c), (std::vector<double>{3.0, 2.0, 1.0}));
    EXPECT_EQ(s.packets->find(src)->value.head, nullptr); // each had its two readers
    EXPECT_TRUE(take(s, a).empty());
}

TEST_F(SlotManager, ExpiryKeepsAnEntryExactlyAtTheLimit)
{
    // The times 1.0, 1.25 and 1.75 are exact in binary, so the difference is exactly 0.75 and
    // rounding cannot tip the comparison.
    auto& s = *manager->acquireSlot(0, a);
    manager->storeSlotPacket(s, src, meter(1.0), 2, 1.0);
    manager->storeSlotPacket(s, src, meter(2.0), 2, 1.25);
    EXPECT_EQ(take(s, b), (std::vector<double>{2.0, 1.0}));
    manager->expireSlotPackets(s, 1.75); // 1.0 is exactly 0.75 s earlier: stays
    // Reader c is used because b has already taken both packets and would get nothing even if they
    // had survived. This second reader also uses them up, leaving the list empty for the next
    // part.
    EXPECT_EQ(take(s, c), (std::vector<double>{2.0, 1.0}));
    manager->storeSlotPacket(s, src, meter(3.0), 2, 1.5);
    manager->storeSlotPacket(s, src, meter(4.0), 2, 1.6);
    manager->expireSlotPackets(s, 2.3); // 1.5 < 1.55 goes, 1.6 stays
    EXPECT_EQ(take(s, b), (std::vector<double>{4.0}));
}

TEST_F(SlotManager, RemoveSlotPacketsDropsOneSource)
{
    auto& s = *manager->acquireSlot(0, a);
    manager->storeSlotPacket(s, src, meter(1.0), 1, 0.0);
    manager->storeSlotPacket(s, CString("x"), meter(2.0), 1, 0.0);
    {
        // removeSlotPackets expects the caller to hold packetMutex, unlike tryRemoveSlotPackets,
        // which tries for the lock by itself and reports failure.
        std::lock_guard lock(s.packetMutex);
        manager->removeSlotPackets(s, src);
    }
    EXPECT_TRUE(take(s, b).empty());
    Packets out;
    manager->takeSlotPackets(s, CString("x"), b, out);
    EXPECT_EQ(out.count(), 1);
    CAudioVizSlotManager::dropTakenPackets(s, out);
}

TEST_F(SlotManager, TryFormsGiveWayToABusySlot)
{
    using ELock = CAudioVizSlotManager::ELock;
    auto& s = *manager->acquireSlot(4, a);
    manager->storeSlotPacket(s, src, meter(1.0), 1, 0.0);
    manager->addListener(4, src);
    // Another thread (a reader) holds both of the slot's mutexes until told to let go.
    std::atomic<int> step{0};
    std::thread reader([&] {
        std::lock_guard packets(s.packetMutex);
        std::lock_guard listeners(s.listenerMutex);
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
    });
    while (step.load() != 1)
        std::this_thread::yield();
    CAudioVizData* late = meter(2.0);
    EXPECT_FALSE(manager->storeSlotPacket(s, src, late, 1, 5.0, ELock::kTry)) << "the packet stays the caller's";
    // Had this run, the packet from time 0.0 would be far past the 0.75 s limit. That it can still
    // be taken afterwards shows the call did nothing.
    manager->expireSlotPackets(s, 5.0, ELock::kTry);
    EXPECT_EQ(manager->takePendingDeltas(s, ELock::kTry), nullptr);
    EXPECT_FALSE(manager->tryRemoveSlotPackets(s, src));
    step = 2;
    reader.join();

    EXPECT_EQ(take(s, b), (std::vector<double>{1.0})) << "nothing changed while busy";
    // The same packet can be offered again because the refused store left its reference with the
    // caller.
    EXPECT_TRUE(manager->storeSlotPacket(s, src, late, 1, 5.0, ELock::kTry));
    auto* deltas = manager->takePendingDeltas(s, ELock::kTry);
    ASSERT_NE(deltas, nullptr);
    EXPECT_EQ(deltas->find(src)->value, 1);
    ulm::poolDelete(deltas);
    // 5.76 - 5.0 = 0.76 s, just over the limit, so the packet goes.
    manager->expireSlotPackets(s, 5.76, ELock::kTry);
    EXPECT_TRUE(take(s, b).empty());
    manager->storeSlotPacket(s, src, meter(3.0), 1, 6.0, ELock::kTry);
    EXPECT_TRUE(manager->tryRemoveSlotPackets(s, src));
    EXPECT_TRUE(take(s, c).empty());
}

TEST_F(SlotManager, NamesShowTheFirstAndMoveTheGenerationOnlyForIt)
{
    // g follows the expected generation: ++g marks a step that must move it by one, a plain g a
    // step that must leave it alone.
    uint32_t g = manager->generation();
    setNames(a, {{3, "3: A"}});
    EXPECT_EQ(manager->generation(), ++g);
    setNames(b, {{3, "3: B"}});
    EXPECT_EQ(manager->generation(), g); // not shown
    setNames(b, {{3, "3: B2"}});
    EXPECT_EQ(manager->generation(), g); // renaming entry 1
    setNames(a, {{3, "3: A"}});
    EXPECT_EQ(manager->generation(), g); // same text
    EXPECT_EQ(manager->slotName(3), CString("3: A"));
    setNames(a, {}); // a stops naming it: b shows
    EXPECT_EQ(manager->generation(), ++g);
    EXPECT_EQ(manager->slotName(3), CString("3: B2"));
    // Having withdrawn its name, a now queues behind b, so b's text stays on show and the
    // generation does not move.
    setNames(a, {{3, "3: A"}});
    EXPECT_EQ(manager->generation(), g);
    manager->acquireSlot(3, b);
    // The release both frees the slot and changes the name shown, yet the generation moves by one
    // only.
    manager->releaseSlot(3, b); // b's record goes, a shows
    EXPECT_EQ(manager->generation(), ++g);
    EXPECT_EQ(manager->slotName(3), CString("3: A"));
}

TEST_F(SlotManager, NamesRecord)
{
    CWriteSeqBuffer empty;
    // A null result means success. With no names the record is just a 32-bit count of zero, four
    // bytes.
    ASSERT_EQ(manager->writeSlotNames(empty), nullptr);
    EXPECT_EQ(bytes(empty), (std::vector<uint8_t>{0, 0, 0, 0}));

    // Slot 7 is given before slot 2 and slot 2 is named twice. The record must still list slots in
    // ascending order, with only the shown name for each.
    setNames(a, {{7, "8: seven"}, {2, "3: two"}});
    setNames(b, {{2, "3: other"}});
    CWriteSeqBuffer out, expected;
    ASSERT_EQ(manager->writeSlotNames(out), nullptr);
    expected.writeU32(2);
    expected.writeU32(2);
    expected.writeString(CString("3: two"));
    expected.writeU32(7);
    expected.writeString(CString("8: seven"));
    EXPECT_EQ(bytes(out), bytes(expected));
}

TEST_F(SlotManager, ConcurrentOwnerAndReaders)
{
    // Which packets a reader gets depends on timing, so no values are checked. The test makes
    // storing, expiry, taking, listener changes and naming overlap, to bring out races and
    // references used after release.
    auto& s = *manager->acquireSlot(1, a);
    std::thread owner([&] {
        for (int i = 0; i < 2000; ++i)
        {
            manager->storeSlotPacket(s, src, meter(i), 2, i * 0.01);
            // Time advances 0.01 s per store, so about 75 packets at most stay listed even if the
            // readers fall behind.
            manager->expireSlotPackets(s, i * 0.01);
        }
    });
    auto reader = [&](uint32_t r) {
        for (int i = 0; i < 2000; ++i)
        {
            take(s, r);
            manager->addListener(1, src);
            manager->removeListener(1, src);
            // The text alternates so that each call is a real change and not a repeat of the same
            // name.
            setNames(r, {{1, i % 2 ? "2: x" : "2: y"}});
            CWriteSeqBuffer out;
            EXPECT_EQ(manager->writeSlotNames(out), nullptr);
        }
    };
    std::thread r1(reader, b), r2(reader, c);
    owner.join();
    r1.join();
    r2.join();
    // Released only after all threads have joined, since they use s until then.
    manager->releaseSlot(1, a);
}

TEST(SlotManagerStartup, RowsFilled)
{
    const auto mutexRow = ulm::findStartupRowFill("visualisation slot manager mutex");
    EXPECT_NE(mutexRow.build, nullptr);
    EXPECT_NE(mutexRow.teardown, nullptr);
    const auto managerRow = ulm::findStartupRowFill("visualisation slot manager");
    EXPECT_EQ(managerRow.build, nullptr); // an empty holder until the first exporter
    ASSERT_NE(managerRow.teardown, nullptr);
    uint32_t instance = 0;
    // Joining creates the manager, so that the teardown has something to destroy and the null
    // result afterwards means something.
    CAudioVizSlotManager::join(instance);
    managerRow.teardown();
    EXPECT_EQ(CAudioVizSlotManager::find(), nullptr);
}

} // namespace

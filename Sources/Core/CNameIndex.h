// A map from names to values that any thread searches without a lock, while writers, one at a time (the owner
// serialises them), add entries or put a new entry in the place of an old one. Nothing is ever freed while the
// index lives: entries replaced and tables outgrown stay until it goes, so a reader never meets freed memory,
// and an entry's name, hash and whatever its value holds once published stay as they were.
//
// Names compare as CString::compare does: the same text in 8-bit and in 32-bit storage is one name.
// Like the other containers it throws std::bad_alloc when memory runs out.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

template <class V>
class CNameIndex
{
public:
    struct SEntry : CPoolObject
    {
        SEntry(const CString& name, uint32_t nameHash) : key(name), hash(nameHash) {}
        const CString key;
        const uint32_t hash;
        V value{};

    private:
        friend class CNameIndex;
        SEntry* m_made = nullptr; // every entry made, for the destructor
    };

    CNameIndex() = default;
    ~CNameIndex()
    {
        for (STable* table = m_table.load(std::memory_order_relaxed); table;)
        {
            STable* previous = table->previous;
            CUlmMemAllocator::deallocate(table);
            table = previous;
        }
        while (SEntry* entry = m_made)
        {
            m_made = entry->m_made;
            delete entry;
        }
    }
    CNameIndex(const CNameIndex&) = delete;
    CNameIndex& operator=(const CNameIndex&) = delete;

    // Any thread: the published entry of that name, or null.
    SEntry* find(const CString& name) const noexcept
    {
        const STable* table = m_table.load(std::memory_order_acquire);
        if (!table) return nullptr;
        const uint32_t h = hashOf(name);
        for (uint32_t i = h & table->mask;; i = (i + 1) & table->mask)
        {
            SEntry* entry = table->slots()[i].load(std::memory_order_acquire);
            if (!entry) return nullptr;
            if (entry->hash == h && entry->key.compare(name) == 0) return entry;
        }
    }

    // Any thread: how many names have an entry.
    uint32_t count() const noexcept { return m_count.load(std::memory_order_acquire); }

    // Writer: a new entry of that name, not yet seen by readers; fill its value, then publish it.
    SEntry* make(const CString& name)
    {
        auto* entry = new SEntry(name, hashOf(name));
        if (!entry) throw std::bad_alloc();
        entry->m_made = m_made;
        m_made = entry;
        return entry;
    }

    // Writer: readers find the entry from now on, in the place of the entry of its name if there was one.
    void publish(SEntry* entry)
    {
        STable* table = m_table.load(std::memory_order_relaxed);
        if (!table || (m_used + 1) * 4 > (table->mask + 1) * 3) table = grow(table);
        for (uint32_t i = entry->hash & table->mask;; i = (i + 1) & table->mask)
        {
            std::atomic<SEntry*>& slot = table->slots()[i];
            SEntry* held = slot.load(std::memory_order_relaxed);
            if (held && (held->hash != entry->hash || held->key.compare(entry->key) != 0)) continue;
            slot.store(entry, std::memory_order_release);
            if (!held)
            {
                ++m_used;
                m_count.store(m_used, std::memory_order_release);
            }
            return;
        }
    }

    // FNV-1a over the characters, so that the storage width does not matter.
    static uint32_t hashOf(const CString& name) noexcept
    {
        uint32_t h = 2166136261u;
        for (int32_t i = 0; i < name.length(); ++i)
        {
            uint32_t c = name.at(i);
            for (int k = 0; k < 4; ++k, c >>= 8)
                h = (h ^ (c & 0xFFu)) * 16777619u;
        }
        return h;
    }

private:
    struct STable
    {
        uint32_t mask;
        STable* previous;
        std::atomic<SEntry*>* slots() noexcept { return reinterpret_cast<std::atomic<SEntry*>*>(this + 1); }
        const std::atomic<SEntry*>* slots() const noexcept
        {
            return reinterpret_cast<const std::atomic<SEntry*>*>(this + 1);
        }
    };

    // A table twice the size (64 slots at first) with every entry of the old one, published; the old one
    // stays for readers still in it.
    STable* grow(STable* old)
    {
        const uint32_t size = old ? (old->mask + 1) * 2 : 64;
        void* block = CUlmMemAllocator::allocate(sizeof(STable) + size * sizeof(std::atomic<SEntry*>));
        if (!block) throw std::bad_alloc();
        auto* table = new (block) STable{size - 1, old};
        for (uint32_t i = 0; i < size; ++i)
            new (&table->slots()[i]) std::atomic<SEntry*>(nullptr);
        for (uint32_t j = 0; old && j <= old->mask; ++j)
            if (SEntry* entry = old->slots()[j].load(std::memory_order_relaxed))
                for (uint32_t i = entry->hash & table->mask;; i = (i + 1) & table->mask)
                    if (!table->slots()[i].load(std::memory_order_relaxed))
                    {
                        table->slots()[i].store(entry, std::memory_order_relaxed);
                        break;
                    }
        m_table.store(table, std::memory_order_release);
        return table;
    }

    std::atomic<STable*> m_table{nullptr};
    std::atomic<uint32_t> m_count{0};
    uint32_t m_used = 0; // writer's
    SEntry* m_made = nullptr; // writer's
};

} // namespace ulm

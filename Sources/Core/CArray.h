// Growable arrays with room for their first elements inside the array object.
//
// CArray<T, N> keeps plain values; CPtrArray<T> owns one pool block per element. Storage grows by
// c + c*10/16 + 1 (1, 2, 4, 7, 12, 20, 33, ...), starts in the inline room and moves to a pool block once it no
// longer fits there; it never moves back. All heap memory comes from the pooled allocator.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Core/CUlmMemAllocator.h"

namespace ulm {

namespace detail {

// Containers have no error path: running out of memory throws std::bad_alloc, as the standard containers do.
[[noreturn]] void containerOutOfMemory();

inline void* containerAllocate(size_t bytes)
{
    void* block = CUlmMemAllocator::allocate(bytes);
    if (!block)
        containerOutOfMemory();
    return block;
}

inline void* containerReallocate(void* block, size_t bytes)
{
    void* moved = CUlmMemAllocator::reallocate(block, bytes);
    if (!moved)
        containerOutOfMemory();
    return moved;
}

// The largest element count an array takes: counts are i32.
constexpr uint32_t kMaxArrayCount = 0x7FFFFFFFu;

// The capacity reached by growing c until it exceeds `index`.
constexpr uint32_t grownCapacity(uint32_t c, uint32_t index)
{
    if (index >= kMaxArrayCount)
        containerOutOfMemory();
    uint64_t grown = c;
    do
        grown = grown + grown * 10 / 16 + 1;
    while (grown <= index);
    return grown > kMaxArrayCount ? kMaxArrayCount : uint32_t(grown);
}

template <class T>
constexpr uint32_t defaultInlineRoom()
{
    return uint32_t(64 / sizeof(T));
}

template <class T, uint32_t N>
struct InlineRoom
{
    T* get() noexcept { return reinterpret_cast<T*>(bytes); }
    const T* get() const noexcept { return reinterpret_cast<const T*>(bytes); }
    alignas(T) unsigned char bytes[N * sizeof(T)];
};

template <class T>
struct InlineRoom<T, 0>
{
    T* get() noexcept { return nullptr; }
    const T* get() const noexcept { return nullptr; }
};

} // namespace detail

// One element of an owning array or any single object on the pool. Classes deriving from CPoolObject go through
// their own operators; others are built in a pool block of their size.
template <class T, class... Args>
T* poolNew(Args&&... args)
{
    static_assert(alignof(T) <= 16, "pool blocks are 16-byte aligned");
    if constexpr (std::is_base_of_v<CPoolObject, T>)
    {
        T* object = new T(std::forward<Args>(args)...);
        if (!object)
            detail::containerOutOfMemory();
        return object;
    }
    else
    {
        void* block = detail::containerAllocate(sizeof(T));
        try
        {
            return ::new (block) T(std::forward<Args>(args)...);
        }
        catch (...)
        {
            CUlmMemAllocator::deallocate(block);
            throw;
        }
    }
}

// Destroys and releases an object made by poolNew; null is ignored.
template <class T>
void poolDelete(T* object) noexcept
{
    if (!object)
        return;
    if constexpr (std::is_base_of_v<CPoolObject, T>)
        delete object;
    else
    {
        void* block;
        if constexpr (std::is_polymorphic_v<T>)
            block = dynamic_cast<void*>(object); // the start of the most derived object
        else
            block = object;
        object->~T();
        CUlmMemAllocator::deallocate(block);
    }
}

template <class T, uint32_t N = detail::defaultInlineRoom<T>()>
class CArray
{
public:
    static constexpr uint32_t kInlineRoom = N;

    CArray() noexcept = default;

    // A copy takes storage of the source's capacity.
    CArray(const CArray& other) : CArray()
    {
        reserve(other.m_capacity);
        copyFrom(other);
    }

    CArray(CArray&& other) noexcept(std::is_nothrow_move_constructible_v<T>) : CArray() { takeFrom(other); }

    ~CArray()
    {
        destroyRange(0, m_count);
        releaseBlock();
    }

    CArray& operator=(const CArray& other)
    {
        if (this != &other)
        {
            clear();
            if (other.m_count > 0 && uint32_t(other.m_count) > m_capacity)
                reserve(other.m_capacity);
            copyFrom(other);
        }
        return *this;
    }

    CArray& operator=(CArray&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        if (this != &other)
        {
            clear();
            releaseBlock();
            m_data = nullptr;
            m_capacity = 0;
            takeFrom(other);
        }
        return *this;
    }

    int32_t count() const noexcept { return m_count; }
    bool isEmpty() const noexcept { return m_count == 0; }
    uint32_t capacity() const noexcept { return m_capacity; }
    // True while the elements live in the inline room (or no storage was provided yet).
    bool isInline() const noexcept { return !isBlock(); }

    T* data() noexcept { return m_data; }
    const T* data() const noexcept { return m_data; }
    T& operator[](int32_t i) noexcept
    {
        assert(i >= 0 && i < m_count);
        return m_data[i];
    }
    const T& operator[](int32_t i) const noexcept
    {
        assert(i >= 0 && i < m_count);
        return m_data[i];
    }
    T& last() noexcept { return (*this)[m_count - 1]; }
    const T& last() const noexcept { return (*this)[m_count - 1]; }

    T* begin() noexcept { return m_data; }
    T* end() noexcept { return m_data + m_count; }
    const T* begin() const noexcept { return m_data; }
    const T* end() const noexcept { return m_data + m_count; }

    // Provides storage for n elements and sets the capacity to n; never below the count, so no element is lost.
    void reserve(uint32_t n)
    {
        if (n < uint32_t(m_count))
            n = uint32_t(m_count);
        provideStorage(n);
    }

    T& add(const T& value) { return addValue(value); }
    T& add(T&& value) { return addValue(std::move(value)); }

    // Appends a value-initialised element (zero for numbers and pointers) and returns its address.
    T* addNew()
    {
        growForOneMore();
        T* slot = ::new (m_data + m_count) T();
        ++m_count;
        return slot;
    }

    // Appends an uninitialised slot for the caller to fill.
    T* addSlot() requires std::is_trivially_copyable_v<T>
    {
        growForOneMore();
        return m_data + m_count++;
    }

    // Inserts at index i (0..count), moving the later elements up.
    T& insertAt(int32_t i, const T& value)
    {
        assert(i >= 0 && i <= m_count);
        if (i < 0 || i > m_count)
            i = m_count;
        T copy(value); // value may live in this array
        growForOneMore();
        if constexpr (std::is_trivially_copyable_v<T>)
            std::memmove(static_cast<void*>(m_data + i + 1), m_data + i, size_t(m_count - i) * sizeof(T));
        else if (i < m_count)
        {
            ::new (m_data + m_count) T(std::move(m_data[m_count - 1]));
            for (int32_t k = m_count - 1; k > i; --k)
                m_data[k] = std::move(m_data[k - 1]);
            m_data[i].~T();
        }
        T* slot = ::new (m_data + i) T(std::move(copy));
        ++m_count;
        return *slot;
    }

    // Removes element i and closes the gap; false (nothing changed) for an index outside 0..count-1.
    bool removeAt(int32_t i)
    {
        if (i < 0 || i >= m_count)
            return false;
        if constexpr (std::is_trivially_copyable_v<T>)
            std::memmove(static_cast<void*>(m_data + i), m_data + i + 1, size_t(m_count - i - 1) * sizeof(T));
        else
        {
            for (int32_t k = i; k + 1 < m_count; ++k)
                m_data[k] = std::move(m_data[k + 1]);
            m_data[m_count - 1].~T();
        }
        --m_count;
        return true;
    }

    void removeLast() noexcept
    {
        if (m_count > 0)
        {
            --m_count;
            destroyRange(m_count, m_count + 1);
        }
    }

    // Destroys the elements, last first; the storage stays.
    void clear() noexcept
    {
        const int32_t n = m_count;
        m_count = 0;
        destroyRange(0, n);
    }

    // Sets the count to exactly n (negative counts as 0). Inside the inline room a count that fits only changes
    // the count; otherwise the storage becomes a pool block of exactly n elements, also when it shrinks. Elements
    // up to the smaller count are kept; new ones are value-initialised; dropped ones are destroyed last first.
    void setSize(int32_t n)
    {
        const uint32_t want = n < 0 ? 0 : uint32_t(n);
        if (!isBlock() && want <= N)
        {
            if (!m_data && want > 0)
                m_data = inlineData();
            if (want > m_capacity)
                m_capacity = want;
        }
        else if (want < uint32_t(m_count))
        {
            destroyRange(int32_t(want), m_count);
            m_count = int32_t(want);
            provideStorage(want);
        }
        else
            provideStorage(want);
        resizeCount(int32_t(want));
    }

    // Drops the contents and gives n value-initialised elements.
    void assignSize(int32_t n)
    {
        clear();
        setSize(n);
    }

    int32_t indexOf(const T& value) const
    {
        for (int32_t i = 0; i < m_count; ++i)
            if (m_data[i] == value)
                return i;
        return -1;
    }

    bool contains(const T& value) const { return indexOf(value) >= 0; }

private:
    bool isBlock() const noexcept { return m_data && m_data != m_room.get(); }
    T* inlineData() noexcept { return m_room.get(); }

    void releaseBlock() noexcept
    {
        if (isBlock())
            CUlmMemAllocator::deallocate(m_data);
    }

    void destroyRange(int32_t from, int32_t to) noexcept
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (int32_t i = to - 1; i >= from; --i)
                m_data[i].~T();
    }

    // value may be an element of this array, so a growing add takes it out before the storage moves.
    template <class U>
    T& addValue(U&& value)
    {
        T* slot;
        if (uint32_t(m_count) == m_capacity)
        {
            T held(std::forward<U>(value));
            growForOneMore();
            slot = ::new (m_data + m_count) T(std::move(held));
        }
        else
            slot = ::new (m_data + m_count) T(std::forward<U>(value));
        ++m_count;
        return *slot;
    }

    void growForOneMore()
    {
        if (uint32_t(m_count) == m_capacity)
            provideStorage(detail::grownCapacity(m_capacity, uint32_t(m_count)));
    }

    // Storage for n >= count elements; the elements move with it.
    void provideStorage(uint32_t n)
    {
        if (!isBlock() && n <= N)
        {
            if (n > 0)
                m_data = inlineData();
        }
        else
        {
            const size_t bytes = size_t(n) * sizeof(T);
            if constexpr (std::is_trivially_copyable_v<T>)
            {
                if (isBlock())
                    m_data = static_cast<T*>(detail::containerReallocate(m_data, bytes));
                else
                {
                    T* block = static_cast<T*>(detail::containerAllocate(bytes));
                    if (m_count > 0)
                        std::memcpy(static_cast<void*>(block), m_data, size_t(m_count) * sizeof(T));
                    m_data = block;
                }
            }
            else
            {
                T* block = static_cast<T*>(detail::containerAllocate(bytes));
                for (int32_t i = 0; i < m_count; ++i)
                {
                    ::new (block + i) T(std::move(m_data[i]));
                    m_data[i].~T();
                }
                releaseBlock();
                m_data = block;
            }
        }
        m_capacity = n;
    }

    void resizeCount(int32_t n)
    {
        while (m_count < n)
        {
            ::new (m_data + m_count) T();
            ++m_count;
        }
        if (n < m_count)
        {
            destroyRange(n, m_count);
            m_count = n;
        }
    }

    void copyFrom(const CArray& other)
    {
        for (int32_t i = 0; i < other.m_count; ++i)
        {
            ::new (m_data + i) T(other.m_data[i]);
            m_count = i + 1;
        }
    }

    // Takes other's elements; other is left empty with no storage.
    void takeFrom(CArray& other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        if (other.isBlock())
        {
            m_data = other.m_data;
            m_capacity = other.m_capacity;
            m_count = other.m_count;
        }
        else
        {
            if (other.m_data)
            {
                m_data = inlineData();
                m_capacity = other.m_capacity;
            }
            for (int32_t i = 0; i < other.m_count; ++i)
            {
                ::new (m_data + i) T(std::move(other.m_data[i]));
                m_count = i + 1;
            }
            other.destroyRange(0, other.m_count);
        }
        other.m_data = nullptr;
        other.m_capacity = 0;
        other.m_count = 0;
    }

    uint32_t m_capacity = 0;
    int32_t m_count = 0;
    T* m_data = nullptr;
    detail::InlineRoom<T, N> m_room;
};

// The small array of doubles, pointers and the like: 8 elements inside.
template <class T>
using CSmallArray = CArray<T, 8>;

// An array owning one pool block per element (a null element is allowed and skipped). Elements are destroyed
// from the last to the first.
template <class T>
class CPtrArray
{
public:
    CPtrArray() noexcept = default;
    CPtrArray(const CPtrArray& other) requires(!std::is_polymorphic_v<T>) : CPtrArray() { copyFrom(other); }
    CPtrArray(CPtrArray&& other) noexcept = default;
    ~CPtrArray() { clear(); }

    // A deep copy: every element is copied; null elements stay null.
    CPtrArray& operator=(const CPtrArray& other) requires(!std::is_polymorphic_v<T>)
    {
        if (this != &other)
        {
            clear();
            copyFrom(other);
        }
        return *this;
    }

    CPtrArray& operator=(CPtrArray&& other) noexcept
    {
        if (this != &other)
        {
            clear();
            m_items = std::move(other.m_items);
        }
        return *this;
    }

    int32_t count() const noexcept { return m_items.count(); }
    bool isEmpty() const noexcept { return m_items.isEmpty(); }
    uint32_t capacity() const noexcept { return m_items.capacity(); }
    bool isInline() const noexcept { return m_items.isInline(); }

    // The element pointer at index i (0..count-1).
    T* operator[](int32_t i) const noexcept { return m_items[i]; }
    T* const* begin() const noexcept { return m_items.begin(); }
    T* const* end() const noexcept { return m_items.end(); }

    void reserve(uint32_t n) { m_items.reserve(n); }

    // Appends a copy of value and returns it.
    T* add(const T& value) { return addNew(value); }
    T* add(T&& value) { return addNew(std::move(value)); }

    // Appends an element built from args (default-constructed without any) and returns it.
    template <class... Args>
    T* addNew(Args&&... args)
    {
        return adopt(poolNew<T>(std::forward<Args>(args)...));
    }

    // Inserts a copy of value at index i (clamped to 0..count) and returns it.
    T* insert(int32_t i, const T& value) { return adoptAt(i, poolNew<T>(value)); }

    // Inserts an element built from args (default-constructed without any) at index i (clamped to 0..count);
    // the elements from i on move one place up.
    template <class... Args>
    T* insertNew(int32_t i, Args&&... args)
    {
        return adoptAt(i, poolNew<T>(std::forward<Args>(args)...));
    }

    // Takes ownership of element (made by poolNew) at index i, clamped to 0..count.
    T* adoptAt(int32_t i, T* element)
    {
        try
        {
            m_items.insertAt(i < 0 ? 0 : i > count() ? count() : i, element);
        }
        catch (...)
        {
            poolDelete(element);
            throw;
        }
        return element;
    }

    // Appends an element built from a NUL-terminated byte text (a string list's entry).
    T* appendNew(const char* text) requires std::is_constructible_v<T, const char*> { return addNew(text); }

    // Takes ownership of an element made by poolNew (or by new for a pool object); null is allowed.
    T* adopt(T* element)
    {
        try
        {
            m_items.add(element);
        }
        catch (...)
        {
            poolDelete(element);
            throw;
        }
        return element;
    }

    // Destroys element i and closes the gap; false for an index outside 0..count-1.
    bool removeAt(int32_t i)
    {
        if (i < 0 || i >= count())
            return false;
        T* element = m_items[i];
        m_items.removeAt(i);
        poolDelete(element);
        return true;
    }

    // Destroys element i and takes element (null allowed) in its place; for an index outside 0..count-1 element
    // is destroyed instead and false returned.
    bool replaceAt(int32_t i, T* element) noexcept
    {
        if (i < 0 || i >= count())
        {
            poolDelete(element);
            return false;
        }
        T* old = m_items[i];
        m_items[i] = element;
        poolDelete(old);
        return true;
    }

    // Destroys every element, last first; the table stays.
    void clear() noexcept
    {
        while (!m_items.isEmpty())
        {
            T* element = m_items.last();
            m_items.removeLast();
            poolDelete(element);
        }
    }

    // Grows with default-constructed elements (the capacity becoming n + n*10/16 + 1 when n does not fit) or
    // destroys the elements from the last down to index n.
    void setSize(int32_t n)
    {
        if (n < 0)
            n = 0;
        while (count() > n)
            removeAt(count() - 1);
        if (uint32_t(n) > capacity())
            reserve(detail::grownCapacity(uint32_t(n), uint32_t(n)));
        while (count() < n)
            addNew();
    }

private:
    void copyFrom(const CPtrArray& other)
    {
        m_items.reserve(other.m_items.capacity());
        for (T* element : other)
            adopt(element ? poolNew<T>(*element) : nullptr);
    }

    CArray<T*, 8> m_items;
};

} // namespace ulm

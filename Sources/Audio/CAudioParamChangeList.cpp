/*
 * Keeps changes in order as nodes that own their values and items, and folds later changes into
 * earlier nodes where the result stays the same. A node copies a record on construction, and
 * merging rewrites its range in place. The list appends nodes, or finds the last node of the same
 * parameter and group and merges into that one. A whole-set change is a barrier, since an edit
 * made after it must not move in front of it. Nothing here locks, so callers must keep other
 * threads away from a list while it changes.
 */
#include "Audio/CAudioParamChangeList.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Core/CMap.h"

namespace ulm {

// --- queued change ---

SAudioParamQueuedChange::SAudioParamQueuedChange(CAudioParam* parameter, const SAudioParamChange& source)
    : param(parameter), change(source)
{
    // The member copy above still points to the source's storage, which may be gone by the time
    // the node is applied.
    change.values = nullptr;
    change.items = &items;
    // A record without values for its range stays without them: it is never applied nor merged.
    if (source.elementCount < 1 || !source.isWellFormed()) return;
    // Sized first, because storeValues writes into the array without growing it.
    setCount(source.elementCount);
    storeValues(0, source);
}

void SAudioParamQueuedChange::setCount(int32_t elements)
{
    // Resizing can move the array, so the record's pointer is taken again each time.
    values.setSize(int32_t(int64_t(elements) * change.elementSize));
    change.elementCount = elements;
    change.values = elements > 0 ? values.data() : nullptr;
}

void SAudioParamQueuedChange::storeValues(int32_t at, const SAudioParamChange& from)
{
    const int64_t n = from.valueCount();
    double* target = values.data() + int64_t(at) * change.elementSize;
    if (!change.format().hasItems())
    {
        // An empty record may have null values, which memcpy must not be given.
        if (n > 0) std::memcpy(target, from.values, size_t(n) * sizeof(double));
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        target[i] = items.importOrAddEmpty(CAudioParamData::keyOf(from.values[i]), from.items, change.dataType);
}

void SAudioParamQueuedChange::removeItems(int32_t from, int32_t to) noexcept
{
    if (!change.format().hasItems()) return;
    const int64_t size = change.elementSize;
    // Reads the keys from the array, so it must run before they are overwritten or cut off. An
    // empty or reversed range removes nothing.
    for (int64_t i = int64_t(from) * size; i < int64_t(to) * size; ++i)
        items.removeItem(CAudioParamData::keyOf(values[int32_t(i)]));
}

bool SAudioParamQueuedChange::merge(const SAudioParamChange& c)
{
    SAudioParamChange& q = change;
    if (c.format() != q.format() || c.group != q.group || c.group == SAudioParamChange::kWholeSet) return false;
    if (!c.isWellFormed() || !q.isWellFormed()) return false;
    // Two changes made one are no single adoption any more: the audio side applies the node as it is.
    q.hostPoints = nullptr;
    const int32_t qf = q.firstElement, qn = q.elementCount;
    const int32_t cf = c.firstElement, cn = c.elementCount;

    if (cf <= qf)
    {
        // With c at [0, 2) and q at [5, 8), elements 2 to 4 would have no values. A set-length
        // change needs no such test, as it ends the group at its own end.
        if (!c.setLength && cf + cn < qf) return false; // a gap between the ranges
        const int32_t g = qf - cf;
        // Elements from c's start to q's end. For q at [3, 5) and c at [2, 6), g is 1 and m is 3,
        // within c's 4, so nothing of q remains.
        const int64_t m = int64_t(qn) + g;
        if (c.setLength || m <= cn)
        {
            // c covers all of q, or ends the group within or before it.
            removeItems(0, qn);
            setCount(cn);
            storeValues(0, c);
            if (c.setLength) q.setLength = 1;
        }
        else
        {
            // c's elements, then q's elements from index cn - g on.
            const int32_t keep = cn - g;
            // For q at [4, 8) and c at [2, 6), g is 2, keep is 2 and m is 6. Elements 4 and 5 lose
            // their items, 6 and 7 move from index 2 to index 4, and c fills indexes 0 to 3.
            removeItems(0, keep);
            setCount(int32_t(m));
            const int64_t size = q.elementSize;
            // Growing comes first to make room, and c is stored last because it overwrites the
            // places the kept values leave. The two ranges may overlap, hence memmove. Moved keys
            // stay valid, as their items do not move.
            std::memmove(values.data() + int64_t(cn) * size, values.data() + int64_t(keep) * size,
                         size_t((qn - keep) * size) * sizeof(double));
            storeValues(0, c);
        }
        q.firstElement = cf;
        return true;
    }

    if (int64_t(cf) > int64_t(qf) + qn) return false; // ranges touching at qf + qn still merge
    const int32_t o = cf - qf;
    const int32_t e = o + cn;
    // Only elements q already has own items. For q at [2, 6) and c at [5, 8), o is 3 and e is 6:
    // index 3 is replaced, then the array grows to 6.
    removeItems(o, std::min(e, qn));
    if (e > qn) setCount(e);
    storeValues(o, c);
    if (c.setLength)
    {
        // The elements after e are dropped, and their items with them.
        removeItems(e, q.elementCount);
        setCount(e);
        q.setLength = 1;
    }
    return true;
}

// --- list ---

void CAudioParamChangeList::link(SAudioParamQueuedChange* node) noexcept
{
    node->next = nullptr;
    if (m_tail)
        m_tail->next = node;
    else
        m_head = node;
    m_tail = node;
}

SAudioParamQueuedChange* CAudioParamChangeList::add(CAudioParam* param, const SAudioParamChange& change)
{
    // Linked only once fully built, so a throw leaves the list as it was.
    SAudioParamQueuedChange* node = poolNew<SAudioParamQueuedChange>(param, change);
    link(node);
    return node;
}

SAudioParamQueuedChange* CAudioParamChangeList::tryAdd(CAudioParam* param, const SAudioParamChange& change) noexcept
{
    SAudioParamQueuedChange* node = nullptr;
    try
    {
        // Up to 8 values fit the node itself; only more values, or items, can throw.
        node = new (std::nothrow) SAudioParamQueuedChange(param, change);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    if (node) link(node);
    return node;
}

bool CAudioParamChangeList::mergeIntoLast(CAudioParam* param, const SAudioParamChange& change)
{
    if (change.group == SAudioParamChange::kWholeSet) return false;
    SAudioParamQueuedChange* candidate = nullptr;
    for (SAudioParamQueuedChange* node = m_head; node; node = node->next)
    {
        if (node->param != param) continue;
        // Merging across the whole set would put the edit before it, and the whole set would then
        // overwrite it.
        if (node->change.group == SAudioParamChange::kWholeSet)
            candidate = nullptr;
        else if (node->change.group == change.group)
            candidate = node;
    }
    // Only the latest candidate is tried. Going further back would place the change before a newer
    // one of the same group.
    return candidate && candidate->merge(change);
}

void CAudioParamChangeList::appendMerging(CAudioParamChangeList& other)
{
    if (other.isEmpty()) return;
    if (isEmpty())
    {
        append(other);
        return;
    }
    // The last node of each parameter and group that a later change may merge into.
    using CGroups = CIntMap<SAudioParamQueuedChange*>;
    // Saves walking the list again for each incoming node, as mergeIntoLast would.
    CMap<CAudioParam*, CGroups> index;
    auto note = [&index](SAudioParamQueuedChange* node) {
        CGroups& groups = index[node->param];
        if (node->change.group != SAudioParamChange::kWholeSet)
            groups[node->change.group] = node;
        else
        {
            // Entries are nulled rather than removed, so the lookup below tests both the entry and
            // its value.
            for (auto& entry : groups)
                entry.value = nullptr;
        }
    };
    for (SAudioParamQueuedChange* node = m_head; node; node = node->next)
        note(node);

    SAudioParamQueuedChange* node = other.m_head;
    other.m_head = other.m_tail = nullptr;
    while (node)
    {
        // Read first, since linking clears the node's next and a merged node is deleted.
        SAudioParamQueuedChange* next = node->next;
        // A whole-set node finds nothing here, because note never stores that group, and so it is
        // linked.
        SAudioParamQueuedChange* const* last = index[node->param].findValue(node->change.group);
        if (last && *last && (*last)->merge(node->change))
            poolDelete(node);
        else
        {
            link(node);
            // Later incoming nodes can now merge into this one, or are stopped by it if it is a
            // whole set.
            note(node);
        }
        node = next;
    }
}

void CAudioParamChangeList::append(CAudioParamChangeList& other) noexcept
{
    // Without this return an empty other would set the tail to null while nodes remain.
    if (other.isEmpty()) return;
    if (m_tail)
        m_tail->next = other.m_head;
    else
        m_head = other.m_head;
    m_tail = other.m_tail;
    // The nodes now belong to this list; other's destructor must not free them too.
    other.m_head = other.m_tail = nullptr;
}

void CAudioParamChangeList::deleteAll() noexcept
{
    SAudioParamQueuedChange* node = m_head;
    m_head = m_tail = nullptr;
    while (node)
    {
        SAudioParamQueuedChange* next = node->next;
        poolDelete(node);
        node = next;
    }
}

} // namespace ulm

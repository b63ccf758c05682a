// Queued changes: owned copies of change records on their way to the audio thread, in order. While processing
// is stopped a later change of the same parameter and group is merged into the earlier copy, so that a burst of
// edits (or a whole preset) keeps one node per parameter and group between whole-set changes.
//
// Nodes, their value arrays (8 values inside the node) and the merge index come from the pooled allocator, so
// ordinary changes make no system heap call on the audio thread.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamData.h"
#include "Core/CArray.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

class CAudioParam;

struct SAudioParamQueuedChange : CPoolObject
{
    // A copy of change: its values go into the node's own array and its items into the node's own list under
    // new keys. A record whose count is below 1 gets no values.
    SAudioParamQueuedChange(CAudioParam* param, const SAudioParamChange& change);
    SAudioParamQueuedChange(const SAudioParamQueuedChange&) = delete;
    SAudioParamQueuedChange& operator=(const SAudioParamQueuedChange&) = delete;

    // Merges a later change of the same parameter and group into this node, so that applying the node once
    // gives what applying it and then the later change gives. False, with the node unchanged, when the two do
    // not combine: another group or format, a whole-set change, or a gap between the ranges.
    bool merge(const SAudioParamChange& later);

    CAudioParam* param;
    // Points to the node's own values and items.
    SAudioParamChange change;
    CSmallArray<double> values;
    CAudioParamData items;
    SAudioParamQueuedChange* next = nullptr;

private:
    void setCount(int32_t elements);
    // Copies elements of `from` into the node's values starting at element `at` (items under new keys).
    void storeValues(int32_t at, const SAudioParamChange& from);
    // Removes the items of the node's elements [from, to).
    void removeItems(int32_t from, int32_t to) noexcept;
};

// An owning list of queued changes.
class CAudioParamChangeList
{
public:
    CAudioParamChangeList() noexcept = default;
    CAudioParamChangeList(const CAudioParamChangeList&) = delete;
    CAudioParamChangeList& operator=(const CAudioParamChangeList&) = delete;
    ~CAudioParamChangeList() { deleteAll(); }

    bool isEmpty() const noexcept { return m_head == nullptr; }
    SAudioParamQueuedChange* head() const noexcept { return m_head; }
    SAudioParamQueuedChange* tail() const noexcept { return m_tail; }

    // Appends a copy of change for param and returns it.
    SAudioParamQueuedChange* add(CAudioParam* param, const SAudioParamChange& change);
    // The same without a throw: null, with the list unchanged, when the pool has no block for the copy (on an
    // audio thread whose reserve ran dry).
    SAudioParamQueuedChange* tryAdd(CAudioParam* param, const SAudioParamChange& change) noexcept;
    // Merges change into the last node of param and its group, unless a whole-set change of param came after
    // that node; a whole-set change never merges. True when merged.
    bool mergeIntoLast(CAudioParam* param, const SAudioParamChange& change);
    // Moves other's nodes to the end of this list, merging each into the last fitting node where it can;
    // other ends empty.
    void appendMerging(CAudioParamChangeList& other);
    // Moves other's nodes to the end of this list unchanged, in constant time; other ends empty.
    void append(CAudioParamChangeList& other) noexcept;
    // Frees every node.
    void deleteAll() noexcept;

private:
    void link(SAudioParamQueuedChange* node) noexcept;

    SAudioParamQueuedChange* m_head = nullptr;
    SAudioParamQueuedChange* m_tail = nullptr;
};

} // namespace ulm

// The undo history of one plug-in instance: labelled change sets in order and a position among them, moved by
// undo and redo, each step re-applying the old or new values of one set. The parameter interface base derives
// from it; registries add their own sets (presets, programs, resets) and give each program and each side of the
// A/B comparison its own history through the history slots.
//
// Position p: entries 0 to p - 1 are in effect, entries p to count - 1 were undone and can be redone.
//
// Locks: every operation holds the undo lock for its whole run (recursive), including the changes undo and redo
// make. Order: a registry's mutex, the undo lock, then the parameter locks of the changes applied.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamSnapshot.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CUlmMemAllocator.h"
#include "Platform/RecursiveMutex.h"

namespace ulm {

class CAudioParamCollector;
class CAudioParamStorage;
class CString;

class CAudioParamUndo : public CObject
{
public:
    // A history: the change sets (owned) and the position.
    struct CHistory : CPoolObject
    {
        CPtrArray<CAudioParamSnapshot> entries;
        int32_t position = 0;

        // A deep copy: every set with its label, merge flag and id, and records.
        CHistory* clone() const;
    };

    CAudioParamUndo();
    ~CAudioParamUndo() override;

    // Reads "undo-count-max" (below 5, or absent, gives 4).
    [[nodiscard]] CError* init() override;

    // The parameters that undo and redo change; set by the deriving class.
    void setCollector(CAudioParamCollector* collector) noexcept { m_collector = collector; }
    CAudioParamCollector* getCollector() const noexcept { return m_collector; }
    int32_t getMaximum() const noexcept { return m_maximum; }

    // Takes over a change set: a set without records is destroyed; a mergeable set merges into the entry before
    // the position; otherwise the undone part is dropped and the set appended (the oldest entry going when the
    // history is full).
    void addEntry(CAudioParamSnapshot* changeSet);
    // "Undo history start" and every entry's label; position 0 without a history.
    void getHistory(CPtrArray<CString>& labels, uint32_t& position);
    // Undoes or redoes entries one at a time until the position is reached; out-of-range positions are ignored.
    void setHistoryPos(int32_t position, bool notify);
    // Called after the history or its position changed, under the undo lock.
    virtual void onHistoryChanged();

    // History slots. out receives the live history (what it held is freed); in's history becomes live and in is
    // emptied.
    void swapHistory(CHistory*& out, CHistory*& in);
    // Frees the live history.
    void clearHistory();
    // out's history is replaced by a deep copy of the live one (null without one).
    void copyHistory(CHistory*& out);

    // Inspection.
    int32_t entryCount();
    int32_t position();

    // Re-apply a set's old (undo) or new (redo) values to the collector's parameters as one batch.
    static void undoEntry(const CAudioParamSnapshot& changeSet, CAudioParamCollector* collector);
    static void redoEntry(const CAudioParamSnapshot& changeSet, CAudioParamCollector* collector);

    // Records the group's values before a change. Within one change set the first "before" of a group stands.
    // absent marks a group that does not exist on this side (a group a load adds). A null set records nothing.
    static void recordBefore(CAudioParamSnapshot* snapshot, const CString& fullName, int32_t group,
                             const CAudioParamStorage& values, bool absent);
    // Records the group's values after a change, replacing an earlier "after"; nothing without a matching
    // "before" of the same format. absent marks a group that a load dropped.
    static void recordAfter(CAudioParamSnapshot* snapshot, const CString& fullName, int32_t group,
                            const CAudioParamStorage& values, bool absent);

protected:
    platform::RecursiveMutex m_lock;

private:
    static void applyEntry(const CAudioParamSnapshot& changeSet, CAudioParamCollector* collector, bool redo);

    CAudioParamCollector* m_collector = nullptr;
    int32_t m_maximum = 4;
    CHistory* m_history = nullptr;
};

} // namespace ulm

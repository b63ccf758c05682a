// The run-time value object of one parameter: current values, defaults and the audio-side copy, the filters
// that take it as input, the audio-side subscribers (listener links) and the registries that hold it.
//
// Every change, whatever its origin, is one SAudioParamChange handed to setValues: it is recorded into the
// caller's change set, applied to the current values, forwarded to the audio side (or into the caller's list),
// handed to the program registry, announced to the listeners and passed to the filters. The other value
// operations only build the right change.
//
// Locks: the parameter lock (CRegistryLock) enters the collector's notification scope and then locks the
// parameter's recursive mutex; it guards the current values, the defaults, the filters, the info and the
// program registry. The audio-side values belong to the audio thread (and to direct changes); listener lists
// are guarded by the collector's link-pool spin lock. Everything here may be called from any thread, but
// none of it is real-time safe: the audio thread only takes over and delivers queued changes (collector).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/RecursiveMutex.h"

namespace ulm {

class CAudioParam;
class CAudioParamChangeList;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioParamFilter;
class CAudioParamInfo;
class CAudioParamRegistry;
class CAudioParamSnapshot;
struct SAudioParamQueuedChange;
class CError;

// What travels with a change besides the record.
struct SAudioParamChangeContext
{
    // Where the values before and after are recorded (undo), or null.
    CAudioParamSnapshot* changeSet = nullptr;
    // Collects the change instead of dispatching it to the audio side, or null.
    CAudioParamChangeList* changeList = nullptr;
    // When dispatched, applied to the audio-side values at once instead of being queued.
    uint8_t direct = 0;
    // Not announced here (no listener, program registry or filter is called): the caller has the values
    // announced later on another thread (announceValues). For an audio thread, which must not wait for the
    // listeners' locks.
    uint8_t quiet = 0;
};

// The parameter lock as a scoped token. Operations take the caller's token (or null): a token that already
// holds this parameter's lock (itself or through its outer token) is used as it is; otherwise the operation
// takes the lock for its own duration.
class CRegistryLock
{
public:
    // Takes param's lock unless outer (a token of the caller, may be null) already holds it.
    explicit CRegistryLock(CAudioParam* param, const CRegistryLock* outer = nullptr);
    // Takes param's lock only when that needs no wait (a lock taken out of order); held() tells whether it
    // did.
    CRegistryLock(CAudioParam* param, const CRegistryLock* outer, std::try_to_lock_t);
    ~CRegistryLock();
    bool held() const noexcept { return m_param != nullptr; }
    CRegistryLock(const CRegistryLock&) = delete;
    CRegistryLock& operator=(const CRegistryLock&) = delete;

    CAudioParam* param() const noexcept { return m_param; }
    // The enclosing token whose lock this one runs under, or null when this one took the lock.
    const CRegistryLock* outer() const noexcept { return m_outer; }
    // The token of the lock held: the outer one when set, else this.
    const CRegistryLock* inForce() const noexcept { return m_outer ? m_outer : this; }

private:
    CAudioParam* m_param;
    const CRegistryLock* m_outer = nullptr;
};

// What a parameter's listeners receive, through the collector's notifier under the parameter as key.
struct SAudioParamUpdate : SUpdateInfo
{
    CAudioParam* param = nullptr;
    const SAudioParamChange* change = nullptr;
    const CRegistryLock* lock = nullptr;
    const SAudioParamChangeContext* context = nullptr;
    // The change's source (also in sender).
    const void* source() const noexcept { return sender; }
};

// One audio-side subscription: the subscriber's changed byte and group mask, set when a matching change
// reaches the audio-side values. Taken from the collector's pool.
struct CAudioParamListenerLink
{
    CAudioParam* param = nullptr;
    uint8_t* changed = nullptr;
    uint32_t* mask = nullptr;
    int32_t group = -1;   // -1: every group
    int32_t element = -1; // -1: every element
    CAudioParamListenerLink* prev = nullptr;
    CAudioParamListenerLink* next = nullptr;

    // Whether a change reaching the audio-side values concerns this subscription.
    bool matches(const SAudioParamChange& change) const noexcept;
};

// A name rewrite for finding a declaration: a full name starting with prefix is looked up with replacement in
// place of it.
struct SAudioParamRemapPair
{
    CString prefix;
    CString replacement;
};

class CAudioParam : public CCheckedObject
{
public:
    CAudioParam() = default;
    ~CAudioParam() override;
    CAudioParam(const CAudioParam&) = delete;
    CAudioParam& operator=(const CAudioParam&) = delete;

    // Applies one change (any thread; not real time).
    void setValues(const SAudioParamChange& change, const CRegistryLock* lock = nullptr,
                   const SAudioParamChangeContext& context = {});
    // A float parameter of element size 1: the group becomes the one element value. Others: nothing.
    void setValue(int32_t group, const void* source, const CRegistryLock* lock, double value,
                  const SAudioParamChangeContext& context = {});
    // Announces the group's elements as they read now, as a change of source: what a quiet change left
    // untold.
    void announceValues(int32_t group, const void* source, const CRegistryLock* lock = nullptr);
    // One element of a string (raw) parameter; nothing for parameters of another data type or without info.
    void setStringValue(int32_t group, int32_t element, const CString& text, const void* source = nullptr,
                        const CRegistryLock* lock = nullptr, const SAudioParamChangeContext& context = {});
    void setRawValue(int32_t group, int32_t element, const CByteBuffer& block, const void* source = nullptr,
                     const CRegistryLock* lock = nullptr, const SAudioParamChangeContext& context = {});
    // The text of one element of a string parameter (an element beyond the group's end reads its fallback);
    // empty otherwise.
    CString getStringValue(int32_t group, int32_t element);

    // Back to the defaults: every group (-1), a whole group (element -1) or one element (filling the elements
    // before it from the fallback); firstDefault takes default group 0 element 0 for the element.
    void resetToDefaults(int32_t group, int32_t element, const CRegistryLock* lock = nullptr,
                         const SAudioParamChangeContext& context = {}, bool firstDefault = false);
    // Back to the fallback values; group 9999 rebuilds the whole set from the declaration.
    void resetToFallback(int32_t group, int32_t element, bool setLength, const CRegistryLock* lock = nullptr,
                         const SAudioParamChangeContext& context = {});

    // The saved block: the declaration's full name, then the current values of the group (-1 all). Errors
    // are logged; nothing without a declaration.
    void saveValues(CByteBuffer& out, const CRegistryLock* lock = nullptr, int32_t group = -1);
    // Applies a saved block. A whole load (group -1) changes nothing and records nothing unless the block
    // reads completely.
    [[nodiscard]] CError* loadValues(const CByteBuffer& block, const CRegistryLock* lock, bool toDefaults,
                                     const SAudioParamChangeContext& context, int32_t group, int32_t element,
                                     bool setLength);

    // Attaches the declaration (kept, not owned) and installs its defaults; the same declaration again does
    // nothing.
    void setInfo(const CAudioParamInfo& info, const CRegistryLock* lock = nullptr,
                 const SAudioParamChangeContext& context = {});
    // Attaches a declaration found under a rewritten name; whether the parameter has one afterwards.
    bool findInfoByRemap(const SAudioParamRemapPair* pairs, int32_t count, const CRegistryLock* lock = nullptr,
                         const SAudioParamChangeContext& context = {});
    // The declaration in the shared tree that a parameter of this full name would find through the pairs, or null.
    static const CAudioParamDef* findDefByRemap(const CString& fullName, const SAudioParamRemapPair* pairs,
                                                int32_t count);
    // Subscribes a filter (not owned) and runs it once over the current values with a direct context.
    void addFilter(CAudioParamFilter* filter, const CRegistryLock* lock = nullptr);
    // Unsubscribes the first entry of a filter (a filter that goes away).
    void removeFilter(CAudioParamFilter* filter, const CRegistryLock* lock = nullptr);
    // After a user edit: the preset-name parameter of each registry holding this one reads "User".
    void markPresetNamesUser(const CRegistryLock* lock, int32_t group, CAudioParamSnapshot* changeSet);

    // Audio-side subscription; out receives the audio-side values, which only the audio thread reads.
    CAudioParamListenerLink* addListener(const CAudioParamStorage*& out, uint8_t* changed, uint32_t* mask,
                                         int32_t group, int32_t element);
    void removeListener(CAudioParamListenerLink* link);

    // The registry whose presets the value selects, for parameters whose declaration does not name it by path.
    void setProgramRegistry(CAudioParamRegistry* registry, const CRegistryLock* lock = nullptr);

    // Registries holding this parameter (under the registry mutex).
    void addRegistry(CAudioParamRegistry* registry);
    // Whether a change with an undo record is recorded: storable and persistent parameters, and global ones that
    // the presets of one of their registries hold.
    bool isRecordedForUndo();
    void removeRegistry(CAudioParamRegistry* registry);

    // Applies a change to the audio-side values and flags the matching links (the collector's delivery and
    // direct changes). An adoption of a host parameter's points older than its latest point is dropped when the
    // audio side holds the elements it sets: that point stands here already, and whenever the main thread ran
    // must not matter. Points of other host parameters do not count: they set other elements.
    // With owned (the queued copy the change is, given up after this), string and raw items move over
    // without a copy and the replaced ones move into owned, to be freed with it on the main side.
    void applyToAudioSide(const SAudioParamChange& change, SAudioParamQueuedChange* owned = nullptr);
    // Audio thread: copies of the whole values (the fallback set, then every group) appended to list, to send
    // again a change that found no pool block. False when the lock is taken or a block is missing. A caller
    // that holds the lock (held) keeps it to queue the copies before any change made next.
    bool copyWholeValues(CAudioParamChangeList& list, const CRegistryLock* held = nullptr) noexcept;

    // Inspection. The current values and defaults are read under the parameter lock.
    const CString& getFullName() const noexcept;
    CAudioParamCollector* getCollector() const noexcept { return m_collector; }
    const CAudioParamInfo* getInfo() const noexcept { return m_info; }
    // Without the parameter lock: whether setInfo last installed this very declaration, and has finished
    // installing it (so that setting it again would change nothing).
    bool holdsInfo(const CAudioParamInfo& info) const noexcept
    {
        return m_installedInfo.load(std::memory_order_acquire) == &info;
    }
    const CAudioParamStorage& values() const noexcept { return m_values; }
    const CAudioParamStorage& defaults() const noexcept { return m_defaults; }
    const CAudioParamStorage& audioValues() const noexcept { return m_audioValues; }
    CAudioParamRegistry* getProgramRegistry() const noexcept { return m_programRegistry; }
    int32_t filterCount() const noexcept { return m_filters.count(); }

private:
    friend class CRegistryLock;
    friend class CAudioParamCollector;

    void lockParam();
    bool tryLockParam();
    void unlockParam();

    // Steps 3 to 6 of a change: forward, program registry (when asked), announce, filters.
    void forward(const SAudioParamChange& change, const SAudioParamChangeContext& context);
    void announce(const SAudioParamChange& change, const CRegistryLock* lock,
                  const SAudioParamChangeContext& context, bool toProgramRegistry);
    // The change widened to start at the group's end, its gap filled from the fallback; applied.
    void setValuesWidened(const SAudioParamChange& change, int32_t count, const CRegistryLock* lock,
                          const SAudioParamChangeContext& context);
    // One element of a string or raw parameter set to the item under key in items.
    void setItemValue(int32_t group, int32_t element, const CAudioParamData& items, double key, uint32_t dataType,
                      const void* source, const CRegistryLock* lock, const SAudioParamChangeContext& context);
    // Sets one element alone to fallback element e (the elements before an element reset).
    void setFallbackElement(int32_t group, int32_t element, int32_t fallbackIndex, bool setLength,
                            const CRegistryLock* lock, const SAudioParamChangeContext& context);
    void logUnexpected(const CString& line) const;

    platform::RecursiveMutex m_mutex;
    CAudioParamCollector* m_collector = nullptr;
    const CAudioParamInfo* m_info = nullptr;
    std::atomic<const CAudioParamInfo*> m_installedInfo{nullptr}; // m_info once installed, for lock-free checks
    const CString* m_name = nullptr;
    CAudioParamStorage m_values;
    CAudioParamStorage m_defaults;
    CArray<CAudioParamFilter*, 8> m_filters;
    CAudioParamListenerLink* m_linkHead = nullptr;
    CAudioParamListenerLink* m_linkTail = nullptr;
    CAudioParamStorage m_audioValues;
    // Audio-side group count, -1 before the format is set: what a new link's mask is made from, readable
    // while the audio thread changes the audio-side values.
    std::atomic<int32_t> m_audioGroups{-1};
    CAudioParamRegistry* m_programRegistry = nullptr;
    // The collector's owed stack: set while this parameter is on it, and its link there.
    std::atomic<uint8_t> m_owed{0};
    CAudioParam* m_owedNext = nullptr;
    platform::RecursiveMutex m_registryMutex;
    CArray<CAudioParamRegistry*, 8> m_registries;
};

} // namespace ulm

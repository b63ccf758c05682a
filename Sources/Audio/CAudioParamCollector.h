// The per-instance owner of every parameter ("audio:param-collector"): creates one CAudioParam per full
// dotted name on first lookup, resolves name aliases, keeps the registries (longest name prefix first) and
// offers new parameters to them, carries changes to the audio thread, runs the notification scope behind every
// parameter lock and batch scope, and owns the pool of listener links. Listeners of one parameter attach to
// the collector's notifier with the parameter as key.
//
// The road of a change to the audio side: dispatchChange (or appendChanges for a batch) queues an owned copy
// in the pending list under the environment's spin lock; at the start of a sub-block the audio thread takes
// the list over (takePendingChanges, under that lock) and delivers it (deliverQueuedChanges, no lock but the
// link pool's). While processing is stopped a change is merged into the list instead, outside the lock with
// the list taken out: until it is back, a take finds nothing and what is queued meanwhile waits behind it, so
// one parameter's changes arrive in the order they were made, whichever thread makes or takes them. The audio
// thread frees nothing: a delivered list goes back to the collector through a lock-free stack and is freed on
// the main side at the next dispatch or hand-over, or when the collector goes. Nor does it copy string or raw
// items: a change's items move into the audio-side values, and the items they replace go back in its place in
// the list.
//
// Locks: collector mutex (parameter and registry maps) before a parameter mutex may be taken; a parameter
// mutex before the environment's spin lock, never the reverse. The scope spin lock, the environment's spin lock
// and the link-pool spin lock are held for short work only (no walk of the pending list) and never around a
// call out, an allocation or a free.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeList.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CNameIndex.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/BoundedQueue.h"
#include "Platform/LockFreeLifo.h"
#include "Platform/RecursiveMutex.h"
#include "Platform/SpinLock.h"

namespace ulm {

class CAppData;
class CAudioEnv;
class CAudioExtParamHostBridge;
class CAudioParamRegistry;

class CAudioParamCollector : public CObject, public CUpdateNotifier
{
public:
    // A pending list as the audio thread takes it over.
    struct CPendingChanges : CPoolObject
    {
        void* link = nullptr; // the delivered stack's link: first in the block
        CAudioParamChangeList list;
    };

    static CObject* create();
    CAudioParamCollector();
    ~CAudioParamCollector() override;

    // Finds the environment named by "env".
    [[nodiscard]] CError* init() override;
    CAudioEnv* getEnv() const noexcept { return m_env; }
    // For collectors made outside a description.
    void setEnv(CAudioEnv* env) noexcept { m_env = env; }

    // --- parameters ---
    // Names once made are found without the collector mutex, and so are aliases and the counts of their
    // users: an audio thread that builds processes (a stack's new copies) never waits for the main side. Only
    // a name never seen before, or an alias whose last user went, takes the mutex.
    // The parameter of that name, created when missing; never null.
    CAudioParam* findParam(const CString& fullName);
    // The parameter of that name when it exists; never creates one.
    CAudioParam* findExistingParam(const CString& fullName) const;
    // findParam of the name after following its aliases (a chain that comes back to a name stops there).
    CAudioParam* findParamRemapped(const CString& name);
    // True when the name has an alias to another name.
    bool isRemapped(const CString& name);
    // Aliases of the graph: a name maps to a target with a count of the processes that use it.
    void addAlias(const CString& name, const CString& target);
    void releaseAlias(const CString& name);
    // An alias a process will add once built, published ahead with no user: a first build on the audio
    // thread then counts itself in without the mutex. A live alias of that name keeps its target.
    void publishAlias(const CString& name, const CString& target);
    // Gives a parameter made elsewhere its name and owner and offers it to the registries.
    void attachParam(CAudioParam* param, const CString& name);
    uint32_t paramCount() const;

    // --- registries ---
    void addRegistry(CAudioParamRegistry* registry);
    void removeRegistry(CAudioParamRegistry* registry);
    CAudioParamRegistry* findRegistry(const CString& fullName);
    // The registries as offered: longest prefix first, then in order of registration.
    CArray<CAudioParamRegistry*, 8> registries() const;
    // Once: offers every parameter made so far, then runs each registry's initial program.
    void activateSharedParams();
    bool isActive() const noexcept { return m_active.load(std::memory_order_acquire) != 0; }

    // --- the road to the audio side ---
    // Queues a copy of the change, or (direct) applies it to the audio-side values at once.
    void dispatchChange(CAudioParam* param, const SAudioParamChange& change, bool direct);
    // Hands a batch (a pool-made list) to the audio side: without a pending list it becomes the pending list
    // and list becomes null; otherwise its changes move to the end of the pending one and list ends empty.
    void appendChanges(CAudioParamChangeList*& list);
    // Audio thread, environment's spin lock held: the pending list, which the collector then forgets; null
    // when there is none, or while a merge has older changes out (they all come at a later sub-block).
    CPendingChanges* takePendingChanges() noexcept;
    // Audio thread: applies a taken list to the audio-side values and flags the subscribers, then gives the
    // list back for freeing on the main side.
    void deliverQueuedChanges(CPendingChanges* taken) noexcept;
    // takePendingChanges under the environment's lock, then deliverQueuedChanges.
    void deliverPendingChanges() noexcept;
    // Audio thread, at a block's start: the parameters whose change on the audio thread found no pool block
    // send their whole values to the pending list; one that still finds none (or whose lock is taken) waits
    // for the next block. However many are owed, none is dropped.
    void resendOwedChanges() noexcept
    {
        if (m_owedHead.load(std::memory_order_relaxed)) resendOwed();
    }
    // Inspection (takes the environment's lock): nodes of the pending list, without those a merge has out.
    int32_t pendingCount();
    // Frees the lists the audio thread gave back (does nothing on an audio thread). Dispatches do it too; a
    // main side that only watches host automation calls it now and then, or the pool refills from the heap.
    void freeDelivered() noexcept;
    bool hasDeliveredLists() const noexcept { return !m_delivered.empty(); }

    // --- notification scope ---
    // Opens a parameter lock's scope (0) or a batch scope (1).
    void openNotifyScope(int32_t n);
    // Closes it; the close of the last scope delivers the deferred calls (on an audio thread: hands them to
    // the main loop).
    void endNotifyScope(int32_t n);
    // Defers one call of receiver->performParamEdit(index, value) until the last scope closes. On an audio
    // thread, with the audio notice queue on, the call goes into that queue instead. False when the call was
    // dropped (a full audio queue, no memory).
    bool postNotification(CAudioExtParamHostBridge* receiver, uint32_t index, double value);
    // One call of receiver at a time: pending is set here and cleared by the call when it runs. A post the
    // queue refuses clears it again, so that the next request posts anew instead of waiting for a call that
    // never comes. True when a call was posted now.
    bool postOnce(std::atomic<bool>& pending, CAudioExtParamHostBridge* receiver, uint32_t index = 0,
                  double value = 0.0);
    // The tag the calling thread gives the calls it posts while one lives (nested ones restore the one before).
    // A deferred call runs with its own tag in force, on whichever thread delivers it, so a change's context
    // travels with the calls it causes: a receiver can tell a restore's consequences from edits, however late
    // or wherever they arrive. Calls from the audio notice queue carry none.
    class CNoticeTag
    {
    public:
        explicit CNoticeTag(const void* tag) noexcept;
        ~CNoticeTag();
        CNoticeTag(const CNoticeTag&) = delete;
        CNoticeTag& operator=(const CNoticeTag&) = delete;
        static const void* current() noexcept;

    private:
        const void* m_previous;
    };
    // The audio notice queue: slots reserved with the collector, which an audio thread fills without
    // allocating or locking; a full queue drops the call and counts it. Whoever turns it on drains it on the
    // main side, where the calls are delivered as those of a closing scope.
    static constexpr size_t kAudioNoticeSlots = 256;
    void setAudioNoticeQueue(bool on) noexcept { m_audioQueueOn.store(on ? 1 : 0, std::memory_order_release); }
    bool hasAudioNotices() const noexcept { return m_audioNotices.maybeNonEmpty() || !m_handed.empty(); }
    // Main side, one thread at a time: delivers what the queue holds, and the batches of other threads' calls
    // that an audio thread's close of the last scope handed over, and logs the calls dropped since the last
    // drain; returns how many were delivered.
    int32_t drainAudioNotices();
    // Calls dropped by a full queue, not yet logged.
    uint64_t droppedAudioNotices() const noexcept { return m_audioDropped.load(std::memory_order_relaxed); }
    int32_t lockDepth();
    int32_t batchDepth();

    // --- listener links (the link-pool spin lock guards every parameter's list) ---
    CAudioParamListenerLink* addLink(CAudioParam* param, uint8_t* changed, uint32_t* mask, int32_t group,
                                     int32_t element);
    void removeLink(CAudioParamListenerLink* link);
    // Sets the changed byte and mask of every link of param that the change matches.
    void flagLinks(CAudioParam* param, const SAudioParamChange& change) noexcept;
    uint32_t linkCapacity();

    static constexpr int32_t kLinksPerPage = 256;

private:
    // Pushes param onto the owed stack (any thread, no allocation), once until its values are sent.
    void owe(CAudioParam* param) noexcept;
    void resendOwed() noexcept;
    // Queues the parameter's whole values; false when its lock is taken or a block is missing.
    bool sendWholeValues(CAudioParam* param, CPendingChanges*& spare) noexcept;
    // Under the environment's spin lock: with merging given, while processing is stopped and no other merge
    // has it, the pending list is taken out into *merging for the caller to merge into and restorePending;
    // otherwise list moves to the end of the pending list, spare becoming it when there is none (false when
    // there is none and no spare).
    bool queue(CAudioParamChangeList& list, CPendingChanges*& spare, CPendingChanges** merging) noexcept;
    // Puts a pending list taken out for merging back, ahead of changes queued meanwhile, and lets blocks take
    // changes again.
    void restorePending(CPendingChanges* taken) noexcept;
    struct SNotice : CPoolObject
    {
        void* handedLink; // the handed stack's link (a batch's first notice): first in the block
        CAudioExtParamHostBridge* receiver;
        uint32_t index;
        double value;
        SNotice* next;
        const void* tag; // CNoticeTag in force when posted
    };
    struct SLinkPage
    {
        SLinkPage* next;
        CAudioParamListenerLink links[kLinksPerPage];
    };
    // An alias with no user left (count 0) stays, as if absent; the next add of the same target counts it in
    // again, one of another target retires it (count -1) and publishes a new entry in its place.
    struct SAlias
    {
        CString target;
        std::atomic<int32_t> count{0};
    };
    // Raises a count that is above 0, or (revive) 0; false otherwise.
    static bool retainAlias(SAlias& alias, bool revive) noexcept;
    // Lets a main-loop task find its collector, or learn that it is gone.
    struct SLifeToken
    {
        std::atomic<CAudioParamCollector*> collector;
    };

    // Offers a parameter to the registries (collector mutex held).
    void offer(CAudioParam& param);
    void rebuildRegistryList();
    // Puts a batch taken earlier back before the deferred notices (scope spin lock held).
    void prependDeferred(SNotice* batch) noexcept;
    static void deliverNotices(SNotice* batch);
    static void freeNotices(SNotice* batch) noexcept;
    // A batch taken on an audio thread goes to the audio notice queue's drain when that queue is on, else to
    // the main loop; false when no loop takes it.
    bool handToMainLoop(SNotice* batch);
    // On the main thread: a handed batch is delivered as if its scope closed here.
    void acceptHandedNotices(SNotice* batch);

    std::atomic<uint8_t> m_active{0};
    CAudioEnv* m_env = nullptr;
    CPendingChanges* m_pending = nullptr; // environment's spin lock
    // Environment's spin lock: a merge has the older changes out. A block's take finds nothing meanwhile, and
    // changes queued meanwhile go after them when they are put back, so none overtakes an older one.
    bool m_mergeOut = false;
    // Parameters whose whole values the audio side is owed, linked through CAudioParam::m_owedNext: pushed by
    // audio threads, taken whole by resendOwed.
    std::atomic<CAudioParam*> m_owedHead{nullptr};
    mutable platform::RecursiveMutex m_mutex;
    CMap<CString, CAudioParam> m_params;
    CPtrArray<CString> m_attachedNames;
    CMap<uint32_t, CArray<CAudioParamRegistry*, 8>> m_registryMap;
    CArray<CAudioParamRegistry*, 8> m_registryList;

    platform::SpinLock m_linkLock;
    SLinkPage* m_linkPages = nullptr;
    uint32_t m_linkCapacity = 0;
    CAudioParamListenerLink* m_freeLinks = nullptr;

    platform::SpinLock m_scopeLock;
    SNotice* m_deferredHead = nullptr;
    SNotice* m_deferredTail = nullptr;
    int32_t m_batchDepth = 0;
    int32_t m_lockDepth = 0;

    CNameIndex<SAlias> m_aliases;          // published under the collector mutex, read without it
    CNameIndex<CAudioParam*> m_paramIndex; // the parameters of m_params, the same way
    platform::LockFreeLifo m_delivered;
    std::shared_ptr<SLifeToken> m_life;

    struct SAudioNotice
    {
        CAudioExtParamHostBridge* receiver = nullptr;
        uint32_t index = 0;
        double value = 0.0;
    };
    platform::BoundedQueue<SAudioNotice, kAudioNoticeSlots> m_audioNotices;
    std::atomic<uint8_t> m_audioQueueOn{0};
    std::atomic<uint64_t> m_audioDropped{0};
    // Batches handed over by an audio thread for the drain, linked through their first notice.
    platform::LockFreeLifo m_handed;
    std::mutex m_drainMutex;

    // --- shared parameters (CAudioParamCollectorShared.cpp, CAudioParamSharedParam.h) ---
public:
    // Keeps element 0 of group 0 of a parameter equal to an application-data item.
    class CSharedParam;
    // Binds the parameter of that name (created when missing) to the item of scope and reads the item into it;
    // a parameter already bound to that item keeps its one binding, which is returned. Null for a missing scope
    // or an invalid item name.
    CSharedParam* addSharedParam(const CString& fullName, CAppData* scope, const CString& itemName);
    int32_t sharedParamCount() const;
    // Text items ("dstr") of a scope, as CAppData reads and writes them; a null scope reads the default and
    // writes nothing. A failed write is logged by the scope.
    static CString readSharedString(CAppData* scope, const CString& itemName, const CString& defaultText);
    static void writeSharedString(CAppData* scope, const CString& itemName, const CString& text,
                                  const void* sender);

private:
    // Last bound first; before anything else of the collector goes.
    void deleteSharedParams();
    CArray<CSharedParam*, 8> m_sharedParams; // collector mutex
};

} // namespace ulm

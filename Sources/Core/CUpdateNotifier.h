// Update notifiers: pointer-based change announcements that work without an object tree or a bridge. A
// notifier calls every listener attached to it under the announced key, on the announcing thread, before
// notifyListeners returns. Listeners are small objects embedded in their owners, so one owner can listen to
// several notifiers.
//
// Either side may be destroyed first. A process-wide registry of live notifiers, split into 64 stripes each
// with its own mutex, tells a listener whether the notifier it remembers still exists before it touches it; a
// notifier that goes first leaves the registry and clears the notifier of every listener still attached.
//
// Locks, always in this order: listener mutex, stripe mutex, notifier mutex. No lock is held while onUpdate
// runs, so a callback may announce, attach or detach anything (also on this notifier). Detaching a listener,
// or destroying a notifier, while another thread is calling into it waits for that call to return (holding no
// lock, so the call may use its own listener); a callback on the announcing thread may detach any listener
// (also its own) or destroy the notifier. A notifier being destroyed starts no new announcement.
//
// Owners attach in init and detach in deinit, before their state goes: onUpdate of a listener whose owner is
// being torn down on another thread is not guarded here. Likewise a listener that may be destroyed while
// another thread announces detaches in its own destructor, before its part of the object goes.
#pragma once

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Platform/RecursiveMutex.h"

namespace ulm {

class CUpdateListener;

// What announcing code passes by address; the records of its users extend it. No record stands for key 0.
struct SUpdateInfo
{
    const void* sender = nullptr;
    int64_t key = 0; // 0 general; else an item id, the address of a parameter, ...
};

// What a listener attaches with: a key, an address taken as its key, or a name that the notifier turns into
// its key (getUpdateKey). A name is referred to, not copied: the key lives only for the attach call.
class CUpdateKey
{
public:
    template <std::integral I>
    CUpdateKey(I key) noexcept : m_key(int64_t(key))
    {
    }
    CUpdateKey(const void* address) noexcept : m_key(int64_t(reinterpret_cast<intptr_t>(address))) {}
    CUpdateKey(const CString& name) noexcept : m_name(&name) {}

    bool isName() const noexcept { return m_name != nullptr; }
    int64_t value() const noexcept { return m_key; }
    const CString& name() const noexcept { return m_name ? *m_name : emptyString(); }

private:
    int64_t m_key = 0;
    const CString* m_name = nullptr;
};

class CUpdateNotifier : public CCheckedObject
{
public:
    // Enters the live registry: listeners can attach from now on.
    CUpdateNotifier();
    // Retires: waits for the calls running on other threads (no new announcement starts), leaves the registry
    // and clears every attached listener's notifier. A derived notifier whose getUpdateKey reads its own state
    // calls retire() first in its destructor.
    ~CUpdateNotifier() override;
    CUpdateNotifier(const CUpdateNotifier&) = delete;
    CUpdateNotifier& operator=(const CUpdateNotifier&) = delete;

    // Calls onUpdate(info) of every listener registered under the record's key (0 without a record), in
    // address order, on this thread.
    void notifyListeners(const SUpdateInfo* info);

    // The key a listener attaching with key is registered under: the base takes a number as it is and has no
    // key for a name (0).
    virtual int64_t getUpdateKey(const CUpdateKey& key);

    // Registration as attach does it (under the notifier mutex); no effect when already present or absent.
    void addListener(CUpdateListener* listener, int64_t key);
    void removeListener(CUpdateListener* listener, int64_t key);

    // Inspection.
    uint32_t keyCount() const;
    uint32_t listenerCount(int64_t key) const;
    // Detaches waiting for a call of theirs running on another thread.
    uint32_t waitingDetachCount() const;
    static bool isAlive(const CUpdateNotifier* notifier);
    // The stripe of the live registry that guards notifier.
    static uint32_t stripeOf(const void* notifier) noexcept;
    static constexpr uint32_t kStripeCount = 64;

    // Start-up rows of the live registry: its locks, then its sets. The teardowns run after every notifier is
    // gone; a notifier or listener that outlives them finds no notifier alive.
    static void initStripeLocks();
    static void releaseStripeLocks();
    static void initStripeSets();
    static void releaseStripeSets();

protected:
    // Stops new announcements and running ones after their current call, waits for those on other threads,
    // leaves the live registry and detaches every listener; later attaches register nothing. Idempotent.
    void retire();

private:
    friend class CUpdateListener;

    // An announcement in progress, on its thread's stack.
    struct SWalk
    {
        std::thread::id thread;
        const CUpdateListener* calling = nullptr;
        bool notifierGone = false; // set when a callback on this thread destroyed the notifier
        SWalk* next = nullptr;
    };

    // Removes listener; true when a call of it is running on another thread and the caller must wait for it
    // with waitForCall (the notifier stays alive until then).
    bool removeForDetach(CUpdateListener* listener, int64_t key);
    void waitForCall(const CUpdateListener* listener);
    bool isCalledElsewhere(const CUpdateListener* listener) const;
    void unlinkWalk(SWalk* walk);

    mutable platform::RecursiveMutex m_mutex;
    std::condition_variable_any m_idle; // a call ended, a walk ended, a waiting detach went
    CMap<int64_t, CSet<CUpdateListener*>> m_listeners;
    SWalk* m_walks = nullptr;
    uint32_t m_waitingDetaches = 0;
    bool m_retired = false;
};

class CUpdateListener : public CCheckedObject
{
public:
    CUpdateListener() = default;
    // Detaches from the notifier when that one is still alive.
    ~CUpdateListener() override;
    CUpdateListener(const CUpdateListener&) = delete;
    CUpdateListener& operator=(const CUpdateListener&) = delete;

    // Moves the listener to notifier under notifier->getUpdateKey(key): it is removed from the old notifier
    // first. With no notifier it only detaches. A notifier that is not alive registers nothing (the key stays
    // as it was). Registered once this returns, whatever thread announces.
    void attach(CUpdateNotifier* notifier, const CUpdateKey& key);
    void detach() { attach(nullptr, 0); }

    // The notifier remembered (also one that is no longer alive), and the key registered under.
    CUpdateNotifier* getNotifier() const noexcept { return m_notifier.load(std::memory_order_acquire); }
    int64_t getKey() const;

    // Every concrete listener implements it. The base does nothing: an announcement on another thread that
    // reaches a listener while its destructors run (before it has left its notifier) is dropped.
    virtual void onUpdate(const SUpdateInfo* info);

private:
    friend class CUpdateNotifier;

    // Removes this listener from its notifier when alive; listener mutex held. Returns the notifier when a
    // call of this listener runs there on another thread: the caller waits for it once the mutex is released.
    CUpdateNotifier* leaveNotifier();

    mutable platform::RecursiveMutex m_mutex;
    // Written under the listener mutex, and by a dying notifier under its stripe mutex (only from itself to
    // none), hence atomic.
    std::atomic<CUpdateNotifier*> m_notifier{nullptr};
    int64_t m_key = 0;
};

// A listener embedded in its owner; the subclasses' onUpdate forwards to the owner.
template <class T>
class COwnedUpdateListener : public CUpdateListener
{
public:
    explicit COwnedUpdateListener(T* owner = nullptr) noexcept : m_owner(owner) {}

    T* getOwner() const noexcept { return m_owner; }
    void setOwner(T* owner) noexcept { m_owner = owner; }

protected:
    T* m_owner;
};

// The base of listeners that attach to an application-data scope with an item name as key.
template <class T>
class CAppDataListener : public COwnedUpdateListener<T>
{
public:
    using COwnedUpdateListener<T>::COwnedUpdateListener;
};

} // namespace ulm

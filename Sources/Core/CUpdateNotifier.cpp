#include "Core/CUpdateNotifier.h"

#include "Core/CProcessGlobal.h"

namespace ulm {

namespace {

// The live-notifier registry: 64 recursive mutexes and 64 sets of live notifiers, stripe i being mutex i with
// set i. The start-up rows build the locks and then the sets and tear them down in reverse; programs without
// start-up build them on first use.
struct StripeLocks
{
    platform::RecursiveMutex mutex[CUpdateNotifier::kStripeCount];
};

struct StripeSets
{
    CSet<const CUpdateNotifier*> live[CUpdateNotifier::kStripeCount];
};

constinit CProcessGlobal<StripeLocks> g_stripeLocks;
constinit CProcessGlobal<StripeSets> g_stripeSets;

struct Stripe
{
    platform::RecursiveMutex* mutex;
    CSet<const CUpdateNotifier*>* live;
};

// The stripe of notifier. build: a notifier is being made, and a program without start-up gets the registry
// now. Otherwise without a registry (before the first notifier, or after the teardown) no notifier is alive:
// the stripe is empty and nothing is built again.
Stripe stripeFor(const CUpdateNotifier* notifier, bool build = false)
{
    StripeLocks* locks = build ? &g_stripeLocks.get() : g_stripeLocks.find();
    StripeSets* sets = build ? &g_stripeSets.get() : g_stripeSets.find();
    if (!locks || !sets)
        return Stripe{nullptr, nullptr};
    const uint32_t i = CUpdateNotifier::stripeOf(notifier);
    return Stripe{&locks->mutex[i], &sets->live[i]};
}

} // namespace

void CUpdateNotifier::initStripeLocks()
{
    g_stripeLocks.build();
}

void CUpdateNotifier::releaseStripeLocks()
{
    g_stripeLocks.release();
}

void CUpdateNotifier::initStripeSets()
{
    g_stripeSets.build();
}

void CUpdateNotifier::releaseStripeSets()
{
    g_stripeSets.release();
}

uint32_t CUpdateNotifier::stripeOf(const void* notifier) noexcept
{
    using u128 = unsigned __int128;
    const uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(notifier)) ^ 0x01d2ee0ae40a48dcull;
    const u128 p1 = u128(x) * 0x4ef2e8526fea8bc8ull;
    const uint64_t c = uint64_t(p1 >> 64) + 0x4ef2e8526fea8bc9ull;
    const u128 p2 = u128(uint64_t(p1) ^ c) * c;
    return uint32_t((uint64_t(p2) ^ (c + uint64_t(p2 >> 64))) & (kStripeCount - 1));
}

bool CUpdateNotifier::isAlive(const CUpdateNotifier* notifier)
{
    const Stripe stripe = stripeFor(notifier);
    if (!stripe.mutex)
        return false;
    std::lock_guard<platform::RecursiveMutex> lock(*stripe.mutex);
    return stripe.live->contains(notifier);
}

CUpdateNotifier::CUpdateNotifier()
{
    const Stripe stripe = stripeFor(this, true);
    std::lock_guard<platform::RecursiveMutex> lock(*stripe.mutex);
    stripe.live->findOrInsert(this);
}

CUpdateNotifier::~CUpdateNotifier()
{
    retire();
}

void CUpdateNotifier::retire()
{
    {
        std::unique_lock<platform::RecursiveMutex> lock(m_mutex);
        if (m_retired)
            return;
        // Retired first: no walk starts from now on and running ones stop after their current call, so
        // announcements on other threads cannot keep this waiting.
        m_retired = true;
        // A callback on this thread is destroying the notifier: its walk must not come back to it.
        const std::thread::id self = std::this_thread::get_id();
        for (SWalk* walk = m_walks; walk; walk = walk->next)
            if (walk->thread == self)
                walk->notifierGone = true;
        m_idle.wait(lock, [&] {
            for (const SWalk* walk = m_walks; walk; walk = walk->next)
                if (walk->thread != self)
                    return false;
            return m_waitingDetaches == 0;
        });
    }
    // Under the stripe mutex, which a listener holds from its live check until it is done with this
    // notifier: a listener clears itself or is cleared here, never both, and never after it is gone.
    const Stripe stripe = stripeFor(this);
    std::unique_lock<platform::RecursiveMutex> stripeLock;
    if (stripe.mutex)
    {
        stripeLock = std::unique_lock<platform::RecursiveMutex>(*stripe.mutex);
        stripe.live->erase(this);
    }
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    for (const auto& keyNode : m_listeners)
        for (const auto& node : keyNode.value)
        {
            // Only from this notifier: a listener that has just attached elsewhere keeps its new one.
            CUpdateNotifier* expected = this;
            node.key->m_notifier.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
        }
    m_listeners.clear();
}

int64_t CUpdateNotifier::getUpdateKey(const CUpdateKey& key)
{
    return key.isName() ? 0 : key.value();
}

void CUpdateNotifier::addListener(CUpdateListener* listener, int64_t key)
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    if (!m_retired)
        m_listeners[key].findOrInsert(listener);
}

void CUpdateNotifier::removeListener(CUpdateListener* listener, int64_t key)
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    CMap<int64_t, CSet<CUpdateListener*>>::Node* keyNode = m_listeners.find(key);
    if (!keyNode)
        return;
    keyNode->value.erase(listener);
    if (keyNode->value.isEmpty())
        m_listeners.erase(keyNode);
}

bool CUpdateNotifier::isCalledElsewhere(const CUpdateListener* listener) const
{
    const std::thread::id self = std::this_thread::get_id();
    for (const SWalk* walk = m_walks; walk; walk = walk->next)
        if (walk->calling == listener && walk->thread != self)
            return true;
    return false;
}

bool CUpdateNotifier::removeForDetach(CUpdateListener* listener, int64_t key)
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    removeListener(listener, key);
    if (!isCalledElsewhere(listener))
        return false;
    ++m_waitingDetaches; // keeps retire() waiting, and so the notifier alive
    return true;
}

void CUpdateNotifier::waitForCall(const CUpdateListener* listener)
{
    std::unique_lock<platform::RecursiveMutex> lock(m_mutex);
    m_idle.wait(lock, [&] { return !isCalledElsewhere(listener); });
    --m_waitingDetaches;
    m_idle.notify_all();
}

void CUpdateNotifier::unlinkWalk(SWalk* walk)
{
    for (SWalk** link = &m_walks; *link; link = &(*link)->next)
        if (*link == walk)
        {
            *link = walk->next;
            return;
        }
}

void CUpdateNotifier::notifyListeners(const SUpdateInfo* info)
{
    const int64_t key = info ? info->key : 0;
    SWalk walk;
    walk.thread = std::this_thread::get_id();
    std::unique_lock<platform::RecursiveMutex> lock(m_mutex);
    if (m_retired)
        return;
    walk.next = m_walks;
    m_walks = &walk;
    const CUpdateListener* last = nullptr;
    for (;;)
    {
        // The set may have changed during the last call: continue after the last listener's address.
        CSet<CUpdateListener*>* set = m_listeners.findValue(key);
        CSet<CUpdateListener*>::Node* node = nullptr;
        if (set)
        {
            node = last ? set->findFloor(const_cast<CUpdateListener*>(last)) : nullptr;
            node = node ? set->next(node) : set->first();
        }
        if (!node)
            break;
        CUpdateListener* listener = node->key;
        walk.calling = listener;
        last = listener;
        lock.unlock();
        listener->onUpdate(info);
        if (walk.notifierGone)
            return;
        lock.lock();
        walk.calling = nullptr;
        if (m_waitingDetaches)
            m_idle.notify_all();
        if (m_retired)
            break;
    }
    unlinkWalk(&walk);
    m_idle.notify_all();
}

uint32_t CUpdateNotifier::keyCount() const
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    return m_listeners.count();
}

uint32_t CUpdateNotifier::waitingDetachCount() const
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    return m_waitingDetaches;
}

uint32_t CUpdateNotifier::listenerCount(int64_t key) const
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    const CSet<CUpdateListener*>* set = m_listeners.findValue(key);
    return set ? set->count() : 0;
}

// ---- CUpdateListener

// The waits for a call running on another thread happen without the listener mutex: that call may ask for
// the key or attach and detach this listener.
CUpdateListener::~CUpdateListener()
{
    // A running call may have attached this listener again while it was waited for.
    for (;;)
    {
        CUpdateNotifier* running = nullptr;
        {
            std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
            running = leaveNotifier();
            m_notifier.store(nullptr, std::memory_order_release);
        }
        if (!running)
            return;
        running->waitForCall(this);
    }
}

CUpdateNotifier* CUpdateListener::leaveNotifier()
{
    CUpdateNotifier* notifier = m_notifier.load(std::memory_order_acquire);
    if (!notifier)
        return nullptr;
    const Stripe stripe = stripeFor(notifier);
    if (!stripe.mutex)
        return nullptr;
    std::lock_guard<platform::RecursiveMutex> lock(*stripe.mutex);
    if (stripe.live->contains(notifier) && notifier->removeForDetach(this, m_key))
        return notifier;
    return nullptr;
}

void CUpdateListener::attach(CUpdateNotifier* notifier, const CUpdateKey& key)
{
    CUpdateNotifier* running = nullptr;
    {
        std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
        running = leaveNotifier();
        m_notifier.store(notifier, std::memory_order_release);
        if (notifier)
        {
            const Stripe stripe = stripeFor(notifier);
            if (stripe.mutex)
            {
                std::lock_guard<platform::RecursiveMutex> stripeLock(*stripe.mutex);
                if (stripe.live->contains(notifier))
                {
                    m_key = notifier->getUpdateKey(key);
                    notifier->addListener(this, m_key);
                }
            }
        }
    }
    // Outside every lock: the running call may attach listeners to notifiers of the same stripe.
    if (running)
        running->waitForCall(this);
}

int64_t CUpdateListener::getKey() const
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    return m_key;
}

void CUpdateListener::onUpdate(const SUpdateInfo*)
{
}

} // namespace ulm

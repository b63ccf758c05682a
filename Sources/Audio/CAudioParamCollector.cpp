#include "Audio/CAudioParamCollector.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <utility>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Platform/MainLoop.h"
#include "Platform/ThreadLocal.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/CAudioParamCollector";

} // namespace

CObject* CAudioParamCollector::create()
{
    return new CAudioParamCollector;
}

CAudioParamCollector::CAudioParamCollector() : m_life(std::make_shared<SLifeToken>())
{
    m_life->collector.store(this, std::memory_order_release);
}

CAudioParamCollector::~CAudioParamCollector()
{
    // Items written by other instances no longer reach the parameters.
    deleteSharedParams();
    // No announcement may run into the maps as they go, and handed-over notices find no collector.
    retire();
    m_life->collector.store(nullptr, std::memory_order_release);

    freeNotices(m_deferredHead);
    m_deferredHead = m_deferredTail = nullptr;
    while (void* batch = m_handed.pop())
        freeNotices(static_cast<SNotice*>(batch));
    while (SLinkPage* page = m_linkPages)
    {
        m_linkPages = page->next;
        poolDelete(page);
    }
    m_freeLinks = nullptr;
    m_registryList.clear();
    m_registryMap.clear();
    m_params.clear();
    m_attachedNames.clear();
    poolDelete(m_pending);
    m_pending = nullptr;
    while (void* block = m_delivered.pop())
        poolDelete(static_cast<CPendingChanges*>(block));
}

CError* CAudioParamCollector::init()
{
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = findObjectByAttr(m_env, CString("env"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_active.store(0, std::memory_order_release);
    platform::SpinLockGuard guard(m_scopeLock);
    m_batchDepth = 0;
    return nullptr;
}

// --- parameters ---

CAudioParam* CAudioParamCollector::findParam(const CString& fullName)
{
    if (const auto* known = m_paramIndex.find(fullName)) return known->value;
    std::lock_guard guard(m_mutex);
    auto* node = m_params.findOrInsert(fullName);
    CAudioParam& param = node->value;
    if (param.m_collector) return &param;
    param.m_name = &node->key;
    param.m_collector = this;
    if (isActive()) offer(param);
    // Seen by lock-free lookups only once the registries have bound it.
    auto* entry = m_paramIndex.make(node->key);
    entry->value = &param;
    m_paramIndex.publish(entry);
    return &param;
}

CAudioParam* CAudioParamCollector::findExistingParam(const CString& fullName) const
{
    const auto* known = m_paramIndex.find(fullName);
    return known ? known->value : nullptr;
}

CAudioParam* CAudioParamCollector::findParamRemapped(const CString& name)
{
    const CString* current = &name;
    // A chain longer than the index has names has come back to a name it passed.
    for (uint32_t steps = 0;; ++steps)
    {
        const auto* alias = m_aliases.find(*current);
        if (!alias || alias->value.count.load(std::memory_order_acquire) <= 0 || alias->value.target == *current)
            break;
        if (steps >= m_aliases.count())
        {
            CObject::logWithContext(CString("Parameter alias chain of '") + name + "' comes back to '" + *current +
                                        "'.",
                                    getFullName());
            break;
        }
        current = &alias->value.target;
    }
    return findParam(*current);
}

bool CAudioParamCollector::isRemapped(const CString& name)
{
    const auto* alias = m_aliases.find(name);
    return alias && alias->value.count.load(std::memory_order_acquire) > 0 && !(alias->value.target == name);
}

bool CAudioParamCollector::retainAlias(SAlias& alias, bool revive) noexcept
{
    int32_t count = alias.count.load(std::memory_order_acquire);
    while (count > 0 || (revive && count == 0))
        if (alias.count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
            return true;
    return false;
}

void CAudioParamCollector::addAlias(const CString& name, const CString& target)
{
    // A process made again (another copy, or after the last one went) counts itself in without the mutex.
    if (auto* alias = m_aliases.find(name); alias && alias->value.target == target && retainAlias(alias->value, true))
        return;
    std::lock_guard guard(m_mutex);
    for (;;)
    {
        auto* alias = m_aliases.find(name);
        if (!alias) break;
        const bool same = alias->value.target == target;
        if (retainAlias(alias->value, same)) return; // a live alias keeps its target
        if (same) break;                             // a retired entry: a new one takes its place
        // A new target for a name nobody uses: the old entry is retired (-1), so that nothing counts into it.
        int32_t unused = 0;
        if (alias->value.count.compare_exchange_strong(unused, -1, std::memory_order_acq_rel)) break;
    }
    auto* entry = m_aliases.make(name);
    entry->value.target = target;
    entry->value.count.store(1, std::memory_order_relaxed);
    m_aliases.publish(entry);
}

void CAudioParamCollector::publishAlias(const CString& name, const CString& target)
{
    auto known = [&] {
        const auto* alias = m_aliases.find(name);
        if (!alias) return false;
        const int32_t count = alias->value.count.load(std::memory_order_acquire);
        return count > 0 || (count == 0 && alias->value.target == target);
    };
    if (known()) return;
    std::lock_guard guard(m_mutex);
    if (known()) return;
    if (auto* alias = m_aliases.find(name))
    {
        // An unused alias to another target is retired, as addAlias does; one counted in meanwhile stays.
        int32_t unused = 0;
        if (!alias->value.count.compare_exchange_strong(unused, -1, std::memory_order_acq_rel) && unused > 0)
            return;
    }
    auto* entry = m_aliases.make(name);
    entry->value.target = target;
    m_aliases.publish(entry);
}

void CAudioParamCollector::releaseAlias(const CString& name)
{
    auto* alias = m_aliases.find(name);
    if (!alias) return;
    int32_t count = alias->value.count.load(std::memory_order_acquire);
    while (count > 0)
        if (alias->value.count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) return;
}

void CAudioParamCollector::attachParam(CAudioParam* param, const CString& name)
{
    if (!param) return;
    std::lock_guard guard(m_mutex);
    m_attachedNames.add(name);
    param->m_name = m_attachedNames[m_attachedNames.count() - 1];
    param->m_collector = this;
    offer(*param);
}

uint32_t CAudioParamCollector::paramCount() const
{
    std::lock_guard guard(m_mutex);
    return m_params.count();
}

void CAudioParamCollector::offer(CAudioParam& param)
{
    const CString& name = param.getFullName();
    for (CAudioParamRegistry* registry : m_registryList)
    {
        if (registry->isEnumerated() && registry->bindParam(name, &param)) return;
    }
    for (CAudioParamRegistry* registry : m_registryList)
    {
        if (!registry->isEnumerated()) registry->bindParam(name, &param);
    }
}

// --- registries ---

void CAudioParamCollector::addRegistry(CAudioParamRegistry* registry)
{
    if (!registry) return;
    std::lock_guard guard(m_mutex);
    m_registryMap[uint32_t(registry->getPrefix().length())].add(registry);
    rebuildRegistryList();
}

void CAudioParamCollector::removeRegistry(CAudioParamRegistry* registry)
{
    if (!registry) return;
    std::lock_guard guard(m_mutex);
    auto* entry = m_registryMap.findValue(uint32_t(registry->getPrefix().length()));
    if (!entry) return;
    const int32_t i = entry->indexOf(registry);
    if (i < 0) return;
    entry->removeAt(i);
    rebuildRegistryList();
}

void CAudioParamCollector::rebuildRegistryList()
{
    m_registryList.clear();
    for (auto* node = m_registryMap.last(); node; node = m_registryMap.prev(node))
    {
        for (CAudioParamRegistry* registry : node->value)
            m_registryList.add(registry);
    }
}

CAudioParamRegistry* CAudioParamCollector::findRegistry(const CString& fullName)
{
    std::lock_guard guard(m_mutex);
    for (CAudioParamRegistry* registry : m_registryList)
    {
        if (registry->getFullName() == fullName) return registry;
    }
    return nullptr;
}

CArray<CAudioParamRegistry*, 8> CAudioParamCollector::registries() const
{
    std::lock_guard guard(m_mutex);
    return m_registryList;
}

void CAudioParamCollector::activateSharedParams()
{
    CArray<CAudioParamRegistry*, 8> registries;
    {
        std::lock_guard guard(m_mutex);
        if (isActive()) return;
        m_active.store(1, std::memory_order_release);
        for (auto* node = m_params.first(); node; node = m_params.next(node))
            offer(node->value);
        registries = m_registryList;
    }
    // Outside the collector mutex: a registry's mutex and the undo lock come before it.
    for (CAudioParamRegistry* registry : registries)
        registry->activateInitialProgram();
}

// --- the road to the audio side ---

void CAudioParamCollector::freeDelivered() noexcept
{
    if (CAudioEnv::isAudioThread()) return;
    while (void* block = m_delivered.pop())
        poolDelete(static_cast<CPendingChanges*>(block));
}

void CAudioParamCollector::dispatchChange(CAudioParam* param, const SAudioParamChange& change, bool direct)
{
    if (direct)
    {
        param->applyToAudioSide(change);
        return;
    }
    freeDelivered();
    if (!m_env) return;

    // The copy and, when needed, a new pending list are made outside the spin lock, and freed after it. On an
    // audio thread they come from the pool without a throw; a change the pool has no block for is owed: the
    // parameter's whole values follow at a later block.
    const bool audio = CAudioEnv::isAudioThread();
    CAudioParamChangeList copy;
    if (!audio)
        copy.add(param, change);
    else if (!copy.tryAdd(param, change))
        return owe(param);
    CPendingChanges* spare = nullptr;
    CPendingChanges* merging = nullptr;
    while (!queue(copy, spare, &merging))
    {
        spare = audio ? new (std::nothrow) CPendingChanges : poolNew<CPendingChanges>();
        if (!spare) return owe(param);
    }
    poolDelete(spare);
    if (!merging) return;
    // Merging walks the list and may grow a node's storage: outside the lock.
    try
    {
        if (!merging->list.mergeIntoLast(param, change)) merging->list.append(copy);
    }
    catch (const std::bad_alloc&)
    {
        // A node the merge left half-made is followed by the whole values.
        restorePending(merging);
        owe(param);
        if (!audio) throw;
        return;
    }
    restorePending(merging);
}

bool CAudioParamCollector::queue(CAudioParamChangeList& list, CPendingChanges*& spare,
                                 CPendingChanges** merging) noexcept
{
    platform::SpinLockGuard guard(m_env->spinLock);
    if (merging && m_pending && !m_env->processing && !m_mergeOut)
    {
        *merging = std::exchange(m_pending, nullptr);
        m_mergeOut = true;
        return true;
    }
    if (!m_pending) m_pending = std::exchange(spare, nullptr);
    if (!m_pending) return false;
    m_pending->list.append(list);
    return true;
}

void CAudioParamCollector::restorePending(CPendingChanges* taken) noexcept
{
    // Changes queued meanwhile are newer: they go after the taken ones.
    CPendingChanges* emptied = nullptr;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        if (m_pending)
        {
            taken->list.append(m_pending->list);
            emptied = m_pending;
        }
        m_pending = taken;
        m_mergeOut = false;
    }
    poolDelete(emptied);
}

void CAudioParamCollector::owe(CAudioParam* param) noexcept
{
    // Once on the stack until its values are sent: the flag keeps it there once, the link needs no block.
    if (param->m_owed.exchange(1, std::memory_order_seq_cst)) return;
    CAudioParam* head = m_owedHead.load(std::memory_order_relaxed);
    do
        param->m_owedNext = head;
    while (!m_owedHead.compare_exchange_weak(head, param, std::memory_order_release, std::memory_order_relaxed));
}

void CAudioParamCollector::resendOwed() noexcept
{
    if (!m_env) return;
    CPendingChanges* spare = nullptr;
    // The whole stack at once: a parameter owed again meanwhile goes onto the new one.
    for (CAudioParam* param = m_owedHead.exchange(nullptr, std::memory_order_acquire); param;)
    {
        CAudioParam* next = param->m_owedNext;
        // Cleared before the values are read: a change made after the read owes them again.
        param->m_owed.store(0, std::memory_order_seq_cst);
        if (!sendWholeValues(param, spare)) owe(param);
        param = next;
    }
    poolDelete(spare);
}

bool CAudioParamCollector::sendWholeValues(CAudioParam* param, CPendingChanges*& spare) noexcept
{
    // Read and queued under the parameter's lock: no change of it made meanwhile can be queued before them.
    CRegistryLock lock(param, nullptr, std::try_to_lock);
    if (!lock.held()) return false;
    CAudioParamChangeList list;
    if (!param->copyWholeValues(list, &lock)) return false;
    // Appended, never merged: nothing merges across the whole-set change they start with anyway.
    return queue(list, spare, nullptr) ||
           ((spare = new (std::nothrow) CPendingChanges) && queue(list, spare, nullptr));
}

void CAudioParamCollector::appendChanges(CAudioParamChangeList*& list)
{
    if (!list) return;
    freeDelivered();
    if (!m_env) return;
    CPendingChanges* spare = nullptr;
    CPendingChanges* merging = nullptr;
    bool made = false;
    while (!queue(*list, spare, &merging))
    {
        spare = poolNew<CPendingChanges>();
        made = true;
    }
    // The batch became the pending list when the list made for it was taken.
    const bool took = made && !spare;
    poolDelete(spare);
    if (merging)
    {
        // As in dispatchChange: the merge builds an index, outside the lock.
        try
        {
            merging->list.appendMerging(*list);
        }
        catch (...)
        {
            restorePending(merging);
            throw;
        }
        restorePending(merging);
    }
    if (took)
    {
        poolDelete(list);
        list = nullptr;
    }
}

CAudioParamCollector::CPendingChanges* CAudioParamCollector::takePendingChanges() noexcept
{
    // A merge has older changes out: what was queued meanwhile waits for them, until the next sub-block.
    if (m_mergeOut) return nullptr;
    CPendingChanges* taken = m_pending;
    m_pending = nullptr;
    return taken;
}

void CAudioParamCollector::deliverQueuedChanges(CPendingChanges* taken) noexcept
{
    if (!taken) return;
    for (SAudioParamQueuedChange* node = taken->list.head(); node; node = node->next)
    {
        if (node->param) node->param->applyToAudioSide(node->change, node);
    }
    m_delivered.push(taken);
}

void CAudioParamCollector::deliverPendingChanges() noexcept
{
    if (!m_env) return;
    resendOwedChanges();
    CPendingChanges* taken;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        taken = takePendingChanges();
    }
    deliverQueuedChanges(taken);
}

int32_t CAudioParamCollector::pendingCount()
{
    if (!m_env) return 0;
    platform::SpinLockGuard guard(m_env->spinLock);
    int32_t n = 0;
    for (SAudioParamQueuedChange* node = m_pending ? m_pending->list.head() : nullptr; node; node = node->next)
        ++n;
    return n;
}

// --- notification scope ---

void CAudioParamCollector::openNotifyScope(int32_t n)
{
    platform::SpinLockGuard guard(m_scopeLock);
    if (n == 0)
        ++m_lockDepth;
    else
        ++m_batchDepth;
}

void CAudioParamCollector::endNotifyScope(int32_t n)
{
    SNotice* batch = nullptr;
    for (;;)
    {
        if (batch)
        {
            // Still counted as open while it runs: what the delivery posts waits for the next pass.
            if (CAudioEnv::isAudioThread())
            {
                if (!handToMainLoop(batch))
                {
                    // No loop takes it: it waits for the next close of the last scope elsewhere.
                    platform::SpinLockGuard guard(m_scopeLock);
                    prependDeferred(batch);
                    m_lockDepth += n - 1;
                    m_batchDepth -= n;
                    return;
                }
            }
            else
            {
                deliverNotices(batch);
                freeNotices(batch);
            }
            batch = nullptr;
        }
        platform::SpinLockGuard guard(m_scopeLock);
        const int32_t lockDepth = m_lockDepth + n - 1;
        const int32_t batchDepth = m_batchDepth - n;
        if (lockDepth > 0 || batchDepth > 0 || !m_deferredHead)
        {
            m_lockDepth = lockDepth;
            m_batchDepth = batchDepth;
            return;
        }
        batch = m_deferredHead;
        m_deferredHead = m_deferredTail = nullptr;
    }
}

namespace {

ULM_THREAD_LOCAL const void* t_noticeTag = nullptr;

} // namespace

CAudioParamCollector::CNoticeTag::CNoticeTag(const void* tag) noexcept : m_previous(t_noticeTag)
{
    t_noticeTag = tag;
}

CAudioParamCollector::CNoticeTag::~CNoticeTag()
{
    t_noticeTag = m_previous;
}

const void* CAudioParamCollector::CNoticeTag::current() noexcept
{
    return t_noticeTag;
}

bool CAudioParamCollector::postNotification(CAudioExtParamHostBridge* receiver, uint32_t index, double value)
{
    if (m_audioQueueOn.load(std::memory_order_acquire) && CAudioEnv::isAudioThread())
    {
        if (m_audioNotices.push(SAudioNotice{receiver, index, value})) return true;
        m_audioDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    SNotice* notice = new SNotice{{}, nullptr, receiver, index, value, nullptr, t_noticeTag};
    if (!notice) return false;
    platform::SpinLockGuard guard(m_scopeLock);
    if (m_deferredTail)
        m_deferredTail->next = notice;
    else
        m_deferredHead = notice;
    m_deferredTail = notice;
    return true;
}

bool CAudioParamCollector::postOnce(std::atomic<bool>& pending, CAudioExtParamHostBridge* receiver, uint32_t index,
                                    double value)
{
    if (pending.exchange(true)) return false;
    if (postNotification(receiver, index, value)) return true;
    pending.store(false);
    return false;
}

int32_t CAudioParamCollector::lockDepth()
{
    platform::SpinLockGuard guard(m_scopeLock);
    return m_lockDepth;
}

int32_t CAudioParamCollector::batchDepth()
{
    platform::SpinLockGuard guard(m_scopeLock);
    return m_batchDepth;
}

void CAudioParamCollector::prependDeferred(SNotice* batch) noexcept
{
    SNotice* tail = batch;
    while (tail->next)
        tail = tail->next;
    tail->next = m_deferredHead;
    m_deferredHead = batch;
    if (!m_deferredTail) m_deferredTail = tail;
}

void CAudioParamCollector::deliverNotices(SNotice* batch)
{
    for (SNotice* notice = batch; notice; notice = notice->next)
    {
        CNoticeTag tag(notice->tag);
        if (notice->receiver) notice->receiver->performParamEdit(notice->index, notice->value);
    }
}

void CAudioParamCollector::freeNotices(SNotice* batch) noexcept
{
    while (batch)
    {
        SNotice* next = batch->next;
        delete batch;
        batch = next;
    }
}

namespace {

// Owns a handed-over batch until the main loop's task takes it; a task that never runs frees it.
struct SHandedNotices
{
    void* batch = nullptr;
    void (*free)(void*) noexcept = nullptr;
    ~SHandedNotices()
    {
        if (batch) free(batch);
    }
    void* take() noexcept
    {
        void* b = batch;
        batch = nullptr;
        return b;
    }
};

} // namespace

bool CAudioParamCollector::handToMainLoop(SNotice* batch)
{
    // The drain takes it: handing it over this way makes no heap call and takes no lock.
    if (m_audioQueueOn.load(std::memory_order_acquire))
    {
        m_handed.push(batch);
        return true;
    }
    std::shared_ptr<platform::MainLoop> loop = platform::currentMainLoop();
    if (!loop) return false;
    auto handed = std::make_shared<SHandedNotices>();
    handed->batch = batch;
    handed->free = [](void* b) noexcept { freeNotices(static_cast<SNotice*>(b)); };
    std::shared_ptr<SLifeToken> life = m_life;
    const bool posted = loop->post([life, handed] {
        auto* notices = static_cast<SNotice*>(handed->take());
        if (CAudioParamCollector* collector = life->collector.load(std::memory_order_acquire))
            collector->acceptHandedNotices(notices);
        else
            freeNotices(notices);
    });
    if (!posted) handed->take();
    return posted;
}

int32_t CAudioParamCollector::drainAudioNotices()
{
    if (CAudioEnv::isAudioThread()) return 0;
    std::lock_guard guard(m_drainMutex);
    SNotice* head = nullptr;
    SNotice* tail = nullptr;
    int32_t n = 0;
    // Handed batches first, oldest first (the stack gives the newest first); each keeps its order.
    while (SNotice* batch = static_cast<SNotice*>(m_handed.pop()))
    {
        SNotice* last = batch;
        for (++n; last->next; last = last->next)
            ++n;
        last->next = head;
        head = batch;
        if (!tail) tail = last;
    }
    SAudioNotice taken;
    while (m_audioNotices.pop(taken))
    {
        SNotice* notice = new SNotice{{}, nullptr, taken.receiver, taken.index, taken.value, nullptr, nullptr};
        if (!notice) continue;
        (tail ? tail->next : head) = notice;
        tail = notice;
        ++n;
    }
    if (const uint64_t dropped = m_audioDropped.exchange(0, std::memory_order_relaxed))
    {
        char line[128];
        std::snprintf(line, sizeof line, "CAudioParamCollector: %llu audio-thread notices dropped (queue full)",
                      static_cast<unsigned long long>(dropped));
        CConsole::printLog(line);
    }
    acceptHandedNotices(head);
    return n;
}

void CAudioParamCollector::acceptHandedNotices(SNotice* batch)
{
    if (!batch) return;
    {
        platform::SpinLockGuard guard(m_scopeLock);
        prependDeferred(batch);
        ++m_batchDepth;
    }
    endNotifyScope(1);
}

// --- listener links ---

CAudioParamListenerLink* CAudioParamCollector::addLink(CAudioParam* param, uint8_t* changed, uint32_t* mask,
                                                       int32_t group, int32_t element)
{
    for (;;)
    {
        {
            platform::SpinLockGuard guard(m_linkLock);
            if (CAudioParamListenerLink* link = m_freeLinks)
            {
                m_freeLinks = link->next;
                link->param = param;
                link->changed = changed;
                link->mask = mask;
                link->group = group;
                link->element = element;
                link->next = nullptr;
                link->prev = param->m_linkTail;
                if (param->m_linkTail)
                    param->m_linkTail->next = link;
                else
                    param->m_linkHead = link;
                param->m_linkTail = link;

                const int32_t groups = param->m_audioGroups.load(std::memory_order_acquire);
                uint32_t bits = 0;
                if (group == -1 && groups > 0)
                    bits = groups >= 32 ? 0xFFFFFFFFu : (1u << groups) - 1;
                else if (group >= 0 && group < groups)
                    bits = 1u << (uint32_t(group) & 31);
                if (mask) *mask = bits;
                return link;
            }
        }
        // A new page, made outside the lock. Links are added as processes are built, on an audio thread too
        // (a graph rebuild): the pool may take the page from the system heap there.
        CUlmMemPool::CHeapScope build;
        auto* page = poolNew<SLinkPage>();
        platform::SpinLockGuard guard(m_linkLock);
        for (int32_t i = 0; i < kLinksPerPage; ++i)
        {
            page->links[i].next = m_freeLinks;
            m_freeLinks = &page->links[i];
        }
        page->next = m_linkPages;
        m_linkPages = page;
        m_linkCapacity += kLinksPerPage;
    }
}

void CAudioParamCollector::removeLink(CAudioParamListenerLink* link)
{
    platform::SpinLockGuard guard(m_linkLock);
    CAudioParam* param = link->param;
    if (!param) return;
    (link->prev ? link->prev->next : param->m_linkHead) = link->next;
    (link->next ? link->next->prev : param->m_linkTail) = link->prev;
    link->param = nullptr;
    link->prev = nullptr;
    link->next = m_freeLinks;
    m_freeLinks = link;
}

void CAudioParamCollector::flagLinks(CAudioParam* param, const SAudioParamChange& change) noexcept
{
    const uint32_t bits =
        change.group == SAudioParamChange::kWholeSet ? 0xFFFFFFFFu : 1u << (uint32_t(change.group) & 31);
    platform::SpinLockGuard guard(m_linkLock);
    for (CAudioParamListenerLink* link = param->m_linkHead; link; link = link->next)
    {
        if (!link->matches(change)) continue;
        if (link->changed) *link->changed = 1;
        if (link->mask) *link->mask = bits;
    }
}

uint32_t CAudioParamCollector::linkCapacity()
{
    platform::SpinLockGuard guard(m_linkLock);
    return m_linkCapacity;
}

} // namespace ulm

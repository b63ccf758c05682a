#include "Core/CUIEventBridge.h"

#include <atomic>
#include <mutex>

#include "Core/CConsole.h"
#include "Core/CWorkerThreadPool.h"
#include "Platform/SpinLock.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CUIEventBridge";

// Numbers are unique in the process; 64 bits do not wrap.
std::atomic<uint64_t> g_nextNumber{1};

const CString& listenerOf(const CAttributeMap& arguments)
{
    CAttribute* listener = arguments.find("listener");
    return listener ? listener->getString() : emptyString();
}

} // namespace

// What a delivery queued on the loop needs: it may outlive the bridge, and then finds the mailbox closed.
struct CUIEventBridge::Mailbox
{
    Mailbox(CObjectEventBridgeHandler& handler, std::shared_ptr<platform::MainLoop> mainLoop)
        : owner(handler), thread(std::this_thread::get_id()), loop(mainLoop)
    {
    }

    ~Mailbox() { posts.clear([](CAttributeMap* copy) { delete copy; }); }

    // Queues the delivery of number on the loop.
    bool queue(const std::shared_ptr<Mailbox>& self, uint64_t number)
    {
        std::shared_ptr<platform::MainLoop> mainLoop = loop.lock();
        return mainLoop && mainLoop->post([self, number] { self->runDelivery(number); });
    }

    void runDelivery(uint64_t number)
    {
        // Only the bridge's thread runs handlers. A loop pumped elsewhere drops the delivery: queued again it
        // would come back to that thread for ever and keep the loop awake.
        if (std::this_thread::get_id() != thread)
        {
            CAttributeMap* copy = take(number);
            if (copy)
            {
                CConsole::printLog(CString("Event for '") + listenerOf(*copy) +
                                   CString("' dropped: the main loop was run on a thread that is not the bridge's."));
                delete copy;
            }
            return;
        }
        if (CError* error = deliver(number))
        {
            CError::log(error);
            CError::release(error);
        }
    }

    CError* deliver(uint64_t number)
    {
        CAttributeMap* copy = take(number);
        if (!copy)
            return nullptr;
        CError* error = owner.handleBridgedEvent(*copy);
        delete copy;
        return error ? ULM_ERROR_PASS(error, kUnit, emptyString()) : nullptr;
    }

    CAttributeMap* take(uint64_t number)
    {
        platform::SpinLockGuard guard(lock);
        CMap<uint64_t, CAttributeMap*>::Node* node = posts.find(number);
        if (!node)
            return nullptr;
        CAttributeMap* copy = node->value;
        posts.erase(node);
        return copy;
    }

    void drop(uint64_t number) { delete take(number); }

    mutable platform::SpinLock lock; // guards closed and posts
    bool closed = false;
    CMap<uint64_t, CAttributeMap*> posts;
    CObjectEventBridgeHandler& owner;
    const std::thread::id thread;
    const std::weak_ptr<platform::MainLoop> loop;
};

CUIEventBridge::CUIEventBridge(CObjectEventBridgeHandler& owner, std::shared_ptr<platform::MainLoop> loop)
    // Not make_shared: its type tag is a unique symbol, which would keep the module from unloading.
    : m_mailbox(new Mailbox(owner, loop)), m_loop(std::move(loop))
{
}

CUIEventBridge::~CUIEventBridge()
{
    dropPending();
    CWorkerThreadPool::deleteIdleThreads();
}

CError* CUIEventBridge::postEvent(const CAttributeMap& arguments)
{
    // Copied outside the lock.
    CAttributeMap* copy = new CAttributeMap(arguments);
    if (!copy)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CUIEventBridge_postEvent_NoMemory Event for '%1' dropped: no memory for its copy.",
                         listenerOf(arguments));
    uint64_t number = 0;
    bool closed = false;
    {
        platform::SpinLockGuard guard(m_mailbox->lock);
        closed = m_mailbox->closed;
        if (!closed)
        {
            number = g_nextNumber.fetch_add(1, std::memory_order_relaxed);
            m_mailbox->posts[number] = copy;
        }
    }
    if (closed)
    {
        CError* error = ULM_ERROR(nullptr, kUnit, emptyString(),
                                  "@ulmstr_CUIEventBridge_postEvent_Closed Event for '%1' dropped: the bridge is closed.",
                                  listenerOf(*copy));
        delete copy;
        return error;
    }
    if (!m_mailbox->queue(m_mailbox, number))
    {
        CError* error = ULM_ERROR(nullptr, kUnit, emptyString(),
                                  "@ulmstr_CUIEventBridge_postEvent_NoLoop Event for '%1' dropped: no main loop takes it.",
                                  listenerOf(*copy));
        m_mailbox->drop(number);
        return error;
    }
    return nullptr;
}

CError* CUIEventBridge::deliverEvent(uint64_t number)
{
    return m_mailbox->deliver(number);
}

void CUIEventBridge::dropPending()
{
    CMap<uint64_t, CAttributeMap*> dropped;
    {
        platform::SpinLockGuard guard(m_mailbox->lock);
        m_mailbox->closed = true;
        dropped = std::move(m_mailbox->posts);
    }
    // Freed outside the lock.
    dropped.clear([](CAttributeMap* copy) { delete copy; });
}

std::shared_ptr<platform::MainLoop> CUIEventBridge::loopOf(const CObject& object)
{
    std::thread::id thread;
    CObjectEventBridge* bridge = nullptr;
    object.getEventBridge(thread, bridge);
    if (auto* uiBridge = dynamic_cast<CUIEventBridge*>(bridge); uiBridge && uiBridge->getLoop())
        return uiBridge->getLoop();
    return platform::currentMainLoop();
}

std::thread::id CUIEventBridge::getThread() const noexcept
{
    return m_mailbox->thread;
}

std::vector<uint64_t> CUIEventBridge::pendingNumbers() const
{
    std::vector<uint64_t> numbers;
    platform::SpinLockGuard guard(m_mailbox->lock);
    for (const auto& node : m_mailbox->posts)
        numbers.push_back(node.key);
    return numbers;
}

// ---- CStdEventBridge

CObject* CStdEventBridge::create()
{
    return new CStdEventBridge;
}

CStdEventBridge::CStdEventBridge()
{
    // Without memory for the bridge the object still owns "no bridge": posts to it report that they were
    // dropped.
    installEventBridge(new CUIEventBridge(*this, platform::currentMainLoop()));
}

void CStdEventBridge::deinit()
{
    if (CUIEventBridge* bridge = getBridge())
        bridge->dropPending();
    CObjectEventBridgeHandler::deinit();
}

CUIEventBridge* CStdEventBridge::getBridge() const noexcept
{
    return static_cast<CUIEventBridge*>(getOwnEventBridge());
}

} // namespace ulm

#include "Core/CTarget.h"

#include <utility>

namespace ulm {

namespace {

// One line, cut at 1023 characters.
void logLine(CString line)
{
    CObject::logWithContext(std::move(line), emptyString());
}

void logLine(const char* prefix, const CString& value)
{
    logLine(CString(prefix) + value);
}

void logNotFound(const CString& path, const CString& attrName)
{
    logLine(CString("Target object not found: ") + path + CString(" (attr: ") + attrName + CString(")"));
}

void logAndRelease(CError* error)
{
    if (!error)
        return;
    CError::log(error);
    CError::release(error);
}

} // namespace

CTargetBase::~CTargetBase()
{
    reset();
}

CString CTargetBase::getPath() const
{
    if (!m_owner || m_attrName.isEmpty())
        return m_defaultPath;
    const CAttribute* attr = m_owner->getAttributes().find(m_attrName);
    const CString* text = attr ? const_cast<CAttribute*>(attr)->readString() : nullptr;
    return text ? *text : CString();
}

void CTargetBase::init(CObject* owner, const CString& path, const CString& changeEvent, CObject* receiver,
                       const CString& attrName)
{
    m_attrName = attrName;
    m_changeEvent = changeEvent;
    m_receiver = receiver ? receiver : owner;
    isRequired = false;
    m_target = nullptr;
    m_targetObject = nullptr;
    m_defaultPath = path;
    m_owner = owner;

    followPath(getPath());
    onTargetChanged();
}

void CTargetBase::followPath(const CString& path)
{
    m_boundPath = path;
    m_listenPath = m_owner ? m_owner->resolvePathName(path) : CString();
    // The registrations move: those of the previous binding go, the recorded handlers come at the new path.
    unlistenAll();
    if (m_owner && !path.isEmpty())
        for (const auto& entry : m_handlers)
            listen(entry.key, entry.value);
}

void CTargetBase::addEventHandler(const CString& event, const CString& handler)
{
    m_handlers[event] = handler;
    if (m_owner)
    {
        const CString current = getPath();
        if (!current.isEmpty())
        {
            m_boundPath = current;
            m_listenPath = m_owner->resolvePathName(current);
            // A later handler replaces the earlier one: the first registration would otherwise stay in force.
            unlisten(event);
            listen(event, handler);
        }
    }
    if (event == "view-area-update")
        m_hasViewAreaHandler = true;
}

void CTargetBase::onTargetChanged()
{
    // The change event may destroy the owner (and this reference with it): that waits for the guards.
    CObject::CDestroyGuard ownerGuard(m_owner);
    CObject::CDestroyGuard receiverGuard(m_receiver);
    if (!m_changeEvent.isEmpty() && m_receiver)
        logAndRelease(m_receiver->runEvent(m_changeEvent));
    if (m_owner && m_owner->isDestroyDeferred())
        return;
    if (m_hasViewAreaHandler && m_targetObject)
        logAndRelease(m_targetObject->runEvent(CString("request-view-area-updates")));
}

void CTargetBase::reset()
{
    unlistenAll();
    m_listenPath.clear();
    m_boundPath.clear();
    m_attrName.clear();
    m_changeEvent.clear();
    m_defaultPath.clear();
    m_receiver = nullptr;
    m_target = nullptr;
    m_targetObject = nullptr;
    m_owner = nullptr;
    isRequired = false;
    m_hasViewAreaHandler = false;
    m_handlers.clear();
}

void* CTargetBase::resolveAs(CCast cast)
{
    // The change event may destroy the owner and this reference: nothing of it is read after the guard ends.
    CObject::CDestroyGuard guard(m_owner);
    if (!m_owner)
    {
        if (isRequired)
            logNotFound(m_defaultPath, m_attrName);
        return nullptr;
    }
    // The owner's attribute may name another object since the handlers were registered: they follow it.
    const CString path = getPath();
    if (!(path == m_boundPath))
        followPath(path);
    CObject* found = m_owner->findObject(path);
    void* const typed = found ? cast(found) : nullptr;
    if (typed != m_target)
    {
        m_target = typed;
        m_targetObject = typed ? found : nullptr;
        onTargetChanged();
        if (m_owner && m_owner->isDestroyDeferred())
            return nullptr;
    }
    // The change event may have bound the reference anew or unbound it.
    if (isRequired && !m_target)
    {
        logNotFound(getPath(), m_attrName);
        if (m_owner)
            logLine("Owner: ", m_owner->getFullName());
    }
    return m_target;
}

void* CTargetBase::getAs(CCast cast)
{
    if (void* target = resolveAs(cast))
        return target;
    logLine(CString("NULL pointer usage detected!"));
    if (m_owner)
        logLine("Owner: ", m_owner->getFullName());
    logLine("ObjectName: ", getPath());
    return nullptr;
}

void CTargetBase::listen(const CString& event, const CString& handler)
{
    m_owner->listenObject(m_listenPath, event, handler);
    m_registered[event] = m_listenPath;
    m_listener = m_owner;
}

void CTargetBase::unlisten(const CString& event)
{
    CMap<CString, CString>::Node* node = m_registered.find(event);
    if (!node)
        return;
    m_listener->unlistenObject(node->value, event);
    m_registered.erase(node);
}

void CTargetBase::unlistenAll()
{
    for (const auto& entry : m_registered)
        m_listener->unlistenObject(entry.value, entry.key);
    m_registered.clear();
    m_listener = nullptr;
}

} // namespace ulm

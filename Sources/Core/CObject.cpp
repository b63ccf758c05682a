// CObject: construction, class binding, attribute stores and handler dispatch.
#include "Core/CObject.h"

#include <atomic>

namespace ulm {

namespace {

// Keeps typed attributes on tree nodes and turns each store into a handler call and link
// forwarding. The setters write a map entry, then hand it to finishStore, which dispatches the
// class handler and afterwards informs linked attributes. Handlers run at once or wait on a list
// threaded through the entries themselves, which a later run of the queued handlers works off. The
// class record must be bound before the first store, since an entry keeps the handler it resolved.
constexpr const char* kUnit = "Core/CObject";

std::atomic<CObject*> g_sharedRoot{nullptr};

} // namespace

CObject::CObject() = default;

CObject::~CObject()
{
    // A root takes its tree's notify server with it.
    if (!m_parent && m_notifyServer)
        delete m_notifyServer;
    // Other objects hold raw pointers to this one in their link maps and source sets, so these go
    // before the memory does.
    unlinkAttrs();
    delete m_ownTemplate;
}

CObject* CObject::create()
{
    return new CObject;
}

void CObject::setupClass(CClassRecord& record)
{
    ULM_BIND_EVENT_ARGS(record, "Core/CObject", CObject, "release-child-bridged", onReleaseChildBridged);
}

CError* CObject::registerCreator(const CString& tag, CCreator creator, const CClassRecord* record)
{
    return CClassRegistry::instance().registerCreator(tag, creator, record);
}

CObject* CObject::getSharedRoot() noexcept
{
    // Pairs with the release store in setSharedRoot: a thread that sees the pointer also sees the
    // tree writes made before it was published.
    return g_sharedRoot.load(std::memory_order_acquire);
}

void CObject::setSharedRoot(CObject* root) noexcept
{
    g_sharedRoot.store(root, std::memory_order_release);
}

void CObject::initRoot(CNotifyServerBase* server)
{
    m_parent = nullptr;
    m_root = this;
    m_initAttrList = nullptr;
    m_templateSource = nullptr;
    m_pendingHandlers = nullptr;
    bindClass(CClassRegistry::instance().defaultRecord());
    setNotifyServer(server);
}

void CObject::setNotifyServer(CNotifyServerBase* server)
{
    m_notifyServer = server;
    // Ids count from 0, so 0 cannot mean "no server". Each call with a server takes a fresh id,
    // even for the same server.
    m_objectId = server ? server->takeObjectId() : kNoObjectId;
}

CString CObject::getName() const
{
    const CString& fullName = getFullName();
    const int32_t dot = fullName.findLast(CString("."));
    // For "main.list#2" the last dot is at 4, so the name is "list#2"; a name without a dot is
    // returned whole.
    return dot < 0 ? fullName : fullName.mid(dot + 1);
}

CString CObject::getShortName(const CObject* object)
{
    return object ? object->getName() : CString();
}

void CObject::setOwnTemplate(CTemplateContent* content)
{
    // Without this check, setting the same content again would delete it and keep a dangling
    // pointer.
    if (content == m_ownTemplate)
        return;
    delete m_ownTemplate;
    m_ownTemplate = content;
}

// ---- attribute stores ----

// Every store ends here: the handler, and only when it succeeds, the links. line is the storing call's.
CError* CObject::finishStore(const CString& name, CAttribute& entry, bool runNow, int32_t line)
{
    // The handler or a link listener may destroy this object: it goes when the outermost guard ends.
    CDestroyGuard guard(this);
    CError* error = dispatchAttrHandler(name, entry, runNow);
    // A handler that asked for this object's destruction ends the store here: the links are not
    // informed.
    if (!error && !m_destroyDeferred)
        error = propagateAttrLinks(name, entry);
    // The guard is still alive while this expression is evaluated, so getFullName reads a live
    // object even when destruction is pending.
    return error ? CError::create(error, CString(kUnit), line, getFullName(), emptyString()) : nullptr;
}

CError* CObject::setAttr(const CString& name, const CString& text, bool runNow)
{
    if (m_readOnly || name.isEmpty())
        return nullptr;
    CString expanded;
    const bool replaced = expandBraces(name, text, expanded);
    CAttribute& entry = m_attributes[name];
    entry.setString(replaced ? expanded : text);
    return finishStore(name, entry, runNow, __LINE__);
}

CError* CObject::processAttribute(const CString& name, const CAttribute& value, bool runNow)
{
    if (m_readOnly || name.isEmpty())
        return nullptr;
    CAttribute& entry = m_attributes[name];
    if (value.type() == CAttribute::kTypeString)
    {
        // A copy: value may be this very entry, or live in a map the handler changes.
        CAttribute source(value);
        CString expanded;
        // Literal text is never expanded, so braces in it stay plain characters.
        if (!source.isLiteral() && expandBraces(name, source.getString(), expanded))
            entry.setString(expanded);
        else
            entry.copyValue(source);
    }
    else
        entry.copyValue(value);
    return finishStore(name, entry, runNow, __LINE__);
}

CError* CObject::dispatchAttrHandler(const CString& name, CAttribute& attr, bool runNow)
{
    if (!attr.isHandlerResolved())
        attr.setHandler(m_classAttrHandlers ? m_classAttrHandlers->find(name) : nullptr);
    const CAttrHandler handler = attr.handler();
    // Having no handler counts as success, so finishStore still informs the links.
    if (!handler)
        return nullptr;
    if (runNow)
    {
        // An immediate run leaves the pending list alone: an entry queued earlier stays queued and
        // its handler runs again later.
        if (CError* error = handler(*this, attr))
            return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
        return nullptr;
    }
    // Queued once: the handler will see the latest value.
    if (attr.isQueued())
        return nullptr;
    // Pushed at the head: storing a, b, c gives c, b, a, so c's handler runs first. The list
    // points into m_attributes, so a queued entry must neither move nor be removed.
    attr.setNextPending(m_pendingHandlers);
    m_pendingHandlers = &attr;
    attr.setQueued(true);
    return nullptr;
}

template <class Store>
CError* CObject::storeAttr(const CString& name, bool runNow, Store&& store)
{
    if (m_readOnly || name.isEmpty())
        return nullptr;
    CAttribute& entry = m_attributes[name];
    // The value is written before finishStore, so handler and links see the new one.
    store(entry);
    return finishStore(name, entry, runNow, __LINE__);
}

CError* CObject::setAttrValueInt(const CString& name, const int32_t& value, bool runNow)
{
    return storeAttr(name, runNow, [&](CAttribute& a) { a.setInt(value); });
}

CError* CObject::setAttrValueDouble(const CString& name, const double& value, bool runNow)
{
    return storeAttr(name, runNow, [&](CAttribute& a) { a.setDouble(value); });
}

CError* CObject::setAttrValuePtr(const CString& name, void* value, bool runNow)
{
    return storeAttr(name, runNow, [&](CAttribute& a) { a.setPointer(value); });
}

CError* CObject::setAttrInt(const CString& name, int32_t value, bool runNow)
{
    // Same store as setAttrValueInt; a failure only gains one more error level with this line.
    if (CError* error = setAttrValueInt(name, value, runNow))
        return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
    return nullptr;
}

CError* CObject::setAttrDouble(const CString& name, double value, bool runNow)
{
    if (CError* error = setAttrValueDouble(name, value, runNow))
        return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
    return nullptr;
}

CError* CObject::setAttrPtr(const CString& name, void* value, bool runNow)
{
    if (CError* error = setAttrValuePtr(name, value, runNow))
        return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
    return nullptr;
}

} // namespace ulm

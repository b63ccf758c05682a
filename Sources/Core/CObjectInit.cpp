// CObject: the initialisation sequence and deferred attribute handlers.
#include "Core/CObject.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CObject";

} // namespace

CError* CObject::init()
{
    if (m_templateSource && m_templateSource->m_ownTemplate)
        if (CError* error = m_templateSource->m_ownTemplate->applyAttributes(*this))
            return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
    if (m_initAttrList)
        if (CError* error = initAttributes(*m_initAttrList, false))
            return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
    m_state = kStateInit;
    return nullptr;
}

CError* CObject::postInit()
{
    if (CError* error = runDeferredAttrHandlers())
        return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
    m_state = kStatePostInit;
    if (m_templateSource && m_templateSource->m_ownTemplate)
        if (CError* error = m_templateSource->m_ownTemplate->createChildren(*this))
            return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
    return nullptr;
}

CError* CObject::initChilds()
{
    // Objects built while no shared tree exists are the shared tree's own: they become read-only.
    m_readOnly = getSharedRoot() ? 0 : 1;
    m_state = kStateChildsInit;
    return nullptr;
}

CError* CObject::initAttributes(const CAttributeMap& attributes, bool runHandlers)
{
    if (m_readOnly)
        return nullptr;
    for (const CAttributeMap::Node& entry : attributes)
        if (CError* error = processAttribute(entry.key, entry.value, false))
            return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
    if (runHandlers)
        if (CError* error = runDeferredAttrHandlers())
            return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
    return nullptr;
}

CError* CObject::runDeferredAttrHandlers()
{
    if (m_readOnly)
        return nullptr;
    // A handler that destroys this object (or an ancestor) only marks it: it goes when the outermost guard ends.
    CDestroyGuard guard(this);
    // The list is taken off whole: handlers may queue attributes again while it runs.
    CAttribute* attr = m_pendingHandlers;
    m_pendingHandlers = nullptr;
    while (attr)
    {
        CAttribute* const next = attr->nextPending();
        attr->setQueued(false);
        if (const CAttrHandler handler = attr->handler())
        {
            if (CError* error = handler(*this, *attr))
            {
                // The handlers not yet run stay queued (they still carry the queued mark) ahead of any queued
                // meanwhile, so a later run does them.
                if (next)
                {
                    CAttribute* tail = next;
                    while (tail->nextPending())
                        tail = tail->nextPending();
                    tail->setNextPending(m_pendingHandlers);
                    m_pendingHandlers = next;
                }
                return CError::create(error, CString(kUnit), __LINE__, getFullName(), emptyString());
            }
            // The object is on its way out: the remaining handlers are not run.
            if (m_destroyDeferred)
                return nullptr;
        }
        attr = next;
    }
    return nullptr;
}

} // namespace ulm

/*
 * Keeps an attribute in step with a shared text item by notification and re-reading. init attaches
 * the listener and takes the first value. A later write announced by the scope reaches the
 * listener on the writing thread, which only posts "update"; when that event runs, onUpdate reads
 * the item and stores it. setValue writes to the scope alone and relies on this path.
 */
#include "Core/CSharedAttribute.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace ulm
{

namespace
{

constexpr const char* kUnit = "Core/CSharedAttribute";

} // namespace

void CSharedAttributeListener::onUpdate(const SUpdateInfo*)
{
    if (m_owner) m_owner->postUpdate();
}

CSharedAttribute::~CSharedAttribute() = default;

CObject* CSharedAttribute::create()
{
    return new CSharedAttribute;
}

void CSharedAttribute::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CSharedAttribute, "update", onUpdate);
}

CError* CSharedAttribute::init()
{
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kUnit, getFullName());

    const CString& storageType = getAttrString("storage-type");
    CAppData* scope = CAppData::forStorageType(storageType);
    if (!scope)
    {
        // A null scope can mean a known type whose scope is not there or an unknown word, so the
        // names are compared to pick the message.
        if (storageType == CString("local") || storageType == CString("group") || storageType == CString("global"))
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CSharedAttribute_init_NoScope Application data scope \"%1\" is not available.",
                             storageType);
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CSharedAttribute_init_InvalidStorageType Invalid storage type \"%1\" specified.",
                         storageType);
    }
    const CString& attributeName = getAttrString("attribute");
    if (attributeName.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CSharedAttribute_init_NoAttribute No attached attribute name specified.");
    // Members are set only after the checks pass, so a rejected first init leaves m_scope null,
    // which onUpdate and setValue test.
    m_scope = scope;
    m_attributeName = attributeName;
    m_dataName = getAttrString("data-name");
    if (m_dataName.isEmpty()) m_dataName = getFullName();
    m_defaultValue = getAttrString("def-value");
    // Attached before the first read below, so a write landing between the two is announced rather
    // than missed.
    m_listener.attach(m_scope, m_dataName);

    if (CError* error = onUpdate()) return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CSharedAttribute::deinit()
{
    m_listener.detach();
    CObject::deinit();
}

CError* CSharedAttribute::onUpdate()
{
    if (!m_scope) return nullptr;
    const CString value = m_scope->readSharedString(m_dataName, m_defaultValue);
    if (CError* error = setAttrLiteral(m_attributeName, value, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CSharedAttribute::setValue(const CString& text)
{
    if (!m_scope)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CSharedAttribute_setValue_NoScope No application data scope attached.");
    if (CError* error = m_scope->writeSharedString(m_dataName, text, this))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CSharedAttribute::postUpdate()
{
    CAttributeMap arguments;
    // The event carries no value because onUpdate reads the item when it runs: after quick writes
    // of "a" and "b", a late first event already stores "b".
    postBridgedEvent(getFullName(), CString("update"), arguments);
}

} // namespace ulm

#include "UI/CPluginControl.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CPluginControl";
constexpr const char* kHeaderUnit = "UI/CPluginControl.h";

} // namespace

CObject* CPluginControl::create()
{
    return new CPluginControl;
}

CPluginControl::CPluginControl() = default;

CPluginControl::~CPluginControl()
{
    m_client.reset();
}

void CPluginControl::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT_NAMED(record, kHeaderUnit, CPluginControl, "on-ab", onAB);
    ULM_BIND_EVENT_NAMED(record, kHeaderUnit, CPluginControl, "on-copy", onCopy);
}

CError* CPluginControl::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_client.isRequired = true;
    const CString& registry = getAttrString("param-registry");
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = m_client.get())
            client->listenRegistry(registry, this, m_listenerId);
    return nullptr;
}

void CPluginControl::deinit()
{
    if (m_listenerId != kNoListener)
        if (CAudioInterfaceClient* client = m_client.resolve())
            client->unlistenRegistry(m_listenerId);
    m_listenerId = kNoListener;
    CObject::deinit();
}

void CPluginControl::onRegistryConnected()
{
}

CError* CPluginControl::onAB()
{
    if (m_listenerId != kNoListener)
        if (CAudioInterfaceClient* client = m_client.get())
            client->exchangeShadowPreset(m_listenerId);
    return nullptr;
}

CError* CPluginControl::onCopy()
{
    if (m_listenerId != kNoListener)
        if (CAudioInterfaceClient* client = m_client.get())
            client->updateShadowPreset(m_listenerId);
    return nullptr;
}

} // namespace ulm

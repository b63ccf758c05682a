/*
 * Passes preset commands to the audio side and keeps a copy of the stored default preset in step
 * with its item. Control starts in init, which reads the item and then links to the registry;
 * m_listenerId, handed to that link, is what each command sends and the test for whether there is
 * a registry to command. A write of the item comes back as a posted event, runs loadDefaultPreset
 * and sends the preset on only when it was read. The item's listener attaches in initChilds, after
 * that first read, and detaches first on the way out.
 */
#include "UI/CPluginControl.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "UI/CPresetStore.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CPluginControl";
constexpr const char* kHeaderUnit = "UI/CPluginControl.h";

} // namespace

const char* const CPluginControl::kDefaultPresetItem = "default-preset";

void CPluginControlDefPresetListener::onUpdate(const SUpdateInfo*)
{
    if (!m_owner) return;
    CAttributeMap arguments;
    m_owner->postBridgedEvent(m_owner->getFullName(), CString("default-preset-update"), arguments);
}

CObject* CPluginControl::create()
{
    return new CPluginControl;
}

CPluginControl::CPluginControl() = default;

CPluginControl::~CPluginControl()
{
    // Detaching comes first so that no write of the item reaches this object while its members go;
    // it also covers an object destroyed without deinit.
    m_defPresetListener.detach();
    m_client.reset();
}

void CPluginControl::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT_NAMED(record, kHeaderUnit, CPluginControl, "on-ab", onAB);
    ULM_BIND_EVENT_NAMED(record, kHeaderUnit, CPluginControl, "on-copy", onCopy);
    ULM_BIND_EVENT_NAMED(record, kHeaderUnit, CPluginControl, "on-reset", onReset);
    // The name must stay equal to the one the item's listener posts, or a write of the item would
    // no longer cause a reload.
    ULM_BIND_EVENT(record, kHeaderUnit, CPluginControl, "default-preset-update", onDefaultPresetUpdate);
}

CError* CPluginControl::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_client.isRequired = true;
    m_defaultPreset = CAudioPreset();
    m_hasDefault = false;
    // Read first: the registry link hands the default on at once (onRegistryConnected).
    loadDefaultPreset();
    const CString& registry = getAttrString("param-registry");
    // Without a registry name m_listenerId stays kNoListener, which turns the three commands and
    // sendDefaultPreset into no-ops.
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = m_client.get())
            client->listenRegistry(registry, this, m_listenerId);
    return nullptr;
}

CError* CPluginControl::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_defPresetListener.setOwner(this);
    m_defPresetListener.attach(CAppData::getLocal(), CString(kDefaultPresetItem));
    return nullptr;
}

void CPluginControl::deinit()
{
    m_defPresetListener.detach();
    if (m_listenerId != kNoListener)
        if (CAudioInterfaceClient* client = m_client.resolve())
            client->unlistenRegistry(m_listenerId);
    // With the id reset, a second deinit skips the unlisten and a command that still arrives does
    // nothing.
    m_listenerId = kNoListener;
    CObject::deinit();
}

bool CPluginControl::loadDefaultPreset()
{
    CAppData* scope = CAppData::getLocal();
    if (!scope) return false;
    CByteBuffer bytes;
    CError* failure = nullptr;
    // A preset takes no more than a store of them may: a larger item is no default, and is not read whole.
    SContentLimits limits;
    limits.maxBytes = CPresetStore::kMaxContentBytes;
    scope->readItem(CString(kDefaultPresetItem), bytes, kPresetContainerId, false, &failure, &limits);
    // A damaged item is no default: the last good one stays, without a message.
    CError::release(failure);
    if (bytes.isEmpty()) return false;
    // The bytes are parsed into a local preset, so a read that fails halfway leaves
    // m_defaultPreset and m_hasDefault untouched.
    CAudioPreset preset;
    CMemoryReader in(bytes);
    if (CError* error = preset.read(in))
    {
        CError::release(error);
        return false;
    }
    m_defaultPreset = std::move(preset);
    m_hasDefault = true;
    return true;
}

void CPluginControl::sendDefaultPreset()
{
    // Called from inside the link as well as after a reload. The id is tested here too, so a
    // callback made during listenRegistry sends the preset only if the id has been written by
    // then.
    if (m_listenerId == kNoListener || !m_hasDefault) return;
    if (CAudioInterfaceClient* client = m_client.get())
        client->setDefaultPreset(m_listenerId, m_defaultPreset);
}

void CPluginControl::onRegistryConnected()
{
    sendDefaultPreset();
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

CError* CPluginControl::onReset()
{
    if (m_listenerId != kNoListener)
        if (CAudioInterfaceClient* client = m_client.get())
            client->activateDefaultPreset(m_listenerId);
    return nullptr;
}

CError* CPluginControl::onDefaultPresetUpdate()
{
    if (loadDefaultPreset()) sendDefaultPreset();
    return nullptr;
}

} // namespace ulm

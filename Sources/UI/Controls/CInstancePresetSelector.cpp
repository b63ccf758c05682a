/*
 * Follows the session bank of one registry and lets the user step through its programs or rename
 * the current one. init binds the client and the read-out, initChilds starts listening, and
 * onRegistryUpdate then stores names and index and refreshes the title. step and onTextChanged
 * only send requests to the client; neither changes m_names or m_current. While the listener id is
 * kNoListener both return without a request, and deinit puts it back to that value.
 */
#include "UI/Controls/CInstancePresetSelector.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CPresetStore.h"
#include "UI/Controls/CReadOut.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CInstancePresetSelector";
constexpr const char* kHeaderUnit = "UI/Controls/CInstancePresetSelector.h";

} // namespace

CObject* CInstancePresetSelector::create()
{
    return new CInstancePresetSelector;
}

void CInstancePresetSelector::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_EVENT(record, kHeaderUnit, CInstancePresetSelector, "next-preset", onNextPreset);
    ULM_BIND_EVENT(record, kHeaderUnit, CInstancePresetSelector, "prev-preset", onPrevPreset);
    ULM_BIND_EVENT(record, kHeaderUnit, CInstancePresetSelector, "text-changed", onTextChanged);
}

CInstancePresetSelector::CInstancePresetSelector() = default;

CInstancePresetSelector::~CInstancePresetSelector()
{
    m_readOut.reset();
    m_client.reset();
}

CError* CInstancePresetSelector::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_client.isRequired = true;
    m_readOut.init(this, CString(), CString(), nullptr, CString("preset-name-readout"));
    m_readOut.isRequired = true;
    m_readOut.addEventHandler(CString("text-changed"), CString("text-changed"));
    return nullptr;
}

CError* CInstancePresetSelector::initChilds()
{
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    const CString& registry = getAttrString("param-registry");
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = m_client.get())
            client->listenRegistry(registry, this, m_listenerId);
    return nullptr;
}

void CInstancePresetSelector::deinit()
{
    // The listener is removed before the base class is torn down. The id is cleared even when the
    // client no longer resolves, so no later call uses it.
    if (m_listenerId != kNoListener)
        if (CAudioInterfaceClient* client = m_client.resolve()) client->unlistenRegistry(m_listenerId);
    m_listenerId = kNoListener;
    CView::deinit();
}

void CInstancePresetSelector::onRegistryUpdate(bool factoryList, const CString&, const CPtrArray<CString>& names,
                                               uint32_t index)
{
    if (factoryList) return;
    // Names and index are replaced together, before the title is rebuilt from both. An index of
    // 0xFFFFFFFF becomes -1 here, which names no program.
    m_names = names;
    m_current = int32_t(index);
    // The listener interface returns nothing, so a failure can only be logged.
    ULM_ERROR_LOG_DROP(updateReadOut(), kUnit, getFullName());
}

CError* CInstancePresetSelector::updateReadOut()
{
    CReadOut* readOut = m_readOut.get();
    if (!readOut) return nullptr;
    // An index outside the list gives an empty title instead of a read past the array.
    const CString text =
        m_current >= 0 && m_current < m_names.count() ? presetDisplayName(*m_names[m_current]) : CString();
    // Program names come from the host and from files: shown literally.
    if (CError* error = readOut->setAttrLiteral(CString("title"), text, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CInstancePresetSelector::step(bool next)
{
    const int32_t n = m_names.count();
    if (m_listenerId == kNoListener || n == 0) return;
    // With 4 programs, next goes from 2 to 3, from 3 to 4 and so round to 0, and from -1 to 0.
    // Previous goes from 0 or -1 to 3, and from 4, one past the end, back to 3.
    const int32_t c = m_current;
    int32_t target = 0;
    if (next)
    {
        target = c < -1 ? n - 1 : c + 1;
        if (target >= n) target = 0;
    }
    else
        target = c < 1 ? n - 1 : c <= n ? c - 1 : 0;
    if (CAudioInterfaceClient* client = m_client.get()) client->setCurrentProgram(m_listenerId, uint32_t(target));
}

CError* CInstancePresetSelector::onNextPreset()
{
    step(true);
    return nullptr;
}

CError* CInstancePresetSelector::onPrevPreset()
{
    step(false);
    return nullptr;
}

CError* CInstancePresetSelector::onTextChanged()
{
    // A negative index names no program, so there is nothing to rename.
    if (m_listenerId == kNoListener || m_current < 0) return nullptr;
    CReadOut* readOut = m_readOut.get();
    CAudioInterfaceClient* client = m_client.resolve();
    if (!readOut || !client) return nullptr;
    // Typed or pasted text: no control character goes into a name.
    client->renamePreset(m_listenerId, uint32_t(m_current), readOut->getAttrString("title").withoutControls());
    return nullptr;
}

} // namespace ulm

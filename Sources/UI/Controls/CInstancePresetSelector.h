// "ui:instance-preset-selector": shows the name of this instance's current program (the session bank of the
// registry "param-registry") in a read-out ("preset-name-readout"), steps to the previous or next program
// ("prev-preset", "next-preset", wrapping at both ends) and renames the current program when the user edits the
// read-out ("text-changed"). It keeps no program index of its own: every change comes back with the registry's
// next update of the session bank.
//
// Attributes: "interface-client" and "preset-name-readout" (both required), "param-registry" (empty: inert).
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CView.h"

namespace ulm {

class CAudioInterfaceClient;
class CReadOut;

class CInstancePresetSelector : public CView, public CParamInterfaceRegistryListener
{
public:
    using CView::operator new;
    using CView::operator delete;

    static constexpr uint32_t kNoListener = 0xFFFFFFFFu;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CInstancePresetSelector();
    ~CInstancePresetSelector() override;

    // Binds the interface client and the read-out, whose "text-changed" becomes this selector's.
    [[nodiscard]] CError* init() override;
    // Listens to the registry when one is named.
    [[nodiscard]] CError* initChilds() override;
    void deinit() override;

    // CParamInterfaceRegistryListener
    void onRegistryConnected() override {}
    // The session bank (the factory list is not followed): names and current program kept, the read-out shows it.
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CPtrArray<CString>& names,
                          uint32_t index) override;

    [[nodiscard]] virtual CError* onNextPreset();
    [[nodiscard]] virtual CError* onPrevPreset();
    // The read-out's "title", without control characters, becomes the current program's name.
    [[nodiscard]] virtual CError* onTextChanged();

    uint32_t getListenerId() const noexcept { return m_listenerId; }
    int32_t getCurrentProgram() const noexcept { return m_current; }

private:
    // The read-out's "title": the current program's display name, empty when the index names none.
    [[nodiscard]] CError* updateReadOut();
    void step(bool next);

    uint32_t m_listenerId = kNoListener;
    int32_t m_current = -1;
    CTarget<CAudioInterfaceClient*> m_client;
    CTarget<CReadOut*> m_readOut;
    CPtrArray<CString> m_names;
};

} // namespace ulm

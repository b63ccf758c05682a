// "ui:plugin-control" ("ui.plugin-control"): the editor's commands on the plug-in's main parameter registry
// ("param-registry", through the required "interface-client"): "on-ab" exchanges the current values with the
// shadow set, "on-copy" captures the current values as the shadow set. While no registry is listened to, both
// do nothing.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"

namespace ulm {

class CAudioInterfaceClient;

class CPluginControl : public CObject, public CParamInterfaceRegistryListener
{
public:
    using CObject::operator new;
    using CObject::operator delete;

    static constexpr uint32_t kNoListener = 0xFFFFFFFFu;

    CPluginControl();
    ~CPluginControl() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    // Binds the interface client and listens to "param-registry" when one is named.
    [[nodiscard]] CError* init() override;
    void deinit() override;

    void onRegistryConnected() override;
    [[nodiscard]] virtual CError* onAB();
    [[nodiscard]] virtual CError* onCopy();

    bool isListening() const noexcept { return m_listenerId != kNoListener; }

private:
    uint32_t m_listenerId = kNoListener;
    CTarget<CAudioInterfaceClient*> m_client;
};

} // namespace ulm

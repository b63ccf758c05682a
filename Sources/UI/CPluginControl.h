// "ui:plugin-control" ("ui.plugin-control"): the editor's commands on the plug-in's main parameter registry
// ("param-registry", through the required "interface-client"): "on-ab" exchanges the current values with the
// shadow set, "on-copy" captures the current values as the shadow set, "on-reset" resets the registry to its
// default preset. While no registry is listened to, every command does nothing.
//
// It also keeps the user's default preset, the product-scope item "default-preset" ("aprs" container, one preset
// in its stream form) that the preset manager writes. The item is read before the registry is listened to, so
// the audio side has it (setDefaultPreset) from the moment the link is made and again after every write of the
// item. A stored item that does not read is ignored and the last good default stays.
//
// Editor thread; the item's listener may be called on a writer's thread and only posts "default-preset-update".
#pragma once

#include <cstdint>

#include "Audio/CAudioPreset.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Core/CUpdateNotifier.h"
#include "Other/CParamInterfaceClient.h"

namespace ulm {

class CAudioInterfaceClient;
class CPluginControl;

// Turns a write of the default-preset item into "default-preset-update" on the owner's thread.
class CPluginControlDefPresetListener : public CAppDataListener<CPluginControl>
{
public:
    using CAppDataListener<CPluginControl>::CAppDataListener;
    void onUpdate(const SUpdateInfo* info) override;
};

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

    // Binds the interface client, reads the stored default preset, then listens to "param-registry" when one is
    // named.
    [[nodiscard]] CError* init() override;
    // Follows the default-preset item.
    [[nodiscard]] CError* initChilds() override;
    void deinit() override;

    // Hands the audio side the default preset when one was read.
    void onRegistryConnected() override;
    [[nodiscard]] virtual CError* onAB();
    [[nodiscard]] virtual CError* onCopy();
    [[nodiscard]] virtual CError* onReset();
    // The stored item changed: read it again and hand it on when it read (a damaged write sends nothing).
    [[nodiscard]] virtual CError* onDefaultPresetUpdate();

    bool isListening() const noexcept { return m_listenerId != kNoListener; }
    uint32_t getListenerId() const noexcept { return m_listenerId; }
    bool hasDefaultPreset() const noexcept { return m_hasDefault; }
    const CAudioPreset& getDefaultPreset() const noexcept { return m_defaultPreset; }

    static const char* const kDefaultPresetItem;

private:
    // Reads the stored item; true when it replaced the default preset. A missing, empty or unreadable item
    // leaves the default preset as it is.
    bool loadDefaultPreset();
    void sendDefaultPreset();

    uint32_t m_listenerId = kNoListener;
    CTarget<CAudioInterfaceClient*> m_client;
    CPluginControlDefPresetListener m_defPresetListener{this};
    CAudioPreset m_defaultPreset;
    bool m_hasDefault = false;
};

} // namespace ulm

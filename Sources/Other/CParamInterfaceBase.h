// The audio-side end of the parameter interface: answers the commands of every editor-side client, keeps their
// parameter and registry listeners and the open undo records of their edit transactions, and is itself the undo
// history every registry records into. Host edit gestures begin and end through two hooks a derived class
// forwards to the plug-in core.
//
// Ids: a client's listener and undo ids carry its client id in their upper 16 bits; whatever the base sends
// about a listener goes to that client.
//
// Locks: the history lock (the undo lock) also guards the open records and both listener maps; then a
// parameter lock; messages are queued under the connector's queue lock. Listener callbacks run on the thread
// that changed the values (the audio thread too) and take no lock of the base.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamUndo.h"
#include "Core/CMap.h"
#include "Core/CMemoryReader.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/RecursiveMutex.h"

namespace ulm {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamInfo;
class CAudioParamRegistry;
class CAudioParamSnapshot;
class CParamInterfaceBaseConnector;
struct SAudioParamChange;

class CParamInterfaceBase : public CAudioParamUndo
{
public:
    static constexpr uint32_t kAllClients = 0xFFFFFFFFu;

    // One "listen-param": follows the parameter's changes under its address on the collector's notifier.
    class CParamListener : public CUpdateListener
    {
    public:
        ~CParamListener() override { detach(); }
        void onUpdate(const SUpdateInfo* info) override;

        CParamInterfaceBase* base = nullptr;
        CAudioParam* param = nullptr;
        uint32_t id = 0;
    };

    // One "listen-registry": follows the registry's updates (key 0); no registry when none had the name.
    class CRegistryListener : public CUpdateListener
    {
    public:
        ~CRegistryListener() override { detach(); }
        void onUpdate(const SUpdateInfo* info) override;

        CParamInterfaceBase* base = nullptr;
        CAudioParamRegistry* registry = nullptr;
        uint32_t id = 0;
    };

    CParamInterfaceBase();
    ~CParamInterfaceBase() override;
    static void setupClass(CClassRecord& record);

    // Resolves "base-connector" and "param-collector" (both required), gives the history its collector and
    // connects to the connector.
    [[nodiscard]] CError* init() override;
    // Detaches every listener and unhooks the connector.
    void deinit() override;

    // Sends the history to every client.
    void onHistoryChanged() override;
    // Host edit gestures; nothing here.
    virtual void beginParamEdit(CAudioParam* param, uint32_t group, uint32_t element);
    virtual void endParamEdit(CAudioParam* param, uint32_t group, uint32_t element);
    // Sends what the base owes its clients from threads where nothing may be sent (none here). The connector
    // calls it, on the clients' side, before a client takes its messages or runs one of its own.
    virtual void sayOwedNotices() {}

    // The commands, bound by name; each reads its fields from the message reader.
    [[nodiscard]] virtual CError* onCreateUndoData();
    [[nodiscard]] virtual CError* onRemoveUndoData();
    [[nodiscard]] virtual CError* onSubmitUndoData();
    [[nodiscard]] virtual CError* onRequestUndoHistory();
    [[nodiscard]] virtual CError* onSetUndoHistoryPos();
    [[nodiscard]] virtual CError* onListenParam();
    [[nodiscard]] virtual CError* onUnlistenParam();
    [[nodiscard]] virtual CError* onChangeParam();
    [[nodiscard]] virtual CError* onResetParam();
    [[nodiscard]] virtual CError* onListenRegistry();
    [[nodiscard]] virtual CError* onUnlistenRegistry();
    [[nodiscard]] virtual CError* onSetCurrentProgram();
    [[nodiscard]] virtual CError* onRenamePreset();
    [[nodiscard]] virtual CError* onActivateFactoryPreset();
    [[nodiscard]] virtual CError* onActivatePreset();
    [[nodiscard]] virtual CError* onRequestPreset();
    [[nodiscard]] virtual CError* onRequestBank();
    [[nodiscard]] virtual CError* onSetDefaultPreset();
    [[nodiscard]] virtual CError* onActivateDefaultPreset();
    [[nodiscard]] virtual CError* onExchangeShadowPreset();
    [[nodiscard]] virtual CError* onUpdateShadowPreset();

    // Senders.
    void sendUndoHistory(uint32_t clientId);
    void sendParamInfo(uint32_t listenerId, const CAudioParamInfo* info, const SAudioParamChange* change);
    void sendParamUpdate(uint32_t listenerId, const SAudioParamChange& change);
    void sendRegistryUpdate(uint32_t listenerId, bool factoryList);
    // Hands a finished message to the connector for one client or all.
    void sendMessage(uint32_t clientId, CByteBuffer& message);

    // The registry of a registry listener id, or the error naming the id.
    [[nodiscard]] CError* getRegistry(uint32_t listenerId, CAudioParamRegistry*& out);
    // Reads a registry listener id and resolves it.
    [[nodiscard]] CError* readRegistryRequest(CAudioParamRegistry*& out);
    // Ends every gesture a record began: by parameter name, keys ascending.
    void endEditGestures(CAudioParamSnapshot& record);
    // Begins the gestures of elements first to end - 1 of one group not yet begun under the record.
    // Parameter lock held.
    void beginEditGestures(CAudioParamSnapshot& record, CAudioParam* param, int32_t group, int64_t first,
                           int64_t end);

    // What the connector holds while a message runs.
    platform::RecursiveMutex& messageLock() noexcept { return m_messageLock; }
    CMemoryReader& messageReader() noexcept { return m_reader; }

    CAudioParamCollector* getParamCollector() const noexcept { return m_collector; }
    CParamInterfaceBaseConnector* getConnector() const noexcept { return m_connector; }
    // Inspection.
    uint32_t openRecordCount();
    uint32_t paramListenerCount();
    uint32_t registryListenerCount();

private:
    // A registry command: the registry from the first field, then act reads the rest and calls it.
    template <class Act>
    CError* registryCommand(Act&& act);
    // A u32 field as an index: 0xFFFFFFFF is -1; fits is false for other values beyond i32.
    CError* readIndex(int32_t& out, bool& fits);

    CAudioParamCollector* m_collector = nullptr;
    CParamInterfaceBaseConnector* m_connector = nullptr;
    CMap<uint32_t, CAudioParamSnapshot*> m_openRecords;
    platform::RecursiveMutex m_messageLock;
    CMemoryReader m_reader;
    CMap<uint32_t, CParamListener> m_paramListeners;
    CMap<uint32_t, CRegistryListener> m_registryListeners;
};

} // namespace ulm

// The editor-side end of the parameter interface: editor objects listen to parameters and registries, change
// and reset values inside undo transactions, move through the undo history and drive programs, presets and
// banks through it. It allocates listener and undo ids, sends the commands through its connector (each runs on
// the base before the call returns) and hands every answer of the base to the listener its id names.
//
// Used on the editor thread only; answers run there with the message lock held by the connector.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/RecursiveMutex.h"

namespace ulm {

class CAudioPreset;
class CAudioPresetBank;
class CInputStream;
class CParamInterfaceClientConnector;
class CParamMessageWriter;
struct SAudioParamChange;

// Receives one parameter's declaration and values.
class CParamInterfaceParamListener : public CCheckedObject
{
public:
    // Reads the u32 has-info and, when set, the info record.
    [[nodiscard]] virtual CError* readParamInfo(CInputStream& in) = 0;
    // A change of the values; group 9999 is the whole parameter.
    virtual void onParamValues(const SAudioParamChange& change) = 0;
};

// Receives one registry's program and preset lists and the records it was asked for.
class CParamInterfaceRegistryListener : public CCheckedObject
{
public:
    // The listener id is known and the base holds the listener.
    virtual void onRegistryConnected() = 0;
    virtual void onRegistryUpdate(bool factoryList, const CString& registryId, const CPtrArray<CString>& names,
                                  uint32_t index);
    [[nodiscard]] virtual CError* onPresetData(uint32_t tag, const CAudioPreset& preset);
    [[nodiscard]] virtual CError* onBankData(uint32_t tag, const CAudioPresetBank& bank);
};

class CParamInterfaceClient : public CObject
{
public:
    CParamInterfaceClient();
    ~CParamInterfaceClient() override;
    static void setupClass(CClassRecord& record);

    // Resolves "client-connector" (required), attaches and asks for the undo history.
    [[nodiscard]] CError* init() override;
    // Unlistens everything at the base, then detaches from the connector.
    void deinit() override;

    // The answers of the base, bound by name.
    [[nodiscard]] virtual CError* onUpdateUndoHistory();
    [[nodiscard]] virtual CError* onUpdateParamInfo();
    [[nodiscard]] virtual CError* onUpdateParam();
    [[nodiscard]] virtual CError* onUpdateRegistry();
    [[nodiscard]] virtual CError* onRegistryData();

    // Commands.
    void requestUndoHistory();
    uint32_t listenParam(const CString& fullName, CParamInterfaceParamListener* listener);
    void unlistenParam(uint32_t listenerId);
    void changeParam(uint32_t listenerId, const SAudioParamChange& change, uint32_t undoId);
    void resetParam(uint32_t listenerId, uint32_t group, uint32_t element, uint32_t undoId, bool firstDefault);
    uint32_t createUndoData(const CString& label, bool mergeFlag, uint32_t mergeKey);
    void removeUndoData(uint32_t undoId);
    void submitUndoData(uint32_t undoId, const CString& label);
    void setUndoHistoryPos(uint32_t position);
    void listenRegistry(const CString& fullName, CParamInterfaceRegistryListener* listener, uint32_t& listenerId);
    void unlistenRegistry(uint32_t listenerId);
    void setCurrentProgram(uint32_t listenerId, uint32_t program);
    void renamePreset(uint32_t listenerId, uint32_t index, const CString& name);
    void activateFactoryPreset(uint32_t listenerId, uint32_t index);
    // True when the base ran it without error.
    bool activatePreset(uint32_t listenerId, const CAudioPreset& preset, uint32_t group);
    void requestPreset(uint32_t listenerId, uint32_t tag, bool factory, uint32_t index, uint32_t group);
    void requestBank(uint32_t listenerId, uint32_t tag, bool factory);
    void setDefaultPreset(uint32_t listenerId, const CAudioPreset& preset);
    void activateDefaultPreset(uint32_t listenerId);
    void exchangeShadowPreset(uint32_t listenerId);
    void updateShadowPreset(uint32_t listenerId);

    // The history as last announced: "Undo history start" and the entries' labels, and the position.
    const CPtrArray<CString>& getHistoryLabels() const noexcept { return m_historyLabels; }
    uint32_t getHistoryPosition() const noexcept { return m_historyPosition; }
    uint32_t getClientId() const noexcept { return m_clientId; }
    CParamInterfaceClientConnector* getConnector() const noexcept { return m_connector; }

    platform::RecursiveMutex& messageLock() noexcept { return m_messageLock; }
    CMemoryReader& messageReader() noexcept { return m_reader; }

protected:
    // Sends a finished command to the base; false when it did not arrive or failed there.
    bool send(CParamMessageWriter& message);
    // A command whose only field is a u32.
    void sendId(const char* command, uint32_t id);

private:
    template <class Listener>
    struct SRecord
    {
        CString name;
        Listener* listener = nullptr;
    };

    uint32_t nextId(uint32_t& counter) noexcept { return (m_clientId << 16) + ++counter; }
    // Reads a change record and hands it to the listener.
    CError* passChange(CParamInterfaceParamListener& listener);

    uint32_t m_clientId = 0;
    CParamInterfaceClientConnector* m_connector = nullptr;
    CPtrArray<CString> m_historyLabels;
    uint32_t m_historyPosition = 0;
    platform::RecursiveMutex m_messageLock;
    CMemoryReader m_reader;
    uint32_t m_undoCounter = 0;
    uint32_t m_paramCounter = 0;
    CMap<uint32_t, SRecord<CParamInterfaceParamListener>> m_paramListeners;
    uint32_t m_registryCounter = 0;
    CMap<uint32_t, SRecord<CParamInterfaceRegistryListener>> m_registryListeners;
};

} // namespace ulm

// The editor end of the audio interface ("audio:interface-client"): keeps the plug-in's channel counts and
// sample rate as the base last announced them (each change sent on as the client's event of the same name),
// subscribes the editor's visualisation exchange to sources or export slots and hands it what the base sends.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Other/CParamInterfaceClient.h"

namespace ulm {

class CAudioParamInfo;
class CInputStream;

// What receives the visualisation messages: the editor's visualisation exchange.
class CAudioInterfaceVizProcessor : public CCheckedObject
{
public:
    ~CAudioInterfaceVizProcessor() override = default;
    virtual void onStartViz() = 0;
    virtual void onStopViz() = 0;
    virtual void onClearClient() = 0;
    // The reader stands just after the command name.
    [[nodiscard]] virtual CError* readVizData(CInputStream& reader) = 0;
    [[nodiscard]] virtual CError* readExportSlotNames(CInputStream& reader) = 0;
};

class CAudioInterfaceClient : public CParamInterfaceClient
{
public:
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

    // Keeps the declaration and values of the group-names parameter for getGroupName.
    class CGroupNamesParamListener : public CParamInterfaceParamListener
    {
    public:
        explicit CGroupNamesParamListener(CAudioInterfaceClient* owner) noexcept : m_owner(owner) {}
        [[nodiscard]] CError* readParamInfo(CInputStream& in) override;
        void onParamValues(const SAudioParamChange& change) override;

    private:
        CAudioInterfaceClient* m_owner;
    };

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CAudioInterfaceClient();
    ~CAudioInterfaceClient() override;

    // The generic init, then the initial counts and the requests for the real ones.
    [[nodiscard]] CError* init() override;
    // Unlistens every visualisation listener (records stay), then the generic deinit.
    void deinit() override;

    [[nodiscard]] virtual CError* onClearClient();
    [[nodiscard]] virtual CError* onStartViz();
    [[nodiscard]] virtual CError* onStopViz();
    [[nodiscard]] virtual CError* onUpdateInternalChannelCount();
    [[nodiscard]] virtual CError* onUpdateGroupCount();
    [[nodiscard]] virtual CError* onUpdateIoChannelCounts();
    [[nodiscard]] virtual CError* onUpdateSampleRate();
    [[nodiscard]] virtual CError* onVizData();
    [[nodiscard]] virtual CError* onExportSlotNames();
    [[nodiscard]] virtual CError* onImportChannelLabels();

    // A source of this instance (kNoSlot) or of an export slot; the id for removeVizListener.
    uint32_t addVizListener(uint32_t exportSlot, const CString& sourceName);
    void removeVizListener(uint32_t listenerId);
    void requestVizData(double frameRate);
    void requestExportSlotNames();
    // The display name of channel group i: the group-names parameter's text of element i (the fallback values
    // past the stored ones); its decimal number (from 1) while no names are known.
    CString getGroupName(int32_t group) const;

    void setVizProcessor(CAudioInterfaceVizProcessor* processor) noexcept { m_vizProcessor = processor; }
    CAudioInterfaceVizProcessor* getVizProcessor() const noexcept { return m_vizProcessor; }

    uint32_t getInternalChannelCount() const noexcept { return m_internalChannels; }
    uint32_t getGroupCount() const noexcept { return m_groups; }
    uint32_t getInputChannelCount() const noexcept { return m_inputs; }
    uint32_t getOutputChannelCount() const noexcept { return m_outputs; }
    uint32_t getSidechainChannelCount() const noexcept { return m_sidechains; }
    double getSampleRate() const noexcept { return m_sampleRate; }
    uint32_t vizListenerCount() const noexcept { return m_vizListeners.count(); }

private:
    struct SVizListener
    {
        uint32_t exportSlot = kNoSlot;
        CString sourceName;
    };

    // Stores a count read from the message and sends the event of the command's name.
    CError* updateCount(uint32_t& count, const char* event);
    CError* announce(const char* event);

    uint32_t m_vizCounter = 0;
    CMap<uint32_t, SVizListener> m_vizListeners;
    CAudioInterfaceVizProcessor* m_vizProcessor = nullptr;
    uint32_t m_internalChannels = 2;
    uint32_t m_groups = 2;
    uint32_t m_inputs = 2;
    uint32_t m_outputs = 2;
    uint32_t m_sidechains = 0;
    double m_sampleRate = 44100.0;
    uint32_t m_sampleRateChange = 0;
    // The group-names parameter as the base last announced it.
    CAudioParamInfo* m_groupNamesInfo = nullptr;
    CAudioParamStorage m_groupNamesValues;
    CGroupNamesParamListener m_groupNamesListener{this};
};

} // namespace ulm

// The audio end of the editor interface ("audio:interface-base"): besides parameters, undo, presets and banks
// (the generic base) it answers the editors' questions about channel counts and the sample rate, subscribes
// them to visualisation sources or export slots, hands them the collected visualisation data and the names of
// the export slots, and forwards host edit gestures and label imports to the plug-in core (the data provider).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"
#include "Audio/CAudioVizCollector.h"
#include "Other/CParamInterfaceBase.h"

namespace ulm {

class CAudioParam;

// What the plug-in core tells the interface base; it registers itself with setDataProvider.
class CAudioInterfaceDataProvider : public CCheckedObject
{
public:
    ~CAudioInterfaceDataProvider() override = default;
    virtual int32_t getInternalChannelCount() = 0;
    virtual int32_t getGroupCount() = 0;
    virtual int32_t getInputChannelCount() = 0;
    virtual int32_t getOutputChannelCount() = 0;
    virtual int32_t getSidechainChannelCount() = 0;
    virtual double getSampleRate() = 0;
    virtual void beginParamEdit(CAudioParam* param, int32_t group, int32_t element) = 0;
    virtual void endParamEdit(CAudioParam* param, int32_t group, int32_t element) = 0;
    virtual void importChannelLabels() = 0;
};

class CAudioInterfaceBase : public CParamInterfaceBase
{
public:
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
    static constexpr double kDefaultFrameRate = 40.0;

    // Sends "export-slot-names" to every client when the collector announces a change of the names.
    class CExportSlotNameListener : public COwnedUpdateListener<CAudioInterfaceBase>
    {
    public:
        using COwnedUpdateListener::COwnedUpdateListener;
        ~CExportSlotNameListener() override { detach(); }
        void onUpdate(const SUpdateInfo* info) override;
    };

    // One "listen-viz": an export slot with a source name, or (no slot) a source of this instance.
    struct SVizListener
    {
        CAudioInterfaceBase* base = nullptr;
        uint32_t exportSlot = kNoSlot;
        CString sourceName;
        CAudioVizCollector::SSource* source = nullptr;
        uint32_t id = 0;
    };

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CAudioInterfaceBase();
    ~CAudioInterfaceBase() override;

    // The generic init, then the collector named by "viz-collector" and the export-slot name listener.
    [[nodiscard]] CError* init() override;
    // Undoes every visualisation subscription (records stay), then the generic deinit.
    void deinit() override;

    void setDataProvider(CAudioInterfaceDataProvider* provider) noexcept { m_provider = provider; }
    CAudioInterfaceDataProvider* getDataProvider() const noexcept { return m_provider; }
    CAudioVizCollector* getVizCollector() const noexcept { return m_vizCollector; }

    // Host edit gestures go to the provider unchanged.
    void beginParamEdit(CAudioParam* param, uint32_t group, uint32_t element) override;
    void endParamEdit(CAudioParam* param, uint32_t group, uint32_t element) override;

    [[nodiscard]] virtual CError* onListenViz();
    [[nodiscard]] virtual CError* onUnlistenViz();
    [[nodiscard]] virtual CError* onRequestVizData();
    [[nodiscard]] virtual CError* onRequestExportSlotNames();
    [[nodiscard]] virtual CError* onRequestInternalChannelCount();
    [[nodiscard]] virtual CError* onRequestGroupCount();
    [[nodiscard]] virtual CError* onRequestIoChannelCounts();
    [[nodiscard]] virtual CError* onRequestSampleRate();
    [[nodiscard]] virtual CError* onImportChannelLabels();

    void sendClearClient();
    void sendStartViz(uint32_t clientId);
    void sendStopViz(uint32_t clientId);

    // What a start or a stop of processing tells every client. The host may start and stop on any thread, its
    // processing thread included, where no message may be built or queued: the start or stop only records what
    // it owes (no heap call, no lock), and the clients' side says it (sayOwedNotices) before a client takes its
    // messages or runs one of its own. Starts and stops alternate, so the last two say all that the ones before
    // them did: older ones are not kept.
    enum ENotice : uint32_t
    {
        kNoticeStartViz = 1,
        kNoticeStopViz = 2,
        kNoticeClearClient = 4,
    };
    void oweNotices(uint32_t notices) noexcept;
    // A channel layout taken on an audio thread: the counts are said with the owed notices, read then.
    void oweIOChannelCounts() noexcept { m_ioCountsOwed.store(true, std::memory_order_release); }
    // Sends the owed notices to all clients, in the order owed; not on an audio thread.
    void sayOwedNotices() override;
    void sendInternalChannelCount(uint32_t clientId);
    void sendGroupCount(uint32_t clientId);
    void sendIOChannelCounts(uint32_t clientId);
    // Counts the change under the message lock, so an older rate never overtakes a newer one.
    void sendSampleRate(uint32_t clientId);
    void sendExportSlotNames(uint32_t clientId);

    // Inspection.
    uint32_t vizListenerCount();

private:
    // A request's frame rate as the reply builder may use it.
    static double usableFrameRate(double rate) noexcept;
    void undoRegistration(SVizListener& record);
    void sendCount(const char* command, uint32_t clientId, int32_t value);

    CAudioInterfaceDataProvider* m_provider = nullptr;
    CAudioVizCollector* m_vizCollector = nullptr;
    CMap<uint32_t, SVizListener> m_vizListeners;
    CExportSlotNameListener* m_exportSlotListener = nullptr;
    uint32_t m_sampleRateChange = 0;
    // Up to two sets of ENotice, the older in the low bits, and their count above them.
    std::atomic<uint32_t> m_owedNotices{0};
    std::atomic<bool> m_ioCountsOwed{false};
    // Held while owed notices are taken and queued: a second sayer waits, so none of its messages overtakes them.
    std::mutex m_owedLock;
};

} // namespace ulm

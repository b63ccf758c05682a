// "ui:viz-exchange": the editor's hub of visualisation data. On every tick of its timer child (made from
// "timer-tag" at "fps") it measures the tick rate, smooths it and asks the audio side, through the interface
// client named by "interface-client", for the packets collected since the last request, quoting the rate so
// that the audio side can pace them. Each reply is read at once: packets whose time the reply's stream time has
// reached go to the listeners of their source name, later ones are held (in time order) until a reply's stream
// time reaches them. A listener that gets no packet for ceil("inactive-timeout" x fps) ticks (0.5 s when the
// timeout is below 0.01) is reset once.
//
//     <ui:viz-exchange name="viz-exchange" timer-tag="ui:update-timer" fps="40" inactive-timeout="1.0"
//                      interface-client="^interface-client"/>
//
// The static drawSpectrum and drawHistory turn one channel's level history of a graph into curve draw records
// and paint them with the half-second grid.
//
// Replies come from the audio side: a non-finite stream time fails the read, a packet with a non-finite time
// is dropped, and at most kMaxHeldPackets wait, so a stream time that jumps back cannot grow memory without end.
// Editor thread only.
#pragma once

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CGraphPainter.h"

namespace ulm {

class CAudioVizData;
class CBrush;
class CColor;
class CPaintContext;
class CView;

// What receives packets of one source: the level-meter listeners.
class CVizListener
{
public:
    virtual ~CVizListener() = default;
    // The source went quiet or the audio side cleared its data.
    virtual void reset() = 0;
    // One packet of the source; it lives for the call only.
    virtual void onVizPacket(const CString& sourceName, const CAudioVizData& packet) = 0;
};

// One channel's level history of a graph. The graph stores value pairs under their packet times and sets
// period and shift; drawSpectrum writes the rest.
struct SVizGraphHistory
{
    struct STriple
    {
        int32_t band = 0;
        double first = 0.0;
        double second = 0.0;
    };

    int32_t width = 0;    // whole pixels at the last curve build
    double period = 1.0;  // seconds shown across the width
    double shift = 0.0;   // seconds the right edge lags the time given to the build
    double phase = 0.0;   // pixel phase of the half-second grid
    double lastTime = 0.0;
    bool resized = false; // the width changed at a build
    CMap<double, CArray<STriple, 2>> samples;
    CArray<CGraphPoint, 4> fillUpper;
    CArray<CGraphPoint, 4> fillLower;
    int32_t fillCount = 0;
    CArray<CGraphPoint, 4> lineUpper;
    CArray<CGraphPoint, 4> lineLower;
    int32_t lineCount = 0;
    CGraphDrawRecord records[3];
    int32_t recordCount = 0;
};

class CVizExchange : public CObject, public CAudioInterfaceVizProcessor
{
public:
    using CObject::operator new;
    using CObject::operator delete;

    static constexpr int32_t kAnyFilter = -1;
    static constexpr uint32_t kNoListenerId = 0xFFFFFFFFu;
    // Packets waiting for the stream time; later ones are dropped.
    static constexpr uint32_t kMaxHeldPackets = 4096;
    static constexpr double kMaxRequestRate = 144.0;

    struct SListenerRecord
    {
        CVizListener* listener = nullptr; // not owned
        uint32_t listenerId = kNoListenerId;
        int32_t exportSlot = kAnyFilter;
        int32_t group = kAnyFilter;
        int32_t band = kAnyFilter;
        uint32_t idleTicks = 0;
        // Set while no packet came since the last reset (or since registration): no reset is due.
        bool notified = true;
    };
    using CListenerSet = CMap<CVizListener*, SListenerRecord>;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CVizExchange();
    ~CVizExchange() override;

    // Primes the rates, binds the client, becomes its visualisation processor and asks for the export names.
    [[nodiscard]] CError* init() override;
    // Leaves the client and unlistens every registration.
    void deinit() override;

    // "fps": the rate (at least 1), the inactivity limit, and the timer child created or re-rated.
    [[nodiscard]] virtual CError* attrFps(CAttribute& value);
    // One tick: inactivity counted, the rate measured and smoothed, one request sent.
    [[nodiscard]] virtual CError* onOnTimer();

    // The client's visualisation messages.
    void onStartViz() override;
    void onStopViz() override;
    // Held packets dropped, every listener reset.
    void onClearClient() override;
    [[nodiscard]] CError* readVizData(CInputStream& reader) override;
    [[nodiscard]] CError* readExportSlotNames(CInputStream& reader) override;

    // One audio-side registration per listener and name; a second one of the same pair is ignored. Filters of
    // kAnyFilter (0xFFFFFFFF) match everything; exportSlot kAnyFilter is this instance's own source.
    void addVizListener(CVizListener* listener, const CString& sourceName, uint32_t exportSlot, uint32_t group,
                        uint32_t band);
    void removeVizListener(CVizListener* listener, const CString& sourceName);
    // Delivers one packet to the listeners of the name whose filters pass.
    void dispatchPacket(const CString& sourceName, const CAudioVizData& packet);

    // Builds up to three curve records of a history in the view's rectangle (window pixels): the fill (fill
    // mode not 0: 1 towards the top, others towards the bottom, two-sided around the middle) resampled to one
    // point per pixel column, and the line (two lines when two-sided) with the brush. time minus the history's
    // shift falls on the right edge; the curve scrolls in whole pixels.
    static void drawSpectrum(SVizGraphHistory& history, const CView& view, bool twoSided, const CBrush* brush,
                             const CColor* lineColor, uint32_t lineTone, int32_t fillMode, const CColor* fillColor,
                             uint32_t fillTone, double time, double lineOpacity, double fillOpacity);
    // With a grid colour, opaque one-pixel lines every half second from the history's phase; then the records.
    static void drawHistory(SVizGraphHistory& history, const CView& view, CPaintContext& context,
                            const CColor* gridColor, uint32_t tone);

    bool isRunning() const noexcept { return m_running; }
    double getNominalFps() const noexcept { return m_nominalFps; }
    double getRate() const noexcept { return m_rate; }
    int32_t getInactivityLimit() const noexcept { return m_inactivityLimit; }
    CObject* getTimer() const noexcept { return m_timer; }
    const CMap<uint32_t, CString>& getExportSlotNames() const noexcept { return m_exportSlotNames; }
    const CMap<CString, CListenerSet>& getSources() const noexcept { return m_sources; }
    uint32_t heldPacketCount() const noexcept { return m_heldCount; }

private:
    struct SHeldPacket
    {
        CString sourceName;
        CAudioVizData* packet = nullptr; // owned
    };
    using CHeldList = CArray<SHeldPacket, 4>;

    // Calls reset on the listeners collected, each only while it is still registered.
    void resetListeners(const CArray<CVizListener*, 8>& listeners);
    bool isRegistered(const CVizListener* listener) const;
    void releaseHeld(CHeldList& list) noexcept;
    void clearHeld() noexcept;

    bool m_running = false;
    CTarget<CAudioInterfaceClient*> m_client;
    double m_nominalFps = 1.0;
    double m_periodStage1 = 0.0;
    double m_periodStage2 = 0.0;
    double m_rate = 0.0;
    uint64_t m_lastTick = 0;
    CObject* m_timer = nullptr;
    CMap<uint32_t, CString> m_exportSlotNames;
    CMap<CString, CListenerSet> m_sources;
    int32_t m_inactivityLimit = 0;
    CMap<double, CHeldList> m_held;
    uint32_t m_heldCount = 0;
};

} // namespace ulm

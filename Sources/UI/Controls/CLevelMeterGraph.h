// "ui:level-meter-graph": a level history that scrolls from right to left over the last "graph-period" seconds:
// the gain-reduction curve, or with "is-waveform" a mirrored envelope around the middle. Each level-meter
// listener child feeds one history (packet time -> samples {band, a, b}, a and b the positions of the levels in
// the "min-max" range); every render tick the graph puts the newest data at its right edge and the exchange turns
// each history into a curve over the half-second grid.
//
//     <ui:level-meter-graph name="graph" combo-mode="min" combo-mode-peak="max" min-max="^gr-range"
//         is-waveform="false" fill-mode="" graph-period="4.0" graph-period-shift="0.06" brush-size="1.5"
//         ruler-timeline-values="^time-values" export-gain="value-at-cursor.label-db"
//         export-time="value-at-cursor.label-sec">
//       <ui:level-meter-listener name="level-meter-listener" viz-name="plugin.modMain.modMeterGR" .../>
//       <ui:graph-log-lines .../>
//     </ui:level-meter-graph>
//
// Time base: the data's packet times are mapped onto the window's frame clock by an offset that is kept while
// the two run together and taken anew when they drift apart by more than the tolerance ("graph-period-shift"
// while data flows, 0.5 s once it has paused), so the curve scrolls smoothly. 0.25 s after the last update the
// graph goes idle and draws nothing, unless a listener is frozen, which holds the curve still.
//
// Hovering writes the level and the time under the pointer into the "title" of the objects named by
// "export-gain" and "export-time" and shows them; leaving hides them. The time axis labels ("0.0", "-0.5", ...
// down to minus the period) go to the value list "ruler-timeline-values". Editor thread, except paint.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CVizExchange.h"

namespace ulm {

class CBrush;
class CColor;
class CMinMax;
class CValueList;

class CLevelMeterGraph : public CLevelMeterBase
{
public:
    // No update for this long (frame clock) ends the drawing.
    static constexpr double kIdleAfter = 0.25;
    // The resynchronisation tolerance once data has paused for longer than the period shift.
    static constexpr double kPausedTolerance = 0.5;
    // Time labels at most: a period from the description far beyond any display would otherwise fill memory.
    static constexpr int32_t kMaxTimeLabels = 4096;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CLevelMeterGraph();
    ~CLevelMeterGraph() override;

    // The base, the references, the read-once attributes, the time labels and the colour slots.
    [[nodiscard]] CError* init() override;
    // The base, the render ticks, the range and one history per listener.
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseMove(CAttributeMap& arguments) override;
    // Every history is marked changed after a new layout.
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    void paint(CPaintContext& context) override;
    // The time base, the brush and colours, and the curves of every history.
    bool preparePaint() override;

    void onListenerLevels(int32_t listenerIndex, int32_t band, double time) override;
    void onListenerRawData(int32_t listenerIndex, int32_t band, double time, double raw1, double raw2) override;

    [[nodiscard]] virtual CError* attrFillMode(CAttribute& value);
    [[nodiscard]] virtual CError* attrGraphPeriod(CAttribute& value);
    [[nodiscard]] virtual CError* attrGraphPeriodShift(CAttribute& value);
    // Both invalidate the view; the render ticks ("update-timer") only while the graph is active.
    [[nodiscard]] virtual CError* onMinMaxUpdate();
    [[nodiscard]] virtual CError* onUpdateTimer();

    // The labels of the time axis for a period: "0.0", "-0.5", ... down to minus the period.
    static CPtrArray<CString> timeLabels(double period);

    bool isActive() const noexcept { return m_active; }
    bool isWaveform() const noexcept { return m_isWaveform; }
    int32_t getFillMode() const noexcept { return m_fillMode; }
    double getPeriod() const noexcept { return m_period; }
    double getPeriodShift() const noexcept { return m_periodShift; }
    double getDisplayTime() const noexcept { return m_displayTime; }
    double getTimeOffset() const noexcept { return m_timeOffset; }
    double getLastReceive() const noexcept { return m_lastReceive; }
    const CBrush* getBrush() const noexcept { return m_brush; }
    const CArray<double, 8>& getLastTimes() const noexcept { return m_lastTimes; }
    const CPtrArray<SVizGraphHistory>& getHistories() const noexcept { return m_histories; }

private:
    // Stores a sample of listener i, or resets its history for a band below 0.
    void store(int32_t listenerIndex, int32_t band, double time, double a, double b);
    // Period and shift into every history; a history whose values change is marked changed.
    void pushPeriod();
    [[nodiscard]] CError* writeTimeLabels();
    // Seconds on the clock the window stamps its frames with.
    double clockNow() const;
    // Where value lies in the range, 0 at min and 1 at max, shaped by its power; 0 without a range.
    double rangeFraction(double value);

    CArray<double, 8> m_lastTimes;
    double m_brushSize = 0.0;
    const CBrush* m_brush = nullptr;     // the shared cache's, looked up before each paint
    const CColor* m_gridColor = nullptr; // the palette's, looked up before each paint
    const CColor* m_firstColor = nullptr;
    const CColor* m_otherColor = nullptr;
    CTarget<CObject*> m_exportGain;
    CTarget<CObject*> m_exportTime;
    int32_t m_fillMode = 0;
    double m_period = 0.0;
    double m_periodShift = 0.0;
    bool m_active = false;
    double m_lastReceive = 0.0;
    bool m_isWaveform = false;
    CTarget<CMinMax*> m_minMax;
    CTarget<CValueList*> m_timelineValues;
    double m_displayTime = 0.0;
    double m_timeOffset = 0.0;
    CPtrArray<SVizGraphHistory> m_histories;
};

} // namespace ulm

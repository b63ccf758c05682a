// "ui:level-meter": the bar level meter. One column of lamps per displayed channel (or band, with
// "is-multiband-display"), lit from the bar's origin up to the level, with optional peak markers, threshold lines,
// red and yellow zones, and a density display that shows how long the level dwelt at each height.
//
//     <ui:level-meter name="meter-in" combo-mode="rms" combo-mode-peak="max" is-vertical="true" lamp-size="4"
//         min-max="^meter-min-max-in" ruler-scale="^ruler-in" ruler-channels="^ruler-ch" zone-yellow="0"
//         zone-red="18" is-peak-shown="true" is-update-ruler-scale="true" target-knob="^threshold">
//       <ui:level-meter-listener name="level-meter-listener" viz-name="plugin.modMain.modMeterIn" .../>
//       <ui:ui-param name="ui-param-peaktime" .../>
//     </ui:level-meter>
//
// The range comes from the "min-max" object; levels map to pixels through the scale of the "ruler-scale" ruler,
// so that lamps line up with its marks. Outside density mode the bars read the listeners when a frame is
// prepared; in density mode each level report feeds a per-lamp histogram that fades by a decade every peak time.
//
// While the base holds thresholds, mouse gestures go to the knob "<target-knob>.knob-base" (or the knob at
// "target-knob" itself), marked as coming from a meter of this orientation; a drag that ends puts the pointer
// back onto the active threshold's line.
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/CLevelMeterBase.h"

namespace ulm {

class CColor;
class CImageLayer;
class CPaintContext;
class CKnob;
class CMinMax;
class CRuler;
struct SLayerDrawRecord;

// One entry of a frame's draw list: a clipped blit of a pre-rendered image, or a plain fill without a layer.
struct CLevelMeterDrawRecord
{
    double opacity = 0.0;
    double clipX = 0.0;
    double clipY = 0.0;
    double clipWidth = 0.0;
    double clipHeight = 0.0;
    int32_t x = 0;
    int32_t y = 0;
    CImageLayer* layer = nullptr;              // not owned
    const CColor* colour = nullptr;            // not owned
    SLayerDrawRecord* preparedImage = nullptr; // the window's, not owned
    bool ownClip = false;
};

class CLevelMeter : public CLevelMeterBase
{
public:
    using CLevelList = CArray<double, 8>;

    // Lamps a level run may reach beyond either end: what lies further out is never lit, so positions are held
    // here, which keeps far-out levels from the audio side inside integer range.
    static constexpr int32_t kLampMargin = 1;

    // A run of lamps with fractional ends: lamp first lit by firstCover, lamp last by lastCover, those between
    // fully.
    struct SSpanLamps
    {
        int32_t first = 0;
        double firstCover = 0.0;
        int32_t last = 0;
        double lastCover = 0.0;
    };

    struct SLampColor
    {
        double red = 0.0;
        double green = 0.0;
        double blue = 0.0;
    };

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CLevelMeter();
    ~CLevelMeter() override;

    // The base, the ruler targets, the read-once attributes, the density state, the image layers, the colour
    // slot names.
    [[nodiscard]] CError* init() override;
    // The base, then the range holder and the range.
    [[nodiscard]] CError* initChilds() override;

    // Forwarded to the target knob.
    [[nodiscard]] CError* onMouseEnter() override;
    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseMove(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePressR(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseRelease(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseReleaseR(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseCancel() override;
    [[nodiscard]] CError* onMouseCancelR() override;
    [[nodiscard]] CError* onMouseWheel(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseXbuttonRelease(CAttributeMap& arguments) override;

    // "ui-param-peaktime", "ui-param-zone-red", "ui-param-zone-yellow"; the others to the base.
    void attachUIParam(CUIParam* uiParam) override;
    [[nodiscard]] CError* onUIParamChanged(CUIParam* uiParam) override;
    // The base's, then a repaint.
    [[nodiscard]] CError* updateChannels() override;

    // Level reports: bands with "is-multiband-display", channels without; both only in density mode.
    void onListenerUpdate(int32_t listenerIndex, int32_t band, double time) override;
    void onListenerLevels(int32_t listenerIndex, int32_t channel, double time) override;

    [[nodiscard]] virtual CError* attrIsDensityMode(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsFlat(CAttribute& value);
    // The range again, the channels, a new layout.
    [[nodiscard]] virtual CError* onMinMaxUpdate();
    // "is-hidden" of the channel ruler.
    [[nodiscard]] virtual CError* onShowRulerChannels(CAttributeMap& arguments);

    // ---- Drawing (CLevelMeterDrawLayout.cpp, CLevelMeterDrawImages.cpp, CLevelMeterDrawList.cpp)

    // The view's layout, then a new lamp layout at the next frame (at once, with the rulers, when the meter
    // sets the value ruler's extents).
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    // Colours after a palette change, the layout when dirty (errors are logged, the old geometry stays), then
    // the frame's draw list with its clip regions and prepared images; false when there is nothing to draw.
    bool preparePaint() override;
    // The draw list in order: each image in its clip region, each fill in its own.
    void paint(CPaintContext& context) override;
    // The base's, then new lamp colours and bar images at the next frame.
    [[nodiscard]] CError* onDynamicPaletteUpdated() override;

    // Lamps, channel rulers, colours; stops at the first error.
    [[nodiscard]] CError* updateLayout();
    // Lamp pitch, columns, masks, lamp count and the value ruler's extents.
    [[nodiscard]] CError* updateLamps();
    // Channels (bands with "is-multiband-display") of the first listener; 1 with "is-minimal".
    int32_t countColumns() const;
    // Column count, width and wide-column flags for a cross size of crossSize pixels.
    void layoutColumns(double crossSize, bool noMargin);
    // The grey lamp mask [variant] of width (across) x pitch (along); variant 0 also builds the wider one and
    // the bar images when its size changed.
    [[nodiscard]] CError* buildLampMasks(int32_t width, int32_t pitch, int32_t variant);
    // One colour per lamp from the zones, then the bar images.
    [[nodiscard]] CError* buildLampColors();
    // The whole coloured column [variant]: every lamp mask tinted with its lamp's colour.
    [[nodiscard]] CError* buildBarImages(int32_t variant);
    // Extents, label size and titles of the channel ruler and the correlation-frequency ruler.
    [[nodiscard]] CError* updateChannelRulers();
    // A new column count: the layout is redone, with the rulers in the next layout pass when the meter sets them.
    void requestColumnLayout();
    void buildDrawList();
    void addBar(int32_t column, bool active, int32_t source, double level);
    void addLevelBar(int32_t column, double level);
    void addLampRun(int32_t column, int32_t from, int32_t to, double brightness);
    void addPeakMarker(int32_t column, double peak);
    void addThresholdMarker(int32_t column);
    // Top-left pixel of lamp k of a column: relative to the view, or in the window with absolute.
    void getLampPosition(int32_t column, int32_t lamp, bool absolute, int32_t& x, int32_t& y) const;
    // The colour index of lamp i, mirrored about lamp zeroLamp with "is-mirrored-zones".
    int32_t getZoneColorIndex(int32_t zeroLamp, int32_t lamp) const;

    int32_t getDrawCount() const noexcept { return m_drawCount; }
    const CLevelMeterDrawRecord& getDrawRecord(int32_t i) const noexcept { return *m_drawList[i]; }
    const CArray<SLampColor, 8>& getLampColors() const noexcept { return m_lampColors; }
    int32_t getColumnCount() const noexcept { return m_columnCount; }
    int32_t getColumnWidth() const noexcept { return m_columnWidth; }
    bool isWideColumn(int32_t column) const noexcept
    {
        return column >= 0 && column < m_wideColumns.count() && m_wideColumns[column] != 0;
    }
    int32_t getPartialLampSize() const noexcept { return m_partialLampSize; }
    int32_t getFirstLampOffset() const noexcept { return m_firstLampOffset; }
    int32_t getLampPitch() const noexcept { return m_isVertical ? m_lampMaskHeight : m_lampMaskWidth; }
    double getRedFraction() const noexcept { return m_redFraction; }

    // Range min and span from the range holder; the zero position; in density mode the histograms go.
    void updateRange();
    // Maps two levels to lamps through the value ruler's scale: false (and nothing mapped) without a value ruler,
    // without a lamp pitch or for a level that has no position.
    bool getSpanLamps(double value, double other, SSpanLamps& out);
    // Fades the channel's histogram by its last time step and, when active, adds the sweep from its previous level
    // to level.
    void updateDensity(int32_t channel, bool active, double level);
    // The time step of a channel's report; time < 0 is the frame time.
    void updateChannelTime(int32_t channel, double time);
    // Drops the time steps, last times, previous levels and histograms, and repaints.
    void resetDensity();

    bool isDensityMode() const noexcept { return m_isDensityMode; }
    bool isFlat() const noexcept { return m_isFlat; }
    bool isVertical() const noexcept { return m_isVertical; }
    bool growsForward() const noexcept { return m_growsForward; }
    bool isRangeValid() const noexcept { return m_isRangeValid; }
    bool isLayoutDirty() const noexcept { return m_isLayoutDirty; }
    bool isLeftDragged() const noexcept { return m_leftDragged; }
    bool isRightDragged() const noexcept { return m_rightDragged; }
    double getRangeMin() const noexcept { return m_rangeMin; }
    double getRangeSpan() const noexcept { return m_rangeSpan; }
    double getZeroFraction() const noexcept { return m_zeroFraction; }
    double getPeakTime() const noexcept { return m_peakTime; }
    double getZoneRed() const noexcept { return m_zoneRed; }
    double getZoneYellow() const noexcept { return m_zoneYellow; }
    int32_t getLampCount() const noexcept { return m_lampCount; }
    const CLevelList& getTimeSteps() const noexcept { return m_timeSteps; }
    const CLevelList& getLastTimes() const noexcept { return m_lastTimes; }
    const CLevelList& getPreviousLevels() const noexcept { return m_previousLevels; }
    const CPtrArray<CLevelList>& getHistograms() const noexcept { return m_histograms; }
    CImageLayer* getLampMask(int32_t variant) const noexcept { return m_lampMasks[variant & 1]; }
    CImageLayer* getBarImage(int32_t variant) const noexcept { return m_barImages[variant & 1]; }
    // The knob that takes the gestures now: only while there are thresholds.
    CKnob* findTargetKnob();

protected:
    // The level of a report and whether its source has data.
    void takeLevel(int32_t listenerIndex, int32_t index, double time, bool multiband);
    // Clears the listeners' levels and the density state.
    void restartLevels();
    // Marks the view's area changed and queues it in the layout network.
    void queueLayout();
    // The view's length along the axis and its size across, window pixels.
    double axisLength() const;
    double crossSize() const;
    // The fraction of a level along the range (inverted with "is-inverted"); -0.0001 without a valid range.
    double levelFraction(double level) const;
    // This meter or a view above it is disabled.
    bool isDisabledAbove() const;
    // A record appended to the frame's list (records are kept between frames); null when the pool is empty.
    CLevelMeterDrawRecord* addRecord();
    // Moves the pointer onto the active threshold's line.
    void movePointerToThreshold();
    // The knob's handler result, passed on with this meter's location.
    CError* passKnobError(CError* error);

    CLevelList m_timeSteps;
    CLevelList m_lastTimes;
    CLevelList m_previousLevels;
    CPtrArray<CLevelList> m_histograms;
    CPtrArray<CLevelMeterDrawRecord> m_drawList;
    int32_t m_drawCount = 0;
    CArray<int32_t, 8> m_clipSlotIds;
    bool m_growsForward = false;
    bool m_isDensityMode = false;
    bool m_leftDragged = false;
    bool m_rightDragged = false;
    bool m_isFlat = false;
    bool m_isHalfLampMargin = false;
    bool m_isMinimal = false;
    bool m_isRangeValid = false;
    bool m_isMirroredZones = false;
    bool m_isPeakShown = false;
    bool m_isUpdateRulerScale = false;
    bool m_isVertical = false;
    // Set by zone and style changes and view-area updates; the next frame lays the lamps out again.
    bool m_isLayoutDirty = false;
    int32_t m_firstLampOffset = 0;
    CImageLayer* m_lampMasks[2] = {nullptr, nullptr};
    CArray<int32_t, 8> m_wideColumns;
    CImageLayer* m_barImages[2] = {nullptr, nullptr};
    int32_t m_lampMaskWidth = 0;
    int32_t m_lampMaskHeight = 0;
    double m_colourRevision = 0.0;
    // Grows with every palette change; the colours are rebuilt when m_colourRevision falls behind.
    double m_paletteRevision = 1.0;
    int32_t m_columnCount = 0;
    int32_t m_columnWidth = 0;
    CTarget<CMinMax*> m_minMax;
    double m_rangeMin = 0.0;
    double m_rangeSpan = -1.0;
    double m_zeroFraction = 0.0;
    double m_redFraction = 0.0;
    double m_yellowFraction = 0.0;
    int32_t m_lampCount = 1;
    double m_peakTime = 1.0;
    int32_t m_partialLampSize = 0;
    CTarget<CRuler*> m_rulerChannels;
    CTarget<CRuler*> m_rulerCorrFreqs;
    double m_rulerLabelSize = 0.0;
    CTarget<CRuler*> m_rulerScale;
    CUIParam* m_peakTimeParam = nullptr;   // a child, not owned
    CUIParam* m_zoneRedParam = nullptr;    // a child, not owned
    CUIParam* m_zoneYellowParam = nullptr; // a child, not owned
    CArray<SLampColor, 8> m_lampColors;
    double m_zoneRed = 0.0;
    double m_zoneYellow = 0.0;

private:
    void releaseImages();
};

} // namespace ulm

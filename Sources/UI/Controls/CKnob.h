// "ui:knob": the rotary knob bound to one element of a parameter through its child UI parameter "ui-param"; every
// edit goes through the child controller ".ui-param-controller" as one undo step. This unit holds the knob's
// state and binding: the shown value, the disabled rule, the range captions, "adjust-value" (a correction in
// display units, all shown groups when the show-all-channels bridge is on), the hover glow (0.15 s each way,
// animated on the window's "render") and the value-label ring shown while the pointer is over the knob or its
// readout. Its gestures (CKnobGestures.cpp) and drawing (CKnobDrawing.cpp) have units of their own. Editor thread
// only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "Other/CColor.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace ulm {

class CColorSwatch;
class CGlobalSettings;
class CKnobLabels;
class CMultiChangeDisplay;
class CUIParamController;
class CValueList;

// The groups an edit covers and their display values, parallel in groups and values; distinctGroups lists each
// group once (empty for an edit of the current group only).
struct SKnobEditValues
{
    CSmallArray<int32_t> distinctGroups;
    CArray<int32_t> groups;
    CArray<double> values;
};

class CKnob : public CView, public CUIParamUpdateHandler
{
public:
    using CView::operator new;
    using CView::operator delete;

    CKnob();
    ~CKnob() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    // ---- Gestures (CKnobGestures.cpp). A level meter forwards its pointer events here with
    // "is-from-level-meter", "is-level-meter-vertical" and "is-level-meter-inverse" added.
    [[nodiscard]] CError* onMouseEnter() override;
    [[nodiscard]] CError* onMouseExit() override;
    // Hovered while the pointer is within the outer radius, a drag runs or a level meter forwards the event;
    // during a drag one step of it.
    [[nodiscard]] CError* onMouseMove(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePress(CAttributeMap& arguments) override;
    // As the left press, with the linked knobs following.
    [[nodiscard]] CError* onMousePressR(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseRelease(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseReleaseR(CAttributeMap& arguments) override;
    // A release over another view (the window cancels the press) ends the drag as a release does.
    [[nodiscard]] CError* onMouseCancel() override;
    [[nodiscard]] CError* onMouseCancelR() override;
    [[nodiscard]] CError* onMouseWheel(CAttributeMap& arguments) override;

    // The knobs named by "linked-knob" (each name + ".knob-base" from the parent, never this knob), once.
    void resolveLinkedKnobs();
    // Begins this knob's part of a gesture: a reset on a double-click, else a radial drag on the ring (when the
    // user chose radial knobs) or a linear one, following the leader's controller when a leader is given.
    void startDrag(bool inner, bool doubleClick, bool alt, CKnob* leader, bool fromMeter, bool meterVertical,
                   double x, double y);
    // Starts (link) or ends (not link) the linked knobs' drags.
    void updateLinkedDrag(bool link, bool doubleClick, bool alt, double x, double y);
    // Ends the gesture; the pointer comes back where it was relative to the knob, also when the knob moved.
    void endDrag();
    [[nodiscard]] CError* showMultiChangeDisplay(bool alt);
    [[nodiscard]] CError* updateMultiChangeDisplay();
    // The active group's change in display units since the drag started; 0 when it is not among both sets.
    double getActiveGroupDelta();
    // Every group of the start values moved by delta display units, inside the open gesture.
    void applyDeltaToStart(double delta);
    void setValueFromAngle(double x, double y);
    // The value of a point's angle a (0 left, 0.25 up, 0.5 right, 0.75 down) on a travel running clockwise from
    // zoneStart to zoneEnd; the dead zone between them goes to the nearer end.
    static double radialValue(double a, double zoneStart, double zoneEnd) noexcept;
    // radialValue of a point in view coordinates, around the pixel centre.
    double radialValueAt(double x, double y) const noexcept;

    // ---- Drawing (CKnobDrawing.cpp).
    // The image position, pixel centre and radii, the zero mark, the image kind and its ranges.
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    bool preparePaint() override;
    void paint(CPaintContext& context) override;
    // A named range of the image set as (first, last); the empty name is the view's current range. (0, -1)
    // without an image set or range.
    void getImageRange(const CString& name, int32_t& first, int32_t& last) const;
    // Makes slot i a raw colour of the view's colour set.
    void setRawColorSlot(CViewColors* colors, int32_t i, CColor* colour);

    enum EImageKind : int32_t
    {
        kKindFrameStrip = 1,
        kKindLayered = 2,
        kKindPointer = 4
    };
    enum ERange : int32_t
    {
        kRangeBase = 0,
        kRangeIndicator,
        kRangeLED,
        kRangeColor,
        kRangeColorHover,
        kRangeHairlines,
        kRangeHairlineZero,
        kRangeKnobPointer,
        kRangeKnobLight,
        kRangeKnobTeeth,
        kRangeKnobStatic,
        kRangeKnobStaticColor,
        kRangeCount
    };
    // One layer paint draws, at a window pixel position.
    struct SLayer
    {
        int32_t x = 0;
        int32_t y = 0;
        SLayerDrawRecord* record = nullptr;
    };

    [[nodiscard]] virtual CError* attrElement(CAttribute& value);
    [[nodiscard]] virtual CError* onAdjustValue(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onKnobLabelValuesChange();
    [[nodiscard]] virtual CError* onReadoutEnter();
    [[nodiscard]] virtual CError* onReadoutExit();
    [[nodiscard]] virtual CError* onWindowRender();

    [[nodiscard]] CError* updateDisabled();
    void collectEditValues(SKnobEditValues& out, bool currentGroupOnly);
    // One call is one undo step unless noGesture.
    void applyEditValues(const SKnobEditValues& v, bool noGesture);
    void updateHoverGlow();
    void updateRenderListening();
    [[nodiscard]] CError* updateKnobLabels();

    double getShownValue() const noexcept { return m_shownValue; }
    double getHoverLevel() const noexcept { return m_hoverLevel; }
    bool isFadeRunning() const noexcept { return m_fadeRunning; }
    bool isRenderListening() const noexcept { return m_renderListening; }
    bool isHovered() const noexcept { return m_hovered; }
    int32_t getElement() const noexcept { return m_element; }
    CUIParam* getUIParam() const noexcept { return m_uiParam; }
    CUIParamController* getController() const noexcept { return m_controller; }
    CKnobLabels* getKnobLabels() const noexcept { return m_labelsView; }
    int32_t getDragMode() const noexcept { return m_dragMode; }
    bool isLinkedDrag() const noexcept { return m_linkedDrag; }
    const CPtrArray<CTarget<CKnob*>>& getLinkedKnobs() const noexcept { return m_linkedKnobs; }
    const SKnobEditValues& getStartValues() const noexcept { return m_startValues; }
    int32_t getImageKind() const noexcept { return m_imageKind; }
    void getImagePosition(int32_t& x, int32_t& y) const noexcept { x = m_imageX, y = m_imageY; }
    void getZeroMarkPosition(int32_t& x, int32_t& y) const noexcept { x = m_zeroMarkX, y = m_zeroMarkY; }
    const CArray<SLayer, 8>& getLayers() const noexcept { return m_layers; }
    const CColor& getGeneratedColor() const noexcept { return m_generatedColor; }

protected:
    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    [[nodiscard]] CError* onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount) override;

    bool isDisabledUp() const;
    // Both presses: the right one links the other knobs.
    [[nodiscard]] CError* press(CAttributeMap& arguments, bool right);
    // Both releases: the drag ends and the multi-change displays hide.
    [[nodiscard]] CError* release();
    bool isSingleGroupParam() const;
    // Each linked knob that resolves.
    template <typename F>
    void forLinked(F&& f)
    {
        for (CTarget<CKnob*>* target : m_linkedKnobs)
            if (CKnob* knob = target->resolve())
                f(*knob);
    }
    // Appends frame's first layer tinted by the colour slot it names, unless the frame is outside the set.
    void addLayer(int32_t frame, int32_t x, int32_t y, double opacity, int32_t layerIndex = 0);
    // The zero mark from the parameter's display range: at every layout and when the parameter becomes active,
    // as its range may arrive after the first layout.
    void updateZeroMark();
    // The pointer colour from the swatch's palette colour, rebuilt when that colour changed.
    void updatePointerColor();
    // Stores both hover flags, then runs the glow and the ring.
    [[nodiscard]] CError* setHovered(bool hovered, bool readoutHovered);

    double m_centerX = 0.0;
    double m_centerY = 0.0;
    int32_t m_dragMode = 0;
    CTarget<CColorSwatch*> m_colorSwatch;
    int32_t m_colorIndex = 0;
    double m_shownValue = -1.0;
    int32_t m_element = 0;
    CTarget<CGlobalSettings*> m_globalSettings;
    double m_hoverLevel = 0.0;
    double m_fadeStart = -1.0;
    bool m_fadeTarget = false;
    double m_innerRadius = 0.0;
    bool m_ctrlAtPress = false;
    bool m_hovered = false;
    bool m_fadeRunning = false;
    bool m_knobLabelsWanted = false;
    bool m_labelsPlaced = false;
    bool m_linkInversed = false;
    bool m_readoutHovered = false;
    bool m_meterInversion = false;
    bool m_pointerColorMode = false;
    bool m_linkedDrag = false;
    bool m_renderListening = false;
    // The window's full name while listening to its "render".
    CString m_renderSender;
    CTarget<CView*> m_labelMin;
    CTarget<CView*> m_labelMax;
    CTarget<CValueList*> m_labelValues;
    CKnobLabels* m_labelsView = nullptr;
    CTarget<CMultiChangeDisplay*> m_multiChangeDisplay;
    double m_outerRadius = 0.0;
    double m_pixelCenterX = 0.0;
    double m_pixelCenterY = 0.0;
    double m_pixelInnerRadius = 0.0;
    double m_pixelOuterRadius = 0.0;
    CUIParam* m_uiParam = nullptr;
    CUIParamController* m_controller = nullptr;
    double m_zoneStart = 0.0;
    double m_zoneEnd = 0.0;

    // Gestures.
    SKnobEditValues m_startValues;
    SKnobEditValues m_currentValues;
    double m_pressOriginX = 0.0;
    double m_pressOriginY = 0.0;
    CPtrArray<CTarget<CKnob*>> m_linkedKnobs;

    // Drawing.
    int32_t m_imageX = 0;
    int32_t m_imageY = 0;
    int32_t m_zeroMarkX = 0;
    int32_t m_zeroMarkY = 0;
    int32_t m_ranges[kRangeCount][2] = {};
    CArray<SLayer, 8> m_layers;
    int32_t m_imageKind = kKindFrameStrip;
    CColor m_generatedColor;
    int64_t m_generatedColorSource = -1;
};

// Fills colour with the knob pointer's ramp from rgb (0 ... 1): more saturated in the dark entries, brighter in
// the light ones.
void buildKnobPointerRamp(CColor& colour, const double rgb[3]);

} // namespace ulm

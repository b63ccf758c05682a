// "ui:knob": the rotary knob bound to one element of a parameter through its child UI parameter "ui-param"; every
// edit goes through the child controller ".ui-param-controller" as one undo step. This unit holds the knob's
// state and binding: the shown value, the disabled rule, the range captions, "adjust-value" (a correction in
// display units, all shown groups when the show-all-channels bridge is on), the hover glow (0.15 s each way,
// animated on the window's "render") and the value-label ring shown while the pointer is over the knob or its
// readout. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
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
    [[nodiscard]] CError* onMouseEnter() override;
    [[nodiscard]] CError* onMouseExit() override;
    // Hovered while the pointer is within the outer radius, a drag runs or a level meter forwards the event.
    [[nodiscard]] CError* onMouseMove(CAttributeMap& arguments) override;
    // The pixel centre and radii from the view's size.
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;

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

protected:
    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    [[nodiscard]] CError* onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount) override;

    bool isDisabledUp() const;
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
    bool m_pointerColorStale = false;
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
};

} // namespace ulm

// "ui:simple-slider": a track with a handle moved by dragging it, bound to one UI parameter through the
// ".ui-param-controller" child. Frames relative to "image-set-range": +0 handle, +1 handle while dragged,
// +2/+3/+4 track start cap, middle and end cap, +5 handle shadow, all drawn at points on the middle line. A press
// on the handle (80 % of its frame) starts a drag whose scale follows the user's drag precision; Alt shows the
// multi-change display for parameters kept per group. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace ulm {

class CGlobalSettings;
class CMultiChangeDisplay;
class CUIParamController;

class CSimpleSlider : public CView, public CUIParamUpdateHandler
{
public:
    using CView::operator new;
    using CView::operator delete;

    // Relative to "image-set-range".
    enum : int32_t
    {
        kFrameHandle = 0,
        kFrameHandleDragged = 1,
        kFrameTrackStart = 2,
        kFrameTrackMiddle = 3,
        kFrameTrackEnd = 4,
        kFrameShadow = 5
    };

    CSimpleSlider();
    ~CSimpleSlider() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseMove(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseRelease(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseWheel(CAttributeMap& arguments) override;
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    bool preparePaint() override;
    void paint(CPaintContext& context) override;
    // The handle frame's size in view units.
    [[nodiscard]] CError* updateContentSize() override;

    [[nodiscard]] virtual CError* attrUiStyleShadowHidden(CAttribute& value);

    // (x, y) in view pixels lies on the handle: 80 % of its frame around the handle point, bounds included.
    bool isOnHandle(double x, double y) const;
    bool isDragActive() const;
    bool isHovered() const noexcept { return m_hovered; }
    bool isShadowHidden() const noexcept { return m_shadowHidden; }
    double getValue() const noexcept { return m_value; }
    int32_t handleX() const noexcept { return m_handleX; }
    int32_t handleY() const noexcept { return m_handleY; }
    double handleWidth() const noexcept { return m_handleWidth; }
    double handleHeight() const noexcept { return m_handleHeight; }
    double travel() const noexcept { return m_travel; }
    CUIParamController* getController() const noexcept { return m_controller; }

protected:
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    // Repaints only for a change beyond the relative tolerance.
    [[nodiscard]] CError* onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount) override;

private:
    // Selects the palette colour name and colour state the next prepared frames are tinted with.
    const CColor* selectColour(const CString& name, const CString& state);
    // Alt is ignored for a parameter that keeps one value for every group.
    bool isSingleGroupParam();
    void placeHandle();

    double m_grabX = 0.0;
    double m_grabY = 0.0;
    int32_t m_handleX = 0;
    int32_t m_handleY = 0;
    int32_t m_originX = 0;
    int32_t m_originY = 0;
    double m_handleWidth = 0.0;
    double m_handleHeight = 0.0;
    double m_travel = 0.0;
    int32_t m_piecePos[3][2] = {};
    int32_t m_pieceRegion[3] = {1, 1, 1};
    SImageRecords m_track[3];
    SImageRecords m_shadow;
    SImageRecords m_handle;
    SImageRecords m_handleDragged;
    CTarget<CGlobalSettings*> m_globalSettings;
    bool m_hovered = false;
    bool m_shadowHidden = false;
    bool m_vertical = false;
    // The drag state preparePaint saw; paint reads nothing else of the controller.
    bool m_paintDragging = false;
    CTarget<CMultiChangeDisplay*> m_display;
    double m_value = 0.0;
    CUIParamController* m_controller = nullptr;
};

} // namespace ulm

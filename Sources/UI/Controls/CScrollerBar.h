// "ui:scroller-bar": the scroll bar of a scrollable view. Its thumb mirrors the scrolled view's scroll state
// along one axis, as two fractions of the content: the offset (start of the visible part) and the ratio (its
// size). Changes made on the bar go back through the scrolled view's "offset-x"/"offset-y" and
// "ratio-x"/"ratio-y" and, when both exist, through the UI parameters ".ui-param-offset" and ".ui-param-ratio".
//
// The scrolled view is named by the parent's "scrolled-view" (the scroller picture's "^"); its "update-scroller"
// makes the bar follow. A thumb never gets shorter than 40 units: a smaller ratio draws an enlarged thumb that
// moves at half the offset's speed, and "is-show-real-range" marks the true range inside it. "is-resizeable"
// adds two edge handles that change the ratio; "is-snapshots-enabled" toggles two remembered positions.
//
// Frames relative to "image-set-range": 0 body (tiled along the bar), 1 end cap, 2 start cap, 3 end edge
// handle, 4 start edge handle; layers of colour slot 1 take the "Edge" variant of the bar's colour.
//
// The model, synchronisation and drawing live in CScrollerBar.cpp; the mouse, the wheel and the auto-repeat of
// page and step scrolling on the "scroll-timer" in CScrollerBarInput.cpp. Editor thread only, except paint,
// which reads what preparePaint and updateGeometry left.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace ulm {

class CUpdateTimer;

class CScrollerBar : public CView, public CUIParamUpdateHandler
{
public:
    using CView::operator new;
    using CView::operator delete;

    // Relative to "image-set-range".
    enum : int32_t
    {
        kFrameBody = 0,
        kFrameEndCap = 1,
        kFrameStartCap = 2,
        kFrameEndEdge = 3,
        kFrameStartEdge = 4,
        kFrames = 5
    };
    // Parts that can be hovered and dragged; their hit zones.
    enum : int32_t
    {
        kPartNone = -1,
        kPartBody = 0,
        kPartEndEdge = 1,
        kPartStartEdge = 2,
        kParts = 3
    };
    // The drawn thumb is never shorter than this many units.
    static constexpr double kMinThumbUnits = 40.0;
    // Repeats per second of step scrolling: every tick of any timer.
    static constexpr double kStepRepeatRate = 9999.0;

    struct SSnapshot
    {
        double offset = 0.0;
        double ratio = 1.0;
    };

    CScrollerBar();
    ~CScrollerBar() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseMove(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePressR(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseRelease(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseReleaseR(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseWheel(CAttributeMap& arguments) override;
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    void paint(CPaintContext& context) override;
    bool preparePaint() override;

    [[nodiscard]] virtual CError* attrScrollStepSize(CAttribute& value);
    [[nodiscard]] virtual CError* onChangeRatioBy(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onScrollStart(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onScrollStop();
    [[nodiscard]] virtual CError* onScrollTimer();
    [[nodiscard]] virtual CError* onScrolledViewChanged();
    [[nodiscard]] virtual CError* onSwitchSnapshot();
    [[nodiscard]] virtual CError* onUpdateScroller();

    // The scroll model. setOffset clamps to 0 .. 1 - ratio; moveThumb moves the drawn thumb with it; writeBack
    // writes the scrolled view's offset and the offset UI parameter. setRatio: mode 0 keeps the centre, 1 moves
    // the start edge, -1 the end edge.
    [[nodiscard]] CError* setOffset(bool writeBack, bool moveThumb, double offset);
    [[nodiscard]] CError* setRatio(int32_t mode, bool writeBack, double ratio);
    // Takes the scrolled view's offset and ratio; writes nothing back.
    [[nodiscard]] CError* syncFromScrolledView();
    // Pieces, hit zones and drawing positions from the thumb and the layout.
    void updateGeometry();
    [[nodiscard]] CError* switchSnapshot();

    // Gestures and auto-repeat.
    [[nodiscard]] CError* beginDrag(bool rightButton, bool isPan, bool allowPageClick, double x, double y);
    [[nodiscard]] CError* startAutoScroll(bool isPage, double direction, double target);

    // What the model, the geometry and the gestures left, for tests.
    double getOffset() const noexcept { return m_offset; }
    double getRatio() const noexcept { return m_ratio; }
    double getThumbStart() const noexcept { return m_thumbStart; }
    double getThumbLength() const noexcept { return m_thumbLength; }
    int32_t getHoveredPart() const noexcept { return m_hoveredPart; }
    int32_t getDragPart() const noexcept { return m_dragPart; }
    int32_t getSnapshotIndex() const noexcept { return m_snapshotIndex; }
    bool isAutoScrollActive() const noexcept { return m_autoScrollActive; }
    bool isPopupDrag() const noexcept { return m_popupDrag; }
    double getAutoStep() const noexcept { return m_autoStep; }
    double getAutoTarget() const noexcept { return m_autoTarget; }
    double getScrollStepSize() const noexcept { return m_scrollStepSize; }
    const CViewRect& zone(int32_t part) const noexcept { return m_zones[part]; }
    int32_t pieceRegion(int32_t frame) const noexcept { return m_pieceRegions[frame]; }
    int32_t realRangeRegion() const noexcept { return m_realRangeRegion; }
    const CDragInfo& dragInfo() const noexcept { return m_drag; }
    // The scrolled view, or null.
    CView* getScrolledView() { return m_scrolledView.resolve(); }

protected:
    [[nodiscard]] CError* onRegisteredUIParamChanged(const SUIParamChange& change) override;

private:
    // The bar's laid-out length along its axis (window pixels).
    double barLength() const;
    // The scrolled view's offset and ratio along the axis; 0 and 1 for an area that does not scroll.
    void readScrolledView(CView* scrolled, double& offset, double& ratio) const;
    // Sets the scrolled view's "offset-*" or "ratio-*", then, while active, the declared UI parameter.
    [[nodiscard]] CError* writeBack(CView* scrolled, bool isRatio, double value);
    void setDeclaredValue(int32_t declaration, double value);
    // Repaints the bar and the scrolled view.
    void invalidateBoth(CView* scrolled);
    void setHoveredPart(int32_t part);
    // Ends a drag started by a move in a popup window.
    void endPopupDrag();
    bool isInZone(int32_t part, double x, double y) const;
    // The pointer's coordinate along the axis.
    double along(double x, double y) const { return m_isVertical ? y : x; }
    // Seconds on the tree's clock.
    double now() const;

    int32_t m_pieceRegions[kFrames] = {1, 1, 1, 1, 1};
    double m_autoRepeatRate = 0.0;
    double m_autoStep = 0.0;
    double m_autoTarget = 0.0;
    double m_autoNextTime = 0.0;
    int32_t m_framePos[kFrames][2] = {};
    int32_t m_snapshotIndex = 0;
    SImageRecords m_records[kFrames];
    uint32_t m_panMoves = 0;
    int32_t m_hoveredPart = kPartNone;
    CDragInfo m_drag;
    // The drag's travel along the axis at the last move (bar pixels).
    double m_dragTravel = 0.0;
    bool m_autoScrollActive = false;
    bool m_captureOnLeave = false;
    bool m_popupDrag = false;
    bool m_pressedInside = false;
    bool m_isResizeable = false;
    bool m_isShowRealRange = false;
    bool m_isSnapshotsEnabled = false;
    bool m_isVertical = false;
    // Set while the bar writes one of its UI parameters.
    bool m_writingUIParam = false;
    int32_t m_dragPart = kPartNone;
    // Hit zones in bar pixels.
    CViewRect m_zones[kParts];
    int32_t m_realRangeRegion = -1;
    CTarget<CView*> m_scrolledView;
    double m_scrollFastFps = 0.0;
    double m_scrollFrameSize = 0.0;
    double m_scrollHoldTime = 0.0;
    double m_offset = 0.0;
    double m_ratio = 1.0;
    double m_scrollScreensPerSecond = 0.0;
    double m_scrollStepSize = 0.0;
    CTarget<CUpdateTimer*> m_scrollTimer;
    SSnapshot m_snapshots[2];
    double m_initTime = 0.0;
    int32_t m_offsetDeclaration = -1;
    int32_t m_ratioDeclaration = -1;
    double m_thumbStart = 0.0;
    double m_thumbLength = 1.0;
};

} // namespace ulm

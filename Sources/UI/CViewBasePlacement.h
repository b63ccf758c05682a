// First layer of every view: ties the object to its area in the window's layout engine, turns the placement
// attributes into settings of the area, and keeps opacity, the disabled flag and the invalidation state the
// window renderer collects.
//
// Threads: the editor thread; the renderer collects invalidations there, and paints read opacity and the disabled
// flag while it waits. No lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "UI/CViewArea.h"

namespace ulm {

class CAttribute;

// A rectangle x, y, width, height.
struct SViewRect
{
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

class CViewBasePlacement : public CObject, public CViewAreaUpdateHandler
{
public:
    // Both bases bring the pool operators; a view takes the object's.
    using CObject::operator new;
    using CObject::operator delete;

    CViewBasePlacement() = default;
    ~CViewBasePlacement() override;

    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    // The layout run's report: a listener that destroys this view meanwhile has it go once the report is over
    // (the run's area watch tells); a view already going hears no more reports.
    [[nodiscard]] CError* runAreaUpdate(const double* total, const double* clip) override;
    // The content pass's measuring, kept whole the same way.
    [[nodiscard]] CError* runContentSize() override;

    virtual double getCoverOpacity() { return 0.0; }
    [[nodiscard]] virtual CError* setDisabled(bool disabled);
    [[nodiscard]] virtual CError* attrAlignmentH(CAttribute& value);
    [[nodiscard]] virtual CError* attrAlignmentV(CAttribute& value);
    [[nodiscard]] virtual CError* attrCompactWidth(CAttribute& value);
    [[nodiscard]] virtual CError* attrCompactHeight(CAttribute& value);
    [[nodiscard]] virtual CError* attrDrawOpacity(CAttribute& value);
    [[nodiscard]] virtual CError* attrInlineAlignmentH(CAttribute& value);
    [[nodiscard]] virtual CError* attrInlineAlignmentV(CAttribute& value);
    [[nodiscard]] virtual CError* attrInnerBorder(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsDisabled(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsHidden(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsInlineVertical(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsNewInlineRow(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsVisible(CAttribute& value);
    [[nodiscard]] virtual CError* attrMaxWidth(CAttribute& value);
    [[nodiscard]] virtual CError* attrMaxHeight(CAttribute& value);
    [[nodiscard]] virtual CError* attrMinRatioX(CAttribute& value);
    [[nodiscard]] virtual CError* attrMinRatioY(CAttribute& value);
    [[nodiscard]] virtual CError* attrMinWidth(CAttribute& value);
    [[nodiscard]] virtual CError* attrMinHeight(CAttribute& value);
    [[nodiscard]] virtual CError* attrOffsetX(CAttribute& value);
    [[nodiscard]] virtual CError* attrOffsetY(CAttribute& value);
    [[nodiscard]] virtual CError* attrOpacity(CAttribute& value);
    [[nodiscard]] virtual CError* attrOpaqueBorder(CAttribute& value);
    [[nodiscard]] virtual CError* attrOuterBorder(CAttribute& value);
    [[nodiscard]] virtual CError* attrPlacement(CAttribute& value);
    [[nodiscard]] virtual CError* attrRatioX(CAttribute& value);
    [[nodiscard]] virtual CError* attrRatioY(CAttribute& value);
    [[nodiscard]] virtual CError* attrScrollerWidth(CAttribute& value);
    [[nodiscard]] virtual CError* attrScrollerHeight(CAttribute& value);
    [[nodiscard]] virtual CError* attrSpread(CAttribute& value);
    [[nodiscard]] virtual CError* attrWidth(CAttribute& value);
    [[nodiscard]] virtual CError* attrHeight(CAttribute& value);
    // Repaints what a view that is being hidden covered.
    [[nodiscard]] virtual CError* invalidateHiddenView(const double* rect, CViewBasePlacement* view) = 0;
    [[nodiscard]] virtual CError* onVisibilityChanged() = 0;
    [[nodiscard]] virtual CError* updateChildViews();

    // Runs the window's layout run (whichever view asks, it serves the whole window).
    [[nodiscard]] CError* requestViewAreaUpdate();

    void invalidate();
    // rect in view coordinates.
    void invalidateRect(const SViewRect& rect);
    void invalidateTree();
    void setOpacity(double opacity);
    void setDrawOpacity(double opacity);
    void updateEffectiveOpacity();
    void updateEffectiveDrawOpacity();
    // The border grammar: sides selected by L, T, R, B (all four without a letter), "*" adds; logs bad syntax.
    void parseBorder(const CString& text, double& left, double& top, double& right, double& bottom,
                     bool roundToPixels, bool scaleByVisualScale);
    // "N%" -> N x 0.01; 0 when N is no number.
    static double parsePercent(const CString& text);

    CViewArea* getArea() const noexcept { return area; }
    CViewBasePlacement* getParentView() const noexcept { return parentView; }
    CViewBasePlacement* getRootView() const noexcept { return rootView; }
    double getVisualScale() const noexcept;

    // Renderer fields: the pass at which the view was last prepared (negative while it is being prepared),
    // the rectangles to repaint in window coordinates, and whether the whole view must be repainted.
    int32_t paintStamp = 0;
    CArray<SViewRect, 2> dirtyRects;
    double drawOpacity = 1.0;
    double effectiveDrawOpacity = 1.0;
    bool isDecorative = false;
    bool isDisabled = false;
    bool isDynamic = false;
    bool isWholeDirty = false;
    bool isScrollable = false;
    double opacity = 1.0;
    double effectiveOpacity = 1.0;
    CViewBasePlacement* parentView = nullptr;
    CViewBasePlacement* rootView = nullptr;
    CViewArea* area = nullptr;
    int32_t zIndex = 0;

private:
    void replaceArea(CViewArea* created);
    void computeZIndex();
    // A size attribute of one axis (0 width, 1 height).
    CError* applySize(int32_t axis, CAttribute& value);
    CError* applyMinSize(int32_t axis, CAttribute& value);
    CError* applyMaxSize(int32_t axis, CAttribute& value);
    // "inline" placement becomes "top" (width) or "left" (height) before a share of the offered size.
    CError* dockInline(int32_t axis);
    // code := -1, 0, 1 for left/top, center, right/bottom; the message with the text otherwise.
    CError* parseAlignment(CAttribute& value, bool vertical, const char* message, int32_t& code);
};

} // namespace ulm

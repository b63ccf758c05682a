// The view: the class every control derives from, stacked on the placement, state and input layers. It
// answers every name the layers bind; colour, drawing, window and popup behaviour come with their own units.
#pragma once

#include "UI/CViewBase.h"

namespace ulm {

class CPaintContext;

class CView : public CViewBase
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;

    [[nodiscard]] virtual CError* attrColor(CAttribute& value);
    [[nodiscard]] virtual CError* attrDebugArea(CAttribute& value);
    [[nodiscard]] virtual CError* attrImageSet(CAttribute& value);
    [[nodiscard]] virtual CError* attrImageSetRange(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsGradientAnimated(CAttribute& value);
    [[nodiscard]] virtual CError* onCloseWindow();
    [[nodiscard]] virtual CError* onDropFiles(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onDynamicPaletteUpdated();
    [[nodiscard]] virtual CError* onGradientTimer();
    [[nodiscard]] virtual CError* onMinimizeWindow();
    [[nodiscard]] virtual CError* onPreCloseWindow(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPopupClosed();
    [[nodiscard]] virtual CError* onPopupCreated(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPopupToggle(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPopupResult(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onRequestViewAreaUpdates();
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    [[nodiscard]] CError* invalidateHiddenView(const double* rect, CViewBasePlacement* view) override;
    [[nodiscard]] CError* onVisibilityChanged() override;
    // Draws the view into the paint context's sector; runs on the renderer's worker threads.
    virtual void paint(CPaintContext& context);
    // Whether the view has something to draw; called before the sectors are painted.
    virtual bool preparePaint() { return true; }
};

} // namespace ulm

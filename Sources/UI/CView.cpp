#include "UI/CView.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CView";

} // namespace

CObject* CView::create()
{
    return new CView;
}

void CView::setupClass(CClassRecord& record)
{
    CViewBaseCtlEvents::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CView, "color", attrColor);
    ULM_BIND_ATTR(record, kUnit, CView, "debug-area", attrDebugArea);
    ULM_BIND_ATTR(record, kUnit, CView, "image-set", attrImageSet);
    ULM_BIND_ATTR(record, kUnit, CView, "image-set-range", attrImageSetRange);
    ULM_BIND_ATTR(record, kUnit, CView, "is-gradient-animated", attrIsGradientAnimated);
    ULM_BIND_EVENT(record, kUnit, CView, "close-window", onCloseWindow);
    ULM_BIND_EVENT_ARGS(record, kUnit, CView, "drop-files", onDropFiles);
    ULM_BIND_EVENT(record, kUnit, CView, "dynamic-palette-updated", onDynamicPaletteUpdated);
    ULM_BIND_EVENT(record, kUnit, CView, "gradient-timer", onGradientTimer);
    ULM_BIND_EVENT(record, kUnit, CView, "minimize-window", onMinimizeWindow);
    ULM_BIND_EVENT_ARGS(record, kUnit, CView, "pre-close-window", onPreCloseWindow);
    ULM_BIND_EVENT(record, kUnit, CView, "popup-closed", onPopupClosed);
    ULM_BIND_EVENT_ARGS(record, kUnit, CView, "popup-created", onPopupCreated);
    ULM_BIND_EVENT_ARGS(record, kUnit, CView, "popup-result", onPopupResult);
    ULM_BIND_EVENT_ARGS(record, kUnit, CView, "popup-toggle", onPopupToggle);
    ULM_BIND_EVENT(record, kUnit, CView, "request-view-area-updates", onRequestViewAreaUpdates);
}

CError* CView::init()
{
    if (CError* error = CViewBase::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CView::handleViewAreaUpdate(const double* total, const double* clip)
{
    return CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip);
}

CError* CView::invalidateHiddenView(const double*, CViewBasePlacement*) { return nullptr; }

CError* CView::onVisibilityChanged() { return nullptr; }

void CView::paint(CPaintContext&) {}

CError* CView::attrColor(CAttribute&) { return nullptr; }

CError* CView::attrDebugArea(CAttribute&) { return nullptr; }

CError* CView::attrImageSet(CAttribute&) { return nullptr; }

CError* CView::attrImageSetRange(CAttribute&) { return nullptr; }

CError* CView::attrIsGradientAnimated(CAttribute&) { return nullptr; }

CError* CView::onCloseWindow() { return nullptr; }

CError* CView::onDropFiles(CAttributeMap&) { return nullptr; }

CError* CView::onDynamicPaletteUpdated() { return nullptr; }

CError* CView::onGradientTimer() { return nullptr; }

CError* CView::onMinimizeWindow() { return nullptr; }

CError* CView::onPreCloseWindow(CAttributeMap&) { return nullptr; }

CError* CView::onPopupClosed() { return nullptr; }

CError* CView::onPopupCreated(CAttributeMap&) { return nullptr; }

CError* CView::onPopupToggle(CAttributeMap&) { return nullptr; }

CError* CView::onPopupResult(CAttributeMap&) { return nullptr; }

CError* CView::onRequestViewAreaUpdates() { return nullptr; }

} // namespace ulm

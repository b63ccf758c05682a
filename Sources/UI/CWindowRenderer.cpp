#include "UI/CWindowRenderer.h"

#include "Core/CClassRecord.h"
#include "UI/CKeyFocus.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CWindowRenderer";

} // namespace

CWindowRenderer::~CWindowRenderer()
{
    if (CKeyFocus* focus = CKeyFocus::find())
        focus->clearIf(this);
}

CObject* CWindowRenderer::create()
{
    return new CWindowRenderer;
}

void CWindowRenderer::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "close-window", onCloseWindow);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "content-ready", onContentReady);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "focus-lost", onFocusLost);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "minimize-window", onMinimizeWindow);
    ULM_BIND_EVENT_ARGS(record, kUnit, CWindowRenderer, "move-mouse-cursor", onMoveMouseCursor);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "popup-close", onPopupClose);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "update-window-bounds", onUpdateWindowBounds);
    ULM_BIND_EVENT(record, kUnit, CWindowRenderer, "update-window-origin", onUpdateWindowOrigin);
}

CError* CWindowRenderer::onContentReady() { return nullptr; }

CError* CWindowRenderer::onUpdateWindowBounds() { return nullptr; }

CError* CWindowRenderer::onFocusLost() { return nullptr; }

CError* CWindowRenderer::onCloseWindow() { return nullptr; }

CError* CWindowRenderer::onMinimizeWindow() { return nullptr; }

CError* CWindowRenderer::onMoveMouseCursor(CAttributeMap&) { return nullptr; }

CError* CWindowRenderer::onPopupClose() { return nullptr; }

CError* CWindowRenderer::onUpdateWindowOrigin() { return nullptr; }

CError* CWindowRenderer::updateActualPosition(bool) { return nullptr; }

CWindowRenderer* findOutermostView(CWindowRenderer* renderer)
{
    // Each step goes up the tree, but the "window" attributes come from the description: a chain that loops
    // is cut after a bound.
    CWindowRenderer* current = renderer;
    for (int32_t steps = 0; current && steps < 64; ++steps)
    {
        auto* root = dynamic_cast<CView*>(current->getParent());
        auto* opener = root ? dynamic_cast<CView*>(root->getParent()) : nullptr;
        CWindowRenderer* next = opener ? opener->getWindowRenderer() : nullptr;
        if (!next || next == current)
            break;
        current = next;
    }
    return current;
}

CView* CWindowRenderer::getWindowView() const
{
    return dynamic_cast<CView*>(getParent());
}

CSectorMap* CWindowRenderer::getSectorMap() const
{
    CView* view = getWindowView();
    return view ? view->getSectorMap() : nullptr;
}

double CWindowRenderer::getBackingScale() const
{
    CView* view = getWindowView();
    const double b = view && view->area ? view->area->scaleRecord()->pixelRatio : 1.0;
    return b > 0.0 ? b : 1.0;
}

double CWindowRenderer::getVisualScale() const
{
    CView* view = getWindowView();
    const double v = view && view->area ? view->area->scaleRecord()->visualScale : 1.0;
    return v > 0.0 ? v : 1.0;
}

platform::PointRect CWindowRenderer::getWindowRect() const
{
    platform::PointRect rect{actualX, actualY, 0.0, 0.0};
    CView* view = getWindowView();
    if (view && view->area)
    {
        const double invB = 1.0 / getBackingScale();
        rect.w = view->area->value(kVarWidth) * invB;
        rect.h = view->area->value(kVarHeight) * invB;
    }
    return rect;
}

platform::PointPos CWindowRenderer::screenToWindowPixels(double screenX, double screenY) const
{
    const double b = getBackingScale();
    return platform::PointPos{(screenX - actualX) * b, (screenY - actualY) * b};
}

void CWindowRenderer::takeKeyFocus(bool acceptsTyping)
{
    keyFocusAcceptsTyping = acceptsTyping;
    if (platformWindow && acceptsTyping && !platformWindow->isClosed())
        platformWindow->takeKeyFocus();
}

} // namespace ulm

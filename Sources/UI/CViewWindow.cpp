// The window side of a view: what it asks of its window renderer and shared data, the cursor, the window
// events it forwards, the popup protocol and the error window.
#include "UI/CView.h"

#include <algorithm>

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CViewArea.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CViewWindow";
// Points a popup keeps from each side of the screen's work area.
constexpr double kPopupScreenMargin = 16.0;

// Arguments read without adding the name to the map.
bool argBool(const CAttributeMap& arguments, const char* name)
{
    CAttribute* a = arguments.find(name);
    return a && a->getBool();
}

int32_t argInt(const CAttributeMap& arguments, const char* name)
{
    CAttribute* a = arguments.find(name);
    return a ? a->getInt() : 0;
}

double argDouble(const CAttributeMap& arguments, const char* name)
{
    CAttribute* a = arguments.find(name);
    return a ? a->getDouble() : 0.0;
}

CString argString(const CAttributeMap& arguments, const char* name)
{
    CAttribute* a = arguments.find(name);
    return a ? a->getString() : CString();
}

// Parameters of a toggle that only steer it and never reach the popup.
constexpr const char* kToggleOnlyKeys[] = {"do-showerror", "is-manual-coords", "is-same-width", "shift-x",
                                           "shift-y",      "tag",              "width-modif"};

// Refreshes the window's screen position (actualX, actualY); a failure keeps the last one.
void refreshScreenPosition(CWindowRenderer* renderer)
{
    if (CError* error = renderer->updateActualPosition(true))
    {
        CError::log(error);
        CError::release(error);
    }
}

void logAndDrop(CError* error)
{
    if (!error)
        return;
    CError::log(error);
    CError::release(error);
}

// Text from outside (an error's message) is kept literally in the popup's attributes.
void setLiteral(CAttribute& attr, const CString& text)
{
    attr.setLiteralString(text);
    attr.markLiteral();
}

} // namespace

CHIDInfo* CView::getHIDInfo() const
{
    return m_sharedData ? &m_sharedData->hidInfo : nullptr;
}

bool CView::isMouseInWindow() const
{
    CWindowRenderer* renderer = getWindowRenderer();
    return renderer && renderer->isMouseInside;
}

void* CView::getNativeWindow() const
{
    CWindowRenderer* renderer = getWindowRenderer();
    return renderer ? renderer->nativeWindow : nullptr;
}

void** CView::getNativeWindowRef() const
{
    CWindowRenderer* renderer = getWindowRenderer();
    return renderer ? &renderer->nativeWindow : nullptr;
}

double CView::getWindowScale() const
{
    CWindowRenderer* renderer = getWindowRenderer();
    return renderer && renderer->isRealized ? renderer->getPixelScale() : 1.0;
}

CView* CView::getOutermostWindowView() const
{
    CWindowRenderer* outer = findOutermostView(getWindowRenderer());
    return outer ? dynamic_cast<CView*>(outer->getParent()) : nullptr;
}

CView::SWindowPoint CView::getWindowScreenPosition() const
{
    CWindowRenderer* renderer = getWindowRenderer();
    if (!renderer || !renderer->isRealized)
        return SWindowPoint{};
    refreshScreenPosition(renderer);
    return SWindowPoint{renderer->actualX, renderer->actualY};
}

bool CView::getMousePosition(SWindowPoint& position, bool clipRect, bool relative) const
{
    position = SWindowPoint{-1.0, -1.0};
    CWindowRenderer* renderer = getWindowRenderer();
    if (!renderer || !renderer->isRealized || !m_sharedData)
        return false;
    refreshScreenPosition(renderer);
    const double ratio = area ? area->scaleRecord()->pixelRatio : 1.0;
    position.x = (m_sharedData->hidInfo.x - renderer->actualX) * ratio;
    position.y = (m_sharedData->hidInfo.y - renderer->actualY) * ratio;
    if (!relative)
        return renderer->isMouseInside;
    const double* rect = clipRect ? m_lastClip : m_lastTotal;
    position.x -= rect[0];
    position.y -= rect[1];
    return position.x > -0.01 && position.x < rect[2] + 0.01 && position.y > -0.01 && position.y < rect[3] + 0.01;
}

void CView::moveMouseCursor(double x, double y)
{
    CWindowRenderer* renderer = getWindowRenderer();
    if (!renderer)
        return;
    CAttributeMap arguments;
    arguments.getOrAdd("x").setDouble(x);
    arguments.getOrAdd("y").setDouble(y);
    logAndDrop(renderer->runEvent(CString("move-mouse-cursor"), arguments));
}

void CView::moveMouseCursorInWindow(const SWindowPoint& point)
{
    CWindowRenderer* renderer = getWindowRenderer();
    if (!renderer)
        return;
    logAndDrop(renderer->runEvent(CString("update-window-origin")));
    const double q = area ? area->scaleRecord()->invPixelRatio : 1.0;
    moveMouseCursor(renderer->getAttrDouble("actual-x") + point.x * q,
                    renderer->getAttrDouble("actual-y") + point.y * q);
}

void CView::moveMouseCursorInView(const SWindowPoint& offset)
{
    moveMouseCursorInWindow(SWindowPoint{offset.x + m_lastTotal[0], offset.y + m_lastTotal[1]});
}

void CView::setMouseCursorHidden(bool hidden)
{
    if (m_sharedData)
        m_sharedData->showCursor(!hidden);
}

CError* CView::updateScroller()
{
    if (CError* error = sendEvent(CString("update-scroller")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CView::forwardWheelToScroller(CAttributeMap& arguments)
{
    CView* bar = getScrollerBarV();
    if (!bar)
        return nullptr;
    if (CError* error = bar->runEvent(CString("mouse-wheel"), arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CView* CView::getScrollerBarV() const
{
    return isScrollable ? dynamic_cast<CView*>(findObject(CString(".scroller-v.bar"))) : nullptr;
}

CError* CView::onCloseWindow()
{
    if (CWindowRenderer* renderer = getWindowRenderer())
        if (CError* error = renderer->runEvent(CString("close-window")))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CView::onMinimizeWindow()
{
    if (CWindowRenderer* renderer = getWindowRenderer())
        if (CError* error = renderer->runEvent(CString("minimize-window")))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CView::onDropFiles(CAttributeMap&)
{
    return nullptr;
}

CError* CView::onPreCloseWindow(CAttributeMap& arguments)
{
    if (CError* error = requestCloseWindow(arguments, true, false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CView::requestCloseWindow(CAttributeMap& arguments, bool confirm, bool bridged)
{
    const CString& fullName = getFullName();
    CWindowCloser* closer = nullptr;
    if (CError* error = findObjectChecked(closer, argString(arguments, "window-closer")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    CAttributeMap answer;
    answer.getOrAdd("queue-id").setInt(argInt(arguments, "queue-id"));
    answer.getOrAdd("window").setLiteralString(fullName);
    const CString event(confirm ? "confirm-close-window" : "deny-close-window");
    if (bridged)
    {
        closer->postBridgedEvent(fullName, event, answer);
        return nullptr;
    }
    if (CError* error = closer->runEvent(event, answer))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CView::onPopupClosed()
{
    return nullptr;
}

CError* CView::closePopupWindow(CObject* window, CString& closed)
{
    closed = window->getFullName();
    if (CError* error = window->runEvent(CString("close-window")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CView::onPopupToggle(CAttributeMap& arguments)
{
    const bool alwaysClose = argBool(arguments, "is-popup-toggle-always-close");
    const bool alwaysCreate = argBool(arguments, "is-popup-toggle-always-create");
    // The full name of a popup this toggle closes: the opener waits for it to be gone.
    CString closed;
    if (!m_popupPath.isEmpty())
    {
        if (CObject* popup = findObject(m_popupPath))
        {
            if (CError* error = closePopupWindow(popup, closed))
                return error;
            // A new popup reports itself through "popup-created", which replaces the path.
            if (!alwaysCreate || alwaysClose)
            {
                m_popupPath.clear();
                isPopupOpen = false;
                return nullptr;
            }
        }
        else
        {
            m_popupPath.clear();
            isPopupOpen = false;
            if (alwaysClose)
                return nullptr;
        }
    }

    const CString tag = argString(arguments, "popup-tag");
    if (tag.isEmpty())
        return nullptr;
    CView* outermost = getOutermostWindowView();
    if (outermost)
        if (const CString* path = outermost->m_popupRegistry.findValue(tag))
            if (auto* window = dynamic_cast<CWindowRenderer*>(findObject(*path)))
            {
                if (CError* error = closePopupWindow(window, closed))
                    return error;
                if (!alwaysCreate)
                    return nullptr;
            }

    if (!getWindowRenderer() || !m_sharedData)
        return nullptr;
    CAttributeMap attrs(arguments);
    for (const char* key : kToggleOnlyKeys)
        attrs.remove(CString(key));
    attrs.getOrAdd("opener").setLiteralString(getFullName());
    fillPopupGeometry(attrs, arguments);
    attrs.getOrAdd("window-tag").setLiteralString(tag);
    const CString name = CString("popup-") + CString::fromInt(++m_sharedData->popupCounter);

    const CView* owner = tag == "ui:spectrum-editor" && outermost ? outermost : this;
    if (CError* error = m_sharedData->openWindow(owner->getFullName(), tag, name, attrs, closed,
                                                 argBool(arguments, "do-showerror")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CView::fillPopupGeometry(CAttributeMap& attrs, const CAttributeMap& arguments) const
{
    const double vs = getVisualScale();
    const double q = area ? area->scaleRecord()->invPixelRatio : 1.0;
    const double shiftX = argDouble(arguments, "shift-x") * vs;
    const double shiftY = argDouble(arguments, "shift-y") * vs;
    double x = shiftX;
    double y = shiftY;
    if (argBool(arguments, "is-manual-coords"))
        attrs.getOrAdd("is-manual-coords").setInt(1);
    else
    {
        // Below the view's lower-left corner.
        x += m_lastTotal[0];
        y += m_lastTotal[1] + m_lastTotal[3];
    }
    // Measured now: an editor inside a host's window is where the host put it, which no attribute follows.
    CWindowRenderer* renderer = getWindowRenderer();
    refreshScreenPosition(renderer);
    attrs.getOrAdd("window-x").setDouble(x * q + renderer->actualX);
    attrs.getOrAdd("window-y").setDouble(y * q + renderer->actualY);
    // The widest a popup may grow, in its own units: the work area's width, less a margin on each side.
    platform::PointRect workArea, viewRect;
    // A window lying on no screen (a host's may) opens its popups on the main one.
    if (renderer->getScreenRects(workArea, viewRect) && workArea.w < 1.0)
        renderer->getMainScreenWorkArea(workArea);
    if (workArea.w >= 1.0 && vs > 0.0)
        attrs.getOrAdd("popup-max-width")
            .setDouble(std::max(0.0, workArea.w - 2.0 * kPopupScreenMargin) * renderer->getBackingScale() / vs);
    // And the tallest, alike.
    if (workArea.h >= 1.0 && vs > 0.0)
        attrs.getOrAdd("popup-max-height")
            .setDouble(std::max(0.0, workArea.h - 2.0 * kPopupScreenMargin) * renderer->getBackingScale() / vs);
    if (argBool(arguments, "is-same-width"))
        attrs.getOrAdd("popup-width").setDouble((m_lastTotal[2] + argDouble(arguments, "width-modif") * vs) / vs);
    else
        attrs.getOrAdd("popup-width").setLiteralString(CString("compact"));
}

CError* CView::onPopupCreated(CAttributeMap& arguments)
{
    const CString window = argString(arguments, "window");
    if (argBool(arguments, "is-local-popup"))
    {
        m_popupPath = window;
        isPopupOpen = true;
    }
    else if (CView* outermost = getOutermostWindowView())
        outermost->m_popupRegistry[argString(arguments, "window-tag")] = window;
    return nullptr;
}

CError* CView::onPopupResult(CAttributeMap& arguments)
{
    // The result's commands or its target may destroy this view: it goes once the result is passed on.
    CDestroyGuard guard(this);
    const CString& fullName = getFullName();
    CAttribute* source = arguments.find("source");
    // Each forward names its own sender, so a cycle of targets longer than one would never see its source
    // again: a result that reaches a view still passing one on ends here as well.
    if (m_passingPopupResult || (source && source->getString() == fullName))
    {
        logWithContext(CString("Infinite loop caused by popup-result-target"), fullName);
        return nullptr;
    }
    m_passingPopupResult = true;
    CError* error = passPopupResult(arguments);
    m_passingPopupResult = false;
    return error;
}

CError* CView::passPopupResult(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    if (CError* error = runCommand(CString("popup-result"), &arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (isGoing())
        return nullptr;
    const CString& targetPath = getAttrString("popup-result-target");
    if (CObject* target = targetPath.isEmpty() ? nullptr : findObject(targetPath))
    {
        CAttributeMap forwarded(arguments);
        forwarded.getOrAdd("source").setLiteralString(fullName);
        if (CError* error = target->runEvent(CString("popup-result"), forwarded))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        if (isGoing())
            return nullptr;
    }
    // A view inside a popup closes its own window this way.
    if (CWindowRenderer* renderer = getWindowRenderer())
        if (CError* error = renderer->runEvent(CString("popup-close")))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CView::onFileDialogFailed(CAttributeMap& arguments)
{
    CAttribute* message = arguments.find("message");
    showMessageFromOpener(message ? message->getString() : CString(), CString("No file chooser"));
    return nullptr;
}

void CView::showMessageFromOpener(const CString& text, const CString& title)
{
    // The message belongs to the window the user asked from: it goes when that window goes, and the keyboard
    // goes back there after it.
    CView* opener = m_rootView ? m_rootView : this;
    if (opener->errorWindowTag().isEmpty())
    {
        logWithContext(text, getFullName());
        return;
    }
    opener->showErrorWindow(ULM_ERROR(nullptr, kUnit, getFullName(), "@ulmstr_CView_ShowMessage %1", text), title,
                            false);
}

CString CView::errorWindowTag() const
{
    // Only the editor's main window names its error window; the windows it opened sit below it.
    const CString name("win-error-message-tag");
    for (const CObject* o = this; o; o = o->getParent())
        if (auto* view = dynamic_cast<const CView*>(o); view && !view->getAttrString(name).isEmpty())
            return view->getAttrString(name);
    return CString();
}

CError* CView::onShowMessage(CAttributeMap& arguments)
{
    CAttribute* message = arguments.find("message");
    CAttribute* title = arguments.find("title");
    showMessageFromOpener(message ? message->getString() : CString(), title ? title->getString() : CString());
    return nullptr;
}

bool CView::showErrorWindow(CError* error, const CString& title, bool allowCopy)
{
    CString text;
    if (!CError::takeText(error, text, false))
        return false;
    CAttributeMap parameters;
    parameters.getOrAdd("do-showerror").setInt(0);
    parameters.getOrAdd("is-popup-toggle-always-create").setInt(1);
    parameters.getOrAdd("popup-tag").setLiteralString(errorWindowTag());
    if (!title.isEmpty())
        setLiteral(parameters.getOrAdd("title"), title.trim());
    parameters.getOrAdd("is-copy-to-clipboard-hidden").setInt(allowCopy ? 0 : 1);
    setLiteral(parameters.getOrAdd("title-message"), text.trim());
    parameters.getOrAdd("owner-window").setLiteralString(m_rootView ? m_rootView->getFullName() : getFullName());
    if (CError* failed = runEvent(CString("popup-toggle"), parameters))
    {
        // Nobody will see the message in a window: keep it in the log with the reason.
        CError::log(failed);
        CError::release(failed);
        logWithContext(text.trim(), getFullName());
        return false;
    }
    return true;
}

} // namespace ulm

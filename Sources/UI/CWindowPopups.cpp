// Pop-up windows and activation: the shared record of the current pop-up and its opener, closing pop-ups on
// request, when they lose activation or when the window they belong to moves (helper windows too), closing and
// minimising windows, and the editor's own windows going and coming back with its main window.
#include "UI/CWindowRenderer.h"

#include "Core/Rounding.h"
#include "UI/CView.h"
#include "UI/CWindowInput.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

using namespace windowinput;

CError* CWindowRenderer::onPopupChanged(CAttributeMap& arguments)
{
    CWindowSharedData* shared = sharedData.get();
    if (!shared)
        return nullptr;
    const CString openerPath = argString(arguments, "opener");
    CObject* opener = openerPath.isEmpty() ? nullptr : findObject(openerPath);
    CWindowRenderer* popup = nullptr;
    const CString popupPath = argString(arguments, "popup");
    if (CObject* object = popupPath.isEmpty() ? nullptr : findObject(popupPath))
    {
        const CString& window = object->getAttrString("window");
        popup = window.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(object->findObject(window));
    }
    shared->setPopupWindow(opener, popup);
    return nullptr;
}

CError* CWindowRenderer::onPopupClose()
{
    CWindowSharedData* shared = sharedData.get();
    if (CWindowRenderer* popup = shared ? shared->getPopupWindow() : nullptr)
        if (CError* error = popup->runEvent(CString("close-window")))
            return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onCloseWindow()
{
    CWindowSharedData* shared = sharedData.get();
    if (!shared)
        return nullptr;
    isClosePending = true;
    if (CError* error = shared->closeWindow(this))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onCloseApp()
{
    CWindowSharedData* shared = sharedData.get();
    CWindowRenderer* main = shared ? shared->getMainWindow() : nullptr;
    // The plug-in's main window lives in the host's window: only the host closes it.
    if (!main || main->isEmbedded)
        return nullptr;
    if (CView* view = main->getWindowView())
        if (CError* error = view->runEvent(CString("close-window")))
            return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onActivateWindow()
{
    CWindowSharedData* shared = sharedData.get();
    CWindowRenderer* popup = shared ? shared->getPopupWindow() : nullptr;
    CView* popupView = shared ? shared->getPopupWindowView() : nullptr;
    CObject* own = findObject(CString("^"));
    if (!popup || !popupView || !own || !isViewWithin(own, popupView))
        return nullptr;
    if (CError* error = popup->setAttrInt(CString("popup-deactivated"), 0, true))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onDeactivateWindow()
{
    CWindowSharedData* shared = sharedData.get();
    if (!shared || shared->getPopupWindow() != this)
        return nullptr;
    if (CError* error = setAttrInt(CString("popup-deactivated"), 1, true))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onDeactivateTimer()
{
    if (isClosePending || !getAttrBool("popup-deactivated"))
        return nullptr;
    if (CError* error = runEvent(CString("close-window")))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onPopupPositionTimer()
{
    CWindowSharedData* shared = sharedData.get();
    if (!shared || isClosePending)
        return nullptr;
    CObject* reference = nullptr;
    if (isPopupWindow)
        reference = shared->getPopupOpener();
    else if (isHelperWindow && windowView)
        reference = windowView->getParent();
    auto* view = dynamic_cast<CView*>(reference);
    CWindowRenderer* window = view ? view->getWindowRenderer() : nullptr;
    if (!window || !window->isRealized || !window->contentView)
        return nullptr;
    // Measured, not the frame last set: the host or the user may have moved the window since, and an
    // embedded window's frame is relative to the host's window.
    const platform::PointPos corner = window->contentView->actualOrigin();
    if (!isOpenerFrameSeen)
    {
        isOpenerFrameSeen = true;
        openerFrameX = corner.x;
        openerFrameY = corner.y;
        return nullptr;
    }
    if (nearlyEqual(corner.x, openerFrameX) && nearlyEqual(corner.y, openerFrameY))
        return nullptr;
    if (isHelperWindow)
        if (CError* error = window->runEvent(CString("focus-lost")))
            return fail(error);
    if (CError* error = runEvent(CString("close-window")))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::hideOwnWindows()
{
    CWindowSharedData* shared = sharedData.get();
    if (!isMainWindow || !shared)
        return nullptr;
    areOwnWindowsHidden = true;
    // A pop-up belongs to the moment: it closes. The windows are looked up by name, as a close may change the list.
    if (CWindowRenderer* popup = shared->getPopupWindow(); popup && !popup->isClosePending)
        if (CError* error = popup->runEvent(CString("close-window")))
            return fail(error);
    CPtrArray<CString> names;
    for (const CString* name : shared->windowList)
        names.add(*name);
    for (const CString* name : names)
    {
        auto* window = dynamic_cast<CWindowRenderer*>(findObject(*name));
        if (!window || window == this || window->isEmbedded || !window->contentView ||
            findOutermostView(window) != this || !window->contentView->isVisible())
            continue;
        // A pop-up whose close waits goes from the screen now, and with it its hold on the pointer; it never
        // comes back.
        window->contentView->hide();
        window->isHiddenWithEditor = !window->isPopupWindow;
    }
    return nullptr;
}

void CWindowRenderer::showOwnWindows()
{
    CWindowSharedData* shared = sharedData.get();
    if (!areOwnWindowsHidden || !shared)
        return;
    areOwnWindowsHidden = false;
    CPtrArray<CString> names;
    for (const CString* name : shared->windowList)
        names.add(*name);
    for (const CString* name : names)
    {
        auto* window = dynamic_cast<CWindowRenderer*>(findObject(*name));
        if (!window || !window->isHiddenWithEditor)
            continue;
        window->isHiddenWithEditor = false;
        if (window->isPopupWindow)
        {
            // One opened while the editor's window was hidden belongs to a moment gone: it closes unseen.
            if (!window->isClosePending)
                if (CError* error = window->runEvent(CString("close-window")))
                {
                    CError::log(error);
                    CError::release(error);
                }
            continue;
        }
        if (window->contentView)
        {
            window->contentView->show();
            window->contentView->raise();
        }
    }
}

CError* CWindowRenderer::onMinimizeWindow()
{
    // An embedded window belongs to the host's window and is left alone.
    if (!isEmbedded && nativeWindow && contentView)
        contentView->minimise();
    return nullptr;
}

} // namespace ulm

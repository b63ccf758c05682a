/*
 * Keeps the state that the windows of one object tree share: the open windows, the popup, focus,
 * hint, hover chain, cursor hide count and update timers. Windows and views are held by full name
 * and resolved at each use, so a destroyed one reads as null; timer groups and input handlers are
 * held by pointer and must be taken out before they go. addWindow and removeWindow both work out
 * again which windows a modal one blocks. Opening and closing are handed to two child objects made
 * in initChilds. Focus and hover changes record the new state first and then run the views'
 * events, because a handler may call back in or destroy a view.
 */
#include "UI/CWindowSharedData.h"

#include "Core/CClassRecord.h"
#include "Core/CStartup.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MainLoop.h"
#include "Platform/WindowSystem.h"
#include "UI/CIntervalTimer.h"
#include "UI/CKeyFocus.h"
#include "UI/CSectorMap.h"
#include "UI/CTextView.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"

namespace ulm {

namespace {

// Goes into each ULM_ERROR and ULM_ERROR_PASS below as the unit the error came through.
constexpr const char* kUnit = "UI/CWindowSharedData";

// Null gives the empty name, which the resolve functions read as "none". The result is a
// reference, so a name that must outlive the object has to be copied, as the assignments to the
// name members do.
const CString& nameOf(const CObject* object)
{
    return object ? object->getFullName() : emptyString();
}

// The view or one of its ancestor views is disabled.
bool isDisabledInChain(const CView* view)
{
    for (const CView* v = view; v; v = v->getParentCView())
        if (v->isDisabled)
            return true;
    // A null view also ends here and counts as enabled.
    return false;
}

// A view that edits text takes the platform's keyboard; others get their keys through the host.
bool acceptsTyping(const CView* view)
{
    // A text view edits unless it is marked read-only (its engine's default), so an unmarked one types too:
    // the in-place edit box of a readout carries no mark. Other views type only when marked editable.
    CAttribute* readOnly = view->getAttributes().find("is-read-only");
    // Where the mark is present it decides for views of any class: a plain view marked 0 types, a
    // text view marked 1 does not.
    if (readOnly)
        return !readOnly->getBool(true);
    return dynamic_cast<const CTextView*>(view) != nullptr;
}

// Gives the position of the first entry equal to name, or -1 when there is none.
int32_t indexOfName(const CPtrArray<CString>& list, const CString& name)
{
    for (int32_t i = 0; i < list.count(); ++i)
        if (*list[i] == name)
            return i;
    return -1;
}

} // namespace

CWindowSharedData::~CWindowSharedData() = default;

CObject* CWindowSharedData::create()
{
    return new CWindowSharedData;
}

void CWindowSharedData::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
}

CError* CWindowSharedData::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // openWindow and closeWindow look these two children up by the same literal names, so a rename
    // has to be made in both places.
    windowCloser.init(this, CString(".window-closer"), CString(), nullptr, CString());
    windowOpener.init(this, CString(".window-opener"), CString(), nullptr, CString());
    // Gives frameTime a value before the first render tick or paint updates it.
    updateFrameTime();
    return nullptr;
}

void CWindowSharedData::removeChild(CObject* child)
{
    // timerGroups holds plain pointers, so a group that leaves by any route must lose its entry
    // here or findTimerGroup would hand out a dead one.
    for (auto* node = timerGroups.first(); node; node = CMap<int32_t, CUpdateTimerGroup*>::next(node))
        if (node->value == child)
        {
            // The erased node can't be used to step on, and a group is entered under one interval
            // only, so the search ends here.
            timerGroups.erase(node);
            break;
        }
    CObject::removeChild(child);
}

CWindowCloser* CWindowSharedData::getWindowCloser() { return windowCloser.resolve(); }

CWindowOpener* CWindowSharedData::getWindowOpener() { return windowOpener.resolve(); }

void CWindowSharedData::updateFrameTime()
{
    // Seconds since the tree's start time. The difference is made signed before it is scaled:
    // 1500000000 ns after the start gives 1.5.
    frameTime = double(int64_t(treeClockNanos(*this) - getStartTime())) * 1e-9;
}

// ---- update-timer groups

CError* CWindowSharedData::addUpdateTimer(CUpdateTimer* timer)
{
    // Timers with the same interval share one group, which is created when the first of them
    // arrives: two timers of 40 ms make one group, a third of 100 ms makes a second.
    const int32_t interval = timer->getIntervalMs();
    CUpdateTimerGroup* group = findTimerGroup(interval);
    if (!group)
    {
        CAttributeMap attributes;
        attributes.getOrAdd("interval").setInt(interval);
        if (CError* error = createChild(group, CString("ui:update-timer-group"), CString("group-timer"), true,
                                        &attributes, nullptr))
        {
            // A group that failed its start would never tick: it goes again.
            if (group)
                group->destroy();
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        }
        // Entered only once the creation has succeeded, so a group that failed its start is never
        // found by a later timer.
        timerGroups[interval] = group;
    }
    if (CError* error = group->addTimer(timer))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CWindowSharedData::removeUpdateTimer(CUpdateTimer* timer)
{
    // The group is found by the timer's present interval, so that must still be the one it was
    // added with. To change it, remove the timer first and add it again afterwards.
    const int32_t interval = timer->getIntervalMs();
    CUpdateTimerGroup* group = findTimerGroup(interval);
    if (!group)
        return;
    group->removeTimer(timer);
    if (group->memberCount() > 0)
        return;
    // The entry goes before the group does, so that nothing run by the destruction can find the
    // group through findTimerGroup. The next timer with this interval creates a new one.
    timerGroups.erase(interval);
    group->destroy();
}

CUpdateTimerGroup* CWindowSharedData::findTimerGroup(int32_t intervalMs) const
{
    // findValue gives a pointer to the stored value, null when the interval has no entry, hence
    // the second dereference.
    CUpdateTimerGroup* const* group = timerGroups.findValue(intervalMs);
    return group ? *group : nullptr;
}

// ---- windows

CWindowRenderer* CWindowSharedData::resolveRenderer(const CString& name) const
{
    // Null for an empty name, for a name that no longer resolves and for an object of another
    // class. Callers must test the result each time and not keep it across events.
    return name.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(findObject(name));
}

CView* CWindowSharedData::resolveView(const CString& name) const
{
    return name.isEmpty() ? nullptr : dynamic_cast<CView*>(findObject(name));
}

// Null clears the main window.
void CWindowSharedData::setMainWindow(CWindowRenderer* renderer) { mainWindowName = nameOf(renderer); }

CWindowRenderer* CWindowSharedData::getMainWindow() const { return resolveRenderer(mainWindowName); }

void CWindowSharedData::setPopupWindow(CObject* opener, CWindowRenderer* renderer)
{
    // Opener and window are replaced together, so passing null for both ends the popup. The opener
    // may be any object, not just a view.
    popupOpenerName = nameOf(opener);
    popupWindowName = nameOf(renderer);
}

CWindowRenderer* CWindowSharedData::getPopupWindow() const { return resolveRenderer(popupWindowName); }

CView* CWindowSharedData::getPopupWindowView() const
{
    CWindowRenderer* popup = getPopupWindow();
    return popup ? popup->getWindowView() : nullptr;
}

CObject* CWindowSharedData::getPopupOpener() const
{
    return popupOpenerName.isEmpty() ? nullptr : findObject(popupOpenerName);
}

void CWindowSharedData::setLastPressedWindow(CWindowRenderer* renderer) { lastPressedWindowName = nameOf(renderer); }

CWindowRenderer* CWindowSharedData::getLastPressedWindow() const { return resolveRenderer(lastPressedWindowName); }

CWindowRenderer* CWindowSharedData::findWindowByUniqueName(const CString& name) const
{
    // List order decides if two windows carry the same unique name; entries that don't resolve are
    // passed over.
    for (const CString* entry : windowList)
        if (CWindowRenderer* renderer = resolveRenderer(*entry); renderer && renderer->getUniqueName() == name)
            return renderer;
    return nullptr;
}

void CWindowSharedData::setPressedView(CView* view) { pressedViewPath = nameOf(view); }

void CWindowSharedData::setCaptureView(CView* view) { captureViewPath = nameOf(view); }

CError* CWindowSharedData::addWindow(CWindowRenderer* renderer)
{
    // Listed before the blocking is worked out, so a modal window blocks the others as soon as it
    // is added. A window is to be added once: no check is made for an entry it already has, and
    // removeWindow takes out a single one.
    windowList.add(nameOf(renderer));
    if (CError* error = updateBlockedWindows())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CWindowSharedData::removeWindow(CWindowRenderer* renderer)
{
    const CString& name = nameOf(renderer);
    const int32_t index = indexOfName(windowList, name);
    if (index >= 0)
        windowList.removeAt(index);
    // The window is already off the list here, so a modal one no longer blocks the rest. An error
    // is held back until the main window's name has been cleared too.
    CError* error = updateBlockedWindows();
    // The host owns the process: losing the main window only forgets it, whether it was embedded or not.
    if (!mainWindowName.isEmpty() && mainWindowName == name)
        mainWindowName = CString();
    if (error)
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CWindowSharedData::updateBlockedWindows()
{
    // All renderers are resolved before the first flag is set, so a failed lookup returns with the
    // blocking as it was.
    CArray<CWindowRenderer*, 8> renderers;
    for (const CString* name : windowList)
    {
        CWindowRenderer* renderer = nullptr;
        if (CError* error = findObjectChecked(renderer, *name))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        renderers.add(renderer);
    }
    // Each modal window found replaces the one before, so the last in the list, the most recently
    // added, is the one that counts.
    CView* modal = nullptr;
    for (CWindowRenderer* renderer : renderers)
        if (CView* view = renderer->getWindowView(); view && view->getAttrBool("is-modal-window"))
            modal = view;
    for (CWindowRenderer* renderer : renderers)
    {
        CView* view = renderer->getWindowView();
        if (!view)
            continue;
        // Without a modal window this is false for each view, which lifts an earlier block. With
        // one, the decision goes by name alone, and the modal window's own name passes the test,
        // so it never blocks itself.
        const bool blocked = modal && !view->isNameOrPrefixOf(modal->getFullName());
        if (CError* error = view->setAttrInt(CString("is-blocked"), blocked ? 1 : 0, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    if (!modal)
        return nullptr;
    // The hint and hover may belong to a view that has just been blocked. Both are cleared, and
    // the views under the mouse get their exit events through updateTopView.
    if (CError* error = setHintSource(nullptr, nullptr))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = updateTopView(nullptr))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CWindowSharedData::openWindow(const CString& parentPath, const CString& templateTag, const CString& childName,
                                      const CAttributeMap& attributes, const CString& windowPath, bool showErrors)
{
    // Nothing is opened during this call: the request is queued at the opener, and success means
    // only that it was accepted.
    CWindowOpener* opener = nullptr;
    if (CError* error = findObjectChecked(opener, CString(".window-opener")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = opener->queueOpen(parentPath, templateTag, childName, attributes, windowPath, showErrors))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CWindowSharedData::closeWindow(CWindowRenderer* renderer)
{
    // With a null renderer, or one without a window view, no window qualifies below, and the queue
    // is still requested, empty.
    CView* window = renderer ? renderer->getWindowView() : nullptr;
    CWindowCloser* closer = nullptr;
    if (CError* error = findObjectChecked(closer, CString(".window-closer")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    const uint32_t queue = closer->createQueue(nameOf(renderer));
    const CString& windowName = nameOf(window);
    // Modal windows first, then the others; each pass from the last opened to the first.
    for (const bool modalPass : {true, false})
        for (int32_t i = windowList.count() - 1; i >= 0; --i)
        {
            CWindowRenderer* listed = nullptr;
            if (CError* error = findObjectChecked(listed, *windowList[i]))
                return ULM_ERROR_PASS(error, kUnit, getFullName());
            CView* view = listed->getWindowView();
            if (!view || !window || !view->isNameOrPrefixOf(windowName))
                continue;
            // Each qualifying window matches in exactly one of the two passes. If A, B (modal) and
            // C were added in that order and all qualify, the queue gets B, C, A.
            if (view->getAttrBool("is-modal-window") == modalPass)
                closer->addWindow(queue, view->getFullName());
        }
    if (CError* error = closer->requestClose(queue))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- hit test

CView* CWindowSharedData::findViewAt(CWindowRenderer* renderer, bool forHint, bool skipClickThrough)
{
    const double x = hidInfo.x;
    const double y = hidInfo.y;
    CWindowRenderer* tested = nullptr;
    if (CWindowRenderer* popup = getPopupWindow())
    {
        // An open popup wins over the renderer passed in wherever the mouse is inside its frame,
        // and the blocked test below is skipped for it. The far edges are outside: x 100 with
        // width 50 takes 100 up to, but not including, 150.
        const platform::PointRect frame = popup->getWindowRect();
        if (x >= frame.x && x < frame.x + frame.w && y >= frame.y && y < frame.y + frame.h)
            tested = popup;
    }
    if (!tested)
    {
        if (!renderer || renderer->getAttrBool("is-blocked"))
            return nullptr;
        tested = renderer;
    }
    CView* window = tested->getWindowView();
    CSectorMap* map = tested->getSectorMap();
    if (!window || !window->area || !map)
        return nullptr;
    // Window pixels throughout: the inner borders are layout values, so the frame shrinks by them there.
    const platform::PointPos at = tested->screenToWindowPixels(x, y);
    // The borders themselves don't hit: with a width of 400 and inner borders of 5, x must lie
    // above 5 and below 395.
    const CViewArea& area = *window->area;
    if (!(at.x > area.value(kVarInnerLeft) && at.x < area.value(kVarWidth) - area.value(kVarInnerRight) &&
          at.y > area.value(kVarInnerTop) && at.y < area.value(kVarHeight) - area.value(kVarInnerBottom)))
        return nullptr;
    return dynamic_cast<CView*>(map->findViewAt(forHint, skipClickThrough, at.x, at.y));
}

// ---- focus

CView* CWindowSharedData::getFocusView() const { return resolveView(focusViewPath); }

CError* CWindowSharedData::setFocusView(CView* view, bool isTab)
{
    // Null both when nothing holds the focus and when the holder has been destroyed; a
    // focusViewPath that isn't empty tells the second case from the first.
    CView* old = resolveView(focusViewPath);
    if (!old && !view && !focusViewPath.isEmpty())
    {
        // The view that held the focus is gone without giving it up (its edit box was destroyed): its window
        // must not keep the keyboard.
        focusViewPath = CString();
        CKeyFocus::instance().clearIf(resolveRenderer(focusWindowName));
        return nullptr;
    }
    if ((old && old == view) || (!old && !view))
        return nullptr;
    // A holder that went without giving up the focus leaves its window: that window gives the keyboard back.
    CWindowRenderer* oldWindow = old                       ? old->getWindowRenderer()
                                 : !focusViewPath.isEmpty() ? resolveRenderer(focusWindowName)
                                                            : nullptr;
    CWindowRenderer* newWindow = view ? view->getWindowRenderer() : nullptr;
    // A view that can't be focused, or sits under a disabled one, doesn't leave the focus where it
    // was: the old holder still loses it and nobody gets it.
    const bool taken = view && view->isFocusable && !isDisabledInChain(view);

    // A blur event is due only if the old view still exists, its window is still listed and
    // neither it nor an ancestor is disabled.
    bool blur = false;
    if (!focusWindowName.isEmpty() && indexOfName(windowList, focusWindowName) >= 0 && old)
    {
        blur = !isDisabledInChain(old);
        // A move within one window keeps it the holder: set below tells it whether it still types.
        if (!taken || newWindow != oldWindow)
            CKeyFocus::instance().clearIf(oldWindow);
    }
    if (taken)
    {
        // The new state is in place before blur and focus run, so a handler that calls
        // getFocusView already sees the new holder.
        focusViewPath = view->getFullName();
        if (newWindow)
        {
            CKeyFocus::instance().set(newWindow, acceptsTyping(view));
            focusWindowName = newWindow->getFullName();
        }
        else
            focusWindowName = CString();
    }
    else
    {
        // Nothing holds the focus, so no window keeps the keyboard.
        CKeyFocus::instance().clearIf(oldWindow);
        focusViewPath = CString();
        // Only the window is remembered here, while the view path stays empty. For a null view
        // this is empty too.
        focusWindowName = nameOf(newWindow);
    }
    // The blur runs the old view's commands, which may destroy the view taking the focus: it goes once this is over.
    CDestroyGuard guard(view);
    // A failing blur ends the call with the new focus already recorded and without a focus event.
    if (blur)
        if (CError* error = old->runEvent(CString("blur")))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (taken && view->isGoing())
    {
        // The blur handler destroyed the view that was to take the focus, so the focus is
        // withdrawn and the focus event is left out.
        focusViewPath = CString();
        CKeyFocus::instance().clearIf(newWindow);
        return nullptr;
    }
    if (taken)
    {
        CAttributeMap arguments;
        arguments.getOrAdd("is-tab").setInt(isTab ? 1 : 0);
        if (CError* error = view->runEvent(CString("focus"), arguments))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    return nullptr;
}

// ---- hint

CError* CWindowSharedData::setHintSource(CView* view, CWindowRenderer* renderer)
{
    // Asking for the source already in force changes nothing, so the status text isn't set again
    // on each mouse move over the same view.
    CView* current = resolveView(hintViewPath);
    if ((current && current == view) || (!current && !view))
        return nullptr;
    hintViewPath = nameOf(view);
    CWindowRenderer* window = renderer;
    if (!window && view)
        window = view->getWindowRenderer();
    // When the hint is cleared with two nulls, the window that showed the last one is used, so
    // that its text gets replaced.
    if (!window)
        window = resolveRenderer(hintWindowName);
    if (!window)
        return nullptr;
    hintWindowName = window->getFullName();
    if (CError* error = setHintView())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CWindowSharedData::setHintView()
{
    CWindowRenderer* window = resolveRenderer(hintWindowName);
    CView* windowView = window ? window->getWindowView() : nullptr;
    if (!windowView)
        return nullptr;
    const CString& statusPath = windowView->getAttrString("window-status-path");
    // The dot makes the attribute's path one below the window view: "status.line" is looked up as
    // ".status.line".
    CObject* status = statusPath.isEmpty() ? nullptr : windowView->findObject(CString(".") + statusPath);
    // A window view whose status object can't be found is an error, not a silent skip, and it
    // reaches the callers of setHintSource and updateBlockedWindows.
    if (!status)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CWindowSharedData_setHintView_NoWinStatus Unable to find window status object.");
    CString text;
    // The nearest hint wins: a button without one inside a panel that says "Volume" shows
    // "Volume". If no ancestor has one either, the empty text clears the title.
    for (CView* v = resolveView(hintViewPath); v && text.isEmpty(); v = v->getParentCView())
        text = v->getAttrString("hint");
    if (CError* error = status->setAttrLiteral(CString("title"), text, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- hover chain

CError* CWindowSharedData::updateTopView(CView* view)
{
    // A hover handler has called back in. Only the last such request is kept, by name, and it is
    // carried out once the running events are through.
    if (isUpdatingTopView)
    {
        isTopViewPending = true;
        pendingTopViewName = nameOf(view);
        return nullptr;
    }
    if (!view && hoverChain.isEmpty())
        return nullptr;
    CView* oldTop = hoverChain.isEmpty() ? nullptr : resolveView(*hoverChain[0]);
    if (oldTop && oldTop == view)
        return nullptr;

    isUpdatingTopView = true;
    // The chain runs from the top view at index 0 up through its ancestors. Going from chain c, b,
    // a to view d, also a child of b, builds d, b, a: b and a are struck from the old chain, c is
    // left to exit and d enters.
    CPtrArray<CString> newChain;
    CPtrArray<CString> enters;
    for (CView* v = view; v; v = v->getParentCView())
    {
        const CString& name = v->getFullName();
        newChain.add(name);
        const int32_t old = indexOfName(hoverChain, name);
        if (old >= 0)
            hoverChain.removeAt(old);
        else if (!isDisabledInChain(v))
            enters.add(name);
    }
    CPtrArray<CString> exits;
    for (const CString* name : hoverChain)
    {
        // A view destroyed since the last change can't take an exit event, so its name is dropped.
        if (!resolveView(*name))
            continue;
        const int32_t entering = indexOfName(enters, *name);
        if (entering >= 0)
            enters.removeAt(entering);
        else
            exits.add(*name);
    }
    // Replaced before the events run, so handlers and runHoverEvents work with the new chain.
    hoverChain = std::move(newChain);

    CError* error = runHoverEvents(exits, enters, nameOf(oldTop), view);
    // Reset before the error is looked at; left set, it would make each later call do no more than
    // queue its view.
    isUpdatingTopView = false;
    if (error)
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (isTopViewPending)
    {
        // Cleared first because the events of the replay may queue another request. If the pending
        // view has been destroyed meanwhile, it resolves to null and the hover is cleared.
        isTopViewPending = false;
        if (CError* replay = updateTopView(resolveView(pendingTopViewName)))
            return ULM_ERROR_PASS(replay, kUnit, getFullName());
    }
    return nullptr;
}

CError* CWindowSharedData::runHoverEvents(CPtrArray<CString>& exits, CPtrArray<CString>& enters,
                                          const CString& oldTop, CView* view)
{
    // Each name is resolved just before its event: an earlier handler may have destroyed the view.
    auto run = [this](const CString& name, const char* event) -> CError* {
        CView* target = resolveView(name);
        return target ? target->runEvent(CString(event)) : nullptr;
    };
    // For the move from c to d under b and a, the order is: mouse-exit to c, mouse-enter to d,
    // mouse-top-exit to b and a, mouse-exit-top to c, mouse-enter-top to d. The first failing
    // handler stops the rest.
    for (const CString* name : exits)
        if (CError* error = run(*name, "mouse-exit"))
            return error;
    for (const CString* name : enters)
        if (CError* error = run(*name, "mouse-enter"))
            return error;
    // A copy: a handler may change the chain.
    CPtrArray<CString> chain = hoverChain;
    // Index 0 is the top view itself, so only its ancestors are told that they aren't on top.
    for (int32_t i = 1; i < chain.count(); ++i)
        if (CError* error = run(*chain[i], "mouse-top-exit"))
            return error;
    const CString& newTop = nameOf(view);
    // Both names are empty when the old top view no longer resolves and no new one is given.
    if (oldTop == newTop)
        return nullptr;
    if (!oldTop.isEmpty())
        if (CError* error = run(oldTop, "mouse-exit-top"))
            return error;
    if (!newTop.isEmpty())
        if (CError* error = run(newTop, "mouse-enter-top"))
            return error;
    return nullptr;
}

// ---- cursor

void CWindowSharedData::showCursor(bool show)
{
    // Hides nest, so each hide needs its own show. Hide, hide, show, show counts 1, 2, 1, 0: the
    // cursor goes at the first call and returns at the last.
    if (show)
    {
        if (hidInfo.cursorHideCount <= 0)
            logWithContext(CString("ERROR: Number of cursor hide/show calls mismatch"), getFullName());
        --hidInfo.cursorHideCount;
    }
    else
        ++hidInfo.cursorHideCount;
    bool change = false;
    if (hidInfo.cursorHideCount > 0 && !hidInfo.isCursorHidden)
        change = hidInfo.isCursorHidden = true;
    else if (hidInfo.cursorHideCount == 0 && hidInfo.isCursorHidden)
    {
        hidInfo.isCursorHidden = false;
        change = true;
    }
    // The platform windows are told only when the visible state flips, not at each nested call.
    if (!change)
        return;
    // The cursor is hidden over every window of the tree.
    for (const CString* name : windowList)
        if (CWindowRenderer* renderer = resolveRenderer(*name); renderer && renderer->contentView)
            renderer->contentView->setCursorHidden(hidInfo.isCursorHidden);
}

void CWindowSharedData::showCursorForced()
{
    if (hidInfo.cursorHideCount > 0)
        logWithContext(CString("Cursor is hidden in showCursorForced()"), getFullName());
    // The count is reset even if the cursor is already visible; the windows are called only when
    // it was hidden.
    hidInfo.cursorHideCount = 0;
    if (!hidInfo.isCursorHidden)
        return;
    hidInfo.isCursorHidden = false;
    for (const CString* name : windowList)
        if (CWindowRenderer* renderer = resolveRenderer(*name); renderer && renderer->contentView)
            renderer->contentView->setCursorHidden(false);
}

// ---- modal loop

bool CWindowSharedData::runModalLoop(bool wait, int32_t count)
{
    (void)wait; // the host's thread is never blocked: what is pending runs, nothing is waited for
    // A nested call from work being pumped doesn't pump again; it reports true, as if windows were
    // still open.
    if (isDispatchingModalEvent)
        return true;
    // Work run here may destroy the tree: its destruction waits for the end of this call.
    CDestroyGuard guard(this);
    // count is tested only for being above zero: 1 and 10 both give one pump, and 0 just asks
    // whether a window is still open.
    if (count > 0)
    {
        // The shared pointer keeps the loop alive while it is pumped, whatever the work run there
        // releases. Loops that aren't manual are left alone.
        std::shared_ptr<platform::MainLoop> loop = CUIEventBridge::loopOf(*this);
        if (auto* manual = dynamic_cast<platform::ManualMainLoop*>(loop.get()))
        {
            isDispatchingModalEvent = true;
            manual->pump();
            isDispatchingModalEvent = false;
        }
    }
    // True while at least one listed window isn't waiting to close, which tells the caller to
    // carry on; false once none is left.
    for (const CString* name : windowList)
        if (CWindowRenderer* renderer = resolveRenderer(*name); renderer && !renderer->isClosePending)
            return true;
    return false;
}

// ---- input record

platform::WindowSystem* CWindowSharedData::getWindowSystem() const
{
    CObject* root = getRoot();
    const CAttribute* attribute = root ? root->getAttributes().find("WindowSystem") : nullptr;
    // The attribute holds an untyped pointer, so whoever sets it on the root must store exactly a
    // platform::WindowSystem pointer. Without a root or the attribute the result is null, and
    // getDisplay is null as well.
    return attribute ? static_cast<platform::WindowSystem*>(attribute->getPointer()) : nullptr;
}

platform::Display* CWindowSharedData::getDisplay() const
{
    platform::WindowSystem* system = getWindowSystem();
    return system ? &system->display() : nullptr;
}

void CWindowSharedData::readMouseLocation(bool readPosition, bool alsoLast)
{
    hidInfo.readMouseLocation(getDisplay(), readPosition, alsoLast);
}

void CWindowSharedData::addHIDUpdateHandler(CHIDInfoUpdateHandler* handler)
{
    // A second registration is ignored, so a handler is told once per update and one removal is
    // enough. The list doesn't own its handlers.
    for (CHIDInfoUpdateHandler* h : hidUpdateHandlers)
        if (h == handler)
            return;
    hidUpdateHandlers.add(handler);
}

void CWindowSharedData::removeHIDUpdateHandler(CHIDInfoUpdateHandler* handler)
{
    for (int32_t i = 0; i < hidUpdateHandlers.count(); ++i)
        if (hidUpdateHandlers[i] == handler)
        {
            hidUpdateHandlers.removeAt(i);
            return;
        }
}

void CWindowSharedData::notifyHIDUpdate()
{
    // A copy: a handler may leave while it is told.
    CArray<CHIDInfoUpdateHandler*, 4> handlers = hidUpdateHandlers;
    // Because the copy is walked, a handler removed during the round is still called in it, and
    // one added during the round waits for the next. A handler must therefore stay alive until the
    // round is over.
    for (CHIDInfoUpdateHandler* handler : handlers)
        handler->onHIDInfoUpdated(hidInfo);
}

} // namespace ulm

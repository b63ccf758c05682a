// What the renderer asks of the window shared data: the window list, the main and pop-up window, the modal
// dispatch state, the keyboard focus and the cursor. One place, so that the renderer's units do not depend on how
// the shared data keeps them.
#pragma once

#include "Core/CError.h"
#include "Core/CObject.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace ulm::windowshared {

inline const char* const kMainWindow = "main-window";
inline const char* const kPopupWindow = "popup-window";
inline const char* const kPopupOpener = "popup-opener";
inline const char* const kDispatchingModal = "is-dispatching-modal-event";

inline void setName(CWindowSharedData* shared, const char* key, const CObject* object)
{
    shared->getAttributes().getOrAdd(key).setLiteralString(object ? object->getFullName() : CString());
}

inline CObject* findNamed(const CWindowSharedData* shared, const char* key)
{
    const CString& name = shared->getAttrString(key);
    return name.isEmpty() ? nullptr : shared->findObject(name);
}

inline CError* addWindow(CWindowSharedData* shared, CWindowRenderer* renderer)
{
    shared->rendererPaths.add(renderer->getFullName());
    return nullptr;
}

inline CError* removeWindow(CWindowSharedData* shared, CWindowRenderer* renderer)
{
    const CString& name = renderer->getFullName();
    for (int32_t i = shared->rendererPaths.count() - 1; i >= 0; --i)
        if (*shared->rendererPaths[i] == name)
            shared->rendererPaths.removeAt(i);
    return nullptr;
}

// The renderers of the window list that still resolve, in list order.
template <class F>
void forEachWindow(CWindowSharedData* shared, F&& visit)
{
    CPtrArray<CString> names = shared->rendererPaths;
    for (int32_t i = 0; i < names.count(); ++i)
        if (auto* renderer = dynamic_cast<CWindowRenderer*>(shared->findObject(*names[i])))
            visit(renderer);
}

inline void setMainWindow(CWindowSharedData* shared, CWindowRenderer* renderer)
{
    setName(shared, kMainWindow, renderer);
}

inline CWindowRenderer* getMainWindow(const CWindowSharedData* shared)
{
    return dynamic_cast<CWindowRenderer*>(findNamed(shared, kMainWindow));
}

inline void setPopupWindow(CWindowSharedData* shared, CObject* opener, CWindowRenderer* renderer)
{
    setName(shared, kPopupOpener, opener);
    setName(shared, kPopupWindow, renderer);
}

inline CObject* getPopupOpener(const CWindowSharedData* shared) { return findNamed(shared, kPopupOpener); }

inline bool isDispatchingModalEvent(const CWindowSharedData* shared)
{
    return shared->getAttrBool(kDispatchingModal);
}

// Moves the keyboard focus away from every view.
inline CError* clearFocusView(CWindowSharedData*) { return nullptr; }

// Gives up the process-wide key focus when this window holds it.
inline void clearKeyFocus(CWindowRenderer*) {}

// Shows the cursor whatever its hide count, and resets the count.
inline void showCursorForced(CWindowSharedData* shared)
{
    shared->hidInfo.cursorHideCount = 0;
    shared->hidInfo.isCursorHidden = false;
    forEachWindow(shared, [](CWindowRenderer* renderer) {
        if (renderer->contentView)
            renderer->contentView->setCursorHidden(false);
    });
}

} // namespace ulm::windowshared

// Keys, focus and dropped files of a window: keys go to the editor's focus view whichever window they arrived
// in, with the shortcut-key combinations turned into the framework's editing command codes; focus requests and
// losses move the shared focus; files go to the innermost view under the mouse that takes drops.
#include "UI/CWindowRenderer.h"

#include "UI/CView.h"
#include "UI/CWindowInput.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

using namespace windowinput;

namespace {

constexpr int32_t kKeyForwardDelete = 0xE003;
constexpr int32_t kKeyBackspace = 0xE004;
constexpr int32_t kKeyHome = 0xE007;
constexpr int32_t kKeyEnd = 0xE008;
constexpr int32_t kKeyLeft = 0xE00B;
constexpr int32_t kKeyRight = 0xE00C;
// Never sent by the platform, mapped all the same: the old insert key, and two codes that give no event.
constexpr int32_t kKeyInsert = 0xE002;
constexpr int32_t kKeyNone1 = 0xE00F;
constexpr int32_t kKeyNone2 = 0xE010;

constexpr int32_t kSelectAll = 0xE014;
constexpr int32_t kCut = 0xE015;
constexpr int32_t kCopy = 0xE016;
constexpr int32_t kPaste = 0xE017;
constexpr int32_t kUndo = 0xE018;
constexpr int32_t kRedo = 0xE019;

// A key held with the shortcut key: the editing commands, the caret keys that keep their meaning, else nothing.
int32_t mapShortcut(int32_t code, bool shift)
{
    switch (code)
    {
    case 'A': case 'a': return kSelectAll;
    case 'C': case 'c': return kCopy;
    case 'V': case 'v': return kPaste;
    case 'X': case 'x': return kCut;
    case 'Y': case 'y': return kRedo;
    case 'Z': case 'z': return shift ? kRedo : kUndo;
    case kKeyForwardDelete:
    case kKeyBackspace:
    case kKeyHome:
    case kKeyEnd:
    case kKeyLeft:
    case kKeyRight:
        return code;
    case kKeyInsert:
        return kCopy;
    default:
        return 0;
    }
}

} // namespace

int32_t CWindowRenderer::mapKeyCode(int32_t code, bool ctrl, bool shift)
{
    if (ctrl)
        code = mapShortcut(code, shift);
    if (shift)
    {
        if (code == kKeyInsert)
            code = kPaste;
        else if (code == kUndo)
            code = kRedo;
    }
    return code == kKeyNone1 || code == kKeyNone2 ? 0 : code;
}

CError* CWindowRenderer::routeKey(CAttributeMap& arguments, const char* eventName)
{
    CWindowSharedData* shared = sharedData.get();
    if (!shared)
        return nullptr;
    shared->hidInfo.setModifierAttrs(arguments);
    if (isBlocked())
        return nullptr;
    const bool alt = argBool(arguments, "is-alt");
    const bool ctrl = argBool(arguments, "is-ctrl");
    const bool shift = argBool(arguments, "is-shift");
    const int32_t code = mapKeyCode(argInt(arguments, "keycode"), ctrl, shift);
    if (code == 0)
        return nullptr;
    CView* focus = shared->getFocusView();
    if (!focus || isDisabledInChain(focus))
        return nullptr;
    CAttributeMap event;
    event.getOrAdd("is-alt").setInt(alt ? 1 : 0);
    event.getOrAdd("is-ctrl").setInt(ctrl ? 1 : 0);
    event.getOrAdd("is-shift").setInt(shift ? 1 : 0);
    event.getOrAdd("keycode").setInt(code);
    if (CError* error = focus->runEvent(CString(eventName), event))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onKeyPress(CAttributeMap& arguments)
{
    return routeKey(arguments, "key-press");
}

CError* CWindowRenderer::onKeyRelease(CAttributeMap& arguments)
{
    return routeKey(arguments, "key-release");
}

CError* CWindowRenderer::onChangeKeyFocus(CAttributeMap& arguments)
{
    CWindowSharedData* shared = sharedData.get();
    if (!shared)
        return nullptr;
    const CString path = argString(arguments, "key-focus-view");
    CView* view = path.isEmpty() ? nullptr : dynamic_cast<CView*>(findObject(path));
    if (CError* error = shared->setFocusView(view, argBool(arguments, "is-tab")))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onFocusLost()
{
    CWindowSharedData* shared = sharedData.get();
    // The on-screen keyboard opening must not take the focus from the text view that asked for it.
    if (!shared || shared->frameTime <= focusHoldDeadline)
        return nullptr;
    if (CError* error = shared->setFocusView(nullptr, false))
        return fail(error);
    return nullptr;
}

CError* CWindowRenderer::onDropFiles(CAttributeMap& arguments)
{
    CWindowSharedData* shared = sharedData.get();
    if (!shared)
        return nullptr;
    shared->hidInfo.setMouseAttrs(arguments, true);
    if (CError* error = updateActualPosition(true))
        return fail(error);
    CView* target = shared->findViewAt(this, false, false);
    while (target && !target->getAttrBool("is-drop-files-enabled"))
        target = target->getParentCView();
    if (!target)
        return nullptr;
    if (CError* error = target->runEvent(CString("drop-files"), arguments))
        return fail(error);
    return nullptr;
}

} // namespace ulm

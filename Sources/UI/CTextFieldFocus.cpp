/*
 * Gives editable views a shared tab order, key focus requests and an on-screen keyboard, through
 * free functions that keep no state of their own. Tab order lives in a value list under the root
 * view: a view joins it, is the starting point for finding the next member, and leaves it again.
 * Focus and keyboard work runs as named events on the view or its window. The window's
 * "last-virtual-keyboard" attribute links one keyboard opening to the next.
 */
#include "UI/CTextFieldFocus.h"

#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowInput.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace ulm::textfield {

namespace {

// Long enough for the keyboard's window to open and take the system focus.
constexpr double kFocusHoldSeconds = 0.2;
// Points between a window and the keyboard opened below it.
constexpr double kKeyboardGap = 4.0;

} // namespace

// For example, group "mix.eq#2" gives ".tab-group-value-list-mix--eq--2". A dot separates names in
// an object path, so one left in the group would make the lookup go down into nested objects.
CString tabGroupPath(const CString& group)
{
    CString path = group;
    path.replaceAll(".", "--");
    path.replaceAll("#", "--");
    return CString(".tab-group-value-list-") + path;
}

// An empty path stands for a view without a group and gives null, as does an object of another
// type at that path. joinTabGroup answers null by creating the list; the other callers do nothing.
CValueList* findTabGroupList(const CView& view, const CString& path)
{
    const CView* root = view.getRootCView();
    if (path.isEmpty() || !root)
        return nullptr;
    return dynamic_cast<CValueList*>(root->findObject(path));
}

CError* joinTabGroup(CView& view, const CString& path, const char* unit)
{
    const CString& fullName = view.getFullName();
    CView* root = view.getRootCView();
    if (!root)
        return nullptr;
    CValueList* list = findTabGroupList(view, path);
    if (!list)
    {
        // The path starts with a dot for the lookup from the root, while the child's own name goes
        // without it, hence mid(1).
        CObject* created = nullptr;
        if (CError* error = root->createChild(created, view.getAttrString("value-list-manual-tag"), path.mid(1),
                                              false, nullptr, nullptr))
            return ULM_ERROR_PASS(error, unit, fullName);
        list = dynamic_cast<CValueList*>(created);
        if (!list)
        {
            // The template made something that is not a value list; it is destroyed so that it
            // does not stay behind under the root view.
            if (created)
                created->destroy();
            return ULM_ERROR(nullptr, unit, fullName,
                             "@ulmstr_CTextView_init_FailTabGroupValueList Unable to create tab group value list");
        }
    }
    // The names are changed in a copy and handed back through setValues. Nothing checks for an
    // entry already present, so each join needs its own leaveTabGroup, which removes a single
    // entry.
    CPtrArray<CString> members(list->getValues());
    members.add(fullName);
    if (CError* error = list->setValues(members))
        return ULM_ERROR_PASS(error, unit, fullName);
    return nullptr;
}

void leaveTabGroup(CView& view, const CString& path)
{
    CValueList* list = findTabGroupList(view, path);
    if (!list)
        return;
    CPtrArray<CString> members(list->getValues());
    for (int32_t i = 0; i < members.count(); ++i)
        if (*members[i] == view.getFullName())
        {
            members.removeAt(i);
            break;
        }
    if (CError* error = list->setValues(members))
    {
        CError::log(error);
        delete error;
    }
}

CView* nextTabMember(const CView& owner, const CView* skip, const CString& path, bool backwards)
{
    const CValueList* list = findTabGroupList(owner, path);
    if (!list)
        return nullptr;
    const CPtrArray<CString>& members = list->getValues();
    const int32_t count = members.count();
    int32_t index = -1;
    for (int32_t i = 0; i < count && index < 0; ++i)
        if (*members[i] == owner.getFullName())
            index = i;
    if (index < 0)
        return nullptr;

    const int32_t step = backwards ? -1 : 1;
    // The index wraps at both ends: with 3 members, forward from 2 goes to 0 and backwards from 0
    // goes to 2. The limit on tries, 6 here, ends the walk when no member can take the focus.
    for (int32_t tries = 0; tries < 2 * count; ++tries)
    {
        index += step;
        if (index >= count)
            index = 0;
        else if (index < 0)
            index = count - 1;
        auto* v = dynamic_cast<CView*>(owner.findObject(*members[index]));
        if (v && v != &owner && v != skip && v->getArea() && v->getArea()->isShown() &&
            !windowinput::isDisabledInChain(v))
            return v;
    }
    return nullptr;
}

CError* requestKeyFocus(CView& view, const CString& viewPath, bool isTab, const char* unit)
{
    CObject* window = view.findWindowObject();
    if (!window)
        return nullptr;
    CAttributeMap arguments;
    arguments.getOrAdd("key-focus-view").setString(viewPath);
    arguments.getOrAdd("is-tab").setInt(isTab ? 1 : 0);
    if (CError* error = window->runEvent(CString("change-key-focus"), arguments))
        return ULM_ERROR_PASS(error, unit, view.getFullName());
    return nullptr;
}

CString cursorTimerName(const CView& view)
{
    const CView* root = view.getRootCView();
    return root ? root->resolvePathName(CString(".window-renderer.cursor-timer")) : CString();
}

void holdFocusForKeyboard(CView& view)
{
    CWindowRenderer* renderer = view.getWindowRenderer();
    CWindowSharedData* shared = view.getWindowSharedData();
    // The deadline is on the frame clock: set at frame time 10.0, it is 10.2.
    if (renderer && shared)
        renderer->focusHoldDeadline = shared->frameTime + kFocusHoldSeconds;
}

CError* openVirtualKeyboard(CView& view, const char* unit)
{
    const CString& fullName = view.getFullName();
    CObject* window = view.findWindowObject();
    if (window)
    {
        // The last keyboard is known only by its path, so it is looked up again; one that is gone
        // is simply not closed.
        const CString& last = window->getAttrString("last-virtual-keyboard");
        if (CObject* keyboard = last.isEmpty() ? nullptr : window->findObject(last))
            if (CError* error = keyboard->runEvent(CString("close-window")))
                return ULM_ERROR_PASS(error, unit, fullName);
    }
    CAttributeMap arguments;
    arguments.getOrAdd("popup-tag").setString(view.getAttrString("virtual-keyboard-tag"));
    arguments.getOrAdd("is-popup-toggle-always-create").setInt(1);
    // A field whose window holds further fields (Tab walks to them) asks for the keyboard below that window,
    // so that it covers none of them; others get it below themselves.
    const CString& ownerName = view.getAttrString("temp-editbox-owner");
    const CObject* owner = ownerName.isEmpty() ? &view : view.findObject(ownerName);
    const CView* root = view.getRootCView();
    if (owner && root && owner->getAttrBool("is-virtual-keyboard-below-window"))
    {
        const double* field = view.lastTotalRect();
        const double* window = root->lastTotalRect();
        const double scale = view.getVisualScale();
        arguments.getOrAdd("window-alignment").setString(CString("bottom-center"));
        // The distance from the field's bottom edge to the window's, unscaled, plus the gap. With
        // a window at y 100 and height 400, a field at y 300 and height 20, and scale 2, it is
        // (500 - 320) / 2 + 4 = 94.
        arguments.getOrAdd("shift-y").setDouble((window[1] + window[3] - field[1] - field[3]) / scale +
                                                kKeyboardGap);
    }
    else
        arguments.getOrAdd("window-alignment").setString(CString("bottom-local-center"));
    if (CError* error = view.runEvent(CString("popup-toggle"), arguments))
        return ULM_ERROR_PASS(error, unit, fullName);
    if (window)
        if (CError* error = window->setAttrLiteral(CString("last-virtual-keyboard"), view.getPopupPath(), true))
            return ULM_ERROR_PASS(error, unit, fullName);
    return nullptr;
}

CError* pressVirtualKey(CView& view, CAttributeMap& arguments, const char* unit)
{
    const CString key = windowinput::argString(arguments, "key");
    if (key.isEmpty())
        return nullptr;
    const CString capsPath = windowinput::argString(arguments, "caps-button");
    CObject* caps = capsPath.isEmpty() ? nullptr : view.findObject(capsPath);
    const bool capsActive = caps && caps->getAttrInt("is-active") != 0;

    int32_t code = -1;
    if (key == "OK")
        code = CTextWrapper::kKeyReturn;
    else if (key == "Cancel")
        code = CTextWrapper::kKeyEscape;
    else if (key == "Bkspace")
        code = CTextWrapper::kKeyBackspace;
    else if (key == "Tab")
        code = CTextWrapper::kKeyTab;
    else if (key == "CAPS")
    {
        if (caps)
        {
            // CAPS only flips the button's state and ends here; no key press reaches the view.
            if (CError* error = caps->setAttrInt(CString("is-active"), capsActive ? 0 : 1, true))
                return ULM_ERROR_PASS(error, unit, view.getFullName());
            return nullptr;
        }
    }
    else
    {
        // Only the first character of the key name counts. Capitals are lowered unless caps is
        // active: "Q" is 81 and becomes 113, while digits and signs pass unchanged.
        code = int32_t(key.at(0));
        if (code >= 'A' && code <= 'Z' && !capsActive)
            code += 'a' - 'A';
    }

    CAttributeMap press;
    // Shift is sent as 0 even with caps active, since the code itself already carries the case.
    press.getOrAdd("is-ctrl").setInt(0);
    press.getOrAdd("is-shift").setInt(0);
    press.getOrAdd("keycode").setInt(code);
    if (CError* error = view.runEvent(CString("key-press"), press))
        return ULM_ERROR_PASS(error, unit, view.getFullName());
    return nullptr;
}

} // namespace ulm::textfield

/*
 * Runs a button that can switch on and off, hold a press, choose from an item list, open a popup
 * or show a picture. Mouse events go through startPress and endPress, which keep m_pressed, run
 * the matching command and then adjust the "pushed" state and the shadow. Switching goes through
 * setActive, whether it comes from the "is-active" attribute, the activity parameter or a popup
 * opening and closing. List choices leave as a "popup-result" event carrying an index, whether
 * made by wheel, extra button or release. In picture mode, the position found at an area update
 * and the image prepared by preparePaint are kept in fields for paint to use.
 */
#include "UI/Controls/CButton.h"

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
#include "Core/Rounding.h"
#include "UI/CDynList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CButton";
constexpr const char* kHeaderUnit = "UI/Controls/CButton.h";

// Lists this short cycle on click; longer ones open their popup.
constexpr int32_t kMaxCycledItems = 2;

// Gives 0 for the middle, 1 for the far end and -1 for the near one. With end "right", "center"
// gives 0, "right" gives 1, and "left", an empty word or an unknown one gives -1.
int32_t alignment(const CString& word, const char* end)
{
    return word == "center" ? 0 : word == end ? 1 : -1;
}

} // namespace

CObject* CButton::create()
{
    return new CButton;
}

CButton::CButton() = default;

CButton::~CButton()
{
    // The targets are reset in the destructor body, so this happens before the CFrame part is
    // destroyed.
    m_sharedAttribute.reset();
    m_itemList.reset();
    m_globalSettings.reset();
}

void CButton::setupClass(CClassRecord& record)
{
    // The base binds its names first, then the button adds its own. The handlers here depend on
    // these names: setting "is-item-list-empty" in updateItemListState, for instance, reaches
    // updateDisabledState through attrIsItemListEmpty.
    CFrame::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CButton, "image-set-index", attrImageSetIndex);
    ULM_BIND_ATTR(record, kHeaderUnit, CButton, "is-item-list-empty", attrIsItemListEmpty);
    ULM_BIND_ATTR(record, kHeaderUnit, CButton, "is-active", attrIsActive);
    ULM_BIND_ATTR(record, kHeaderUnit, CButton, "is-temp-pushed", attrIsTempPushed);
    ULM_BIND_ATTR(record, kHeaderUnit, CButton, "selected-item", attrSelectedItem);
    ULM_BIND_ATTR(record, kHeaderUnit, CButton, "title", attrTitle);
    ULM_BIND_ATTR(record, kHeaderUnit, CButton, "ui-style-shadow-hidden", attrUiStyleShadowHidden);
    ULM_BIND_EVENT(record, kHeaderUnit, CButton, "item-list-updated", onItemListUpdated);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CButton, "popup-toggle-check-press", onPopupToggleCheckPress);
    ULM_BIND_EVENT(record, kHeaderUnit, CButton, "popup-toggle-check-release", onPopupToggleCheckRelease);
    ULM_BIND_EVENT(record, kHeaderUnit, CButton, "shared-attr-toggle", onSharedAttrToggle);
}

CError* CButton::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CFrame::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);

    m_sharedAttribute.init(this, CString(), CString(), nullptr, CString("shared-attribute"));
    m_globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    m_globalSettings.isRequired = true;
    // The returned index is kept because it serves twice: to look the parameter up in
    // registeredUIParam and to recognise its change notices in onRegisteredUIParamChanged.
    m_activityDeclaration = declareUIParam(CString(".ui-param-activity"), false);

    // These description flags are copied into fields here, and the handlers below test the fields,
    // not the attributes.
    m_isMouseWheelDisabled = getAttrBool("is-mouse-wheel-disabled");
    m_isPicture = getAttrBool("is-picture");
    m_isXButtonAllowed = getAttrBool("is-x-button-allowed");
    if (m_isPicture)
    {
        m_picAlignH = alignment(getAttrString("pic-alignment-h"), "right");
        m_picAlignV = alignment(getAttrString("pic-alignment-v"), "bottom");
    }
    m_isInverse = getAttrBool("is-inverse");
    m_isCheckbox = getAttrBool("is-checkbox");
    m_isRightClickAllowed = getAttrBool("is-right-click-allowed");
    // setActive only acts on a change, so an inverse button that starts off shows its "active" look here.
    if (m_isInverse && !m_active)
        if (CError* error = setStates(CString("active"), true))
            return ULM_ERROR_PASS(error, kUnit, fullName);

    // The list is resolved with "item-list-updated" as its event, which is bound to
    // onItemListUpdated. The explicit updateItemListState call that follows sets the starting
    // state without waiting for such an event.
    if (CError* error = CDynListValueList::resolveList(this, m_itemList, CString("item-list"),
                                                      CString("item-list-updated"), false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = updateItemListState())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

// ---- Switch state ----

CUIParam* CButton::registeredUIParam(int32_t declaration) const
{
    // Null is a normal answer: the button has no declared parameters, or they are not active.
    // Callers must test for it and then work on the button's own state alone.
    if (!hasDeclaredUIParams() || !isUIParamActive())
        return nullptr;
    return getDeclaredUIParam(declaration);
}

CError* CButton::setActive(bool active, bool write)
{
    // An unchanged value ends here, with no parameter edit and no "state-changed" event. This also
    // stops a loop: m_active is set before the parameter is written, so a change notice caused by
    // that write finds nothing left to do.
    if (active == m_active)
        return nullptr;
    const CString& fullName = getFullName();
    m_active = active;
    // Must come after m_active is assigned, because updateShadow reads it. Passing m_pressed keeps
    // the shadow hidden if the switch happens during a press.
    if (CError* error = updateShadow(m_pressed))
        return ULM_ERROR_PASS(error, kUnit, fullName);

    if (write)
        if (CUIParam* param = registeredUIParam(m_activityDeclaration))
        {
            // One undo step for the switch.
            param->beginEdit(0, -1, nullptr, false);
            // The switch travels in element 0 as 1.0 or 0.0, the same element that
            // onRegisteredUIParamChanged reads back.
            SElementValues plain;
            plain[0] = active ? 1.0 : 0.0;
            param->setValue(0, -1, plain);
            param->endEdit(false);
        }

    // An inverse button shows the "active" look while it is off. With m_isInverse true, active
    // true compares equal and removes the state, while active false differs and sets it.
    CError* error = active != m_isInverse ? setStates(CString("active"), false)
                                          : unsetStates(CString("active"), false);
    if (error)
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Sent last, so a listener finds the field, shadow, parameter and look already changed.
    if (CError* sent = sendEvent(CString("state-changed")))
        return ULM_ERROR_PASS(sent, kUnit, fullName);
    return nullptr;
}

CError* CButton::attrIsActive(CAttribute& value)
{
    // A change made through the attribute is written to the parameter as well, hence the true.
    if (CError* error = setActive(value.getBool(false), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::onRegisteredUIParamChanged(const SUIParamChange& change)
{
    if (change.declarationIndex != m_activityDeclaration || !change.uiParam)
        return nullptr;
    const CString& fullName = getFullName();
    // The parameter holds a number, so it is rounded before the test: 0.2 counts as off and 0.8 as
    // on.
    const bool active = roundToInt<int32_t>(change.uiParam->getValue(0, -1)[0]) != 0;
    if (active == m_active)
        return nullptr;
    // The attribute follows without its handler: the value came from the parameter and is not written back.
    if (CError* error = setAttrInt(CString("is-active"), active ? 1 : 0, false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // By now the attribute holds the new value, so a listener to the "state-changed" event sent
    // from here reads an "is-active" that agrees with m_active.
    if (CError* error = setActive(active, false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButton::updateShadow(bool forced)
{
    // Any one of the three reasons hides the shadow. An active ordinary button therefore stays
    // without a shadow after its release, when forced is false, while an active checkbox gets it
    // back unless the style hides it.
    const bool hidden = getAttrBool("ui-style-shadow-hidden") || forced || (m_active && !m_isCheckbox);
    if (CError* error = setAttrInt(CString("is-shadow-hidden"), hidden ? 1 : 0, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::attrUiStyleShadowHidden(CAttribute&)
{
    // The current press is passed on, so a style change in the middle of a press does not bring
    // the shadow back.
    if (CError* error = updateShadow(m_pressed))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::updateDisabledState(bool isDisabledAttr)
{
    // The button is disabled if its attribute says so, if its list is empty or if its parameter is
    // inactive. They are combined again at each call, so clearing one reason cannot enable a
    // button that another still holds disabled.
    bool disabled = isDisabledAttr || getAttrBool("is-item-list-empty");
    if (CUIParam* param = registeredUIParam(m_activityDeclaration))
    {
        // The parameter's activity is refreshed before it is read in the next line.
        param->updateActive();
        disabled = disabled || !param->isActive();
    }
    if (CError* error = setDisabled(disabled))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::attrIsDisabled(CAttribute& value)
{
    // The incoming value is handed over directly, while attrIsItemListEmpty has to read
    // "is-disabled" from the attributes because its own value is the other half of the condition.
    if (CError* error = updateDisabledState(value.getBool(false)))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::attrIsItemListEmpty(CAttribute&)
{
    if (CError* error = updateDisabledState(getAttrBool("is-disabled")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- Item list ----

int32_t CButton::itemCount(CDynListObject& list)
{
    // The list is built into a local array at each call, so the count follows the list's present
    // content and is not kept between calls.
    CPtrArray<CString> items;
    list.buildList(0, items);
    return items.count();
}

CError* CButton::updateItemListState()
{
    const CString& fullName = getFullName();
    // Without a list this stays false, so a plain button is not disabled for lacking items.
    bool empty = false;
    if (CDynListObject* list = m_itemList.resolve())
    {
        CPtrArray<CString> items;
        list->buildList(0, items);
        // A single "---" entry is a placeholder and counts as no items. The same text among
        // several entries does not make the list empty.
        empty = items.count() == 0 || (items.count() == 1 && *items[0] == "---");
    }
    const CString& title = getAttrString("title");
    const bool undefined = title == "---" || title == "?";
    // The two results differ: a list of "A" and "B" with the title "?" gives an undefined value
    // but not an empty list, so the button stays usable. A list holding just "---" sets both.
    if (CError* error = setAttrInt(CString("is-value-undefined"), undefined || empty ? 1 : 0, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = setAttrInt(CString("is-item-list-empty"), empty ? 1 : 0, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButton::attrSelectedItem(CAttribute&)
{
    // The new index itself is not used: a changed selection, title or list leads to the same
    // recalculation from the current title and list.
    if (CError* error = updateItemListState())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::attrTitle(CAttribute&)
{
    if (CError* error = updateItemListState())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::onItemListUpdated()
{
    if (CError* error = updateItemListState())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::sendPopupResult(int32_t index, bool withText, bool combineChanges, const CString& text)
{
    // With withText false, both "combine-changes" and "text" are left out and the last two
    // parameters are ignored, so a receiver must cope with an index alone.
    CAttributeMap arguments;
    if (withText)
        arguments.getOrAdd("combine-changes").setInt(combineChanges ? 1 : 0);
    arguments.getOrAdd("index").setInt(index);
    if (withText)
        arguments.getOrAdd("text").setLiteralString(text);
    if (CError* error = runEvent(CString("popup-result"), arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::selectNextItem(int32_t step, bool combineChanges)
{
    CDynListObject* list = m_itemList.resolve();
    if (!list)
        return nullptr;
    // "selected-item" is only read here. The new choice is announced by "popup-result", and
    // storing it is left to whoever handles that event.
    const int32_t start = getAttrInt("selected-item");
    const int32_t n = itemCount(*list);
    int32_t index = start;
    bool found = false;
    // At most n steps are tried, so a list with nothing selectable ends the search, and an empty
    // one never starts it.
    for (int32_t tries = 0; tries < n; ++tries)
    {
        // Steps past either end wrap around. With 4 items, start 3 and step 1, index 4 becomes 0;
        // if item 0 is not selectable, the next try gives 1. The wrap jumps to the first or last
        // item, which fits the steps of 1 and -1 used here.
        index += step;
        if (index < 0)
            index = n - 1;
        else if (index >= n)
            index = 0;
        // Items with their flag set and items without regular text are passed over, not chosen.
        if (list->getItemFlag(0, index) || !isRegularItemText(list->getItemText(0, index)))
            continue;
        found = true;
        break;
    }
    // Coming back round to the start means that no other item can be chosen, so no event is sent
    // for an unchanged selection.
    if (!found || index == start)
        return nullptr;
    if (CError* error = sendPopupResult(index, true, combineChanges, list->getItemText(0, index)))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::onPopupToggleCheckPress(CAttributeMap& arguments)
{
    // Press and release share the work by list length: up to kMaxCycledItems items wait for
    // onPopupToggleCheckRelease, while longer lists, and buttons without a list, go on to the
    // popup here.
    if (CDynListObject* list = m_itemList.resolve(); list && itemCount(*list) <= kMaxCycledItems)
        return nullptr;
    const CString& popup = getPopupPath();
    // A popup path that still resolves means the popup exists, so this press does not toggle it.
    if (!popup.isEmpty() && findObject(popup))
        return nullptr;
    if (CError* error = runEvent(CString("popup-toggle"), arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::onPopupToggleCheckRelease()
{
    CDynListObject* list = m_itemList.resolve();
    if (!list)
        return nullptr;
    const int32_t n = itemCount(*list);
    // Longer lists were already dealt with on the press; acting here too would change the
    // selection as well as open the popup.
    if (n > kMaxCycledItems)
        return nullptr;
    // With two items, selection 0 moves to 1, and 1 gives 2, which wraps to 0. A selection of -1
    // starts at 0.
    int32_t next = getAttrInt("selected-item") + 1;
    if (next >= n)
        next = 0;
    // Unlike selectNextItem, this does not search further: if the next item has no regular text,
    // the click changes nothing.
    if (!isRegularItemText(list->getItemText(0, next)))
        return nullptr;
    if (CError* error = sendPopupResult(next, false, false, CString()))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::onPopupToggle(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    if (CError* error = CFrame::onPopupToggle(arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // The base call decides whether the popup is open now, so the flag can only be tested after
    // it. A toggle that leaves it closed needs nothing more here.
    if (!isPopupOpen)
        return nullptr;
    // The button stays switched on while its popup is open; onPopupClosed switches it off again.
    // Both go through the attribute's handler and so through setActive.
    if (CError* error = setAttrInt(CString("is-active"), 1, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Ends the press early. When the popup was opened by the command that startPress is running,
    // startPress sees the cleared flag and does not set the "pushed" look afterwards.
    m_pressed = false;
    if (CError* error = endPushedLook())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButton::onPopupClosed()
{
    const CString& fullName = getFullName();
    if (CError* error = CFrame::onPopupClosed())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = setAttrInt(CString("is-active"), 0, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

// ---- Shared attribute ----

CError* CButton::onSharedAttrToggle()
{
    CSharedAttribute* shared = m_sharedAttribute.resolve();
    if (!shared)
        return nullptr;
    bool on = false;
    // The shared object's "attribute" entry holds a name, and the value to toggle is the entry of
    // that name in the same object.
    CAttribute* value = shared->getAttributes().find(shared->getAttrString("attribute"));
    // An absent or unreadable setting counts as off: the first toggle turns it on.
    if (!value || !value->readBool(on))
        on = false;
    // Only the shared attribute is written, as the text "true" or "false"; m_active is not touched
    // here.
    if (CError* error = shared->setValue(CString(on ? "false" : "true")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- Press gestures ----

CError* CButton::onPushStateChanged(bool)
{
    // Nothing to do at this level. The press methods call this after changing the "pushed" state
    // and before updating the shadow, with true when the look appears and false when it goes.
    return nullptr;
}

CError* CButton::endPushedLook()
{
    const CString& fullName = getFullName();
    // Removes only the look. m_pressed is not changed here, so callers clear it beforehand if the
    // press itself is over.
    if (CError* error = unsetStates(CString("pushed"), false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = onPushStateChanged(false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = updateShadow(false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButton::startPress(const char* event, CAttributeMap* arguments)
{
    const CString& fullName = getFullName();
    // Set before the command runs, so that the command's effects can see the press and also end
    // it.
    m_pressed = true;
    if (CError* error = runCommand(CString(event), arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // A command (an opened popup) may have ended the press already.
    if (!m_pressed)
        return nullptr;
    if (CError* error = setStates(CString("pushed"), false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = onPushStateChanged(true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = updateShadow(true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButton::endPress(const char* event, CAttributeMap* arguments)
{
    // Cleared before the command, so a switch made by that command computes its shadow in
    // setActive as for a released button.
    m_pressed = false;
    if (CError* error = runCommand(CString(event), arguments))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = endPushedLook())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::onMousePress(CAttributeMap& arguments)
{
    return startPress("mouse-press", &arguments);
}

CError* CButton::onMouseRelease(CAttributeMap& arguments)
{
    return endPress("mouse-release", &arguments);
}

CError* CButton::onMouseCancel()
{
    // A cancelled press is cleaned up like a release but runs its own command, so an action tied
    // to "mouse-release" is not triggered.
    return endPress("mouse-cancel", nullptr);
}

// The right button acts only where the description allows it.
CError* CButton::onMousePressR(CAttributeMap& arguments)
{
    return m_isRightClickAllowed ? startPress("mouse-press-r", &arguments) : nullptr;
}

CError* CButton::onMouseReleaseR(CAttributeMap& arguments)
{
    // The same permission guards press, release and cancel. Both buttons share m_pressed, so
    // without it a right release must not end a press held by the left button.
    return m_isRightClickAllowed ? endPress("mouse-release-r", &arguments) : nullptr;
}

CError* CButton::onMouseCancelR()
{
    return m_isRightClickAllowed ? endPress("mouse-cancel-r", nullptr) : nullptr;
}

bool CButton::isDisabledUp() const
{
    // Starts at the button itself and climbs to the root, because a disabled parent counts too
    // even when the button's own flag is false.
    for (const CViewBasePlacement* v = this; v; v = v->getParentView())
        if (v->isDisabled)
            return true;
    return false;
}

CError* CButton::onMouseEnterTop()
{
    if (isDisabledUp())
        return nullptr;
    const CString& fullName = getFullName();
    // The pointer can return while the button is still held. Then the pushed look that
    // onMouseExitTop took away comes back together with the hover, without running the press
    // command again.
    if (m_pressed)
    {
        if (CError* error = setStates(CString("hover pushed"), false))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        if (CError* error = onPushStateChanged(true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        if (CError* error = updateShadow(true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    else if (CError* error = setStates(CString("hover"), false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = runCommand(CString("mouse-enter"), nullptr))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButton::onMouseExitTop()
{
    if (isDisabledUp())
        return nullptr;
    const CString& fullName = getFullName();
    if (m_pressed)
    {
        // The press stays: coming back shows the pushed look again.
        if (CError* error = unsetStates(CString("hover pushed"), false))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        if (CError* error = onPushStateChanged(false))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        if (CError* error = updateShadow(false))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    else if (CError* error = unsetStates(CString("hover"), false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // The command runs after the look has changed, and for a held button as well as for a free
    // one.
    if (CError* error = runCommand(CString("mouse-exit"), nullptr))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

// ---- Wheel and extra buttons ----

CError* CButton::onMouseWheel(CAttributeMap& arguments)
{
    if (m_isMouseWheelDisabled)
        return nullptr;
    CGlobalSettings* settings = m_globalSettings.get();
    // Stepping through lists by wheel also needs the global setting; if the settings object does
    // not resolve, the wheel does nothing.
    if (!settings || !settings->getAttrBool("is-mouse-wheel-on-lists"))
        return nullptr;
    double delta = 0.0;
    CAttribute* given = arguments.find("delta");
    // A delta that is missing or no number steps backwards, as an upward step does.
    const bool down = given && given->readDouble(delta) && delta < 0.0;
    CAttributeMap xbutton;
    // The wheel is turned into an extra-button release: a delta of -1.0 becomes button 1 and steps
    // forwards, 1.0 becomes button 2 and steps backwards. It therefore runs the
    // "mouse-xbutton-release" command too and needs m_isXButtonAllowed to change the selection.
    xbutton.getOrAdd("xbutton").setInt(down ? 1 : 2);
    if (CError* error = onMouseXbuttonRelease(xbutton))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CButton::onMouseXbuttonRelease(CAttributeMap& arguments)
{
    if (m_isMouseWheelDisabled)
        return nullptr;
    const CString& fullName = getFullName();
    // The command runs before the permission test, so it also reaches buttons whose selection may
    // not be stepped.
    if (CError* error = runCommand(CString("mouse-xbutton-release"), &arguments))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (!m_isXButtonAllowed)
        return nullptr;
    CAttribute* which = arguments.find("xbutton");
    // A missing number counts as 0, which matches neither direction and leaves the selection
    // alone.
    const int32_t button = which ? which->getInt(0) : 0;
    CError* error = nullptr;
    if (button == 2)
        error = selectNextItem(-1, true);
    else if (button == 1)
        error = selectNextItem(1, true);
    if (error)
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButton::attrIsTempPushed(CAttribute& value)
{
    // This look is kept apart from a real press: m_pressed and the shadow stay as they are, and
    // setting the same value twice does nothing.
    const bool pushed = value.getBool(false);
    if (pushed == m_tempPushed)
        return nullptr;
    m_tempPushed = pushed;
    CError* error = pushed ? setStates(CString("temp-pushed"), false) : unsetStates(CString("temp-pushed"), false);
    if (error)
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- Picture mode ----

CError* CButton::attrImageSetIndex(CAttribute& value)
{
    // The index is stored in either mode, but only a picture button draws from it and needs
    // repainting.
    m_imageSetIndex = value.getInt(0);
    if (m_isPicture)
        invalidate();
    return nullptr;
}

CError* CButton::updateContentSize()
{
    if (!m_isPicture)
        return nullptr;
    const CString& fullName = getFullName();
    int32_t width = 0, height = 0;
    // The compact size comes from the image frame, so it depends on m_imageSetIndex. Buttons
    // outside picture mode leave both attributes untouched.
    getFrameSize(m_imageSetIndex, true, width, height, false);
    if (CError* error = setAttrDouble(CString("compact-width"), width, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = setAttrDouble(CString("compact-height"), height, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CButton::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CFrame::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The position is worked out after the base has handled the new area and is kept for paint,
    // which does no aligning of its own.
    if (m_isPicture)
        getAlignedImageCoords(m_imageSetIndex, true, m_picAlignH, m_picAlignV, 1, m_pictureX, m_pictureY);
    return nullptr;
}

bool CButton::preparePaint()
{
    if (!m_isPicture)
        return CFrame::preparePaint();
    // Fills m_picture for the following paint, so in picture mode this has to run before it. The
    // CFrame version is skipped.
    prepareImageSetState(m_picture, m_imageSetIndex, true, false, nullptr, 1.0);
    return true;
}

void CButton::paint(CPaintContext& context)
{
    if (!m_isPicture)
    {
        CFrame::paint(context);
        return;
    }
    // A picture button draws only its image: the CFrame painting is not run, and the image and
    // position come from preparePaint and handleViewAreaUpdate.
    drawImageRecords(context, m_picture, m_pictureX, m_pictureY, 1, false, false);
}

} // namespace ulm

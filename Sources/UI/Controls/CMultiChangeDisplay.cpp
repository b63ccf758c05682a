/*
 * Keeps a set of item views in step with a list of channel groups and positions the whole overlay
 * over its owner. setShown is the gate: until it has shown the display, updateItems returns at
 * once. updateItems takes labels and texts from collectItems, creates or releases item views until
 * their number matches, fills them, requests a layout and sets the outer borders. The item views
 * are kept in m_items from one refresh to the next and reused.
 */
#include "UI/Controls/CMultiChangeDisplay.h"

#include <algorithm>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/Controls/CUIParamController.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CMultiChangeDisplay";
constexpr const char* kHeaderUnit = "UI/Controls/CMultiChangeDisplay.h";

const CString kShowState("show");

} // namespace

CObject* CMultiChangeDisplay::create()
{
    return new CMultiChangeDisplay;
}

void CMultiChangeDisplay::setupClass(CClassRecord& record)
{
    CFrame::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CMultiChangeDisplay, "element", attrElement);
    ULM_BIND_ATTR(record, kHeaderUnit, CMultiChangeDisplay, "offset-y", attrOffsetY);
}

CMultiChangeDisplay::CMultiChangeDisplay() = default;

CMultiChangeDisplay::~CMultiChangeDisplay()
{
    m_owner.reset();
    m_controller.reset();
}

CError* CMultiChangeDisplay::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CFrame::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_element = getAttrInt("element");
    m_shown = false;
    m_offsetY = getAttrDouble("offset-y");
    m_owner.init(this, CString(), CString(), nullptr, CString("owner-path"));
    m_controller.init(this, CString(), CString(), nullptr, CString("ui-param-controller-path"));
    return nullptr;
}

CError* CMultiChangeDisplay::attrElement(CAttribute& value)
{
    m_element = value.getInt(0);
    return nullptr;
}

CError* CMultiChangeDisplay::attrOffsetY(CAttribute& value)
{
    m_offsetY = value.getDouble(0.0);
    return nullptr;
}

CError* CMultiChangeDisplay::setShown(bool show)
{
    CUIParamController* controller = m_controller.resolve();
    if (!controller || show == m_shown)
        return nullptr;
    // m_shown changes only after the state change has succeeded, so a failed call can be repeated;
    // otherwise the check above would take it for done. The controller is told in between, so a
    // failed show does not switch it to multi-group mode.
    if (CError* error = show ? setStates(kShowState, false) : unsetStates(kShowState, false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    controller->setMultiGroup(show);
    m_shown = show;
    return nullptr;
}

CError* CMultiChangeDisplay::collectItems(CPtrArray<CString>& groupNames, CPtrArray<CString>& valueTexts)
{
    // Emptied before the early returns, so that a caller does not read the groups of a previous
    // call.
    groupNames.clear();
    valueTexts.clear();
    CUIParamController* controller = m_controller.resolve();
    CUIParam* uiParam = controller ? controller->getUIParam() : nullptr;
    if (!uiParam)
        return nullptr;
    CValueList* list = nullptr;
    if (CError* error = findObjectByAttr(list, CString("active-audio-groups"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CString label;
    int32_t group = 0;
    for (const CString* item : list->getItems())
    {
        if (!parseGroupItem(*item, label, group))
            continue;
        CString text;
        uiParam->getValueText(m_element, text, -1, group, 0);
        groupNames.add(label);
        valueTexts.add(text);
    }
    return nullptr;
}

CError* CMultiChangeDisplay::updateItems()
{
    CView* owner = m_owner.resolve();
    if (!m_shown || !owner)
        return nullptr;
    const CString& fullName = getFullName();
    CPtrArray<CString> names;
    CPtrArray<CString> values;
    if (CError* error = collectItems(names, values))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    const int32_t n = names.count();

    CView* itemsView = nullptr;
    if (CError* error = findObjectChecked(itemsView, CString(".items")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // The stored items are children of one particular view. When the path leads to another one,
    // the old pointers are dropped untouched and the loop below makes n new items.
    if (itemsView != m_itemsView)
    {
        m_items.clear();
        m_itemsView = itemsView;
    }
    while (m_items.count() < n)
    {
        CView* item = nullptr;
        CError* error =
            itemsView->createChild(item, getAttrString("multichange-item-tag"), CString("item"), false, nullptr, nullptr);
        // A child that failed after its creation is in the tree: it stays in use.
        if (item)
            m_items.add(item);
        if (error)
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    // Surplus items go from the end: with five items and three groups the last two leave. Each is
    // taken off the list and hidden before its release, because that release may stay pending and
    // the item must be neither seen nor reused meanwhile.
    while (m_items.count() > n)
    {
        CView* surplus = m_items[m_items.count() - 1];
        m_items.removeLast();
        if (CError* error = surplus->setAttrInt(CString("is-hidden"), 1, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        surplus->releaseChildBridged();
    }
    for (int32_t i = 0; i < n; ++i)
    {
        // Group names and value texts come from outside: stored as they are.
        if (CError* error = m_items[i]->setAttrLiteral(CString("group-name"), *names[i], true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
        if (CError* error = m_items[i]->setAttrLiteral(CString("value"), *values[i], true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    if (CError* error = requestViewAreaUpdate())
        return ULM_ERROR_PASS(error, kUnit, fullName);

    // Centred over the owner, pushed right to the window's left edge, then left to its right edge.
    CViewArea* ownArea = getArea();
    CViewArea* ownerArea = owner->getArea();
    CViewBasePlacement* root = getRootView();
    if (!ownArea || !ownerArea)
        return nullptr;
    const double ownerX = ownerArea->totalRect()[0];
    const double ownerWidth = ownerArea->totalRect()[2];
    const double width = ownArea->totalRect()[2];
    const double rootWidth = root && root->getArea() ? root->getArea()->totalRect()[2] : 0.0;
    // The result is an offset from the owner's left edge. Owner at 10 and 40 wide, overlay 100,
    // window 500: centring gives 20 - 50 = -30, the left limit raises it to -10, and the overlay
    // starts at 0. Owner at 470 and 20 wide: centring gives -40, the right limit 500 - 100 - 470 =
    // -70 is smaller, and the overlay ends at 500. The right limit is applied last, so it wins
    // when the overlay is wider than the window.
    const double left = std::min(rootWidth - width - ownerX, std::max(-ownerX, 0.5 * ownerWidth - 0.5 * width));
    ownArea->setOuterBorderLeft(left);
    // The offset is in view units and needs the scale, whereas left comes straight from the
    // rectangles.
    ownArea->setOuterBorderTop(m_offsetY * getVisualScale());
    return nullptr;
}

} // namespace ulm

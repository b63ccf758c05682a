/*
 * Keeps a row of template-made child objects in step with a count, a value parameter and two
 * lists. Count changes go through setObjectCount, which prepares the attributes of new objects
 * before creating them; later changes to values or the disabled state lead to updateObjectValues,
 * which rewrites objects that already exist. A popup choice runs the other way: it is traced to
 * its object, turned from a list item into a value and written to the parameter, or in attribute
 * mode stored on the array. init must read the object tag first, and updateObjectValues does
 * nothing until initChilds has loaded the children.
 */
#include "UI/CControlArray.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CDynList.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CWindowInput.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CControlArray";
constexpr const char* kHeaderUnit = "UI/CControlArray.h";

constexpr int32_t kMarkerLength = 5; // "[N/A]"

// For texts that come from lists or names: the attribute is marked literal after the text is set,
// so the text is kept as it stands.
void setLiteral(CAttribute& attr, const CString& text)
{
    attr.setLiteralString(text);
    attr.markLiteral();
}

// Element 0 of a UI parameter, value 0, to the nearest integer.
int32_t roundedValue(CUIParam& uiParam)
{
    return roundToInt<int32_t>(uiParam.getValue(0, -1)[0]);
}

} // namespace

CObject* CControlArray::create()
{
    return new CControlArray;
}

CControlArray::CControlArray() = default;

CControlArray::~CControlArray()
{
    // Repeats the closing order of deinit, so the parameter list is also closed when deinit never
    // ran. The list was started on the client and therefore closes before the client target is
    // reset.
    m_paramList.close();
    m_client.reset();
    m_titleList.reset();
    m_valueList.reset();
}

void CControlArray::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CControlArray, "element", attrElement);
    ULM_BIND_ATTR(record, kHeaderUnit, CControlArray, "selected-object", attrSelectedObject);
    // These two event names must match the strings that initChilds and ensureValueList register
    // with their lists; a name changed on one side only would cut the array off from list updates.
    ULM_BIND_EVENT(record, kHeaderUnit, CControlArray, "object-title-list-update", onObjectTitleListUpdate);
    ULM_BIND_EVENT(record, kHeaderUnit, CControlArray, "object-value-list-update", onObjectValueListUpdate);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CControlArray, "set-object-value-by-string", onSetObjectValueByString);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CControlArray, "toggle-default-value", onToggleDefaultValue);
}

// ---- Life cycle

CError* CControlArray::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    if (CAudioInterfaceClient* client = m_client.resolve())
        m_paramList.start(client);
    // The flags and texts are copied into members once, here. Later code reads the members, so
    // changing one of these attributes after init has no effect on the array.
    m_isAttrMode = getAttrBool("is-attr-mode");
    m_isCallPopupResult = getAttrBool("is-call-popup-result");
    m_isDisableValuesUpdate = getAttrBool("is-disable-values-update");
    m_isIgnoreInactiveValues = getAttrBool("is-ignore-inactive-values");
    m_isUniqueValuesOnly = getAttrBool("is-unique-values-only");
    m_unknownText = getAttrString("unknown-value-char");
    m_separator = getAttrString("value-separator-char");
    m_objectTag = getAttrString("object-tag");
    // createChild needs this tag for each object, so an array without one fails here and not at
    // its first object.
    if (m_objectTag.isEmpty())
        return ULM_ERROR(nullptr, kUnit, fullName, "@ulmstr_CControlArray_init_NoTag Object tag not defined.");
    return nullptr;
}

CError* CControlArray::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Opens updateObjectValues, which returns early before this point; parameter and
    // disabled-state changes during loading therefore do not touch the objects.
    m_childrenLoaded = true;
    m_titleList.init(this, CString(), CString(), nullptr, CString("object-title-list"));
    m_titleList.addEventHandler(CString("values-changed"), CString("object-title-list-update"));
    // The title list decides the count if there is one. The fixed "object-count" is used only
    // without a bound count parameter, which delivers its count through onUIParamChanged, and -1
    // means that no fixed count was given.
    if (CValueList* titles = m_titleList.resolve())
    {
        if (CError* error = setObjectCount(titles->getCount()))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    else if (!m_countParam && getAttrInt("object-count") != -1)
    {
        if (CError* error = setObjectCount(getAttrInt("object-count")))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    // Sent last, so that handlers already find the objects made from the title list or from
    // "object-count".
    if (CError* error = sendEvent(CString("control-array-ready")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

void CControlArray::deinit()
{
    // Children go after this: nothing may reach them through the array any more.
    m_childrenLoaded = false;
    m_objects.clear();
    // With these null, a late notification matches no branch of onUIParamChanged, which tests the
    // pointer before comparing it.
    m_countParam = m_selectedParam = m_valuesParam = nullptr;
    m_paramList.close();
    m_client.reset();
    m_titleList.reset();
    m_valueList.reset();
    CView::deinit();
}

// ---- Disabled state

CError* CControlArray::setDisabled(bool disabled)
{
    if (CError* error = CView::setDisabled(disabled))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // The titles depend on the disabled state: a disabled array shows empty value titles, and an
    // enabled one needs its real titles back.
    if (CError* error = updateObjectValues())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CControlArray::attrIsDisabled(CAttribute&)
{
    // The passed attribute is not used: the state is worked out again from "is-disabled" together
    // with the bound parameters, so clearing the attribute does not enable an array whose
    // parameter is inactive.
    return updateDisabledState();
}

CError* CControlArray::updateChildViews()
{
    if (CError* error = CView::updateChildViews())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = updateObjectValues())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CControlArray::updateDisabledState()
{
    bool disabled = getAttrBool("is-disabled");
    // One inactive parameter is enough: with "is-disabled" false, an active count and inactive
    // values, the array is disabled. A parameter that was never bound is null and does not count.
    for (CUIParam* uiParam : {m_countParam, m_selectedParam, m_valuesParam})
        disabled = disabled || (uiParam && !uiParam->isActive());
    if (CError* error = setDisabled(disabled))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- UI parameters

void CControlArray::attachUIParam(CUIParam* uiParam)
{
    const CString name = getShortName(uiParam);
    if (name == CString("ui-param-count"))
        m_countParam = uiParam;
    else if (name == CString("ui-param-selected-object"))
        m_selectedParam = uiParam;
    else if (name == CString("ui-param-values"))
        m_valuesParam = uiParam;
}

void CControlArray::onUIParamActivated(CUIParam*)
{
    // This callback cannot return an error, so a failure is logged and ends here.
    ULM_ERROR_LOG_DROP(updateDisabledState(), kUnit, getFullName());
}

void CControlArray::onUIParamDeactivated(CUIParam*)
{
    ULM_ERROR_LOG_DROP(updateDisabledState(), kUnit, getFullName());
}

CError* CControlArray::onUIParamChanged(CUIParam* uiParam, uint32_t, uint32_t)
{
    CError* error = nullptr;
    // The null test matters because an unbound member is null too: without it, a null uiParam
    // would match the first unbound parameter and be dereferenced.
    if (uiParam && uiParam == m_countParam)
        error = setObjectCount(roundedValue(*uiParam));
    else if (uiParam && uiParam == m_selectedParam)
        m_selectedObject = roundedValue(*uiParam);
    else if (uiParam && uiParam == m_valuesParam)
        error = updateObjectValues();
    if (error)
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CControlArray::attrElement(CAttribute& value)
{
    m_element = value.getInt(0);
    return nullptr;
}

CError* CControlArray::attrSelectedObject(CAttribute& value)
{
    // A bound parameter has precedence: the attribute then changes nothing, and the index comes
    // from onUIParamChanged.
    if (!m_selectedParam)
        m_selectedObject = value.getInt(-1);
    return nullptr;
}

// ---- Lists

CDynListObject* CControlArray::ensureValueList(CError*& error)
{
    // There are three outcomes: a list, null with an error when creation failed, and null without
    // an error when there is no list to use. error is overwritten at once, so a caller must not
    // pass in one it still has to handle.
    error = nullptr;
    if (CDynListObject* list = m_valueList.resolve())
        return list;
    error = CDynListValueList::resolveList(this, m_valueList, CString("object-value-list"),
                                          CString("object-value-list-update"), false);
    return error ? nullptr : m_valueList.resolve();
}

void CControlArray::rebuildItems(CDynListObject& list, uint8_t buildFlag, CPtrArray<CString>& items)
{
    list.dropItemMap(0);
    // The flag stays on the list object after the build. The display paths build with 1 and the
    // search by string with 0, so each caller rebuilds the items before using them.
    list.buildFlag = buildFlag;
    list.buildList(0, items);
}

CString CControlArray::valueTitle(const CPtrArray<CString>& items, int32_t value) const
{
    // Covers the -1 of an unknown value and also an empty items array, as left by a missing list:
    // each value then gets the unknown-value text.
    if (value < 0 || value >= items.count())
        return m_unknownText;
    CString text = *items[value];
    // A text that is not regular starts with a marker of fixed length, which is cut off:
    // "[N/A]Kick" becomes "Kick". A marker of another length would need kMarkerLength changed.
    if (!isRegularItemText(text))
        text = text.mid(kMarkerLength);
    // Only the part after the last separator goes: with "/" as separator, "Drums/Kick/2" gives
    // "Drums/Kick". A text that starts with its only separator becomes empty.
    if (!m_separator.isEmpty())
        if (const int32_t at = text.findLast(m_separator); at >= 0)
            text = text.mid(0, at);
    return text;
}

CString CControlArray::objectTitle(int32_t index)
{
    CValueList* titles = m_titleList.resolve();
    if (!titles || index < 0 || index >= titles->getCount())
        return m_unknownText;
    return *titles->getItems()[index];
}

CView* CControlArray::stateView(CObject* object)
{
    // An empty path, or one that does not lead to a view, falls back to the object itself. The
    // result is null when the object is no view either, so callers test it.
    const CString& path = object->getAttrString("object-state-path");
    if (CView* view = path.isEmpty() ? nullptr : dynamic_cast<CView*>(object->findObject(path)))
        return view;
    return dynamic_cast<CView*>(object);
}

// ---- Objects

int32_t CControlArray::getObjectValue(int32_t index)
{
    // In attribute mode the index plays no part: the objects share the array's single
    // "object-value", or -1 while that attribute does not exist.
    if (m_isAttrMode)
    {
        CAttribute* own = getAttributes().find("object-value");
        return own ? own->getInt(-1) : -1;
    }
    if (!m_valuesParam)
        return -1;
    // Makes the value zero-based: a plain 3 with a range minimum of 1 gives 2. writeChosenValue
    // adds the minimum back, so both must change together. With a list, the 2 is then looked up as
    // an item value and the item's index is returned.
    const int32_t value = roundToInt<int32_t>(m_valuesParam->getValue(index, -1)[0]) -
                          roundToInt<int32_t>(m_valuesParam->getRangeMin(0));
    if (CDynListObject* list = m_valueList.resolve())
        return list->findItemIndex(0, value);
    return value;
}

CError* CControlArray::setObjectCount(int32_t count)
{
    const CString& fullName = getFullName();
    // The count can come from a parameter or a list, so it is clamped first: -3 becomes 0 and 5000
    // becomes 4096. An unchanged count then returns without touching the view.
    count = count < 0 ? 0 : count > kMaxObjects ? kMaxObjects : count;
    if (count == m_objects.count())
        return nullptr;
    CError* failure = nullptr;
    if (count < m_objects.count())
    {
        // The surplus objects are hidden before one is released. If hiding fails, none is released
        // and the array keeps its old count.
        for (int32_t i = count; i < m_objects.count() && !failure; ++i)
            failure = m_objects[i]->setAttrInt(CString("is-hidden"), 1, true);
        // The parent destroys them later: one may be running its own event now.
        while (!failure && m_objects.count() > count)
        {
            // Objects leave from the end, so the others keep the positions that their names and
            // "object-index" carry.
            m_objects[m_objects.count() - 1]->releaseChildBridged();
            m_objects.removeLast();
        }
    }
    else
    {
        // A failure here skips the creation loop. A missing list without an error does not: items
        // stays empty and the objects get the unknown-value text.
        CDynListObject* list = ensureValueList(failure);
        CPtrArray<CString> items;
        if (list)
            rebuildItems(*list, 1, items);
        const bool disabled = windowinput::isDisabledInChain(this);
        for (int32_t i = m_objects.count(); i < count && !failure; ++i)
        {
            const int32_t value = getObjectValue(i);
            const CString title = disabled ? CString() : valueTitle(items, value);
            // The attributes travel with createChild, so the template has them while it is being
            // built. For i = 2 the object is named "object2", with "object-index" 2 and
            // "object-index-incr" 3.
            CAttributeMap initList;
            initList.getOrAdd("object-index").setInt(i);
            initList.getOrAdd("object-index-incr").setInt(i + 1);
            setLiteral(initList.getOrAdd("object-title"), objectTitle(i));
            initList.getOrAdd("object-value").setInt(value);
            setLiteral(initList.getOrAdd("object-value-title"), title);
            if (list)
                setLiteral(initList.getOrAdd("object-value-list"), list->getFullName());
            CObject* object = nullptr;
            failure = createChild(object, m_objectTag, CString("object") + CString::fromInt(i), false, &initList,
                                  nullptr);
            // A child that failed after its creation is in the tree: it is one of the objects.
            if (object)
                m_objects.add(object);
            if (!failure && object && (disabled || title == m_unknownText))
                if (CView* view = stateView(object))
                    failure = view->setStates(CString("error"), true);
        }
    }
    // Requested even after a failure, because some objects may have been hidden, released or
    // created by then. The first error is the one returned; a second one is released here, as
    // nobody else would receive it.
    if (CError* error = requestViewAreaUpdate())
    {
        if (!failure)
            failure = error;
        else
            CError::release(error);
    }
    if (failure)
        return ULM_ERROR_PASS(failure, kUnit, fullName);
    return nullptr;
}

CError* CControlArray::updateObjectValues()
{
    if (!m_childrenLoaded || m_objects.isEmpty())
        return nullptr;
    // The objects keep their last shown values while the parameter is missing or inactive.
    if (m_isIgnoreInactiveValues && (!m_valuesParam || !m_valuesParam->isActive()))
        return nullptr;
    const CString& fullName = getFullName();
    CError* error = nullptr;
    CDynListObject* list = ensureValueList(error);
    if (error)
        return ULM_ERROR_PASS(error, kUnit, fullName);
    CPtrArray<CString> items;
    if (list)
        rebuildItems(*list, 1, items);
    // Walked by index: an attribute handler may change the count.
    for (int32_t i = 0; i < m_objects.count(); ++i)
    {
        CObject* object = m_objects[i];
        const int32_t value = getObjectValue(i);
        // Reading may have found the parameter unusable: its zeros are not shown.
        if (m_isIgnoreInactiveValues && (!m_valuesParam || !m_valuesParam->isActive()))
            return nullptr;
        if (CError* e = object->setAttrInt(CString("object-value"), value, true))
            return ULM_ERROR_PASS(e, kUnit, fullName);
        // Without a list no value has a title, so an enabled array puts its objects into "error"
        // even if "object-value" holds a usable number. The test below compares texts, so an item
        // titled like the unknown-value text counts as unknown too.
        CString title = list ? valueTitle(items, value) : m_unknownText;
        // Read after the value: reading it may find the parameter unusable and disable the array.
        if (windowinput::isDisabledInChain(this))
            title = CString();
        else if (CView* view = stateView(object))
        {
            CError* e = title == m_unknownText ? view->setStates(CString("error"), true)
                                               : view->unsetStates(CString("error"), true);
            if (e)
                return ULM_ERROR_PASS(e, kUnit, fullName);
        }
        // The attribute and state changes above can run handlers that change the count, so slot i
        // must still hold this object before its title is set.
        if (i < m_objects.count() && m_objects[i] == object)
            if (CError* e = object->setAttrLiteral(CString("object-value-title"), title, true))
                return ULM_ERROR_PASS(e, kUnit, fullName);
        // A list that loaded after the objects were made reaches their buttons now.
        if (list && i < m_objects.count() && m_objects[i] == object &&
            object->getAttrString("object-value-list") != list->getFullName())
            if (CError* e = object->setAttrLiteral(CString("object-value-list"), list->getFullName(), true))
                return ULM_ERROR_PASS(e, kUnit, fullName);
    }
    return nullptr;
}

// ---- Events

CError* CControlArray::onObjectTitleListUpdate()
{
    CValueList* titles = m_titleList.resolve();
    if (!titles)
        return nullptr;
    const CString& fullName = getFullName();
    // The count goes first so that new titles have objects to go to. setObjectCount gives titles
    // only to the objects it creates, and returns at once on an equal count, hence the loop over
    // the whole row afterwards.
    if (CError* error = setObjectCount(titles->getCount()))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    for (int32_t i = 0; i < m_objects.count(); ++i)
        if (CError* error = m_objects[i]->setAttrLiteral(CString("object-title"), objectTitle(i), true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CControlArray::onObjectValueListUpdate()
{
    if (CError* error = updateObjectValues())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

int32_t CControlArray::sourceObjectIndex(const CAttributeMap& arguments) const
{
    CAttribute* source = arguments.find("source");
    CObject* object = source ? findObject(source->getString()) : nullptr;
    if (!object)
        return 0;
    // The source is normally the object's button: the index is the object's.
    for (CObject* at = object; at && at != this; at = at->getParent())
        if (CAttribute* index = at->getAttributes().find("object-index"))
            return index->getInt(-1);
    return 0;
}

CError* CControlArray::onPopupResult(CAttributeMap& arguments)
{
    // The choice's commands may destroy this array: it goes once the choice is over, the choice still written.
    CDestroyGuard guard(this);
    const CString& fullName = getFullName();
    const int32_t index = sourceObjectIndex(arguments);
    if (index < 0)
        return nullptr;
    CAttribute* chosen = arguments.find("index");
    const int32_t item = chosen ? chosen->getInt(0) : 0;
    CError* error = nullptr;
    CDynListObject* list = ensureValueList(error);
    // An error from the list does not stop the choice: it is released, and the item number itself
    // then serves as the value.
    CError::release(error);
    // The list maps the item to its value: if item 2 stands for 7, then 7 is used. With no list,
    // or when the list answers -1, the value is 2.
    int32_t value = list ? list->getItemValue(0, item) : -1;
    if (value == -1)
        value = item;

    if (m_isAttrMode)
    {
        if (CError* e = setAttrInt(CString("object-value"), value, true))
            return ULM_ERROR_PASS(e, kUnit, fullName);
        if (CError* e = updateObjectValues())
            return ULM_ERROR_PASS(e, kUnit, fullName);
        arguments.getOrAdd("object-value").setInt(value);
        CString text;
        if (list)
        {
            // Goes back from the value to its item to fetch the text; a value that the list does
            // not find is tried as an item index instead.
            const int32_t at = list->findItemIndex(0, value);
            text = list->getItemText(0, at >= 0 ? at : value);
        }
        setLiteral(arguments.getOrAdd("object-value-string"), text);
        if (CError* e = runCommand(CString("popup-result"), &arguments))
            return ULM_ERROR_PASS(e, kUnit, fullName);
    }
    if (CError* e = writeChosenValue(arguments, index, value))
        return ULM_ERROR_PASS(e, kUnit, fullName);
    if (m_isCallPopupResult)
        if (CError* e = runCommand(CString("popup-result"), &arguments))
            return ULM_ERROR_PASS(e, kUnit, fullName);
    return nullptr;
}

void CControlArray::writeValue(CUIParam& values, int32_t index, double plain)
{
    // Reads the whole element, replaces value 0 and writes it back, so the element's other values
    // are kept.
    SElementValues element = values.getValue(index, -1);
    element[0] = plain;
    values.setValue(index, -1, element);
}

CError* CControlArray::writeChosenValue(CAttributeMap& arguments, int32_t index, int32_t value)
{
    CUIParam* values = m_valuesParam;
    if (!values || m_isDisableValuesUpdate)
        return nullptr;
    CAttribute* combine = arguments.find("combine-changes");
    const bool combined = combine && combine->getBool(false);
    // The reverse of getObjectValue: item value 2 with a range minimum of 1 is written as 3. It is
    // rounded because reading rounds as well.
    const double plain = roundHalfAway(double(value) + values->getRangeMin(0));
    // Both ways bracket the writes below, so that the chosen value and the cleared duplicates
    // belong to one change. beginEdit must reach its endEdit: do not add a return between them.
    if (combined)
    {
        m_paramList.submit(CString());
        m_paramList.add(values);
    }
    else
        values->beginEdit(0, -1, nullptr, false);
    writeValue(*values, index, plain);
    // Other objects that hold the same value are set to plain 0: giving object 1 the value 3 while
    // object 4 holds 3 leaves object 4 at 0. Several objects may therefore share 0.
    if (m_isUniqueValuesOnly)
        for (int32_t i = 0; i < m_objects.count(); ++i)
            if (i != index && nearlyEqual(values->getValue(i, -1)[0], plain))
                writeValue(*values, i, 0.0);
    if (combined)
        m_paramList.submit(CString());
    else
        values->endEdit(false);
    return nullptr;
}

CError* CControlArray::onSetObjectValueByString(CAttributeMap& arguments)
{
    const CString& fullName = getFullName();
    CError* error = nullptr;
    CDynListObject* list = ensureValueList(error);
    if (error)
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (!list)
        return nullptr;
    CAttribute* wanted = arguments.find("string");
    const CString text = wanted ? wanted->getString() : CString();
    CPtrArray<CString> items;
    // The comparison uses the full item text, without the cutting that valueTitle does, so a shown
    // title may not match. Without a match "object-value" stays as it was.
    rebuildItems(*list, 0, items);
    for (int32_t i = 0; i < items.count(); ++i)
        if (*items[i] == text)
        {
            if (CError* e = setAttrInt(CString("object-value"), i, true))
                return ULM_ERROR_PASS(e, kUnit, fullName);
            break;
        }
    if (CError* e = updateObjectValues())
        return ULM_ERROR_PASS(e, kUnit, fullName);
    return nullptr;
}

CError* CControlArray::onToggleDefaultValue(CAttributeMap& arguments)
{
    CUIParam* values = m_valuesParam;
    CParamBridge* bridge = values ? values->getBridge() : nullptr;
    if (!values || !bridge)
        return nullptr;
    CAttribute* given = arguments.find("object-index");
    const int32_t index = given ? given->getInt(-1) : -1;
    // Only the array's own objects: an index from outside must not grow the remembered values without bound.
    if (index < 0 || index >= getObjectCount())
        return nullptr;
    // The values are kept per "element", so after a switch to another element a toggle does not
    // bring back a value remembered for the previous one.
    CMap<int32_t, double>& remembered = m_remembered[m_element];
    // Slots without a remembered value start with their default, so a first toggle on an object
    // already at its default writes the default again. The bridge counts from the parameter's own
    // element: with element 8, index 2 asks for 10.
    for (int32_t i = 0; i <= index; ++i)
        if (!remembered.findValue(i))
            remembered[i] = bridge->getDefaultValue(values->getElement() + i, 0);
    const double current = values->getValue(index, -1)[0];
    const double def = bridge->getDefaultValue(values->getElement() + index, 0);
    // With default 0 and current value 5, the first toggle remembers 5 and writes 0; the next one
    // finds 0 and writes 5 back.
    if (nearlyEqual(current, def))
        writeValue(*values, index, remembered[index]);
    else
    {
        remembered[index] = current;
        writeValue(*values, index, def);
    }
    return nullptr;
}

} // namespace ulm

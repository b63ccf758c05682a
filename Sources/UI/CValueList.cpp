/*
 * Builds item texts from child objects or an overridden buildValues, derives the shorter values
 * from them and tells listeners when either list differs. Initialising the children, changing the
 * capacity and "update-values" all lead to setValuesFromText, which works on local lists and
 * stores them only at the end. setValues bypasses that path and fills both lists directly, until
 * the next rebuild replaces them.
 */
#include "UI/CValueList.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CValueList";

// Compares position by position, so the same texts in another order count as a change.
bool sameTexts(const CPtrArray<CString>& a, const CPtrArray<CString>& b)
{
    if (a.count() != b.count())
        return false;
    for (int32_t i = 0; i < a.count(); ++i)
        if (!(*a[i] == *b[i]))
            return false;
    return true;
}

// Appends the running text as one item and empties it; nothing when it is empty.
void flushText(CString& text, CPtrArray<CString>& list)
{
    if (text.isEmpty())
        return;
    list.add(text);
    text = CString();
}

} // namespace

bool isRegularItemText(const CString& text)
{
    if (text == kSeparatorItemText)
        return false;
    const CString marker(kNotAvailableMarker);
    return text.mid(0, marker.length()) != marker;
}

CString markItemNotAvailable(const CString& text)
{
    // Marking twice adds one marker only, since a marked text is no longer regular; a separator
    // row stays a separator.
    return isRegularItemText(text) ? CString(kNotAvailableMarker) + text : text;
}

CObject* CValueList::create()
{
    return new CValueList;
}

void CValueList::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CValueList, "max-capacity", attrMaxCapacity);
    ULM_BIND_EVENT(record, kUnit, CValueList, "update-values", onUpdateValues);
}

CError* CValueList::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_addEmptyValue = getAttrBool("add-empty-value");
    m_addManualItems = getAttrBool("is-add-manual-items");
    m_separator = getAttrString("separator-char");
    return nullptr;
}

CError* CValueList::initChilds()
{
    // The children come first because the rebuild reads its texts from them.
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = setValuesFromText())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = sendEvent(CString("value-list-ready")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CValueList::attrMaxCapacity(CAttribute& value)
{
    const int32_t capacity = value.getInt(0);
    if (capacity == m_maxCapacity)
        return nullptr;
    m_maxCapacity = capacity;
    if (CError* error = setValuesFromText())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CValueList::onUpdateValues()
{
    if (CError* error = setValuesFromText())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CValueList::buildValues(CPtrArray<CString>& list)
{
    // With "is-add-manual-items" the children already stand in front.
    if (!m_addManualItems)
        collectChildTexts(this, list);
    return nullptr;
}

// For example, "content" A, a "ui:textview-br" and "content" B give the single item "A[BR]B". A
// paragraph whose "content" is X and which has a "content" child Y gives two items, X and then Y.
void CValueList::collectChildTexts(const CObject* object, CPtrArray<CString>& list)
{
    CString text;
    for (const CObject* child : object->getChildren())
    {
        const CString& tag = child->getTag();
        if (tag == "content")
            text += child->getAttrString("value");
        else if (tag == "ui:textview-br")
            text += kLineBreakText;
        else if (tag == "ui:textview-p")
        {
            text += child->getAttrString("content");
            // Flushed before the descent, so that the paragraph's own text stands ahead of its
            // children's items. An empty text adds no item.
            flushText(text, list);
            collectChildTexts(child, list);
        }
    }
    flushText(text, list);
}

CError* CValueList::setValuesFromText()
{
    CPtrArray<CString> items;
    if (m_addEmptyValue)
        items.add(CString(kEmptyValueText));
    if (m_addManualItems)
        collectChildTexts(this, items);
    // Everything added so far is the front part, which the capacity limit must not count or cut.
    const int32_t prefixCount = items.count();
    // No member has been written yet, so returning here leaves the previous lists in place.
    if (CError* error = buildValues(items))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_prefixCount = uint32_t(prefixCount);
    // With one front item, five built items and a capacity of 3, the list of six is cut to four. A
    // capacity of 0 or below sets no limit.
    if (m_maxCapacity > 0 && items.count() - prefixCount > m_maxCapacity)
        items.setSize(prefixCount + m_maxCapacity);

    CPtrArray<CString> values = items;
    if (!m_separator.isEmpty())
        for (CString* value : values)
        {
            // With "/" as separator, "a/b/c" gives the value "a/b"; a text without the separator
            // is kept whole.
            const int32_t at = value->findLast(m_separator);
            if (at >= 0)
                *value = value->mid(0, at);
        }
    // Both lists are compared, because items can differ while their values agree: "a/1" and "a/2"
    // both have the value "a".
    if (sameTexts(values, m_values) && sameTexts(items, m_items))
        return nullptr;
    // Stored before the event is sent, so that listeners reading the lists from their handler get
    // the new ones.
    m_values = std::move(values);
    m_items = std::move(items);
    if (CError* error = sendEvent(CString("values-changed")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Sends the event without comparing, even if the texts are the same as before, and applies no
// capacity limit.
CError* CValueList::setValues(const CPtrArray<CString>& list)
{
    m_items = list;
    m_values = list;
    if (CError* error = sendEvent(CString("values-changed")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm

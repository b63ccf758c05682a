#include "UI/CValueList.h"

#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CValueList";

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
    return isRegularItemText(text) ? CString(kNotAvailableMarker) + text : text;
}

CObject* CValueList::create()
{
    return new CValueList;
}

CError* CValueList::setValues(const CPtrArray<CString>& list)
{
    m_items = list;
    m_values = list;
    if (CError* error = sendEvent(CString("values-changed")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm

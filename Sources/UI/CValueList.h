// "ui:value-list-manual": an ordered list of item texts for the controls that show a choice, announced to its
// listeners by "values-changed". Values are the items cut before their last separator; without a separator
// both lists are the same.
//
// Partial for now: it holds the two lists, their reading and setValues, as the palette's colour list uses them.
// Still to come: the attributes ("add-empty-value", "is-add-manual-items", "separator-char", "max-capacity"),
// the items gathered from the children, "update-values" and "value-list-ready".
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace ulm {

// Item texts of choice lists use the markup of the text views; "[N/A]" in front makes a row that cannot be
// chosen, and kSeparatorItemText is a separator row.
inline constexpr const char* kNotAvailableMarker = "[N/A]";
inline constexpr const char* kSeparatorItemText = "[IMG=is.button#HR:Action]";

// False for the separator row and for a text that starts with the not-available marker.
bool isRegularItemText(const CString& text);
// The text with the not-available marker in front, when it is a regular item text; otherwise unchanged.
CString markItemNotAvailable(const CString& text);

class CValueList : public CObject
{
public:
    static CObject* create();

    // Both lists become copies of list; then "values-changed" is sent.
    [[nodiscard]] CError* setValues(const CPtrArray<CString>& list);

    int32_t getCount() const noexcept { return m_items.count(); }
    const CPtrArray<CString>& getItems() const noexcept { return m_items; }
    const CPtrArray<CString>& getValues() const noexcept { return m_values; }

private:
    CPtrArray<CString> m_values;
    CPtrArray<CString> m_items;
};

} // namespace ulm

// "ui:value-list-manual": an ordered list of item texts for the controls that show a choice, announced to its
// listeners by "values-changed". Each rebuild makes two parallel lists: the items (the full texts) and the values
// (each item cut before the last occurrence of "separator-char"; without a separator both are the same).
//
// The plain list takes its items from its children as the text views describe paragraphs: "ui:textview-p"
// children, each with a "content" child whose "value" is the text. In front of the built items come, when set,
// "---" ("add-empty-value") and the child texts ("is-add-manual-items"); "max-capacity" above 0 limits the built
// items. Item texts may come from outside (group and channel names): they are stored as given.
//
// Events: "value-list-ready" once after the children are initialised; "values-changed" after a rebuild that
// changed the lists, and after setValues. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace ulm {

// Item texts of choice lists use the markup of the text views; "[N/A]" in front makes a row that cannot be
// chosen, and kSeparatorItemText is a separator row.
inline constexpr const char* kNotAvailableMarker = "[N/A]";
inline constexpr const char* kSeparatorItemText = "[IMG=is.button#HR:Action]";
// The empty value, and the line break that joins two texts of one paragraph.
inline constexpr const char* kEmptyValueText = "---";
inline constexpr const char* kLineBreakText = "[BR]";

// False for the separator row and for a text that starts with the not-available marker.
bool isRegularItemText(const CString& text);
// The text with the not-available marker in front, when it is a regular item text; otherwise unchanged.
CString markItemNotAvailable(const CString& text);

class CValueList : public CObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    // Reads "add-empty-value", "is-add-manual-items" and "separator-char".
    [[nodiscard]] CError* init() override;
    // Rebuilds, then sends "value-list-ready" (also when nothing changed).
    [[nodiscard]] CError* initChilds() override;

    // "max-capacity": a changed limit rebuilds.
    [[nodiscard]] virtual CError* attrMaxCapacity(CAttribute& value);
    // "update-values": rebuilds.
    [[nodiscard]] virtual CError* onUpdateValues();
    // Appends the list's own items to list; the plain list appends its child texts unless they are already in
    // front ("is-add-manual-items").
    [[nodiscard]] virtual CError* buildValues(CPtrArray<CString>& list);

    // Rebuilds both lists; "values-changed" only when they changed. A failing buildValues keeps the old lists.
    [[nodiscard]] CError* setValuesFromText();
    // Appends the paragraph texts found among object's children to list: "content" children add their "value"
    // and "ui:textview-br" adds "[BR]" to a running text; a "ui:textview-p" adds its "content", ends the running
    // text as one item, then gives the items of its own children.
    static void collectChildTexts(const CObject* object, CPtrArray<CString>& list);
    // Both lists become copies of list (no separator cut); then "values-changed" is sent.
    [[nodiscard]] CError* setValues(const CPtrArray<CString>& list);

    int32_t getCount() const noexcept { return m_items.count(); }
    const CPtrArray<CString>& getItems() const noexcept { return m_items; }
    const CPtrArray<CString>& getValues() const noexcept { return m_values; }
    uint32_t getPrefixCount() const noexcept { return m_prefixCount; }
    bool isAddEmptyValue() const noexcept { return m_addEmptyValue; }
    bool isAddManualItems() const noexcept { return m_addManualItems; }
    int32_t getMaxCapacity() const noexcept { return m_maxCapacity; }
    const CString& getSeparator() const noexcept { return m_separator; }

private:
    uint32_t m_prefixCount = 0;
    bool m_addEmptyValue = false;
    bool m_addManualItems = false;
    int32_t m_maxCapacity = 0;
    CString m_separator;
    CPtrArray<CString> m_values;
    CPtrArray<CString> m_items;
};

} // namespace ulm

// The base of the selectors: a row of buttons, one per choice, of which at most one is active. It draws nothing
// itself; it creates the buttons at run time from the template "button-tag", titled by the value texts of the
// value list named by "button-title-list" ("button-count" buttons titled "?" without one), and rebuilds them
// whenever that list announces "values-changed". Each button carries view commands that report its mouse events
// back to the selector as "button-released", "button-enter", ... with the argument "index"; a left release makes
// that button the active one.
//
// With "separator-char" set, a title shows only its text before the last separator, and the full text stays in
// the button's "real-title" ("80%;0.8" shows "80%"). The selectors that store the choice derive from it
// ("ui:selector-fps", "ui:selector-shared-attr"). Titles may come from outside and are stored literally.
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace ulm {

class CValueList;

class CSelector : public CView
{
public:
    static void setupClass(CClassRecord& record);

    CSelector();
    ~CSelector() override;

    // Binds the title list, builds the buttons and applies "active-button".
    [[nodiscard]] CError* initChilds() override;
    void deinit() override;
    // A button destroyed by someone else leaves the row.
    void removeChild(CObject* child) override;

    // setActiveButton(active index, false).
    [[nodiscard]] virtual CError* updateActiveButton();
    // Makes the button at index the active one (none for an index out of range); isClick marks a user's click,
    // which the storing selectors write through.
    [[nodiscard]] virtual CError* setActiveButton(int32_t index, bool isClick);
    [[nodiscard]] virtual CError* attrActiveButton(CAttribute& value);
    [[nodiscard]] virtual CError* onButtonEnter(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onButtonExit(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onButtonCancelledR(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onButtonPressedR(CAttributeMap& arguments);
    // A click: the button of "index" becomes active.
    [[nodiscard]] virtual CError* onButtonReleased(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onButtonReleasedR(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onButtonXbutton(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onRebuildButtons();
    // After a rebuild: when the active button's title (the part after the last separator) is no longer
    // previous, the first button becomes active, without writing anything.
    [[nodiscard]] virtual CError* checkActiveTitle(const CString& previous);

    // Hides the buttons, has them destroyed later and creates new ones from the titles. A failure keeps the
    // buttons made so far.
    [[nodiscard]] CError* rebuildButtons();

    int32_t getActiveIndex() const noexcept { return m_activeIndex; }
    int32_t getButtonCount() const noexcept { return m_buttons.count(); }
    CObject* getButton(int32_t index) const noexcept
    {
        return index >= 0 && index < m_buttons.count() ? m_buttons[index] : nullptr;
    }

protected:
    // The text after the last separator; the whole text without one.
    CString afterSeparator(const CString& text) const;
    // The text before the last separator; the whole text without one.
    CString beforeSeparator(const CString& text) const;
    // Creates button i with the shared attributes common plus its own title and active flag, then its event
    // arguments and view commands.
    [[nodiscard]] CError* createButton(int32_t i, const CString& tag, const CAttributeMap& common,
                                       const CPtrArray<CString>& titles);

    // -2 until an index is applied, -1 with no button active.
    int32_t m_activeIndex = -2;
    CArray<CObject*, 8> m_buttons;
    CTarget<CValueList*> m_titleList;
    CString m_separator;
};

} // namespace ulm

// "ui:multichange-display": the framed overlay above a knob or slider while one parameter is edited in several
// channel groups at once (an Alt drag). It lists one item per group of the value list "active-audio-groups"
// (items "label;N", N the 1-based group): the label and the parameter's value text in that group. Showing it
// sets the view state "show" and puts the owner's parameter controller into multi-group mode; hiding undoes
// both. Each refresh places it centred over its owner ("owner-path"), kept inside the window, "offset-y" view
// units above; "offset-y" never moves it through the placement.
//
// Items are children of the ".items" view, made from the template "multichange-item-tag" under the name "item",
// with the attributes "group-name" and "value". Items the display has hidden and released are not counted or
// reused while their release is pending. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"

namespace ulm {

class CUIParamController;

class CMultiChangeDisplay : public CFrame
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    CMultiChangeDisplay();
    ~CMultiChangeDisplay() override;

    [[nodiscard]] CError* init() override;
    // Stores the offset; the placement does not see it.
    [[nodiscard]] CError* attrOffsetY(CAttribute& value) override;
    [[nodiscard]] virtual CError* attrElement(CAttribute& value);

    // Nothing without a controller; a repeated show or hide does nothing.
    [[nodiscard]] CError* setShown(bool show);
    // Rebuilds and places the items; nothing unless shown and the owner resolves.
    [[nodiscard]] CError* updateItems();
    // Labels and value texts of the listed groups, parallel; empty without a controller or UI parameter.
    [[nodiscard]] CError* collectItems(CPtrArray<CString>& groupNames, CPtrArray<CString>& valueTexts);

    bool isShown() const noexcept { return m_shown; }
    int32_t getElement() const noexcept { return m_element; }
    double getOffsetY() const noexcept { return m_offsetY; }
    // The items in use, in order.
    const CArray<CView*, 8>& getItems() const noexcept { return m_items; }

private:
    int32_t m_element = 0;
    bool m_shown = false;
    double m_offsetY = 0.0;
    CTarget<CView*> m_owner;
    CTarget<CUIParamController*> m_controller;
    // The ".items" view the items belong to, compared only.
    CView* m_itemsView = nullptr;
    CArray<CView*, 8> m_items;
};

} // namespace ulm

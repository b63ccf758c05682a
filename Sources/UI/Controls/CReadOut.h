// "ui:readout": a text view that shows one element of a parameter (or a shared attribute's text) as its "title"
// and turns text the user enters back into a value. Its UI parameters and optional controller are children made
// from run-time templates at init: "ui-param" (the shown value), "ui-param-def" (the text shown while the value
// text and "default-value" are both empty) and "ui-param-controller" (drags and wheel turns change the value).
// Titles from outside (parameter strings, typed text) are set literally, never brace-expanded. With
// "is-unit-shown" the value text carries the unit of the parameter's converter ("750 ms"), and entered text may
// end with that unit. Editor thread only.
#pragma once

#include <cstdint>

#include "UI/CTextView.h"
#include "UI/CUIParamUpdateHandler.h"

namespace ulm {

class CUIParam;
class CUIParamController;

class CReadOut : public CTextView, public CUIParamUpdateHandler
{
public:
    using CTextView::operator new;
    using CTextView::operator delete;

    CReadOut();
    ~CReadOut() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* onMouseMove(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseRelease(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseWheel(CAttributeMap& arguments) override;
    // Applies the entered text (the first paragraph) to the value, then runs "text-changed".
    [[nodiscard]] CError* onTextChanged() override;

    [[nodiscard]] virtual CError* attrElement(CAttribute& value);
    // Nothing without a main UI parameter or when element is the one held.
    [[nodiscard]] CError* setElement(int32_t element);
    // Disabled for a negative element or an unusable main UI parameter.
    [[nodiscard]] CError* updateDisabled();

    // The main UI parameter child "ui-param" from the owner's "ui-param-tag" template, bound to the owner's
    // "bridge" or "shared-attribute" (with "group-selector" and "shared-attribute-name"); out stays null when
    // neither is given. The error is the child's, unwrapped.
    [[nodiscard]] static CError* createMainUIParam(CObject& owner, CObject*& out);

    int32_t getElement() const noexcept { return m_element; }
    const CString& getShownText() const noexcept { return m_shownText; }
    bool isSharedAttr() const noexcept { return m_isSharedAttr; }
    bool isDragDisabled() const noexcept { return m_isDragDisabled; }
    bool isUnitShown() const noexcept { return m_isUnitShown; }
    CUIParam* getUIParam() const noexcept { return m_uiParam; }
    CUIParam* getDefaultUIParam() const noexcept { return m_uiParamDef; }
    CUIParamController* getController() const noexcept { return m_controller; }

protected:
    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    // Rebuilds the shown text whichever UI parameter changed.
    [[nodiscard]] CError* onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount) override;

private:
    CString valueText(CUIParam* uiParam) const;
    // The main UI parameter's unit when "is-unit-shown", else empty.
    CString unitLabel() const;
    // The main value's text as shown: with " " and the unit when there is one.
    CString shownValueText() const;

    CString m_shownText;
    int32_t m_element = -1;
    bool m_isSharedAttr = false;
    bool m_isDragDisabled = false;
    bool m_isUnitShown = false;
    CUIParam* m_uiParam = nullptr;
    CUIParam* m_uiParamDef = nullptr;
    CUIParamController* m_controller = nullptr;
};

} // namespace ulm

// "ui:button-base": the editor's button, a framed view with the view states "hover", "pushed", "temp-pushed" and
// "active" that hides its hard shadow while pushed or active. It can be bound at once to
// - a UI parameter ".ui-param-activity": a switch whose "is-active" mirrors the parameter (1.0 on, 0.0 off);
// - a shared attribute ("shared-attribute"): "shared-attr-toggle" flips a user setting between "true" and "false";
// - an item list ("item-list"): short lists cycle on click, longer ones open a popup, the wheel and the extra
//   mouse buttons step through the items by running "popup-result" on the button.
// Whatever else a click does is left to the view commands of the description, which the button runs at the
// right moments. With "is-picture" one image frame ("image-set-index") replaces the frame.
//
// The A/B button, the OK button and the quick preset selector derive from it.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/Controls/CFrame.h"

namespace ulm {

class CDynListObject;
class CGlobalSettings;
class CSharedAttribute;

class CButton : public CFrame, public CUIParamUpdateHandler
{
public:
    using CFrame::operator new;
    using CFrame::operator delete;

    CButton();
    ~CButton() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* attrIsDisabled(CAttribute& value) override;
    [[nodiscard]] CError* onMouseCancel() override;
    [[nodiscard]] CError* onMouseCancelR() override;
    [[nodiscard]] CError* onMouseEnterTop() override;
    [[nodiscard]] CError* onMouseExitTop() override;
    [[nodiscard]] CError* onMousePress(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMousePressR(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseRelease(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseReleaseR(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseWheel(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onMouseXbuttonRelease(CAttributeMap& arguments) override;
    [[nodiscard]] CError* onPopupClosed() override;
    [[nodiscard]] CError* onPopupToggle(CAttributeMap& arguments) override;
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    void paint(CPaintContext& context) override;
    bool preparePaint() override;

    [[nodiscard]] virtual CError* attrImageSetIndex(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsItemListEmpty(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsActive(CAttribute& value);
    [[nodiscard]] virtual CError* attrIsTempPushed(CAttribute& value);
    [[nodiscard]] virtual CError* attrSelectedItem(CAttribute& value);
    [[nodiscard]] virtual CError* attrTitle(CAttribute& value);
    [[nodiscard]] virtual CError* attrUiStyleShadowHidden(CAttribute& value);
    [[nodiscard]] virtual CError* onItemListUpdated();
    [[nodiscard]] virtual CError* onPopupToggleCheckPress(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onPopupToggleCheckRelease();
    [[nodiscard]] virtual CError* onSharedAttrToggle();

    // The activity UI parameter's value, rounded, as the switch state; nothing is written back.
    [[nodiscard]] CError* onRegisteredUIParamChanged(const SUIParamChange& change) override;
    // Picture mode: the image frame's size (view units) as the compact size.
    [[nodiscard]] CError* updateContentSize() override;
    // Moves the item-list selection by step to the next item that can be chosen, wrapping at both ends, and
    // runs "popup-result" for it.
    [[nodiscard]] virtual CError* selectNextItem(int32_t step, bool combineChanges);
    // Called whenever the pushed look is set or cleared.
    [[nodiscard]] virtual CError* onPushStateChanged(bool pushed);

    // The switch state; write sends it to the activity UI parameter as one undo step.
    [[nodiscard]] CError* setActive(bool active, bool write);
    // The hard shadow is hidden by the style, by forced (a pushed look), or while an active plain button.
    [[nodiscard]] CError* updateShadow(bool forced);
    [[nodiscard]] CError* updateDisabledState(bool isDisabledAttr);
    // "is-value-undefined" and "is-item-list-empty" from the item list and the title.
    [[nodiscard]] CError* updateItemListState();

    bool isActive() const noexcept { return m_active; }
    bool isPressed() const noexcept { return m_pressed; }
    bool isPicture() const noexcept { return m_isPicture; }
    int32_t activityDeclaration() const noexcept { return m_activityDeclaration; }
    void picturePosition(int32_t& x, int32_t& y) const noexcept
    {
        x = m_pictureX;
        y = m_pictureY;
    }

protected:
    // The activity UI parameter while the handler is active, else null.
    CUIParam* registeredUIParam(int32_t declaration) const;
    // The number of items of list 0 of the item list; 0 without one.
    int32_t itemCount(CDynListObject& list);
    // "popup-result" with "index" (and, when withText, "combine-changes" and "text").
    [[nodiscard]] CError* sendPopupResult(int32_t index, bool withText, bool combineChanges, const CString& text);
    // A press: the commands of event, then the pushed look unless a command ended the press.
    [[nodiscard]] CError* startPress(const char* event, CAttributeMap* arguments);
    // A release or cancel: the commands of event, then the pushed look goes.
    [[nodiscard]] CError* endPress(const char* event, CAttributeMap* arguments);
    // Clears the pushed look: the state, the hook and the shadow.
    [[nodiscard]] CError* endPushedLook();
    bool isDisabledUp() const;

    CTarget<CGlobalSettings*> m_globalSettings;
    SImageRecords m_picture;
    int32_t m_picAlignH = -1;
    int32_t m_picAlignV = -1;
    int32_t m_imageSetIndex = 0;
    bool m_active = false;
    bool m_isInverse = false;
    bool m_isCheckbox = false;
    bool m_isMouseWheelDisabled = false;
    bool m_isPicture = false;
    bool m_pressed = false;
    bool m_isRightClickAllowed = false;
    bool m_tempPushed = false;
    bool m_isXButtonAllowed = false;
    CTarget<CDynListObject*> m_itemList;
    int32_t m_pictureX = 0;
    int32_t m_pictureY = 0;
    CTarget<CSharedAttribute*> m_sharedAttribute;
    int32_t m_activityDeclaration = -1;
};

} // namespace ulm

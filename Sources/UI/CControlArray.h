// "ui:control-array": a row of identical child views made from one run-time template ("object-tag"), one per
// element of the parameter bound to "ui-param-values". Object i is named "object<i>" and carries "object-index",
// "object-index-incr", "object-title" (from the value list "object-title-list"), "object-value" (an index into
// the dynamic list made for "object-value-list", -1 when unknown), "object-value-title" and "object-value-list";
// the templates show them through brace expressions. A value without an entry shows "unknown-value-char" and
// puts the view at the object's "object-state-path" into the state "error".
//
// The count follows the title list, else a bound "ui-param-count", else "object-count". A choice in an object's
// popup list arrives as "popup-result" and is written to the parameter (one undo step), or, in attribute mode
// ("is-attr-mode"), becomes the array's own "object-value" and goes on to the array's view commands.
//
// Titles and value titles come from lists of group and channel names: they are stored literally. Editor
// thread only; objects that go are released through the event bridge, never destroyed inside their own event.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CUIParamList.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace ulm {

class CAudioInterfaceClient;
class CDynListObject;
class CUIParam;
class CValueList;

class CControlArray : public CView, public CUIParamUpdateHandler
{
public:
    using CView::operator new;
    using CView::operator delete;

    // More objects than this are never made, whatever a count parameter says.
    static constexpr int32_t kMaxObjects = 4096;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CControlArray();
    ~CControlArray() override;

    // Opens the shared undo id, reads the flags, texts and the object tag (required).
    [[nodiscard]] CError* init() override;
    // Binds the title list, sets the first count, sends "control-array-ready".
    [[nodiscard]] CError* initChilds() override;
    // The shared undo id goes while the client is still there.
    void deinit() override;

    [[nodiscard]] CError* setDisabled(bool disabled) override;
    [[nodiscard]] CError* attrIsDisabled(CAttribute& value) override;
    [[nodiscard]] CError* updateChildViews() override;
    // "combine-changes", "source" (the object's button), "index" (the chosen item).
    [[nodiscard]] CError* onPopupResult(CAttributeMap& arguments) override;

    [[nodiscard]] virtual CError* attrElement(CAttribute& value);
    [[nodiscard]] virtual CError* attrSelectedObject(CAttribute& value);
    [[nodiscard]] virtual CError* onObjectTitleListUpdate();
    [[nodiscard]] virtual CError* onObjectValueListUpdate();
    // "string": attribute mode, the first item with that text becomes "object-value".
    [[nodiscard]] virtual CError* onSetObjectValueByString(CAttributeMap& arguments);
    // "object-index": between the default and the value last held before it.
    [[nodiscard]] virtual CError* onToggleDefaultValue(CAttributeMap& arguments);

    // The shown value of object i: an item index of the value list (or the raw value without one), -1 unknown.
    int32_t getObjectValue(int32_t index);
    // Creates or hides and releases objects until there are count.
    [[nodiscard]] CError* setObjectCount(int32_t count);
    // "object-value" and "object-value-title" of every object, and the "error" states.
    [[nodiscard]] CError* updateObjectValues();

    int32_t getObjectCount() const noexcept { return m_objects.count(); }
    CObject* getObject(int32_t index) const noexcept
    {
        return index >= 0 && index < m_objects.count() ? m_objects[index] : nullptr;
    }
    int32_t getSelectedObject() const noexcept { return m_selectedObject; }
    int32_t getElement() const noexcept { return m_element; }
    const CUIParamList& getUIParamList() const noexcept { return m_paramList; }

protected:
    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    [[nodiscard]] CError* onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount) override;

private:
    // The dynamic list, created over "object-value-list" when it is not there yet; null without one.
    CDynListObject* ensureValueList(CError*& error);
    // The item texts of list 0, rebuilt with buildFlag.
    void rebuildItems(CDynListObject& list, uint8_t buildFlag, CPtrArray<CString>& items);
    // The title shown for item value of items: markers cut off, then the part before the last separator.
    CString valueTitle(const CPtrArray<CString>& items, int32_t value) const;
    // Title i of the title list, or the unknown-value text.
    CString objectTitle(int32_t index);
    // The view whose state shows an unknown value: the one at the object's "object-state-path", else the object.
    static CView* stateView(CObject* object);
    // "is-disabled" or any bound UI parameter unusable.
    [[nodiscard]] CError* updateDisabledState();
    // The object index a "popup-result" came from: the "object-index" of the source or its nearest ancestor
    // below the array that has one; 0 without a source.
    int32_t sourceObjectIndex(const CAttributeMap& arguments) const;
    // Writes plain value of element index of the values parameter in its current group.
    void writeValue(CUIParam& values, int32_t index, double plain);
    [[nodiscard]] CError* writeChosenValue(CAttributeMap& arguments, int32_t index, int32_t value);

    int32_t m_element = 0;
    CTarget<CAudioInterfaceClient*> m_client;
    bool m_isAttrMode = false;
    bool m_isCallPopupResult = false;
    bool m_isDisableValuesUpdate = false;
    bool m_isIgnoreInactiveValues = false;
    bool m_isUniqueValuesOnly = false;
    bool m_childrenLoaded = false;
    CArray<CObject*, 8> m_objects;
    CString m_objectTag;
    CTarget<CValueList*> m_titleList;
    CTarget<CDynListObject*> m_valueList;
    CUIParamList m_paramList;
    // element -> object index -> the value held before the last toggle to the default
    CMap<int32_t, CMap<int32_t, double>> m_remembered;
    int32_t m_selectedObject = -1;
    CUIParam* m_countParam = nullptr;
    CUIParam* m_selectedParam = nullptr;
    CUIParam* m_valuesParam = nullptr;
    CString m_unknownText;
    CString m_separator;
};

} // namespace ulm

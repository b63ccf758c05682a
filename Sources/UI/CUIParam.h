// "ui:ui-param": binds one input of a control (its parent, a CUIParamUpdateHandler) to one value source, in one
// of three modes fixed at init:
// - bridge: element "element" (plus an offset) of the parameter of the CParamBridge named by "bridge", in the
//   current group: a fixed number given by "group-selector", or the active group of the CParamGroupSelector it
//   names, followed through its "group-change";
// - shared attribute: the text of the CSharedAttribute named by "shared-attribute", learnt through the live
//   link of "shared-attribute-value";
// - simple attribute ("is-simple-attr" without a shared attribute): the text of its own "shared-attribute-value".
// With "is-simple-attr" the text is a number between "simple-min-value" and "simple-max-value", presented
// normalised to 0..1.
//
// Controls read values, texts and ranges through it, change values through it, and bracket a gesture with
// beginEdit / endEdit: the first change after beginEdit opens the bridge's undo step, the end at depth 0
// submits it. The bridge holds the values a gesture sends against older reports until the gesture ends. While
// unbound or unusable, reads give zeros or empty text and changes do nothing.
//
// Operations take an element offset added to "element" and a group where a negative value means the current
// group. Values travel four to an element (SElementValues); parameters of larger elements are not served.
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace ulm {

class CParamBridge;
class CParamGroupSelector;
class CSharedAttribute;
class CUIParamUpdateHandler;

// The values of one element in value-index order; those beyond the element size are 0.
struct SElementValues
{
    static constexpr int32_t kCount = 4;
    double values[kCount] = {0.0, 0.0, 0.0, 0.0};
    double& operator[](int32_t i) noexcept { return values[i]; }
    double operator[](int32_t i) const noexcept { return values[i]; }
};

class CUIParam : public CObject
{
public:
    // The "group" of a "param-change" that concerns every group.
    static constexpr int32_t kAllGroups = 9999;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CUIParam();
    ~CUIParam() override;

    // Binds by the mode's attributes and registers with the parent.
    [[nodiscard]] CError* init() override;
    // Listens to the bridge, reports a whole change, sends "ui-param-ready".
    [[nodiscard]] CError* initChilds() override;
    // The parent's declarations forget this UI parameter.
    void deinit() override;

    // ---- Handlers ----
    // "bridge" after initChilds: rebinds to the new bridge.
    [[nodiscard]] virtual CError* attrBridge(CAttribute& value);
    [[nodiscard]] virtual CError* attrElement(CAttribute& value);
    // The shared or simple text; "true" and "false" become "1" and "0".
    [[nodiscard]] virtual CError* attrSharedAttributeValue(CAttribute& value);
    // "index": the group selector's new group.
    [[nodiscard]] virtual CError* onGroupChange(CAttributeMap& arguments);
    // The bridge's update: handled for every group (9999), the current group, any group with
    // "is-update-on-any-group", and always for a parameter with one value set for all groups.
    [[nodiscard]] virtual CError* onParamChange(CAttributeMap& arguments);

    // ---- Reads ----
    SElementValues getNormValue(int32_t elementOffset, int32_t group);
    SElementValues getValue(int32_t elementOffset, int32_t group);
    void getValueText(int32_t elementOffset, CString& out, int32_t formatCode, int32_t group, int32_t valueIndex);
    // The state name of the element's rounded value; false when unusable, unbridged or the element is missing.
    bool getStateText(int32_t elementOffset, int32_t valueIndex, CString& out);
    // Value valueIndex of a raw parameter's element, copied into out; false as for getStateText.
    bool getRawData(int32_t elementOffset, int32_t valueIndex, CByteBuffer& out);
    int32_t getElementCount(int32_t group);
    int32_t getElementSize();
    double getMaxValue(int32_t valueIndex);
    double getRangeMin(int32_t valueIndex);
    // No activity check: the bridge's current plain value, 0.0 without a bridge.
    double getPlainValueAt(int32_t elementOffset, int32_t valueIndex) const;
    double normToDisplay(int32_t valueIndex, double normalised) const;
    double displayToNorm(int32_t valueIndex, double display) const;
    // Recomputes usability and tells the handler when it changed.
    bool updateActive();

    // ---- Changes ----
    void setNormValue(int32_t elementOffset, int32_t group, const SElementValues& normalised);
    void setValue(int32_t elementOffset, int32_t group, const SElementValues& plain);
    void setStringData(int32_t elementOffset, const CString& text, int32_t valueIndex);
    void setRawData(int32_t elementOffset, int32_t valueIndex, const CByteBuffer& bytes);
    void resetToDefault(int32_t elementOffset, bool withUndo, bool flag, int32_t group, int32_t undoId);

    // ---- Gestures ----
    void beginEdit(int32_t mode, int32_t undoValue, const CSmallArray<int32_t>* groups, bool noUndo);
    void endEdit(bool skipSubmit);

    // ---- Shared and simple values ----
    // In simple-attr mode v is clamped to 0..1 and scaled to the range; written with four decimals.
    [[nodiscard]] CError* setSharedNormValue(double v);
    // Writes the shared attribute, or in simple-attr mode the own attribute (literally: the text may be typed),
    // then sends "value-changed".
    [[nodiscard]] CError* setSharedValueText(const CString& text, bool flag);

    // ---- Operations no control uses ----
    void setElementValues(uint32_t firstOffset, int32_t count, const double* values, bool flag, int32_t group);
    void copyFromGroup(int32_t sourceGroup);
    void copyToGroup(int32_t targetGroup);
    double getNormValueAt(int32_t elementOffset, int32_t valueIndex) const;
    CString getValueTextAt(int32_t elementOffset, int32_t valueIndex, int32_t formatCode) const;

    // ---- State ----
    CParamBridge* getBridge() const noexcept { return m_bridge; }
    CParamGroupSelector* getGroupSelector() const noexcept { return m_groupSelector; }
    CSharedAttribute* getSharedAttribute() const noexcept { return m_sharedAttribute; }
    int32_t getElement() const noexcept { return m_element; }
    int32_t getGroup() const noexcept { return m_group; }
    bool isActive() const noexcept { return m_isActive; }
    bool isSimpleAttr() const noexcept { return m_isSimpleAttr; }
    bool isTransactionStarted() const noexcept { return m_isTransactionStarted; }
    bool isBeginPending() const noexcept { return m_isBeginPending; }
    int32_t getEditDepth() const noexcept { return m_editDepth; }
    const CString& getValueText() const noexcept { return m_valueText; }

private:
    // Ends the gesture this UI parameter opened on its bridge, when the bridge is still there.
    void endBridgeGesture();
    // First step of every change: opens the bridge's step of a pending gesture.
    void startPendingTransaction();
    void clearPending();
    // The shared or simple text as a number (0 when none), and normalised in simple-attr mode.
    double sharedValue() const;
    double sharedNormValue() const;
    // Tells the handler that the whole value changed.
    [[nodiscard]] CError* reportWholeChange();
    [[nodiscard]] CError* tellActivity();
    int32_t resolveGroup(int32_t group) const noexcept { return group < 0 ? m_group : group; }
    // The bridge when it serves a UI-parameter operation (element size at most four), else null.
    CParamBridge* servingBridge() const noexcept;
    // The parameter's maximum (upper) or minimum of the value; 0.0 unbridged or unusable.
    double rangeEnd(int32_t valueIndex, bool upper);
    // Whether element exists in the current group of the bridge.
    bool hasElement(int32_t element) const;
    void copyGroup(int32_t sourceGroup, int32_t targetGroup);

    CParamBridge* m_bridge = nullptr;
    int32_t m_element = 0;
    int32_t m_group = 0;
    CParamGroupSelector* m_groupSelector = nullptr;
    bool m_isActive = false;
    bool m_isTransactionStarted = false;
    bool m_isSimpleAttr = false;
    bool m_isUpdateOnAnyGroup = false;
    bool m_isBeginPending = false;
    uint8_t m_pendingMode = 0;
    bool m_pendingNoUndo = false;
    int32_t m_pendingUndoValue = -1;
    CSmallArray<int32_t> m_pendingGroups;
    CUIParamUpdateHandler* m_handler = nullptr;
    CSharedAttribute* m_sharedAttribute = nullptr;
    CString m_valueText;
    double m_simpleMin = 0.0;
    double m_simpleMax = 1.0;
    int32_t m_editDepth = 0;
    CString m_gestureBridge; // full name of the bridge holding this gesture's values
};

} // namespace ulm

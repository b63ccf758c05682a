// "ui:param-bridge": the editor's copy of one audio parameter. It listens to the parameter through the interface
// client named by "interface-client", keeps the parameter's information and last known values, converts between
// normalised, plain and display values with the parameter's converters, and turns edits into the client's
// commands ("change-param", "reset-param" and the undo commands). Every update it applies is sent on as its own
// event "param-change" with the integer arguments "group", "element-offset", "element-count" and "is-replacing".
//
// Group mapping: a parameter flagged single-group keeps one value set for every channel group, so every group
// index given to the bridge becomes 0 (except -1, "all groups", in a reset). Element lookup: an element's values
// are the group's stored ones when it has them, else the fallback values of that element, else those of
// element 0.
//
// Gestures: while a control's gesture is open (beginGesture ... endGesture, counted), the number elements it
// sends keep the values sent. What the audio side reports for them meanwhile (the control's own values coming
// back late, a host's echo of an older value) is kept aside instead of moving the controls; when the last
// gesture ends, an element whose latest report differs from what was sent takes that report, with its
// "param-change", so that the controls show the parameter's current value.
//
// Without information every read answers 0 (0.5 for the normalised defaults) or an empty text and every edit
// does nothing; without a resolvable client commands do nothing. Editor thread only; no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"

namespace ulm {

class CAudioInterfaceClient;
class CAudioParamConverter;
class CAudioParamInfo;
class CInputStream;

class CParamBridge : public CObject, public CParamInterfaceParamListener
{
public:
    static constexpr int32_t kNoUndo = -1;
    static constexpr uint32_t kNotListening = 0xFFFFFFFFu;
    // Records of setElementValues: four values per element, of which the first element-size ones count.
    static constexpr int32_t kRecordValues = 4;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CParamBridge();
    ~CParamBridge() override;

    // Binds "interface-client" (required).
    [[nodiscard]] CError* init() override;
    // Unlistens and discards an open undo transaction while the client is still there.
    void deinit() override;

    // "param": the parameter's full path; the previous one is unlistened and its information dropped.
    [[nodiscard]] virtual CError* attrParam(CAttribute& value);
    // "reset": "group", "element", "undo-id", "do-create-undo", "use-first-element".
    [[nodiscard]] virtual CError* onReset(CAttributeMap& arguments);
    // The listener interface ("update-param-info" and "update-param").
    [[nodiscard]] CError* readParamInfo(CInputStream& in) override;
    void onParamValues(const SAudioParamChange& change) override;

    // ---- Converters of value index i ----
    double normToPlain(int32_t i, double x) const;
    double plainToNorm(int32_t i, double v) const;
    double normToDisplay(int32_t i, double x) const;
    double displayToNorm(int32_t i, double d) const;
    // Clamped to the range; an unreadable text gives the minimum.
    double textToPlain(const CString& text, int32_t i) const;
    // Texts of a plain and of a normalised value; negative modes count as 0.
    CString formatValue(int32_t i, int32_t mode, double v) const;
    CString getValueText(int32_t i, int32_t mode, double x) const;
    // The unit of value i ("ms", "dB": the converter's "label"); empty without one.
    CString getUnitLabel(int32_t i) const;

    // ---- Reads ----
    int32_t getElementCount(int32_t group) const;
    // Writes element-size normalised values.
    void getElementValues(int32_t group, int32_t element, double* out) const;
    // Writes element-size plain values and returns the element size.
    int32_t copyElementValues(int32_t group, int32_t element, double* out) const;
    void getElementText(int32_t group, int32_t element, int32_t i, CString& out, int32_t mode) const;
    // The block of the raw item value i names; the shared empty block when there is none.
    const CByteBuffer& getRawData(int32_t group, int32_t element, int32_t i) const;
    double getDefaultValue(int32_t element, int32_t i) const;
    double getDefaultNormValue(int32_t element, int32_t i) const;
    // Value i of an element of group 0 (its element 0 past the stored ones): normalised (0.5 without
    // information) and plain.
    double getElementValueA(int32_t element, int32_t i) const;
    double getPlainValueAt(int32_t element, int32_t i) const;
    // The converter's text of value i rounded to the nearest integer (the state name of a discrete value).
    CString getStateText(int32_t group, int32_t element, int32_t i) const;

    // ---- Edits (each echoed to the copy and to the listeners before the audio side answers) ----
    // One element of element-size normalised values, each clamped to 0..1.
    void setNormValues(int32_t group, int32_t element, const double* values);
    // One element of plain values.
    void setElementValue(int32_t group, int32_t element, const double* values);
    // count elements of normalised values, one record of kRecordValues each.
    void setElementValues(int32_t group, int32_t first, int32_t count, const double* records, bool replacing);
    // Value i as text: a string parameter stores it (cut to what one message string carries), a float
    // parameter has converter i read it (an unreadable text sends nothing).
    void setStringData(int32_t group, int32_t element, int32_t i, const CString& text);
    // Value i of a raw parameter becomes a copy of the block.
    void setRawData(int32_t group, int32_t element, int32_t i, const CByteBuffer& block);
    // count elements of plain values from element first; a gap after the group's last element is filled with
    // fallback values. Float values are clamped to the limits; a NaN sends nothing.
    void sendValues(int32_t group, int32_t first, int32_t count, const double* values, bool replacing, bool echo);
    // The destination group becomes a copy of the source group's stored elements (per-group parameters only).
    void copyGroup(int32_t source, int32_t destination, int32_t undoId);
    // Group and element -1 mean all.
    void resetValue(int32_t group, int32_t element, int32_t undoId, bool createUndo, bool useFirstElement);

    // ---- Undo transactions ----
    // Opens a transaction labelled after the parameter and the groups (groups: null or empty for group alone).
    void beginChange(int32_t group, bool flag, int32_t value, const CSmallArray<int32_t>* groups, bool withoutUndo);
    void endChange();
    // Joins a shared transaction (-1 leaves it without a command).
    void setUndoGroup(int32_t undoId);

    // ---- Gestures (see above) ----
    void beginGesture();
    void endGesture();
    int32_t getGestureDepth() const noexcept { return m_gestureDepth; }

    // ---- State ----
    bool hasInfo() const noexcept { return m_info != nullptr; }
    const CAudioParamInfo* getInfo() const noexcept { return m_info; }
    const CAudioParamStorage& getValues() const noexcept { return m_values; }
    int32_t getElementSize() const noexcept;
    uint32_t getListenerId() const noexcept { return m_listenerId; }
    int32_t getUndoId() const noexcept { return m_undoId; }
    bool isChanged() const noexcept { return m_changed; }
    // The client, when it resolves; a missing client is logged once until it resolves again.
    CAudioInterfaceClient* getClient();

private:
    const CAudioParamConverter* converter(int32_t i) const;
    int32_t mapGroup(int32_t group) const noexcept;
    // True when the stored values have the shape the information declares.
    bool valuesMatch() const noexcept;
    // The element's values after the lookup; null when the set has none at all.
    const double* lookup(int32_t group, int32_t element) const noexcept;
    // Element element of group 0, else its element 0, else the lookup.
    const double* currentElement(int32_t element) const noexcept;
    // Sends one element whose value i is text (string) or a raw block.
    void sendItemValue(int32_t group, int32_t element, int32_t i, const CString* text, const CByteBuffer* block);
    CString groupLabel(int32_t group, const CSmallArray<int32_t>* groups, CAudioInterfaceClient& client) const;
    void poll(CAudioInterfaceClient& client);
    // An element sent during a gesture: the values sent and the audio side's latest report of it.
    struct SHeldElement
    {
        int32_t group = 0;
        int32_t element = 0;
        double sent[kRecordValues] = {};
        double reported[kRecordValues] = {};
        bool hasReport = false;
    };
    // Records the elements of a change about to be sent during a gesture.
    void holdSent(const SAudioParamChange& change);
    // After a report was applied: keeps the held elements' reported values and puts the sent ones back.
    void keepHeld(const SAudioParamChange& change);
    // Writes one element's values into the copy (a change of this bridge).
    void writeElement(int32_t group, int32_t element, const double* values);
    // The update's event, "param-change".
    void sendParamChange(int32_t group, int32_t first, int32_t count, bool replacing);

    uint32_t m_listenerId = kNotListening;
    bool m_changed = false;
    CAudioParamInfo* m_info = nullptr;
    CAudioParamStorage m_values;
    int32_t m_undoId = kNoUndo;
    CTarget<CAudioInterfaceClient*> m_client;
    bool m_clientMissingLogged = false;
    int32_t m_gestureDepth = 0;
    std::vector<SHeldElement> m_held;
};

} // namespace ulm

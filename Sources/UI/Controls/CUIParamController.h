// "ui:ui-param-controller": the edit engine that knobs, readouts and sliders share. The owning control forwards
// its gestures: a press picks the edited elements and starts the drag (setTarget), each mouse move is one drag
// step (applyDrag), a radial knob sets absolute values (setValueForAll), the release ends the gesture (endEdit),
// a wheel turn or key is a step of its own (changeValueBy), a double-click resets (resetToDefault).
//
// One gesture is one undo step across every UI parameter it touches (the controller's CUIParamList, whose shared
// id stays open from init to deinit). While the multi-change display shows, the same difference goes to every
// group of the value list "active-audio-groups" (items "label;N", N 1-based). With "update-fps" the writes of a
// drag wait for the next tick of an "update-timer" child, the latest value per element winning. Draws nothing.
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParamList.h"
#include "UI/CView.h"

namespace ulm {

class CAudioInterfaceClient;
class CGlobalSettings;
class CUIParam;

// A group item of the active-groups list, "label;N" with N the 1-based group: the label and the 0-based group.
// False for any other text (a number that does not read included).
bool parseGroupItem(const CString& text, CString& label, int32_t& group);

// A view that decides which elements take part in scaling and gives the write rate. No class of this program
// implements it.
class CControlSurfaceExtern : public CView
{
public:
    virtual bool isElementScaled(CUIParam* uiParam, int32_t element) = 0;
};

class CUIParamController : public CView
{
public:
    enum EMode : uint32_t
    {
        kModeScale = 0,
        kModeShift = 1,
        kModeAbsolute = 2
    };

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CUIParamController();
    ~CUIParamController() override;

    // Reads the flags and the sensitivity, binds the targets and opens the shared undo id.
    [[nodiscard]] CError* init() override;
    // Removes the open shared undo id while the client is still there.
    void deinit() override;

    // ---- Handlers ----
    [[nodiscard]] virtual CError* attrUpdateFps(CAttribute& value);
    [[nodiscard]] virtual CError* onAdvanceScale(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onAdvanceShift(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onFinishScale();
    [[nodiscard]] virtual CError* onFinishShift();
    [[nodiscard]] virtual CError* onScale(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onStartScale(CAttributeMap& arguments);
    [[nodiscard]] virtual CError* onStartShift(CAttributeMap& arguments);
    // The update timer's tick: writes the pending values.
    [[nodiscard]] virtual CError* onUpdateTimer();

    // ---- Gestures ----
    // Begins a gesture on count elements from elementOffset (both -1: every element); a leader's drag is
    // followed, else the forced master's when it resolves.
    void setTarget(uint32_t mode, int32_t elementOffset, int32_t count, CUIParamController* leader,
                   bool axisOverride, bool axisVertical);
    void applyDrag(bool fine, bool inverted, bool restartAtLimits);
    void setValueForAll(double normalised);
    // A complete gesture of its own; ignored while a drag has written.
    void changeValueBy(int32_t firstElement, int32_t count, bool shift, double delta);
    // Each element's reset is its own undo step, in every group shown by the multi-change display.
    void resetToDefault(int32_t firstElement, int32_t count);
    void scaleElements(int32_t firstElement, int32_t count, double factor);
    // Joins another UI parameter to the open gesture's undo step.
    void updateEditTarget(CUIParam* other);
    void endEdit();
    [[nodiscard]] CError* setUpdateFps(double fps);

    // ---- Reads (the edited value of the current group) ----
    double getNormValue(int32_t element);
    double getValue(int32_t element);
    int32_t getElementCount() const noexcept { return m_elementCount; }

    // ---- State ----
    void setMultiGroup(bool on) noexcept { m_isMultiGroup = on; }
    bool isMultiGroup() const noexcept { return m_isMultiGroup; }
    bool isDragActive() const noexcept { return m_isDragActive; }
    bool isGroupedEditOpen() const noexcept { return m_isGroupedEditOpen; }
    uint32_t getMode() const noexcept { return m_mode; }
    int32_t getFirstElement() const noexcept { return m_firstElement; }
    double getAxisValue() const noexcept { return m_axisValue; }
    double getSensitivity() const noexcept { return m_sensitivity; }
    const CSmallArray<int32_t>& getActiveGroups() const noexcept { return m_activeGroups; }
    const CArray<double, 8>& getStartValues() const noexcept { return m_startValues; }
    CDragInfo& dragInfo() noexcept { return m_drag; }
    CObject* getUpdateTimer() const noexcept { return m_updateTimer; }
    CUIParamList& undoList() noexcept { return m_undoList; }
    // The edited UI parameter, looked up now.
    CUIParam* getUIParam();

private:
    void resolveTargets();
    // The value index a gesture edits: 1 for two-value elements, else 0.
    int32_t editedIndex() const noexcept { return m_useSecondValue ? 1 : 0; }
    double editedNormValue(CUIParam* p, int32_t element, int32_t group);
    // Whether value 0 of the bridged, active UI parameter has a discrete converter.
    bool isDiscrete(CUIParam* p);
    // count from the count parameter, else the UI parameter's elements in the current group.
    int32_t fullCount(CUIParam* p);
    // Resolves; either argument -1 stands for every element. The UI parameter, or null.
    CUIParam* resolveRange(int32_t& firstElement, int32_t& count);
    double computeAxisValue(CUIParam* p, int32_t first, int32_t count);
    void beginGroupedEdit(CUIParam* p);
    void setElementValue(CUIParam* p, int32_t element, double value);
    void collectActiveGroups();
    void removeUpdateTimer();

    double m_axisValue = 0.0;
    uint32_t m_mode = kModeScale;
    CTarget<CControlSurfaceExtern*> m_controlSurface;
    CControlSurfaceExtern* m_lastSurface = nullptr;
    CMap<int32_t, double> m_pendingValues;
    CDragInfo m_drag;
    CArray<double, 8> m_startValues;
    int32_t m_elementCount = 0;
    int32_t m_firstElement = 0;
    CTarget<CUIParamController*> m_forcedMaster;
    CTarget<CGlobalSettings*> m_globalSettings;
    CTarget<CAudioInterfaceClient*> m_client;
    // The client the undo list was started with; its id is only removed through that one.
    CAudioInterfaceClient* m_listClient = nullptr;
    bool m_isAxisZero = false;
    bool m_isGroupedEditOpen = false;
    bool m_isDragActive = false;
    bool m_warp = false;
    bool m_isMultiGroup = false;
    bool m_isParamMinMaxEnabled = false;
    bool m_useSecondValue = false;
    bool m_useFirstElementReset = false;
    bool m_isVertical = true;
    CUIParamController* m_leader = nullptr;
    CSmallArray<int32_t> m_activeGroups;
    CUIParamList m_undoList;
    CTarget<CObject*> m_scaleReadout;
    double m_sensitivity = 1.0;
    CTarget<CUIParam*> m_uiParam;
    CTarget<CUIParam*> m_countParam;
    CObject* m_updateTimer = nullptr;
};

} // namespace ulm

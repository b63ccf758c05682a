/*
 * Turns drags, wheel steps, resets and one-shot scalings into writes of normalised values to a UI
 * parameter. setTarget records the start values and the scaling axis, applyDrag or setValueForAll
 * computes new values, and endEdit closes the gesture; before setTarget has succeeded both do
 * nothing. Writes pass through setElementValue, which repeats the change in the other active
 * groups. While an update timer exists, drag values wait in m_pendingValues until onUpdateTimer
 * writes them. The edit and its undo step open lazily, at the first write and not at the press.
 */
#include "UI/Controls/CUIParamController.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CUIParamController";
constexpr const char* kHeaderUnit = "UI/Controls/CUIParamController.h";

// The stored setting the user's precisions start from; used while the global settings do not resolve.
constexpr double kDefaultPrecision = 0.5;
// A dragged value this far outside 0..1 stops the drag accumulating further in that direction.
constexpr double kLimitSlack = 0.0001;
// Wheel deltas above this step a discrete value up, the rest down.
constexpr double kStepUpThreshold = 0.01;

const CString kTick("tick");
const CString kUpdateTimerEvent("update-timer");
const CString kTitle("title");
const CString kIsHidden("is-hidden");

// An attribute's value, or def when the object has none or it does not convert.
double attrDoubleOr(const CObject& object, const char* name, double def)
{
    CAttribute* a = object.getAttributes().find(name);
    return a && !a->isEmpty() ? a->getDouble(def) : def;
}

// The "element" and "element-count" arguments of the gesture events, -1 when absent.
void elementArguments(CAttributeMap& arguments, int32_t& element, int32_t& count)
{
    CAttribute* e = arguments.find("element");
    CAttribute* c = arguments.find("element-count");
    element = e ? e->getInt(-1) : -1;
    count = c ? c->getInt(-1) : -1;
}

// Rounds to whole percent, so 0.756 becomes "76%". A non-finite factor reads "0%".
CString percentText(double factor)
{
    const double v = roundHalfAway(100.0 * factor);
    // The clamp keeps the conversion to int64_t defined, since casting a double outside the
    // integer's range is undefined behaviour.
    const int64_t n = std::isfinite(v) ? int64_t(std::clamp(v, -1e15, 1e15)) : 0;
    return CString::fromInt(n) + "%";
}

} // namespace

bool parseGroupItem(const CString& text, CString& label, int32_t& group)
{
    CPtrArray<CString> parts;
    text.split(';', parts, false, true);
    // The outputs are written after both checks, so on false the caller's label and group are
    // untouched.
    if (parts.count() != 2)
        return false;
    bool ok = false;
    const int32_t number = parts[1]->toInt(0, &ok);
    // A number that does not read would stand for the current group.
    if (!ok)
        return false;
    label = *parts[0];
    // "Bass;3" yields the label "Bass" and group 2.
    group = number - 1;
    return true;
}

CObject* CUIParamController::create()
{
    return new CUIParamController;
}

void CUIParamController::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_ATTR(record, kHeaderUnit, CUIParamController, "update-fps", attrUpdateFps);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CUIParamController, "advance-scale", onAdvanceScale);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CUIParamController, "advance-shift", onAdvanceShift);
    ULM_BIND_EVENT(record, kHeaderUnit, CUIParamController, "finish-scale", onFinishScale);
    ULM_BIND_EVENT(record, kHeaderUnit, CUIParamController, "finish-shift", onFinishShift);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CUIParamController, "scale", onScale);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CUIParamController, "start-scale", onStartScale);
    ULM_BIND_EVENT_ARGS(record, kHeaderUnit, CUIParamController, "start-shift", onStartShift);
    // This name has to match kUpdateTimerEvent, under which setUpdateFps listens to the timer's
    // tick.
    ULM_BIND_EVENT(record, kHeaderUnit, CUIParamController, "update-timer", onUpdateTimer);
}

CUIParamController::CUIParamController() = default;

CUIParamController::~CUIParamController()
{
    m_controlSurface.reset();
    m_forcedMaster.reset();
    m_globalSettings.reset();
    m_client.reset();
    m_scaleReadout.reset();
    m_uiParam.reset();
    m_countParam.reset();
}

CError* CUIParamController::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);

    m_isAxisZero = getAttrBool("is-axis-zero");
    m_isParamMinMaxEnabled = getAttrBool("is-param-min-max-enabled");
    m_useFirstElementReset = getAttrBool("use-first-element-reset");
    m_isVertical = getAttrBool("is-vertical");
    m_sensitivity = attrDoubleOr(*this, "sensitivity", 1.0);
    // The sensitivity is a factor of m_drag.ownerFactor, so a NaN or infinity here would spread to
    // the values a drag computes.
    if (!std::isfinite(m_sensitivity))
        m_sensitivity = 1.0;

    m_forcedMaster.init(this, CString(), CString(), nullptr, CString("forced-master-controller"));
    m_globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_controlSurface.init(this, CString(), CString(), nullptr, CString("control-surface"));
    m_uiParam.init(this, CString(), CString(), nullptr, CString("ui-param"));
    m_countParam.init(this, CString(), CString(), nullptr, CString("ui-param-count"));
    m_scaleReadout.init(this, CString(), CString(), nullptr, CString("scale-readout"));

    // If no client resolves now, the undo list is not started and m_listClient stays null, which
    // makes deinit clear the list instead of closing it.
    if (CAudioInterfaceClient* client = m_client.resolve())
    {
        m_listClient = client;
        m_undoList.start(client);
    }
    return nullptr;
}

void CUIParamController::deinit()
{
    // The tree takes the timer child down; an open gesture's step goes with the shared id.
    m_updateTimer = nullptr;
    // Waiting values are dropped here, whereas endEdit writes them before it closes the gesture.
    m_pendingValues.clear();
    if (m_isDragActive)
        m_drag.release();
    m_isDragActive = m_isGroupedEditOpen = false;
    // Without this the audio side would keep one pending step per controller and editor opening.
    if (m_listClient && m_client.resolve() == m_listClient)
        m_undoList.close();
    else
        m_undoList.clear();
    m_listClient = nullptr;
    CView::deinit();
}

// ---- Targets

void CUIParamController::resolveTargets()
{
    // The surface's rate is read when a different surface turns up, not on each call, so the calls
    // made during a drag do not keep setting the timer.
    CControlSurfaceExtern* surface = m_controlSurface.resolve();
    if (surface && surface != m_lastSurface)
        ULM_ERROR_LOG_DROP(setUpdateFps(surface->getAttrDouble("update-fps")), kUnit, getFullName());
    // Stored even when null: a surface that disappears and comes back counts as new and has its
    // rate read again.
    m_lastSurface = surface;
    // editedIndex() depends on this flag, so edits call resolveTargets before they read or write
    // values. If the UI parameter does not resolve, the flag keeps its last state.
    if (CUIParam* p = m_uiParam.resolve())
        m_useSecondValue = p->getElementSize() == 2;
}

CUIParam* CUIParamController::getUIParam()
{
    return m_uiParam.resolve();
}

double CUIParamController::editedNormValue(CUIParam* p, int32_t element, int32_t group)
{
    return p->getNormValue(element, group)[editedIndex()];
}

bool CUIParamController::isDiscrete(CUIParam* p)
{
    // A UI parameter without a bridge, not active or without info is treated as continuous. A true
    // result therefore also guarantees callers a non-null bridge.
    CParamBridge* bridge = p->getBridge();
    if (!bridge || !p->updateActive() || !bridge->hasInfo())
        return false;
    const CAudioParamInfo* info = bridge->getInfo();
    return info->converters.count() > 0 && info->converters[0] && info->converters[0]->isDiscrete();
}

int32_t CUIParamController::fullCount(CUIParam* p)
{
    // The count arrives as a double; rounding reads 15.9999 as 16 where a plain cast would give
    // 15.
    if (CUIParam* countParam = m_countParam.resolve())
        return int32_t(roundHalfAway(countParam->getValue(0, -1)[0]));
    return p->getElementCount(-1);
}

CUIParam* CUIParamController::resolveRange(int32_t& firstElement, int32_t& count)
{
    resolveTargets();
    CUIParam* p = m_uiParam.resolve();
    // One -1 replaces both arguments: first 3 with count -1 becomes 0 and the full count, not the
    // elements from 3 onward.
    if (p && (firstElement == -1 || count == -1))
    {
        firstElement = 0;
        count = fullCount(p);
    }
    return p;
}

// Finds the value that scaling leaves in place: the normalised position of a displayed 0, or the
// midpoint between the lowest and highest element. Values 0.2, 0.3 and 0.9 give 0.55, not their
// mean. With no UI parameter, no elements, or a zero axis without a bridge it falls back to 0.5.
double CUIParamController::computeAxisValue(CUIParam* p, int32_t first, int32_t count)
{
    if (!p)
        return 0.5;
    // A non-empty attribute on the UI parameter itself takes precedence over this controller's
    // flag.
    CAttribute* own = p->getAttributes().find("is-axis-zero");
    const bool axisZero = own && !own->isEmpty() ? own->getBool(false) : m_isAxisZero;
    if (axisZero)
    {
        if (!p->getBridge())
            return 0.5;
        return p->displayToNorm(p->getElementSize() >= 2 ? 1 : 0, 0.0);
    }
    if (count < 1)
        return 0.5;
    double low = 0.0;
    double high = 0.0;
    for (int32_t i = 0; i < count; ++i)
    {
        // The first element seeds both bounds; starting from the initial 0.0 would pull the low
        // bound to 0 for values that all lie above it.
        const double v = editedNormValue(p, first + i, -1);
        low = i == 0 ? v : std::min(low, v);
        high = i == 0 ? v : std::max(high, v);
    }
    return (low + high) * 0.5;
}

// ---- Gestures

void CUIParamController::setTarget(uint32_t mode, int32_t elementOffset, int32_t count, CUIParamController* leader,
                                   bool axisOverride, bool axisVertical)
{
    resolveTargets();
    CUIParam* p = m_uiParam.resolve();
    // Leaves before any gesture state is changed, so m_isDragActive is not set by a press without
    // a UI parameter.
    if (!p)
        return;
    m_mode = mode;
    if (elementOffset != -1 && count != -1)
    {
        m_firstElement = elementOffset;
        m_elementCount = count;
    }
    else
    {
        m_firstElement = 0;
        m_elementCount = fullCount(p);
    }
    // Drag steps are computed from this snapshot and not from the current values. Otherwise a
    // small movement on a discrete parameter would be rounded back to the same step each time and
    // never add up.
    m_startValues.clear();
    for (int32_t i = 0; i < m_elementCount; ++i)
        m_startValues.add(editedNormValue(p, m_firstElement + i, -1));
    // Taken once per gesture, so the centre of a scaling does not wander while the elements move.
    m_axisValue = computeAxisValue(p, m_firstElement, m_elementCount);

    m_warp = mode != kModeAbsolute;
    // A leader passed by the caller wins over the forced master.
    m_leader = leader ? leader : m_forcedMaster.resolve();
    // The forced master may resolve to this very controller, which must not follow its own drag.
    if (m_leader == this)
        m_leader = nullptr;
    CView* parent = getParentCView();
    const bool vertical = axisOverride ? axisVertical : m_isVertical;
    ULM_ERROR_LOG_DROP(m_drag.begin(parent ? parent : this, m_leader ? &m_leader->m_drag : nullptr, vertical, m_warp, m_warp), kUnit,
               getFullName());
    // The first write opens the edit through beginGroupedEdit, so a press and release without a
    // write leaves no undo step.
    m_isGroupedEditOpen = false;
    m_isDragActive = true;

    CGlobalSettings* settings = m_globalSettings.resolve();
    const double precision = settings ? settings->dragPrecision : CGlobalSettings::dragFactor(kDefaultPrecision);
    CWindowRenderer* window = getWindowRenderer();
    // Dividing by the pixel scale makes the same raw step count half as much at scale 2 as at
    // scale 1.
    const double inversePixelScale = window ? 1.0 / window->getPixelScale() : 1.0;
    // A follower takes the leader's sensitivity, so both turn the same drag step into the same
    // change.
    const double sensitivity = m_leader ? m_leader->m_sensitivity : m_sensitivity;
    m_drag.ownerFactor = precision * inversePixelScale * sensitivity;
}

void CUIParamController::applyDrag(bool fine, bool inverted, bool restartAtLimits)
{
    if (!m_isDragActive || m_mode == kModeAbsolute)
        return;
    resolveTargets();
    CUIParam* p = m_uiParam.resolve();
    if (!p)
        return;
    m_drag.update(fine, false);
    // A follower leaves moving the pointer to its leader, so the two do not both warp it.
    if (m_warp && !m_leader)
        m_drag.warpIfNeeded();

    const CDragInfo::SStep& step = m_drag.step();
    // The direction of movement comes from the drag, since setTarget may have overridden the
    // controller's own orientation.
    double d = m_drag.ownerFactor * (m_drag.isVertical ? step.y : step.x);
    // Shift subtracts d, so with a positive factor a positive step lowers the value on a vertical
    // controller; this flip makes it raise the value on a horizontal one.
    if (!m_isVertical)
        d = -d;
    if (inverted)
        d = -d;

    CControlSurfaceExtern* surface = m_mode == kModeScale ? m_controlSurface.resolve() : nullptr;
    CObject* readout = m_mode == kModeScale ? m_scaleReadout.resolve() : nullptr;
    for (int32_t i = 0; i < m_elementCount && i < m_startValues.count(); ++i)
    {
        const int32_t e = m_firstElement + i;
        double value = 0.0;
        if (m_mode == kModeShift)
            value = m_startValues[i] - d;
        else
        {
            // An element the surface excludes is skipped and keeps its present value. Shifting
            // does not ask the surface.
            if (surface && !surface->isElementScaled(p, e))
                continue;
            value = (m_startValues[i] - m_axisValue) * (1.0 - d) + m_axisValue;
            if (readout)
                ULM_ERROR_LOG_DROP(readout->setAttr(kTitle, percentText(1.0 - d), true), kUnit, getFullName());
        }
        // A single element beyond -0.0001 or 1.0001 is enough to trigger this, and its value still
        // goes on to the code below.
        if (restartAtLimits && (value < -kLimitSlack || value > 1.0 + kLimitSlack))
            m_drag.startFromParams();
        if (m_updateTimer)
        {
            m_pendingValues.findOrInsert(e)->value = value;
            continue;
        }
        beginGroupedEdit(p);
        const int32_t vi = editedIndex();
        if (isDiscrete(p))
        {
            // Rounds in plain units, where the steps are whole numbers: on a linear range 0..4,
            // 0.6 becomes 2.4, then 2, then 0.5.
            CParamBridge* bridge = p->getBridge();
            value = bridge->plainToNorm(vi, roundHalfAway(bridge->normToPlain(vi, value)));
        }
        if (m_isParamMinMaxEnabled)
        {
            double low = 0.0;
            double high = 1.0;
            // A simple attribute, or a parameter without a bridge, keeps the limits 0 and 1.
            if (!p->isSimpleAttr())
            {
                const int32_t rangeIndex = p->getElementSize() == 2 && m_isVertical ? 1 : 0;
                const double a = p->getRangeMin(rangeIndex);
                const double b = p->getMaxValue(rangeIndex);
                if (CParamBridge* bridge = p->getBridge())
                {
                    // A conversion may run downwards, so the converted ends are sorted; std::clamp
                    // requires low not to exceed high.
                    low = std::min(bridge->plainToNorm(vi, a), bridge->plainToNorm(vi, b));
                    high = std::max(bridge->plainToNorm(vi, a), bridge->plainToNorm(vi, b));
                }
            }
            value = std::clamp(value, low, high);
        }
        setElementValue(p, e, value);
    }
}

// Called before each write, but opens the edit just once per gesture. When the leader's step
// covers this controller nothing is opened, so the check is repeated at the next write and endEdit
// has nothing to submit here.
void CUIParamController::beginGroupedEdit(CUIParam* p)
{
    if (m_isGroupedEditOpen)
        return;
    // Has to come before the leader check, which applies only when there are no active groups to
    // write.
    collectActiveGroups();
    // A leader editing the same parameter covers this one with its own step.
    if (m_activeGroups.count() == 0 && m_leader)
        if (CUIParam* led = m_leader->m_uiParam.resolve(); led && led->getBridge() && led->getBridge() == p->getBridge())
            return;
    m_undoList.add(p);
    p->beginEdit(0, -1, &m_activeGroups, true);
    m_isGroupedEditOpen = true;
}

void CUIParamController::setElementValue(CUIParam* p, int32_t element, double value)
{
    const int32_t vi = editedIndex();
    // Reads the whole element so that the other value of a two-value element is written back
    // unchanged.
    SElementValues values = p->getNormValue(element, -1);
    // Measured against the current value, before it is replaced: moving from 0.4 to 0.5 also takes
    // another group from 0.7 to 0.8, which preserves the offset between them.
    const double delta = value - values[vi];
    values[vi] = value;
    p->setNormValue(element, -1, values);
    // The same difference in every other shown group; the bridge clamps them to 0..1.
    for (int32_t group : m_activeGroups)
    {
        // The list can contain the current group, which was written above and would otherwise
        // receive the difference twice.
        if (group == p->getGroup())
            continue;
        SElementValues other = p->getNormValue(element, group);
        other[vi] += delta;
        p->setNormValue(element, group, other);
    }
}

void CUIParamController::collectActiveGroups()
{
    // Cleared first, so a switched-off display, a failed lookup or a missing list leaves it empty.
    // Writers take an empty list to mean the current group alone.
    m_activeGroups.clear();
    if (!m_isMultiGroup)
        return;
    CValueList* list = nullptr;
    if (CError* error = findObjectByAttr(list, CString("active-audio-groups"), false))
    {
        ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
        return;
    }
    if (!list)
        return;
    CString label;
    int32_t group = 0;
    for (const CString* item : list->getItems())
        if (parseGroupItem(*item, label, group))
            m_activeGroups.add(group);
}

void CUIParamController::setValueForAll(double normalised)
{
    resolveTargets();
    CUIParam* p = m_uiParam.resolve();
    // Works just in a gesture started with kModeAbsolute, the mode applyDrag turns away.
    if (!p || !m_isDragActive || m_mode != kModeAbsolute || m_elementCount < 1)
        return;
    for (int32_t i = 0; i < m_elementCount; ++i)
    {
        const int32_t e = m_firstElement + i;
        if (m_updateTimer)
        {
            m_pendingValues.findOrInsert(e)->value = normalised;
            continue;
        }
        beginGroupedEdit(p);
        setElementValue(p, e, normalised);
    }
}

void CUIParamController::changeValueBy(int32_t firstElement, int32_t count, bool shift, double delta)
{
    if (m_isGroupedEditOpen)
        return;
    resolveTargets();
    CUIParam* p = m_uiParam.resolve();
    if (!p)
        return;
    double step = 0.0;
    if (isDiscrete(p))
    {
        CParamBridge* bridge = p->getBridge();
        const int32_t vi = editedIndex();
        // Converts one plain step into a normalised difference. Subtracting the position of 0
        // matters when the range does not start there: on a linear -2..2, 1 lies at 0.75 and 0 at
        // 0.5, so the step is 0.25.
        step = bridge->plainToNorm(vi, delta > kStepUpThreshold ? 1.0 : -1.0) - bridge->plainToNorm(vi, 0.0);
    }
    else
    {
        CGlobalSettings* settings = m_globalSettings.resolve();
        const double wheel =
            settings ? settings->mouseWheelPrecision : CGlobalSettings::wheelFactor(kDefaultPrecision);
        const double fine =
            settings ? settings->shiftKeyPrecision : CGlobalSettings::shiftKeyFactor(kDefaultPrecision);
        // For example, delta 1 with a wheel factor of 0.02 and a shift factor of 0.1 steps by
        // 0.002 while shift is held.
        step = delta * wheel * (shift ? fine : 1.0);
    }
    collectActiveGroups();
    p->beginEdit(1, count == 1 ? firstElement : -1, &m_activeGroups, false);
    // Elements step from their own current values, so they keep their distances until one meets 0
    // or 1.
    for (int32_t e = firstElement; e < firstElement + count; ++e)
        setElementValue(p, e, std::clamp(editedNormValue(p, e, -1) + step, 0.0, 1.0));
    p->endEdit(false);
    // A drag that goes on continues from the stepped value.
    for (int32_t i = 0; i < m_elementCount && i < m_startValues.count(); ++i)
    {
        // endEdit leaves m_elementCount at 0, so between gestures this loop has nothing to adjust.
        const int32_t e = m_firstElement + i;
        if (e >= firstElement && e < firstElement + count)
            m_startValues[i] += step;
    }
}

void CUIParamController::resetToDefault(int32_t firstElement, int32_t count)
{
    CUIParam* p = resolveRange(firstElement, count);
    if (!p)
        return;
    // The groups shown now, not those of an earlier Alt gesture.
    collectActiveGroups();
    for (int32_t e = firstElement; e < firstElement + count; ++e)
    {
        // With no active groups, -1 selects the current group; otherwise just the listed groups
        // are reset.
        if (m_activeGroups.count() == 0)
            p->resetToDefault(e, true, m_useFirstElementReset, -1, -1);
        for (int32_t group : m_activeGroups)
            p->resetToDefault(e, true, m_useFirstElementReset, group, -1);
    }
}

void CUIParamController::scaleElements(int32_t firstElement, int32_t count, double factor)
{
    CUIParam* p = resolveRange(firstElement, count);
    if (!p)
        return;
    // Computed before the first write, since writes would shift the midpoint. Values 0.2 and 0.6
    // with factor 0.5 have the axis 0.4 and become 0.3 and 0.5. The current values are the base,
    // so repeated calls compound.
    const double axis = computeAxisValue(p, firstElement, count);
    collectActiveGroups();
    p->beginEdit(0, -1, &m_activeGroups, false);
    for (int32_t e = firstElement; e < firstElement + count; ++e)
        setElementValue(p, e, (editedNormValue(p, e, -1) - axis) * factor + axis);
    p->endEdit(false);
}

void CUIParamController::updateEditTarget(CUIParam* other)
{
    // Before the gesture's first write there is no open step to join, and the call is ignored.
    if (m_isGroupedEditOpen && other)
        m_undoList.add(other);
}

void CUIParamController::endEdit()
{
    // Must run before the check below: writing the waiting values may be what opens the edit, and
    // it would then stay open without being submitted.
    if (m_updateTimer)
        ULM_ERROR_LOG_DROP(onUpdateTimer(), kUnit, getFullName());
    if (m_isGroupedEditOpen)
    {
        // The undo step is submitted even if the UI parameter no longer resolves.
        if (CUIParam* p = m_uiParam.resolve())
            p->endEdit(true);
        m_undoList.submit(CString());
        m_isGroupedEditOpen = false;
    }
    if (m_isDragActive)
        m_drag.release();
    m_elementCount = 0;
    m_isDragActive = false;
    // Cleared last because the flush above still consults the leader in beginGroupedEdit. The raw
    // pointer is not kept beyond the gesture.
    m_leader = nullptr;
}

// ---- Readers

double CUIParamController::getNormValue(int32_t element)
{
    // Does not call resolveTargets, so the value index is the one found by the latest gesture or
    // edit.
    CUIParam* p = m_uiParam.resolve();
    return p ? editedNormValue(p, element, -1) : 0.0;
}

double CUIParamController::getValue(int32_t element)
{
    CUIParam* p = m_uiParam.resolve();
    return p ? p->getValue(element, -1)[editedIndex()] : 0.0;
}

// ---- Update timer

CError* CUIParamController::attrUpdateFps(CAttribute& value)
{
    // While a control surface resolves, its own rate applies through resolveTargets and this
    // attribute is ignored.
    if (m_controlSurface.resolve())
        return nullptr;
    if (CError* error = setUpdateFps(value.getDouble(0.0)))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CUIParamController::setUpdateFps(double fps)
{
    // Written as a negation so that NaN, for which comparisons are false, also removes the timer.
    if (!(fps >= 1.0))
    {
        removeUpdateTimer();
        return nullptr;
    }
    // A running timer just gets the new rate, so the values waiting for its tick are kept.
    if (m_updateTimer)
    {
        if (CError* error = m_updateTimer->setAttrDouble(CString("fps"), fps, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        return nullptr;
    }
    CAttributeMap attributes;
    attributes.getOrAdd("fps").setDouble(fps);
    CObject* timer = nullptr;
    if (CError* error = createChild(timer, getAttrString("timer-tag"), kUpdateTimerEvent, false, &attributes, nullptr))
    {
        // A failed creation can still hand back an object; it is destroyed and m_updateTimer stays
        // null, so writes remain direct.
        if (timer)
            timer->destroy();
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    m_updateTimer = timer;
    listenObject(timer->getFullName(), kTick, kUpdateTimerEvent);
    return nullptr;
}

void CUIParamController::removeUpdateTimer()
{
    if (!m_updateTimer)
        return;
    // The listener is removed by the timer's name, which has to be read before the timer is
    // destroyed.
    unlistenObject(m_updateTimer->getFullName(), kTick);
    CObject* timer = m_updateTimer;
    m_updateTimer = nullptr;
    // Waiting values are discarded, not written. When resolveTargets gets here from within
    // applyDrag, that same step then finds no timer and writes its values directly.
    m_pendingValues.clear();
    timer->destroy();
}

// Also called by endEdit to flush. A tick with nothing waiting opens no edit, as beginGroupedEdit
// is reached per waiting value. Without a UI parameter the values are dropped.
CError* CUIParamController::onUpdateTimer()
{
    CUIParam* p = m_uiParam.resolve();
    if (p)
        for (const auto& node : m_pendingValues)
        {
            beginGroupedEdit(p);
            setElementValue(p, node.key, node.value);
        }
    m_pendingValues.clear();
    return nullptr;
}

// ---- Events

CError* CUIParamController::onStartShift(CAttributeMap& arguments)
{
    int32_t element = -1;
    int32_t count = -1;
    elementArguments(arguments, element, count);
    setTarget(kModeShift, element, count, nullptr, false, false);
    return nullptr;
}

CError* CUIParamController::onStartScale(CAttributeMap& arguments)
{
    if (CObject* readout = m_scaleReadout.resolve())
    {
        // An error here or on the parent returns before setTarget, so no scaling gesture begins.
        if (CError* error = readout->setAttr(kTitle, CString("100%"), true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        if (CObject* parent = readout->getParent())
            if (CError* error = parent->setAttr(kIsHidden, CString("false"), true))
                return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    int32_t element = -1;
    int32_t count = -1;
    elementArguments(arguments, element, count);
    setTarget(kModeScale, element, count, nullptr, false, false);
    return nullptr;
}

CError* CUIParamController::onAdvanceShift(CAttributeMap& arguments)
{
    CAttribute* shift = arguments.find("is-shift");
    applyDrag(shift && shift->getBool(false), false, false);
    return nullptr;
}

CError* CUIParamController::onAdvanceScale(CAttributeMap& arguments)
{
    // Both events can share one handler because applyDrag chooses between shift and scale by the
    // mode the start event set.
    return onAdvanceShift(arguments);
}

CError* CUIParamController::onFinishShift()
{
    endEdit();
    return nullptr;
}

CError* CUIParamController::onFinishScale()
{
    // Ends the gesture first, so that a failure to hide the readout cannot leave the edit open.
    endEdit();
    if (CObject* readout = m_scaleReadout.resolve())
        if (CObject* parent = readout->getParent())
            if (CError* error = parent->setAttr(kIsHidden, CString("true"), true))
                return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// A scaling in one call, with no setTarget or endEdit around it. A missing "scale" counts as 1.0,
// which leaves the distances to the axis unchanged.
CError* CUIParamController::onScale(CAttributeMap& arguments)
{
    int32_t element = -1;
    int32_t count = -1;
    elementArguments(arguments, element, count);
    CAttribute* scale = arguments.find("scale");
    const double factor = scale ? scale->getDouble(1.0) : 1.0;
    // A NaN or infinite factor would make the computed values unusable, so such an event is
    // ignored without an error.
    if (std::isfinite(factor))
        scaleElements(element, count, factor);
    return nullptr;
}

} // namespace ulm

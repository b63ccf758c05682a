/*
 * Ties a rotary knob to one element of a parameter: it keeps the shown value, the disabled state,
 * the hover glow and the ring of value labels. init reads the attributes and binds the targets,
 * initChilds finds the controller, and attachUIParam supplies m_uiParam, without which edits are
 * ignored. Parameter changes flow in through onUIParamChanged. Edits flow out through two calls,
 * collectEditValues to read display values per group and applyEditValues to write them back. Both
 * hover flags pass through setHovered, which drives the glow and then the ring.
 */
#include "UI/Controls/CKnob.h"

#include <algorithm>
#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CColorSwatch.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CKnob";
constexpr double kEpsilon = 2.2204461e-16;
constexpr double kFadeSeconds = 0.15;

const CString kUIParamName("ui-param");

// True when a and b differ beyond the relative epsilon (so never for NaN).
bool differs(double a, double b)
{
    // The comparison is strict, so two zeros (0 > 0) count as equal.
    return std::fabs(a - b) > (std::fabs(a) + std::fabs(b)) * kEpsilon;
}

} // namespace

CObject* CKnob::create()
{
    return new CKnob;
}

void CKnob::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CKnob, "element", attrElement);
    ULM_BIND_EVENT_ARGS(record, kUnit, CKnob, "adjust-value", onAdjustValue);
    ULM_BIND_EVENT(record, kUnit, CKnob, "knob-label-values-change", onKnobLabelValuesChange);
    ULM_BIND_EVENT(record, kUnit, CKnob, "readout-enter", onReadoutEnter);
    ULM_BIND_EVENT(record, kUnit, CKnob, "readout-exit", onReadoutExit);
    ULM_BIND_EVENT(record, kUnit, CKnob, "window-render", onWindowRender);
}

CKnob::CKnob()
{
    // (0, -1) marks an empty range, as last lies before first. The zeros from the member
    // initialiser would name frame 0 instead.
    for (int32_t (&range)[2] : m_ranges)
        range[0] = 0, range[1] = -1;
}

CKnob::~CKnob()
{
    // This subscription is held by name and not by a target, so resetting the targets below would
    // not end it.
    if (m_renderListening)
        unlistenObject(m_renderSender, CString("render"));
    m_colorSwatch.reset();
    m_globalSettings.reset();
    m_labelMin.reset();
    m_labelMax.reset();
    m_labelValues.reset();
    m_multiChangeDisplay.reset();
}

CError* CKnob::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_colorSwatch.init(this, CString(), CString(), nullptr, CString("color-swatch"));
    m_globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    m_linkInversed = getAttrBool("is-link-inversed");
    m_knobLabelsWanted = getAttrBool("is-knob-labels");
    m_centerX = getAttrDouble("center-x");
    m_centerY = getAttrDouble("center-y");
    m_zoneStart = getAttrDouble("zone-start");
    m_zoneEnd = getAttrDouble("zone-end");
    m_innerRadius = getAttrDouble("inner-radius");
    m_outerRadius = getAttrDouble("outer-radius");
    m_colorIndex = getAttrInt("color-index");
    m_element = getAttrInt("element");
    m_labelMin.init(this, CString(), CString(), nullptr, CString("knob-path-label-min"));
    m_labelMax.init(this, CString(), CString(), nullptr, CString("knob-path-label-max"));
    m_labelValues.init(this, CString(), CString(), nullptr, CString("knob-path-label-values"));
    m_labelValues.addEventHandler(CString("values-changed"), CString("knob-label-values-change"));
    // Called once by hand to pick up values that are already there; the handler bound above
    // reports later changes.
    if (CError* error = onKnobLabelValuesChange())
        return ULM_ERROR_PASS(error, kUnit, fullName);

    m_pointerColorMode = getAttrBool("is-use-knob-pointer-color");
    // A borrowed colour set keeps the slot names it has.
    if (CViewColors* colors = getColors(); colors && !areColorsBorrowed())
    {
        // The set marks itself dirty only for a name that differs.
        colors->setStateSlotName(0, CString());
        colors->setStateSlotName(1, CString("Indicator"));
        // In this mode slot 2 gets no name here, and the source mark goes back to its initial -1.
        if (m_pointerColorMode)
            m_generatedColorSource = -1;
        else
        {
            // A palette colour called "Accent" gives "/Accent"; without a swatch or a name for the
            // index, the slot name stays "/".
            CString pointer("/");
            if (CColorSwatch* swatch = m_colorSwatch.resolve())
                if (const CString* name = swatch->findColorName(m_colorIndex))
                    pointer += *name;
            colors->setStateSlotName(2, pointer);
        }
        colors->setStateSlotName(3, CString("/RulerLabelText"));
        colors->setStateSlotName(4, CString("/KnobHoverGlow"));
    }
    return nullptr;
}

CError* CKnob::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    CUIParamController* controller = nullptr;
    // The controller is found through a local, so m_controller is set only after the search has
    // succeeded.
    if (CError* error = findObjectChecked(controller, CString(".ui-param-controller")))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_controller = controller;
    m_multiChangeDisplay.init(this, CString(), CString(), nullptr, CString("multichange-display"));
    if (CError* error = updateDisabled())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

void CKnob::attachUIParam(CUIParam* uiParam)
{
    // Only the parameter child with this name drives the knob. The other callbacks compare against
    // m_uiParam, so further parameter children have no effect.
    if (uiParam && uiParam->getName() == kUIParamName)
        m_uiParam = uiParam;
}

void CKnob::onUIParamActivated(CUIParam* uiParam)
{
    if (uiParam != m_uiParam || !uiParam)
        return;
    // The same work serves activation and deactivation, because updateDisabled asks the parameter
    // for its state instead of being told.
    if (CError* error = updateDisabled())
        ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
    updateZeroMark();
}

void CKnob::onUIParamDeactivated(CUIParam* uiParam)
{
    onUIParamActivated(uiParam);
}

// Takes over a new value and repaints only when it really differs. An elementCount of 0 means that
// all elements may have changed, so the range test is skipped.
CError* CKnob::onUIParamChanged(CUIParam* uiParam, uint32_t firstElement, uint32_t elementCount)
{
    if (m_element < 0 || !uiParam || uiParam != m_uiParam)
        return nullptr;
    const uint32_t element = uint32_t(m_element);
    // The subtraction runs only once element >= firstElement, so it cannot wrap, and it avoids the
    // sum firstElement + elementCount, which could. For element 5 and a change of 2 elements from
    // 4, 5 - 4 = 1 is below 2 and the value is read.
    if (elementCount > 0 && (element < firstElement || element - firstElement >= elementCount))
        return nullptr;
    const double v = m_uiParam->getNormValue(m_element, -1)[0];
    if (differs(v, m_shownValue))
    {
        m_shownValue = v;
        invalidate();
    }
    return nullptr;
}

CError* CKnob::attrElement(CAttribute& value)
{
    const int32_t element = value.getInt(0);
    if (element == m_element)
        return nullptr;
    m_element = element;
    const CString& fullName = getFullName();
    // The disabled state comes first because it also covers a negative element, for which the
    // value update below returns without reading anything.
    if (CError* error = updateDisabled())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // A count of 0 forces a fresh read whichever element is now selected.
    if (CError* error = onUIParamChanged(m_uiParam, 0, 0))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CKnob::onKnobLabelValuesChange()
{
    CValueList* values = m_labelValues.resolve();
    CView* labelMin = m_labelMin.resolve();
    CView* labelMax = m_labelMax.resolve();
    // The list must hold exactly two texts, minimum first and maximum second. With another count,
    // or a target missing, the captions keep their texts.
    if (!values || !labelMin || !labelMax || values->getCount() != 2)
        return nullptr;
    // Converter texts: reference expansion as for any description text.
    const CString& fullName = getFullName();
    if (CError* error = labelMin->setAttr(CString("title"), *values->getItems()[0], true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = labelMax->setAttr(CString("title"), *values->getItems()[1], true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CKnob::updateDisabled()
{
    // A negative element disables the knob in any case. A parameter that is not attached yet does
    // not, so the knob stays enabled until an attached one reports itself inactive.
    const bool disabled = m_element < 0 || (m_uiParam && !m_uiParam->updateActive());
    if (CError* error = setDisabled(disabled))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

bool CKnob::isDisabledUp() const
{
    // A disabled parent counts as much as the knob's own flag, so the walk goes up to the root.
    for (const CViewBasePlacement* v = this; v; v = v->getParentView())
        if (v->isDisabled)
            return true;
    return false;
}

// Reads the current values in display units, ready for applyEditValues. The result stays empty
// when the knob has no active parameter, no group selector or a negative element.
void CKnob::collectEditValues(SKnobEditValues& out, bool currentGroupOnly)
{
    out.distinctGroups.clear();
    out.groups.clear();
    out.values.clear();
    if (!m_uiParam || m_element < 0 || !m_uiParam->getGroupSelector() || !m_uiParam->updateActive())
        return;
    CParamGroupSelector* selector = m_uiParam->getGroupSelector();
    // Stays false when the bridge is not found or its lookup fails, so such an edit covers the
    // active group alone.
    bool allGroups = false;
    if (!currentGroupOnly)
    {
        CParamBridge* bridge = nullptr;
        if (CError* error = findObjectByAttr(bridge, CString("show-all-channels-bridge"), false))
            ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
        else if (bridge)
        {
            double value = 0.0;
            bridge->copyElementValues(0, 0, &value);
            // Element 0 of the bridge works as a switch that is on from 0.5 upwards.
            allGroups = value >= 0.5;
        }
    }
    if (!allGroups)
    {
        // distinctGroups is left empty on this path, and applyEditValues then passes a null group
        // list to beginEdit.
        out.groups.add(selector->getActiveGroup());
        out.values.add(m_uiParam->normToDisplay(0, m_uiParam->getNormValue(m_element, -1)[0]));
        return;
    }
    CArray<int32_t> groups;
    selector->getGroup(groups);
    for (int32_t i = 0; i < groups.count(); ++i)
    {
        const int32_t g = groups[i];
        const double d = m_uiParam->normToDisplay(0, m_uiParam->getNormValue(m_element, g)[0]);
        // A group that occurs twice is listed once in distinctGroups but keeps both entries in
        // groups and values: groups 0, 1, 1 give distinct groups 0, 1 and three values. groups and
        // values must stay equally long, since applyEditValues walks them with one index.
        bool listed = false;
        for (int32_t j = 0; j < out.distinctGroups.count(); ++j)
            listed = listed || out.distinctGroups[j] == g;
        if (!listed)
            out.distinctGroups.add(g);
        out.groups.add(g);
        out.values.add(d);
    }
}

void CKnob::applyEditValues(const SKnobEditValues& v, bool noGesture)
{
    if (!m_uiParam || m_element < 0 || !m_uiParam->isActive())
        return;
    // All groups are written between one beginEdit and one endEdit. A caller that already holds a
    // gesture open passes noGesture, so that no second one is nested inside it.
    if (!noGesture)
        m_uiParam->beginEdit(0, -1, v.distinctGroups.count() > 0 ? &v.distinctGroups : nullptr, false);
    for (int32_t i = 0; i < v.groups.count(); ++i)
    {
        SElementValues values;
        // The set holds display units, while the parameter takes normalized values, so each value
        // is converted back just before it is written.
        values[0] = m_uiParam->displayToNorm(0, v.values[i]);
        m_uiParam->setNormValue(m_element, v.groups[i], values);
    }
    if (!noGesture)
        m_uiParam->endEdit(false);
}

CError* CKnob::onAdjustValue(CAttributeMap& arguments)
{
    if (isDisabledUp() || !m_uiParam || !m_uiParam->isActive())
        return nullptr;
    CAttribute* attribute = arguments.find("delta");
    if (!attribute)
        return nullptr;
    bool ok = false;
    // A text that is not a number clears ok and is rejected below together with a zero delta.
    const double delta = attribute->getString().toDouble(0.0, &ok);
    // 0, infinities and NaN fail this.
    if (!ok || !(std::fabs(delta) > kEpsilon * std::fabs(delta)))
        return nullptr;
    SKnobEditValues set;
    collectEditValues(set, false);
    // The shift is made in display units, before the conversion in applyEditValues, so the groups
    // move by the same displayed amount even where they stand at different values.
    for (int32_t i = 0; i < set.values.count(); ++i)
        set.values[i] -= delta;
    applyEditValues(set, false);
    return nullptr;
}

CError* CKnob::setHovered(bool hovered, bool readoutHovered)
{
    m_hovered = hovered;
    m_readoutHovered = readoutHovered;
    updateHoverGlow();
    // The ring comes after the glow, so an error while creating it does not hold up the fade.
    if (CError* error = updateKnobLabels())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CKnob::onReadoutEnter()
{
    return setHovered(m_hovered, true);
}

CError* CKnob::onReadoutExit()
{
    return setHovered(m_hovered, false);
}

CError* CKnob::onWindowRender()
{
    // Drives the fade frame by frame. The step that reaches the end clears m_fadeRunning and also
    // stops the listening.
    if (m_fadeRunning)
        updateHoverGlow();
    return nullptr;
}

void CKnob::updateHoverGlow()
{
    // The readout suppresses the glow, while updateKnobLabels keeps the ring for either flag.
    const bool target = m_hovered && !m_readoutHovered;
    const double level = target ? 1.0 : 0.0;
    const double now = getCurrentTime();
    if (target != m_fadeTarget || m_fadeStart < 0.0)
    {
        m_fadeTarget = target;
        // The start is moved back so that a fade reversed halfway goes on from the present level.
        // Turning upwards at level 0.4 gives now - 0.15 * (1 - 0.6), so t is 0.4 and the level
        // does not jump; the remaining rise takes 0.09 s.
        m_fadeStart = now - kFadeSeconds * (1.0 - std::fabs(level - m_hoverLevel));
    }
    const double t = std::clamp((now - m_fadeStart) / kFadeSeconds, 0.0, 1.0);
    m_hoverLevel = target ? t : 1.0 - t;
    invalidate();
    // Cleared in the same call that brings t to 1, so the last level is still painted.
    m_fadeRunning = differs(t, 1.0);
    updateRenderListening();
}

// Keeps the subscription in step with m_fadeRunning. If the window cannot be found,
// m_renderListening stays false and the next updateHoverGlow call tries again.
void CKnob::updateRenderListening()
{
    const CString render("render");
    if (m_fadeRunning && !m_renderListening)
    {
        CViewBasePlacement* root = getRootView();
        CObject* window = nullptr;
        if (!root)
            return;
        if (CError* error = root->findObjectByAttr(window, CString("window"), false))
        {
            ULM_ERROR_LOG_DROP(error, kUnit, getFullName());
            return;
        }
        if (!window)
            return;
        // The name is stored because unlistenObject must get the one used for listening; the
        // window pointer itself is not kept.
        m_renderSender = window->getFullName();
        listenObject(m_renderSender, render, CString("window-render"));
        m_renderListening = true;
    }
    else if (!m_fadeRunning && m_renderListening)
    {
        unlistenObject(m_renderSender, render);
        m_renderListening = false;
    }
}

// Creates, centres and fills the ring on the first hover and releases it once both hover flags are
// off. m_labelsView says that a ring exists, m_labelsPlaced that it is finished, so repeated hover
// calls do no further work.
CError* CKnob::updateKnobLabels()
{
    const CString& fullName = getFullName();
    // A disabled knob or parent takes the same way out as leaving, so a ring already shown is
    // released too.
    if ((!m_hovered && !m_readoutHovered) || isDisabledUp())
    {
        if (m_labelsView)
            m_labelsView->releaseChildBridged();
        m_labelsView = nullptr;
        m_labelsPlaced = false;
        return nullptr;
    }
    CGlobalSettings* settings = m_globalSettings.resolve();
    // Missing global settings do not forbid the ring; only a resolved object with showKnobLabels
    // off does.
    if (!m_knobLabelsWanted || m_labelsPlaced || (settings && !settings->showKnobLabels))
        return nullptr;
    if (!m_labelsView)
    {
        // The ring gets the knob's own bridge and group selector.
        CAttributeMap attrs;
        attrs.getOrAdd("bridge").setString(getAttrString("bridge"));
        attrs.getOrAdd("group-selector").setString(getAttrString("group-selector"));
        attrs.getOrAdd("knob-label-count").setInt(getAttrInt("knob-label-count"));
        CKnobLabels* ring = nullptr;
        CError* error = createChild(ring, getAttrString("knob-labels-tag"), CString("knob-labels"), true, &attrs,
                                    nullptr);
        // A ring that failed after its creation is in the tree: it is kept so that leaving releases it.
        m_labelsView = ring;
        if (error)
            return ULM_ERROR_PASS(error, kUnit, fullName);
        // The layout update is requested before the ring's rectangle is read for centring below.
        if (CError* layoutError = requestViewAreaUpdate())
            return ULM_ERROR_PASS(layoutError, kUnit, fullName);
    }
    CViewArea* area = getArea();
    CViewArea* ringArea = m_labelsView->getArea();
    if (area && ringArea)
    {
        const double* k = area->totalRect();
        const double* r = ringArea->totalRect();
        // Centres the ring on the knob, then makes the offset relative to the knob's left edge. A
        // knob at x 100 and 60 wide with a ring 100 wide gives 100 + 30 - 50 = 80 before snapping,
        // and so a border of about -20. Snapping acts on the absolute position, before the knob's
        // origin is taken off.
        ringArea->setOuterBorderLeft(CKnobLabels::snap(k[0] + k[2] / 2.0 - r[2] / 2.0) - k[0]);
        ringArea->setOuterBorderTop(CKnobLabels::snap(k[1] + k[3] / 2.0 - r[3] / 2.0) - k[1]);
    }
    if (CError* error = m_labelsView->setStates(CString("show"), false))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = m_labelsView->onScaleValuesChange())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    // Set last, so after an error above the next hover call tries again with the ring that already
    // exists.
    m_labelsPlaced = true;
    return nullptr;
}

} // namespace ulm

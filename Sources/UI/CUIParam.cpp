/*
 * Gives a control one uniform way to read and change a value, whichever source lies behind it: an
 * element of a parameter bridge, a shared attribute, or a simple attribute kept on the object
 * itself. Reads and writes add the caller's offset to m_element and go to the bridge, or fall back
 * to the text in m_valueText when there is no bridge. Changes come back as events or attribute
 * updates and are passed to the parent, which must be a CUIParamUpdateHandler. init finds the
 * source and registers with that parent, initChilds starts listening to the bridge, and deinit
 * undoes the ties. Edits are bracketed by beginEdit and endEdit, and the bridge's transaction
 * opens only at the first change between them.
 */
#include "UI/CUIParam.h"

#include <cmath>
#include <limits>

#include "Audio/CAudioParamInfo.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParamUpdateHandler.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CUIParam";
// Each of these two names is passed to listenObject twice, as the event and as the handler to run,
// so they must match the names bound in setupClass.
const CString kParamChange("param-change");
const CString kGroupChange("group-change");
const CString kSharedValue("shared-attribute-value");

// A text as a number; 0 when it is none (or not finite).
double textNumber(const CString& text)
{
    const double v = text.toDouble(0.0);
    // An infinite or NaN number would spread through the range arithmetic and into the controls,
    // so it is turned into 0 here.
    return std::isfinite(v) ? v : 0.0;
}

// Normalised to (v - min) / (max - min), clamped to 0..1; 0 for an empty range.
double normaliseToRange(double v, double min, double max)
{
    const double range = max - min;
    // The test fails for a range that is zero, NaN or infinite, so one condition guards the
    // division below. A reversed range passes: with min 10 and max 0, the value 5 gives -5 / -10 =
    // 0.5.
    if (!(std::fabs(range) * std::numeric_limits<double>::epsilon() < std::fabs(range)))
        return 0.0;
    const double x = (v - min) / range;
    return x < 0.0 ? 0.0 : x > 1.0 ? 1.0 : x;
}

// Lets a switch stored as a word be read as a number: "true" becomes "1", which textNumber can
// parse. Other text is kept as it is, so getValueText can still show it.
CString mapBoolText(const CString& text)
{
    if (text == CString("true"))
        return CString("1");
    if (text == CString("false"))
        return CString("0");
    return text;
}

} // namespace

CObject* CUIParam::create()
{
    return new CUIParam;
}

void CUIParam::setupClass(CClassRecord& record)
{
    // The base bindings go in first, then this class adds its own to the same record.
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CUIParam, "bridge", attrBridge);
    ULM_BIND_ATTR(record, kUnit, CUIParam, "element", attrElement);
    ULM_BIND_ATTR(record, kUnit, CUIParam, "shared-attribute-value", attrSharedAttributeValue);
    ULM_BIND_EVENT_ARGS(record, kUnit, CUIParam, "group-change", onGroupChange);
    ULM_BIND_EVENT_ARGS(record, kUnit, CUIParam, "param-change", onParamChange);
}

CUIParam::CUIParam() = default;

// Dies with its parent: the handler is not told.
CUIParam::~CUIParam() = default;

// ---- Life cycle

CError* CUIParam::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_isUpdateOnAnyGroup = getAttrBool("is-update-on-any-group");
    m_isSimpleAttr = getAttrBool("is-simple-attr");
    m_simpleMin = m_isSimpleAttr ? getAttrDouble("simple-min-value") : 0.0;
    m_simpleMax = m_isSimpleAttr ? getAttrDouble("simple-max-value") : 1.0;

    // The parent is the only object that hears about changes and activity, so a parent of another
    // kind stops the start-up.
    m_handler = dynamic_cast<CUIParamUpdateHandler*>(getParent());
    if (!m_handler)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CUIParam_init_InvalidParent Parent object does not support ui-param.");

    // A shared attribute takes precedence: this branch returns before the bridge, the element and
    // the group selector are looked at.
    const CString& sharedPath = getAttrString("shared-attribute");
    if (!sharedPath.isEmpty())
    {
        m_sharedAttribute = dynamic_cast<CSharedAttribute*>(findObject(sharedPath));
        if (!m_sharedAttribute)
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CUIParam_init_NoSharedAttribute Invalid parameter shared attribute '%1'.",
                             sharedPath);
        // Set together with the explicit activation below, so the next updateActive finds no
        // difference and does not activate a second time.
        m_isActive = true;
        if (CError* error = m_handler->registerUIParam(this))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        if (CError* error = m_handler->activateUIParam(this))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        return nullptr;
    }

    CParamBridge* bridge = nullptr;
    if (CError* error = findObjectByAttr(bridge, CString("bridge"), false))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_bridge = bridge;
    m_element = getAttrInt("element");
    // Only a first guess. A simple attribute without a bridge starts as inactive here, and the
    // first updateActive turns it on and tells the handler.
    m_isActive = m_bridge != nullptr;

    // The attribute holds either a fixed group number or the path of a selector. "2" sets m_group
    // to 2 for good, with no listener; a path takes the selector's active group now and follows
    // its later changes. With neither, the group is 0.
    const CString& selectorText = getAttrString("group-selector");
    bool isNumber = false;
    const int32_t fixedGroup = selectorText.toInt(0, &isNumber);
    if (isNumber)
        m_group = fixedGroup;
    else
    {
        CParamGroupSelector* selector = nullptr;
        if (CError* error = findObjectByAttr(selector, CString("group-selector"), false))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        m_groupSelector = selector;
        m_group = selector ? selector->getActiveGroup() : 0;
        if (selector)
            listenObject(selector->getFullName(), kGroupChange, kGroupChange);
    }

    if (CError* error = m_handler->registerUIParam(this))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (m_bridge)
    {
        // The handler is told outright instead of through updateActive, so it gets a first
        // activate or deactivate even when the flag keeps its value.
        m_isActive = m_bridge->hasInfo();
        if (CError* error = tellActivity())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    return nullptr;
}

CError* CUIParam::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (m_bridge)
        listenObject(m_bridge->getFullName(), kParamChange, kParamChange);
    // reportWholeChange has already added this object's context to the error, so it is not wrapped
    // again. The report comes before the ready event, so the handler has been told to refresh by
    // the time listeners hear that event.
    if (CError* error = reportWholeChange())
        return error;
    if (CError* error = sendEvent(CString("ui-param-ready")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CUIParam::deinit()
{
    // The parent normally dies with this UI parameter; one destroyed alone must leave no pointer behind.
    if (m_handler)
        m_handler->forgetUIParam(this);
    // Cleared once the handler has forgotten this object; tellActivity and reportWholeChange then
    // do nothing if they are still called.
    m_handler = nullptr;
    // A gesture cut off here must not leave the bridge holding values for good.
    endBridgeGesture();
    m_bridge = nullptr;
    m_groupSelector = nullptr;
    m_sharedAttribute = nullptr;
    CObject::deinit();
}

// Offset 0 with count 0 stands for "everything may have changed"; onParamChange sends the same
// zero count when the values are being replaced.
CError* CUIParam::reportWholeChange()
{
    if (m_handler)
        if (CError* error = m_handler->onUIParamChange(this, 0, 0))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CUIParam::tellActivity()
{
    if (!m_handler)
        return nullptr;
    return m_isActive ? m_handler->activateUIParam(this) : m_handler->deactivateUIParam(this);
}

// Works out afresh whether a source can serve values, because a bridge can gain or lose its info
// at any time. Most reads and writes start here, so even a read may call the handler. A bridge
// counts only with a non-negative element and with info.
bool CUIParam::updateActive()
{
    const bool active = m_sharedAttribute || m_isSimpleAttr || (m_bridge && m_element >= 0 && m_bridge->hasInfo());
    if (active != m_isActive)
    {
        // Stored before the handler is called, so a handler that reads a value in response finds
        // no difference and does not come back here endlessly.
        m_isActive = active;
        // The callers return values, not errors, so a failed notification is logged and dropped.
        ULM_ERROR_LOG_DROP(tellActivity(), kUnit, getFullName());
    }
    return m_isActive;
}

// ---- Handlers

CError* CUIParam::attrBridge(CAttribute&)
{
    // Before this state init does the lookup and initChilds the listening, so an early change of
    // the attribute needs no work here.
    if (getState() < kStateChildsInit)
        return nullptr;
    if (m_bridge)
        unlistenObject(m_bridge->getFullName(), kParamChange);
    CParamBridge* bridge = nullptr;
    CError* findError = findObjectByAttr(bridge, CString("bridge"), false);
    // A failed lookup leaves no bridge at all rather than the old one. The error is held back
    // until the handler has heard of the deactivation, then returned; a second error from the
    // handler is only logged.
    m_bridge = findError ? nullptr : bridge;
    m_isActive = m_bridge && m_bridge->hasInfo();
    if (findError)
    {
        ULM_ERROR_LOG_DROP(tellActivity(), kUnit, getFullName());
        return ULM_ERROR_PASS(findError, kUnit, getFullName());
    }
    if (CError* error = tellActivity())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = reportWholeChange())
        return error;
    if (m_bridge)
        listenObject(m_bridge->getFullName(), kParamChange, kParamChange);
    return nullptr;
}

CError* CUIParam::attrElement(CAttribute& value)
{
    const int32_t element = value.getInt(0);
    // Setting the same element again causes no refresh. A new element shifts all later offsets, so
    // the whole parameter is reported as changed.
    if (element == m_element)
        return nullptr;
    m_element = element;
    return reportWholeChange();
}

CError* CUIParam::attrSharedAttributeValue(CAttribute& value)
{
    // This is how a shared attribute's new value reaches the cached text that the reads use;
    // setSharedValueText does not store it for that source.
    m_valueText = mapBoolText(value.getString());
    return reportWholeChange();
}

CError* CUIParam::onGroupChange(CAttributeMap& arguments)
{
    CAttribute* index = arguments.find("index");
    const int32_t group = index ? index->getInt(-1) : -1;
    // A repeated event for the group already shown stops here, so controls are not redrawn for
    // nothing.
    if (group == m_group)
        return nullptr;
    m_group = group;
    updateActive();
    return reportWholeChange();
}

CError* CUIParam::onParamChange(CAttributeMap& arguments)
{
    const auto intArg = [&arguments](const char* name) {
        CAttribute* a = arguments.find(name);
        return a ? a->getInt(0) : 0;
    };
    const int32_t group = intArg("group");
    // With a single-group parameter the group number in the event does not matter, so a change
    // reported for group 2 is also taken by a UI parameter that shows group 1. Without that, the
    // any-group flag or kAllGroups, it would be ignored.
    const bool allGroups = m_bridge && m_bridge->getInfo() && m_bridge->getInfo()->singleGroup;
    if (group != kAllGroups && group != m_group && !m_isUpdateOnAnyGroup && !allGroups)
        return nullptr;
    updateActive();
    const uint32_t first = uint32_t(intArg("element-offset"));
    // Offset and count are passed on as the bridge sent them, not made relative to m_element. An
    // event with offset 4 and count 2 reaches the handler as 4 and 2; a replacing event always has
    // count 0.
    const uint32_t count = intArg("is-replacing") ? 0u : uint32_t(intArg("element-count"));
    if (m_handler)
        if (CError* error = m_handler->onUIParamChange(this, first, count))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- Reads

CParamBridge* CUIParam::servingBridge() const noexcept
{
    // The whole-element calls exchange values through the fixed array in SElementValues, so a
    // bridge whose elements hold more than kCount values is not used for them. Calls for text, raw
    // data or a single value use m_bridge directly.
    return m_bridge && m_bridge->getElementSize() <= SElementValues::kCount ? m_bridge : nullptr;
}

bool CUIParam::hasElement(int32_t element) const
{
    // The count is that of the current group, so an element may exist in one group and not in
    // another.
    return m_bridge && element >= 0 && element < m_bridge->getElementCount(m_group);
}

double CUIParam::sharedValue() const
{
    return textNumber(m_valueText);
}

double CUIParam::sharedNormValue() const
{
    const double v = sharedValue();
    // A simple value of 50 in a range of 0 to 200 reads as 0.25. A shared attribute's number is
    // returned unscaled.
    return m_isSimpleAttr ? normaliseToRange(v, m_simpleMin, m_simpleMax) : v;
}

// An inactive parameter returns the values as SElementValues constructs them. Without a bridge
// only the first slot is filled.
SElementValues CUIParam::getNormValue(int32_t elementOffset, int32_t group)
{
    SElementValues out;
    if (!updateActive())
        return out;
    if (!m_bridge)
        out[0] = sharedNormValue();
    else if (CParamBridge* bridge = servingBridge())
        bridge->getElementValues(resolveGroup(group), m_element + elementOffset, out.values);
    return out;
}

SElementValues CUIParam::getValue(int32_t elementOffset, int32_t group)
{
    SElementValues out;
    if (!updateActive())
        return out;
    if (!m_bridge)
        out[0] = sharedValue();
    else if (CParamBridge* bridge = servingBridge())
        bridge->copyElementValues(resolveGroup(group), m_element + elementOffset, out.values);
    return out;
}

void CUIParam::getValueText(int32_t elementOffset, CString& out, int32_t formatCode, int32_t group,
                            int32_t valueIndex)
{
    // Cleared first, so the caller never keeps an old text when the parameter is inactive.
    out = CString();
    if (!updateActive())
        return;
    if (!m_bridge)
        out = m_valueText;
    else
        m_bridge->getElementText(resolveGroup(group), m_element + elementOffset, valueIndex, out,
                                 formatCode < 0 ? 0 : formatCode);
}

bool CUIParam::getStateText(int32_t elementOffset, int32_t valueIndex, CString& out)
{
    // On false the output is left untouched, so the caller must check the result before using it.
    if (!updateActive() || !hasElement(m_element + elementOffset))
        return false;
    out = m_bridge->getStateText(m_group, m_element + elementOffset, valueIndex);
    return true;
}

bool CUIParam::getRawData(int32_t elementOffset, int32_t valueIndex, CByteBuffer& out)
{
    if (!updateActive() || !hasElement(m_element + elementOffset))
        return false;
    out = m_bridge->getRawData(m_group, m_element + elementOffset, valueIndex);
    return true;
}

int32_t CUIParam::getElementCount(int32_t group)
{
    // A value without a bridge is always one element, and is counted before any activity check.
    if (!m_bridge && (m_sharedAttribute || m_isSimpleAttr))
        return 1;
    if (!m_bridge || !updateActive())
        return 0;
    return m_bridge->getElementCount(resolveGroup(group));
}

int32_t CUIParam::getElementSize()
{
    if (!m_bridge && (m_sharedAttribute || m_isSimpleAttr))
        return 1;
    if (!m_bridge || !updateActive())
        return 0;
    return m_bridge->getElementSize();
}

double CUIParam::getMaxValue(int32_t valueIndex)
{
    return m_isSimpleAttr ? 1.0 : rangeEnd(valueIndex, true);
}

double CUIParam::getRangeMin(int32_t valueIndex)
{
    return m_isSimpleAttr ? 0.0 : rangeEnd(valueIndex, false);
}

double CUIParam::rangeEnd(int32_t valueIndex, bool upper)
{
    // The activity check comes before the info is read, since for a bridge source it includes
    // hasInfo. An index outside the list gives 0, not an error.
    if (!m_bridge || !updateActive())
        return 0.0;
    const CAudioParamInfo* info = m_bridge->getInfo();
    const CSmallArray<double>& ends = upper ? info->maxValues : info->minValues;
    return valueIndex >= 0 && valueIndex < ends.count() ? ends[valueIndex] : 0.0;
}

double CUIParam::getPlainValueAt(int32_t elementOffset, int32_t valueIndex) const
{
    // The const reads from here on do not refresh the activity, so they cannot call back into the
    // handler. Without a bridge they return 0 or an empty text.
    return m_bridge ? m_bridge->getPlainValueAt(m_element + elementOffset, valueIndex) : 0.0;
}

double CUIParam::normToDisplay(int32_t valueIndex, double normalised) const
{
    return m_bridge ? m_bridge->normToDisplay(valueIndex, normalised) : 0.0;
}

double CUIParam::displayToNorm(int32_t valueIndex, double display) const
{
    return m_bridge ? m_bridge->displayToNorm(valueIndex, display) : 0.0;
}

double CUIParam::getNormValueAt(int32_t elementOffset, int32_t valueIndex) const
{
    return m_bridge ? m_bridge->getElementValueA(m_element + elementOffset, valueIndex) : 0.0;
}

CString CUIParam::getValueTextAt(int32_t elementOffset, int32_t valueIndex, int32_t formatCode) const
{
    if (!m_bridge)
        return CString();
    return m_bridge->formatValue(valueIndex, formatCode, getPlainValueAt(elementOffset, valueIndex));
}

// ---- Changes

void CUIParam::setNormValue(int32_t elementOffset, int32_t group, const SElementValues& normalised)
{
    // The first change of a gesture opens the bridge's transaction, so this has to run before the
    // value is sent.
    startPendingTransaction();
    if (!updateActive())
        return;
    if (!m_bridge)
        ULM_ERROR_LOG_DROP(setSharedNormValue(normalised[0]), kUnit, getFullName());
    else if (CParamBridge* bridge = servingBridge())
        bridge->setNormValues(resolveGroup(group), m_element + elementOffset, normalised.values);
}

void CUIParam::setValue(int32_t elementOffset, int32_t group, const SElementValues& plain)
{
    startPendingTransaction();
    if (!updateActive())
        return;
    if (!m_bridge)
        ULM_ERROR_LOG_DROP(setSharedNormValue(plain[0]), kUnit, getFullName());
    else if (CParamBridge* bridge = servingBridge())
        bridge->setElementValue(resolveGroup(group), m_element + elementOffset, plain.values);
}

void CUIParam::setStringData(int32_t elementOffset, const CString& text, int32_t valueIndex)
{
    startPendingTransaction();
    if (!updateActive())
        return;
    if (!m_bridge)
        ULM_ERROR_LOG_DROP(setSharedValueText(text, false), kUnit, getFullName());
    else
        m_bridge->setStringData(m_group, m_element + elementOffset, valueIndex, text);
}

void CUIParam::setRawData(int32_t elementOffset, int32_t valueIndex, const CByteBuffer& bytes)
{
    startPendingTransaction();
    if (!updateActive())
        return;
    // Raw bytes have no counterpart in a text attribute, so without a bridge they are dropped.
    if (m_bridge)
        m_bridge->setRawData(m_group, m_element + elementOffset, valueIndex, bytes);
}

void CUIParam::setElementValues(uint32_t firstOffset, int32_t count, const double* values, bool flag, int32_t group)
{
    startPendingTransaction();
    if (!updateActive() || count <= 0 || !values)
        return;
    // A shared or simple source holds one number, so only the first of the values is used.
    if (!m_bridge)
        ULM_ERROR_LOG_DROP(setSharedNormValue(values[0]), kUnit, getFullName());
    else if (CParamBridge* bridge = servingBridge())
        bridge->setElementValues(resolveGroup(group), m_element + int32_t(firstOffset), count, values, flag);
}

void CUIParam::resetToDefault(int32_t elementOffset, bool withUndo, bool flag, int32_t group, int32_t undoId)
{
    if (m_bridge)
    {
        if (updateActive())
            m_bridge->resetValue(resolveGroup(group), m_element + elementOffset, undoId, withUndo, flag);
        return;
    }
    if (!m_sharedAttribute && !m_isSimpleAttr)
        return;
    // The default is in plain units while setSharedNormValue takes a normalised number for a
    // simple value. In a range of 0 to 200 a default of 50 becomes 0.25 here and 50 again there.
    double value = m_sharedAttribute ? textNumber(m_sharedAttribute->getAttrString("def-value"))
                                     : getAttrDouble("simple-def-value");
    // setSharedNormValue scales a simple value back into its range.
    if (m_isSimpleAttr)
        value = normaliseToRange(value, m_simpleMin, m_simpleMax);
    ULM_ERROR_LOG_DROP(setSharedNormValue(value), kUnit, getFullName());
}

void CUIParam::copyFromGroup(int32_t sourceGroup)
{
    copyGroup(sourceGroup, m_group);
}

void CUIParam::copyToGroup(int32_t targetGroup)
{
    copyGroup(m_group, targetGroup);
}

// Copies all elements of the source group, not just the one this object shows. The early return
// comes before beginChange, so each begin has its endChange, and the whole copy is one change for
// the bridge.
void CUIParam::copyGroup(int32_t sourceGroup, int32_t targetGroup)
{
    CParamBridge* bridge = servingBridge();
    if (sourceGroup == targetGroup || !bridge || !updateActive())
        return;
    bridge->beginChange(targetGroup, false, -1, nullptr, false);
    const int32_t count = bridge->getElementCount(sourceGroup);
    for (int32_t element = 0; element < count; ++element)
    {
        SElementValues values;
        bridge->getElementValues(sourceGroup, element, values.values);
        bridge->setNormValues(targetGroup, element, values.values);
    }
    bridge->endChange();
}

// ---- Shared and simple values

CError* CUIParam::setSharedNormValue(double v)
{
    // A value that is not finite is ignored without an error, and the old one stays.
    if (!std::isfinite(v))
        return nullptr;
    if (m_isSimpleAttr)
    {
        v = v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
        // With a range of -60 to 0, an input of 0.25 becomes -60 + 0.25 * 60 = -45, which is then
        // written as the fixed-point number -450000.
        v = m_simpleMin + v * (m_simpleMax - m_simpleMin);
    }
    // Four decimals, halves away from zero; far outside any range the text saturates.
    constexpr double kLimit = 9.0e18;
    const double scaled = v * 10000.0;
    // The limit lies just below the largest int64_t, so neither the casts nor llround can leave
    // the integer's range.
    const int64_t fixed = scaled >= kLimit ? int64_t(kLimit) : scaled <= -kLimit ? -int64_t(kLimit) : std::llround(scaled);
    return setSharedValueText(formatFixedPoint(fixed, 4), false);
}

CError* CUIParam::setSharedValueText(const CString& text, bool)
{
    if (m_sharedAttribute)
    {
        if (CError* error = m_sharedAttribute->setValue(text))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        return nullptr;
    }
    if (!m_isSimpleAttr)
        return nullptr;
    if (CError* error = setAttrLiteral(kSharedValue, text, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Stored before the event goes out, so a listener that reads the value in response gets the
    // new one.
    m_valueText = mapBoolText(text);
    if (CError* error = sendEvent(CString("value-changed")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- Gestures

void CUIParam::beginEdit(int32_t mode, int32_t undoValue, const CSmallArray<int32_t>* groups, bool noUndo)
{
    // Only the outermost begin sets up the gesture. Nested calls just raise the depth, and their
    // mode, undo value and groups are ignored.
    if (m_editDepth == 0)
    {
        // The bridge keeps the values this gesture sends against older reports until it ends.
        if (m_bridge)
        {
            m_bridge->beginGesture();
            m_gestureBridge = m_bridge->getFullName();
        }
        m_isBeginPending = true;
        m_pendingMode = uint8_t(mode);
        m_pendingUndoValue = undoValue;
        m_pendingNoUndo = noUndo;
        // The groups are copied because the transaction starts at the first change, after this
        // call has returned and the caller's list may be gone.
        m_pendingGroups.clear();
        if (groups)
            for (int32_t group : *groups)
                m_pendingGroups.add(group);
    }
    ++m_editDepth;
}

void CUIParam::startPendingTransaction()
{
    if (m_isBeginPending && m_bridge && updateActive())
    {
        m_bridge->beginChange(m_group, m_pendingMode != 0, m_pendingUndoValue, &m_pendingGroups, m_pendingNoUndo);
        m_isTransactionStarted = true;
    }
    // Cleared whether or not a transaction started, so each gesture tries once. It must come after
    // beginChange, which receives a pointer to the pending groups.
    clearPending();
}

void CUIParam::clearPending()
{
    m_isBeginPending = false;
    m_pendingMode = 0;
    m_pendingUndoValue = -1;
    m_pendingNoUndo = false;
    m_pendingGroups.clear();
}

void CUIParam::endEdit(bool skipSubmit)
{
    // An end without its begin is ignored.
    if (m_editDepth == 0)
        return;
    // After two begins the first end only lowers the depth from 2 to 1; the second one closes the
    // transaction and the gesture.
    if (--m_editDepth != 0)
        return;
    if (m_isTransactionStarted)
    {
        // With skipSubmit the bridge gets no endChange from here, yet the flag is reset and the
        // gesture ends all the same.
        if (!skipSubmit && m_bridge && updateActive())
            m_bridge->endChange();
        m_isTransactionStarted = false;
    }
    // A gesture that changed nothing leaves nothing pending for a later change outside any gesture.
    clearPending();
    endBridgeGesture();
}

void CUIParam::endBridgeGesture()
{
    if (m_gestureBridge.isEmpty())
        return;
    const CString name = m_gestureBridge;
    // Emptied before the bridge is called, so one beginGesture gets at most one endGesture, even
    // when endEdit and deinit both come through here.
    m_gestureBridge.clear();
    // By name: the bridge may have gone before this UI parameter (a tree taken down, a rebinding).
    if (auto* bridge = dynamic_cast<CParamBridge*>(findObject(name)))
        bridge->endGesture();
}

} // namespace ulm

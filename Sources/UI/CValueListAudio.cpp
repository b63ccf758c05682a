/*
 * Turns the audio side's counts, names and parameter texts into list items, with one source per
 * mode. init fixes the mode, binds the client, fills the required kinds and only then creates the
 * UI parameter children, which attach during their creation and rely on the earlier steps. Later
 * triggers store their new state in a member and go through rebuildIfStarted, which does nothing
 * until the children are initialised. buildValues works from those members; while m_ready is false
 * it empties the list, so the item builders need no usability test for required parameters.
 */
#include "UI/CValueListAudio.h"

#include <algorithm>
#include <cstdio>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CValueListAudio";
constexpr const char* kUnknownText = "?";
constexpr const char* kReserveText = "Reserve";
// The upper end of an enumeration that has none.
constexpr int32_t kNoEnumEnd = 8388608;

// The position of a text is its EMode value, because parseMode returns the index: "audio-min-max"
// is found at 5, kModeMinMax. A new mode has to take the same place in both.
constexpr const char* kModeNames[] = {"manual",         "audio-groups",  "audio-curgroup",       "audio-channels",
                                      "audio-ins",      "audio-min-max", "audio-outs",           "audio-routing-labels",
                                      "audio-enum-value", "audio-param-values"};
// Ordered like ERoutingLabelMode for the same reason: "active-groups" is found at 4,
// kLabelActiveGroups.
constexpr const char* kLabelModeNames[] = {"full",         "active-channels",             "active-channel-names",
                                           "active-in-channel-labels", "active-groups", "active-groups-with-channels",
                                           "active-group-per-channel"};

// Ties a kind to its UI parameter and bridge. The name serves twice: createUIParam gives it to a
// new child and attachUIParam recognises the child by it, so the names have to stay distinct.
struct SKindName
{
    int32_t kind;
    const char* name;
    // Null when no fixed bridge belongs to the kind; init then passes the list's own "bridge"
    // attribute.
    const char* bridge;
};
constexpr SKindName kKinds[] = {
    {CValueListAudio::kKindGrouping, "ui-param-grouping", "ui.grouping-bridge"},
    {CValueListAudio::kKindGroupNames, "ui-param-group-names", "ui.group-names-bridge"},
    {CValueListAudio::kKindInChannelNames, "ui-param-in-channel-names", "ui.in-channel-names-bridge"},
    {CValueListAudio::kKindInRouting, "ui-param-in-routing", "ui.in-routing-bridge"},
    {CValueListAudio::kKindMsPairs, "ui-param-ms-pairs", "ui.ms-pairs-bridge"},
    {CValueListAudio::kKindSidechain, "ui-param-sidechain", "ui.sidechain-bridge"},
    {CValueListAudio::kKindChannelMute, "ui-param-channel-mute", "ui.sidechain-mute-bridge"},
    {CValueListAudio::kKindValue, "ui-param-value", nullptr},
    {CValueListAudio::kKindGroupColor, "ui-param-group-color", nullptr},
};

// Points into the constant table, or is null for a kind without a row, such as 4 or 5. init and
// createUIParam use the result untested, so a kind they handle needs a row in kKinds.
const SKindName* kindOf(int32_t kind)
{
    for (const SKindName& k : kKinds)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

template <size_t N>
int32_t indexOfName(const char* const (&names)[N], const CString& text)
{
    for (size_t i = 0; i < N; ++i)
        if (text == names[i])
            return int32_t(i);
    return -1;
}

bool isDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

// Skips up to three digits; false when there are more.
bool skipNumber(const CString& text, int32_t& at)
{
    int32_t digits = 0;
    while (at < text.length() && isDigit(text.at(at)))
    {
        ++at;
        ++digits;
    }
    // No digits at all passes too, since width and precision are optional: "%f" and "%.f" are both
    // accepted.
    return digits <= 3;
}

} // namespace

CObject* CValueListAudio::create()
{
    return new CValueListAudio;
}

void CValueListAudio::setupClass(CClassRecord& record)
{
    CValueList::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CValueListAudio, "routing-label-show-all-groups", attrRoutingLabelShowAllGroups);
    ULM_BIND_ATTR(record, kUnit, CValueListAudio, "value-count", attrValueCount);
    ULM_BIND_EVENT_ARGS(record, kUnit, CValueListAudio, "group-change", onGroupChange);
}

CValueListAudio::CValueListAudio() = default;

CValueListAudio::~CValueListAudio()
{
    m_groupSelector.reset();
    m_client.reset();
}

int32_t CValueListAudio::parseMode(const CString& text)
{
    return indexOfName(kModeNames, text);
}

int32_t CValueListAudio::parseRoutingLabelMode(const CString& text)
{
    return indexOfName(kLabelModeNames, text);
}

// Protects formatNumber, which hands snprintf a single double. A conversion of another type, a
// second conversion or a '*' width would read an argument that was not passed. "%.1f dB" and
// "%5.2f%%" pass; "%d", "%f %f", "%*f" and plain text fail.
bool CValueListAudio::isNumberFormat(const CString& format)
{
    int32_t conversions = 0;
    for (int32_t at = 0; at < format.length(); ++at)
    {
        if (format.at(at) != '%')
            continue;
        // A second '%' is literal text and is consumed together with the first. A '%' at the very
        // end leaves at equal to the length and is refused by the conversion letter test below.
        if (++at < format.length() && format.at(at) == '%')
            continue;
        while (at < format.length() && CString("-+ #0").findChar(format.at(at)) >= 0)
            ++at;
        if (!skipNumber(format, at))
            return false;
        if (at < format.length() && format.at(at) == '.')
        {
            ++at;
            if (!skipNumber(format, at))
                return false;
        }
        if (at >= format.length() || CString("feEgG").findChar(format.at(at)) < 0)
            return false;
        // at still stands on the conversion letter here; the loop's own increment steps over it.
        ++conversions;
    }
    return conversions == 1;
}

CString CValueListAudio::formatNumber(const CString& format, double value)
{
    CByteBuffer bytes;
    format.toUtf8(bytes);
    // snprintf needs a terminated string, so the zero is appended by hand.
    bytes.appendByte(0);
    char text[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The result is cut to the buffer: a width of 200 would produce 200 characters, of which 127
    // and the closing zero are kept. A negative return means that formatting failed and gives an
    // empty text.
    const int n = std::snprintf(text, sizeof text, reinterpret_cast<const char*>(bytes.data()), value);
#pragma GCC diagnostic pop
    if (n < 0)
        return CString();
    return CString::fromUtf8(text);
}

// ---- Initialisation

CError* CValueListAudio::bindClient(const char* event)
{
    // The client's event is wired to the list's "update-values". A client that cannot be found
    // makes init fail, because the modes that come here take their counts from it.
    m_client.init(this, CString("ui.interface-client"), CString(), nullptr, CString());
    m_client.isRequired = true;
    if (!m_client.resolve())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CValueListAudio_updateValues_NoInterfaceClient Unable to locate interface client.");
    m_client.addEventHandler(CString(event), CString("update-values"));
    return nullptr;
}

// Called from init, and from buildRoutingLabels when a group mode needs the current group later.
// If the selector does not resolve, m_currentGroup keeps its value, initially -1, which mode
// "audio-curgroup" shows as "?".
CError* CValueListAudio::bindGroupSelector()
{
    m_groupSelector.init(this, CString(), CString(), nullptr, CString("group-selector"));
    m_groupSelector.isRequired = true;
    m_groupSelector.addEventHandler(CString("group-change"), CString("group-change"));
    if (CParamGroupSelector* selector = m_groupSelector.resolve())
        m_currentGroup = selector->getActiveGroup();
    return nullptr;
}

CError* CValueListAudio::createUIParam(int32_t kind, const CString& bridge)
{
    const SKindName* k = kindOf(kind);
    // The attributes are handed to createChild rather than set afterwards, because the child
    // attaches itself while it is being created.
    CAttributeMap attributes;
    attributes.getOrAdd("bridge").setString(bridge);
    if (kind == kKindValue)
        attributes.getOrAdd("group-selector").setString(getAttrString("group-selector"));
    CUIParam* child = nullptr;
    if (CError* error = createChild(child, getAttrString("ui-param-tag"), CString(k->name), false, &attributes, nullptr))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CValueListAudio::init()
{
    if (CError* error = CValueList::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    const CString& modeText = getAttrString("mode");
    m_mode = parseMode(modeText);
    if (m_mode < 0)
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CValueListAudio_init_InvalidMode Invalid value list mode specified: %1", modeText);
    m_hideReserve = getAttrBool("is-hide-reserve");

    // Stays null for modes that take no count from the client; these never bind it. Inputs,
    // outputs and routing labels share one event.
    const char* clientEvent = nullptr;
    switch (m_mode)
    {
    case kModeGroups: clientEvent = "update-group-count"; break;
    case kModeChannels: clientEvent = "update-internal-channel-count"; break;
    case kModeInputs:
    case kModeOutputs:
    case kModeRoutingLabels: clientEvent = "update-io-channel-counts"; break;
    default: break;
    }
    if (clientEvent)
        if (CError* error = bindClient(clientEvent))
            return ULM_ERROR_PASS(error, kUnit, getFullName());

    // Has to be complete before the first child exists. updateReadiness consults it from the
    // children's callbacks, and with kinds still absent from it the list could count as ready
    // after the first of several children.
    m_requiredKinds.clear();
    switch (m_mode)
    {
    case kModeGroups: m_requiredKinds.add(kKindGroupNames); break;
    case kModeCurrentGroup:
        m_requiredKinds.add(kKindGroupNames);
        if (CError* error = bindGroupSelector())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        break;
    case kModeMinMax:
    {
        m_format = getAttrString("format");
        // Description text used as a printf format: anything but one number conversion is refused.
        if (!m_format.isEmpty() && !isNumberFormat(m_format))
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CValueListAudio_init_InvalidFormat Invalid number format: %1", m_format);
        m_maxValue = getAttrDouble("max-value");
        m_minValue = getAttrDouble("min-value");
        const CString& formatId = getAttrString("format-id");
        // "knob-circle" gives 1, "automation-string" and "normal" give 2, anything else -1.
        // buildMinMax takes -1 as the sign to ask the UI parameter itself instead of its bridge.
        m_formatCode = formatId == "knob-circle" ? 1 : formatId == "automation-string" || formatId == "normal" ? 2 : -1;
        break;
    }
    case kModeRoutingLabels:
    {
        for (int32_t kind : {kKindInRouting, kKindGroupNames, kKindInChannelNames, kKindGrouping})
            m_requiredKinds.add(kind);
        const CString& labelMode = getAttrString("routing-label-mode");
        m_routingLabelMode = parseRoutingLabelMode(labelMode);
        if (m_routingLabelMode < 0)
            return ULM_ERROR(nullptr, kUnit, getFullName(),
                             "@ulmstr_CValueListAudio_init_InvalidRoutingLabelMode Invalid routing label mode "
                             "specified: %1",
                             labelMode);
        // The two group modes list groups whatever the current one is, so they bind no selector
        // here. The remaining modes filter channels by m_currentGroup and need it from the first
        // build.
        if (m_routingLabelMode != kLabelActiveGroups && m_routingLabelMode != kLabelActiveGroupsWithChannels)
            if (CError* error = bindGroupSelector())
                return ULM_ERROR_PASS(error, kUnit, getFullName());
        break;
    }
    case kModeEnumValues:
    case kModeParamValues: m_requiredKinds.add(kKindValue); break;
    default: break;
    }

    // The UI parameter children attach themselves while they are created.
    CArray<int32_t> kinds;
    switch (m_mode)
    {
    case kModeGroups:
    case kModeCurrentGroup: kinds.add(kKindGroupNames); break;
    case kModeInputs: kinds.add(kKindInChannelNames); break;
    case kModeMinMax:
    case kModeEnumValues:
    case kModeParamValues:
        // Without a bridge no value parameter is created: "audio-min-max" then computes its
        // numbers from min-value and max-value, while the other two modes have nothing to list
        // unless such a parameter attaches by other means.
        if (!getAttrString("bridge").isEmpty())
            kinds.add(kKindValue);
        break;
    case kModeRoutingLabels:
        for (int32_t kind : {kKindInChannelNames, kKindGroupNames, kKindGrouping, kKindInRouting})
            kinds.add(kind);
        // The optional kinds are created only when their bridge exists. Every attached parameter
        // must be usable before the list fills, so a child that could not become usable would keep
        // it empty.
        for (int32_t kind : {kKindMsPairs, kKindSidechain, kKindChannelMute})
            if (findObject(CString(kindOf(kind)->bridge)))
                kinds.add(kind);
        break;
    default: break;
    }
    for (int32_t kind : kinds)
    {
        const char* bridge = kindOf(kind)->bridge;
        if (CError* error = createUIParam(kind, bridge ? CString(bridge) : getAttrString("bridge")))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }
    return nullptr;
}

// ---- UI parameters

CUIParam* CValueListAudio::findUIParam(int32_t kind) const
{
    const SUIParamRecord* record = m_uiParams.findValue(kind);
    return record ? record->uiParam : nullptr;
}

// Meant for the optional kinds: null covers both a parameter that never attached and one that is
// not usable, so the caller needs one test.
CUIParam* CValueListAudio::usableUIParam(int32_t kind) const
{
    const SUIParamRecord* record = m_uiParams.findValue(kind);
    return record && record->usable ? record->uiParam : nullptr;
}

// True when nothing has attached. Optional kinds count as well: once attached, an unusable one
// blocks the list just as a required one does.
bool CValueListAudio::allAttachedUsable() const
{
    for (const auto& node : m_uiParams)
        if (!node.value.usable)
            return false;
    return true;
}

// Finds the kind by the child's short name; a child with a name outside kKinds is ignored. A
// second child of the same name replaces the first in the record.
void CValueListAudio::attachUIParam(CUIParam* uiParam)
{
    const CString name = getShortName(uiParam);
    for (const SKindName& k : kKinds)
        if (name == k.name)
        {
            SUIParamRecord& record = m_uiParams[k.kind];
            record.uiParam = uiParam;
            // The record is entered as unusable before updateActive runs, so code that reads the
            // map during that call finds the kind present but not yet counted as usable.
            record.usable = false;
            record.usable = uiParam->updateActive();
            return;
        }
}

void CValueListAudio::onUIParamActivated(CUIParam* uiParam)
{
    // The callback cannot return an error, so a failed rebuild is logged and dropped.
    ULM_ERROR_LOG_DROP(updateReadiness(uiParam, true), kUnit, getFullName());
}

void CValueListAudio::onUIParamDeactivated(CUIParam* uiParam)
{
    ULM_ERROR_LOG_DROP(updateReadiness(uiParam, false), kUnit, getFullName());
}

CError* CValueListAudio::updateReadiness(CUIParam* uiParam, bool usable)
{
    // A required kind that has not attached keeps the list unready, whatever state the others are
    // in.
    for (int32_t kind : m_requiredKinds)
        if (!m_uiParams.contains(kind))
        {
            m_ready = false;
            return nullptr;
        }
    // Readiness is computed from the records before and after the change, and only a flip leads to
    // a rebuild. With two parameters usable, the first to drop out rebuilds and thereby empties
    // the list; the second changes nothing more.
    const bool wasReady = allAttachedUsable();
    for (auto& node : m_uiParams)
        if (node.value.uiParam == uiParam)
            node.value.usable = usable;
    m_ready = allAttachedUsable();
    if (m_ready == wasReady)
        return nullptr;
    if (CError* error = rebuildIfStarted())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// Rebuilds even when readiness stays the same, since the texts may have changed. The element range
// is ignored because the list is built as a whole.
CError* CValueListAudio::onUIParamChanged(CUIParam* uiParam, uint32_t, uint32_t)
{
    // A change (of element or group) may make the UI parameter usable again or unusable.
    uiParam->updateActive();
    if (CError* error = rebuildIfStarted())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

// ---- Triggers

CError* CValueListAudio::rebuildIfStarted()
{
    if (getState() < kStateChildsInit)
        return nullptr;
    return setValuesFromText();
}

// The field is stored before the rebuild because the builders read the member, not the argument.
// Before the list has started, storing is all that happens and the first build picks the value up.
template <class T>
CError* CValueListAudio::rebuildOnChange(T& field, T value)
{
    if (field == value)
        return nullptr;
    field = value;
    if (CError* error = rebuildIfStarted())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CValueListAudio::attrRoutingLabelShowAllGroups(CAttribute& value)
{
    return rebuildOnChange(m_showAllGroups, value.getBool(false));
}

CError* CValueListAudio::attrValueCount(CAttribute& value)
{
    return rebuildOnChange(m_valueCount, value.getInt(0));
}

CError* CValueListAudio::onGroupChange(CAttributeMap& arguments)
{
    // An event without "index" counts as no group, -1.
    CAttribute* index = arguments.find("index");
    return rebuildOnChange(m_currentGroup, index ? index->getInt(-1) : -1);
}

// ---- Items

CString CValueListAudio::elementText(int32_t kind, int32_t element, int32_t formatCode) const
{
    // An element below zero is not passed on to the UI parameter; it gives "?" like a missing one.
    CString text;
    if (CUIParam* p = findUIParam(kind); p && element >= 0)
        p->getValueText(element, text, formatCode, -1, 0);
    return text.isEmpty() ? CString(kUnknownText) : text;
}

int32_t CValueListAudio::elementValue(int32_t kind, int32_t element, int32_t group) const
{
    CUIParam* p = findUIParam(kind);
    // A missing parameter reads as 0. That means none for input routing and mid/side pairs, but
    // names a real channel for the side-chain, so optional kinds have to be tested with
    // usableUIParam first.
    return p ? roundToInt<int32_t>(p->getValue(element, group)[0]) : 0;
}

int32_t CValueListAudio::elementCount(int32_t kind) const
{
    CUIParam* p = findUIParam(kind);
    return p ? std::min(p->getElementCount(-1), kMaxItems) : 0;
}

// Spreads value-count items evenly over the range, both ends included. Three items from -60 to 0
// with "%.0f dB" and no value parameter give "-60 dB", "-30 dB" and "0 dB". A count of zero or
// less gives no items.
void CValueListAudio::buildMinMax(CPtrArray<CString>& list)
{
    const int32_t count = std::min(m_valueCount, kMaxItems);
    CUIParam* value = findUIParam(kKindValue);
    for (int32_t i = 0; i < count; ++i)
    {
        // A single item sits in the middle of the range, which also avoids dividing by zero. Five
        // items get 0, 0.25, 0.5, 0.75 and 1.
        const double t = count == 1 ? 0.5 : double(i) / double(count - 1);
        if (!value)
            list.add(m_format.isEmpty() ? CString() : formatNumber(m_format, m_minValue + (m_maxValue - m_minValue) * t));
        else if (m_formatCode != -1)
            list.add(value->getBridge() ? value->getBridge()->getValueText(0, m_formatCode, t) : CString());
        else
        {
            CString text;
            // Without a format code the item index selects the element, and the text is that
            // element's own instead of one at a position in the range.
            value->getValueText(i, text, -1, -1, 0);
            list.add(text);
        }
    }
}

void CValueListAudio::buildEnumValues(CPtrArray<CString>& list)
{
    CUIParam* value = findUIParam(kKindValue);
    if (!value)
        return;
    // In index mode the attributes give a range of elements whose texts are listed; otherwise the
    // range runs over the values of element 0, each formatted by the bridge.
    const bool indexMode = getAttrBool("is-enum-index-mode");
    int32_t lower = 0, upper = 0;
    if (indexMode)
    {
        lower = getAttrInt("enum-min-index");
        upper = getAttrInt("enum-max-index");
    }
    else
    {
        lower = roundToInt<int32_t>(value->getRangeMin(0));
        upper = roundToInt<int32_t>(value->getMaxValue(0));
    }
    // Both ends are inclusive, so equal ends would be a single value; that gives an empty list
    // too.
    if (upper == kNoEnumEnd || upper <= lower)
        return;
    // A range from outside may be huge; the list stops at kMaxItems.
    const int64_t last = std::min<int64_t>(upper, int64_t(lower) + kMaxItems - 1);
    const CString& separator = getSeparator();
    // Numbered items become text and value pairs only when a separator is set and the list adds an
    // empty value.
    const bool pairText = !separator.isEmpty() && isAddEmptyValue();
    const CParamBridge* bridge = value->getBridge();
    bool numeric = false;
    for (int64_t i = lower; i <= last; ++i)
    {
        if (indexMode)
        {
            CString text;
            value->getValueText(int32_t(i), text, -1, -1, 0);
            list.add(text);
            continue;
        }
        CString text;
        if (numeric)
        {
            // Zero is left out when the list adds an empty value. With the separator ";" the range
            // 0 to 3 then gives "1;1", "2;2" and "3;3"; without an empty value it gives "0" to
            // "3".
            if (i == 0 && isAddEmptyValue())
                continue;
            text = CString::fromInt(i);
            if (pairText)
                text = text + separator + CString::fromInt(i);
        }
        else if (bridge)
            text = bridge->formatValue(0, m_formatCode, double(i));
        // A first value named "Reserve" means the names are not used and the items become plain
        // numbers. Stepping i back makes the loop repeat the lower end as a number; the numeric
        // flag keeps this from happening twice.
        if (!numeric && i == lower && text == kReserveText)
        {
            numeric = true;
            --i;
            continue;
        }
        // With is-hide-reserve the list ends at the first later "Reserve"; values behind it are
        // dropped even if they have names.
        if (m_hideReserve && text == kReserveText)
            return;
        list.add(text);
    }
}

CError* CValueListAudio::buildValues(CPtrArray<CString>& list)
{
    if (!m_ready)
    {
        list.clear();
        return nullptr;
    }
    CAudioInterfaceClient* client = m_client.resolve();
    switch (m_mode)
    {
    case kModeManual:
        if (CError* error = CValueList::buildValues(list))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        break;
    case kModeGroups:
        // The cap is applied while the count is still unsigned, so a very large count cannot turn
        // negative in the conversion.
        if (client)
            for (int32_t g = 0; g < int32_t(std::min<uint32_t>(client->getGroupCount(), kMaxItems)); ++g)
                list.add(elementText(kKindGroupNames, g));
        break;
    case kModeCurrentGroup:
        list.add(m_currentGroup < 0 ? CString(kUnknownText) : elementText(kKindGroupNames, m_currentGroup));
        break;
    case kModeChannels:
        // Channel numbers from 1; past nine they are written in decimal.
        if (client)
            for (int32_t i = 1; i <= int32_t(std::min<uint32_t>(client->getInternalChannelCount(), kMaxItems)); ++i)
                list.add(CString::fromInt(i));
        break;
    case kModeInputs:
        if (client)
        {
            const int64_t inputs = std::min<uint32_t>(client->getInputChannelCount(), kMaxItems);
            // Side-chain inputs are the last ones: with 4 inputs, 2 of them side-chain, items 2
            // and 3 are put in parentheses. The signed 64-bit type lets the result go below zero,
            // which marks every input.
            const int64_t firstSide = inputs - int64_t(client->getSidechainChannelCount());
            for (int32_t i = 0; i < inputs; ++i)
            {
                const CString text = elementText(kKindInChannelNames, i);
                list.add(i >= firstSide ? CString("(") + text + ")" : text);
            }
        }
        break;
    case kModeMinMax: buildMinMax(list); break;
    case kModeOutputs:
        if (client)
            for (int32_t i = 1; i <= int32_t(std::min<uint32_t>(client->getOutputChannelCount(), kMaxItems)); ++i)
                list.add(CString("OUT") + CString::fromInt(i));
        break;
    case kModeRoutingLabels:
        if (CError* error = buildRoutingLabels(list))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
        break;
    case kModeEnumValues: buildEnumValues(list); break;
    case kModeParamValues:
        if (CUIParam* value = findUIParam(kKindValue))
            for (int32_t i = 0; i < elementCount(kKindValue); ++i)
            {
                CString text;
                value->getValueText(i, text, 1, -1, 0);
                list.add(text);
            }
        break;
    default: break;
    }
    return nullptr;
}

} // namespace ulm

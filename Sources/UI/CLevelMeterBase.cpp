/*
 * Combines the levels of a meter's listeners into one peak and one value, exports a text for each
 * channel and keeps the thresholds for the listeners' groups. init reads the attributes and checks
 * the number format; initChilds then sets up the listeners, the optional channel names and the
 * first thresholds. After that, channel updates run through updateChannels, while parameter, band
 * and group changes lead back to onListenerGroupUpdate. Levels, channel counts and groups are read
 * from listener 0, but freezing and count changes go to all listeners.
 */
#include "UI/CLevelMeterBase.h"

#include <cmath>
#include <cstdio>

#include "Audio/CAudioParamInfo.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CValueListAudio.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CLevelMeterBase";
const CString kIsActive("is-active");

} // namespace

CObject* CLevelMeterBase::create()
{
    return new CLevelMeterBase;
}

void CLevelMeterBase::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CLevelMeterBase, "accept-single-band", attrAcceptSingleBand);
    ULM_BIND_EVENT_ARGS(record, kUnit, CLevelMeterBase, "freeze", onFreeze);
    ULM_BIND_EVENT(record, kUnit, CLevelMeterBase, "group-change", onGroupChange);
}

CLevelMeterBase::CLevelMeterBase() = default;

CLevelMeterBase::~CLevelMeterBase()
{
    // The targets were set up with this object as their owner, so they are reset while it is still
    // whole, before member and base destruction begins.
    m_groupSelector.reset();
    m_freezeSource.reset();
    m_outValueList.reset();
}

int32_t CLevelMeterBase::activeGroup()
{
    CParamGroupSelector* selector = m_groupSelector.resolve();
    return selector ? selector->getActiveGroup() : 0;
}

// ---- Set-up and tear-down

CError* CLevelMeterBase::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_groupSelector.init(this, CString(), CString(), nullptr, CString("group-selector"));
    m_groupSelector.addEventHandler(CString("group-change"), CString("group-change"));

    acceptSingleBand = getAttrInt("accept-single-band");
    m_isAlwaysShowAllChannels = getAttrBool("is-always-show-all-channels");
    m_isExportPeaks = getAttrBool("is-export-peaks");
    m_isInverted = getAttrBool("is-inverted");
    m_isMultibandDisplay = getAttrBool("is-multiband-display");
    m_isRawData = getAttrBool("is-raw-data");
    m_isSurroundCombo = getAttrBool("is-surround-combo");
    // This is only the starting value: onUIParamChanged may change it later, unless the attribute
    // itself is true.
    alwaysShowAllChannels = m_isAlwaysShowAllChannels;

    m_hasThresholdBridge = !getAttrString("threshold-bridge").isEmpty();
    m_isThresholdInverse = getAttrBool("is-threshold-inverse");
    m_isZeroBase = getAttrBool("is-zerobase");
    m_outFormat = getAttrString("out-format");
    // The format comes from the description: only a single number conversion may reach the formatter.
    if (!m_outFormat.isEmpty() && !CValueListAudio::isNumberFormat(m_outFormat))
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CLevelMeterBase_init_InvalidOutFormat Invalid number format: %1", m_outFormat);
    // formatLevel hands these bytes to snprintf, so they are stored only after the format has
    // passed the check above.
    m_outFormat.toUtf8(m_outFormatBytes);
    m_outValueList.init(this, CString(), CString(), nullptr, CString("out-value-list"));
    return nullptr;
}

CError* CLevelMeterBase::initChilds()
{
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = CLevelMeterListenerOwner::init(*this))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Without this attribute the names list stays null, and updateChannels then gives every
    // channel the same weight even in a surround combination.
    if (getAttrBool("use-channel-routing"))
        if (CError* error = findObjectByAttr(m_channelNamesList, CString("audio-channels-names"), false))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    onListenerGroupUpdate();
    if (listeners.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CLevelMeterBase_init_NoListeners At least one listener object is required.");
    // Applies the parameter's present element count now instead of waiting for its first change.
    // The one-argument overload is used so that an error stops the set-up instead of only being
    // logged.
    if (m_corrFreqsParam)
        if (CError* error = onUIParamChanged(m_corrFreqsParam))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CLevelMeterBase::detachFromParent()
{
    if (CObject* source = m_freezeSource.resolve())
        if (CError* error = source->setAttrInt(kIsActive, 0, true))
        {
            // This method returns nothing, so the error ends here: it is logged and released, and
            // the detaching still goes on.
            CError::log(error);
            CError::release(error);
        }
    CView::detachFromParent();
}

// ---- UI parameters

void CLevelMeterBase::attachUIParam(CUIParam* uiParam)
{
    const CString name = getShortName(uiParam);
    // The pointers are kept because onUIParamChanged recognises a parameter by comparing
    // addresses, not names. Parameters with other names are ignored.
    if (name == "ui-param-corr-freqs")
        m_corrFreqsParam = uiParam;
    else if (name == "ui-param-show-all-channels")
        m_showAllChannelsParam = uiParam;
    else if (name == "ui-param-threshold")
        m_thresholdParam = uiParam;
    else if (name == "ui-param-threshold-enabled")
        m_thresholdEnabledParam = uiParam;
}

CError* CLevelMeterBase::onUIParamChanged(CUIParam* uiParam, uint32_t, uint32_t)
{
    // The error is consumed here and the caller sees success, so one failed update does not travel
    // up the notification path. The element range is unused, since each change is handled as a
    // whole.
    if (CError* error = onUIParamChanged(uiParam))
    {
        CError::log(error);
        CError::release(error);
    }
    return nullptr;
}

CError* CLevelMeterBase::onUIParamChanged(CUIParam* uiParam)
{
    if (!uiParam)
        return nullptr;
    if (uiParam == m_corrFreqsParam)
    {
        const int32_t n = uiParam->getElementCount(-1);
        for (CLevelMeterListener* listener : listeners)
        {
            // The same count means bands or channels depending on the display: 4 elements give
            // each listener 4 bands when multiband, otherwise 4 channels.
            if (isMultibandDisplay())
                listener->setBandCount(n, true);
            else
                listener->setChannelCount(n);
        }
        onListenerGroupUpdate();
    }
    else if (uiParam == m_showAllChannelsParam)
    {
        // The attribute wins: when it is true, the parameter cannot switch the display of all
        // channels off.
        if (!m_isAlwaysShowAllChannels)
            alwaysShowAllChannels = uiParam->getValue(0, -1)[0] >= 0.5;
    }
    else if (uiParam == m_thresholdParam || uiParam == m_thresholdEnabledParam)
        onListenerGroupUpdate();
    return nullptr;
}

// ---- Thresholds

void CLevelMeterBase::onListenerGroupUpdate()
{
    if (!m_hasThresholdBridge || listeners.isEmpty())
        return;
    // Clearing and invalidating come before the early returns below, so a threshold that was just
    // disabled loses its old entries and the view is redrawn without them.
    m_thresholds.clear();
    invalidate();
    // Zero and negative band numbers both read element 0.
    const int32_t element = acceptSingleBand > 0 ? acceptSingleBand : 0;
    if (m_thresholdEnabledParam && m_thresholdEnabledParam->getValue(element, -1)[0] < 0.5)
        return;
    if (!m_thresholdParam)
        return;

    // A parameter that exists once for all groups points at the first entry.
    bool keepIndex = false;
    if (CParamBridge* bridge = m_thresholdParam->getBridge())
        keepIndex = m_thresholdParam->updateActive() && bridge->getInfo() && bridge->getInfo()->singleGroup;
    m_activeThresholdIndex = 0;
    const int32_t active = activeGroup();
    const CArray<int32_t, 8>& groups = listeners[0]->getGroupPerChannel();
    for (int32_t k = 0; k < groups.count(); ++k)
    {
        CString text;
        m_thresholdParam->getValueText(element, text, -1, groups[k], 0);
        CByteBuffer bytes;
        text.toUtf8(bytes);
        bool ok = false;
        // The threshold comes from the parameter's text for this channel's group, so it is in the
        // units that text shows. Unparsable text counts as 0, and the inverse setting stores 12 as
        // -12.
        double t = parseDoubleNarrow(reinterpret_cast<const char*>(bytes.data()), ok);
        if (!ok)
            t = 0.0;
        m_thresholds[k] = m_isThresholdInverse ? -t : t;
        // The last matching channel wins: groups 0, 0, 1, 1 with active group 1 give index 3. With
        // a parameter shared by all groups the index stays 0.
        if (groups[k] == active && !keepIndex)
            m_activeThresholdIndex = k;
    }
}

// ---- Combined values and exports

CError* CLevelMeterBase::onListenerChannelsUpdate()
{
    return updateChannels();
}

CError* CLevelMeterBase::updateChannels()
{
    // The channel texts go out first, so they are exported even when no channel can be combined. A
    // missing value list is not an error there.
    if (CError* error = exportChannelValues())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (listeners.isEmpty())
        return nullptr;
    CLevelMeterListener& listener = *listeners[0];
    const int32_t n = listener.getChannelCount();
    double sum = 0.0, peak = 0.0;
    int32_t count = 0;
    for (int32_t c = 0; c < n; ++c)
    {
        double weight = 1.0;
        if (m_isSurroundCombo && m_channelNamesList)
        {
            const CPtrArray<CString>& names = m_channelNamesList->getValues();
            // A channel beyond the end of the names list gets an empty name and so counts with
            // full weight 1.
            const CString name = c < names.count() ? names[c]->toLower() : CString();
            // Skipped before the count goes up, so this channel affects neither the peak nor the
            // divisor of the mean.
            if (name == "lfe")
                continue;
            if (name == "ls" || name == "rs")
                weight = kSurroundWeight;
        }
        double p = 0.0, r = 0.0;
        if (!listener.combineChannel(c, p, r))
            continue;
        // The first counted channel sets the peak unconditionally. Starting from 0.0 would break
        // the minimum mode: peaks of 0.5 and 0.2 must give 0.2, but neither is below 0.
        if (count == 0 || (comboModePeak == CLevelMeterListener::kComboMin ? p < peak : p > peak))
            peak = p;
        // In rms mode squares are added: 0.6 and 0.8 give 0.36 + 0.64, halved to 0.5, with a root
        // of about 0.707. The weight scales the square and is not part of the divisor, which stays
        // the number of channels. Other modes take the plain mean and ignore the weight.
        sum += comboMode == CLevelMeterListener::kComboRms ? r * r * weight : r;
        ++count;
    }
    // With no channel counted, both results stay 0 and the division by zero is avoided.
    if (count > 0)
    {
        sum /= count;
        if (comboMode == CLevelMeterListener::kComboRms)
            sum = std::sqrt(sum);
    }
    const bool raw = isRawData();
    // The combination is done on linear levels and converted to decibels only here, since
    // averaging decibels would give a different result.
    m_combinedPeak = raw ? peak : CLevelMeterListener::toDb(peak);
    m_combinedValue = raw ? sum : CLevelMeterListener::toDb(sum);
    if (CError* error = setAttr(CString("sum-peak"), formatLevel(m_combinedPeak), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = setAttr(CString("sum-value"), formatLevel(m_combinedValue), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CLevelMeterBase::exportChannelValues()
{
    CValueList* list = m_outValueList.resolve();
    if (!list || listeners.isEmpty())
        return nullptr;
    const CLevelMeterListener& listener = *listeners[0];
    const CArray<int32_t, 8>& groups = listener.getGroupPerChannel();
    const CArray<uint8_t, 8>& hasData = listener.getChannelHasData();
    CPtrArray<CString> texts;
    for (int32_t c = 0; c < listener.getChannelCount(); ++c)
    {
        double v = CLevelMeterListener::kFloorDb;
        if (listener.getChannelLevel(c, m_isExportPeaks, v))
        {
            texts.add(formatLevel(v));
            continue;
        }
        // The empty text is added before any test so that position c in the list always belongs to
        // channel c. With groups 0, 0 and data only in channel 1, channel 0 then shows the level
        // of channel 1; a channel without a group entry or a live partner stays empty.
        CString* text = texts.add(CString());
        if (c >= groups.count())
            continue;
        // A silent channel of a linked group shows a live channel of the same group.
        for (int32_t k = 0; k < groups.count(); ++k)
            if (k != c && groups[k] == groups[c] && k < hasData.count() && hasData[k])
            {
                listener.getChannelLevel(k, m_isExportPeaks, v);
                *text = formatLevel(v);
                break;
            }
    }
    if (CError* error = list->setValues(texts))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CString CLevelMeterBase::formatLevel(double level) const
{
    // Tested before the format, so a very low level reads "-inf" even when no format is set. A
    // linear 0 from raw mode is above this limit and is formatted as a number.
    if (level < kMinShownLevel)
        return CString("-inf");
    if (m_outFormat.isEmpty())
        return CString();
    char text[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The check in init is what makes this call valid: the format must consume exactly the one
    // double passed here. Longer results are cut to fit the buffer.
    const int n = std::snprintf(text, sizeof text, reinterpret_cast<const char*>(m_outFormatBytes.data()), level);
#pragma GCC diagnostic pop
    if (n < 0)
        return CString();
    // A negative zero ("-0.0") loses its sign.
    const char* shown = text;
    if (text[0] == '-')
    {
        // Only zeros and dots after the minus count as zero: -0.04 under "%0.1f" becomes "-0.0"
        // and is shown as "0.0", while "-0.5" keeps its sign because of the 5. A lone minus is
        // left as it is.
        bool zero = text[1] != 0;
        for (const char* at = text + 1; *at && zero; ++at)
            zero = *at == '0' || *at == '.';
        if (zero)
            ++shown;
    }
    return CString::fromUtf8(shown);
}

// ---- Handlers

CError* CLevelMeterBase::attrAcceptSingleBand(CAttribute& value)
{
    acceptSingleBand = value.getInt(0);
    // The thresholds are read from the element of the accepted band, so a new band needs them
    // rebuilt.
    onListenerGroupUpdate();
    return nullptr;
}

CError* CLevelMeterBase::onFreeze(CAttributeMap& arguments)
{
    CAttribute* source = arguments.find("source");
    m_freezeSource.init(this, source ? source->getString() : CString(), CString(), nullptr, CString());
    CAttribute* state = arguments.find("state");
    // The listeners get the opposite of the state argument: true ends the freeze, while false or a
    // missing argument starts it.
    const bool frozen = !(state && state->getBool(false));
    for (CLevelMeterListener* listener : listeners)
        listener->setFrozen(frozen);
    return nullptr;
}

CError* CLevelMeterBase::onGroupChange()
{
    // This comes first, and a failure returns before any listener has been touched.
    if (CObject* source = m_freezeSource.resolve())
        if (CError* error = source->setAttrInt(kIsActive, 0, true))
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    // What the listeners hold is the level of the group left behind (a group without channels would keep it for
    // good): they start again, as in a window just opened. Ending a freeze starts them again by itself.
    for (CLevelMeterListener* listener : listeners)
    {
        // Read before the next call clears it, so that only listeners that were not frozen get the
        // explicit reset.
        const bool frozen = listener->isFrozen();
        listener->setFrozen(false);
        if (!frozen)
            listener->reset();
    }
    // The active threshold index depends on the selected group, so it is worked out again even
    // though the channels are the same.
    onListenerGroupUpdate();
    return nullptr;
}

} // namespace ulm

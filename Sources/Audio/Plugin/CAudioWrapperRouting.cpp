// Channel layout, host channel labels and the automatic routing of the plug-in core: the routing parameters
// follow the host's layout for as long as they hold the form this code would write for some layout.
#include "Audio/CAudioWrapper.h"

#include <algorithm>
#include <mutex>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamSnapshot.h"
#include "Audio/Plugin/CAudioWrapperSupport.h"

namespace ulm {

using namespace wrapper;

// ---- layout ----

void CAudioWrapper::applyChannelLayout()
{
    if (!m_initialised) return;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        if (!m_layoutDirty) return;
        m_layoutDirty = false;
    }
    pushChannelLayout();
}

void CAudioWrapper::pushChannelLayout()
{
    // On the audio thread (a side-chain that starts or stops sounding) no message is built or queued there.
    if (CAudioEnv::isAudioThread())
        m_interfaceBase->oweIOChannelCounts();
    else
        m_interfaceBase->sendIOChannelCounts(CAudioInterfaceBase::kAllClients);
    int32_t inputs;
    double rate;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        inputs = m_inputChannelCount;
        rate = m_env->sampleRate;
    }
    // Inputs beyond the tracked channels are not read, so the graph is not offered them.
    CAudioProcessBase::SChannel layout[kMaxChannels];
    const int32_t n = std::clamp(inputs, 0, int32_t(kMaxChannels));
    for (int32_t i = 0; i < n; ++i)
        layout[i] = {uint32_t(i), 0, 0};
    CAudioProcessBase::setConnectionLayout(m_mainInput, layout, uint32_t(n), rate);
}

// ---- labels ----

void CAudioWrapper::setChannelLabels(const CPtrArray<CString>& mainLabels, const CPtrArray<CString>& sidechainLabels)
{
    std::lock_guard guard(m_routingMutex);
    m_mainLabels = mainLabels;
    m_sidechainLabels = sidechainLabels;
    m_labelsKnown = true;
    updateRoutingInfo(true, nullptr, nullptr);
}

void CAudioWrapper::importChannelLabels()
{
    if (!m_initialised) return;
    // Labels are copied under the routing mutex first and the parameter lock is taken afterwards: the routing
    // rewrite takes these two in that order.
    CPtrArray<CString> labels;
    {
        std::lock_guard guard(m_routingMutex);
        labels = m_mainLabels;
        for (const CString* label : m_sidechainLabels)
            labels.add(*label);
        // The user asked for the labels: they follow the host's next layout like any label it gave.
        for (int32_t i = 0; i < std::min(labels.count(), int32_t(kMaxChannels)); ++i)
            m_labelNames[i] = *labels[i];
    }
    const int32_t total = labels.count();
    if (total == 0) return;
    CAudioParam* names = m_collector->findParam(CString("plugin.modMain.io-params.in-channel-names"));
    CRegistryLock lock(names);
    if (!isParamReady(names) || names->values().dataType() != kParamDataString) return;
    bool same = true;
    for (int32_t i = 0; i < total && same; ++i)
        same = names->getStringValue(0, i).compare(*labels[i]) == 0;
    if (same) return;
    auto* entry = poolNew<CAudioParamSnapshot>(CString("Channel label import"));
    setStringElements(names, 0, labels.begin(), total, this, &lock, {entry, nullptr, 0});
    m_interfaceBase->addEntry(entry);
}

// ---- automatic routing ----

namespace {

bool isGroupName(const CString& text, int32_t g)
{
    const CString number = CString::fromInt(g);
    return text.compare(number) == 0 || text.compare(CString("G") + number) == 0 ||
           text.compare(CString("G-") + number) == 0;
}

bool isFirstGroupName(const CString& text)
{
    for (const char* name : {"1", "G1", "G-1", "MONO", "STEREO", "ALL CH", "MULTI"})
        if (text.compare(CString(name)) == 0) return true;
    return false;
}

} // namespace

void CAudioWrapper::updateRouting(CAudioParamSnapshot* record, CAudioParamChangeList* list)
{
    updateRoutingInfo(false, record, list);
}

void CAudioWrapper::updateRoutingInfo(bool force, CAudioParamSnapshot* changeSet, CAudioParamChangeList* changeList)
{
    std::lock_guard guard(m_routingMutex);
    if (force)
        m_layoutReported = true;
    else if (!m_layoutReported)
        return;
    if (!m_useRouting || !m_initialised) return;
    SRoutingLocks locks;
    if (!lockRoutingParams(locks) || !isAutomaticRouting()) return;
    writeAutomaticRouting(locks, {changeSet, changeList, 0});
}

bool CAudioWrapper::lockRoutingParams(SRoutingLocks& locks)
{
    struct SSlot
    {
        CAudioParam* param;
        uint32_t dataType;
    };
    SSlot slots[SRoutingLocks::kCount];
    int32_t slotCount = 0;
    slots[slotCount++] = {m_paramInChannelNames, kParamDataString};
    slots[slotCount++] = {m_paramGroupNames, kParamDataString};
    slots[slotCount++] = {m_paramInRouting, kParamDataFloat};
    slots[slotCount++] = {m_paramGrouping, kParamDataFloat};
    slots[slotCount++] = {m_paramOutRouting, kParamDataFloat};
    if (m_useMidSide) slots[slotCount++] = {m_paramMsPairs, kParamDataFloat};
    if (m_sidechainEnabled)
    {
        slots[slotCount++] = {m_paramSidechain, kParamDataFloat};
        slots[slotCount++] = {m_paramSidechainMute, kParamDataFloat};
    }
    // Taken in this fixed order, released in reverse (array elements are destroyed last first).
    for (int32_t i = 0; i < slotCount; ++i)
    {
        if (!slots[i].param) return false;
        locks.held[i].emplace(slots[i].param);
        if (!isParamReady(slots[i].param) || slots[i].param->values().dataType() != slots[i].dataType) return false;
    }
    return true;
}

bool CAudioWrapper::isAutomaticRouting()
{
    const int32_t n = m_internalChannelCount;
    if (m_useMidSide)
        for (int32_t ch = 0; ch < n; ++ch)
            if (elementInt(m_paramMsPairs, ch) != 0) return false;
    if (!isFirstGroupName(m_paramGroupNames->getStringValue(0, 0))) return false;
    for (int32_t g = 2; g <= kMaxGroups; ++g)
        if (!isGroupName(m_paramGroupNames->getStringValue(0, g - 1), g)) return false;
    int32_t scFirst = -1, scLast = -1, scCount = 0;
    if (m_sidechainEnabled)
    {
        for (int32_t ch = 0; ch < n; ++ch)
            if (elementInt(m_paramSidechainMute, ch) != 0)
            {
                if (scFirst < 0) scFirst = ch;
                scLast = ch;
                ++scCount;
            }
        if (scCount > 0)
        {
            if (scLast - scFirst + 1 != scCount || !m_labelsKnown) return false;
        }
        else
            for (int32_t ch = 0; ch < n; ++ch)
                if (elementInt(m_paramSidechain, ch) != ch) return false;
    }
    int32_t k = n;
    for (int32_t ch = 0; ch < n; ++ch)
        if (elementInt(m_paramInRouting, ch) == 0)
        {
            k = ch;
            break;
        }
    for (int32_t ch = 0; ch < n; ++ch)
    {
        const int32_t in = elementInt(m_paramInRouting, ch);
        if (in != (ch < k ? ch + 1 : 0)) return false;
        const int32_t out = elementInt(m_paramOutRouting, ch);
        const bool inSpan = scCount > 0 && ch >= scFirst && ch <= scLast;
        if (out != in && !(inSpan && out == 0)) return false;
        if (elementInt(m_paramGrouping, ch) != (ch < k ? 0 : ch / 2)) return false;
    }
    if (m_sidechainEnabled && scCount > 0)
    {
        const int32_t first = k - scCount;
        for (int32_t ch = 0; ch <= scLast; ++ch)
        {
            int32_t expected;
            if (ch >= first)
                expected = ch;
            else if (scCount == 1)
                expected = first;
            else
                expected = ch < scCount ? first + ch : ch;
            if (elementInt(m_paramSidechain, ch) != expected) return false;
        }
    }
    return true;
}

bool CAudioWrapper::isNameFromHost(const CString& name, int32_t channel) const
{
    if (channel < kMaxChannels && name.compare(m_labelNames[channel]) == 0) return true;
    const CAudioParamStorage& defaults = m_paramInChannelNames->defaults();
    const double* key = defaults.findElement(0, channel);
    return key ? name.compare(defaults.items().getString(CAudioParamData::keyOf(*key))) == 0 : name.isEmpty();
}

void CAudioWrapper::writeAutomaticRouting(SRoutingLocks& held, const SAudioParamChangeContext& context)
{
    auto& locks = held.held;
    const int32_t n = m_internalChannelCount;
    const int32_t m = m_mainLabels.count();
    if (m == 0) return;
    const int32_t s = m_sidechainLabels.count();
    const int32_t t = m + s;

    // A name the user typed stays; the others take the host's label.
    CArray<const CString*, 16> labels;
    for (const CString* label : m_mainLabels)
        labels.add(label);
    for (const CString* label : m_sidechainLabels)
        labels.add(label);
    CPtrArray<CString> kept;
    CArray<const CString*, 16> names;
    for (int32_t i = 0; i < t; ++i)
    {
        const CString current = m_paramInChannelNames->getStringValue(0, i);
        if (isNameFromHost(current, i))
        {
            names.add(labels[i]);
            if (i < kMaxChannels) m_labelNames[i] = *labels[i];
        }
        else
            names.add(kept.add(current));
    }
    setStringElements(m_paramInChannelNames, 0, names.data(), t, this, &*locks[0], context);

    CString groupNames[kMaxGroups];
    groupNames[0] = CString(m == 2 ? "STEREO" : (m == 1 ? "MONO" : "MULTI"));
    for (int32_t g = 2; g <= kMaxGroups; ++g)
        groupNames[g - 1] = CString("G-") + CString::fromInt(g);
    const CString* groupPointers[kMaxGroups];
    for (int32_t g = 0; g < kMaxGroups; ++g)
        groupPointers[g] = &groupNames[g];
    setStringElements(m_paramGroupNames, 0, groupPointers, kMaxGroups, this, &*locks[1], context);

    double values[kMaxChannels];
    for (int32_t ch = 0; ch < n; ++ch)
        values[ch] = ch < t ? double(ch + 1) : 0.0;
    setFloatElements(m_paramInRouting, 0, values, n, this, &*locks[2], context);

    int32_t spanFirst = 0, spanEnd = 0; // span = spanFirst .. spanEnd - 1
    if (m_sidechainEnabled)
    {
        const int32_t lockAt = m_useMidSide ? 6 : 5;
        double keys[kMaxChannels], mutes[kMaxChannels];
        if (m_labelsKnown && s > 0 && m < n)
        {
            spanFirst = m;
            spanEnd = std::min(t, n);
            const int32_t count = spanEnd - spanFirst;
            for (int32_t ch = 0; ch < n; ++ch)
            {
                if (ch < m)
                    keys[ch] = count == 1 ? m : (ch < count ? m + ch : ch);
                else
                    keys[ch] = ch < spanEnd ? ch : 0;
                mutes[ch] = ch >= spanFirst && ch < spanEnd ? 1.0 : 0.0;
            }
        }
        else
            for (int32_t ch = 0; ch < n; ++ch)
            {
                keys[ch] = ch;
                mutes[ch] = 0.0;
            }
        setFloatElements(m_paramSidechain, 0, keys, n, this, &*locks[lockAt], context);
        setFloatElements(m_paramSidechainMute, 0, mutes, n, this, &*locks[lockAt + 1], context);
    }

    for (int32_t ch = 0; ch < n; ++ch)
        values[ch] = ch >= t || (ch >= spanFirst && ch < spanEnd) ? 0.0 : double(ch + 1);
    setFloatElements(m_paramOutRouting, 0, values, n, this, &*locks[4], context);
    for (int32_t ch = 0; ch < n; ++ch)
        values[ch] = ch < t ? 0.0 : double(ch / 2);
    setFloatElements(m_paramGrouping, 0, values, n, this, &*locks[3], context);
}

} // namespace ulm

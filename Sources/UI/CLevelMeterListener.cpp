/*
 * Turns meter packets into per-channel and per-band levels for a parent view. init finds the owner
 * and subscribes to the exchange; attachOwner then supplies the index and channel lists that the
 * reports rely on. onVizPacket filters a packet, stores its peak and RMS under a display channel
 * and band, and has combineChannel and updateBands merge the active entries before the owner is
 * told. The has-data and active flags decide what takes part in a merge; expiry, group changes and
 * resets clear them. While frozen, packets, expiry and resets are ignored.
 */
#include "UI/CLevelMeterListener.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioVizData.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CLevelMeterListener";
const CString kValuesChanged("values-changed");
// Must stay equal to the literal bound in setupClass, because listenObject picks the handler by
// this event name.
const CString kChannelsListUpdate("audio-channels-list-update");

// Clears the flags of entries quiet for timeout seconds at time; true when that left none set and cleared one.
bool expire(CArray<uint8_t, 8>& flags, const CLevelMeterListener::CLevelList& times, double time, double timeout)
{
    // With a timeout of 0.35, an entry last fed at 10.0 is kept at 10.3 and cleared at 10.4.
    bool expired = false, left = false;
    for (int32_t i = 0; i < flags.count() && i < times.count(); ++i)
    {
        if (!flags[i])
            continue;
        if (time - times[i] >= timeout)
        {
            flags[i] = 0;
            expired = true;
        }
        else
            left = true;
    }
    // False when this call cleared nothing, so a caller reacts once as the last entry goes quiet
    // and not again on later ticks.
    return expired && !left;
}

// Grows list to at least n entries; new ones are 0.
void growTo(CLevelMeterListener::CLevelList& list, int32_t n)
{
    // A longer list is left alone, so a packet for a low band doesn't cut off the values of higher
    // bands.
    if (list.count() < n)
        list.setSize(n);
}

} // namespace

CObject* CLevelMeterListener::create()
{
    return new CLevelMeterListener;
}

// Each event name here is also passed to listenObject or a target in init, initChilds or
// attachOwner; renaming one means changing both places.
void CLevelMeterListener::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CLevelMeterListener, "audio-channels-list-update", onAudioChannelsListUpdate);
    ULM_BIND_EVENT(record, kUnit, CLevelMeterListener, "group-per-channel-list-update", onGroupPerChannelListUpdate);
    ULM_BIND_EVENT(record, kUnit, CLevelMeterListener, "update-timer", onUpdateTimer);
}

CLevelMeterListener::CLevelMeterListener() = default;

// Drops the targets only; the registration with the exchange is ended in detachFromParent.
CLevelMeterListener::~CLevelMeterListener()
{
    m_exchange.reset();
    m_groupSelector.reset();
    m_groupList.reset();
}

double CLevelMeterListener::toDb(double linear) noexcept
{
    return 8.685889638065037 * std::log(std::fabs(linear) + 1e-15);
}

double CLevelMeterListener::now() const
{
    return double(treeClockNanos(*this)) * 1e-9;
}

int32_t CLevelMeterListener::activeGroup()
{
    CParamGroupSelector* selector = m_groupSelector.resolve();
    return selector ? selector->getActiveGroup() : 0;
}

// ---- Set-up and tear-down

CError* CLevelMeterListener::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    CLevelMeterListenerOwner* owner = nullptr;
    if (CError* error = findObjectChecked(owner, CString("^")))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_owner = owner;
    m_groupSelector.init(this, CString(), CString(), nullptr, CString("group-selector"));

    m_bandCountLocked = false;
    m_ignoreAllChannelMeters = getAttrBool("is-ignore-all-channel-meters");
    m_rawMode = getAttrBool("is-raw-mode");
    m_initBandCount = std::clamp(getAttrInt("init-band-count"), 0, kMaxBands);
    m_vizName = getAttrString("viz-name");
    if (m_vizName.isEmpty())
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CLevelMeterListener_init_NoVizName Visual object name is not defined.");

    m_exchange.init(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
    if (CVizExchange* exchange = m_exchange.get())
    {
        // The subscription leaves the filters open; onVizPacket sorts out group, band and channel
        // itself, since those depend on the owner's current settings.
        const uint32_t any = uint32_t(CVizExchange::kAnyFilter);
        exchange->addVizListener(this, m_vizName, any, any, any);
        // Remembered so that detachFromParent removes the listener only if it was added.
        m_registered = true;
    }

    const double timeout = getAttrDouble("inactive-timeout");
    // An infinite or NaN timeout becomes 0, which turns expiry off.
    m_inactiveTimeout = std::isfinite(timeout) ? timeout : 0.0;
    // Without a timer, levels stay until a new packet, a group change or a reset replaces them.
    if (!(m_inactiveTimeout > 0.01))
        return nullptr;
    CAttributeMap attributes;
    attributes.getOrAdd("interval").setDouble(m_inactiveTimeout);
    CObject* timer = nullptr;
    if (CError* error = createChild(timer, getAttrString("interval-timer-tag"), CString("update-timer"), true,
                                    &attributes, nullptr))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_timer = timer;
    // Each tick arrives as the "update-timer" event, which setupClass binds to onUpdateTimer.
    listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
    return nullptr;
}

CError* CLevelMeterListener::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_groupList.init(this, CString(".group-per-channel-values"), CString("group-per-channel-list-update"), nullptr,
                     CString());
    m_groupList.addEventHandler(kValuesChanged, CString("group-per-channel-list-update"));
    return nullptr;
}

// Leaves the exchange first, under the name used to register, then the owner's list. With m_owner
// null and the index at -1, a handler that still runs afterwards has nobody to report to.
void CLevelMeterListener::detachFromParent()
{
    if (m_registered)
        if (CVizExchange* exchange = m_exchange.resolve())
            exchange->removeVizListener(this, m_vizName);
    m_registered = false;
    if (m_owner)
        m_owner->forgetListener(this);
    m_owner = nullptr;
    m_listenerIndex = -1;
    CObject::detachFromParent();
}

// Needs m_owner from init. The index and lists are stored before reset runs, because reset sizes
// the channels from the list and reports under the index.
void CLevelMeterListener::attachOwner(int32_t index, CValueList* channels, CValueList* inLabels)
{
    m_listenerIndex = index;
    m_channelList = channels;
    m_inLabelsList = inLabels;
    // Both lists raise the same event, so a change in either one ends in onAudioChannelsListUpdate
    // and a full reset.
    if (channels)
        listenObject(channels->getFullName(), kValuesChanged, kChannelsListUpdate);
    if (inLabels)
        listenObject(inLabels->getFullName(), kValuesChanged, kChannelsListUpdate);
    // With no lists and no initial bands there is nothing to size yet; the first packet creates
    // the channels and bands.
    if (channels || inLabels || m_initBandCount >= 1)
        reset();
}

// ---- Packets

bool CLevelMeterListener::matchesChannel(int32_t c, uint32_t audioChannel) const
{
    if (!m_channelList)
        return uint32_t(c) == audioChannel;
    const CPtrArray<CString>& values = m_channelList->getValues();
    if (c >= values.count())
        return false;
    // The key: one character of code 49 + the audio channel ("1" for channel 0).
    const CString& text = *values[c];
    // For example, the key "3" has code 51, and 51 - 49 = 2, so it shows audio channel 2. The
    // 64-bit sum can't wrap for a huge channel number.
    return text.length() == 1 && uint64_t(text.at(0)) == 49u + uint64_t(audioChannel);
}

// Runs the filters from cheap to specific, then stores, merges and reports. At most one display
// channel takes a packet.
void CLevelMeterListener::onVizPacket(const CString& sourceName, const CAudioVizData& packet)
{
    if (m_frozen || sourceName != m_vizName || packet.type != CAudioVizData::kTypeMeter)
        return;
    const auto* meter = dynamic_cast<const CAudioVizDataMeter*>(&packet);
    if (!meter)
        return;
    // A packet of another group passes only if the owner shows all channels and this listener
    // doesn't ignore such meters. Widening to 64 bits keeps a negative group from matching a large
    // unsigned one.
    if (int64_t(packet.group) != int64_t(activeGroup()))
        if (m_ignoreAllChannelMeters || !m_owner || !m_owner->isAlwaysShowAllChannels())
            return;

    int32_t band = 0;
    // With acceptSingleBand at 3, a packet of band 3 goes on with band still 0, and packets of
    // other bands are dropped.
    if (m_owner && m_owner->acceptSingleBand >= 0)
    {
        if (packet.band != uint32_t(m_owner->acceptSingleBand))
            return;
    }
    else if (packet.band < uint32_t(kMaxBands))
        band = int32_t(packet.band);
    else
        return;

    // With a list, the list sets the channel count. Without one the count only grows: audio
    // channel 5 on a two-channel listener makes it 6, and a later packet for channel 0 leaves it
    // at 6.
    int32_t n = 0;
    if (m_channelList)
        n = std::min(m_channelList->getCount(), kMaxChannels);
    else if (packet.channel < uint32_t(kMaxChannels))
        n = std::max(int32_t(packet.channel) + 1, getChannelCount());
    else
        return;
    setChannelCount(n);

    const double time = now();
    for (int32_t c = 0; c < n; ++c)
    {
        if (!matchesChannel(c, packet.channel))
            continue;
        // Raw mode passes the two values straight on and stores nothing, so no flags are set and
        // nothing is combined.
        if (m_rawMode)
        {
            if (m_owner && m_listenerIndex >= 0)
                m_owner->onListenerRawData(m_listenerIndex, c, packet.time, meter->value1, meter->value2);
            return;
        }
        growTo(*m_channelBandPeaks[c], band + 1);
        growTo(*m_channelBandRms[c], band + 1);
        if (band >= getBandCount())
        {
            // A locked band count refuses a new band; the value is not stored and the band arrays
            // keep their size.
            if (m_bandCountLocked)
                continue;
            setBandCount(band + 1, false);
        }
        (*m_channelBandPeaks[c])[band] = meter->value2;
        (*m_channelBandRms[c])[band] = meter->value1;
        // The changed mark and the flags below have to be set before the merges, as combineChannel
        // skips channels without data and inactive bands, and updateBands visits marked bands
        // only.
        markBandChanged(band);
        m_channelHasData[c] = 1;
        m_channelTime[c] = time;
        m_bandActive[band] = 1;
        m_bandTime[band] = time;

        double peak = kFloor, rms = kFloor;
        if (combineChannel(c, peak, rms))
        {
            // Merging is done on linear values; the conversion to dB comes last and is left out
            // for raw-data owners.
            const bool raw = m_owner && m_owner->isRawData();
            m_channelPeak[c] = raw ? peak : toDb(peak);
            m_channelRms[c] = raw ? rms : toDb(rms);
            if (m_owner && m_listenerIndex >= 0)
                m_owner->onListenerLevels(m_listenerIndex, c, packet.time);
        }
        if (m_owner && m_listenerIndex >= 0)
        {
            updateBands(packet.time);
            reportChannelsUpdate();
        }
        return;
    }
}

// Called from functions that return no error, so a failure is logged and released here. The caller
// must have checked m_owner.
void CLevelMeterListener::reportChannelsUpdate()
{
    if (CError* error = m_owner->onListenerChannelsUpdate())
    {
        CError::log(error);
        CError::release(error);
    }
}

// ---- Combination

void CLevelMeterListener::markBandChanged(int32_t band)
{
    if (band < 0)
        return;
    if (band < m_bandChanged.count())
    {
        m_bandChanged[band] = 1;
        return;
    }
    // Entries skipped over are marked too: with 2 entries, marking band 4 sets 2, 3 and 4.
    const int32_t from = m_bandChanged.count();
    m_bandChanged.setSize(band + 1);
    for (int32_t b = from; b <= band; ++b)
        m_bandChanged[b] = 1;
}

// Recombines the marked bands across channels and stores the linear results.
void CLevelMeterListener::updateBands(double time)
{
    const int32_t n = std::min(getBandCount(), m_bandChanged.count());
    for (int32_t b = 0; b < n; ++b)
    {
        if (!m_bandChanged[b])
            continue;
        double peak = kFloor, rms = kFloor;
        // A band that can't be combined keeps its mark, so it is tried again on the next call.
        if (!combineBand(b, peak, rms))
            continue;
        m_bandPeak[b] = peak;
        m_bandRms[b] = rms;
        m_bandChanged[b] = 0;
        if (m_owner && m_listenerIndex >= 0)
            m_owner->onListenerUpdate(m_listenerIndex, b, time);
    }
}

// Merges one channel across its active bands. The list lengths can differ from the band count, as
// growTo lengthens them one channel at a time, hence the smallest of the three counts.
bool CLevelMeterListener::combineChannel(int32_t channel, double& peak, double& rms) const
{
    peak = rms = kFloor;
    if (channel < 0 || channel >= m_channelHasData.count() || !m_channelHasData[channel])
        return false;
    const CLevelList& peaks = *m_channelBandPeaks[channel];
    const CLevelList& values = *m_channelBandRms[channel];
    CLevelList peakList, rmsList;
    const int32_t n = std::min({peaks.count(), values.count(), getBandCount()});
    for (int32_t b = 0; b < n; ++b)
        if (m_bandActive[b])
        {
            peakList.add(peaks[b]);
            rmsList.add(values[b]);
        }
    return combineLists(peakList, rmsList, peak, rms);
}

bool CLevelMeterListener::combineBand(int32_t band, double& peak, double& rms) const
{
    peak = rms = kFloor;
    if (band < 0 || band >= getBandCount() || !m_bandActive[band])
        return false;
    CLevelList peakList, rmsList;
    for (int32_t c = 0; c < m_channelBandPeaks.count(); ++c)
    {
        const CLevelList& peaks = *m_channelBandPeaks[c];
        const CLevelList& values = *m_channelBandRms[c];
        // A channel that never received this band has a shorter list and is left out, rather than
        // counted as 0, which would pull down an average or minimum.
        if (peaks.count() <= band || values.count() <= band || c >= m_channelHasData.count() || !m_channelHasData[c])
            continue;
        peakList.add(peaks[band]);
        rmsList.add(values[band]);
    }
    return combineLists(peakList, rmsList, peak, rms);
}

bool CLevelMeterListener::combineLists(const CLevelList& peaks, const CLevelList& values, double& peak,
                                       double& rms) const
{
    // Without an owner, peaks take the maximum and RMS values the sum, the same as the owner's
    // default modes.
    const int32_t peakMode = m_owner ? m_owner->comboModePeak : kComboMax;
    const int32_t mode = m_owner ? m_owner->comboMode : kComboSum;
    if (!combineValues(peaks, peak, peakMode))
        return false;
    return combineValues(values, rms, mode);
}

// For the values 3 and 4 the sum is 7, the average 3.5, the maximum 4, the minimum 3 and the RMS
// sqrt(25 / 2), about 3.54. An empty list returns early, which also keeps the divisions by n from
// dividing by 0.
bool CLevelMeterListener::combineValues(const CLevelList& values, double& out, int32_t mode)
{
    out = kFloor;
    const int32_t n = values.count();
    if (n == 0)
        return false;
    double v = 0.0;
    switch (mode)
    {
    case kComboSum:
    case kComboAvg:
        for (double x : values)
            v += x;
        if (mode == kComboAvg)
            v /= n;
        break;
    case kComboMax:
        v = -1e15;
        for (double x : values)
            v = std::max(v, x);
        break;
    case kComboMin:
        v = 1e15;
        for (double x : values)
            v = std::min(v, x);
        break;
    case kComboRms:
        for (double x : values)
            v += x * x;
        v = std::sqrt(v / n);
        break;
    // Leaves before out is written, so it still holds the floor.
    default: return false;
    }
    out = v;
    return true;
}

// ---- Counts, levels and state

bool CLevelMeterListener::setChannelCount(int32_t n)
{
    n = std::clamp(n, 0, kMaxChannels);
    // Read before the resizing, because getChannelCount takes its answer from m_channelRms.
    const int32_t old = getChannelCount();
    if (n == old)
        return false;
    // All per-channel arrays change length together, since other methods index them by one shared
    // count.
    m_channelHasData.setSize(n);
    m_channelTime.setSize(n);
    m_channelPeak.setSize(n);
    m_channelRms.setSize(n);
    for (CPtrArray<CLevelList>* lists : {&m_channelBandPeaks, &m_channelBandRms})
    {
        while (lists->count() > n)
            lists->removeAt(lists->count() - 1);
        while (lists->count() < n)
            lists->addNew();
    }
    // Channels that existed before keep their levels. A new one needs no time stamp, as expire
    // skips entries whose flag is 0.
    for (int32_t c = old; c < n; ++c)
    {
        m_channelHasData[c] = 0;
        m_channelPeak[c] = kFloorDb;
        m_channelRms[c] = kFloorDb;
    }
    if (m_owner)
    {
        // Told after the arrays have their new size, so the owner can read them from inside the
        // call.
        m_owner->channelsChanged = true;
        m_owner->onListenerChannelCountChanged(m_listenerIndex);
    }
    return true;
}

void CLevelMeterListener::setBandCount(int32_t n, bool fixed)
{
    n = std::clamp(n, 0, kMaxBands);
    const int32_t old = getBandCount();
    if (n != old)
    {
        m_bandActive.setSize(n);
        m_bandTime.setSize(n);
        m_bandPeak.setSize(n);
        m_bandRms.setSize(n);
        for (int32_t b = old; b < n; ++b)
        {
            m_bandActive[b] = 0;
            m_bandPeak[b] = kFloor;
            m_bandRms[b] = kFloor;
        }
    }
    // Sized on its own because markBandChanged can make this array longer than the band count.
    const int32_t changed = m_bandChanged.count();
    if (n > changed)
    {
        m_bandChanged.setSize(n);
        for (int32_t b = changed; b < n; ++b)
            m_bandChanged[b] = 1;
    }
    else if (n < changed)
        m_bandChanged.setSize(n);
    if (fixed)
    {
        m_initBandCount = n;
        m_bandCountLocked = true;
    }
    // Set even if the count stayed the same, so the view may lay out again without a real change.
    if (m_owner)
        m_owner->channelsChanged = true;
}

// Leaves the channel flags and the stored channel levels alone; reset clears the flags itself.
void CLevelMeterListener::clearLevels()
{
    for (int32_t b = 0; b < getBandCount(); ++b)
    {
        m_bandPeak[b] = kFloor;
        m_bandRms[b] = kFloor;
        m_bandActive[b] = 0;
        if (b < m_bandChanged.count())
            m_bandChanged[b] = 0;
    }
    for (CPtrArray<CLevelList>* lists : {&m_channelBandPeaks, &m_channelBandRms})
        for (CLevelList* list : *lists)
            list->setSize(0);
}

void CLevelMeterListener::reset()
{
    if (m_frozen)
        return;
    // Unlocking lets later packets add bands beyond m_initBandCount again.
    m_bandCountLocked = false;
    for (uint8_t& active : m_bandActive)
        active = 0;
    // Flags go down before the resize, so an owner called from setChannelCount sees no channel
    // with old data.
    for (uint8_t& hasData : m_channelHasData)
        hasData = 0;
    if (m_channelList)
        setChannelCount(m_channelList->getCount());
    setBandCount(m_initBandCount, false);
    clearLevels();
    if (!m_owner || m_listenerIndex < 0)
        return;
    if (m_rawMode)
    {
        // Channel -1 stands for all channels; raw owners get this one report in place of the three
        // below.
        m_owner->onListenerRawData(m_listenerIndex, -1, 0.0, 0.0, 0.0);
        return;
    }
    m_owner->onListenerLevels(m_listenerIndex, -1, 0.0);
    m_owner->onListenerUpdate(m_listenerIndex, -1, -1.0);
    reportChannelsUpdate();
}

// A channel whose flag was cleared still puts its last stored level into out, so callers must go
// by the result.
bool CLevelMeterListener::getChannelLevel(int32_t channel, bool peak, double& out) const
{
    out = kFloorDb;
    if (channel < 0 || channel >= getChannelCount())
        return false;
    out = peak ? m_channelPeak[channel] : m_channelRms[channel];
    return m_channelHasData[channel] != 0;
}

// The mode here is a sign, not an EComboMode code. Stored levels are averaged as they are: -10 and
// -20 dB give -15 dB.
double CLevelMeterListener::getCombinedLevel(bool peak, int32_t mode) const
{
    const CLevelList& levels = peak ? m_channelPeak : m_channelRms;
    double v = mode == 0 ? 0.0 : mode > 0 ? kFloorDb : -kFloorDb;
    int32_t count = 0;
    for (int32_t c = 0; c < getChannelCount(); ++c)
    {
        if (!m_channelHasData[c])
            continue;
        ++count;
        if (mode == 0)
            v += levels[c];
        else if (mode > 0)
            v = std::max(v, levels[c]);
        else
            v = std::min(v, levels[c]);
    }
    if (count == 0)
        return kFloorDb;
    return mode == 0 ? v / count : v;
}

void CLevelMeterListener::setFrozen(bool frozen)
{
    if (frozen == m_frozen)
        return;
    // Must change before reset, which returns at once while the listener is frozen.
    m_frozen = frozen;
    if (!frozen)
        reset();
}

// ---- Handlers

CError* CLevelMeterListener::onAudioChannelsListUpdate()
{
    reset();
    return nullptr;
}

CError* CLevelMeterListener::onGroupPerChannelListUpdate()
{
    CValueList* list = m_groupList.resolve();
    if (!list)
        return nullptr;
    m_groupPerChannel.clear();
    for (const CString* text : list->getValues())
    {
        // Text that isn't a number becomes -1 and is dropped along with negative groups.
        const int32_t group = text->toInt(-1);
        if (group >= 0)
            m_groupPerChannel.add(group);
    }
    if (m_owner)
        m_owner->onListenerGroupUpdate();
    // When all channels are shown whatever their group, their data stays valid and no flag is
    // cleared.
    if (!m_ignoreAllChannelMeters && m_owner && m_owner->isAlwaysShowAllChannels())
        return nullptr;
    // Drops the data of channels outside the active group: groups 0, 1, 0 with group 0 active
    // clear channel 1.
    const int32_t active = activeGroup();
    bool cleared = false;
    for (int32_t k = 0; k < m_groupPerChannel.count(); ++k)
    {
        if (m_groupPerChannel[k] == active)
            continue;
        cleared = true;
        if (k < m_channelHasData.count())
            m_channelHasData[k] = 0;
    }
    if (cleared && m_owner && m_listenerIndex >= 0)
        m_owner->onListenerUpdate(m_listenerIndex, -1, 0.0);
    return nullptr;
}

// Expiry is checked on ticks only, so a quiet entry can outlast the timeout until the next one.
CError* CLevelMeterListener::onUpdateTimer()
{
    // Frozen levels stay as they were: no packet refreshes them, so none may expire before the unfreeze.
    if (m_frozen || m_inactiveTimeout < 0.01)
        return nullptr;
    CVizExchange* exchange = m_exchange.resolve();
    // While the exchange is stopped no packets are due, so levels are held rather than expired.
    if (!exchange || !exchange->isRunning())
        return nullptr;
    const double time = now();

    // expire comes first in the condition because it must clear old flags even when there is no
    // owner to tell.
    if (expire(m_bandActive, m_bandTime, time, m_inactiveTimeout) && m_owner && m_listenerIndex >= 0)
    {
        m_owner->onListenerUpdate(m_listenerIndex, -1, -1.0);
        if (CError* error = m_owner->onListenerChannelsUpdate())
            return ULM_ERROR_PASS(error, kUnit, getFullName());
    }

    // Single channels just lose their flag; the full reset waits until the last one has gone
    // quiet.
    if (expire(m_channelHasData, m_channelTime, time, m_inactiveTimeout))
        reset();
    return nullptr;
}

} // namespace ulm

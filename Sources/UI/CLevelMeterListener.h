// "ui:level-meter-listener": the non-visual child through which a meter view receives levels. It subscribes by
// "viz-name" to the exchange "ui.viz-exchange", keeps the last peak and RMS (linear) of every display channel
// and band, combines them with its owner's modes and reports to its parent, which implements
// CLevelMeterListenerOwner (declared in CLevelMeterListenerOwner.h).
//
//     <ui:level-meter-listener name="level-meter-listener" viz-name="plugin.modMain.modMeterOut"
//         inactive-timeout="0.35" init-band-count="1" interval-timer-tag="ui:interval-timer"
//         group-selector="ui.groupsel" is-ignore-all-channel-meters="false">
//       <ui:value-list name="group-per-channel-values" mode="audio-routing-labels"
//           routing-label-mode="active-group-per-channel"/>
//     </ui:level-meter-listener>
//
// Levels: dB(x) = 8.685889638065037 ln(|x| + 1e-15); a channel or band without data is linear 0 (-300 dB).
// Channel levels are kept in dB unless the owner takes raw data. With "inactive-timeout" above 0.01 a
// "ui:interval-timer" child ("update-timer", from "interval-timer-tag") expires channels and bands that got
// nothing for that long. Times are seconds on the tree's clock.
//
// Packets come from the audio side: their channel and band index are bounded (kMaxChannels, kMaxBands) so that
// an odd packet cannot grow the arrays without end. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CVizExchange.h"

namespace ulm {

class CLevelMeterListenerOwner;
class CParamGroupSelector;
class CValueList;

class CLevelMeterListener : public CObject, public CVizListener
{
public:
    using CObject::operator new;
    using CObject::operator delete;

    using CLevelList = CArray<double, 8>;

    static constexpr double kFloor = 0.0;
    static constexpr double kFloorDb = -300.0;
    // Packets of a higher channel or band index are dropped.
    static constexpr int32_t kMaxChannels = 1024;
    static constexpr int32_t kMaxBands = 1024;

    enum EComboMode : int32_t
    {
        kComboSum = 0,
        kComboMax = 1,
        kComboMin = 2,
        kComboAvg = 3,
        kComboRms = 4,
    };

    static CObject* create();
    static void setupClass(CClassRecord& record);

    CLevelMeterListener();
    ~CLevelMeterListener() override;

    // The owner "^", the attributes, the registration with the exchange and the expiry timer.
    [[nodiscard]] CError* init() override;
    // Follows the "values-changed" of the child ".group-per-channel-values".
    [[nodiscard]] CError* initChilds() override;
    // Ends the registration with the exchange and leaves the owner's list.
    void detachFromParent() override;

    // Clears the levels and reports the reset; nothing while frozen.
    void reset() override;
    void onVizPacket(const CString& sourceName, const CAudioVizData& packet) override;

    // Handlers: "audio-channels-list-update", "group-per-channel-list-update", "update-timer".
    [[nodiscard]] virtual CError* onAudioChannelsListUpdate();
    [[nodiscard]] virtual CError* onGroupPerChannelListUpdate();
    [[nodiscard]] virtual CError* onUpdateTimer();

    // Resizes the per-channel data; true when n differed.
    bool setChannelCount(int32_t n);
    // Resizes the per-band data; fixed makes n the band count of every later reset and locks the count until
    // the next reset.
    void setBandCount(int32_t n, bool fixed);
    // Every band back to the floor, every channel's band lists emptied.
    void clearLevels();
    // The stored peak or RMS of a channel (dB, or linear for raw-data owners); false without data. A channel
    // outside 0 .. channel count - 1 gives -300 and false.
    bool getChannelLevel(int32_t channel, bool peak, double& out) const;
    // The stored levels of every channel with data: mode 0 the mean, above 0 the maximum, below 0 the minimum;
    // -300 without data.
    double getCombinedLevel(bool peak, int32_t mode) const;
    // Unfreezing resets.
    void setFrozen(bool frozen);
    // Called once by the owner's init: the listener's index and the owner view's channel lists.
    void attachOwner(int32_t index, CValueList* channels, CValueList* inLabels);

    void updateBands(double time);
    void markBandChanged(int32_t band);
    bool combineChannel(int32_t channel, double& peak, double& rms) const;
    bool combineBand(int32_t band, double& peak, double& rms) const;
    // sum, max, min, avg or rms of values; the floor and false for an empty list or an unknown mode.
    static bool combineValues(const CLevelList& values, double& out, int32_t mode);
    static double toDb(double linear) noexcept;

    // What the owner views read.
    int32_t getBandCount() const noexcept { return m_bandRms.count(); }
    int32_t getChannelCount() const noexcept { return m_channelRms.count(); }
    int32_t getListenerIndex() const noexcept { return m_listenerIndex; }
    int32_t getInitBandCount() const noexcept { return m_initBandCount; }
    bool isFrozen() const noexcept { return m_frozen; }
    bool isBandCountLocked() const noexcept { return m_bandCountLocked; }
    bool isRawMode() const noexcept { return m_rawMode; }
    const CString& getVizName() const noexcept { return m_vizName; }
    CObject* getTimer() const noexcept { return m_timer; }
    CLevelMeterListenerOwner* getOwner() const noexcept { return m_owner; }
    const CArray<uint8_t, 8>& getBandActive() const noexcept { return m_bandActive; }
    const CArray<uint8_t, 8>& getBandChanged() const noexcept { return m_bandChanged; }
    const CLevelList& getBandPeak() const noexcept { return m_bandPeak; }
    const CLevelList& getBandRms() const noexcept { return m_bandRms; }
    const CArray<uint8_t, 8>& getChannelHasData() const noexcept { return m_channelHasData; }
    const CLevelList& getChannelPeak() const noexcept { return m_channelPeak; }
    const CLevelList& getChannelRms() const noexcept { return m_channelRms; }
    const CPtrArray<CLevelList>& getChannelBandPeaks() const noexcept { return m_channelBandPeaks; }
    const CArray<int32_t, 8>& getGroupPerChannel() const noexcept { return m_groupPerChannel; }
    // The owner's channel list and input channel labels; null without channel routing.
    CValueList* getChannelList() const noexcept { return m_channelList; }
    CValueList* getInLabelsList() const noexcept { return m_inLabelsList; }

private:
    // Seconds on the tree's clock.
    double now() const;
    // The group selector's active group; 0 without one.
    int32_t activeGroup();
    // Whether display channel c shows audio channel: by the channel list's key, or the same index.
    bool matchesChannel(int32_t c, uint32_t audioChannel) const;
    void reportChannelsUpdate();
    // Peaks with the owner's peak mode, then (only when that succeeds) values with its value mode.
    bool combineLists(const CLevelList& peaks, const CLevelList& values, double& peak, double& rms) const;

    CValueList* m_channelList = nullptr;  // not owned
    CValueList* m_inLabelsList = nullptr; // not owned
    CArray<uint8_t, 8> m_bandActive;
    CLevelList m_bandTime;
    CLevelList m_bandPeak;
    CLevelList m_bandRms;
    CArray<uint8_t, 8> m_channelHasData;
    CLevelList m_channelTime;
    CPtrArray<CLevelList> m_channelBandPeaks;
    CPtrArray<CLevelList> m_channelBandRms;
    CArray<int32_t, 8> m_groupPerChannel;
    CTarget<CValueList*> m_groupList;
    double m_inactiveTimeout = 0.0;
    int32_t m_initBandCount = 0;
    CArray<uint8_t, 8> m_bandChanged;
    bool m_frozen = false;
    bool m_ignoreAllChannelMeters = false;
    bool m_bandCountLocked = false;
    bool m_rawMode = false;
    int32_t m_listenerIndex = -1;
    CLevelMeterListenerOwner* m_owner = nullptr; // the parent
    CTarget<CParamGroupSelector*> m_groupSelector;
    CLevelList m_channelPeak;
    CObject* m_timer = nullptr; // a child
    CLevelList m_channelRms;
    CTarget<CVizExchange*> m_exchange;
    CString m_vizName;
    bool m_registered = false;
};

} // namespace ulm

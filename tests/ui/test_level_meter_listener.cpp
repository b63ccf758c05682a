// The level-meter listener on a recording owner: set-up and its errors, the combination table, the intake of
// packets (channel keys, counts, bands, single band, raw mode, groups, freezing), the group list, expiry on the
// fixture's clock and the registration with the exchange.
#include <gtest/gtest.h>

#include <cmath>

#include "UI/CIntervalTimer.h"
#include "level_meter_test_support.h"

using namespace metertest;

namespace {

// Feeds packets to one listener whose owner writes down each report it gets, then compares those
// lines and the listener's stored levels. openOne loads the tree and empties the record, send
// delivers a packet, and the owner's take returns the lines gathered since the last call and
// clears them, so a test must take what it does not want to see later. Time moves only through
// advance, and expiry is run by calling onUpdateTimer directly. The inactive timeout of 0.35 s is
// what the times in the expiry tests are measured against.
struct LevelMeterListener : MeterFixture
{
    // "ui.owner" with one listener "l" (settings attrs) and the group list below it.
    CLevelMeterListener* openOne(Node::Attrs ownerAttrs = {}, Node::Attrs listenerAttrs = {},
                                 const char* groupIndex = "0")
    {
        Node::Attrs attrs = {{"combo-mode", "max"}, {"combo-mode-peak", "max"}};
        // Appended, not merged: passing a combo mode here would leave two entries of the same
        // name.
        attrs.insert(attrs.end(), ownerAttrs.begin(), ownerAttrs.end());
        open({Node{"test:level-meter-owner", "owner", attrs, {listenerNode("l", listenerAttrs, {groupListNode()})}}},
             {}, groupIndex);
        owner = find<CRecordingOwner>("ui.owner");
        listener = find<CLevelMeterListener>("ui.owner.l");
        // Drops the reports made while loading, so each test starts from an empty record. The
        // owner is null if loading failed; the caller's ASSERT on the listener then stops the
        // test.
        if (owner) owner->take();
        return listener;
    }
    void send(const Packet& p, const char* source = kSource) { feed(*listener, p, source); }
    // False for a channel that is silent or cleared and also for an index beyond the channel
    // count, so it may be asked about channels that do not exist.
    bool hasData(int32_t c) const
    {
        double v = 0;
        return listener->getChannelLevel(c, false, v);
    }

    CRecordingOwner* owner = nullptr;
    CLevelMeterListener* listener = nullptr;
};

// The lines a reset produces, in this order. In the first, -1 stands where a packet's report has
// its display channel.
const Lines kResetReports = {"levels 0 -1 0", "update 0 -1 -1", "channels"};

TEST(LevelMeterCombination, ModesAndTheFloor)
{
    CLevelMeterListener::CLevelList values;
    values.add(1.0);
    values.add(0.0);
    // One result per mode for the values 1 and 0: the lowest in mode 2, the mean 0.5 in mode 3 and
    // the root of the mean square, sqrt(1/2), in mode 4.
    const double expected[] = {1.0, 1.0, 0.0, 0.5, std::sqrt(0.5)};
    for (int32_t mode = 0; mode < 5; ++mode)
    {
        // Starts at a value no mode can produce, which shows that the call writes its result.
        double v = -1;
        EXPECT_TRUE(CLevelMeterListener::combineValues(values, v, mode)) << mode;
        EXPECT_DOUBLE_EQ(v, expected[mode]) << mode;
    }
    double v = -1;
    // With nothing to combine the call returns false and still sets the output to 0.
    EXPECT_FALSE(CLevelMeterListener::combineValues(CLevelMeterListener::CLevelList(), v, 0));
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(CLevelMeterListener::toDb(0.0), -300.0);
    EXPECT_NEAR(CLevelMeterListener::toDb(0.5), -6.0206, 1e-4);

    // A listener without an owner or a tree must answer with the floor of -300 dB. It is ended
    // through destroy, not delete.
    auto* alone = new CLevelMeterListener;
    for (int32_t mode : {-1, 0, 1})
        for (bool peak : {false, true})
            EXPECT_EQ(alone->getCombinedLevel(peak, mode), -300.0);
    EXPECT_FALSE(alone->getChannelLevel(-1, true, v));
    // A failed query writes the floor as well; v held 0 until this call.
    EXPECT_EQ(v, -300.0);
    EXPECT_FALSE(alone->getChannelLevel(0, true, v));
    alone->destroy();
}

TEST_F(LevelMeterListener, SetUpAndItsErrors)
{
    ASSERT_NE(openOne(), nullptr);
    // Attaching reset it: the init band count, no channels, a timer at the timeout.
    EXPECT_EQ(listener->getListenerIndex(), 0);
    EXPECT_EQ(listener->getBandCount(), 1);
    EXPECT_EQ(listener->getChannelCount(), 0);
    auto* timer = dynamic_cast<ulm::CIntervalTimer*>(listener->getTimer());
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(ulm_test::text8(timer->getName()), "update-timer");
    EXPECT_NEAR(timer->getInterval(), 0.35, 1e-9);
    EXPECT_NE(exchange()->getSources().findValue(CString(kSource)), nullptr);
    // Going away ends the registration.
    find("ui.owner")->destroy();
    // The source's entry goes with its last listener. The pointers from openOne are dead from here
    // until the next call sets them.
    EXPECT_EQ(exchange()->getSources().findValue(CString(kSource)), nullptr);

    // With so short a timeout no timer is made.
    ASSERT_NE(openOne({}, {{"inactive-timeout", "0.01"}}), nullptr);
    EXPECT_EQ(listener->getTimer(), nullptr);

    const Node::Attrs modes = {{"combo-mode", "sum"}, {"combo-mode-peak", "max"}};
    struct Case
    {
        Node node;
        std::string error;
    };
    // The last two rows have no listener at all: their errors come from the owner reading its own
    // modes. The second gives the listener a parent that is not a level-meter owner.
    const Case cases[] = {
        {Node{"test:level-meter-owner", "o", modes, {listenerNode("l", {{"viz-name", ""}})}},
         "Visual object name is not defined."},
        {Node{"core:object", "o", {}, {listenerNode("l")}}, "Incompatible type of object"},
        {Node{"test:level-meter-owner", "o", modes, {listenerNode("l", {{"interval-timer-tag", "ui:no-timer"}})}},
         "Run-time template 'ui:no-timer' does not exist."},
        {Node{"test:level-meter-owner", "o", {{"combo-mode", "RMS"}, {"combo-mode-peak", "max"}}},
         "Invalid combo mode."},
        {Node{"test:level-meter-owner", "o", {{"combo-mode", "rms"}}}, "Invalid peak combo mode."},
    };
    for (const Case& c : cases)
    {
        // The default timer template is always present, so the row with "ui:no-timer" fails
        // because of the tag it asks for.
        const std::string error = loadError(
            {Node{"template", "ui:interval-timer", {{"interval", "1.0"}}, {}, 1, "ui:interval-timer"}, c.node});
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST_F(LevelMeterListener, ChannelKeysAndCounts)
{
    // Keys of audio channels 2 and 0: channel 0 shows on display channel 1, channel 1 nowhere.
    ASSERT_NE(openOne({{"use-channel-routing", "true"}, {"audio-channels-list", "ui.channels"}}), nullptr);
    setList("ui.channels", {"3", "1"});
    // A new list sets the channel count and resets the listener, even before any packet has come.
    EXPECT_EQ(owner->take(), (Lines{"count 0", "levels 0 -1 0", "update 0 -1 -1", "channels"}));
    send({1, 0.5, 0.5});
    EXPECT_FALSE(hasData(0));
    EXPECT_FALSE(hasData(1));
    EXPECT_EQ(owner->take(), Lines{});
    // Key 1 stands second in the list, so audio channel 0 reports as display channel 1, with the
    // packet's time 2.5.
    send({0, 0.5, 0.25, 0, 0, 2.5});
    EXPECT_FALSE(hasData(0));
    EXPECT_TRUE(hasData(1));
    EXPECT_EQ(owner->take(), (Lines{"levels 0 1 2.5", "update 0 0 2.5", "channels"}));
    double v = 0;
    listener->getChannelLevel(1, true, v);
    EXPECT_EQ(v, CLevelMeterListener::toDb(0.25));
    // Key 3 comes first in the list, which puts audio channel 2 on display channel 0.
    send({2, 1.0, 1.0});
    EXPECT_TRUE(hasData(0));
    EXPECT_EQ(listener->getChannelCount(), 2);

    // Without a list the first packet of channel 5 makes six channels, 0-4 without data.
    ASSERT_NE(openOne(), nullptr);
    send({5, 0.5, 0.5});
    EXPECT_EQ(listener->getChannelCount(), 6);
    for (int32_t c = 0; c < 5; ++c)
        EXPECT_FALSE(hasData(c)) << c;
    EXPECT_TRUE(hasData(5));
    // Channels far beyond any layout are dropped.
    send({uint32_t(CLevelMeterListener::kMaxChannels), 0.5, 0.5});
    EXPECT_EQ(listener->getChannelCount(), 6);
}

TEST_F(LevelMeterListener, BandsGrowUnlessLocked)
{
    ASSERT_NE(openOne(), nullptr);
    // Band 3 is the fourth band, so one packet raises the count from 1 to 4 while bands 0 to 2
    // stay inactive.
    send({0, 0.5, 0.5, 3});
    EXPECT_EQ(listener->getBandCount(), 4);
    const auto& active = listener->getBandActive();
    EXPECT_EQ((std::vector<int>{active[0], active[1], active[2], active[3]}), (std::vector<int>{0, 0, 0, 1}));
    // Bands 1 and 2 wait for data with their flags set; band 3 was combined.
    const auto& changed = listener->getBandChanged();
    EXPECT_EQ((std::vector<int>{changed[1], changed[2], changed[3]}), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(listener->getBandRms()[3], 0.5);

    // Locked at 2: a band-3 packet stores nothing and reports nothing, the band lists still grow.
    ASSERT_NE(openOne(), nullptr);
    listener->setBandCount(2, true);
    owner->take();
    send({0, 0.5, 0.5, 3});
    // The channel count is reported although the packet's levels are not kept: the channel is
    // added before the band is turned away.
    EXPECT_EQ(owner->take(), (Lines{"count 0"}));
    EXPECT_FALSE(hasData(0));
    EXPECT_EQ(listener->getBandCount(), 2);
    EXPECT_EQ(listener->getChannelBandPeaks()[0]->count(), 4);
    // A reset unlocks and returns to the fixed count.
    listener->reset();
    EXPECT_FALSE(listener->isBandCountLocked());
    EXPECT_EQ(listener->getBandCount(), 2);
    // The same packet that was refused under the lock now raises the count to 4.
    send({0, 0.5, 0.5, 3});
    EXPECT_EQ(listener->getBandCount(), 4);
}

TEST_F(LevelMeterListener, SingleBandAndRawMode)
{
    ASSERT_NE(openOne({{"accept-single-band", "2"}}), nullptr);
    // Dropped, as the owner accepts band 2 alone. That band is then stored at index 0, so the band
    // count stays 1.
    send({0, 0.5, 0.5, 1});
    EXPECT_FALSE(hasData(0));
    send({0, 0.5, 0.75, 2});
    EXPECT_TRUE(hasData(0));
    EXPECT_EQ(listener->getBandCount(), 1);
    EXPECT_EQ(listener->getBandPeak()[0], 0.75);

    ASSERT_NE(openOne({}, {{"is-raw-mode", "true"}}), nullptr);
    EXPECT_EQ(listener->isRawMode(), true);
    send({0, 0.5, 0.75, 0, 0, 3.0});
    send({0, 0.25, 0.5, 0, 0, 3.5});
    // Raw mode hands each packet on with its time, level and peak. The listener stores no levels,
    // which is why the channel has no data and its band list is empty.
    EXPECT_EQ(owner->take(), (Lines{"count 0", "raw 0 0 3 0.5 0.75", "raw 0 0 3.5 0.25 0.5"}));
    EXPECT_FALSE(hasData(0));
    EXPECT_EQ(listener->getChannelBandPeaks()[0]->count(), 0);
    listener->reset();
    // A raw listener reports its reset as one line of zeros instead of the usual three.
    EXPECT_EQ(owner->take(), (Lines{"raw 0 -1 0 0 0"}));
}

TEST_F(LevelMeterListener, RawDataOwnersKeepLinearLevels)
{
    // An attribute of the owner, unlike the listener's is-raw-mode: levels are still stored and
    // combined, but left linear, so 0.75 is not turned into dB.
    ASSERT_NE(openOne({{"is-raw-data", "true"}}), nullptr);
    send({0, 0.5, 0.75});
    double v = 0;
    EXPECT_TRUE(listener->getChannelLevel(0, true, v));
    EXPECT_EQ(v, 0.75);
    EXPECT_EQ(listener->getCombinedLevel(false, 0), 0.5);
}

TEST_F(LevelMeterListener, GroupsAndOtherSources)
{
    struct Case
    {
        Node::Attrs ownerAttrs, listenerAttrs;
        bool otherGroupTaken;
    };
    // Group 1 is selected. A packet of group 0 is taken only when the owner shows all channels and
    // the listener does not ignore that setting.
    const Case cases[] = {
        {{}, {}, false},
        {{{"is-always-show-all-channels", "true"}}, {}, true},
        {{{"is-always-show-all-channels", "true"}}, {{"is-ignore-all-channel-meters", "true"}}, false},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(openOne(c.ownerAttrs, c.listenerAttrs, "1"), nullptr);
        send({0, 0.5, 0.5, 0, 1});
        EXPECT_TRUE(hasData(0));
        send({1, 0.5, 0.5, 0, 0});
        EXPECT_EQ(hasData(1), c.otherGroupTaken);
    }
    send({2, 0.5, 0.5, 0, 1}, "plugin.modMain.modMeterIn");
    // Channel 2 of a foreign source would have made the count 3. The group 0 packet refused in the
    // last row did not raise it either.
    EXPECT_EQ(listener->getChannelCount(), 1);
}

TEST_F(LevelMeterListener, FreezingDropsAndUnfreezingResetsOnce)
{
    ASSERT_NE(openOne(), nullptr);
    send({0, 0.5, 0.5});
    owner->take();
    listener->setFrozen(true);
    send({1, 0.5, 0.5});
    // Held back while frozen: the channel and its level stay, and nothing is reported.
    listener->reset();
    EXPECT_EQ(listener->getChannelCount(), 1);
    EXPECT_TRUE(hasData(0));
    EXPECT_EQ(owner->take(), Lines{});
    // Freezing twice does not nest; a single unfreeze ends it and gives one set of reset reports,
    // although a reset was also asked for meanwhile.
    listener->setFrozen(true);
    listener->setFrozen(false);
    EXPECT_EQ(owner->take(), kResetReports);
    EXPECT_FALSE(hasData(0));

    // Quiet for long while frozen: nothing expires until the unfreeze.
    send({0, 0.5, 0.5});
    owner->take();
    listener->setFrozen(true);
    advance(5);
    ASSERT_EQ(listener->onUpdateTimer(), nullptr);
    EXPECT_EQ(owner->take(), Lines{});
    EXPECT_TRUE(hasData(0));
    EXPECT_EQ(listener->getBandActive()[0], 1);
    listener->setFrozen(false);
    // No reset was requested this time, so the unfreeze alone brings it.
    EXPECT_EQ(owner->take(), kResetReports);
}

TEST_F(LevelMeterListener, TheGroupListClearsChannelsOfOtherGroups)
{
    ASSERT_NE(openOne(), nullptr);
    send({0, 0.5, 0.5});
    send({1, 0.5, 0.5});
    owner->take();
    // The entry "x" is not a number and is skipped, so "1" becomes the group of channel 1. Group 0
    // is selected, and channel 1 loses its level.
    setList("ui.owner.l.group-per-channel-values", {"0", "x", "1"});
    EXPECT_EQ(owner->take(), (Lines{"group", "update 0 -1 0"}));
    EXPECT_EQ(listener->getGroupPerChannel().count(), 2);
    EXPECT_TRUE(hasData(0));
    EXPECT_FALSE(hasData(1));

    // Shown anyway when the owner shows all channels.
    ASSERT_NE(openOne({{"is-always-show-all-channels", "true"}}), nullptr);
    send({1, 0.5, 0.5});
    owner->take();
    setList("ui.owner.l.group-per-channel-values", {"0", "1"});
    // No update line follows, because no channel was cleared.
    EXPECT_EQ(owner->take(), (Lines{"group"}));
    EXPECT_TRUE(hasData(1));
}

TEST_F(LevelMeterListener, QuietBandsAndChannelsExpire)
{
    ASSERT_NE(openOne(), nullptr);
    send({0, 0.5, 0.5, 0});
    send({0, 0.5, 0.5, 1});
    owner->take();
    advance(0.2);
    send({1, 0.5, 0.5, 1});
    owner->take();
    advance(0.16);
    // Band 0 and channel 0 are 0.36 s quiet, band 1 and channel 1 only 0.16 s.
    ASSERT_EQ(listener->onUpdateTimer(), nullptr);
    // While one band and one channel are still live, the expiry of the others is not reported.
    EXPECT_EQ(owner->take(), Lines{});
    EXPECT_EQ(listener->getBandActive()[0], 0);
    EXPECT_EQ(listener->getBandActive()[1], 1);
    EXPECT_FALSE(hasData(0));
    EXPECT_TRUE(hasData(1));
    // Band 1 and channel 1 are now 0.34 s quiet, just inside the timeout; the further 0.02 s below
    // brings them to 0.36 s and past it.
    advance(0.18);
    ASSERT_EQ(listener->onUpdateTimer(), nullptr);
    EXPECT_EQ(owner->take(), Lines{});
    // All bands gone: reported; all channels gone: a reset.
    advance(0.02);
    ASSERT_EQ(listener->onUpdateTimer(), nullptr);
    // Two lines for the last band going, followed by those of the reset that the last channel sets
    // off.
    Lines expected = {"update 0 -1 -1", "channels"};
    expected.insert(expected.end(), kResetReports.begin(), kResetReports.end());
    EXPECT_EQ(owner->take(), expected);

    // A stopped exchange expires nothing.
    send({0, 0.5, 0.5});
    owner->take();
    exchange()->onStopViz();
    advance(5);
    ASSERT_EQ(listener->onUpdateTimer(), nullptr);
    EXPECT_EQ(owner->take(), Lines{});
    EXPECT_TRUE(hasData(0));
}

TEST_F(LevelMeterListener, WithoutTheExchangeNothingRegistersOrExpires)
{
    // Loads the owner without an exchange, and so has to bring the timer template itself. The
    // owner pointer stays null in this test.
    loadWith({Node{"template", "ui:interval-timer", {{"interval", "1.0"}}, {}, 1, "ui:interval-timer"},
              Node{"test:level-meter-owner",
                   "owner",
                   {{"combo-mode", "sum"}, {"combo-mode-peak", "max"}},
                   {listenerNode("l")}}});
    listener = find<CLevelMeterListener>("ui.owner.l");
    ASSERT_NE(listener, nullptr);
    send({0, 0.5, 0.5});
    EXPECT_TRUE(hasData(0));
    advance(5);
    // Five seconds are far beyond the timeout, yet the level stays: expiry needs a running
    // exchange.
    ASSERT_EQ(listener->onUpdateTimer(), nullptr);
    EXPECT_TRUE(hasData(0));
    // The absent exchange is logged once, not again for the packet or the timer call.
    EXPECT_EQ(loggedCount("ui.viz-exchange"), 1);
    // Going away must also work when there is no registration to end.
    find("ui.owner")->destroy();
}

} // namespace

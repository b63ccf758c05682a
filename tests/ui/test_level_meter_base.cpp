// The level-meter base on the binding fixture: its set-up errors, the level texts, the combined peak and value
// ("sum-peak", "sum-value") in each mode, the exported channel texts, the thresholds, freezing and group
// changes, the corr-freqs and show-all-channels parameters, packets from the audio side through the exchange,
// and a heap-clean packet intake.
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/CAudioVizCollector.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CUIParam.h"
#include "level_meter_test_support.h"
#include "support/rt_counter.h"

using namespace metertest;
using ulm::CLevelMeterBase;

namespace {

// Loads a small UI tree with one level meter and its listener, pushes packets into it and compares
// the attributes, exported texts and thresholds that come out. Tests call openMeter first, since
// it fills the two pointers the other helpers use, and may call it again to go on with a new tree.
// Most packets go straight into the listener through send, which leaves out the audio side; one
// test takes the longer way through the collector and the exchange. Expected texts come from db,
// so they depend on the number format set in openMeter.
struct LevelMeterBase : MeterFixture
{
    // "ui.root.meter" with listener "l" (and its group list) plus kids; "ui.names", "ui.out" and "ui.button"
    // beside the usual lists.
    CLevelMeterBase* openMeter(Node::Attrs attrs = {}, std::vector<Node> kids = {}, Node::Attrs listenerAttrs = {},
                               const char* groupIndex = "0")
    {
        // A test's own attributes replace these defaults. Changing out-format here breaks the
        // comparisons with db, which writes the same four decimals.
        const Node::Attrs all = merged({{"combo-mode", "sum"},
                                        {"combo-mode-peak", "max"},
                                        {"out-format", "%0.4f"},
                                        {"out-value-list", "ui.out"},
                                        {"group-selector", "ui.groupsel"}},
                                       attrs);
        // The listener goes ahead of the kids a test passes in, and its group list sits below it,
        // which gives the path "ui.root.meter.l.group-per-channel-values" used by the tests.
        kids.insert(kids.begin(), listenerNode("l", listenerAttrs, {groupListNode()}));
        open({Node{"ui:value-list-manual", "names"}, Node{"ui:value-list-manual", "out"},
              Node{"core:object", "button", {{"is-active", "1"}}}},
             {Node{"ui:level-meter-base", "meter", all, kids}}, groupIndex);
        meter = find<CLevelMeterBase>("ui.root.meter");
        listener = find<CLevelMeterListener>("ui.root.meter.l");
        // Null when either object is missing, so one ASSERT_NE on the result also covers the
        // listener pointer that send dereferences.
        return meter && listener ? meter : nullptr;
    }
    void send(const Packet& p) { feed(*listener, p, kSource); }
    std::string attr(const char* name) const { return ulm_test::text8(meter->getAttrString(name)); }
    std::vector<std::string> exported() const
    {
        std::vector<std::string> out;
        for (const CString* s : find<ulm::CValueList>("ui.out")->getValues())
            out.push_back(ulm_test::text8(*s));
        return out;
    }
    // Turns a linear level into the text the meter should show: 0.5 gives "-6.0206". Silence has
    // to be spelled out as "-inf" in the tests, because db(0) would give "-300.0000".
    static std::string db(double linear)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%0.4f", CLevelMeterListener::toDb(linear));
        return text;
    }
    // The node's name decides which role the parameter plays for the meter: the threshold and
    // corr-freqs tests bind the same gain bridge and differ in the name alone.
    static Node uiParam(const char* name, const char* bridge, const char* group = "")
    {
        return Node{"ui:ui-param", name, {{"bridge", bridge}, {"group-selector", group}}};
    }

    CLevelMeterBase* meter = nullptr;
    CLevelMeterListener* listener = nullptr;
};

TEST_F(LevelMeterBase, SetUpErrors)
{
    const Node::Attrs modes = {{"combo-mode", "rms"}, {"combo-mode-peak", "max"}};
    struct Case
    {
        Node::Attrs attrs;
        bool withListener;
        std::string error; // "" loads
    };
    // The first and fourth rows share their attributes and differ only in the listener, so the
    // first error can come from nothing else. "RMS" fails because mode names are case-sensitive,
    // and an output format must hold exactly one number conversion.
    const Case cases[] = {
        {modes, false, "At least one listener object is required."},
        {{{"combo-mode", "RMS"}, {"combo-mode-peak", "max"}}, true, "Invalid combo mode."},
        {{{"combo-mode", "rms"}}, true, "Invalid peak combo mode."},
        {modes, true, ""},
        {{{"combo-mode", "rms"}, {"combo-mode-peak", "max"}, {"out-format", "%s"}}, true,
         "Invalid number format: %s"},
        {{{"combo-mode", "rms"}, {"combo-mode-peak", "max"}, {"out-format", "%f %f"}}, true,
         "Invalid number format: %f %f"},
    };
    for (const Case& c : cases)
    {
        std::vector<Node> kids;
        if (c.withListener) kids.push_back(listenerNode("l"));
        // The timer template has to stand in front, as the listener builds its expiry timer from
        // it while loading.
        const std::string error =
            errorOf(inFront({Node{"template", "ui:interval-timer", {{"interval", "1.0"}}, {}, 1, "ui:interval-timer"}},
                            {Node{"ui:level-meter-base", "meter", c.attrs, kids}}));
        // An expected "" needs its own exact check: searching for an empty string succeeds in any
        // text, so the branch below would pass on every error.
        if (c.error.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST_F(LevelMeterBase, LevelTexts)
{
    ASSERT_NE(openMeter({{"out-format", "%0.1f"}}), nullptr);
    // The switch to "-inf" lies between -222.2 and -222.0. -0.04 rounds to zero and must lose its
    // minus sign; 3.25 is an exact tie and goes to the even digit, giving "3.2".
    const std::pair<double, const char*> cases[] = {
        {-300.0, "-inf"}, {-222.2, "-inf"}, {-222.0, "-222.0"}, {-0.04, "0.0"}, {-0.05, "-0.1"}, {3.25, "3.2"}};
    for (const auto& [level, text] : cases)
        EXPECT_EQ(ulm_test::text8(meter->formatLevel(level)), text) << level;
    // Cut at the 32-byte buffer.
    ASSERT_NE(openMeter({{"out-format", "%40.1f"}}), nullptr);
    // The format asks for 40 characters; 31 fit beside the terminating zero.
    EXPECT_EQ(meter->formatLevel(1.0).length(), 31);
}

TEST_F(LevelMeterBase, CombinedPeakAndValue)
{
    struct Case
    {
        Node::Attrs attrs;
        std::vector<std::pair<double, double>> channels; // rms, peak
        std::string sumValue, sumPeak;
    };
    // Squares of the five levels below without the third, LFE, whose 0.9 would dominate. The two
    // surround channels weigh 1.41, and the sum 0.5933 is divided by the four channels left,
    // giving about 0.385.
    const double rms = std::sqrt((0.25 + 0.16 + 1.41 * 0.09 + 1.41 * 0.04) / 4);
    // Combining is done on linear levels and the result converted afterwards: 0.5 and 0.25 make
    // 0.375, shown as dB, or as "0.3750" when the owner keeps raw data.
    const Case cases[] = {
        {{}, {{0.5, 0.5}, {0.25, 0.25}}, db(0.375), db(0.5)},
        {{{"combo-mode-peak", "min"}}, {{0.5, 0.5}, {0.25, 0.25}}, db(0.375), db(0.25)},
        {{{"combo-mode-peak", "avg"}}, {{0.5, 0.25}, {0.25, 0.5}}, db(0.375), db(0.5)},
        {{{"is-raw-data", "true"}}, {{0.5, 0.5}, {0.25, 0.25}}, "0.3750", "0.5000"},
        {{{"combo-mode", "rms"},
          {"is-surround-combo", "true"},
          {"use-channel-routing", "true"},
          {"audio-channels-names", "ui.names"}},
         {{0.5, 0.1}, {0.4, 0.1}, {0.9, 0.1}, {0.3, 0.1}, {0.2, 0.1}},
         db(rms),
         db(0.1)},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(openMeter(c.attrs), nullptr);
        // Only the last row refers to this list. The odd spelling "rS" must still count as a
        // surround channel.
        setList("ui.names", {"L", "R", "LFE", "Ls", "rS"});
        // The attach's reset: no channel counted.
        EXPECT_EQ(attr("sum-value"), meter->isRawData() ? "0.0000" : "-inf");
        for (size_t i = 0; i < c.channels.size(); ++i)
            send({uint32_t(i), c.channels[i].first, c.channels[i].second});
        EXPECT_EQ(attr("sum-value"), c.sumValue);
        EXPECT_EQ(attr("sum-peak"), c.sumPeak);
    }
}

TEST_F(LevelMeterBase, SilentChannelsExportALivePartner)
{
    ASSERT_NE(openMeter(), nullptr);
    setList("ui.root.meter.l.group-per-channel-values", {"0", "0", "1", "1", "2"});
    send({0, 0.5, 0.25});
    // The list puts channel 3 in group 1, yet the packet is taken because it carries the selected
    // group 0; here the list matters for the borrowing alone.
    send({3, 0.25, 0.25});
    send({5, 0.125, 0.25});
    // Channels 1 and 2 borrow from their groups' live channels; 4 has no live partner; 5 is beyond the list.
    EXPECT_EQ(exported(), (std::vector<std::string>{db(0.5), db(0.5), db(0.25), db(0.25), "", db(0.125)}));
    ASSERT_NE(openMeter({{"is-export-peaks", "true"}}), nullptr);
    // Level and peak differ on purpose, so a result of 0.25 can only be the peak.
    send({0, 0.5, 0.25});
    EXPECT_EQ(exported(), (std::vector<std::string>{db(0.25)}));
}

TEST_F(LevelMeterBase, ThresholdsPerListedChannel)
{
    // gain: group 0 starts at 1, group 1 at -1.
    const std::vector<Node> params = {uiParam("ui-param-threshold", "ui.gain-bridge")};
    ASSERT_NE(openMeter({{"threshold-bridge", "ui.gain-bridge"}}, params, {}, "1"), nullptr);
    setList("ui.root.meter.l.group-per-channel-values", {"0", "1", "1", "0"});
    const auto& t = meter->getThresholds();
    // Has to be an ASSERT, since the next lines dereference the result of findValue for each of
    // the four channels.
    ASSERT_EQ(t.count(), 4u);
    EXPECT_EQ((std::vector<double>{*t.findValue(0), *t.findValue(1), *t.findValue(2), *t.findValue(3)}),
              (std::vector<double>{1, -1, -1, 1}));
    // Group 1 is selected and owns channels 1 and 2; the active index is the later of them.
    EXPECT_EQ(meter->getActiveThresholdIndex(), 2);

    // Group 0's value 1 comes back with its sign turned.
    ASSERT_NE(openMeter({{"threshold-bridge", "ui.gain-bridge"}, {"is-threshold-inverse", "true"}}, params), nullptr);
    setList("ui.root.meter.l.group-per-channel-values", {"0"});
    EXPECT_EQ(*meter->getThresholds().findValue(0), -1.0);

    // Switched off by the enable parameter (power is 0), or never built without a bridge name.
    ASSERT_NE(openMeter({{"threshold-bridge", "ui.gain-bridge"}},
                        {uiParam("ui-param-threshold", "ui.gain-bridge"),
                         uiParam("ui-param-threshold-enabled", "ui.power-bridge")}),
              nullptr);
    // Two channels are listed so that a count of 0 must come from the switch and not from an empty
    // list.
    setList("ui.root.meter.l.group-per-channel-values", {"0", "1"});
    EXPECT_EQ(meter->getThresholds().count(), 0u);
    ASSERT_NE(openMeter({}, params), nullptr);
    setList("ui.root.meter.l.group-per-channel-values", {"0", "1"});
    EXPECT_EQ(meter->getThresholds().count(), 0u);
}

TEST_F(LevelMeterBase, AGroupChangeEndsAFreezeAndStartsTheLevelsAgain)
{
    ASSERT_NE(openMeter(), nullptr);
    send({0, 0.5, 0.5});
    ulm::CAttributeMap args;
    // The event names a button, and that button was loaded with is-active 1, which here means
    // freeze.
    args.getOrAdd("source").setString(CString("ui.button"));
    ASSERT_EQ(meter->runEvent(CString("freeze"), args), nullptr);
    EXPECT_TRUE(listener->isFrozen());
    // Dropped while frozen, so the sum still shows the earlier 0.5.
    send({0, 0.25, 0.25});
    EXPECT_EQ(attr("sum-value"), db(0.5));

    // "state" true unfreezes, and so does a group change, which also turns the button off.
    ulm::CAttributeMap on;
    on.getOrAdd("state").setString(CString("true"));
    ASSERT_EQ(meter->runEvent(CString("freeze"), on), nullptr);
    EXPECT_FALSE(listener->isFrozen());
    ASSERT_EQ(meter->runEvent(CString("freeze"), args), nullptr);
    ASSERT_EQ(find("ui.groupsel")->setAttr(CString("group-index"), CString("1"), true), nullptr);
    EXPECT_FALSE(listener->isFrozen());
    EXPECT_EQ(attr("sum-value"), "-inf");
    EXPECT_EQ(find("ui.button")->getAttrInt("is-active"), 0);

    // Not frozen, the levels go with a group change all the same: they are the left group's, and a group whose
    // channels send nothing would keep them.
    send({0, 0.5, 0.5, 0, 1});
    // Checked beforehand so that the "-inf" after the next group change shows a level was really
    // cleared.
    ASSERT_EQ(attr("sum-value"), db(0.5));
    ASSERT_EQ(find("ui.groupsel")->setAttr(CString("group-index"), CString("0"), true), nullptr);
    EXPECT_EQ(attr("sum-value"), "-inf");
    // The channel keeps its place in the export, with an empty text instead of a level.
    EXPECT_EQ(exported(), std::vector<std::string>{""});
}

TEST_F(LevelMeterBase, CorrFreqsFixesTheBandOrChannelCount)
{
    // gain has six elements in group 0.
    const std::vector<Node> params = {uiParam("ui-param-corr-freqs", "ui.gain-bridge")};
    // With a multiband display the parameter's six elements become six locked bands; -1 lets
    // packets of every band in.
    ASSERT_NE(openMeter({{"is-multiband-display", "true"}, {"accept-single-band", "-1"}}, params), nullptr);
    EXPECT_EQ(listener->getBandCount(), 6);
    EXPECT_TRUE(listener->isBandCountLocked());
    listener->reset();
    EXPECT_EQ(listener->getBandCount(), 6);
    // Band 7 needs eight bands. The count can grow because the reset released the lock while
    // keeping the six.
    send({0, 0.5, 0.5, 7});
    EXPECT_EQ(listener->getBandCount(), 8);

    // Without the multiband display the same six elements set the channel count instead, and the
    // bands stay at one.
    ASSERT_NE(openMeter({}, params), nullptr);
    EXPECT_EQ(listener->getChannelCount(), 6);
    EXPECT_EQ(listener->getBandCount(), 1);
}

TEST_F(LevelMeterBase, ShowAllChannelsFollowsItsParameterUnlessAlwaysOn)
{
    for (bool always : {false, true})
    {
        ASSERT_NE(openMeter({{"is-always-show-all-channels", always ? "true" : "false"}},
                            {uiParam("ui-param-show-all-channels", "ui.power-bridge")}),
                  nullptr);
        EXPECT_EQ(meter->isAlwaysShowAllChannels(), always);
        ulm::SElementValues v;
        // Each round sets the value that would change the flag: 1 must switch it on, 0 must not
        // switch off a meter that is always on.
        v[0] = always ? 0.0 : 1.0;
        meter->getShowAllChannelsParam()->setValue(0, -1, v);
        rig.pump();
        EXPECT_TRUE(meter->isAlwaysShowAllChannels()) << always;
    }
}

TEST_F(LevelMeterBase, PacketsFromTheAudioSideReachSumValue)
{
    ASSERT_NE(openMeter({}, {}, {{"viz-name", "plugin.modMain.modMeterIODiff"}}), nullptr);
    ASSERT_NE(rig.viz, nullptr);
    rig.pump();
    ulm::CAudioVizCollector& viz = *rig.viz;
    auto* source = viz.getSource(CString("plugin.modMain.modMeterIODiff"));
    // The test owns the list it takes here, so it frees it, and only after processBlock has used
    // it.
    auto* pending = viz.takePendingRefs();
    viz.processBlock(pending, false);
    ulm::CAudioVizCollector::freePendingRefs(pending);
    // What the meter module hands over per channel and time step.
    for (uint32_t channel : {0u, 1u})
    {
        // Not deleted here: submitPacket takes the packet over. value1 carries the level and
        // value2 the peak.
        auto* packet = new ulm::CAudioVizDataMeter;
        packet->channel = channel;
        packet->value1 = channel ? 0.25 : 0.5;
        packet->value2 = 0.5;
        viz.submitPacket(source, packet);
    }
    // The timer call has to come before the pump, and both before the check, for the submitted
    // packets to reach the meter.
    ASSERT_EQ(exchange()->onOnTimer(), nullptr);
    rig.pump();
    EXPECT_EQ(attr("sum-value"), db(0.375));
}

TEST_F(LevelMeterBase, PacketIntakeMakesNoHeapCallsAfterWarmUp)
{
    ULM_REQUIRE_RT_COUNTING();
    ASSERT_NE(openMeter(), nullptr);
    // Eight channels and eight bands, reported to the base, which combines and exports them.
    ASSERT_EQ(meter->setAttr(CString("accept-single-band"), CString("-1"), true), nullptr);
    // Both runs send the same 64 packets, so the first grows the channel and band lists to full
    // size and the second finds them ready.
    auto run = [&] {
        for (uint32_t c = 0; c < 8; ++c)
            for (uint32_t b = 0; b < 8; ++b)
                send({c, 0.5, 0.25, b});
    };
    run();
    // Declared outside the scope so that the expectations, which may allocate themselves, run
    // after counting has ended.
    ulm::test::SRtCounts counts;
    {
        ulm::test::CRtCountScope scope;
        run();
        counts = scope.counts();
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    // Shows that the packets of all eight bands were really taken in, as dropped ones would make
    // no heap calls either.
    EXPECT_GT(listener->getBandCount(), 7);
}

} // namespace

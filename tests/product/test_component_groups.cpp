// Channel groups through the component: every group of a grouping is compressed by a detector of its own, fed
// only its own channels and reading its own settings (threshold, ratio, link), so each channel sounds as it
// does in an instance that holds its group alone; the group's meters show its own levels and reduction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "component_test_support.h"
#include "dsp/meter_test_support.h"
#include "support/rt_counter.h"
#include "support/user_routing.h"

using namespace producttest;

// The component calls the product's own creation hooks: this reference makes the suite link them.
ulm::CError* (*volatile g_groupsProductCreateHook)() = &ulm::onPluginCreate;

namespace
{
namespace groupcases
{

using ComponentGroups = ProductTree;
using Signals = std::vector<std::vector<double>>;
using Values = std::vector<double>;

constexpr double kGroupRate = 48000.0;
constexpr int32 kGroupBlock = 512;
constexpr int32 kGroupFrames = 141 * kGroupBlock; // 1.5 s: the slowest release settles well within it
constexpr int32 kTail = 9600;                     // the last 0.2 s: whole periods of every tone below
constexpr double kSilent = -999.0;                // a level that stands for a silent channel

// The routing values of a grouping, element by element (8 each). Channels with the same ms-pairs number form
// a mid/side pair: the first carries the mid, the second the side.
struct SRouting
{
    Values in, out, grouping, msPairs;
};

// A group's compressor settings (auto gain off).
struct SSettings
{
    double threshold = -40.0, ratio = 4.0, link = 1.0;
};

SRouting routing(int32_t hostChannels, Values grouping, Values msPairs = Values(8, 0.0))
{
    SRouting r;
    for (int32_t c = 0; c < 8; ++c)
    {
        r.in.push_back(c < hostChannels ? c + 1 : 0);
        r.out.push_back(c < hostChannels ? c + 1 : 0);
    }
    r.grouping = std::move(grouping);
    r.msPairs = std::move(msPairs);
    return r;
}

void setElements(Component& c, const std::string& name, int32_t group, Values values)
{
    ASSERT_TRUE(ulm::test::setMainElements(*c.component->getParamCollector(), name, group, std::move(values))) << name;
}

void route(Component& c, const SRouting& r)
{
    ASSERT_TRUE(ulm::test::setUserRouting(*c.component->getParamCollector(), r.in, r.out, r.grouping, r.msPairs));
}

void configure(Component& c, int32_t group, const SSettings& s)
{
    setElements(c, "modBrindlecrest.threshold", group, {s.threshold});
    setElements(c, "modBrindlecrest.ratio", group, {1.0 / s.ratio}); // held as its inverse
    setElements(c, "modBrindlecrest.auto-gain", group, {0.0});
    setElements(c, "modBrindlecrest.comp-params.chlink", group, {s.link});
}

// A started component of n host channels at 48 kHz with 64-bit samples, routed, each group configured.
std::unique_ptr<Component> instance(int32_t n, const SRouting& r, const std::vector<SSettings>& groups,
                                    double rate = kGroupRate)
{
    auto c = std::make_unique<Component>();
    SpeakerArrangement in = (SpeakerArrangement(1) << n) - 1, out = in;
    EXPECT_EQ(c->component->setBusArrangements(&in, 1, &out, 1), kResultTrue);
    c->start(rate, kSample64);
    route(*c, r);
    for (size_t g = 0; g < groups.size(); ++g)
        configure(*c, int32_t(g), groups[g]);
    return c;
}

// Channel c: a tone of 100 * (c + 2) Hz at the given peak level in dB.
Signals tones(const Values& levels)
{
    Signals in(levels.size(), Values(size_t(kGroupFrames), 0.0));
    for (size_t c = 0; c < levels.size(); ++c)
        for (int32 i = 0; levels[c] != kSilent && i < kGroupFrames; ++i)
            in[c][size_t(i)] = std::pow(10.0, levels[c] / 20.0) *
                               std::sin(2.0 * M_PI * 100.0 * double(c + 2) * double(i) / kGroupRate);
    return in;
}

// The signals block by block through a started component; at frame `at` (a block start) `change` runs on the
// host's main thread between two blocks.
Signals render(Component& c, const Signals& in, int32 at = -1, const std::function<void()>& change = {})
{
    Signals out(in.size(), Values(size_t(kGroupFrames)));
    Signals blockIn(in.size()), blockOut;
    for (int32 start = 0; start < kGroupFrames; start += kGroupBlock)
    {
        if (start == at && change)
            change();
        for (size_t ch = 0; ch < in.size(); ++ch)
            blockIn[ch].assign(in[ch].begin() + start, in[ch].begin() + start + kGroupBlock);
        c.block(blockIn, blockOut);
        for (size_t ch = 0; ch < in.size(); ++ch)
            std::copy(blockOut[ch].begin(), blockOut[ch].end(), out[ch].begin() + start);
    }
    return out;
}

double tailRms(const Values& x)
{
    double sum = 0.0;
    for (size_t i = x.size() - size_t(kTail); i < x.size(); ++i)
        sum += x[i] * x[i];
    return std::sqrt(sum / double(kTail));
}

double gainDb(const Values& in, const Values& out)
{
    return 20.0 * std::log10(tailRms(out) / tailRms(in));
}

// What the product should give: each group rendered by an instance of its own that holds it alone (its
// channels in one group with its settings), the mid/side pairs coded around it, the channels routed back.
Signals model(const SRouting& r, const Signals& host, const std::vector<SSettings>& groups)
{
    // Internal channels as the input routing and the mid/side coder make them.
    Signals internal(8);
    bool present[8] = {};
    for (size_t ch = 0; ch < 8; ++ch)
        if (r.in[ch] > 0 && size_t(r.in[ch]) <= host.size())
        {
            internal[ch] = host[size_t(r.in[ch]) - 1];
            present[ch] = true;
        }
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t a = 0; a < 8; ++a)
        for (size_t b = a + 1; b < 8; ++b)
            if (r.msPairs[a] > 0 && r.msPairs[a] == r.msPairs[b] && present[a] && present[b])
                pairs.emplace_back(a, b);
    for (auto [a, b] : pairs)
        for (size_t i = 0; i < size_t(kGroupFrames); ++i)
        {
            const double x = internal[a][i], y = internal[b][i];
            internal[a][i] = (x + y) * 0.5;
            internal[b][i] = (x - y) * 0.5;
        }
    // Every group alone.
    Signals processed(8);
    for (int32_t g = 0; g < 8; ++g)
    {
        std::vector<size_t> members;
        for (size_t ch = 0; ch < 8; ++ch)
            if (present[ch] && int32_t(r.grouping[ch]) == g)
                members.push_back(ch);
        if (members.empty())
            continue;
        const auto n = int32_t(members.size());
        Signals in;
        for (size_t ch : members)
            in.push_back(internal[ch]);
        auto alone = instance(n, routing(n, Values(8, 0.0)), {groups.at(size_t(g))});
        const Signals out = render(*alone, in);
        for (size_t k = 0; k < members.size(); ++k)
            processed[members[k]] = out[k];
    }
    for (auto [a, b] : pairs)
        for (size_t i = 0; i < size_t(kGroupFrames); ++i)
        {
            const double m = processed[a][i], s = processed[b][i];
            processed[a][i] = m + s;
            processed[b][i] = m - s;
        }
    Signals out(host.size(), Values(size_t(kGroupFrames), 0.0));
    for (size_t ch = 0; ch < 8; ++ch)
        if (present[ch] && r.out[ch] > 0 && size_t(r.out[ch]) <= out.size())
            out[size_t(r.out[ch]) - 1] = processed[ch];
    return out;
}

// Keeps the collector's mutex on the main side, as a state save or the editor's build does: the collector
// offers a new parameter to its registries under it, and this one holds on to the offer of "test.held" until
// let go (or, should the audio side wait for it, after a while, so that the test ends either way).
struct CHoldingRegistry : ulm::CAudioParamRegistry
{
    CHoldingRegistry() { setPrefix(ulm::CString("test")); }
    bool bindParam(const ulm::CString& name, ulm::CAudioParam*) override
    {
        if (!(name == "test.held")) return false;
        holding.store(true);
        entered.set_value();
        letGo.get_future().wait_for(std::chrono::seconds(20));
        holding.store(false);
        return false;
    }
    std::promise<void> entered, letGo;
    std::atomic<bool> holding{false};
};

std::vector<SSettings> cycled(size_t n)
{
    // Thresholds -40/-30/-20 and links 100/0/50 %, so neighbouring groups never share a curve.
    const SSettings kinds[] = {{-40.0, 4.0, 1.0}, {-30.0, 4.0, 0.0}, {-20.0, 4.0, 0.5}};
    std::vector<SSettings> out;
    for (size_t g = 0; g < n; ++g)
        out.push_back(kinds[g % 3]);
    return out;
}

} // namespace groupcases
} // namespace

using namespace groupcases;

// Each grouping of the routing presets and beyond, through the component: every output channel is what an
// instance holding its group alone gives it, sample for sample over the settled tail; a grouping or routing
// changed while the audio runs comes to the same gains.
TEST_F(ComponentGroups, EveryChannelSoundsAsItsGroupAlone)
{
    const SRouting stereo = routing(2, {0, 0, 1, 1, 2, 2, 3, 3});
    const SRouting twoPairs = routing(4, {0, 0, 1, 1, 2, 2, 3, 3});
    SRouting auxUnrouted = twoPairs;
    auxUnrouted.in[2] = auxUnrouted.in[3] = 0;
    const SRouting fourLinked = routing(4, Values(8, 0.0));
    const struct
    {
        const char* name;
        int32_t channels;
        SRouting routing;
        Values levels;
        const SRouting* before; // the routing the audio starts with, changed halfway; or none
    } cases[] = {
        {"Dual Mono", 2, routing(2, {0, 1, 2, 2, 3, 3, 4, 4}), {-12, -24}, nullptr},
        {"Mid/Side Split", 2, routing(2, {0, 1, 2, 2, 3, 3, 4, 4}, {1, 1, 0, 0, 0, 0, 0, 0}), {-12, -24}, nullptr},
        {"Two Stereo Pairs", 4, twoPairs, {-30, -24, -6, -12}, nullptr},
        {"eight groups of one channel, one silent", 8, routing(8, {0, 1, 2, 3, 4, 5, 6, 7}), {-6, -10, -14, kSilent, -22, -26, -30, -34},
         nullptr},
        {"three groups over eight channels, group 0 empty", 8, routing(8, {1, 1, 1, 2, 2, 3, 3, 3}),
         {-6, -20, -12, -30, -8, -16, -24, -10}, nullptr},
        {"one group of eight channels, fully linked", 8, routing(8, Values(8, 0.0)),
         {-6, -10, -14, -18, -22, -26, -30, -34}, nullptr},
        {"one group of five channels, unlinked", 5, routing(5, Values(8, 1.0)), {-6, -12, -18, -24, -30}, nullptr},
        {"one group of three channels, half linked", 3, routing(3, Values(8, 2.0)), {-6, -20, -30}, nullptr},
        {"stereo becomes Dual Mono while it plays", 2, routing(2, {0, 1, 2, 2, 3, 3, 4, 4}), {-12, -24}, &stereo},
        {"the AUX pair's inputs unrouted while it plays", 4, auxUnrouted, {-30, -24, -6, -12}, &twoPairs},
        {"Two Stereo Pairs from one group of four while it plays", 4, twoPairs, {-30, -24, -6, -12},
         &fourLinked},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::vector<SSettings> settings = cycled(8);
        const Signals in = tones(k.levels);
        auto c = instance(k.channels, k.before ? *k.before : k.routing, settings);
        const Signals out = render(*c, in, kGroupFrames / 8 / kGroupBlock * kGroupBlock, [&] {
            if (k.before)
                route(*c, k.routing);
        });
        const Signals expected = model(k.routing, in, settings);
        for (size_t ch = 0; ch < out.size(); ++ch)
        {
            SCOPED_TRACE("channel " + std::to_string(ch));
            if (tailRms(expected[ch]) == 0.0)
            {
                EXPECT_LT(tailRms(out[ch]), 1e-12) << "a silent channel stays silent";
                continue;
            }
            const double want = gainDb(in[ch], expected[ch]);
            EXPECT_NEAR(gainDb(in[ch], out[ch]), want, 0.05);
            if (k.before)
                continue; // a group made while the audio ran starts later than its model
            double worst = 0.0;
            for (size_t i = out[ch].size() - size_t(kTail); i < out[ch].size(); ++i)
                worst = std::max(worst, std::abs(out[ch][i] - expected[ch][i]));
            EXPECT_LT(worst, 1e-9);
        }
    }
}

// The meters of each group, as the group selector shows them: its input meter carries its own channels'
// levels and its gain-reduction meter its own reduction, in groups that link and groups that do not.
TEST_F(ComponentGroups, EachGroupsMetersShowItsOwnLevelsAndReduction)
{
    auto c = instance(4, routing(4, {0, 1, 2, 2, 3, 3, 4, 4}), cycled(3));
    ulm::CAudioVizCollector* viz = c->component->getVizCollector();
    const ulm::CString inName("plugin.modMain.modBrindlecrest.modMeterIn");
    const ulm::CString grName("plugin.modMain.modBrindlecrest.modGRMeter");
    for (const ulm::CString& name : {inName, grName})
        viz->addSourceRef(viz->getSource(name));
    const Values levels{-6, -30, -12, -18};
    const Signals in = tones(levels);
    const Signals out = render(*c, in);
    // The last packet of each channel of each source.
    std::map<std::pair<uint32_t, uint32_t>, metertest::SPacket> last[2];
    for (const auto& p : metertest::readReply(*viz))
        last[p.source.compare(grName) == 0 ? 1 : 0][{p.group, p.channel}] = p;
    const struct
    {
        uint32_t group, channel;
    } expected[] = {{0, 0}, {1, 1}, {2, 2}, {2, 3}};
    for (const auto& e : expected)
    {
        SCOPED_TRACE("group " + std::to_string(e.group) + ", channel " + std::to_string(e.channel));
        ASSERT_EQ(last[0].count({e.group, e.channel}), 1u);
        EXPECT_NEAR(20.0 * std::log10(last[0][{e.group, e.channel}].value2), levels[e.channel], 0.1) << "peak";
    }
    // Group 2 links half: a reduction for each of its channels; groups 0 and 1 one each.
    for (const auto& e : expected)
    {
        SCOPED_TRACE("reduction of group " + std::to_string(e.group) + ", channel " + std::to_string(e.channel));
        ASSERT_EQ(last[1].count({e.group, e.channel}), 1u);
        EXPECT_NEAR(20.0 * std::log10(last[1][{e.group, e.channel}].value1), gainDb(in[e.channel], out[e.channel]),
                    0.3);
    }
    EXPECT_EQ(last[1].size(), 4u);
}

// Eight groups report the latency one group does at every rate, and with nothing to compress (thresholds at
// the top, mid/side pairs among them) every channel is its input delayed by exactly that latency.
TEST_F(ComponentGroups, EightGroupsKeepTheLatencyAndPassWhatTheyDoNotCompress)
{
    const struct
    {
        double rate;
        uint32 latency; // the uniformer's figure for the rate
    } rates[] = {{44100, 1025}, {48000, 1064}, {88200, 1466}, {96000, 1544},
                 {176400, 2348}, {192000, 2504}, {352800, 4112}, {384000, 4424}};
    const SRouting eight = routing(8, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 0, 2, 2, 0, 0, 0});
    const std::vector<SSettings> open(8, SSettings{12.0, 1.3, 1.0});
    for (const auto& r : rates)
    {
        SCOPED_TRACE(r.rate);
        auto c = instance(8, eight, open, r.rate);
        // Past the latency and the pairs' switch-in fade, two blocks more.
        const int blocks = int((r.latency + 0.015 * r.rate) / 512.0) + 3;
        uint32_t seed = 5;
        Signals all(8), out;
        for (int b = 0; b < blocks; ++b)
        {
            const Signals in = noiseBlock(8, 512, seed);
            c->block(in, out);
            for (size_t ch = 0; ch < 8; ++ch)
                all[ch].insert(all[ch].end(), out[ch].begin(), out[ch].end());
        }
        c->loop->pump();
        ASSERT_EQ(c->component->getLatencySamples(), r.latency);
        seed = 5;
        Signals in(8);
        for (int b = 0; b < blocks; ++b)
        {
            const Signals block = noiseBlock(8, 512, seed);
            for (size_t ch = 0; ch < 8; ++ch)
                in[ch].insert(in[ch].end(), block[ch].begin(), block[ch].end());
        }
        double worst = 0.0;
        for (size_t ch = 0; ch < 8; ++ch)
            for (size_t i = all[ch].size() - 1024; i < all[ch].size(); ++i)
                worst = std::max(worst, std::abs(all[ch][i] - in[ch][i - r.latency]));
        EXPECT_LT(worst, 1e-6); // from 96 kHz on the path itself leaves up to 2e-7, one group alike
    }
}

// A grouping change is built on the audio thread without waiting for the main side: the block that splits one
// group of eight channels into eight groups, and the one that joins them again, take no mutex lock. The new
// chains' processes are the allocations such a block may make (the pool's refills and its large blocks); the
// blocks after it make none.
TEST_F(ComponentGroups, AGroupingChangeTakesNoLockOnTheAudioThread)
{
    ULM_REQUIRE_RT_COUNTING();
    const SRouting one = routing(8, Values(8, 0.0)), eight = routing(8, {0, 1, 2, 3, 4, 5, 6, 7});
    const SRouting three = routing(8, {1, 1, 1, 2, 2, 3, 3, 3});
    // Groupings whose chains no block before built: mid/side pairs (two of them), stereo pairs, and the Dual
    // Mono and Mid/Side Split layouts of the first two channels.
    const SRouting midSide = routing(8, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 0, 2, 2, 0, 0, 0});
    const SRouting pairs = routing(8, {0, 0, 1, 1, 2, 2, 3, 3});
    const SRouting dualMono = routing(8, {0, 1, 2, 2, 3, 3, 4, 4});
    const SRouting split = routing(8, {0, 1, 2, 2, 3, 3, 4, 4}, {1, 1, 0, 0, 0, 0, 0, 0});
    auto c = instance(8, one, cycled(8));
    uint32_t seed = 11;
    const Signals noise = noiseBlock(8, 512, seed);
    c->prepare(8, 512);
    for (size_t ch = 0; ch < 8; ++ch)
        std::copy(noise[ch].begin(), noise[ch].end(), c->in64[ch].begin());
    for (int b = 0; b < 4; ++b)
        c->run(8, 512, nullptr);
    const struct
    {
        const char* name;
        const SRouting& to;
    } changes[] = {{"one group to eight", eight}, {"eight groups to one", one}, {"one to eight again", eight},
                   {"to three groups without group 0", three}, {"back to one", one},
                   {"first mid/side pairs", midSide}, {"mid/side pairs to one", one},
                   {"first stereo pairs", pairs}, {"first Dual Mono", dualMono},
                   {"first Mid/Side Split", split}, {"Mid/Side Split to Dual Mono", dualMono},
                   {"back to one at last", one}};
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.name);
        route(*c, change.to);
        ulm::test::SRtCounts changing, after;
        {
            ulm::test::CRtCountScope scope;
            c->run(8, 512, nullptr);
            changing = scope.counts();
        }
        for (int b = 0; b < 8; ++b) // past the 15 ms crossfades
        {
            ulm::test::CRtCountScope scope;
            c->run(8, 512, nullptr);
            after.heapCalls += scope.counts().heapCalls;
            after.mutexLocks += scope.counts().mutexLocks;
        }
        EXPECT_EQ(changing.mutexLocks, 0u);
        EXPECT_EQ(after.heapCalls, 0u);
        EXPECT_EQ(after.mutexLocks, 0u);
    }
}

// The grouping changes while the main side holds the collector's mutex: the audio blocks that build the new
// groups' chains end while it is still held.
TEST_F(ComponentGroups, AGroupingChangeEndsWhileTheMainSideHoldsTheCollector)
{
    auto c = instance(8, routing(8, Values(8, 0.0)), cycled(8));
    uint32_t seed = 13;
    const Signals noise = noiseBlock(8, 512, seed);
    Signals out;
    for (int b = 0; b < 4; ++b)
        c->block(noise, out);
    ulm::CAudioParamCollector& collector = *c->component->getParamCollector();
    CHoldingRegistry registry;
    collector.addRegistry(&registry);
    route(*c, routing(8, {0, 1, 2, 3, 4, 5, 6, 7}));
    std::thread mainSide([&] { collector.findParam(ulm::CString("test.held")); });
    registry.entered.get_future().wait();
    for (int b = 0; b < 4; ++b)
        c->block(noise, out);
    const bool endedWhileHeld = registry.holding.load();
    registry.letGo.set_value();
    mainSide.join();
    collector.removeRegistry(&registry);
    EXPECT_TRUE(endedWhileHeld);
    // They built the groups: group 2 (threshold -20 dB) now takes its channel down less than group 1 (-30 dB).
    for (int b = 0; b < 100; ++b)
        c->block(noise, out);
    auto levelDb = [](const Values& x) {
        double sum = 0.0;
        for (double v : x)
            sum += v * v;
        return 10.0 * std::log10(sum / double(x.size()));
    };
    EXPECT_GT(levelDb(out[2]) - levelDb(out[1]), 3.0);
}

// Eight groups in steady blocks of any size, with and without host points, make no heap call and take no
// blocking lock.
TEST_F(ComponentGroups, EightGroupsMakeNoHeapCallsOrLocks)
{
    ULM_REQUIRE_RT_COUNTING();
    auto c = instance(8, routing(8, {0, 1, 2, 3, 4, 5, 6, 7}), cycled(8));
    uint32_t seed = 3;
    const Signals noise = noiseBlock(8, 4096, seed);
    c->prepare(8, 4096);
    for (size_t ch = 0; ch < 8; ++ch)
        std::copy(noise[ch].begin(), noise[ch].end(), c->in64[ch].begin());
    // The blocks that build the groups' chains come first.
    for (int b = 0; b < 4; ++b)
        c->run(8, 512, nullptr);
    ulm::vst3host::ParameterChanges changes;
    ulm::test::SRtCounts sum;
    for (int pass = 0; pass < 2; ++pass)
        for (int32 frames : {1, 7, 64, 255, 512, 513, 1024, 4096, 512, 33})
        {
            changes.clear();
            if (pass == 1)
                for (ParamID id : {kThreshold, kRatio, kOutGain})
                    for (int32 k = 0; k < 8; ++k)
                        changes.add(id, k * frames / 8, 0.3 + 0.02 * double(k));
            ulm::test::CRtCountScope scope;
            c->run(8, frames, pass == 1 ? &changes : nullptr);
            sum.heapCalls += scope.counts().heapCalls;
            sum.mutexLocks += scope.counts().mutexLocks;
        }
    EXPECT_EQ(sum.heapCalls, 0u);
    EXPECT_EQ(sum.mutexLocks, 0u);
}

// The host's Bypass is the whole plug-in's: in every grouping, each output channel becomes its input delayed by
// the latency, crossfaded in and out (never beyond the larger of the two signals it fades between), and the
// compressed signal comes back unchanged once Bypass is off again.
TEST_F(ComponentGroups, HostBypassPassesEveryGroupsInput)
{
    const struct
    {
        const char* name;
        int32_t channels;
        SRouting routing;
    } cases[] = {
        {"Dual Mono", 2, routing(2, {0, 1, 2, 2, 3, 3, 4, 4})},
        {"Mid/Side Split", 2, routing(2, {0, 1, 2, 2, 3, 3, 4, 4}, {1, 1, 0, 0, 0, 0, 0, 0})},
        {"Two Stereo Pairs", 4, routing(4, {0, 0, 1, 1, 2, 2, 3, 3})},
        {"eight groups", 8, routing(8, {0, 1, 2, 3, 4, 5, 6, 7})},
        {"three groups, group 0 empty", 8, routing(8, {1, 1, 1, 2, 2, 3, 3, 3})},
    };
    constexpr int kBlocks = 40, kOn = 8, kOff = 24;
    const int32 fade = int32(0.015 * kGroupRate);
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        const auto n = size_t(k.channels);
        uint32_t seed = 11;
        Signals in(n);
        for (int b = 0; b < kBlocks; ++b)
        {
            const Signals block = noiseBlock(n, size_t(kGroupBlock), seed);
            for (size_t ch = 0; ch < n; ++ch)
                in[ch].insert(in[ch].end(), block[ch].begin(), block[ch].end());
        }
        // The compressed signal, and the same with Bypass on from block kOn to block kOff.
        Signals wet(n), heard(n);
        uint32 latency = 0;
        for (bool bypassed : {false, true})
        {
            auto c = instance(k.channels, k.routing, cycled(8));
            Signals& all = bypassed ? heard : wet;
            for (int b = 0; b < kBlocks; ++b)
            {
                Signals blockIn(n), out;
                for (size_t ch = 0; ch < n; ++ch)
                    blockIn[ch].assign(in[ch].begin() + b * kGroupBlock, in[ch].begin() + (b + 1) * kGroupBlock);
                ulm::vst3host::ParameterChanges changes;
                if (bypassed && (b == kOn || b == kOff))
                {
                    ASSERT_TRUE(changes.add(kBypass, 0, b == kOn ? 1.0 : 0.0));
                }
                ASSERT_EQ(c->block(blockIn, out, &changes), kResultOk);
                for (size_t ch = 0; ch < n; ++ch)
                    all[ch].insert(all[ch].end(), out[ch].begin(), out[ch].end());
            }
            c->loop->pump();
            latency = c->component->getLatencySamples();
        }
        ASSERT_GT(latency, 0u);
        // A switch fades where the bypass sits in the chain, so the fade reaches the output within the latency.
        const auto on = size_t(kOn * kGroupBlock), off = size_t(kOff * kGroupBlock), settle = latency + size_t(fade);
        for (size_t ch = 0; ch < n; ++ch)
        {
            SCOPED_TRACE("channel " + std::to_string(ch));
            auto dry = [&](size_t i) { return in[ch][i - latency]; };
            double before = 0.0, bypassed = 0.0, after = 0.0, compressed = 0.0;
            size_t blended = 0, beyond = 0;
            for (size_t i = 0; i < heard[ch].size(); ++i)
            {
                const double y = heard[ch][i];
                if (i < on)
                    before = std::max(before, std::abs(y - wet[ch][i]));
                else if (i < on + settle || (i >= off && i < off + settle))
                {
                    // The fades: between the two signals, never a burst beyond them.
                    const double bound = std::max(std::abs(wet[ch][i]), std::abs(dry(i)));
                    beyond += std::abs(y) > bound + 1e-9;
                    blended += std::abs(y - wet[ch][i]) > 1e-9 && std::abs(y - dry(i)) > 1e-9;
                }
                else if (i < off)
                {
                    bypassed = std::max(bypassed, std::abs(y - dry(i)));
                    compressed = std::max(compressed, std::abs(wet[ch][i] - dry(i)));
                }
                else
                    after = std::max(after, std::abs(y - wet[ch][i]));
            }
            EXPECT_EQ(before, 0.0);
            EXPECT_GT(compressed, 0.1) << "the group compresses when not bypassed";
            EXPECT_LT(bypassed, 1e-9) << "bypassed: the input delayed by the latency";
            EXPECT_EQ(after, 0.0);
            EXPECT_EQ(beyond, 0u);
            EXPECT_GT(blended, size_t(fade)) << "both switches fade, over 15 ms each";
        }
    }
}

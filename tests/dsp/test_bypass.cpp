// The bypass and group-solo switch: "enable" with and without port 1, the exact and the same-group alternative,
// and group solo (none, groups 2 and 5, a group without element).
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/Processes/CModBypass.h"
#include "routing_test_support.h"

using graphtest::GraphTree;
using routingtest::ChannelBlocks;
using routingtest::channels;
using routingtest::RoutingRig;
using routingtest::SChannel;

namespace {

using Bypass = GraphTree;

// Drives one bypass process per rig with signals whose every sample encodes its channel and
// position, then turns each output block into a short label so a test can compare routing as a
// list of strings. Main samples are positive and port-1 samples negative, so the label also tells
// which port was heard. The parameters live in the shared collector and outlast a rig, so the
// table-driven tests reset them before the first block. Each later block is checked against the
// source position it started from.
double mainValue(uint32_t code, uint64_t k)
{
    return double(code + 1) * 1000.0 + double(k);
}
double altValue(uint32_t code, uint64_t k)
{
    return -double(code + 1) * 100.0 - double(k);
}

// What one output channel carries: 'm' main input of that key, 'a' + key of the port-1 channel, 'n' noise.
std::string what(const std::vector<double>& out, uint64_t start)
{
    // The noise loops below would accept an empty block, since both flags start true; it must be
    // ruled out first.
    if (out.empty())
        return "?";
    bool noise = true;
    // Signals cannot pass for noise here: main samples are at least 1000 in magnitude and port-1
    // samples at least 100, because code + 1 keeps channel 0 away from zero.
    for (double v : out)
        noise = noise && std::fabs(v) < std::ldexp(1.0, -42);
    bool allZero = true;
    for (double v : out)
        allZero = allZero && v == 0.0;
    if (noise)
        return allZero ? "zeros" : "n";
    // Every sample must match exactly. With code 6 and start 16, a port-1 block has to read -716,
    // -717 and so on to be labelled "a6".
    for (uint32_t code = 0; code < 16; ++code)
    {
        bool m = true, a = true;
        for (uint32_t k = 0; k < out.size(); ++k)
        {
            m = m && out[k] == mainValue(code, start + k);
            a = a && out[k] == altValue(code, start + k);
        }
        if (m)
            return "m" + std::to_string(code);
        if (a)
            return "a" + std::to_string(code);
    }
    return "?";
}

// The parameters outlive each rig: every case starts from the declared values.
void resetParams(RoutingRig& rig)
{
    rig.set("enable", 0.0);
    for (int32_t g = 0; g < 8; ++g)
        rig.set("group-solo", 0.0, g);
}

std::vector<std::string> run(RoutingRig& rig)
{
    // Read before the block runs, as the expected values count from the position of its first
    // sample.
    const uint64_t start = rig.source.position;
    std::vector<std::string> r;
    for (const auto& channel : rig.run(16))
        r.push_back(what(channel, start));
    return r;
}

using S = std::vector<std::string>;

TEST_F(Bypass, EnableChoosesThePortOneChannelOrNoise)
{
    struct Case
    {
        const char* name;
        std::vector<SChannel> alternative; // empty: port 1 not linked
        S out;
    };
    // In "same group" neither code 0 nor 1 is on port 1, so both outputs expect code 6, the last
    // channel of group 0; code 4 comes earlier and code 7 is in group 1.
    const Case cases[] = {
        {"port 1 unlinked", {}, {"n", "n"}},
        {"exact", {{1, 0, 0}, {0, 0, 0}}, {"a0", "a1"}},
        {"same group", {{4, 0, 0}, {6, 0, 0}, {7, 1, 0}}, {"a6", "a6"}},
        {"other group only", {{0, 1, 0}}, {"n", "n"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingRig rig(*this, "rtBypass", channels(2));
        resetParams(rig);
        rig.source.value = mainValue;
        if (!c.alternative.empty())
            rig.side(1, c.alternative).value = altValue;
        // With "enable" at 0 the main input passes, even when port 1 is linked.
        EXPECT_EQ(run(rig), (S{"m0", "m1"}));
        rig.set("enable", 1.0);
        // Without port 1 the solo of another group is not consulted; with it, it silences group 0.
        rig.set("group-solo", 1.0, 3);
        EXPECT_EQ(run(rig), c.alternative.empty() ? c.out : (S{"n", "n"}));
        rig.set("group-solo", 0.0, 3);
        EXPECT_EQ(run(rig), c.out);
        // A second block shows that the choice holds and that the signal continues without a gap
        // in position.
        EXPECT_EQ(run(rig), c.out);
    }
}

TEST_F(Bypass, GroupSolo)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int32_t, std::vector<double>>> solo; // group, its elements
        S out;
    };
    // Channels of groups 0, 2, 5, 7.
    const std::vector<SChannel> layout = {{0, 0, 0}, {1, 2, 0}, {2, 5, 0}, {3, 7, 0}};
    // "enable" stays 0 here, so noise comes from solo alone. A group without elements counts as
    // not soloed: emptying 0 and 3 silences nothing, while group 2 at 1 leaves only m1.
    const Case cases[] = {
        {"none", {}, {"m0", "m1", "m2", "m3"}},
        {"2 and 5", {{2, {1}}, {5, {1}}}, {"n", "m1", "m2", "n"}},
        {"0.5 is on", {{7, {0.5}}}, {"n", "n", "n", "m3"}},
        {"a group without element", {{0, {}}, {3, {}}}, {"m0", "m1", "m2", "m3"}},
        {"own group without element", {{0, {}}, {2, {1}}}, {"n", "m1", "n", "n"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingRig rig(*this, "rtBypass", layout);
        resetParams(rig);
        rig.source.value = mainValue;
        for (const auto& [g, values] : c.solo)
        {
            ulm::SAudioParamChange change;
            change.group = g;
            change.elementCount = int32_t(values.size());
            // With setLength the element count becomes the group's length, so an empty list leaves
            // the group with no element rather than a zero.
            change.setLength = 1;
            change.values = values.data();
            rig.param("group-solo")->setValues(change);
        }
        EXPECT_EQ(run(rig), c.out);
    }
}

TEST_F(Bypass, EveryModuleHasItsOwnNoise)
{
    RoutingRig rig(*this, "rtBypass", channels(2));
    rig.set("enable", 1.0);
    const ChannelBlocks out = rig.run(16);
    ASSERT_EQ(out.size(), 2u);
    // Compares raw samples, since both channels would get the same label "n" even if they carried
    // one shared noise sequence.
    EXPECT_NE(out[0], out[1]);
    EXPECT_EQ(what(out[0], 0), "n");
    EXPECT_NE(out[0], std::vector<double>(16, 0.0));
}

} // namespace

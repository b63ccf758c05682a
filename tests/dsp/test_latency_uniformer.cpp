// The latency uniformer: the "latencies" list, the delay and the latency it reports per sample rate, its
// log lines, and the delayed signal.
#include <gtest/gtest.h>

#include "Audio/Processes/CModLatencyUniformer.h"
#include "routing_test_support.h"

using graphtest::GraphTree;
using routingtest::ChannelBlocks;
using routingtest::channels;
using routingtest::RoutingRig;
using ulm::CLatencyDef;
using ulm::CString;

namespace {

std::vector<std::array<int32_t, 2>> parsed(const char* text)
{
    CLatencyDef def;
    def.parseLatencies(CString(text));
    std::vector<std::array<int32_t, 2>> entries;
    for (const CLatencyDef::SEntry& e : def.getLatencies())
        entries.push_back({e.rate, e.latency});
    return entries;
}

TEST(LatencyList, ParsesGoodItemsAndSkipsBadOnesSilently)
{
    using E = std::vector<std::array<int32_t, 2>>;
    struct Case
    {
        const char* text;
        E entries;
    };
    const Case cases[] = {
        {"44100=1025;48000=1064", {{44100, 1025}, {48000, 1064}}},
        {"44100=x;;48000=1064", {{48000, 1064}}},
        {"", {}},
        {";;;", {}},
        {"48000", {}},
        {"48000=", {}},
        {"=100", {}},
        {"0=10;-5=10;48000=-1;96000=0", {{96000, 0}}},
        {"48000==1064", {{48000, 1064}}},           // empty parts are skipped
        {"48000=1064=7;0x10=5", {{48000, 1064}, {16, 5}}}, // extra parts ignored; hexadecimal as integers read
        {"abc=def;96000=1544;", {{96000, 1544}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsed(c.text), c.entries) << c.text;
}

using Uniformer = GraphTree;

struct UniformerCase
{
    double rate;
    uint32_t arriving;
    int32_t delay;
    uint32_t latency;
    const char* log; // null: nothing logged
};

TEST_F(Uniformer, DelayAndReportedLatencyPerRate)
{
    const UniformerCase cases[] = {
        {48000.0, 64, 1000, 1064, nullptr},
        {44100.0, 1025, 0, 1025, nullptr},
        {22050.0, 25, 1000, 1025, nullptr}, // below the lowest: the lowest
        {50000.0, 66, 1400, 1466, nullptr}, // between two: the next higher
        // Arriving later than listed: no delay, and the latency there is, not the listed one.
        {96000.0, 1600, 0, 1600,
         "Too high latency 1600 at sample rate 96000.000000 in LatencyUniformer // plugin.rtUniformer"},
        {400000.0, 300, 0, 300, "Unsupported sample rate 400000.000000 in LatencyUniformer // plugin.rtUniformer"},
    };
    for (const UniformerCase& c : cases)
    {
        SCOPED_TRACE(c.rate);
        coltest::LogCapture log;
        RoutingRig rig(*this, "rtUniformer", channels(2), 1, c.rate);
        rig.source.setLatency(c.arriving);
        rig.run(32);
        auto* terminal = dynamic_cast<ulm::CModLatencyUniformer*>(rig.process);
        ASSERT_NE(terminal, nullptr);
        ASSERT_EQ(terminal->recordCount(), 2);
        for (int32_t i = 0; i < 2; ++i)
        {
            const auto* m = static_cast<const ulm::CModLatencyUniformerModule*>(terminal->recordAt(i).module);
            EXPECT_EQ(m->line().mainTap().delay(), c.delay);
            EXPECT_EQ(m->line().pageSize(), 512);
            EXPECT_EQ(m->line().crossfadeLength(), int32_t(c.rate * 0.015 + 0.5));
        }
        for (const auto& d : rig.layout())
            EXPECT_EQ(d[2], c.latency);
        if (c.log)
            EXPECT_EQ(log.lines, (std::vector<std::string>{c.log, c.log}));
        else
            EXPECT_TRUE(log.lines.empty());
        // Work only on the initial read: later blocks log nothing more.
        log.lines.clear();
        rig.run(32);
        EXPECT_TRUE(log.lines.empty());
    }
}

TEST_F(Uniformer, TheSignalLeavesDelayed)
{
    RoutingRig rig(*this, "rtUniformer", channels(1), 1, 48000.0);
    rig.source.setLatency(1000); // 64 samples to add
    std::vector<double> out;
    for (int b = 0; b < 4; ++b)
    {
        const ChannelBlocks r = rig.run(32);
        out.insert(out.end(), r[0].begin(), r[0].end());
    }
    for (uint32_t k = 0; k < out.size(); ++k)
        EXPECT_EQ(out[k], k < 64 ? 0.0 : 1000.0 + double(k - 64)) << k;
}

} // namespace

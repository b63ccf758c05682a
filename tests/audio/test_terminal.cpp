// Terminal processes on their own (a test source into port 0, sinks on the outputs) and the module base: the
// wait before a fade, fading again, parked and reused modules, whole mode, output references, a channel
// change without fade, the crossfade length, the read rule, rounding, a missing allocation and the abs
// module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CModAbs.h"
#include "graph_test_support.h"

using namespace graphtest;
using proctest::Sink;
using proctest::Source;

namespace
{

using Terminal = GraphTree;
using SChannel = CAudioProcessBase::SChannel;

// A terminal made from a definition of the shared tree, fed by a source, read by sinks.
struct Rig
{
    Rig(GraphTree& f, const char* defName, uint32_t channels = 2, int sinkCount = 1, double rate = 48000.0)
        : fixture(f), source(f.lists, rate, layout(channels))
    {
        CError* e =
            CAudioProcessDefBase::createProcess(*GraphTree::def<CAudioProcessDefBase>(defName), process,
                                                &name, &f.context, 0, 0, f.lists, false, false);
        EXPECT_EQ(e, nullptr) << cvttest::errorText(e);
        CError::release(e);
        terminal = dynamic_cast<CAudioProcessTerminalBase*>(process);
        source.addOutputLink(process, 0, 0);
        for (int i = 0; i < sinkCount; ++i)
        {
            sinks.push_back(std::make_unique<Sink>(f.lists));
            process->addOutputLink(sinks.back().get(), 0, 0);
        }
    }
    ~Rig()
    {
        process->disconnect();
        delete process;
    }
    static std::vector<SChannel> layout(uint32_t channels)
    {
        std::vector<SChannel> l;
        for (uint32_t c = 0; c < channels; ++c)
            l.push_back({c, 0, 0});
        return l;
    }
    // One block: changes delivered, the source's samples, the terminal, the sinks; what sink 0 read as
    // output / input per channel.
    std::vector<std::vector<double>> run(uint32_t n)
    {
        fixture.collector.deliverPendingChanges();
        const uint64_t start = source.position;
        source.produce(n);
        process->process();
        std::vector<std::vector<double>> ratio;
        for (auto& sink : sinks)
            sink->processBlock();
        if (!sinks.empty())
            for (uint32_t j = 0; j < sinks[0]->channelCount(0); ++j)
            {
                std::vector<double> r = sinks[0]->read(0, j);
                for (uint32_t k = 0; k < r.size(); ++k)
                    r[k] /= source.value(j, start + k);
                ratio.push_back(r);
            }
        for (auto& sink : sinks)
            sink->releaseBlockBuffers();
        return ratio;
    }
    void set(double value)
    {
        fixture.collector.findParam(name + ".scale")->setValue(0, nullptr, nullptr, value);
    }

    GraphTree& fixture;
    CString name = "t.scaler";
    Source source;
    CAudioProcessBase* process = nullptr;
    CAudioProcessTerminalBase* terminal = nullptr;
    std::vector<std::unique_ptr<Sink>> sinks;
};

// Channel 0's ratio over several blocks.
std::vector<double> collect(Rig& rig, int blocks, uint32_t n)
{
    std::vector<double> all;
    for (int b = 0; b < blocks; ++b)
    {
        const auto r = rig.run(n);
        all.insert(all.end(), r[0].begin(), r[0].end());
    }
    return all;
}

TEST_F(Terminal, WaitOfTheNewLatencyThenFadeThenFadeAgain)
{
    Rig rig(*this, "scaleLate", 1);
    collect(rig, 8, 32); // built, then the declared value's fade
    ASSERT_EQ(rig.terminal->crossfadeSamples(), 48);
    ASSERT_EQ(rig.terminal->fadingCount(), 0);

    rig.set(3.0);
    std::vector<double> r = collect(rig, 1, 32);
    EXPECT_EQ(rig.terminal->fadingCount(), 1);
    rig.set(4.0); // during the fade: remembered, faded after it
    const std::vector<double> rest = collect(rig, 14, 32);
    r.insert(r.end(), rest.begin(), rest.end());
    // 64 samples of the old module alone, then 48 of fade to 3.
    for (int k = 0; k < 64; ++k)
        ASSERT_NEAR(r[k], 2.0, 1e-12) << k;
    for (int k = 64; k < 112; ++k)
        ASSERT_NEAR(r[k], 2.0 + (3.0 - 2.0) * (0.5 - 0.5 * std::cos(M_PI * (k - 64) / 48.0)), 1e-9) << k;
    // The second fade starts from the module of 3 when the first has ended: its own wait holds 3 exactly.
    size_t held = 0, at = 112;
    while (at < r.size() && std::fabs(r[at] - 3.0) < 1e-12)
        ++at, ++held;
    EXPECT_GE(held, 64u);
    EXPECT_NEAR(r.back(), 4.0, 1e-12);
    EXPECT_EQ(rig.terminal->fadingCount(), 0);
    EXPECT_EQ(rig.terminal->recordCount(), 1);
    EXPECT_EQ(rig.terminal->blockModuleCount(), 1);
}

TEST_F(Terminal, ChannelLeavingPort0IsParkedAndReused)
{
    Rig rig(*this, "scalePlain", 2);
    rig.run(16);
    ASSERT_EQ(rig.terminal->recordCount(), 2);
    const int made = Scale::created;
    rig.source.offer(Rig::layout(1));
    auto r = rig.run(16);
    EXPECT_EQ(rig.terminal->recordCount(), 1);
    EXPECT_EQ(rig.terminal->spareCount(), 1);
    EXPECT_EQ(r.size(), 1u);
    rig.source.offer(Rig::layout(2));
    r = rig.run(16);
    EXPECT_EQ(rig.terminal->recordCount(), 2);
    EXPECT_EQ(rig.terminal->spareCount(), 0);
    EXPECT_EQ(Scale::created, made); // the parked module came back
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(rig.terminal->recordAt(1).module->channel, 1);
    EXPECT_EQ(static_cast<const ScaleModule*>(rig.terminal->recordAt(1).module)->inits,
              2); // initialised again for its new channel
}

TEST_F(Terminal, WholeModeRunsOneModuleForAllChannels)
{
    Rig rig(*this, "scaleWhole", 3);
    rig.run(16);
    const auto r = rig.run(16);
    ASSERT_EQ(rig.terminal->recordCount(), 1);
    const CAudioModule& m = *rig.terminal->recordAt(0).module;
    EXPECT_EQ(m.channel, -1);
    EXPECT_EQ(m.inputCount, 3u);
    EXPECT_EQ(m.recordCount, 3u);
    ASSERT_EQ(r.size(), 3u);
    for (const auto& channel : r)
        EXPECT_EQ(channel[5], 2.0);
}

TEST_F(Terminal, OutputsHandedOnByReference)
{
    for (int links : {0, 1, 3})
    {
        Rig rig(*this, "scalePlain", 1, links);
        rig.run(16);
        rig.fixture.collector.deliverPendingChanges();
        rig.source.produce(16);
        rig.process->process();
        for (auto& sink : rig.sinks)
            sink->processBlock();
        if (links > 0)
        {
            const double* b = rig.sinks[0]->findPort(0)->slots[0]->buffer;
            EXPECT_EQ(proctest::refCount(b), uint32_t(links)) << links;
            for (auto& sink : rig.sinks)
                EXPECT_EQ(sink->findPort(0)->slots[0]->buffer, b);
        }
        for (auto& sink : rig.sinks)
            sink->releaseBlockBuffers();
    }
}

TEST_F(Terminal, SmoothChangeOfChannelsSwitchesWithoutFade)
{
    Rig rig(*this, "scaleSmooth", 1);
    collect(rig, 4, 16);
    ASSERT_EQ(rig.terminal->fadingCount(), 0);
    ScaleModule::channelOffset = 16; // the next module offers output 1
    rig.set(5.0);
    rig.run(16);
    ScaleModule::channelOffset = 0;
    EXPECT_EQ(rig.terminal->fadingCount(), 0);
    EXPECT_EQ(rig.terminal->spareCount(), 1);
    ASSERT_EQ(rig.process->getOutputLayoutCount(), 1u);
    EXPECT_EQ(rig.process->getOutputLayout()[0].code, 16u); // offered again at once
}

TEST_F(Terminal, CrossfadeLengthHasAFloor)
{
    struct Case
    {
        const char* def;
        double rate;
        double seconds;
        int32_t samples;
    } cases[] = {
        {"scaleSmooth", 48000.0, 0.0001, 5}, // absent: 0.0001 s, 4.8 samples
        {"scaleSmooth", 4000.0, 0.0001, 1},  // 0.4 rounds to 0: at least one sample
        {"scaleLate", 48000.0, 0.001, 48},
    };
    for (const Case& c : cases)
    {
        Rig rig(*this, c.def, 1, 1, c.rate);
        rig.run(16);
        EXPECT_EQ(rig.terminal->crossfadeLength(), c.seconds) << c.def;
        EXPECT_EQ(rig.terminal->crossfadeSamples(), c.samples) << c.def << " " << c.rate;
    }
}

TEST_F(Terminal, ReadPortSamplesFindsChannelsOfAFurtherPort)
{
    Rig rig(*this, "scalePlain", 1);
    Source side(lists, 48000, {{0, 1, 0}, {3, 1, 0}});
    side.addOutputLink(rig.process, 1, 0);
    side.produce(16);
    rig.run(16);
    using Slot = CAudioProcessBase::SChannelRecord* const*;
    const CAudioModule::SOutputChannel both{3, 1, 0, nullptr}, groupOnly{7, 1, 0, nullptr},
        none{0, 5, 0, nullptr};
    Slot out[2] = {};
    rig.terminal->readPortSamples(out, &both, 1, 1);
    ASSERT_NE(out[0], nullptr);
    EXPECT_EQ((*out[0])->channel, 3);
    rig.terminal->readPortSamples(out, &groupOnly, 1, 1); // the last of the group
    ASSERT_NE(out[0], nullptr);
    EXPECT_EQ((*out[0])->channel, 3);
    const CAudioModule::SOutputChannel pair[2] = {groupOnly, both};
    rig.terminal->readPortSamples(out, pair, 2, 1); // several: both must match
    EXPECT_EQ(out[0], nullptr);
    EXPECT_NE(out[1], nullptr);
    rig.terminal->readPortSamples(out, &none, 1, 1);
    EXPECT_EQ(out[0], nullptr);
    rig.terminal->readPortSamples(out, &both, 1, 9); // no such port
    EXPECT_EQ(out[0], nullptr);
    side.removeOutputLink(rig.process, 1, 0);
}

// --- the module base ---

TEST_F(Terminal, ReadRuleOfLinkedValues)
{
    EXPECT_EQ(CAudioModule::readValue(nullptr, 0, 0, 7.0), 7.0);
    EXPECT_EQ(CAudioModule::readValue(&CAudioProcessBase::emptyValues(), 0, 0, 7.0), 7.0); // no format
    // Group 0 holds two elements, group 1 one; the fallback is group 0.
    const ulm::CAudioParamStorage* v = &declare("1,2;5", 1, "r.p").defaults;
    ASSERT_EQ(v->groupCount(), 2);
    struct Case
    {
        uint32_t group, element;
        double expected;
    } cases[] = {
        {0, 1, 2.0}, {1, 0, 5.0}, // the group's elements
        {1, 1, 2.0},              // element beyond the group: fallback element 1
        {3, 0, 1.0},              // group beyond the set: fallback element 0
        {3, 5, 1.0},              // beyond the fallback too: fallback 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAudioModule::readValue(v, c.group, c.element, -1.0), c.expected)
            << c.group << "/" << c.element;
}

TEST_F(Terminal, ModeValuesRoundHalfAwayFromZero)
{
    const std::pair<double, int32_t> cases[] = {{0.5, 1},   {0.49, 0}, {-0.5, -1},
                                                {-0.49, 0}, {2.5, 3},  {-2.5, -3}};
    for (const auto& [value, mode] : cases)
        EXPECT_EQ(CAudioModule::readMode(value), mode) << value;
    EXPECT_TRUE(CAudioModule::readOn(0.5));
    EXPECT_FALSE(CAudioModule::readOn(0.4999));
}

TEST_F(Terminal, MissingAllocationIsLoggedAndReadsAsModuleDefault)
{
    coltest::LogCapture log;
    Rig rig(*this, "pair", 1);
    rig.run(16);
    bool found = false;
    for (const std::string& line : log.lines)
        found = found || line.find("regModuleParam error 1 // t.scaler") != std::string::npos;
    EXPECT_TRUE(found);
    const auto& m = static_cast<const PairModule&>(*rig.terminal->recordAt(0).module);
    EXPECT_EQ(m.changedTable.count(), 1); // nothing written past the table
    EXPECT_FALSE(m.slots[1].values->isFormatSet());
    EXPECT_EQ(m.read(m.slots[1], 0.25), 0.25);
}

TEST_F(Terminal, AbsClearsTheSignBitIntoANewBuffer)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    uint64_t payload;
    std::memcpy(&payload, &nan, 8);
    payload |= 0x8000000000000123ull; // negative NaN with a payload
    double negNan;
    std::memcpy(&negNan, &payload, 8);
    const double in[] = {-0.0, -std::numeric_limits<double>::infinity(), -3.5, 2.25, negNan};
    ulm::CModAbsModule m;
    m.pool = lists;
    double* buffer = ulm::allocAudioBuffer(lists, int32_t(sizeof in));
    std::memcpy(buffer, in, sizeof in);
    CAudioProcessBase::SChannelRecord record;
    record.buffer = buffer;
    CAudioProcessBase::SChannelRecord* slot = &record;
    m.inputs[0] = &slot;
    m.inputCount = m.recordCount = 1;
    m.blockLength = 5;
    m.process();
    const double* out = m.records[0].buffer;
    ASSERT_NE(out, buffer);
    EXPECT_FALSE(std::signbit(out[0]));
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], std::numeric_limits<double>::infinity());
    EXPECT_EQ(out[2], 3.5);
    EXPECT_EQ(out[3], 2.25);
    uint64_t bits;
    std::memcpy(&bits, &out[4], 8);
    EXPECT_EQ(bits, payload & ~0x8000000000000000ull);
    ulm::releasePooledBlock(buffer);
    ulm::releasePooledBlock(m.records[0].buffer);
}

} // namespace

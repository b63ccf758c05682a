// The plug-in core's block road: sub-blocks and timed events, the input and output stages in every sample
// format, the floating-point mode, and latency notices.
#include "plugin_test_support.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/MainLoop.h"
#include "audio/audio_notice_support.h"

using namespace plugtest;
using ulm::SAudioSampleFormat;

namespace {

SAudioHostEvent param(uint32_t offset, int32_t index, double value = 0.5)
{
    return {offset, SAudioHostEvent::kParamChange, index, value};
}

// A stereo core, processing, with one block run so the graph has its routes. With drainLoop, the audio
// thread's notices are drained there (or by the test) only.
std::unique_ptr<TestCore> stereoCore(PluginSuite& suite, int32_t inputs = 2, int32_t outputs = 2,
                                     SAudioSampleFormat in = {}, SAudioSampleFormat out = {},
                                     std::shared_ptr<ulm::platform::MainLoop> drainLoop = nullptr)
{
    auto core = drainLoop ? suite.makeCoreDrainedOn(drainLoop) : suite.makeCore();
    core->setInputChannelCounts(inputs, 0);
    core->setOutputChannelCount(outputs);
    core->setSampleFormats(in, {}, out);
    core->applyChannelLayout();
    core->startProcessing();
    std::vector<double> silence(size_t(std::max(inputs, outputs)) * 64);
    std::vector<const void*> ins(size_t(inputs), silence.data());
    std::vector<void*> outs(size_t(outputs), silence.data());
    core->process(ins.data(), outs.data(), 16);
    trace().take();
    return core;
}

double paramValue(TestCore& core, const char* name, int32_t element = 0)
{
    ulm::CAudioParam* p = core.getParamCollector()->findParam(CString(name));
    const double* v = p->values().findElement(0, element);
    return v ? *v : NAN;
}

// Blocks of 64 frames of silence, each with the points given for it at offset 0.
struct HostBlocks
{
    explicit HostBlocks(TestCore& c) : core(c) {}
    void run(std::initializer_list<std::pair<int32_t, double>> points = {})
    {
        for (const auto& [index, value] : points)
            core.appendEvent(param(0, index, value));
        const void* ins[2] = {buffer, buffer};
        void* outs[2] = {buffer, buffer};
        core.process(ins, outs, 64);
    }
    TestCore& core;
    float buffer[64] = {};
};

} // namespace

TEST_F(PluginSuite, BlocksAreCutAtSubBlockSizeAndEventOffsets)
{
    struct
    {
        const char* name;
        int32_t frames;
        std::vector<SAudioHostEvent> events;
        std::vector<int32_t> expected; // block lengths, and -(1000 + index) for each applied event
    } cases[] = {
        {"long block", 1300, {}, {512, 512, 276}},
        {"events split", 600, {param(100, 1), param(0, 0), param(100, 2)}, {-1000, 100, -1001, -1002, 500}},
        {"beyond the block", 512, {param(700, 0)}, {512}},
        {"no frames", 0, {param(0, 0)}, {}},
        {"end of a full sub-block", 1024, {param(512, 1)}, {512, -1001, 512}},
    };
    auto core = stereoCore(*this);
    std::vector<float> buffer(2 * 1300);
    const void* ins[2] = {buffer.data(), buffer.data() + 1300};
    void* outs[2] = {buffer.data(), buffer.data() + 1300};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const SAudioHostEvent& e : c.events)
            core->appendEvent(e);
        core->process(ins, outs, c.frames);
        EXPECT_EQ(trace().take(), c.expected);
        EXPECT_EQ(core->eventCount(), 0);
    }
}

TEST_F(PluginSuite, TheLastPointOfAParameterAtOneOffsetWins)
{
    auto core = stereoCore(*this);
    std::vector<float> buffer(2 * 64);
    const void* ins[2] = {buffer.data(), buffer.data() + 64};
    void* outs[2] = {buffer.data(), buffer.data() + 64};
    // Enough points to take the merge sort: they arrive per parameter, in host order.
    for (uint32_t k = 0; k < 40; ++k)
        core->appendEvent(param(63 - k, 1, 0.01 * k));
    core->appendEvent(param(10, 0, 0.2));
    core->appendEvent(param(10, 0, 0.8));
    core->process(ins, outs, 64);
    // The main side adopts the points when it next runs.
    core->getParamCollector()->drainAudioNotices();
    EXPECT_DOUBLE_EQ(core->getExtParamList()->entry(0)->getNormValue(), 0.8);
    EXPECT_DOUBLE_EQ(core->getExtParamList()->entry(1)->getNormValue(), 0.0); // offset 63 came first, value 0
    const std::vector<int32_t> order = trace().take();
    int32_t last = -1, blocks = 0;
    for (int32_t v : order)
        if (v >= 0)
        {
            ++blocks;
            last = v;
        }
    EXPECT_EQ(blocks, 42); // offsets 0, 10 and 24..63 start sub-blocks
    EXPECT_EQ(last, 1);
}

// The main side adopts a point while the next point is on its way: the block that applies the next point first
// and then takes the adoption's change keeps the next point on the audio side.
TEST_F(PluginSuite, TheNewestHostPointStandsOverTheEchoOfAnEarlierAdoption)
{
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    ulm::platform::ScopedCurrentMainLoop current(loop);
    auto core = stereoCore(*this, 2, 2, {}, {}, loop);
    ulm::CAudioParam* gain = core->getParamCollector()->findParam(CString("plugin.modMain.gain"));
    auto audioSide = [&] { return gain->audioValues().getElementValue(0, 0, NAN); };
    HostBlocks blocks(*core);
    blocks.run({{0, 0.2}});
    EXPECT_EQ(core->getParamCollector()->drainAudioNotices(), 1);
    const double adopted = paramValue(*core, "plugin.modMain.gain");
    EXPECT_EQ(audioSide(), adopted);

    blocks.run({{0, 0.8}});
    const double during = audioSide();
    EXPECT_EQ(core->getParamCollector()->drainAudioNotices(), 1);
    const double newest = paramValue(*core, "plugin.modMain.gain");
    EXPECT_NE(newest, adopted);
    EXPECT_EQ(during, newest);
    blocks.run();
    EXPECT_EQ(audioSide(), newest);
}

// A host point whose adoption the full notice queue refused: a state saved meanwhile carries it into a fresh
// instance, and the next block asks for the adoption again.
TEST_F(PluginSuite, AHostPointWhoseAdoptionWasRefusedStillReachesTheMainSide)
{
    for (const bool saveState : {true, false})
    {
        SCOPED_TRACE(saveState ? "state saved" : "next block");
        auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
        ulm::platform::ScopedCurrentMainLoop current(loop);
        auto core = stereoCore(*this, 2, 2, {}, {}, loop);
        ulm::CAudioParamCollector& collector = *core->getParamCollector();
        ulm::CAudioExtParam* host = core->getExtParamList()->entry(0);
        const double before = host->getNormValue();
        HostBlocks blocks(*core);
        const int32_t filled = noticetest::fillAudioNotices(collector);
        blocks.run({{0, 0.7}});
        EXPECT_EQ(collector.drainAudioNotices(), filled) << "the adoption was refused";
        EXPECT_EQ(host->getNormValue(), before);
        if (saveState)
        {
            ulm::CWriteSeqBuffer state;
            CError* e = core->getPresetData(state);
            ASSERT_EQ(e, nullptr) << errorText(e);
            EXPECT_EQ(host->getNormValue(), 0.7);
            ulm::CByteBuffer bytes;
            state.getContents(bytes);
            auto fresh = makeCore();
            ulm::CMemoryReader in(bytes);
            e = fresh->setPresetData(in);
            ASSERT_EQ(e, nullptr) << errorText(e);
            EXPECT_NEAR(fresh->getExtParamList()->entry(0)->getNormValue(), 0.7, 1e-12);
        }
        else
        {
            blocks.run();
            EXPECT_EQ(collector.drainAudioNotices(), 1);
            EXPECT_EQ(host->getNormValue(), 0.7);
        }
    }
}

TEST_F(PluginSuite, InputAndOutputStagesInEverySampleFormat)
{
    constexpr int32_t n = 40;
    struct
    {
        const char* name;
        SAudioSampleFormat in, out;
        int32_t outputs;
    } cases[] = {
        {"32-bit", {false, false}, {false, false}, 2},
        {"64-bit in, 32-bit out", {true, false}, {false, false}, 2},
        {"64-bit out", {false, false}, {true, false}, 2},
        {"interleaved", {false, true}, {false, true}, 2},
        {"interleaved 64-bit in, planar out", {true, true}, {false, false}, 2},
        {"more outputs than channels", {false, false}, {false, false}, 3},
        {"one output: the second port is skipped", {false, false}, {false, false}, 1},
        {"seventeen outputs", {false, false}, {false, false}, 17},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto core = stereoCore(*this, 2, c.outputs, c.in, c.out);
        // Input sample i of channel ch: (ch + 1) * 0.25 + i / 64, exact in float.
        auto input = [](int32_t ch, int32_t i) { return (ch + 1) * 0.25 + i / 64.0; };
        std::vector<double> in64(2 * n);
        std::vector<float> in32(2 * n);
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < n; ++i)
            {
                const size_t at = c.in.interleaved ? size_t(i * 2 + ch) : size_t(ch * n + i);
                in64[at] = input(ch, i);
                in32[at] = float(input(ch, i));
            }
        const void* base = c.in.is64 ? static_cast<const void*>(in64.data()) : in32.data();
        const size_t sampleBytes = c.in.is64 ? 8 : 4;
        const void* ins[2] = {base, c.in.interleaved ? nullptr
                                                     : static_cast<const char*>(base) + size_t(n) * sampleBytes};
        std::vector<double> out64(size_t(c.outputs) * n, 7.0);
        std::vector<float> out32(size_t(c.outputs) * n, 7.0f);
        std::vector<void*> outs(size_t(c.outputs));
        for (int32_t ch = 0; ch < c.outputs; ++ch)
            outs[size_t(ch)] = c.out.interleaved ? (c.out.is64 ? static_cast<void*>(out64.data()) : out32.data())
                                                 : (c.out.is64 ? static_cast<void*>(out64.data() + ch * n)
                                                               : out32.data() + ch * n);
        core->process(ins, outs.data(), n);
        for (int32_t ch = 0; ch < c.outputs; ++ch)
            for (int32_t i = 0; i < n; ++i)
            {
                const size_t at = c.out.interleaved ? size_t(i * c.outputs + ch) : size_t(ch * n + i);
                const double got = c.out.is64 ? out64[at] : double(out32[at]);
                const double want = ch < 2 ? input(ch, i) : 0.0;
                ASSERT_EQ(got, want) << "channel " << ch << " sample " << i;
            }
    }
}

// The planar conversions at lengths around their four-sample step, with values that 32 bits must round (ties,
// halfway cases below and above, the largest finite float and beyond it, a subnormal in float and a NaN). Each
// sample must come out as one scalar conversion under the flushing mode the core processes in.
TEST_F(PluginSuite, PlanarConversionsRoundEverySampleAsOneConversion)
{
    // Runs the planar stereo block `in` through a core of those formats and compares every output sample's bits
    // with Out(x) taken under FTZ/DAZ (NaNs only as NaNs).
    const auto expectConverted = [this](const auto& in, auto& out, SAudioSampleFormat inFormat,
                                        SAudioSampleFormat outFormat) {
        using Out = typename std::remove_reference_t<decltype(out)>::value_type;
        const int32_t n = int32_t(in.size() / 2);
        auto core = stereoCore(*this, 2, 2, inFormat, outFormat);
        const void* ins[2] = {in.data(), in.data() + n};
        void* outs[2] = {out.data(), out.data() + n};
        core->process(ins, outs, n);
        const unsigned saved = _mm_getcsr();
        for (size_t k = 0; k < out.size(); ++k)
        {
            // Volatile on both sides, so that the conversion stays between the two mode changes.
            volatile auto x = in[k];
            _mm_setcsr(saved | 0x8040u);
            volatile Out converted = Out(x);
            _mm_setcsr(saved);
            const Out want = converted;
            if (std::isnan(want))
                ASSERT_TRUE(std::isnan(out[k])) << k;
            else
                ASSERT_EQ(std::memcmp(&out[k], &want, sizeof want), 0) << k << ": " << out[k] << " for " << want;
        }
    };
    const double specials[] = {1.0 / 3.0, 1.0 + 0x1p-24, 1.0 + 0x1p-24 + 0x1p-40, -(1.0 + 3 * 0x1p-24),
                               0x1.fffffeffffffp127, 0x1.ffffffp127, -1e300, 0x1p-140, NAN, -0.0, 0.75};
    for (const int32_t n : {1, 2, 3, 4, 5, 7, 8, 9, 11, 63})
    {
        SCOPED_TRACE(n);
        std::vector<double> in64(2 * size_t(n));
        for (size_t k = 0; k < in64.size(); ++k)
            in64[k] = specials[k % std::size(specials)] * (k % 3 == 2 ? -1.0 : 1.0);
        std::vector<float> out32(in64.size(), 7.0f);
        expectConverted(in64, out32, {true, false}, {false, false});
        std::vector<float> in32(in64.size());
        for (size_t k = 0; k < in32.size(); ++k)
            in32[k] = float(in64[k]) * 0.5f;
        std::vector<double> out64(in64.size(), 7.0);
        expectConverted(in32, out64, {false, false}, {true, false});
    }
}

TEST_F(PluginSuite, NullChannelsReadAsSilenceOrNoiseAndAreNotWritten)
{
    for (const char* denorm : {"false", "true"})
    {
        SCOPED_TRACE(denorm);
        setProject("use-denorm", denorm);
        auto core = stereoCore(*this);
        constexpr int32_t n = 100;
        std::vector<float> left(n, 0.5f), out0(n, 7.0f);
        const void* ins[2] = {left.data(), nullptr};
        void* outs[2] = {out0.data(), nullptr};
        core->process(ins, outs, n);
        for (int32_t i = 0; i < n; ++i)
            ASSERT_NEAR(out0[size_t(i)], 0.5, 1e-12);

        // The right channel is seen through a host that gives it a buffer again.
        std::vector<double> right(n, 7.0);
        core->setSampleFormats({}, {}, {true, false});
        void* outs64[2] = {nullptr, right.data()};
        core->process(ins, outs64, n);
        bool anyNonZero = false;
        for (double v : right)
        {
            ASSERT_TRUE(v >= -0x1p-42 && v < 0x1p-42) << v;
            anyNonZero |= v != 0.0;
        }
        EXPECT_EQ(anyNonZero, std::strcmp(denorm, "true") == 0);
        TearDown();
    }
}

TEST_F(PluginSuite, FloatingPointModeIsFlushingInsideAndRestoredAfter)
{
    auto core = stereoCore(*this);
    std::vector<float> buffer(2 * 32);
    const void* ins[2] = {buffer.data(), buffer.data() + 32};
    void* outs[2] = {buffer.data(), buffer.data() + 32};
    const unsigned saved = _mm_getcsr();
    for (unsigned mode : {0x1F80u, 0x9FC0u, 0x1FC0u, 0x9F80u})
    {
        _mm_setcsr(mode);
        core->appendEvent(param(0, 0));
        core->process(ins, outs, 32);
        EXPECT_EQ(_mm_getcsr() & ~0x3Fu, mode) << std::hex << mode;
        EXPECT_EQ(core->csrSeen & 0x8040u, 0x8040u) << std::hex << mode;
    }
    _mm_setcsr(saved);
}

// The notice tells of a change of a latency the host read: before its first read there is none to tell of.
TEST_F(PluginSuite, LatencyNoticeWaitsForTheHostsFirstRead)
{
    auto core = makeCore();
    core->onLatencyChanged();
    EXPECT_TRUE(core->isLatencyAcknowledged());
    EXPECT_EQ(paramValue(*core, "plugin.modMain.host-latency-change"), 0.0);
    core->ackLatency();
    core->onLatencyChanged();
    EXPECT_FALSE(core->isLatencyAcknowledged());
    EXPECT_EQ(paramValue(*core, "plugin.modMain.host-latency-change"), 1.0);
}

TEST_F(PluginSuite, LatencyNoticeIsRaisedOnceAndAcknowledgedOnce)
{
    auto core = makeCore();
    EXPECT_TRUE(core->isLatencyAcknowledged());
    core->ackLatency(); // the host's first read
    core->onLatencyChanged();
    core->onLatencyChanged();
    EXPECT_EQ(paramValue(*core, "plugin.modMain.host-latency-change"), 1.0);
    core->ackLatency();
    EXPECT_EQ(paramValue(*core, "plugin.modMain.host-latency-change"), 0.0);
    // A second acknowledgement writes nothing: a value set meanwhile stays.
    core->getParamCollector()->findParam(CString("plugin.modMain.host-latency-change"))->setValue(0, nullptr, nullptr,
                                                                                                   1.0);
    core->ackLatency();
    EXPECT_EQ(paramValue(*core, "plugin.modMain.host-latency-change"), 1.0);
}

TEST_F(PluginSuite, OutOfRangeHostParameterIndexesAreIgnored)
{
    auto core = stereoCore(*this);
    const double before = core->getExtParamList()->entry(0)->getNormValue();
    std::vector<float> buffer(2 * 8);
    const void* ins[2] = {buffer.data(), buffer.data() + 8};
    void* outs[2] = {buffer.data(), buffer.data() + 8};
    core->appendEvent(param(0, -1, 0.9));
    core->appendEvent(param(0, 3, 0.9));
    core->appendEvent({0, 7, 0, 0.9}); // an unknown type
    core->process(ins, outs, 8);
    EXPECT_EQ(core->getExtParamList()->entry(0)->getNormValue(), before);
}

// The notice drain looks at the audio thread's queue often only while there is something in it: an idle
// instance costs its loop a few wake-ups a second, and a point that arrives after a quiet spell still reaches
// the main side within the longest idle period, the ones after it within the busy one.
TEST_F(PluginSuite, TheNoticeDrainBacksOffWhileIdleAndStillDeliversPromptly)
{
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    ulm::platform::ScopedCurrentMainLoop scope(loop);
    auto core = makeCoreDrainedOn(loop);
    auto second = makeCoreDrainedOn(loop);
    core->setInputChannelCounts(1, 0);
    core->setOutputChannelCount(1);
    core->applyChannelLayout();
    core->startProcessing();

    // Both idle drains share the loop's wake-ups once backed off: count the deadlines the loop stops at.
    size_t wakeUps = 0;
    const uint64_t end = loop->now() + 10'000'000'000ull;
    while (loop->nextDeadline() <= end)
    {
        loop->advance(loop->nextDeadline() - loop->now());
        ++wakeUps;
    }
    EXPECT_LE(wakeUps, 50u);

    auto pointFromAudioThread = [&](double value) {
        std::thread([&] {
            ulm::CAudioEnv::CAudioThreadScope audio;
            float buffer[64] = {};
            const void* ins[1] = {buffer};
            void* outs[1] = {buffer};
            core->appendEvent(param(0, 0, value));
            core->process(ins, outs, 64);
        }).join();
    };
    ulm::CAudioExtParam* first = core->getExtParamList()->entry(0);
    pointFromAudioThread(0.75);
    EXPECT_NE(first->getNormValue(), 0.75);
    loop->advanceSeconds(0.25);
    EXPECT_EQ(first->getNormValue(), 0.75);
    pointFromAudioThread(0.25);
    loop->advanceSeconds(0.01);
    EXPECT_EQ(first->getNormValue(), 0.25);
}

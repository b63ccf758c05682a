// The component's processing side as a host uses it: set-up refusals, sample sizes and tail, parameter points
// per block (32 per queue, foreign ids skipped, offsets clamped), blocks that run no audio, latency notices
// on the main thread, bypass through process, and steady-state blocks without heap calls or locks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Plugin/CAudioWrapperSupport.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "component_test_support.h"
#include "Other/CParamInterfaceConnector.h"
#include "support/pool_dry.h"
#include "support/rt_counter.h"

using namespace producttest;

// The component calls the product's own creation hooks: this reference makes the suite link them.
ulm::CError* (*volatile g_productCreateHook)() = &ulm::onPluginCreate;

namespace
{

using ComponentProcess = ProductTree;

double paramValue(CAudioWrapperVST3* c, const char* name)
{
    ulm::CAudioParam* p = c->getParamCollector()->findParam(ulm::CString(name));
    return p->values().getElementValue(0, 0, -999.0);
}

TEST_F(ComponentProcess, SetUpSampleSizesAndTail)
{
    {
        Component early(false);
        ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
        EXPECT_EQ(early.component->setupProcessing(setup), kResultFalse);
        EXPECT_EQ(early.component->setProcessing(true), kResultFalse);
        EXPECT_EQ(early.component->getTailSamples(), 0u);
    }
    Component c;
    const struct
    {
        int32 size;
        tresult result;
    } sizes[] = {{kSample32, kResultTrue}, {kSample64, kResultTrue}, {2, kResultFalse}, {-1, kResultFalse}};
    for (const auto& s : sizes)
        EXPECT_EQ(c.component->canProcessSampleSize(s.size), s.result) << s.size;

    const double refused[] = {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()};
    for (double rate : refused)
    {
        ProcessSetup setup{kRealtime, kSample32, 512, rate};
        EXPECT_EQ(c.component->setupProcessing(setup), kResultFalse) << rate;
    }
    const struct
    {
        double rate;
        uint32 tail;
    } tails[] = {{44100.0, 17640}, {96000.0, 38400}, {48000.0, 19200}};
    for (const auto& t : tails)
    {
        ProcessSetup setup{kRealtime, kSample32, 512, t.rate};
        ASSERT_EQ(c.component->setupProcessing(setup), kResultOk);
        EXPECT_EQ(c.component->getTailSamples(), t.tail) << t.rate;
    }
}

// A queue gives at most 32 events, spread from its first point and ending on its last; queues of ids outside
// the host list give none; non-finite points are skipped and offsets are clamped into the block.
TEST_F(ComponentProcess, PointsBecomeEvents)
{
    Component c;
    c.start(48000.0);
    ulm::vst3host::ParameterChanges changes;
    for (int32 k = 0; k < 40; ++k)
        ASSERT_TRUE(changes.add(kThreshold, k, double(k) / 100.0));
    ASSERT_TRUE(changes.add(kRatio, 5, 0.25));
    for (int32 k = 0; k < 32; ++k)
        ASSERT_TRUE(changes.add(kOutGain, k, double(k) / 100.0));
    ASSERT_TRUE(changes.add(7, 0, 0.5));
    ASSERT_TRUE(changes.add(kProgram, 0, 0.5));
    ASSERT_TRUE(changes.add(ParamID(-1), 0, 0.5));
    ASSERT_TRUE(changes.add(kAutoGain, 3, std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(changes.add(kAutoGain, 9000, 0.0)); // beyond the block: taken at its last frame
    ASSERT_TRUE(changes.add(kOutGainAuto, -5, 0.75));

    c.component->points.reserve(256);
    c.component->recordPoints = true;
    std::vector<std::vector<double>> out;
    ASSERT_EQ(c.block(std::vector<std::vector<double>>(2, std::vector<double>(64, 0.0)), out, &changes), kResultOk);
    c.component->recordPoints = false;

    std::map<int32_t, std::vector<double>> seen;
    for (const auto& p : c.component->points)
        seen[p.id].push_back(p.value);
    const std::vector<int32_t> forty = {0,  1,  2,  3,  5,  6,  7,  8,  10, 11, 12, 13, 15, 16, 17, 18,
                                        20, 21, 22, 23, 25, 26, 27, 28, 30, 31, 32, 33, 35, 36, 37, 39};
    std::vector<double> threshold;
    for (int32_t k : forty)
        threshold.push_back(double(k) / 100.0);
    std::vector<double> outGain;
    for (int32_t k = 0; k < 32; ++k)
        outGain.push_back(double(k) / 100.0);
    EXPECT_EQ(seen[kThreshold], threshold);
    EXPECT_EQ(seen[kRatio], std::vector<double>{0.25});
    EXPECT_EQ(seen[kOutGain], outGain);
    EXPECT_EQ(seen[kAutoGain], std::vector<double>{0.0});
    EXPECT_EQ(seen[kOutGainAuto], std::vector<double>{0.75});
    EXPECT_EQ(seen.size(), 5u); // nothing for 7, 999 or -1
    EXPECT_DOUBLE_EQ(c.value(kThreshold), 0.39);
}

// A block without samples updates counts and formats and applies its points at once; a block without an input
// bus gives silence.
TEST_F(ComponentProcess, BlocksThatRunNoAudio)
{
    Component c;
    c.start(48000.0);
    ulm::vst3host::ParameterChanges changes;
    ASSERT_TRUE(changes.add(kThreshold, 0, 0.2));
    ASSERT_TRUE(changes.add(kThreshold, 10, 0.3)); // applied in offset order: the later one stays
    c.prepare(1, 0);
    ASSERT_EQ(c.run(1, 0, &changes), kResultOk);
    EXPECT_EQ(c.component->getInputChannelCount(), 1);
    EXPECT_EQ(c.component->getOutputChannelCount(), 1);
    EXPECT_DOUBLE_EQ(c.value(kThreshold), 0.3);

    // Repeated empty flushes do not pile up: the next audio block gets only its own points.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(c.run(1, 0, &changes), kResultOk);
    EXPECT_LE(c.component->eventCount(), 0);

    // No input bus: the output is zeroed and flagged silent.
    c.prepare(2, 64);
    for (auto& channel : c.out32)
        std::fill(channel.begin(), channel.end(), 7.0f);
    c.outputBus.numChannels = 2;
    c.outputBus.channelBuffers32 = c.outPtr32.data();
    ProcessData data;
    data.numSamples = 64;
    data.numInputs = 0;
    data.numOutputs = 1;
    data.outputs = &c.outputBus;
    data.symbolicSampleSize = kSample32;
    ASSERT_EQ(c.component->process(data), kResultOk);
    for (const auto& channel : c.out32)
        for (float x : channel)
            ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(c.outputBus.silenceFlags, 3u);
}

// Where the uniformer has no table entry the latency follows the oversampling: the host hears of a change once,
// on the main thread, and reading the latency clears the core's notice.
TEST_F(ComponentProcess, LatencyChangeReachesTheHostOnTheMainThread)
{
    Component c;
    c.start(400000.0);
    uint32_t seed = 3;
    std::vector<std::vector<double>> out;
    c.block(noiseBlock(2, 512, seed), out);
    c.loop->pump();
    const uint32 before = c.component->getLatencySamples();
    c.handler.clear();

    ulm::vst3host::ParameterChanges changes;
    ASSERT_TRUE(changes.add(kOversampling, 0, 0.5)); // 2X
    c.block(noiseBlock(2, 512, seed), out, &changes);
    c.block(noiseBlock(2, 512, seed), out);
    EXPECT_TRUE(callsOf(c.handler, Kind::restartComponent).empty()) << "a host call from the audio thread";
    c.loop->pump();
    const auto restarts = callsOf(c.handler, Kind::restartComponent);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].id, kLatencyChanged);
    EXPECT_EQ(paramValue(c.component, "plugin.modMain.host-latency-change"), 1.0);
    EXPECT_NE(c.component->getLatencySamples(), before);
    EXPECT_EQ(paramValue(c.component, "plugin.modMain.host-latency-change"), 0.0);
}

// The notice tells of a change of a latency the host read. A host that has read none yet is shown none: not for
// the latency the first priming run finds at initialize, nor for the set-up's or a later change (the restart
// still tells it); once it has read one, the next change raises the notice.
TEST_F(ComponentProcess, TheLatencyNoticeWaitsForTheHostsFirstRead)
{
    Component c;
    c.loop->pump();
    EXPECT_EQ(paramValue(c.component, "plugin.modMain.host-latency-change"), 0.0);
    c.start(400000.0);
    EXPECT_EQ(paramValue(c.component, "plugin.modMain.host-latency-change"), 0.0);
    uint32_t seed = 5;
    std::vector<std::vector<double>> out;
    for (double oversampling : {0.5, 0.75})
    {
        SCOPED_TRACE(oversampling);
        ulm::vst3host::ParameterChanges changes;
        ASSERT_TRUE(changes.add(kOversampling, 0, oversampling));
        c.block(noiseBlock(2, 512, seed), out, &changes);
        c.block(noiseBlock(2, 512, seed), out);
        c.loop->pump();
        const auto restarts = callsOf(c.handler, Kind::restartComponent);
        ASSERT_EQ(restarts.size(), 1u);
        EXPECT_EQ(restarts[0].id, kLatencyChanged);
        c.handler.clear();
        // Raised only for the change after the read below.
        EXPECT_EQ(paramValue(c.component, "plugin.modMain.host-latency-change"), oversampling == 0.5 ? 0.0 : 1.0);
        c.component->getLatencySamples();
        EXPECT_EQ(paramValue(c.component, "plugin.modMain.host-latency-change"), 0.0);
    }
}

// A latency change that the host's own activation finds (its priming run) reaches the host once that call has
// returned, never from inside it.
TEST_F(ComponentProcess, LatencyFoundByActivationReachesTheHostAfterTheCall)
{
    Component c;
    c.start(400000.0);
    const uint32 before = c.component->getLatencySamples();
    ASSERT_EQ(c.component->setProcessing(false), kResultOk);
    ASSERT_EQ(c.component->setActive(false), kResultOk);
    c.loop->pump();
    c.handler.clear();
    ASSERT_EQ(c.component->setParamNormalized(kOversampling, 0.5), kResultOk); // 2X
    ASSERT_EQ(c.component->setActive(true), kResultOk);
    ASSERT_EQ(c.component->setProcessing(true), kResultOk);
    EXPECT_TRUE(callsOf(c.handler, Kind::restartComponent).empty()) << "a restart inside the host's call";
    c.loop->pump();
    const auto restarts = callsOf(c.handler, Kind::restartComponent);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].id, kLatencyChanged);
    EXPECT_NE(c.component->getLatencySamples(), before);
}

// Hosts stop and start again after a bounce or a transport stop and expect a clean start: every way of doing it
// gives back, bit for bit, the output of the first run after the set-up, with and without resampler stages.
TEST_F(ComponentProcess, EveryRestartSoundsLikeTheFirstRun)
{
    enum class Restart
    {
        Processing, // setProcessing(false), setProcessing(true)
        Activation, // setActive(false), setActive(true), and no setProcessing at all
        SetUp,      // the whole sequence again, setupProcessing included
    };
    const double oversampling[] = {0.25, 0.5, 0.7}; // 1X, 2X, 4X
    for (double factor : oversampling)
        for (Restart restart : {Restart::Processing, Restart::Activation, Restart::SetUp})
        {
            SCOPED_TRACE(::testing::Message() << "oversampling " << factor << ", restart " << int(restart));
            Component c;
            c.component->setParamNormalized(kOversampling, factor);
            c.start(44100.0);
            auto render = [&c] {
                uint32_t seed = 21;
                std::vector<std::vector<double>> out, all(2);
                for (int b = 0; b < 5; ++b)
                {
                    c.block(noiseBlock(2, 512, seed), out);
                    for (size_t ch = 0; ch < 2; ++ch)
                        all[ch].insert(all[ch].end(), out[ch].begin(), out[ch].end());
                }
                return all;
            };
            const auto first = render();
            switch (restart)
            {
            case Restart::Processing:
                ASSERT_EQ(c.component->setProcessing(false), kResultOk);
                ASSERT_EQ(c.component->setProcessing(true), kResultOk);
                break;
            case Restart::Activation:
                ASSERT_EQ(c.component->setActive(false), kResultOk);
                ASSERT_EQ(c.component->setActive(true), kResultOk);
                break;
            case Restart::SetUp:
                ASSERT_EQ(c.component->setProcessing(false), kResultOk);
                ASSERT_EQ(c.component->setActive(false), kResultOk);
                c.start(44100.0);
                break;
            }
            EXPECT_EQ(render(), first);
        }
}

// With Bypass on, after its crossfade, the output is the input delayed by exactly the latency the host reads.
TEST_F(ComponentProcess, BypassIsTheInputDelayedByTheReportedLatency)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        Component c;
        c.start(rate);
        ulm::vst3host::ParameterChanges changes;
        ASSERT_TRUE(changes.add(kBypass, 0, 1.0));
        uint32_t seed = 5;
        std::vector<float> played, heard;
        const size_t frames = size_t(rate * 0.1);
        for (size_t done = 0; done < frames; done += 300)
        {
            std::vector<std::vector<double>> out;
            const auto in = noiseBlock(2, 300, seed);
            ASSERT_EQ(c.block(in, out, done == 0 ? &changes : nullptr), kResultOk);
            for (size_t i = 0; i < 300; ++i)
            {
                played.push_back(float(in[1][i]));
                heard.push_back(float(out[1][i]));
            }
        }
        const uint32 latency = c.component->getLatencySamples();
        EXPECT_GT(latency, 0u);
        const size_t from = size_t(rate * 0.015) + 300 + latency;
        for (size_t i = from; i < heard.size(); ++i)
            ASSERT_EQ(heard[i], played[i - latency]) << "frame " << i;
    }
}

namespace {

// Fixed block sizes (1, 512, 4096), then varying ones.
const std::vector<int32> kBlockPlans[] = {std::vector<int32>(16, 1), std::vector<int32>(4, 512),
                                          std::vector<int32>(3, 4096),
                                          {1, 2, 63, 64, 65, 511, 512, 513, 1000, 4096, 17, 256, 4095, 3}};

// A started component with 4096 frames of stereo noise in both input formats.
void prepareNoise(Component& c)
{
    c.prepare(2, 4096);
    uint32_t seed = 9;
    const auto noise = noiseBlock(2, 4096, seed);
    for (int32 ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < 4096; ++i)
        {
            c.in32[size_t(ch)][i] = float(noise[size_t(ch)][i]);
            c.in64[size_t(ch)][i] = noise[size_t(ch)][i];
        }
}

} // namespace

// From the first block after activation: blocks of 1 to 4096 frames, fixed and varying, with and without points
// on the host parameters that do not rebuild modules, make no heap call and take no blocking lock.
TEST_F(ComponentProcess, SteadyBlocksMakeNoHeapCallsOrLocks)
{
    ULM_REQUIRE_RT_COUNTING();
    for (int32 sampleSize : {kSample32, kSample64})
    {
        SCOPED_TRACE(sampleSize);
        Component c;
        c.start(48000.0, sampleSize);
        prepareNoise(c);
        ulm::vst3host::ParameterChanges changes;
        const auto& plans = kBlockPlans;
        const ParamID automated[] = {kThreshold, kRatio, kAutoGain, kOutGain, kOutGainAuto};
        ulm::test::SRtCounts withoutPoints, withPoints;
        for (int pass = 0; pass < 2; ++pass)
            for (int round = 0; round < 4; ++round)
                for (int32 frames : plans[round])
                {
                    changes.clear();
                    if (pass == 1)
                        for (ParamID id : automated)
                            for (int32 k = 0; k < 40; ++k)
                                changes.add(id, k * frames / 40, 0.3 + 0.01 * double((k + round) % 7));
                    ulm::test::SRtCounts counts;
                    {
                        ulm::test::CRtCountScope scope;
                        c.run(2, frames, pass == 1 ? &changes : nullptr);
                        counts = scope.counts();
                    }
                    ulm::test::SRtCounts& sum = pass == 0 ? withoutPoints : withPoints;
                    sum.heapCalls += counts.heapCalls;
                    sum.mutexLocks += counts.mutexLocks;
                    // The host's main thread between blocks: an edit there also frees the change lists the
                    // audio thread has used up.
                    c.component->setParamNormalized(kOutGain, 0.5 + 0.01 * double(frames % 3));
                }
        EXPECT_EQ(withoutPoints.heapCalls, 0u);
        EXPECT_EQ(withoutPoints.mutexLocks, 0u);
        EXPECT_EQ(withPoints.heapCalls, 0u);
        EXPECT_EQ(withPoints.mutexLocks, 0u) << "host points take no lock the main side can hold";
    }
}

// The oversampled stages' buffers come in more sizes than the host's blocks: the set-up fills every size the
// blocks above can ask for at each factor, so none of them reaches the system heap either.
TEST_F(ComponentProcess, OversampledBlocksOfAnySizeMakeNoHeapCallsOrLocks)
{
    ULM_REQUIRE_RT_COUNTING();
    for (double factor : {0.5, 0.7, 1.0}) // 2X, 4X, 8X
    {
        SCOPED_TRACE(factor);
        Component c;
        c.component->setParamNormalized(kOversampling, factor);
        c.start(48000.0);
        prepareNoise(c);
        for (const auto& plan : kBlockPlans)
            for (int32 frames : plan)
            {
                ulm::test::SRtCounts counts;
                {
                    ulm::test::CRtCountScope scope;
                    c.run(2, frames, nullptr);
                    counts = scope.counts();
                }
                EXPECT_EQ(counts.heapCalls, 0u) << frames << " frames";
                EXPECT_EQ(counts.mutexLocks, 0u) << frames << " frames";
            }
    }
}

// What else a host drives while it plays: a program change made on its main thread between blocks, Bypass
// toggled by points, and the channel count changing from one block to the next. The blocks that follow make no
// heap call and take no blocking lock.
TEST_F(ComponentProcess, HostDrivenChangesMakeNoHeapCallsOrLocks)
{
    ULM_REQUIRE_RT_COUNTING();
    enum class Change
    {
        Program,
        Bypass,
        ChannelCount,
    };
    for (Change change : {Change::Program, Change::Bypass, Change::ChannelCount})
    {
        SCOPED_TRACE(int(change));
        Component c;
        c.start(48000.0);
        c.prepare(2, 256);
        auto* program = c.component->getProgramParameter();
        ASSERT_NE(program, nullptr);
        ulm::vst3host::ParameterChanges changes;
        ulm::test::SRtCounts sum;
        for (int block = 0; block < 24; ++block)
        {
            changes.clear();
            int32 channels = 2;
            switch (change)
            {
            case Change::Program:
                if (block % 4 == 0)
                    c.component->setParamNormalized(kProgram, program->toNormalized(1 + block / 4 % 3));
                break;
            case Change::Bypass:
                changes.add(kBypass, 17 * (block % 8), double(block / 2 % 2));
                break;
            case Change::ChannelCount:
                channels = block / 3 % 2 ? 1 : 2;
                break;
            }
            ulm::test::SRtCounts counts;
            {
                ulm::test::CRtCountScope scope;
                c.run(channels, 256, &changes);
                counts = scope.counts();
            }
            sum.heapCalls += counts.heapCalls;
            sum.mutexLocks += counts.mutexLocks;
            c.loop->pump();
        }
        EXPECT_EQ(sum.heapCalls, 0u);
        EXPECT_EQ(sum.mutexLocks, 0u);
    }
}

// A component with the side-chain option on (as a test description would set it, put back at the end), a
// silent main input and a key of constant sound, run a block at a time with the key's silence flags given.
struct SidechainRig
{
    SidechainRig()
    {
        EXPECT_EQ(project->setAttr(ulm::CString("use-sidechain"), ulm::CString("true"), true), nullptr);
        c.emplace();
        c->start(48000.0);
        c->prepare(2, 64);
        buses[1].numChannels = 2;
        buses[1].channelBuffers32 = key.data();
    }
    ~SidechainRig()
    {
        c.reset();
        CError* e = project->setAttr(ulm::CString("use-sidechain"), ulm::CString("false"), true);
        CError::release(e);
    }
    tresult block(uint64 silence)
    {
        buses[0].numChannels = 2;
        buses[0].channelBuffers32 = c->inPtr32.data();
        buses[1].silenceFlags = silence;
        c->outputBus.numChannels = 2;
        c->outputBus.channelBuffers32 = c->outPtr32.data();
        ProcessData data;
        data.numSamples = 64;
        data.numInputs = 2;
        data.numOutputs = 1;
        data.inputs = buses;
        data.outputs = &c->outputBus;
        data.symbolicSampleSize = kSample32;
        return c->component->process(data);
    }
    CObject* project = ComponentProcess::shared("project");
    std::optional<Component> c;
    std::vector<float> keyL = std::vector<float>(64, 0.25f), keyR = std::vector<float>(64, -0.25f);
    std::vector<float*> key = {keyL.data(), keyR.data()};
    AudioBusBuffers buses[2];
};

// A side-chain bus whose channels are all flagged silent counts as absent; one channel with sound makes it
// present again.
TEST_F(ComponentProcess, SidechainFollowsItsSilenceFlags)
{
    SidechainRig rig;
    Component& c = *rig.c;
    ASSERT_EQ(c.component->getBusCount(kAudio, kInput), 2);
    const struct
    {
        uint64 silence;
        int32_t inputs, sidechain;
    } cases[] = {{3, 2, 0}, {1, 4, 2}, {2, 4, 2}, {0, 4, 2}, {3, 2, 0}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.silence);
        ASSERT_EQ(rig.block(k.silence), kResultOk);
        EXPECT_EQ(c.component->getInputChannelCount(), k.inputs);
        EXPECT_EQ(c.component->getSidechainChannelCount(), k.sidechain);
        // The main input is silent, and so is the output: both channels flagged.
        EXPECT_EQ(c.outputBus.silenceFlags, 3u);
    }
}

// A side-chain that starts sounding changes the input count on the processing thread. That block builds and
// queues no message there (an editor that joined since has an empty queue whose first slots would come from
// the heap): the editor hears the new counts from its own side when it next takes its messages.
TEST_F(ComponentProcess, ASidechainThatStartsSoundingLeavesItsCountsToTheEditorsSide)
{
    SidechainRig rig;
    Component& c = *rig.c;
    auto block = [&](uint64 silence) { return rig.block(silence); };
    // Once through, so that the graph's new links find their blocks in the pool.
    for (uint64 silence : {3, 0, 3})
        ASSERT_EQ(block(silence), kResultOk);

    auto* connector = dynamic_cast<ulm::CParamInterfaceBaseConnectorUni*>(c.component->getInterfaceBaseConnector());
    ASSERT_NE(connector, nullptr);
    const uint32_t editor = connector->registerClient(nullptr);
    ulm::CByteBuffer message;
    while (connector->takeMessage(editor, message))
    {
    }
    ulm::test::SRtCounts counts;
    {
        std::optional<ulm::test::DryPoolClass> dry;
        if (ulm::test::rtCountingSupported())
        {
            dry.emplace(16 * sizeof(ulm::CByteBuffer));
            EXPECT_TRUE(dry->dry());
        }
        // A host thread of its own: its first block finds no blocks cached by this thread.
        std::thread([&] {
            ulm::test::CRtCountScope scope;
            EXPECT_EQ(block(0), kResultOk);
            counts = scope.counts();
        }).join();
    }
    EXPECT_EQ(c.component->getSidechainChannelCount(), 2);
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    std::vector<std::string> told;
    while (connector->takeMessage(editor, message))
        told.emplace_back(reinterpret_cast<const char*>(message.data()), message.size());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("update-io-channel-counts"), std::string::npos);
    connector->unregisterClient(editor);
}

} // namespace

// A channel name the user typed survives every way the host sets processing up again, each with the bus
// arrangements a host gives before its set-up, a stored state loaded into a fresh component included; a name
// the user never set follows the host's labels.
TEST_F(ComponentProcess, ATypedChannelNameSurvivesANewSetUp)
{
    const auto names = [](Component& c) {
        return c.component->getParamCollector()->findParam(ulm::CString("plugin.modMain.io-params.in-channel-names"));
    };
    const auto name = [&names](Component& c, int32_t e) { return ulm_test::text8(names(c)->getStringValue(0, e)); };
    const auto stop = [](Component& c) {
        ASSERT_EQ(c.component->setProcessing(false), kResultOk);
        ASSERT_EQ(c.component->setActive(false), kResultOk);
    };
    const auto setUp = [](Component& c, SpeakerArrangement arr, double rate) {
        SpeakerArrangement in = arr, out = arr;
        ASSERT_EQ(c.component->setBusArrangements(&in, 1, &out, 1), kResultTrue);
        c.start(rate);
    };
    for (const char* how : {"new rate", "mono and back", "stored state"})
    {
        SCOPED_TRACE(how);
        auto c = std::make_unique<Component>();
        setUp(*c, SpeakerArr::kStereo, 44100.0);
        ASSERT_EQ(name(*c, 1), "R");
        {
            const ulm::CString typed("Kick 2");
            const ulm::CString* texts[] = {&typed};
            ulm::CRegistryLock lock(names(*c));
            ulm::wrapper::setStringElements(names(*c), 1, texts, 1, nullptr, &lock, {});
        }
        ASSERT_EQ(name(*c, 1), "Kick 2");
        stop(*c);
        if (std::string(how) == "new rate")
            setUp(*c, SpeakerArr::kStereo, 48000.0);
        else if (std::string(how) == "mono and back")
        {
            setUp(*c, SpeakerArr::kMono, 44100.0);
            EXPECT_EQ(name(*c, 0), "M"); // never set by the user: the host's new label
            stop(*c);
            setUp(*c, SpeakerArr::kStereo, 44100.0);
        }
        else
        {
            MemoryStream saved, loaded;
            ASSERT_EQ(c->component->getState(&saved), kResultOk);
            c = std::make_unique<Component>();
            loaded.bytes = saved.bytes;
            ASSERT_EQ(c->component->setState(&loaded), kResultOk);
            setUp(*c, SpeakerArr::kStereo, 44100.0);
        }
        EXPECT_EQ(name(*c, 0), "L");
        EXPECT_EQ(name(*c, 1), "Kick 2");
    }
}

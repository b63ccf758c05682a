// Host call sequences that once broke the component (found by the host-call fuzz target): each must end with a
// clear refusal or a sound result, the component usable afterwards.
#include "vst3_component_support.h"

#include <cmath>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Converters/CAudioParamConverterKinds.h"
#include "Audio/VST/HostText.h"
#include "HostClasses.h"
#include "audio/test_converter_support.h"
#include "core/test_support.h"
#include "support/host_stream.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

using namespace vst3test;
using Steinberg::Vst::AudioBusBuffers;
using Steinberg::Vst::kSample64;
using Steinberg::Vst::ProcessData;

namespace {

// One block's buses over buffers of exactly the sizes the block declares; outputs start as NaN, so that a
// channel the component leaves alone shows.
struct SequenceBlock
{
    SequenceBlock(std::vector<int32> inChannels, std::vector<int32> outChannels, int32 frames, bool is64,
              double input = 0.25)
        : frames(frames), is64(is64)
    {
        addBuses(inChannels, ins, input);
        addBuses(outChannels, outs, std::numeric_limits<double>::quiet_NaN());
    }
    tresult run(CAudioWrapperVST3* c, Steinberg::Vst::IParameterChanges* changes = nullptr)
    {
        ProcessData data;
        data.inputParameterChanges = changes;
        data.processMode = kRealtime;
        data.symbolicSampleSize = is64 ? kSample64 : kSample32;
        data.numSamples = frames;
        data.numInputs = int32(ins.size());
        data.numOutputs = int32(outs.size());
        data.inputs = ins.empty() ? nullptr : ins.data();
        data.outputs = outs.empty() ? nullptr : outs.data();
        return c->process(data);
    }
    // "bus b channel c" of the first output sample that is not finite, or empty.
    std::string firstNonFinite() const
    {
        for (size_t b = 0; b < outs.size(); ++b)
            for (int32 c = 0; c < outs[b].numChannels; ++c)
                for (int32 i = 0; i < frames; ++i)
                    if (!std::isfinite(is64 ? outs[b].channelBuffers64[c][i] : outs[b].channelBuffers32[c][i]))
                        return "bus " + std::to_string(b) + " channel " + std::to_string(c);
        return {};
    }

    int32 frames;
    bool is64;
    std::vector<AudioBusBuffers> ins, outs;

private:
    void addBuses(const std::vector<int32>& channels, std::vector<AudioBusBuffers>& buses, double fill)
    {
        for (int32 n : channels)
        {
            ptr32.emplace_back();
            ptr64.emplace_back();
            for (int32 c = 0; c < n; ++c)
            {
                data32.emplace_back(size_t(frames), float(fill));
                data64.emplace_back(size_t(frames), fill);
                ptr32.back().push_back(data32.back().data());
                ptr64.back().push_back(data64.back().data());
            }
            AudioBusBuffers bus;
            bus.numChannels = n;
            bus.channelBuffers32 = ptr32.back().data();
            if (is64) bus.channelBuffers64 = ptr64.back().data();
            buses.push_back(bus);
        }
    }
    std::list<std::vector<float>> data32;
    std::list<std::vector<double>> data64;
    std::list<std::vector<float*>> ptr32;
    std::list<std::vector<double*>> ptr64;
};

// Set up, active and processing.
void startProcessing(CAudioWrapperVST3* c, bool is64)
{
    ProcessSetup setup{kRealtime, is64 ? kSample64 : kSample32, 512, 48000.0};
    ASSERT_EQ(c->setupProcessing(setup), kResultOk);
    ASSERT_EQ(c->setActive(true), kResultOk);
    ASSERT_EQ(c->setProcessing(true), kResultOk);
}

// The component's bus and parameter counts, which no call sequence may change.
struct BusShape
{
    int32 audioIns, audioOuts, eventIns, params;
    bool operator==(const BusShape&) const = default;
};

BusShape busShapeOf(CAudioWrapperVST3* c)
{
    return {c->getBusCount(kAudio, kInput), c->getBusCount(kAudio, kOutput), c->getBusCount(kEvent, kInput),
            c->getParameterCount()};
}

TEST_F(ComponentSuite, InitialiseAgainBeforeTerminateIsRefusedAndDeclaresNothingTwice)
{
    // Without a context the base class cannot tell that the component is initialised already.
    for (FUnknown* second : {static_cast<FUnknown*>(nullptr), static_cast<FUnknown*>(&m_hostApp)})
    {
        CAudioWrapperVST3* c = make();
        ASSERT_EQ(c->initialize(nullptr), kResultOk);
        const BusShape before = busShapeOf(c);
        ASSERT_GT(before.params, 0);
        EXPECT_EQ(c->initialize(second), kResultFalse);
        EXPECT_EQ(busShapeOf(c), before);
        // terminate, then initialize: declared once again.
        EXPECT_EQ(c->terminate(), kResultOk);
        EXPECT_EQ(c->initialize(second), kResultOk);
        EXPECT_EQ(busShapeOf(c), before);
    }
}

TEST_F(ComponentSuite, ParameterInfoOutsideTheIndexRangeIsRefused)
{
    CAudioWrapperVST3* c = initialised();
    const int32 count = c->getParameterCount();
    ParameterInfo info{};
    for (int32 index : {-2, -1, count, count + 64, std::numeric_limits<int32>::max(),
                        std::numeric_limits<int32>::min()})
        EXPECT_EQ(c->getParameterInfo(index, info), kInvalidArgument) << index;
    EXPECT_EQ(c->getParameterInfo(count - 1, info), kResultTrue);
    // After terminate there are none.
    c->terminate();
    EXPECT_EQ(c->getParameterInfo(0, info), kInvalidArgument);
}

// Hosts that hand more output than the component declared still hear silence there, not what their buffers
// held before the block.
TEST_F(ComponentSuite, OutputTheGraphDoesNotCarryIsSilent)
{
    struct Case
    {
        const char* name;
        std::vector<int32> outChannels;
        bool is64;
    };
    const Case cases[] = {
        {"a second output bus", {2, 2}, false},
        {"more channels than the graph carries", {CAudioWrapperVST3::kMaxChannels + 4}, false},
        {"both, at 64 bits", {CAudioWrapperVST3::kMaxChannels + 8, 3}, true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CAudioWrapperVST3* c = initialised();
        startProcessing(c, k.is64);
        SequenceBlock block({2}, k.outChannels, 256, k.is64);
        ASSERT_EQ(block.run(c), kResultOk);
        EXPECT_EQ(block.firstNonFinite(), "");
        c->setProcessing(false);
        c->setActive(false);
    }
}

// A host that sends blocks while the component is stopped (before setActive, after setProcessing(false)): what
// they held, NaN here, never reaches the blocks after the next start.
TEST_F(ComponentSuite, BlocksWhileStoppedLeaveNothingForTheNextStart)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Sequence
    {
        const char* name;
        std::vector<const char*> calls; // "active", "inactive", "processing", "stopped", "nan"
    };
    const Sequence sequences[] = {
        {"before activation", {"nan", "active", "processing"}},
        {"after setProcessing(false), then deactivated", {"active", "processing", "stopped", "nan", "inactive",
                                                           "active", "processing"}},
        {"after setProcessing(false), then restarted", {"active", "processing", "stopped", "nan", "processing"}},
        {"after deactivation", {"active", "processing", "inactive", "nan", "active"}},
    };
    for (const Sequence& s : sequences)
    {
        SCOPED_TRACE(s.name);
        CAudioWrapperVST3* c = initialised();
        ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
        ASSERT_EQ(c->setupProcessing(setup), kResultOk);
        for (const std::string call : s.calls)
        {
            if (call == "active" || call == "inactive")
                ASSERT_EQ(c->setActive(call == "active"), kResultOk);
            else if (call == "processing" || call == "stopped")
                ASSERT_EQ(c->setProcessing(call == "processing"), kResultOk);
            else
                for (int i = 0; i < 4; ++i)
                {
                    SequenceBlock poisoned({2}, {2}, 512, false, kNaN);
                    poisoned.run(c);
                }
        }
        for (int i = 0; i < 8; ++i)
        {
            SequenceBlock block({2}, {2}, 512, false);
            ASSERT_EQ(block.run(c), kResultOk);
            ASSERT_EQ(block.firstNonFinite(), "") << "block " << i;
        }
        c->setProcessing(false);
        c->setActive(false);
    }
}

// Blocks before setActive are refused and silent; their points still reach the parameters.
TEST_F(ComponentSuite, BlocksBeforeActivationAreRefusedButTheirPointsApply)
{
    CAudioWrapperVST3* c = initialised();
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(c->setupProcessing(setup), kResultOk);
    ulm::vst3host::ParameterChanges changes;
    ASSERT_TRUE(changes.add(0, 10, 0.75));
    SequenceBlock block({2}, {2}, 512, false);
    EXPECT_EQ(block.run(c, &changes), kResultFalse);
    for (int32 ch = 0; ch < 2; ++ch)
        for (int32 f = 0; f < 512; ++f)
            ASSERT_EQ(block.outs[0].channelBuffers32[ch][f], 0.0f);
    EXPECT_EQ(c->getParamNormalized(0), 0.75);
}

// A value that is not finite, through any entry a host has, changes neither side: the controller answers for
// the value it holds, the audio side keeps its own, and a state saved afterwards is the one saved before.
TEST_F(ComponentSuite, NonFiniteHostValuesChangeNeitherSideNorTheState)
{
    CAudioWrapperVST3* c = initialised();
    startProcessing(c, false);
    ASSERT_EQ(c->setParamNormalized(0, 0.6), kResultTrue);
    ASSERT_EQ(c->setParamNormalized(1, 0.3), kResultTrue);
    SequenceBlock settle({2}, {2}, 512, false);
    ASSERT_EQ(settle.run(c), kResultOk);
    c->getParamCollector()->drainAudioNotices();
    ulm::CAudioParam* gain = c->getParamCollector()->findParam(ulm::CString("plugin.modMain.gain"));
    ASSERT_NE(gain, nullptr);
    auto audioSide = [&](int32_t group) { return gain->audioValues().getElementValue(group, 0, -1.0); };
    const double audio[] = {audioSide(0), audioSide(1)};
    ulm::test::HostStream before;
    ASSERT_EQ(c->getState(&before), kResultOk);

    auto textOf = [&](ParamID id, double v) {
        String128 t{};
        EXPECT_EQ(c->getParamStringByValue(id, v, t), kResultOk);
        return ulm_test::utf8(ulm::vst3::fromHostText(t));
    };
    const std::vector<ParamID> ids = {0, 1, 2, 999};
    std::vector<double> values, plains;
    std::vector<std::string> texts;
    for (ParamID id : ids)
    {
        values.push_back(c->getParamNormalized(id));
        plains.push_back(c->normalizedParamToPlain(id, values.back()));
        texts.push_back(textOf(id, values.back()));
    }
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE(bad);
        ulm::vst3host::ParameterChanges changes;
        for (size_t i = 0; i < ids.size(); ++i)
        {
            EXPECT_EQ(c->setParamNormalized(ids[i], bad), kInvalidArgument) << ids[i];
            EXPECT_EQ(textOf(ids[i], bad), texts[i]) << ids[i];
            EXPECT_EQ(c->normalizedParamToPlain(ids[i], bad), plains[i]) << ids[i];
            EXPECT_EQ(c->plainParamToNormalized(ids[i], bad), values[i]) << ids[i];
            ASSERT_TRUE(changes.add(ids[i], 16, bad));
        }
        SequenceBlock block({2}, {2}, 512, false);
        ASSERT_EQ(block.run(c, &changes), kResultOk);
        // The core's own entry for points, on the audio thread.
        {
            ulm::CAudioEnv::CAudioThreadScope audioThread;
            for (int32_t index : {0, 1, 2})
            {
                const ulm::SAudioHostEvent event{0, ulm::SAudioHostEvent::kParamChange, index, bad};
                c->setHostParam(&event);
            }
        }
        c->getParamCollector()->drainAudioNotices();
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(c->getParamNormalized(ids[i]), values[i]) << ids[i];
        EXPECT_EQ(audioSide(0), audio[0]);
        EXPECT_EQ(audioSide(1), audio[1]);
    }
    ulm::test::HostStream after;
    ASSERT_EQ(c->getState(&after), kResultOk);
    EXPECT_TRUE(after.bytes == before.bytes);
}

// A ratio at the end of its range is saved as the declared bound: reading a state clamps a stored value to the
// range, so a value an ulp outside would save differently after a load (a host sees a changed state).
TEST(HostSequences, RatioEndValuesAreTheDeclaredBounds)
{
    ulm::CObject* made = ulm::CAudioParamConverterRatio::create();
    auto* ratio = static_cast<ulm::CAudioParamConverterRatio*>(made);
    ulm::CAudioParamInfo info;
    for (const auto& [min, max] : {std::pair{1.0, 1.0 / 6.0}, std::pair{1.0, 1.0 / 3.0}, std::pair{0.5, 1.0 / 20.0},
                                   std::pair{1.0 / 7.0, 1.0}})
    {
        cvttest::setLimits(info, min, max);
        EXPECT_EQ(ratio->normToPlain(info, 0, 0.0), min);
        EXPECT_EQ(ratio->normToPlain(info, 0, 1.0), max);
        for (double n = 0.0; n <= 1.0; n += 1.0 / 64)
        {
            const double v = ratio->normToPlain(info, 0, n);
            EXPECT_EQ(ulm::CAudioParamConverter::clampToRange(info, 0, v), v) << n;
        }
    }
    made->destroy();
}

} // namespace

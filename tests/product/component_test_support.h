// The product's VST3 component driven the way a host drives it: created, initialised with a recording
// component handler, set up, activated and fed blocks of float or double samples with parameter points. Work
// that the component hands from the audio thread to the main thread waits on a manual main loop until the
// test pumps it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Audio/VST/CAudioWrapperVST3.h"
#include "HostClasses.h"
#include "Platform/MainLoop.h"
#include "product_test_support.h"
#include "support/host_stream.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace producttest
{

// The host interface's names these tests use, one by one: a using-directive here would reach every file that
// uses this namespace and make names such as CString ambiguous there.
using Steinberg::int32;
using Steinberg::int64;
using Steinberg::kInvalidArgument;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;
using Steinberg::tresult;
using Steinberg::uint32;
using Steinberg::uint64;
using Steinberg::Vst::AudioBusBuffers;
using Steinberg::Vst::IParameterChanges;
using Steinberg::Vst::kAudio;
using Steinberg::Vst::kInput;
using Steinberg::Vst::kLatencyChanged;
using Steinberg::Vst::kOffline;
using Steinberg::Vst::kParamValuesChanged;
using Steinberg::Vst::kRealtime;
using Steinberg::Vst::kSample32;
using Steinberg::Vst::kSample64;
using Steinberg::Vst::ParameterInfo;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ProcessData;
using Steinberg::Vst::ProcessSetup;
using Steinberg::Vst::SpeakerArrangement;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;
using ulm::vst3::CAudioWrapperVST3;
using Call = ulm::vst3host::ComponentHandler::Call;
using Kind = ulm::vst3host::ComponentHandler::Kind;

// Host parameter ids of the product.
enum HostId : ParamID
{
    kBypass = 0,
    kOversampling = 1,
    kThreshold = 2,
    kRatio = 3,
    kAutoGain = 4,
    kOutGain = 5,
    kOutGainAuto = 6,
    kProgram = 999,
};
// The parameters a host automates, in id order.
inline constexpr ParamID kHostIds[] = {kBypass, kOversampling, kThreshold, kRatio, kAutoGain, kOutGain, kOutGainAuto};

// The component with the host points that reach its parameters written down.
class RecordingComponent : public CAudioWrapperVST3
{
public:
    struct Point
    {
        int32_t id;
        double value;
    };
    void setHostParam(const ulm::SAudioHostEvent* event) override
    {
        if (recordPoints && event && points.size() < points.capacity()) points.push_back({event->index, event->value});
        CAudioWrapperVST3::setHostParam(event);
    }
    bool recordPoints = false;
    std::vector<Point> points; // reserved by the test, so recording never allocates
};

using MemoryStream = ulm::test::HostStream;

// The component's state as a host saves it.
inline std::vector<uint8_t> savedState(CAudioWrapperVST3* c)
{
    MemoryStream stream;
    EXPECT_EQ(c->getState(&stream), kResultOk);
    return stream.bytes;
}

// A component made and initialised like a host does it; the suite's shared tree must be loaded.
struct Component
{
    explicit Component(bool initialiseIt = true)
    {
        loop = std::make_shared<ulm::platform::ManualMainLoop>();
        previousLoop = ulm::platform::setCurrentMainLoop(loop);
        component = new RecordingComponent;
        if (initialiseIt) initialise();
    }
    ~Component()
    {
        if (component)
        {
            component->setProcessing(false);
            component->setActive(false);
            component->terminate();
            component->release();
        }
        loop->pump();
        ulm::platform::setCurrentMainLoop(previousLoop);
    }
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    void initialise()
    {
        ASSERT_EQ(component->initialize(nullptr), kResultOk);
        ASSERT_EQ(component->setComponentHandler(&handler), kResultOk);
    }
    // The most frames of a block start() sets up by default.
    static constexpr int32 kMaxBlock = 4096;
    // setupProcessing, setActive(true), setProcessing(true).
    void start(double rate, int32 sampleSize = kSample32, int32 mode = kRealtime, int32 maxBlock = kMaxBlock)
    {
        ProcessSetup setup{mode, sampleSize, maxBlock, rate};
        ASSERT_EQ(component->setupProcessing(setup), kResultOk);
        ASSERT_EQ(component->setActive(true), kResultOk);
        ASSERT_EQ(component->setProcessing(true), kResultOk);
        is64 = sampleSize == kSample64;
        processMode = mode;
        loop->pump();
        handler.clear();
    }
    // One host block of in[channel][frame] with the points queued in changes; the output replaces out.
    tresult block(const std::vector<std::vector<double>>& in, std::vector<std::vector<double>>& out,
                  IParameterChanges* changes = nullptr)
    {
        const auto frames = int32(in.empty() ? 0 : in[0].size());
        const auto channels = int32(in.size());
        prepare(channels, frames);
        for (int32 c = 0; c < channels; ++c)
            for (int32 i = 0; i < frames; ++i)
            {
                if (is64)
                    in64[size_t(c)][size_t(i)] = in[size_t(c)][size_t(i)];
                else
                    in32[size_t(c)][size_t(i)] = float(in[size_t(c)][size_t(i)]);
            }
        const tresult result = run(channels, frames, changes);
        out.assign(size_t(channels), std::vector<double>(size_t(frames)));
        for (int32 c = 0; c < channels; ++c)
            for (int32 i = 0; i < frames; ++i)
                out[size_t(c)][size_t(i)] = is64 ? out64[size_t(c)][size_t(i)] : double(out32[size_t(c)][size_t(i)]);
        return result;
    }
    // Sizes the host buffers (allocation here, before the block).
    void prepare(int32 channels, int32 frames)
    {
        in32.assign(size_t(channels), std::vector<float>(size_t(std::max(frames, 1))));
        out32 = in32;
        in64.assign(size_t(channels), std::vector<double>(size_t(std::max(frames, 1))));
        out64 = in64;
        inPtr32.clear();
        outPtr32.clear();
        inPtr64.clear();
        outPtr64.clear();
        for (int32 c = 0; c < channels; ++c)
        {
            inPtr32.push_back(in32[size_t(c)].data());
            outPtr32.push_back(out32[size_t(c)].data());
            inPtr64.push_back(in64[size_t(c)].data());
            outPtr64.push_back(out64[size_t(c)].data());
        }
    }
    // A block on the prepared buffers (no allocation in the test's own code).
    tresult run(int32 channels, int32 frames, IParameterChanges* changes)
    {
        inputBus.numChannels = channels;
        outputBus.numChannels = channels;
        inputBus.silenceFlags = 0;
        if (is64)
        {
            inputBus.channelBuffers64 = inPtr64.data();
            outputBus.channelBuffers64 = outPtr64.data();
        }
        else
        {
            inputBus.channelBuffers32 = inPtr32.data();
            outputBus.channelBuffers32 = outPtr32.data();
        }
        ProcessData data;
        data.processMode = processMode;
        data.symbolicSampleSize = is64 ? kSample64 : kSample32;
        data.numSamples = frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        data.inputParameterChanges = changes;
        return component->process(data);
    }
    double value(ParamID id) { return component->getParamNormalized(id); }

    std::shared_ptr<ulm::platform::ManualMainLoop> loop;
    std::shared_ptr<ulm::platform::MainLoop> previousLoop;
    RecordingComponent* component = nullptr;
    ulm::vst3host::ComponentHandler handler;
    bool is64 = false;
    int32 processMode = kRealtime; // of every block, as start() set it up
    std::vector<std::vector<float>> in32, out32;
    std::vector<std::vector<double>> in64, out64;
    std::vector<float*> inPtr32, outPtr32;
    std::vector<double*> inPtr64, outPtr64;
    AudioBusBuffers inputBus, outputBus;
};

// The calls of one kind the handler saw.
inline std::vector<Call> callsOf(const ulm::vst3host::ComponentHandler& handler, Kind kind)
{
    std::vector<Call> out;
    for (const Call& c : handler.calls())
        if (c.kind == kind) out.push_back(c);
    return out;
}

} // namespace producttest

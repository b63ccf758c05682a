// "Test Gain": a stereo gain with a bypass, the smallest effect on the single-component glue. The
// conformance suite and the command-line host's tests run on it.
#pragma once

#include "Audio/VST/CPluginFactory.h"
#include "Audio/VST/SingleComponentEffect.h"

namespace ulm::test {

class TestGain : public vst3::SingleComponentEffect
{
public:
    enum : Steinberg::Vst::ParamID
    {
        kGainId = 0,
        kBypassId = 1
    };
    // Gain in dB over this range; 0 dB is the normalised value 0.5 exactly.
    static constexpr double kMinDb = -24.0;
    static constexpr double kMaxDb = 24.0;
    static const Steinberg::FUID kClassId;

    static Steinberg::FUnknown* create(void* context);

    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

private:
    template <typename Sample>
    void processSamples(Steinberg::Vst::ProcessData& data);

    // Audio-side values, changed by the parameter points of process and by setState.
    double m_gainNorm = 0.5;
    double m_bypassNorm = 0.0;
};

// A factory with the one class (what the module's GetPluginFactory returns), with one reference.
vst3::CPluginFactory* createTestGainFactory();

} // namespace ulm::test

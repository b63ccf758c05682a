/*
 * Scales mono or stereo audio by a gain in dB and passes it at unity while bypass is on. Parameter
 * points that arrive with a block are read through one cursor per parameter, and the block is cut
 * into stretches over which both values hold still. The current values, normalised to 0..1, are
 * shared state: process moves them, setState replaces them and getState saves them. Buses and
 * parameters exist only after initialize, and the factory made at the end hands out instances
 * through create.
 */
#include "TestGain.h"

#include <cmath>
#include <cstring>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/vstspeaker.h"

namespace ulm::test {

using namespace Steinberg;
using namespace Steinberg::Vst;

const FUID TestGain::kClassId(0x5EA7C0DE, 0x7E579A11, 0x0B1D0001, 0x00000017);

namespace {

// Four bytes without a terminator, so they are compared and copied by length, never as a string.
constexpr char kStateMagic[4] = {'T', 'G', 'N', '1'};

// A switch whose text reads back: "On" and "Off" as printed, or a number.
class SwitchParameter : public Parameter
{
public:
    using Parameter::Parameter;

    bool fromString(const TChar* string, ParamValue& valueNormalized) const override
    {
        // A refused text leaves valueNormalized untouched on every path.
        if (!string)
            return false;
        if (strcmp16(string, STR16("On")) == 0 || strcmp16(string, STR16("Off")) == 0)
        {
            // The match above leaves two words, and their second letter tells them apart: 'n' in
            // "On", 'f' in "Off".
            valueNormalized = string[1] == 'n' ? 1.0 : 0.0;
            return true;
        }
        // Parsed into a local first, so that a number out of range, such as 1.5, never reaches the
        // caller. The negated test turns away NaN too.
        ParamValue v = 0;
        if (!Parameter::fromString(string, v) || !(v >= 0.0 && v <= 1.0))
            return false;
        valueNormalized = v;
        return true;
    }
};

// Maps 0..1 linearly onto the dB range, then to a factor: 0.5 is -24 + 0.5 * 48 = 0 dB, factor 1;
// 0.75 is 12 dB, about 3.98.
double gainOf(double norm)
{
    return std::pow(10.0, (TestGain::kMinDb + norm * (TestGain::kMaxDb - TestGain::kMinDb)) / 20.0);
}

// The last point of every queue of id at or before offset `at` has been applied when `next` returns past it.
struct PointCursor
{
    // Borrowed from the host's process data, so a cursor must not outlive the process call. The
    // defaults describe an empty queue: apply then returns limit and leaves the value alone.
    IParamValueQueue* queue = nullptr;
    int32 count = 0;
    int32 index = 0;

    // Applies the points at or before sample; returns the offset of the next point (or limit).
    int32 apply(int32 sample, int32 limit, double& value)
    {
        while (index < count)
        {
            int32 offset = 0;
            ParamValue v = 0;
            if (queue->getPoint(index, offset, v) != kResultOk)
            {
                // A point that cannot be read ends the queue for good; later calls on this cursor
                // stop here too.
                count = index;
                break;
            }
            // The point stays unconsumed for the call that starts at its offset. What is returned
            // lies beyond sample whenever limit does, which keeps the caller's loop moving.
            if (offset > sample)
                return offset < limit ? offset : limit;
            // An infinite or NaN point is consumed but keeps the previous value; others are
            // clamped to 0..1.
            if (std::isfinite(v))
                value = v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
            ++index;
        }
        return limit;
    }
};

} // namespace

FUnknown* TestGain::create(void*)
{
    // The cast picks which FUnknown base is handed out. The caller takes over the new object's
    // reference.
    return static_cast<IAudioProcessor*>(new TestGain);
}

tresult PLUGIN_API TestGain::initialize(FUnknown* context)
{
    const tresult result = SingleComponentEffect::initialize(context);
    if (result != kResultOk)
        return result;
    addAudioInput(STR16("Audio In"), SpeakerArr::kStereo);
    addAudioOutput(STR16("Audio Out"), SpeakerArr::kStereo);
    // The plain default of 0 dB normalises to (0 + 24) / 48 = 0.5, the same as m_gainNorm starts
    // with; the two must be changed together.
    parameters.addParameter(new RangeParameter(STR16("Gain"), kGainId, STR16("dB"), kMinDb, kMaxDb, 0.0, 0,
                                               ParameterInfo::kCanAutomate));
    parameters.addParameter(new SwitchParameter(STR16("Bypass"), kBypassId, nullptr, 0.0, 1,
                                                ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass));
    return kResultOk;
}

tresult PLUGIN_API TestGain::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                SpeakerArrangement* outputs, int32 numOuts)
{
    // Mono or stereo, the same on both sides.
    if (numIns != 1 || numOuts != 1 || !inputs || !outputs || inputs[0] != outputs[0] ||
        (inputs[0] != SpeakerArr::kMono && inputs[0] != SpeakerArr::kStereo))
        return kResultFalse;
    // The base adds its own checks, such as refusing a change while the effect is active.
    return SingleComponentEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
}

tresult PLUGIN_API TestGain::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

template <typename Sample>
void TestGain::processSamples(ProcessData& data)
{
    PointCursor gain, bypass;
    if (IParameterChanges* changes = data.inputParameterChanges)
    {
        const int32 n = changes->getParameterCount();
        for (int32 i = 0; i < n; ++i)
        {
            IParamValueQueue* q = changes->getParameterData(i);
            if (!q)
                continue;
            // An unknown id also lands on bypass here, but the test below keeps it from being
            // assigned.
            PointCursor& c = q->getParameterId() == kGainId ? gain : bypass;
            if (q->getParameterId() == kGainId || q->getParameterId() == kBypassId)
                c = PointCursor{q, q->getPointCount(), 0};
        }
    }
    const int32 frames = data.numSamples > 0 ? data.numSamples : 0;
    const bool haveAudio = data.numInputs > 0 && data.numOutputs > 0 && data.inputs && data.outputs;
    const int32 channels = haveAudio ? std::min(data.inputs[0].numChannels, data.outputs[0].numChannels) : 0;
    // The 32-bit and 64-bit buffer pointers share a union in the SDK's bus struct, so this member
    // serves both sample types.
    Sample** in = haveAudio ? reinterpret_cast<Sample**>(data.inputs[0].channelBuffers32) : nullptr;
    Sample** out = haveAudio ? reinterpret_cast<Sample**>(data.outputs[0].channelBuffers32) : nullptr;
    // One missing channel pointer stops all audio writing, yet the parameter points below are
    // still applied.
    bool usable = in && out;
    for (int32 c = 0; usable && c < channels; ++c)
        usable = in[c] && out[c];

    int32 start = 0;
    do
    {
        // Both cursors first take the points due at start, then the nearer next point ends the
        // stretch. With 64 frames and a gain point at 16, the stretches are 0..16 and 16..64. A
        // block of no frames passes once, so that points at offset 0 count.
        const int32 end = std::min(gain.apply(start, frames, m_gainNorm), bypass.apply(start, frames, m_bypassNorm));
        const double g = m_bypassNorm > 0.5 ? 1.0 : gainOf(m_gainNorm);
        for (int32 c = 0; usable && c < channels; ++c)
            for (int32 s = start; s < end; ++s)
                out[c][s] = Sample(double(in[c][s]) * g);
        start = end;
    } while (start < frames);
    // Points past the block's end still count: the last value of each queue holds afterwards.
    gain.apply(INT32_MAX - 1, INT32_MAX, m_gainNorm);
    bypass.apply(INT32_MAX - 1, INT32_MAX, m_bypassNorm);

    if (!haveAudio)
        return;
    // Silence in is silence out; the flags of channels the output lacks stay clear.
    const uint64 mask = channels >= 64 ? ~uint64(0) : (uint64(1) << channels) - 1;
    // Stereo gives the mask 3. The 64-channel case is apart because shifting a 64-bit value by 64
    // is undefined. If nothing was written, no silence is claimed.
    data.outputs[0].silenceFlags = usable ? data.inputs[0].silenceFlags & mask : 0;
    // Output channels without an input partner would otherwise keep whatever the host's buffer
    // held.
    for (int32 c = channels; usable && c < data.outputs[0].numChannels; ++c)
        if (out[c])
            std::memset(out[c], 0, sizeof(Sample) * size_t(frames));
}

tresult PLUGIN_API TestGain::process(ProcessData& data)
{
    // Any size other than kSample64 is handled as 32-bit.
    if (data.symbolicSampleSize == kSample64)
        processSamples<double>(data);
    else
        processSamples<float>(data);
    return kResultOk;
}

tresult PLUGIN_API TestGain::setState(IBStream* state)
{
    if (!state)
        return kInvalidArgument;
    // Layout: 4 bytes of magic, the gain at 4 and the bypass at 12, each a double in the machine's
    // byte order. getState must write the same. The doubles are not aligned in the buffer, hence
    // memcpy.
    char bytes[20];
    int32 got = 0;
    if (state->read(bytes, sizeof bytes, &got) != kResultOk || got != int32(sizeof bytes) ||
        std::memcmp(bytes, kStateMagic, 4) != 0)
        return kResultFalse;
    double gain, bypass;
    std::memcpy(&gain, bytes + 4, 8);
    std::memcpy(&bypass, bytes + 12, 8);
    // Both values are checked before either is stored, so a refused state changes nothing. Written
    // this way round, the test also refuses NaN.
    if (!(gain >= 0.0 && gain <= 1.0) || !(bypass >= 0.0 && bypass <= 1.0))
        return kResultFalse;
    m_gainNorm = gain;
    m_bypassNorm = bypass;
    // The members above serve the audio side; these calls bring the controller's parameters to the
    // same values.
    setParamNormalized(kGainId, gain);
    setParamNormalized(kBypassId, bypass);
    return kResultOk;
}

tresult PLUGIN_API TestGain::getState(IBStream* state)
{
    if (!state)
        return kInvalidArgument;
    char bytes[20];
    std::memcpy(bytes, kStateMagic, 4);
    std::memcpy(bytes + 4, &m_gainNorm, 8);
    std::memcpy(bytes + 12, &m_bypassNorm, 8);
    int32 written = 0;
    // A short write counts as failure, since setState accepts only all 20 bytes.
    return state->write(bytes, sizeof bytes, &written) == kResultOk && written == int32(sizeof bytes) ? kResultOk
                                                                                                       : kResultFalse;
}

vst3::CPluginFactory* createTestGainFactory()
{
    PFactoryInfo info("Ulmerin Test", "https://example.org", "test@example.org", PFactoryInfo::kUnicode);
    auto* factory = new vst3::CPluginFactory(info);
    PClassInfo2 cls(TestGain::kClassId.toTUID(), PClassInfo::kManyInstances, kVstAudioEffectClass, "Test Gain", 0,
                    "Fx", "", "1.0.0", kVstVersionString);
    factory->registerClass(&cls, TestGain::create);
    return factory;
}

} // namespace ulm::test

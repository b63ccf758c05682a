// Processing and state of the component: what the core is given for each host call, and when.
#include "CAudioWrapperVST3.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/Processes/CModBypass.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Audio/VST/CStreamVST.h"
#include "Audio/VST/ParamPointDecimation.h"
#include "Core/CError.h"
#include "Core/CUlmMemAllocator.h"
#include "Platform/SpinLock.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"

namespace ulm::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Channels the core's graph carries at most.
int32 coreCount(int32 channels)
{
    return std::clamp(channels, int32(0), int32(CAudioWrapper::kMaxChannels));
}

// Whether every one of the bus's channels is flagged silent.
bool allSilent(const AudioBusBuffers& bus)
{
    if (bus.numChannels <= 0) return true;
    const uint64 mask = bus.numChannels >= 64 ? ~uint64(0) : (uint64(1) << bus.numChannels) - 1;
    return (bus.silenceFlags & mask) == mask;
}

const void* const* channelArray(const AudioBusBuffers& bus, bool is64)
{
    return is64 ? reinterpret_cast<const void* const*>(bus.channelBuffers64)
                : reinterpret_cast<const void* const*>(bus.channelBuffers32);
}

// Bit c set when every sample of channel c is exactly zero: hosts skip what follows a silent output.
uint64 zeroChannels(const AudioBusBuffers& bus, bool is64, int32 samples)
{
    uint64 flags = 0;
    const int32 n = std::min(bus.numChannels, int32(64));
    for (int32 c = 0; c < n; ++c)
    {
        bool zero = true;
        if (is64)
        {
            const double* x = bus.channelBuffers64 ? bus.channelBuffers64[c] : nullptr;
            for (int32 i = 0; x && zero && i < samples; ++i)
                zero = x[i] == 0.0;
        }
        else
        {
            const float* x = bus.channelBuffers32 ? bus.channelBuffers32[c] : nullptr;
            for (int32 i = 0; x && zero && i < samples; ++i)
                zero = x[i] == 0.0f;
        }
        if (zero) flags |= uint64(1) << c;
    }
    return flags;
}

// Channels from `first` on of an output bus are silent, and say so.
void silenceChannels(AudioBusBuffers& bus, bool is64, int32 samples, int32 first)
{
    void* const* channels = is64 ? reinterpret_cast<void* const*>(bus.channelBuffers64)
                                  : reinterpret_cast<void* const*>(bus.channelBuffers32);
    for (int32 c = std::max(first, int32(0)); channels && c < bus.numChannels && samples > 0; ++c)
        if (channels[c]) std::fill_n(static_cast<char*>(channels[c]), size_t(samples) * (is64 ? 8 : 4), 0);
    for (int32 c = std::max(first, int32(0)); c < std::min(bus.numChannels, int32(64)); ++c)
        bus.silenceFlags |= uint64(1) << c;
}

// Output buses that get no audio are silent, and say so.
void silenceOutputs(ProcessData& data)
{
    for (int32 b = 0; data.outputs && b < data.numOutputs; ++b)
    {
        data.outputs[b].silenceFlags = 0;
        silenceChannels(data.outputs[b], data.symbolicSampleSize == kSample64, data.numSamples, 0);
    }
}

int32 busChannels(Bus* bus)
{
    auto* audio = dynamic_cast<AudioBus*>(bus);
    return audio ? SpeakerArr::getChannelCount(audio->getArrangement()) : 0;
}

} // namespace

// ---- processing set-up

// The host's processing calls hold the processing gate, never the handler mutex: they run the core, which
// takes the parameter interface's locks (a new sample rate goes to the editors under its message lock), while
// an editor's gesture reaches the handler with those locks held. A call to the host handed to the main thread
// meanwhile waits at the gate until the host's call returned.

tresult PLUGIN_API CAudioWrapperVST3::setupProcessing(ProcessSetup& setup)
{
    CInsideHostCall inside;
    std::lock_guard processing(m_host.processingGate());
    if (!m_coreReady || !std::isfinite(setup.sampleRate) || setup.sampleRate <= 0.0) return kResultFalse;
    const tresult result = SingleComponentEffect::setupProcessing(setup);
    if (result != kResultOk) return result;
    stopProcessing();
    m_host.processingSetUp(setup.maxSamplesPerBlock);
    setSampleRate(setup.sampleRate);
    setOfflineMode(setup.processMode == kOffline);
    startProcessing();
    warmUp(setup);
    // The host's main thread: the pool blocks the silent blocks took are put back (see CHostCalls.h).
    CUlmMemAllocator::pool().topUpReserves();
    return kResultOk;
}

void CAudioWrapperVST3::warmUp(const ProcessSetup& setup)
{
    // Room for every point a block may bring: 32 per host parameter.
    const CAudioExtParamList* list = getExtParamList();
    const int32 points = kMaxPointsPerQueue * std::max(list ? list->count() : 0, 1);
    reserveEvents(points);
    if (m_immediatePoints.capacity() < size_t(points)) m_immediatePoints.reserve(size_t(points));

    // A block's points become queued changes (a point may queue a few: its parameter, the preset name it
    // marks edited) and pending lists in pool memory, whose free lists grow from the system heap when empty:
    // fill them now for a block full of points.
    {
        std::vector<void*> blocks;
        blocks.reserve(size_t(points) * 5);
        for (int32 i = 0; i < points * 4; ++i)
            blocks.push_back(CUlmMemAllocator::allocate(sizeof(SAudioParamQueuedChange)));
        for (int32 i = 0; i < points; ++i)
            blocks.push_back(CUlmMemAllocator::allocate(sizeof(CAudioParamCollector::CPendingChanges)));
        // Bypass and the solo flags swap modules with a crossfade (the new one and the fading one per channel):
        // the first toggle after a program change would otherwise refill their size class from the heap.
        for (int32 i = 0; i < 2 * kMaxChannels; ++i)
            blocks.push_back(CUlmMemAllocator::allocate(sizeof(CModBypassModule)));
        for (void* block : blocks)
            if (block) CUlmMemAllocator::deallocate(block);
    }
    // A channel count that changes between blocks asks for buffers the silent blocks below did not.
    reserveSampleBuffers(kMaxChannels);

    // The buses as they stand, so that the first host block finds the layout built.
    const bool is64 = setup.symbolicSampleSize == kSample64;
    setSampleFormats({is64, false}, {false, false}, {is64, false});
    takeBusChannelCounts();
    if (isLayoutDirty())
    {
        applyChannelLayout();
        updateRoutingInfo(true, nullptr, nullptr);
    }
    // Silent blocks of every size class of the pools' buffers up to a sub-block, so the host's blocks find their
    // buffers on the free lists; then the graph starts again from silence. A class holds 64 samples and an
    // oversampled stage's buffers hold the factor times the frames, so steps of 64 frames would leave most of
    // their classes empty: steps of 4 reach every class up to 16 times the host's rate.
    m_warmingUp = true;
    {
        CAudioEnv::CAudioThreadScope audioThread;
        for (int32 frames = kWarmUpStep; frames <= kMaxSubBlock; frames += kWarmUpStep)
            CAudioWrapper::process(nullptr, nullptr, frames);
    }
    m_warmingUp = false;
    // Stopped and started again as a host does: the modules forget what the silent blocks left (a convolver's
    // place in its partition, stages built meanwhile), so the first run after a set-up starts exactly like
    // every later one.
    stopProcessing();
    startProcessing();
}

void CAudioWrapperVST3::takeBusChannelCounts()
{
    setInputChannelCounts(coreCount(busChannels(getBus(kAudio, kInput, 0))), 0);
    setOutputChannelCount(coreCount(busChannels(getBus(kAudio, kOutput, 0))));
}

void CAudioWrapperVST3::followBuses()
{
    std::lock_guard processing(m_host.processingGate());
    if (!m_coreReady || SingleComponentEffect::isActive()) return;
    takeBusChannelCounts();
    applyChannelLayout();
}

tresult PLUGIN_API CAudioWrapperVST3::setActive(TBool state)
{
    CInsideHostCall inside;
    // The host's own threads put back the pool blocks audio threads took (see CHostCalls.h).
    CUlmMemAllocator::pool().topUpReserves();
    std::lock_guard processing(m_host.processingGate());
    const tresult result = SingleComponentEffect::setActive(state);
    if (result != kResultOk || !m_coreReady) return result;
    // A host that reactivates without setProcessing still gets a clean start: deactivation stops and resets
    // the graph, activation starts it (each a no-op when setProcessing already did it).
    if (state)
        startProcessing();
    else
        stopProcessing();
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::setProcessing(TBool state)
{
    CInsideHostCall inside;
    // A host may start and stop on its processing thread, the first start after activation before any block
    // there: both keep the audio thread's rules on whatever thread they come, and wait at the gate by trying it.
    // Its other holders are work handed to the main side, which only passes it, or host calls a host does not
    // make beside this one. The main side fills the pool's reserves (setActive, setupProcessing, its timers).
    CAudioEnv::CAudioThreadScope audioThread;
    std::unique_lock processing(m_host.processingGate(), std::try_to_lock);
    while (!processing.owns_lock())
    {
        platform::cpuRelax();
        processing.try_lock();
    }
    if (!m_coreReady) return kResultFalse;
    const tresult result = SingleComponentEffect::setProcessing(state);
    if (result != kResultOk) return result;
    if (state)
        startProcessing();
    else
        stopProcessing();
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

// ---- one host block

void CAudioWrapperVST3::collectPoints(IParameterChanges* changes, int32 frames, bool queue)
{
    m_immediatePoints.clear();
    const CAudioExtParamList* list = getExtParamList();
    const int32 hostCount = list ? list->count() : 0;
    const int32 queues = changes ? changes->getParameterCount() : 0;
    const int32 lastOffset = std::max(frames - 1, int32(0));
    for (int32 q = 0; q < queues; ++q)
    {
        IParamValueQueue* values = changes->getParameterData(q);
        // Program changes (id 999) and ids outside the list are not host parameter points.
        if (!values || values->getParameterId() >= ParamID(hostCount)) continue;
        const auto id = int32_t(values->getParameterId());
        int32_t picked[kMaxPointsPerQueue];
        const int32_t count = decimateParamPoints(values->getPointCount(), picked);
        for (int32_t k = 0; k < count; ++k)
        {
            int32 offset = 0;
            ParamValue value = 0.0;
            if (values->getPoint(picked[k], offset, value) != kResultOk || !std::isfinite(value)) continue;
            const SAudioHostEvent event{uint32_t(std::clamp(offset, int32(0), lastOffset)),
                                        SAudioHostEvent::kParamChange, id, value};
            if (queue)
                appendEvent(event);
            else
                m_immediatePoints.push_back(event);
        }
    }
}

void CAudioWrapperVST3::applyPointsNow()
{
    // In offset order, points of one offset in queue order (an insertion sort: stable, no allocation).
    for (size_t i = 1; i < m_immediatePoints.size(); ++i)
        for (size_t j = i; j > 0 && m_immediatePoints[j].offset < m_immediatePoints[j - 1].offset; --j)
            std::swap(m_immediatePoints[j], m_immediatePoints[j - 1]);
    for (const SAudioHostEvent& event : m_immediatePoints)
        setHostParam(&event);
    m_immediatePoints.clear();
}

tresult PLUGIN_API CAudioWrapperVST3::process(ProcessData& data)
{
    CInsideHostCall inside;
    if (!m_coreReady)
    {
        silenceOutputs(data);
        return kResultFalse;
    }
    CAudioEnv::CAudioThreadScope audioThread;
    // As it returns, the call has run its frames with what the host gave it (CHostCalls counts them).
    struct SFramesRun
    {
        CHostCalls& host;
        int32 frames;
        ~SFramesRun() { host.framesProcessed(frames); }
    } framesRun{m_host, data.numSamples};
    if (!SingleComponentEffect::isActive())
    {
        // Before setActive no graph runs: the host hears silence and is told so; the points still reach their
        // parameters.
        silenceOutputs(data);
        collectPoints(data.inputParameterChanges, data.numSamples, false);
        applyPointsNow();
        return kResultFalse;
    }
    setOfflineMode(data.processMode == kOffline);
    if (data.processContext && usesHostTempo()) setHostTempo(data.processContext->tempo);

    const bool hasBuses = data.numInputs > 0 && data.numOutputs > 0 && data.inputs && data.outputs;
    const bool runsAudio = hasBuses && data.numSamples > 0;
    collectPoints(data.inputParameterChanges, data.numSamples, runsAudio);
    if (!hasBuses)
    {
        silenceOutputs(data);
        applyPointsNow();
        return kResultOk;
    }

    const bool is64 = data.symbolicSampleSize == kSample64;
    const AudioBusBuffers& main = data.inputs[0];
    // The side-chain only when the component declared its bus, and not while all its channels are silent.
    const AudioBusBuffers* sidechain =
        data.numInputs >= 2 && getBusCount(kAudio, kInput) >= 2 ? &data.inputs[1] : nullptr;
    const void* const* sidechainChannels =
        sidechain && sidechain->numChannels > 0 ? channelArray(*sidechain, is64) : nullptr;
    const bool sidechainPresent = sidechainChannels && !allSilent(*sidechain);
    setSidechainChannels(sidechainChannels);
    const int32 mainCount = coreCount(main.numChannels);
    if (sidechainPresent)
    {
        const int32 total = coreCount(mainCount + sidechain->numChannels);
        setInputChannelCounts(total, total - mainCount);
    }
    else
        setInputChannelCounts(mainCount, 0);
    setSampleFormats({is64, false}, {sidechainPresent && is64, false}, {is64, false});
    setOutputChannelCount(coreCount(data.outputs[0].numChannels));
    data.outputs[0].silenceFlags = 0;
    // The routing follows the labels, which change on the main thread (setBusArrangements), where it is
    // rewritten; here the graph only takes the new counts.
    if (isLayoutDirty())
        applyChannelLayout();
    if (!runsAudio)
    {
        applyPointsNow();
        return kResultOk;
    }
    const bool outputs64 = is64;
    void* const* out = outputs64 ? reinterpret_cast<void* const*>(data.outputs[0].channelBuffers64)
                                 : reinterpret_cast<void* const*>(data.outputs[0].channelBuffers32);
    CAudioWrapper::process(channelArray(main, is64), out, data.numSamples);
    data.outputs[0].silenceFlags = zeroChannels(data.outputs[0], outputs64, data.numSamples);
    // What the core does not write is silence, not what the host's buffers held: channels beyond those the
    // graph carries, and buses beyond the one declared.
    silenceChannels(data.outputs[0], outputs64, data.numSamples, kMaxChannels);
    for (int32 b = 1; b < data.numOutputs; ++b)
        silenceChannels(data.outputs[b], outputs64, data.numSamples, 0);
    return kResultOk;
}

void CAudioWrapperVST3::onLatencyChanged()
{
    CAudioWrapper::onLatencyChanged();
    // The set-up's and the activation's priming runs: the host reads the latency afterwards anyway.
    if (m_warmingUp || !CAudioWrapper::isActive()) return;
    // Also when found by the priming run of the host's setActive or setProcessing: the host hears of it after
    // its call returned, on its run loop.
    restartHost(kLatencyChanged);
}

// ---- latency and tail

uint32 PLUGIN_API CAudioWrapperVST3::getLatencySamples()
{
    CInsideHostCall inside;
    if (!m_coreReady) return 0;
    // The host asked: it learns the latency now, and needs no restart for it.
    m_host.latencyRead();
    ackLatency();
    return getLatency();
}

uint32 PLUGIN_API CAudioWrapperVST3::getTailSamples()
{
    if (!m_coreReady) return 0;
    const double samples = getTailLength() * getSampleRate();
    if (!(samples > 0.0)) return 0;
    // Halves away from zero; a tail beyond the count's range is the longest the host can take.
    const double rounded = std::floor(samples + 0.5);
    return rounded >= double(std::numeric_limits<uint32>::max()) ? std::numeric_limits<uint32>::max() - 1
                                                                  : uint32(rounded);
}

// ---- state

tresult PLUGIN_API CAudioWrapperVST3::getState(IBStream* state)
{
    CInsideHostCall inside;
    CUlmMemAllocator::pool().topUpReserves();
    if (!m_coreReady || !state) return kResultFalse;
    COutputStreamVST out(state);
    if (CError* error = getPresetData(out))
    {
        CError::release(error);
        return kResultFalse;
    }
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::setState(IBStream* state)
{
    CInsideHostCall inside;
    CUlmMemAllocator::pool().topUpReserves();
    if (!m_coreReady || !state) return kResultFalse;
    CInputStreamVST in(state);
    // A restore is not an edit: the parameters take the values and the host gets no performEdit (it would
    // record them as automation); a host reads the values again after a restore of its own.
    CError* error;
    {
        CHostCalls::CRestore restore(m_host);
        error = setPresetData(in);
    }
    if (error)
    {
        CError::release(error);
        return kResultFalse;
    }
    // The published values are the restored ones for the host's reading of them, also while the restore's
    // notices wait for a parameter scope another thread holds (as the audio thread does applying a host point):
    // each host parameter reads its framework parameter, and the program parameter the registry's current program
    // (the restore may have selected another one while its notices were muted).
    for (CAudioWrapperVST3Parameter* p : m_hostParams)
        if (p) p->storeValue(p->hostParam().getNormValue());
    if (CAudioParamRegistry* registry = getMasterRegistry(); registry && m_programParam)
        m_programParam->storeValue(m_programParam->toNormalized(registry->getCurrentProgram()));
    // Unless the host may still hold values it was told for a program it picked, which it would apply after this.
    m_host.restored();
    return kResultOk;
}

} // namespace ulm::vst3

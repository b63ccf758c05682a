// The real-time road of the plug-in core: host blocks cut into sub-blocks, timed events, the input and output
// stages, the graph priming of start and stop, and latency notices.
#include "Audio/CAudioWrapper.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Plugin/CAudioWrapperSupport.h"
#include "Audio/Processes/CModNode.h"

namespace ulm {

using namespace wrapper;

namespace {

// The host's 32-bit samples widened four at a time (exact either way).
void widenSamples(const float* in, double* out, int32_t n) noexcept
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 v = _mm_loadu_ps(in + i);
        _mm_storeu_pd(out + i, _mm_cvtps_pd(v));
        _mm_storeu_pd(out + i + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
    }
    for (; i < n; ++i)
        out[i] = double(in[i]);
}

// Narrowed four at a time; the packed conversion rounds (and flushes) as the scalar one does.
void narrowSamples(const double* in, float* out, int32_t n) noexcept
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 lo = _mm_cvtpd_ps(_mm_loadu_pd(in + i));
        const __m128 hi = _mm_cvtpd_ps(_mm_loadu_pd(in + i + 2));
        _mm_storeu_ps(out + i, _mm_movelh_ps(lo, hi));
    }
    for (; i < n; ++i)
        out[i] = float(in[i]);
}

} // namespace

// ---- host description ----

void CAudioWrapper::setInputChannelCounts(int32_t inputs, int32_t sidechain)
{
    inputs = std::max(inputs, 0);
    sidechain = std::clamp(sidechain, 0, inputs);
    if (inputs == m_inputChannelCount && sidechain == m_sidechainChannelCount) return;
    platform::SpinLockGuard guard(m_env->spinLock);
    m_inputChannelCount = inputs;
    m_sidechainChannelCount = sidechain;
    m_layoutDirty = true;
}

void CAudioWrapper::setOutputChannelCount(int32_t outputs)
{
    outputs = std::max(outputs, 0);
    if (outputs != m_outputChannelCount)
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        m_outputChannelCount = outputs;
        m_layoutDirty = true;
    }
    if (m_outputModule) m_outputModule->setHostOutput(outputs, m_outputFormat.is64, m_outputFormat.interleaved);
}

void CAudioWrapper::setSampleFormats(SAudioSampleFormat mainInput, SAudioSampleFormat sidechain,
                                     SAudioSampleFormat output)
{
    m_mainInputFormat = mainInput;
    m_sidechainFormat = sidechain;
    m_outputFormat = output;
    if (m_outputModule) m_outputModule->setHostOutput(m_outputChannelCount, output.is64, output.interleaved);
}

bool CAudioWrapper::isLayoutDirty()
{
    if (!m_env) return false;
    platform::SpinLockGuard guard(m_env->spinLock);
    return m_layoutDirty;
}

// ---- the event queue ----

void CAudioWrapper::appendEvent(const SAudioHostEvent& event)
{
    m_events.add(event);
    // The merge sort's scratch grows with the queue, so sorting never allocates.
    if (m_eventScratch.capacity() < m_events.capacity()) m_eventScratch.reserve(m_events.capacity());
}

void CAudioWrapper::reserveEvents(int32_t count)
{
    if (count <= 0) return;
    m_events.reserve(uint32_t(count));
    m_eventScratch.reserve(m_events.capacity());
}

int32_t CAudioWrapper::compareEvents(const SAudioHostEvent& a, const SAudioHostEvent& b) noexcept
{
    return int32_t(a.offset - b.offset);
}

void CAudioWrapper::sortEvents()
{
    m_eventCursor = 0;
    const int32_t n = m_events.count();
    SAudioHostEvent* e = m_events.data();
    bool sorted = true;
    for (int32_t i = 1; i < n && sorted; ++i)
        sorted = compareEvents(e[i - 1], e[i]) <= 0;
    if (sorted) return;
    // Stable, so that the last point of a parameter at one offset is applied last.
    if (n <= 16 || m_eventScratch.capacity() < uint32_t(n))
    {
        for (int32_t i = 1; i < n; ++i)
        {
            const SAudioHostEvent x = e[i];
            int32_t j = i;
            for (; j > 0 && compareEvents(e[j - 1], x) > 0; --j)
                e[j] = e[j - 1];
            e[j] = x;
        }
        return;
    }
    SAudioHostEvent* tmp = m_eventScratch.data();
    for (int32_t width = 1; width < n; width *= 2)
    {
        for (int32_t lo = 0; lo < n; lo += 2 * width)
        {
            const int32_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            int32_t a = lo, b = mid, k = lo;
            while (a < mid && b < hi)
                tmp[k++] = compareEvents(e[b], e[a]) < 0 ? e[b++] : e[a++];
            while (a < mid)
                tmp[k++] = e[a++];
            while (b < hi)
                tmp[k++] = e[b++];
        }
        std::swap(e, tmp);
    }
    if (e != m_events.data()) std::memcpy(m_events.data(), e, size_t(n) * sizeof(SAudioHostEvent));
}

bool CAudioWrapper::dispatchDueEvents(int32_t* length)
{
    bool dispatched = false;
    while (m_eventCursor < m_events.count())
    {
        const SAudioHostEvent& e = m_events[m_eventCursor];
        const int32_t d = int32_t(e.offset - m_subBlockStart);
        if (d != 0)
        {
            if (length) *length = std::min(*length, d);
            break;
        }
        if (e.type == SAudioHostEvent::kHostEvent)
            onHostEvent(&e);
        else if (e.type == SAudioHostEvent::kParamChange)
            setHostParam(&e);
        dispatched = true;
        ++m_eventCursor;
    }
    return dispatched;
}

void CAudioWrapper::onHostEvent(const SAudioHostEvent*)
{
}

int32_t CAudioWrapper::hostParamCount() const noexcept
{
    return m_extParams ? m_extParams->count() : 0;
}

void CAudioWrapper::setHostParam(const SAudioHostEvent* event)
{
    if (!event || event->index < 0 || event->index >= hostParamCount()) return;
    CAudioExtParam* entry = m_extParams->entry(event->index);
    if (!entry) return;
    if (CAudioEnv::isAudioThread())
        entry->setNormValueFromAudio(event->value);
    else
        entry->setNormValue(event->value);
}

// ---- blocks ----

void CAudioWrapper::process(const void* const* inputs, void* const* outputs, int32_t frames)
{
    CDenormalModeGuard fpMode;
    // Work that must not run here (host notices, freeing) goes to the main side.
    CAudioEnv::CAudioThreadScope audioThread;
    if (!m_initialised)
    {
        m_events.clear();
        return;
    }
    const uint32_t latency = m_env->latency.load(std::memory_order_relaxed);
    if (!m_events.isEmpty()) sortEvents();
    m_eventCursor = 0;
    m_subBlockStart = 0;
    int32_t inputCount, sidechainCount;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        inputCount = m_inputChannelCount;
        sidechainCount = m_sidechainChannelCount;
    }
    const int32_t mainCount = inputCount - sidechainCount;
    int32_t position = 0, remaining = frames;
    bool first = true;
    while (remaining > 0)
    {
        int32_t length = std::min(remaining, kMaxSubBlock);
        const bool dispatched = dispatchDueEvents(&length);
        if (dispatched || first)
        {
            beginSubBlock(first, length);
            first = false;
        }
        readInputs(inputs, length, position, m_mainInputFormat.interleaved, m_mainInputFormat.is64, 0, mainCount);
        if (sidechainCount > 0)
            readInputs(m_sidechainChannels, length, position, m_sidechainFormat.interleaved, m_sidechainFormat.is64,
                       mainCount, sidechainCount);
        // A layout the adapter has not applied yet may hold more channels than the host gave: silence.
        readInputs(nullptr, length, position, false, false, inputCount, kMaxChannels - inputCount);
        m_mainProcess->runBlock();
        writeOutputs(m_outputModule, outputs, length, position);
        m_subBlockStart += uint32_t(length);
        {
            platform::SpinLockGuard guard(m_env->spinLock);
            m_env->timePosition += double(length) / m_blockRate;
        }
        position += length;
        remaining -= length;
    }
    if (m_env->latency.load(std::memory_order_relaxed) != latency) onLatencyChanged();
    // Events at or beyond the block's end are dropped unapplied.
    m_events.clear();
}

void CAudioWrapper::beginSubBlock(bool first, int32_t length)
{
    // Host points applied before these changes may be newer than the adoptions they echo: noted before the
    // take, so that an adoption the changes do not carry yet counts as not made.
    const int32_t hostCount = hostParamCount();
    for (int32_t i = 0; i < hostCount; ++i)
        m_extParams->entry(i)->noteAdoptedPoint();
    // Changes an earlier block made without a pool block to copy them into are sent now.
    m_collector->resendOwedChanges();
    CAudioParamCollector::CPendingChanges* changes = nullptr;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        if (first)
        {
            m_blockRate = m_env->sampleRate > 0.0 ? m_env->sampleRate : 44100.0;
            m_env->subBlockEndTime = m_env->timePosition + double(length) / m_blockRate;
            m_env->vizStreamTime = m_env->timePosition;
            m_env->frameRateAudio = m_env->frameRateMain;
        }
        changes = m_collector->takePendingChanges();
    }
    if (first && m_vizCollector)
    {
        // The collector takes its pending references and export flag under the same spin lock itself.
        CAudioVizCollector::CPendingRefs* refs = m_vizCollector->takePendingRefs();
        const bool exportChanged = m_vizCollector->takeExportAssignmentChanged();
        m_vizCollector->processBlock(refs, exportChanged);
        m_vizCollector->givePendingRefsBack(refs);
    }
    m_collector->deliverQueuedChanges(changes);
    for (int32_t i = 0; i < hostCount; ++i)
        m_extParams->entry(i)->holdLatestPoint();
}

void CAudioWrapper::readInputs(const void* const* channels, int32_t length, int32_t position, bool interleaved,
                               bool is64, int32_t firstPort, int32_t count)
{
    // The graph takes its block length from this connection, also when no channel is read.
    m_mainInput->blockLength = uint32_t(length);
    const size_t bytes = size_t(length) * sizeof(double);
    for (int32_t c = 0; c < count && firstPort + c < kMaxChannels; ++c)
    {
        CAudioProcessBase::SConnectionChannel* record = m_mainInput->channelFor(uint32_t(firstPort + c));
        if (!record) continue;
        double* buffer = allocAudioBuffer(m_poolSlot, int32_t(bytes));
        if (!buffer) continue;
        const void* base = channels ? channels[interleaved ? 0 : c] : nullptr;
        if (!base)
        {
            if (m_useDenormNoise)
                generateDenormNoise(m_noise, buffer, length);
            else
                std::memset(buffer, 0, bytes);
        }
        else if (!interleaved || count == 1)
        {
            if (is64)
            {
                const double* s = static_cast<const double*>(base) + position;
                if (m_useDenormNoise)
                    addDenormNoise(m_noise, s, buffer, length);
                else
                    std::memcpy(buffer, s, bytes);
            }
            else
            {
                const float* s = static_cast<const float*>(base) + position;
                if (m_useDenormNoise)
                    addDenormNoiseFloat(m_noise, s, buffer, length);
                else
                    widenSamples(s, buffer, length);
            }
        }
        else
        {
            const size_t start = size_t(count) * size_t(position) + size_t(c);
            if (is64)
            {
                const double* s = static_cast<const double*>(base) + start;
                for (int32_t i = 0; i < length; ++i)
                    buffer[i] = s[size_t(i) * size_t(count)];
            }
            else
            {
                const float* s = static_cast<const float*>(base) + start;
                for (int32_t i = 0; i < length; ++i)
                    buffer[i] = double(s[size_t(i) * size_t(count)]);
            }
            if (m_useDenormNoise) addDenormNoise(m_noise, buffer, buffer, length);
        }
        record->buffer = buffer;
    }
}

namespace {

// n samples of data (or zeros for null data) into a host channel at frame `at`, every `stride` samples.
void storeSamples(void* channel, bool is64, size_t at, size_t stride, const double* data, int32_t n)
{
    if (is64)
    {
        double* out = static_cast<double*>(channel) + at * stride;
        for (int32_t i = 0; i < n; ++i)
            out[size_t(i) * stride] = data ? data[i] : 0.0;
    }
    else if (stride == 1 && data)
        narrowSamples(data, static_cast<float*>(channel) + at, n);
    else
    {
        float* out = static_cast<float*>(channel) + at * stride;
        for (int32_t i = 0; i < n; ++i)
            out[size_t(i) * stride] = data ? float(data[i]) : 0.0f;
    }
}

} // namespace

void CAudioWrapper::writeOutputs(CModOutput* module, void* const* channels, int32_t length, int32_t position)
{
    const int32_t hostCount = m_outputChannelCount;
    const int32_t tracked = module->hostChannelCount();
    const bool is64 = module->hostIs64();
    const bool interleaved = module->hostInterleaved();
    int32_t written[kMaxChannels] = {};
    module->processBlock();
    const int32_t blockLength = int32_t(module->getBlockLength());
    void* interleavedBase = channels && interleaved ? channels[0] : nullptr;
    for (int32_t p = 0; p < module->portCount(); ++p)
    {
        const CAudioProcessBase::CPort* port = module->portAt(p);
        for (uint32_t j = 0; port && j < port->channelCount; ++j)
        {
            const CAudioProcessBase::SChannelRecord* record = port->slots[j];
            if (!record) continue;
            const int32_t ch = record->channel;
            if (ch < 0 || ch >= tracked || ch >= hostCount) continue;
            const int32_t n = std::min(length - written[ch], blockLength);
            if (n <= 0) continue;
            const size_t at = size_t(position + written[ch]);
            if (!interleaved)
            {
                if (channels && channels[ch]) storeSamples(channels[ch], is64, at, 1, record->buffer, n);
            }
            else if (interleavedBase)
            {
                const size_t stride = size_t(hostCount);
                storeSamples(static_cast<char*>(interleavedBase) + size_t(ch) * (is64 ? 8 : 4), is64, at, stride,
                             record->buffer, n);
            }
            written[ch] += n;
        }
    }
    module->releaseBlockBuffers();
    // Channels no port reached, and host channels beyond the tracked ones, are silent.
    for (int32_t ch = 0; ch < hostCount; ++ch)
    {
        const int32_t done = ch < kMaxChannels ? written[ch] : 0;
        if (done >= length) continue;
        const size_t at = size_t(position + done);
        if (!interleaved)
        {
            if (channels && channels[ch]) storeSamples(channels[ch], is64, at, 1, nullptr, length - done);
        }
        else if (interleavedBase)
            storeSamples(static_cast<char*>(interleavedBase) + size_t(ch) * (is64 ? 8 : 4), is64, at,
                         size_t(hostCount), nullptr, length - done);
    }
}

// ---- priming ----

void CAudioWrapper::resetGraph()
{
    if (!m_initialised) return;
    CDenormalModeGuard fpMode;
    bool dirty;
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        dirty = m_layoutDirty;
        m_layoutDirty = false;
    }
    if (dirty) pushChannelLayout();
    if (!m_events.isEmpty()) sortEvents();
    m_eventCursor = 0;
    m_subBlockStart = 0;
    int32_t one = 1;
    dispatchDueEvents(&one);
    beginSubBlock(true, 1);
    m_mainInput->blockLength = 1;
    for (int32_t i = 0; i < kMaxChannels; ++i)
    {
        CAudioProcessBase::SConnectionChannel* record = m_mainInput->channelFor(uint32_t(i));
        if (!record) continue;
        double* buffer = allocAudioBuffer(m_poolSlot, int32_t(sizeof(double)));
        if (!buffer) continue;
        buffer[0] = 0.0;
        record->buffer = buffer;
    }
    const uint32_t latency = m_env->latency.load(std::memory_order_relaxed);
    m_mainProcess->runBlock();
    m_outputModule->processBlock();
    m_outputModule->releaseBlockBuffers();
    {
        platform::SpinLockGuard guard(m_env->spinLock);
        m_env->timePosition += 1.0 / m_blockRate;
    }
    if (m_env->latency.load(std::memory_order_relaxed) != latency) onLatencyChanged();
    m_events.clear();
}

void CAudioWrapper::reserveSampleBuffers(int32_t count)
{
    if (!m_poolSlot || count < 1) return;
    constexpr int32_t kClassBytes = 512;
    constexpr int32_t kClasses = kMaxSubBlock * int32_t(sizeof(double)) / kClassBytes;
    CArray<double*, 8> taken;
    for (int32_t c = 0; c < kClasses; ++c)
        for (int32_t i = 0; i < count; ++i)
            if (double* buffer = allocAudioBuffer(m_poolSlot, (c + 1) * kClassBytes)) taken.add(buffer);
    for (double* buffer : taken)
        releasePooledBlock(buffer);
}

// ---- latency ----

uint32_t CAudioWrapper::getLatency() const noexcept
{
    return m_env ? m_env->latency.load(std::memory_order_relaxed) : 0;
}

void CAudioWrapper::onLatencyChanged()
{
    if (!m_latencyRead.load()) return;
    m_latencyAcknowledged.store(false, std::memory_order_release);
    setParamValue(m_paramLatencyChange, 1.0);
}

void CAudioWrapper::ackLatency()
{
    m_latencyRead.store(true);
    if (m_latencyAcknowledged.exchange(true, std::memory_order_acq_rel)) return;
    setParamValue(m_paramLatencyChange, 0.0);
}

void CAudioWrapper::setParamValue(CAudioParam* param, double value)
{
    if (param) param->setValue(0, this, nullptr, value);
}

} // namespace ulm

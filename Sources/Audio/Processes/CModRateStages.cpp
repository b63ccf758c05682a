#include "Audio/Processes/CModRateStages.h"

#include <cstring>

#include "Audio/Processes/CModHandOff.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

// Calls f(channel code, input samples or null) for every gathered channel of port 0.
template <class F>
void forEachInput(const CAudioProcessBase& process, F f)
{
    if (const CAudioProcessBase::CPort* port = process.findPort(0))
        for (uint32_t j = 0; j < port->channelCount; ++j)
        {
            const CAudioProcessBase::SChannelRecord* slot = port->slots[j];
            if (slot && slot->channel >= 0)
                f(uint32_t(slot->channel), static_cast<const double*>(slot->buffer));
        }
}

// Offers the channels of port 0 at factor x the process's rate, each latency mapped into samples of that rate;
// their count.
template <class LatencyMap>
uint32_t offerRateLayout(CAudioProcessBase& process, double factor, LatencyMap map)
{
    CAudioProcessBase::SChannel layout[CAudioProcessBase::kPortChannels];
    const uint32_t n = portZeroLayout(process, layout);
    for (uint32_t j = 0; j < n; ++j)
        layout[j].latency = map(layout[j].latency);
    process.offerOutputLayout(layout, n, factor * process.getSampleRate());
    return n;
}

double* newBuffer(CAudioProcessBase& process, uint32_t samples) noexcept
{
    SSampleBufferSlot* lists = process.getBufferLists();
    return lists ? allocAudioBuffer(lists, int32_t(samples * sizeof(double))) : nullptr;
}

} // namespace

// --- interpolator ---

void CModInterpolator::update()
{
    if (!connectionsChanged())
        return;
    offerRateLayout(*this, 2.0, [](uint32_t latency) { return 2 * latency; });
}

void CModInterpolator::process()
{
    processBlock();
    const uint32_t n = getBlockLength();
    forEachInput(*this, [&](uint32_t code, const double* in) {
        double* out = newBuffer(*this, 2 * n);
        if (out && in)
        {
            for (uint32_t k = 0; k < n; ++k)
            {
                out[2 * k] = 2.0 * in[k];
                out[2 * k + 1] = 0.0;
            }
        }
        else if (out)
            std::memset(out, 0, 2 * n * sizeof(double)); // a producer that gave nothing gave silence
        handOnBuffer(*this, out, code, true);
    });
    finishHandOff(*this, 2 * n);
    releaseBlockBuffers();
}

// --- decimator ---

CModDecimator::~CModDecimator()
{
    deleteLines();
}

void CModDecimator::deleteLines() noexcept
{
    while (!m_lines.isEmpty())
    {
        delete m_lines.last();
        m_lines.removeLast();
    }
}

void CModDecimator::reset()
{
    CAudioProcessBase::reset();
    for (CDSPModDelay* line : m_lines)
        line->reset();
}

void CModDecimator::update()
{
    if (!connectionsChanged())
        return;
    // Rounded up: an odd latency is made even by the delay lines below.
    const uint32_t n = offerRateLayout(*this, 0.5, [](uint32_t latency) { return latency / 2 + latency % 2; });

    deleteLines();
    if (getLatency() % 2 == 0)
        return;
    const int32_t fade = roundToInt<int32_t>(getSampleRate() * kDelayFadeSeconds);
    for (uint32_t j = 0; j < n; ++j)
    {
        auto* line = new CDSPModDelay;
        if (!line)
            break; // memory refused: the channels without a line are decimated undelayed
        line->init(getBufferLists(), kDelayPageSize, fade, false, 0);
        line->mainTap().setDelay(1, 0.5);
        m_lines.add(line);
    }
}

void CModDecimator::process()
{
    processBlock();
    const uint32_t n = getBlockLength();
    const uint32_t h = n / 2;
    uint32_t j = 0;
    // A link delay shifts the phase its channel is read in, and while it fades it reads both.
    const bool phased = getDelayList().isEmpty();
    m_reads.clear();
    forEachInput(*this, [&](uint32_t code, const double* in) {
        CDSPModDelay* line = j < uint32_t(m_lines.count()) ? m_lines[int32_t(j)] : nullptr;
        ++j;
        // Through a line output k is input 2k - 1 of the block.
        if (phased && code < uint32_t(SReadPhases::kCodes))
            m_reads.phase[code] = line ? 1 : 0;
        double* out = nullptr;
        if (line)
        {
            // The delayed block is made whole, then thinned in place.
            out = newBuffer(*this, n);
            if (out)
            {
                if (in)
                    line->process(in, out, int32_t(n));
                else
                {
                    std::memset(out, 0, n * sizeof(double));
                    line->process(out, out, int32_t(n));
                }
                for (uint32_t k = 0; k < h; ++k)
                    out[k] = out[2 * k];
            }
        }
        else
        {
            // A one-sample block hands on an empty block in a buffer of one sample.
            out = newBuffer(*this, h);
            if (out)
                for (uint32_t k = 0; k < h; ++k)
                    out[k] = in ? in[2 * k] : 0.0;
        }
        handOnBuffer(*this, out, code, true);
    });
    finishHandOff(*this, h);
    releaseBlockBuffers();
}

} // namespace ulm

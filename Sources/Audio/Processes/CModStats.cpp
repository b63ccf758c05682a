/*
 * Cuts the incoming audio into frames of about one display period and sends one meter packet per
 * frame to the visualisation collector. init() settles the rate and the source; the derived
 * module's readParams() then switches the module on and calls reset(), which sets the frame
 * length. process() walks through the block piece by piece, with accumulate() gathering figures
 * and createPacket() collecting them at a frame's end. Figures whose packet could not be made or
 * submitted are carried into the next one, so a short peak still shows.
 */
#include "Audio/Processes/CModStats.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioVizData.h"

namespace ulm {

double CModStatsModule::validRate(double fps) noexcept
{
    return std::isfinite(fps) && fps > 0.0 ? fps : 30.0;
}

uint32_t CModStatsModule::frameLengthFor(double sampleRate, double fps) noexcept
{
    const double exact = sampleRate / validRate(fps);
    constexpr double kLargest = 4294967294.0;
    double n = std::isfinite(exact) ? std::round(exact) : kLargest;
    // The limit is even and fits in 32 bits, so neither the conversion nor the increment below can
    // overflow.
    if (!(n <= kLargest)) n = kLargest;
    uint32_t length = n > 0.0 ? uint32_t(n) : 0;
    // 44100 Hz at 60 gives 735 and becomes 736; 48000 Hz at 30 gives 1600 and stays. Evening comes
    // before the minimum, so 33 turns into 34 and is kept.
    if (length & 1u) ++length;
    return length < 33 ? 32 : length;
}

double CModStatsModule::followedRate() const noexcept
{
    return validRate(env ? env->frameRateAudio : 30.0);
}

void CModStatsModule::init()
{
    const CAudioProcessDefBase* def = owner ? owner->getDefinition() : nullptr;
    const CString fps = def ? def->getAttrString("fps") : CString();
    if (!fps.isEmpty())
    {
        bool ok = false;
        frameRate = validRate(fps.toDouble(30.0, &ok));
        // Text that does not parse still fixes the rate, at 30, instead of following the
        // environment.
        if (!ok) frameRate = 30.0;
        fixedRate = true;
    }
    else
    {
        frameRate = followedRate();
        fixedRate = false;
    }
    if (SAudioProcessContext* context = owner ? owner->getContext() : nullptr)
    {
        env = context->env;
        collector = context->vizCollector;
    }
    if (collector && owner) source = collector->getSource(owner->getFullName());
    // Until readParams() sets this, reset() does nothing.
    active = false;
}

void CModStatsModule::reset()
{
    if (!active) return;
    if (!fixedRate) frameRate = followedRate();
    frameLength = frameLengthFor(sampleRate, frameRate);
    frameLeft = frameLength;
    time = env ? env->timePosition : 0.0;
    // Figures still waiting from before the reset are discarded with the statistics.
    carrying = false;
    resetStatistics();
}

CAudioVizDataMeter::SFold CModStatsModule::foldRules() const noexcept
{
    return {};
}

CAudioVizDataMeter* CModStatsModule::createPacket()
{
    double value1 = 0.0, value2 = 0.0;
    // Reading the figures may clear them, so from here on they live only in these two values until
    // a packet or the carry takes them.
    frameFigures(value1, value2);
    const CAudioVizDataMeter::SFold rules = foldRules();
    if (carrying)
    {
        value1 = CAudioVizDataMeter::foldValue(rules.value1, value1, carried1);
        value2 = CAudioVizDataMeter::foldValue(rules.value2, value2, carried2);
    }
    auto* packet = CAudioVizDataMeter::create();
    // Set while no packet could be made. The carry already includes older losses, so it holds over
    // several lost frames: with peaks, 0.9 carried and 0.4 new leave 0.9.
    carrying = !packet;
    if (!packet)
    {
        carried1 = value1;
        carried2 = value2;
        return nullptr;
    }
    packet->value1 = value1;
    packet->value2 = value2;
    packet->fold = rules;
    return packet;
}

void CModStatsModule::process()
{
    uint32_t remaining = blockLength;
    pieceOffset = 0;
    // A frame length of 0, as before the first reset, has to end the loop, since pieces of no
    // length would never use up the block.
    while (remaining > 0 && frameLength > 0)
    {
        const uint32_t left = frameLeft;
        // The frame outlasts the block. With frames of 1600 and blocks of 512, three blocks end
        // here; the fourth closes the frame after 64 samples and starts the next one with 448.
        if (left > remaining)
        {
            pieceLength = remaining;
            frameLeft = left - remaining;
            time += double(remaining) / sampleRate;
            accumulate();
            return;
        }
        pieceLength = left;
        time += double(left) / sampleRate;
        accumulate();
        if (CAudioVizDataMeter* packet = createPacket())
        {
            packet->channel = channel < 0 ? 0u : uint32_t(channel);
            packet->group = group;
            packet->band = element;
            // The time already stands at the frame's end, so half a frame is taken off. This needs
            // the closing frame's length, which is why the new rate is read only further down.
            packet->time = time - 0.5 * double(frameLength) / sampleRate;
            // Copied beforehand because the packet is not read again once it has been submitted.
            const double value1 = packet->value1, value2 = packet->value2;
            if (!source)
                packet->release();
            else if (!source->collector->submitPacket(source, packet))
            {
                // Dropped for want of room: what it showed (a clip) goes out with the next packet.
                carrying = true;
                carried1 = value1;
                carried2 = value2;
            }
        }
        else if (source)
            source->collector->countDroppedPacket(source);
        pieceOffset += left;
        remaining -= left;
        // A followed rate is picked up only between frames, so a change of rate never alters a
        // frame in progress.
        if (!fixedRate)
        {
            frameRate = followedRate();
            frameLength = frameLengthFor(sampleRate, frameRate);
        }
        frameLeft = frameLength;
    }
}

void CModStatsWaveModule::readParams()
{
    if (!initialRead) return;
    recordCount = 0;
    // Has to come before reset(), which returns at once while the module is inactive.
    active = true;
    reset();
}

void CModStatsWaveModule::resetStatistics()
{
    negativeMax = 0.0;
    positiveMax = 0.0;
}

void CModStatsWaveModule::accumulate()
{
    const double* in = inputBuffer(0);
    if (!in) return;
    for (uint32_t i = pieceOffset, end = pieceOffset + pieceLength; i < end; ++i)
    {
        const double v = in[i];
        // Both peaks are kept as magnitudes: -0.7 raises the negative one to 0.7. A NaN fails both
        // comparisons and leaves them as they are.
        if (v <= 0.0)
        {
            if (-v > negativeMax) negativeMax = -v;
        }
        else if (v > positiveMax)
            positiveMax = v;
    }
}

void CModStatsWaveModule::frameFigures(double& value1, double& value2)
{
    value1 = negativeMax;
    value2 = positiveMax;
    negativeMax = 0.0;
    positiveMax = 0.0;
}

} // namespace ulm

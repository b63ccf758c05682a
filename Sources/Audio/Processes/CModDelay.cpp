/*
 * Turns five linked values and the definition's latency settings into one tap delay in samples.
 * init stores the latency settings, readParams hands the values with a change mask to applyValues,
 * which sets up the line or moves its tap, and process runs each block through the line.
 */
#include "Audio/Processes/CModDelay.h"

#include <cmath>
#include <cstring>

#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/ModuleHelpers.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr double kMsPerMetre = 2.9386699579770195; // sound's time for one metre, in ms
constexpr double kMsPerFoot = 0.8957066095086422;
constexpr double kMinTransition = 0.0001;
constexpr double kMinPage = 64.0;

} // namespace

void CModDelayModule::init()
{
    // Without a definition the latency members keep what setLatency and setCompInput gave them.
    const CAudioProcessDefBase* def = owner ? owner->getDefinition() : nullptr;
    if (!def)
        return;
    setLatency(def->getAttrBool("is-latency-seconds"), def->getAttrDouble("latency"), def->getAttrInt("latency"),
               def->getAttrBool("is-latency-positive"));
    m_compInput = def->isCompInput();
}

void CModDelayModule::setLatency(bool inSeconds, double seconds, int32_t samples, bool positive) noexcept
{
    m_inSeconds = inSeconds;
    m_latencySeconds = seconds > 0.0 ? seconds : 0.0; // negative or NaN: none
    m_latencySamples = samples > 0 ? uint32_t(samples) : 0;
    m_positive = positive;
}

void CModDelayModule::readParams()
{
    static constexpr double kDefaults[5] = {0.0, 0.0, 0.01, 64.0, 0.0};
    double values[5];
    const uint32_t mask = readChangedValues(*this, m_slots, 5, kDefaults, values);
    applyValues(values, mask, initialRead != 0);
}

void CModDelayModule::applyValues(const double* v, uint32_t changedMask, bool initial)
{
    if (initial)
        changedMask = 0x1f;
    // Bits 2 and 3, transition time and block size, go into the line's setup. This runs before the
    // tap step, which needs m_latencyInEffect.
    if (changedMask & 0xc)
    {
        // Written so that NaN also falls to the minimum.
        const double trans = v[2] > kMinTransition ? v[2] : kMinTransition;
        const int32_t page = roundToInt<int32_t>(v[3] > kMinPage ? v[3] : kMinPage);
        // A definition's answer replaces a value given through setCompInput.
        if (owner && owner->getDefinition())
            m_compInput = owner->getDefinition()->isCompInput();
        m_line.init(pool, page, roundToInt<int32_t>(trans * sampleRate), m_compInput, 0);
        m_latencyInEffect =
            m_inSeconds ? roundToInt<uint32_t>(m_latencySeconds * sampleRate) : m_latencySamples;
        const uint32_t latency = inputLatency + m_latencyInEffect;
        if (latency != records[0].latency)
        {
            records[0].latency = latency;
            if (owner && !initial)
                owner->noteOutputsChanged();
        }
    }
    // Bits 0, 1 and 4: time, samples and time mode.
    if (changedMask & 0x13)
    {
        const int32_t mode = readMode(v[4]);
        double t = v[0];
        if (mode == 1)
            t = t * kMsPerMetre;
        else if (mode == 2)
            t = t * kMsPerFoot;
        const double s = double(roundToInt<int32_t>(v[1]));
        // Both parts add up: at 48000 Hz, 10 samples plus 0.001 s give 58 samples.
        const double seconds = s / sampleRate + t;
        int64_t d = roundToInt<int64_t>((seconds < kMaxSeconds ? seconds : kMaxSeconds) * sampleRate);
        // NaN fails the comparison above and would otherwise become the 12 s maximum.
        if (std::isnan(seconds))
            d = 0;
        // With 480 samples of latency and 100 set, the tap is at 580 if positive, else 380.
        if (m_latencyInEffect > 0)
            d = m_positive ? int64_t(m_latencyInEffect) + d : int64_t(m_latencyInEffect) - d;
        // A set time beyond the latency goes negative, so the lead ends at the full latency.
        if (d < 1)
            d = 0;
        m_line.mainTap().setDelay(d > CDSPModDelay::kMaxDelay ? CDSPModDelay::kMaxDelay : int32_t(d), 0.5);
    }
}

void CModDelayModule::process()
{
    const double* in = nullptr;
    double* out = beginChannelBlock(*this, in);
    // Without an output buffer the line does not advance.
    if (!out)
        return;
    m_line.process(in, out, int32_t(blockLength));
}

} // namespace ulm

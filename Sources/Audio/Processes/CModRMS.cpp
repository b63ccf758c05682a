#include "Audio/Processes/CModRMS.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "Audio/Processes/ModuleHelpers.h"
#include "Audio/Processes/OnePole.h"

namespace ulm {

namespace {

constexpr double kFloor = 1e-15; // keeps the gain computer's logarithm away from zero

// A sample that is not a finite number counts as silence: it would leave the running power infinite or NaN for
// good. A power that still overflows starts again from silence, as after a reset.
inline double power(double x) noexcept
{
    return std::isfinite(x) ? x * x : 0.0;
}

} // namespace

void CModRMSModule::readParams()
{
    const bool keep = initialRead && m_running;
    const double y1 = m_y1;
    const double y2 = m_y2;
    applyValues(read(m_slots[0], 100.0), read(m_slots[1], 0.0));
    if (keep)
    {
        m_y1 = y1;
        m_y2 = y2;
    }
}

void CModRMSModule::applyValues(double frequency, double type) noexcept
{
    m_frequency = frequency;
    m_type = readMode(type);
    // Not limited to pi: above half the rate the coefficient falls again.
    m_c = onePoleCoefficient(2.0 * std::numbers::pi * m_frequency / sampleRate);
    m_routine = m_type != 0 ? &CModRMSModule::runTwoStages : &CModRMSModule::runOneStage;
    m_y1 = 0.0;
    m_y2 = 0.0;
}

void CModRMSModule::reset()
{
    m_y1 = 0.0;
    m_y2 = 0.0;
    m_running = false;
}

void CModRMSModule::process()
{
    const double* in = nullptr;
    double* out = beginChannelBlock(*this, in);
    if (!out)
        return;
    run(in, out, blockLength);
    m_running = true;
}

void CModRMSModule::runOneStage(const double* in, double* out, uint32_t n) noexcept
{
    double y1 = m_y1;
    const double c = m_c;
    for (uint32_t k = 0; k < n; ++k)
    {
        y1 = y1 + (power(in[k]) - y1) * c;
        if (!std::isfinite(y1)) [[unlikely]]
            y1 = 0.0;
        out[k] = std::sqrt(y1) + kFloor;
    }
    m_y1 = y1;
}

void CModRMSModule::runTwoStages(const double* in, double* out, uint32_t n) noexcept
{
    double y1 = m_y1;
    double y2 = m_y2;
    const double c = m_c;
    for (uint32_t k = 0; k < n; ++k)
    {
        y1 = y1 + (power(in[k]) - y1) * c;
        y2 = y2 + (y1 - y2) * c;
        if (!std::isfinite(y1 + y2)) [[unlikely]]
            y1 = y2 = 0.0;
        out[k] = std::sqrt(y2) + kFloor;
    }
    m_y1 = y1;
    m_y2 = y2;
}

} // namespace ulm

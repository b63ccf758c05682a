/*
 * Scales one channel by a factor settled when the parameters are read, or hands the input buffer
 * on uncopied when that factor is practically 1.
 */
#include "Audio/Processes/CModGain.h"

#include "Audio/Processes/ModuleHelpers.h"

namespace ulm {

void CModGainModule::applyValues(double gain, double mute, double phaseInvert) noexcept
{
    m_muted = readOn(mute);
    if (m_muted)
        m_factor = 0.0;
    else
        m_factor = readOn(phaseInvert) ? -gain : gain; // 0 becomes -0
    // The tolerance grows with the factor. Muting gives 0, a distance of 1, and inverted unity
    // gives -1, a distance of 2, so both stay active.
    m_active = std::fabs(m_factor - 1.0) > std::fabs(m_factor) * kValueEpsilon + kValueEpsilon;
}

void CModGainModule::process()
{
    double* in = const_cast<double*>(inputBuffer(0));
    if (!m_active)
    {
        if (in)
            retainPooledBlock(in);
        records[0].buffer = in;
        return;
    }
    // An empty block still asks for one sample, never for zero bytes.
    double* out = allocAudioBuffer(pool, int32_t((blockLength ? blockLength : 1) * sizeof(double)));
    records[0].buffer = out;
    if (!out)
        return;
    if (m_muted)
        generateDenormNoise(m_noise, out, int32_t(blockLength));
    else if (in)
        for (uint32_t k = 0; k < blockLength; ++k)
            out[k] = in[k] * m_factor;
    else
        for (uint32_t k = 0; k < blockLength; ++k)
            out[k] = 0.0;
}

} // namespace ulm

#include "Audio/Processes/CModBypass.h"

#include "Audio/CAudioParamStorage.h"

namespace ulm {

void CModBypassModule::readParams()
{
    // The alternative slot only on the first read: slots stay in place until the terminal rebuilds its modules.
    if (initialRead)
    {
        m_alternative = nullptr;
        if (owner && recordCount > 0)
            owner->readPortSamples(&m_alternative, &records[0], 1, 1);
    }
    m_silence = false;
    const SLinkedValue& enable = m_slots[0];
    if (!enable.values || !enable.values->isFormatSet())
        m_passMain = true;
    else
    {
        const double v = read(enable, 0.0);
        m_passMain = !readOn(v);
        if (!m_passMain && !m_alternative)
        {
            m_silence = true; // nothing to switch to; solo does not matter
            return;
        }
    }
    const CAudioParamStorage* solo = m_slots[1].values;
    bool some = false;
    bool own = false;
    for (int32_t g = 0; solo && g < solo->groupCount(); ++g)
        if (solo->elementCount(g) > 0 && readOn(solo->groupValues(g)[0]))
        {
            some = true;
            own = own || uint32_t(g) == group;
        }
    m_silence = some && !own;
    if (m_silence)
        m_passMain = false;
}

void CModBypassModule::process()
{
    for (uint32_t i = 0; i < recordCount; ++i)
    {
        double* chosen = nullptr;
        if (m_passMain)
            chosen = const_cast<double*>(inputBuffer(i));
        else if (!m_silence && m_alternative && *m_alternative)
            chosen = (*m_alternative)->buffer;
        if (chosen)
        {
            retainPooledBlock(chosen);
            records[i].buffer = chosen;
            continue;
        }
        // Silence, or the chosen input gave no buffer this block.
        double* out = allocAudioBuffer(pool, int32_t(blockLength * sizeof(double)));
        records[i].buffer = out;
        if (out)
            generateDenormNoise(m_noise, out, int32_t(blockLength));
    }
}

} // namespace ulm

#include "Audio/Processes/CModMult.h"

#include "Audio/CAudioProcessTerminal.h"

namespace ulm {

namespace {

void product(const double* a, const double* b, double* out, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k)
        out[k] = a[k] * b[k];
}

// No guard: a zero divisor gives an infinity or a NaN.
void quotient(const double* a, const double* b, double* out, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k)
        out[k] = a[k] / b[k];
}

void inverted(const double* a, const double* b, double* out, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k)
        out[k] = a[k] * (1.0 - b[k]);
}

} // namespace

void CModMultModule::setRoutine(bool isInverted, bool isDivision) noexcept
{
    m_routine = isInverted ? &inverted : isDivision ? &quotient : &product;
}

void CModMultModule::init()
{
    const CAudioProcessDefBase* def = owner ? owner->getDefinition() : nullptr;
    setRoutine(def && def->getAttrBool("is-inverted"), def && def->getAttrBool("is-division"));
}

void CModMultModule::readParams()
{
    if (!initialRead || !owner)
        return;
    CAudioProcessBase::SChannelRecord* const* slot = nullptr;
    owner->readPortSamples(&slot, &records[0], 1, 1);
    m_second = slot;
}

void CModMultModule::process()
{
    double* a = const_cast<double*>(inputBuffer(0));
    const double* b = m_second && *m_second ? (*m_second)->buffer : nullptr;
    if (!a || !b || !m_routine)
    {
        // Nothing to multiply by: the main input passes.
        if (a)
            retainPooledBlock(a);
        records[0].buffer = a;
        return;
    }
    double* out = allocAudioBuffer(pool, int32_t((blockLength ? blockLength : 1) * sizeof(double)));
    records[0].buffer = out;
    if (out)
        m_routine(a, b, out, blockLength);
}

} // namespace ulm

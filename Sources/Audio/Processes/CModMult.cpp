/*
 * Combines two channels sample by sample through a kernel chosen once in init; readParams keeps
 * the second input's slot, and process reads through it in each block.
 */
#include "Audio/Processes/CModMult.h"

#include "Audio/CAudioProcessTerminal.h"

namespace ulm {

void CModMultModule::setRoutine(bool isInverted, bool isDivision) noexcept
{
    // No guard in the division: a zero divisor gives an infinity or a NaN.
    m_routine = isInverted ? &vecMulComplement : isDivision ? &vecDiv : &vecMul;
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
    // The slot is followed anew for each block, and a null at either level leads to the
    // pass-through below.
    const double* b = m_second && *m_second ? (*m_second)->buffer : nullptr;
    if (!a || !b || !m_routine)
    {
        // Nothing to multiply by: the main input passes.
        if (a)
            retainPooledBlock(a);
        // Output and input share one block here, hence the retain first.
        records[0].buffer = a;
        return;
    }
    // An empty block still requests one double, 8 bytes, so the size is not zero.
    double* out = allocAudioBuffer(pool, int32_t((blockLength ? blockLength : 1) * sizeof(double)));
    records[0].buffer = out;
    if (!out)
        return;
    SVectorOpContext op;
    op.count = int32_t(blockLength);
    op.d = out;
    op.a = a;
    op.b = b;
    m_routine(&op);
}

} // namespace ulm

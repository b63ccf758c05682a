#include "Audio/Processes/CModMult.h"

#include <emmintrin.h>

#include "Audio/CAudioProcessTerminal.h"

namespace ulm {

namespace {

// out[k] = op(a[k], b[k]), two samples a step (out is a fresh buffer; each lane does the scalar operation).
template <class Op>
inline void pairwise(const double* a, const double* b, double* out, uint32_t n, Op op) noexcept
{
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4)
    {
        _mm_storeu_pd(out + k, op(_mm_loadu_pd(a + k), _mm_loadu_pd(b + k)));
        _mm_storeu_pd(out + k + 2, op(_mm_loadu_pd(a + k + 2), _mm_loadu_pd(b + k + 2)));
    }
    for (; k < n; ++k)
        _mm_store_sd(out + k, op(_mm_load1_pd(a + k), _mm_load1_pd(b + k)));
}

void product(const double* a, const double* b, double* out, uint32_t n)
{
    pairwise(a, b, out, n, [](__m128d x, __m128d y) { return _mm_mul_pd(x, y); });
}

// No guard: a zero divisor gives an infinity or a NaN.
void quotient(const double* a, const double* b, double* out, uint32_t n)
{
    pairwise(a, b, out, n, [](__m128d x, __m128d y) { return _mm_div_pd(x, y); });
}

void inverted(const double* a, const double* b, double* out, uint32_t n)
{
    pairwise(a, b, out, n, [](__m128d x, __m128d y) { return _mm_mul_pd(x, _mm_sub_pd(_mm_set1_pd(1.0), y)); });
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

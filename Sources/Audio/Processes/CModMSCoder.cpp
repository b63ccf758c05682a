/*
 * Sorts the channels of port 0 into pairs and pass-through slots, then codes each pair from sum
 * and difference. update keeps the lists and the coder function current; process only follows
 * them, so the slot numbers must match the port's present layout. Passing channels are handed on
 * with their input buffer, paired ones with newly allocated buffers.
 */
#include "Audio/Processes/CModMSCoder.h"

#include "Audio/CAudioModule.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CModHandOff.h"
#include "Core/Rounding.h"

namespace ulm {

// For a = 1 and b = 0.5 this gives side 0.25 and mid 0.75, which decode turns back into 1 and 0.5.
// y must not be the same buffer as b, because b[k] is read again after y[k] is written.
void CModMSCoder::encode(const double* a, const double* b, double* x, double* y, uint32_t n) noexcept
{
    for (uint32_t k = 0; k < n; ++k)
    {
        const double side = (b[k] - a[k]) * (-0.5);
        y[k] = side;
        x[k] = b[k] + side;
    }
}

void CModMSCoder::decode(const double* a, const double* b, double* x, double* y, uint32_t n) noexcept
{
    for (uint32_t k = 0; k < n; ++k)
    {
        // Taken before either output is written, so the outputs may share memory with the inputs.
        const double sum = a[k] + b[k];
        y[k] = a[k] - b[k];
        x[k] = sum;
    }
}

void CModMSCoder::bindParams()
{
    bindParamAllocByIndex(0, m_pairsValues, &m_pairsMask);
    bindParamAllocByIndex(1, m_modeValues, &m_modeMask);
    bindParamAllocByIndex(2, m_bypassValues, &m_bypassMask);
}

void CModMSCoder::update()
{
    propagatePortLayout(*this);
    // Also after a connection change: the lists refer to slots of port 0, and a definition without "pairs" or
    // "bypass" has no mask that would say so.
    if (m_pairsMask || m_bypassMask || connectionsChanged())
        rebuildPairs();
    if (m_modeMask)
    {
        const double m = m_modeValues ? m_modeValues->getElementValue(0, 0, 0.0) : 0.0;
        m_coder = CAudioModule::readMode(m) == 0 ? &encode : &decode;
    }
}

void CModMSCoder::rebuildPairs()
{
    m_pairCount = 0;
    m_passCount = 0;
    const CPort* port = findPort(0);
    const uint32_t slots = port ? (port->channelCount < kMax ? port->channelCount : kMax) : 0;
    if (m_bypassValues && m_bypassValues->isFormatSet() &&
        CAudioModule::readOn(CAudioModule::readValue(m_bypassValues, getGroupIndex(), getIndex(), 0.0)))
    {
        // Every slot passes and no pair is left, so process codes nothing.
        for (uint32_t s = 0; s < slots; ++s)
            m_pass[m_passCount++] = s;
        return;
    }
    bool paired[kMax] = {};
    const bool bound = m_pairsValues && m_pairsValues->groupCount() > 0;
    const uint32_t elements = bound ? uint32_t(m_pairsValues->elementCount(0)) : 0;
    for (uint32_t s = 0; s < slots; ++s)
    {
        // The channel code, not the slot number, selects the element of "pairs"; a code outside
        // the list leaves the slot unpaired.
        const int32_t key = port->descriptors[s].channel;
        if (key < 0 || uint32_t(key) >= elements)
            continue;
        const int32_t v = roundToInt<int32_t>(m_pairsValues->groupValues(0)[key]);
        if (v <= 0)
            continue; // "---" (values below it are no pair either)
        uint32_t i = 0;
        while (i < m_pairCount && m_pairs[i].id != uint32_t(v - 1))
            ++i;
        // A third channel with the same value finds the pair complete and stays unpaired. Values
        // 1, 2, 1, 1 on slots 0 to 3 pair slots 0 and 2, while 1 and 3 pass.
        if (i < m_pairCount)
        {
            SPair& pair = m_pairs[i];
            if (pair.second == 0xFFFFFFFFu)
            {
                pair.second = s;
                pair.secondCode = uint32_t(key);
                paired[s] = paired[pair.first] = true;
            }
            continue;
        }
        // Each new entry uses up one slot, so the array of kMax entries cannot overflow.
        m_pairs[m_pairCount++] = {uint32_t(v - 1), s, 0xFFFFFFFFu, uint32_t(key), 0};
    }
    // Closes the gaps left by incomplete pairs in place; kept never runs ahead of i, so no unread
    // entry is overwritten.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_pairCount; ++i)
        if (m_pairs[i].second != 0xFFFFFFFFu)
            m_pairs[kept++] = m_pairs[i];
    m_pairCount = kept;
    for (uint32_t s = 0; s < slots; ++s)
        if (!paired[s])
            m_pass[m_passCount++] = s;
}

void CModMSCoder::process()
{
    processBlock();
    const CPort* port = findPort(0);
    const uint32_t n = getBlockLength();
    for (uint32_t i = 0; port && i < m_passCount; ++i)
    {
        const SChannelRecord* slot = port->slots[m_pass[i]];
        // The flag is false for a buffer that belongs to an input slot and true, further down, for
        // blocks allocated here.
        if (slot && slot->channel >= 0)
            handOnBuffer(*this, slot->buffer, uint32_t(slot->channel), false);
    }
    for (uint32_t i = 0; port && i < m_pairCount; ++i)
    {
        const SPair& pair = m_pairs[i];
        const SChannelRecord* a = port->slots[pair.first];
        const SChannelRecord* b = port->slots[pair.second];
        double* x = allocAudioBuffer(getBufferLists(), int32_t(n * sizeof(double)));
        double* y = allocAudioBuffer(getBufferLists(), int32_t(n * sizeof(double)));
        if (x && y && a && b && a->buffer && b->buffer)
            m_coder(a->buffer, b->buffer, x, y, n);
        else
        {
            // Memory refused or an input missing: nothing coded, silence rather than stale samples.
            for (uint32_t k = 0; k < n; ++k)
            {
                if (x)
                    x[k] = 0.0;
                if (y)
                    y[k] = 0.0;
            }
        }
        // The results keep the channel codes of the two inputs: x goes out under the first, y
        // under the second.
        handOnBuffer(*this, x, pair.firstCode, true);
        handOnBuffer(*this, y, pair.secondCode, true);
    }
    finishHandOff(*this);
    releaseBlockBuffers();
}

} // namespace ulm

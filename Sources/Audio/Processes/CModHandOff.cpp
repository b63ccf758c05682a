/*
 * Passes buffers and channel layouts from a process to its output connections, for processes that
 * route channels instead of computing them in place. Per block, the buffers are handed on first
 * and the block length is set last.
 */
#include "Audio/Processes/CModHandOff.h"

namespace ulm {

void handOnBuffer(CAudioProcessBase& process, double* buffer, uint32_t code, bool fresh) noexcept
{
    for (CAudioProcessBase::CConnection* q : process.getOutputConnections())
        if (CAudioProcessBase::SConnectionChannel* target = q ? q->channelFor(code) : nullptr)
        {
            if (buffer)
                retainPooledBlock(buffer);
            target->buffer = buffer;
        }
    // A fresh buffer given to two consumers goes from 1 reference to 3 and back to 2, one for each
    // of them.
    if (fresh)
        releasePooledBlock(buffer);
}

void finishHandOff(CAudioProcessBase& process) noexcept
{
    finishHandOff(process, process.getBlockLength());
}

void finishHandOff(CAudioProcessBase& process, uint32_t length) noexcept
{
    for (CAudioProcessBase::CConnection* q : process.getOutputConnections())
        if (q)
            q->blockLength = length;
}

uint32_t portZeroLayout(const CAudioProcessBase& process, CAudioProcessBase::SChannel* layout) noexcept
{
    uint32_t n = 0;
    if (const CAudioProcessBase::CPort* port = process.findPort(0))
        for (uint32_t j = 0; j < port->channelCount && n < uint32_t(CAudioProcessBase::kPortChannels); ++j)
        {
            const CAudioProcessBase::SPortChannel& d = port->descriptors[j];
            // Slots without a channel are skipped, so the layout is packed and may be shorter than
            // the port.
            if (d.channel >= 0)
                layout[n++] = {uint32_t(d.channel), d.group, d.latency};
        }
    return n;
}

void propagatePortLayout(CAudioProcessBase& process)
{
    if (!process.connectionsChanged())
        return;
    CAudioProcessBase::SChannel layout[CAudioProcessBase::kPortChannels];
    // The inner call fills layout before offerOutputLayout starts, since arguments are evaluated
    // first.
    process.offerOutputLayout(layout, portZeroLayout(process, layout));
}

void handOnPort(CAudioProcessBase& process) noexcept
{
    if (const CAudioProcessBase::CPort* port = process.findPort(0))
        for (uint32_t j = 0; j < port->channelCount; ++j)
        {
            const CAudioProcessBase::SChannelRecord* slot = port->slots[j];
            // Not fresh: the process's own reference to its input stays with it.
            if (slot && slot->channel >= 0)
                handOnBuffer(process, slot->buffer, uint32_t(slot->channel), false);
        }
    finishHandOff(process);
}

} // namespace ulm

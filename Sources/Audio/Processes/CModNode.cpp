/*
 * The junction passes its layout on in update and its samples in process; the output node stores
 * its latency in update.
 */
#include "Audio/Processes/CModNode.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Processes/CModHandOff.h"

namespace ulm {

void CModNode::update()
{
    propagatePortLayout(*this);
}

void CModNode::process()
{
    processBlock();
    handOnPort(*this);
    releaseBlockBuffers();
}

void CModOutput::update()
{
    if (!connectionsChanged())
        return;
    const SAudioProcessContext* context = getContext();
    // With no context or collector, the latency is not stored.
    CAudioEnv* env = context && context->collector ? context->collector->getEnv() : nullptr;
    if (env)
        env->latency.store(uint32_t(getLatency()));
}

} // namespace ulm

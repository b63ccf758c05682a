// The rules of the processes that hand buffers on themselves (node, router, mid/side coder, rate stages):
// every consumer connection that carries a channel holds one reference to its buffer, and a process that
// passes its input layout on offers the channels of its port 0 unchanged.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"

namespace ulm {

// Gives buffer to every output connection that carries channel code. A buffer from the input keeps the
// process's own reference (dropped by releaseBlockBuffers); a fresh buffer's creator reference goes with it,
// so with no consumer it returns to the pool at once. A null buffer clears the consumers' slots.
void handOnBuffer(CAudioProcessBase& process, double* buffer, uint32_t code, bool fresh) noexcept;

// Sets the block length of every output connection; once per block after the hand-offs.
void finishHandOff(CAudioProcessBase& process) noexcept;
// The same with a block length of the caller's (a stage that changes the rate).
void finishHandOff(CAudioProcessBase& process, uint32_t length) noexcept;

// The channels of port 0 (code, group, latency, in slot order) into layout, which has room for kPortChannels;
// their count.
uint32_t portZeroLayout(const CAudioProcessBase& process, CAudioProcessBase::SChannel* layout) noexcept;

// In a block whose connections changed: the channels of port 0 (code, group, latency, in slot order) become the
// output layout at the process's rate. Passing a channel on adds no latency.
void propagatePortLayout(CAudioProcessBase& process);

// Every gathered channel of port 0 handed on under its own code.
void handOnPort(CAudioProcessBase& process) noexcept;

} // namespace ulm

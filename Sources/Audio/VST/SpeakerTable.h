// The component's bus negotiation as pure functions: which speaker arrangements the buses take for a host's
// request, and the names of the speakers of an arrangement.
#pragma once

#include <cstdint>

#include "pluginterfaces/vst/vsttypes.h"

namespace ulm::vst3 {

using SpeakerArrangement = Steinberg::Vst::SpeakerArrangement;

// Channels of an arrangement: its set speaker bits.
int32_t speakerCount(SpeakerArrangement arr) noexcept;

// The arrangement used for a refused request of count channels: the largest of mono, stereo, 3.0, 3.1, 4.1,
// 5.1, 6.1 and 7.1 (music layouts) that has no more channels. Counts below 1 give mono.
SpeakerArrangement arrangementForCount(int32_t count) noexcept;

// The host's name of speaker bit i (0 is the lowest); the empty text for bits without a name and outside
// 0..63.
const char* speakerLabel(int32_t bit) noexcept;

// What the buses are declared with.
struct SBusLayout
{
    int32_t internalChannels = 8; // the core's channel count, 1..16
    bool useSidechain = false;    // a side-chain input bus exists
    bool symmetric = true;        // input and output carry the same channel count
};

// The buses' arrangements chosen for a request.
struct SBusChoice
{
    bool valid = false;           // false: no bus on a side; nothing changes
    bool accepted = false;        // the request is taken unchanged
    SpeakerArrangement in = 0;
    SpeakerArrangement out = 0;
    SpeakerArrangement sidechain = 0;
    bool keepSidechain = false;   // the request names no side-chain: its bus keeps its arrangement
};

// The arrangements for a request of numIns inputs and numOuts outputs. The bus counts never change: a request
// naming more buses than exist is corrected like any other and not accepted. With a side-chain bus, a
// request that names none keeps the bus as it is, and an empty side-chain is taken as an empty bus.
SBusChoice chooseBusArrangements(const SBusLayout& layout, const SpeakerArrangement* inputs, int32_t numIns,
                                 const SpeakerArrangement* outputs, int32_t numOuts) noexcept;

} // namespace ulm::vst3

// The plug-in core without a host format: edits and program notices go nowhere. Set up as an adapter sets it up
// before processing: active, at a rate, with host channel counts and sample formats and the layout applied.
#pragma once

#include <cstdint>

#include "Audio/CAudioWrapper.h"

namespace benchcore {

struct BenchCore : ulm::CAudioWrapper
{
    void performParamEdit(uint32_t, double) override {}
    void onProgramChanged(const ulm::SUpdateInfo*) override {}
    void beginHostEdit(uint32_t) override {}
    void endHostEdit(uint32_t) override {}
};

// Everything up to startProcessing, for `channels` in and out at 48 kHz.
inline void setUp(BenchCore& core, int32_t channels, bool is64)
{
    core.activate();
    core.setSampleRate(48000.0);
    core.setInputChannelCounts(channels, 0);
    core.setOutputChannelCount(channels);
    core.setSampleFormats({is64, false}, {}, {is64, false});
    core.applyChannelLayout();
}

} // namespace benchcore

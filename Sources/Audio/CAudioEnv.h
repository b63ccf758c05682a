// The audio environment of one plug-in instance ("audio:audio-env"): the processing state, sample rate, latency
// and stream times that the host side and the audio thread share. Each field says who writes it and what
// guards it; the spin lock is held only for a few loads and stores, never around an allocation or a call out.
#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CObject.h"
#include "Platform/SpinLock.h"

namespace ulm {

class CAudioEnv : public CObject
{
public:
    static CObject* create();

    // Guards the fields marked below and the parameter collector's pending change list.
    platform::SpinLock spinLock;

    // Set by the plug-in core while processing is started (setProcessing), read by the parameter collector;
    // under the spin lock.
    uint8_t processing = 0;
    // Written by the plug-in core on the main thread; under the spin lock.
    double sampleRate = 44100.0;
    // Graph latency in samples: written by the output module on the audio thread, read by the host on
    // another thread.
    std::atomic<uint32_t> latency{0};
    // Seconds on the instance's stream-time axis at the start of the current sub-block: written by the core
    // on the audio thread as it takes the pending changes; under the spin lock.
    double timePosition = 0.0;
    // End of the current sub-block in seconds: audio thread only.
    double subBlockEndTime = 0.0;
    // Set once per host block by the core before the first sub-block: audio thread only.
    double vizStreamTime = 0.0;
    // Frame rate the editor asks for: main-side copy written by the visualisation reply under the spin lock,
    // audio-side copy taken from it by the core once per host block (audio thread only).
    double frameRateMain = 30.0;
    double frameRateAudio = 30.0;

    // Sets or clears the processing flag under the spin lock.
    void setProcessing(bool on) noexcept;
    bool isProcessing() noexcept;

    // Marks the calling thread as an audio processing thread while alive. Work that must not run there (the
    // collector's deferred calls, freeing delivered change lists) checks it.
    class CAudioThreadScope
    {
    public:
        CAudioThreadScope() noexcept;
        ~CAudioThreadScope();
        CAudioThreadScope(const CAudioThreadScope&) = delete;
        CAudioThreadScope& operator=(const CAudioThreadScope&) = delete;

    private:
        bool m_previous;
    };
    static bool isAudioThread() noexcept;
};

} // namespace ulm

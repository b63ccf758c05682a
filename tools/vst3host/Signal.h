// Test signals the command-line host renders in place of an input file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AudioFile.h"

namespace ulm::vst3host {

// SIGNAL is KIND:SECONDS[:CHANNELS[:FREQUENCY[:DBFS]]] with KIND sine, noise, impulse or silence; channels
// default to 2, frequency to 1000 Hz, level to -6 dBFS (peak). Noise is the same for the same SIGNAL: one
// generator runs through channel 0, then on through channel 1, and so on.
class SignalSource : public AudioSource
{
public:
    // False with a message for a SIGNAL out of range.
    bool open(const std::string& signal, int sampleRate, std::string& error);
    int sampleRate() const override { return m_rate; }
    int channelCount() const override { return int(m_noise.size()); }
    size_t frames() const { return m_frames; }
    size_t read(double* const* channels, size_t frames) override;

private:
    enum class Kind
    {
        Sine,
        Noise,
        Impulse,
        Silence
    };

    Kind m_kind = Kind::Silence;
    int m_rate = 0;
    double m_frequency = 0, m_amplitude = 0;
    size_t m_frames = 0, m_position = 0;
    // Per channel, the noise generator's state at the current position.
    std::vector<uint32_t> m_noise;
};

// The whole signal at once.
bool generateSignal(const std::string& signal, double sampleRate, std::vector<std::vector<double>>& out,
                    std::string& error);

} // namespace ulm::vst3host

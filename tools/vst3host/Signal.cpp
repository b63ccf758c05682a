/*
 * Parses a SIGNAL string and computes its samples, in blocks through open() and read() or at once
 * through generateSignal(), which calls those two itself. open() checks the whole string before it
 * sets a member, so a refused one leaves the source as it was. It also places each channel's noise
 * state where the channel before it will end, so that read() can fill all channels of a block
 * without running through the earlier ones first. The position and these states move on together,
 * which makes the samples independent of the block sizes.
 */
#include "Signal.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <cstdlib>

namespace ulm::vst3host {

namespace {

// Must not be 0: noiseStep() maps 0 to 0, and each of its three lines can be undone, so a state
// that starts nonzero never reaches 0.
constexpr uint32_t kNoiseSeed = 0x9E3779B9u;

// The whole text has to be a finite number: "1.5" passes, while "", "1.5s" and "inf" fail. value
// is overwritten on failure too.
bool readNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == 0 && std::isfinite(value);
}

uint32_t noiseStep(uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// The noise step is linear over bits, so k steps are one 32 x 32 bit matrix (column b: the image of bit b),
// found by squaring: channel c starts where c whole channels of steps have taken the generator.
using BitMatrix = std::array<uint32_t, 32>;

// XORs the columns of the bits set in x: x = 5 gives m[0] ^ m[2].
uint32_t apply(const BitMatrix& m, uint32_t x)
{
    uint32_t y = 0;
    for (int b = 0; b < 32; ++b)
        if (x >> b & 1u)
            y ^= m[size_t(b)];
    return y;
}

// The product applies b first, then a.
BitMatrix multiply(const BitMatrix& a, const BitMatrix& b)
{
    BitMatrix out{};
    for (size_t k = 0; k < 32; ++k)
        out[k] = apply(a, b[k]);
    return out;
}

// Starts from the identity, so 0 steps change nothing, and takes the squared powers whose bits are
// set: count 5 (binary 101) combines 1 step and 4 steps.
BitMatrix noiseSteps(uint64_t count)
{
    BitMatrix result{}, power{};
    for (size_t b = 0; b < 32; ++b)
    {
        result[b] = uint32_t(1) << b;
        power[b] = noiseStep(uint32_t(1) << b);
    }
    for (; count; count >>= 1, power = multiply(power, power))
        if (count & 1)
            result = multiply(power, result);
    return result;
}

} // namespace

bool SignalSource::open(const std::string& signal, int sampleRate, std::string& error)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t colon = signal.find(':', start);
        // For the last part colon is npos, and substr cuts the huge length to what is left. A
        // trailing colon gives an empty part, which readNumber() refuses.
        parts.push_back(signal.substr(start, colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    double seconds = 0, channels = 2, frequency = 1000, dbfs = -6;
    const std::string& kind = parts[0];
    if (parts.size() < 2 || parts.size() > 5 || !readNumber(parts[1], seconds) ||
        (parts.size() > 2 && !readNumber(parts[2], channels)) ||
        (parts.size() > 3 && !readNumber(parts[3], frequency)) || (parts.size() > 4 && !readNumber(parts[4], dbfs)))
    {
        error = "bad signal '" + signal + "': expected KIND:SECONDS[:CHANNELS[:FREQUENCY[:DBFS]]]";
        return false;
    }
    static const std::pair<const char*, Kind> kinds[] = {
        {"sine", Kind::Sine}, {"noise", Kind::Noise}, {"impulse", Kind::Impulse}, {"silence", Kind::Silence}};
    const auto* found = std::find_if(std::begin(kinds), std::end(kinds),
                                     [&](const auto& k) { return kind == k.first; });
    if (found == std::end(kinds))
    {
        error = "bad signal '" + signal + "': the kind is sine, noise, impulse or silence";
        return false;
    }
    const double rate = sampleRate;
    const double frames = std::floor(seconds * rate);
    // The frame count is judged as a double, before the cast to size_t: 0.00001 s at 48000 Hz is
    // 0.48, floored to 0 and refused.
    if (!(frames >= 1 && frames <= 3600 * rate) || channels != std::floor(channels) || channels < 1 ||
        channels > 8 || !(frequency > 0 && frequency < rate / 2) || dbfs > 0)
    {
        error = "bad signal '" + signal + "': 1 sample to an hour, 1 to 8 channels, a frequency below half the "
                "rate and a level at most 0 dBFS";
        return false;
    }
    m_kind = found->second;
    m_rate = sampleRate;
    m_frequency = frequency;
    // -6 dBFS gives about 0.501, 0 dBFS gives 1.
    m_amplitude = std::pow(10.0, dbfs / 20.0);
    m_frames = size_t(frames);
    m_position = 0;
    const BitMatrix channelSteps = noiseSteps(m_frames);
    m_noise.assign(size_t(channels), kNoiseSeed);
    for (size_t c = 1; c < m_noise.size(); ++c)
        m_noise[c] = apply(channelSteps, m_noise[c - 1]);
    return true;
}

size_t SignalSource::read(double* const* channels, size_t frames)
{
    // Returns 0 once the end is reached.
    const size_t n = std::min(frames, m_frames - m_position);
    for (size_t c = 0; c < m_noise.size(); ++c)
    {
        uint32_t x = m_noise[c];
        for (size_t k = 0; k < n; ++k)
        {
            // Counted from the start of the signal, so a sine keeps its phase from block to block.
            const size_t i = m_position + k;
            double v = 0;
            if (m_kind == Kind::Sine)
                v = m_amplitude * std::sin(2.0 * M_PI * m_frequency * double(i) / double(m_rate));
            else if (m_kind == Kind::Noise)
            {
                x = noiseStep(x);
                // Maps the 32-bit state to -1..1: 2147483648 becomes 0.
                v = m_amplitude * (double(x) / 2147483648.0 - 1.0);
            }
            else if (m_kind == Kind::Impulse)
                v = i == 0 ? m_amplitude : 0.0;
            channels[c][k] = v;
        }
        m_noise[c] = x;
    }
    m_position += n;
    return n;
}

// The rate loses its fraction (44100.5 becomes 44100), and out is left alone when open() refuses
// the signal.
bool generateSignal(const std::string& signal, double sampleRate, std::vector<std::vector<double>>& out,
                    std::string& error)
{
    SignalSource source;
    if (!source.open(signal, int(sampleRate), error))
        return false;
    out.assign(size_t(source.channelCount()), std::vector<double>(source.frames()));
    std::vector<double*> at(out.size());
    for (size_t c = 0; c < out.size(); ++c)
        at[c] = out[c].data();
    source.read(at.data(), source.frames());
    return true;
}

} // namespace ulm::vst3host

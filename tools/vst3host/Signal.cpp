#include "Signal.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace ulm::vst3host {

namespace {

bool readNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == 0 && std::isfinite(value);
}

} // namespace

bool generateSignal(const std::string& signal, double sampleRate, std::vector<std::vector<double>>& out,
                    std::string& error)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t colon = signal.find(':', start);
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
    if (kind != "sine" && kind != "noise" && kind != "impulse" && kind != "silence")
    {
        error = "bad signal '" + signal + "': the kind is sine, noise, impulse or silence";
        return false;
    }
    const double frames = std::floor(seconds * sampleRate);
    if (!(frames >= 1 && frames <= 3600 * sampleRate) || channels != std::floor(channels) || channels < 1 ||
        channels > 32 || !(frequency > 0 && frequency < sampleRate / 2) || dbfs > 0)
    {
        error = "bad signal '" + signal + "': 1 sample to an hour, 1 to 32 channels, a frequency below half the "
                "rate and a level at most 0 dBFS";
        return false;
    }
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    out.assign(size_t(channels), std::vector<double>(size_t(frames), 0.0));
    uint32_t x = 0x9E3779B9u;
    for (size_t c = 0; c < out.size(); ++c)
        for (size_t i = 0; i < out[c].size(); ++i)
        {
            double v = 0;
            if (kind == "sine")
                v = amplitude * std::sin(2.0 * M_PI * frequency * double(i) / sampleRate);
            else if (kind == "noise")
            {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                v = amplitude * (double(x) / 2147483648.0 - 1.0);
            }
            else if (kind == "impulse")
                v = i == 0 ? amplitude : 0.0;
            out[c][i] = v;
        }
    return true;
}

} // namespace ulm::vst3host

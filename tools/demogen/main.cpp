// demogen: writes the product's demo signal, the same bytes on every machine: eight seconds of a stereo groove
// at 48 kHz (kick, snare noise, hats and a bass line) with loud and quiet bars, material a compressor has work
// on. Every sample comes from integer-seeded arithmetic; nothing is read.
//
//   demogen <out.wav|out.flac>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "HostFiles.h"

namespace
{

constexpr int kRate = 48000;
constexpr double kSeconds = 8.0;
constexpr double kBeat = 60.0 / 120.0; // 120 beats per minute
constexpr double kPi = 3.14159265358979323846;

// A small deterministic noise source in -1..1.
struct Noise
{
    uint32_t state = 0x2545F491u;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return double(int32_t(state)) / 2147483648.0;
    }
};

const char* const kUsageText = "usage: demogen <out.wav|out.flac>\n"
                                "Writes the 8-second stereo demo signal at 48 kHz, the same bytes on every machine.\n";

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened: the output never takes the place of a closed standard stream.
    ulm::vst3host::occupyStandardDescriptors();
    ulm::vst3host::setProgramName("demogen");
    const std::string argument = argc == 2 ? argv[1] : "";
    if (argument == "--help" || argument == "-h")
    {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    if (argc != 2 || argument.rfind("-", 0) == 0)
    {
        std::fputs(kUsageText, stderr);
        if (argc == 2)
            std::fprintf(stderr, "demogen: unknown option %s\n", argv[1]);
        return 2;
    }
    // A stop leaves the old file and no temporary one.
    ulm::vst3host::ReplacementFile::removeOnSignals();
    const auto frames = size_t(kRate * kSeconds);
    ulm::vst3host::AudioFile file;
    file.sampleRate = kRate;
    file.channels.assign(2, std::vector<double>(frames));
    Noise noise;
    const double bass[] = {55.0, 55.0, 65.41, 49.0};
    double kickPhase = 0.0, bassPhase = 0.0;
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = double(i) / kRate;
        const double beatTime = std::fmod(t, kBeat);
        const int beat = int(t / kBeat);
        const int bar = beat / 4;
        // Loud bars and quiet bars, so the gain has to move.
        const double level = bar % 2 == 0 ? 1.0 : 0.3;

        // Kick on every beat: a falling sine with a fast decay.
        const double kickFreq = 45.0 + 110.0 * std::exp(-beatTime * 30.0);
        kickPhase += 2.0 * kPi * kickFreq / kRate;
        const double kick = std::sin(kickPhase) * std::exp(-beatTime * 9.0);
        // Snare noise on beats 2 and 4.
        const double snare = beat % 2 == 1 ? noise.next() * std::exp(-beatTime * 18.0) : 0.0;
        // Hats on the off-beats.
        const double halfTime = std::fmod(t, kBeat / 2.0);
        const double hat = noise.next() * std::exp(-halfTime * 60.0) * 0.25;
        // Bass: one note per bar.
        bassPhase += 2.0 * kPi * bass[bar % 4] / kRate;
        const double bassNote = std::sin(bassPhase) * 0.35;

        const double mono = 0.6 * level * (0.55 * kick + 0.3 * snare + bassNote);
        file.channels[0][i] = mono + 0.6 * level * hat * 0.8;
        file.channels[1][i] = mono + 0.6 * level * hat * 1.2;
    }
    std::string error;
    if (!ulm::vst3host::writeAudioFile(argv[1], file, false, error))
    {
        std::fprintf(stderr, "demogen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// Audio files of the command-line host through libsndfile: WAV and FLAC (any other format libsndfile reads is
// read too).
#pragma once

#include <string>
#include <vector>

namespace ulm::vst3host {

struct AudioFile
{
    int sampleRate = 0;
    std::vector<std::vector<double>> channels;
};

bool readAudioFile(const std::string& path, AudioFile& file, std::string& error);
// The format follows the extension: ".wav" 32-bit float (64-bit with wide), ".flac" 24-bit.
bool writeAudioFile(const std::string& path, const AudioFile& file, bool wide, std::string& error);

} // namespace ulm::vst3host

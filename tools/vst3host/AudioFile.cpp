#include "AudioFile.h"

#include <sndfile.h>

#include <strings.h>

namespace ulm::vst3host {

namespace {

bool hasExtension(const std::string& path, const char* ext)
{
    const size_t n = std::char_traits<char>::length(ext);
    return path.size() > n && strcasecmp(path.c_str() + path.size() - n, ext) == 0;
}

} // namespace

bool readAudioFile(const std::string& path, AudioFile& file, std::string& error)
{
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf)
    {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.channels > 64 || info.frames < 0 || info.frames > (int64_t(1) << 31))
    {
        sf_close(sf);
        error = path + ": unsupported channel count or length";
        return false;
    }
    const size_t frames = size_t(info.frames), channels = size_t(info.channels);
    std::vector<double> interleaved(frames * channels);
    const sf_count_t got = sf_readf_double(sf, interleaved.data(), sf_count_t(frames));
    sf_close(sf);
    file.sampleRate = info.samplerate;
    file.channels.assign(channels, std::vector<double>(size_t(got)));
    for (size_t i = 0; i < size_t(got); ++i)
        for (size_t c = 0; c < channels; ++c)
            file.channels[c][i] = interleaved[i * channels + c];
    return true;
}

bool writeAudioFile(const std::string& path, const AudioFile& file, bool wide, std::string& error)
{
    SF_INFO info{};
    info.samplerate = file.sampleRate;
    info.channels = int(file.channels.size());
    if (hasExtension(path, ".flac"))
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    else if (hasExtension(path, ".wav"))
        info.format = SF_FORMAT_WAV | (wide ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT);
    else
    {
        error = "cannot write " + path + ": the output is a .wav or .flac file";
        return false;
    }
    if (info.channels < 1 || !sf_format_check(&info))
    {
        error = "cannot write " + path + ": unsupported channel count or rate";
        return false;
    }
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf)
    {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No peak chunk: it carries the time of writing, and equal renders must give equal files.
    sf_command(sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const size_t frames = file.channels[0].size(), channels = file.channels.size();
    std::vector<double> interleaved(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels; ++c)
            interleaved[i * channels + c] = file.channels[c][i];
    const sf_count_t put = sf_writef_double(sf, interleaved.data(), sf_count_t(frames));
    const int closed = sf_close(sf);
    if (put != sf_count_t(frames) || closed != 0)
    {
        error = "writing " + path + " failed";
        return false;
    }
    return true;
}

} // namespace ulm::vst3host

// Audio files of the command-line host through libsndfile: WAV and FLAC (any other format libsndfile reads is
// read too), read and written a block of frames at a time so that a file's length costs no memory, or whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ReplacementFile.h"

typedef struct sf_private_tag SNDFILE;

namespace ulm::vst3host {

struct StreamInput;
struct StreamOutput;

// Frames of audio in blocks, one buffer per channel.
class AudioSource
{
public:
    virtual ~AudioSource() = default;
    virtual int sampleRate() const = 0;
    virtual int channelCount() const = 0;
    // Up to frames frames into channelCount() buffers; fewer only at the end, 0 once it is reached.
    virtual size_t read(double* const* channels, size_t frames) = 0;
};

// Called on the reading thread each time an input has given fewer bytes than the reader asked for, before it looks
// again: tests and the fuzz target give a pipe its next bytes there, or hang up, to try each moment a writer may
// pick. Null in the host.
extern void (*g_inputGaveLess)();

class AudioReader : public AudioSource
{
public:
    AudioReader();
    ~AudioReader() override;
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // False with a message when the file cannot be opened ("cannot open PATH: No such file or directory"), is
    // no audio file libsndfile reads, is a WAV of samples the host does not take (64-bit integers, 16-bit floats),
    // has a rate outside 1 to 1536000 Hz, or no channels or more than 8.
    bool open(const std::string& path, std::string& error);
    // Whether the last open failed on a stream that cannot be read (a standard input closed at start), not on a
    // bad argument.
    bool readFailed() const { return m_readFailed; }
    int sampleRate() const override { return m_rate; }
    int channelCount() const override { return m_channels; }
    // The length the file holds, -1 when it is not known (a pipe).
    int64_t frames() const { return m_frames; }
    // The length its header promises: more than frames() for a file cut short; a WAV's is its header's length from
    // a file as from a pipe (0 when the header holds a placeholder: a stream read to its end).
    int64_t promised() const { return m_promised; }
    int64_t framesRead() const { return m_read; }
    // Whether a frame can be read: a file whose header promises frames may hold none (cut inside its header).
    // The frame read to know is kept for read().
    bool hasSamples();
    size_t read(double* const* channels, size_t frames) override;

private:
    std::vector<double> m_ahead; // one frame read before it was asked for
    SNDFILE* m_file = nullptr;
    std::unique_ptr<StreamInput> m_stream; // a WAV's samples, read where its header says they are
    int m_rate = 0, m_channels = 0;
    int64_t m_frames = 0, m_promised = 0, m_read = 0;
    std::vector<double> m_interleaved;
    bool m_readFailed = false;
};

class AudioWriter
{
public:
    // Samples beyond full scale that an integer format cut, per channel, and the largest magnitude among them.
    struct Clipped
    {
        uint64_t samples = 0;
        double peak = 0;
    };

    enum class Format
    {
        none,
        wav,
        flac
    };
    // The format an output's name chooses: its ending (".wav" or ".flac", any case), else the ending of the name it
    // leads to (a link's; a descriptor's, so that /dev/stdout > got.wav is a WAV), else FLAC into a pipe or
    // device. none, with the refusal in error, for a name that chooses none or cannot be written (reason then
    // inspectOutput's, else 0).
    static Format formatOf(const std::string& path, std::string& error, int& reason);

    AudioWriter();
    // An unfinished file is removed; the target keeps what it held.
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // The format is formatOf(path)'s: a WAV 32-bit float (64-bit with wide; RF64 once it passes 4 GiB), a FLAC
    // 24-bit; samples are clipped to full scale where the format needs it. The frames go to a file beside path
    // that finish() renames over it (a pipe or device is written in place, a FLAC as a stream in whole blocks; a
    // terminal is refused). False with a message when the format or the file cannot be had.
    bool open(const std::string& path, int sampleRate, int channels, bool wide, std::string& error);
    // Whether the last open() failed writing a file it made (a full disk) rather than on its arguments.
    bool writeFailed() const { return m_writeFailed; }
    bool write(const double* const* channels, size_t frames, std::string& error);
    // Ends the file (its header written) and renames it over the target: close() then output().commit().
    bool finish(std::string& error);
    // Ends the file but leaves it beside the target, for output() to be committed with other files.
    bool close(std::string& error);
    ReplacementFile& output() { return m_output; }
    // What the writes so far cut, one entry per channel: an integer format (FLAC) holds nothing beyond full
    // scale; a float one keeps every value (all zero).
    const std::vector<Clipped>& clipped() const { return m_clipped; }

private:
    void abandon();
    bool writeWav(const double* const* channels, size_t frames, std::string& error);
    // Completes a WAV's header: plain while its sizes fit 32 bits, RF64 past them. 0 or the system's error number.
    int finishWav();
    // The reason a write into a stream failed (a pipe whose reader left), else errno's, else libsndfile's.
    std::string failure() const;

    SNDFILE* m_file = nullptr;
    std::unique_ptr<StreamOutput> m_stream; // an output that cannot seek
    int m_channels = 0, m_rate = 0, m_sampleBytes = 0;
    bool m_open = false;
    bool m_integer = false;
    uint64_t m_dataBytes = 0; // a WAV's sample bytes written
    bool m_writeFailed = false;
    std::vector<Clipped> m_clipped;
    std::string m_path;
    size_t m_written = 0;
    ReplacementFile m_output;
    std::vector<double> m_interleaved;
    std::vector<unsigned char> m_bytes;
};

struct AudioFile
{
    int sampleRate = 0;
    std::vector<std::vector<double>> channels;
};

// Whole files, for short material (tests, generated demos).
bool readAudioFile(const std::string& path, AudioFile& file, std::string& error);
bool writeAudioFile(const std::string& path, const AudioFile& file, bool wide, std::string& error);

} // namespace ulm::vst3host

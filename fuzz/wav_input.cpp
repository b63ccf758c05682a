// The command-line host's input reader over any bytes, from a file and from a pipe: a header that disagrees with
// itself or with the bytes that follow is read or refused, never trusted past what is there. A pipe's reading of
// a WAV must match the file's wherever both read it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "AudioFile.h"

namespace {

// What a render would take from the input: the frames and their samples, or the refusal.
struct Reading
{
    bool opened = false;
    int rate = 0, channels = 0;
    std::vector<double> samples;
};

Reading readAll(const std::string& path)
{
    Reading r;
    ulm::vst3host::AudioReader reader;
    std::string error;
    if (!reader.open(path, error) || !reader.hasSamples())
        return r;
    r.opened = true;
    r.rate = reader.sampleRate();
    r.channels = reader.channelCount();
    constexpr size_t kBlock = 256;
    std::vector<std::vector<double>> blocks(size_t(r.channels), std::vector<double>(kBlock));
    std::vector<double*> into;
    for (auto& b : blocks)
        into.push_back(b.data());
    // A bound on what a fuzzed header can make the reader produce from 64 KiB.
    for (size_t n, total = 0; total < (size_t(1) << 20) && (n = reader.read(into.data(), kBlock)) > 0; total += n)
        for (size_t i = 0; i < n; ++i)
            for (const auto& b : blocks)
                r.samples.push_back(b[i]);
    return r;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !(a[i] != a[i] && b[i] != b[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int file = ::memfd_create("wav-input", MFD_CLOEXEC);
    if (file < 0 || ::write(file, data, size) != ssize_t(size))
        std::abort();
    const Reading fromFile = readAll("/proc/self/fd/" + std::to_string(file));
    ::close(file);
    // A WAV header is read by the host from a pipe as from a file; other formats from a pipe are libsndfile's.
    const std::string head(reinterpret_cast<const char*>(data), std::min<size_t>(size, 12));
    const bool wav = head.size() == 12 && (head.compare(0, 4, "RIFF") == 0 || head.compare(0, 4, "RF64") == 0) &&
                     head.compare(8, 4, "WAVE") == 0;
    int ends[2];
    // A pipe holds 64 KiB without a reader: larger inputs are read from the file alone.
    if (!wav || size > 65536 || ::pipe2(ends, O_CLOEXEC) != 0)
        return 0;
    if (::write(ends[1], data, size) != ssize_t(size))
        std::abort();
    ::close(ends[1]);
    const Reading fromPipe = readAll("/proc/self/fd/" + std::to_string(ends[0]));
    ::close(ends[0]);
    // A WAV the host reads from both is the same audio.
    if (fromFile.opened && fromPipe.opened &&
        (fromFile.rate != fromPipe.rate || fromFile.channels != fromPipe.channels ||
         !sameBits(fromFile.samples, fromPipe.samples)))
        std::abort();
    return 0;
}

// The command-line host's input reader over any bytes, from a file and from a pipe: a header that disagrees with
// itself or with the bytes that follow is read or refused, never trusted past what is there. A WAV (or bytes that
// end inside a WAV's first 12) reads alike from a pipe given it in pieces, its writer open between them, as from a
// file: refused in the same words, or opened with no samples, or the same promise and the same audio.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "pipe_feeder.h"

namespace {

// What a render would take from the input: the refusal, or the promise and the frames.
struct Reading
{
    enum State
    {
        kRefused,
        kNoSamples,
        kRead
    } state = kRefused;
    std::string refusal; // the input's name said as "INPUT"
    int rate = 0, channels = 0;
    int64_t promised = 0;
    std::vector<double> samples;
};

Reading readAll(const std::string& path)
{
    Reading r;
    ulm::vst3host::AudioReader reader;
    if (!reader.open(path, r.refusal))
    {
        for (size_t at; (at = r.refusal.find(path)) != std::string::npos;)
            r.refusal.replace(at, path.size(), "INPUT");
        return r;
    }
    r.promised = reader.promised();
    r.rate = reader.sampleRate();
    r.channels = reader.channelCount();
    if (!reader.hasSamples())
    {
        r.state = Reading::kNoSamples;
        return r;
    }
    r.state = Reading::kRead;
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

// Where the pipe's pieces end: up to 32 short ones over the header, drawn from the bytes so that an input is
// always fed alike.
std::vector<size_t> cutsOf(const uint8_t* data, size_t size)
{
    uint64_t state = 0xcbf29ce484222325 ^ size;
    for (size_t i = 0; i < size; ++i)
        state = (state ^ data[i]) * 0x100000001b3;
    std::vector<size_t> cuts;
    for (size_t at = 0; cuts.size() < 32;)
    {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        at += 1 + state % 16;
        if (at >= size)
            break;
        cuts.push_back(at);
    }
    return cuts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int file = ::memfd_create("wav-input", MFD_CLOEXEC);
    if (file < 0 || ::write(file, data, size) != ssize_t(size))
        std::abort();
    const Reading fromFile = readAll("/proc/self/fd/" + std::to_string(file));
    ::close(file);
    // A WAV header, or the start of one, is read by the host from a pipe as from a file; other formats from a pipe
    // are libsndfile's.
    const std::string head(reinterpret_cast<const char*>(data), std::min<size_t>(size, 12));
    const bool wav = head.size() >= 4 && (head.compare(0, 4, "RIFF") == 0 || head.compare(0, 4, "RF64") == 0) &&
                     (head.size() <= 8 || std::string("WAVE").compare(0, head.size() - 8, head, 8) == 0);
    if (!wav)
        return 0;
    Reading fromPipe;
    {
        ulm::test::PipeFeeder feeder(std::string(reinterpret_cast<const char*>(data), size), cutsOf(data, size));
        fromPipe = readAll(feeder.path());
    }
    // An encoding not read here is refused from a pipe, named, and is libsndfile's to read from a file.
    if (fromPipe.refusal.find("not those of format tag") != std::string::npos)
        return 0;
    if (fromFile.state != fromPipe.state || fromFile.refusal != fromPipe.refusal ||
        fromFile.promised != fromPipe.promised || fromFile.rate != fromPipe.rate ||
        fromFile.channels != fromPipe.channels || !sameBits(fromFile.samples, fromPipe.samples))
        std::abort();
    return 0;
}

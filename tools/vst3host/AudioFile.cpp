#include "AudioFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "HostFiles.h"

namespace ulm::vst3host {

void (*g_inputGaveLess)() = nullptr;

namespace {

// The most channels a plug-in's main bus is asked to take.
constexpr int kMaxChannels = 8;
constexpr int kMaxRate = 1536000;
// The highest rate a FLAC stream may name.
constexpr int kMaxFlacRate = 655350;
// Frames moved through libsndfile per call when whole files are read or written.
constexpr size_t kChunkFrames = 16384;

bool hasExtension(const std::string& path, const char* ext)
{
    const size_t n = std::char_traits<char>::length(ext);
    return path.size() > n && strcasecmp(path.c_str() + path.size() - n, ext) == 0;
}

uint32_t littleEndian(const unsigned char* p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Up to count bytes from where fd stands (a pipe gives them in parts); fewer only at its end.
size_t readUpTo(int fd, void* into, size_t count)
{
    size_t done = 0;
    while (done < count)
    {
        const ssize_t n = ::read(fd, static_cast<char*>(into) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
        if (done < count && g_inputGaveLess)
            g_inputGaveLess();
    }
    return done;
}

// An input's bytes in order, a file's or a pipe's alike. What is looked at ahead of where the reader stands is
// kept and given first to whoever reads on, so that the header's reader and the samples' see the same bytes
// whenever a writer gives them.
class InputBytes
{
public:
    InputBytes(int fd, bool seekable) : m_fd(fd), m_seekable(seekable) {}
    int fd() const { return m_fd; }

    // Up to count bytes; fewer only at the input's end.
    size_t take(void* into, size_t count)
    {
        const size_t kept = std::min(count, m_ahead.size());
        m_ahead.copy(static_cast<char*>(into), kept);
        m_ahead.erase(0, kept);
        return kept + (count > kept ? readUpTo(m_fd, static_cast<char*>(into) + kept, count - kept) : 0);
    }
    bool takeAll(void* into, size_t count) { return take(into, count) == count; }
    // The next count bytes, left to be taken; fewer only at the input's end.
    const std::string& peek(size_t count)
    {
        if (m_ahead.size() < count)
        {
            const size_t had = m_ahead.size();
            m_ahead.resize(count);
            m_ahead.resize(had + readUpTo(m_fd, m_ahead.data() + had, count - had));
        }
        return m_ahead;
    }
    // Passes over count bytes: a file seeks, a pipe's bytes are read and dropped. False at the input's end.
    bool skip(uint64_t count)
    {
        const size_t kept = size_t(std::min<uint64_t>(count, m_ahead.size()));
        m_ahead.erase(0, kept);
        count -= kept;
        if (m_seekable)
            return count == 0 || ::lseek(m_fd, off_t(count), SEEK_CUR) >= 0;
        char sink[65536];
        for (; count > 0; count -= std::min<uint64_t>(count, sizeof sink))
            if (!takeAll(sink, size_t(std::min<uint64_t>(count, sizeof sink))))
                return false;
        return true;
    }

private:
    int m_fd;
    bool m_seekable;
    std::string m_ahead;
};

// The next bytes of a pipe, looked at without taking them (tee() copies them into a pipe of its own); fewer
// only when its writer left before giving that many.
std::string peekPipe(int fd, size_t count)
{
    std::string head;
    int probe[2];
    if (::pipe2(probe, O_CLOEXEC) != 0)
        return head;
    for (;;)
    {
        // Whether the writer has left is asked before the bytes are copied: a copy made after it holds all it gave.
        pollfd writer{fd, POLLIN, 0};
        const bool left = ::poll(&writer, 1, 0) < 0 || (writer.revents & POLLHUP);
        ssize_t n = -1;
        while ((n = ::tee(fd, probe[1], count, 0)) < 0 && errno == EINTR)
        {
        }
        head.resize(n > 0 ? size_t(n) : 0);
        if (n > 0 && ::read(probe[0], head.data(), head.size()) != n)
            head.clear();
        if (head.size() >= count || head.empty() || left)
            break;
        // A writer slower than its reader is waited for a little at a time (a test's hook gives the bytes).
        if (g_inputGaveLess)
            g_inputGaveLess();
        else
            ::usleep(1000);
    }
    ::close(probe[0]);
    ::close(probe[1]);
    return head;
}

// A RIFF (or RF64) WAVE header up to its samples, read from where fd stands, which it leaves at the first sample.
// This one reading decides, for a file and a pipe alike, where the samples start and where they end (samples()):
//
// - A length is what the input holds. The samples are the data chunk's length in bytes from the first sample (an
//   RF64's is the 64-bit one in its ds64 whatever the data chunk's own size says, unless that one is a placeholder
//   too), and nothing after them is audio: not the pad byte after an odd length, not a chunk, not bytes that are
//   no chunk. An input that ends before the length does is cut short, and is said to end early.
// - Only the placeholders that a writer which cannot go back to its header leaves there are no promise: all ones
//   (of the field's 32 or 64 bits), sox's 0x7FFFF000 rounded down to whole frames (0x7FFFEFFF for 24-bit mono;
//   0x7FFFF000 itself taken too) and 0. The samples then run to the end of the input, pipe or file (a stream
//   saved to a file), and nothing is promised.
// - 0 is that placeholder only where samples or nothing follow the data chunk's header: a data chunk of 0 bytes
//   followed by a chunk holds no samples. A chunk is a name of four characters of text and a length that ends
//   within the RIFF's size (a file's own length is not asked: a pipe cannot know it); an input whose RIFF size is
//   a placeholder too (0 or all ones) is a stream whatever its first bytes are, a pipe or a stream saved to a file.
//
// Any size other than these is real, however large: a data chunk of 2 GiB followed by a chunk ends where it says.
//
// Any number of chunks may come before the samples. An RF64's ds64 that claims more than its sizes and table take,
// with the format right where they end, ends there, as libsndfile reads it. Bytes that end inside the header, or a
// data chunk before any format, are refused alike from a file and a pipe, never handed to libsndfile.
//
// A sample takes the bytes its bits need unless the block align gives each channel a wider container that can be
// read (24 bits in 4 bytes): an align smaller than the samples need (one channel's, or 0, as some writers leave
// it) or one the channels do not divide is a slip, and the samples are read by their bits, as libsndfile reads
// them.
struct WavHeader
{
    static constexpr uint64_t kToTheEnd = UINT64_MAX;
    static constexpr uint64_t kSoxPlaceholder = 0x7FFFF000;

    bool valid = false; // the format and the data's start were found
    bool cut = false;   // the bytes ended before the data's start
    bool rf64 = false;
    uint32_t rate = 0, blockAlign = 0, channels = 0, bits = 0;
    uint16_t tag = 0;    // the encoding; an extensible format's own
    bool wide = false;   // the data's length is the ds64's 64 bits
    uint64_t length = 0; // the data's length in bytes as the header gives it
    uint64_t start = 12; // where the data starts
    bool chunkFollows = false; // a chunk follows a data chunk of 0 bytes
    int64_t shortFormat = -1;  // the length of a format chunk too short to hold a format, where one came

    // Whether the data's length is a placeholder: no promise, the samples run to the end of the input.
    bool placeholder() const
    {
        const uint64_t allOnes = wide ? UINT64_MAX : 0xFFFFFFFF, frame = frameBytes();
        const uint64_t sox = frame ? kSoxPlaceholder / frame * frame : kSoxPlaceholder;
        return length == allOnes || (!wide && (length == sox || length == kSoxPlaceholder)) ||
               (length == 0 && !chunkFollows);
    }
    // The bytes of samples from the first, kToTheEnd for a placeholder.
    uint64_t samples() const { return placeholder() ? kToTheEnd : length; }
    // Whether the encoding is one read here, whatever its sample size: integer PCM, float, A-law or mu-law.
    bool readHere() const { return tag == 1 || tag == 3 || tag == 6 || tag == 7; }
    // The bytes of one channel's sample: the align's share of it where that holds the bits (or none are given) in
    // a width that can be read, else the bits' own (A-law and mu-law are a byte whatever their bits say). Only
    // integers sit in wider containers: a float's width is its bits'.
    uint32_t sampleBytes() const
    {
        const uint32_t own = tag == 6 || tag == 7 ? 1 : (bits + 7) / 8;
        const uint32_t share = channels ? blockAlign / channels : 0;
        const bool holds = tag == 3 ? share == own : share >= own;
        return share * channels == blockAlign && (holds || bits == 0) && subformat(share) ? share : own;
    }
    uint32_t frameBytes() const { return channels * sampleBytes(); }
    // The raw format libsndfile reads the samples as, 0 for an encoding or a sample size it does not read raw.
    int rawFormat() const
    {
        const int sub = subformat(sampleBytes());
        return sub ? SF_FORMAT_RAW | SF_ENDIAN_LITTLE | sub : 0;
    }
    // Samples of this encoding and so many bytes as libsndfile names them, 0 for none.
    int subformat(uint32_t bytes) const
    {
        return tag == 1 && bytes == 1   ? SF_FORMAT_PCM_U8
               : tag == 1 && bytes == 2 ? SF_FORMAT_PCM_16
               : tag == 1 && bytes == 3 ? SF_FORMAT_PCM_24
               : tag == 1 && bytes == 4 ? SF_FORMAT_PCM_32
               : tag == 3 && bytes == 4 ? SF_FORMAT_FLOAT
               : tag == 3 && bytes == 8 ? SF_FORMAT_DOUBLE
               : tag == 6 && bytes == 1 ? SF_FORMAT_ALAW
               : tag == 7 && bytes == 1 ? SF_FORMAT_ULAW
                                        : 0;
    }
};

// Whether bytes begin a RIFF (or RF64) WAVE header; cut when they end inside one (1 to 11 bytes that match as far
// as they go, "R" and "RIF" too), as a header cut short does.
bool isWavStart(const std::string& head, bool* cut = nullptr)
{
    auto begins = [&head](const char* name) { return head.compare(0, 4, name, std::min<size_t>(head.size(), 4)) == 0; };
    const bool riff = !head.empty() && (begins("RIFF") || begins("RF64"));
    const size_t wave = std::min<size_t>(head.size(), 12);
    if (cut)
        *cut = riff && head.size() < 12 && (wave <= 8 || head.compare(8, wave - 8, "WAVE", wave - 8) == 0);
    return riff && head.size() >= 12 && head.compare(8, 4, "WAVE") == 0;
}

// Whether a chunk begins where the input stands, which stays there: a name of four characters of text and a length
// that ends within room bytes from here.
bool chunkAt(InputBytes& in, uint64_t room)
{
    const std::string& next = in.peek(8);
    if (next.size() < 8)
        return false;
    for (int i = 0; i < 4; ++i)
        if (next[size_t(i)] < 0x20 || next[size_t(i)] > 0x7E)
            return false;
    return 8 + uint64_t(littleEndian(reinterpret_cast<const unsigned char*>(next.data()) + 4, 4)) <= room;
}

// The ds64's own fields: the RIFF's size, the data's and the frames' (64 bits each), and a table's length, whose
// entries take 12 bytes each.
constexpr uint64_t kDs64Fields = 28, kDs64Entry = 12;

WavHeader readWavHeader(InputBytes& in)
{
    WavHeader h;
    std::string head(12, '\0');
    h.cut = true;
    if (!in.takeAll(head.data(), 12) || !isWavStart(head))
        return h;
    h.rf64 = head.compare(0, 4, "RF64") == 0;
    uint64_t riff = littleEndian(reinterpret_cast<const unsigned char*>(head.data()) + 4, 4), data64 = 0;
    bool format = false;
    // Any number of chunks may come before the samples: each takes bytes, and the input's end ends them.
    for (;;)
    {
        unsigned char chunk[8];
        if (!in.takeAll(chunk, 8))
            return h;
        uint64_t length = littleEndian(chunk + 4, 4);
        h.start += 8;
        uint64_t read = 0;
        if (std::memcmp(chunk, "data", 4) == 0)
        {
            h.cut = false;
            h.valid = format;
            // An RF64's length is its ds64's, whatever the data chunk's own size says (all ones where the length
            // does not fit 32 bits, though writers leave anything there); a ds64 holding a placeholder leaves it to
            // the data chunk.
            h.wide = h.rf64 && ((data64 != 0 && data64 != UINT64_MAX) || length == 0xFFFFFFFF);
            h.length = h.wide ? data64 : length;
            // A RIFF size that is a placeholder too is a stream's: whatever follows is its samples. Otherwise a
            // chunk may follow within the RIFF's size, which alone says where it ends: a file's length says no more
            // than a pipe can know.
            if (h.length == 0 && riff != 0 && riff != 0xFFFFFFFF && riff != UINT64_MAX)
                h.chunkFollows = chunkAt(in, riff > h.start - 8 ? riff - (h.start - 8) : 0);
            return h;
        }
        const bool ds64 = std::memcmp(chunk, "ds64", 4) == 0;
        if (std::memcmp(chunk, "fmt ", 4) == 0 || ds64)
        {
            unsigned char body[40] = {};
            read = std::min<uint64_t>(length, ds64 ? kDs64Fields : sizeof body);
            if (!in.takeAll(body, size_t(read)))
                return h;
            auto size64 = [&body](int at) {
                return uint64_t(littleEndian(body + at + 4, 4)) << 32 | littleEndian(body + at, 4);
            };
            if (ds64 && length >= 16)
            {
                data64 = size64(8);
                riff = h.rf64 && riff == 0xFFFFFFFF ? size64(0) : riff;
            }
            // An RF64's ds64 that claims more than its fields and table take, with a format where they end, ends
            // there: a writer's slip, read as libsndfile reads it.
            const uint64_t fields = kDs64Fields + kDs64Entry * (read >= kDs64Fields ? littleEndian(body + 24, 4) : 0);
            if (ds64 && h.rf64 && read == kDs64Fields && length >= fields + 4)
            {
                if (!in.skip(fields - read))
                    return h;
                read = fields;
                if (in.peek(4).compare(0, 4, "fmt ") == 0)
                    length = fields;
            }
            else if (!ds64 && length < 16)
                h.shortFormat = int64_t(length);
            else if (!ds64)
            {
                h.tag = uint16_t(littleEndian(body, 2));
                h.channels = littleEndian(body + 2, 2);
                h.rate = littleEndian(body + 4, 4);
                h.blockAlign = littleEndian(body + 12, 2);
                h.bits = littleEndian(body + 14, 2);
                format = true;
                // An extensible format names its encoding in the first two bytes of its sub-format.
                if (h.tag == 0xFFFE && length >= 26)
                    h.tag = uint16_t(littleEndian(body + 24, 2));
            }
        }
        const uint64_t rest = length + (length & 1) - read;
        if (!in.skip(rest))
            return h;
        h.start += length + (length & 1);
    }
}

// The WAV form of an output: a plain RIFF header while the samples fit its 32-bit sizes, RF64 past them. Both
// put the format first, float as format 3 with its two-byte extension size and no extension, and carry the frame
// count that a format other than integer PCM needs; RF64 adds its 64-bit sizes ahead of the format. Lengths not
// known yet are all ones, as a stream's are.
constexpr size_t kPlainWavHeader = 58, kRf64Header = 94;

std::string wavHeader(bool rf64, int rate, int channels, int sampleBytes, uint64_t dataBytes, bool known)
{
    std::string h;
    auto put = [&h](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h += char(v >> (8 * i) & 0xFF);
    };
    const uint64_t align = uint64_t(channels) * uint64_t(sampleBytes), frames = dataBytes / align;
    const uint64_t riff = (rf64 ? kRf64Header : kPlainWavHeader) - 8 + dataBytes, unknown = 0xFFFFFFFF;
    const bool sized = known && !rf64;
    h += rf64 ? "RF64" : "RIFF";
    put(sized ? riff : unknown, 4);
    h += "WAVE";
    if (rf64)
    {
        h += "ds64";
        put(28, 4), put(riff, 8), put(dataBytes, 8), put(frames, 8), put(0, 4);
    }
    h += "fmt ";
    put(18, 4), put(3, 2), put(uint64_t(channels), 2), put(uint64_t(rate), 4), put(uint64_t(rate) * align, 4);
    put(align, 2), put(uint64_t(sampleBytes) * 8, 2), put(0, 2);
    h += "fact";
    put(4, 4), put(sized ? frames : unknown, 4);
    h += "data";
    put(sized ? dataBytes : unknown, 4);
    return h;
}

// Moves the bytes from..end of a file by bytes later, the last first, reading and writing only where it holds
// data: a hole stays a hole. 0 or the system's error number.
int moveLater(int fd, off_t from, off_t end, off_t by)
{
    std::vector<std::pair<off_t, off_t>> extents;
    for (off_t at = from; at < end;)
    {
        off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;
        data = data < 0 ? at : data; // a file system that tells no holes: all of it is data
        if (data >= end)
            break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        extents.emplace_back(data, hole < 0 || hole > end ? end : hole);
        at = extents.back().second;
    }
    std::vector<char> buffer(size_t(1) << 20);
    for (auto e = extents.rbegin(); e != extents.rend(); ++e)
    {
        for (off_t stop = e->second; stop > e->first;)
        {
            const off_t begin = std::max(e->first, stop - off_t(buffer.size()));
            const auto n = size_t(stop - begin);
            if (::pread(fd, buffer.data(), n, begin) != ssize_t(n) ||
                ::pwrite(fd, buffer.data(), n, begin + by) != ssize_t(n))
                return errno ? errno : EIO;
            stop = begin;
        }
        // Where the extent began the hole before it moves in, unless the extent before it is moved over that.
        const auto n = size_t(std::min(by, e->second - e->first));
        std::fill_n(buffer.begin(), n, 0);
        if (::pwrite(fd, buffer.data(), n, e->first) != ssize_t(n))
            return errno ? errno : EIO;
    }
    return ::ftruncate(fd, end + by) == 0 ? 0 : errno;
}

// The bytes a sample takes in a PCM or float encoding, 0 in any other.
sf_count_t sampleBytes(int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

// Whether a file is a FLAC stream that ends inside its metadata (its header): "fLaC", then blocks of a 4-byte
// head (the last one flagged, a 24-bit length) and their bytes.
bool flacCutInHeader(int fd)
{
    struct stat st{};
    unsigned char head[4];
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::pread(fd, head, 4, 0) != 4 ||
        std::memcmp(head, "fLaC", 4) != 0)
        return false;
    const uint64_t size = uint64_t(st.st_size);
    for (uint64_t at = 4; at + 4 <= size;)
    {
        if (::pread(fd, head, 4, off_t(at)) != 4)
            return false;
        at += 4 + (uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3]);
        if (head[0] & 0x80)
            return at > size;
    }
    return true;
}

// Why a rate or channel count is not one the host takes; empty when it is.
std::string outsideLimits(const std::string& path, int64_t rate, int64_t channels)
{
    if (rate < 1 || rate > kMaxRate)
        return path + " has a sample rate of " + std::to_string(rate) + " Hz; vst3host takes 1 to " +
               std::to_string(kMaxRate) + " Hz";
    if (channels < 1 || channels > kMaxChannels)
        return path + " has " + std::to_string(channels) + " channels; vst3host takes 1 to " +
               std::to_string(kMaxChannels);
    return {};
}

// Why a WAV's samples are not read where its header says they are; empty when they are. An encoding not read here
// is told only of a pipe: a file in one is libsndfile's to read.
std::string wavRefusal(const std::string& path, const WavHeader& wav)
{
    if (!wav.valid && !wav.cut && wav.shortFormat >= 0)
        return path + ": unsupported WAV header (its 'fmt ' chunk holds " + std::to_string(wav.shortFormat) +
               " bytes, fewer than the 16 a format takes)";
    if (!wav.valid)
        return path + (wav.cut ? " holds no samples (it ends inside its WAV header)"
                               : ": unsupported WAV header (no format before its samples)");
    if (std::string limits = outsideLimits(path, wav.rate, wav.channels); !limits.empty())
        return limits;
    if (wav.rawFormat() != 0)
        return {};
    if (wav.readHere())
        return path + " has " + std::to_string(wav.bits) + (wav.tag == 3 ? "-bit float" : "-bit integer PCM") +
               " samples; vst3host takes integer PCM of up to 32 bits, 32- or 64-bit float, A-law or mu-law";
    return "cannot read " + path + ": a .wav input from a pipe holds PCM, float, A-law or mu-law samples, not those "
           "of format tag " + std::to_string(wav.tag) + " (from a file, other encodings are read as libsndfile "
           "reads them)";
}

} // namespace

// The samples of a WAV, from a file or a pipe alike, where readWavHeader decided they start and end: libsndfile
// reads them as raw samples and never sees the header; here they end at the header's length, or at the input's
// end for a placeholder.
struct StreamInput
{
    InputBytes in{-1, false}; // from the first sample, with what the header's reader looked at ahead
    sf_count_t length = SF_COUNT_MAX; // the bytes of samples a file holds, not known for a pipe
    uint64_t end = WavHeader::kToTheEnd;
    sf_count_t given = 0;

    ~StreamInput()
    {
        if (in.fd() > 2)
            ::close(in.fd());
    }

    static StreamInput& of(void* user) { return *static_cast<StreamInput*>(user); }
    static sf_count_t size(void* user) { return of(user).length; }
    static sf_count_t tell(void* user) { return of(user).given; }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    // Only where it stands: the samples are read once, in order.
    static sf_count_t seek(sf_count_t offset, int whence, void* user)
    {
        const StreamInput& s = of(user);
        return (whence == SEEK_SET && offset == s.given) || (whence == SEEK_CUR && offset == 0) ? s.given : -1;
    }
    static sf_count_t read(void* into, sf_count_t bytes, void* user)
    {
        StreamInput& s = of(user);
        const uint64_t left = s.end - uint64_t(s.given);
        const size_t n = s.in.take(into, size_t(std::min<uint64_t>(uint64_t(bytes), left)));
        s.given += sf_count_t(n);
        return sf_count_t(n);
    }
};

// libsndfile's output. A stream (a pipe or device, which is never sought in: /dev/null answers every seek with 0):
// what was written is the reader's already. libsndfile goes back at the end to complete a FLAC header, and on a
// descriptor that cannot seek it would append those bytes after the last frame: here a write behind the end is
// dropped instead, and the header stays the one the stream began with. A stream's bytes go out in whole blocks,
// as a file writer's do: the encoder hands over its header in pieces of a few bytes, and a reader that guesses
// the format from its first read (sox without -t) needs the header and the first frame at once. A file is
// written where libsndfile stands, and end is where what it wrote ends.
struct StreamOutput
{
    static constexpr size_t kBlock = 65536;

    ReplacementFile* file = nullptr;
    sf_count_t at = 0, end = 0;
    int error = 0;
    bool seekable = false; // a file, written where libsndfile stands
    std::vector<char> pending; // a stream's bytes not yet written

    static StreamOutput& of(void* user) { return *static_cast<StreamOutput*>(user); }
    static sf_count_t length(void* user) { return of(user).end; }
    static sf_count_t tell(void* user) { return of(user).at; }
    static sf_count_t read(void*, sf_count_t, void*) { return 0; }
    static sf_count_t seek(sf_count_t offset, int whence, void* user)
    {
        StreamOutput& s = of(user);
        s.at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.at : s.end) + offset;
        return s.at;
    }
    static sf_count_t write(const void* data, sf_count_t bytes, void* user)
    {
        StreamOutput& s = of(user);
        if (s.error == 0 && s.seekable && ::lseek(s.file->fd(), s.at, SEEK_SET) != s.at)
            s.error = errno ? errno : EIO;
        if (s.error == 0 && (s.seekable || s.at == s.end))
        {
            const auto* p = static_cast<const char*>(data);
            if (s.seekable)
                s.error = s.file->write(p, size_t(bytes));
            else if (s.pending.insert(s.pending.end(), p, p + bytes); s.pending.size() >= kBlock)
                s.flush();
            if (s.error != 0)
                return 0;
            s.end = std::max(s.end, s.at + bytes);
        }
        s.at += bytes;
        return bytes;
    }
    // Writes what a stream holds back: at its end, and whenever a block is full. Its failure is error.
    int flush()
    {
        if (error == 0 && !pending.empty())
            error = file->write(pending.data(), pending.size());
        pending.clear();
        return error;
    }
};

// ---- AudioReader

AudioReader::AudioReader() = default;

AudioReader::~AudioReader()
{
    if (m_file)
        sf_close(m_file);
}

bool AudioReader::open(const std::string& path, std::string& error)
{
    // Opened here, once: a missing or unreadable file is told in the system's words, and a pipe is read by the
    // reader that waited for its writer.
    int fd = -1;
    m_readFailed = false;
    if (const int e = openInput(path, fd))
    {
        m_readFailed = failedWrite(e);
        error = "cannot open " + path + ": " + reasonText(e);
        return false;
    }
    const bool seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
    // The first bytes name the format; a pipe's are looked at without taking them, for libsndfile may read it.
    std::string head(12, '\0');
    if (seekable)
        head.resize(size_t(std::max<ssize_t>(::pread(fd, head.data(), head.size(), 0), 0)));
    else
        head = peekPipe(fd, 12);
    // An input without a byte holds no samples, whatever its name says (a pipe whose writer gave nothing, an
    // empty file); a device that is neither is libsndfile's to read.
    struct stat kind{};
    if (head.empty() && (seekable || (::fstat(fd, &kind) == 0 && S_ISFIFO(kind.st_mode))))
    {
        ::close(fd);
        error = path + " holds no samples (it is empty)";
        return false;
    }
    // The FLAC decoder goes back in its stream: a pipe gives it nothing to go back to.
    if (!seekable && head.compare(0, 4, "fLaC") == 0)
    {
        ::close(fd);
        error = "cannot read " + path + ": a .flac input is read from a file, not a pipe (a .wav input may be a pipe)";
        return false;
    }
    // A WAV's header is read here, up to its samples, in one reading of a file's bytes and a pipe's alike.
    bool cutWav = false;
    const bool wavInput = isWavStart(head, &cutWav);
    InputBytes in(fd, seekable);
    WavHeader wav;
    wav.cut = cutWav;
    if (wavInput)
        wav = readWavHeader(in);
    std::unique_ptr<StreamInput> stream;
    SNDFILE* sf = nullptr;
    SF_INFO info{};
    // A WAV is read where its header says its samples are, or refused in the same words, from a file as from a pipe;
    // only a file in an encoding not read here is libsndfile's to read, and any other format.
    if (cutWav || (wavInput && !(seekable && wav.valid && !wav.readHere())))
    {
        stream = std::make_unique<StreamInput>();
        stream->in = std::move(in);
        info.format = wav.rawFormat();
        error = wavRefusal(path, wav);
        if (!error.empty())
            return false;
        info.samplerate = int(wav.rate);
        info.channels = int(wav.channels);
        stream->end = wav.samples();
        struct stat st{};
        if (seekable && ::fstat(fd, &st) == 0)
        {
            // What the file holds from the first sample, up to where the samples end.
            const uint64_t held = uint64_t(st.st_size) > wav.start ? uint64_t(st.st_size) - wav.start : 0;
            stream->length = sf_count_t(std::min(held, stream->end));
        }
        SF_VIRTUAL_IO io{&StreamInput::size, &StreamInput::seek, &StreamInput::read, &StreamInput::write,
                         &StreamInput::tell};
        sf = sf_open_virtual(&io, SFM_READ, &info, stream.get());
        info.frames = seekable ? stream->length / wav.frameBytes() : -1;
    }
    else
    {
        const bool cutFlac = flacCutInHeader(fd);
        if (seekable)
            ::lseek(fd, 0, SEEK_SET);
        // libsndfile closes the descriptor, whether or not it opens the file.
        sf = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
        // libsndfile refuses a rate of 0 or no channels in words of its own.
        const std::string limits = wav.valid ? outsideLimits(path, wav.rate, wav.channels) : "";
        error = sf                ? outsideLimits(path, info.samplerate, info.channels)
                : !limits.empty() ? limits
                : cutFlac         ? path + " holds no samples (it ends inside its FLAC header)"
                                  : "";
    }
    if (!sf && error.empty())
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
    else if (error.empty() && !stream && info.frames < 0)
        error = path + ": unsupported length";
    if (!error.empty())
    {
        if (sf)
            sf_close(sf);
        return false;
    }
    if (m_file)
        sf_close(m_file);
    m_file = sf;
    m_rate = info.samplerate;
    m_channels = info.channels;
    m_stream = std::move(stream);
    m_frames = info.frames;
    m_read = 0;
    m_ahead.clear();
    if (m_stream)
    {
        // A WAV promises its length whether or not the input holds it (a file or pipe cut short); a placeholder
        // promises nothing, from a file as from a pipe.
        m_promised = wav.placeholder() ? 0 : int64_t(std::min<uint64_t>(wav.length / wav.frameBytes(), INT64_MAX));
        return true;
    }
    // Another format from a pipe (libsndfile's): the length its writer left is a placeholder (all ones in 32 bits,
    // or the largest count), known only once the pipe ends. Nothing is promised.
    const sf_count_t frameBytes = sampleBytes(info.format) * info.channels;
    if (!seekable && (m_frames > (SF_COUNT_MAX >> 8) || (frameBytes > 0 && m_frames >= 0xFFFFFFFF / frameBytes)))
        m_frames = -1;
    // libsndfile's word for a length not known: a FLAC stream, whose writer could not go back to its header.
    if (m_frames == SF_COUNT_MAX)
        m_frames = -1;
    m_promised = std::max<int64_t>(m_frames, 0);
    return true;
}

bool AudioReader::hasSamples()
{
    if (!m_ahead.empty())
        return true;
    if (!m_file || m_frames == 0)
        return false;
    m_ahead.resize(size_t(m_channels));
    if (sf_readf_double(m_file, m_ahead.data(), 1) == 1)
        return true;
    m_ahead.clear();
    return false;
}

size_t AudioReader::read(double* const* channels, size_t frames)
{
    if (!m_file || frames == 0)
        return 0;
    const auto count = size_t(m_channels);
    size_t done = 0;
    if (!m_ahead.empty())
    {
        for (size_t c = 0; c < count; ++c)
            channels[c][0] = m_ahead[c];
        m_ahead.clear();
        done = 1;
    }
    m_interleaved.resize(frames * count);
    const sf_count_t got = frames > done ? sf_readf_double(m_file, m_interleaved.data(), sf_count_t(frames - done)) : 0;
    const size_t n = got > 0 ? size_t(got) : 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < count; ++c)
            channels[c][done + i] = m_interleaved[i * count + c];
    m_read += int64_t(done + n);
    return done + n;
}

// ---- AudioWriter

AudioWriter::AudioWriter() = default;

AudioWriter::~AudioWriter()
{
    abandon();
}

void AudioWriter::abandon()
{
    m_open = false;
    if (m_file)
        sf_close(m_file);
    m_file = nullptr;
    m_stream.reset();
    m_output.discard();
}

AudioWriter::Format AudioWriter::formatOf(const std::string& path, std::string& error, int& reason)
{
    auto named = [](const std::string& name) {
        return hasExtension(name, ".flac") ? Format::flac : hasExtension(name, ".wav") ? Format::wav : Format::none;
    };
    reason = 0;
    if (const Format f = named(path); f != Format::none)
        return f;
    OutputTarget target;
    if (const int e = inspectOutput(path, true, target); e != 0 && e != ENOENT)
    {
        reason = e;
        error = "cannot write " + path + ": " + reasonText(e);
        return Format::none;
    }
    if (const Format f = named(target.name()); f != Format::none)
        return f;
    if (target.special())
        return Format::flac;
    error = "cannot write " + path + leadsTo(path, target) +
            ": its name chooses the format, .wav or .flac; a name without either (such as /dev/stdout) takes it from "
            "the file it leads to, and is FLAC into a pipe or device";
    return Format::none;
}

bool AudioWriter::open(const std::string& path, int sampleRate, int channels, bool wide, std::string& error)
{
    abandon();
    m_writeFailed = false;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    int reason = 0;
    const Format format = formatOf(path, error, reason);
    if (format == Format::none)
    {
        m_writeFailed = failedWrite(reason);
        return false;
    }
    m_integer = format == Format::flac;
    info.format = m_integer ? SF_FORMAT_FLAC | SF_FORMAT_PCM_24 : SF_FORMAT_WAV | (wide ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT);
    if (m_integer && sampleRate > kMaxFlacRate)
    {
        error = "cannot write " + path + ": a .flac file holds rates up to " + std::to_string(kMaxFlacRate) +
                " Hz, not " + std::to_string(sampleRate) + " Hz (a .wav file takes up to " + std::to_string(kMaxRate) +
                " Hz)";
        return false;
    }
    if (channels < 1 || channels > kMaxChannels || !sf_format_check(&info))
    {
        error = "cannot write " + path + ": unsupported channel count or rate";
        return false;
    }
    // A pipe is written into, and a WAV header is written last, at the start: told before the pipe is opened,
    // whose reader is let go.
    OutputTarget target;
    if (!m_integer && inspectOutput(path, true, target) == 0 && target.exists && S_ISFIFO(target.mode))
    {
        releaseReader(path);
        error = "cannot write " + path + ": " + reasonText(kNoPipeForWav);
        return false;
    }
    // Written beside the target and renamed over it, so a failed render leaves no half file and the old one
    // stays; a device is written in place.
    m_path = path;
    m_written = 0;
    if (const int e = m_output.create(path))
    {
        m_writeFailed = failedWrite(e);
        error = "cannot write " + path + ": " + reasonText(e);
        return false;
    }
    // As compressors refuse to: samples are no text, and a terminal shows them as noise and control codes.
    if (::isatty(m_output.fd()))
    {
        m_output.discard();
        error = "cannot write " + path + ": " + reasonText(kTerminal);
        return false;
    }
    const bool seekable = ::lseek(m_output.fd(), 0, SEEK_CUR) >= 0;
    m_channels = channels;
    if (!m_integer)
    {
        // A WAV is written here, not by libsndfile, whose WAV either wraps its sizes past 4 GiB or, ready for
        // RF64, puts a JUNK chunk ahead of the format, which small readers refuse. Its header is completed at
        // the end in the form its length needs.
        m_rate = sampleRate;
        m_sampleBytes = wide ? 8 : 4;
        m_dataBytes = 0;
        const std::string head = wavHeader(false, m_rate, channels, m_sampleBytes, 0, false);
        const int e = seekable ? m_output.write(head.data(), head.size()) : 0;
        if (!seekable || e != 0)
        {
            // A header that could not be written (a full disk) is a failed write, not a bad argument.
            m_writeFailed = seekable;
            error = !seekable ? "cannot write " + path + ": " + reasonText(kNoPipeForWav)
                              : "writing " + path + " failed: " + std::strerror(e);
            m_output.discard();
            return false;
        }
    }
    else
    {
        // libsndfile writes through the output (StreamOutput), which closes its descriptor once and knows where
        // what was written ends.
        errno = 0;
        m_stream = std::make_unique<StreamOutput>();
        m_stream->file = &m_output;
        // Only a file is gone back in: a device may take a seek and answer it with 0 (/dev/null, /dev/zero).
        struct stat st{};
        m_stream->seekable = seekable && ::fstat(m_output.fd(), &st) == 0 && S_ISREG(st.st_mode);
        m_stream->pending.reserve(StreamOutput::kBlock);
        SF_VIRTUAL_IO io{&StreamOutput::length, &StreamOutput::seek, &StreamOutput::read, &StreamOutput::write,
                         &StreamOutput::tell};
        m_file = sf_open_virtual(&io, SFM_WRITE, &info, m_stream.get());
        if (!m_file)
        {
            m_writeFailed = true;
            error = "writing " + path + " failed: " + failure();
            m_stream.reset();
            m_output.discard();
            return false;
        }
        sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    m_open = true;
    m_clipped.assign(size_t(channels), Clipped{});
    return true;
}

bool AudioWriter::write(const double* const* channels, size_t frames, std::string& error)
{
    if (!m_open)
    {
        error = "cannot write " + m_path + ": the file is not open";
        return false;
    }
    const auto count = size_t(m_channels);
    if (!m_integer)
        return writeWav(channels, frames, error);
    m_interleaved.resize(frames * count);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < count; ++c)
        {
            const double v = channels[c][i];
            m_interleaved[i * count + c] = v;
            if (std::isnan(v))
            {
                error = "writing " + m_path + " failed: out " + std::to_string(c) + " has a sample that is not a "
                        "number at frame " + std::to_string(m_written + i) + ", which a .flac file cannot hold "
                        "(a .wav file keeps it)";
                abandon();
                return false;
            }
            // Full scale is +-1; libsndfile cuts what lies beyond it.
            if (!(std::fabs(v) <= 1.0))
            {
                Clipped& k = m_clipped[c];
                ++k.samples;
                k.peak = std::isnan(v) ? k.peak : std::max(k.peak, std::fabs(v));
            }
        }
    errno = 0;
    if (sf_writef_double(m_file, m_interleaved.data(), sf_count_t(frames)) != sf_count_t(frames))
    {
        error = "writing " + m_path + " failed: " + failure();
        abandon();
        return false;
    }
    m_written += frames;
    return true;
}

// Floats as they are: a WAV keeps every value, beyond full scale or not a number.
bool AudioWriter::writeWav(const double* const* channels, size_t frames, std::string& error)
{
    static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");
    const auto count = size_t(m_channels), bytes = size_t(m_sampleBytes);
    m_bytes.resize(frames * count * bytes);
    unsigned char* out = m_bytes.data();
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < count; ++c, out += bytes)
        {
            const double v = channels[c][i];
            const float f = float(v);
            std::memcpy(out, bytes == 8 ? static_cast<const void*>(&v) : &f, bytes);
        }
    if (const int e = m_output.write(m_bytes.data(), m_bytes.size()))
    {
        error = "writing " + m_path + " failed: " + std::strerror(e);
        abandon();
        return false;
    }
    m_dataBytes += m_bytes.size();
    m_written += frames;
    return true;
}

int AudioWriter::finishWav()
{
    const int fd = m_output.fd();
    // The samples run to where the descriptor stands (past a hole, for a file), and are at least those written.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const uint64_t data = std::max<uint64_t>(m_dataBytes, at > off_t(kPlainWavHeader) ? uint64_t(at) - kPlainWavHeader : 0);
    const bool rf64 = kPlainWavHeader - 8 + data > 0xFFFFFFFF;
    struct stat st{};
    if (rf64)
    {
        // The samples move up to make room for the 64-bit sizes; a device keeps the header it began with.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return 0;
        if (const int e = moveLater(fd, off_t(kPlainWavHeader), off_t(kPlainWavHeader + data),
                                    off_t(kRf64Header - kPlainWavHeader)))
            return e;
    }
    const std::string head = wavHeader(rf64, m_rate, m_channels, m_sampleBytes, data, true);
    const ssize_t n = ::pwrite(fd, head.data(), head.size(), 0);
    if (n != ssize_t(head.size()))
        return n < 0 ? errno : EIO;
    // Left standing where the samples end (moved for RF64): a file written in place ends there.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, off_t(head.size() + data), SEEK_SET) < 0)
        return errno;
    return 0;
}

bool AudioWriter::close(std::string& error)
{
    if (!m_open)
    {
        error = "cannot write " + m_path + ": the file is not open";
        return false;
    }
    m_open = false;
    errno = 0;
    const int closed = m_file ? sf_close(m_file) : 0;
    m_file = nullptr;
    if (m_stream)
        m_stream->flush();
    // The last frame of a stream goes out as it closes (libsndfile does not say when that fails), then what was
    // held back for a whole block. A file is left standing at the end of what was written (libsndfile goes back
    // to complete a FLAC's header).
    const int e = m_stream && m_stream->error ? m_stream->error
                  : closed != 0               ? (errno ? errno : EIO)
                  : !m_integer                ? finishWav()
                  : m_stream->seekable && ::lseek(m_output.fd(), m_stream->end, SEEK_SET) < 0 ? errno
                                                                                            : 0;
    m_stream.reset();
    if (e != 0)
    {
        error = "writing " + m_path + " failed: " + std::strerror(e);
        m_output.discard();
        return false;
    }
    return true;
}

std::string AudioWriter::failure() const
{
    if (m_stream && m_stream->error)
        return std::strerror(m_stream->error);
    return errno ? std::strerror(errno) : sf_strerror(m_file);
}

bool AudioWriter::finish(std::string& error)
{
    if (!close(error))
        return false;
    if (const int e = m_output.commit())
    {
        error = "writing " + m_path + " failed: " + std::strerror(e);
        return false;
    }
    return true;
}

// ---- Whole files

bool readAudioFile(const std::string& path, AudioFile& file, std::string& error)
{
    AudioReader reader;
    if (!reader.open(path, error))
        return false;
    constexpr int64_t kMost = int64_t(1) << 31;
    if (reader.frames() > kMost)
    {
        error = path + ": unsupported channel count or length";
        return false;
    }
    // A length not known (a stream) is read to its end.
    const size_t length = reader.frames() < 0 ? size_t(kMost) : size_t(reader.frames());
    file.sampleRate = reader.sampleRate();
    file.channels.assign(size_t(reader.channelCount()), {});
    std::vector<double*> at(file.channels.size());
    size_t done = 0;
    for (size_t got = 1; got > 0 && done < length; done += got)
    {
        const size_t n = std::min(kChunkFrames, length - done);
        for (size_t c = 0; c < at.size(); ++c)
        {
            file.channels[c].resize(done + n);
            at[c] = file.channels[c].data() + done;
        }
        got = reader.read(at.data(), n);
    }
    for (auto& channel : file.channels)
        channel.resize(done);
    return true;
}

bool writeAudioFile(const std::string& path, const AudioFile& file, bool wide, std::string& error)
{
    AudioWriter writer;
    if (!writer.open(path, file.sampleRate, int(file.channels.size()), wide, error))
        return false;
    const size_t frames = file.channels[0].size();
    std::vector<const double*> at(file.channels.size());
    for (size_t done = 0; done < frames;)
    {
        const size_t n = std::min(kChunkFrames, frames - done);
        for (size_t c = 0; c < at.size(); ++c)
            at[c] = file.channels[c].data() + done;
        if (!writer.write(at.data(), n, error))
            return false;
        done += n;
    }
    return writer.finish(error);
}

} // namespace ulm::vst3host

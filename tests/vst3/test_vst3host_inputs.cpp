// The command-line host's inputs: said in the user's terms, a WAV read where its header says its samples are,
// from a pipe as from a file, and a pipe without a writer waited for.
#include <bit>

#include "pipe_feeder.h"
#include "vst3host_files_fixture.h"

namespace ulm::test {
namespace {

// An input is said in the user's terms: a pipe's length is not known, so its end is no early one; a FLAC input
// needs a file, as does a WAV in an encoding read only with its header; a WAV in a format the host does not take
// is told what is wrong with it, from a file as from a pipe; a FLAC or WAV cut inside its header holds no samples;
// a folder is a folder.
TEST_F(Vst3HostFiles, InputsAreSaidInTheUsersTerms)
{
    render("--gen sine:0.1:2", path("in.wav"), "");
    render("--gen sine:0.1:2", path("in.flac"), "");
    std::ofstream(path("cut.flac"), std::ios::binary) << bytes(path("in.flac")).substr(0, 20);
    std::filesystem::create_directory(path("folder.wav"));
    // What a writer into a pipe leaves in a WAV header: every size all ones.
    std::string streamed = bytes(path("in.wav"));
    streamed.replace(4, 4, 4, '\xFF');
    streamed.replace(streamed.find("data") + 4, 4, 4, '\xFF');
    std::ofstream(path("streamed.wav"), std::ios::binary) << streamed;
    writeWav("adpcm.wav", 48000, 1, 2, 400, std::string(400, '\0'));
    // Formats the host does not take: 64-bit integers, no channels, 16-bit floats.
    std::ofstream(path("pcm64.wav"), std::ios::binary) << wavBytes(48000, 2, 1, 64, 1600, std::string(1600, '\0'));
    std::ofstream(path("none.wav"), std::ios::binary) << wavBytes(48000, 0, 1, 16, 400, std::string(400, '\0'), 4);
    std::ofstream(path("half.wav"), std::ios::binary) << wavBytes(48000, 2, 3, 16, 400, std::string(400, '\0'));
    std::ofstream(path("halfwide.wav"), std::ios::binary)
        << wavBytes(48000, 2, 3, 16, 400, std::string(400, '\0'), 8);
    const std::string into = " " + bundle() + " /dev/stdin " + q("o.wav") + " 2>&1";
    auto piped = [&](const std::string& name) {
        return "cat " + q(name) + " | " + shellQuoted(ULM_VST3HOST) + " render" + into;
    };
    auto file = [&](const std::string& name) {
        return shellQuoted(ULM_VST3HOST) + " render " + bundle() + " " + q(name) + " " + q("o.wav") + " 2>&1";
    };
    const std::string takes = "; vst3host takes integer PCM of up to 32 bits, 32- or 64-bit float, A-law or mu-law";
    const struct
    {
        std::string command;
        int status;
        std::string message, absent;
    } cases[] = {
        {piped("streamed.wav"), 0, "out 1: peak", "ended early"},
        {"head -c 1000 " + q("in.wav") + " | " + shellQuoted(ULM_VST3HOST) + " render" + into, 0,
         " frames read of 4800 promised", "waiting"},
        {"head -c 30 " + q("in.wav") + " | " + shellQuoted(ULM_VST3HOST) + " render" + into, 2,
         "/dev/stdin holds no samples (it ends inside its WAV header)", "promised"},
        {piped("adpcm.wav"), 2,
         "cannot read /dev/stdin: a .wav input from a pipe holds PCM, float, A-law or mu-law samples, not those of "
         "format tag 2",
         "peak"},
        {piped("in.flac"), 2, "cannot read /dev/stdin: a .flac input is read from a file, not a pipe", "lost sync"},
        {file("cut.flac"), 2, path("cut.flac") + " holds no samples (it ends inside its FLAC header)", "unimplemented"},
        {file("folder.wav"), 2, "cannot open " + path("folder.wav") + ": it is a folder", "recognised"},
        {piped("pcm64.wav"), 2, "/dev/stdin has 64-bit integer PCM samples" + takes + "\n", "format tag"},
        {file("pcm64.wav"), 2, path("pcm64.wav") + " has 64-bit integer PCM samples" + takes, "unimplemented"},
        {piped("none.wav"), 2, "/dev/stdin has 0 channels; vst3host takes 1 to 8\n", "format tag"},
        {file("none.wav"), 2, path("none.wav") + " has 0 channels; vst3host takes 1 to 8", "zero"},
        {piped("half.wav"), 2, "/dev/stdin has 16-bit float samples" + takes, "format tag"},
        {file("half.wav"), 2, path("half.wav") + " has 16-bit float samples" + takes, "internal error"},
        {piped("halfwide.wav"), 2, "/dev/stdin has 16-bit float samples" + takes, "peak"},
    };
    for (const auto& c : cases)
    {
        int status = -1;
        const std::string text = runCommand(c.command, &status);
        EXPECT_EQ(status, c.status) << c.command << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.command << "\n" << text;
        EXPECT_EQ(text.find(c.absent), std::string::npos) << c.command << "\n" << text;
    }
}

// A WAV's header says where its samples end, in a pipe as in a file, and the host renders what libsndfile reads
// from the same bytes as a file: what follows the samples (a pad byte, a chunk, bytes that are no chunk, more
// samples than the length) is never audio; an RF64's length is its ds64's; a block align too small for the
// samples (one channel's, or 0) leaves them the size their bits give.
TEST_F(Vst3HostFiles, AWavIsReadAsItsHeaderSaysInAPipeAsInAFile)
{
    // Samples of a ramp that never reaches full scale, bits wide, little-endian (8-bit unsigned; floats in
    // format 3).
    auto samples = [](uint32_t count, int bits, uint16_t format) {
        std::string s;
        for (uint32_t i = 0; i < count; ++i)
        {
            const auto v = int32_t(i * 37 % 200) - 100;
            if (format == 3 && bits == 32)
                put(s, std::bit_cast<uint32_t>(float(v) / 128), 4);
            else if (format == 3)
                put(s, std::bit_cast<uint64_t>(double(v) / 128), 8);
            else if (bits == 8)
                s += char(uint8_t(v + 128));
            else
                put(s, uint32_t(v * (1 << (bits - 8)) / 2), bits / 8);
        }
        return s;
    };
    const std::string list = chunk("LIST", "INFO" + chunk("ICMT", "a comment on the recording, not audio"));
    const std::string axml = chunk("axml", "<ebuCoreMain>" + std::string(3900, 'x') + "</ebuCoreMain>");
    std::string noChunk;
    for (int i = 0; i < 100; ++i)
        noChunk += char(0xF0 + i % 16);
    const struct
    {
        std::string name;
        uint16_t channels, bits;
        uint32_t frames, promised; // the frames the file holds, the bytes its header gives
        std::string after;
        size_t expected;
        int align = -1; // the block align, the samples' own when -1
        uint16_t format = 1;
        bool rf64 = false; // the ds64 gives the samples' length, the data chunk promised
    } cases[] = {
        // An odd length, its pad byte and a chunk of text.
        {"24-bit mono, pad byte, LIST", 1, 24, 1001, 3003, std::string(1, '\0') + list, 1001},
        // What flac -dc writes for such a file: the pad byte at the end.
        {"8-bit mono, pad byte", 1, 8, 999, 999, std::string(1, '\0'), 999},
        {"16-bit stereo, axml", 2, 16, 1000, 4000, axml, 1000},
        {"16-bit stereo, bytes that are no chunk", 2, 16, 1000, 4000, noChunk, 1000},
        // A length shorter than the samples that follow: the length holds.
        {"16-bit stereo, a header of half the frames", 2, 16, 9600, 4800 * 4, "", 4800},
        // An RF64 whose data chunk says less, nothing or all ones: its ds64 holds.
        {"RF64, a data chunk of 400 bytes", 2, 16, 301, 400, list, 301, -1, 1, true},
        {"RF64, a data chunk of 0 bytes", 2, 16, 301, 0, list, 301, -1, 1, true},
        {"RF64, a data chunk of all ones", 2, 16, 301, 0xFFFFFFFF, list, 301, -1, 1, true},
        // A block align of one channel, of 0, or one no multiple of the channels.
        {"16-bit stereo, align 2", 2, 16, 301, 1204, "", 301, 2},
        {"24-bit stereo, align 4", 2, 24, 301, 1806, "", 301, 4},
        {"32-bit stereo, align 4", 2, 32, 301, 2408, "", 301, 4},
        {"16-bit 4 channels, align 4", 4, 16, 301, 2408, "", 301, 4},
        {"64-bit float stereo, align 8", 2, 64, 301, 4816, "", 301, 8, 3},
        {"32-bit float stereo, align 4", 2, 32, 301, 2408, "", 301, 4, 3},
        {"32-bit float stereo, align 16", 2, 32, 301, 2408, "", 301, 16, 3},
        {"16-bit stereo, align 0", 2, 16, 301, 1204, "", 301, 0},
        {"24-bit stereo, align 3", 2, 24, 301, 1806, "", 301, 3},
        {"16-bit 4 channels, align 2", 4, 16, 301, 2408, "", 301, 2},
    };
    for (const auto& c : cases)
    {
        std::string b = wavBytes(48000, c.channels, c.format, c.bits, c.promised,
                                 samples(c.frames * c.channels, c.bits, c.format) + c.after, c.align);
        if (c.rf64)
            b = rf64Bytes(b, b.size() + 28, uint64_t(c.frames) * c.channels * c.bits / 8, c.frames);
        std::ofstream(path("in.wav"), std::ios::binary) << b;
        // libsndfile's reading of the file, the yardstick.
        SF_INFO info{};
        SNDFILE* sf = sf_open(path("in.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr) << c.name;
        std::vector<double> frames(size_t(info.frames) * c.channels + c.channels);
        const auto expected = size_t(sf_readf_double(sf, frames.data(), info.frames + 1));
        sf_close(sf);
        ASSERT_EQ(expected, c.expected) << c.name;
        for (const bool pipe : {false, true})
        {
            const std::string what = c.name + (pipe ? ", pipe" : ", file");
            // The test plug-in takes one or two channels: more are read as a render reads them.
            const Rendered r = c.channels <= 2 ? renderFrom("in.wav", pipe) : readFrom("in.wav", pipe);
            EXPECT_EQ(r.status, 0) << what << "\n" << r.text;
            EXPECT_EQ(r.text.find("ended early"), std::string::npos) << what << "\n" << r.text;
            if (r.status != 0)
                continue;
            ASSERT_EQ(r.out.channels.size(), size_t(c.channels)) << what;
            EXPECT_EQ(r.out.channels[0].size(), expected) << what;
            for (size_t ch = 0; ch < c.channels && r.out.channels[ch].size() == expected; ++ch)
            {
                EXPECT_EQ(r.out.channels[ch].back(), float(frames[(expected - 1) * c.channels + ch])) << what;
            }
        }
    }
}

// A length is real whatever its size: a WAV file with a data chunk of 2 GiB followed by an axml chunk ends where
// the length says (the chunk's bytes, floats of infinite level here, are not samples). The file is sparse.
TEST_F(Vst3HostFiles, AWavLengthIsRealWhateverItsSize)
{
    constexpr uint32_t kData = 0x80000000, kFrames = kData / 8;
    std::string infinite;
    for (int i = 0; i < 1000; ++i)
        put(infinite, 0x7F800000, 4);
    const std::string axml = chunk("axml", infinite);
    std::string head = wavBytes(48000, 2, 3, 32, kData, "");
    const uint64_t riff = head.size() - 8 + kData + axml.size();
    head.replace(4, 4, std::string{char(riff), char(riff >> 8), char(riff >> 16), char(riff >> 24)});
    {
        std::ofstream file(path("big.wav"), std::ios::binary);
        file << head;
        file.seekp(std::streamoff(head.size() + kData - 8));
        const float last[2] = {0.25f, -0.5f};
        file.write(reinterpret_cast<const char*>(last), sizeof last);
        file << axml;
    }
    vst3host::AudioReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path("big.wav"), error)) << error;
    EXPECT_EQ(reader.frames(), int64_t(kFrames));
    EXPECT_EQ(reader.promised(), int64_t(kFrames));
#ifndef ULM_SANITIZED_BUILD
    // Every frame read (2 GiB, a few seconds): the last are the file's last samples, and nothing follows them.
    std::vector<double> left(1 << 16), right(1 << 16);
    double* at[] = {left.data(), right.data()};
    uint64_t read = 0;
    double last[2] = {0, 0};
    for (size_t n; (n = reader.read(at, left.size())) > 0; read += n)
        last[0] = left[n - 1], last[1] = right[n - 1];
    EXPECT_EQ(read, kFrames);
    EXPECT_EQ(last[0], 0.25);
    EXPECT_EQ(last[1], -0.5);
#endif
}

// A WAV from a pipe is read to its end when its writer could not know the length: the placeholders a writer into
// a pipe leaves (0, sox's 0x7FFFF000 rounded down to whole frames, all ones; an RF64's 64-bit sizes of 0 or all
// ones), and so is a file whose header holds them (a stream saved to a file); neither is said to end early.
TEST_F(Vst3HostFiles, AWavStreamIsReadToItsEnd)
{
    constexpr uint32_t kFrames = 9600;
    auto sample = [](uint32_t i, uint32_t c) { return int32_t((i * 7 + c * 1000) % 20000) - 10000; };
    const struct
    {
        bool pipe;
        uint16_t channels, bits;
        uint32_t promised;
        // 0: the RIFF's size as the samples give it; 1: every size all ones; 2: RF64, 0; 3: RF64, all ones; 4: the
        // RIFF's size all ones (5: 0) and the first samples reading as a chunk's head
        int sizes;
    } cases[] = {
        {true, 2, 16, 0, 0},          // a data size of 0, as a decoder streaming its output leaves it
        {true, 2, 16, 0x7FFFF000, 0}, // sox's placeholder
        {true, 1, 24, 0x7FFFEFFF, 0}, // sox's placeholder in whole frames of 3 bytes
        {false, 1, 24, 0x7FFFEFFF, 0},
        {true, 2, 16, 0xFFFFFFFF, 1}, // every size all ones
        {false, 2, 16, 0xFFFFFFFF, 1}, // a stream saved to a file
        {false, 2, 16, 0, 0},
        {true, 2, 16, 0xFFFFFFFF, 2}, // an RF64 stream: 64-bit sizes of 0
        {true, 2, 16, 0xFFFFFFFF, 3}, // an RF64 stream: 64-bit sizes of all ones
        {false, 2, 16, 0xFFFFFFFF, 2},
        {false, 2, 16, 0, 4}, // a stream saved to a file, whose samples begin as a chunk does
        {false, 2, 16, 0, 5},
        {true, 2, 16, 0, 4},
    };
    for (const auto& c : cases)
    {
        std::string data;
        for (uint32_t i = 0; i < kFrames; ++i)
            for (uint32_t ch = 0; ch < c.channels; ++ch)
                put(data, uint32_t(sample(i, ch) * (1 << (c.bits - 16))), c.bits / 8);
        std::string b = wavBytes(48000, c.channels, 1, c.bits, c.promised, data);
        if (c.sizes == 1 || c.sizes == 4)
            b.replace(4, 4, 4, '\xFF');
        if (c.sizes == 5)
            b.replace(4, 4, 4, '\0');
        if (c.sizes >= 4)
            b.replace(b.find("data") + 8, 8, "LIST" + std::string{100, 0, 0, 0});
        if (c.sizes == 2 || c.sizes == 3)
        {
            const uint64_t size = c.sizes == 2 ? 0 : UINT64_MAX;
            b = rf64Bytes(b, size, size, size);
        }
        std::ofstream(path("in.wav"), std::ios::binary) << b;
        const Rendered r = renderFrom("in.wav", c.pipe);
        const std::string what = (c.pipe ? "pipe, " : "file, ") + std::to_string(c.bits) + "-bit, " +
                                 std::to_string(c.promised) + ", sizes " + std::to_string(c.sizes) + "\n" + r.text;
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.text.find("ended early"), std::string::npos) << what;
        if (r.status != 0)
            continue;
        EXPECT_EQ(r.out.channels.size(), size_t(c.channels)) << what;
        EXPECT_EQ(r.out.channels.back().size(), kFrames) << what;
        if (r.out.channels.back().size() == kFrames)
        {
            EXPECT_EQ(r.out.channels.back().back(), sample(kFrames - 1, c.channels - 1u) / 32768.0) << what;
        }
    }
}

// A data chunk of 0 bytes followed by another chunk holds no samples, in a file as in a pipe: refused, nothing
// written. (Followed by samples alone, a stream saved to a file, it is read to its end: above.)
TEST_F(Vst3HostFiles, AWavWhoseDataChunkIsEmptyHoldsNoSamples)
{
    const std::string list = chunk("LIST", "INFO" + chunk("ICMT", "a comment on the recording, not audio"));
    std::ofstream(path("empty.wav"), std::ios::binary) << wavBytes(48000, 2, 1, 16, 0, list);
    for (const bool pipe : {false, true})
    {
        const Rendered r = renderFrom("empty.wav", pipe);
        const std::string what = (pipe ? "pipe\n" : "file\n") + r.text;
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_NE(r.text.find((pipe ? std::string("/dev/stdin") : path("empty.wav")) + " holds no samples\n"),
                  std::string::npos)
            << what;
        EXPECT_FALSE(std::filesystem::exists(path("o.wav"))) << what;
    }
}

// The same bytes read alike from a file and from a pipe given them in pieces (its writer still open between them,
// and hanging up right after the last), or refused alike in words that name the cause: what follows a data chunk of
// 0 bytes is judged by the RIFF's size alone (the file's length is no pipe's to know); a header of any number of
// chunks is read to its end; an RF64's ds64 that claims more than its sizes and table take ends where a format
// follows them, as libsndfile reads it; a header cut short (from its first byte on), an input with no byte at all,
// or a header without a format before its samples, is said so.
TEST_F(Vst3HostFiles, TheSameBytesAreReadOrRefusedAlikeFromAFileAndAPipe)
{
    std::string ramp;
    for (uint32_t i = 0; i < 301 * 2; ++i)
        put(ramp, uint32_t(int32_t(i * 37 % 200) - 100) * 64, 2);
    const std::string wav = wavBytes(48000, 2, 1, 16, uint32_t(ramp.size()), ramp);
    auto withRiff = [](std::string b, uint64_t riff) {
        b.replace(4, 4, std::string{char(riff), char(riff >> 8), char(riff >> 16), char(riff >> 24)});
        return b;
    };
    // A data chunk of 0 bytes, then 20 bytes that begin as a chunk whose length passes the file's end but not
    // the RIFF's size, which the file does not reach.
    const std::string past = withRiff(
        wavBytes(48000, 2, 1, 16, 0, "LIST" + std::string{100, 0, 0, 0} + std::string(12, '\x11')), 4000);
    std::string manyChunks = wav;
    for (int i = 0; i < 1000; ++i)
        manyChunks.insert(12, chunk("JUNK", ""));
    manyChunks = withRiff(manyChunks, manyChunks.size() - 8);
    const std::string rf64 = rf64Bytes(wav, wav.size() + 28, ramp.size(), 301);
    auto ds64Claims = [&rf64](uint32_t length) {
        std::string b = rf64;
        b.replace(16, 4, std::string{char(length), char(length >> 8), char(length >> 16), char(length >> 24)});
        return b;
    };
    const std::string endsAChunk = wavBytes(48000, 2, 1, 16, 0, chunk("LIST", ""));
    std::string formatAfter = "WAVE" + chunk("data", ramp) + wav.substr(12, 24);
    formatAfter = "RIFF" + std::string{char(formatAfter.size()), char(formatAfter.size() >> 8), 0, 0} + formatAfter;
    // A format chunk of 14 bytes (no bits per sample) before the samples.
    std::string shortFormat = "WAVE" + chunk("fmt ", wav.substr(20, 14)) + chunk("data", ramp);
    shortFormat = "RIFF" + std::string{char(shortFormat.size()), char(shortFormat.size() >> 8), 0, 0} + shortFormat;
    std::vector<size_t> eachHeaderByte;
    for (size_t i = 1; i < 48; ++i)
        eachHeaderByte.push_back(i);
    const std::string cut = " holds no samples (it ends inside its WAV header)";
    const struct
    {
        std::string name, bytes;
        std::vector<size_t> cuts; // where the pipe's pieces end
        int64_t frames;           // read, or -1: refused
        std::string refusal;
    } cases[] = {
        {"a real RIFF size past the file's end, a data chunk of 0, then a chunk's head", past, {}, 0, ""},
        {"a thousand empty chunks before the format", manyChunks, {}, 301, ""},
        {"an RF64 whose ds64 claims 36 bytes over 28", ds64Claims(36), {}, 301, ""},
        {"an RF64 whose ds64 claims 251 bytes over 28", ds64Claims(251), {}, 301, ""},
        {"a writer that hangs up right after a chunk's head", endsAChunk, {endsAChunk.size() - 4}, 0, ""},
        {"a writer that hangs up right after the RIFF's head", wav.substr(0, 12), {8}, -1, cut},
        // Cut anywhere in its first 12 bytes, from the first on; nothing at all is said as such.
        {"no byte", "", {}, -1, " holds no samples (it is empty)"},
        {"its first byte", wav.substr(0, 1), {}, -1, cut},
        {"its first 3 bytes, one at a time", wav.substr(0, 3), {1, 2}, -1, cut},
        {"its first 4 bytes", wav.substr(0, 4), {}, -1, cut},
        {"its first 11 bytes", wav.substr(0, 11), {4, 8}, -1, cut},
        {"its first 12 bytes", wav.substr(0, 12), {}, -1, cut},
        {"a WAV given a byte at a time", wav, eachHeaderByte, 301, ""},
        {"a header cut inside its format", wav.substr(0, 30), {}, -1, cut},
        {"43 channels, cut after the data chunk's name", wavBytes(48000, 43, 1, 16, 86, "").substr(0, 40), {},
         -1, cut},
        {"a format after the samples", formatAfter, {}, -1, ": unsupported WAV header (no format before its samples)"},
        {"a format chunk of 14 bytes", shortFormat, {}, -1,
         ": unsupported WAV header (its 'fmt ' chunk holds 14 bytes, fewer than the 16 a format takes)"},
    };
    for (const auto& c : cases)
    {
        std::ofstream(path("in.wav"), std::ios::binary) << c.bytes;
        if (c.frames > 0)
        {
            // libsndfile's reading of the file, the yardstick where it reads one.
            SF_INFO info{};
            SNDFILE* sf = sf_open(path("in.wav").c_str(), SFM_READ, &info);
            ASSERT_NE(sf, nullptr) << c.name;
            sf_close(sf);
            EXPECT_EQ(info.frames, c.frames) << c.name;
        }
        Rendered fromFile = readFrom("in.wav", false), fromPipe;
        {
            PipeFeeder feeder(c.bytes, c.cuts);
            fromPipe.status = vst3host::readAudioFile(feeder.path(), fromPipe.out, fromPipe.text) ? 0 : 2;
            fromPipe.text = fromPipe.text.substr(std::min(fromPipe.text.size(), feeder.path().size()));
        }
        fromFile.text = fromFile.text.substr(std::min(fromFile.text.size(), path("in.wav").size()));
        for (const Rendered* r : {&fromFile, &fromPipe})
        {
            const std::string what = c.name + (r == &fromPipe ? ", pipe: " : ", file: ") + r->text;
            EXPECT_EQ(r->status, c.frames < 0 ? 2 : 0) << what;
            EXPECT_EQ(r->text, c.refusal) << what;
            if (c.frames >= 0 && r->status == 0)
            {
                ASSERT_EQ(r->out.channels.size(), 2u) << what;
                EXPECT_EQ(int64_t(r->out.channels[0].size()), c.frames) << what;
            }
        }
        if (fromFile.status == 0 && fromPipe.status == 0)
        {
            EXPECT_EQ(fromFile.out.channels, fromPipe.out.channels) << c.name;
        }
    }
}

// An input or state pipe without a writer is waited for, and the wait is said, as for an output's reader; the
// host reads what the writer then gives.
TEST_F(Vst3HostFiles, APipeWithoutAWriterIsWaitedForAndSaid)
{
    ASSERT_NO_FATAL_FAILURE(makePipeSources());
    const struct
    {
        std::vector<std::string> arguments;
        std::string source, said;
    } cases[] = {
        {{"render", ULM_TEST_GAIN_BUNDLE, path("pipe"), path("o.wav")}, "in.wav", "out 1: peak"},
        {{"state", "load", ULM_TEST_GAIN_BUNDLE, path("pipe")}, "s.state", "bytes loaded"},
        {{"render", ULM_TEST_GAIN_BUNDLE, "--gen", "sine:0.1:2", path("o.wav"), "--state", path("pipe")}, "s.state",
         "out 1: peak"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), ULM_VST3HOST);
        const pid_t pid = spawnShell([&] {
            std::string command = "exec";
            for (const std::string& a : arguments)
                command += " " + shellQuoted(a);
            return command + " >" + q("out.txt") + " 2>" + q("err.txt");
        }());
        EXPECT_TRUE(errorsSay("vst3host: waiting for a writer of the pipe " + path("pipe") + "\n"))
            << c.arguments[0] << "\n" << bytes(path("err.txt"));
        runCommand("timeout 60 cat " + q(c.source) + " > " + q("pipe"));
        int code = 0;
        ASSERT_EQ(waitpid(pid, &code, 0), pid);
        EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0) << c.arguments[0] << " " << bytes(path("err.txt"));
        EXPECT_NE(bytes(path("out.txt")).find(c.said), std::string::npos) << bytes(path("out.txt"));
        // Said once, however the writer then comes.
        const std::string said = bytes(path("err.txt"));
        EXPECT_EQ(said.find("waiting"), said.rfind("waiting")) << said;
    }
    // A writer already there is not waited for. This test holds the pipe open until the host has it, so that
    // the writer's bytes are there before the host looks, however the processes are scheduled.
    const int held = ::open(path("pipe").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    runCommand("cat " + q("in.wav") + " > " + q("pipe"));
    const pid_t pid = spawnHost({"render", ULM_TEST_GAIN_BUNDLE, path("pipe"), path("o.wav")});
    // Until the host has the pipe, or has read the samples its header gives and ended.
    int code = 0;
    bool opened = false, ended = false;
    for (int tries = 0; tries < 3000 && !opened && !ended; ++tries)
    {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
            opened = opened || std::filesystem::read_symlink(fd.path(), error) == path("pipe");
        ended = !opened && waitpid(pid, &code, WNOHANG) == pid;
        if (!opened && !ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(held);
    if (!ended)
    {
        ASSERT_EQ(waitpid(pid, &code, 0), pid);
    }
    EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0) << bytes(path("err.txt"));
    EXPECT_EQ(bytes(path("err.txt")).find("waiting"), std::string::npos) << bytes(path("err.txt"));
    // Nor one whose writer has left already (: | vst3host ... /dev/stdin): it holds what it holds, here nothing.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[1]);
    int status = -1;
    const std::string text = run("render " + bundle() + " /dev/stdin " + q("o.wav") + " < /proc/" +
                                     std::to_string(::getpid()) + "/fd/" + std::to_string(ends[0]),
                                 status);
    ::close(ends[0]);
    EXPECT_EQ(status, 2) << text;
    EXPECT_EQ(text.find("waiting"), std::string::npos) << text;
}

// A pipe its writer holds is no wait, however late its first bytes come (a writer still reading its own input,
// a state still being saved): nothing is said of a wait, from a pipe or from a FIFO named by a descriptor.
TEST_F(Vst3HostFiles, APipeItsWriterHoldsIsReadWithoutAWait)
{
    ASSERT_NO_FATAL_FAILURE(makePipeSources());
    const std::string host = shellQuoted(ULM_VST3HOST) + " ";
    const std::string late = "(sleep 0.3; cat " + q("in.wav") + ") | ";
    const struct
    {
        std::string command, said;
        int runs;
    } cases[] = {
        {late + host + "render " + bundle() + " /dev/stdin " + q("o$i.wav"), "out 1: peak", 10},
        {"(sleep 0.3; cat " + q("s.state") + ") | " + host + "state load " + bundle() + " /dev/stdin",
         "bytes loaded", 3},
        {host + "state save " + bundle() + " /dev/stdout | " + host + "state load " + bundle() + " /dev/stdin",
         "bytes loaded", 3},
        // The shell's open of a FIFO waits for its writer, which then holds it.
        {host + "render " + bundle() + " /dev/fd/3 " + q("f$i.wav") + " 3< " + q("pipe") + " & (sleep 0.3; cat " +
             q("in.wav") + ") > " + q("pipe") + "; wait $!",
         "out 1: peak", 1},
    };
    for (const auto& c : cases)
    {
        // The runs at once, each saying its status after what it wrote.
        const std::string command = "cd " + q("") + "; for i in $(seq " + std::to_string(c.runs) + "); do ({ " +
                                    c.command + "; } > r$i.txt 2>&1; echo \"status $?\" >> r$i.txt) & done; wait";
        runCommand(command);
        for (int i = 1; i <= c.runs; ++i)
        {
            const std::string text = bytes(path("r" + std::to_string(i) + ".txt"));
            EXPECT_NE(text.find(c.said), std::string::npos) << c.command << "\n" << text;
            EXPECT_NE(text.find("status 0\n"), std::string::npos) << c.command << "\n" << text;
            EXPECT_EQ(text.find("waiting"), std::string::npos) << c.command << "\n" << text;
        }
    }
}

// An input that names no stream the host can read is refused as what it is, not read as the /dev/null that
// holds a closed standard input's place or as a file not there: a standard input closed at start as an output
// leading there is (4), a descriptor that is not open as a bad argument (2).
TEST_F(Vst3HostFiles, AnInputThatIsNoOpenStreamIsSaidAsSuch)
{
    int status = -1;
    run("state save " + bundle() + " " + q("s.state"), status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(symlink("/dev/stdin", path("in.wav").c_str()), 0);
    const std::string closed = "it is a standard stream that was closed when the host started\n";
    const std::string notOpen = "it is a descriptor that is not open\n";
    const std::string gen = "render " + bundle() + " --gen sine:0.1:2 " + q("o.wav") + " --state ";
    expectAnswers({
        {"render " + bundle() + " /dev/stdin " + q("o.wav") + " 0<&-", 4, "cannot open /dev/stdin: " + closed},
        {"render " + bundle() + " " + q("in.wav") + " " + q("o.wav") + " 0<&-", 4, closed},
        {"state load " + bundle() + " /dev/stdin 0<&-", 4, "cannot read the state file /dev/stdin: " + closed},
        {gen + "/proc/self/fd/0 0<&-", 4, "cannot read the state file /proc/self/fd/0: " + closed},
        {"render " + bundle() + " /dev/fd/7 " + q("o.wav") + " 7<&-", 2, "cannot open /dev/fd/7: " + notOpen},
        {"state load " + bundle() + " /dev/fd/7 7<&-", 2, "cannot read the state file /dev/fd/7: " + notOpen},
        // A standard input that is open is read.
        {"state load " + bundle() + " /dev/stdin < " + q("s.state"), 0, "bytes loaded"},
    });
    EXPECT_FALSE(std::filesystem::exists(path("o.wav")));
}

} // namespace
} // namespace ulm::test

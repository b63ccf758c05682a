// The command-line host on "Test Gain": renders, block plans, file formats, state and its errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "AudioFile.h"
#include "EditorSession.h"
#include "PollRunLoop.h"
#include "Signal.h"
#include "vst3_test_support.h"
#include "vst3host_cli.h"

namespace ulm::test {
namespace {

// Runs vst3host with the arguments (unquoted, one per element); its exit status and peak resident memory in KiB.
int runMeasured(const std::vector<std::string>& arguments, long& peakKb)
{
    // The program is started without a shell, so the arguments need no quoting and the usage
    // measured is the host's own.
    std::vector<std::string> all = {ULM_VST3HOST};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers go into the strings of all, which must not be changed or resized until the
    // process has been spawned.
    for (std::string& a : all)
        argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; error messages still reach the test's log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child, whereas getrusage would mix in children that ran
    // earlier. A child ended by a signal has no exit status and gives -1, leaving peakKb
    // untouched.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return -1;
    // Linux reports ru_maxrss in KiB.
    peakKb = usage.ru_maxrss;
    return WEXITSTATUS(status);
}

// The largest absolute sample over all channels, as a linear value; 0 if there are no samples.
double peakOf(const vst3host::AudioFile& audio)
{
    double peak = 0;
    for (const auto& ch : audio.channels)
        for (double v : ch)
            peak = std::max(peak, std::fabs(v));
    return peak;
}

// Renders one generated signal flat, louder and bypassed, and compares the files with the signal
// made directly in this process.
TEST_F(Vst3HostCli, ZeroDecibelsGivesTheInputAndSixDecibelsDoublesThePeak)
{
    // Without --rate the signal is made at 48000 Hz, so generateSignal below is given that rate to
    // get the same samples.
    const std::string signal = "noise:0.25:2:1000:-12";
    const std::string text = render("--gen " + signal, path("flat.wav"), "--param Gain=0");
    EXPECT_NE(text.find("latency: 0 samples"), std::string::npos) << text;
    EXPECT_NE(text.find("in 1: peak"), std::string::npos) << text;
    EXPECT_NE(text.find("ns/frame"), std::string::npos) << text;
    std::vector<std::vector<double>> expected;
    std::string error;
    ASSERT_TRUE(vst3host::generateSignal(signal, 48000, expected, error)) << error;
    const vst3host::AudioFile flat = read(path("flat.wav"));
    EXPECT_EQ(flat.sampleRate, 48000);
    ASSERT_EQ(flat.channels.size(), 2u);
    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ(flat.channels[c].size(), expected[c].size());
        // The file holds 32-bit floats, so the expected double is rounded to float first; after
        // that the match is exact.
        for (size_t i = 0; i < expected[c].size(); ++i)
            ASSERT_EQ(flat.channels[c][i], double(float(expected[c][i]))) << c << ":" << i;
    }
    render("--gen " + signal, path("loud.wav"), "--param Gain=6 --sample-size 64");
    // 6 dB is a factor of 10^(6/20), about 1.9953. The tolerance covers the flat file's rounding
    // to float.
    EXPECT_NEAR(peakOf(read(path("loud.wav"))) / peakOf(flat), std::pow(10.0, 6.0 / 20.0), 1e-6);
    // Bypass by title, gain by id: the input again.
    render("--gen " + signal, path("bypassed.wav"), "--param 0=6 --param Bypass=On");
    // The flat file was rendered at 0 dB and so holds the input, which makes it the reference for
    // the bypassed render even with the gain at +6 dB.
    EXPECT_TRUE(bytes(path("bypassed.wav")) == bytes(path("flat.wav")));
}

// How the frames are cut into blocks must not show in the output, down to the last byte, even with
// automation points inside a block.
TEST_F(Vst3HostCli, BlockPlansGiveIdenticalFilesInWavAndFlac)
{
    const std::string input = path("in.wav");
    // The input is a render too, with the gain at its default of 0 dB.
    render("--gen sine:0.2:2:440:-3", input, "");
    for (const char* ext : {".wav", ".flac"})
    {
        std::string reference;
        for (const char* plan : {"--block 1", "--block 4096", "--variable"})
        {
            // Each plan writes over the same name; the bytes are read back before the next one
            // starts.
            const std::string out = path(std::string("out") + ext);
            render(shellQuoted(input), out, std::string(plan) + " --automate Gain:3000:0.3 --automate 1:7000:1");
            const std::string now = bytes(out);
            // Keeps empty or stunted files from passing as equal.
            ASSERT_GT(now.size(), 1000u);
            // The first plan, one frame per block, sets the reference for the others.
            if (reference.empty())
                reference = now;
            EXPECT_TRUE(now == reference) << plan << ext;
        }
        const vst3host::AudioFile out = read(path(std::string("out") + ext));
        // 0.2 s at 48000 Hz is 9600 frames, so the samples looked at below, 5000 and 8000, both
        // exist.
        EXPECT_EQ(out.channels[0].size(), size_t(0.2 * 48000));
        // The bypass point at 7000 passes the input from there on.
        const vst3host::AudioFile in = read(input);
        EXPECT_NEAR(out.channels[1][8000], in.channels[1][8000], 1e-6);
        // Sample 5000 lies between the gain point at 3000 and the bypass at 7000, so here the gain
        // must show. Without this check a render that ignored all automation would pass.
        EXPECT_GT(std::fabs(out.channels[1][5000] - in.channels[1][5000]), 1e-3);
    }
}

// Every automation point is delivered at its sample however many fall into one block (more than a queue of the
// host holds): the bypass toggled every 4 samples, 300 times, with the gain at +6 dB, in every block plan alike.
TEST_F(Vst3HostCli, EveryAutomationPointRendersAtItsSample)
{
    // The points fall on samples 100, 104 and so on up to 100 + 299 * 4 = 1296, well inside the
    // 2400 frames of the 0.05 s signal.
    constexpr long kFirst = 100, kApart = 4, kPoints = 300;
    const std::string signal = "noise:0.05:2:1000:-12";
    std::string points = "--param Gain=6";
    // Even points switch the bypass off and odd ones switch it on. The first, at 100, therefore
    // changes nothing audible and the last, number 299, leaves the bypass on.
    for (long k = 0; k < kPoints; ++k)
        points += " --automate Bypass:" + std::to_string(kFirst + k * kApart) + ":" + std::to_string(k % 2);
    std::string reference;
    // The empty plan is the host's default block size. A block of 65536 takes in all 300 points at
    // once, a block of 1 at most one, and a block of 7 cuts between the points at changing
    // offsets.
    for (const char* plan : {"", "--block 65536", "--block 7", "--variable", "--block 1"})
    {
        render("--gen " + signal, path("out.wav"), points + " " + plan);
        if (reference.empty())
            reference = bytes(path("out.wav"));
        EXPECT_TRUE(bytes(path("out.wav")) == reference) << plan;
    }
    std::vector<std::vector<double>> in;
    std::string error;
    ASSERT_TRUE(vst3host::generateSignal(signal, 48000, in, error)) << error;
    // The file left by the last plan; it equals the others if the comparisons above held.
    const vst3host::AudioFile out = read(path("out.wav"));
    ASSERT_EQ(out.channels.size(), 2u);
    const double gain = std::pow(10.0, 6.0 / 20.0);
    for (size_t c = 0; c < 2; ++c)
        for (long s = 0; s < kFirst + kPoints * kApart + 50; ++s)
        {
            // Bypassed from every odd point to the next, and after the last (odd) one.
            const long k = s < kFirst ? -1 : std::min((s - kFirst) / kApart, kPoints - 1);
            // The float cast follows the 32-bit samples of the file; the factor is 1 while
            // bypassed and the +6 dB gain otherwise.
            const double expected = double(float(in[c][size_t(s)])) * (k >= 0 && k % 2 ? 1.0 : gain);
            ASSERT_NEAR(out.channels[c][size_t(s)], expected, 1e-6) << c << ":" << s;
        }
    // Points past the render's last frame have no sample to fall on: the run names them instead of dropping them.
    const std::string text = render("--gen " + signal, path("late.wav"),
                                    "--automate Bypass:2399:1 --automate Bypass:2400:1 --automate Gain:99999:0");
    // Frames run from 0 to 2399, so the point at 2399 is still delivered, while those at 2400 and
    // 99999 are the two reported.
    EXPECT_NE(text.find("2 automation point(s) from sample 2400 on were not delivered"), std::string::npos) << text;
}

// A WAV that grows past 4 GiB is written as RF64, whose sizes are not the 32 bits of a plain WAV that would wrap
// (a 4.4 GB render read back as 2 million of its 69 million frames). The test makes the file pass 4 GiB with a
// hole, so that no 4 GiB are written; a small WAV stays plain. Equal renders give equal files in either form.
TEST_F(Vst3HostCli, AWavPastFourGibIsWrittenAsRf64)
{
    constexpr size_t kFrames = 1000;
    std::string error;
    std::vector<double> frames(kFrames, 0.25);
    // Both channels read from the same buffer, as the content does not matter here.
    const double* at[] = {frames.data(), frames.data()};
    std::string header[2];
    // Makes the same file twice and keeps the start of each for the comparison after the loop.
    for (std::string& h : header)
    {
        vst3host::AudioWriter writer;
        ASSERT_TRUE(writer.open(path("big.wav"), 48000, 2, true, error)) << error;
        ASSERT_TRUE(writer.write(at, kFrames, error)) << error;
        // Moves the descriptor 4294967296 bytes ahead without writing, which leaves a hole. The
        // second write then lands beyond what 32-bit sizes can express, and finish has to choose
        // the larger form.
        ASSERT_GE(lseek(writer.output().fd(), off_t(1) << 32, SEEK_CUR), 0);
        ASSERT_TRUE(writer.write(at, kFrames, error)) << error;
        ASSERT_TRUE(writer.finish(error)) << error;
        std::ifstream in(path("big.wav"), std::ios::binary);
        // Reads just the first bytes, enough for the header; reading the whole file would mean
        // more than 4 GiB.
        h.resize(256);
        in.read(h.data(), std::streamsize(h.size()));
        EXPECT_EQ(h.substr(0, 4), "RF64");
        // The form's name, a 32-bit size and "WAVE" take the first 12 bytes, so the chunk with the
        // 64-bit sizes comes directly after them.
        EXPECT_EQ(h.substr(12, 4), "ds64");
        vst3host::AudioReader reader;
        EXPECT_TRUE(reader.open(path("big.wav"), error)) << error;
        // The second round starts from no file, as the first did.
        std::filesystem::remove(path("big.wav"));
        // The second file a second later: a time of writing in the header would tell.
        std::this_thread::sleep_for(std::chrono::milliseconds(&h == header ? 1100 : 0));
    }
    EXPECT_TRUE(header[0] == header[1]);

    render("--gen sine:0.1:2", path("small.wav"), "");
    const std::string small = bytes(path("small.wav"));
    EXPECT_EQ(small.substr(0, 4), "RIFF");
    // 0.1 s at 48000 Hz.
    EXPECT_EQ(read(path("small.wav")).channels[0].size(), 4800u);
    // The same check for the plain form: a timestamp in whole seconds would differ by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    render("--gen sine:0.1:2", path("small.wav"), "");
    EXPECT_TRUE(bytes(path("small.wav")) == small);
}

// A WAV under 4 GiB is the plain form every reader takes: the format first (tag 3, float, with its two-byte
// extension size and no extension), the frame count that a format other than integer PCM carries, the samples,
// and no chunk besides. Past 4 GiB the RF64 form holds every frame (the file passes 4 GiB with a hole).
TEST_F(Vst3HostCli, AWavUnderFourGibIsAPlainWav)
{
    // Reads a little-endian number from the file's bytes, starting at the highest byte and
    // shifting down to the lowest: 12 00 00 00 in hex gives 18. The cast to uint8_t keeps bytes
    // above 127 from being sign-extended.
    auto le = [](const std::string& s, size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | uint8_t(s[at + size_t(i)]);
        return v;
    };
    // sox gives a second opinion on the files where it is installed; elsewhere the test goes on
    // without it.
    const bool sox = std::system("command -v sox >/dev/null 2>&1") == 0;
    for (const int channels : {1, 2})
        for (const int bits : {32, 64})
        {
            const std::string out = path("plain.wav"), what = std::to_string(channels) + "x" + std::to_string(bits);
            render("--gen sine:0.1:" + std::to_string(channels), out, "--sample-size " + std::to_string(bits));
            const std::string h = bytes(out);
            // align is the size of one frame in bytes: two channels of 64 bits give 16, and so
            // 4800 * 16 = 76800 bytes of samples.
            const uint64_t align = uint64_t(channels * bits / 8), data = 4800 * align;
            // The 58 bytes before the samples are 12 for the RIFF header, 8 + 18 for the format
            // chunk, 8 + 4 for the fact chunk and 8 for the data chunk's header. An exact size
            // also rules out any chunk after the data.
            ASSERT_EQ(h.size(), 58 + data) << what;
            EXPECT_EQ(h.substr(0, 4), "RIFF") << what;
            // The RIFF size leaves out its own 8 bytes of name and size.
            EXPECT_EQ(le(h, 4, 4), h.size() - 8) << what;
            EXPECT_EQ(h.substr(8, 8), "WAVEfmt ") << what;
            EXPECT_EQ(le(h, 16, 4), 18u) << what;
            EXPECT_EQ(le(h, 20, 2), 3u) << what;
            EXPECT_EQ(le(h, 22, 2), uint64_t(channels)) << what;
            EXPECT_EQ(le(h, 24, 4), 48000u) << what;
            // Bytes per second, the rate times the frame size: 384000 for two channels of 32 bits.
            EXPECT_EQ(le(h, 28, 4), 48000 * align) << what;
            EXPECT_EQ(le(h, 32, 2), align) << what;
            EXPECT_EQ(le(h, 34, 2), uint64_t(bits)) << what;
            EXPECT_EQ(le(h, 36, 2), 0u) << what;
            EXPECT_EQ(h.substr(38, 4), "fact") << what;
            EXPECT_EQ(le(h, 42, 4), 4u) << what;
            // Counts frames, not single samples, so it is 4800 for one channel and for two.
            EXPECT_EQ(le(h, 46, 4), 4800u) << what;
            EXPECT_EQ(h.substr(50, 4), "data") << what;
            EXPECT_EQ(le(h, 54, 4), data) << what;
            EXPECT_EQ(read(out).channels.back().size(), 4800u) << what;
            if (sox)
            {
                // sox reads the file and writes no output; complaints would come on standard
                // error, which is folded in here, so an empty text means that it had none.
                EXPECT_EQ(runCommand("sox " + shellQuoted(out) + " -n 2>&1"), "") << what;
            }
        }

    constexpr size_t kFrames = 1000;
    constexpr off_t kHole = off_t(1) << 32;
    std::string error;
    std::vector<double> frames(kFrames, 0.25);
    const double* at[] = {frames.data(), frames.data()};
    vst3host::AudioWriter writer;
    ASSERT_TRUE(writer.open(path("big.wav"), 48000, 2, false, error)) << error;
    ASSERT_TRUE(writer.write(at, kFrames, error)) << error;
    ASSERT_GE(lseek(writer.output().fd(), kHole, SEEK_CUR), 0);
    ASSERT_TRUE(writer.write(at, kFrames, error)) << error;
    ASSERT_TRUE(writer.finish(error)) << error;
    vst3host::AudioReader reader;
    ASSERT_TRUE(reader.open(path("big.wav"), error)) << error;
    // Two channels of 32-bit floats make 8 bytes a frame, so the hole reads as 4294967296 / 8 =
    // 536870912 frames. With the 1000 written on each side of it that makes 536872912.
    EXPECT_EQ(reader.frames(), int64_t(2 * kFrames) + kHole / 8);
    std::string h(16, '\0');
    std::ifstream(path("big.wav"), std::ios::binary).read(h.data(), std::streamsize(h.size()));
    EXPECT_EQ(h.substr(0, 4), "RF64");
    EXPECT_EQ(h.substr(12, 4), "ds64");
}

// Read in odd blocks, each channel's noise continues the one generator from where the channel before ended.
// The host's run loop after a stall: an overdue timer fires once, then keeps its phase; no burst of catch-up
// firings, one a turn.
TEST(Vst3HostRunLoop, AStalledTimerFiresOnceAndKeepsItsPhase)
{
    // Counts its firings. It lives on the stack, so the reference methods return a constant and
    // never delete it.
    struct Ticks : Steinberg::Linux::ITimerHandler
    {
        void PLUGIN_API onTimer() override { ++count; }
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
        int count = 0;
    } ticks;
    vst3host::PollRunLoop loop;
    // A time of the test's own, moved by hand below; nothing here waits for real time.
    auto now = vst3host::PollRunLoop::Clock::time_point{} + std::chrono::hours(1);
    loop.clock = [&] { return now; };
    // With a period of 10 ms the timer is first due at 10 ms, counted from the registration.
    ASSERT_EQ(loop.registerTimer(&ticks, 10), Steinberg::kResultOk);
    // A zero timeout makes each turn look at what is due and return.
    auto turns = [&](int n) {
        for (int i = 0; i < n; ++i)
            loop.turn(std::chrono::milliseconds(0));
    };
    now += std::chrono::milliseconds(10);
    // The first turn fires the timer; the other two find it due only at 20 ms.
    turns(3);
    EXPECT_EQ(ticks.count, 1);
    now += std::chrono::milliseconds(1005); // a stall of a hundred periods and a half
    // The time is now 1015 ms and the firing due at 20 ms is long past. It comes once, and the
    // next is set on the old grid at 1020 ms, not a full period after the late one at 1025 ms.
    // Five turns would show any catching up.
    turns(5);
    EXPECT_EQ(ticks.count, 2);
    now += std::chrono::milliseconds(4); // the phase: due at 1020 ms
    turns(2);
    // At 1019 ms the timer is not yet due.
    EXPECT_EQ(ticks.count, 2);
    now += std::chrono::milliseconds(1);
    turns(2);
    // At 1020 ms it fires, once for the two turns.
    EXPECT_EQ(ticks.count, 3);
    // The loop must let go of ticks before it leaves the scope; loop, declared later, is destroyed
    // first in any case.
    EXPECT_EQ(loop.unregisterTimer(&ticks), Steinberg::kResultOk);
}

// Reads three channels in small blocks and compares them with one generator run here channel after
// channel: the second channel starts with draw 1001 and the third with draw 2001, however the
// reads are cut.
TEST(Vst3HostSignal, NoiseChannelsContinueOneGeneratorInAnyBlocks)
{
    constexpr size_t kFrames = 1000;
    vst3host::SignalSource noise;
    std::string error;
    ASSERT_TRUE(noise.open("noise:0.025:3:1000:-6", 40000, error)) << error;
    // 0.025 s at 40000 Hz.
    ASSERT_EQ(noise.frames(), kFrames);
    // One frame of spare room makes the last read fit: it starts at 924 and asks for 77 frames,
    // which ends at 1001.
    std::vector<std::vector<double>> got(3, std::vector<double>(kFrames + 1));
    for (size_t done = 0, n = 0; done < kFrames + 1; done += n)
    {
        double* at[3] = {got[0].data() + done, got[1].data() + done, got[2].data() + done};
        // 77 does not divide 1000, so twelve full reads reach 924, the next gives the remaining
        // 76, and the one after it returns 0 for the end.
        n = noise.read(at, 77);
        if (n == 0)
        {
            EXPECT_EQ(done, kFrames);
            break;
        }
    }
    // The state is set once, outside the channel loop, which is what makes the channels follow one
    // another in a single sequence.
    uint32_t x = 0x9E3779B9u;
    const double amplitude = std::pow(10.0, -6.0 / 20.0);
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < kFrames; ++i)
        {
            // The three steps of a 32-bit xorshift generator; the state stays nonzero as long as
            // it starts nonzero.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Maps the state to a value between -1 and 1: 2147483648 becomes 0. The operations
            // must match the source's to the last bit, as the comparison is exact.
            ASSERT_EQ(got[c][i], amplitude * (double(x) / 2147483648.0 - 1.0)) << c << ":" << i;
        }
}

// Ten minutes of stereo go through block by block: the output has every frame, the last one processed, and the
// process grows no more than for one second of the same.
TEST_F(Vst3HostCli, LongFileRendersInBoundedMemory)
{
    constexpr int kRate = 48000;
    const std::string input = path("long.wav");
    std::string error;
    vst3host::SignalSource noise;
    ASSERT_TRUE(noise.open("noise:600:2:1000:-6", kRate, error)) << error;
    vst3host::AudioWriter writer;
    ASSERT_TRUE(writer.open(input, kRate, 2, false, error)) << error;
    // The file is made in blocks of 65536 frames, so the test itself does not hold ten minutes of
    // audio either.
    std::vector<std::vector<double>> block(2, std::vector<double>(65536));
    double* at[2] = {block[0].data(), block[1].data()};
    double last[2] = {0, 0};
    for (size_t n; (n = noise.read(at, block[0].size())) > 0;)
    {
        ASSERT_TRUE(writer.write(at, n, error)) << error;
        // Remembers the last frame of each block, so the file's last frame is left at the end,
        // rounded to float as the file stores it.
        last[0] = float(block[0][n - 1]);
        last[1] = float(block[1][n - 1]);
    }
    ASSERT_TRUE(writer.finish(error)) << error;

    // Two child processes, one rendering a second and the other ten minutes; the difference leaves
    // out what the program needs just to run.
    long shortKb = 0, longKb = 0;
    ASSERT_EQ(runMeasured({"render", ULM_TEST_GAIN_BUNDLE, "--gen", "noise:1:2:1000:-6", path("short.wav"),
                           "--param", "Gain=-6"},
                          shortKb),
              0);
    ASSERT_EQ(runMeasured({"render", ULM_TEST_GAIN_BUNDLE, input, path("out.wav"), "--param", "Gain=-6"}, longKb), 0);
    // Ten minutes are 28.8 million frames of 8 bytes, about 220 MiB, so a host that kept the whole
    // input or output in memory would go far beyond the 16 MiB allowed here.
    EXPECT_LT(longKb - shortKb, 16 * 1024) << "1 s: " << shortKb << " KiB, 10 min: " << longKb << " KiB";
#ifndef ULM_SANITIZED_BUILD
    // An absolute limit of 64 MiB on top, applied only in a build without sanitizers.
    EXPECT_LT(longKb, 64 * 1024);
#endif

    vst3host::AudioReader out;
    ASSERT_TRUE(out.open(path("out.wav"), error)) << error;
    // The length that the header states; the loop below counts the frames that can really be read.
    EXPECT_EQ(out.frames(), int64_t(600) * kRate);
    size_t frames = 0;
    double outLast[2] = {0, 0};
    // Reuses the input's block buffers. The step adds n after the body, so it counts each block
    // once and outLast ends up holding the file's final frame.
    for (size_t n; (n = out.read(at, block[0].size())) > 0; frames += n)
        for (size_t c = 0; c < 2; ++c)
            outLast[c] = at[c][n - 1];
    EXPECT_EQ(frames, size_t(600) * kRate);
    const double gain = std::pow(10.0, -6.0 / 20.0);
    // The last frame must carry the gain, which shows that processing went on to the end and that
    // the tail is neither silence nor unprocessed input.
    for (size_t c = 0; c < 2; ++c)
        EXPECT_NEAR(outLast[c], last[c] * gain, 1e-6) << c;
}

// Saves the parameters of one render and loads them for another without naming them again. The
// state commands are then tried on good and bad files.
TEST_F(Vst3HostCli, SavedStateReproducesARender)
{
    const std::string input = path("in.flac");
    // A mono input at 44100 Hz, not the 48000 Hz used where no rate is given.
    render("--gen noise:0.1:1", input, "--rate 44100");
    // No --rate here, while the next render names 44100; both must come out alike.
    render(shellQuoted(input), path("first.wav"), "--param Gain=-7.5 --param Bypass=Off --save-state " +
                                                shellQuoted(path("s.state")));
    render(shellQuoted(input), path("again.wav"), "--rate 44100 --state " + shellQuoted(path("s.state")));
    EXPECT_TRUE(bytes(path("again.wav")) == bytes(path("first.wav")));
    render(shellQuoted(input), path("default.wav"), "");
    // The default render must differ, or equal files above would say nothing about the state.
    EXPECT_FALSE(bytes(path("default.wav")) == bytes(path("first.wav")));

    int status = -1;
    const std::string bundle = shellQuoted(ULM_TEST_GAIN_BUNDLE);
    std::string text = run("state save " + bundle + " " + shellQuoted(path("d.state")), status);
    EXPECT_EQ(status, 0) << text;
    // A state written by the render command is also taken by the state command.
    text = run("state load " + bundle + " " + shellQuoted(path("s.state")), status);
    EXPECT_EQ(status, 0) << text;
    std::ofstream(path("garbage.state")) << "not a state";
    text = run("state load " + bundle + " " + shellQuoted(path("garbage.state")), status);
    // Status 4 marks a state file that can be read but that the plug-in does not accept; a file
    // that cannot be read at all ends with 2.
    EXPECT_EQ(status, 4) << text;
    EXPECT_NE(text.find("refused the state"), std::string::npos) << text;
    // The last argument is the exit status expected: render stops with the same 4 as the state
    // command.
    render(shellQuoted(input), path("x.wav"), "--state " + shellQuoted(path("garbage.state")), 4);
}

// An argument a user can mend exits 2 with the reason in a user's words; a module that does not load exits 3.
TEST_F(Vst3HostCli, ErrorsAreClearWithTheirExitCodes)
{
    const std::string input = path("in.wav");
    // A short valid input, so the cases below fail for the reason they name and not for lack of an
    // input.
    render("--gen impulse:0.01", input, "");
    struct Case
    {
        std::string arguments;
        int status;
        // Searched for as a part of the output; a message ending in a newline also fixes where the
        // line ends.
        std::string message;
    };
    const std::string bundle = shellQuoted(ULM_TEST_GAIN_BUNDLE);
    const std::string in = shellQuoted(input), out = shellQuoted(path("o.wav"));
    // The cases cover wrong arguments, unreadable inputs and unwritable outputs, all with status
    // 2, and one module without an entry point, with status 3. A bundle that does not exist counts
    // as a wrong argument and gives 2.
    const std::vector<Case> cases = {
        {"render " + bundle + " " + shellQuoted(path("missing.wav")) + " " + out, 2,
         "cannot open " + path("missing.wav") + ": No such file or directory"},
        {"render " + bundle + " " + in + " " + out + " --param Volume=1", 2,
         "unknown parameter 'Volume'; the parameters are Gain (0), Bypass (1)\n"},
        {"render " + bundle + " " + in + " " + out + " --automate 9:0:1", 2,
         "unknown parameter '9'; the parameters are Gain (0), Bypass (1)\n"},
        {"render " + bundle + " " + in + " " + out + " --param Gain=loud", 2,
         "parameter 'Gain' does not take the value 'loud': it takes"},
        {"render " + bundle + " " + in + " " + out + " extra", 2, "unexpected argument 'extra'"},
        {"render " + bundle + " " + in + " " + out + " --state " + shellQuoted(path("missing.state")), 2,
         "cannot read the state file " + path("missing.state") + ": No such file or directory"},
        {"render " + bundle + " " + in + " " + shellQuoted(path("none/o.wav")), 2,
         "cannot write " + path("none/o.wav") + ": No such file or directory"},
        {"render " + bundle + " " + in + " " + out + " --save-state " + shellQuoted(path("none/s.state")), 2,
         "cannot write the state file " + path("none/s.state") + ": No such file or directory"},
        {"state save " + bundle + " " + shellQuoted(path("none/s.state")), 2,
         "cannot write the state file " + path("none/s.state") + ": No such file or directory"},
        {"info " + bundle + " extra", 2, "unexpected argument 'extra'"},
        {"info " + bundle + " --rate 44.1", 2, "--rate takes a whole number"},
        {"state save " + bundle + " " + shellQuoted(path("s.state")) + " extra", 2, "unexpected argument 'extra'"},
        {"render " + bundle + " " + shellQuoted(input) + " " + shellQuoted(path("o.wav")) + " --rate 96000", 2,
         "never resamples"},
        {"render " + bundle + " " + shellQuoted(input) + " " + shellQuoted(path("o.wav")) + " --block 0", 2, "--block"},
        {"render " + bundle + " " + shellQuoted(input) + " " + shellQuoted(path("o.mp3")), 2, ".wav or .flac"},
        {"render " + bundle + " --gen " + " sine:1:2:99999 " + shellQuoted(path("o.wav")), 2, "bad signal"},
        {"info " + shellQuoted(ULM_TEST_NO_ENTRY), 3, "no ModuleEntry"},
        {"info " + shellQuoted(path("Nothing.vst3")), 2,
         "vst3host: no such bundle: " + path("Nothing.vst3") + "\n"},
        {"state load " + bundle + " " + shellQuoted(path("missing.state")), 2,
         "cannot read the state file " + path("missing.state") + ": No such file or directory"},
        {"render " + bundle + " " + shellQuoted(input) + " " + shellQuoted(path("o.wav")) + " --program 1", 2,
         "has no program 1"},
        {"frobnicate", 2, "usage:"},
    };
    for (const Case& c : cases)
    {
        int status = -1;
        const std::string text = run(c.arguments, status);
        EXPECT_EQ(status, c.status) << c.arguments << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.arguments << "\n" << text;
    }
}

// Outputs go through files of the host's own making: a user's "<target>.tmp" survives commands that fail before
// and after their outputs were begun and commands that succeed, and none of the host's files stays behind.
TEST_F(Vst3HostCli, AUsersTemporaryFilesSurviveAndNoneOfTheHostsStay)
{
    std::ofstream(path("st.tmp")) << "the user's state";
    std::ofstream(path("out.wav.tmp")) << "the user's audio";
    std::ofstream(path("garbage.state")) << "not a state";
    // A bundle whose module does not load fails once the outputs were begun.
    const std::string bundle = shellQuoted(ULM_TEST_GAIN_BUNDLE), unloadable = shellQuoted(ULM_TEST_NO_ENTRY);
    // The targets are st and out.wav, so adding .tmp to either gives exactly the user's files made
    // above.
    const std::string st = shellQuoted(path("st")), out = shellQuoted(path("out.wav"));
    // What the folder holds after a failed command: the user's files and nothing more, not even an
    // unfinished output.
    const std::set<std::string> before = {"st.tmp", "out.wav.tmp", "garbage.state"};
    std::set<std::string> saved = before, rendered = before;
    saved.insert("st");
    rendered.insert({"st", "out.wav"});
    // The cases build on each other in one folder, so their order counts: the failing ones come
    // first, then the one that adds st, then the one that adds out.wav.
    const struct
    {
        std::string arguments;
        int status;
        // Refers to one of the three sets above, which must outlive the cases.
        const std::set<std::string>& files;
    } cases[] = {
        {"state save " + unloadable + " " + st, 3, before},
        {"render " + unloadable + " --gen sine:0.1 " + out, 3, before},
        {"render " + unloadable + " --gen sine:0.1 " + out + " --save-state " + st, 3, before},
        {"render " + bundle + " --gen sine:0.1 " + out + " --state " + shellQuoted(path("garbage.state")) +
             " --save-state " + st,
         4, before},
        {"state save " + bundle + " " + st, 0, saved},
        {"render " + bundle + " --gen sine:0.1 " + out + " --save-state " + st, 0, rendered},
    };
    for (const auto& c : cases)
    {
        int status = -1;
        const std::string text = run(c.arguments, status);
        EXPECT_EQ(status, c.status) << c.arguments << "\n" << text;
        // Lists the folder afresh after each command, so a leftover is pinned on the command that
        // made it.
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir))
            files.insert(entry.path().filename().string());
        // Compared as whole sets, so a missing output fails just like an extra file.
        EXPECT_EQ(files, c.files) << c.arguments;
        EXPECT_EQ(bytes(path("st.tmp")), "the user's state") << c.arguments;
        EXPECT_EQ(bytes(path("out.wav.tmp")), "the user's audio") << c.arguments;
    }
}

// Rendering over the input would destroy it: an output that is the input file by any name is refused and the
// input kept.
TEST_F(Vst3HostCli, AnOutputThatIsTheInputIsRefused)
{
    const std::string input = path("in.wav");
    render("--gen noise:0.05:2", input, "");
    const std::string before = bytes(input);
    // A symbolic link is another path that leads to the input.
    ASSERT_EQ(symlink(input.c_str(), path("link.wav").c_str()), 0);
    // A hard link is the same file under a second name, which no comparison of resolved paths
    // would show; it takes the file's identity to tell.
    ASSERT_EQ(link(input.c_str(), path("hard.wav").c_str()), 0);
    // The folder has to exist for sub/../in.wav to lead back to the input.
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    for (const std::string& output :
         {input, path("link.wav"), path("hard.wav"), path("sub/../in.wav"), m_dir + "//in.wav"})
    {
        // Expects status 2, as for other wrong arguments.
        const std::string text = render(shellQuoted(input), output, "", 2);
        // The message repeats the output just as the user wrote it, not in a resolved form.
        EXPECT_NE(text.find("the output " + output + " is the input file " + input), std::string::npos) << text;
        // Checked after every attempt, since an output opened too early would already have emptied
        // the input.
        EXPECT_TRUE(bytes(input) == before) << output;
    }
    // Another file beside it is written.
    render(shellQuoted(input), path("out.wav"), "");
}

// A FLAC output holds no sample beyond full scale: the host says per channel how many it clipped and their peak,
// and the render still succeeds; a float WAV keeps the values.
TEST_F(Vst3HostCli, ClippingOfAnIntegerOutputIsTold)
{
    const std::string input = path("in.wav");
    // A peak of -6 dBFS is about 0.501; the 12 dB added below multiply it by about 3.98 to 1.995,
    // or +6 dBFS.
    render("--gen sine:0.1:2:1000:-6", input, "");
    const std::string wavText = render(shellQuoted(input), path("hot.wav"), "--param Gain=12");
    EXPECT_EQ(wavText.find("clipped"), std::string::npos) << wavText;
    // The float file keeps the values beyond 1.0, so it serves as the measure of what the FLAC
    // render has to clip.
    const vst3host::AudioFile hot = read(path("hot.wav"));
    ASSERT_EQ(hot.channels.size(), 2u);
    EXPECT_GT(peakOf(hot), 1.9);
    const std::string text = render(shellQuoted(input), path("hot.flac"), "--param Gain=12");
    for (size_t c = 0; c < 2; ++c)
    {
        size_t beyond = 0;
        double peak = 0;
        // Counts what the host should report for this channel: samples strictly beyond 1.0 in
        // either direction, and the largest of them.
        for (double v : hot.channels[c])
            if (std::fabs(v) > 1.0)
                ++beyond, peak = std::max(peak, std::fabs(v));
        // A sine at twice full scale is beyond it for much of each period, so a low count would
        // mean that the gain was not applied.
        ASSERT_GT(beyond, 100u);
        char line[200];
        // The count must match exactly, so the host has to count every sample and keep the
        // channels apart.
        std::snprintf(line, sizeof line, "out %zu: %zu samples beyond full scale were clipped to 0 dBFS", c,
                      beyond);
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        // The peak is that before clipping, in dB to two places.
        std::snprintf(line, sizeof line, "(peak %.2f dBFS)", 20 * std::log10(peak));
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_LE(peakOf(read(path("hot.flac"))), 1.0);
    // Nothing beyond full scale, nothing told.
    EXPECT_EQ(render(shellQuoted(input), path("fine.flac"), "").find("clipped"), std::string::npos);
}

// A view of the editor command's size checks: fixed at 720x420, or resizable from 400x300 to 1600x1200 in
// steps of 10 pixels.
class SizedView : public Steinberg::IPlugView
{
public:
    // The flag picks between the two kinds of view for the object's whole life.
    explicit SizedView(bool resizable) : m_resizable(resizable) {}
    Steinberg::tresult PLUGIN_API canResize() override
    {
        return m_resizable ? Steinberg::kResultTrue : Steinberg::kResultFalse;
    }
    // Answers by rewriting the rectangle to the nearest size that the view takes. The caller
    // learns the limits by asking for sizes and comparing what comes back.
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* r) override
    {
        // Rounds to the nearest multiple of 10 by integer division and then clamps: 805 becomes
        // 810, 804 becomes 800, and 300 becomes 400 for the width.
        auto fit = [](int32_t v, int32_t lo, int32_t hi) { return std::clamp((v + 5) / 10 * 10, lo, hi); };
        *r = Steinberg::ViewRect(0, 0, fit(r->getWidth(), 400, 1600), fit(r->getHeight(), 300, 1200));
        return Steinberg::kResultTrue;
    }
    // The remaining methods are here only because the interface demands them; their 0 is the value
    // of kResultOk.
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString) override { return 0; }
    Steinberg::tresult PLUGIN_API attached(void*, Steinberg::FIDString) override { return 0; }
    Steinberg::tresult PLUGIN_API removed() override { return 0; }
    Steinberg::tresult PLUGIN_API onWheel(float) override { return 0; }
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16, Steinberg::int16, Steinberg::int16) override
    {
        return 0;
    }
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16, Steinberg::int16, Steinberg::int16) override
    {
        return 0;
    }
    // Leaves the rectangle untouched; the size check gets the current size as an argument of its
    // own.
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect*) override { return 0; }
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect*) override { return 0; }
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool) override { return 0; }
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame*) override { return 0; }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // The views are made on the stack, so the reference count is a constant and nothing is ever
    // deleted.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    bool m_resizable;
};

// "editor --size" names the limit it hits and the sizes the editor takes.
TEST(Vst3HostEditorSize, TheLimitHitIsNamedWithTheSizesTaken)
{
    struct Case
    {
        bool resizable;
        int32_t width, height;
        // An empty text means that the size is accepted.
        const char* refusal;
    };
    // The sizes sit on both sides of each rule: 300x300 fails by its width alone, 800x200 by its
    // height alone, and 2000x500 by a width above the maximum. 805x600 is within the limits but
    // off the 10 pixel grid, so the nearest size is offered.
    const Case cases[] = {
        {false, 720, 420, ""},
        {false, 100, 100, "the editor's size is fixed at 720x420: it cannot take 100x100"},
        {true, 800, 600, ""},
        {true, 300, 300, "the size 300x300 is below the editor's minimum; it takes sizes from 400x300 to 1600x1200"},
        {true, 800, 200, "the size 800x200 is below the editor's minimum; it takes sizes from 400x300 to 1600x1200"},
        {true, 2000, 500, "the size 2000x500 is above the editor's maximum; it takes sizes from 400x300 to 1600x1200"},
        {true, 805, 600,
         "the editor cannot take the size 805x600; the nearest it takes is 810x600 (sizes from 400x300 to "
         "1600x1200)"},
    };
    for (const Case& c : cases)
    {
        SizedView view(c.resizable);
        // The 720x420 rectangle stands for the editor's present size. The fixed view accepts only
        // that, and its refusal quotes it.
        EXPECT_EQ(vst3host::EditorSession::sizeRefusal(view, Steinberg::ViewRect(0, 0, 720, 420), c.width, c.height),
                  c.refusal)
            << c.width << "x" << c.height;
    }
}

// Looks for each piece of the listing on its own, so lines may be added or reordered, but the
// wording and number formats checked here must stay.
TEST_F(Vst3HostCli, InfoListsClassBusesAndParameters)
{
    int status = -1;
    const std::string text = run("info " + shellQuoted(ULM_TEST_GAIN_BUNDLE), status);
    EXPECT_EQ(status, 0) << text;
    // The defaults are normalized values from 0 to 1: 0.5 for the gain is its 0 dB. One step makes
    // the bypass a switch with two positions, which is why its default is also shown as the text
    // Off.
    for (const char* line : {"cid 5EA7C0DE7E579A110B1D000100000017 category \"Audio Module Class\" name \"Test Gain\"",
                             "bus: audio in 0 \"Audio In\" channels 2 main",
                             "parameter: id 0 title \"Gain\" units \"dB\" steps 0 default 0.500000",
                             "parameter: id 1 title \"Bypass\" units \"\" steps 1 default 0.000000 (\"Off\")",
                             "flags automate,bypass", "latency: 0 samples at 44100 Hz",
                             "tail: 0 samples at 44100 Hz"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

} // namespace
} // namespace ulm::test

// The command-line host's outputs whatever the shell made of its standard streams: an output that is the
// standard output or error, one opened without truncation, one named by a descriptor, a closed stream, a
// descriptor of a deleted file.
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>

#include "vst3host_files_fixture.h"

namespace ulm::test {
namespace {

class Vst3HostStreams : public Vst3HostFiles
{
protected:
    // A bash script run in the scratch folder, with H the host, B the bundle, G a loud test signal and P a value
    // beyond its parameter's range (so that every render warns: the value, and the FLAC's clipped samples); its
    // status.
    int script(const std::string& command) const
    {
        std::ofstream(path("run.sh")) << "set -o pipefail\ncd " << shellQuoted(m_dir) << "\nH=" << shellQuoted(ULM_VST3HOST)
                                      << "\nB=" << bundle() << "\nG='--gen sine:0.1:2:1000:0'\nP='--param 0=99'\n"
                                      << command << "\n";
        int status = -1;
        runCommand("bash " + q("run.sh"), &status);
        return status;
    }
    std::string old(const std::string& name, size_t size = 100000) const
    {
        std::ofstream(path(name), std::ios::binary) << std::string(size, 'x');
        return bytes(path(name));
    }
};

// Whatever the shell did with the standard streams, an output holds its audio or state alone, as a direct render
// into a file writes it: where the standard error is that output too (2>&1), no warning enters it; a file the
// shell opened without truncating it (1<>) ends where the output does; and audio named by a descriptor takes its
// format from the name the descriptor leads to (FLAC into a pipe).
TEST_F(Vst3HostStreams, AnOutputHoldsItsAudioOrStateAloneWhateverTheShellMadeOfTheStreams)
{
    ASSERT_EQ(script("\"$H\" render \"$B\" $G d.wav $P && \"$H\" render \"$B\" $G d.flac $P && "
                     "\"$H\" state save \"$B\" d.state"),
              0);
    ASSERT_EQ(symlink("/dev/stdout", path("so.flac").c_str()), 0);
    const std::string render = "\"$H\" render \"$B\" $G ";
    const struct
    {
        std::string command, got, like;
        // Whether got must hold like's bytes, or (a FLAC written into a pipe) its samples.
        bool sameBytes;
    } cases[] = {
        {render + "o.wav $P > o.wav 2>&1", "o.wav", "d.wav", true},
        {render + "so.flac $P > o.flac 2>&1", "o.flac", "d.flac", true},
        {render + "so.flac $P 2>&1 | cat > o.flac", "o.flac", "d.flac", false},
        {render + "/dev/stderr $P 2>&1 >/dev/null | cat > o.flac", "o.flac", "d.flac", false},
        {"head -c 100000 /dev/zero > s.bin; \"$H\" state save \"$B\" s.bin 1<>s.bin 2>err.txt", "s.bin", "d.state",
         true},
        {"head -c 100000 /dev/zero > o.flac; " + render + "so.flac $P 1<>o.flac 2>err.txt", "o.flac", "d.flac", true},
        {"head -c 100000 /dev/zero > o.wav; " + render + "/dev/stdout $P 1<>o.wav 2>err.txt", "o.wav", "d.wav", true},
        {render + "/dev/stdout $P > o.wav 2>err.txt", "o.wav", "d.wav", true},
        {render + "/dev/fd/1 $P > o.flac 2>err.txt", "o.flac", "d.flac", true},
        {render + "/dev/stdout $P 2>err.txt | cat > o.flac", "o.flac", "d.flac", false},
        {render + "/proc/self/fd/1 $P 2>err.txt | cat > o.flac", "o.flac", "d.flac", false},
        {render + ">(cat > o.flac) $P 2>err.txt; s=$?; wait $!; exit $s", "o.flac", "d.flac", false},
        // sox without -t guesses the format from its first read.
        {render + "/dev/stdout $P 2>err.txt | sox - o.wav", "o.wav", "d.flac", false},
    };
    for (const auto& c : cases)
    {
        for (const std::string name : {"o.wav", "o.flac", "s.bin", "err.txt"})
            std::filesystem::remove(path(name));
        EXPECT_EQ(script(c.command), 0) << c.command << "\n" << bytes(path("err.txt")) << bytes(path(c.got));
        const std::string got = bytes(path(c.got));
        EXPECT_EQ(got.find("vst3host"), std::string::npos) << c.command;
        if (c.sameBytes)
            EXPECT_TRUE(got == bytes(path(c.like))) << c.command << ": " << got.size() << " bytes";
        else
            EXPECT_EQ(read(path(c.got)).channels, read(path(c.like)).channels) << c.command;
    }
}

// An output the host cannot write as named is refused, the old outputs kept: one that leads to a standard stream
// closed at start (to the /dev/null put in its place) as a closed standard output is (4); a descriptor of a file
// deleted since, whose link's text names no file or another one; a descriptor not open; audio into a terminal;
// a name that chooses no format. Nothing is made beside them.
TEST_F(Vst3HostStreams, AnOutputThatCannotBeWrittenAsNamedIsRefusedAndReplacesNothing)
{
    ASSERT_EQ(symlink("/dev/stderr", path("e.wav").c_str()), 0);
    const std::string render = "\"$H\" render \"$B\" $G ";
    const struct
    {
        std::string command;
        int status;
        std::string said;
    } cases[] = {
        {render + "e.wav --save-state s.bin 2>&- >out.txt", 4, ""},
        {render + "/dev/stdout --save-state s.bin >&- 2>err.txt", 4, "it is a standard stream that was closed"},
        {"\"$H\" state save \"$B\" /dev/fd/0 0<&- 2>err.txt", 4,
         "cannot write the state file /dev/fd/0: it is a standard stream that was closed"},
        {"exec 3>del.bin; rm del.bin; \"$H\" state save \"$B\" /dev/fd/3 2>err.txt", 2,
         "/dev/fd/3: it is a descriptor of a file that no name leads to (deleted since)"},
        {"exec 3>a.bin; rm a.bin; echo other > a.bin; \"$H\" state save \"$B\" /dev/fd/3 2>err.txt; "
         "s=$?; [ \"$(cat a.bin)\" = other ] || s=9; rm a.bin; exit $s",
         2, "no name leads to"},
        {render + "/dev/fd/7 --save-state s.bin 7>&- 2>err.txt", 2,
         "cannot write /dev/fd/7: it is a descriptor that is not open\n"},
        {"\"$H\" state save \"$B\" /proc/self/fd/7 7>&- 2>err.txt", 2,
         "cannot write the state file /proc/self/fd/7: it is a descriptor that is not open\n"},
        {"script -qec \"'$H' render '$B' $G /dev/stdout\" /dev/null > err.txt", 2,
         "cannot write /dev/stdout: it is a terminal, which audio is not written to"},
        {render + "o.raw 2>err.txt", 2, "o.raw: its name chooses the format, .wav or .flac; a name without either"},
    };
    for (const auto& c : cases)
    {
        const std::string state = old("s.bin");
        std::filesystem::remove(path("err.txt"));
        EXPECT_EQ(script(c.command), c.status) << c.command << "\n" << bytes(path("err.txt"));
        EXPECT_NE(bytes(path("err.txt")).find(c.said), std::string::npos) << c.command << "\n" << bytes(path("err.txt"));
        EXPECT_TRUE(bytes(path("s.bin")) == state) << c.command;
        std::filesystem::remove(path("out.txt"));
        std::filesystem::remove(path("err.txt"));
        EXPECT_EQ(files(), (std::set<std::string>{"e.wav", "s.bin", "run.sh"})) << c.command;
    }
}

// An output named by a descriptor is judged by the name of the file the descriptor leads to, audio and pictures
// alike: a picture goes into a file whose name ends in .png (here up to the editor's missing display), and a
// refusal names the file it judged. A pipe is no picture's place, in words of its own.
TEST_F(Vst3HostStreams, AnOutputNamedByADescriptorTakesTheNameItLeadsTo)
{
    const std::string editor = "env -u DISPLAY \"$H\" editor \"$B\" --frames 1 --screenshot /dev/stdout";
    const Answer cases[] = {
        {"\"$H\" render \"$B\" $G /dev/stdout > out.raw 2>err.txt", 2,
         "cannot write /dev/stdout (which leads to " + path("out.raw") + "): its name chooses the format"},
        {editor + " > shot.png 2>err.txt", 4, "DISPLAY is not set"},
        {editor + " > shot.txt 2>err.txt", 2,
         "cannot write the screenshot /dev/stdout (which leads to " + path("shot.txt") + "): it is written as PNG"},
        {editor + " 2>err.txt | cat", 2,
         "cannot write the screenshot /dev/stdout: it is not a file (a pipe or device)"},
    };
    for (const auto& c : cases)
    {
        const int status = script(c.arguments);
        const std::string said = bytes(path("err.txt"));
        EXPECT_EQ(status, c.status) << c.arguments << "\n" << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << c.arguments << "\n" << said;
    }
}

// A socket as the standard output is refused in words of a socket: a pipe or device there is written into.
TEST_F(Vst3HostStreams, ASocketAsTheStandardOutputIsRefusedAsASocket)
{
    int ends[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const pid_t pid = spawnHost({"state", "save", ULM_TEST_GAIN_BUNDLE, "/dev/stdout"}, ends[1]);
    int code = 0;
    ASSERT_EQ(waitpid(pid, &code, 0), pid);
    ::close(ends[0]);
    ::close(ends[1]);
    const std::string said = bytes(path("err.txt"));
    EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 2) << said;
    EXPECT_NE(said.find("cannot write the state file /dev/stdout: it is a socket"), std::string::npos) << said;
    EXPECT_EQ(said.find("pipe or device"), std::string::npos) << said;
}

// A reader that leaves a FLAC on the standard output fails the run naming that output, and the run says what it
// leaves of the others: the state it was to save was not written (the old one kept).
TEST_F(Vst3HostStreams, AReaderThatLeavesIsSaidOfItsOutput)
{
    ASSERT_EQ(symlink("/dev/stdout", path("so.flac").c_str()), 0);
    const std::string state = old("st.bin", 5);
    EXPECT_EQ(script("\"$H\" render \"$B\" --gen sine:5:2 so.flac --save-state st.bin 2>err.txt | head -c 100 >/dev/null"),
              4);
    const std::string said = bytes(path("err.txt"));
    EXPECT_NE(said.find("vst3host: writing so.flac failed: Broken pipe"), std::string::npos) << said;
    EXPECT_NE(said.find("vst3host: st.bin was not written\n"), std::string::npos) << said;
    EXPECT_TRUE(bytes(path("st.bin")) == state);
}

// A FLAC into a pipe goes out in whole blocks, never in the pieces of a few bytes the encoder hands over: the
// first holds the stream's header and at least its first frame (sox without -t guesses the format from its first
// read, and fails on the header's first four bytes alone). The host's standard output here is a pipe in packet
// mode, read from before the render starts: each read takes what one write gave, a page at a time, so the writes
// are seen as the host made them, however the reader is timed.
TEST_F(Vst3HostStreams, AFlacIntoAPipeGoesOutInWholeBlocks)
{
    constexpr size_t kPage = PIPE_BUF, kBlock = 65536; // a packet's most; the block the host gathers
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_DIRECT | O_CLOEXEC), 0);
    const pid_t pid = spawnHost({"render", ULM_TEST_GAIN_BUNDLE, "--gen", "sine:4:2", "/dev/stdout"}, ends[1]);
    ::close(ends[1]);
    // A write ends with a packet shorter than a page (or one of exactly whole pages, with the next write).
    std::vector<std::string> writes(1);
    std::vector<char> buffer(kBlock);
    for (;;)
    {
        pollfd p{ends[0], POLLIN, 0};
        if (::poll(&p, 1, 60000) != 1)
        {
            ADD_FAILURE() << "the render gave no end within 60 s";
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(ends[0], buffer.data(), buffer.size());
        if (n <= 0)
            break;
        writes.back().append(buffer.data(), size_t(n));
        if (size_t(n) < kPage)
            writes.emplace_back();
    }
    ::close(ends[0]);
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << bytes(path("err.txt"));
    if (writes.back().empty())
        writes.pop_back();
    ASSERT_FALSE(writes.empty());
    std::string sizes;
    size_t small = 0;
    for (size_t i = 0; i < writes.size(); ++i)
    {
        sizes += " " + std::to_string(writes[i].size());
        small += i + 1 < writes.size() && writes[i].size() < kBlock;
    }
    EXPECT_GT(writes.size(), 2u) << "writes:" << sizes;
    EXPECT_EQ(small, 0u) << "writes:" << sizes;
    std::ofstream(path("first.flac"), std::ios::binary) << writes.front();
    std::string error;
    vst3host::AudioReader first;
    ASSERT_TRUE(first.open(path("first.flac"), error)) << error << " (writes:" << sizes << ")";
    std::vector<double> left(48000), right(48000);
    double* into[] = {left.data(), right.data()};
    EXPECT_GT(first.read(into, left.size()), 0u) << "writes:" << sizes;
}

} // namespace
} // namespace ulm::test

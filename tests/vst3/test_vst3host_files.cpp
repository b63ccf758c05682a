// The command-line host with the user's files: no output over an input or another output, pipes, devices and
// links written as they are, state files bounded, no temporary file left by a signal or a moved folder (and any
// that a second failure leaves said), outputs replaced whole on a file system without renameat2's flags, closed
// standard streams kept out of the outputs, and a bad path told before any work. Its inputs are in
// test_vst3host_inputs.cpp.
#include "vst3host_files_fixture.h"

#include <poll.h>

#include <map>

namespace ulm::test {
namespace {

// A stop signal that was ignored when the host started (nohup, a job started with & from a script) stays
// ignored: the host waiting for a pipe's reader runs on through it and renders once one comes. One not ignored
// still ends it.
TEST_F(Vst3HostFiles, SignalsIgnoredAtStartStayIgnored)
{
    ASSERT_EQ(mkfifo(path("pipe.flac").c_str(), 0600), 0);
    const struct
    {
        int sig;
        bool ignored;
    } cases[] = {{SIGHUP, true}, {SIGINT, true}, {SIGTERM, true}, {SIGHUP, false}};
    for (const auto& c : cases)
    {
        const std::string trap = c.ignored ? "trap '' " + std::to_string(c.sig) + "; " : "";
        const pid_t pid = spawnShell(trap + "exec " + shellQuoted(ULM_VST3HOST) + " render " + bundle() +
                                     " --gen sine:0.1:2 " + q("pipe.flac") + " 2>" + q("err.txt"));
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(errorsSay("waiting for a reader of the pipe")) << bytes(path("err.txt"));
        kill(pid, c.sig);
        // The host either took the signal or still waits: a reader tells which.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int status = 0;
        if (c.ignored)
            runCommand("timeout 60 cat " + q("pipe.flac") + " > " + q("got.flac"));
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.ignored)
        {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.sig << " " << status;
            EXPECT_EQ(bytes(path("got.flac")).substr(0, 4), "fLaC") << c.sig;
        }
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.sig << " " << status;
        std::filesystem::remove(path("got.flac"));
        std::filesystem::remove(path("err.txt"));
    }
}

// So it does while the outputs are renamed, where a stop is held off until the set is settled: an ignored one that
// comes while a rename stalls (a slow file server) is dropped, never taken up as a stop once the rename is done,
// by demogen (whose one thread holds the stops off) as by the host. Both replace their output and exit 0.
TEST_F(Vst3HostFiles, SignalsIgnoredAtStartStayIgnoredWhileOutputsAreRenamed)
{
    const std::string host = " render " + bundle() + " --gen sine:0.1:2";
    const struct
    {
        std::string program, arguments;
        int sig;
    } cases[] = {{ULM_DEMOGEN, "", SIGHUP}, {ULM_DEMOGEN, "", SIGINT}, {ULM_DEMOGEN, "", SIGTERM},
                 {ULM_VST3HOST, host, SIGHUP}};
    // All at once, each in a folder of its own.
    std::vector<pid_t> pids;
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        const std::string dir = "run" + std::to_string(k);
        std::filesystem::create_directory(path(dir));
        std::ofstream(path(dir + "/out.wav")) << "old audio";
        pids.push_back(spawnShell("trap '' " + std::to_string(cases[k].sig) + "; exec " +
                                  underShim("ULM_SHIM_STALL=out.wav:3000", cases[k].program) + cases[k].arguments +
                                  " " + q(dir + "/out.wav") + " 2>" + q(dir + "/err.txt")));
    }
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        EXPECT_TRUE(errorsSay("rename shim: stalling on out.wav", "run" + std::to_string(k) + "/err.txt")) << k;
        kill(pids[k], cases[k].sig);
    }
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        const std::string dir = "run" + std::to_string(k), what = cases[k].program + " " + std::to_string(cases[k].sig);
        int status = 0;
        ASSERT_EQ(waitpid(pids[k], &status, 0), pids[k]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << " " << status;
        EXPECT_EQ(read(path(dir + "/out.wav")).channels.size(), 2u) << what;
        EXPECT_EQ(files(dir), (std::set<std::string>{"out.wav", "err.txt"})) << what;
    }
}

// A full file system is said as such: the header of a file that could not be written is a failed write (4), not
// a pipe or a bad argument, and no temporary file stays. The file system is a tiny one of the test's own.
TEST_F(Vst3HostFiles, AFullFileSystemIsSaidAsSuch)
{
    std::filesystem::create_directory(path("full"));
    int status = -1;
    runCommand("mount -t tmpfs -o size=4k tmpfs " + q("full") + " 2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    runCommand("head -c 65536 /dev/zero > " + q("full/filler") + " 2>/dev/null");
    for (const std::string name : {"o.wav", "o.flac"})
    {
        const std::string text = render("--gen sine:0.1:2", path("full/" + name), "", 4);
        EXPECT_NE(text.find("writing " + path("full/" + name) + " failed: No space left on device\n"),
                  std::string::npos) << text;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("full")), {}), 1);
    runCommand("umount " + q("full"));
}

// A render stopped while a pipe's reader already took part of it says so: written in part, not "not written".
TEST_F(Vst3HostFiles, AStoppedRenderIntoAPipeSaysItWasWrittenInPart)
{
    ASSERT_EQ(mkfifo(path("pipe.flac").c_str(), 0600), 0);
    const pid_t pid = spawnHost({"render", ULM_TEST_GAIN_BUNDLE, "--gen", "noise:3600:2", path("pipe.flac")});
    ASSERT_GT(pid, 0);
    const pid_t reader = spawnShell("exec cat " + q("pipe.flac") + " > " + q("got.flac"));
    bool got = false;
    for (int tries = 0; tries < 3000 && !got; ++tries)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::error_code error;
        got = std::filesystem::file_size(path("got.flac"), error) > (1u << 16) && !error;
    }
    EXPECT_TRUE(got);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(waitpid(reader, nullptr, 0), reader);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << "\n" << bytes(path("err.txt"));
    EXPECT_NE(bytes(path("err.txt")).find("stopped by a signal: " + path("pipe.flac") + " was written only in part\n"),
              std::string::npos)
        << bytes(path("err.txt"));
}

// A module is named as a user names a file: without a folder in its own folder, "." inside its bundle. Anything
// else that is there is told to be no bundle, never "No such file" (and a pipe never hangs the loader).
TEST_F(Vst3HostFiles, AModuleIsFoundByAnyNameAndANonBundleIsSaidToBeOne)
{
    std::ofstream(path("notes.txt")) << "not a module";
    std::filesystem::create_directory(path("Empty.vst3"));
    ASSERT_EQ(mkfifo(path("pipe.so").c_str(), 0600), 0);
    const std::string bundleDir = ULM_TEST_GAIN_BUNDLE, moduleDir = bundleDir + "/Contents/x86_64-linux";
    const struct
    {
        std::string folder, name;
        int status;
        std::string message;
    } cases[] = {
        {moduleDir, "Test Gain.so", 0, "class 0: cid"},
        {bundleDir, ".", 0, "class 0: cid"},
        {bundleDir + "/Contents", "..", 0, "class 0: cid"},
        {m_dir, "notes.txt", 3,
         "notes.txt is not a VST3 bundle (a .vst3 folder) or module (the .so file in a bundle's Contents/x86_64-linux)"},
        {m_dir, path("pipe.so"), 3, path("pipe.so") + " is not a VST3 bundle"},
        {m_dir, "Empty.vst3", 3, "Empty.vst3 is not a VST3 bundle: it holds no Contents/x86_64-linux/Empty.so"},
    };
    for (const auto& c : cases)
    {
        int status = -1;
        const std::string text = runCommand("cd " + shellQuoted(c.folder) + " && timeout 20 " +
                                                shellQuoted(ULM_VST3HOST) + " info " + shellQuoted(c.name) + " 2>&1",
                                            &status);
        EXPECT_EQ(status, c.status) << c.name << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.name << "\n" << text;
        EXPECT_EQ(text.find("No such file"), std::string::npos) << c.name << "\n" << text;
    }
}

// The command line as a user types it: options anywhere among the files, help and version asked for, what is
// missing named, the block sizes chosen one way, an automation point's sample and value each blamed for
// themselves, and the time said to be the plug-in's.
TEST_F(Vst3HostFiles, TheCommandLineAnswersWhatWasTyped)
{
    render("--gen sine:0.1:2", path("in.wav"), "");
    const std::string r = "render " + bundle() + " ";
    const struct
    {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {r + "--block 256 " + q("in.wav") + " --align " + q("o.wav"), 0, "out 1: peak"},
        {"render --block 64 " + bundle() + " --gen sine:0.1:2 " + q("o.wav"), 0, "out 1: peak"},
        {r + q("in.wav") + " " + q("o.wav"), 0,
         "ns/frame in the plug-in's processing (reading and writing the files not counted)\n"},
        {r + q("in.wav"), 2, "render needs an output file (.wav or .flac) after the input " + path("in.wav") + "\n"},
        {r + "--gen sine:0.1", 2, "render needs an output file (.wav or .flac) after --gen sine:0.1\n"},
        {"render", 2, "render needs a bundle, an input (a file or --gen SIGNAL) and an output file\n"},
        {"--version", 0, "vst3host " + std::string(ULM_PROJECT_VERSION) + "\n"},
        {"info --help", 0, "usage: vst3host info <bundle>"},
        {"render --help", 0, "usage: vst3host info <bundle>"},
        {"state save", 2, "state takes save or load, a bundle and a state file\n"},
        {r + q("in.wav") + " " + q("o.wav") + " --block 256 --variable", 2,
         "--block and --variable both choose the block sizes: give one of them\n"},
        {r + q("in.wav") + " " + q("o.wav") + " --automate Gain:-5:0.5", 2,
         "--automate Gain:-5:0.5: the sample '-5' is not a whole number from 0 to 9223372036854775807\n"},
        {r + q("in.wav") + " " + q("o.wav") + " --automate Gain:18446744073709551616:0.5", 2,
         "the sample '18446744073709551616' is not a whole number"},
        {r + q("in.wav") + " " + q("o.wav") + " --automate Gain:10:1.5", 2,
         "--automate Gain:10:1.5: the value '1.5' is not a normalised value from 0 to 1\n"},
        {r + q("in.wav") + " " + q("o.wav") + " " + q("extra.wav"), 2, "unexpected argument '" + path("extra.wav")},
    };
    for (const auto& c : cases)
    {
        int status = -1;
        const std::string text = run(c.arguments, status);
        EXPECT_EQ(status, c.status) << c.arguments << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.arguments << "\n" << text;
    }
}

// Options come before, between or after the files for every command, and one that takes one value is given
// once: a second is refused with its name, never taken over the first. A picture is a .png: one named otherwise
// is refused with the format it would be written in. (Without a display, an editor taken up to it ends with 4.)
TEST_F(Vst3HostFiles, OptionsComeAnywhereAndOnce)
{
    std::ofstream(path("capture.txt")) << "capture " << path("c.jpg") << "\n";
    std::ofstream(path("s.state")) << "state";
    const std::string b = bundle(), noX = "env -u DISPLAY " + shellQuoted(ULM_VST3HOST) + " editor ";
    const std::string r = "render " + b + " --gen sine:0.1 " + q("o.wav") + " ";
    const std::vector<Answer> cases = {
        {"info --rate 48000 " + b, 0, "latency: 0 samples at 48000 Hz\n"},
        {"info --rate 48000", 2, "info needs a bundle"},
        {"info " + b + " " + b, 2, "unexpected argument '" + std::string(ULM_TEST_GAIN_BUNDLE) + "'"},
        {"info --rate 48000 " + b + " --rate 96000", 2, "--rate given twice"},
        {noX + "--frames 2 " + b, 4, "DISPLAY is not set"},
        {noX + "--audio --scale 1 " + b + " --frames 2 --screenshot " + q("shot.PNG"), 4, "DISPLAY is not set"},
        {noX + "--inactive " + b + " --frames 2", 4, "DISPLAY is not set"},
        {"editor --inactive " + b + " --audio", 2, "--inactive never activates the plug-in, which --audio needs"},
        {"editor " + b + " --monkey 1:5 --inactive", 2,
         "--inactive never activates the plug-in, which --monkey needs"},
        {"editor --frames 2 " + b + " --frames 3", 2, "--frames given twice"},
        {"editor " + b + " --screenshot " + q("a.png") + " --screenshot " + q("b.png"), 2, "--screenshot given twice"},
        {"editor " + b + " --scale 1 --scale 2", 2, "--scale given twice"},
        {"editor " + b + " --screenshot " + q("s.jpg"), 2,
         "cannot write the screenshot " + path("s.jpg") + ": it is written as PNG"},
        {"editor " + b + " --script " + q("capture.txt"), 2,
         "cannot write the capture " + path("c.jpg") + ": it is written as PNG"},
        {"editor " + b + " " + b, 2, "unexpected argument '" + std::string(ULM_TEST_GAIN_BUNDLE) + "'"},
        {r + "--save-state " + q("a.bin") + " --save-state " + q("b.bin"), 2, "--save-state given twice"},
        {r + "--state " + q("s.state") + " --state " + q("s.state"), 2, "--state given twice"},
        {r + "--block 64 --block 128", 2, "--block given twice"},
        {r + "--rate 48000 --rate 44100", 2, "--rate given twice"},
        {r + "--sample-size 64 --sample-size 32", 2, "--sample-size given twice"},
        {r + "--program 0 --program 0", 2, "--program given twice"},
        {r + "--gen sine:0.2", 2, "--gen given twice"},
    };
    expectAnswers(cases);
    EXPECT_EQ(files(), (std::set<std::string>{"capture.txt", "s.state"}));
}

// --help or -h anywhere among a command's arguments prints the usage and nothing else, exit 0: nothing is
// checked, read, made or replaced first, whatever the rest says. One given as the value of an option that takes
// one is that value, as any other text would be.
TEST_F(Vst3HostFiles, HelpAnywhereAmongACommandsArgumentsPrintsTheUsageAlone)
{
    std::ofstream(path("s.state")) << "old state";
    const std::string b = bundle(), out = " " + q("out.wav");
    const std::string gen = "render " + b + " --gen sine:0.1:2" + out;
    for (const std::string& arguments : {
             "info " + b + " --help",
             "info --rate 48000 " + b + " -h",
             "info " + q("none.vst3") + " --rate 0 --help",
             "render " + b + " " + q("none.wav") + out + " --help",
             "render " + b + " -h " + q("none.wav") + out,
             "render --help" + out,
             gen + " --save-state " + q("s.state") + " --block 0 -h",
             gen + " --save-state " + q("new.state") + " --param Gain=nothing --help",
             "state save " + b + " " + q("s.state") + " --help",
             "state save " + b + " -h " + q("s.state"),
             "state load " + b + " " + q("none.state") + " -h",
             "editor " + b + " --screenshot " + q("shot.png") + " --help",
             "editor " + b + " --monkey 1:5 --monkey-shots " + q("shots") + " --monkey-dump " + q("m.txt") + " -h",
             "editor --inactive --audio " + b + " --help",
         })
    {
        int status = -1;
        const std::string text = run(arguments, status);
        EXPECT_EQ(status, 0) << arguments << "\n" << text;
        EXPECT_EQ(text.rfind("usage: vst3host info <bundle>", 0), 0u) << arguments << "\n" << text;
        EXPECT_EQ(text.find("vst3host:"), std::string::npos) << arguments << "\n" << text;
        EXPECT_EQ(files(), std::set<std::string>{"s.state"}) << arguments;
        EXPECT_EQ(bytes(path("s.state")), "old state") << arguments;
    }
    const std::string here = "env -C " + shellQuoted(m_dir) + " " + shellQuoted(ULM_VST3HOST) + " ";
    expectAnswers({
        {"info " + b + " --rate --help", 2, "--rate takes a whole number of Hz"},
        {gen + " --param --help", 2, "--param takes ID|TITLE=VALUE, not --help\n"},
        {here + "render " + b + " --gen sine:0.1:2 --state --help out.wav", 2,
         "cannot read the state file --help: No such file or directory\n"},
        {here + "editor " + b + " --script --help", 2, "cannot read the script --help"},
        {here + "render " + b + " --gen sine:0.1:2 out.wav --save-state --help", 0, "out 1: peak"},
    });
    EXPECT_EQ(files(), (std::set<std::string>{"s.state", "out.wav", "--help"}));
}

// Every file the host writes is checked against every file it reads and every other file it writes, before
// any work: the input (by any name) and the audio just rendered are never replaced by a state.
TEST_F(Vst3HostFiles, NoOutputLandsOnAnInputOrAnotherOutput)
{
    render("--gen noise:0.05:2", path("in.wav"), "");
    const std::string audio = bytes(path("in.wav"));
    ASSERT_EQ(symlink(path("in.wav").c_str(), path("link.wav").c_str()), 0);
    std::ofstream(path("s.state")) << "a state";
    std::ofstream(path("script.txt")) << "wait 1\n";
    const std::string in = q("in.wav"), out = q("out.wav"), gain = "render " + bundle() + " ";
    const std::string editor = "editor " + bundle() + " --frames 1 ";
    const struct
    {
        std::string arguments, message;
    } cases[] = {
        {gain + in + " " + out + " --save-state " + in,
         "the state file to save " + path("in.wav") + " is the input file " + path("in.wav")},
        {gain + in + " " + out + " --save-state " + q("link.wav"),
         "the state file to save " + path("link.wav") + " is the input file " + path("in.wav")},
        {gain + in + " " + out + " --save-state " + out,
         "the state file to save " + path("out.wav") + " is the output " + path("out.wav")},
        {gain + in + " " + out + " --state " + q("s.state") + " --save-state " + q("s.state"),
         "is the state file " + path("s.state")},
        {gain + "--gen sine:0.1 " + q("s.wav") + " --save-state " + q("./s.wav"), "is the output " + path("s.wav")},
        {editor + "--script " + q("script.txt") + " --screenshot " + q("script.txt"),
         "the screenshot " + path("script.txt") + " is the script"},
        {editor + "--screenshot " + q("a.png") + " --monkey 1:1 --monkey-dump " + q("sub/../a.png"),
         "is the screenshot " + path("a.png")},
    };
    std::filesystem::create_directory(path("sub"));
    for (const auto& c : cases)
    {
        int status = -1;
        const std::string text = run(c.arguments, status);
        EXPECT_EQ(status, 2) << c.arguments << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.arguments << "\n" << text;
        EXPECT_TRUE(bytes(path("in.wav")) == audio);
        EXPECT_EQ(bytes(path("s.state")), "a state");
        EXPECT_EQ(bytes(path("script.txt")), "wait 1\n");
        EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
        EXPECT_FALSE(std::filesystem::exists(path("a.png")));
    }
    EXPECT_EQ(typeOf("link.wav"), S_IFLNK);
    // A capture a script names is an output too.
    std::ofstream(path("shots.txt")) << "capture " << path("shot.png") << "\n";
    int status = -1;
    const std::string text =
        run(editor + "--script " + q("shots.txt") + " --screenshot " + q("shot.png"), status);
    EXPECT_EQ(status, 2) << text;
    EXPECT_NE(text.find("the capture " + path("shot.png") + " is the screenshot"), std::string::npos) << text;
}

// A FLAC written into a pipe is one whole stream: its frames are those of the same render into a file and nothing
// follows the last (a file's header is completed at its end; a pipe's reader has taken that header long before).
// Saved to a file it reads back as the file does, its length unknown and no early end.
TEST_F(Vst3HostFiles, AFlacIntoAPipeIsOneWholeStream)
{
    ASSERT_EQ(mkfifo(path("pipe.flac").c_str(), 0600), 0);
    int status = -1;
    const std::string text =
        runReading("pipe.flac", "got.flac", "render " + bundle() + " --gen noise:0.5:2 " + q("pipe.flac"), status);
    ASSERT_EQ(status, 0) << text;
    render("--gen noise:0.5:2", path("file.flac"), "");
    // Past the metadata blocks (4-byte heads, the last one flagged), the frames.
    auto frames = [](const std::string& s) {
        size_t at = 4;
        for (bool last = false; !last && at + 4 <= s.size();)
        {
            last = (s[at] & 0x80) != 0;
            at += 4 + (size_t(uint8_t(s[at + 1])) << 16 | size_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]));
        }
        return s.substr(std::min(at, s.size()));
    };
    const std::string piped = bytes(path("got.flac")), file = bytes(path("file.flac"));
    EXPECT_EQ(piped.substr(0, 4), "fLaC");
    EXPECT_EQ(piped.size(), file.size());
    EXPECT_TRUE(frames(piped) == frames(file)) << frames(piped).size() << " bytes of frames, not "
                                               << frames(file).size();
    EXPECT_EQ(read(path("got.flac")).channels, read(path("file.flac")).channels);
    const std::string again = render(q("got.flac"), path("again.wav"), "");
    EXPECT_EQ(again.find("ended early"), std::string::npos) << again;
    // The stream's MD5 sum is unset, as a writer that cannot go back leaves it: only the decoding is judged.
    if (std::system("command -v flac >/dev/null 2>&1") == 0)
    {
        EXPECT_EQ(runCommand("flac -s -t " + q("got.flac") + " >/dev/null 2>&1; echo $?"), "0\n");
    }
}

// What is not a regular file is never replaced: a pipe is written into (a FLAC or a state; a WAV, whose header
// is written last, is refused), a socket is refused, a link is written through to its target.
TEST_F(Vst3HostFiles, PipesSocketsAndLinksAreWrittenAsTheyAre)
{
    ASSERT_EQ(mkfifo(path("pipe.flac").c_str(), 0600), 0);
    int status = -1;
    std::string text =
        runReading("pipe.flac", "got.flac", "render " + bundle() + " --gen sine:0.1:2 " + q("pipe.flac"), status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(bytes(path("got.flac")).substr(0, 4), "fLaC");
    // Through a link to it, the same.
    ASSERT_EQ(symlink(path("pipe.flac").c_str(), path("link.flac").c_str()), 0);
    text = runReading("pipe.flac", "got2.flac", "render " + bundle() + " --gen sine:0.1:2 " + q("link.flac"), status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_TRUE(bytes(path("got2.flac")) == bytes(path("got.flac")));
    ASSERT_EQ(symlink(path("pipe.flac").c_str(), path("pipe.wav").c_str()), 0);
    text = render("--gen sine:0.1:2", path("pipe.wav"), "", 2);
    EXPECT_NE(text.find("a .wav file cannot be written into a pipe"), std::string::npos) << text;
    text = runReading("pipe.flac", "got.state", "state save " + bundle() + " " + q("pipe.flac"), status);
    EXPECT_EQ(status, 0) << text;
    run("state save " + bundle() + " " + q("plain.state"), status);
    EXPECT_TRUE(bytes(path("got.state")) == bytes(path("plain.state")));
    EXPECT_GT(bytes(path("plain.state")).size(), 0u);
    EXPECT_EQ(typeOf("pipe.flac"), S_IFIFO);

    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path("sock").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(symlink(path("sock").c_str(), path("sock.flac").c_str()), 0);
    for (const std::string& arguments : {"state save " + bundle() + " " + q("sock"),
                                         "render " + bundle() + " --gen sine:0.1 " + q("sock.flac")})
    {
        text = run(arguments, status);
        EXPECT_EQ(status, 2) << arguments << "\n" << text;
        EXPECT_NE(text.find("it is a socket"), std::string::npos) << text;
    }
    EXPECT_EQ(typeOf("sock"), S_IFSOCK);
    close(sock);

    // A link, even one whose target is not there yet, is written through: the link stays, its target is the
    // file written, replaced beside it.
    std::filesystem::create_directory(path("elsewhere"));
    std::ofstream(path("elsewhere/old.wav")) << "old";
    ASSERT_EQ(symlink("elsewhere/old.wav", path("out.wav").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere/new.state", path("s.state").c_str()), 0);
    render("--gen sine:0.1:2", path("out.wav"), "--save-state " + q("s.state"));
    EXPECT_EQ(typeOf("out.wav"), S_IFLNK);
    EXPECT_EQ(typeOf("s.state"), S_IFLNK);
    EXPECT_EQ(bytes(path("elsewhere/old.wav")).substr(0, 4), "RIFF");
    EXPECT_TRUE(bytes(path("elsewhere/new.state")) == bytes(path("plain.state")));
    EXPECT_EQ(files().count("elsewhere"), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("elsewhere")), {}), 2);
}

// A pipe refused as an output (a WAV, whose header is written last, and a picture) lets its reader go: one already
// waiting on it reads its end instead of waiting for good (here a reader that opened it and waits for a writer to
// come and go, as one blocked in its open does). A pipe without a reader keeps no run waiting either.
TEST_F(Vst3HostFiles, APipeRefusedAsAnOutputLetsItsReaderGo)
{
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink(path("pipe").c_str(), path("pipe.wav").c_str()), 0);
    ASSERT_EQ(symlink(path("pipe").c_str(), path("pipe.png").c_str()), 0);
    const struct
    {
        std::string arguments, message;
    } cases[] = {
        {"render " + bundle() + " --gen sine:0.1:2 " + q("pipe.wav"),
         "cannot write " + path("pipe.wav") + ": a .wav file cannot be written into a pipe"},
        {"editor " + bundle() + " --screenshot " + q("pipe.png"),
         "cannot write the screenshot " + path("pipe.png") + ": it is not a file (a pipe or device)"},
    };
    for (const auto& c : cases)
        for (const bool reader : {true, false})
        {
            const std::string what = c.arguments + (reader ? ", a reader waiting" : ", no reader");
            const int in = reader ? ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
            int status = -1;
            const std::string text =
                runCommand("timeout 20 " + shellQuoted(ULM_VST3HOST) + " " + c.arguments + " 2>&1", &status);
            EXPECT_EQ(status, 2) << what << "\n" << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << what << "\n" << text;
            if (in < 0)
                continue;
            pollfd p{in, POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 5000), 1) << what << ": the reader was left waiting";
            char byte = 0;
            EXPECT_TRUE((p.revents & POLLHUP) && ::read(in, &byte, 1) == 0) << what << ": " << p.revents;
            ::close(in);
        }
}

// An output that is the host's own standard output, by whatever name (the descriptor's names, a link to one, the
// file's own name), receives its state or audio alone, the report going to the standard error (dropped where that
// is the output too): a pipe is written into as any pipe is, a file the shell opened is written in place (never
// replaced under the shell), and one opened to be appended to is refused. A process substitution is a pipe like
// any other.
TEST_F(Vst3HostFiles, AnOutputThatIsTheStandardOutputReceivesItAlone)
{
    int status = -1;
    run("state save " + bundle() + " " + q("plain.state"), status);
    const std::string plain = bytes(path("plain.state"));
    ASSERT_GT(plain.size(), 0u);
    ASSERT_EQ(symlink("/dev/stdout", path("s.link").c_str()), 0);
    ASSERT_EQ(symlink("/dev/stdout", path("out.flac").c_str()), 0);
    const std::string state = "\"$H\" state save \"$B\" ", render = "\"$H\" render \"$B\" --gen sine:0.1:2 ";
    const struct
    {
        std::string command, got;
        // Whether got is a file made before the run, to be written in place.
        bool inPlace;
        int status;
        std::string said;
    } cases[] = {
        {state + "/dev/stdout 2>err.txt | cat > got", "got", false, 0, "state: "},
        {state + "/dev/fd/1 2>err.txt | cat > got", "got", false, 0, "state: "},
        {state + "/proc/self/fd/1 2>err.txt | cat > got", "got", false, 0, "state: "},
        {state + "s.link 2>err.txt | cat > got", "got", false, 0, "state: "},
        {state + ">(cat > got) > err.txt 2>&1; s=$?; wait $!; exit $s", "got", false, 0, "state: "},
        {"mkfifo f; cat f > got & " + state + "/dev/stdout > f 2>err.txt; s=$?; wait; exit $s", "got", false, 0,
         "state: "},
        {state + "/dev/stdout 2>&1 | cat > got", "got", false, 0, ""},
        {state + "/dev/stdout > got 2>err.txt", "got", true, 0, "state: "},
        {state + "got > got 2>err.txt", "got", true, 0, "state: "},
        {render + "out.flac 2>err.txt | cat > got.flac", "got.flac", false, 0, "out 1: peak"},
        {render + "got.wav > got.wav 2>err.txt", "got.wav", true, 0, "out 1: peak"},
        {state + "got >> got 2>err.txt", "got", true, 2, "it is the standard output, opened to append"},
    };
    for (const auto& c : cases)
    {
        for (const std::string name : {"got", "got.flac", "got.wav", "err.txt", "f"})
            std::filesystem::remove(path(name));
        struct stat before{};
        if (c.inPlace)
        {
            std::ofstream(path(c.got)) << "old";
            ASSERT_EQ(::stat(path(c.got).c_str(), &before), 0);
        }
        std::ofstream(path("run.sh")) << "set -o pipefail\ncd " << shellQuoted(m_dir) << "\nH=" << shellQuoted(ULM_VST3HOST)
                                      << "\nB=" << bundle() << "\n" << c.command << "\n";
        runCommand("bash " + q("run.sh"), &status);
        const std::string said = bytes(path("err.txt"));
        EXPECT_EQ(status, c.status) << c.command << "\n" << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.command << "\n" << said;
        if (c.status != 0)
            EXPECT_EQ(bytes(path(c.got)), "old") << c.command;
        else if (c.got == "got")
            EXPECT_TRUE(bytes(path(c.got)) == plain) << c.command << "\n" << bytes(path(c.got)).size();
        else
        {
            const vst3host::AudioFile audio = read(path(c.got));
            EXPECT_EQ(audio.channels.size(), 2u) << c.command;
            EXPECT_EQ(audio.channels.empty() ? 0 : audio.channels[0].size(), 4800u) << c.command;
            EXPECT_EQ(bytes(path(c.got)).find("peak"), std::string::npos) << c.command;
        }
        struct stat after{};
        if (c.inPlace)
        {
            EXPECT_TRUE(::stat(path(c.got).c_str(), &after) == 0 && after.st_ino == before.st_ino) << c.command;
        }
    }
    EXPECT_EQ(files(), (std::set<std::string>{"plain.state", "s.link", "out.flac", "run.sh", "err.txt", "got"}));
}

// A character device is written in place, as a stream: one that takes everything takes the output and the run
// reports as any other (though it answers a seek with 0), a full one is a failed write (4), whether the render
// ends before the first block of a FLAC went out or after; neither is replaced. Made here, as copies of the null,
// zero and full devices' numbers; the system's own null and full are written through the host's own opening.
TEST_F(Vst3HostFiles, DevicesAreWrittenInPlaceNeverReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    ASSERT_EQ(mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(path("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    ASSERT_EQ(mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(symlink(path("null").c_str(), path("null.wav").c_str()), 0);
    ASSERT_EQ(symlink(path("null").c_str(), path("n.flac").c_str()), 0);
    ASSERT_EQ(symlink(path("full").c_str(), path("full.flac").c_str()), 0);
    const std::string host = shellQuoted(ULM_VST3HOST), render = host + " render " + bundle() + " --gen sine:";
    const struct
    {
        std::string command;
        int status;
        std::string message;
    } cases[] = {
        {"state save " + bundle() + " " + q("null"), 0, "bytes saved to"},
        {"state save " + bundle() + " " + q("full"), 4,
         "cannot write the state file " + path("full") + ": No space left on device"},
        {"render " + bundle() + " --gen sine:0.1:2 " + q("null.wav"), 0, "out 1: peak"},
        {"render " + bundle() + " --gen sine:1:2 " + q("null"), 0, "out 1: peak"},
        {"render " + bundle() + " --gen sine:1:2 " + q("n.flac"), 0, "out 1: peak"},
        {"render " + bundle() + " --gen sine:1:2 " + q("zero"), 0, "out 1: peak"},
        {"render " + bundle() + " --gen sine:1:2 /dev/null", 0, "out 1: peak"},
        // The report goes to a device that is the standard output, as before: only the exit is seen here.
        {render + "1:2 /dev/stdout 2>&1 >" + q("null"), 0, ""},
        {render + "1:2 /dev/stdout 2>&1 >/dev/null", 0, ""},
        {"render " + bundle() + " --gen sine:1:2 " + q("full.flac"), 4, "No space left on device"},
        {"render " + bundle() + " --gen sine:0.1:2 " + q("full"), 4,
         "writing " + path("full") + " failed: No space left on device"},
        {"render " + bundle() + " --gen sine:0.1:2 /dev/full", 4, "writing /dev/full failed: No space left on device"},
    };
    for (const auto& c : cases)
    {
        int status = -1;
        const std::string text =
            c.command.rfind(host, 0) == 0 ? runCommand(c.command, &status) : run(c.command, status);
        EXPECT_EQ(status, c.status) << c.command << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.command << "\n" << text;
        EXPECT_EQ(typeOf("null"), S_IFCHR);
        EXPECT_EQ(typeOf("full"), S_IFCHR);
    }
    EXPECT_EQ(files(), (std::set<std::string>{"null", "zero", "full", "null.wav", "n.flac", "full.flac"}));
}

// A file the user may not write is refused with 2 and kept, though its folder is the user's to write.
TEST_F(Vst3HostFiles, AFileTheUserMayNotWriteIsRefused)
{
    if (geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "running as another user needs root and setpriv";
    chmod(m_dir.c_str(), 0777);
    std::ofstream(path("theirs.wav")) << "theirs";
    std::ofstream(path("theirs.state")) << "theirs";
    chmod(path("theirs.wav").c_str(), 0644);
    chmod(path("theirs.state").c_str(), 0644);
    const std::string as = "setpriv --reuid=65534 --regid=65534 --clear-groups " + shellQuoted(ULM_VST3HOST) + " ";
    for (const std::string& arguments :
         {"state save " + bundle() + " " + q("theirs.state"),
          "render " + bundle() + " --gen sine:0.1 " + q("theirs.wav"),
          "render " + bundle() + " --gen sine:0.1 " + q("mine.wav") + " --save-state " + q("theirs.state")})
    {
        int status = -1;
        const std::string text = runCommand(as + arguments + " 2>&1", &status);
        EXPECT_EQ(status, 2) << arguments << "\n" << text;
        EXPECT_NE(text.find("Permission denied"), std::string::npos) << arguments << "\n" << text;
        EXPECT_EQ(bytes(path("theirs.wav")), "theirs");
        EXPECT_EQ(bytes(path("theirs.state")), "theirs");
    }
    EXPECT_EQ(files(), (std::set<std::string>{"theirs.wav", "theirs.state"}));
}

// A state file is read like any input: a folder or socket is refused, and nothing is read past a bound far
// above any state (an endless pipe, a huge file) before it is refused with 2.
TEST_F(Vst3HostFiles, StateFilesAreBoundedAndFoldersRefused)
{
    std::filesystem::create_directory(path("folder"));
    std::ofstream(path("huge.state")).close();
    std::filesystem::resize_file(path("huge.state"), 200u << 20);
    ASSERT_EQ(mkfifo(path("endless").c_str(), 0600), 0);
    const struct
    {
        std::string arguments, message;
    } cases[] = {
        {"state load " + bundle() + " " + q("folder"),
         "cannot read the state file " + path("folder") + ": it is a folder"},
        {"render " + bundle() + " --gen sine:0.1 " + q("o.wav") + " --state " + q("folder"), "it is a folder"},
        {"state load " + bundle() + " " + q("huge.state"), "more than any state"},
        {"(timeout 60 yes > " + q("endless") + " &) ; " + shellQuoted(ULM_VST3HOST) + " state load " + bundle() + " " +
             q("endless"),
         "more than any state"},
    };
    for (const auto& c : cases)
    {
        int status = -1;
        const std::string text = c.arguments.rfind("(timeout", 0) == 0 ? runCommand(c.arguments + " 2>&1", &status)
                                                                    : run(c.arguments, status);
        EXPECT_EQ(status, 2) << c.arguments << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.arguments << "\n" << text;
    }
    EXPECT_FALSE(std::filesystem::exists(path("o.wav")));
}

// A render stopped by SIGINT, SIGTERM or SIGQUIT removes its temporary file, says that the output was not written
// and ends as the signal ends it.
TEST_F(Vst3HostFiles, AStoppedRenderLeavesNoTemporaryFile)
{
    // A SIGQUIT's core file would land in the test's folder.
    const rlimit noCore{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
    for (int sig : {SIGINT, SIGTERM, SIGQUIT})
    {
        const std::string out = path("out.wav");
        const pid_t pid = spawnHost({"render", ULM_TEST_GAIN_BUNDLE, "--gen", "noise:3600:2", out});
        ASSERT_GT(pid, 0);
        // Stopped once its temporary file holds audio.
        bool writing = false;
        for (int tries = 0; tries < 3000 && !writing; ++tries)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const std::string& name : files())
                writing = writing || (name.rfind("out.wav.", 0) == 0 &&
                                      std::filesystem::file_size(path(name)) > (1u << 20));
        }
        EXPECT_TRUE(writing);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(files(), (std::set<std::string>{"err.txt"})) << sig;
        EXPECT_NE(bytes(path("err.txt")).find("stopped by a signal: " + out + " was not written"), std::string::npos)
            << bytes(path("err.txt"));
    }
}

// A stop removes the temporary file of an output however long its path: here a link to a file in a folder whose
// path is as long as paths go, where the temporary file's own path is longer than any path may be.
TEST_F(Vst3HostFiles, AStopRemovesTheTemporaryFileOfAnOutputInADeepFolder)
{
    std::string deep = m_dir;
    while (deep.size() < 4080 - 201)
        deep += "/" + std::string(200, 'd');
    deep += "/" + std::string(4080 - deep.size() - 1, 'e');
    std::filesystem::create_directories(deep);
    ASSERT_EQ(symlink((deep + "/out.wav").c_str(), path("out.wav").c_str()), 0);
    const pid_t pid = spawnHost({"render", ULM_TEST_GAIN_BUNDLE, "--gen", "noise:3600:2", path("out.wav")});
    ASSERT_GT(pid, 0);
    auto made = [&] { return std::filesystem::directory_iterator(deep) != std::filesystem::directory_iterator(); };
    for (int tries = 0; tries < 3000 && !made(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(made());
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(made());
    EXPECT_NE(bytes(path("err.txt")).find("stopped by a signal: " + path("out.wav") + " was not written"),
              std::string::npos)
        << bytes(path("err.txt"));
}

// The plug-in's module and everything else in its bundle are read: none is ever an output, by any name (a link,
// a hard link, the module named as the bundle), and nothing is written when one is named.
TEST_F(Vst3HostFiles, TheBundleIsAnInputNeverAnOutput)
{
    const std::string b = path("Test Gain.vst3"), so = b + "/Contents/x86_64-linux/Test Gain.so";
    ASSERT_EQ(runCommand("cp -r " + shellQuoted(ULM_TEST_GAIN_BUNDLE) + " " + shellQuoted(b) + " && echo ok"), "ok\n");
    const std::string module = bytes(so);
    ASSERT_EQ(symlink(so.c_str(), path("module.wav").c_str()), 0);
    ASSERT_EQ(link(so.c_str(), path("hard.state").c_str()), 0);
    const std::string qb = shellQuoted(b), qso = shellQuoted(so);
    const struct
    {
        std::string arguments, message;
    } cases[] = {
        {"state save " + qb + " " + qso, "the state file " + so + " is the plug-in's module " + so},
        {"render " + qb + " --gen sine:0.1 " + q("out.wav") + " --save-state " + qso,
         "the state file to save " + so + " is the plug-in's module"},
        {"render " + qb + " --gen sine:0.1 " + q("module.wav"),
         "the output " + path("module.wav") + " is the plug-in's"},
        {"state save " + qb + " " + q("hard.state"), "is the plug-in's module " + so},
        {"state save " + qso + " " + qso, "is the plug-in's module"},
        {"render " + qb + " --gen sine:0.1 " + shellQuoted(b + "/Contents/new.wav"),
         "the output " + b + "/Contents/new.wav is in the bundle " + b},
        {"editor " + qb + " --frames 1 --screenshot " + shellQuoted(b + "/shot.png"), "is in the bundle " + b},
    };
    for (const auto& c : cases)
    {
        int status = -1;
        const std::string text = run(c.arguments, status);
        EXPECT_EQ(status, 2) << c.arguments << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.arguments << "\n" << text;
        EXPECT_TRUE(bytes(so) == module) << c.arguments;
    }
    EXPECT_EQ(files(), (std::set<std::string>{"Test Gain.vst3", "module.wav", "hard.state"}));
    EXPECT_EQ(runCommand("cd " + qb + " && find . | sort"),
              runCommand("cd " + shellQuoted(ULM_TEST_GAIN_BUNDLE) + " && find . | sort"));
    int status = -1;
    run("info " + qb, status);
    EXPECT_EQ(status, 0);
}

// A render whose state cannot be written (a pipe whose reader left, a full device) fails with 4 and leaves the
// audio file as it was: the outputs are renamed over their files only once all are written.
TEST_F(Vst3HostFiles, AFailedRunLeavesEveryOldOutput)
{
    std::ofstream(path("out.wav")) << "old audio";
    ASSERT_EQ(mkfifo(path("gone.state").c_str(), 0600), 0);
    std::vector<std::string> states = {"gone.state"};
    if (geteuid() == 0)
    {
        ASSERT_EQ(mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        states.push_back("full");
    }
    for (const std::string& state : states)
    {
        // The pipe's reader leaves as soon as the host holds the pipe, long before the state is written.
        const int reader = open(path("gone.state").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const pid_t pid = spawnHost({"render", ULM_TEST_GAIN_BUNDLE, "--gen", "sine:60:2", path("out.wav"),
                                     "--save-state", path(state)});
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        bool held = state != "gone.state";
        for (int tries = 0; tries < 100000 && !held; ++tries)
        {
            std::error_code ec;
            for (std::filesystem::directory_iterator fd(fds, ec), end; !ec && fd != end; fd.increment(ec))
                held = held || std::filesystem::read_symlink(fd->path(), ec) == path("gone.state");
        }
        EXPECT_TRUE(held);
        close(reader);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << state << " " << status;
        const std::string message = state == "full" ? "No space left on device" : "Broken pipe";
        EXPECT_NE(bytes(path("err.txt")).find("cannot write the state file " + path(state) + ": " + message),
                  std::string::npos)
            << bytes(path("err.txt"));
        EXPECT_TRUE(bytes(path("out.wav")) == "old audio") << state;
    }
    std::set<std::string> left = {"out.wav", "gone.state", "err.txt"};
    if (geteuid() == 0)
        left.insert("full");
    EXPECT_EQ(files(), left);
}

// Outputs are replaced all together or not at all: a target whose name became a folder while the files were
// written fails the set before any file is renamed, and one that became a pipe is never replaced, the outputs
// renamed before it was found put back (the old file where there was one, no file where there was none);
// whichever place it has in the set, and no temporary file stays, the failing one's own included.
TEST_F(Vst3HostFiles, OutputsAreReplacedAllTogetherOrNotAtAll)
{
    for (const mode_t meanwhile : {mode_t(S_IFDIR), mode_t(S_IFIFO)})
        for (const bool failingFirst : {false, true})
        {
            const std::string what = std::to_string(meanwhile) + (failingFirst ? " first" : " last");
            std::ofstream(path("a.wav")) << "old a";
            std::ofstream(path("b.state")) << "old b";
            {
                vst3host::ReplacementFile a, b, c;
                ASSERT_EQ(a.create(path("a.wav")), 0);
                ASSERT_EQ(b.create(path("b.state")), 0);
                ASSERT_EQ(c.create(path("c.wav")), 0);
                ASSERT_EQ(a.write("new a", 5), 0);
                ASSERT_EQ(b.write("new b", 5), 0);
                ASSERT_EQ(c.write("new c", 5), 0);
                std::filesystem::remove(path("b.state"));
                if (meanwhile == S_IFDIR)
                    std::filesystem::create_directory(path("b.state"));
                else
                    ASSERT_EQ(mkfifo(path("b.state").c_str(), 0600), 0);
                vst3host::ReplacementFile* failed = nullptr;
                const int e = failingFirst ? vst3host::ReplacementFile::commitTogether({&b, &a, &c}, &failed)
                                           : vst3host::ReplacementFile::commitTogether({&a, &c, &b}, &failed);
                EXPECT_EQ(e, meanwhile == S_IFDIR ? EISDIR : vst3host::kNotAFile) << what;
                EXPECT_EQ(failed, &b) << what;
            }
            EXPECT_EQ(bytes(path("a.wav")), "old a") << what;
            EXPECT_EQ(typeOf("b.state"), meanwhile) << what;
            EXPECT_EQ(files(), (std::set<std::string>{"a.wav", "b.state"})) << what;
            std::filesystem::remove(path("b.state"));
        }
}

// In a sticky folder (/tmp) only a file's owner, the folder's owner or root may replace the file, though others
// may write it: such a file is refused before any work, and nothing is renamed. A file of the user's own there is
// replaced.
TEST_F(Vst3HostFiles, AFileInAStickyFolderOnlyItsOwnerMayReplaceIsRefused)
{
    if (geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "running as another user needs root and setpriv";
    chmod(m_dir.c_str(), 0777);
    ASSERT_EQ(mkdir(path("sticky").c_str(), 0777), 0);
    ASSERT_EQ(chmod(path("sticky").c_str(), 01777), 0);
    for (const std::string name : {"theirs.wav", "theirs.state", "own.wav"})
    {
        std::ofstream(path("sticky/" + name)) << "old";
        chmod(path("sticky/" + name).c_str(), 0666);
    }
    ASSERT_EQ(chown(path("sticky/own.wav").c_str(), 65534, 65534), 0);
    const std::string as = "setpriv --reuid=65534 --regid=65534 --clear-groups " + shellQuoted(ULM_VST3HOST) + " ";
    const std::string gen = "render " + bundle() + " --gen sine:0.1 ";
    const struct
    {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {gen + q("sticky/mine.wav") + " --save-state " + q("sticky/theirs.state"), 2,
         "cannot write the state file " + path("sticky/theirs.state") + ": "},
        {"state save " + bundle() + " " + q("sticky/theirs.state"), 2,
         "cannot write the state file " + path("sticky/theirs.state") + ": "},
        {gen + q("sticky/theirs.wav"), 2, "cannot write " + path("sticky/theirs.wav") + ": "},
        {gen + q("sticky/own.wav"), 0, "out 0: peak"},
    };
    for (const auto& c : cases)
    {
        int status = -1;
        const std::string text = runCommand(as + c.arguments + " 2>&1", &status);
        EXPECT_EQ(status, c.status) << c.arguments << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.arguments << "\n" << text;
        if (c.status == 2)
        {
            EXPECT_NE(text.find("sticky"), std::string::npos) << c.arguments << "\n" << text;
        }
    }
    EXPECT_EQ(bytes(path("sticky/theirs.wav")), "old");
    EXPECT_EQ(bytes(path("sticky/theirs.state")), "old");
    EXPECT_EQ(read(path("sticky/own.wav")).channels.size(), 2u);
    EXPECT_EQ(runCommand("ls -A " + q("sticky")), "own.wav\ntheirs.state\ntheirs.wav\n");
}

// A report that cannot be written fails the run with the reason: a script never takes a lost report for a
// done one. (The standard output is sent to the full device, never replaced.)
TEST_F(Vst3HostFiles, AReportThatCannotBeWrittenFailsTheRun)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    for (const std::string& command : {"info " + bundle(), "render " + bundle() + " --gen sine:0.1:2 " + q("o.wav"),
                                      "state save " + bundle() + " " + q("s.state"), std::string("--help")})
    {
        int status = -1;
        const std::string text = runCommand(shellQuoted(ULM_VST3HOST) + " " + command + " 2>&1 >/dev/full", &status);
        EXPECT_EQ(status, 4) << command << "\n" << text;
        EXPECT_NE(text.find("vst3host: cannot write the standard output: No space left on device\n"),
                  std::string::npos)
            << command << "\n" << text;
    }
}

// A report that cannot be written (a full device, a pipe whose reader left) fails the run before any output is
// renamed: the old audio and state stay, and no temporary file is left.
TEST_F(Vst3HostFiles, AReportThatCannotBeWrittenReplacesNothing)
{
    const std::vector<std::string> commands[] = {
        {"render", ULM_TEST_GAIN_BUNDLE, "--gen", "sine:0.1:2", path("out.wav"), "--save-state", path("s.state")},
        {"state", "save", ULM_TEST_GAIN_BUNDLE, path("s.state")},
    };
    for (const bool full : {true, false})
        for (const std::vector<std::string>& command : commands)
        {
            std::ofstream(path("out.wav")) << "old audio";
            std::ofstream(path("s.state")) << "old state";
            int out = -1, ends[2] = {-1, -1};
            if (full)
                out = open("/dev/full", O_WRONLY | O_CLOEXEC);
            else if (pipe2(ends, O_CLOEXEC) == 0)
            {
                close(ends[0]);
                out = ends[1];
            }
            if (out < 0)
                GTEST_SKIP() << "no /dev/full";
            const pid_t pid = spawnHost(command, out);
            close(out);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            const std::string what = std::string(full ? "full " : "gone ") + command[0];
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << what << " " << status;
            EXPECT_NE(bytes(path("err.txt")).find("vst3host: cannot write the standard output: " +
                                                  std::string(full ? "No space left on device" : "Broken pipe")),
                      std::string::npos)
                << what << "\n" << bytes(path("err.txt"));
            EXPECT_TRUE(bytes(path("out.wav")) == "old audio") << what;
            EXPECT_TRUE(bytes(path("s.state")) == "old state") << what;
            EXPECT_EQ(files(), (std::set<std::string>{"out.wav", "s.state", "err.txt"})) << what;
        }
}

// A stop says what it leaves unwritten and nothing else: a pipe without a reader is waited for, said, and named
// when the wait is stopped; a file already renamed over its target is not said to be unwritten.
TEST_F(Vst3HostFiles, AStopTellsWhatWasAndWasNotWritten)
{
    ASSERT_EQ(mkfifo(path("pipe.flac").c_str(), 0600), 0);
    const pid_t pid = spawnHost({"render", ULM_TEST_GAIN_BUNDLE, "--gen", "sine:0.1:2", path("pipe.flac")});
    EXPECT_TRUE(errorsSay("vst3host: waiting for a reader of the pipe " + path("pipe.flac") + "\n"))
        << bytes(path("err.txt"));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_NE(bytes(path("err.txt")).find("stopped by a signal: " + path("pipe.flac") + " was not written\n"),
              std::string::npos)
        << bytes(path("err.txt"));

    // A stop that comes after the rename and before the host forgets the file: it was written.
    std::ofstream(path("s.state")) << "old";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const int err = open(path("stop.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        vst3host::ReplacementFile::removeOnSignals();
        vst3host::ReplacementFile file;
        if (file.create(path("s.state")) != 0 || file.write("new", 3) != 0 ||
            rename(file.path().c_str(), path("s.state").c_str()) != 0)
            _exit(1);
        raise(SIGTERM);
        _exit(2);
    }
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(bytes(path("s.state")), "new");
    EXPECT_EQ(bytes(path("stop.txt")), "");
}

// On a file system that takes no flags for renameat2 (NFS, most FUSE file systems, as the shim answers), with
// hard links or without, outputs are written as anywhere: new names are made (render, --save-state, state save),
// old files replaced, and a set replaced all together or not at all: where the state's rename fails after the
// audio's, the old audio comes back (so it does where the flags are taken). No file of the host's stays.
TEST_F(Vst3HostFiles, OutputsAreWrittenOnAFileSystemWithoutRenameFlags)
{
    const std::string gen = " render " + bundle() + " --gen sine:";
    for (const std::string links : {"", "ULM_SHIM_NO_LINKS=1"})
    {
        const std::string host = underShim("ULM_SHIM_NO_FLAGS=1 ULM_SHIM_LOG=1 " + links);
        const std::string refused = links.empty() ? "" : "rename shim: refused a link to ";
        // New names, then the same names replaced by a longer render.
        for (const std::string seconds : {"0.1", "0.2"})
        {
            const bool fresh = seconds == "0.1";
            const std::vector<Answer> cases = {
                {host + gen + seconds + ":2 " + q("new.wav") + " --save-state " + q("new.bin"), 0,
                 fresh ? "rename shim: refused RENAME_NOREPLACE onto new.bin"
                       : "rename shim: refused RENAME_EXCHANGE onto new.bin"},
                {host + " state save " + bundle() + " " + q("saved.bin"), 0, refused + (fresh ? "saved.bin" : "")},
            };
            expectAnswers(cases);
            const vst3host::AudioFile audio = read(path("new.wav"));
            ASSERT_EQ(audio.channels.size(), 2u) << links;
            EXPECT_EQ(audio.channels[0].size(), fresh ? 4800u : 9600u) << links;
            EXPECT_EQ(bytes(path("new.bin")).size(), 20u) << links;
            EXPECT_EQ(bytes(path("saved.bin")).size(), 20u) << links;
            EXPECT_EQ(files(), (std::set<std::string>{"new.wav", "new.bin", "saved.bin"})) << links;
        }
        std::filesystem::remove(path("new.wav"));
        std::filesystem::remove(path("new.bin"));
        std::filesystem::remove(path("saved.bin"));
    }
    for (const std::string settings : {"", "ULM_SHIM_NO_FLAGS=1", "ULM_SHIM_NO_FLAGS=1 ULM_SHIM_NO_LINKS=1"})
    {
        std::ofstream(path("out.wav")) << "old audio";
        std::ofstream(path("s.bin")) << "old state";
        expectAnswers({{underShim(settings + " ULM_SHIM_FAIL=s.bin:5") + gen + "0.1:2 " + q("out.wav") +
                            " --save-state " + q("s.bin"),
                        4, "vst3host: writing " + path("s.bin") + " failed: Input/output error\n"}});
        EXPECT_TRUE(bytes(path("out.wav")) == "old audio") << settings;
        EXPECT_TRUE(bytes(path("s.bin")) == "old state") << settings;
        EXPECT_EQ(files(), (std::set<std::string>{"out.wav", "s.bin"})) << settings;
    }
}

// Where a second failure (a name the file server will not rename back or remove) keeps a run from leaving only
// its outputs, it says which files it leaves and what each holds, and what it says is what stays: the old output
// kept under a private name when it could not be put back; a new file, another name of an old or new one, or an
// empty name of the host's that could not be removed, after a run that failed (4) or, as a warning, after one
// that succeeded (0: its outputs are in place). With renameat2's flags, with links only, or with neither.
TEST_F(Vst3HostFiles, EveryFileARunLeavesBesideItsOutputsIsSaid)
{
    render("--gen sine:0.1:2", path("new.wav"), "--save-state " + q("new.bin"));
    const std::map<std::string, std::string> newBytes = {{"out.wav", bytes(path("new.wav"))},
                                                         {"s.bin", bytes(path("new.bin"))}},
                                             oldBytes = {{"out.wav", "old audio"}, {"s.bin", "old state"}};
    const std::string noFlags = "ULM_SHIM_NO_FLAGS=1 ", noLinks = "ULM_SHIM_NO_LINKS=1 ",
                      keep = "'ULM_SHIM_KEEP=*.tmp:13' ";
    const std::string out = path("out.wav"), state = path("s.bin");
    const struct
    {
        std::string settings;
        bool old, reportLost;
        int status;
        std::string said;
    } cases[] = {
        {noFlags + noLinks + "ULM_SHIM_FAIL_PLAIN=out.wav:5", true, false, 4,
         "the old " + out + " could not be put back: it is kept as " + out + "."},
        {keep + "ULM_SHIM_FAIL=s.bin:5", true, false, 4, " holds the new " + out + " and could not be removed: "},
        {noFlags + keep + "ULM_SHIM_FAIL_PLAIN=s.bin:5", true, false, 4,
         " is another name of the old " + state + ", still in place, and could not be removed: "},
        {noFlags + noLinks + keep + "ULM_SHIM_FAIL_PLAIN=s.bin:5", true, false, 4,
         " holds the new " + state + " and could not be removed: "},
        {noFlags + noLinks + keep + "'ULM_SHIM_FAIL_PLAIN=out.wav.*.tmp:5'", true, false, 4,
         " is an empty file of the host's and could not be removed: "},
        {keep, true, true, 4, " holds what was written of the new " + out + " and could not be removed: "},
        {keep, true, false, 0, "warning: the old " + out + " is kept as " + out + "."},
        {noFlags + keep, true, false, 0, "warning: the old " + state + " is kept as " + state + "."},
        {noFlags + noLinks + keep, true, false, 0, "warning: the old " + out + " is kept as "},
        {noFlags + keep, false, false, 0, " is another name of the new " + out + " and could not be removed: "},
    };
    for (const auto& c : cases)
    {
        const std::string what = c.settings + (c.old ? " old" : " new") + (c.reportLost ? " lost" : "");
        for (const std::string& name : files())
            std::filesystem::remove(path(name));
        if (c.old)
            for (const auto& [name, content] : oldBytes)
                std::ofstream(path(name)) << content;
        int status = -1;
        const std::string said =
            runCommand(underShim(c.settings) + " render " + bundle() + " --gen sine:0.1:2 " + q("out.wav") +
                           " --save-state " + q("s.bin") + " 2>&1 " + (c.reportLost ? ">/dev/full" : ">/dev/null"),
                       &status);
        EXPECT_EQ(status, c.status) << what << "\n" << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << what << "\n" << said;
        // An output holds what the run's outcome says, or is gone where it said so.
        for (const auto& [name, content] : oldBytes)
        {
            if (std::filesystem::exists(path(name)))
                EXPECT_TRUE(bytes(path(name)) == (c.status == 0 ? newBytes.at(name) : content)) << what << " " << name;
            else
                EXPECT_TRUE(c.status != 0 && (!c.old || said.find("the old " + path(name) + " could not be put back") !=
                                                            std::string::npos))
                    << what << " " << name << "\n" << said;
        }
        // Any other file is named on a line of its own that says what it holds.
        for (const std::string& name : files())
        {
            if (oldBytes.count(name))
                continue;
            const std::string output = name.rfind("out.wav.", 0) == 0 ? "out.wav" : "s.bin";
            const size_t at = said.find(path(name));
            if (at == std::string::npos)
            {
                ADD_FAILURE() << what << ": " << name << " is not said\n" << said;
                continue;
            }
            const size_t from = said.rfind('\n', at) + 1;
            const std::string line = said.substr(from, said.find('\n', at) - from);
            if (line.find("the old " + path(output)) != std::string::npos)
                EXPECT_TRUE(bytes(path(name)) == oldBytes.at(output)) << what << "\n" << line;
            else if (line.find("the new " + path(output)) != std::string::npos)
                EXPECT_TRUE(bytes(path(name)) == newBytes.at(output)) << what << "\n" << line;
            else
                EXPECT_TRUE(line.find("is an empty file") != std::string::npos && bytes(path(name)).empty())
                    << what << "\n" << line;
        }
    }

    // demogen, on the same file code, says the same.
    for (const std::string& name : files())
        std::filesystem::remove(path(name));
    std::ofstream(path("out.wav")) << "old audio";
    int status = -1;
    const std::string said = runCommand(
        underShim(noFlags + noLinks + "ULM_SHIM_FAIL_PLAIN=out.wav:5", ULM_DEMOGEN) + " " + q("out.wav") + " 2>&1",
        &status);
    EXPECT_EQ(status, 1) << said;
    ASSERT_EQ(files().size(), 1u) << said;
    const std::string kept = *files().begin();
    EXPECT_EQ(bytes(path(kept)), "old audio");
    EXPECT_NE(said.find("demogen: the old " + out + " could not be put back: it is kept as " + path(kept) + "\n"),
              std::string::npos)
        << said;

    // A stop that cannot remove its temporary file says where it is, beside the output it did not write.
    std::filesystem::remove(path(kept));
    const pid_t pid =
        spawnShell("exec " + underShim(keep) + " render " + bundle() + " --gen noise:3600:2 " + q("out.wav"));
    std::string temp;
    for (int tries = 0; tries < 3000 && temp.empty(); ++tries)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const std::string& name : files())
            if (name.rfind("out.wav.", 0) == 0 && std::filesystem::file_size(path(name)) > (1u << 20))
                temp = name;
    }
    EXPECT_FALSE(temp.empty());
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(files(), (std::set<std::string>{"err.txt", temp}));
    EXPECT_NE(bytes(path("err.txt")).find(path(temp) + " holds what was written of the new " + out +
                                          " and could not be removed: Permission denied\nvst3host: stopped by a "
                                          "signal: " + out + " was not written\n"),
              std::string::npos)
        << bytes(path("err.txt"));
}

// Without renameat2's flags a name that became a pipe while the outputs were written is refused, never replaced,
// and the audio renamed before it is put back (the shim stalls the state's rename while the name is changed).
TEST_F(Vst3HostFiles, ANameThatBecameAPipeIsRefusedWithoutRenameFlags)
{
    for (const std::string links : {"", "ULM_SHIM_NO_LINKS=1"})
    {
        std::ofstream(path("out.wav")) << "old audio";
        std::ofstream(path("s.bin")) << "old state";
        const pid_t pid = spawnShell("exec " + underShim("ULM_SHIM_NO_FLAGS=1 ULM_SHIM_STALL=s.bin:1000 " + links) +
                                     " render " + bundle() + " --gen sine:0.1:2 " + q("out.wav") + " --save-state " +
                                     q("s.bin"));
        ASSERT_TRUE(errorsSay("rename shim: stalling on s.bin")) << bytes(path("err.txt"));
        std::filesystem::remove(path("s.bin"));
        ASSERT_EQ(mkfifo(path("s.bin").c_str(), 0600), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << links << " " << status;
        EXPECT_NE(bytes(path("err.txt")).find("writing " + path("s.bin") + " failed: it is not a file"),
                  std::string::npos)
            << bytes(path("err.txt"));
        EXPECT_TRUE(bytes(path("out.wav")) == "old audio") << links;
        EXPECT_EQ(typeOf("s.bin"), mode_t(S_IFIFO)) << links;
        EXPECT_EQ(files(), (std::set<std::string>{"out.wav", "s.bin", "err.txt"})) << links;
        std::filesystem::remove(path("s.bin"));
    }
}

// A stop that comes while a rename is slow (a stalled file server) waits for the set to end, and only then says
// what it leaves and ends the host: each output said written (new and in place) or not written (old, back in
// place), as the disk has it, also where an output renamed into place could not be put back (its old file kept
// and told). No file holding an old output is removed, with renameat2's flags or without, the signal taken by a
// thread of the process (as a plug-in has) while the committing one holds it off; demogen, on the same code,
// says the same.
TEST_F(Vst3HostFiles, AStopDuringASlowRenameKeepsEveryOldOutput)
{
    const std::string render = " render " + bundle() + " --gen sine:0.1:2 ";
    const struct
    {
        std::string settings;
        bool demogen;
        // What each output holds at the end: new or old.
        bool newAudio, newState;
    } cases[] = {
        {"", false, true, true},
        {"ULM_SHIM_NO_FLAGS=1", false, true, true},
        {"ULM_SHIM_FAIL=s.bin:5", false, false, false},
        {"ULM_SHIM_NO_FLAGS=1 ULM_SHIM_FAIL=s.bin:5", false, false, false},
        {"ULM_SHIM_FAIL=s.bin:5 ULM_SHIM_FAIL_AGAIN=out.wav:5", false, true, false},
        {"ULM_SHIM_NO_FLAGS=1 ULM_SHIM_FAIL=s.bin:5 ULM_SHIM_FAIL_AGAIN=out.wav:5", false, true, false},
        {"", true, true, false},
    };
    // All at once, each in a folder of its own; every stall (6 s) outlasts any bounded wait a stop could give up on.
    std::vector<pid_t> pids;
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        const auto& c = cases[k];
        const std::string dir = "run" + std::to_string(k), stalled = c.demogen ? "out.wav" : "s.bin";
        std::filesystem::create_directory(path(dir));
        std::ofstream(path(dir + "/out.wav")) << "old audio";
        std::ofstream(path(dir + "/s.bin")) << "old state";
        const std::string shim = underShim("ULM_SHIM_THREAD=1 ULM_SHIM_STALL=" + stalled + ":6000 " + c.settings,
                                           c.demogen ? ULM_DEMOGEN : ULM_VST3HOST);
        pids.push_back(spawnShell("exec " + shim + (c.demogen ? " " : render) + q(dir + "/out.wav") +
                                  (c.demogen ? "" : " --save-state " + q(dir + "/s.bin")) + " 2>" +
                                  q(dir + "/err.txt")));
    }
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        EXPECT_TRUE(errorsSay("rename shim: stalling on", "run" + std::to_string(k) + "/err.txt")) << k;
        kill(pids[k], SIGTERM);
    }
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        const auto& c = cases[k];
        const std::string dir = "run" + std::to_string(k);
        const std::string what = c.settings + (c.demogen ? " demogen" : "");
        int status = 0;
        ASSERT_EQ(waitpid(pids[k], &status, 0), pids[k]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << what << " " << status;
        const std::string said = bytes(path(dir + "/err.txt"));
        const std::string program = c.demogen ? "demogen" : "vst3host";
        std::set<std::string> left = {"out.wav", "s.bin", "err.txt"};
        if (c.newAudio)
            EXPECT_EQ(read(path(dir + "/out.wav")).channels.size(), 2u) << what;
        else
            EXPECT_TRUE(bytes(path(dir + "/out.wav")) == "old audio") << what;
        if (c.newState)
            EXPECT_EQ(bytes(path(dir + "/s.bin")).size(), 20u) << what;
        else
            EXPECT_TRUE(bytes(path(dir + "/s.bin")) == "old state") << what;
        const std::pair<std::string, bool> outputs[] = {{"out.wav", c.newAudio}, {"s.bin", c.newState}};
        for (const auto& [name, written] : outputs)
        {
            if (c.demogen && name != "out.wav")
                continue;
            EXPECT_NE(said.find(program + ": stopped by a signal: " + path(dir + "/" + name) +
                                (written ? " was written\n" : " was not written\n")),
                      std::string::npos)
                << what << "\n" << said;
        }
        // An old output that could not be put back is kept, told, and holds the old file.
        for (const std::string& name : files(dir))
            if (!left.count(name))
            {
                EXPECT_NE(said.find("the old " + path(dir + "/out.wav") + " could not be put back: it is kept as " +
                                    path(dir + "/" + name) + "\n"),
                          std::string::npos)
                    << what << "\n" << said;
                EXPECT_TRUE(bytes(path(dir + "/" + name)) == "old audio") << what;
                left.insert(name);
            }
        EXPECT_EQ(files(dir), left) << what;
        EXPECT_EQ(left.size(), c.settings.find("FAIL_AGAIN") != std::string::npos ? 4u : 3u) << what;
    }
}

// Two runs into the same outputs leave one whole pair, however slow a rename: one that commits while the other's
// state rename stalls waits for it, and its own audio and state are what stay, with renameat2's flags or without.
// A run that waits so is still stopped by a signal, at once, and leaves nothing of its own.
TEST_F(Vst3HostFiles, TwoRunsIntoOneOutputLeaveOneWholePair)
{
    // Whether the process waits for a lock (/proc/locks marks a waiter "->").
    auto waitsForALock = [](pid_t pid) {
        for (int tries = 0; tries < 500; ++tries)
        {
            std::ifstream locks("/proc/locks");
            for (std::string line; std::getline(locks, line);)
                if (line.find("->") != std::string::npos &&
                    line.find(" " + std::to_string(pid) + " ") != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const std::string gen = " render " + bundle() + " --gen sine:0.1:2 ";
    // The pair each run leaves alone.
    render("--gen sine:0.1:2", path("a.wav"), "--param 0=0 --save-state " + q("a.bin"));
    render("--gen sine:0.1:2", path("b.wav"), "--param 0=6 --save-state " + q("b.bin"));
    ASSERT_NE(bytes(path("a.bin")), bytes(path("b.bin")));
    for (const std::string settings : {"", "ULM_SHIM_NO_FLAGS=1", "ULM_SHIM_NO_FLAGS=1 ULM_SHIM_NO_LINKS=1"})
    {
        const std::string outputs = q("out.wav") + " --save-state " + q("s.bin");
        const pid_t first =
            spawnShell("exec " + underShim("ULM_SHIM_STALL=s.bin:3000 " + settings) + gen + outputs + " --param 0=0");
        ASSERT_TRUE(errorsSay("rename shim: stalling on s.bin")) << bytes(path("err.txt"));
        const pid_t stopped = spawnShell("exec " + underShim(settings) + gen + outputs + " --param 0=3 2>" +
                                         q("stopped.txt"));
        EXPECT_TRUE(waitsForALock(stopped)) << settings;
        kill(stopped, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(stopped, &status, 0), stopped);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << settings << " " << status;
        for (const std::string name : {"out.wav", "s.bin"})
            EXPECT_NE(bytes(path("stopped.txt")).find("stopped by a signal: " + path(name) + " was not written\n"),
                      std::string::npos)
                << bytes(path("stopped.txt"));
        const std::string text = runCommand(underShim(settings) + gen + outputs + " --param 0=6 2>&1", &status);
        EXPECT_EQ(status, 0) << settings << "\n" << text;
        ASSERT_EQ(waitpid(first, &status, 0), first);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << settings << " " << status;
        EXPECT_TRUE(bytes(path("out.wav")) == bytes(path("b.wav"))) << settings;
        EXPECT_TRUE(bytes(path("s.bin")) == bytes(path("b.bin"))) << settings;
        EXPECT_EQ(files(), (std::set<std::string>{"a.wav", "a.bin", "b.wav", "b.bin", "out.wav", "s.bin", "err.txt",
                                                  "stopped.txt"}))
            << settings;
    }
}

// A standard stream closed by whoever started the host never lands in an output. A closed standard output is a
// report that cannot be written: 4, said on the standard error, nothing replaced. A closed standard error (or
// input) drops the warnings: the outputs hold their audio and state alone.
TEST_F(Vst3HostFiles, AClosedStandardStreamNeverLandsInAnOutput)
{
    std::ofstream(path("out.wav")) << "old audio";
    std::ofstream(path("s.bin")) << "old state";
    const std::string host = shellQuoted(ULM_VST3HOST);
    const std::string both =
        " render " + bundle() + " --gen sine:0.1:2 " + q("out.wav") + " --save-state " + q("s.bin");
    for (const std::string& command :
         {" state save " + bundle() + " " + q("s.bin"), both, " info " + bundle(), std::string(" --help")})
    {
        int status = -1;
        const std::string text = runCommand(host + command + " 2>&1 >&-", &status);
        EXPECT_EQ(status, 4) << command << "\n" << text;
        EXPECT_NE(text.find("vst3host: cannot write the standard output: it is closed\n"), std::string::npos)
            << command << "\n" << text;
        runCommand(host + command + " >&- 2>&-", &status);
        EXPECT_EQ(status, 4) << command;
    }
    EXPECT_TRUE(bytes(path("out.wav")) == "old audio");
    EXPECT_TRUE(bytes(path("s.bin")) == "old state");
    // Warnings (a value beyond the range, samples clipped in a FLAC) with nowhere to go.
    for (const std::string closed : {"2>&-", "2>&- <&-"})
    {
        int status = -1;
        runCommand(host + " render " + bundle() + " --gen sine:0.1:2 " + q("loud.flac") +
                       " --param 0=99 --save-state " + q("s.bin") + " >/dev/null " + closed,
                   &status);
        EXPECT_EQ(status, 0) << closed;
        EXPECT_EQ(bytes(path("loud.flac")).find("vst3host"), std::string::npos) << closed;
        EXPECT_EQ(bytes(path("loud.flac")).substr(0, 4), "fLaC") << closed;
        EXPECT_EQ(read(path("loud.flac")).channels.size(), 2u) << closed;
        EXPECT_EQ(bytes(path("s.bin")).size(), 20u) << closed;
    }
    EXPECT_EQ(files(), (std::set<std::string>{"out.wav", "s.bin", "loud.flac"}));
}

// A run whose outputs' folder is renamed while it goes on leaves no file of the host's in the folder, wherever it
// went, and the old outputs there as they were: it fails (4) naming what happened, or, stopped, says what it did
// not write. The host makes and removes its files through the folder it holds, not through the path.
TEST_F(Vst3HostFiles, AFailedRunLeavesNoTemporaryFileWhereverItsFolderWent)
{
    render("--gen sine:0.1:2", path("in.wav"), "");
    // As a stream's writer leaves it, lengths all ones: the host reads the pipe to its end.
    std::string wav = bytes(path("in.wav"));
    ASSERT_EQ(wav.compare(50, 4, "data"), 0);
    wav.replace(4, 4, 4, '\xFF');
    wav.replace(54, 4, 4, '\xFF');
    ASSERT_EQ(mkfifo(path("in.pipe").c_str(), 0600), 0);
    for (const bool stop : {false, true})
    {
        std::filesystem::create_directory(path("dir"));
        std::ofstream(path("dir/out.wav")) << "old audio";
        std::ofstream(path("dir/s.bin")) << "old state";
        // The input, a pipe held open, keeps the run going until the folder went.
        const int feed = open(path("in.pipe").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        ASSERT_EQ(write(feed, wav.data(), wav.size()), ssize_t(wav.size()));
        const pid_t pid = spawnHost({"render", ULM_TEST_GAIN_BUNDLE, path("in.pipe"), path("dir/out.wav"),
                                     "--save-state", path("dir/s.bin")});
        bool begun = false;
        for (int tries = 0; tries < 1000 && !begun; ++tries)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            begun = files("dir").size() == 4;
        }
        EXPECT_TRUE(begun) << stop;
        std::filesystem::rename(path("dir"), path("moved"));
        if (stop)
            kill(pid, SIGTERM);
        close(feed);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string said = bytes(path("err.txt"));
        if (stop)
        {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
            for (const std::string name : {"dir/out.wav", "dir/s.bin"})
                EXPECT_NE(said.find("stopped by a signal: " + path(name) + " was not written\n"), std::string::npos)
                    << said;
        }
        else
        {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
            EXPECT_NE(said.find("vst3host: writing " + path("dir/out.wav") +
                                " failed: its folder was renamed, moved or replaced while it was written\n"),
                      std::string::npos)
                << said;
        }
        EXPECT_EQ(files("moved"), (std::set<std::string>{"out.wav", "s.bin"})) << stop;
        EXPECT_TRUE(bytes(path("moved/out.wav")) == "old audio") << stop;
        EXPECT_TRUE(bytes(path("moved/s.bin")) == "old state") << stop;
        std::filesystem::remove_all(path("moved"));
    }
}

// Small answers: FLAC's highest rate named; an output name as long as the file system takes written; a sample
// that is not a number said in the levels; an input without a frame refused alike whatever its format; a
// missing bundle a bad argument.
TEST_F(Vst3HostFiles, SmallAnswersAreTheRightOnes)
{
    std::string nan(16, '\0');
    const float bad = std::numeric_limits<float>::quiet_NaN(), half = 0.5f;
    std::memcpy(nan.data(), &half, 4);
    std::memcpy(nan.data() + 4, &bad, 4);
    writeWav("nan.wav", 48000, 1, 3, 16, nan);
    writeWav("empty.wav", 48000, 1, 3, 0, "");
    render("--gen sine:0.5:2", path("whole.flac"), "");
    std::ofstream(path("cut.flac"), std::ios::binary) << bytes(path("whole.flac")).substr(0, 42);
    const std::string long250 = std::string(246, 'a') + ".wav", long255 = std::string(250, 'b') + ".flac";
    const struct
    {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"--gen sine:0.01:1 " + q("fast.flac") + " --rate 700000", 2,
         "cannot write " + path("fast.flac") + ": a .flac file holds rates up to 655350 Hz, not 700000 Hz"},
        {"--gen sine:0.01:1 " + q("top.flac") + " --rate 655350", 0, "out 0: peak"},
        {"--gen sine:0.01:1 " + q(long250), 0, "out 0: peak"},
        {"--gen sine:0.01:1 " + q(long255), 0, "out 0: peak"},
        {q("nan.wav") + " " + q("nan-out.wav"), 0,
         "in 0: peak -6.02 dBFS rms -10.79 dBFS; 1 sample is not a number, left out\n"},
        {q("cut.flac") + " " + q("o.wav"), 2, path("cut.flac") + " holds no samples"},
        {q("empty.wav") + " " + q("o.wav"), 2, path("empty.wav") + " holds no samples"},
    };
    for (const auto& c : cases)
    {
        int status = -1;
        const std::string text = run("render " + bundle() + " " + c.arguments, status);
        EXPECT_EQ(status, c.status) << c.arguments << "\n" << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.arguments << "\n" << text;
        EXPECT_EQ(text.find("rms -inf"), std::string::npos) << c.arguments << "\n" << text;
    }
    EXPECT_EQ(read(path(long250)).channels.size(), 1u);
    EXPECT_EQ(read(path(long255)).channels.size(), 1u);
    EXPECT_EQ(files(), (std::set<std::string>{"nan.wav", "empty.wav", "whole.flac", "cut.flac", "top.flac", long250,
                                              long255, "nan-out.wav"}));
    for (const std::string command : {"info", "state save", "render", "editor"})
    {
        int status = -1;
        const std::string rest = command == "state save" ? " " + q("s.state")
                                 : command == "render"   ? " --gen sine:0.1 " + q("o.wav")
                                                         : "";
        const std::string text = run(command + " " + q("Nothing.vst3") + rest, status);
        EXPECT_EQ(status, 2) << command << "\n" << text;
        EXPECT_NE(text.find("vst3host: no such bundle: " + path("Nothing.vst3") + "\n"), std::string::npos) << text;
    }
}

// A path named on the command line that cannot be read or written is a bad argument (2), told before any
// frame is rendered or shown; a missing display is named.
TEST_F(Vst3HostFiles, BadPathsAreToldBeforeAnyWork)
{
    std::filesystem::create_directory(path("folder.wav"));
    std::filesystem::create_directory(path("folder"));
    const std::string editor = "editor " + bundle() + " ";
    const std::vector<Answer> cases = {
        {"render " + bundle() + " --gen sine:0.1 " + q("folder.wav"), 2,
         "cannot write " + path("folder.wav") + ": it is a folder"},
        {"state save " + bundle() + " " + q("folder"), 2,
         "cannot write the state file " + path("folder") + ": it is a folder"},
        {"render " + bundle() + " --gen sine:0.1 " + q("o.wav") + " --save-state " + q("folder"), 2,
         "cannot write the state file " + path("folder") + ": it is a folder"},
        {editor + "--frames 100000 --screenshot " + q("none/x.png"), 2,
         "cannot write the screenshot " + path("none/x.png") + ": No such file or directory"},
        {editor + "--script " + q("folder"), 2, "cannot read the script " + path("folder") + ": it is a folder"},
        {editor + "--monkey 1:1 --monkey-dump " + q("none/m.txt"), 2,
         "cannot write the monkey's script " + path("none/m.txt") + ": No such file or directory"},
        {editor + "--monkey 1:1 --monkey-shots " + q("none/dir"), 2,
         "cannot make the folder " + path("none/dir") + ": No such file or directory"},
        {"env -u DISPLAY " + shellQuoted(ULM_VST3HOST) + " " + editor + "--frames 1", 4, "DISPLAY is not set"},
    };
    expectAnswers(cases);
    EXPECT_EQ(files(), (std::set<std::string>{"folder.wav", "folder"}));
}

// An input is said as it is: a file cut short renders with how far it went; a channel count or rate beyond the
// host's is one refusal naming the limit; a sample that is not a number is named when a FLAC cannot hold it.
TEST_F(Vst3HostFiles, AnInputIsSaidAsItIs)
{
    writeWav("short.wav", 48000, 2, 1, 384000, std::string(956, '\0'));
    writeWav("nine.wav", 48000, 9, 1, 180, std::string(180, '\0'));
    writeWav("many.wav", 48000, 65, 1, 1300, std::string(1300, '\0'));
    writeWav("fast.wav", 2000000, 1, 1, 400, std::string(400, '\0'));
    writeWav("still.wav", 0, 2, 1, 400, std::string(400, '\0'));
    std::string nan(32, '\0');
    const float bad = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(nan.data() + 20, &bad, 4);
    writeWav("nan.wav", 48000, 2, 3, 32, nan);
    const struct
    {
        std::string input, output;
        int status;
        std::string message;
    } cases[] = {
        {"short.wav", "o.wav", 0, "the input " + path("short.wav") + " ended early: 239 frames read of 96000 promised"},
        {"nine.wav", "o.wav", 2, path("nine.wav") + " has 9 channels; vst3host takes 1 to 8"},
        {"many.wav", "o.wav", 2, path("many.wav") + " has 65 channels; vst3host takes 1 to 8"},
        {"fast.wav", "o.wav", 2, " has a sample rate of 2000000 Hz; vst3host takes 1 to 1536000 Hz"},
        {"still.wav", "o.wav", 2, " has a sample rate of 0 Hz; vst3host takes 1 to 1536000 Hz"},
        {"nan.wav", "o.flac", 4, "out 1 has a sample that is not a number at frame 2, which a .flac file cannot hold"},
    };
    for (const auto& c : cases)
    {
        const std::string text = render(q(c.input), path(c.output), "", c.status);
        EXPECT_NE(text.find(c.message), std::string::npos) << c.input << "\n" << text;
    }
    const vst3host::AudioFile rendered = read(path("o.wav"));
    ASSERT_EQ(rendered.channels.size(), 2u);
    EXPECT_EQ(rendered.channels[0].size(), 239u);
    EXPECT_FALSE(std::filesystem::exists(path("o.flac")));
}

} // namespace
} // namespace ulm::test

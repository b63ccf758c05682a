// Helper programs as children: the file chooser and the URL opener, with stand-in programs written per test.
#include "Platform/ChildProcess.h"
#include "Platform/Clock.h"
#include "Platform/FileDialogBackend.h"
#include "Platform/MessageThreadLoop.h"
#include "Platform/UrlLauncher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ulm::platform;
namespace fs = std::filesystem;

namespace {

struct SpawnFixture : ::testing::Test
{
    // Uses the real clock, because children take real time and the timers that watch over them
    // must come due without calls to advance.
    std::shared_ptr<ManualMainLoop> loop = std::make_shared<ManualMainLoop>([] { return monotonicRawNanos(); });
    fs::path dir;

    void SetUp() override
    {
        // Process id and test name together keep test processes that run side by side out of each
        // other's files.
        dir = fs::temp_directory_path() / ("ulm_spawn_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A stand-in program: a shell script with the given body.
    std::string script(const std::string& name, const std::string& body)
    {
        const fs::path path = dir / name;
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable and started.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }

    // Alternates a round with a wait of at most 2 ms, for up to 20 s. The condition is asked once
    // more at the end, so one that came true in the last round still counts.
    template <typename Done>
    bool pumpUntil(Done done)
    {
        const uint64_t end = monotonicRawNanos() + 20'000'000'000ull;
        while (!done() && monotonicRawNanos() < end)
        {
            loop->pump();
            loop->waitPending(2'000'000);
        }
        return done();
    }

    // The pid a stand-in wrote to file, once it has; 0 when it never did.
    pid_t pidIn(const fs::path& file)
    {
        pid_t pid = 0;
        // Reading fails while the file is missing or still empty, since the shell creates it
        // before echo writes to it; polling goes on until a number is there.
        pumpUntil([&] {
            std::ifstream in(file);
            return bool(in >> pid);
        });
        return pid;
    }

    // The state letter of a process ('Z' a zombie), or 0 once it is gone (reaped). The reaper may collect it
    // between the open and the read, which then fails with ESRCH: that is gone too. Any other failure is '?'.
    static char stateOf(pid_t pid)
    {
        const std::string path = "/proc/" + std::to_string(pid) + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT || errno == ESRCH ? 0 : '?';
        char text[1024];
        ssize_t n;
        do
            n = ::read(fd, text, sizeof text);
        while (n < 0 && errno == EINTR);
        // Saved at once, because close may overwrite errno.
        const int readError = errno;
        ::close(fd);
        if (n < 0)
            return readError == ESRCH || readError == ENOENT ? 0 : '?';
        const std::string_view stat(text, size_t(n));
        // The line reads like "42 (name) S 1 ...". The name may itself hold spaces or parentheses,
        // so the search runs from the end: the last ')' closes it, and the state letter stands two
        // places further.
        const size_t paren = stat.rfind(')');
        return paren == std::string_view::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
    }

    // Waits (without pumping: the loop is gone) until the process is reaped; false after 10 s.
    static bool reapedSoon(pid_t pid)
    {
        // Sleeps between looks and never pumps, so it only succeeds if something other than the
        // fixture's loop collects the child.
        const uint64_t end = monotonicRawNanos() + 10'000'000'000ull;
        while (stateOf(pid) != 0 && monotonicRawNanos() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return stateOf(pid) == 0;
    }

    // Runs one dialog to its answer. An empty list means cancelled, while no value means that the
    // callback never came. The callback writes to a local by reference, so the function stays
    // until the answer is there or the time is up.
    std::optional<std::vector<std::string>> choose(SpawnFileDialog& dialog, const FileDialogRequest& request)
    {
        std::optional<std::vector<std::string>> answer;
        dialog.run(request, [&](std::vector<std::string> paths) { answer = std::move(paths); });
        EXPECT_FALSE(answer); // never inside run
        EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); }));
        return answer;
    }
};

TEST_F(SpawnFixture, ChooserOutputBecomesPathsAndFailuresBecomeCancels)
{
    FileDialogRequest request;
    request.mode = FileDialogRequest::Mode::Open;
    request.multiple = true;

    // Lines are split at newlines only, so the name with a space stays whole; the relative path is
    // dropped and the others are kept.
    SpawnFileDialog chosen(loop, script("chooser", "printf '/home/u/a.cpf\\nrelative.cpf\\n/home/u/b c.cpf\\n'"));
    EXPECT_EQ(*choose(chosen, request), (std::vector<std::string>{"/home/u/a.cpf", "/home/u/b c.cpf"}));
    EXPECT_EQ(chosen.lastFailure(), "");

    // The exit status outweighs the output: a valid path followed by exit 1 is still a cancel.
    SpawnFileDialog cancelled(loop, script("cancel", "echo /home/u/x.cpf; exit 1"));
    EXPECT_TRUE(choose(cancelled, request)->empty());

    // The octal escapes print the bytes 0xFF and 0xFE, which never occur in UTF-8, so the path is
    // refused.
    SpawnFileDialog garbage(loop, script("garbage", "printf '/home/\\377\\376.cpf\\n'"));
    EXPECT_TRUE(choose(garbage, request)->empty());

    // Writes 70000 bytes of good paths. Too much output voids the whole answer, so the caller does
    // not get a list cut short.
    SpawnFileDialog flood(loop, script("flood", "yes /home/u/a.cpf | head -c 70000"));
    EXPECT_TRUE(choose(flood, request)->empty());

    // A program that cannot be started also answers through the callback with an empty list;
    // lastFailure is what tells it apart from a user's cancel.
    SpawnFileDialog missing(loop, (dir / "no-such-chooser").string());
    EXPECT_TRUE(choose(missing, request)->empty());
    EXPECT_NE(missing.lastFailure(), "");
}

// Only a normal exit with status 0 is a choice: a chooser killed while writing may leave a cut path behind.
TEST_F(SpawnFixture, ChooserKilledBySignalIsACancel)
{
    FileDialogRequest request;
    // $$ is the shell's own pid, so the script kills itself after printing. The first body leaves
    // a cut path and the second a complete line, yet both must count as cancelled.
    for (const char* body : {"printf '/home/u/cu'; kill -KILL $$", "printf '/home/u/cut.cpf\\n'; kill -TERM $$"})
    {
        SpawnFileDialog killed(loop, script("killed", body));
        EXPECT_TRUE(choose(killed, request)->empty()) << body;
    }
    std::optional<ChildResult> result;
    ASSERT_EQ(runChild(loop, {script("die", "kill -KILL $$")}, 10, [&](ChildResult r) { result = r; }), 0);
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->end, ChildResult::End::Signalled);
    // There is no exit status after a signal; -1 cannot be mistaken for one, as real statuses run
    // from 0 to 255.
    EXPECT_EQ(result->exitCode, -1);
}

// A host that ignores SIGCHLD takes every status: only an answer written whole (ended by its newline) is taken.
TEST_F(SpawnFixture, ChooserWhoseStatusTheHostTookCountsOnlyWhole)
{
    struct sigaction ignore = {}, previous = {};
    // While SIGCHLD is ignored, the kernel discards the status of a child that ends, and waiting
    // for it fails with ECHILD. The dialog then has only the output to judge by.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    FileDialogRequest request;
    SpawnFileDialog whole(loop, script("whole", "printf '/home/u/a.cpf\\n'"));
    const auto chosen = choose(whole, request);
    // No final newline and no status to ask, so this path may be incomplete and becomes a cancel.
    SpawnFileDialog cut(loop, script("cut", "printf '/home/u/cu'; kill -KILL $$"));
    const auto cancelled = choose(cut, request);
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(*chosen, (std::vector<std::string>{"/home/u/a.cpf"}));
    EXPECT_TRUE(cancelled->empty());
}

// A save asks before it replaces a file: zenity 3 only when told to; later versions refuse the flag (they always
// ask) and are asked again without it.
TEST_F(SpawnFixture, SaveChooserAsksBeforeReplacing)
{
    FileDialogRequest save;
    save.mode = FileDialogRequest::Mode::Save;
    const fs::path calls = dir / "calls";
    // Each run appends its arguments as one line to the calls file, which shows how often a
    // chooser was started and with which flags.
    const std::string record = "echo \"$*\" >> '" + calls.string() + "'; ";
    SpawnFileDialog asks(loop, script("zenity3", record + "echo /home/u/a.cbf"));
    EXPECT_EQ(*choose(asks, save), (std::vector<std::string>{"/home/u/a.cbf"}));
    // Exits with 255 whenever the overwrite flag is among its arguments, so the first attempt
    // fails and only the second, without the flag, prints a path.
    SpawnFileDialog refuses(loop, script("zenity4", record + "case \"$*\" in *--confirm-overwrite*) exit 255;; esac; "
                                                             "echo /home/u/b.cbf"));
    EXPECT_EQ(*choose(refuses, save), (std::vector<std::string>{"/home/u/b.cbf"}));
    std::ifstream in(calls);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // One line from the first chooser, then two from the second: the refused call and its repeat.
    EXPECT_EQ(lines, (std::vector<std::string>{"--file-selection --save --confirm-overwrite",
                                               "--file-selection --save --confirm-overwrite",
                                               "--file-selection --save"}));
    // An open never carries the flag; a refusal of another kind is not tried again.
    FileDialogRequest open;
    EXPECT_EQ(SpawnFileDialog::zenityArguments("z", open), (std::vector<std::string>{"z", "--file-selection"}));
    // An open request has no overwrite flag to leave out, so exit status 255 is simply a cancel
    // here.
    SpawnFileDialog broken(loop, script("broken", record + "exit 255"));
    EXPECT_TRUE(choose(broken, open)->empty());
}

// The loop that started a child closes first (the editor went): a chooser is stopped (SIGTERM, SIGKILL after the
// grace) and reaped, a helper left to run is reaped when it ends; no answer is delivered, no zombie stays.
TEST_F(SpawnFixture, ChildOfAClosedLoopIsStoppedOrLeftToRunAndAlwaysReaped)
{
    // The first child ends on SIGTERM; exec makes sleep take over the shell's pid, so the signal
    // reaches it directly. The second ignores SIGTERM and needs SIGKILL. The third is not to be
    // stopped and ends by itself after 0.3 s.
    const struct
    {
        const char* name;
        const char* body;
        bool stop;
    } cases[] = {
        {"chooser", "exec sleep 30", true},
        {"stubborn", "trap '' TERM; while :; do sleep 0.05; done", true},
        {"opener", "sleep 0.3", false},
    };
    for (const auto& c : cases)
    {
        auto own = std::make_shared<ManualMainLoop>([] { return monotonicRawNanos(); });
        const fs::path pidFile = dir / (std::string(c.name) + ".pid");
        bool answered = false;
        // The script writes its pid before the body starts, so the test can follow the process
        // after the loop that started it is gone.
        ASSERT_EQ(runChild(own, {script(c.name, "echo $$ > '" + pidFile.string() + "'; " + c.body)}, 100,
                           [&](ChildResult) { answered = true; }, c.stop),
                  0);
        // pidIn pumps the fixture's loop member, but this child belongs to own. The swap puts own
        // in its place for the wait, and the second swap gives the fixture its loop back before
        // own is closed.
        std::swap(loop, own);
        const pid_t pid = pidIn(pidFile);
        std::swap(loop, own);
        ASSERT_GT(pid, 0) << c.name;
        const uint64_t closed = monotonicRawNanos();
        // The child is still running when its loop closes and the test gives up its reference. No
        // round runs for it after this, so its reaping cannot depend on pumping.
        own->close();
        own.reset();
        if (!c.stop)
        {
            EXPECT_NE(stateOf(pid), 'Z') << c.name; // still running on its own
        }
        EXPECT_TRUE(reapedSoon(pid)) << c.name << " state " << stateOf(pid);
        EXPECT_FALSE(answered) << c.name;
        if (c.stop)
        {
            // The stubborn child gets SIGKILL only after the full grace, so the limit is that
            // grace plus two seconds for signalling and reaping.
            EXPECT_LT(monotonicRawNanos() - closed, uint64_t((kStopGrace + 2.0) * 1e9)) << c.name;
        }
    }
    // A process may vanish from /proc a moment before the count of orphans drops, so the count is
    // polled for up to 5 s.
    const uint64_t end = monotonicRawNanos() + 5'000'000'000ull;
    while (orphanedChildCount() > 0 && monotonicRawNanos() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(orphanedChildCount(), 0u);
}

TEST(SpawnFileDialogArguments, RequestGoesAsArgumentsOnly)
{
    FileDialogRequest save;
    save.mode = FileDialogRequest::Mode::Save;
    save.folder = "/home/u/Presets";
    // Only the part after the last slash survives, so the name cannot lead out of the folder. The
    // semicolon and spaces stay, since the name travels inside one argument and no shell reads it.
    save.fileName = "../x; rm -rf y";
    save.filters = {{"cpf", "Preset files"}, {"cbf", "Bank | files"}};
    // zenity separates a filter's name from its pattern with '|', so that character becomes a
    // space within a name: "Bank | files" turns into "Bank   files" with three spaces.
    EXPECT_EQ(SpawnFileDialog::zenityArguments("zenity", save),
              (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                        "--filename=/home/u/Presets/x; rm -rf y",
                                        "--file-filter=Preset files | *.cpf", "--file-filter=Bank   files | *.cbf"}));
    // kdialog takes the start path as a plain argument and all filters as a single one, with a
    // newline between them.
    EXPECT_EQ(SpawnFileDialog::kdialogArguments("kdialog", save),
              (std::vector<std::string>{"kdialog", "--getsavefilename", "/home/u/Presets/x; rm -rf y",
                                        "Preset files (*.cpf)\nBank   files (*.cbf)"}));

    FileDialogRequest folder;
    folder.mode = FileDialogRequest::Mode::Folder;
    folder.folder = ".";
    folder.filters = save.filters;
    // Choosing a folder ignores the filters. The start folder "." is left out for zenity, while
    // kdialog receives it as its positional argument.
    EXPECT_EQ(SpawnFileDialog::zenityArguments("z", folder), (std::vector<std::string>{"z", "--file-selection",
                                                                                       "--directory"}));
    EXPECT_EQ(SpawnFileDialog::kdialogArguments("k", folder),
              (std::vector<std::string>{"k", "--getexistingdirectory", "."}));

    FileDialogRequest open;
    open.multiple = true;
    // A name with a leading dash would look like an option, above all to kdialog, where it stands
    // alone. The "./" in front makes it a path.
    open.fileName = "-p.cpf";
    EXPECT_EQ(SpawnFileDialog::zenityArguments("z", open),
              (std::vector<std::string>{"z", "--file-selection", "--multiple", "--separator=\n", "--filename=./-p.cpf"}));
    EXPECT_EQ(SpawnFileDialog::kdialogArguments("k", open),
              (std::vector<std::string>{"k", "--getopenfilename", "--multiple", "--separate-output", "./-p.cpf"}));
}

TEST(SpawnFileDialogArguments, OutputParsing)
{
    // A carriage return before the newline is removed and empty lines are skipped, which leaves
    // two paths.
    EXPECT_EQ(SpawnFileDialog::parseOutput("/a/b\r\n\n/c\n"), (std::vector<std::string>{"/a/b", "/c"}));
    // Valid two-byte UTF-8 passes unchanged, and the last line needs no newline at this level.
    EXPECT_EQ(SpawnFileDialog::parseOutput("/\xC3\xA9t\xC3\xA9"), (std::vector<std::string>{"/\xC3\xA9t\xC3\xA9"}));
    // The explicit length keeps the zero byte in the string. A path holding one is refused, as
    // system calls would read it only up to that byte.
    EXPECT_TRUE(SpawnFileDialog::parseOutput(std::string("/a\0b", 4)).empty());
    EXPECT_TRUE(SpawnFileDialog::parseOutput("/\xC0\xAF").empty()); // overlong "/"
    EXPECT_TRUE(SpawnFileDialog::parseOutput("/\xED\xA0\x80").empty()); // surrogate
    EXPECT_TRUE(SpawnFileDialog::parseOutput("a/b\n").empty());
}

TEST(ScriptedFileDialog, AnswersInOrderOnTheLoopThenCancels)
{
    auto loop = std::make_shared<ManualMainLoop>();
    ScriptedFileDialog dialog(loop);
    // One answer for two runs: the second finds none left and gets the empty list of a cancel.
    dialog.answer({"/a"});
    std::vector<std::vector<std::string>> got;
    FileDialogRequest request;
    request.fileName = "n";
    dialog.run(request, [&](std::vector<std::string> p) { got.push_back(p); });
    dialog.run(request, [&](std::vector<std::string> p) { got.push_back(p); });
    // run only queues its answer, so callers can rely on the callback not arriving before run
    // returns. The single pump below delivers both, in order.
    EXPECT_TRUE(got.empty());
    loop->pump();
    EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"/a"}, {}}));
    ASSERT_EQ(dialog.requests.size(), 2u);
    EXPECT_EQ(dialog.requests[0].fileName, "n");
}

TEST_F(SpawnFixture, UrlGoesToTheOpenerAsOneArgument)
{
    const fs::path out = dir / "args";
    // The script wraps each argument it receives in its own brackets. If a shell had split or
    // expanded the text, there would be several pairs or other contents.
    const std::string opener =
        script("opener", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + out.string() + "'");
    SpawnUrlLauncher launcher(loop, opener);
    ASSERT_EQ(launcher.open("a;rm -rf x $(id) `id` & b"), 0);
    std::string text;
    EXPECT_TRUE(pumpUntil([&] {
        std::ifstream in(out);
        std::getline(in, text);
        return !text.empty() && loop->timerCount() == 0; // written and reaped
    }));
    EXPECT_EQ(text, "[a;rm -rf x $(id) `id` & b]");

    // An empty address is refused, and so is one with a leading dash, which the opener would take
    // for an option.
    EXPECT_EQ(launcher.open(""), EINVAL);
    EXPECT_EQ(launcher.open("-h"), EINVAL);
    SpawnUrlLauncher missing(loop, (dir / "none").string());
    // A missing program is reported by open itself, so the caller learns of it without pumping the
    // loop.
    EXPECT_EQ(missing.open("https://example.org"), ENOENT);

    // Starts no program and records the argument lists instead. It refuses a leading dash just as
    // the real launcher does, and the refused call leaves no record.
    RecordingUrlLauncher recording;
    EXPECT_EQ(recording.open("page%20a?x=1&y=2"), 0);
    EXPECT_EQ(recording.open("--x"), EINVAL);
    EXPECT_EQ(recording.launches, (std::vector<std::vector<std::string>>{{"xdg-open", "page%20a?x=1&y=2"}}));
}

TEST_F(SpawnFixture, ChildOutputIsCappedAndItsExitCodeKept)
{
    std::optional<ChildResult> result;
    // With a limit of 3 bytes, "hello" is kept as "hel" and overflow is set. Exit code 3 still
    // arrives, so a full buffer does not cost the child its status.
    ASSERT_EQ(runChild(loop, {script("talk", "echo hello; exit 3")}, 3, [&](ChildResult r) { result = r; }), 0);
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->exitCode, 3);
    EXPECT_EQ(result->output, "hel");
    EXPECT_TRUE(result->overflow);
    // By the time the result is delivered, the output watch and the reaping timer are both gone
    // from the loop.
    EXPECT_EQ(loop->watchCount(), 0u);
    EXPECT_EQ(loop->timerCount(), 0u);
}

// The module's own thread watches no descriptors: the reaping timer reads the output there.
TEST_F(SpawnFixture, ChildOnALoopThreadWithoutWatchesIsReadByItsTimer)
{
    auto threadLoop = std::make_shared<MessageThreadLoop>();
    std::promise<ChildResult> promise;
    auto future = promise.get_future();
    // The callback runs on the loop's own thread, so the result crosses to the test through the
    // promise, and the wait below has a limit in case it never comes.
    ASSERT_EQ(runChild(threadLoop, {script("talk", "echo /x")}, 100, [&](ChildResult r) { promise.set_value(r); }),
              0);
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const ChildResult result = future.get();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "/x\n");
    // Stops the thread while the test still holds the loop, so the last reference is not dropped
    // on the loop's own thread.
    threadLoop->shutdown();
}

} // namespace

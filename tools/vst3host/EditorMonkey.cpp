/*
 * Plays random, seeded input on a plug-in's editor and reports crashes, hangs, X errors and edits
 * announced out of order. The stream turns the current windows into actions; runMonkey notes each
 * in a small ring and the optional dump before playing it, then checks the calls the host heard.
 * Meanwhile one thread feeds the plug-in audio, another reads the standard error, and a watchdog
 * ends the process when the loop or the audio stops. Ring, counter and replay line are globals so
 * that the signal handler can reach them. Window positions shape the actions too, so a seed
 * repeats them only while the windows match.
 */
#include "EditorMonkey.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "Vst3Host.h"

namespace ulm::vst3host {

using namespace Steinberg;

namespace {

// Drawn from by index over the table's size, so adding, removing or reordering an entry changes
// what existing seeds play.
constexpr const char* kTaps[] = {"Escape", "Return", "Tab",  "Delete",  "BackSpace", "Left",   "Right",
                                 "Up",     "Down",   "Home", "End",     "Prior",     "Next",   "space",
                                 "shift+Tab", "ctrl+a", "ctrl+c", "ctrl+v", "ctrl+x", "ctrl+z", "a", "7"};
constexpr const char* kHostKeys[] = {"ctrl+z", "ctrl+shift+z", "ctrl+y", "Escape", "Delete", "space", "Return"};
constexpr char kTyped[] = "abcxyzABC019 -_.";

} // namespace

namespace {

// Maps 0 to 0, so callers add a constant to the state before mixing. The multiplications wrap
// modulo 2^64, as unsigned arithmetic does.
uint64_t mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

} // namespace

// Started from the seed mixed: seeds a step apart would otherwise give the same stream shifted.
MonkeyStream::MonkeyStream(uint64_t seed) : m_state(mix(mix(seed) + 0x2545f4914f6cdd1dull)) {}

// The step is odd, so the state passes through all 2^64 values before it repeats.
uint64_t MonkeyStream::bits()
{
    // splitmix64: the same stream on every standard library.
    return mix(m_state += 0x9e3779b97f4a7c15ull);
}

// Both ends are included: between(4, 5) takes the bits modulo 2 and gives 4 or 5. hi must not be
// below lo, as a span of 0 would divide by zero, and the span must fit 32 bits.
int32_t MonkeyStream::between(int32_t lo, int32_t hi)
{
    return lo + int32_t(bits() % uint64_t(hi - lo + 1));
}

// Gives one action, or two for a double click. The number of values drawn varies with the branch
// and the windows, so an added or moved draw shifts all that follows for the same seed.
std::vector<ScriptAction> MonkeyStream::next(const std::vector<EditorSession::Box>& windows)
{
    using Op = ScriptAction::Op;
    ScriptAction a;
    // Over the topmost window most often (an editor's window opens over the host's), now and then a little outside.
    EditorSession::Box box{0, 0, 0, 400, 300};
    // The other four in ten pick among all windows, the topmost included: with two windows it is
    // hit 0.6 + 0.4 / 2 = 80% of the time. The last entry counts as the topmost.
    if (!windows.empty())
        box = between(0, 9) < 6 ? windows.back() : windows[size_t(between(0, int32_t(windows.size()) - 1))];
    const int32_t margin = between(0, 9) == 0 ? 8 : 0;
    // With the fallback box 400 wide and a margin of 8, x falls in -8 to 407; without a margin, in
    // 0 to 399.
    a.x = box.x + between(-margin, box.w - 1 + margin);
    a.y = box.y + between(-margin, box.h - 1 + margin);
    const uint32_t mods[] = {ScriptAction::kShift, ScriptAction::kCtrl, ScriptAction::kAlt};

    // The bounds below are cumulative, so a branch's share is its bound less the one before:
    // clicks 24%, double clicks 30 - 24 = 6%, and the last branch 1%. Changing one bound changes
    // two shares.
    const int32_t roll = between(0, 99);
    if (roll < 24)
        a.op = Op::click;
    else if (roll < 30)
    {
        a.op = Op::click;
        // The same click twice at one place. It counts as one action of the run but fills two
        // places in the ring and two lines of the dump.
        return {a, a};
    }
    else if (roll < 44)
    {
        a.op = Op::drag;
        a.dx = between(-200, 200);
        a.dy = between(-200, 200);
        a.count = between(1, 20);
        if (between(0, 4) == 0) a.mods = mods[between(0, 2)];
    }
    else if (roll < 52)
    {
        a.op = Op::wheel;
        // In X the wheel's vertical steps are presses of buttons 4 and 5.
        a.button = uint8_t(between(4, 5));
        a.count = between(1, 5);
    }
    else if (roll < 57)
    {
        a.op = Op::click;
        a.button = 3;
    }
    else if (roll < 63)
    {
        a.op = Op::click;
        a.mods = mods[between(0, 2)];
    }
    else if (roll < 75)
    {
        a.op = Op::tap;
        a.text = kTaps[between(0, int32_t(std::size(kTaps)) - 1)];
    }
    else if (roll < 81)
    {
        a.op = Op::type;
        // sizeof counts the terminating zero: 16 characters make 17, so the last index drawn is 15
        // and no zero byte enters the text.
        for (int32_t n = between(1, 12); n > 0; --n)
            a.text += kTyped[between(0, int32_t(sizeof kTyped) - 2)];
        if (a.text[0] == ' ') a.text[0] = 'q'; // a script line's text starts after one space
    }
    else if (roll < 86)
    {
        a.op = Op::key;
        a.text = kHostKeys[between(0, int32_t(std::size(kHostKeys)) - 1)];
    }
    else if (roll < 92)
        a.op = Op::move;
    else if (roll < 96)
    {
        a.op = Op::wait;
        a.count = between(10, 300);
    }
    else if (roll < 99)
    {
        a.op = Op::state;
        a.text = between(0, 1) ? "save" : "load";
    }
    else
        a.op = Op::reopen;
    return {a};
}

AudioBeside::AudioBeside(Instance& instance) : m_instance(instance) {}

// A std::thread destroyed while still joinable ends the program, so the thread is joined here even
// when the caller never stopped it.
AudioBeside::~AudioBeside()
{
    stop();
}

// Must not be called again while the thread runs: stop() comes first, since assigning over a
// joinable thread ends the program. On failure no thread exists, and stop() still clears the
// renderer.
bool AudioBeside::start(std::string& error)
{
    m_renderer = std::make_unique<Renderer>(m_instance);
    Renderer::Setup setup;
    setup.maxBlock = 256;
    setup.processMode = Vst::kRealtime;
    if (!m_renderer->start(setup, error)) return false;
    m_stop = false;
    m_thread = std::thread([this] {
        // Must not exceed the maxBlock given to the renderer above.
        constexpr int32 kBlock = 256;
        constexpr double kRate = 48000;
        std::vector<double> left(kBlock), right(kBlock), outL(kBlock), outR(kBlock);
        const double* in[2] = {left.data(), right.data()};
        double* out[2] = {outL.data(), outR.data()};
        uint64_t frame = 0;
        uint32_t noise = 1;
        auto due = std::chrono::steady_clock::now();
        while (!m_stop.load())
        {
            // A 220 Hz tone swelling over two seconds, with a little noise, silent one block in eight.
            const bool silent = m_blocks.load() % 8 == 7;
            for (int32 i = 0; i < kBlock; ++i, ++frame)
            {
                // Unsigned wrap-around is part of the generator, and the fixed start value gives
                // the same noise in each run.
                noise = noise * 1664525u + 1013904223u;
                // 0 at frame 0, 1 at frame 48000, 0 again at 96000. With the noise of at most 0.01
                // either way, samples stay within about 0.71 of zero.
                const double swell = 0.5 - 0.5 * std::cos(2 * M_PI * double(frame) / (2 * kRate));
                const double v = 0.7 * swell * std::sin(2 * M_PI * 220 * double(frame) / kRate) +
                                 0.02 * (double(noise >> 8) / double(1 << 24) - 0.5);
                left[size_t(i)] = silent ? 0 : v;
                right[size_t(i)] = silent ? 0 : -v;
            }
            m_renderer->process(in, out, kBlock);
            // Counted only once process() has returned, so a call that never returns leaves the
            // count still, which is what the watchdog looks for.
            ++m_blocks;
            // 256 frames at 48000 Hz last 5333 microseconds after truncation. Adding to the due
            // time, not to now, keeps a late wake-up from delaying the blocks after it.
            due += std::chrono::microseconds(int64_t(1e6 * kBlock / kRate));
            std::this_thread::sleep_until(due);
            if (std::chrono::steady_clock::now() - due > std::chrono::milliseconds(100))
                due = std::chrono::steady_clock::now(); // starved: no burst to catch up
        }
    });
    return true;
}

// May be called repeatedly or without a start. The join comes before the reset because the thread
// uses the renderer up to its last block.
void AudioBeside::stop()
{
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    m_renderer.reset();
}

namespace {

// The last actions, kept where a signal handler can write them without the heap.
constexpr int kKept = 24;
// A ring: line i lies in slot i % 24, and a line longer than 255 characters is cut.
char g_last[kKept][256];
std::atomic<uint64_t> g_played{0};
int g_err = 2; // the real standard error while the plug-in's is watched
// Points into a string that outlives runMonkey, so a handler can print it at any time without
// building it.
const char* g_replay = "";

// write() may take only part of the text, so the rest is tried again; an error gives up silently,
// as there is nowhere left to report it.
void say(const char* text)
{
    for (size_t n = std::strlen(text); n > 0;)
    {
        const ssize_t w = ::write(g_err, text, n);
        if (w <= 0) return;
        text += w;
        n -= size_t(w);
    }
}

void sayLastActions()
{
    say("monkey: the last actions:\n");
    const uint64_t played = g_played.load();
    // Oldest first: after 30 lines it runs from 6 to 29, which are slots 6 to 23 and then 0 to 5.
    for (uint64_t i = played > kKept ? played - kKept : 0; i < played; ++i)
    {
        say("  ");
        say(g_last[i % kKept]);
        say("\n");
    }
    say(g_replay);
}

void onCrash(int sig)
{
    say("monkey: crashed (");
    say(strsignal(sig));
    say(")\n");
    sayLastActions();
    // Keys and buttons still held would otherwise stay held on the display after the process is
    // gone.
    releaseHeldInput();
    // With the default action back, the raised signal ends the process as that crash would have,
    // instead of entering this handler again.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The plug-in's standard error through a pipe, passed on and read for the X errors its connection logs.
class StderrWatch
{
public:
    // When no pipe can be had, m_saved stays -1: the standard error is left as it was, the
    // destructor does nothing, and only the session's own X errors are seen.
    StderrWatch()
    {
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_saved = ::dup(2);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
        m_read = fds[0];
        // What say() writes now bypasses the pipe, so a last message is not lost when the process
        // ends before the reader has passed it on.
        g_err = m_saved;
        m_thread = std::thread([this] {
            char buf[4096];
            std::string tail;
            for (ssize_t n; (n = ::read(m_read, buf, sizeof buf)) > 0;)
            {
                (void)!::write(m_saved, buf, size_t(n));
                tail.append(buf, size_t(n));
                if (tail.find("X11: error") != std::string::npos) m_xErrors = true;
                // The text sought is 10 characters long, so the 16 bytes kept are enough to find
                // it when it is split between two reads.
                if (tail.size() > 16) tail.erase(0, tail.size() - 16);
            }
        });
    }
    ~StderrWatch()
    {
        if (m_saved < 0) return;
        ::dup2(m_saved, 2); // the pipe's last writer closes: the reader ends
        // Joined before the descriptors close, as the reader still passes the last bytes on
        // through m_saved.
        m_thread.join();
        ::close(m_read);
        ::close(m_saved);
        g_err = 2;
    }
    bool xErrors() const { return m_xErrors.load(); }

private:
    int m_saved = -1, m_read = -1;
    std::thread m_thread;
    std::atomic<bool> m_xErrors{false};
};

// Ends the process when the host's loop or the audio thread stops moving for this long.
constexpr auto kHang = std::chrono::seconds(10);

} // namespace

// Goes on from where the last check stopped, so it must be given the same growing list each time.
// Depth is counted per parameter, so gestures may nest: begin, begin, end, end runs 1, 2, 1, 0.
// error must come in empty, since any text in it is taken for a fault.
bool Gestures::check(const std::vector<ComponentHandler::Call>& calls, std::string& error)
{
    using Kind = ComponentHandler::Kind;
    for (; m_seen < calls.size(); ++m_seen)
    {
        const ComponentHandler::Call& c = calls[m_seen];
        int& depth = m_open[c.id];
        if (c.kind == Kind::beginEdit) ++depth;
        if (c.kind == Kind::endEdit && --depth < 0)
            error = "an endEdit on parameter " + std::to_string(c.id) + " without its beginEdit";
        if (c.kind == Kind::performEdit && depth <= 0)
            error = "a performEdit on parameter " + std::to_string(c.id) + " outside a gesture";
        if (!error.empty())
        {
            // What the host heard just before, for the report.
            const char* names[] = {"begin", "perform", "end", "restart", "unit", "program-list"};
            // Indexed by the numeric value of Kind, so the names must stay in the enumeration's
            // order.
            error += " (the host heard:";
            // The call at fault and up to eight before it: a fault at index 10 lists calls 2 to
            // 10.
            for (size_t i = m_seen >= 8 ? m_seen - 8 : 0; i <= m_seen; ++i)
                error += std::string(" ") + names[int(calls[i].kind)] + " " + std::to_string(calls[i].id);
            error += ")";
            ++m_seen; // the next check goes on after it
            return false;
        }
    }
    return true;
}

bool Gestures::allEnded(std::string& error) const
{
    for (const auto& [id, depth] : m_open)
        if (depth != 0)
        {
            error = "parameter " + std::to_string(id) + " has a gesture the host was never told had ended";
            return false;
        }
    return true;
}

// Returns 0 for a run without faults, 2 when the dump cannot be opened, 6 for a failure; the
// watchdog ends the process with 6 as well. The audio is started and stopped by the caller.
int runMonkey(EditorSession& session, AudioBeside& audio, const MonkeyOptions& o)
{
    // The standard output is written from its start through the host's own descriptor, and ends where the dump
    // does.
    std::FILE* dump = nullptr;
    if (o.dumpFd >= 0)
    {
        (void)::ftruncate(o.dumpFd, 0);
        // A duplicate numbered 3 or above, so closing the dump later leaves the host's own
        // descriptor open for other use.
        const int fd = ::fcntl(o.dumpFd, F_DUPFD_CLOEXEC, 3);
        if (fd >= 0 && !(dump = ::fdopen(fd, "w"))) ::close(fd);
    }
    else if (!o.dump.empty())
        dump = std::fopen(o.dump.c_str(), "w");
    if (!o.dump.empty() && !dump)
    {
        std::fprintf(stderr, "vst3host: cannot write %s\n", o.dump.c_str());
        return 2;
    }
    std::error_code ignored;
    if (!o.shots.empty()) std::filesystem::create_directories(o.shots, ignored);
    // Static because g_replay keeps pointing into it, and the signal handlers stay installed after
    // this function returns.
    static std::string replay;
    char pace[32];
    std::snprintf(pace, sizeof pace, " --pace %g", o.pace);
    replay = "monkey: replay with: vst3host editor \"" + o.bundle + "\" --audio" + (o.pace != 1 ? pace : "") + " --script " +
             (o.dump.empty() ? std::string("<the --monkey-dump file>") : o.dump) + "\n";
    g_replay = replay.c_str();
    g_played = 0;
    if (dump) std::fprintf(dump, "# vst3host editor --monkey %llu:%ld\n", (unsigned long long)o.seed, o.actions);
    std::printf("monkey: seed %llu, %ld actions\n", (unsigned long long)o.seed, o.actions);
    // Neither _exit nor death by a signal flushes stdio, so without this the seed could be lost in
    // the very runs that need it.
    std::fflush(stdout);

    StderrWatch watch;
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, onCrash);
    std::atomic<bool> done{false};
    // Holds references to this function's locals, so it must be joined before any way out.
    std::thread watchdog([&] {
        using Clock = std::chrono::steady_clock;
        uint64_t turns = session.turns(), blocks = audio.blocks();
        auto turned = Clock::now(), processed = Clock::now();
        while (!done.load())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto now = Clock::now();
            // Any change of a count restarts its 10 seconds. The audio's limit applies only while
            // its thread runs, so a run without audio is not taken for a hang.
            if (session.turns() != turns) turns = session.turns(), turned = now;
            if (audio.blocks() != blocks) blocks = audio.blocks(), processed = now;
            const bool loopHung = now - turned > kHang, audioHung = audio.running() && now - processed > kHang;
            if (loopHung || audioHung)
            {
                // When both have stopped, only the loop is named.
                say(loopHung ? "monkey: hang: the host's loop made no turn for 10 s\n"
                             : "monkey: hang: the audio thread processed no block for 10 s\n");
                sayLastActions();
                releaseHeldInput();
                ::_exit(6);
            }
        }
    });

    MonkeyStream stream(o.seed);
    Gestures gestures;
    std::string failure;
    int faults = 0;
    size_t windowsSeen = 0;
    long played = 0;
    for (; played < o.actions && failure.empty(); ++played)
    {
        // Asked anew for each action, as the one before may have opened, closed or moved a window.
        const std::vector<EditorSession::Box> windows = session.windows();
        windowsSeen = std::max(windowsSeen, windows.size());
        std::vector<ScriptAction> actions = stream.next(windows);
        // Before actions 50, 100 and so on: at played 49 the picture is named -50 and shows the
        // screen before that action is played. A failed picture is reported but does not end the
        // run.
        if (!o.shots.empty() && played % 50 == 49)
        {
            const std::string shot =
                o.shots + "/monkey-" + std::to_string(o.seed) + "-" + std::to_string(played + 1) + ".png";
            std::string error;
            if (!session.captureScreenPng(shot, error)) std::fprintf(stderr, "monkey: %s\n", error.c_str());
        }
        for (ScriptAction& a : actions)
        {
            const std::string line = formatAction(a);
            // Stored before the count rises, so the handler never counts a line not yet written,
            // and before the action is played, so the action that crashes is the last one listed.
            std::snprintf(g_last[g_played.load() % kKept], sizeof g_last[0], "%s", line.c_str());
            ++g_played;
            if (dump)
            {
                std::fprintf(dump, "%s\n", line.c_str());
                // Flushed line by line, so the dump holds the fatal action even when the process
                // dies in it.
                std::fflush(dump);
            }
            a.line = int(played + 1);
            if (!session.play({a}, failure)) break;
            // An X error ends the run, unlike an edit fault. The watched text arrives through
            // another thread, so an error may be noted one or more actions after the one that
            // caused it.
            if (session.xErrors() || watch.xErrors())
                failure = "action " + std::to_string(played + 1) + ": an X error";
            else if (std::string fault; !gestures.check(session.instance().handler().calls(), fault))
            {
                // Told at once and played on: what else the stream finds (a crash, a hang) is still found.
                say(("monkey: fault at action " + std::to_string(played + 1) + ": " + fault + "\n").c_str());
                sayLastActions();
                ++faults;
            }
            if (!failure.empty()) break;
        }
    }
    // Asked only at the end, since a gesture may rightly stay open between two actions.
    if (failure.empty() && !gestures.allEnded(failure)) failure = "at the end: " + failure;
    // Faults that were played past still make the run fail.
    if (failure.empty() && faults > 0) failure = std::to_string(faults) + " edits the host was told of wrongly";
    // Set before the join, which would otherwise wait forever; the watchdog notices within about
    // 100 ms.
    done = true;
    watchdog.join();
    if (dump) std::fclose(dump);
    if (!failure.empty())
    {
        say(("monkey: failed: " + failure + "\n").c_str());
        sayLastActions();
        return 6;
    }
    std::printf("monkey: seed %llu: %ld actions played, %llu audio blocks, at most %zu windows\n",
                (unsigned long long)o.seed, played, (unsigned long long)audio.blocks(), windowsSeen);
    return 0;
}

} // namespace ulm::vst3host

#include "ReplacementFile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "HostFiles.h"

namespace ulm::vst3host {

namespace {

// Six characters that make the name of a new file unlikely to be taken; O_EXCL makes sure.
std::string uniqueTag()
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes))
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix = (unsigned long long)now.tv_nsec * 0x9E3779B97F4A7C15ull ^ (unsigned long long)::getpid();
        for (unsigned char& b : bytes)
            b = (unsigned char)(mix >>= 8);
    }
    std::string tag;
    for (unsigned char b : bytes)
        tag += kChars[b % (sizeof kChars - 1)];
    return tag;
}

// The files being written, for a signal handler: it may only read what is complete, so a slot's names are
// written before it is marked ready and it is marked free before they change. A slot without a temporary file
// is a pipe or device written in place. The handler removes a temporary file by its folder and its own name,
// which always fit, so that a file of any path is removed; the paths it tells are kept whole where they fit, else
// by their end after "...".
struct Pending
{
    std::atomic<int> state{0}; // 0 free, 1 taken, 2 ready
    std::atomic<bool> inPlace{false};
    std::atomic<bool> begun{false};
    std::atomic<int> dir{-1}; // the folder the temporary file is in
    char temp[NAME_MAX + 1];  // its name there
    char path[4096];          // its path, as told
    char target[4096];        // the output as named to the host
};
Pending g_pending[16];

// 0 idle; 1 a commit under way, which holds a stop off until its set is in place or put back; 2 a stop came
// meanwhile (its signal in g_stopSignal), for the committing thread to carry out once the set is settled; 3 a
// stop is ending the process, and no commit begins.
std::atomic<int> g_commit{0};
std::atomic<int> g_stopSignal{0};

// text into a slot's field, whole where it fits, else "..." and as much of its end as fits.
template <size_t N>
void putShown(char (&field)[N], const std::string& text)
{
    const size_t skip = text.size() < N ? 0 : text.size() - (N - 4);
    const std::string shown = skip ? "..." + text.substr(skip) : text;
    std::memcpy(field, shown.c_str(), shown.size() + 1);
}

// A slot taken for a file about to be made: -1 where none is free, and then no file is made.
int reserveSlot()
{
    for (int i = 0; i < int(std::size(g_pending)); ++i)
        if (int free = 0; g_pending[i].state.compare_exchange_strong(free, 1))
            return i;
    return -1;
}

// The reserved slot filled and made ready for the handler.
void fillSlot(int slot, int dir, const std::string& temp, const std::string& path, const std::string& target,
              bool inPlace)
{
    Pending& p = g_pending[slot];
    putShown(p.temp, temp);
    putShown(p.path, path);
    putShown(p.target, target);
    p.dir.store(dir);
    p.inPlace.store(inPlace);
    p.begun.store(false);
    p.state.store(2);
}

int takeSlot(int dir, const std::string& temp, const std::string& path, const std::string& target, bool inPlace)
{
    const int slot = reserveSlot();
    if (slot >= 0)
        fillSlot(slot, dir, temp, path, target, inPlace);
    return slot;
}

void freeSlot(int& slot)
{
    if (slot >= 0)
        g_pending[slot].state.store(0);
    slot = -1;
}

void say(const char* text)
{
    for (size_t left = std::strlen(text); left > 0;)
    {
        const ssize_t n = ::write(2, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

void sayStopped(const char* target, const char* what)
{
    say(programName());
    say(": stopped by a signal: ");
    say(target);
    say(what);
}

// Removes every temporary file still pending (through its folder, wherever that went), says which targets were
// not written (and which temporary file could not be removed) and ends the process as sig would have. Only
// async-signal-safe calls: unlinkat, write, strerrordesc_np (a static table), sigaction, raise, pthread_sigmask,
// _exit.
[[noreturn]] void endBySignal(int sig)
{
    for (Pending& p : g_pending)
    {
        if (p.state.load() != 2)
            continue;
        if (!p.inPlace.load() && ::unlinkat(p.dir.load(), p.temp, 0) != 0)
        {
            // A temporary file that is gone was renamed over its target: that one was written.
            if (errno == ENOENT)
                continue;
            const char* why = ::strerrordesc_np(errno);
            say(programName());
            say(": ");
            say(p.path);
            say(" holds what was written of the new ");
            say(p.target);
            say(" and could not be removed: ");
            say(why ? why : "unknown error");
            say("\n");
        }
        const bool part = p.inPlace.load() && p.begun.load();
        sayStopped(p.target, part ? " was written only in part\n" : " was not written\n");
    }
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
    // Held off on this thread (a handler's own signal, or a commit's): it ends the process once let through.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + sig);
}

void onStop(int sig)
{
    // A commit under way on another thread ends first, whatever it takes, and the stop is its to carry out:
    // what a rename half done leaves is never removed, and what is said is what stays.
    g_stopSignal.store(sig);
    for (;;)
    {
        int state = g_commit.load();
        if (state == 0 && g_commit.compare_exchange_strong(state, 3))
            endBySignal(sig);
        if (state == 1 && g_commit.compare_exchange_strong(state, 2))
            return;
        if (state >= 2)
            return;
    }
}

// What stops a run: each ends it as it would, after the files not yet renamed are removed.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The stop signals a commit holds off: those not ignored. Held, an ignored one would wait pending and be taken
// for a stop once the set is settled, where it should have been dropped as it came.
void stopSignals(sigset_t& stops)
{
    sigemptyset(&stops);
    for (int sig : kStopSignals)
        if (struct sigaction now{}; ::sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_IGN)
            sigaddset(&stops, sig);
}

// Nothing: a write into a pipe without a reader fails with EPIPE and is told like any failed write. (A handler,
// unlike an ignored signal, is not handed on to the programs the plug-in starts.)
void onBrokenPipe(int) {}

// Makes a new name of the host's own beside name with make(candidate), which answers 0 or the system's error
// number: "<name>.XXXXXX.tmp", or ".vst3host-XXXXXX.tmp" where that would be too long; a name taken (EEXIST) is
// tried again with another tag. 0 or why not, the name in made.
template <class Make>
int makeName(const std::string& name, std::string& made, Make make)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string tag = uniqueTag();
        made = name + "." + tag + ".tmp";
        int e = make(made);
        if (e == ENAMETOOLONG)
        {
            made = ".vst3host-" + tag + ".tmp";
            e = make(made);
        }
        if (e != EEXIST)
            return e;
    }
    return EEXIST;
}

// A file system that takes no flags for renameat2 (NFS, most FUSE file systems) or no hard links.
bool refusesFlags(int e)
{
    return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP;
}
bool refusesLinks(int e)
{
    return e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK;
}

// EISDIR or kNotAFile for what is not a regular file.
int notAFile(const struct stat& st)
{
    return S_ISDIR(st.st_mode) ? EISDIR : kNotAFile;
}

// An output's names, to make and remove them and to tell of one that stays: its folder (held), that folder's
// path as told before a name in it, and the output as named to the program.
struct Site
{
    int dir = -1;
    std::string prefix, output;

    std::string shown(const std::string& name) const { return prefix + name; }
};

Site siteOf(int dir, const std::string& tempPath, const std::string& tempName, const std::string& output)
{
    return {dir, tempPath.substr(0, tempPath.size() - tempName.size()), output};
}

// A file a second failure keeps the host from removing or putting back is told on the standard error, with what
// it holds: the user learns of every file the host leaves.
void tell(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", programName(), text.c_str());
}

// 0 once name is gone from dir (or was gone already), else why not.
int removeName(int dir, const std::string& name)
{
    return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

// Removes a name of the host's; one that stays is told as what it is ("holds the new out.wav").
void removeOrTell(const Site& site, const std::string& name, const std::string& what)
{
    if (const int e = removeName(site.dir, name))
        tell(site.shown(name) + " " + what + " and could not be removed: " + reasonText(e));
}

void tellKept(const Site& site, const std::string& name)
{
    tell("the old " + site.output + " could not be put back: it is kept as " + site.shown(name));
}

// How a file took its target's place, so that it can be put back.
enum class Placed
{
    no,
    exchanged, // the old file is under the temporary name
    created,   // there was no old file
    aside,     // the old file is under a private name of its own
    stuck,     // a rename that failed could not be undone: what stays was told, and nothing is put back or removed
};

struct Placement
{
    Placed how = Placed::no;
    std::string aside;     // the name the old file is under (exchanged: the temporary file's)
    bool twoNames = false; // created by a link whose temporary name could not be removed yet
};

// Sets the old file at target aside under a private name in the site's folder, where it stays reachable: linked
// where the file system takes links, else renamed onto a name made for it. What is no regular file is refused
// (EISDIR, kNotAFile) and left where it is. 0, ENOENT for a target that went meanwhile, or why not; whether the
// target still holds the old file (linked) in linked.
int setAside(const Site& site, const std::string& target, std::string& aside, bool& linked)
{
    const int dir = site.dir;
    const char* to = target.c_str();
    struct stat st{};
    int e = makeName(target, aside, [&](const std::string& name) {
        return ::linkat(dir, to, dir, name.c_str(), 0) == 0 ? 0 : errno;
    });
    if (e == 0)
    {
        linked = true;
        if (::fstatat(dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            return 0;
        removeOrTell(site, aside, "is another name of what took the name " + site.output + " meanwhile (no file)");
        return notAFile(st);
    }
    if (!refusesLinks(e))
        return e;
    // No links (or none to this file): the old file renamed away, onto a name made for it.
    if (::fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return notAFile(st);
    e = makeName(target, aside, [&](const std::string& name) {
        const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        return fd >= 0 ? ::close(fd), 0 : errno;
    });
    if (e)
        return e;
    if (::renameat(dir, to, dir, aside.c_str()) != 0)
    {
        e = errno;
        removeOrTell(site, aside, "is an empty file of the host's");
        return e;
    }
    linked = false;
    if (::fstatat(dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        return 0;
    if (::renameat(dir, aside.c_str(), dir, to) != 0)
    {
        const int r = errno;
        tell("what took the name " + site.output + " meanwhile (no file) is kept as " + site.shown(aside) +
             ": it could not be put back: " + reasonText(r));
    }
    return notAFile(st);
}

// Takes the name target, where there is none, for the file temp without replacing what may come meanwhile:
// linked where the file system takes links (temp's name then removed; twoNames where it could not be yet), else
// made (O_EXCL) and renamed onto. 0, EEXIST for a name that came meanwhile, or why not.
int takeNewName(const Site& site, const std::string& temp, const std::string& target, bool& twoNames)
{
    const int dir = site.dir;
    if (::linkat(dir, temp.c_str(), dir, target.c_str(), 0) == 0)
    {
        twoNames = removeName(dir, temp) != 0;
        return 0;
    }
    if (errno == EEXIST || !refusesLinks(errno))
        return errno;
    const int fd = ::openat(dir, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    ::close(fd);
    if (::renameat(dir, temp.c_str(), dir, target.c_str()) != 0)
    {
        const int e = errno;
        removeOrTell(site, target, "is an empty file of the host's");
        return e;
    }
    return 0;
}

// Puts temp in target's place, both names in the site's folder, by the rule of ReplacementFile.h: the old file
// stays reachable (placed.aside) until the whole set is in place, and what took the target's name meanwhile and
// is no file (a pipe, a device, a folder) is put back and refused. 0 or why not.
int place(const Site& site, const std::string& temp, const std::string& target, Placement& placed)
{
    placed = {};
    const int dir = site.dir;
    const char* from = temp.c_str();
    const char* to = target.c_str();
    bool flags = true;
    for (int round = 0; round < 4; ++round)
    {
        if (flags)
        {
            if (::renameat2(dir, from, dir, to, RENAME_EXCHANGE) == 0)
            {
                struct stat old{};
                if (::fstatat(dir, from, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
                    return placed = {Placed::exchanged, temp}, 0;
                if (::renameat2(dir, from, dir, to, RENAME_EXCHANGE) != 0)
                {
                    const int r = errno;
                    tell("what took the name " + site.output + " meanwhile (no file) is kept as " +
                         site.shown(temp) + ", and " + site.output + " holds the new file: they could not be " +
                         "exchanged back: " + reasonText(r));
                    placed.how = Placed::stuck;
                }
                return notAFile(old);
            }
            if (errno == ENOENT)
            {
                // No old file: one that comes meanwhile is exchanged in the next round.
                if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0)
                    return placed.how = Placed::created, 0;
                if (errno == EEXIST)
                    continue;
            }
            if (!refusesFlags(errno))
                return errno;
            flags = false;
        }
        // A file system without the flags.
        struct stat st{};
        if (::fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if (errno != ENOENT)
                return errno;
            bool twoNames = false;
            const int e = takeNewName(site, temp, target, twoNames);
            if (e == 0)
                return placed.how = Placed::created, placed.twoNames = twoNames, 0;
            if (e == EEXIST)
                continue;
            return e;
        }
        std::string aside;
        bool linked = false;
        const int e = setAside(site, target, aside, linked);
        if (e == ENOENT)
            continue;
        if (e)
            return e;
        if (::renameat(dir, from, dir, to) != 0)
        {
            const int r = errno;
            // The old file is still at target where it was linked; else it is renamed back, or told where it is.
            if (linked)
                removeOrTell(site, aside, "is another name of the old " + site.output + ", still in place,");
            else if (::renameat(dir, aside.c_str(), dir, to) != 0)
                tellKept(site, aside);
            return r;
        }
        return placed = {Placed::aside, aside}, 0;
    }
    return kChanged;
}

// Undoes place(): the old file back under its name, or no file where there was none; the new one is left under
// the temporary name, to be removed. 0 or why not.
int putBack(const Site& site, const std::string& temp, const std::string& target, const Placement& placed)
{
    const int dir = site.dir;
    int r = 0;
    switch (placed.how)
    {
    case Placed::exchanged:
        r = ::renameat2(dir, temp.c_str(), dir, target.c_str(), RENAME_EXCHANGE);
        break;
    case Placed::created:
        // Where the temporary name is still another name of the new file, a rename onto it would do nothing.
        if (placed.twoNames)
            return removeName(dir, target);
        r = ::renameat(dir, target.c_str(), dir, temp.c_str());
        break;
    case Placed::aside:
        r = ::renameat(dir, placed.aside.c_str(), dir, target.c_str());
        break;
    case Placed::no:
    case Placed::stuck:
        break;
    }
    return r == 0 ? 0 : errno;
}

} // namespace

void ReplacementFile::removeOnSignals()
{
    struct sigaction sa{};
    sa.sa_handler = onStop;
    sigfillset(&sa.sa_mask);
    // A signal ignored at start (nohup, a job started with & from a script) stays ignored: whoever started the
    // host asked that it run on through it.
    for (int sig : kStopSignals)
        if (struct sigaction before{}; ::sigaction(sig, nullptr, &before) != 0 || before.sa_handler != SIG_IGN)
            ::sigaction(sig, &sa, nullptr);
    struct sigaction pipe{};
    pipe.sa_handler = onBrokenPipe;
    ::sigaction(SIGPIPE, &pipe, nullptr);
}

namespace {

// Why renaming temp over target (both names in dir) would fail, looked at before any file of a set is renamed: 0,
// ENOENT for a temporary file that went, kFolderMoved for a folder no longer at the target's path, EISDIR for a
// target that is a folder, kStickyFolder for another user's file in a sticky folder, or the reason the folder
// cannot be written.
int renameProblem(int dir, const std::string& temp, const std::string& targetPath, const std::string& target)
{
    struct stat st{}, held{}, there{};
    if (::fstatat(dir, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    const std::string folder = folderOf(targetPath);
    if (::fstat(dir, &held) != 0 || ::stat(folder.c_str(), &there) != 0 || held.st_dev != there.st_dev ||
        held.st_ino != there.st_ino)
        return kFolderMoved;
    const bool exists = ::fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return EISDIR;
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return errno;
    return exists && stickyKeeps(folder, st) ? kStickyFolder : 0;
}

// Commits into one folder take turns, so that two runs into the same outputs leave one whole set: every folder
// given (by a descriptor held on it) is locked, in one order, until the descriptors returned are closed. A file
// system that refuses a lock on a folder (NFS may) is committed into without one.
std::vector<int> lockFolders(const std::vector<int>& dirs)
{
    struct Folder
    {
        dev_t dev;
        ino_t ino;
        int dir;
    };
    std::vector<Folder> folders;
    for (int dir : dirs)
        if (struct stat st{}; ::fstat(dir, &st) == 0)
            folders.push_back({st.st_dev, st.st_ino, dir});
    std::sort(folders.begin(), folders.end(),
              [](const Folder& a, const Folder& b) { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; });
    std::vector<int> locks;
    for (size_t k = 0; k < folders.size(); ++k)
    {
        if (k > 0 && folders[k].dev == folders[k - 1].dev && folders[k].ino == folders[k - 1].ino)
            continue;
        const int fd = ::openat(folders[k].dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        int r = 0;
        while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR)
        {
        }
        if (r == 0)
            locks.push_back(fd);
        else
            ::close(fd);
    }
    return locks;
}

} // namespace

ReplacementFile::~ReplacementFile()
{
    discard();
}

int ReplacementFile::create(const std::string& target, bool inPlace)
{
    discard();
    // What is opened decides: a name that changed between the look and the open is looked at again.
    for (int round = 0; round < 8; ++round)
    {
        OutputTarget where;
        if (const int e = inspectOutput(target, inPlace, where))
            return e;
        if (where.standardOutput)
            return takeStandardOutput(target);
        if (!where.special())
            return createBeside(where, target);
        const int e = openInPlace(where, target);
        if (e != kChanged)
            return e;
    }
    return kChanged;
}

int ReplacementFile::openInPlace(const OutputTarget& where, const std::string& target)
{
    // O_NOFOLLOW: the name was no link when it was looked at (a descriptor's link is opened as the kernel leads
    // it, to the pipe or device itself). O_NONBLOCK: a pipe without a reader is told. O_TRUNC means nothing to a
    // pipe or device; O_NOCTTY keeps a terminal from becoming ours.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (where.descriptor ? 0 : O_NOFOLLOW);
    int fd = ::open(where.path.c_str(), flags | O_NONBLOCK);
    int slot = -1;
    if (fd < 0 && errno == ENXIO && S_ISFIFO(where.mode))
    {
        slot = takeSlot(-1, "", "", target, true);
        std::fprintf(stderr, "%s: waiting for a reader of the pipe %s\n", programName(), target.c_str());
        do
            fd = ::open(where.path.c_str(), flags);
        while (fd < 0 && errno == EINTR);
    }
    const int e = errno;
    struct stat st{};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))))
    {
        ::close(fd);
        freeSlot(slot);
        return kChanged;
    }
    if (fd < 0)
    {
        freeSlot(slot);
        return e == ELOOP ? kChanged : e == ENXIO ? kNotAFile : e;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    keepErrorsOut(fd);
    m_fd = fd;
    m_slot = slot >= 0 ? slot : takeSlot(-1, "", "", target, true);
    m_inPlace = true;
    m_live = true;
    m_target = where.path;
    m_name = target;
    return 0;
}

int ReplacementFile::takeStandardOutput(const std::string& target)
{
    const int fd = vst3host::takeStandardOutput();
    if (fd < 0)
        return errno;
    m_fd = fd;
    m_slot = takeSlot(-1, "", "", target, true);
    m_inPlace = true;
    m_live = true;
    m_target = target;
    m_name = target;
    return 0;
}

int ReplacementFile::createBeside(const OutputTarget& where, const std::string& target)
{
    // The folder is held, so that the file made in it is found again wherever the folder goes.
    const int dir = ::open(folderOf(where.path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    const std::string name = lastPart(where.path);
    // A file is made only where a stop can find it: its slot is taken first, and a stop on this thread waits
    // until the slot names it.
    const int slot = reserveSlot();
    if (slot < 0)
    {
        ::close(dir);
        return EMFILE;
    }
    sigset_t stops, before;
    stopSignals(stops);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    std::string temp;
    int fd = -1;
    const int e = makeName(name, temp, [&](const std::string& candidate) {
        const int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
        fd = ::openat(dir, candidate.c_str(), flags, 0666);
        return fd >= 0 ? 0 : errno;
    });
    const std::string path = where.path.substr(0, where.path.size() - name.size()) + temp;
    if (e == 0)
        fillSlot(slot, dir, temp, path, target, false);
    else
        g_pending[slot].state.store(0);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (e)
    {
        ::close(dir);
        return e;
    }
    // A file replaced keeps who may read it.
    if (where.exists)
        ::fchmod(fd, where.mode & 0777);
    m_fd = fd;
    m_dir = dir;
    m_live = true;
    m_target = where.path;
    m_targetName = name;
    m_tempName = temp;
    m_name = target;
    m_path = path;
    m_slot = slot;
    return 0;
}

int ReplacementFile::write(const void* data, size_t size)
{
    if (m_fd < 0)
        return EBADF;
    for (const auto* p = static_cast<const char*>(data); size > 0;)
    {
        // Noted before the write: a pipe's reader may take the first bytes of a large write before it returns.
        noteWritten();
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        p += n;
        size -= size_t(n);
    }
    return 0;
}

const char* ReplacementFile::leftUnwritten() const
{
    return m_inPlace && m_slot >= 0 && g_pending[m_slot].begun.load() ? " was written only in part" : " was not written";
}

void ReplacementFile::noteWritten()
{
    if (m_slot >= 0)
        g_pending[m_slot].begun.store(true);
}

int ReplacementFile::commit()
{
    return commitTogether({this});
}

int ReplacementFile::commitTogether(std::initializer_list<ReplacementFile*> files, ReplacementFile** failed)
{
    int result = 0;
    ReplacementFile* bad = nullptr;
    auto fail = [&](ReplacementFile* f, int e) {
        if (!result)
            result = e, bad = f;
    };
    for (ReplacementFile* f : files)
        if (!f->m_live || f->m_fd < 0)
            fail(f, EBADF);
    auto replaced = [](const ReplacementFile* f) { return f->m_live && !f->m_inPlace; };
    auto site = [](const ReplacementFile* f) { return siteOf(f->m_dir, f->m_path, f->m_tempName, f->m_name); };
    // Another run's commit into the same folder is waited for before the stops are held off: a stop still ends
    // this run meanwhile, however long that one takes.
    std::vector<int> folders;
    for (ReplacementFile* f : files)
        if (!result && replaced(f))
            folders.push_back(f->m_dir);
    const std::vector<int> locks = lockFolders(folders);
    sigset_t stops, before;
    stopSignals(stops);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    // A stop already ending the process (on another thread) ends it before any rename.
    for (int idle = 0; !g_commit.compare_exchange_strong(idle, 1); idle = 0)
    {
        const timespec ms{0, 1000000};
        ::nanosleep(&ms, nullptr);
    }
    for (ReplacementFile* f : files)
        if (f->m_fd >= 0)
        {
            // A file written in place (the standard output, opened by the shell with 1<>) ends where its output
            // does, whatever it held past that.
            struct stat st{};
            if (f->m_inPlace && !result && ::fstat(f->m_fd, &st) == 0 && S_ISREG(st.st_mode))
                if (const off_t end = ::lseek(f->m_fd, 0, SEEK_CUR); end < 0 || ::ftruncate(f->m_fd, end) != 0)
                    fail(f, errno);
            if (::close(f->m_fd) != 0)
                fail(f, errno);
            f->m_fd = -1;
        }
    // None is renamed unless all were written and every target can still take its file: a target whose name
    // became a folder, or whose folder went, while the run went on is found before the first rename, so the
    // others keep their old files.
    for (ReplacementFile* f : files)
        if (!result && replaced(f))
            if (const int e = renameProblem(f->m_dir, f->m_tempName, f->m_target, f->m_targetName))
                fail(f, e);
    // A rename refused all the same (what no look beforehand can tell, or a target that changed meanwhile) puts
    // back those done before it: the set is replaced whole or not at all.
    std::vector<Placement> placed(files.size());
    size_t i = 0;
    for (ReplacementFile* f : files)
    {
        if (!result && replaced(f))
            if (const int e = place(site(f), f->m_tempName, f->m_targetName, placed[i]))
                fail(f, e);
        ++i;
    }
    // Every name of the host's is removed, or told with what it holds; the run's outcome stays what the renames
    // made it: a set in place is written, whatever name of an old file stays beside it. Which targets hold their
    // new file, for a stop to say: all of a set in place, one of a failed set that could not be put back, and a
    // pipe or device written whole.
    std::vector<char> holdsNew(files.size(), !result);
    i = 0;
    for (ReplacementFile* f : files)
    {
        const size_t k = i;
        const Placement& p = placed[i++];
        if (!replaced(f))
            holdsNew[k] = f != bad;
        if (!replaced(f) || p.how == Placed::stuck)
        {
            holdsNew[k] = holdsNew[k] || p.how == Placed::stuck;
            continue;
        }
        const Site at = site(f);
        if (!result)
        {
            // The old file, set aside or exchanged out; a temporary name left as another name of a new one.
            if (!p.aside.empty())
                if (const int e = removeName(at.dir, p.aside))
                    tell("warning: the old " + at.output + " is kept as " + at.shown(p.aside) +
                         ": it could not be removed: " + reasonText(e));
            if (p.twoNames)
                if (const int e = removeName(at.dir, f->m_tempName))
                    tell("warning: " + at.shown(f->m_tempName) + " is another name of the new " + at.output +
                         " and could not be removed: " + reasonText(e));
            continue;
        }
        if (const int e = putBack(at, f->m_tempName, f->m_targetName, p))
        {
            holdsNew[k] = true;
            // What holds an old output is never removed: the user learns where it is.
            if (p.how == Placed::created)
                tell("the new " + at.output + " is left in place, where there was none: it could not be " +
                     "removed: " + reasonText(e));
            else
            {
                tellKept(at, p.how == Placed::exchanged ? f->m_tempName : p.aside);
                continue;
            }
        }
        // The new file of a set that failed (gone already where it was renamed over its target).
        removeOrTell(at, f->m_tempName, "holds the new " + at.output);
    }
    for (int fd : locks)
        ::close(fd);
    // A stop that came meanwhile ends the process now that the set is settled: one handled on another thread, or
    // one held off on this one.
    sigset_t heldHere = stops;
    for (int sig : kStopSignals)
        if (sigismember(&before, sig))
            sigdelset(&heldHere, sig);
    const timespec now{0, 0};
    if (const int held = ::sigtimedwait(&heldHere, nullptr, &now); held > 0)
    {
        g_stopSignal.store(held);
        int committing = 1;
        g_commit.compare_exchange_strong(committing, 2);
    }
    int stop = 0;
    if (int committing = 1; !g_commit.compare_exchange_strong(committing, 0))
    {
        g_commit.store(3);
        stop = g_stopSignal.load();
    }
    if (stop > 0)
    {
        // What is said is what the disk holds: a caller that sees the stop learns which outputs are new.
        i = 0;
        for (ReplacementFile* f : files)
            sayStopped(f->m_name.c_str(), holdsNew[i++] ? " was written\n" : " was not written\n");
        for (ReplacementFile* f : files)
            f->release();
        endBySignal(stop);
    }
    for (ReplacementFile* f : files)
        f->release();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (failed)
        *failed = bad;
    return result;
}

void ReplacementFile::discard()
{
    if (!m_live)
        return;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_inPlace)
        removeOrTell(siteOf(m_dir, m_path, m_tempName, m_name), m_tempName,
                     "holds what was written of the new " + m_name);
    release();
}

void ReplacementFile::release()
{
    freeSlot(m_slot);
    if (m_dir >= 0)
        ::close(m_dir);
    m_dir = -1;
    m_live = false;
    m_inPlace = false;
    m_path.clear();
    m_tempName.clear();
}

} // namespace ulm::vst3host

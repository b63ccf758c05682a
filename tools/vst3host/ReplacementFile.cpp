#include "ReplacementFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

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
// is a pipe or device written in place.
struct Pending
{
    std::atomic<int> state{0}; // 0 free, 1 taken, 2 ready
    std::atomic<bool> inPlace{false};
    std::atomic<bool> begun{false};
    char temp[4096];
    char target[4096];
};
Pending g_pending[16];
// Set while files are renamed over their targets, by a thread that holds the stop signals off meanwhile.
std::atomic<bool> g_committing{false};

int takeSlot(const std::string& temp, const std::string& target, bool inPlace)
{
    if (temp.size() >= sizeof g_pending[0].temp || target.size() >= sizeof g_pending[0].target)
        return -1;
    for (int i = 0; i < int(std::size(g_pending)); ++i)
    {
        int free = 0;
        if (!g_pending[i].state.compare_exchange_strong(free, 1))
            continue;
        std::memcpy(g_pending[i].temp, temp.c_str(), temp.size() + 1);
        std::memcpy(g_pending[i].target, target.c_str(), target.size() + 1);
        g_pending[i].inPlace.store(inPlace);
        g_pending[i].begun.store(false);
        g_pending[i].state.store(2);
        return i;
    }
    return -1;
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

// Only async-signal-safe calls: unlink, write, nanosleep, sigaction, raise.
void onStop(int sig)
{
    // Renames under way on another thread end first, so that what is said below is what stays.
    for (int waited = 0; waited < 5000 && g_committing.load(); ++waited)
    {
        const timespec ms{0, 1000000};
        ::nanosleep(&ms, nullptr);
    }
    for (Pending& p : g_pending)
    {
        if (p.state.load() != 2)
            continue;
        // A temporary file that is gone was renamed over its target: that one was written.
        if (!p.inPlace.load() && ::unlink(p.temp) != 0 && errno == ENOENT)
            continue;
        say(programName());
        say(": stopped by a signal: ");
        say(p.target);
        say(p.inPlace.load() && p.begun.load() ? " was written only in part\n" : " was not written\n");
    }
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

// Nothing: a write into a pipe without a reader fails with EPIPE and is told like any failed write. (A handler,
// unlike an ignored signal, is not handed on to the programs the plug-in starts.)
void onBrokenPipe(int) {}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why renaming temp over target would fail, looked at before any file of a set is renamed: 0, EISDIR for a
// target that is a folder, ENOENT for a temporary file that went, kStickyFolder for another user's file in a
// sticky folder, or the reason the folder cannot be written.
int renameProblem(const std::string& temp, const std::string& target)
{
    struct stat st{};
    if (::lstat(temp.c_str(), &st) != 0)
        return errno;
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return EISDIR;
    if (::access(folderOf(target).c_str(), W_OK | X_OK) != 0)
        return errno;
    return exists && stickyKeeps(folderOf(target), st) ? kStickyFolder : 0;
}

// How a file took its target's place, so that it can be put back.
enum class Placed
{
    no,
    exchanged, // the old file is under the temporary name
    created,   // there was no old file
    replaced,  // the old file is gone (a file system that cannot exchange names)
};

// Puts temp in target's place. An old file is exchanged with it rather than replaced, so that it stays until every
// file of a set is in place and can be put back when a later one fails. What took the target's name meanwhile and
// is no file (a pipe, a device, a folder) is put back and refused. 0 or why not.
int place(const std::string& temp, const std::string& target, Placed& how)
{
    how = Placed::no;
    const char* from = temp.c_str();
    const char* to = target.c_str();
    for (int round = 0; round < 4; ++round)
    {
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0)
        {
            struct stat old{};
            if (::lstat(from, &old) == 0 && S_ISREG(old.st_mode))
                return how = Placed::exchanged, 0;
            ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
            return S_ISDIR(old.st_mode) ? EISDIR : kNotAFile;
        }
        if (errno == EINVAL || errno == ENOSYS)
            return ::rename(from, to) == 0 ? (how = Placed::replaced, 0) : errno;
        if (errno != ENOENT)
            return errno;
        // No old file: one that comes meanwhile is exchanged in the next round.
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
            return how = Placed::created, 0;
        if (errno != EEXIST)
            return errno;
    }
    return kChanged;
}

// Undoes place(): the old file back under its name, or no file where there was none. The new one is left under
// the temporary name, to be removed.
void putBack(const std::string& temp, const std::string& target, Placed how)
{
    if (how == Placed::exchanged)
        ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    else if (how == Placed::created)
        ::rename(target.c_str(), temp.c_str());
}

} // namespace

void ReplacementFile::removeOnSignals()
{
    struct sigaction sa{};
    sa.sa_handler = onStop;
    sigfillset(&sa.sa_mask);
    // A signal ignored at start (nohup, a job started with & from a script) stays ignored: whoever started the
    // host asked that it run on through it.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (struct sigaction before{}; ::sigaction(sig, nullptr, &before) != 0 || before.sa_handler != SIG_IGN)
            ::sigaction(sig, &sa, nullptr);
    struct sigaction pipe{};
    pipe.sa_handler = onBrokenPipe;
    ::sigaction(SIGPIPE, &pipe, nullptr);
}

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
    // O_NOFOLLOW: the name was no link when it was looked at. O_NONBLOCK: a pipe without a reader is told.
    // O_TRUNC means nothing to a pipe or device; O_NOCTTY keeps a terminal from becoming ours.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(where.path.c_str(), flags | O_NONBLOCK);
    int slot = -1;
    if (fd < 0 && errno == ENXIO && S_ISFIFO(where.mode))
    {
        slot = takeSlot("", target, true);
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
    m_fd = fd;
    m_slot = slot >= 0 ? slot : takeSlot("", target, true);
    m_inPlace = true;
    m_live = true;
    m_target = where.path;
    m_name = target;
    return 0;
}

int ReplacementFile::createBeside(const OutputTarget& where, const std::string& target)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string tag = uniqueTag();
        std::string path = where.path + "." + tag + ".tmp";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // A name the file system takes with no room for more: a temporary name of the host's own.
        if (fd < 0 && errno == ENAMETOOLONG)
        {
            path = folderOf(where.path) + "/.vst3host-" + tag + ".tmp";
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        }
        if (fd >= 0)
        {
            // A file replaced keeps who may read it.
            if (where.exists)
                ::fchmod(fd, where.mode & 0777);
            m_fd = fd;
            m_live = true;
            m_target = where.path;
            m_name = target;
            m_path = std::move(path);
            m_slot = takeSlot(m_path, target, false);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int ReplacementFile::write(const void* data, size_t size)
{
    if (m_fd < 0)
        return EBADF;
    for (const auto* p = static_cast<const char*>(data); size > 0;)
    {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        noteWritten();
        p += n;
        size -= size_t(n);
    }
    return 0;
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
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    g_committing.store(true);
    for (ReplacementFile* f : files)
        if (f->m_fd >= 0)
        {
            if (::close(f->m_fd) != 0)
                fail(f, errno);
            f->m_fd = -1;
        }
    // None is renamed unless all were written and every target can still take its file: a target whose name
    // became a folder while the run went on is found before the first rename, so the others keep their old files.
    for (ReplacementFile* f : files)
        if (!result && f->m_live && !f->m_inPlace)
            if (const int e = renameProblem(f->m_path, f->m_target))
                fail(f, e);
    // A rename refused all the same (what no look beforehand can tell, or a target that changed meanwhile) puts
    // back those done before it: the set is replaced whole or not at all.
    std::vector<Placed> placed(files.size(), Placed::no);
    size_t i = 0;
    for (ReplacementFile* f : files)
    {
        if (!result && f->m_live && !f->m_inPlace)
            if (const int e = place(f->m_path, f->m_target, placed[i]))
                fail(f, e);
        ++i;
    }
    i = 0;
    for (ReplacementFile* f : files)
    {
        if (result)
            putBack(f->m_path, f->m_target, placed[i]);
        ++i;
        // The old files exchanged out, or the new ones of a set that failed.
        if (f->m_live && !f->m_inPlace)
            ::unlink(f->m_path.c_str());
    }
    for (ReplacementFile* f : files)
        f->release();
    g_committing.store(false);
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
        ::unlink(m_path.c_str());
    release();
}

void ReplacementFile::release()
{
    freeSlot(m_slot);
    m_live = false;
    m_inPlace = false;
    m_path.clear();
}

} // namespace ulm::vst3host

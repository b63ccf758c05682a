#include "HostFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <poll.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Vst3Host.h"

namespace ulm::vst3host {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastPart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The standard output as the host started with it: what an output that is the same file or pipe is.
struct StandardOutput
{
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
} g_stdout;

// Which standard streams were closed when the host started (0, 1, 2): /dev/null holds their places.
bool g_closedAtStart[3] = {};

// A link of /proc (a descriptor's, /proc/self/fd/1, which /dev/stdout and /dev/fd/N lead to): the kernel leads
// it to the open file itself, which its text may not name ("pipe:[N]", a file since renamed).
bool isDescriptorLink(const std::string& path)
{
    struct statfs fs{};
    return ::statfs(folderOf(path).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The host's own descriptor that a descriptor's link stands for (/proc/self/fd/N, /dev/fd/N, /proc/<pid>/fd/N,
// /proc/thread-self/fd/N), else -1.
int ownDescriptor(const std::string& path)
{
    char* real = ::realpath(folderOf(path).c_str(), nullptr);
    if (!real)
        return -1;
    const std::string folder = real, pid = "/proc/" + std::to_string(::getpid());
    std::free(real);
    const bool own = folder == pid + "/fd" || (folder.rfind(pid + "/task/", 0) == 0 && folder.size() > 3 &&
                                               folder.compare(folder.size() - 3, 3, "/fd") == 0);
    const std::string number = lastPart(path);
    if (!own || number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(number);
}

// Why a name of one of the host's own descriptors cannot be used: a standard stream closed at start (the
// /dev/null in its place is no one's stream) or a descriptor not open. 0 for any other name.
int ownDescriptorProblem(const std::string& path)
{
    const int fd = ownDescriptor(path);
    if (fd < 0)
        return 0;
    if (fd <= 2 && g_closedAtStart[fd])
        return kClosedStream;
    struct stat st{};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT ? kNotOpen : 0;
}

// The path a symbolic link leads to, a relative target taken from the link's folder. 0 or errno.
int readLink(std::string& path)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0)
        return errno;
    std::string to(buffer, size_t(n));
    path = !to.empty() && to[0] == '/' ? to : folderOf(path) + "/" + to;
    return 0;
}

// The path the symbolic links of the last part lead to (a link's target may not exist yet); a descriptor's link
// to a pipe, a device or the standard output is where it ends (descriptor set), to be opened as the kernel
// leads it. One to a file is followed by its text only where that still names the same file (else kUnnamed);
// one to a standard stream closed at start is kClosedStream, one to a descriptor not open kNotOpen. 0 or why not.
int followLinks(std::string path, std::string& out, bool* descriptor = nullptr)
{
    for (int hops = 0; hops < 40; ++hops)
    {
        if (const int e = ownDescriptorProblem(path))
            return e;
        struct stat st{}, opened{};
        const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        const bool byDescriptor = link && isDescriptorLink(path);
        const bool openedHere = byDescriptor && ::stat(path.c_str(), &opened) == 0;
        if (!link || (openedHere && (!S_ISREG(opened.st_mode) || isStandardOutput(opened))))
        {
            if (descriptor)
                *descriptor = link;
            out = path;
            return 0;
        }
        // A link another user made may point where this user never meant to write.
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            return kOthersLink;
        if (const int e = readLink(path))
            return e;
        // A descriptor's file is named by its text only while that name holds it: a deleted file's text
        // ("... (deleted)") names no file, or another one made since.
        struct stat named{};
        if (openedHere && (::stat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
                           named.st_ino != opened.st_ino))
            return kUnnamed;
    }
    return ELOOP;
}

// One file however it is named: its device and inode when it exists, and the real path of its folder with its
// own name (for a file not there yet).
struct Identity
{
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string where;
};

Identity identify(const std::string& path)
{
    Identity id;
    std::string target;
    if (followLinks(path, target) != 0)
        target = path;
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0)
    {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    if (char* folder = ::realpath(folderOf(target).c_str(), nullptr))
    {
        id.where = std::string(folder) + "/" + lastPart(target);
        std::free(folder);
    }
    else
        id.where = target;
    return id;
}

bool same(const Identity& a, const Identity& b)
{
    if (a.exists && b.exists)
        return a.dev == b.dev && a.ino == b.ino;
    return a.where == b.where;
}

// Read by signal handlers: a pointer set once, before any is installed.
const char* g_programName = "vst3host";

} // namespace

void setProgramName(const char* name)
{
    g_programName = name;
}

const char* programName()
{
    return g_programName;
}

std::string reasonText(int error)
{
    switch (error)
    {
    case kNotAFile:
        return "it is not a file (a pipe or device) and cannot be written as one";
    case kSocket:
        return "it is a socket, which the host neither reads nor writes";
    case kClosedStream:
        return "it is a standard stream that was closed when the host started";
    case kNotOpen:
        return "it is a descriptor that is not open";
    case kUnnamed:
        return "it is a descriptor of a file that no name leads to (deleted since)";
    case kTerminal:
        return "it is a terminal, which audio is not written to (send it to a file or a pipe)";
    case kOthersLink:
        return "it is a symbolic link of another user's";
    case kTooLarge:
        return "it is larger than anything the host reads there";
    case kNoPipeForWav:
        return "a .wav file cannot be written into a pipe (a .flac file can)";
    case kChanged:
        return "it kept changing while it was opened";
    case kStickyFolder:
        return "it is another user's file in a sticky folder, where only its owner may replace it";
    case kFolderMoved:
        return "its folder was renamed, moved or replaced while it was written";
    case kAppended:
        return "it is the standard output, opened to append or not at its start (open it with > to write it)";
    case EISDIR:
        return "it is a folder";
    default:
        return std::strerror(error);
    }
}

bool failedWrite(int error)
{
    return error == kClosedStream;
}

bool isStandardOutput(const struct stat& st)
{
    return g_stdout.known && st.st_dev == g_stdout.dev && st.st_ino == g_stdout.ino;
}

int takeStandardOutput()
{
    const int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return -1;
    std::fflush(stdout);
    // Where the standard error is that output too (2>&1), the report has nowhere else to go and is dropped.
    struct stat out{}, err{};
    const bool merged = ::fstat(1, &out) == 0 && ::fstat(2, &err) == 0 && out.st_dev == err.st_dev &&
                        out.st_ino == err.st_ino;
    const int null = merged ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    ::dup2(null >= 0 ? null : 2, 1);
    if (null >= 0)
    {
        std::fflush(stderr);
        ::dup2(null, 2);
        ::close(null);
    }
    // Only one output is the standard output (two would be one file, refused as such).
    g_stdout.known = false;
    return fd;
}

std::string descriptorName(const std::string& path)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 && isDescriptorLink(path) ? std::string(buffer, size_t(n)) : path;
}

void keepErrorsOut(int fd)
{
    // A device (a terminal, /dev/null) is not told apart from another opening of it: the warnings stay there.
    struct stat out{}, err{};
    if (::fstat(fd, &out) != 0 || ::fstat(2, &err) != 0 || S_ISCHR(out.st_mode) || S_ISBLK(out.st_mode) ||
        out.st_dev != err.st_dev || out.st_ino != err.st_ino)
        return;
    std::fflush(stderr);
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0)
    {
        ::dup2(null, 2);
        ::close(null);
    }
}

bool OutputTarget::regular() const
{
    return !exists || S_ISREG(mode);
}

std::string OutputTarget::name() const
{
    return descriptor ? descriptorName(path) : path;
}

std::string leadsTo(const std::string& given, const OutputTarget& target)
{
    const std::string name = target.name();
    return name.empty() || name == given ? "" : " (which leads to " + name + ")";
}

std::string reportProblem()
{
    if (g_closedAtStart[1])
        return "cannot write the standard output: it is closed";
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return {};
    return std::string("cannot write the standard output: ") + std::strerror(errno ? errno : EIO);
}

void occupyStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        g_closedAtStart[fd] = true;
        // Without /dev/null (a bare chroot) a descriptor that takes no writes holds the place all the same.
        int held = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (held < 0)
            held = ::open("/", O_PATH | O_DIRECTORY);
        if (held >= 0 && held != fd)
        {
            ::dup2(held, fd);
            ::close(held);
        }
    }
    // A terminal or another device stays where the report goes, as any device output is written in place; a
    // closed standard output is no output's.
    struct stat st{};
    if (!g_closedAtStart[1] && ::fstat(1, &st) == 0 && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode))
        g_stdout = {true, st.st_dev, st.st_ino};
}

bool OutputTarget::special() const
{
    return exists && (S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode));
}

void releaseReader(const std::string& path)
{
    // Without a reader the open fails (ENXIO) at once.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0)
        ::close(fd);
}

bool stickyKeeps(const std::string& folder, const struct stat& file)
{
    struct stat fs{};
    if (::stat(folder.c_str(), &fs) != 0 || !(fs.st_mode & S_ISVTX))
        return false;
    const uid_t me = ::geteuid();
    if (file.st_uid == me || fs.st_uid == me)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    return ::syscall(SYS_capget, &header, caps) != 0 || !(caps[0].effective & (1u << CAP_FOWNER));
}

int inspectOutput(const std::string& path, bool inPlace, OutputTarget& target)
{
    target = OutputTarget{};
    if (path.empty())
        return ENOENT;
    if (const int e = followLinks(path, target.path, &target.descriptor))
        return e;
    struct stat st{};
    if (::stat(target.path.c_str(), &st) != 0)
    {
        if (errno != ENOENT)
            return errno;
        // A new file: its folder must be there and writable.
        const std::string folder = folderOf(target.path);
        struct stat fs{};
        if (::stat(folder.c_str(), &fs) != 0)
            return errno;
        if (!S_ISDIR(fs.st_mode))
            return ENOTDIR;
        return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    }
    target.exists = true;
    target.mode = st.st_mode;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    // The standard output is written through the descriptor the host was given, from where it stands: a file
    // the shell opened is written in place, never replaced under it, from its start (a WAV's header is completed
    // there), so one opened to append is refused. An output that is written only as a file takes it too.
    target.standardOutput = (S_ISREG(st.st_mode) || (inPlace && S_ISFIFO(st.st_mode))) && isStandardOutput(st);
    if (target.standardOutput)
    {
        const int flags = ::fcntl(1, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
            return EBADF;
        return S_ISREG(st.st_mode) && ((flags & O_APPEND) || ::lseek(1, 0, SEEK_CUR) != 0) ? kAppended : 0;
    }
    if (S_ISSOCK(st.st_mode))
        return kSocket;
    // A descriptor's link left unfollowed leads to no folder a file could be replaced in.
    if (target.descriptor && S_ISREG(st.st_mode))
        return kNotAFile;
    if (!S_ISREG(st.st_mode) && !(inPlace && target.special()))
        return kNotAFile;
    // Replaced or written into, the file is the user's to write; a file replaced needs its folder too.
    if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    if (S_ISREG(st.st_mode) &&
        ::faccessat(AT_FDCWD, folderOf(target.path).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    return S_ISREG(st.st_mode) && stickyKeeps(folderOf(target.path), st) ? kStickyFolder : 0;
}

std::string findClash(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs)
{
    std::vector<Identity> in, out;
    for (const NamedFile& f : inputs)
    {
        in.push_back(identify(f.path));
        // A folder is where its real path is, the whole of it.
        if (char* real = f.folder ? ::realpath(f.path.c_str(), nullptr) : nullptr)
        {
            in.back().where = real;
            std::free(real);
        }
    }
    for (size_t o = 0; o < outputs.size(); ++o)
    {
        out.push_back(identify(outputs[o].path));
        const NamedFile* other = nullptr;
        bool inside = false;
        for (size_t i = 0; i < inputs.size() && !other; ++i)
        {
            const std::string& folder = in[i].where;
            inside = inputs[i].folder && out[o].where.size() > folder.size() &&
                     out[o].where.compare(0, folder.size(), folder) == 0 &&
                     (folder.back() == '/' || out[o].where[folder.size()] == '/');
            if (inside || same(out[o], in[i]))
                other = &inputs[i];
        }
        for (size_t k = 0; k < o && !other; ++k)
            if (same(out[o], out[k]))
                other = &outputs[k];
        if (other)
            return outputs[o].role + " " + outputs[o].path + (inside ? " is in " : " is ") + other->role + " " +
                   other->path + "; write each output to a file of its own";
    }
    return "";
}

std::vector<NamedFile> bundleInputs(const std::string& bundle)
{
    std::vector<NamedFile> inputs = {{"the plug-in's module", Module::sharedObjectPath(bundle)}};
    struct stat st{};
    if (::stat(bundle.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        inputs.push_back({"the bundle", bundle, true});
    return inputs;
}

std::string bundleProblem(const std::string& bundle)
{
    struct stat st{};
    if (::stat(bundle.c_str(), &st) == 0)
        return "";
    if (errno == ENOENT || errno == ENOTDIR)
        return "no such bundle: " + bundle;
    return "cannot read the bundle " + bundle + ": " + std::strerror(errno);
}

namespace {

// Where an input's symbolic links lead: kClosedStream or kNotOpen for a descriptor of the host's that cannot be
// read, else 0, with byDescriptor set where they end at a descriptor's link (opened as the kernel leads it).
int followInput(std::string path, bool& byDescriptor)
{
    byDescriptor = false;
    for (int hops = 0; hops < 40; ++hops)
    {
        if (isDescriptorLink(path))
        {
            byDescriptor = true;
            return ownDescriptorProblem(path);
        }
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || readLink(path) != 0)
            return 0;
    }
    // The open says ELOOP.
    return 0;
}

// Whether a writer holds a pipe that held nothing a moment ago: a copy of its bytes (tee, which takes none) finds
// some, or none without waiting while a writer is there (EAGAIN), and ends (0) where none is.
bool writerHolds(int fd)
{
    int probe[2];
    if (::pipe2(probe, O_CLOEXEC) != 0)
        return true;
    ssize_t n = -1;
    while ((n = ::tee(fd, probe[1], 1, SPLICE_F_NONBLOCK)) < 0 && errno == EINTR)
    {
    }
    ::close(probe[0]);
    ::close(probe[1]);
    return n != 0;
}

} // namespace

int openInput(const std::string& path, int& fd)
{
    fd = -1;
    bool byDescriptor = false;
    if (const int e = followInput(path, byDescriptor))
        return e;
    // O_NONBLOCK: opening a pipe never waits, so that a wait for its writer can be told first.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENXIO ? kNotAFile : errno;
    struct stat st{};
    int result = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (!result && S_ISDIR(st.st_mode))
        result = EISDIR;
    else if (!result && S_ISSOCK(st.st_mode))
        result = kSocket;
    else if (!result && S_ISFIFO(st.st_mode) && !byDescriptor && !writerHolds(fd))
    {
        // Opened by its name, a FIFO that no writer holds (one blocked in its own open does) is waited for, and
        // the wait said. A pipe named by a descriptor (/dev/stdin) is its writer's from the start, written into
        // yet or not: one whose writer has left holds what it holds, and is read without a wait.
        std::fprintf(stderr, "%s: waiting for a writer of the pipe %s\n", programName(), path.c_str());
        // Woken by the first bytes written, or by a writer that leaves without writing any (a hang-up).
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR)
        {
        }
    }
    if (!result && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        result = errno;
    if (result)
    {
        ::close(fd);
        fd = -1;
    }
    return result;
}

int readBounded(const std::string& path, size_t limit, std::vector<char>& bytes)
{
    bytes.clear();
    int fd = -1;
    int result = openInput(path, fd);
    if (result)
        return result;
    struct stat st{};
    result = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (!result && S_ISREG(st.st_mode) && uint64_t(st.st_size) > limit)
        result = kTooLarge;
    char buffer[65536];
    while (!result)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result = errno;
        else if (n == 0)
            break;
        else if (bytes.size() + size_t(n) > limit)
            result = kTooLarge;
        else
            bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    if (result)
        bytes.clear();
    return result;
}

} // namespace ulm::vst3host

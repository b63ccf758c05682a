// Files named on the command line: where a write to a name really lands, whether two names are one file, and
// inputs read whole within a bound, so that no output lands on an input or on another output and a huge or
// endless input is refused instead of read.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ulm::vst3host {

// Reasons of the host's own, beside the system's error numbers (which are positive).
enum : int
{
    kNotAFile = -1,      // a pipe or device where the output must be a file
    kOthersLink = -2,    // a symbolic link another user owns
    kTooLarge = -3,      // an input beyond the bound it is read with
    kNoPipeForWav = -4,  // a WAV output needs a file it can seek in
    kChanged = -5,       // a name that kept changing between the look at it and its opening
    kStickyFolder = -6,  // another user's file in a sticky folder, which only its owner may replace
    kFolderMoved = -7,   // an output's folder renamed, moved or replaced while the output was written
    kAppended = -8,      // the standard output as an output, a file opened to append or not at its start
    kSocket = -9,        // a socket, which no output is written into
    kClosedStream = -10, // a standard stream closed when the host started (the /dev/null put in its place)
    kUnnamed = -11,      // a descriptor's file that no name leads to (deleted)
    kTerminal = -12,     // a terminal, which audio is not written to
    kNotOpen = -13,      // a name of one of the host's descriptors (/dev/fd/7) that is not open
};

// Whether an error is a stream that cannot be written or read rather than a bad argument: exit 4, not 2.
bool failedWrite(int error);

// The system's words for a positive error number, the host's own for the codes above.
std::string reasonText(int error);

// Flushes the standard output: empty when all written so far reached it, else why not ("cannot write the standard
// output: ..."; "...: it is closed" when the host started with it closed). A run checks it before it replaces any
// file, so that one whose report is lost replaces nothing.
std::string reportProblem();

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, so that no file the host opens later takes
// one of them and receives what is meant for a standard stream: called first thing in main. A closed standard
// output is remembered as a report that cannot be written (reportProblem); a closed standard error discards the
// warnings; an output that leads to a closed one is refused (kClosedStream).
void occupyStandardDescriptors();

// The program's name that its messages begin with ("vst3host", "demogen"), set once at start.
void setProgramName(const char* name);
const char* programName();

// The folder part of a path ("." for a bare name, "/" at the root) and its last part.
std::string folderOf(const std::string& path);
std::string lastPart(const std::string& path);

// Where a write to a path lands once the symbolic links of its last part are followed. A descriptor's link
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N) to a pipe, a device or the standard output is not followed by its
// text ("pipe:[N]"): the path is that link, opened as the kernel leads it (descriptor set). One to a file is
// followed by its text only where that names the same file: a file deleted since is kUnnamed, never a new file
// named by the link's text ("... (deleted)"). One to a standard stream closed at start is kClosedStream, one
// to a descriptor of the host's that is not open kNotOpen.
struct OutputTarget
{
    std::string path;
    bool exists = false;
    mode_t mode = 0;
    bool descriptor = false;
    // The same file or pipe as the host's standard output, whatever its name: written through that descriptor,
    // in place (see takeStandardOutput).
    bool standardOutput = false;

    bool regular() const;
    // A pipe or a device: written in place, never replaced.
    bool special() const;
    // The name a write lands on as a user knows it: a link's target, a descriptor's file ("/dev/stdout > a.wav":
    // ".../a.wav"), which may say the format the name given does not.
    std::string name() const;
};

// " (which leads to NAME)" where an output's name leads to another (target.name()), for a refusal to say which
// file it judged; else "".
std::string leadsTo(const std::string& given, const OutputTarget& target);

// Whether st is the file or pipe the host's standard output was at start (a device is not told apart: it is
// written in place, and the report goes there as before).
bool isStandardOutput(const struct stat& st);

// The name a descriptor's link leads to as the kernel tells it ("/home/u/got.wav", "pipe:[N]", "/dev/pts/3"),
// else the path itself.
std::string descriptorName(const std::string& path);

// Where the standard error is the file or pipe fd writes into (2>&1 onto an output), /dev/null takes its place:
// no warning or error of the host's lands in an output.
void keepErrorsOut(int fd);

// A descriptor of the standard output (close-on-exec, above 2) for an output that is it; from then on what the
// host writes to its standard output (the report) goes to the standard error, so that the output receives its
// audio or state alone; where the standard error is that output too (2>&1), the report and the warnings are
// dropped. -1 with errno on failure.
int takeStandardOutput();

// Lets go of a reader waiting on a pipe that is refused as an output: the pipe is opened for writing without a
// wait and closed, so that the reader reads its end rather than waiting for good. A pipe without a reader is
// left as it is.
void releaseReader(const std::string& path);

// Whether a sticky folder keeps this user from replacing (or removing) a file in it that the user may write:
// there only the file's owner, the folder's owner or a holder of CAP_FOWNER may.
bool stickyKeeps(const std::string& folder, const struct stat& file);

// 0 when path can be written, or why not: ENOENT or ENOTDIR for a folder that is not there, EISDIR for a folder,
// EACCES for a file or folder the user may not write, kStickyFolder, ELOOP, kOthersLink, kSocket, kNotAFile for a
// pipe or device unless inPlace (when they may be written into), kUnnamed, kClosedStream and kNotOpen
// (followLinks). The standard output is target.standardOutput where it is a file (or, with inPlace, a pipe): EBADF
// where it was opened to be read, kAppended for a file opened to append or not at its start.
int inspectOutput(const std::string& path, bool inPlace, OutputTarget& target);

// A file named on the command line and what it is for ("the input file", "the screenshot"). An input that is a
// whole folder (a bundle) holds every file below it.
struct NamedFile
{
    std::string role, path;
    bool folder = false;
};

// "" when every output is a file of its own, else "<role> <path> is <role> <path>; ..." for the first output
// that is an input or an earlier output, by any name (a link, a hard link, a path through other folders), or
// "<role> <path> is in <role> <path>; ..." for one inside an input folder.
std::string findClash(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

// What the host reads of a bundle, as inputs no output may be: the module it loads and, for a bundle folder,
// every file in it.
std::vector<NamedFile> bundleInputs(const std::string& bundle);

// "" when the bundle is there to be loaded, else why not ("no such bundle: PATH"), told before any work.
std::string bundleProblem(const std::string& bundle);

// Opens an input to be read (its descriptor in fd, close-on-exec). A folder (EISDIR), a socket (kSocket), a
// standard stream closed at start (kClosedStream) and a descriptor not open (kNotOpen) are refused. A FIFO opened
// by its name while no writer has it is waited for, and the wait is told on stderr; a pipe a writer holds is not,
// whether or not it has written yet, nor one named by a descriptor whose writer has left (it ends). 0 or why not.
int openInput(const std::string& path, int& fd);

// Reads a whole input of at most limit bytes. A folder (EISDIR) or a socket is refused; a pipe or device is read
// up to the bound (kTooLarge past it), a regular file larger than it is refused unread. 0 or why not.
int readBounded(const std::string& path, size_t limit, std::vector<char>& bytes);

} // namespace ulm::vst3host

// A file written beside its target under a name of its own and renamed over the target once complete, so that a
// failed write leaves the target as it was. A pipe or device is written in place: it is never replaced.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

namespace ulm::vst3host {

struct OutputTarget;

class ReplacementFile
{
public:
    ReplacementFile() = default;
    // A file not committed is removed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates a new file beside target ("<target>.XXXXXX.tmp", or ".vst3host-XXXXXX.tmp" when that name would be
    // too long; never one that exists: a user's "<target>.tmp" is never opened, truncated or removed). A symbolic
    // link is written through: the file goes beside the file it leads to and replaces that one. With inPlace a
    // pipe or device is opened to be written into (what was opened is what decides: a name swapped for a
    // regular file or a link meanwhile is never written in place); a pipe without a reader is waited for, and
    // the wait is told on stderr. Without inPlace a pipe or device is refused. 0, the system's error number or a
    // reason of HostFiles.h.
    int create(const std::string& target, bool inPlace = true);
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // The target as it was named to create().
    const std::string& name() const { return m_name; }
    // Whether the target is written into (a pipe or device) rather than replaced.
    bool inPlace() const { return m_inPlace; }
    // 0 or the system's error number.
    int write(const void* data, size_t size);
    // Bytes reached fd() by another road than write() (a library writing into it): a stop says that a pipe or
    // device was written in part.
    void noteWritten();
    // Closes the file and renames it over the target; on failure it is removed. 0 or the system's error number.
    int commit();
    // Commits every file, renaming none unless all were closed, with the stop signals held off this thread
    // meanwhile and a stop on another waiting for the renames: a stop finds every file pending or every file
    // done. 0, or the error of the first that failed (failed, when given, is set to it).
    static int commitTogether(std::initializer_list<ReplacementFile*> files, ReplacementFile** failed = nullptr);
    // Closes and removes the file this object created, if it has not been renamed.
    void discard();

    // From now on SIGINT, SIGTERM and SIGHUP (those not ignored at start) remove every file not yet renamed, say
    // which targets were not written (or were written only in part, for a pipe or device), and end the process
    // as the signal would have. A broken pipe is a failed write (EPIPE), never a silent end.
    static void removeOnSignals();

private:
    int openInPlace(const OutputTarget& where, const std::string& target);
    int createBeside(const OutputTarget& where, const std::string& target);
    // Forgets the file, its signal slot freed.
    void release();

    int m_fd = -1;
    int m_slot = -1;
    bool m_live = false;
    bool m_inPlace = false;
    std::string m_target, m_path, m_name;
};

} // namespace ulm::vst3host

// A file written beside its target under a name of its own and renamed over the target once complete, so that a
// failed write leaves the target as it was. A pipe or device is written in place: it is never replaced.
//
// How a file takes its target's place (commit), the rule on every file system:
// - The old file stays reachable until every file of a set is in place, and is put back when a later one fails;
//   what took the target's name meanwhile and is no regular file (a pipe, a device, a folder) is refused, never
//   replaced. Where the file system takes renameat2's flags, the new file and the old are exchanged
//   (RENAME_EXCHANGE) and a name that is not there is taken with RENAME_NOREPLACE: one atomic step each. Where it
//   refuses them (NFS, most FUSE file systems: EINVAL, or ENOENT for an exchange onto a missing name), the old file
//   is first linked to a private name beside it (a link never replaces, and is refused on a folder), then the new
//   one renamed over the target, and put back from the private name on failure; a new name is taken by a link of
//   the new file, which never replaces what came meanwhile, and the new file's own name is then removed. Where
//   links are refused too, the private name is made (O_EXCL) and the old file renamed onto it, and a new name is
//   made (O_EXCL) before the new file is renamed onto it. Without the flags the type of what is replaced is looked
//   at when it is set aside: a name changed in the instant between that look and the rename is not seen.
// - Every name the host makes is made and removed through the target's folder held open since the temporary file
//   was made, so that a folder renamed or moved meanwhile keeps no file of the host's; a set is committed only
//   while that folder is still the one at the target's path (a run whose folder went fails, its files removed).
// - Commits into one folder take turns (the folder locked with flock for the renames), so that two runs into the
//   same outputs leave one whole set; where the file system refuses a lock on a folder (NFS may), the set is
//   committed without one.
// - A stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that comes during a commit waits for it: the set ends wholly in place or
//   wholly put back, however long a rename takes, and only then does the stop say of each output whether it was
//   written (its target holds the new file) or not, and end the process. No file that holds an old output is ever removed by a stop. A stop ignored when the
//   commit begins (nohup) is not held off, so it is dropped as it comes, never taken up once the set is settled.
// - Every file of the host's beside its outputs is removed once its commit or its run has ended, or is told on
//   the standard error with what it holds, when a second failure (a rename back or a removal the file system
//   refuses) keeps it there: "the old out.wav could not be put back: it is kept as out.wav.AbC123.tmp",
//   "out.wav.XyZ789.tmp holds the new out.wav and could not be removed: <reason>" (or "holds what was written of
//   the new out.wav", for a file not committed; "is another name of the old out.wav, still in place"; "is an
//   empty file of the host's"). After a commit that put the set in place it is a warning ("warning: the old
//   out.wav is kept as ...: it could not be removed: <reason>") and the commit succeeds: its outputs are written.
// - No output takes descriptor 0, 1 or 2 (never receiving what is written to the standard streams): a program
//   that writes through this calls occupyStandardDescriptors (HostFiles.h) first.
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
    // the wait is told on stderr. Without inPlace a pipe or device is refused. A target that is the host's
    // standard output (a file, or with inPlace a pipe, by any name) is written through that descriptor, and the
    // report goes to the standard error from then on; a file so written ends, once committed, where what was
    // written ends. Where the standard error is the target written into, nothing more goes there (keepErrorsOut).
    // The target's folder is held open
    // from here on: the new file is made, renamed and removed through it. 0, the system's error number or a
    // reason of HostFiles.h.
    int create(const std::string& target, bool inPlace = true);
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // The target as it was named to create().
    const std::string& name() const { return m_name; }
    // Whether the target is written into (a pipe or device) rather than replaced.
    bool inPlace() const { return m_inPlace; }
    // Whether a file was made (or a target opened) and is neither committed nor discarded yet.
    bool pending() const { return m_live; }
    // What a run that ends now leaves at the target: " was not written", or " was written only in part" for a
    // pipe or device that took bytes.
    const char* leftUnwritten() const;
    // 0 or the system's error number.
    int write(const void* data, size_t size);
    // Bytes reached fd() by another road than write() (a library writing into it): a stop says that a pipe or
    // device was written in part.
    void noteWritten();
    // Closes the file and renames it over the target; on failure it is removed. 0, the system's error number or a
    // reason of HostFiles.h.
    int commit();
    // Commits every file, renaming none unless all were closed, with the stop signals (those not ignored) held off
    // this thread meanwhile and a stop on another thread put off until the set is in place or put back: a stop
    // finds every file pending or every file done. What a second failure leaves is told as above. 0, or the error
    // of the first that failed (failed, when given, is set to it); a reason of HostFiles.h: kNotAFile for a name
    // that became a pipe or device, kFolderMoved for a folder that is no longer at the target's path.
    static int commitTogether(std::initializer_list<ReplacementFile*> files, ReplacementFile** failed = nullptr);
    // Closes and removes the file this object created, if it has not been renamed (told, if it cannot be).
    void discard();

    // From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT (those not ignored at start, which stay ignored, during a commit
    // too) remove every file not yet renamed (through its folder, wherever that went; one that cannot be is told), say
    // which targets were not written (or were written only in part, for a pipe or device), and end the process as the
    // signal would have; one that comes during a commit does so once the commit has ended. A broken pipe is a failed
    // write (EPIPE), never a silent end.
    static void removeOnSignals();

private:
    int openInPlace(const OutputTarget& where, const std::string& target);
    // Written into the host's standard output, which the report then leaves (HostFiles.h).
    int takeStandardOutput(const std::string& target);
    int createBeside(const OutputTarget& where, const std::string& target);
    // Forgets the file, its signal slot freed and its folder closed.
    void release();

    int m_fd = -1;
    // The target's folder, held from create() on (no folder for a pipe or device written in place).
    int m_dir = -1;
    int m_slot = -1;
    bool m_live = false;
    bool m_inPlace = false;
    // The target (its links followed), the temporary file, the name given to create(); the target's and the
    // temporary file's names in m_dir.
    std::string m_target, m_path, m_name, m_targetName, m_tempName;
};

} // namespace ulm::vst3host

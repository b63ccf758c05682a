// A file written beside its target under a name of its own and renamed over the target once complete, so that a
// failed write leaves the target as it was. A pipe or device is written in place: it is never replaced.
#pragma once

#include <cstddef>
#include <string>

namespace ulm::vst3host {

class ReplacementFile
{
public:
    ReplacementFile() = default;
    // A file not committed is removed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates a new file beside target ("<target>.XXXXXX.tmp", never one that exists: a user's "<target>.tmp"
    // is never opened, truncated or removed). A symbolic link is written through: the file goes beside the
    // file it leads to and replaces that one. With inPlace a pipe or device is opened to be written into;
    // without, it is refused. 0, the system's error number or a reason of HostFiles.h.
    int create(const std::string& target, bool inPlace = true);
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // Whether the target is written into (a pipe or device) rather than replaced.
    bool inPlace() const { return m_inPlace; }
    // 0 or the system's error number.
    int write(const void* data, size_t size);
    // Closes the file and renames it over the target; on failure it is removed. 0 or the system's error number.
    int commit();
    // Closes and removes the file this object created, if it has not been renamed.
    void discard();

    // From now on SIGINT, SIGTERM and SIGHUP remove every file not yet renamed, say that its target was not
    // written, and end the process as the signal would have.
    static void removeOnSignals();

private:
    int m_fd = -1;
    int m_slot = -1;
    bool m_inPlace = false;
    std::string m_target, m_path;
};

} // namespace ulm::vst3host

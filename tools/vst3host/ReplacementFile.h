// A file written beside its target under a name of its own and renamed over the target once complete, so that a
// failed write leaves the target as it was.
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
    // is never opened, truncated or removed). 0 or the system's error number.
    int create(const std::string& target);
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // 0 or the system's error number.
    int write(const void* data, size_t size);
    // Closes the file and renames it over the target; on failure it is removed. 0 or the system's error number.
    int commit();
    // Closes and removes the file this object created, if it has not been renamed.
    void discard();

private:
    int m_fd = -1;
    std::string m_target, m_path;
};

} // namespace ulm::vst3host

// Writing to descriptors the host owns (standard output and error). A host whose stderr is a closed pipe must
// not be killed by SIGPIPE because the plug-in printed a notice.
#pragma once

#include <cstddef>

namespace ulm::platform {

// Writes all bytes unless an error occurs (EINTR is retried). SIGPIPE is blocked for the calling thread while
// writing, and one raised by this write is consumed. Returns 0 or the errno of the failure (EPIPE for a closed pipe).
int writeAllNoSigpipe(int fd, const void* data, size_t size) noexcept;

} // namespace ulm::platform

// Dumps a pixel surface as a PNG file for review: 8-bit RGB, no filtering, one zlib stream.
//
// Threads: any; no shared state.
#pragma once

#include <cstdint>
#include <vector>

namespace ulm::platform {

// The PNG form of height rows of 4-byte pixels (R, G, B and a byte that is not stored), stride bytes apart.
// False for sizes PNG cannot hold (0, negative, a stride shorter than a row) or a compressor failure.
bool encodePng(std::vector<uint8_t>& out, const uint8_t* rows, int32_t width, int32_t height, int32_t stride);

// Writes encodePng's bytes to path through a temporary file in the same folder renamed over it. Returns 0 or an
// errno value (EINVAL when the image cannot be encoded).
int writePng(const char* path, const uint8_t* rows, int32_t width, int32_t height, int32_t stride);

} // namespace ulm::platform

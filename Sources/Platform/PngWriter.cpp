/*
 * Encodes 4-byte pixels as an RGB PNG in memory, then puts the file in place in one step.
 * encodePng strips the fourth byte of each pixel into one raw buffer, compresses it and wraps it
 * in three chunks. writePng encodes before it touches the disk, so an image that is refused leaves
 * no file behind.
 */
#include "Platform/PngWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <zlib.h>

namespace ulm::platform {

namespace {

// Most significant byte first, as PNG stores its integers: 258 becomes 0, 0, 1, 2.
void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// Length, type, data and the CRC of type and data.
void putChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size)
{
    // The length counts the data alone, while the checksum starts at the type, hence start is
    // taken after the length is written.
    putU32(out, uint32_t(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size)
        out.insert(out.end(), data, data + size);
    putU32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

} // namespace

bool encodePng(std::vector<uint8_t>& out, const uint8_t* rows, int32_t width, int32_t height, int32_t stride)
{
    out.clear();
    // Each filtered row is a filter byte and 3 bytes a pixel; the whole image must fit one zlib call.
    const uint64_t rowBytes = 1 + 3 * uint64_t(width > 0 ? width : 0);
    // Checked in 64 bits, so neither 4 * width nor the total can wrap. A 2 by 2 image needs a
    // stride of at least 8 and gives 2 * 7 = 14 raw bytes.
    if (!rows || width <= 0 || height <= 0 || int64_t(stride) < 4 * int64_t(width) ||
        rowBytes * uint64_t(height) > 0x7FFFFFFFu)
        return false;
    std::vector<uint8_t> raw(size_t(rowBytes * uint64_t(height)));
    uint8_t* to = raw.data();
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* from = rows + intptr_t(y) * stride;
        *to++ = 0;
        for (int32_t x = 0; x < width; ++x, from += 4, to += 3)
            std::memcpy(to, from, 3);
    }
    // The worst-case size goes in, and compress2 replaces it with the real one. IDAT must
    // therefore use packedSize, not packed.size().
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK)
        return false;

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.assign(kSignature, kSignature + 8);
    std::vector<uint8_t> header;
    putU32(header, uint32_t(width));
    putU32(header, uint32_t(height));
    const uint8_t tail[5] = {8, 2, 0, 0, 0}; // 8 bits, RGB, deflate, no filter method, no interlace
    header.insert(header.end(), tail, tail + 5);
    putChunk(out, "IHDR", header.data(), header.size());
    putChunk(out, "IDAT", packed.data(), packedSize);
    putChunk(out, "IEND", nullptr, 0);
    return true;
}

int writePng(const char* path, const uint8_t* rows, int32_t width, int32_t height, int32_t stride)
{
    std::vector<uint8_t> bytes;
    if (!path || !*path || !encodePng(bytes, rows, width, height, stride))
        return EINVAL;
    // Placed beside the target because rename cannot cross file systems. Readers of path see the
    // old file or the complete new one.
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return errno;
    // A dump is for reading by others: not the private mode of a temporary file.
    int result = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    // A write may take only part of the bytes, so done advances by what was accepted. An
    // interrupted call is repeated.
    for (size_t done = 0; done < bytes.size() && !result;)
    {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno != EINTR)
            result = errno;
    }
    // Closing can report a late write error, so it is checked before the rename. An earlier error
    // is kept.
    if (::close(fd) != 0 && !result)
        result = errno;
    if (!result && ::rename(temp.c_str(), path) != 0)
        result = errno;
    if (result)
        ::unlink(temp.c_str());
    return result;
}

} // namespace ulm::platform

// TARN: the framework's byte-oriented LZ77 block codec, built for fast decoding. Fonts and image sets are kept
// as TARN containers and decoded straight from their resource bytes.
//
// Container (u32 little-endian): id, U (uncompressed size), Z (block size), Adler-32 of the 8 bytes of U and Z,
// then one self-contained block of Z bytes. The high nibble of the block's first byte is its format: 2 is written
// and read, 1 is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulm::tarn {

// Decoder results other than a byte count.
enum : int
{
    kErrSizes = -1,          // sizes inconsistent
    kErrBlockTooShort = -2,  // block too short, or a literal block runs past its end
    kErrOutputOverrun = -3,  // the output would exceed its size
    kErrBadReference = -4,   // a reference outside the output, or one the format forbids
    kErrOutputShort = -5,    // the block ended before the output was full
    kErrFormat = -6,         // a format nibble other than 1 or 2
};

constexpr uint8_t kFormat2Header = 0x25;       // format 2, minimum reference length 5
constexpr size_t kMaxBlockInput = 0x7FFFFFFF;  // sizes are signed 32-bit in the container

// Worst-case block size for n input bytes; the capacity compressBlock asks for.
size_t compressBound(size_t n) noexcept;

// Compresses n bytes into one format-2 block at dst. Returns the block size; 0 when n is 0 (no block) and
// also on failure (n above kMaxBlockInput, capacity below compressBound(n), no memory for the work table).
// A block of a non-empty input is never empty, so 0 then always means failure.
size_t compressBlock(const uint8_t* src, size_t n, uint8_t* dst, size_t capacity) noexcept;

// Decode one block of blockLen bytes into exactly dstLen bytes. Return dstLen, or a negative code above.
// Never read outside the block nor write outside dst.
int decodeBlockFormat1(const uint8_t* block, size_t blockLen, uint8_t* dst, size_t dstLen) noexcept;
int decodeBlockFormat2(const uint8_t* block, size_t blockLen, uint8_t* dst, size_t dstLen) noexcept;

// Checks the sizes the way a container gives them (Z = 0 only with U = 0, both at most kMaxBlockInput) and
// dispatches on the format nibble.
int decodeBlock(const uint8_t* block, size_t blockLen, uint8_t* dst, size_t dstLen) noexcept;

// No block expands more than 135 times (a 4-byte reference yields at most 540 bytes); a larger U is inconsistent.
constexpr uint64_t kMaxExpansion = 256;
constexpr uint64_t maxDecodedSize(uint64_t blockLen) noexcept { return blockLen * kMaxExpansion; }

// Container header.
constexpr size_t kHeaderSize = 16;

struct SContainerHeader
{
    uint32_t id = 0;
    uint32_t uncompressedSize = 0;  // U
    uint32_t compressedSize = 0;    // Z
    uint32_t storedChecksum = 0;
    uint32_t computedChecksum = 0;  // Adler-32 of the size bytes as read

    bool checksumValid() const noexcept { return storedChecksum == computedChecksum; }
};

// Adler-32 (start value 1) of U and Z as 8 little-endian bytes.
uint32_t sizeChecksum(uint32_t uncompressedSize, uint32_t compressedSize) noexcept;

// Writes the 16 header bytes; false (nothing written) when dstLen is below kHeaderSize.
bool writeHeader(uint8_t* dst, size_t dstLen, uint32_t id, uint32_t uncompressedSize,
                 uint32_t compressedSize) noexcept;

// Reads the 16 header bytes and computes the checksum; false when srcLen is below kHeaderSize. Judges nothing:
// the caller compares the id and the checksums.
bool parseHeader(const uint8_t* src, size_t srcLen, SContainerHeader& header) noexcept;

// Whole containers on byte spans.

// Replaces out with the container of the n bytes at data. False when the data is too large, memory runs out or
// the block cannot be built; out is then empty.
bool encodeContainer(const uint8_t* data, size_t n, uint32_t id, std::vector<uint8_t>& out);

enum class EReadStatus
{
    ok,
    truncated,     // fewer bytes than the header or the block needs
    invalidId,     // header.id differs from the id asked for
    headChecksum,  // header.storedChecksum differs from header.computedChecksum
    invalidData,   // decodeResult differs from U
    noMemory,
};

struct SReadResult
{
    EReadStatus status = EReadStatus::truncated;
    SContainerHeader header;  // the fields read so far
    int decodeResult = 0;     // U, or the negative code, once the sizes were checked
    size_t containerSize = 0; // header and block bytes, when the block was present
};

// Reads one container from the front of src into out (exactly U bytes on success). Bytes after the container
// are left alone. out is unchanged unless decoding started; after a failed decode its content is undefined.
SReadResult decodeContainer(const uint8_t* src, size_t srcLen, uint32_t id, std::vector<uint8_t>& out);

} // namespace ulm::tarn

// Tagged compressed containers and the zlib stream adapters behind them.
//
// zlib container (u32 little-endian): id (four characters in file order), N (content bytes), Adler-32 (start 1)
// of the four size bytes, then the content as one zlib stream. The compressed length is not stored: a reader
// inflates until it has N bytes and then requires the zlib stream to end there. The inflating reader takes its
// source in chunks; once the zlib stream ends it seeks a positioned source back over the input it did not use,
// and reads any other source a byte at a time, so whatever follows a container stays for the next reader.
//
// TARN containers (CTarnCodec.h) go through the same streams with CInputStream::readCompressedDataTARN and
// COutputStream::writeCompressedDataTARN (CTarnStream.cpp), under the same content limit.
#pragma once

#include <cstdint>
#include <functional>

#include <zlib.h>

#include "Core/CByteBuffer.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm
{

class CError;

// The u32 whose little-endian bytes are the four characters of code ("aprs", "abnk", ...).
constexpr uint32_t makeDataId(const char (&code)[5]) noexcept
{
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

// Largest content a container may declare: presets, banks, host state, application data, fonts and image sets
// stay far below it. Checked before anything is sized for the content, when reading and when writing.
constexpr uint32_t kMaxContainerContent = 64u << 20;

constexpr int kDefaultZipLevel = 5;

// Writes into out one zlib container with this id holding the size bytes that write gives out through the stream
// it is handed, so that content too large to hold twice is compressed as it is made. Fewer or more bytes than
// size is an error (the container would lie about its content). limit (0: the general one) is the most the
// content's reader takes: a larger size is refused before anything is written (checkContentSize).
CError* writeCompressedContent(COutputStream& out, uint32_t size, const std::function<CError*(COutputStream&)>& write,
                               uint32_t id, uint32_t limit = 0);
// An error naming the limit when size bytes of content are more than a reader that takes at most limit bytes
// (0: the general one) would take.
CError* checkContentSize(uint64_t size, uint32_t limit);

// zlib state shared by the two adapters; zlib's working memory comes from the pool.
class CZipStream : public CUlmMemAllocator
{
public:
    static constexpr uint32_t kBufferSize = 32768;

    CZipStream(const CZipStream&) = delete;
    CZipStream& operator=(const CZipStream&) = delete;

protected:
    CZipStream() noexcept;
    ~CZipStream() = default;

    // zlib's message, empty when it gives none.
    CString zlibMessage() const;

    z_stream m_zlib;
    // Set between a successful init call and the matching end call.
    bool m_zlibActive = false;
    CByteBuffer m_buffer;
};

// Inflating reader over another input stream (not owned).
class CInputZipStream : public CInputStream, public CZipStream
{
public:
    CInputZipStream() noexcept = default;
    ~CInputZipStream() override;

    CError* open(CInputStream* source);
    // Exactly count bytes of the zlib stream's output. The zlib stream ending before that is an error.
    CError* read(void* buffer, uint32_t count) override;
    // Requires the zlib stream to end (its trailer checked) with no output beyond what was read, then leaves
    // the source just after the zlib stream.
    CError* finish();
    CError* close();

private:
    // Source bytes for zlib; none left is not an error here.
    CError* fill();
    // One inflate call, with input fetched first; running out of input is the premature end.
    CError* inflateStep();

    CInputStream* m_source = nullptr;
    // The source when it can tell and set its position, so input taken past the zlib stream can be given back.
    CPosStream* m_seekable = nullptr;
    bool m_ended = false;
};

// Deflating writer into another output stream (not owned).
class COutputZipStream : public COutputStream, public CZipStream
{
public:
    COutputZipStream() noexcept = default;
    ~COutputZipStream() override;

    CError* open(COutputStream* target, int level);
    CError* write(const void* buffer, uint32_t count) override;
    // Ends the zlib stream and writes what is left; the target is detached even when this fails.
    CError* close();

private:
    CError* flushBuffer(COutputStream* target, uint32_t n);

    COutputStream* m_target = nullptr;
};

} // namespace ulm

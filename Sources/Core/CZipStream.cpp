/*
 * Compresses content into tagged containers and reads them back, through a deflating writer and an
 * inflating reader that wrap another stream and keep their zlib state and buffer in a common base.
 * Writing checks the size, stores the header, then passes the content through a byte counter into
 * the deflater, which hands its output on a full buffer at a time. Reading checks id, size
 * checksum and limits, then inflates, requires the zlib stream to end and seeks back over unused
 * input. An adapter must be opened before use, and on the reader finish must come before close,
 * which drops the source it needs. Errors travel up as owned CError pointers, null meaning
 * success.
 */
#include "Core/CZipStream.h"
#include "Core/LittleEndian.h"

#include <algorithm>
#include <cstring>

#include "Core/CError.h"

namespace ulm
{

namespace
{

constexpr const char* kUnit = "Core/CZipStream";
// A deflate match yields at most 258 bytes and costs at least 2 bits, so one input byte gives at
// most 4 * 258 = 1032 bytes.
constexpr uint64_t kMaxInflateRatio = 1032;

voidpf zlibAlloc(voidpf, uInt items, uInt size)
{
    // Widened before multiplying: where size_t has 64 bits, 65536 items of 65536 bytes give 2^32
    // here, while the product in uInt would wrap to 0.
    return CUlmMemAllocator::allocate(size_t(items) * size_t(size));
}

void zlibFree(voidpf, voidpf block)
{
    if (block) CUlmMemAllocator::deallocate(block);
}

// Ids and checksums appear in messages as signed 32-bit decimals.
CString signedText(uint32_t value)
{
    // For example, 0xFFFFFFFE is shown as -2.
    return CString::fromInt(int32_t(value));
}

CString zlibResult(int result)
{
    return CString::fromInt(result);
}

CError* prematureEnd()
{
    return ULM_ERROR(nullptr, kUnit, emptyString(), "@ulmstr_CInputZipStream_read_EOF Premature end of file.");
}

// Keeps the first error of a sequence and releases any later one.
CError* firstError(CError* first, CError* later)
{
    // Takes over both errors and returns at most one, which the caller then owns. When a write
    // fails and the close after it fails too, the write's error survives, since it names the
    // cause.
    if (!first) return later;
    CError::release(later);
    return first;
}

} // namespace

// --- CZipStream ---

CZipStream::CZipStream() noexcept
{
    // The init calls read the allocator callbacks, so these must be in place before any open.
    // Zeroing also leaves msg null, which zlibMessage turns into an empty string.
    std::memset(&m_zlib, 0, sizeof m_zlib);
    m_zlib.zalloc = zlibAlloc;
    m_zlib.zfree = zlibFree;
    m_zlib.opaque = Z_NULL;
}

CString CZipStream::zlibMessage() const
{
    return m_zlib.msg ? CString(m_zlib.msg) : CString();
}

// --- COutputZipStream ---

COutputZipStream::~COutputZipStream()
{
    // A destructor cannot return an error, so a failure while ending the stream is only logged. A
    // caller that must know whether the last bytes reached the target calls close itself.
    CError* error = close();
    CError::log(error);
    CError::release(error);
}

CError* COutputZipStream::open(COutputStream* target, int level)
{
    // Opening a writer still in use first ends the old zlib stream into the old target. If that
    // fails, the new target is not attached.
    if (CError* error = close()) return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (m_buffer.size() != kBufferSize) m_buffer.setSize(kBufferSize);
    m_zlib.next_in = Z_NULL;
    m_zlib.avail_in = 0;
    const int result = deflateInit(&m_zlib, level);
    if (result != Z_OK)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_COutputZipStream_open_deflateInit zlib deflateInit error %1 (%2).",
                         zlibResult(result), zlibMessage());
    // Set only once zlib has its state, together with the target: after a failed init, close finds
    // nothing to end and write reports the missing stream.
    m_zlibActive = true;
    m_target = target;
    m_zlib.next_out = m_buffer.data();
    m_zlib.avail_out = kBufferSize;
    return nullptr;
}

// Hands the first n bytes of the buffer to target. The output pointers are rewound before the
// write, so zlib has a whole empty buffer again even when the target fails; the bytes stay intact
// meanwhile because no deflate call runs before the return.
CError* COutputZipStream::flushBuffer(COutputStream* target, uint32_t n)
{
    m_zlib.next_out = m_buffer.data();
    m_zlib.avail_out = kBufferSize;
    if (n == 0) return nullptr;
    if (CError* error = target->write(m_buffer.data(), n)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* COutputZipStream::write(const void* buffer, uint32_t count)
{
    if (!m_target)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_COutputZipStream_write_NoStream Output stream not specified.");
    m_zlib.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    m_zlib.avail_in = count;
    CError* error = nullptr;
    // Ends when zlib has taken all input, not when all output is written: compressed bytes wait in
    // zlib and in the buffer until the buffer fills or close runs. A full buffer is flushed at
    // once, so each deflate call starts with room for output and can make progress.
    while (m_zlib.avail_in > 0 && !error)
    {
        const int result = deflate(&m_zlib, Z_NO_FLUSH);
        if (result != Z_OK)
            error = ULM_ERROR(nullptr, kUnit, emptyString(),
                              "@ulmstr_COutputZipStream_write_deflate zlib deflate error %1 (%2).",
                              zlibResult(result), zlibMessage());
        else if (m_zlib.avail_out == 0)
            error = flushBuffer(m_target, kBufferSize);
    }
    // The caller's bytes are not kept beyond this call.
    m_zlib.next_in = Z_NULL;
    m_zlib.avail_in = 0;
    return error;
}

CError* COutputZipStream::close()
{
    // Detached first, so a write after close reports the missing stream and a second close does
    // nothing, whatever happens below.
    COutputStream* target = m_target;
    m_target = nullptr;
    if (!m_zlibActive) return nullptr;

    CError* error = nullptr;
    if (target)
    {
        for (;;)
        {
            // Z_FINISH has to be repeated until Z_STREAM_END. Z_OK means the output did not fit,
            // so the full buffer is written and the call made again.
            const int result = deflate(&m_zlib, Z_FINISH);
            if (result == Z_STREAM_END)
            {
                // Only the used part goes out: with 32000 bytes still free, 32768 - 32000 = 768
                // bytes are written.
                error = flushBuffer(target, kBufferSize - m_zlib.avail_out);
                break;
            }
            if (result != Z_OK)
            {
                error = ULM_ERROR(nullptr, kUnit, emptyString(),
                                  "@ulmstr_COutputZipStream_close_deflate zlib deflate error %1 (%2).",
                                  zlibResult(result), zlibMessage());
                break;
            }
            if (m_zlib.avail_out == 0)
            {
                if ((error = flushBuffer(target, kBufferSize))) break;
            }
        }
    }
    // The state is released on every path; an unfinished stream makes deflateEnd complain, which adds nothing
    // to the error already reported.
    m_zlibActive = false;
    const int result = deflateEnd(&m_zlib);
    if (!error && target && result != Z_OK)
        error = ULM_ERROR(nullptr, kUnit, emptyString(),
                          "@ulmstr_COutputZipStream_close_deflateEnd zlib deflateEnd error %1 (%2).",
                          zlibResult(result), zlibMessage());
    return error;
}

// --- CInputZipStream ---

CInputZipStream::~CInputZipStream()
{
    CError* error = close();
    CError::log(error);
    CError::release(error);
}

CError* CInputZipStream::open(CInputStream* source)
{
    if (CError* error = close()) return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (m_buffer.size() != kBufferSize) m_buffer.setSize(kBufferSize);
    m_ended = false;
    m_source = source;
    // A null source gives null here and passes open, as fill does nothing without one; read and
    // finish then report the missing stream.
    m_seekable = dynamic_cast<CPosStream*>(source);
    int64_t position = 0;
    if (m_seekable)
    {
        // A pipe behind a file reader has no position.
        if (CError* error = m_seekable->getPosition(position))
        {
            CError::release(error);
            m_seekable = nullptr;
        }
    }
    // The first input is fetched before inflateInit, which expects next_in and avail_in to be set.
    // On failure the source is dropped, so later reads report a missing stream instead of using a
    // zlib state that was never made.
    if (CError* error = fill())
    {
        m_source = nullptr;
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    }
    const int result = inflateInit(&m_zlib);
    if (result != Z_OK)
    {
        m_source = nullptr;
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputZipStream_open_inflateInit zlib inflateInit error %1 (%2).",
                         zlibResult(result), zlibMessage());
    }
    m_zlibActive = true;
    return nullptr;
}

CError* CInputZipStream::fill()
{
    // Overwrites the buffer from its start, so it may be called only when zlib has used up the
    // input already there; the callers check avail_in first.
    m_zlib.next_in = m_buffer.data();
    m_zlib.avail_in = 0;
    if (!m_source) return nullptr;
    // Asking a stream that knows its length for no more than it holds keeps streams whose readSome delivers
    // all or fails usable at their end.
    // A source that cannot take bytes back is read a byte at a time, so nothing after the zlib stream is taken.
    uint32_t want = m_seekable ? kBufferSize : 1;
    const int64_t left = m_source->bytesLeft();
    // A negative count means the length is unknown and leaves want as it is. With 100 bytes left,
    // a seekable source is asked for 100 instead of 32768.
    if (left >= 0 && left < want) want = uint32_t(left);
    if (want == 0) return nullptr;
    uint32_t got = want;
    if (CError* error = m_source->readSome(m_buffer.data(), got)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    // Capped so that zlib never reads past the bytes asked for, whatever count the source reports.
    m_zlib.avail_in = std::min(got, want);
    return nullptr;
}

CError* CInputZipStream::inflateStep()
{
    if (m_zlib.avail_in == 0)
    {
        if (CError* error = fill()) return ULM_ERROR_PASS(error, kUnit, emptyString());
        if (m_zlib.avail_in == 0)
            return prematureEnd();
    }
    // Called with at least one byte of input and room for output, so a call can make progress and
    // any result but Z_OK and Z_STREAM_END is a real error, a wanted preset dictionary included.
    const int result = inflate(&m_zlib, Z_SYNC_FLUSH);
    if (result == Z_STREAM_END)
        m_ended = true;
    else if (result != Z_OK)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).", zlibResult(result),
                         zlibMessage());
    return nullptr;
}

CError* CInputZipStream::read(void* buffer, uint32_t count)
{
    if (!m_source)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputZipStream_read_NoStream Input stream not specified.");
    // zlib inflates straight into the caller's buffer. On an error the buffer may be partly
    // filled, and avail_out tells how many bytes are missing.
    m_zlib.next_out = static_cast<Bytef*>(buffer);
    m_zlib.avail_out = count;
    CError* error = nullptr;
    while (m_zlib.avail_out > 0 && !error)
    {
        if (m_ended)
        {
            // After the end of the zlib stream inflate produces nothing more, so asking again would never fill
            // the request. With the source exhausted this is the premature end; otherwise bytes follow the
            // zlib stream that cannot belong to it.
            if (m_zlib.avail_in == 0 && (error = fill())) break;
            if (m_zlib.avail_in == 0)
                error = prematureEnd();
            else
                error = ULM_ERROR(nullptr, kUnit, emptyString(),
                                  "@ulmstr_CInputZipStream_read_StreamEnd Compressed data ended %1 bytes before "
                                  "the requested size.",
                                  CString::fromInt(m_zlib.avail_out));
            break;
        }
        error = inflateStep();
    }
    m_zlib.next_out = Z_NULL;
    m_zlib.avail_out = 0;
    return error;
}

CError* CInputZipStream::finish()
{
    if (!m_source)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputZipStream_read_NoStream Input stream not specified.");
    // Room for a single byte of output: inflate can work through the end of the data and the
    // checksum behind it, while any further content byte lands here and shows that the stream
    // holds too much.
    uint8_t probe = 0;
    CError* error = nullptr;
    while (!m_ended && !error)
    {
        m_zlib.next_out = &probe;
        m_zlib.avail_out = 1;
        error = inflateStep();
        // Tested even when the same call reached the end of the stream, since one surplus byte may
        // come together with Z_STREAM_END.
        if (!error && m_zlib.avail_out == 0)
            error = ULM_ERROR(nullptr, kUnit, emptyString(),
                              "@ulmstr_CInputZipStream_finish_ExtraData Compressed data holds more than the "
                              "declared size.");
    }
    m_zlib.next_out = Z_NULL;
    m_zlib.avail_out = 0;
    if (!error && m_zlib.avail_in > 0 && m_seekable)
    {
        // Give back the input read past the end of the zlib stream.
        int64_t position = 0;
        // Example: a zlib stream of 500 bytes starts at position 12 and a full buffer was read, so
        // the source stands at 32780 with 32268 bytes unused; 32780 - 32268 = 512 is just behind
        // the stream. Clearing avail_in afterwards keeps a second finish from seeking back again.
        error = m_seekable->getPosition(position);
        if (!error) error = m_seekable->setPosition(position - int64_t(m_zlib.avail_in));
        if (error) error = ULM_ERROR_PASS(error, kUnit, emptyString());
        else m_zlib.avail_in = 0;
    }
    return error;
}

// Releases the zlib state without checking that the stream ended or giving input back; that is
// finish's work and must be done before. Calling it again has no effect.
CError* CInputZipStream::close()
{
    m_source = nullptr;
    m_seekable = nullptr;
    if (!m_zlibActive) return nullptr;
    m_zlibActive = false;
    const int result = inflateEnd(&m_zlib);
    if (result != Z_OK)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputZipStream_close_inflateEnd zlib inflateEnd error %1 (%2).",
                         zlibResult(result), zlibMessage());
    return nullptr;
}

// --- containers ---

namespace
{


// Passes the content on to the compressor, counting it against what the container announced.
class CAnnouncedContent : public COutputStream
{
public:
    CAnnouncedContent(COutputStream& target, uint32_t size) : m_target(target), m_announced(size), m_left(size) {}

    CError* write(const void* buffer, uint32_t count) override
    {
        // Refused as a whole before anything is passed on. With 10 bytes announced and 8 written,
        // a write of 5 fails and the message names 13; the sum is 64 bits wide and cannot wrap.
        if (count > m_left) return mismatch(written() + count);
        m_left -= count;
        return m_target.write(buffer, count);
    }
    // An error unless every announced byte came.
    CError* finish() const { return m_left == 0 ? nullptr : mismatch(written()); }

private:
    uint64_t written() const noexcept { return m_announced - m_left; }
    CError* mismatch(uint64_t given) const
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_COutputStream_writeCompressedData_SizeMismatch Compressed data announced %1 bytes "
                         "and was given %2.",
                         CString::fromInt(m_announced), CString::fromInt(int64_t(given)));
    }

    COutputStream& m_target;
    const uint32_t m_announced;
    uint32_t m_left;
};

} // namespace

CError* checkContentSize(uint64_t size, uint32_t limit)
{
    // A caller's limit can only lower the general one: 0 and anything above it both become
    // kMaxContainerContent. A size equal to the limit is accepted.
    if (limit == 0 || limit > kMaxContainerContent) limit = kMaxContainerContent;
    if (size <= limit) return nullptr;
    return ULM_ERROR(nullptr, kUnit, emptyString(),
                     "@ulmstr_COutputStream_writeCompressedData_TooLarge Unable to store %1 bytes in compressed data "
                     "(at most %2).",
                     CString::fromInt(int64_t(size)), CString::fromInt(limit));
}

CError* writeCompressedContent(COutputStream& out, uint32_t n, const std::function<CError*(COutputStream&)>& write,
                               uint32_t id, uint32_t limit)
{
    if (CError* error = checkContentSize(n, limit)) return error;
    uint8_t header[12];
    storeLE32(header, id);
    storeLE32(header + 4, n);
    // The checksum covers the four size bytes only, neither id nor content. For n = 5 the bytes
    // are 5, 0, 0, 0, the two sums end at 6 and 24, and the value is 24 * 65536 + 6 = 1572870.
    storeLE32(header + 8, uint32_t(adler32(1, header + 4, 4)));
    if (CError* error = out.write(header, sizeof header)) return ULM_ERROR_PASS(error, kUnit, emptyString());

    COutputZipStream zip;
    CError* error = zip.open(&out, kDefaultZipLevel);
    if (!error)
    {
        CAnnouncedContent content(zip, n);
        error = write(content);
        if (!error) error = content.finish();
    }
    // Closed on the error path too, to release the zlib state here and fold its error into the
    // first one. After a failure out keeps the header and whatever was already written.
    error = firstError(error, zip.close());
    if (error) return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* COutputStream::writeCompressedData(const CByteBuffer& data, uint32_t id, uint32_t limit)
{
    // Empty data still makes a complete container: the header with size 0 and a zlib stream
    // without content.
    return writeCompressedContent(
        *this, data.size(),
        [&](COutputStream& out) { return data.isEmpty() ? nullptr : out.write(data.data(), data.size()); }, id,
        limit);
}

CError* CInputStream::readCompressedData(CByteBuffer& out, uint32_t id, uint32_t limit)
{
    SContentLimits limits;
    limits.maxBytes = limit;
    return readCompressedData(out, id, limits);
}

CError* CInputStream::readCompressedData(CByteBuffer& out, uint32_t id, const SContentLimits& limits)
{
    uint32_t limit = limits.maxBytes;
    if (limit == 0 || limit > kMaxContainerContent) limit = kMaxContainerContent;
    uint32_t readId = 0;
    // The id is read and compared before the size, so data of another kind is reported as such and
    // not as a bad checksum.
    if (CError* error = readU32(readId)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (readId != id)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputStream_readCompressedData_InvalidData Invalid ID encountered when reading "
                         "compressed data (expected %1, read %2).",
                         signedText(id), signedText(readId));
    uint8_t sizes[8];
    if (CError* error = read(sizes, sizeof sizes)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    const uint32_t stored = loadLE32(sizes + 4);
    const uint32_t computed = uint32_t(adler32(1, sizes, 4));
    if (stored != computed)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputStream_readCompressedData_HeadCRC Invalid CRC encountered when reading "
                         "compressed data (expected %1, read %2).",
                         signedText(stored), signedText(computed));
    const uint32_t n = loadLE32(sizes);
    // The flag is only ever raised here, never cleared, so the caller sets it to false beforehand
    // to tell a refused size from other errors.
    if (n > limit && limits.exceeded) *limits.exceeded = true;
    if (n > limit)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputStream_readCompressedData_TooLarge Compressed data of %1 bytes exceeds the "
                         "limit of %2 bytes.",
                         CString::fromInt(n), CString::fromInt(limit));
    // Deflate turns a byte into at most 1032, so what the stream has left bounds the content before anything
    // is sized for it.
    const int64_t left = bytesLeft();
    // With 100 bytes left a container may declare up to 103200 bytes. A source of unknown length
    // gives a negative count and skips this test.
    if (left >= 0 && uint64_t(n) > uint64_t(left) * kMaxInflateRatio)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputStream_readCompressedData_TooLarge Compressed data of %1 bytes exceeds the "
                         "limit of %2 bytes.",
                         CString::fromInt(n), CString::fromInt(int64_t(uint64_t(left) * kMaxInflateRatio)));

    // The zip stream cannot tell what is left: the content grows with the bytes that really inflate. A reader
    // that bounds the content itself takes its room at once instead, so that a large content is never copied
    // as it grows (the pages are touched only as bytes arrive).
    const bool bounded = limits.maxBytes != 0;
    CInputZipStream zip;
    CError* error = zip.open(this);
    if (!error && limits.checkHead)
    {
        // The head inflates alone; the rest only once the reader has taken it.
        const uint32_t h = std::min(n, limits.headBytes);
        error = zip.readSized(out, h);
        if (!error)
        {
            // A refusal by the head check raises the same flag as a size above the limit, and the
            // rest is then neither reserved nor inflated.
            error = limits.checkHead(out.data(), h, n);
            if (error && limits.exceeded) *limits.exceeded = true;
        }
        if (!error && bounded) out.reserve(n);
        if (!error) error = zip.appendSized(out, n - h);
    }
    else if (!error && bounded)
    {
        out.setSize(0);
        out.reserve(n);
        error = zip.appendSized(out, n);
    }
    else if (!error)
        error = zip.readSized(out, n);
    // Having n bytes is not enough: finish also requires the zlib stream to end there and puts the
    // source behind it. It needs the state that close releases, hence the order.
    if (!error) error = zip.finish();
    error = firstError(error, zip.close());
    if (!error && limits.alone)
    {
        // Counted after finish has given unused input back; before that, bytes sitting in the zip
        // buffer would be missed. An unknown length (negative) passes.
        const int64_t after = bytesLeft();
        if (after > 0)
            error = ULM_ERROR(nullptr, kUnit, emptyString(),
                              "@ulmstr_CInputStream_readCompressedData_TrailingData %1 bytes follow the compressed "
                              "data.",
                              CString::fromInt(after));
    }
    if (error)
    {
        // Partly inflated content is never handed on.
        out.setSize(0);
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    }
    return nullptr;
}

} // namespace ulm

/*
 * Turns the raw virtual read and write of the streams into numbers, strings and blocks, and back.
 * Numbers pass through small byte arrays and the loadLE and storeLE helpers; strings and blocks
 * put a u32 byte count in front of their bytes. When a string or block is read, its count is
 * compared with bytesLeft() before a buffer is sized, and where the stream cannot tell, larger
 * blocks arrive piece by piece through appendSized. Strings run through readStringBytes and
 * decodeStreamString, with kMaxStreamStringBytes as the limit in both directions.
 */
#include "Core/CStream.h"
#include "Core/LittleEndian.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace ulm
{

namespace
{

constexpr const char* kUnit = "Core/CStream";

// Blocks of unknown-length streams are read in pieces of this size, so a lying count costs no more memory
// than the bytes that are really there.
constexpr uint32_t kBlockPiece = 65536;
constexpr uint32_t kSkipScratch = 32768;
constexpr uint32_t kUtf8Stage = 512;
constexpr uint32_t kStringStage = 1024;

constexpr const char* kStringBeyondEnd = "@ulmstr_CInputStream_readString_StringBeyondEnd String length %1 "
                                         "exceeds the %2 bytes left in the stream.";
constexpr const char* kBlockBeyondEnd =
    "@ulmstr_CInputStream_readBlock_BlockBeyondEnd Block length %1 exceeds the %2 bytes left in the stream.";

// A count read from data is checked against what the stream has left (when it can tell) before anything is
// sized for it.
CError* countBeyondEnd(int64_t left, uint32_t n, const char* message)
{
    // A negative left means the stream cannot tell, so the count passes here and a short stream
    // shows up in the later read. With 10 bytes left a count of 10 passes and 11 is refused.
    if (left < 0 || n <= left) return nullptr;
    return ULM_ERROR(nullptr, kUnit, emptyString(), message, CString::fromInt(n), CString::fromInt(left));
}

// Stages UTF-8 in a local block and writes it out in pieces of at most 512 bytes.
struct SBlockSink
{

    explicit SBlockSink(COutputStream& target) : out(target) {}
    uint8_t* cursor() { return block + fill; }
    uint32_t room() const { return kUtf8Stage - fill; }
    void advance(uint32_t n) { fill += n; }
    CError* makeRoom()
    {
        // The count is saved and fill reset before the write, so all 512 bytes are free
        // afterwards, more than the 4 the encoder requires.
        const uint32_t n = fill;
        fill = 0;
        return out.write(block, n);
    }
    CError* finish() { return fill ? makeRoom() : nullptr; }

    COutputStream& out;
    uint32_t fill = 0;
    uint8_t block[kUtf8Stage];
};

} // namespace

// --- CInputStream ---

CError* CInputStream::skip(uint32_t count)
{
    if (count < 1) return nullptr;
    CByteBuffer scratch;
    // For 100000 bytes the buffer is 32768 and the loop reads 32768 three times, then 1696,
    // overwriting the same buffer.
    scratch.setSize(std::min(count, kSkipScratch));
    while (count > 0)
    {
        const uint32_t n = std::min(count, kSkipScratch);
        if (CError* error = read(scratch.data(), n)) return ULM_ERROR_PASS(error, kUnit, emptyString());
        count -= n;
    }
    return nullptr;
}

CError* CInputStream::readSome(void* buffer, uint32_t& count)
{
    if (CError* error = read(buffer, count)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* CInputStream::readU32(uint32_t& out)
{
    // out is assigned only after all four bytes arrived, so a failed read leaves the caller's
    // value alone. The bytes 01 02 00 00 give 513.
    uint8_t b[4];
    if (CError* error = read(b, 4)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    out = loadLE32(b);
    return nullptr;
}

CError* CInputStream::readI32(int32_t& out)
{
    // Unlike readU32, this sets out to 0 when the read fails. The cast keeps the bit pattern, so
    // FF FF FF FF becomes -1.
    uint32_t u = 0;
    CError* error = readU32(u);
    out = int32_t(u);
    return error;
}

CError* CInputStream::readU64(uint64_t& out)
{
    uint8_t b[8];
    if (CError* error = read(b, 8)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    out = loadLE64(b);
    return nullptr;
}

CError* CInputStream::readDouble(double& out)
{
    uint64_t bits = 0;
    CError* error = readU64(bits);
    out = std::bit_cast<double>(bits);
    return error;
}

// A text that fits comes back whole. Otherwise characters are added up while the next one still
// fits: with 61439 bytes counted, a two-byte character would make 61441 and is left out entirely,
// so no sequence is split.
CString cutToStreamString(const CString& text, bool* cut)
{
    if (cut) *cut = false;
    if (text.utf8Size() <= kMaxStreamStringBytes) return text;
    uint32_t bytes = 0;
    int32_t i = 0;
    while (i < text.length() && bytes + utf8Length(text.at(i)) <= kMaxStreamStringBytes)
        bytes += utf8Length(text.at(i++));
    if (cut) *cut = true;
    return text.mid(0, i);
}

// Up to 20480 input bytes cannot exceed 61440 after decoding, so only longer inputs pay for the
// measuring in cutToStreamString.
CString decodeStreamString(const uint8_t* bytes, uint32_t count, bool name)
{
    CString text;
    if (name)
        text = CString::fromUtf8Name(bytes, count);
    else if (count > 0)
        text.setUtf8(bytes, count);
    // Nothing grows past three bytes a byte.
    return uint64_t(count) * 3 <= kMaxStreamStringBytes ? text : cutToStreamString(text);
}

CError* CInputStream::readString(CString& out)
{
    out.assignCStr("");
    CByteBuffer bytes;
    if (CError* error = readStringBytes(bytes)) return error;
    out = decodeStreamString(bytes.data(), bytes.size(), false);
    return nullptr;
}

CError* CInputStream::readName(CString& out)
{
    out.assignCStr("");
    CByteBuffer bytes;
    if (CError* error = readStringBytes(bytes)) return error;
    out = decodeStreamString(bytes.data(), bytes.size(), true);
    return nullptr;
}

// Shared by readString and readName, which differ only in decoding. The limit is tested before
// bytesLeft(), so it also holds for streams that cannot tell. bytes must come in empty, because a
// zero count returns without touching it.
CError* CInputStream::readStringBytes(CByteBuffer& bytes)
{
    uint32_t n = 0;
    if (CError* error = readU32(n)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (n > kMaxStreamStringBytes)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputStream_readString_StringDataTooLong String length %1 too long in "
                         "readString().",
                         CString::fromInt(n));
    }
    if (n == 0) return nullptr;
    if (CError* error = countBeyondEnd(bytesLeft(), n, kStringBeyondEnd)) return error;
    bytes.setSize(n);
    if (CError* error = read(bytes.data(), n))
    {
        bytes.setSize(0);
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    }
    return nullptr;
}

CError* CInputStream::readBlock(CByteBuffer& out)
{
    uint32_t n = 0;
    if (CError* error = readU32(n)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (CError* error = countBeyondEnd(bytesLeft(), n, kBlockBeyondEnd)) return error;
    return readSized(out, n);
}

CError* CInputStream::readSized(CByteBuffer& out, uint32_t n)
{
    // Sized at once when the count is small or the stream knows its remainder, which readBlock has
    // then already compared with n. Otherwise out starts empty and grows in appendSized.
    if (n <= kBlockPiece || bytesLeft() >= 0)
    {
        out.setSize(n);
        if (CError* error = read(out.data(), n)) return ULM_ERROR_PASS(error, kUnit, emptyString());
        return nullptr;
    }
    out.setSize(0);
    return appendSized(out, n);
}

CError* CInputStream::appendSized(CByteBuffer& out, uint32_t n)
{
    const uint32_t start = out.size();
    // The sum is taken in 64 bits, because start + n could wrap in 32. Once this test has passed,
    // end and each done + piece below fit a uint32_t.
    if (uint64_t(start) + n > UINT32_MAX)
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputStream_appendSized_TooLarge %1 more bytes do not fit a buffer of %2.",
                         CString::fromInt(n), CString::fromInt(start));
    const uint32_t end = start + n;
    uint32_t done = start;
    while (done < end)
    {
        const uint32_t piece = std::min(end - done, kBlockPiece);
        // Asks for twice the bytes already held, capped at end, so that copying stays cheap. For
        // 200000 bytes into a buffer without capacity the requests are 65536, 131072 and 200000.
        if (out.capacity() < done + piece)
            out.reserve(
                uint32_t(std::min<uint64_t>(end, std::max<uint64_t>(done + piece, uint64_t(done) * 2))));
        out.resize(done + piece);
        if (CError* error = read(out.data() + done, piece))
            return ULM_ERROR_PASS(error, kUnit, emptyString());
        done += piece;
    }
    return nullptr;
}

CError* CInputStream::readFixedString(uint32_t n, CString& out)
{
    out.assignCStr("");
    if (n > kMaxStreamStringBytes)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CInputStream_readFixedString_TooLong Fixed string length %1 too long in "
                         "readFixedString().",
                         CString::fromInt(n));
    }
    if (CError* error = countBeyondEnd(bytesLeft(), n, kStringBeyondEnd)) return error;
    CByteBuffer bytes;
    bytes.setSize(n);
    if (n > 0)
    {
        if (CError* error = read(bytes.data(), n)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    }
    // All n bytes are consumed, but the text ends at the first zero byte: 'A', 'B', 0, 'C' gives
    // AB. Without a zero byte all n bytes are text.
    const void* nul = n ? std::memchr(bytes.data(), 0, n) : nullptr;
    const uint32_t len = nul ? uint32_t(static_cast<const uint8_t*>(nul) - bytes.data()) : n;
    out = CString(reinterpret_cast<const char*>(bytes.data()), int32_t(len));
    return nullptr;
}

// --- COutputStream ---

CError* COutputStream::writeUtf8(const uint8_t* text, bool terminate)
{
    SBlockSink sink(*this);
    // The false argument asks for room only for the unit at hand. With 511 bytes staged an ASCII
    // unit still fits, while one from 0x80 up first flushes the block.
    if (CError* error = detail::encodeUtf8Text<false>(text, terminate, sink))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* COutputStream::writeUtf8(const uint32_t* text, bool terminate)
{
    SBlockSink sink(*this);
    if (CError* error = detail::encodeUtf8Text<false>(text, terminate, sink))
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* COutputStream::writeUtf8(const CString& text, bool terminate)
{
    return text.isWide() ? writeUtf8(text.wideData(), terminate) : writeUtf8(text.narrowData(), terminate);
}

CError* COutputStream::writeU32(uint32_t value)
{
    uint8_t b[4];
    storeLE32(b, value);
    if (CError* error = write(b, 4)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* COutputStream::writeU64(uint64_t value)
{
    uint8_t b[8];
    storeLE64(b, value);
    if (CError* error = write(b, 8)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

CError* COutputStream::writeDouble(double value)
{
    return writeU64(std::bit_cast<uint64_t>(value));
}

CError* COutputStream::writeString(const CString& text)
{
    // The size is settled before the first write, so a refused text leaves nothing in the stream.
    const size_t n = text.utf8Size();
    // No reader would take it.
    if (n > kMaxStreamStringBytes)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_COutputStream_writeString_TooLong A text of %1 UTF-8 bytes is longer than the %2 a "
                         "stream string may hold.",
                         CString::fromInt(int64_t(n)), CString::fromInt(kMaxStreamStringBytes));
    }
    uint8_t stage[kStringStage];
    CByteBuffer block;
    uint8_t* bytes = stage;
    // Longer texts need a sized buffer; block is declared outside this branch because bytes points
    // into it until writeBlock returns.
    if (n > kStringStage)
    {
        block.setSize(uint32_t(n));
        bytes = block.data();
    }
    text.writeUtf8(bytes);
    return writeBlock(bytes, uint32_t(n));
}

CError* COutputStream::writeBlock(const CByteBuffer& block)
{
    return writeBlock(block.data(), block.size());
}

CError* COutputStream::writeBlock(const void* bytes, uint32_t count)
{
    if (CError* error = writeU32(count)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (CError* error = write(bytes, count)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

// --- CPosStream ---

CError* CPosStream::getPositionInt(uint32_t& out)
{
    int64_t position = 0;
    if (CError* error = getPosition(position)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    // INT32_MAX itself, 2147483647, still passes. out is untouched on failure.
    if (position < 0 || position > INT32_MAX)
    {
        return ULM_ERROR(
            nullptr, kUnit, emptyString(),
            "@ulmstr_CPosStream_getPositionInt_Greater2GB The size of the stream is above allowed "
            "2 GB.");
    }
    out = uint32_t(position);
    return nullptr;
}

CError* CPosStream::getSizeInt(uint32_t& out)
{
    int64_t size = 0;
    if (CError* error = getSize(size)) return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (size < 0 || size > INT32_MAX)
    {
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CPosStream_getSizeInt_Greater2GB The size of the stream is above allowed 2 "
                         "GB.");
    }
    out = uint32_t(size);
    return nullptr;
}

int64_t CPosInputStream::bytesLeft()
{
    int64_t position = 0;
    int64_t size = 0;
    // The return value has no room for an error object, so the error is released here and -1
    // reported, which countBeyondEnd and readSized take as unknown.
    if (CError* error = getPosition(position))
    {
        CError::release(error);
        return -1;
    }
    if (CError* error = getSize(size))
    {
        CError::release(error);
        return -1;
    }
    // A position past the end counts as nothing left, because a negative difference would read as
    // unknown.
    return size >= position ? size - position : 0;
}

} // namespace ulm

// Byte streams: the input and output interfaces every stored or transmitted byte passes through, their
// positioned forms, and the serialisation vocabulary on top of them (u32 integers, doubles, stream strings,
// byte blocks, UTF-8 text).
//
// Stored forms: integers are u32 little-endian, doubles IEEE-754 little-endian, a stream string is a u32 byte
// count followed by that many UTF-8 bytes (no terminator), a block the same with arbitrary bytes.
//
// Every fallible operation returns an error chain; null means success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/Utf8.h"

namespace ulm
{

class CByteBuffer;
class CError;
class CString;

// The longest stream string, in UTF-8 bytes: readString refuses a longer one, and writeString does not write it.
constexpr uint32_t kMaxStreamStringBytes = 61440;

// text cut at its last whole character within kMaxStreamStringBytes UTF-8 bytes (as writeString counts them);
// *cut (when given) tells whether anything went.
CString cutToStreamString(const CString& text, bool* cut = nullptr);
// What readString (name false) or readName (name true) makes of a stream string's count bytes. Decoding may
// lengthen a text (a stray byte becomes U+FFFD, three bytes), so it is cut to kMaxStreamStringBytes: what is read
// is written back as a string its reader takes.
CString decodeStreamString(const uint8_t* bytes, uint32_t count, bool name);

namespace detail
{

// Encodes NUL-terminated text unit by unit into the room a sink offers, so that one routine serves every
// stream that stages UTF-8. The sink provides cursor() and room() (contiguous bytes at the cursor),
// advance(n), makeRoom() (at least 4 bytes of room afterwards, or an error) and finish(). With
// keepLongest set, room for the longest sequence of the text's width is kept before every unit;
// otherwise only for the unit at hand.
template <bool keepLongest, class Unit, class Sink>
CError* encodeUtf8Text(const Unit* text, bool terminate, Sink& sink)
{
    constexpr uint32_t kLongest = sizeof(Unit) == 1 ? 2 : 4;
    for (; *text; ++text)
    {
        const uint32_t c = *text;
        const uint32_t need = (keepLongest || c >= 0x80) ? kLongest : 1;
        if (sink.room() < need)
        {
            if (CError* error = sink.makeRoom()) return error;
        }
        sink.advance(encodeUtf8(c, sink.cursor()));
    }
    if (terminate)
    {
        if (sink.room() < 1)
        {
            if (CError* error = sink.makeRoom()) return error;
        }
        *sink.cursor() = 0;
        sink.advance(1);
    }
    return sink.finish();
}

} // namespace detail

// What a reader asks of a container's content beyond the general limit: at most maxBytes (0: the general
// limit), and checkHead (when set) sees the first headBytes of the content (all of it when shorter) and the
// declared size before the rest inflates, so a content that announces what its reader refuses costs nothing.
// exceeded (when set) is set to true when the content was refused for announcing more than these limits take
// (its size, or what checkHead refuses), not for being damaged; it is left alone otherwise. alone: the container
// is all its source holds, so bytes after it (in a source that can tell) are damage, never dropped unseen.
struct SContentLimits
{
    uint32_t maxBytes = 0;
    uint32_t headBytes = 0;
    CError* (*checkHead)(const uint8_t* head, uint32_t size, uint32_t declared) = nullptr;
    bool* exceeded = nullptr;
    bool alone = false;
};

// A source of bytes.
class CInputStream
{
public:
    virtual ~CInputStream() = default;

    // The unread bytes in place, or null when the stream cannot offer them.
    virtual const uint8_t* getDataPtr() { return nullptr; }
    // Consumes count bytes without keeping them.
    virtual CError* skip(uint32_t count);
    // Delivers exactly count bytes or fails.
    virtual CError* read(void* buffer, uint32_t count) = 0;
    // Delivers up to count bytes and sets count to the number delivered (0 at the end). This default delivers
    // all or fails, leaving count unchanged.
    virtual CError* readSome(void* buffer, uint32_t& count);
    // Bytes left to read, or -1 when the stream cannot tell. Counts read from data are checked against it
    // before anything is allocated for them.
    virtual int64_t bytesLeft() { return -1; }

    CError* readU32(uint32_t& out);
    CError* readI32(int32_t& out);
    CError* readU64(uint64_t& out);
    CError* readDouble(double& out);
    // A stream string (decodeStreamString); out is emptied first and stays empty on failure.
    CError* readString(CString& out);
    // A stream string that names something (a bank, a preset): decoded with CString::fromUtf8Name, so that it
    // carries no control characters and shows U+FFFD where its bytes were not UTF-8 (decodeStreamString).
    CError* readName(CString& out);
    // A u32 byte count and the bytes.
    CError* readBlock(CByteBuffer& out);
    // Exactly n bytes as 8-bit text, cut at the first NUL byte.
    CError* readFixedString(uint32_t n, CString& out);
    // Exactly n bytes into out. A stream that cannot tell what is left is read in pieces of at most 64 KiB and
    // out grows only with the bytes that arrived, so a lying count fails at the end of the data without
    // sizing anything from it.
    CError* readSized(CByteBuffer& out, uint32_t n);
    // n more bytes after what out holds, out growing only with the bytes that arrived.
    CError* appendSized(CByteBuffer& out, uint32_t n);
    // One zlib container with this id; out ends with exactly its content (Core/CZipStream). A reader that knows
    // what its content can hold passes a smaller limit (0: the general one), refused before anything inflates.
    CError* readCompressedData(CByteBuffer& out, uint32_t id, uint32_t limit = 0);
    CError* readCompressedData(CByteBuffer& out, uint32_t id, const SContentLimits& limits);
    // One TARN container with this id; out ends with exactly its content (Core/CTarnStream). Readers that hold
    // their bytes in place are decoded without a copy.
    CError* readCompressedDataTARN(CByteBuffer& out, uint32_t id);

private:
    // The bytes of a stream string, its count checked; empty on failure.
    CError* readStringBytes(CByteBuffer& bytes);
};

// A sink of bytes.
class COutputStream
{
public:
    virtual ~COutputStream() = default;

    // Accepts all count bytes or fails.
    virtual CError* write(const void* buffer, uint32_t count) = 0;
    // NUL-terminated 8-bit text (each unit one code point 0..255) as UTF-8; a 0 byte follows when terminate
    // is set.
    virtual CError* writeUtf8(const uint8_t* text, bool terminate);
    // NUL-terminated 32-bit code points as UTF-8; surrogates and values above 0x10FFFF are dropped.
    virtual CError* writeUtf8(const uint32_t* text, bool terminate);
    // The string's characters, in its storage width.
    CError* writeUtf8(const CString& text, bool terminate);

    CError* writeU32(uint32_t value);
    CError* writeI32(int32_t value) { return writeU32(uint32_t(value)); }
    CError* writeU64(uint64_t value);
    CError* writeDouble(double value);
    CError* writeString(const CString& text);
    CError* writeBlock(const CByteBuffer& block);
    CError* writeBlock(const void* bytes, uint32_t count);
    // One zlib container with this id holding data (Core/CZipStream). limit (0: the general one) is the most its
    // reader takes (readCompressedData): more is refused before anything is written.
    CError* writeCompressedData(const CByteBuffer& data, uint32_t id, uint32_t limit = 0);
    // One TARN container with this id holding data in a single block (Core/CTarnStream).
    CError* writeCompressedDataTARN(const CByteBuffer& data, uint32_t id);
};

// Position and size of a seekable stream.
class CPosStream
{
public:
    virtual ~CPosStream() = default;

    virtual CError* getPosition(int64_t& out) = 0;
    // A negative position or one past the end is an error.
    virtual CError* setPosition(int64_t position) = 0;
    virtual CError* getSize(int64_t& out) = 0;

    // The position or size for callers working with 32-bit offsets: 2 GB and more fails.
    CError* getPositionInt(uint32_t& out);
    CError* getSizeInt(uint32_t& out);
};

class CPosInputStream : public CInputStream, public virtual CPosStream
{
public:
    // Size minus position, or -1 when either is unknown.
    int64_t bytesLeft() override;
};

class CPosOutputStream : public COutputStream, public virtual CPosStream
{
};

} // namespace ulm

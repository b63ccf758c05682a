// Byte streams: integers, stream strings, blocks and UTF-8 text over memory.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CXMLData.h"
#include "test_stream_util.h"

using namespace streamtest;
using ulm::CByteBuffer;
using ulm::CError;
using ulm::CMemoryReader;
using ulm::CString;
using ulm::CWriteSeqBuffer;
using ulm_test::fromCodePoints;

namespace
{

} // namespace

TEST(Stream, StringsEncodeAsCountAndUtf8)
{
    struct Case
    {
        const char* what;
        CString text;
        // The count is four little-endian bytes and gives UTF-8 bytes, not characters: one e-acute
        // is stored as 2 followed by C3 A9.
        Bytes stored;
        // Differs from the text where code points cannot be encoded: 0xD800 is a surrogate and
        // 0x110000 lies past the last code point, so both are dropped and "ab" remains, with a
        // count of 2.
        CString back; // what reads back
    };
    const Case cases[] = {
        {"empty", CString(""), {0, 0, 0, 0}, CString("")},
        {"ascii", CString("abc"), concat({le32(3), {'a', 'b', 'c'}}), CString("abc")},
        {"8-bit e-acute", CString("\xE9"), concat({le32(2), {0xC3, 0xA9}}), CString("\xE9")},
        {"emoji", fromCodePoints({0x1F600}), concat({le32(4), {0xF0, 0x9F, 0x98, 0x80}}),
         fromCodePoints({0x1F600})},
        {"lone surrogate dropped", fromCodePoints({'a', 0xD800, 'b', 0x110000}),
         concat({le32(2), {'a', 'b'}}), CString("ab")},
        {"three-byte", fromCodePoints({0x20AC}), concat({le32(3), {0xE2, 0x82, 0xAC}}),
         fromCodePoints({0x20AC})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CWriteSeqBuffer out;
        ASSERT_EQ(out.writeString(c.text), nullptr);
        const Bytes bytes = contents(out);
        EXPECT_EQ(bytes, c.stored);

        CMemoryReader in(bytes.data(), uint32_t(bytes.size()));
        // Starts non-empty, so that the empty case shows that reading replaces the old content.
        CString back("stale");
        ASSERT_EQ(in.readString(back), nullptr);
        EXPECT_EQ(back, c.back);
        EXPECT_EQ(in.bytesLeft(), 0);
    }
}

// Names read from files carry no control characters and show U+FFFD where their bytes were not UTF-8.
TEST(Stream, NamesDropControlsAndMarkBytesThatAreNotText)
{
    constexpr uint32_t R = 0xFFFD;
    // The stored bytes leave out the count, which the loop puts in front. A sequence that starts
    // well but breaks off gives one mark, as E2 82 does. Bytes that cannot form a valid sequence
    // give one each: C0 AF and E0 80 AF make five marks, and the surrogate ED A0 80 makes three.
    const struct
    {
        const char* what;
        Bytes stored;
        CString back;
    } cases[] = {
        {"escape sequence", {'a', 0x1B, '[', '3', '1', 'm', 'b'}, CString("a[31mb")},
        {"other C0, DEL and NUL", {0x00, 0x07, 'x', '\t', '\n', 0x7F, 'y'}, CString("xy")},
        {"C1 control", {'a', 0xC2, 0x9B, 'b'}, CString("ab")},
        {"kept text", {'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}, fromCodePoints({'a', 0xE9, 0x1F600})},
        {"stray byte", {'a', 0xFF, 'b', 0x80}, fromCodePoints({'a', R, 'b', R})},
        {"broken off", {0xE2, 0x82, 'x', 0xC3}, fromCodePoints({R, 'x', R})},
        {"overlong", {0xC0, 0xAF, 0xE0, 0x80, 0xAF}, fromCodePoints({R, R, R, R, R})},
        {"surrogate", {0xED, 0xA0, 0x80}, fromCodePoints({R, R, R})},
        {"past U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, fromCodePoints({R, R, R, R})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Bytes bytes = concat({le32(uint32_t(c.stored.size())), c.stored});
        CMemoryReader in(bytes.data(), uint32_t(bytes.size()));
        CString back("stale");
        ASSERT_EQ(in.readName(back), nullptr);
        EXPECT_EQ(back, c.back);
        EXPECT_EQ(in.bytesLeft(), 0);
    }
    // Only the control characters go (0x1B, 0x85 and the carriage return). The printable
    // characters after an escape stay, here the underscore, just as "[31m" does above.
    EXPECT_EQ(fromCodePoints({'P', 0x1B, '_', 0x85, 0x20AC, '\r'}).withoutControls(), fromCodePoints({'P', '_', 0x20AC}));
    const CString clean = fromCodePoints({'a', 0x20AC});
    EXPECT_EQ(clean.withoutControls(), clean);
}

TEST(Stream, LongStringIsWrittenThroughTheHeap)
{
    CString text;
    // Odd positions take a two-byte character and even ones a single byte: 1500 * 2 + 1500 = 4500
    // bytes, plus 4 for the count.
    for (int i = 0; i < 3000; ++i)
        text.appendCodePoint(i % 2 ? 0xE9 : 'x');
    CWriteSeqBuffer out;
    ASSERT_EQ(out.writeString(text), nullptr);
    const Bytes bytes = contents(out);
    ASSERT_EQ(bytes.size(), 4u + 4500u);
    CMemoryReader in(bytes.data(), uint32_t(bytes.size()));
    CString back;
    ASSERT_EQ(in.readString(back), nullptr);
    EXPECT_EQ(back, text);
}

TEST(Stream, StringLimitIs61440Bytes)
{
    // The longest length that is still accepted; one byte more is refused below.
    Bytes ok = concat({le32(61440), Bytes(61440, 'a')});
    CMemoryReader in(ok.data(), uint32_t(ok.size()));
    CString s;
    ASSERT_EQ(in.readString(s), nullptr);
    EXPECT_EQ(s.length(), 61440);

    // 61441 tests the edge of the limit, and UINT32_MAX would reveal a check whose arithmetic
    // wraps around.
    for (uint32_t n : {61441u, UINT32_MAX})
    {
        // All 61441 bytes are really there, so the first refusal cannot come from missing data.
        // For UINT32_MAX the message shows that the limit is checked before the bytes left.
        Bytes bad = concat({le32(n), Bytes(61441, 'a')});
        CMemoryReader r(bad.data(), uint32_t(bad.size()));
        CString out("stale");
        EXPECT_EQ(message(r.readString(out)),
                  "String length " + std::to_string(n) + " too long in readString().");
        // A refused string leaves the result empty and does not keep the old text.
        EXPECT_TRUE(out.isEmpty());
        // Only the 4 bytes of the count have been consumed at this point.
        EXPECT_EQ(r.bytesLeft(), 61441) << "the string's bytes stay unread";
    }
}

// A truncated or lying count is an error before anything is allocated for it.
TEST(Stream, MalformedInputsFailWithClearMessages)
{
    enum Op
    {
        String,
        Block,
        Fixed100,
        U32,
        Double,
    };
    struct Case
    {
        const char* what;
        Op op;
        Bytes data;
        const char* message;
    };
    // The messages are compared word for word, so they have to change together with the code.
    // Counts print as unsigned: 0xFFFFFFF0 appears as 4294967280. Where the count itself is cut
    // short, the message comes from the reader and gives position, wanted bytes and total size.
    const Case cases[] = {
        {"count cut short",
         String,
         {5, 0},
         "Premature end of memory resource while reading (pos 0, count 4, size 2)."},
        {"string count beyond data", String, concat({le32(10), {'a', 'b'}}),
         "String length 10 exceeds the 2 bytes left in the stream."},
        {"block count beyond data", Block, concat({le32(0xFFFFFFF0), {1, 2, 3}}),
         "Block length 4294967280 exceeds the 3 bytes left in the stream."},
        {"block count one too many", Block, concat({le32(4), {1, 2, 3}}),
         "Block length 4 exceeds the 3 bytes left in the stream."},
        {"block without count",
         Block,
         {},
         "Premature end of memory resource while reading (pos 0, count 4, size 0)."},
        {"fixed string beyond data", Fixed100, Bytes(99, 'a'),
         "String length 100 exceeds the 99 bytes left in the stream."},
        {"integer cut short",
         U32,
         {1, 2, 3},
         "Premature end of memory resource while reading (pos 0, count 4, size 3)."},
        {"double cut short",
         Double,
         {1, 2, 3, 4, 5, 6, 7},
         "Premature end of memory resource while reading (pos 0, count 8, size 7)."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh reader for each case, so the position in the messages is 0.
        CMemoryReader in(c.data.data(), uint32_t(c.data.size()));
        CString s;
        CByteBuffer b;
        uint32_t u = 0;
        double d = 0;
        CError* error = nullptr;
        switch (c.op)
        {
        case String:
            error = in.readString(s);
            break;
        case Block:
            error = in.readBlock(b);
            break;
        case Fixed100:
            error = in.readFixedString(100, s);
            break;
        case U32:
            error = in.readU32(u);
            break;
        case Double:
            error = in.readDouble(d);
            break;
        }
        EXPECT_EQ(message(error), c.message);
        // In the cases that read no block the buffer stays empty, so the bound holds there as
        // well.
        EXPECT_LE(b.size(), c.data.size()) << "nothing was sized from the lying count";
    }
}

// A stream that cannot tell what is left: blocks grow with the bytes that arrive, so a lying count fails at
// the end of the data.
TEST(Stream, BlocksOfOpaqueStreamsGrowWithTheData)
{
    const Bytes payload = []
    {
        Bytes p(200000);
        // Neighbouring bytes differ, so a byte lost or doubled where two pieces meet would show in
        // the comparison.
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = uint8_t(i * 7);
        return p;
    }();
    // The payload of 200000 bytes takes three full pieces of 65536 and a last one of 3392.
    OpaqueInput good(concat({le32(uint32_t(payload.size())), payload}));
    CByteBuffer block;
    ASSERT_EQ(good.readBlock(block), nullptr);
    ASSERT_EQ(block.size(), payload.size());
    EXPECT_EQ(Bytes(block.data(), block.data() + block.size()), payload);
    EXPECT_EQ(good.largestRead, 65536u) << "read in pieces of 64 KiB";

    // The count claims almost 4 GiB, but the data ends after 200000 bytes, which is where the read
    // has to stop.
    OpaqueInput lying(concat({le32(UINT32_MAX), payload}));
    EXPECT_EQ(message(lying.readBlock(block)), "Out of data.");
    // Allows for a buffer that doubles as it grows, but for nothing near the claimed size.
    EXPECT_LT(block.capacity(), 2 * payload.size());
    EXPECT_EQ(lying.largestRead, 65536u);
}

// Sizes from the headers of TARN and zip containers and of a description's string block: a stream that cannot
// tell what is left and ends early sizes nothing from them and is read in pieces.
TEST(Stream, HeaderSizesOfOpaqueStreamsSizeNothingBeforeTheBytesArrive)
{
    CByteBuffer noise;
    noise.setSize(300000);
    // A fixed start value makes the bytes the same on each run. They have to look random so that
    // they hardly compress; otherwise the container would be too small for the cut below to
    // matter.
    uint32_t x = 12345;
    for (uint32_t i = 0; i < noise.size(); ++i)
    {
        x = x * 1103515245u + 12345u;
        // Takes bits 23 to 30, because the low bits of such a generator repeat after short
        // periods.
        noise.data()[i] = uint8_t(x >> 23);
    }
    constexpr uint32_t kId = 0x74657374;
    for (const bool tarn : {true, false})
    {
        SCOPED_TRACE(tarn ? "tarn" : "zip");
        CWriteSeqBuffer written;
        ASSERT_EQ(tarn ? written.writeCompressedDataTARN(noise, kId) : written.writeCompressedData(noise, kId),
                  nullptr);
        Bytes whole = contents(written);
        ASSERT_GT(whole.size(), 200000u);
        // The first 2000 of more than 200000 bytes: the sizes at the front are intact, but most of
        // the data they announce is missing.
        OpaqueInput cut(Bytes(whole.begin(), whole.begin() + 2000));
        CByteBuffer out;
        CError* error = tarn ? cut.readCompressedDataTARN(out, kId) : cut.readCompressedData(out, kId);
        // The two formats may fail with different messages, so only the presence of an error is
        // checked.
        EXPECT_NE(message(error), "");
        EXPECT_EQ(out.size(), 0u);
        EXPECT_LE(out.capacity(), 65536u);
        EXPECT_LE(cut.largestRead, 65536u);

        // The uncut container goes through the same kind of stream, which shows that the failure
        // above came from the cut. The buffer from the failed read is used again and has to end up
        // with just the new content.
        OpaqueInput good(whole);
        ASSERT_EQ(tarn ? good.readCompressedDataTARN(out, kId) : good.readCompressedData(out, kId), nullptr);
        EXPECT_TRUE(out.size() == noise.size() && std::memcmp(out.data(), noise.data(), noise.size()) == 0);
    }

    // 0xFFFFFFF0 is the size that lies, with only 100 bytes behind it.
    OpaqueInput strings(concat({le32(1), le32(0xFFFFFFF0u), Bytes(100, 0)}));
    ulm::CXMLStringTable* table = new ulm::CXMLStringTable;
    EXPECT_EQ(message(ulm::readXMLStream(*table, strings)), "Out of data.");
    EXPECT_LE(strings.largestRead, 65536u);
    // The table is given back through release, not deleted directly, also after a failed read.
    table->release();
}

TEST(Stream, IntegersAndDoublesAreLittleEndian)
{
    CWriteSeqBuffer out;
    ASSERT_EQ(out.writeU32(0x04030201), nullptr);
    ASSERT_EQ(out.writeI32(-2), nullptr);
    ASSERT_EQ(out.writeU64(0x0807060504030201ull), nullptr);
    ASSERT_EQ(out.writeDouble(1.0), nullptr);
    ASSERT_EQ(out.writeDouble(-0.0), nullptr);
    const Bytes bytes = contents(out);
    // In little-endian order the sign and exponent of a double come last: 1.0 is
    // 0x3FF0000000000000 and so ends in F0 3F, while -0.0 has just its top bit set and ends in 80.
    // The integer -2 is FE FF FF FF in two's complement.
    const Bytes expected = concat({{1, 2, 3, 4},
                                   {0xFE, 0xFF, 0xFF, 0xFF},
                                   {1, 2, 3, 4, 5, 6, 7, 8},
                                   {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
                                   {0, 0, 0, 0, 0, 0, 0, 0x80}});
    EXPECT_EQ(bytes, expected);

    CMemoryReader in(bytes.data(), uint32_t(bytes.size()));
    uint32_t u = 0;
    int32_t i = 0;
    uint64_t q = 0;
    double d1 = 0, d2 = 0;
    ASSERT_EQ(in.readU32(u), nullptr);
    ASSERT_EQ(in.readI32(i), nullptr);
    ASSERT_EQ(in.readU64(q), nullptr);
    ASSERT_EQ(in.readDouble(d1), nullptr);
    ASSERT_EQ(in.readDouble(d2), nullptr);
    EXPECT_EQ(u, 0x04030201u);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(q, 0x0807060504030201ull);
    EXPECT_EQ(d1, 1.0);
    // -0.0 compares equal to 0.0, so only the sign bit can tell whether it survived.
    EXPECT_TRUE(std::signbit(d2));
}

TEST(Stream, BlocksAndFixedStrings)
{
    CWriteSeqBuffer out;
    const uint8_t raw[] = {0, 1, 2, 0xFF};
    ASSERT_EQ(out.writeBlock(raw, 4), nullptr);
    // An empty block still writes its count of 0, so the reader stays in step.
    ASSERT_EQ(out.writeBlock(CByteBuffer()), nullptr);
    // Raw bytes without a count, so the reader has to know the length. The explicit 5 carries the
    // NUL and what follows it.
    ASSERT_EQ(out.write("ab\0cd", 5), nullptr);
    const Bytes bytes = contents(out);
    EXPECT_EQ(bytes, concat({le32(4), {0, 1, 2, 0xFF}, le32(0), {'a', 'b', 0, 'c', 'd'}}));

    CMemoryReader in(bytes.data(), uint32_t(bytes.size()));
    CByteBuffer b1, b2;
    ASSERT_EQ(in.readBlock(b1), nullptr);
    ASSERT_EQ(in.readBlock(b2), nullptr);
    EXPECT_EQ(b1, CByteBuffer(raw, 4));
    EXPECT_EQ(b2.size(), 0u);
    CString fixed;
    ASSERT_EQ(in.readFixedString(5, fixed), nullptr);
    EXPECT_EQ(fixed, "ab") << "cut at the first NUL";
    // All 5 bytes were consumed although the text has just 2 characters, so whatever followed
    // would still be read from the right place.
    EXPECT_EQ(in.bytesLeft(), 0);
    // Nothing is left in the stream, yet the message names the limit, so the limit is checked
    // before the remaining bytes.
    EXPECT_EQ(message(in.readFixedString(61441, fixed)),
              "Fixed string length 61441 too long in readFixedString().");
}

TEST(Stream, DefaultReadSomeDeliversAllOrFails)
{
    OpaqueInput in(Bytes{1, 2, 3});
    uint8_t buf[8] = {};
    // Goes in as the number of bytes wanted and comes out as the number delivered.
    uint32_t count = 2;
    ASSERT_EQ(in.readSome(buf, count), nullptr);
    EXPECT_EQ(count, 2u);
    // One byte is left after the first read, so a request for 5 fails instead of delivering that
    // single byte.
    count = 5;
    EXPECT_EQ(message(in.readSome(buf, count)), "Out of data.");
    EXPECT_EQ(count, 5u) << "the count is left as it was";
}

TEST(Stream, DefaultSkipReadsInPieces)
{
    OpaqueInput in(Bytes(70000, 1));
    // Skipping nothing succeeds and leaves the position where it was, as the 69999 below confirms.
    EXPECT_EQ(in.skip(0), nullptr);
    ASSERT_EQ(in.skip(69999), nullptr);
    EXPECT_EQ(in.position(), 69999u);
    // One byte of the 70000 remains, so skipping 2 runs past the end and fails.
    EXPECT_EQ(message(in.skip(2)), "Out of data.");
}

// The default encoder stages in 512-byte pieces and never splits a sequence across two writes.
TEST(Stream, DefaultWriteUtf8StagesAtMost512Bytes)
{
    CString text;
    // Three code points take 4 + 1 + 3 = 8 bytes, so 700 of them make 233 * 8 + 4 = 1868 bytes.
    // The mixed lengths let sequences fall across the 512-byte mark.
    for (int i = 0; i < 700; ++i)
        text.appendCodePoint(i % 3 == 0 ? 0x1F600 : i % 3 == 1 ? 'a' : 0x20AC);
    RecordingOutput out;
    ASSERT_EQ(out.writeUtf8(text, true), nullptr);
    ASSERT_GT(out.writes.size(), 1u);
    for (const Bytes& w : out.writes)
    {
        EXPECT_LE(w.size(), 512u);
        // A UTF-8 continuation byte has 10 as its top two bits, which is what the mask 0xC0
        // compares with 0x80.
        EXPECT_NE(w.front() & 0xC0, 0x80) << "a write starts inside a sequence";
    }
    CByteBuffer expected;
    text.toUtf8(expected);
    EXPECT_EQ(out.bytes, Bytes(expected.data(), expected.data() + expected.size())) << "with the terminator";

    RecordingOutput narrow;
    ASSERT_EQ(narrow.writeUtf8(CString("a\xE9"), false), nullptr);
    EXPECT_EQ(narrow.bytes, (Bytes{'a', 0xC3, 0xA9}));
    RecordingOutput empty;
    ASSERT_EQ(empty.writeUtf8(CString(""), false), nullptr);
    // With no text and no terminator there is nothing to send, so not even an empty write may
    // reach the stream.
    EXPECT_TRUE(empty.writes.empty());
}

namespace
{

// Reports the same number as position and as size, so one object tests both limits without holding
// any data.
class SizedStream : public ulm::CPosStream
{
public:
    explicit SizedStream(int64_t v) : value(v) {}
    CError* getPosition(int64_t& out) override
    {
        out = value;
        return nullptr;
    }
    CError* setPosition(int64_t) override { return nullptr; }
    CError* getSize(int64_t& out) override
    {
        out = value;
        return nullptr;
    }
    int64_t value;
};

} // namespace

TEST(Stream, IntPositionAndSizeStopBelow2GB)
{
    uint32_t out = 0;
    // 2147483647 is the largest value that passes. The loop below tries 2147483648, one more.
    SizedStream below(INT32_MAX);
    ASSERT_EQ(below.getSizeInt(out), nullptr);
    EXPECT_EQ(out, uint32_t(INT32_MAX));
    ASSERT_EQ(below.getPositionInt(out), nullptr);

    // A negative value gets the same message. Simply cast to 32 bits, -1 would turn into
    // 4294967295 and look like a real size.
    for (int64_t bad : {int64_t(1) << 31, int64_t(-1)})
    {
        SizedStream s(bad);
        EXPECT_EQ(message(s.getSizeInt(out)), "The size of the stream is above allowed 2 GB.");
        EXPECT_EQ(message(s.getPositionInt(out)), "The size of the stream is above allowed 2 GB.");
    }
}

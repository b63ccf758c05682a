// The segmented write buffer and the buffering output stream.
#include <gtest/gtest.h>

#include <algorithm>

#include "Core/CByteBuffer.h"
#include "Core/CWriteSeqBuffer.h"
#include "test_stream_util.h"

using namespace streamtest;
using ulm::CByteBuffer;
using ulm::COutputBufStream;
using ulm::CString;
using ulm::CWriteSeqBuffer;

namespace
{

// Checks how written bytes are split up and passed on, not only that the right bytes come back.
// The segment tests write known data, look at segment count and capacity while the bytes are held,
// and compare the contents last, because reading them through the helper empties the buffer, which
// writeTo does not do. The stream tests put a recording or failing target behind the stream and
// compare what has reached it with what still waits.
Bytes pattern(size_t n, uint8_t seed = 0)
{
    Bytes b(n);
    // As 31 is odd, the byte values repeat only after 256 bytes, so data shifted by a smaller
    // distance shows up as a mismatch. Seed 3 gives 3, 34, 65 and so on.
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 31 + seed);
    return b;
}

} // namespace

TEST(WriteSeqBuffer, EmptyBufferHasNoContents)
{
    CWriteSeqBuffer b;
    EXPECT_EQ(b.getSize(), 0u);
    CByteBuffer out;
    // The old text must go even though there is nothing to copy: getContents replaces what the
    // target held.
    out.assign("xyz", 3);
    b.getContents(out);
    EXPECT_EQ(out.size(), 0u);
}

TEST(WriteSeqBuffer, SegmentSizesFollowTheGrowthRule)
{
    CWriteSeqBuffer b;
    const Bytes data = pattern(1024);
    ASSERT_EQ(b.write(data.data(), 1024), nullptr);
    EXPECT_EQ(b.segmentCount(), 1) << "1024 bytes fill the inline segment exactly";
    ASSERT_EQ(b.write("x", 1), nullptr);
    EXPECT_EQ(b.segmentCount(), 2);
    EXPECT_EQ(b.segmentCapacity(), 2048u);

    // Fill five 2048-byte segments in small writes; the next one is large.
    const Bytes fill = pattern(2048 * 5 - 1, 3);
    // With the "x" before it, the fill is 10240 bytes, exactly five segments of 2048. The "x"
    // leaves 2047 bytes in the first of them, no multiple of 7, so a write has to be divided at
    // its edge; a gap there would need a further segment.
    for (size_t i = 0; i < fill.size(); i += 7)
        ASSERT_EQ(b.write(fill.data() + i, uint32_t(std::min<size_t>(7, fill.size() - i))), nullptr);
    EXPECT_EQ(b.segmentCount(), 6);
    EXPECT_EQ(b.segmentCapacity(), 2048u);
    // Nothing is free any more, so a single byte opens the seventh segment and shows its larger
    // capacity.
    ASSERT_EQ(b.write("y", 1), nullptr);
    EXPECT_EQ(b.segmentCount(), 7);
    EXPECT_EQ(b.segmentCapacity(), 32768u);
    EXPECT_EQ(b.getSize(), 1024u + 1 + fill.size() + 1);

    const Bytes all = contents(b);
    EXPECT_EQ(all, concat({data, {'x'}, fill, {'y'}}));
}

TEST(WriteSeqBuffer, LargeWriteGetsOneSegmentOfItsSize)
{
    CWriteSeqBuffer b;
    const Bytes data = pattern(100000);
    ASSERT_EQ(b.write(data.data(), uint32_t(data.size())), nullptr);
    EXPECT_EQ(b.segmentCount(), 2);
    // The inline segment takes 1024 of the 100000 bytes and the rest, 98976, gets a segment of
    // exactly that size.
    EXPECT_EQ(b.segmentCapacity(), 98976u);
    EXPECT_EQ(b.getSize(), 100000u);
    // This comparison also empties the buffer, which the checks after it rely on.
    EXPECT_EQ(contents(b), data);

    // The buffer is as constructed again: new writes start in the inline segment.
    EXPECT_EQ(b.segmentCount(), 1);
    EXPECT_EQ(b.getSize(), 0u);
    ASSERT_EQ(b.write("ab", 2), nullptr);
    EXPECT_EQ(b.segmentCapacity(), 1024u);
    EXPECT_EQ(contents(b), (Bytes{'a', 'b'}));
}

TEST(WriteSeqBuffer, Utf8NeverSplitsASequenceAcrossSegments)
{
    struct Case
    {
        const char* what;
        uint32_t prefix; // ASCII bytes written first
        CString text;
        uint32_t sizeAfter; // getSize counts only used bytes
    };
    CString emoji;
    emoji.appendCodePoint(0x1F600);
    const Case cases[] = {
        {"8-bit, one byte free", 1023, CString("\xE9"), 1025},
        {"8-bit ascii, one byte free", 1023, CString("a"), 1024},
        {"32-bit, three bytes free", 1021, emoji, 1025},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CWriteSeqBuffer b;
        const Bytes prefix(c.prefix, 'p');
        ASSERT_EQ(b.write(prefix.data(), c.prefix), nullptr);
        ASSERT_EQ(b.writeUtf8(c.text, false), nullptr);
        EXPECT_EQ(b.getSize(), c.sizeAfter);
        // In the ASCII case "a" would fit the one free byte but still moves on: room is judged by
        // the longest sequence an 8-bit character can need, two bytes. The emoji needs four bytes
        // and finds three. The free bytes stay unused and are not counted, hence 1023 + 2 = 1025.
        EXPECT_EQ(b.segmentCount(), 2) << "the sequence went into a fresh segment";
        CByteBuffer utf8;
        c.text.toUtf8(utf8);
        // The last byte of the toUtf8 result is its closing zero, which writeUtf8 leaves out when
        // called with false.
        EXPECT_EQ(contents(b), concat({prefix, Bytes(utf8.data(), utf8.data() + utf8.size() - 1)}));
    }

    CWriteSeqBuffer t;
    ASSERT_EQ(t.writeUtf8(CString("ab"), true), nullptr);
    EXPECT_EQ(contents(t), (Bytes{'a', 'b', 0}));
}

TEST(WriteSeqBuffer, WriteToCopiesEachSegmentOnce)
{
    CWriteSeqBuffer b;
    const Bytes data = pattern(5000);
    ASSERT_EQ(b.write(data.data(), uint32_t(data.size())), nullptr);
    RecordingOutput out;
    ASSERT_EQ(b.writeTo(out), nullptr);
    // One write per segment: 1024 inline bytes, then the other 3976.
    ASSERT_EQ(out.writes.size(), 2u);
    EXPECT_EQ(out.writes[0].size(), 1024u);
    EXPECT_EQ(out.bytes, data);
    EXPECT_EQ(b.getSize(), 5000u) << "writeTo leaves the buffer unchanged";

    // copyTo gets only a pointer, so the target must already have room for getSize() bytes.
    Bytes copy(5000);
    b.copyTo(copy.data());
    EXPECT_EQ(copy, data);
    b.reset();
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_EQ(b.segmentCount(), 1);
}

namespace
{

// Fails every write after the first `okWrites`.
class FailingOutput : public RecordingOutput
{
public:
    explicit FailingOutput(int ok) : okWrites(ok) {}
    ulm::CError* write(const void* buffer, uint32_t count) override
    {
        // The count drops before the write is passed on, so 1 lets one write through and 0 fails
        // from the start. A failed write is not recorded.
        if (okWrites-- <= 0)
            return ULM_ERROR(nullptr, "test/FailingOutput", ulm::emptyString(), "Disk full.");
        return RecordingOutput::write(buffer, count);
    }
    int okWrites;
};

} // namespace

TEST(WriteSeqBuffer, WriteToStopsAtTheFirstError)
{
    CWriteSeqBuffer b;
    const Bytes data = pattern(5000);
    ASSERT_EQ(b.write(data.data(), uint32_t(data.size())), nullptr);
    FailingOutput out(0);
    EXPECT_EQ(message(b.writeTo(out)), "Disk full.");
    EXPECT_TRUE(out.writes.empty());
}

TEST(OutputBufStream, OpenWhileBytesWaitFailsUntilFlushed)
{
    RecordingOutput first, second;
    COutputBufStream s;
    ASSERT_EQ(s.open(&first), nullptr);
    ASSERT_EQ(s.write("abc", 3), nullptr);
    EXPECT_TRUE(first.writes.empty());
    // The refused open keeps the first target, so the flush below still delivers "abc" there.
    EXPECT_EQ(message(s.open(&second)), "A previously opened stream was not flushed.");
    ASSERT_EQ(s.flush(), nullptr);
    EXPECT_EQ(first.bytes, (Bytes{'a', 'b', 'c'}));
    ASSERT_EQ(s.open(&second), nullptr);
    ASSERT_EQ(s.write("d", 1), nullptr);
    ASSERT_EQ(s.flush(), nullptr);
    EXPECT_EQ(second.bytes, (Bytes{'d'}));
    EXPECT_EQ(first.writes.size(), 1u);
}

TEST(OutputBufStream, FullBufferIsWrittenOnlyWhenMoreArrives)
{
    RecordingOutput out;
    COutputBufStream s;
    ASSERT_EQ(s.open(&out), nullptr);
    const Bytes data = pattern(32768);
    ASSERT_EQ(s.write(data.data(), 32768), nullptr);
    EXPECT_TRUE(out.writes.empty()) << "exactly full stays buffered";
    ASSERT_EQ(s.write("z", 1), nullptr);
    ASSERT_EQ(out.writes.size(), 1u);
    EXPECT_EQ(out.writes[0], data);
    EXPECT_EQ(s.getFill(), 1u);

    // A remainder of a whole buffer or more goes straight to the target.
    const Bytes big = pattern(32767 + 40000, 9);
    // "z" holds one byte, so 32767 bytes fill the buffer up and it is written; the remaining 40000
    // bypass it and leave nothing waiting.
    ASSERT_EQ(s.write(big.data(), uint32_t(big.size())), nullptr);
    ASSERT_EQ(out.writes.size(), 3u);
    EXPECT_EQ(out.writes[1].size(), 32768u);
    EXPECT_EQ(out.writes[2].size(), 40000u);
    EXPECT_EQ(s.getFill(), 0u);
    EXPECT_EQ(out.bytes, concat({data, {'z'}, big}));
}

TEST(OutputBufStream, Utf8KeepsRoomForTheLongestSequence)
{
    // Declared outside the inner block because the stream's destructor still writes to it.
    RecordingOutput out;
    {
        COutputBufStream s;
        ASSERT_EQ(s.open(&out), nullptr);
        const Bytes pad(32767, 'p');
        ASSERT_EQ(s.write(pad.data(), uint32_t(pad.size())), nullptr);
        ASSERT_EQ(s.writeUtf8(CString("\xE9"), true), nullptr);
        ASSERT_EQ(out.writes.size(), 1u) << "one byte of room is too little for a two-byte sequence";
        // The buffer goes out one byte short of full, so that the sequence and its closing zero
        // start together in an empty one: 2 + 1 = 3 bytes.
        EXPECT_EQ(out.writes[0].size(), 32767u);
        EXPECT_EQ(s.getFill(), 3u);
    } // the destructor flushes
    ASSERT_EQ(out.writes.size(), 2u);
    EXPECT_EQ(out.writes[1], (Bytes{0xC3, 0xA9, 0}));
}

TEST(OutputBufStream, ErrorsOfTheTargetAndMissingTarget)
{
    COutputBufStream unopened;
    EXPECT_EQ(message(unopened.write("a", 1)), "The buffering stream has no target to write to.");

    FailingOutput out(0);
    COutputBufStream s;
    ASSERT_EQ(s.open(&out), nullptr);
    ASSERT_EQ(s.write("abc", 3), nullptr);
    EXPECT_EQ(message(s.flush()), "Disk full.");
    EXPECT_EQ(s.getFill(), 0u) << "the bytes of a failed flush are dropped";
    // open succeeds because the failed flush left no bytes waiting; had they been kept, it would
    // be refused as not flushed.
    EXPECT_EQ(s.open(&out), nullptr);
}

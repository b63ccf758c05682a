// Memory readers over a block.
#include <gtest/gtest.h>

#include <climits>

#include "Core/CMemoryReader.h"
#include "test_stream_util.h"

using namespace streamtest;
using ulm::CMemoryReader;
using ulm::CMemoryReaderStatic;

// Drives the memory readers up to the end of small blocks and beyond, to fix which calls fail and
// which merely come back short. read, skip and setPosition report an error and leave the position
// alone, while readSome lowers its count and succeeds. The steps of a test build on each other, as
// the position left by one call appears in the next expected message.
TEST(MemoryReader, ReadingUpToTheEndAndOnePast)
{
    const Bytes data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CMemoryReader r(data.data(), 10);
    uint8_t buf[16] = {};
    ASSERT_EQ(r.read(buf, 4), nullptr);
    ASSERT_EQ(r.read(buf, 6), nullptr);
    // The second read starts again at the front of buf, so bytes 4 to 9 lie in buf[0] to buf[5].
    EXPECT_EQ(buf[5], 9);
    int64_t pos = -1;
    ASSERT_EQ(r.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 10);
    EXPECT_EQ(message(r.read(buf, 1)),
              "Premature end of memory resource while reading (pos 10, count 1, size 10).");

    ASSERT_EQ(r.setPosition(3), nullptr);
    EXPECT_EQ(message(r.skip(8)),
              "Premature end of memory resource while skipping (pos 3, count 8, size 10).");
    // In 32 bits, 3 + 4294967295 wraps to 2 and would seem to lie within the block, so the range
    // check must not depend on such a sum.
    EXPECT_EQ(message(r.skip(UINT32_MAX)),
              "Premature end of memory resource while skipping (pos 3, count 4294967295, size 10).");
    EXPECT_EQ(message(r.read(buf, UINT32_MAX)),
              "Premature end of memory resource while reading (pos 3, count 4294967295, size 10).");
    ASSERT_EQ(r.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 3) << "failures leave the position";
    ASSERT_EQ(r.skip(7), nullptr);
    EXPECT_EQ(r.bytesLeft(), 0);
}

TEST(MemoryReader, ReadSomeStopsAtTheEnd)
{
    const Bytes data(10, 7);
    CMemoryReader r(data.data(), 10);
    Bytes buf(32768);
    uint32_t count = 32768;
    ASSERT_EQ(r.readSome(buf.data(), count), nullptr);
    EXPECT_EQ(count, 10u);
    // The count is both request and result, so it has to be set again; otherwise the second call
    // would ask for only 10 bytes.
    count = 32768;
    ASSERT_EQ(r.readSome(buf.data(), count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(MemoryReader, SetPositionRange)
{
    const Bytes data(10, 7);
    CMemoryReader r(data.data(), 10);
    // The position just behind the last byte is valid; 11 is the first one refused.
    EXPECT_EQ(r.setPosition(10), nullptr);
    EXPECT_EQ(message(r.setPosition(11)), "Positioning beyond memory resource end (newpos 11, size 10).");
    EXPECT_EQ(message(r.setPosition(-1)), "Negative position -1 in memory resource.");
    int64_t pos = -1, size = -1;
    ASSERT_EQ(r.getPosition(pos), nullptr);
    ASSERT_EQ(r.getSize(size), nullptr);
    EXPECT_EQ(pos, 10);
    EXPECT_EQ(size, 10);
}

TEST(MemoryReader, OnlyTheStaticReaderHandsOutItsBytes)
{
    const Bytes data = {1, 2, 3};
    CMemoryReader plain(data.data(), 3);
    EXPECT_EQ(plain.getDataPtr(), nullptr);
    CMemoryReaderStatic fixed(data.data(), 3);
    EXPECT_EQ(fixed.getDataPtr(), data.data());
    ASSERT_EQ(fixed.skip(2), nullptr);
    EXPECT_EQ(fixed.getDataPtr(), data.data() + 2);
    ASSERT_EQ(fixed.skip(1), nullptr);
    EXPECT_EQ(fixed.getDataPtr(), nullptr) << "null at the end";

    CMemoryReaderStatic empty(nullptr, 0);
    EXPECT_EQ(empty.getDataPtr(), nullptr);
    uint32_t count = 4;
    // With nothing to deliver, the null target is accepted and the count becomes 0.
    EXPECT_EQ(empty.readSome(nullptr, count), nullptr);
    EXPECT_EQ(count, 0u);
}

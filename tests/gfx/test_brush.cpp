// Brushes: mask bytes, the cache by exact diameter (and under concurrent first requests), the brush record.
#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CMemoryReader.h"
#include "Core/CStartup.h"
#include "Other/CBrush.h"
#include "gfx_test_support.h"

using ulm::CBrush;
using ulm::CBrushCache;

namespace {

using Rows = std::vector<std::vector<int>>;

// Copies one mask out of the block as rows of ints. Masks of the same vertical offset share their
// rows, so the next row of a mask lies n << shift bytes on, not n: 48 bytes at size 3 and shift 4.
// ox and oy count in steps of 1/2^shift pixel.
Rows maskRows(const CBrush& b, uint32_t ox, uint32_t oy)
{
    const uint32_t n = b.maskSize();
    Rows rows(n);
    const uint8_t* m = b.mask(ox, oy);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j)
            rows[i].push_back(m[size_t(i) * (n << b.shift()) + j]);
    return rows;
}

} // namespace

// The expected bytes can be checked by area, since a mask sums to about 255 times the area of its
// disc. For diameter 1.5, 223 + 97 + 97 + 35 = 452 and 452 / 255 = 1.77, against pi * 0.75^2 =
// 1.767.
TEST(Brush, MasksAreByteExact)
{
    CBrush b;
    b.build(4, 1.5);
    // The size fits the diameter rounded up plus one: the spare pixel takes in a disc that is
    // shifted by part of a pixel.
    EXPECT_EQ(b.maskSize(), 3u);
    EXPECT_DOUBLE_EQ(b.originOffset(), 0.25);
    // 16 x 16 offsets of 3 x 3 bytes.
    EXPECT_EQ(b.maskBytes(), 2304u);
    EXPECT_EQ(maskRows(b, 0, 0), (Rows{{223, 97, 0}, {97, 35, 0}, {0, 0, 0}}));
    EXPECT_EQ(maskRows(b, 8, 8), (Rows{{35, 97, 0}, {97, 223, 0}, {0, 0, 0}}));
    // Shifted by 15/16, the disc spans 0.94 to 2.44 across, so the third column gets coverage too.
    EXPECT_EQ(maskRows(b, 15, 0), (Rows{{6, 231, 82}, {0, 104, 28}, {0, 0, 0}}));

    // Vertical sampling by scan lines, horizontal overlap exact: 117 against 116.
    b.build(4, 2.0);
    EXPECT_EQ(b.maskSize(), 3u);
    EXPECT_EQ(maskRows(b, 0, 0), (Rows{{200, 200, 0}, {200, 200, 0}, {0, 0, 0}}));
    EXPECT_EQ(maskRows(b, 8, 8), (Rows{{20, 117, 20}, {116, 255, 116}, {20, 117, 20}}));

    // Shift 0 has a single offset, hence one 4 x 4 mask. With no shift to make room for, its last
    // row and column stay empty.
    b.build(0, 3.0);
    EXPECT_EQ(b.maskSize(), 4u);
    EXPECT_EQ(b.maskBytes(), 16u);
    EXPECT_EQ(maskRows(b, 0, 0), (Rows{{139, 248, 139, 0}, {248, 255, 248, 0}, {139, 248, 139, 0}, {0, 0, 0, 0}}));
}

TEST(Brush, SizesAtTheEnds)
{
    CBrush b;
    // Diameter 0, and what the cache maps NaN and negative diameters to: one empty pixel.
    for (double d : {0.0, -2.0, std::nan("")})
    {
        b.build(4, d);
        EXPECT_EQ(b.maskSize(), 1u);
        // 16 x 16 offsets of a single byte.
        EXPECT_EQ(b.maskBytes(), 256u);
        for (uint32_t i = 0; i < b.maskBytes(); ++i)
            ASSERT_EQ(b.maskBlock()[i], 0) << d;
    }
    // Larger pens draw as 15-pixel discs; the biggest image is 64 KiB. A shift above 4 is taken as 4.
    for (double d : {15.0, 15.5, std::numeric_limits<double>::infinity()})
    {
        b.build(9, d);
        EXPECT_EQ(b.maskSize(), 16u) << d;
        EXPECT_EQ(b.shift(), 4u);
        EXPECT_DOUBLE_EQ(b.originOffset(), 7.0) << d;
        // 16 x 16 offsets of 16 x 16 bytes.
        EXPECT_EQ(b.maskBytes(), 65536u);
        // With half a pixel of shift the disc spans 0.5 to 15.5, so pixel 8 starts at its centre
        // and must be fully covered.
        EXPECT_EQ(maskRows(b, 8, 8)[8][8], 255);
    }
}

// Identity is tested by address: equal diameters must give the same object, and the references
// must survive later insertions into the cache.
TEST(Brush, CacheKeysByExactDiameter)
{
    CBrushCache cache;
    const CBrush& a = CBrush::getCached(cache, 1.5);
    EXPECT_EQ(&CBrush::getCached(cache, 1.5), &a);
    EXPECT_EQ(a.shift(), 4u);
    EXPECT_NE(&CBrush::getCached(cache, 1.5000000001), &a);
    // Diameters that are not usable numbers share the empty brush of diameter 0.
    const CBrush& zero = CBrush::getCached(cache, std::nan(""));
    EXPECT_EQ(&CBrush::getCached(cache, -1.0), &zero);
    EXPECT_EQ(&CBrush::getCached(cache, -std::numeric_limits<double>::infinity()), &zero);
    EXPECT_EQ(&CBrush::getCached(cache, 0.0), &zero);
    // The entries are 1.5, 1.5000000001 and the shared 0.
    EXPECT_EQ(cache.brushes.size(), 3u);

    // The process-wide cache fills its start-up row and goes with its teardown.
    EXPECT_NE(ulm::findStartupRowFill("brush cache").build, nullptr);
    // The row already has its build function, so another fill must return false.
    EXPECT_FALSE(ulm::fillStartupRow("brush cache", nullptr, nullptr));
    const CBrush& p = CBrush::getCached(2.5);
    EXPECT_EQ(&CBrush::getCached(2.5), &p);
    EXPECT_EQ(p.maskSize(), 4u);
    // Comes last because p refers into the process-wide cache.
    CBrush::releaseProcessCache();
}

// Thread t starts at diameter t % 5, so with eight threads some first requests collide on one
// diameter (threads 0 and 5 both begin at 1.0) while others insert different ones at the same
// time.
TEST(Brush, ConcurrentFirstRequestsBuildOnce)
{
    CBrushCache cache;
    const double diameters[5] = {1.0, 1.5, 2.25, 3.0, 4.5};
    constexpr int kThreads = 8;
    // Sized before the threads start: each thread appends to its own inner vector, and the outer
    // one must not move meanwhile.
    std::vector<std::vector<const CBrush*>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                got[t].push_back(&CBrush::getCached(cache, diameters[(i + t) % 5]));
        });
    // got and cache.brushes are read below without a lock, which is valid once the threads have
    // ended.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(cache.brushes.size(), 5u);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(got[t][i], &cache.brushes.at(diameters[(i + t) % 5]));
}

TEST(Brush, RecordRoundTripInPlaceAndCopied)
{
    CBrush b;
    b.build(2, 2.0);
    ulm_test::RecordingOutput out;
    ASSERT_EQ(b.write(out), nullptr);
    const std::vector<uint8_t> bytes = out.bytes();
    // Shift 2 and size 3 give 16 x 9 = 144 mask bytes after the header.
    ASSERT_EQ(bytes.size(), CBrush::kRecordHeaderBytes + b.maskBytes());

    // Compares the fields and then writes the brush again, so a field the getters miss would still
    // show in the bytes.
    auto expectSame = [&](const CBrush& r) {
        EXPECT_EQ(r.originOffset(), b.originOffset());
        EXPECT_EQ(r.diameter(), 2.0);
        EXPECT_EQ(r.maskSize(), 3u);
        EXPECT_EQ(r.shift(), 2u);
        EXPECT_EQ(std::memcmp(r.maskBlock(), b.maskBlock(), b.maskBytes()), 0);
        ulm_test::RecordingOutput again;
        ASSERT_EQ(r.write(again), nullptr);
        EXPECT_EQ(again.bytes(), bytes);
    };

    // A stream that lends its bytes: the masks stay in place, just past the count.
    ulm::CMemoryReaderStatic lending(bytes.data(), uint32_t(bytes.size()));
    CBrush inPlace;
    // Starts from a different shift and size, so that values left over from before the read would
    // be noticed.
    inPlace.build(4, 9.0);
    ASSERT_EQ(inPlace.read(lending), nullptr);
    EXPECT_TRUE(inPlace.masksInPlace());
    // The brush now points into bytes, which therefore has to outlive it or its next build.
    EXPECT_EQ(inPlace.maskBlock(), bytes.data() + CBrush::kRecordHeaderBytes);
    // Lent masks count as consumed as well, so the stream stands after the record.
    EXPECT_EQ(lending.bytesLeft(), 0);
    expectSame(inPlace);

    ulm::CMemoryReader copying(bytes.data(), uint32_t(bytes.size()));
    CBrush copied;
    ASSERT_EQ(copied.read(copying), nullptr);
    EXPECT_FALSE(copied.masksInPlace());
    expectSame(copied);
    // Building again drops the borrowed masks.
    inPlace.build(4, 1.0);
    EXPECT_FALSE(inPlace.masksInPlace());
}

TEST(Brush, ReadRefusesRecordsThatDoNotFit)
{
    CBrush source;
    source.build(1, 1.5);
    ulm_test::RecordingOutput out;
    ASSERT_EQ(source.write(out), nullptr);
    const std::vector<uint8_t> good = out.bytes();
    // Returns a copy of the good record with one 32-bit header field at byte offset `at` replaced.
    auto patched = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    const double nan = std::nan("");
    std::vector<uint8_t> badOrigin = good;
    std::memcpy(badOrigin.data(), &nan, 8);
    // The good record has shift 1 and size 3, so its count is 4 x 9 = 36 and 35 is one short.
    const std::vector<std::vector<uint8_t>> bad = {
        patched(16, 17),                                         // mask size above 16
        patched(16, 0),                                          // no mask
        patched(20, 5),                                          // shift above 4
        patched(24, 35),                                         // count other than S^2 N^2
        badOrigin,                                               // not a number
        std::vector<uint8_t>(good.begin(), good.end() - 1),      // masks cut short
        std::vector<uint8_t>(good.begin(), good.begin() + 20)};  // header cut short
    for (const auto& bytes : bad)
        for (bool lend : {false, true})
        {
            CBrush b;
            // A known state of size 4 and diameter 3, differing from the record's, to show any
            // partial change.
            b.build(4, 3.0);
            ulm::CMemoryReader copying(bytes.data(), uint32_t(bytes.size()));
            ulm::CMemoryReaderStatic lending(bytes.data(), uint32_t(bytes.size()));
            // The cast makes the base stream the common type of both arms, so either reader goes
            // through the same call.
            ulm_test::expectError(b.read(lend ? static_cast<ulm::CInputStream&>(lending) : copying));
            // Nothing changed.
            EXPECT_EQ(b.maskSize(), 4u);
            EXPECT_EQ(b.diameter(), 3.0);
            EXPECT_FALSE(b.masksInPlace());
        }
    // A failed write reports the stream's error.
    ulm_test::RecordingOutput refusing(2);
    ulm_test::expectError(source.write(refusing));
}

// The host stream wrappers against streams that misbehave the ways hosts do (short reads and writes, counts
// left unset, no tell or seek), and the choice of parameter points per queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Audio/VST/CStreamVST.h"
#include "Audio/VST/ParamPointDecimation.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "support/host_stream.h"

namespace
{

using Steinberg::int32;
using Steinberg::int64;

using ulm::test::HostStream;

// A pattern in which a lost, repeated or shifted byte shows. The values go 1, 8, 15 and wrap at
// 256 (index 36 gives 253, index 37 gives 4); as 7 is odd, none repeats within 256 bytes.
std::vector<uint8_t> bytes(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + 1);
    return v;
}

TEST(StreamVST, ReadsExactlyOrFails)
{
    // A short piece comes back as kResultFalse with its count, so the count has to decide there;
    // with the count unset, only kResultOk tells that all came. In the last row the host hands out
    // 4, 4 and 2 bytes, then nothing, which must end the read with an error.
    const struct
    {
        const char* what;
        int32 maxPiece;
        int64 failAfter;
        bool countUnset;
        bool ok;
    } cases[] = {
        {"whole", 0, -1, false, true},
        {"in small pieces", 3, -1, false, true},
        {"count left unset", 0, -1, true, true},
        {"ends early", 0, 10, false, false},
        {"ends early in pieces", 4, 10, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        HostStream host(bytes(32));
        host.maxPiece = c.maxPiece;
        host.failAfter = c.failAfter;
        host.leaveCountUnset = c.countUnset;
        ulm::CInputStreamVST in(&host);
        std::vector<uint8_t> got(32);
        ulm::CError* e = in.read(got.data(), 32);
        EXPECT_EQ(e == nullptr, c.ok);
        ulm::CError::release(e);
        if (c.ok)
        {
            EXPECT_EQ(got, bytes(32));
        }
    }
}

TEST(StreamVST, BytesLeftAsksTheStreamAndKeepsThePosition)
{
    HostStream host(bytes(100));
    ulm::CInputStreamVST in(&host);
    uint8_t head[10];
    ASSERT_EQ(in.read(head, 10), nullptr);
    // 100 bytes less the 10 read. The next line makes sure that asking for the size left the
    // host's position where it was.
    EXPECT_EQ(in.bytesLeft(), 90);
    EXPECT_EQ(host.pos, 10);
    // A lying size is caught by reading: a string count beyond the stream fails before anything is sized.
    HostStream lying({0xFF, 0xFF, 0xFF, 0x7F, 'a'});
    // The first four bytes, low byte first, give a count of 0x7FFFFFFF with a single byte behind
    // it.
    ulm::CInputStreamVST lyingIn(&lying);
    ulm::CByteBuffer block;
    ulm::CError* e = lyingIn.readBlock(block);
    EXPECT_NE(e, nullptr);
    ulm::CError::release(e);
    EXPECT_EQ(block.size(), 0u);

    HostStream blind(bytes(100));
    blind.seekable = false;
    // -1 stands for unknown, which a caller can tell from 0, the end of the stream.
    EXPECT_EQ(ulm::CInputStreamVST(&blind).bytesLeft(), -1);
    EXPECT_EQ(ulm::CInputStreamVST(nullptr).bytesLeft(), -1);
}

TEST(StreamVST, WriteFailsUnlessTheHostTookEveryByte)
{
    // With a limit of 20 the host stores 20 of the 64 bytes. The fourth row reports kResultOk all
    // the same, so the result alone is not enough: a count that was given has to match.
    const struct
    {
        const char* what;
        int64 limit;
        bool countUnset;
        bool okOnShort;
        bool ok;
    } cases[] = {
        {"room", -1, false, false, true},
        {"count left unset", -1, true, false, true},
        {"disk full", 20, false, false, false},
        {"disk full, host says ok", 20, false, true, false},
        {"nothing taken", 0, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        HostStream host;
        host.writeLimit = c.limit;
        host.leaveCountUnset = c.countUnset;
        host.reportOkOnShortWrite = c.okOnShort;
        ulm::COutputStreamVST out(&host);
        const std::vector<uint8_t> b = bytes(64);
        ulm::CError* e = out.write(b.data(), 64);
        EXPECT_EQ(e == nullptr, c.ok);
        ulm::CError::release(e);
    }
    ulm::CError* e = ulm::COutputStreamVST(nullptr).write("x", 1);
    EXPECT_NE(e, nullptr);
    ulm::CError::release(e);
}

TEST(ParamPointDecimation, KeepsAtMost32PointsWithTheLast)
{
    // For 40 points, slot i takes point i * 40 / 32 rounded down: slot 3 gives 3, slot 4 gives 5.
    // Slot 31 would give 38 but holds 39, the last point.
    const std::vector<int32_t> forty = {0,  1,  2,  3,  5,  6,  7,  8,  10, 11, 12, 13, 15, 16, 17, 18,
                                        20, 21, 22, 23, 25, 26, 27, 28, 30, 31, 32, 33, 35, 36, 37, 39};
    std::vector<int32_t> all32(32);
    for (int32_t i = 0; i < 32; ++i)
        all32[size_t(i)] = i;
    const struct
    {
        int32_t n;
        std::vector<int32_t> want;
    } cases[] = {{0, {}}, {1, {0}}, {2, {0, 1}}, {32, all32}, {40, forty}};
    for (const auto& c : cases)
    {
        int32_t out[ulm::kMaxPointsPerQueue];
        const int32_t m = ulm::decimateParamPoints(c.n, out);
        EXPECT_EQ(std::vector<int32_t>(out, out + m), c.want) << c.n;
    }
    // Huge queues stay in range and end on the last point.
    int32_t out[ulm::kMaxPointsPerQueue];
    ASSERT_EQ(ulm::decimateParamPoints(0x7FFFFFFF, out), 32);
    EXPECT_EQ(out[31], 0x7FFFFFFF - 1);
    // An index that wrapped around in 32 bits would break the order.
    EXPECT_TRUE(std::is_sorted(out, out + 32));
}

} // namespace

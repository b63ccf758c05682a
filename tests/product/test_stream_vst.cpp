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

namespace
{

using Steinberg::int32;
using Steinberg::int64;
using Steinberg::tresult;

// A memory stream whose faults are set per test.
class HostStream : public Steinberg::IBStream
{
public:
    explicit HostStream(std::vector<uint8_t> bytes = {}) : data(std::move(bytes)) {}

    tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read(void* buffer, int32 n, int32* got) override
    {
        ++reads;
        int32 k = std::min<int32>(n, int32(data.size() - size_t(pos)));
        if (maxPiece > 0) k = std::min(k, maxPiece);
        if (failAfter >= 0 && pos + k > failAfter) k = int32(std::max<int64>(0, failAfter - pos));
        std::memcpy(buffer, data.data() + pos, size_t(k));
        pos += k;
        if (got && !leaveCountUnset) *got = k;
        return k == n ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }
    tresult PLUGIN_API write(void* buffer, int32 n, int32* written) override
    {
        int32 k = n;
        if (writeLimit >= 0) k = int32(std::clamp<int64>(writeLimit - int64(data.size()), 0, n));
        data.insert(data.end(), static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + k);
        if (written && !leaveCountUnset) *written = k;
        return k == n || !reportOkOnShortWrite ? (k == n ? Steinberg::kResultOk : Steinberg::kResultFalse)
                                               : Steinberg::kResultOk;
    }
    tresult PLUGIN_API seek(int64 to, int32 mode, int64* result) override
    {
        if (!seekable) return Steinberg::kNotImplemented;
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? pos : int64(data.size());
        pos = base + to;
        if (result) *result = pos;
        return Steinberg::kResultOk;
    }
    tresult PLUGIN_API tell(int64* at) override
    {
        if (!seekable) return Steinberg::kNotImplemented;
        *at = pos;
        return Steinberg::kResultOk;
    }

    std::vector<uint8_t> data;
    int64 pos = 0;
    int32 maxPiece = 0;        // a host that delivers at most this many bytes per call (0: all)
    int64 failAfter = -1;      // the stream ends here, whatever its size says
    int64 writeLimit = -1;     // a full disk at this size
    bool leaveCountUnset = false;
    bool reportOkOnShortWrite = false;
    bool seekable = true;
    int reads = 0;
};

std::vector<uint8_t> bytes(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + 1);
    return v;
}

TEST(StreamVST, ReadsExactlyOrFails)
{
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
    EXPECT_EQ(in.bytesLeft(), 90);
    EXPECT_EQ(host.pos, 10);
    // A lying size is caught by reading: a string count beyond the stream fails before anything is sized.
    HostStream lying({0xFF, 0xFF, 0xFF, 0x7F, 'a'});
    ulm::CInputStreamVST lyingIn(&lying);
    ulm::CByteBuffer block;
    ulm::CError* e = lyingIn.readBlock(block);
    EXPECT_NE(e, nullptr);
    ulm::CError::release(e);
    EXPECT_EQ(block.size(), 0u);

    HostStream blind(bytes(100));
    blind.seekable = false;
    EXPECT_EQ(ulm::CInputStreamVST(&blind).bytesLeft(), -1);
    EXPECT_EQ(ulm::CInputStreamVST(nullptr).bytesLeft(), -1);
}

TEST(StreamVST, WriteFailsUnlessTheHostTookEveryByte)
{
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
    EXPECT_TRUE(std::is_sorted(out, out + 32));
}

} // namespace

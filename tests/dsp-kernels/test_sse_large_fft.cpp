// The SSE builds' large-order plan and its pieces: the pair-swap and block tables, the tile and 2^17-point
// reversals, gather and scatter, the byte copy, the level twiddle tables and where the plan ends.
#include <tuple>

#include "dsp_test_support.h"
#include "kernel_build_facts.h"
#include "sse41/Sse41.h"
#include "ssse3/Ssse3.h"

namespace dsp = ulm::dsp;
using dsptest::FakeCpu;
using dsptest::GuardedBuffer;
using dsptest::maxTestOrder;
using dsptest::reverseBits;
using dsptest::sameBits;

namespace {

// One build's functions and constants as plain pointers, so that each test body runs unchanged
// over every build in the table. The pointer types are all taken from ssse3, which means an sse41
// function with a different signature fails to compile in the table below.
struct LargeBuild
{
    const char* name;
    // Indexed by m = order - 1, not by the real order itself; outerWorkOrder is indexed the same
    // way.
    const int32_t* splitShift;
    const int32_t* outerWorkOrder;
    // The real order from which the last table takes 8192 + N/128 bytes instead of 4N; the plan
    // test picks its size formula by it.
    int32_t twoLevelOrder;
    decltype(&dsp::ssse3::buildPairSwapTable) pairSwap;
    decltype(&dsp::ssse3::buildBlockBitReverseTable) blockTable;
    decltype(&dsp::ssse3::buildBitReverseTable) bitReverseTable;
    decltype(&dsp::ssse3::bitReverseBlock) reverseBlock;
    decltype(&dsp::ssse3::bitReverseCopy) reverseCopy;
    decltype(&dsp::ssse3::bitReverseInPlace) reverseInPlace;
    decltype(&dsp::ssse3::gatherBlock) gather;
    decltype(&dsp::ssse3::scatterBlock) scatter;
    decltype(&dsp::ssse3::copyBytes) copy;
    decltype(&dsp::ssse3::realFftGetSizes) sizes;
    decltype(&dsp::ssse3::realFftInit) init;
};

// The initialisers are positional, so they must stay in the order of the struct's members. Two
// members of the same type, such as the two shift tables, could be exchanged without a compile
// error.
#define ULM_LARGE_BUILD(ns)                                                                                        \
    {#ns,                                                                                                          \
     dsp::ns::kSplitShift,                                                                                         \
     dsp::ns::kOuterWorkOrder,                                                                                     \
     dsp::ns::kTwoLevelOrder,                                                                                      \
     dsp::ns::buildPairSwapTable,                                                                                  \
     dsp::ns::buildBlockBitReverseTable,                                                                           \
     dsp::ns::buildBitReverseTable,                                                                                \
     dsp::ns::bitReverseBlock,                                                                                     \
     dsp::ns::bitReverseCopy,                                                                                      \
     dsp::ns::bitReverseInPlace,                                                                                   \
     dsp::ns::gatherBlock,                                                                                         \
     dsp::ns::scatterBlock,                                                                                        \
     dsp::ns::copyBytes,                                                                                           \
     dsp::ns::realFftGetSizes,                                                                                     \
     dsp::ns::realFftInit}
const LargeBuild kLargeBuilds[] = {ULM_LARGE_BUILD(ssse3), ULM_LARGE_BUILD(sse41)};
#undef ULM_LARGE_BUILD

// Points numbered by their index (real part) and minus it (imaginary part).
std::vector<double> numbered(int64_t n)
{
    // Each value names the index it started at, so after a permutation the slot shows where its
    // point came from. The doubles hold these integers exactly, which lets the tests compare with
    // plain equality.
    std::vector<double> v(size_t(2 * n));
    for (int64_t i = 0; i < n; ++i)
        v[size_t(2 * i)] = double(i), v[size_t(2 * i + 1)] = -double(i);
    return v;
}

} // namespace

TEST(SseLargePlan, PairSwapAndBlockTables)
{
    // Four times the 8-bit palindromes, largest first: 1020 is 4 * 255 and 96 is 4 * 24
    // (00011000). There are 16 such palindromes; the missing one is 0, which is why 15 are listed.
    const int32_t fixed[15] = {1020, 924, 876, 780, 756, 660, 612, 516, 504, 408, 360, 264, 240, 144, 96};
    for (const LargeBuild& b : kLargeBuilds)
    {
        SCOPED_TRACE(b.name);
        std::vector<int32_t> mem(512, -1);
        // Rounding up to 64 bytes skips at most 15 ints, so the 272 used entries still fit in the
        // 512 allocated.
        int32_t* t = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(mem.data()) + 63) & ~uintptr_t(63));
        int32_t* end = b.pairSwap(10, t);
        EXPECT_EQ(end, t + 272);  // 257 entries rounded up to 64 bytes
        // Entries are indices times four: 4 and 512 stand for 1 and 128, and 128 is the 8-bit
        // reversal of 1.
        EXPECT_EQ(t[0], 4);
        EXPECT_EQ(t[1], 512);
        EXPECT_EQ(t[2], 8);
        EXPECT_EQ(t[3], 256);
        EXPECT_EQ(t[4], 12);
        EXPECT_EQ(t[5], 768);
        EXPECT_EQ(t[6], 16);
        EXPECT_EQ(t[7], 128);
        // Of 256 indices 16 are their own reversal, which leaves 240 entries in 120 pairs. The
        // smaller index must come first; listing a pair in both orders would swap its points twice
        // and put them back.
        for (int32_t i = 0; i < 240; i += 2)
        {
            const int64_t a = t[i] / 4, r = t[i + 1] / 4;
            EXPECT_EQ(reverseBits(a, 8), r) << i;
            EXPECT_LT(a, r) << i;
        }
        // Zero is free to mark the end of the pairs, because index 0 is its own reversal and never
        // belongs to one.
        EXPECT_EQ(t[240], 0);
        for (int32_t i = 0; i < 15; ++i)
            EXPECT_EQ(t[241 + i], fixed[i]) << i;
        EXPECT_EQ(t[256], 0);

        // m = 18: 256 block entries 32 * rev8(j), then the pair-swap table.
        std::vector<int32_t> blocks(1024, -1);
        int32_t* bt = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(blocks.data()) + 63) & ~uintptr_t(63));
        // With 18 bits and 5 taken from each end, 8 bits remain, hence 256 entries. Entry 1, for
        // example, is 32 * 128 = 4096. The pair-swap table follows directly, so its index 256 is
        // found at 512 here.
        b.blockTable(18, 5, bt);
        for (int32_t j = 0; j < 256; ++j)
            EXPECT_EQ(bt[j], 32 * reverseBits(j, 8)) << j;
        EXPECT_EQ(bt[256], 4);
        EXPECT_EQ(bt[256 + 256], 0);
    }
}

TEST(SseLargePlan, TileAndWholeReversalsPutEveryPointAtItsReversedIndex)
{
    for (const LargeBuild& b : kLargeBuilds)
    {
        SCOPED_TRACE(b.name);
        std::vector<int32_t> pairs(512);
        b.pairSwap(10, pairs.data());
        std::vector<double> tile = numbered(1024);
        // The tile is permuted in place. Point 1 must end up holding 512, its 10-bit reversal. As
        // reversing twice gives the index back, it makes no difference whether a slot is read as
        // source or destination.
        b.reverseBlock(tile.data(), 1024, pairs.data());
        for (int64_t i = 0; i < 1024; ++i)
            ASSERT_EQ(tile[size_t(2 * i)], double(reverseBits(i, 10))) << i;

        const int64_t n = int64_t(1) << 17;
        // A quarter of n in entries, plus 32 spare ones, serves both the copying and the in-place
        // reversal below.
        std::vector<int32_t> table(size_t(n / 4 + 32));
        b.bitReverseTable(17, table.data());
        const std::vector<double> src = numbered(n);
        // The in-place variant overwrites its input, so it gets its own copy while src stays
        // intact for the other.
        std::vector<double> dst(src.size()), inPlace(src);
        b.reverseCopy(src.data(), dst.data(), n, table.data());
        b.reverseInPlace(inPlace.data(), n, table.data());
        for (int64_t i = 0; i < n; ++i)
        {
            // For 17 bits, slot 1 must hold 65536. The imaginary part is checked as well, since a
            // move that split a point would leave the real parts right and the imaginary ones
            // wrong.
            ASSERT_EQ(dst[size_t(2 * i)], double(reverseBits(i, 17))) << i;
            ASSERT_EQ(dst[size_t(2 * i + 1)], -double(reverseBits(i, 17))) << i;
        }
        EXPECT_TRUE(sameBits(dst.data(), inPlace.data(), dst.size()));
    }
}

TEST(SseLargePlan, GatherAndScatterAtEveryAlignment)
{
    for (const LargeBuild& b : kLargeBuilds)
        for (size_t offset : {0, 8})
        {
            SCOPED_TRACE(b.name);
            const int32_t stride = 64, rows = 4, cols = 8;
            // Offset is in bytes, so 8 puts every complex point across a 16-byte boundary. The
            // size is 64 * 4 points of 16 bytes, exactly the 4096 bytes copied in below.
            GuardedBuffer big(size_t(stride) * rows * 16, offset);
            const std::vector<double> values = numbered(stride * rows);
            std::memcpy(big.data(), values.data(), values.size() * 8);
            std::vector<double> groupMem(2 * rows * cols + 8);
            // The group is kept 16-byte aligned in both rounds; only the big array's alignment
            // varies.
            double* group =
                reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(groupMem.data()) + 15) & ~uintptr_t(15));
            // Takes columns 12 to 19 of each row and packs them without gaps. Row 2, column 3 of
            // the group must therefore hold 2 * 64 + 12 + 3 = 143.
            b.gather(big.doubles() + 2 * 12, group, stride, rows, cols);
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t c = 0; c < cols; ++c)
                    ASSERT_EQ(group[2 * (r * cols + c)], double(r * stride + 12 + c));
            std::vector<double> out(values.size(), 0.0);
            // The last argument picks the layout: 0 writes the points as they are, 1 interleaves
            // each pair. The targets, columns 12 to 19 and 40 to 47, do not overlap within a row
            // of 64, so one output array can hold both results.
            b.scatter(out.data() + 2 * 12, group, stride, rows, cols, 0);
            b.scatter(out.data() + 2 * 40, group, stride, rows, cols, 1);
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t c = 0; c < cols; ++c)
                {
                    const size_t plain = size_t(2 * (r * stride + 12 + c));
                    EXPECT_EQ(out[plain], values[plain]);
                    EXPECT_EQ(out[plain + 1], values[plain + 1]);
                }
            // Interleaving: pair (Re 2t, Re 2t+1, Im 2t, Im 2t+1) becomes (Re 2t, Im 2t, Re 2t+1, Im 2t+1).
            const double* g = group;
            const double* o = out.data() + 2 * 40;
            EXPECT_EQ(o[0], g[0]);
            EXPECT_EQ(o[1], g[2]);
            EXPECT_EQ(o[2], g[1]);
            EXPECT_EQ(o[3], g[3]);
            EXPECT_TRUE(big.guardsIntact());
        }
}

TEST(SseLargePlan, CopyBytesStatusesAndTheStreamingPath)
{
    // Sizes 1 to 300 and 1 MiB + 3 at every destination offset, the source on another offset.
    const int32_t kLarge = (1 << 20) + 3;
    // The 16 extra bytes let the largest copy start at any source offset up to 15.
    std::vector<uint8_t> pattern(static_cast<size_t>(kLarge) + 16);
    // The product alone repeats every 256 bytes, so a block taken from the wrong place could go
    // unnoticed. The shifted term changes the values every 512 bytes: byte 0 is 5 and byte 512 is
    // 6.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 13 + (i >> 9) + 5);
    // True only if the status is good, the bytes match and nothing around the destination was
    // written. The destination is allocated anew for each call, so an earlier copy cannot make a
    // later one look right.
    const auto copyMatches = [&](const LargeBuild& b, int32_t n, size_t dstOffset, size_t srcOffset) {
        GuardedBuffer dst(size_t(n), dstOffset);
        const uint8_t* src = pattern.data() + srcOffset;
        return b.copy(src, dst.data(), n) == dsp::StatusOk && std::memcmp(dst.data(), src, size_t(n)) == 0 &&
               dst.guardsIntact();
    };
    for (const LargeBuild& b : kLargeBuilds)
    {
        SCOPED_TRACE(b.name);
        uint8_t a[4] = {1, 2, 3, 4}, d[4] = {9, 9, 9, 9};
        EXPECT_EQ(b.copy(nullptr, d, 4), dsp::StatusNullPointer);
        EXPECT_EQ(b.copy(a, nullptr, 4), dsp::StatusNullPointer);
        EXPECT_EQ(b.copy(a, d, 0), dsp::StatusBadLength);
        EXPECT_EQ(b.copy(a, d, -1), dsp::StatusBadLength);
        // A refused call must leave the destination alone; the 9 would have become 1 had it copied
        // first.
        EXPECT_EQ(d[0], 9);
        for (size_t offset = 0; offset < 16; ++offset)
        {
            // The source offset runs through all 16 values as the destination's does, and never
            // equals it, as 4 * offset + 3 is never a multiple of 16. Destination offset 0 goes
            // with source offset 3, and 1 with 8.
            for (int32_t n = 1; n <= 300; ++n)
                ASSERT_TRUE(copyMatches(b, n, offset, (offset * 5 + 3) % 16)) << n << " at " << offset;
            EXPECT_TRUE(copyMatches(b, kLarge, offset, (offset + 7) % 16)) << offset;
        }

        // A processor that names a 1 MiB cache: copies from 1 MiB on ask for it and stream, below they never ask.
        FakeCpu cpu;
        cpu.set(2, 0, 0x00000001, 0, 0, 0x00000044);
        // Each row is length, destination offset and expected processor queries. The limit is
        // inclusive: one byte less than 1 MiB gives 0, exactly 1 MiB gives 2. The later rows
        // expect 2 again, so the answer must be asked for on every large copy and not remembered.
        for (const auto& [n, offset, calls] : {std::tuple{(1 << 20) - 1, 0, 0}, std::tuple{1 << 20, 0, 2},
                                               std::tuple{1 << 20, 9, 2}, std::tuple{kLarge, 4, 2}})
        {
            // The counter adds up over calls, so it has to be cleared before each row.
            cpu.calls = 0;
            EXPECT_TRUE(copyMatches(b, n, size_t(offset), 1)) << n << " at " << offset;
            EXPECT_EQ(cpu.calls.load(), calls) << n;
        }
    }
}

TEST(SseLargePlan, PlansEndWithinTheReportedSizeAndPassesStartWithTheUnit)
{
    for (const LargeBuild& b : kLargeBuilds)
        for (int32_t order = 18; order <= std::min(maxTestOrder(), 24); ++order)
        {
            SCOPED_TRACE(b.name);
            int32_t specBytes = 0, initBytes = 0, workBytes = 0;
            ASSERT_EQ(b.sizes(order, dsp::ScaleNone, 0, &specBytes, &initBytes, &workBytes), dsp::StatusOk);
            // Aligning and then adding one byte moves the start by at most 64, so the 128 spare
            // bytes cover it.
            std::vector<uint8_t> mem(static_cast<size_t>(specBytes) + 128), init(static_cast<size_t>(initBytes));
            dsp::RealFftSpec* spec = nullptr;
            // One byte past a multiple of 64: the worst start the sizes allow for.
            uint8_t* start =
                reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(mem.data()) + 63) & ~uintptr_t(63)) + 1;
            ASSERT_EQ(b.init(&spec, order, dsp::ScaleNone, 0, start, init.data()), dsp::StatusOk);
            const int64_t N = int64_t(1) << order;
            // The two forms differ widely: at order 24 the first gives 64 MiB and the second
            // 139264 bytes. The wrong formula would make the end check meaningless.
            const int64_t recombBytes = order < b.twoLevelOrder ? 4 * N : 8192 + N / 128;
            const uint8_t* end = reinterpret_cast<const uint8_t*>(spec->twiddleTable) + recombBytes;
            EXPECT_LE(end, start + specBytes) << order;
            EXPECT_EQ(spec->workSize + 64, workBytes) << order;

            // Level 0's passes for column group 0: the first record of each holds 1 and +0 for column 0.
            const int32_t m = order - 1, s = b.splitShift[m];
            const int64_t W = int64_t(1) << (b.outerWorkOrder[m] - s);
            const double* tw = spec->levelTwiddles[0];
            int64_t P = 1;
            for (int32_t t = 0; t < s;)
            {
                // Radix 8 unless 2, 4 or 6 bits are left, in which case radix 4. With 4 left,
                // taking 3 would strand a single bit that neither radix can handle. So 7 bits
                // split as 3, 2, 2 and 9 as 3, 2, 2, 2. The walk must follow the builder's split,
                // or tw lands inside a section.
                const int32_t bits = (s - t == 2 || s - t == 4 || s - t == 6) ? 2 : 3;
                const bool last = t + bits == s;
                EXPECT_EQ(tw[0], 1.0) << order << " pass at " << t;
                // Index 2 is the imaginary part of column 0, since records hold two real parts and
                // then two imaginary ones. The sign test is separate because -0.0 compares equal
                // to 0.0.
                EXPECT_EQ(tw[2], 0.0) << order;
                EXPECT_FALSE(std::signbit(tw[2])) << order;
                const int64_t d = W * P;
                // A pass stores radix - 1 sets of d complex values, but the last one stores a
                // single set. For s = 5 the first pass takes 7 * W values and the last 8 * W. P
                // must grow only after this step, as d belongs to the pass just checked.
                tw += 2 * (last ? d : ((int64_t(1) << bits) - 1) * d);
                P <<= bits;
                t += bits;
            }
        }
}

// Every vector path of the rasteriser against the scalar rules, byte for byte: random pixels, widths 1..9 (four-,
// two- and one-pixel steps in every mix), starts at every alignment, factors at the edges of the ranges.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Other/CColor.h"
#include "UI/CRaster.h"
#include "gfx_test_support.h"

using ulm::CColor;
using ulm::CLinearBitmap;
using ulm::CRaster;
using ulm_test::halfUp;

namespace {

// The scalar rule for brightening: each of the four bytes, the top one included, gains 16 while it
// is below 240 and otherwise stays as it is. So 239 becomes 255 and 240 remains 240, and no byte
// can carry into its neighbour.
uint32_t brightened(uint32_t d)
{
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8)
    {
        const uint32_t b = d >> s & 0xFF;
        out |= (b < 240 ? b + 16 : b) << s;
    }
    return out;
}

// One row of the table below. `run` and `rule` must read k the same way: some paths take it as a
// factor, some as an opacity of k / 32768, blendCoverageRow as k >> 8, and those without a factor
// ignore it.
struct Path
{
    const char* name;
    // Runs the path on pixels start .. start + n - 1 of row 1 of dst (src is the matching source surface).
    std::function<void(CLinearBitmap& dst, const CLinearBitmap& src, int32_t start, int32_t n, int32_t k)> run;
    // The rule for one pixel.
    std::function<uint32_t(uint32_t d, uint32_t s, int32_t k)> rule;
};

// The low byte is red, as the drawHLine entry shows: 0x05, 0x7D, 0x32 become 0x..327D05. The top
// byte is 0xC8 rather than 255, so a kernel that forces or skips that byte fails the comparison.
constexpr uint32_t kColour = 0xC8327D05u;

// A coverage byte from a random pixel: 0..3 half the time, any byte otherwise.
uint8_t coverageOf(uint32_t s)
{
    // Bit 8 lies outside the low byte, so the choice does not depend on the value chosen: 0x01FE
    // gives 0xFE & 3 = 2, 0x00FE gives 254. The blendCoverageRow path and its rule both call this
    // on the same source pixel, which keeps them in step.
    return uint8_t(s >> 8 & 1 ? s & 3 : s & 0xFF);
}
// The furthest pixel written is start 3 plus n 9 = 12, so at least four untouched pixels remain on
// the right to catch a step that runs too far.
constexpr int32_t kWidth = 16;

} // namespace

TEST(RasterVector, EveryVectorPathFollowsTheScalarRule)
{
    CColor colour;
    colour.setLinear(0x05, 0x7D, 0x32);
    // Taken from the rasteriser itself, so the fillRect entry tests the blending and not how a
    // colour is resolved.
    const uint32_t ramp255 = CRaster::resolveColor(colour, 255);
    // The rules differ at the ends of the range: fillRect and blendBitmap leave the pixel alone
    // below 129 and replace it from 32640 on, drawHLine has only the upper cut, and the bare
    // kernels blend at every factor. At k = 128 drawHLine therefore still blends while fillRect
    // must not. Dividing k by 32768.0 is exact in a double, so no factor shifts on its way through
    // an opacity.
    const std::vector<Path> paths = {
        {"blendRowToward", [](CLinearBitmap& d, const CLinearBitmap&, int32_t x, int32_t n, int32_t k)
         { CRaster::blendRowToward(d.row(1) + x, n, kColour, k); },
         [](uint32_t d, uint32_t, int32_t k) { return halfUp(d, kColour, k); }},
        {"blendRowFrom", [](CLinearBitmap& d, const CLinearBitmap& s, int32_t x, int32_t n, int32_t k)
         { CRaster::blendRowFrom(d.row(1) + x, s.row(1) + x, n, k); },
         [](uint32_t d, uint32_t s, int32_t k) { return halfUp(d, s, k); }},
        {"drawHLine", [](CLinearBitmap& d, const CLinearBitmap&, int32_t x, int32_t n, int32_t k)
         { CRaster::drawHLine(d, x, x + n - 1, 1, 0x05, 0x7D, 0x32, k); },
         [](uint32_t d, uint32_t, int32_t k) { return k >= 32640 ? 0xFF327D05u : halfUp(d, 0xFF327D05u, k); }},
        {"fillRect", [&colour](CLinearBitmap& d, const CLinearBitmap&, int32_t x, int32_t n, int32_t k)
         { CRaster::fillRect(d, {x, 1, n, 1}, colour, 255, k / 32768.0); },
         [&](uint32_t d, uint32_t, int32_t k) { return k < 129 ? d : k >= 32640 ? ramp255 : halfUp(d, ramp255, k); }},
        {"blendBitmap", [](CLinearBitmap& d, const CLinearBitmap& s, int32_t x, int32_t n, int32_t k)
         { CRaster::blendBitmap(d, s, {x, 1, n, 1}, k / 32768.0); },
         [](uint32_t d, uint32_t s, int32_t k) { return k < 129 ? d : k >= 32640 ? s : halfUp(d, s, k); }},
        {"invertRect", [](CLinearBitmap& d, const CLinearBitmap&, int32_t x, int32_t n, int32_t)
         { CRaster::invertRect(d, {x, 1, n, 1}, 0xC8, 0x05, 0x7D, 0x32); },
         [](uint32_t d, uint32_t, int32_t) { return d ^ kColour; }},
        {"fillRow", [](CLinearBitmap& d, const CLinearBitmap&, int32_t x, int32_t n, int32_t)
         { CRaster::fillRow(d.row(1) + x, n, kColour); },
         [](uint32_t, uint32_t, int32_t) { return kColour; }},
        {"brightenRow", [](CLinearBitmap& d, const CLinearBitmap&, int32_t x, int32_t n, int32_t)
         { CRaster::brightenRow(d.row(1) + x, n); },
         [](uint32_t d, uint32_t, int32_t) { return brightened(d); }},
        // A column whose pixels lie one word apart is a row.
        {"blendColumnToward", [](CLinearBitmap& d, const CLinearBitmap& s, int32_t x, int32_t n, int32_t k)
         { CRaster::blendColumnToward(d.row(1) + x, 1, s.row(1) + x, n, k); },
         [](uint32_t d, uint32_t s, int32_t k) { return halfUp(d, s, k); }},
        {"blendCoverageRow", [](CLinearBitmap& d, const CLinearBitmap& s, int32_t x, int32_t n, int32_t k)
         {
             std::vector<uint8_t> cov;
             for (int32_t i = 0; i < n; ++i)
                 cov.push_back(coverageOf(s.row(1)[x + i]));
             // k >> 8 brings the factor down to 0..127, so the largest product with a coverage
             // byte is 255 * 127 = 32385, still a factor below 32768.
             CRaster::blendCoverageRow(d.row(1) + x, cov.data(), n, kColour, k >> 8);
         },
         [](uint32_t d, uint32_t s, int32_t k)
         { return coverageOf(s) < 3 ? d : halfUp(d, kColour, coverageOf(s) * (k >> 8)); }},
    };
    // The values sit on both sides of each cut (128 and 129, 32639 and 32640) and around one half,
    // where a rounding slip shows.
    const int32_t factors[] = {0, 1, 128, 129, 255, 16383, 16384, 16385, 32639, 32640, 32767, -1, -32768};

    std::mt19937 gen(42);
    CLinearBitmap dst, src;
    for (const Path& path : paths)
        for (int32_t k : factors)
            for (int32_t n = 1; n <= 9; ++n)
                for (int32_t start = 0; start < 4; ++start)
                {
                    // The check goes by name: a kernel renamed in the table, or a new one not
                    // listed here, silently loses its negative factors.
                    if (k < 0 && std::string(path.name) != "blendRowToward" && std::string(path.name) != "blendRowFrom" &&
                        std::string(path.name) != "blendColumnToward")
                        continue; // negative factors reach only the kernels
                    // Both surfaces are refilled for every combination because the previous run
                    // changed dst. Only row 1 is drawn on; rows 0 and 2 are there to show stray
                    // writes.
                    ulm_test::fillRandom(dst, kWidth, 3, gen);
                    ulm_test::fillRandom(src, kWidth, 3, gen);
                    // Extremes that make the clamps and ties work.
                    dst.row(1)[start] = 0x00FF00FFu;
                    // The exact complement of the word put into dst, so every byte differs by 255,
                    // with the sign alternating from byte to byte.
                    src.row(1)[start] = 0xFF00FF00u;
                    // Copied after the extremes are planted and before the path runs. The copy and
                    // the index y * kWidth + x rely on the rows lying one after another without
                    // padding.
                    std::vector<uint32_t> before(dst.row(0), dst.row(0) + 3 * kWidth);
                    path.run(dst, src, start, n, k);
                    for (int32_t y = 0; y < 3; ++y)
                        for (int32_t x = 0; x < kWidth; ++x)
                        {
                            const uint32_t old = before[size_t(y * kWidth + x)];
                            const bool in = y == 1 && x >= start && x < start + n;
                            const uint32_t want = in ? path.rule(old, src.row(1)[x], k) : old;
                            ASSERT_EQ(dst.row(y)[x], want) << path.name << " k " << k << " n " << n << " start "
                                                           << start << " at " << x << "," << y;
                        }
                }
}

TEST(RasterVector, WholeSurfacePathsFollowTheScalarRule)
{
    // Whole-width rectangles and whole surfaces run as one long row.
    std::mt19937 gen(7);
    for (int32_t w = 1; w <= 9; ++w)
        for (int32_t k : {129, 16384, 32639})
        {
            CLinearBitmap dst, src, fill;
            ulm_test::fillRandom(dst, w, 3, gen);
            ulm_test::fillRandom(src, w, 3, gen);
            ulm_test::fillRandom(fill, w, 3, gen);
            // Reads all three rows as one run, which holds only while the stride equals the width,
            // also for odd widths.
            std::vector<uint32_t> d0(dst.row(0), dst.row(0) + 3 * w), f0(fill.row(0), fill.row(0) + 3 * w);
            CRaster::blendWholeBitmap(dst, src, k / 32768.0);
            CColor white;
            // Rows 1 and 2 at full width form one run of 2 * w pixels, and row 0 must stay as it
            // was. With w = 4, indices 0..3 are unchanged and 4..11 blended. A default CColor with
            // 0 as fourth argument is expected to give 0xFFFFFFFF.
            CRaster::fillRect(fill, {0, 1, w, 2}, white, 0, k / 32768.0);
            for (int32_t i = 0; i < 3 * w; ++i)
            {
                ASSERT_EQ(dst.row(0)[i], halfUp(d0[size_t(i)], src.row(0)[i], k)) << w << " " << k << " " << i;
                ASSERT_EQ(fill.row(0)[i], i < w ? f0[size_t(i)] : halfUp(f0[size_t(i)], 0xFFFFFFFFu, k)) << i;
            }
            // brighten works in place, so it has to come after the loop above, which still needs
            // the original source pixels.
            std::vector<uint32_t> b0(src.row(0), src.row(0) + 3 * w);
            CRaster::brighten(src);
            for (int32_t i = 0; i < 3 * w; ++i)
                ASSERT_EQ(src.row(0)[i], brightened(b0[size_t(i)]));
        }
}

TEST(RasterVector, CoverageRowsSkipEmptyRunsExactly)
{
    // Long rows of mostly low coverage, so that whole 16-byte runs are skipped, against the rule.
    std::mt19937 gen(11);
    // Lengths around the 16-byte run: 15 holds none, 16 exactly one, 17 one and a single pixel, 40
    // two and eight more, 63 three and fifteen more.
    for (int32_t n : {15, 16, 17, 40, 63})
        for (int32_t p : {1, 64, 127, 128})
        {
            CLinearBitmap dst;
            ulm_test::fillRandom(dst, n, 1, gen);
            std::vector<uint8_t> cov(static_cast<size_t>(n));
            // Seven bytes in eight are 0..2, below the threshold of 3, so about one run of 16 in
            // eight is wholly skippable and the others mix drawn and skipped pixels.
            for (auto& c : cov)
                c = gen() % 8 == 0 ? uint8_t(gen()) : uint8_t(gen() % 3);
            std::vector<uint32_t> before(dst.row(0), dst.row(0) + n);
            CRaster::blendCoverageRow(dst.row(0), cov.data(), n, kColour, p);
            for (int32_t i = 0; i < n; ++i)
            {
                const uint8_t c = cov[size_t(i)];
                const uint32_t old = before[size_t(i)];
                ASSERT_EQ(dst.row(0)[i], c < 3 ? old : halfUp(old, kColour, c * p)) << n << " " << p << " " << i;
            }
        }
}

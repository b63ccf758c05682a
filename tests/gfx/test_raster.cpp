/*
 * Checks CRaster's drawing rules on surfaces a few pixels wide, where the expected value of each
 * tested pixel can be worked out by hand. Opacity is a 15-bit factor, 32768 being full. The first
 * test fixes the rounding of that factor and of the blend functions, and the later ones build on
 * it, comparing fills, lines, bitmap blends and columns with the support helper halfUp. Most tests
 * refill the surface before the next case, because the drawing calls change it in place, and also
 * look at pixels just outside the drawn area.
 */
#include <random>

#include <gtest/gtest.h>

#include "Other/CColor.h"
#include "UI/CRaster.h"
#include "gfx_test_support.h"

using ulm::CColor;
using ulm::CIntRect;
using ulm::CLinearBitmap;
using ulm::CRaster;
using ulm_test::halfUp;
using ulm_test::pixel;

namespace {

using ulm_test::kBlack;

// The channels are those of ramp entry 255, and lower entries scale down from there: entry 128 of
// (255, 0, 0) is (128, 0, 0). Opacity is kept apart from the ramp and multiplies the factor of a
// fill.
CColor rampColour(int r, int g, int b, double opacity = 1.0)
{
    CColor c;
    c.setLinear(r, g, b);
    c.setOpacity(opacity);
    return c;
}

// A surface whose size operation always fails.
class RefusingBitmap : public CLinearBitmap
{
public:
    // Success is a null return, so this error tells the caller that no storage exists. The surface
    // keeps its null pixel pointer, and a copy that went on regardless would write through it.
    ulm::CError* setSize(int32_t, int32_t, bool) override
    {
        return ULM_ERROR(nullptr, "test", ulm::emptyString(), "no size");
    }
};

} // namespace

TEST(RasterRules, OpacityAndBlendRules)
{
    EXPECT_EQ(CRaster::opacity15(129.0 / 32768), 129);
    EXPECT_EQ(CRaster::opacity15(128.4 / 32768), 128);
    EXPECT_EQ(CRaster::opacity15(0.5 / 32768), 1);   // half away from zero
    EXPECT_EQ(CRaster::opacity15(-0.5 / 32768), -1);
    EXPECT_EQ(CRaster::opacity15(1e300), INT32_MAX); // saturates
    EXPECT_EQ(CRaster::opacity15(std::nan("")), 0);

    // Half-up: ties go up, both directions, all four bytes.
    EXPECT_EQ(CRaster::blendHalfUp(pixel(0, 255, 0, 255), pixel(255, 0, 1, 0), 16384), pixel(128, 128, 1, 128));
    // 255 x 32639 / 32768 is 253.996, which rounds to 254: one step below the storing threshold a
    // blend still falls short of white. The fourth byte stays 255 because both pixels have it.
    EXPECT_EQ(CRaster::blendHalfUp(kBlack, 0xFFFFFFFFu, 32639), pixel(254, 254, 254, 255));
    // Factors beyond the 15-bit range are clamped per byte, not wrapped.
    EXPECT_EQ(CRaster::blendHalfUp(pixel(100, 100, 100, 100), pixel(200, 0, 100, 255), 3 * 32768),
              pixel(255, 0, 100, 255));
    // A factor of -32768 moves each byte away from the source by the full difference: 100 - 100 =
    // 0, 100 + 100 = 200, and 100 - 155 = -55, which is clamped to 0.
    EXPECT_EQ(CRaster::blendHalfUp(pixel(100, 100, 100, 100), pixel(200, 0, 100, 255), -32768),
              pixel(0, 200, 100, 0));

    // Truncating forms: floor toward minus infinity, X untouched.
    EXPECT_EQ(CRaster::blendTruncate15(pixel(100, 101, 0, 7), pixel(0, 0, 255, 200), 16384), pixel(50, 50, 127, 7));
    // The full factor here is 2^23, so 128 x 32768 is one half. From 101 toward 0 the change is
    // -50.5, floored to -51, which leaves 50; cutting toward zero would leave 51.
    EXPECT_EQ(CRaster::blendTruncate23(pixel(101, 0, 0, 7), pixel(0, 255, 0, 9), 128 * 32768), pixel(50, 127, 0, 7));
    // Full scale is 256 here, so 255 is not quite opaque: 255 x 255 / 256 is cut to 254.
    EXPECT_EQ(CRaster::blendTruncate8(pixel(101, 0, 200, 7), pixel(0, 255, 200, 9), 255), pixel(0, 254, 200, 7));
}

TEST(RasterFill, ThresholdsAndColourResolution)
{
    CLinearBitmap s;
    ulm_test::fillSolid(s, 4, 3, kBlack);
    const CColor white = rampColour(255, 255, 255);
    // 128.4 rounds to 128, which a fill skips. The threshold is what keeps the pixel black:
    // blending white at 128 would give 255 x 128 / 32768 = 0.996, rounded up to 1.
    CRaster::fillRect(s, {0, 0, 4, 3}, white, 255, 128.4 / 32768);
    EXPECT_EQ(s.row(0)[0], kBlack);
    CRaster::fillRect(s, {0, 0, 4, 3}, white, 255, 129.0 / 32768);
    EXPECT_EQ(s.row(0)[0], halfUp(kBlack, 0xFFFFFFFFu, 129));
    EXPECT_NE(s.row(0)[0], kBlack);

    // The colour's opacity multiplies the factor.
    ulm_test::fillSolid(s, 4, 3, kBlack);
    // The rectangle is x, y, width, height, so only columns 1 and 2 of row 1 change. Half opacity
    // times a factor of 1.0 gives 16384.
    CRaster::fillRect(s, {1, 1, 2, 1}, rampColour(200, 100, 50, 0.5), 255, 1.0);
    EXPECT_EQ(s.row(1)[1], halfUp(kBlack, pixel(200, 100, 50, 255), 16384));
    EXPECT_EQ(s.row(1)[0], kBlack);
    EXPECT_EQ(s.row(1)[3], kBlack);
    EXPECT_EQ(s.row(0)[1], kBlack);

    // 32640 stores exactly; 32639 still blends (white over black gives 254).
    std::mt19937 gen(5);
    // Random pixels underneath show that the next fill really stores: a blend at 32640 could leave
    // traces of the old value.
    ulm_test::fillRandom(s, 4, 3, gen);
    CRaster::fillRect(s, {0, 0, 4, 3}, rampColour(200, 100, 50), 255, 32640.0 / 32768);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(s.row(y)[x], pixel(200, 100, 50, 255));
    ulm_test::fillSolid(s, 4, 3, kBlack);
    CRaster::fillRect(s, {0, 0, 4, 3}, white, 255, 32639.0 / 32768);
    EXPECT_EQ(s.row(2)[3], pixel(254, 254, 254, 255));

    // Entry 256, a negative entry or no ramp: white. Other entries: that shade.
    const CColor noRamp;
    for (auto [colour, index] : {std::pair{&white, 256}, std::pair{&white, -1}, std::pair{&noRamp, 255}})
    {
        ulm_test::fillSolid(s, 4, 3, kBlack);
        CRaster::fillRect(s, {0, 0, 1, 1}, *colour, index, 1.0);
        EXPECT_EQ(s.row(0)[0], 0xFFFFFFFFu) << index;
    }
    CRaster::fillRect(s, {0, 0, 1, 1}, rampColour(255, 0, 0), 128, 1.0);
    EXPECT_EQ(s.row(0)[0], pixel(128, 0, 0, 255));

    // Empty rectangles draw nothing.
    ulm_test::fillSolid(s, 4, 3, kBlack);
    CRaster::fillRect(s, {1, 1, 0, 2}, white, 255, 1.0);
    CRaster::fillRect(s, {1, 1, 2, -1}, white, 255, 1.0);
    CRaster::invertRect(s, {1, 1, 0, 1}, 255, 255, 255, 255);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(s.row(y)[x], kBlack);
}

TEST(RasterLines, InclusiveEndsAndInversion)
{
    CLinearBitmap s;
    ulm_test::fillSolid(s, 5, 5, kBlack);
    // The arguments are first column, last column, row. Equal ends still draw one pixel, since the
    // last column is included.
    CRaster::drawHLine(s, 2, 2, 1, 0x1FF, 0x180, 0x7F, 32768); // low 8 bits: (255, 128, 127)
    EXPECT_EQ(s.row(1)[2], pixel(255, 128, 127, 255));
    EXPECT_EQ(s.row(1)[1], kBlack);
    EXPECT_EQ(s.row(1)[3], kBlack);
    // Ends in reverse order draw nothing; they are not swapped. The vertical line below runs from
    // row 4 to row 3 and is dropped likewise.
    CRaster::drawHLine(s, 3, 2, 2, 255, 255, 255, 32768);
    CRaster::drawVLine(s, 0, 4, 3, 255, 255, 255, 32768);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(s.row(2)[x], kBlack);
    EXPECT_EQ(s.row(3)[0], kBlack);

    // Vertical: rows y0..y1 inclusive, blended without a lower threshold.
    CRaster::drawVLine(s, 4, 1, 3, 255, 0, 0, 100);
    EXPECT_EQ(s.row(0)[4], kBlack);
    for (int y = 1; y <= 3; ++y)
        EXPECT_EQ(s.row(y)[4], halfUp(kBlack, pixel(255, 0, 0, 255), 100));
    EXPECT_EQ(s.row(4)[4], kBlack);

    ulm_test::fillSolid(s, 5, 5, pixel(0, 0, 0, 255));
    // The values are flipped into the bytes: the 64 turns blue from 0 to 64, and the fourth byte
    // goes from 255 to 0. Flipping twice restores a pixel, which the second identical call relies
    // on.
    CRaster::invertRect(s, {1, 1, 3, 2}, 255, 255, 255, 64);
    EXPECT_EQ(s.row(1)[1], pixel(255, 255, 64, 0));
    EXPECT_EQ(s.row(2)[3], pixel(255, 255, 64, 0));
    EXPECT_EQ(s.row(0)[1], kBlack);
    EXPECT_EQ(s.row(1)[4], kBlack);
    CRaster::invertRect(s, {1, 1, 3, 2}, 255, 255, 255, 64);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            ASSERT_EQ(s.row(y)[x], kBlack);
}

TEST(RasterCopy, CopiesResizeTheTarget)
{
    std::mt19937 gen(11);
    CLinearBitmap src, dst;
    ulm_test::fillRandom(src, 10, 10, gen);
    // 20 x 5 and 10 x 10 hold the same number of pixels, so a copy that compared only the amount
    // of storage would leave the wrong width and height.
    ulm_test::fillSolid(dst, 20, 5, kBlack);
    CRaster::copyBitmap(dst, src);
    ASSERT_EQ(dst.width(), 10);
    ASSERT_EQ(dst.height(), 10);
    EXPECT_EQ(std::memcmp(dst.pixels(), src.pixels(), 400), 0);

    // A rectangle goes to the same place; the rest stays.
    ulm_test::fillSolid(dst, 10, 10, kBlack);
    CRaster::copyBitmapRect(dst, src, {2, 3, 4, 5});
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
        {
            const bool in = x >= 2 && x < 6 && y >= 3 && y < 8;
            ASSERT_EQ(dst.row(y)[x], in ? src.row(y)[x] : kBlack) << x << "," << y;
        }
    // The rectangle of the whole target is one block; a zero height copies nothing but still resizes.
    CRaster::copyBitmapRect(dst, src, {0, 0, 10, 10});
    EXPECT_EQ(std::memcmp(dst.pixels(), src.pixels(), 400), 0);
    ulm_test::fillSolid(dst, 3, 3, kBlack);
    CRaster::copyBitmapRect(dst, src, {0, 0, 10, 0});
    EXPECT_EQ(dst.width(), 10);

    // A size operation that fails: nothing is copied, nothing breaks.
    RefusingBitmap refusing;
    CRaster::copyBitmap(refusing, src);
    CRaster::copyBitmapRect(refusing, src, {0, 0, 2, 2});
    EXPECT_EQ(refusing.pixels(), nullptr);
}

TEST(RasterCopy, ClipRectClipsToTheTarget)
{
    CLinearBitmap src, dst;
    ulm_test::fillSolid(src, 10, 3, 0);
    // Each source pixel has its own nonzero value, row x 100 + column + 1, so a result names the
    // pixel it came from and 0 means untouched.
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 3; ++y)
            src.row(y)[x] = uint32_t(100 * y + x + 1);

    ulm_test::fillSolid(dst, 8, 3, 0);
    CRaster::clipRect(dst, src, -5, 0, {0, 0, 10, 1});
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(dst.row(0)[x], x < 5 ? uint32_t(x + 6) : 0u) << x;

    // Cut at the right and bottom, skipped above; source offsets kept.
    ulm_test::fillSolid(dst, 8, 3, 0);
    // The offset shifts source coordinates, not the rectangle's corner: source column 1 lands in
    // column 1 + 5 = 6, and source row 1 in row 0. Target (6, 0) therefore holds 102, while column
    // 5 stays empty because source column 0 is outside the rectangle.
    CRaster::clipRect(dst, src, 5, -1, {1, 0, 9, 3});
    EXPECT_EQ(dst.row(0)[6], 102u);
    EXPECT_EQ(dst.row(0)[7], 103u);
    EXPECT_EQ(dst.row(1)[7], 203u);
    EXPECT_EQ(dst.row(0)[5], 0u);
    EXPECT_EQ(dst.row(2)[7], 0u);

    // Entirely outside: nothing.
    ulm_test::fillSolid(dst, 8, 3, 0);
    CRaster::clipRect(dst, src, 8, 0, {0, 0, 2, 2});
    CRaster::clipRect(dst, src, -20, 0, {0, 0, 10, 3});
    // The target row would be INT32_MAX + 1, which does not fit in 32 bits; the clipping must not
    // let it wrap round to a negative row.
    CRaster::clipRect(dst, src, 0, INT32_MAX, {0, 1, 2, 2});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(dst.row(y)[x], 0u);
}

TEST(RasterBlend, BitmapBlendsNeedEqualSizes)
{
    std::mt19937 gen(3);
    CLinearBitmap src, dst, tall;
    ulm_test::fillRandom(src, 6, 4, gen);
    ulm_test::fillSolid(dst, 6, 4, kBlack);
    ulm_test::fillRandom(tall, 6, 5, gen);
    // All four calls must leave the target black: the first two because the source is one row
    // taller, the other two because factor 128 is too low to draw.
    CRaster::blendBitmap(dst, tall, {0, 0, 6, 4}, 0.5);
    CRaster::blendWholeBitmap(dst, tall, 0.5);
    CRaster::blendBitmap(dst, src, {0, 0, 6, 4}, 128.0 / 32768);
    CRaster::blendWholeBitmap(dst, src, 128.0 / 32768);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(dst.row(y)[x], kBlack);

    CRaster::blendBitmap(dst, src, {1, 1, 2, 2}, 0.5);
    EXPECT_EQ(dst.row(1)[1], halfUp(kBlack, src.row(1)[1], 16384));
    EXPECT_EQ(dst.row(2)[2], halfUp(kBlack, src.row(2)[2], 16384));
    EXPECT_EQ(dst.row(1)[3], kBlack);
    // From 32640 the rectangle is copied.
    CRaster::blendBitmap(dst, src, {1, 1, 2, 2}, 32640.0 / 32768);
    EXPECT_EQ(dst.row(2)[2], src.row(2)[2]);
    EXPECT_EQ(dst.row(0)[0], kBlack);
    CRaster::blendWholeBitmap(dst, src, 1.0);
    EXPECT_EQ(std::memcmp(dst.pixels(), src.pixels(), 96), 0);
}

TEST(RasterColumns, TablesRampsAndFades)
{
    const uint32_t table[5] = {pixel(255, 0, 0, 255), pixel(0, 255, 0, 0), pixel(0, 0, 255, 255),
                               pixel(9, 9, 9, 9), pixel(200, 200, 200, 200)};
    const uint32_t opacities[5] = {0, 8192, 16384, 32767, 32768};
    const uint32_t base = pixel(10, 20, 30, 40);
    CLinearBitmap s;
    // The expected value is asked for by distance from y0, since tables and ramps start at the
    // first drawn row, not at the top of the surface. Row y1 is excluded, and columns 0 and 2 must
    // keep the base colour.
    auto check = [&](const char* what, int y0, int y1, auto expected) {
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 3; ++x)
            {
                const bool in = x == 1 && y >= y0 && y < y1;
                ASSERT_EQ(s.row(y)[x], in ? uint32_t(expected(y - y0)) : base) << what << " " << x << "," << y;
            }
    };

    ulm_test::fillSolid(s, 3, 6, base);
    CRaster::copyColumnTable(s, table, 32640, 1, 1, 5);
    check("store", 1, 5, [&](int i) { return table[i]; });
    ulm_test::fillSolid(s, 3, 6, base);
    CRaster::copyColumnTable(s, table, 20000, 1, 0, 5);
    check("blend", 0, 5, [&](int i) { return halfUp(base, table[i], 20000); });

    ulm_test::fillSolid(s, 3, 6, base);
    // The factor changes by the step after each row: 30000, 23000, 16000, 9000, 2000.
    CRaster::blendColumnTableRamp(s, table, 30000, -7000, 1, 1, 6);
    check("ramp", 1, 6, [&](int i) { return halfUp(base, table[i], 30000 - 7000 * i); });

    const uint32_t red = pixel(255, 0, 0, 255);
    ulm_test::fillSolid(s, 3, 6, base);
    CRaster::blendColumnOpacityTable(s, opacities, 255, 0, 0, 1, 0, 5);
    check("opacity", 0, 5, [&](int i) { return halfUp(base, red, opacities[i]); });

    ulm_test::fillSolid(s, 3, 6, base);
    // Each table entry is scaled by a ramp that starts at 16384 and grows by 4096 a row. In the
    // second row 8192 x 20480 >> 15 gives 5120.
    CRaster::blendColumnMaskedTable(s, opacities, 16384, 4096, 255, 0, 0, 1, 0, 5);
    check("masked", 0, 5, [&](int i) { return halfUp(base, red, (int64_t(opacities[i]) * (16384 + 4096 * i)) >> 15); });

    // Fade: the step is truncated toward zero; one row divides by 1; no rows draw nothing.
    ulm_test::fillSolid(s, 3, 6, base);
    // Four rows have three steps between them: 100 / 3 is cut to 33, so the last row gets 99 and
    // not the end value 100.
    CRaster::blendColumnFade(s, 0, 100, 255, 0, 0, 1, 1, 5);
    check("fade", 1, 5, [&](int i) { return halfUp(base, red, 33 * i); });
    ulm_test::fillSolid(s, 3, 6, base);
    // -32000 / 3 becomes -10666, not -10667, so the last row is left with 32000 - 31998 = 2.
    CRaster::blendColumnFade(s, 32000, 0, 255, 0, 0, 1, 2, 6);
    check("fade down", 2, 6, [&](int i) { return halfUp(base, red, 32000 - 10666 * i); });
    ulm_test::fillSolid(s, 3, 6, base);
    CRaster::blendColumnFade(s, 20000, 5, 255, 0, 0, 1, 3, 4);
    check("fade one", 3, 4, [&](int) { return halfUp(base, red, 20000); });
    // Neither call has a row to draw, one with equal ends and one with ends reversed, so the check
    // after them repeats the previous expectation.
    CRaster::blendColumnFade(s, 20000, 5, 255, 0, 0, 1, 3, 3);
    CRaster::copyColumnTable(s, table, 32768, 1, 4, 2);
    check("fade one", 3, 4, [&](int) { return halfUp(base, red, 20000); });
}

TEST(RasterBrighten, RaisesBytesBelow240)
{
    CLinearBitmap s;
    // Bytes below 240 gain 16, so 239 reaches exactly 255 and none can overflow. 240 is the first
    // value left alone.
    ulm_test::fillSolid(s, 3, 1, pixel(239, 240, 0, 255));
    s.row(0)[2] = pixel(100, 223, 224, 241);
    CRaster::brighten(s);
    EXPECT_EQ(s.row(0)[0], pixel(255, 240, 16, 255));
    EXPECT_EQ(s.row(0)[2], pixel(116, 239, 240, 241));
    CLinearBitmap empty;
    CRaster::brighten(empty);
}

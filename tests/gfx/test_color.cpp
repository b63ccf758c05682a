/*
 * Tests a colour's ramp, a table of 256 RGBA entries indexed by tone, and the record that stores
 * it. The ramp tests fill it through setColor or setLinear and check single entries, along with
 * the opacity and the change counter. The conversion tests call the static hue and Lab functions
 * directly. The record tests pass a colour through streams that count or refuse calls: an 8-byte
 * opacity, then 256 bytes each of red, green and blue. Alpha is not stored, and reading leaves the
 * change counter alone.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "Other/CColor.h"
#include "gfx_test_support.h"

using ulm::CColor;
using ulm_test::CountingInput;
using ulm_test::RecordingOutput;

namespace {

// Ints rather than bytes, so that a failed comparison prints numbers and not characters.
struct Rgba
{
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// Needs a colour that has a ramp, and i from 0 to 255; neither is checked here.
Rgba entry(const CColor& c, int i)
{
    const uint8_t* e = c.ramp() + 4 * i;
    return {e[0], e[1], e[2], e[3]};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Rgba.
void PrintTo(const Rgba& v, std::ostream* os)
{
    *os << "(" << v.r << ", " << v.g << ", " << v.b << ", " << v.a << ")";
}

// Fills the whole record with the plane value first, then lays the opacity over the first 8 bytes.
std::vector<uint8_t> planeRecord(double opacity, uint8_t planeValue)
{
    std::vector<uint8_t> bytes(CColor::kRecordBytes, planeValue);
    std::memcpy(bytes.data(), &opacity, 8);
    return bytes;
}

} // namespace

TEST(ColorRamp, MidGreyReproducesBaseAndDarkensBelow)
{
    CColor c;
    EXPECT_EQ(c.ramp(), nullptr);
    c.setColor(69, 69, 69, 0.5, 1.0, 0.0);
    ASSERT_NE(c.ramp(), nullptr);
    EXPECT_EQ(entry(c, 255), (Rgba{69, 69, 69, 255}));
    // Fits CIE lightness scaled by tone / 255: grey 69 has a lightness of about 29.3, 128 / 255 of
    // it is 14.7, and that is grey 37.
    EXPECT_EQ(entry(c, 128), (Rgba{37, 37, 37, 255}));
    for (int i = 0; i <= 8; ++i)
        EXPECT_EQ(entry(c, i), (Rgba{3, 3, 3, 255})) << i;
    // Tones 0 to 8 share the entry of tone 8. By the same scaling tone 8 gives 3.35, rounded to 3,
    // and tone 9 gives 3.77, rounded to 4.
    EXPECT_EQ(entry(c, 9), (Rgba{4, 4, 4, 255}));
}

TEST(ColorRamp, ChromaticBaseColourAndContrastExtremes)
{
    CColor c;
    c.setColor(200, 60, 30, 0.5, 0.75, 0.0);
    EXPECT_EQ(entry(c, 255), (Rgba{200, 60, 30, 255}));
    EXPECT_EQ(entry(c, 0), entry(c, 8));
    // Opacity is kept beside the ramp, not in it: the alpha bytes above stay 255.
    EXPECT_EQ(c.opacity(), 0.75);
    // Held by value, because the next setColor overwrites the ramp.
    const Rgba mid = entry(c, 128);

    // Contrast 1: exponent 0, every entry is the base colour.
    c.setColor(200, 60, 30, 1.0, 1.0, 0.0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(entry(c, i), (Rgba{200, 60, 30, 255})) << i;

    // Contrast 0: exponent 4 darkens the middle further than exponent 1.
    c.setColor(200, 60, 30, 0.0, 1.0, 0.0);
    EXPECT_EQ(entry(c, 255), (Rgba{200, 60, 30, 255}));
    // Tone 128 is about 0.502 of full: exponent 1 keeps that share, exponent 4 leaves about 0.064.
    EXPECT_LT(entry(c, 128).r, mid.r);
}

TEST(ColorRamp, BrightnessPastFullLightnessSaturates)
{
    CColor c;
    // Grey 240 already has a lightness near 95 of 100, so a brightness of 40 overshoots the top.
    c.setColor(240, 240, 240, 0.5, 1.0, 40.0);
    EXPECT_EQ(entry(c, 255), (Rgba{255, 255, 255, 255}));
    // No wrap-around: lightness never falls as the tone rises.
    for (int i = 1; i < 256; ++i)
        ASSERT_GE(entry(c, i).r, entry(c, i - 1).r) << i;
}

TEST(ColorRamp, LinearRampAndChangeCounter)
{
    CColor c;
    c.setColor(1, 2, 3, 0.5, 0.25, 0.0);
    EXPECT_EQ(c.changeCount(), 1u);
    const uint8_t* block = c.ramp();
    c.setLinear(255, 0, 0);
    EXPECT_EQ(c.changeCount(), 2u);
    EXPECT_EQ(c.ramp(), block); // the block is reused
    // setLinear takes no opacity and resets the 0.25 set before.
    EXPECT_EQ(c.opacity(), 1.0);
    EXPECT_EQ(entry(c, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(entry(c, 1), (Rgba{1, 0, 0, 255}));
    EXPECT_EQ(entry(c, 128), (Rgba{128, 0, 0, 255}));
    EXPECT_EQ(entry(c, 255), (Rgba{255, 0, 0, 255}));
}

TEST(ColorRamp, HueToRgbClampsAndWraps)
{
    struct Case { double hue, r, g, b; };
    const Case cases[] = {{-0.5, 1, 0, 0}, {0.0, 1, 0, 0}, {0.5, 0, 1, 1}, {1.0, 1, 0, 0},
                          {1.5, 1, 0, 0},  {1.0 / 12, 1, 0.5, 0}, {0.75, 0.5, 0, 1},
                          {std::numeric_limits<double>::quiet_NaN(), 1, 0, 0}};
    for (const Case& k : cases)
    {
        double rgb[3];
        CColor::hueToRgb(rgb, k.hue);
        EXPECT_NEAR(rgb[0], k.r, 1e-12) << k.hue;
        EXPECT_NEAR(rgb[1], k.g, 1e-12) << k.hue;
        EXPECT_NEAR(rgb[2], k.b, 1e-12) << k.hue;
    }
}

TEST(ColorRamp, LabRoundTrip)
{
    const double white[3] = {255, 255, 255};
    double lab[3];
    CColor::rgbToLab(white, lab);
    EXPECT_NEAR(lab[0], 100.0, 0.01);
    EXPECT_NEAR(lab[1], 0.0, 0.02);
    EXPECT_NEAR(lab[2], 0.0, 0.02);
    const double colour[3] = {200, 60, 30};
    double back[3];
    CColor::rgbToLab(colour, lab);
    CColor::labToRgb(lab, back);
    // The tolerance is far below half a step, so rounding the result to bytes restores the colour.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(back[i], colour[i], 0.05);
    // Out of gamut is returned unclamped.
    const double bright[3] = {150, 0, 0};
    CColor::labToRgb(bright, back);
    EXPECT_GT(back[0], 255.0);
}

TEST(ColorRecord, ZeroPlanesReadAsOpaqueBlackAndKeepTheCounter)
{
    CColor c;
    c.setLinear(10, 20, 30);
    CountingInput in(planeRecord(0.5, 0));
    ASSERT_EQ(c.read(in), nullptr);
    // One call for the opacity and one for all three planes.
    EXPECT_EQ(in.reads, 2);
    EXPECT_EQ(c.opacity(), 0.5);
    EXPECT_EQ(c.changeCount(), 1u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(entry(c, i), (Rgba{0, 0, 0, 255})) << i;
}

TEST(ColorRecord, FailedReadsKeepTheRamp)
{
    CColor c;
    c.setLinear(255, 0, 0);
    std::vector<uint8_t> shortRecord = planeRecord(0.25, 7);
    // The opacity is complete, but only 100 of the 768 plane bytes follow.
    shortRecord.resize(8 + 100);
    CountingInput planesMissing(shortRecord);
    ulm_test::expectError(c.read(planesMissing));
    EXPECT_EQ(c.opacity(), 0.25); // the opacity read had succeeded
    EXPECT_EQ(entry(c, 255), (Rgba{255, 0, 0, 255}));

    // Too short even for the opacity, so the first read call fails.
    CountingInput nothing({1, 2, 3});
    ulm_test::expectError(c.read(nothing));
    EXPECT_EQ(c.opacity(), 0.25);
    EXPECT_EQ(entry(c, 128), (Rgba{128, 0, 0, 255}));

    // An opacity that is not a number is refused; nothing changes.
    CountingInput notANumber(planeRecord(std::numeric_limits<double>::quiet_NaN(), 9));
    ulm_test::expectError(c.read(notANumber));
    EXPECT_EQ(c.opacity(), 0.25);
    EXPECT_EQ(entry(c, 1), (Rgba{1, 0, 0, 255}));

    // A fresh colour that fails to read stays without a ramp (draws white).
    CColor fresh;
    CountingInput again(shortRecord);
    ulm_test::expectError(fresh.read(again));
    EXPECT_EQ(fresh.ramp(), nullptr);
}

TEST(ColorRecord, WriteThenReadReproducesEverything)
{
    CColor c;
    c.setColor(200, 60, 30, 0.3, 0.625, 0.0);
    RecordingOutput out;
    ASSERT_EQ(c.write(out), nullptr);
    ASSERT_EQ(out.calls.size(), 2u);
    EXPECT_EQ(out.calls[0].size(), 8u);
    EXPECT_EQ(out.calls[1].size(), 768u);
    const std::vector<uint8_t> bytes = out.bytes();
    // Planes: all R bytes, then G, then B.
    EXPECT_EQ(bytes[8 + 255], 200);
    EXPECT_EQ(bytes[264 + 255], 60);
    EXPECT_EQ(bytes[520 + 255], 30);

    CColor copy;
    CountingInput in(bytes);
    ASSERT_EQ(copy.read(in), nullptr);
    EXPECT_EQ(copy.opacity(), 0.625);
    EXPECT_EQ(copy.changeCount(), 0u);
    // Covers alpha too, which the read has to fill in itself.
    EXPECT_EQ(std::memcmp(copy.ramp(), c.ramp(), CColor::kRampBytes), 0);
}

TEST(ColorRecord, ColourWithoutRampWritesWhiteAndWriteErrorsPass)
{
    CColor c;
    RecordingOutput out;
    ASSERT_EQ(c.write(out), nullptr);
    const std::vector<uint8_t> bytes = out.bytes();
    ASSERT_EQ(bytes.size(), size_t(CColor::kRecordBytes));
    double opacity = 0;
    std::memcpy(&opacity, bytes.data(), 8);
    EXPECT_EQ(opacity, 1.0);
    for (size_t i = 8; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], 255) << i;

    // 0 refuses the opacity, 1 the planes. calls holds the writes accepted before the refusal.
    for (int failAt : {0, 1})
    {
        RecordingOutput refusing(failAt);
        ulm_test::expectError(c.write(refusing));
        EXPECT_EQ(refusing.calls.size(), size_t(failAt));
    }
}

TEST(ColorRecord, CopiesOwnTheirRamp)
{
    CColor a;
    a.setLinear(0, 255, 0);
    CColor b(a);
    ASSERT_NE(b.ramp(), a.ramp());
    // Rewrites a's ramp; if b shared the block, its top entry would turn blue.
    a.setLinear(0, 0, 255);
    EXPECT_EQ(entry(b, 255), (Rgba{0, 255, 0, 255}));
    // Assigning a colour without a ramp must drop the one b had.
    b = CColor();
    EXPECT_EQ(b.ramp(), nullptr);
    CColor moved(std::move(a));
    EXPECT_EQ(entry(moved, 255), (Rgba{0, 0, 255, 255}));
}

// The layer resampler: its edge cases, the kernel tables, and agreement with a double-precision reference that
// evaluates the sines directly.
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "UI/CImageResampler.h"

using ulm::CImageResampler;
using ulm::CResampleFilter;
using ulm::SResampleParams;

namespace {

// The same seed gives the same bytes on every platform, since the standard fixes the output of
// mt19937; a failure can be repeated exactly.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(gen());
    return v;
}

// The windowed sinc at distance t for a kernel widened by 1 / b, zero beyond the support.
double kernel(double t, double b, double window)
{
    // A smaller b widens the kernel: with window 3 and b = 0.5 the support is 6 source pixels on
    // each side.
    const double support = window / b;
    if (std::fabs(t) > support)
        return 0.0;
    const double k1 = std::numbers::pi * b;
    const double k2 = k1 / window;
    // At t = 0 the quotient would be 0 / 0; its limit is k1 * k2. The constant factor of the
    // kernel is left in, so callers have to divide by the sum of the weights.
    if (std::fabs(t) < 1e-12)
        return k1 * k2;
    return std::sin(k1 * t) * std::sin(k2 * t) / (t * t);
}

// Source indices (clamped to the edges) and normalised weights of one output sample at pos.
struct Taps
{
    // Runs parallel to `weight`. Near an edge the same index appears several times, each with its
    // own weight.
    std::vector<int32_t> index;
    std::vector<double> weight;
};

// Only a step above 1 widens the kernel, by that step; enlarging keeps b at 1. A step of 2 gives b
// = 0.5 and, with the default window, a support of 6.
Taps tapsAt(double pos, double step, int32_t count, double window = 3.0)
{
    const double b = step > 1.0 ? 1.0 / step : 1.0;
    const double support = window / b;
    Taps taps;
    double sum = 0.0;
    // Floor and ceil may take in a position just beyond the support; the kernel returns 0 there,
    // so it does no harm.
    for (int64_t j = int64_t(std::floor(pos - support)); j <= int64_t(std::ceil(pos + support)); ++j)
    {
        const double w = kernel(pos - double(j), b, window);
        // The edge pixel stands in for everything outside: at pos 0 with support 3, j runs from -3
        // to 3 and the first four taps all read index 0.
        taps.index.push_back(int32_t(std::clamp<int64_t>(j, 0, count - 1)));
        taps.weight.push_back(w);
        sum += w;
    }
    for (double& w : taps.weight)
        w /= sum;
    return taps;
}

// Unclamped, unrounded output of the separable filter in doubles; steps and offsets as the call takes them
// (positive steps: centred offsets).
std::vector<double> reference(const std::vector<uint8_t>& src, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                              int32_t ch, double stepX, double stepY)
{
    // Lines up the centres of the two grids. Step 2 gives 0.5, midway between source pixels 0 and
    // 1; step 0.5 gives -0.25, so the first output samples lie at -0.25 and 0.25; step 1 gives 0.
    const double offX = stepX / 2.0 - 0.5;
    const double offY = stepY / 2.0 - 0.5;
    std::vector<double> out(size_t(dw) * dh * ch);
    std::vector<Taps> columns;
    for (int32_t x = 0; x < dw; ++x)
        columns.push_back(tapsAt(offX + x * stepX, stepX, sw));
    // Holds the vertically filtered source row, still in source width. The horizontal pass reads
    // it in doubles, with no rounding or clamping between the two passes.
    std::vector<double> row(size_t(sw) * ch);
    for (int32_t y = 0; y < dh; ++y)
    {
        const Taps rows = tapsAt(offY + y * stepY, stepY, sh);
        // The weighted rows are added up in place, so the sums of the previous output row have to
        // go first.
        std::fill(row.begin(), row.end(), 0.0);
        for (size_t t = 0; t < rows.index.size(); ++t)
            for (int32_t i = 0; i < sw * ch; ++i)
                row[i] += rows.weight[t] * src[size_t(rows.index[t]) * sw * ch + i];
        for (int32_t x = 0; x < dw; ++x)
            for (int32_t c = 0; c < ch; ++c)
            {
                double v = 0.0;
                for (size_t t = 0; t < columns[x].index.size(); ++t)
                    v += columns[x].weight[t] * row[size_t(columns[x].index[t]) * ch + c];
                out[(size_t(y) * dw + x) * ch + c] = v;
            }
    }
    return out;
}

// Largest distance between the bytes and the reference clamped to 0..255.
double worstError(const std::vector<uint8_t>& got, const std::vector<double>& want)
{
    double worst = 0.0;
    // `want` may overshoot, hence the clamp, but it is not rounded: even a perfectly rounded byte
    // can be 0.5 away from it.
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::fabs(double(got[i]) - std::clamp(want[i], 0.0, 255.0)));
    return worst;
}

} // namespace

TEST(Resampler, EqualSizesReproduceTheSource)
{
    CImageResampler context;
    for (int32_t ch = 1; ch <= 4; ++ch)
    {
        // Five random bytes follow each source row, so a resampler that took the rows as packed
        // would read them and fail.
        const int32_t w = 13, h = 7, stride = w * ch + 5;
        const std::vector<uint8_t> src = randomBytes(size_t(stride) * h, uint32_t(ch));
        std::vector<uint8_t> dst(size_t(w) * h * ch, 0);
        SResampleParams params;
        params.sourceStride = stride;
        ASSERT_EQ(context.resample(src.data(), w, h, dst.data(), w, h, ch, &params), h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t i = 0; i < w * ch; ++i)
                ASSERT_EQ(dst[size_t(y) * w * ch + i], src[size_t(y) * stride + i]) << ch << " channels, row " << y;
    }
}

TEST(Resampler, EmptySourceClearsEveryRow)
{
    CImageResampler context;
    const uint8_t src[4] = {9, 9, 9, 9};
    // Rows are 5 * 2 = 10 bytes at a stride of 12, and the buffer ends with the last row's pixels:
    // 12 + 12 + 10 = 34. Clearing a full stride for the last row would write past the end.
    std::vector<uint8_t> dst(5 * 3 * 2 + 4, 0xAA);
    SResampleParams params;
    params.destinationStride = 12;
    // A source of width 0 is not an error: the call still reports all three rows as done.
    EXPECT_EQ(context.resample(src, 0, 4, dst.data(), 5, 3, 2, &params), 3);
    for (size_t i = 0; i < dst.size(); ++i)
        EXPECT_EQ(dst[i], i % 12 < 10 && i < 34 ? 0 : 0xAA) << i;
}

TEST(Resampler, InvalidCallsLeaveTheDestinationUntouched)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<uint8_t> src = randomBytes(6 * 6 * 4, 3);
    struct Case
    {
        const char* what;
        int32_t sw, dw, ch;
        SResampleParams params;
        bool nullSource, sameBuffer;
    };
    // Each case departs in one respect from a valid 6 x 6 to 4 x 4 call. The parameters are set by
    // position: the third value is a step, the fifth and sixth are offsets and the last is the
    // window, so reordering SResampleParams would change what the cases test.
    const Case cases[] = {
        {"window 1.5", 6, 4, 4, {0, 0, 0, 0, 0, 0, 1.5}, false, false},
        {"window NaN", 6, 4, 4, {0, 0, 0, 0, 0, 0, nan}, false, false},
        {"no channels", 6, 4, 0, {}, false, false},
        {"five channels", 6, 4, 5, {}, false, false},
        {"NaN step", 6, 4, 4, {0, 0, nan, 0, 0, 0, 3}, false, false},
        {"infinite offset", 6, 4, 4, {0, 0, 0, 0, 0, -inf, 3}, false, false},
        {"negative source width", -1, 4, 4, {}, false, false},
        {"empty destination", 6, 0, 4, {}, false, false},
        {"null source", 6, 4, 4, {}, true, false},
        {"source is destination", 6, 4, 4, {}, false, true},
        {"kernel too wide", 6, 4, 4, {0, 0, 1e6, 0, 0, 0, 3}, false, false},
        {"offset out of reach", 6, 4, 4, {0, 0, 0, 0, 1e9, 0, 3}, false, false},
    };
    CImageResampler context;
    for (const Case& c : cases)
    {
        // As large as the source, since the "source is destination" case also reads from it.
        std::vector<uint8_t> dst(6 * 6 * 4, 0x5A);
        const uint8_t* from = c.nullSource ? nullptr : c.sameBuffer ? dst.data() : src.data();
        EXPECT_EQ(context.resample(from, c.sw, 6, dst.data(), c.dw, 4, c.ch, &c.params), 0) << c.what;
        EXPECT_EQ(dst, std::vector<uint8_t>(6 * 6 * 4, 0x5A)) << c.what;
    }
}

TEST(Resampler, FilterWidthFollowsTheStep)
{
    CResampleFilter f;
    // setup reports whether anything changed. Step 2 halves k1 and doubles the support to 6, hence
    // 12 taps; the same arguments again give false.
    EXPECT_TRUE(f.setup(1, 3.0, 2.0));
    EXPECT_DOUBLE_EQ(f.k1(), std::numbers::pi * 0.5);
    EXPECT_DOUBLE_EQ(f.support(), 6.0);
    EXPECT_EQ(f.taps(), 12);
    EXPECT_FALSE(f.setup(1, 3.0, 2.0));
    EXPECT_TRUE(f.setup(1, 3.0, 0.5));
    EXPECT_DOUBLE_EQ(f.support(), 3.0);
    EXPECT_EQ(f.taps(), 6);
    // A change of the channel count alone counts as a change. Six taps of three channels are 18
    // floats, and the row is padded to 20.
    EXPECT_TRUE(f.setup(3, 3.0, 0.5));
    EXPECT_EQ(f.rowStride(), 20);
}

TEST(Resampler, KernelRowsByPhase)
{
    // The fraction is rounded to the nearest of 1001 phases: 0.99952 * 1000 = 999.52 goes to 1000
    // and 0.476 to 0. Phase 1000 is a row of its own and does not wrap to 0.
    EXPECT_EQ(CResampleFilter::phaseOf(1.0 - 1.0 / 2100.0), 1000);
    EXPECT_EQ(CResampleFilter::phaseOf(1.0 / 2100.0), 0);
    EXPECT_EQ(CResampleFilter::phaseOf(0.25), 250);

    CResampleFilter f;
    f.setup(3, 3.0, 1.0);
    const int32_t h = f.halfTaps();
    // Phase 1000 is x = 0: the tap at distance 0 is tap h. Phase 0 is x = 1: tap h - 1. The others fall on
    // zeros of the sine.
    const float* nearOne = f.getRow(1.0 - 1.0 / 2100.0);
    const float* nearZero = f.getRow(1.0 / 2100.0);
    ASSERT_NE(nearOne, nullptr);
    ASSERT_NE(nearZero, nullptr);
    EXPECT_NE(nearOne, nearZero);
    // Rows are made on demand and kept: 0.0 falls on the same phase as 1 / 2100, so it returns the
    // same pointer and the count stays at two. Rows handed out earlier must stay valid, as nearOne
    // is read after later calls.
    EXPECT_EQ(f.getRow(0.0), nearZero);
    EXPECT_EQ(f.rowsMade(), 2);
    for (int32_t k = 0; k < f.taps(); ++k)
        for (int32_t c = 0; c < 3; ++c)
        {
            EXPECT_NEAR(nearOne[k * 3 + c], k == h ? 1.0 : 0.0, 1e-6) << k;
            EXPECT_NEAR(nearZero[k * 3 + c], k == h - 1 ? 1.0 : 0.0, 1e-6) << k;
        }
    // Between the phases the weights are the kernel's, normalised, repeated per channel and padded with zeros.
    const float* quarter = f.getRow(0.25);
    double sum = 0.0;
    for (int32_t k = 0; k < f.taps(); ++k)
    {
        // Tap k lies at distance k - h + 1 - fraction, here with a fraction of 0.25.
        const double t = double(k - h) + 0.75;
        EXPECT_EQ(quarter[k * 3], quarter[k * 3 + 2]);
        sum += quarter[k * 3];
        double norm = 0.0;
        for (int32_t j = 0; j < f.taps(); ++j)
            norm += kernel(double(j - h) + 0.75, 1.0, 3.0);
        EXPECT_NEAR(quarter[k * 3], kernel(t, 1.0, 3.0) / norm, 1e-6);
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    for (int32_t i = f.taps() * 3; i < f.rowStride(); ++i)
        EXPECT_EQ(quarter[i], 0.0f);
}

TEST(Resampler, OnePixelSourceGivesAConstant)
{
    const uint8_t px[4] = {17, 200, 3, 255};
    CImageResampler context;
    for (int32_t ch = 1; ch <= 4; ++ch)
        for (const auto& [w, h] : {std::pair{1, 1}, {5, 3}, {17, 9}, {2, 40}})
        {
            std::vector<uint8_t> dst(size_t(w) * h * ch);
            ASSERT_EQ(context.resample(px, 1, 1, dst.data(), w, h, ch, nullptr), h);
            // Every tap is clamped to the one pixel and the weights add up to 1, so the byte must
            // come back exactly, whatever the size.
            for (size_t i = 0; i < dst.size(); ++i)
                ASSERT_EQ(dst[i], px[i % ch]) << ch << " channels, " << w << " x " << h;
        }
}

TEST(Resampler, RingingIsClamped)
{
    // A hard edge enlarged overshoots on both sides.
    const int32_t sw = 12, dw = 40;
    std::vector<uint8_t> src(sw);
    for (int32_t x = 0; x < sw; ++x)
        src[x] = x < sw / 2 ? 0 : 255;
    const double step = double(sw) / dw;
    const std::vector<double> want = reference(src, sw, 1, dw, 1, 1, step, 1.0);
    std::vector<uint8_t> dst(dw);
    CImageResampler context;
    ASSERT_EQ(context.resample(src.data(), sw, 1, dst.data(), dw, 1, 1, nullptr), 1);
    int above = 0, below = 0;
    for (int32_t x = 0; x < dw; ++x)
    {
        // Tests one level beyond the range, not at 255 itself, so that small differences between
        // the resampler and the reference cannot decide the outcome.
        if (want[x] > 256.0)
        {
            ++above;
            EXPECT_EQ(dst[x], 255) << x;
        }
        if (want[x] < -1.0)
        {
            ++below;
            EXPECT_EQ(dst[x], 0) << x;
        }
    }
    // Without these two checks the test would pass even if no sample overshot and nothing had been
    // compared.
    EXPECT_GT(above, 0);
    EXPECT_GT(below, 0);
}

TEST(Resampler, DestinationStrideLeavesTheGapsAlone)
{
    // 15 bytes of pixels and a gap of 7 make a stride of 22. The packed result serves as
    // reference, so only the placement of the rows is under test.
    const int32_t sw = 9, sh = 8, dw = 5, dh = 6, ch = 3, stride = dw * ch + 7;
    const std::vector<uint8_t> src = randomBytes(size_t(sw) * sh * ch, 5);
    std::vector<uint8_t> packed(size_t(dw) * dh * ch);
    std::vector<uint8_t> strided(size_t(stride) * dh, 0x5A);
    CImageResampler context;
    ASSERT_EQ(context.resample(src.data(), sw, sh, packed.data(), dw, dh, ch, nullptr), dh);
    SResampleParams params;
    params.destinationStride = stride;
    ASSERT_EQ(context.resample(src.data(), sw, sh, strided.data(), dw, dh, ch, &params), dh);
    for (int32_t y = 0; y < dh; ++y)
        for (int32_t i = 0; i < stride; ++i)
            ASSERT_EQ(strided[size_t(y) * stride + i], i < dw * ch ? packed[size_t(y) * dw * ch + i] : 0x5A)
                << y << " " << i;
}

// One context through a sequence of steps, horizontal and vertical apart or together, so that kernels and
// positions kept from one call must not leak into the next.
TEST(Resampler, AgreesWithTheDoubleReference)
{
    struct Case
    {
        int32_t sw, sh, ch;
        double stepX, stepY;
    };
    // The first case returns as the seventh, after other steps and channel counts, and must still
    // agree. Others change the step on one axis only.
    const Case cases[] = {
        {23, 19, 4, 0.3, 0.3}, {23, 19, 4, 3.0, 3.0},  {31, 17, 1, 0.5, 2.0},  {30, 30, 2, 1.3, 1.3},
        {29, 21, 3, 0.77, 1.7}, {40, 12, 4, 2.0, 0.5}, {23, 19, 4, 0.3, 0.3},  {18, 25, 2, 2.5, 0.4},
        {33, 9, 1, 1.0, 0.3},   {27, 27, 3, 3.0, 1.0}, {20, 22, 4, 1.5, 1.5},  {25, 14, 1, 0.9, 2.9},
    };
    CImageResampler context;
    uint32_t seed = 100;
    for (const Case& c : cases)
    {
        // The rounded size does not reproduce the step: 23 / 0.3 gives 77 columns, and 23 / 77 is
        // not 0.3. The steps are therefore passed explicitly, and the reference gets the same
        // ones.
        const int32_t dw = int32_t(std::lround(c.sw / c.stepX));
        const int32_t dh = int32_t(std::lround(c.sh / c.stepY));
        const std::vector<uint8_t> src = randomBytes(size_t(c.sw) * c.sh * c.ch, ++seed);
        std::vector<uint8_t> dst(size_t(dw) * dh * c.ch);
        SResampleParams params;
        params.stepX = c.stepX;
        params.stepY = c.stepY;
        ASSERT_EQ(context.resample(src.data(), c.sw, c.sh, dst.data(), dw, dh, c.ch, &params), dh);
        const std::vector<double> want = reference(src, c.sw, c.sh, dw, dh, c.ch, c.stepX, c.stepY);
        // Rounding to bytes uses up to half a level; the rest leaves room for phases in
        // thousandths and single-precision weights.
        EXPECT_LE(worstError(dst, want), 1.0) << c.sw << " x " << c.sh << " steps " << c.stepX << ", " << c.stepY;
    }
}

// Wide rows cut the output into several bands.
TEST(Resampler, BandsJoinSeamlessly)
{
    const int32_t sw = 4800, sh = 50, ch = 4, dh = 100;
    const std::vector<uint8_t> src = randomBytes(size_t(sw) * sh * ch, 77);
    std::vector<uint8_t> dst(size_t(sw) * dh * ch);
    CImageResampler context;
    ASSERT_EQ(context.resample(src.data(), sw, sh, dst.data(), sw, dh, ch, nullptr), dh);
    // Without parameters the steps follow from the sizes: 4800 / 4800 = 1 and 50 / 100 = 0.5. At
    // step 1 every column falls on a source pixel, so only the vertical filter mixes pixels, and a
    // wrong row where two bands meet would show directly.
    EXPECT_LE(worstError(dst, reference(src, sw, sh, sw, dh, ch, 1.0, 0.5)), 1.0);
}

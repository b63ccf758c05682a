// Drawing coded image layers: the span routine of every format, run type and opacity class, the opacity rules of
// the record, clipping inside runs, and random layers against a reference that reads the raw pixels.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CRaster.h"
#include "gfx_test_support.h"

using ulm::CColor;
using ulm::CImageLayer;
using ulm::CIntRect;
using ulm::CLinearBitmap;
using ulm::CRaster;
using ulm::SLayerDrawRecord;
using ulm_test::halfUp;
using ulm_test::pixel;
using Bytes = std::vector<uint8_t>;

namespace {

// The truncating blend written out: R, G, B move by floor((c - d) k / 2^bits), the fourth byte stays.
uint32_t truncating(uint32_t d, uint32_t c, int64_t k, int bits)
{
    uint32_t out = d & 0xFF000000u;
    for (int s = 0; s < 24; s += 8)
    {
        const int64_t db = d >> s & 0xFF, cb = c >> s & 0xFF;
        const int64_t diff = (cb - db) * k;
        const int64_t step = diff >= 0 ? diff >> bits : -((-diff + (int64_t(1) << bits) - 1) >> bits);
        out |= uint32_t(db + step) << s;
    }
    return out;
}

// A colour whose ramp is read from a record, so every entry is known: entry t is the given function of t.
template <class Entry>
CColor colourFrom(Entry entry, double opacity = 1.0)
{
    Bytes record(CColor::kRecordBytes);
    std::memcpy(record.data(), &opacity, 8);
    for (int t = 0; t < 256; ++t)
    {
        const uint32_t e = entry(t);
        record[size_t(8 + t)] = uint8_t(e);
        record[size_t(8 + 256 + t)] = uint8_t(e >> 8);
        record[size_t(8 + 512 + t)] = uint8_t(e >> 16);
    }
    ulm_test::CountingInput in(record);
    CColor c;
    EXPECT_EQ(c.read(in), nullptr);
    return c;
}

uint32_t testEntry(int t)
{
    return pixel(uint8_t(t), uint8_t(255 - t), 128, 255);
}

// A layer whose block is the given bytes, lent in a block of exactly their size so that a read past them is
// caught under the address sanitizer.
struct SLentLayer
{
    SLentLayer(int32_t format, int32_t width, int32_t height, const Bytes& coded)
        : bytes(new uint8_t[coded.size()])
    {
        std::memcpy(bytes.get(), coded.data(), coded.size());
        layer.width = width;
        layer.height = height;
        layer.format = format;
        layer.encoded = 1;
        layer.externalPixels = bytes.get();
    }
    std::unique_ptr<uint8_t[]> bytes;
    CImageLayer layer;
};

// One row of one layer: the row count, the offset 6, then the runs.
Bytes oneRow(const Bytes& runs)
{
    Bytes b(6 + runs.size());
    b[0] = 1;
    b[2] = 6;
    std::copy(runs.begin(), runs.end(), b.begin() + 6);
    return b;
}

SLayerDrawRecord prepared(const CImageLayer& layer, const CColor& colour, double factor)
{
    SLayerDrawRecord r;
    CRaster::prepareImage(r, layer, colour, true, factor);
    return r;
}

} // namespace

TEST(LayerDraw, EverySpanRoutine)
{
    const uint32_t d = pixel(100, 150, 200, 50);
    const CColor colour = colourFrom(testEntry);
    struct Case
    {
        int32_t format;
        Bytes runs; // one row of three pixels
        uint32_t translucent; // drawn at 0.5 (a15 16384)
        uint32_t opaque;      // drawn at 1.0
    };
    const std::vector<Case> cases = {
        {1, {0x18}, d, d},
        {1, {0x19, 200, 200, 200}, pixel(160, 91, 171, 50), pixel(221, 32, 143, 50)},
        {1, {0x1A}, pixel(177, 75, 164, 50), pixel(255, 0, 128, 255)},
        {1, {0x1B}, pixel(177, 75, 164, 50), pixel(255, 0, 128, 255)},
        {2, {0x18}, d, d},
        {2, {0x19, 40, 200, 40, 200, 40, 200}, pixel(77, 175, 172, 130), pixel(53, 200, 143, 50)},
        {2, {0x1A, 40, 40, 40}, pixel(70, 183, 164, 153), pixel(40, 215, 128, 255)},
        {2, {0x1B, 40}, pixel(70, 182, 164, 50), pixel(40, 215, 128, 255)},
        {4, {0x18}, d, d},
        {4, {0x19, 30, 60, 90, 200, 30, 60, 90, 200, 30, 60, 90, 200}, pixel(73, 115, 157, 109),
         pixel(45, 80, 114, 167)},
        {4, {0x1A, 30, 60, 90, 255, 30, 60, 90, 255, 30, 60, 90, 255}, pixel(65, 105, 145, 153),
         pixel(30, 60, 90, 255)},
        // The stored fourth byte is blended toward when translucent and replaced by 255 when opaque.
        {4, {0x1B, 30, 60, 90, 77}, pixel(65, 105, 145, 64), pixel(30, 60, 90, 255)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", header " << int(c.runs[0]));
        SLentLayer lent(c.format, 3, 1, oneRow(c.runs));
        for (const bool translucent : {true, false})
        {
            CLinearBitmap s;
            ulm_test::fillSolid(s, 5, 1, d);
            const SLayerDrawRecord r = prepared(lent.layer, colour, translucent ? 0.5 : 1.0);
            ASSERT_EQ(r.translucent, translucent);
            CRaster::drawLayer(s, r, 1, 0, {0, 0, 5, 1});
            const uint32_t want = translucent ? c.translucent : c.opaque;
            EXPECT_EQ(s.row(0)[0], d);
            for (int x = 1; x <= 3; ++x)
                EXPECT_EQ(s.row(0)[x], want) << "pixel " << x << (translucent ? " translucent" : " opaque");
            EXPECT_EQ(s.row(0)[4], d);
        }
    }
}

TEST(LayerDraw, RecordOpacity)
{
    SLentLayer lent(1, 2, 1, oneRow({0x13}));
    CColor half = colourFrom(testEntry, 0.5);
    SLayerDrawRecord r = prepared(lent.layer, half, 0.0049);
    EXPECT_EQ(r.a15, 0);
    CLinearBitmap s;
    ulm_test::fillSolid(s, 2, 1, 0);
    CRaster::drawLayer(s, r, 0, 0, {0, 0, 2, 1});
    EXPECT_EQ(s.row(0)[0], 0u);

    r = prepared(lent.layer, half, 0.005);
    EXPECT_EQ(r.a15, 164);
    EXPECT_TRUE(r.translucent);
    EXPECT_EQ(r.width, 2u);
    EXPECT_EQ(r.height, 1u);
    EXPECT_EQ(r.layer, &lent.layer);
    EXPECT_EQ(r.format, 1);
    EXPECT_EQ(r.ramp, half.ramp());

    // The colour's opacity counts unless ignored: 0.009 x 0.5 is too faint, 0.02 x 0.5 is not.
    CRaster::prepareImage(r, lent.layer, half, false, 0.009);
    EXPECT_EQ(r.a15, 0);
    CRaster::prepareImage(r, lent.layer, half, false, 0.02);
    EXPECT_EQ(r.a15, 328);
    CRaster::prepareImage(r, lent.layer, half, false, std::nan(""));
    EXPECT_EQ(r.a15, 0);
    // No upper limit: above 1 is still the opaque path.
    r = prepared(lent.layer, half, 3.0);
    EXPECT_EQ(r.a15, 98304);
    EXPECT_FALSE(r.translucent);
    r = prepared(lent.layer, half, 32640.0 / 32768.0);
    EXPECT_FALSE(r.translucent);
    r = prepared(lent.layer, half, 32639.0 / 32768.0);
    EXPECT_TRUE(r.translucent);

    // Layers that have nothing to draw: empty, raw, without a block, of a format without spans.
    CImageLayer empty;
    EXPECT_EQ(prepared(empty, half, 1.0).a15, 0);
    SLentLayer raw(1, 2, 1, oneRow({0x13}));
    raw.layer.encoded = 0;
    EXPECT_EQ(prepared(raw.layer, half, 1.0).a15, 0);
    SLentLayer format3(3, 2, 1, oneRow({0x13}));
    EXPECT_EQ(prepared(format3.layer, half, 1.0).a15, 0);
    CImageLayer noBlock;
    noBlock.init(0, 2, 2, 0, 0, 0, 0, 0, 1, 0, nullptr, 8, 1.0, 0.0);
    noBlock.encoded = 1;
    EXPECT_EQ(prepared(noBlock, half, 1.0).a15, 0);

    // A colour without a ramp tints white, in format 2 at any tone.
    SLentLayer tone(2, 1, 1, oneRow({0x0A, 17}));
    const CColor plain;
    r = prepared(tone.layer, plain, 1.0);
    ASSERT_NE(r.ramp, nullptr);
    CRaster::drawLayer(s, r, 0, 0, {0, 0, 2, 1});
    EXPECT_EQ(s.row(0)[0], 0xFFFFFFFFu);
    EXPECT_EQ(s.row(0)[1], 0u);
}

TEST(LayerDraw, ClipsInsideRuns)
{
    const CColor colour = colourFrom(testEntry);
    const uint32_t e255 = testEntry(255);
    const uint32_t d = pixel(10, 20, 30, 40);
    // Width 50: a partial run of 40 (two-byte header 40 x 8 + 4 + 1), coverage 100 + i, then a solid run of 10.
    Bytes runs{0x45, 0x01};
    for (int i = 0; i < 40; ++i)
        runs.push_back(uint8_t(100 + i));
    runs.push_back(0x53);
    SLentLayer full(1, 50, 1, oneRow(runs));
    auto expected = [&](int x) { return x < 40 ? truncating(d, e255, 100 + x, 8) : e255; };

    // The clip starts inside the long run: only its right part is drawn.
    CLinearBitmap s;
    ulm_test::fillSolid(s, 60, 1, d);
    CRaster::drawLayer(s, prepared(full.layer, colour, 1.0), 3, 0, {18, 0, 42, 1});
    for (int x = 0; x < 60; ++x)
        EXPECT_EQ(s.row(0)[x], x < 18 || x >= 53 ? d : expected(x - 3)) << "column " << x;

    // The clip ends inside the long run of a block that ends with it: nothing past the run is read.
    SLentLayer cut(1, 50, 1, oneRow(Bytes(runs.begin(), runs.end() - 1)));
    ulm_test::fillSolid(s, 60, 1, d);
    CRaster::drawLayer(s, prepared(cut.layer, colour, 1.0), 0, 0, {5, 0, 30, 1});
    for (int x = 0; x < 60; ++x)
        EXPECT_EQ(s.row(0)[x], x < 5 || x >= 35 ? d : expected(x)) << "column " << x;
    // ... and when it ends exactly at the run's end.
    ulm_test::fillSolid(s, 60, 1, d);
    CRaster::drawLayer(s, prepared(cut.layer, colour, 1.0), 0, 0, {39, 0, 1, 1});
    EXPECT_EQ(s.row(0)[39], expected(39));

    // Clips that miss the layer draw nothing.
    ulm_test::fillSolid(s, 60, 1, d);
    CRaster::drawLayer(s, prepared(full.layer, colour, 1.0), 10, 0, {0, 0, 10, 1});
    CRaster::drawLayer(s, prepared(full.layer, colour, 1.0), -50, 0, {0, 0, 60, 1});
    CRaster::drawLayer(s, prepared(full.layer, colour, 1.0), 0, 1, {0, 0, 60, 1});
    for (int x = 0; x < 60; ++x)
        EXPECT_EQ(s.row(0)[x], d);
}

TEST(LayerDraw, RowsWithoutRunsAndOrigin)
{
    const CColor colour = colourFrom(testEntry);
    // Three rows of two pixels, the middle one at offset 0.
    const Bytes coded{3, 0, 14, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0, 0x13};
    SLentLayer lent(1, 2, 3, coded);
    lent.layer.originX = 2;
    lent.layer.originY = -1;
    std::mt19937 gen(5);
    CLinearBitmap s;
    ulm_test::fillRandom(s, 6, 4, gen);
    CLinearBitmap before;
    CRaster::copyBitmap(before, s);
    // Top-left at (1 + 2, 2 - 1): rows 1..3, columns 3..4.
    CRaster::drawLayer(s, prepared(lent.layer, colour, 1.0), 1, 2, {0, 0, 6, 4});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
        {
            const bool drawn = (y == 1 || y == 3) && (x == 3 || x == 4);
            EXPECT_EQ(s.row(y)[x], drawn ? testEntry(255) : before.row(y)[x]) << x << ", " << y;
        }
}

TEST(LayerDraw, FullCoverageMaskAtHalfOpacityMovesHalfWayTruncated)
{
    SLentLayer lent(1, 1, 1, oneRow({0x09, 255}));
    CLinearBitmap s;
    ulm_test::fillSolid(s, 1, 1, pixel(100, 150, 200, 50));
    const SLayerDrawRecord r = prepared(lent.layer, colourFrom(testEntry), 0.5);
    ASSERT_EQ(r.a15, 16384);
    CRaster::drawLayer(s, r, 0, 0, {0, 0, 1, 1});
    // Toward (255, 0, 128) by 255 x 16384 / 2^23 = 0.498: +77.2, -74.7, -35.9, each floored.
    EXPECT_EQ(s.row(0)[0], pixel(177, 75, 164, 50));
}

namespace {

// Raw pixels in runs of like pixels (transparent, partial, opaque of one tone or colour, opaque of any), so that
// every run type appears.
Bytes randomRaw(int32_t width, int32_t height, int32_t step, int32_t alphaIndex, std::mt19937& gen)
{
    Bytes raw(size_t(width) * size_t(height) * size_t(step));
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> length(1, 12);
    size_t at = 0;
    while (at < raw.size())
    {
        const int k = kind(gen);
        const int n = length(gen);
        Bytes first = Bytes(size_t(step));
        for (auto& b : first)
            b = uint8_t(byte(gen));
        for (int i = 0; i < n && at < raw.size(); ++i, at += size_t(step))
        {
            for (int32_t j = 0; j < step; ++j)
                raw[at + size_t(j)] = k == 2 ? first[size_t(j)] : uint8_t(byte(gen));
            if (alphaIndex >= 0)
                raw[at + size_t(alphaIndex)] = uint8_t(k == 0 ? byte(gen) % 4 : k == 1 ? 4 + byte(gen) % 250
                                                                                        : 254 + byte(gen) % 2);
        }
    }
    return raw;
}

// What one raw pixel does to the surface pixel d, read straight from the raw rows.
struct SReference
{
    const Bytes& raw;
    int32_t width, step, alphaIndex, format;
    const uint8_t* ramp;
    int32_t a15;

    uint8_t byte(int32_t x, int32_t y, int32_t i) const
    {
        return i < step ? raw[(size_t(y) * size_t(width) + size_t(x)) * size_t(step) + size_t(i)] : 0;
    }
    int alpha(int32_t x, int32_t y) const { return alphaIndex < 0 ? 255 : byte(x, y, alphaIndex); }
    bool opaque(int32_t x, int32_t y) const { return alpha(x, y) >= 254; }
    uint32_t colour(int32_t x, int32_t y) const { return pixel(byte(x, y, 2), byte(x, y, 1), byte(x, y, 0), 255); }
    uint32_t entry(int t) const
    {
        uint32_t e;
        std::memcpy(&e, ramp + 4 * t, 4);
        return e;
    }
    // The opaque pixels around x that code as one run all have x's tone.
    bool inSolidRun(int32_t x, int32_t y) const
    {
        int32_t a = x, b = x;
        while (a > 0 && opaque(a - 1, y))
            --a;
        while (b + 1 < width && opaque(b + 1, y))
            ++b;
        for (int32_t i = a; i <= b; ++i)
            if (byte(i, y, 0) != byte(x, y, 0))
                return false;
        return true;
    }

    uint32_t apply(uint32_t d, int32_t x, int32_t y) const
    {
        const int a = alpha(x, y);
        const bool translucent = a15 < 32640;
        if (a < 4)
            return d;
        if (a < 254)
        {
            if (format == 1)
                return translucent ? truncating(d, entry(255), int64_t(a) * a15, 23) : truncating(d, entry(255), a, 8);
            if (format == 2)
                return translucent ? halfUp(d, entry(byte(x, y, 0)), a * (a15 >> 8))
                                   : truncating(d, entry(byte(x, y, 0)), a, 8);
            const uint32_t c = (colour(x, y) & 0xFFFFFFu) | uint32_t(a) << 24;
            return halfUp(d, c, a * (translucent ? a15 >> 8 : 128));
        }
        if (format == 1)
            return translucent ? truncating(d, entry(255), a15, 15) : entry(255);
        if (format == 2)
        {
            const uint32_t e = entry(byte(x, y, 0));
            if (!translucent)
                return e;
            return inSolidRun(x, y) ? truncating(d, e, a15, 15) : halfUp(d, e, a15);
        }
        return translucent ? halfUp(d, colour(x, y), a15) : colour(x, y);
    }
};

} // namespace

TEST(LayerDraw, RandomLayersMatchTheRawPixels)
{
    std::mt19937 gen(43);
    std::uniform_int_distribution<int32_t> size(0, 40);
    const CColor colour =
        colourFrom([](int t) { return pixel(uint8_t(t * 7), uint8_t(t * 13 + 5), uint8_t(255 - t), 255); });
    for (int iteration = 0; iteration < 300; ++iteration)
    {
        const int32_t format = std::array<int32_t, 3>{1, 2, 4}[size_t(iteration % 3)];
        const int32_t bits = gen() % 2 ? format * 8 : 32;
        const int32_t step = bits / 8;
        const int32_t alphaIndex = bits == 8 ? 0 : bits == 16 ? 1 : 3;
        const int32_t w = size(gen), h = size(gen);
        const Bytes raw = randomRaw(w, h, step, alphaIndex, gen);
        CImageLayer layer;
        layer.init(0, w, h, int32_t(gen() % 7) - 3, int32_t(gen() % 7) - 3, 0, 0, 0, format, -1, raw.data(), bits,
                   1.0, 0.0);
        layer.setPixels(raw.data(), bits);
        ulm::CError* error = CImageLayer::checkCodedBlock(layer.pixels.data(), layer.pixels.size(), w, h, format);
        ASSERT_EQ(error, nullptr);

        const int32_t sw = 1 + int32_t(gen() % 50), sh = 1 + int32_t(gen() % 50);
        CLinearBitmap s;
        ulm_test::fillRandom(s, sw, sh, gen);
        CLinearBitmap before;
        CRaster::copyBitmap(before, s);
        CIntRect clip;
        clip.x = int32_t(gen() % uint32_t(sw));
        clip.y = int32_t(gen() % uint32_t(sh));
        clip.w = int32_t(gen() % uint32_t(sw - clip.x + 1));
        clip.h = int32_t(gen() % uint32_t(sh - clip.y + 1));
        const int32_t x = int32_t(gen() % 70) - 30, y = int32_t(gen() % 70) - 30;
        const double factor = iteration % 2 ? 0.5 : 1.0;
        const SLayerDrawRecord r = prepared(layer, colour, factor);
        CRaster::drawLayer(s, r, x, y, clip);

        SCOPED_TRACE(testing::Message() << "iteration " << iteration << ", format " << format << ", " << bits
                                        << " bits, " << w << " x " << h << ", factor " << factor);
        const SReference ref{raw, w, step, alphaIndex, format, colour.ramp(), r.a15};
        const int32_t lx = x + layer.originX, ly = y + layer.originY;
        int mismatches = 0;
        for (int32_t py = 0; py < sh && mismatches < 5; ++py)
            for (int32_t px = 0; px < sw && mismatches < 5; ++px)
            {
                const bool inside = px >= clip.x && px < clip.x + clip.w && py >= clip.y && py < clip.y + clip.h &&
                                    px >= lx && px < lx + w && py >= ly && py < ly + h;
                const uint32_t d = before.row(py)[px];
                const uint32_t want = inside ? ref.apply(d, px - lx, py - ly) : d;
                if (s.row(py)[px] != want)
                {
                    ++mismatches;
                    ADD_FAILURE() << "pixel " << px << ", " << py << ": " << std::hex << s.row(py)[px] << " want "
                                  << want;
                }
            }
    }
}

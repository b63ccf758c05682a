// Scaled copies of image layers: the geometry of a copy, the requests and their cache, the largest copy, and
// concurrent first requests.
#include <cmath>
#include <cstdint>
#include <latch>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CImageResampler.h"
#include "UI/CLinearBitmap.h"
#include "UI/CRaster.h"

using ulm::CImageLayer;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomPixels(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes v(n);
    for (auto& b : v)
        b = uint8_t(gen());
    return v;
}

// A raw layer owning its pixels.
void makeRaw(CImageLayer& layer, int32_t w, int32_t h, int32_t format, const Bytes& raw, double scale = 1.0,
             int32_t meanTone = 40, int32_t originX = 0, int32_t originY = 0)
{
    layer.init(3, w, h, originX, originY, 2, 5, 0, format, meanTone, raw.data(), format * 8, scale, 7.5);
    layer.pixels.assign(raw.data(), uint32_t(raw.size()));
    // A negative tone stays: init would compute one.
    layer.meanTone = meanTone;
}

Bytes layerBlock(const CImageLayer& layer)
{
    return Bytes(layer.pixels.data(), layer.pixels.data() + layer.pixels.size());
}

// The coded block that setPixels makes of raw rows of the size.
Bytes coded(const uint8_t* raw, int32_t w, int32_t h, int32_t format)
{
    CImageLayer layer;
    layer.init(0, w, h, 0, 0, 0, 0, 0, format, 0, raw, format * 8, 1.0, 0.0);
    layer.setPixels(raw, format * 8);
    return layerBlock(layer);
}

struct Geometry
{
    int32_t w, h, ox, oy;
    double offsetX, offsetY, step;
};

Geometry geometryOf(const CImageLayer& layer, double scale)
{
    Geometry g{};
    layer.getScaledGeometry(scale, g.w, g.h, g.ox, g.oy, g.offsetX, g.offsetY, g.step);
    return g;
}

} // namespace

TEST(LayerScale, Geometry)
{
    struct Case
    {
        const char* what;
        double layerScale;
        int32_t originX, originY, width, height, align;
        double scale;
        Geometry want;
    };
    const double third = 1.0 / 3.0;
    const Case cases[] = {
        {"own scale", 1.5, -2, 4, 9, 3, 0, 1.5, {9, 3, -2, 4, 0.0, 0.0, 1.0}},
        {"double", 1.0, 3, 5, 10, 7, 0, 2.0, {20, 14, 6, 10, -0.25, -0.25, 0.5}},
        // originX' = floor(1.5) = 1, offsetX before centring 1 / 1.5 - 1 = -1/3, extent 1.5 x (3 + 1/3) = 5.
        {"one and a half", 1.0, 1, 0, 3, 2, 0, 1.5, {5, 3, 1, 0, -third + third - 0.5, third - 0.5, 2 * third}},
        // Extents 4 + 1/256 and 4 + 1/64: cut to 1/128 pixel, then rounded up.
        {"extent 4 + 1/256", 1.0, 0, 0, 1, 1, 0, 4.0 + 1.0 / 256, {4, 4, 0, 0, 0, 0, 0}},
        {"extent 4 + 1/64", 1.0, 0, 0, 1, 1, 0, 4.0 + 1.0 / 64, {5, 5, 0, 0, 0, 0, 0}},
        {"halving from scale 2", 2.0, 4, -3, 8, 6, 0, 1.0, {4, 4, 2, -2, 0.5, -0.5, 2.0}},
        // Scale 2.5 of one pixel: extent 2.5, width 3, step 0.4; the spare half pixel moves the offsets.
        {"centred both ways", 1.0, 0, 0, 1, 1, 1 | 4, 2.5, {3, 3, 0, 0, -0.3 + 0.1, -0.3 + 0.1, 0.4}},
        {"at the end both ways", 1.0, 0, 0, 1, 1, 2 | 8, 2.5, {3, 3, 0, 0, -0.3 + 0.2, -0.3 + 0.2, 0.4}},
        {"value 3 adds nothing", 1.0, 0, 0, 1, 1, 3 | 12, 2.5, {3, 3, 0, 0, -0.3, -0.3, 0.4}},
    };
    for (const Case& c : cases)
    {
        CImageLayer layer;
        layer.init(0, c.width, c.height, c.originX, c.originY, 0, 0, c.align, 1, 0, nullptr, 8, c.layerScale, 0.0);
        const Geometry g = geometryOf(layer, c.scale);
        EXPECT_EQ(g.w, c.want.w) << c.what;
        EXPECT_EQ(g.h, c.want.h) << c.what;
        EXPECT_EQ(g.ox, c.want.ox) << c.what;
        EXPECT_EQ(g.oy, c.want.oy) << c.what;
        if (c.want.step != 0.0)
        {
            EXPECT_NEAR(g.offsetX, c.want.offsetX, 1e-12) << c.what;
            EXPECT_NEAR(g.offsetY, c.want.offsetY, 1e-12) << c.what;
            EXPECT_NEAR(g.step, c.want.step, 1e-12) << c.what;
        }
    }
}

TEST(LayerScale, CodedLayerIsItsOwnCopy)
{
    const Bytes raw = randomPixels(6 * 4 * 4, 1);
    CImageLayer layer;
    layer.init(0, 6, 4, 0, 0, 0, 0, 0, 4, 0, raw.data(), 32, 1.0, 0.0);
    layer.setPixels(raw.data(), 32);
    for (double s : {1.0, 0.5, 2.0, 3.25})
        EXPECT_EQ(layer.getScaled(s), &layer);
    EXPECT_EQ(layer.scaledCopies.count(), 0);
}

TEST(LayerScale, CopyAtTheLayersOwnScale)
{
    for (int32_t format : {1, 2, 4})
    {
        const int32_t w = 11, h = 9;
        const Bytes raw = randomPixels(size_t(w) * h * format, uint32_t(format));
        for (int32_t tone : {40, -1})
        {
            CImageLayer layer;
            makeRaw(layer, w, h, format, raw, 1.25, tone, -3, 4);
            CImageLayer* copy = layer.getScaled(1.25);
            ASSERT_NE(copy, nullptr);
            ASSERT_NE(copy, &layer);
            EXPECT_EQ(copy->width, w);
            EXPECT_EQ(copy->height, h);
            EXPECT_EQ(copy->originX, -3);
            EXPECT_EQ(copy->originY, 4);
            EXPECT_EQ(copy->extraWidth, 0);
            EXPECT_EQ(copy->extraHeight, 0);
            EXPECT_EQ(copy->advance, 0.0);
            EXPECT_EQ(copy->colorSlot, 3);
            EXPECT_EQ(copy->format, format);
            EXPECT_EQ(copy->scale, 1.25);
            EXPECT_EQ(copy->inverseScale, 0.8);
            EXPECT_EQ(copy->encoded, 1);
            EXPECT_EQ(layerBlock(*copy), coded(raw.data(), w, h, format));
            EXPECT_EQ(copy->meanTone, tone >= 0 ? tone : CImageLayer::computeMeanTone(raw.data(), w, h, format * 8));
            EXPECT_EQ(copy->getScaled(1.25), copy);
            EXPECT_EQ(layer.getScaled(1.25), copy);
            EXPECT_EQ(layer.scaledCopies.count(), 1);
            EXPECT_EQ(layer.encoded, 0);
        }
    }
}

// A copy at another scale codes the resampled pixels of its geometry; its mean tone is the source's, or
// without one the rule on those pixels.
TEST(LayerScale, CopyAtAnotherScale)
{
    for (int32_t format : {1, 2, 4})
        for (double s : {0.5, 1.5, 3.0})
        {
            const int32_t w = 13, h = 10;
            const Bytes raw = randomPixels(size_t(w) * h * format, uint32_t(format * 10));
            CImageLayer layer;
            makeRaw(layer, w, h, format, raw, 1.0, -1, 1, 2);
            layer.alignFlags = 1 | 8;
            const Geometry g = geometryOf(layer, s);

            ulm::SResampleParams params;
            params.stepX = params.stepY = -g.step;
            params.offsetX = g.offsetX;
            params.offsetY = g.offsetY;
            Bytes scaled(size_t(g.w) * g.h * format);
            ulm::CImageResampler context;
            ASSERT_EQ(context.resample(raw.data(), w, h, scaled.data(), g.w, g.h, format, &params), g.h);

            CImageLayer* copy = layer.getScaled(s);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->width, g.w);
            EXPECT_EQ(copy->height, g.h);
            EXPECT_EQ(copy->originX, g.ox);
            EXPECT_EQ(copy->originY, g.oy);
            EXPECT_EQ(copy->alignFlags, 1 | 8);
            EXPECT_EQ(copy->scale, s);
            EXPECT_EQ(layerBlock(*copy), coded(scaled.data(), g.w, g.h, format)) << format << " at " << s;
            EXPECT_EQ(copy->meanTone, CImageLayer::computeMeanTone(scaled.data(), g.w, g.h, format * 8));
            EXPECT_EQ(layer.getScaled(s), copy);

            layer.meanTone = 90;
            CImageLayer* other = layer.getScaled(s * 2);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(other->meanTone, 90);
            EXPECT_EQ(layer.scaledCopies.count(), 2);
        }
}

TEST(LayerScale, LentPixelsAndEmptyLayers)
{
    const Bytes lent = randomPixels(5 * 4 * 2, 9);
    CImageLayer layer;
    layer.init(0, 5, 4, 0, 0, 0, 0, 0, 2, 10, nullptr, 16, 1.0, 0.0);
    layer.externalPixels = lent.data();
    CImageLayer* copy = layer.getScaled(1.0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(layerBlock(*copy), coded(lent.data(), 5, 4, 2));
    EXPECT_EQ(layer.externalPixels, lent.data());

    // No pixels at all: the copy is transparent, never read from nowhere.
    for (auto [w, h] : {std::pair{0, 0}, {0, 3}, {4, 0}})
    {
        CImageLayer empty;
        empty.init(0, w, h, 0, 0, 0, 0, 0, 4, 10, nullptr, 32, 1.0, 0.0);
        for (double s : {1.0, 2.0})
        {
            CImageLayer* c = empty.getScaled(s);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->encoded, 1);
            EXPECT_EQ(ulm::CImageLayerData::checkCodedBlock(c->pixels.data(), c->pixels.size(), c->width, c->height,
                                                           4),
                      nullptr);
        }
    }
}

TEST(LayerScale, ScalesThatAreNotFiniteAndPositiveGiveNothing)
{
    const Bytes raw = randomPixels(4 * 4, 2);
    CImageLayer layer;
    makeRaw(layer, 4, 4, 1, raw);
    for (double s : {0.0, -1.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(layer.getScaled(s), nullptr) << s;
    EXPECT_EQ(layer.scaledCopies.count(), 0);
}

// Copies go with their layer (the sanitizer build shows a leak otherwise); more copies than the inline room
// move the cache to a block.
TEST(LayerScale, DeletingALayerFreesItsCopies)
{
    const Bytes raw = randomPixels(7 * 5 * 4, 4);
    auto* layer = new CImageLayer;
    makeRaw(*layer, 7, 5, 4, raw);
    for (int i = 1; i <= 10; ++i)
        ASSERT_NE(layer->getScaled(0.25 * i), nullptr);
    EXPECT_EQ(layer->scaledCopies.count(), 10);
    EXPECT_FALSE(layer->scaledCopies.isInline());
    delete layer;
}

// The pool of contexts may be torn down and built again (a module unloaded and loaded): requests keep working,
// and copies made before stay with their layers.
TEST(LayerScale, RequestsServeAcrossATeardownOfThePool)
{
    const Bytes raw = randomPixels(6 * 4 * 2, 31);
    CImageLayer layer;
    makeRaw(layer, 6, 4, 2, raw);
    CImageLayer* before = layer.getScaled(2.0);
    ASSERT_NE(before, nullptr);
    CImageLayer::releaseScaleCache();
    EXPECT_EQ(layer.getScaled(2.0), before);
    CImageLayer* after = layer.getScaled(1.5); // the pool is built again on first use
    ASSERT_NE(after, nullptr);
    CImageLayer::buildScaleCache();
    EXPECT_EQ(layer.getScaled(1.5), after);
    EXPECT_EQ(layer.scaledCopies.count(), 2);
}

// No request makes a copy wider or taller than 32767 pixels, whatever the scales: it is refused, nothing is
// stored, and the next request is refused the same way.
TEST(LayerScale, CopiesBeyondTheLargestSideAreRefused)
{
    const struct
    {
        int32_t w, h;
        double layerScale, request;
        bool made;
    } cases[] = {
        {1, 1, 0.25, 10000.0, false}, // 40000 x 40000
        {3000, 1, 0.25, 4.0, false},  // 48000 x 16
        {1, 2100, 0.25, 4.0, false},  // 16 x 33600
        {1, 1, 1.0, 1e300, false},
        {2047, 1, 0.25, 4.0, true}, // 32752 x 16
    };
    for (const auto& c : cases)
    {
        const Bytes raw = randomPixels(size_t(c.w) * size_t(c.h), 5);
        CImageLayer layer;
        makeRaw(layer, c.w, c.h, 1, raw, c.layerScale);
        for (int pass = 0; pass < 2; ++pass)
        {
            CImageLayer* copy = layer.getScaled(c.request);
            EXPECT_EQ(copy != nullptr, c.made) << c.w << " x " << c.h << " at " << c.request;
            if (copy)
            {
                EXPECT_LE(copy->width, CImageLayer::kMaxScaledSide);
                EXPECT_LE(copy->height, CImageLayer::kMaxScaledSide);
            }
        }
        EXPECT_EQ(layer.scaledCopies.count(), c.made ? 1 : 0);
    }
}

// 8 threads ask for 20 layers at 3 scales at once: each layer ends with exactly one copy per scale, and every
// thread holds that copy.
TEST(LayerScale, ConcurrentRequestsKeepOneCopyPerScale)
{
    constexpr int kThreads = 8, kLayers = 20;
    const double scales[3] = {1.0, 1.5, 2.0};
    std::vector<std::unique_ptr<CImageLayer>> layers;
    std::vector<Bytes> pixels;
    for (int i = 0; i < kLayers; ++i)
    {
        pixels.push_back(randomPixels(9 * 8 * 4, uint32_t(i)));
        layers.push_back(std::make_unique<CImageLayer>());
        makeRaw(*layers.back(), 9, 8, 4, pixels.back());
    }
    std::vector<std::vector<CImageLayer*>> got(kThreads, std::vector<CImageLayer*>(kLayers * 3));
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread walks the requests from its own starting point.
            for (int k = 0; k < kLayers * 3; ++k)
            {
                const int i = (k + t * 7) % (kLayers * 3);
                got[t][i] = layers[i / 3]->getScaled(scales[i % 3]);
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < kLayers * 3; ++i)
    {
        const CImageLayer& layer = *layers[i / 3];
        ASSERT_EQ(layer.scaledCopies.count(), 3);
        CImageLayer* kept = nullptr;
        for (CImageLayer* copy : layer.scaledCopies)
            if (copy->scale == scales[i % 3])
                kept = copy;
        ASSERT_NE(kept, nullptr);
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(got[t][i], kept) << "layer " << i / 3 << " scale " << scales[i % 3] << " thread " << t;
    }
}

// Glyphs stored at scale 2 and drawn at 1: pen positions one stored pixel apart must move the ink by half a pixel
// each, whether the stored origin is odd or even. A copy that starts at its origin rounded down cuts off the
// filter's left edge and moves even origins right and odd ones left (steps of 0.05 and 0.95 pixels).
TEST(LayerScale, GlyphCopiesKeepSubPixelPlaces)
{
    const Bytes stem = {255, 0, 255, 0, 255, 0, 255, 0}; // a one-pixel stem, 2 x 4 at scale 2
    ulm::CColor white;
    white.setLinear(255, 255, 255);
    double previous = 0.0;
    for (int32_t originX = -3; originX <= 5; ++originX)
    {
        CImageLayer glyph;
        makeRaw(glyph, 2, 4, 1, stem, 2.0, 0, originX, -4);
        glyph.keepSubPixelPlace = true;
        CImageLayer* copy = glyph.getScaled(1.0);
        ASSERT_NE(copy, nullptr);
        ulm::CLinearBitmap s;
        ASSERT_EQ(s.setSize(16, 8, true), nullptr);
        ulm::SLayerDrawRecord record;
        ulm::CRaster::prepareImage(record, *copy, white, true, 1.0);
        ulm::CRaster::drawLayer(s, record, 6, 6, {0, 0, 16, 8});
        double ink = 0.0, moment = 0.0;
        for (int32_t x = 0; x < 16; ++x)
        {
            const double v = double(s.row(4)[x] & 0xFF);
            ink += v;
            moment += v * (x + 0.5);
        }
        ASSERT_GT(ink, 0.0) << originX;
        const double centre = moment / ink;
        // The stem's centre in view units: the draw position plus (origin + 0.5) / 2.
        EXPECT_NEAR(centre, 6.0 + (originX + 0.5) / 2.0, 0.1) << originX;
        if (originX > -3)
        {
            EXPECT_NEAR(centre - previous, 0.5, 0.1) << originX;
        }
        previous = centre;
    }
    // Upscaled copies and frame pieces keep the exact geometry.
    CImageLayer piece;
    makeRaw(piece, 2, 4, 1, stem, 2.0, 0, 1, 0);
    const Geometry g = geometryOf(piece, 1.0);
    piece.keepSubPixelPlace = true;
    const Geometry glyph = geometryOf(piece, 1.0);
    EXPECT_EQ(glyph.w, g.w + 2);
    EXPECT_EQ(glyph.ox, g.ox - 1);
    EXPECT_EQ(glyph.h, g.h);
    EXPECT_EQ(geometryOf(piece, 4.0).w, 4);
}

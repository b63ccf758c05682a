// The preparation of image layers before a paint: records filled at once or after the frame's resampling, one
// resampling per layer and scale, groups per scale, the work estimate and the pool of records.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CDrawRecordPool.h"
#include "window_paint_support.h"

using namespace ulm;

namespace {

// A raw coverage layer of width x height at a native scale.
std::unique_ptr<CImageLayer> rawLayer(int32_t width, int32_t height, double scale = 1.0, int32_t originX = 0)
{
    std::vector<uint8_t> raw(size_t(width) * size_t(height), 200);
    auto layer = std::make_unique<CImageLayer>();
    layer->init(0, width, height, originX, 0, 0, 0, 0, 1, -1, raw.data(), 8, scale, 0.0);
    layer->pixels.setSize(uint32_t(raw.size()));
    std::copy(raw.begin(), raw.end(), layer->pixels.data());
    return layer;
}

struct Prepare : ::testing::Test
{
    CDrawRecordPool pool;
    CColor white;
    Prepare() { white.setLinear(255, 255, 255); }

    SLayerDrawRecord* queue(CImageLayer& layer, double scale)
    {
        SLayerDrawRecord* record = pool.take();
        pool.queueLayerRender(*record, layer, white, false, 1.0, scale);
        return record;
    }
};

TEST_F(Prepare, TheWorkEstimateSizesTheTasks)
{
    const auto layer = rawLayer(100, 100);
    EXPECT_EQ(CDrawRecordPool::scaledPixels(*layer, 2.0), 40000);
    queue(*layer, 2.0);
    ASSERT_EQ(pool.groupCount(), 1);
    const CDrawRecordPool::SScaleGroup& g = pool.group(0);
    EXPECT_EQ(g.costPixels, 40000);
    EXPECT_EQ(g.costResample, 40000);
    // 14 x 40000 + 35 x 40000 = 1,960,000 units: 2.45 tasks, so 2 with three layers pending and two helpers.
    CDrawRecordPool::SScaleGroup three;
    three.costPixels = g.costPixels;
    three.costResample = g.costResample;
    three.pendingCount = 3;
    EXPECT_EQ(CDrawRecordPool::prepareTasks(three, 2), 2);
    EXPECT_EQ(CDrawRecordPool::prepareTasks(three, 1), 1);
    three.pendingCount = 1;
    EXPECT_EQ(CDrawRecordPool::prepareTasks(three, 8), 0);
    EXPECT_EQ(CDrawRecordPool::prepareTasks(g, 8), 0);

    // At its native scale a layer counts its own pixels and needs no resampling work.
    const auto native = rawLayer(30, 20, 2.0);
    queue(*native, 2.0);
    EXPECT_EQ(pool.group(0).costPixels, 40000 + 600);
    EXPECT_EQ(pool.group(0).costResample, 40000);
    // The copy reaches from the whole pixel at its scaled origin: 10 pixels from origin 1 at 3 cover 3 to 33.
    EXPECT_EQ(CDrawRecordPool::scaledPixels(*rawLayer(10, 1, 1.0, 1), 3.0), 30 * 3);
    pool.prepare(0);
    EXPECT_EQ(pool.group(0).costPixels, 0);
}

TEST_F(Prepare, ThreeRecordsOfOneLayerAtANewScaleShareOneResampling)
{
    const auto layer = rawLayer(16, 16);
    std::vector<SLayerDrawRecord*> records;
    for (int i = 0; i < 3; ++i)
        records.push_back(queue(*layer, 2.0));
    ASSERT_EQ(pool.groupCount(), 1);
    EXPECT_EQ(pool.group(0).pendingCount, 1);
    EXPECT_EQ(pool.group(0).costPixels, 3 * 32 * 32);
    for (const SLayerDrawRecord* r : records)
        EXPECT_EQ(r->a15, 0); // nothing drawn before the preparation
    pool.prepare(0);
    EXPECT_EQ(layer->scaledCopies.count(), 1);
    for (const SLayerDrawRecord* r : records)
    {
        EXPECT_EQ(r->layer, layer->getScaled(2.0));
        EXPECT_EQ(r->width, 32u);
        EXPECT_GT(r->a15, 0);
    }
    EXPECT_EQ(pool.group(0).pendingCount, 0);
    EXPECT_EQ(pool.usedCount(), 0);

    // Known now: the next frame's record is filled at once, and so is a coded layer's.
    SLayerDrawRecord* again = queue(*layer, 2.0);
    EXPECT_EQ(again->layer, layer->getScaled(2.0));
    EXPECT_EQ(pool.group(0).pendingCount, 0);
    CImageLayer coded;
    const uint8_t raw[4] = {255, 255, 255, 255};
    coded.init(0, 2, 2, 0, 0, 0, 0, 0, 1, -1, raw, 8, 1.0, 0.0);
    coded.setPixels(raw, 8);
    SLayerDrawRecord* fixed = queue(coded, 3.0);
    EXPECT_EQ(fixed->layer, &coded);
    EXPECT_EQ(pool.groupCount(), 1); // a coded layer asks for no scale group
}

TEST_F(Prepare, TwoScalesMakeTwoGroupsInTheOrderTheyWereAskedFor)
{
    const auto layer = rawLayer(8, 8);
    SLayerDrawRecord* at2 = queue(*layer, 2.0);
    SLayerDrawRecord* at15 = queue(*layer, 1.5);
    queue(*layer, 2.0);
    ASSERT_EQ(pool.groupCount(), 2);
    EXPECT_EQ(pool.group(0).scale, 2.0);
    EXPECT_EQ(pool.group(1).scale, 1.5);
    pool.prepare(4);
    EXPECT_EQ(at2->layer, layer->getScaled(2.0));
    EXPECT_EQ(at15->layer, layer->getScaled(1.5));
    EXPECT_EQ(at2->width, 16u);
    EXPECT_EQ(at15->width, 12u);
    EXPECT_EQ(layer->scaledCopies.count(), 2);
}

TEST_F(Prepare, ThreeThousandImagesGrowThePoolOnceAndTheNextFrameReusesIt)
{
    const auto layer = rawLayer(4, 4);
    for (int frame = 0; frame < 2; ++frame)
    {
        for (int i = 0; i < 3000; ++i)
            ASSERT_NE(queue(*layer, 2.0), nullptr);
        EXPECT_EQ(pool.usedCount(), 3000);
        pool.prepare(0);
        EXPECT_EQ(pool.blockCount(), 2) << frame;
        EXPECT_EQ(pool.freeCount(), 4096);
    }
}

TEST_F(Prepare, ALayerThatCannotBeHadAtTheScaleDrawsNothing)
{
    const auto layer = rawLayer(4, 4);
    SLayerDrawRecord* bad = queue(*layer, 0.0);
    SLayerDrawRecord* huge = queue(*layer, 1e9); // a copy beyond the largest side is refused
    pool.prepare(0);
    EXPECT_EQ(bad->a15, 0);
    EXPECT_EQ(huge->a15, 0);
}

// Forty layers at a new scale, prepared with the caller and three helper threads.
TEST_F(Prepare, ManyLayersArePreparedOnHelperThreads)
{
    std::vector<std::unique_ptr<CImageLayer>> layers;
    std::vector<std::pair<CImageLayer*, SLayerDrawRecord*>> records;
    for (int i = 0; i < 40; ++i)
    {
        layers.push_back(rawLayer(60 + i, 60));
        for (int k = 0; k < 3; ++k)
            records.emplace_back(layers.back().get(), queue(*layers.back(), 2.5));
    }
    ASSERT_EQ(CDrawRecordPool::prepareTasks(pool.group(0), 3), 3);
    pool.prepare(3);
    EXPECT_EQ(pool.group(0).pendingCount, 0);
    for (const auto& [layer, record] : records)
    {
        EXPECT_EQ(layer->scaledCopies.count(), 1);
        EXPECT_EQ(record->layer, layer->getScaled(2.5));
        EXPECT_GT(record->a15, 0);
    }
}

} // namespace

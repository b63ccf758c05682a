#include <cstring>

#include <gtest/gtest.h>

#include "Platform/WindowPresent.h"
#include "UI/CLinearBitmapDC.h"
#include "gfx_test_support.h"

using ulm::CIntRect;
using ulm::CLinearBitmap;
using ulm::CLinearBitmapDC;
using ulm::platform::RecordingPresentTarget;
using Step = RecordingPresentTarget::Step;

TEST(Surface, SetSizeKeepsReplacesAndEmpties)
{
    CLinearBitmap s;
    EXPECT_EQ(s.pixels(), nullptr);
    ASSERT_EQ(s.setSize(3, 2, true), nullptr);
    EXPECT_EQ(s.width(), 3);
    EXPECT_EQ(s.height(), 2);
    EXPECT_EQ(s.stride(), 12);
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(s.pixels()[i], 0);
    s.row(1)[2] = 0x12345678;
    uint8_t* before = s.pixels();
    // The same size does nothing, not even the asked-for clear.
    ASSERT_EQ(s.setSize(3, 2, true), nullptr);
    EXPECT_EQ(s.pixels(), before);
    EXPECT_EQ(s.row(1)[2], 0x12345678u);

    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}})
    {
        ASSERT_EQ(s.setSize(3, 2, false), nullptr);
        ASSERT_EQ(s.setSize(w, h, true), nullptr);
        EXPECT_EQ(s.pixels(), nullptr);
        EXPECT_EQ(s.width(), 0);
        EXPECT_EQ(s.height(), 0);
        EXPECT_EQ(s.stride(), 0);
    }
}

TEST(Surface, SizesOutOfRangeFailAndLeaveItEmpty)
{
    CLinearBitmap s;
    for (auto [w, h] : {std::pair{-1, 4}, std::pair{4, -1}, std::pair{0, -5}, std::pair{-5, 0},
                        std::pair{32768, 16384}, std::pair{INT32_MAX, 2}})
    {
        ASSERT_EQ(s.setSize(4, 4, false), nullptr);
        ulm_test::expectError(s.setSize(w, h, true));
        EXPECT_EQ(s.pixels(), nullptr);
        EXPECT_EQ(s.width(), 0);
        EXPECT_EQ(s.height(), 0);
    }
    // The largest size that fits is still accepted in principle: 4 x w x h just below 2^31.
    ASSERT_EQ(s.setSize(1, 1, false), nullptr);
}

TEST(Surface, CoverageBufferAndRowColoursLiveWithTheSurface)
{
    CLinearBitmap s;
    auto* cover = new ulm::CCoverageBuffer;
    ASSERT_EQ(cover->init(10, 4), nullptr);
    EXPECT_EQ(cover->pitch(), 50);
    EXPECT_EQ(cover->size(), 36u * 50u);
    EXPECT_NE(cover->buffer(), nullptr);
    ASSERT_EQ(cover->init(0, 0), nullptr); // re-made empty
    EXPECT_EQ(cover->buffer(), nullptr);
    EXPECT_EQ(cover->size(), 0u);
    ulm_test::expectError(cover->init(-1, 3));
    EXPECT_EQ(cover->buffer(), nullptr);
    ASSERT_EQ(cover->init(3, 1), nullptr);
    s.setCoverageBuffer(cover); // the surface owns and frees it
    s.rowColors().setSize(100); // beyond the inline room; freed with the surface
    EXPECT_EQ(s.rowColors().count(), 100);
}

TEST(SurfaceDC, NewPixelsStartCleared)
{
    CLinearBitmapDC dc;
    EXPECT_EQ(dc.pixelScale(), 1.0);
    EXPECT_EQ(dc.grain(), 1);
    ASSERT_EQ(dc.setSize(4, 3, false), nullptr);
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(dc.pixels()[i], 0);
    dc.row(0)[0] = 7;
    ASSERT_EQ(dc.setSize(4, 3, true), nullptr);
    EXPECT_EQ(dc.row(0)[0], 7u);
    dc.release();
    EXPECT_EQ(dc.pixels(), nullptr);
    EXPECT_EQ(dc.width(), 0);
    ASSERT_EQ(dc.setSize(2, 2, false), nullptr);
}

TEST(SurfaceDC, DrawGeometryClipsWidensAndMaps)
{
    // Grain 2: (3, 3, 2, 2) widens to left 2, right 6, top 2, bottom 6.
    auto d = CLinearBitmapDC::drawGeometry({0, 0, 240, 144}, 2, 1.0, {3, 3, 2, 2}, 144);
    ASSERT_TRUE(d.draws);
    EXPECT_EQ(d.left, 2);
    EXPECT_EQ(d.right, 6);
    EXPECT_EQ(d.top, 2);
    EXPECT_EQ(d.bottom, 6);
    EXPECT_EQ(d.source, (CIntRect{2, 138, 4, 4}));
    EXPECT_TRUE(d.atPoint);
    EXPECT_EQ(d.destination.x, 2);
    EXPECT_EQ(d.destination.y, 138);

    // Scale 2: (10, 20)-(30, 40) on a view 300 high lands at (5, 280), 10 x 10.
    d = CLinearBitmapDC::drawGeometry({0, 0, 100, 100}, 2, 2.0, {10, 20, 20, 20}, 300);
    ASSERT_TRUE(d.draws);
    EXPECT_FALSE(d.atPoint);
    EXPECT_EQ(d.destination, (CIntRect{5, 280, 10, 10}));

    // Clipped to the area; a rectangle that misses it, or touches only its edge, draws nothing.
    d = CLinearBitmapDC::drawGeometry({50, 40, 20, 10}, 1, 1.0, {0, 0, 60, 45}, 0);
    ASSERT_TRUE(d.draws);
    EXPECT_EQ(d.source, (CIntRect{0, 5, 10, 5}));
    EXPECT_FALSE(CLinearBitmapDC::drawGeometry({50, 40, 20, 10}, 1, 1.0, {0, 0, 50, 100}, 0).draws);
    EXPECT_FALSE(CLinearBitmapDC::drawGeometry({50, 40, 20, 10}, 1, 1.0, {80, 40, 5, 5}, 0).draws);
    EXPECT_FALSE(CLinearBitmapDC::drawGeometry({0, 0, 10, 10}, 1, 1.0, {2, 2, 0, 5}, 0).draws);
    // Grain 0 counts as 1; negative coordinates widen downwards.
    d = CLinearBitmapDC::drawGeometry({-8, -8, 16, 16}, 4, 1.0, {-3, -3, 2, 2}, 0);
    EXPECT_EQ(d.left, -4);
    EXPECT_EQ(d.right, 0);
    EXPECT_EQ(CLinearBitmapDC::drawGeometry({0, 0, 10, 10}, 0, 1.0, {3, 3, 1, 1}, 0).left, 3);
}

TEST(SurfaceDC, DrawToContextPresentsTheWidenedRows)
{
    CLinearBitmapDC dc;
    ASSERT_EQ(dc.setSize(240, 144, false), nullptr);
    for (int32_t y = 0; y < 144; ++y)
        for (int32_t x = 0; x < 240; ++x)
            dc.row(y)[x] = uint32_t(y << 16 | x);
    dc.setGrain(2);
    dc.setArea({0, 0, 240, 144});
    RecordingPresentTarget window;
    EXPECT_EQ(dc.drawToContext(&window, {3, 3, 2, 2}), dc.pixels());
    ASSERT_EQ(window.calls.size(), 3u);
    EXPECT_EQ(window.calls[0].step, Step::Begin);
    EXPECT_EQ(window.calls[2].step, Step::End);
    const auto& rows = window.calls[1];
    EXPECT_EQ(rows.step, Step::Rows);
    EXPECT_EQ(rows.area, (CIntRect{0, 0, 240, 144}));
    EXPECT_EQ(rows.clip, (CIntRect{2, 2, 4, 4}));
    EXPECT_EQ(rows.firstRow, 2); // rows 2..5 of memory, top first
    EXPECT_EQ(rows.firstByte, 8);
    ASSERT_EQ(rows.pixels.size(), 64u);
    uint32_t first, last;
    std::memcpy(&first, rows.pixels.data(), 4);
    std::memcpy(&last, rows.pixels.data() + 60, 4);
    EXPECT_EQ(first, uint32_t(2 << 16 | 2));
    EXPECT_EQ(last, uint32_t(5 << 16 | 5));

    // A surface placed in the window: window pixels map 1:1 to its rows.
    dc.setArea({100, 50, 240, 144});
    window.calls.clear();
    dc.drawToContext(&window, {0, 0, 101, 52});
    ASSERT_EQ(window.calls.size(), 3u);
    EXPECT_EQ(window.calls[1].clip, (CIntRect{100, 50, 2, 2}));
    EXPECT_EQ(window.calls[1].firstRow, 0);

    // Missing the area, no window or no pixels: nothing is presented.
    window.calls.clear();
    dc.drawToContext(&window, {0, 0, 50, 50});
    dc.drawToContext(nullptr, {100, 50, 10, 10});
    CLinearBitmapDC empty;
    empty.setArea({0, 0, 10, 10});
    EXPECT_EQ(empty.drawToContext(&window, {0, 0, 10, 10}), nullptr);
    EXPECT_TRUE(window.calls.empty());
}

TEST(SurfaceDC, WideningNeverReachesPastTheSurface)
{
    // An area off the grain: widening would start a pixel left of the surface.
    CLinearBitmapDC dc;
    ASSERT_EQ(dc.setSize(9, 9, false), nullptr);
    dc.setGrain(2);
    dc.setArea({1, 1, 9, 9});
    RecordingPresentTarget window;
    dc.drawToContext(&window, {1, 1, 9, 9});
    ASSERT_EQ(window.calls.size(), 3u);
    EXPECT_EQ(window.calls[1].clip, (CIntRect{1, 1, 9, 9}));
}

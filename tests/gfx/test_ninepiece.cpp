// Nine-piece frames: the pieces the image-set builder cuts from a panel go back together into the panel, and
// the product's faces stretch to any height without a step between neighbouring rows.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "Sets.h"
#include "core/object_test_support.h"
#include "gfx/frame_assembly.h"
#include "gfx/gfx_test_support.h"
#include "gfx/product_resources_support.h"

using gfxtest::NinePiece;
using objtest::errorText;

namespace
{

using ulm_test::kBlack;

// Ramp entry t is (t, t, t): a drawn tone reads back as the red byte.
ulm::CColor grey()
{
    ulm::CColor c;
    c.setLinear(255, 255, 255);
    return c;
}

int32_t toneAt(const ulm::CLinearBitmap& s, int32_t x, int32_t y)
{
    return int32_t(s.row(y)[x] & 0xFF);
}

// A panel whose tone is a(x) + b(y), both constant between the corners and different in every corner.
constexpr int32_t kPanelW = 40, kPanelH = 36, kCorner = 10;

int32_t toneA(int32_t x)
{
    return x < kCorner ? 4 * x : x >= kPanelW - kCorner ? 100 + 3 * (x - (kPanelW - kCorner)) : 60;
}

int32_t toneB(int32_t y)
{
    return y < kCorner ? 2 * y : y >= kPanelH - kCorner ? 70 + 4 * (y - (kPanelH - kCorner)) : 30;
}

// A pixel of a frame w wide maps to the panel column it repeats.
int32_t panelColumn(int32_t x, int32_t w)
{
    return x < kCorner ? x : x >= w - kCorner ? x - (w - kPanelW) : kPanelW / 2;
}

int32_t panelRow(int32_t y, int32_t h)
{
    return y < kCorner ? y : y >= h - kCorner ? y - (h - kPanelH) : kPanelH / 2;
}

} // namespace

TEST(NinePiece, ReassembledFrameGivesBackItsPanel)
{
    isb::Picture panel(kPanelW, kPanelH);
    panel.shade([](float, float) { return 1.f; }, [](float px, float py)
                { return isb::Paint::tone(float(toneA(int32_t(px)) + toneB(int32_t(py)))); });
    ulm::CImageSet set;
    isb::SetBuilder builder(set);
    isb::addNinePiece(builder, kPanelW, kPanelH, kCorner, panel);
    ASSERT_EQ(set.getImageCount(), 9);

    const NinePiece frame{set, 0, isb::kScale};
    const ulm::CColor colour = grey();
    for (const auto& [w, h] : {std::pair{kPanelW, kPanelH}, std::pair{kPanelW + 14, kPanelH + 9},
                               std::pair{2 * kCorner, 2 * kCorner + 1}})
    {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        ulm::CLinearBitmap s;
        ulm_test::fillSolid(s, w, h, kBlack);
        ASSERT_TRUE(frame.draw(s, 0, 0, w, h, colour));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(toneAt(s, x, y), toneA(panelColumn(x, w)) + toneB(panelRow(y, h))) << x << "," << y;
    }
}

using ProductNinePieces = restest::ProductResources;

// Between neighbouring rows of a frame's middle column no step may be larger than the steps the face's own
// top and bottom rows take (plus one tone of resampling): a face whose gradient runs across its middle rows
// shows a band where the frame repeats the middle and fills the centre flat.
TEST_F(ProductNinePieces, FacesStretchWithoutBands)
{
    const ulm::CColor colour = grey();
    for (const gfxtest::NinePieceSet& entry : gfxtest::ninePieceSets())
    {
        ulm::CImageSet set;
        ulm::CError* e = set.load(ulm::CString(restest::setResource(entry.name).c_str()));
        ASSERT_EQ(e, nullptr) << entry.name << ": " << errorText(e);
        for (const int32_t first : entry.frames)
            for (const double scale : {2.0, 1.0})
            {
                const NinePiece frame{set, first, scale};
                const int32_t top = frame.height(6), bottom = frame.height(4);
                const int32_t w = frame.width(6) + frame.width(7) + 16;
                for (const int32_t h : {top + bottom + 3, 3 * (top + bottom), 7 * (top + bottom) + 1})
                {
                    SCOPED_TRACE(testing::Message() << entry.name << " frame " << first << " at " << scale
                                                    << ", " << w << " x " << h);
                    ulm::CLinearBitmap s;
                    ulm_test::fillSolid(s, w, h, kBlack);
                    ASSERT_TRUE(frame.draw(s, 0, 0, w, h, colour));
                    const int32_t x = w / 2;
                    const auto step = [&](int32_t y)
                    { return std::abs(toneAt(s, x, y + 1) - toneAt(s, x, y)); };
                    // The rim's rows aside, the steps within the top and bottom pieces are the face's own.
                    const int32_t rim = 3;
                    int32_t own = 0;
                    for (int32_t y = rim; y + 1 < top; ++y)
                        own = std::max(own, step(y));
                    for (int32_t y = h - bottom; y + 1 < h - rim; ++y)
                        own = std::max(own, step(y));
                    for (int32_t y = rim; y + 1 < h - rim; ++y)
                        ASSERT_LE(step(y), own + 1) << "rows " << y << " and " << y + 1 << " of " << h;
                }
            }
    }
}

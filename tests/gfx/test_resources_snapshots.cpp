// Offscreen snapshots of the product's fonts and image sets at window scales 1 and 2, drawn the way views draw
// them (a scaled copy per window scale, then the rasteriser): every layer of every image, and every nine-piece
// frame assembled at several sizes and with its corners only, written as PNG files into the build folder for
// review. The text lines are checked where a fault would show: "H" on the baseline, "i" narrower than "m".
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Other/CColor.h"
#include "Other/CFont.h"
#include "Platform/PngWriter.h"
#include "UI/CLinearBitmap.h"
#include "UI/CRaster.h"
#include "core/object_test_support.h"
#include "gfx/frame_assembly.h"
#include "gfx/product_resources_support.h"

using namespace restest;
using objtest::errorText;
using ulm::CImageLayer;
using ulm::CRaster;

namespace {

using ProductSnapshots = ProductResources;

const std::filesystem::path kSnapshots = ULM_TEST_SNAPSHOT_DIR;

void fill(ulm::CLinearBitmap& s, int32_t w, int32_t h, uint32_t value)
{
    ASSERT_EQ(s.setSize(w, h, false), nullptr);
    for (int32_t y = 0; y < h; ++y)
        std::fill(s.row(y), s.row(y) + w, value);
}

// Draws every layer of image at the window scale with its image origin at (x, y); the copy of the first layer,
// or null when the image has no layer or a copy could not be made.
const CImageLayer* draw(ulm::CLinearBitmap& s, const ulm::CImage* image, double scale, int32_t x, int32_t y,
                        const ulm::CColor& colour)
{
    if (!image || image->layers.isEmpty())
        return nullptr;
    const CImageLayer* first = nullptr;
    for (CImageLayer* layer : image->layers)
    {
        const CImageLayer* copy = layer->getScaled(scale);
        if (!copy)
            return nullptr;
        first = first ? first : copy;
        ulm::SLayerDrawRecord record;
        CRaster::prepareImage(record, *copy, colour, false, 1.0);
        CRaster::drawLayer(s, record, x, y, {0, 0, s.width(), s.height()});
    }
    return first;
}

// The nine-piece frames of a set, if it has any.
const std::vector<int32_t>* frameStarts(const std::string& name)
{
    for (const gfxtest::NinePieceSet& entry : gfxtest::ninePieceSets())
        if (name == entry.name)
            return &entry.frames;
    return nullptr;
}

void save(const ulm::CLinearBitmap& s, const std::string& name)
{
    std::filesystem::create_directories(kSnapshots);
    EXPECT_EQ(ulm::platform::writePng((kSnapshots / name).c_str(), s.pixels(), s.width(), s.height(), s.stride()),
              0)
        << name;
}

} // namespace

TEST_F(ProductSnapshots, TextLineOfEachFont)
{
    const std::string text = "Hamburgefonstiv H\xC4q\xF6\xFC\xDF 0123 \xA4 \xA9";
    ulm::CColor ink;
    ink.setLinear(20, 20, 40);
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        const int32_t lineHeight = int32_t(std::ceil(24 * scale));
        ulm::CLinearBitmap s;
        fill(s, int32_t(420 * scale), lineHeight * int32_t(fontFiles().size()) + 8, 0xFFFFFFFFu);
        int32_t baseline = int32_t(std::ceil(18 * scale));
        for (const std::string& file : fontFiles())
        {
            SCOPED_TRACE(file);
            ulm::CFont font;
            ulm::CError* e = font.load(ulm::CString(fontResource(file).c_str()));
            ASSERT_EQ(e, nullptr) << errorText(e);
            double pen = 4;
            for (const char ch : text)
            {
                const auto c = int32_t(uint8_t(ch));
                const ulm::CImage* image = font.getImage(c);
                if (!image || image->layers.isEmpty())
                    image = font.getImage(164);
                const CImageLayer& glyph = *image->layers[0];
                const CImageLayer* copy = draw(s, image, scale, int32_t(std::lround(pen)), baseline, ink);
                ASSERT_NE(copy, nullptr) << c;
                if (c == 'H')
                {
                    // The copy's lowest row sits on the row just above the baseline.
                    EXPECT_NEAR(copy->originY + copy->height, 0, 1);
                    EXPECT_NEAR(copy->height, font.height * scale, 1.0);
                }
                pen += glyph.advance * scale / glyph.scale;
            }
            const double advanceI = font.getImage('i')->layers[0]->advance;
            const double advanceM = font.getImage('m')->layers[0]->advance;
            EXPECT_LT(advanceI * scale, advanceM * scale);
            baseline += lineHeight;
        }
        save(s, "fonts@" + std::to_string(int(scale)) + "x.png");
    }
}

TEST_F(ProductSnapshots, SheetOfEachSet)
{
    ulm::CColor tint;
    tint.setLinear(235, 225, 200);
    for (const double scale : {1.0, 2.0})
        for (const std::string& name : setFiles())
        {
            SCOPED_TRACE(name);
            ulm::CImageSet set;
            ulm::CError* e = set.load(ulm::CString(setResource(name).c_str()));
            ASSERT_EQ(e, nullptr) << errorText(e);
            // Cells of the largest nominal size at this scale, up to 12 a row.
            int32_t cellW = 1, cellH = 1;
            for (int32_t i = 0; i < set.getImageCount(); ++i)
            {
                const CImageLayer& l = *set.getImage(i)->layers[0];
                cellW = std::max(cellW, int32_t(std::ceil((l.width + l.extraWidth) * scale / l.scale)) + 4);
                cellH = std::max(cellH, int32_t(std::ceil((l.height + l.extraHeight) * scale / l.scale)) + 4);
            }
            const int32_t columns = std::min(set.getImageCount(), 12);
            const int32_t rows = (set.getImageCount() + columns - 1) / columns;
            // Below the pieces, each frame assembled at three sizes and with its corners only.
            const std::vector<int32_t>* frames = frameStarts(name);
            const int32_t frameRow = rows * cellH;
            const int32_t frameH = 5 * cellH, frameW = 4 * cellW;
            const int32_t framesH = frames ? int32_t(frames->size()) * (frameH + 4) : 0;
            ulm::CLinearBitmap s;
            fill(s, std::max(columns * cellW, 4 * (frameW + 4)), frameRow + framesH, CRaster::rgbPixel(70, 74, 82));
            for (size_t f = 0; frames && f < frames->size(); ++f)
            {
                const gfxtest::NinePiece frame{set, (*frames)[f], scale};
                const int32_t y = frameRow + int32_t(f) * (frameH + 4) + 2;
                EXPECT_TRUE(frame.draw(s, 2, y, 2 * cellW, 2 * cellH, tint)) << (*frames)[f];
                EXPECT_TRUE(frame.draw(s, frameW + 6, y, frameW - 4, 3 * cellH, tint)) << (*frames)[f];
                EXPECT_TRUE(frame.draw(s, 2 * frameW + 10, y, frameW - 4, frameH - 4, tint)) << (*frames)[f];
                EXPECT_TRUE(frame.draw(s, 3 * frameW + 14, y, frameW - 4, frameH - 4, tint, true)) << (*frames)[f];
            }
            for (int32_t i = 0; i < set.getImageCount(); ++i)
            {
                // Pictures drawn at a point inside them (the slider's) reach left of and above their origin:
                // the cell holds them from their first pixel.
                const CImageLayer* first = set.getImage(i)->layers[0]->getScaled(scale);
                ASSERT_NE(first, nullptr) << i;
                const int32_t dx = std::max(0, -first->originX), dy = std::max(0, -first->originY);
                const CImageLayer* copy = draw(s, set.getImage(i), scale, (i % columns) * cellW + 2 + dx,
                                               (i / columns) * cellH + 2 + dy, tint);
                ASSERT_NE(copy, nullptr) << i;
                // The copy stays inside the nominal box the cell gives it.
                EXPECT_GE(copy->originX + dx, 0) << i;
                EXPECT_LE(copy->originX + dx + copy->width, cellW) << i;
            }
            save(s, name + "@" + std::to_string(int(scale)) + "x.png");
        }
}

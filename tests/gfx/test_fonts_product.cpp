// The product's ten fonts as embedded: the file's frame and metrics, one raw coverage layer at scale 2 for every
// Latin-1 code point, the stand-in glyph 164, empty spaces that advance, and glyphs that stand on the baseline.
#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "Core/CError.h"
#include "Other/CFont.h"
#include "core/object_test_support.h"
#include "gfx/product_resources_support.h"

using namespace restest;
using objtest::errorText;

namespace {

struct Metrics
{
    double ascent, descent, third, height;
};

const std::map<std::string, Metrics>& expectedMetrics()
{
    static const std::map<std::string, Metrics> m = {
        {"base.fnt", {14.5, 3.25, 3.0, 10.5}},          {"base_b.fnt", {14.5, 3.25, 3.0, 10.5}},
        {"compact.fnt", {13.75, 3.375, 2.375, 10.5}},   {"compact-small.fnt", {9.875, 2.375, 1.75, 7.5}},
        {"small.fnt", {9.875, 2.375, 1.75, 7.5}},       {"micro.fnt", {15.5, 2.25, 2.5, 11.5}},
        {"micro-sm.fnt", {12.375, 3.625, 2.0, 9.0}},    {"micro-sm2.fnt", {10.375, 2.125, 1.625, 8.0}},
        {"micro-sm_b.fnt", {12.375, 3.625, 2.0, 9.0}},
        {"title.fnt", {16.625, 4.75, 3.5, 12.5}},
    };
    return m;
}

bool listed(int32_t c)
{
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF);
}

using ProductFonts = ProductResources;

} // namespace

// Font version 1, set version 1, container id 0, a block whose first byte has 2 in its high nibble, and the
// metrics as the last 32 bytes.
TEST_F(ProductFonts, FileFrameAndMetrics)
{
    for (const std::string& file : fontFiles())
    {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> b = bytes(fontResource(file));
        ASSERT_GT(b.size(), 24u + 32u);
        EXPECT_EQ(u32At(&b[0]), 1u);
        EXPECT_EQ(u32At(&b[4]), 1u);
        EXPECT_EQ(u32At(&b[8]), 0u);
        EXPECT_EQ(b[24] >> 4, 2);
        EXPECT_EQ(b.size(), 4 + 20 + u32At(&b[16]) + 32u);
        double m[4];
        std::memcpy(m, &b[b.size() - 32], 32);
        const Metrics& e = expectedMetrics().at(file);
        EXPECT_EQ(m[0], e.ascent);
        EXPECT_EQ(m[1], e.descent);
        EXPECT_EQ(m[2], e.third);
        EXPECT_EQ(m[3], e.height);
    }
}

TEST_F(ProductFonts, EveryListedCodePointHasOneRawCoverageLayer)
{
    for (const std::string& file : fontFiles())
    {
        SCOPED_TRACE(file);
        ulm::CFont font;
        ulm::CError* e = font.load(ulm::CString(fontResource(file).c_str()));
        ASSERT_EQ(e, nullptr) << errorText(e);
        EXPECT_EQ(font.ascent, expectedMetrics().at(file).ascent);
        ASSERT_GE(font.getImageCount(), 165);
        for (int32_t c = 0; c < font.getImageCount(); ++c)
        {
            const ulm::CImage* image = font.getImage(c);
            if (!listed(c))
            {
                EXPECT_EQ(image, nullptr) << c;
                continue;
            }
            ASSERT_NE(image, nullptr) << c;
            ASSERT_EQ(image->layers.count(), 1) << c;
            const ulm::CImageLayer& l = *image->layers[0];
            EXPECT_EQ(l.format, 1) << c;
            EXPECT_EQ(l.encoded, 0) << c;
            EXPECT_EQ(l.scale, 2.0) << c;
            EXPECT_EQ(l.colorSlot, 0) << c;
            EXPECT_EQ(l.meanTone, 255) << c;
            EXPECT_EQ(l.pixelBlockSize(), uint32_t(l.width * l.height)) << c;
            EXPECT_GT(l.advance, 0.0) << c;
            const bool space = c == 0x20 || c == 0xA0;
            EXPECT_EQ(space, l.width == 0 && l.height == 0) << c;
        }
        // The stand-in for characters outside Latin-1 draws.
        const ulm::CImageLayer& standIn = *font.getImage(164)->layers[0];
        EXPECT_GT(standIn.width, 0);
        EXPECT_GT(standIn.height, 0);
    }
}

// "H" is twice the cap height tall and stands on the baseline; "i" advances less than "m"; descenders go below.
TEST_F(ProductFonts, GlyphsStandOnTheBaseline)
{
    for (const std::string& file : fontFiles())
    {
        SCOPED_TRACE(file);
        ulm::CFont font;
        ulm::CError* e = font.load(ulm::CString(fontResource(file).c_str()));
        ASSERT_EQ(e, nullptr) << errorText(e);
        const ulm::CImageLayer& h = *font.getImage('H')->layers[0];
        EXPECT_NEAR(h.height, 2 * font.height, 1.0);
        EXPECT_EQ(h.originY + h.height, 0);
        EXPECT_GE(h.originX, 0);
        EXPECT_LT(font.getImage('i')->layers[0]->advance, font.getImage('m')->layers[0]->advance);
        const ulm::CImageLayer& p = *font.getImage('p')->layers[0];
        EXPECT_GT(p.originY + p.height, 0);
        EXPECT_LT(p.originY + p.height, h.height);
    }
}

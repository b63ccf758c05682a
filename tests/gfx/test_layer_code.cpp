// The layer encoder against hand-written blocks, the mean tone, the field setters and the block checker.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CError.h"
#include "Other/CImageLayer.h"
#include "core/test_stream_util.h"
#include "gfx_test_support.h"

using ulm::CImageLayer;
using ulm::CImageLayerData;
using Bytes = std::vector<uint8_t>;
using streamtest::concat;

namespace {

// Codes raw rows of width x height pixels in the format from a source of bitsPerPixel.
Bytes encode(int32_t format, int32_t width, int32_t height, int32_t bitsPerPixel, const Bytes& raw)
{
    CImageLayer layer;
    // The mean tone is given as 0 so that init does not compute one. init must come first, because
    // setPixels takes the size and format from the layer.
    layer.init(0, width, height, 0, 0, 0, 0, 0, format, 0, raw.data(), bitsPerPixel, 1.0, 0.0);
    layer.setPixels(raw.data(), bitsPerPixel);
    EXPECT_EQ(layer.encoded, 1);
    EXPECT_EQ(layer.externalPixels, nullptr);
    // The block belongs to the local layer, so it is copied out before the layer goes.
    return Bytes(layer.pixels.data(), layer.pixels.data() + layer.pixels.size());
}

// A block laid out from its rows' runs: the row count, the offsets (0 for an empty row), the runs in row order.
Bytes block(int32_t height, const std::vector<Bytes>& rows)
{
    // The table takes 2 + 4 x height bytes, 10 for two rows. It starts as zeros, so rows missing
    // from the list count as empty: block(2, {}) is two transparent rows.
    Bytes out(2 + 4 * size_t(height), 0);
    // Only the low 16 bits of the height are stored, low byte first.
    out[0] = uint8_t(height);
    out[1] = uint8_t(height >> 8);
    for (size_t r = 0; r < rows.size(); ++r)
    {
        if (rows[r].empty())
            continue;
        // Offsets count from the start of the block, not from the end of the table, so the runs of
        // a one-row block begin at 6.
        const uint32_t offset = uint32_t(out.size());
        for (int i = 0; i < 4; ++i)
            out[2 + 4 * r + i] = uint8_t(offset >> (8 * i));
        out.insert(out.end(), rows[r].begin(), rows[r].end());
    }
    return out;
}

// n copies of a pixel's bytes.
Bytes repeat(const Bytes& pixel, size_t n)
{
    Bytes out;
    for (size_t i = 0; i < n; ++i)
        out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

} // namespace

TEST(LayerCode, BlocksMatchHandWrittenOnes)
{
    struct Case
    {
        const char* name;
        // The format is that of the coded block, while bits describes the source; the two are
        // independent, so a 32-bit source can be coded in format 1, 2 or 4.
        int32_t format, width, height, bits;
        Bytes raw;
        Bytes expected;
    };
    // A run header is length x 8 + type, plus 4 when a second byte follows, low byte first. Types
    // are 0 transparent, 1 partial, 2 opaque with a value per pixel, 3 opaque with one value for
    // the run. Thus 0x13 is a solid run of 2, and 32 partial pixels give 32 x 8 + 4 + 1 = 0x105,
    // stored as 05 01. Thirteen bits of length limit a run to 8191. Alpha below 4 is transparent
    // and 254 or more is opaque.
    const std::vector<Case> cases = {
        {"width 0: the table alone", 2, 0, 3, 16, {}, Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"transparent row of 8191: offset 0", 1, 8191, 1, 8, Bytes(8191, 0), Bytes{1, 0, 0, 0, 0, 0}},
        {"transparent row of 8192: runs of 8191 and 1", 1, 8192, 1, 8, Bytes(8192, 3),
         Bytes{1, 0, 6, 0, 0, 0, 0xFC, 0xFF, 0x08}},
        {"8192 opaque of one tone: solid runs of 8191 and 1", 2, 8192, 1, 16, repeat({7, 255}, 8192),
         Bytes{1, 0, 6, 0, 0, 0, 0xFF, 0xFF, 7, 0x0B, 7}},
        {"run of 31: one-byte header", 1, 31, 1, 8, Bytes(31, 100), block(1, {concat({{0xF9}, Bytes(31, 100)})})},
        {"run of 32: two-byte header", 1, 32, 1, 8, Bytes(32, 100),
         block(1, {concat({{0x05, 0x01}, Bytes(32, 100)})})},
        {"alpha 3, 4, 253, 254", 1, 4, 1, 8, Bytes{3, 4, 253, 254}, block(1, {{0x08, 0x11, 4, 253, 0x0B}})},
        {"format 1: opaque pixels of any colour are one solid run", 1, 2, 1, 32,
         Bytes{10, 20, 30, 255, 40, 50, 60, 254},
         block(1, {{0x13}})},
        {"single opaque pixel: solid run of 1", 4, 1, 1, 32, Bytes{1, 2, 3, 255}, block(1, {{0x0B, 3, 2, 1, 255}})},
        {"format 4 B, G, R, 128 codes R, G, B, 128", 4, 1, 1, 32, Bytes{10, 20, 30, 128},
         block(1, {{0x09, 30, 20, 10, 128}})},
        {"format 4 opaque colours that differ", 4, 2, 1, 32, Bytes{1, 2, 3, 255, 1, 2, 4, 255},
         block(1, {{0x12, 3, 2, 1, 255, 4, 2, 1, 255}})},
        {"format 2: partial tone and alpha, then opaque tones", 2, 3, 1, 16, Bytes{9, 100, 5, 255, 6, 255},
         block(1, {{0x09, 9, 100, 0x12, 5, 6}})},
        {"format 2 from 32 bits takes byte 0 as tone", 2, 2, 1, 32, Bytes{8, 1, 2, 255, 8, 3, 4, 255},
         block(1, {{0x13, 8}})},
        {"24 bits: every pixel opaque", 2, 2, 1, 24, Bytes{5, 0, 0, 6, 0, 0}, block(1, {{0x12, 5, 6}})},
        {"format 4 from 8 bits: missing colour bytes are 0", 4, 1, 1, 8, Bytes{200},
         block(1, {{0x09, 0, 0, 200, 200}})},
        {"rows: solid, transparent, mixed", 1, 2, 3, 8, Bytes{255, 255, 0, 0, 0, 128},
         Bytes{3, 0, 14, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0x13, 0x08, 0x09, 128}},
        {"wide transparent row is split, narrow rows of zeros are not", 1, 8192, 2, 8, Bytes(2 * 8192, 0),
         Bytes{2, 0, 10, 0, 0, 0, 13, 0, 0, 0, 0xFC, 0xFF, 0x08, 0xFC, 0xFF, 0x08}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes got = encode(c.format, c.width, c.height, c.bits, c.raw);
        EXPECT_EQ(got, c.expected);
        // Each block must also satisfy the checker, so encoder and checker are held to the same
        // layout.
        ulm::CError* error = CImageLayerData::checkCodedBlock(got.data(), uint32_t(got.size()), c.width, c.height,
                                                              c.format);
        EXPECT_EQ(error, nullptr);
        // The error returned by the checker is the caller's to release; in a passing case this
        // call receives null.
        ulm::CError::release(error);
    }
}

TEST(LayerCode, RecodingReplacesTheBlockAndDropsLentBytes)
{
    const Bytes lent = block(1, {{0x0B}});
    CImageLayer layer;
    layer.init(0, 70, 2, 0, 0, 0, 0, 0, 1, 0, nullptr, 8, 1.0, 0.0);
    // Only the pointer is lent: the bytes stay with the local vector, which outlives the layer's
    // use of them.
    layer.externalPixels = lent.data();
    // The source is a temporary that dies at the end of this statement, so the coded block must
    // not refer to it afterwards.
    layer.setPixels(Bytes(140, 255).data(), 8);
    EXPECT_EQ(layer.externalPixels, nullptr);
    // 70 x 8 + 4 + 3 = 0x237 per row.
    EXPECT_EQ(Bytes(layer.pixels.data(), layer.pixels.data() + layer.pixels.size()),
              (Bytes{2, 0, 10, 0, 0, 0, 12, 0, 0, 0, 0x37, 0x02, 0x37, 0x02}));
    // A smaller layer after a larger one: the old block goes.
    layer.init(0, 1, 1, 0, 0, 0, 0, 0, 1, 0, nullptr, 8, 1.0, 0.0);
    // One transparent pixel leaves just the six-byte table with offset 0, so leftovers of the
    // 14-byte block would show.
    layer.setPixels(Bytes{0}.data(), 8);
    EXPECT_EQ(Bytes(layer.pixels.data(), layer.pixels.data() + layer.pixels.size()), block(1, {{}}));
}

TEST(LayerCode, SourcesThatCannotBeCodedLeaveATransparentBlock)
{
    CImageLayer layer;
    layer.init(0, 3, 2, 0, 0, 0, 0, 0, 1, 0, nullptr, 8, 1.0, 0.0);
    // Without a source the block still carries the layer's row count, with each row empty, so it
    // can be read like any other.
    layer.setPixels(nullptr, 8);
    EXPECT_EQ(Bytes(layer.pixels.data(), layer.pixels.data() + layer.pixels.size()), block(2, {}));
    const Bytes raw(6, 255);
    // Here the source is sound and the format is what cannot be coded: 3 is none of 1, 2 and 4.
    layer.init(0, 3, 2, 0, 0, 0, 0, 0, 3, 0, raw.data(), 8, 1.0, 0.0);
    layer.setPixels(raw.data(), 8);
    EXPECT_EQ(Bytes(layer.pixels.data(), layer.pixels.data() + layer.pixels.size()), block(2, {}));
    // The flag is set even though nothing was coded, since the transparent block is itself in
    // coded form.
    EXPECT_EQ(layer.encoded, 1);
    // A negative size codes as empty.
    layer.init(0, -3, 2, 0, 0, 0, 0, 0, 1, 0, raw.data(), 8, 1.0, 0.0);
    layer.setPixels(raw.data(), 8);
    EXPECT_EQ(Bytes(layer.pixels.data(), layer.pixels.data() + layer.pixels.size()), block(2, {}));
}

TEST(LayerCode, MeanTone)
{
    // 3 x 3, 32 bits: byte 0 of columns 1..2, rows 1..2 is 10, 11, 10, 11: 10.5 rounds to 11.
    Bytes px(36, 200);
    const uint8_t sample[4] = {10, 11, 10, 11};
    // i / 2 picks the row and i % 2 the column, each counted from 1: i = 3 is pixel (2, 2), at
    // byte (2 x 3 + 2) x 4 = 32. The other pixels stay at 200, so one of them slipping into the
    // sample would raise the mean.
    for (int i = 0; i < 4; ++i)
        px[size_t(((1 + i / 2) * 3 + 1 + i % 2) * 4)] = sample[i];
    EXPECT_EQ(CImageLayerData::computeMeanTone(px.data(), 3, 3, 32), 11);
    px[size_t((1 * 3 + 1) * 4)] = 9; // 9, 11, 10, 11: 10.25
    EXPECT_EQ(CImageLayerData::computeMeanTone(px.data(), 3, 3, 32), 10);

    // 8 x 8: the 6 x 6 sample from (1, 1) leaves out column 7 and row 7.
    Bytes big(8 * 8 * 4, 0);
    // Column 0 and row 0 are 0, the last column and row are 255 and the inside is 60, so a sample
    // shifted by one pixel either way would miss 60.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            big[size_t((y * 8 + x) * 4)] = uint8_t(x == 7 || y == 7 ? 255 : x == 0 || y == 0 ? 0 : 60);
    EXPECT_EQ(CImageLayerData::computeMeanTone(big.data(), 8, 8, 32), 60);

    // At 32 bits, a layer one pixel wide or high gives 255 whatever its pixels hold.
    EXPECT_EQ(CImageLayerData::computeMeanTone(px.data(), 1, 5, 32), 255);
    EXPECT_EQ(CImageLayerData::computeMeanTone(px.data(), 5, 1, 32), 255);
    // Two pixels of tone and alpha. The result is the first tone, 77, and not the mean of 77 and
    // 3, which would be 40.
    const Bytes tones{77, 255, 3, 255};
    EXPECT_EQ(CImageLayerData::computeMeanTone(tones.data(), 2, 1, 16), 77);
    EXPECT_EQ(CImageLayerData::computeMeanTone(tones.data(), 0, 4, 16), 255);
    EXPECT_EQ(CImageLayerData::computeMeanTone(nullptr, 4, 4, 32), 255);

    // init computes it only when none is given.
    CImageLayer layer;
    // A mean tone of -1 asks init to compute it; px still holds the 9, 11, 10, 11 sample, hence
    // 10.
    layer.init(0, 3, 3, 0, 0, 0, 0, 0, 4, -1, px.data(), 32, 2.0, 0.0);
    EXPECT_EQ(layer.meanTone, 10);
    layer.init(0, 3, 3, 0, 0, 0, 0, 0, 4, 42, px.data(), 32, 2.0, 0.0);
    EXPECT_EQ(layer.meanTone, 42);
    layer.init(0, 2, 1, 0, 0, 0, 0, 0, 2, -1, tones.data(), 16, 2.0, 0.0);
    EXPECT_EQ(layer.meanTone, 77);
}

TEST(LayerCode, InitAndResetFields)
{
    CImageLayer layer;
    const Bytes raw(4, 255);
    // Coding before init sets the encoded flag and leaves a two-byte block, which lets the checks
    // below show that init clears the flag but keeps the block.
    layer.setPixels(raw.data(), 8); // width 0: a block of the table alone
    // The arguments are colour slot, width, height, origin x and y, extra width and height, align
    // flags, format, mean tone, pixels, bits per pixel, scale and advance.
    layer.init(5, 2, 2, -3, 4, 6, 7, 9, 4, 11, raw.data(), 32, 4.0, 12.5);
    EXPECT_EQ(layer.colorSlot, 5);
    EXPECT_EQ(layer.width, 2);
    EXPECT_EQ(layer.height, 2);
    EXPECT_EQ(layer.originX, -3);
    EXPECT_EQ(layer.originY, 4);
    EXPECT_EQ(layer.extraWidth, 6);
    EXPECT_EQ(layer.extraHeight, 7);
    EXPECT_EQ(layer.alignFlags, 9);
    EXPECT_EQ(layer.format, 4);
    EXPECT_EQ(layer.meanTone, 11);
    EXPECT_EQ(layer.scale, 4.0);
    // 1 / 4 is exact in binary, so plain equality will do.
    EXPECT_EQ(layer.inverseScale, 0.25);
    EXPECT_EQ(layer.advance, 12.5);
    EXPECT_EQ(layer.encoded, 0);
    EXPECT_EQ(layer.pixels.size(), 2u) << "init leaves the block alone";

    // Gives the cache one entry and then sets the lent pointer and the flag, so that reset has
    // something to clear or to leave alone.
    layer.scaledCopies.addNew();
    const Bytes lent{1, 2};
    layer.externalPixels = lent.data();
    layer.encoded = 1;
    layer.reset();
    EXPECT_EQ(layer.scale, 1.0);
    EXPECT_EQ(layer.inverseScale, 1.0);
    // The OR of the seven fields is 0 only when each of them is 0.
    EXPECT_EQ(layer.width | layer.height | layer.originX | layer.originY | layer.extraWidth | layer.extraHeight |
                  layer.alignFlags,
              0);
    EXPECT_EQ(layer.meanTone, 128);
    EXPECT_EQ(layer.advance, 0.0);
    EXPECT_EQ(layer.format, 1);
    EXPECT_EQ(layer.encoded, 0);
    EXPECT_EQ(layer.externalPixels, nullptr);
    EXPECT_EQ(layer.pixels.size(), 0u);
    EXPECT_EQ(layer.pixels.data(), nullptr);
    EXPECT_EQ(layer.colorSlot, 5) << "the colour slot is not the data's";
    EXPECT_EQ(layer.scaledCopies.count(), 1) << "nor the cache";
}

TEST(LayerCode, CheckerRefusesDamagedBlocks)
{
    // Width 3, two rows: row 0 partial 2 + solid 1 in format 2, row 1 empty.
    const Bytes good = block(2, {{0x11, 5, 100, 6, 200, 0x0B, 7}, {}});
    // The undamaged block must pass first; otherwise the refusals below would prove nothing.
    ASSERT_EQ(CImageLayerData::checkCodedBlock(good.data(), uint32_t(good.size()), 3, 2, 2), nullptr);
    // Changes one byte in a copy, so the damage of one case does not reach the next.
    auto with = [&good](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    struct Case
    {
        const char* name;
        Bytes bytes;
        int32_t width, height, format;
    };
    // The good block is 17 bytes: the table in 0..9, the partial run at 10..14 and the solid run
    // at 15..16. So 9 is the last offset inside the table and 17 the first past the end. Height
    // 65538 keeps 2 in its low 16 bits and matches the stored row count. The header 0x0C has the
    // bit that asks for a second byte, which is not there. In format 4 the first run would need 8
    // bytes where 6 remain.
    const std::vector<Case> cases = {
        {"format 3", good, 3, 2, 3},
        {"negative height", good, 3, -2, 2},
        {"table cut short", Bytes(good.begin(), good.begin() + 9), 3, 2, 2},
        {"row count", with(0, 3), 3, 2, 2},
        {"height 65538: the row count matches, the table is short", good, 3, 65538, 2},
        {"offset inside the table", with(2, 9), 3, 2, 2},
        {"offset past the end", with(2, 17), 3, 2, 2},
        {"runs short of the width", good, 4, 2, 2},
        {"a run crossing the width", good, 1, 2, 2},
        {"count 0", with(10, 0x01), 3, 2, 2},
        {"run bytes past the end", Bytes(good.begin(), good.end() - 1), 3, 2, 2},
        {"two-byte header at the last byte", concat({Bytes(good.begin(), good.end() - 2), {0x0C}}), 3, 2, 2},
        {"format 4 reads more bytes per pixel", good, 3, 2, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ulm_test::expectError(
            CImageLayerData::checkCodedBlock(c.bytes.data(), uint32_t(c.bytes.size()), c.width, c.height, c.format));
    }
    // A missing block is refused even for a layer of no size, since the two-byte row count is
    // always needed.
    ulm_test::expectError(CImageLayerData::checkCodedBlock(nullptr, 0, 0, 0, 1));
    // Every row empty, and a layer without rows, are sound.
    const Bytes empty = block(3, {});
    EXPECT_EQ(CImageLayerData::checkCodedBlock(empty.data(), uint32_t(empty.size()), 9, 3, 1), nullptr);
    // With no rows the row count is the whole block, and the width of 9 asks for nothing.
    const Bytes none{0, 0};
    EXPECT_EQ(CImageLayerData::checkCodedBlock(none.data(), 2, 9, 0, 4), nullptr);
}

/*
 * Checks the PNG encoder by taking its output apart again, and the file writer by reading back
 * what it stored. A small reader splits the bytes into chunks and verifies their checksums, then
 * zlib unpacks the pixel data for comparison with rows worked out by hand. encodePng reports
 * success as a bool, while writePng returns 0 or a positive errno value.
 */
#include "Platform/PngWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <zlib.h>

using ulm::platform::encodePng;
using ulm::platform::writePng;

namespace {

uint32_t be32(const uint8_t* p)
{
    // PNG stores numbers with the high byte first. The casts come before the shifts because a
    // plain byte promotes to int, where 0x80 << 24 does not fit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Length and CRC are used while splitting and not kept; data.size() gives the length.
struct Chunk
{
    std::string type;
    std::vector<uint8_t> data;
};

// Splits a PNG into chunks, checking the signature and every CRC.
std::vector<Chunk> chunks(const std::vector<uint8_t>& png)
{
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(png.size() >= 8 && std::memcmp(png.data(), sig, 8) == 0);
    std::vector<Chunk> out;
    // A chunk has 12 bytes around its data: length, type and CRC at 4 each. An empty IEND is
    // exactly 12, so the bound still admits it.
    for (size_t pos = 8; pos + 12 <= png.size();)
    {
        const uint32_t n = be32(&png[pos]);
        const uint8_t* typeAndData = &png[pos + 4];
        // The CRC covers type and data but not the length, and is stored right after the data.
        EXPECT_EQ(be32(typeAndData + 4 + n), uint32_t(crc32(0, typeAndData, 4 + n)));
        out.push_back({std::string(reinterpret_cast<const char*>(typeAndData), 4),
                       std::vector<uint8_t>(typeAndData + 4, typeAndData + 4 + n)});
        pos += 12 + n;
    }
    return out;
}

} // namespace

TEST(PngWriter, EncodesRgbRowsWithoutTheFourthByte)
{
    // 3 x 2 pixels in rows of 16 bytes (one spare pixel each).
    uint8_t rows[32];
    // Each byte holds its own offset, so the expected output shows which input bytes were kept.
    for (int i = 0; i < 32; ++i)
        rows[i] = uint8_t(i);
    std::vector<uint8_t> png;
    ASSERT_TRUE(encodePng(png, rows, 3, 2, 16));
    const std::vector<Chunk> c = chunks(png);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].type, "IHDR");
    ASSERT_EQ(c[0].data.size(), 13u);
    EXPECT_EQ(be32(&c[0].data[0]), 3u);
    EXPECT_EQ(be32(&c[0].data[4]), 2u);
    EXPECT_EQ(c[0].data[8], 8);  // bits
    EXPECT_EQ(c[0].data[9], 2);  // RGB
    EXPECT_EQ(c[1].type, "IDAT");
    EXPECT_EQ(c[2].type, "IEND");
    EXPECT_TRUE(c[2].data.empty());

    uint8_t raw[64];
    // Holds the buffer's capacity going in and the unpacked size coming out.
    uLongf rawSize = sizeof raw;
    ASSERT_EQ(uncompress(raw, &rawSize, c[1].data.data(), uLong(c[1].data.size())), Z_OK);
    // Each row starts with filter byte 0, followed by 3 pixels of 3 bytes. Offsets 3, 7 and 11 are
    // the skipped fourth bytes, 12 to 15 the spare pixel, and row two starts at 16: 2 * 10 = 20
    // bytes.
    const uint8_t want[] = {0, 0, 1, 2, 4, 5, 6, 8, 9, 10, 0, 16, 17, 18, 20, 21, 22, 24, 25, 26};
    ASSERT_EQ(rawSize, sizeof want);
    EXPECT_EQ(std::memcmp(raw, want, sizeof want), 0);
}

TEST(PngWriter, RefusesWhatItCannotEncode)
{
    uint8_t rows[16] = {};
    std::vector<uint8_t> png;
    EXPECT_FALSE(encodePng(png, rows, 0, 1, 4));
    EXPECT_FALSE(encodePng(png, rows, 1, -1, 4));
    EXPECT_FALSE(encodePng(png, rows, 2, 1, 4)); // stride shorter than a row
    EXPECT_FALSE(encodePng(png, nullptr, 1, 1, 4));
    // None of the refused calls left partial output behind.
    EXPECT_TRUE(png.empty());
    EXPECT_EQ(writePng("", rows, 1, 1, 4), EINVAL);
}

TEST(PngWriter, WritesTheFileAndLeavesNoTemporary)
{
    char dirTemplate[] = "/tmp/ulm_png_XXXXXX";
    // mkdtemp fills in the X's with a unique name, so the directory starts empty and the entry
    // count below is exact.
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir(dirTemplate);
    const std::string path = (dir / "dump.png").string();
    uint8_t rows[8] = {255, 0, 0, 255, 0, 255, 0, 255};
    ASSERT_EQ(writePng(path.c_str(), rows, 2, 1, 8), 0);
    ASSERT_EQ(writePng(path.c_str(), rows, 2, 1, 8), 0); // replaces the old dump
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> png;
    ASSERT_TRUE(encodePng(png, rows, 2, 1, 8));
    EXPECT_EQ(file, png);
    // One entry after two writes: the dump itself, with no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    // A missing parent directory is reported, not created.
    EXPECT_EQ(writePng((dir / "missing" / "x.png").string().c_str(), rows, 2, 1, 8), ENOENT);
    std::filesystem::remove_all(dir);
}

// Golden pictures of the control suites: PNG files as the project's writer makes them (8-bit RGB, filter 0 on
// every row, one zlib stream), read back here to compare pixels, so that another zlib's choices do not matter.
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Platform/PngWriter.h"
#include "controls_fixture.h"

#ifndef ULM_TEST_GOLDEN_DIR
#define ULM_TEST_GOLDEN_DIR "golden"
#endif
#ifndef ULM_TEST_SNAPSHOT_DIR
#define ULM_TEST_SNAPSHOT_DIR (::testing::TempDir() + "snapshots") // never the working folder
#endif

namespace controltest {

namespace {

// PNG stores its integers big-endian. Each byte is widened to unsigned before the shift, so a top
// byte of 0x80 or more does not overflow a signed int; bytes 00 00 01 2C give 300.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The rows of a PNG of the writer's form, each "filter byte, R, G, B, ..."; false when it is not of that form.
bool readRows(const std::vector<uint8_t>& png, int32_t& width, int32_t& height, std::vector<uint8_t>& rows)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The size is tested first, because std::equal would read eight bytes even from a shorter
    // file.
    if (png.size() < 8 || !std::equal(kSignature, kSignature + 8, png.begin()))
        return false;
    std::vector<uint8_t> stream;
    width = height = 0;
    // A chunk is a 4-byte length, a 4-byte type, n data bytes and a 4-byte CRC, hence 12 bytes
    // besides the data. The CRC is skipped, not verified.
    for (size_t pos = 8; pos + 12 <= png.size();)
    {
        const uint32_t n = be32(&png[pos]);
        // The loop condition keeps this subtraction from wrapping, and comparing this way avoids
        // adding an untrusted n to pos.
        if (n > png.size() - pos - 12)
            return false;
        const std::string type(png.begin() + long(pos) + 4, png.begin() + long(pos) + 8);
        const uint8_t* data = &png[pos + 8];
        if (type == "IHDR" && n >= 13)
        {
            width = int32_t(be32(data));
            height = int32_t(be32(data + 4));
            // Bit depth 8 and colour type 2 (RGB) are the only combination the row arithmetic
            // below fits.
            if (data[8] != 8 || data[9] != 2)
                return false;
        }
        else if (type == "IDAT")
            stream.insert(stream.end(), data, data + n);
        pos += 12 + n;
    }
    // Without an IHDR both sizes are still 0 and fail here. The upper limit bounds the buffer at
    // about 300 MB.
    if (width <= 0 || height <= 0 || width > 10000 || height > 10000)
        return false;
    // One filter byte plus three per pixel: a 20 x 66 picture needs 66 * 61 = 4026 bytes.
    uLongf size = uLongf(height) * (1 + 3 * uLongf(width));
    rows.assign(size, 0);
    // uncompress fails when the stream holds more than the buffer, and sets size to what it wrote,
    // so a short stream is caught by the comparison.
    return uncompress(rows.data(), &size, stream.data(), uLong(stream.size())) == Z_OK &&
           size == rows.size();
}

// A file that cannot be opened yields an empty vector, which readRows rejects.
std::vector<uint8_t> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const std::filesystem::path& path, const Canvas& canvas)
{
    std::filesystem::create_directories(path.parent_path());
    EXPECT_EQ(ulm::platform::writePng(path.c_str(), canvas.target.pixels(), canvas.context.width, canvas.context.height,
                                      canvas.target.stride()),
              0)
        << path;
}

} // namespace

void expectGolden(const std::string& name, const Canvas& canvas)
{
    const std::filesystem::path golden = std::filesystem::path(ULM_TEST_GOLDEN_DIR) / (name + ".png");
    // Writing a golden picture also fails the test, so a new one cannot pass unseen. The variable
    // counts as set whatever its value.
    if (std::getenv("ULM_UPDATE_GOLDEN") || !std::filesystem::exists(golden))
    {
        write(golden, canvas);
        ADD_FAILURE() << "golden picture written, to be looked at: " << golden;
        return;
    }
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rows;
    ASSERT_TRUE(readRows(fileBytes(golden), w, h, rows)) << golden;
    ASSERT_EQ(w, canvas.context.width) << name;
    ASSERT_EQ(h, canvas.context.height) << name;
    int32_t differing = 0;
    for (int32_t y = 0; y < h; ++y)
    {
        const uint8_t* row = &rows[size_t(y) * (1 + 3 * size_t(w))];
        // With filter 0 the bytes are plain samples; another filter would store differences that
        // cannot be compared directly.
        ASSERT_EQ(row[0], 0) << name << " row " << y;
        const auto* pixels = reinterpret_cast<const uint8_t*>(canvas.target.row(y));
        // The canvas has four bytes a pixel and the golden picture three; the fourth is ignored.
        // Channels are counted, not pixels: one pixel wrong in red and blue adds 2.
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < 3; ++c)
                differing += row[1 + 3 * x + c] != pixels[4 * x + c];
    }
    EXPECT_EQ(differing, 0) << name << ": the picture drawn is in " << ULM_TEST_SNAPSHOT_DIR;
    if (differing)
        write(std::filesystem::path(ULM_TEST_SNAPSHOT_DIR) / (name + ".png"), canvas);
}

} // namespace controltest

// A sector surface presented on a window without a display, and the screenshot taken of it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <zlib.h>

#include "Platform/HeadlessWindowSystem.h"
#include "UI/CLinearBitmapDC.h"

using namespace ulm::platform;
using ulm::CLinearBitmapDC;

namespace {

// Stands in for the owner the window needs; events are dropped because the test drives the drawing
// itself.
struct NoClient : WindowClient
{
    void windowEvent(NativeWindow&, const WindowEvent&) override {}
};

// PNG stores numbers with the high byte first. Each byte is widened before its shift, so a first
// byte of 0x80 or more cannot run into an int's sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Decodes the writer's PNG form (8-bit RGB, every row with filter 0) into R, G, B bytes; empty on any mismatch.
std::vector<uint8_t> decodeRgb(const std::vector<uint8_t>& png, uint32_t& width, uint32_t& height)
{
    std::vector<uint8_t> idat;
    width = height = 0;
    // Starts behind the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, n data bytes
    // and a 4-byte checksum, hence the step of 12 + n. IDAT pieces are joined first because
    // together they form one zlib stream.
    for (size_t pos = 8; pos + 12 <= png.size();)
    {
        const uint32_t n = be32(&png[pos]);
        if (pos + 12 + n > png.size())
            return {};
        const std::string type(reinterpret_cast<const char*>(&png[pos + 4]), 4);
        const uint8_t* data = &png[pos + 8];
        if (type == "IHDR")
        {
            width = be32(data);
            height = be32(data + 4);
        }
        else if (type == "IDAT")
            idat.insert(idat.end(), data, data + n);
        pos += 12 + n;
    }
    // One filter byte and three colour bytes per pixel: 80 x 60 needs 60 x 241 = 14460 bytes.
    // Without an IHDR both sizes stay 0, and the empty buffer is refused below.
    std::vector<uint8_t> raw(size_t(height) * (1 + 3 * size_t(width)));
    uLongf rawSize = raw.size();
    // rawSize goes in as the capacity and comes back as the decoded length, so both short and
    // overlong data fail.
    if (raw.empty() || uncompress(raw.data(), &rawSize, idat.data(), idat.size()) != Z_OK || rawSize != raw.size())
        return {};
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* row = &raw[y * (1 + 3 * size_t(width))];
        if (row[0] != 0)
            return {};
        rgb.insert(rgb.end(), row + 1, row + 1 + 3 * width);
    }
    return rgb;
}

TEST(HeadlessPresent, SectorLandsInTheFramebufferAndItsScreenshotDecodesToTheSamePixels)
{
    auto loop = std::make_shared<ManualMainLoop>();
    HeadlessWindowSystem system(loop);
    NoClient client;
    WindowSpec spec;
    spec.kind = WindowKind::Embedded;
    spec.parentHandle = 1;
    spec.frame = {0, 0, 40, 30};
    system.setBackingScale(2.0);
    auto native = system.createWindow(spec, client);
    auto* window = static_cast<HeadlessWindow*>(native.get());
    ASSERT_EQ(window->pixelWidth(), 80);
    ASSERT_EQ(window->pixelHeight(), 60);

    CLinearBitmapDC dc;
    ASSERT_EQ(dc.setSize(32, 16, false), nullptr);
    // The values change with x and y, so shifted or swapped pixels show up. The largest are 7 x 31
    // = 217 and 11 x 15 = 165, so no channel spills into the next.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 32; ++x)
            dc.row(y)[x] = uint32_t((7 * x) << 16 | (11 * y) << 8 | (x ^ y));
    dc.setArea({40, 20, 32, 16});
    dc.drawToContext(window, {40, 20, 32, 16});
    // Window pixels map 1:1 to the surface's bytes.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 32; ++x)
            ASSERT_EQ(std::memcmp(&window->framebuffer()[((20 + y) * 80 + 40 + x) * 4], &dc.row(y)[x], 3), 0);
    // The pixel just left of the area must be untouched.
    EXPECT_EQ(window->pixel(39, 20), 0u);

    // The process id keeps test runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("ulm_headless_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "shot.png";
    ASSERT_EQ(window->writeScreenshot(file.string()), 0);
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> png{std::istreambuf_iterator<char>(in), {}};
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> rgb = decodeRgb(png, width, height);
    ASSERT_EQ(width, 80u);
    ASSERT_EQ(height, 60u);
    ASSERT_EQ(rgb.size(), 80u * 60u * 3u);
    for (size_t i = 0; i < 80 * 60; ++i)
        ASSERT_EQ(std::memcmp(&rgb[3 * i], &window->framebuffer()[4 * i], 3), 0) << "pixel " << i;
    std::filesystem::remove_all(dir);
}

} // namespace

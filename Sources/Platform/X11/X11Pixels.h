// Pixels for the server: the surface's R, G, B, X bytes converted to a visual's channel masks, and what the
// connection's setup says about screens, visuals and pixmap formats (read with every length checked).
//
// Threads: any; functions of their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ulm::platform::x11 {

struct PixelFormat
{
    uint32_t redMask = 0xFF0000;
    uint32_t greenMask = 0xFF00;
    uint32_t blueMask = 0xFF;
    uint8_t depth = 24;
    uint8_t bitsPerPixel = 32;
    bool msbFirst = false; // the server's image byte order

    // Only 32-bit pixels of 24 bits or more are presented.
    bool presentable() const { return depth >= 24 && bitsPerPixel == 32; }
    bool fastPath() const
    {
        return redMask == 0xFF0000 && greenMask == 0xFF00 && blueMask == 0xFF && !msbFirst;
    }
};

// Converts width pixels of R, G, B, X bytes into the format's 32-bit pixels. Bits outside the three masks are set,
// so the alpha of a 32-bit visual reads opaque.
void convertRow(const PixelFormat& format, const uint8_t* from, uint8_t* to, int32_t width);

struct VisualInfo
{
    uint32_t id = 0;
    uint8_t depth = 0;
    uint8_t visualClass = 0;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
};

struct ScreenSetup
{
    uint32_t root = 0;
    uint32_t rootVisual = 0;
    uint8_t rootDepth = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<VisualInfo> visuals;
};

struct SetupInfo
{
    bool msbFirst = false;
    uint8_t minKeycode = 0;
    uint8_t maxKeycode = 0;
    std::vector<std::pair<uint8_t, uint8_t>> formats; // depth, bits per pixel
    std::vector<ScreenSetup> screens;

    const VisualInfo* visual(size_t screen, uint32_t id) const;
    std::optional<PixelFormat> format(const VisualInfo& visual) const;
};

// Reads the setup block the server sent (its first byte onwards, size bytes). Nothing past size is read; a
// block that ends early gives what was complete.
SetupInfo parseSetup(const uint8_t* setup, size_t size);

} // namespace ulm::platform::x11

// Integer rectangle in pixels, half-open: columns x .. x + w - 1, rows y .. y + h - 1.
//
// Threads: a value; any.
#pragma once

#include <cstdint>

namespace ulm::platform {

struct PixelRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;

    bool operator==(const PixelRect&) const = default;
};

} // namespace ulm::platform

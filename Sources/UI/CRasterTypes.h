// Small types and conversions every drawing unit shares.
//
// Threads: any; values and functions of their arguments. No lock.
#pragma once

#include <cstdint>

#include "Core/Rounding.h"
#include "Platform/PixelRect.h"

namespace ulm {

// Integer rectangle, half-open: columns x .. x + w - 1, rows y .. y + h - 1.
using CIntRect = platform::PixelRect;

} // namespace ulm

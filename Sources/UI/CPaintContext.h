// What one paint of one sector hands to the views it draws: where the sector lies in the window, the part to
// draw, the bitmap drawn into and the sector's scratch bitmaps for translucent and morphing views. The bitmaps
// belong to the sector and keep their size between frames; a context only points at them. Each paint thread
// has its own context and sector, so nothing here is shared between threads.
#pragma once

#include <cstdint>

#include "UI/CRasterTypes.h"

namespace ulm {

class CLinearBitmap;
class CString;
struct CSector;

class CPaintContext
{
public:
    // The sector's working surfaces the views use; the renderer keeps the last one for itself.
    static constexpr int32_t kOpacityLayer = 0;
    static constexpr int32_t kFromLookLayer = 1;
    static constexpr int32_t kToLookLayer = 2;

    CPaintContext() noexcept = default;
    // A context for the whole of sector, drawing into its surface.
    explicit CPaintContext(CSector& sector) noexcept;

    // Window pixels of the target's top-left pixel, and the target's size.
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Target coordinates; the renderer sets it for each view and clip rectangle.
    CIntRect clip;
    CLinearBitmap* target = nullptr;
    // The image-set range of the look being painted; null stands for the empty name.
    const CString* lookRange = nullptr;
    CLinearBitmap* opacityLayer = nullptr;
    CLinearBitmap* fromLookLayer = nullptr;
    CLinearBitmap* toLookLayer = nullptr;
    // Index of the colour state being painted in the view's colour set; a borrowed set's own current state is
    // used instead.
    int32_t colorState = 0;
};

} // namespace ulm

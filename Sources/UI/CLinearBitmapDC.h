// A pixel surface that holds one part of a window (its area, in window pixels) and can put itself on the
// window. Its pixels are its own pooled block; drawing hands the rows under the painted rectangle to the
// window's present operation.
//
// Threads: its pixels are painted by the thread that took its sector in a paint; it is put on the window on the
// editor thread after the paint's workers finished. No lock.
#pragma once

#include "UI/CLinearBitmap.h"
#include "UI/CRasterTypes.h"

namespace ulm {

namespace platform {
class PresentTarget;
}

// Where a draw of a surface lands.
struct CSurfaceDraw
{
    bool draws = false;
    // The painted rectangle clipped to the area and widened to the grain, window pixels, origin top-left.
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    // The same part in the surface as an image with its origin bottom-left.
    CIntRect source;
    // The destination in view points with the origin bottom-left; at scale 1 only its x and y are used.
    bool atPoint = true;
    CIntRect destination;
};

class CLinearBitmapDC : public CLinearBitmap
{
public:
    CLinearBitmapDC() noexcept = default;
    ~CLinearBitmapDC() override;

    // Clear is ignored: new pixels always start zeroed. Otherwise as the plain surface.
    CError* setSize(int32_t width, int32_t height, bool clear) override;
    // Drops the pixels; sizes 0.
    void release() noexcept;

    // Shows the part of the surface under rect (window pixels) on the window; null or no pixels shows nothing.
    // Returns the pixels.
    uint8_t* drawToContext(platform::PresentTarget* window, const CIntRect& rect);

    // Clip to the area, widening to the grain, and the source and destination of a surface draw on a view of
    // height viewHeight at a pixel scale.
    static CSurfaceDraw drawGeometry(const CIntRect& area, int32_t grain, double pixelScale, const CIntRect& rect,
                                     int32_t viewHeight) noexcept;

    double pixelScale() const noexcept { return m_pixelScale; }
    void setPixelScale(double scale) noexcept { m_pixelScale = scale; }
    // Pixels that span a whole number of view points; values below 1 count as 1.
    int32_t grain() const noexcept { return m_grain; }
    void setGrain(int32_t grain) noexcept { m_grain = grain; }
    const CIntRect& area() const noexcept { return m_area; }
    void setArea(const CIntRect& area) noexcept { m_area = area; }

private:
    double m_pixelScale = 1.0;
    int32_t m_grain = 1;
    CIntRect m_area;
};

} // namespace ulm

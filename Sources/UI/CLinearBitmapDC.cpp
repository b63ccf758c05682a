/*
 * Works out which part of a surface falls under a painted window rectangle and hands it to the
 * window. The geometry is a static calculation: clip to the area, widen to the grain, then flip y
 * for the bottom-left origins. Drawing takes only the window-pixel edges from it and clips them
 * again to the pixels that exist. A resize brings zeroed pixels, while asking for the current size
 * keeps the old ones.
 */
#include "UI/CLinearBitmapDC.h"

#include <algorithm>

#include "Platform/WindowPresent.h"

namespace ulm {

namespace {

int32_t clampToInt(int64_t v) noexcept
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Down and up to multiples of n, also for negative values.
int64_t floorTo(int64_t v, int64_t n) noexcept
{
    // The remainder takes the sign of v, so a negative one is lifted by n: floorTo(-5, 4) has
    // remainder -1, lifted to 3, and gives -8.
    const int64_t m = v % n;
    return v - (m < 0 ? m + n : m);
}

int64_t ceilTo(int64_t v, int64_t n) noexcept
{
    // Mirrored through zero: ceilTo(5, 4) is -floorTo(-5, 4), which is 8.
    return -floorTo(-v, n);
}

} // namespace

CLinearBitmapDC::~CLinearBitmapDC()
{
    release();
}

CError* CLinearBitmapDC::setSize(int32_t width, int32_t height, bool)
{
    if (width == this->width() && height == this->height())
        return nullptr;
    release();
    return CLinearBitmap::setSize(width, height, true);
}

void CLinearBitmapDC::release() noexcept
{
    freePixels();
}

CSurfaceDraw CLinearBitmapDC::drawGeometry(const CIntRect& area, int32_t grain, double pixelScale,
                                           const CIntRect& rect, int32_t viewHeight) noexcept
{
    CSurfaceDraw d;
    const int64_t left = std::max<int64_t>(area.x, rect.x);
    const int64_t right = std::min<int64_t>(int64_t(area.x) + area.w, int64_t(rect.x) + rect.w);
    const int64_t top = std::max<int64_t>(area.y, rect.y);
    const int64_t bottom = std::min<int64_t>(int64_t(area.y) + area.h, int64_t(rect.y) + rect.h);
    if (right <= left || bottom <= top)
        return d;
    const int64_t n = grain < 1 ? 1 : grain;
    d.draws = true;
    d.left = clampToInt(floorTo(left, n));
    d.top = clampToInt(floorTo(top, n));
    d.right = clampToInt(ceilTo(right, n));
    d.bottom = clampToInt(ceilTo(bottom, n));
    // Flips y: with an area at y 0 of height 100, a bottom edge of 40 starts at source row 60.
    d.source = {clampToInt(int64_t(d.left) - area.x), clampToInt(int64_t(area.y) + area.h - d.bottom),
                clampToInt(int64_t(d.right) - d.left), clampToInt(int64_t(d.bottom) - d.top)};
    d.atPoint = pixelScale == 1.0;
    if (d.atPoint)
        d.destination = {d.left, clampToInt(int64_t(viewHeight) - d.bottom), d.source.w, d.source.h};
    else
    {
        const int32_t w = roundToInt<int32_t>((int64_t(d.right) - d.left) / pixelScale);
        const int32_t h = roundToInt<int32_t>((int64_t(d.bottom) - d.top) / pixelScale);
        // Top and height are rounded separately, then flipped: edges 20 and 60 at scale 2 in a
        // view 100 high give top 10, height 20 and y 70.
        const int64_t top = roundToInt<int32_t>(d.top / pixelScale);
        d.destination = {roundToInt<int32_t>(d.left / pixelScale), clampToInt(int64_t(viewHeight) - (top + h)), w, h};
    }
    return d;
}

uint8_t* CLinearBitmapDC::drawToContext(platform::PresentTarget* window, const CIntRect& rect)
{
    // The view height only affects the destination, which is not used here, so 0 will do.
    const CSurfaceDraw d = drawGeometry(m_area, m_grain, m_pixelScale, rect, 0);
    if (!d.draws || !pixels() || !window)
        return pixels();
    // Widening may reach past an area that does not sit on the grain; the surface has nothing there.
    const int32_t areaRight = clampToInt(int64_t(m_area.x) + std::min(m_area.w, width()));
    const int32_t areaBottom = clampToInt(int64_t(m_area.y) + std::min(m_area.h, height()));
    const int32_t left = std::max(d.left, m_area.x);
    const int32_t top = std::max(d.top, m_area.y);
    const int32_t right = std::min(d.right, areaRight);
    const int32_t bottom = std::min(d.bottom, areaBottom);
    if (right <= left || bottom <= top)
        return pixels();
    platform::presentSurface(*window, pixels(), stride(), {m_area.x, m_area.y, width(), height()},
                             {left, top, right - left, bottom - top});
    return pixels();
}

} // namespace ulm

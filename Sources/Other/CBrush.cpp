/*
 * Samples a disc into small coverage masks, one for each sub-pixel shift of its centre, laid side
 * by side in a single byte image. The two getCached functions lead to one map lookup under the
 * cache's mutex, and a diameter not met before is built there while the lock is held. Reading and
 * writing move the same image through a stream, and a brush that was read may point into the
 * stream's own bytes instead of holding a copy.
 */
#include "Other/CBrush.h"

#include <cmath>
#include <cstring>

#include "Core/CError.h"
#include "Core/CProcessGlobal.h"
#include "Core/Rounding.h"
#include "Core/CStartup.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Other/CBrush";
// Scan lines per pixel row; a line fully inside adds 1, so 40 full lines give 40 x 6.375 = 255.
constexpr int32_t kScanLines = 40;
constexpr double kByteScale = 6.375;

constinit CProcessGlobal<CBrushCache> g_cache;

// The start-up fills its placeholder row with the cache's build and teardown.
ULM_STARTUP_FILL void fillCacheRow()
{
    fillStartupRow("brush cache", CBrush::buildProcessCache, CBrush::releaseProcessCache);
}

// Accumulates the row's coverage of a disc of radius r centred at (cx, cy) into N column sums and stores them as
// bytes: vertical sampling by scan lines, horizontal overlap exact.
void coverRow(uint8_t* out, uint32_t n, int32_t row, double r, double cx, double cy) noexcept
{
    double sum[CBrush::kMaxMaskSize] = {};
    const double r2 = r * r;
    for (int32_t k = 0; k < kScanLines; ++k)
    {
        // Samples lie at the middle of 40 strips, each 0.025 high: 0.0125, 0.0375 and so on up to
        // 0.9875 below the row's top edge.
        const double y = double(row) + 0.0125 + 0.025 * double(k);
        const double dy = y - cy;
        // The line misses the disc. Skipping it also keeps the root's argument positive, and a
        // radius of 0 leaves the whole mask at 0.
        if (dy * dy >= r2)
            continue;
        const double w = std::sqrt(r2 - dy * dy);
        for (uint32_t j = 0; j < n; ++j)
        {
            const double left = double(j) - cx;
            const double right = left + 1.0;
            if (left >= -w && right <= w)
                sum[j] += 1.0;
            else
            {
                // A column cut by the edge counts by its covered width: with w = 1.2, a column
                // from 0.5 to 1.5 adds 1.2 - 0.5 = 0.7.
                const double lo = left > -w ? left : -w;
                const double hi = right < w ? right : w;
                if (hi > lo)
                    sum[j] += hi - lo;
            }
        }
    }
    for (uint32_t j = 0; j < n; ++j)
        out[j] = uint8_t(roundHalfAway(sum[j] * kByteScale));
}

} // namespace

void CBrush::build(uint32_t shift, double diameter)
{
    // maskBlock() prefers the external pointer, so a lent block left here would hide the masks
    // built below.
    m_external = nullptr;
    m_diameter = diameter;
    shift = shift > kMaxShift ? kMaxShift : shift;
    m_shift = shift;

    const double d = diameter >= 0.0 ? diameter : 0.0; // NaN too
    const bool capped = d > double(kMaxMaskSize) - 1.0;
    // The extra pixel leaves room for the centre's shift, which stays below 1. A diameter of 2.5
    // gives n = ceil(3.5) = 4 and r = 1.25. The cap is tested first, so an infinite diameter never
    // reaches the integer conversion.
    const uint32_t n = capped ? kMaxMaskSize : uint32_t(std::ceil(1.0 + d));
    const double r = capped ? 7.5 : d / 2.0;
    const uint32_t subPixels = 1u << shift;
    const uint32_t rowBytes = n << shift;

    CByteBuffer image;
    image.setSize(maskBytes(n, shift));
    for (uint32_t oy = 0; oy < subPixels; ++oy)
        for (uint32_t ox = 0; ox < subPixels; ++ox)
        {
            const double cx = r + double(ox) / double(subPixels);
            const double cy = r + double(oy) / double(subPixels);
            // Masks lie side by side, so mask rows are rowBytes apart. With n = 4 and shift 4, row
            // 3 of mask (2, 1) starts at (1 x 4 + 3) x 64 + 2 x 4 = 456, the place mask() also
            // arrives at.
            for (uint32_t i = 0; i < n; ++i)
                coverRow(image.data() + (size_t(oy) * n + i) * rowBytes + size_t(ox) * n, n, int32_t(i), r, cx, cy);
        }
    m_maskSize = n;
    m_originOffset = r - 0.5;
    m_masks = std::move(image);
}

const CBrush& CBrush::getCached(CBrushCache& cache, double diameter)
{
    // A NaN key would break the map's order.
    if (!std::isfinite(diameter) || diameter < 0.0)
        diameter = 0.0;
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Map nodes do not move when others are inserted, so the returned reference outlives the lock.
    auto [it, inserted] = cache.brushes.try_emplace(diameter);
    if (inserted)
        it->second.build(kCacheShift, diameter);
    return it->second;
}

const CBrush& CBrush::getCached(double diameter)
{
    return getCached(g_cache.get(), diameter);
}

void CBrush::buildProcessCache()
{
    g_cache.build();
}

void CBrush::releaseProcessCache() noexcept
{
    g_cache.release();
}

CError* CBrush::read(CInputStream& in)
{
    // Values go into locals, and the fields are assigned after the last step that can fail.
    double origin = 0.0, diameter = 0.0;
    uint32_t n = 0, shift = 0, count = 0;
    CError* error = in.readDouble(origin);
    if (!error)
        error = in.readDouble(diameter);
    if (!error)
        error = in.readU32(n);
    if (!error)
        error = in.readU32(shift);
    if (!error)
        error = in.readU32(count);
    if (error)
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    if (!std::isfinite(origin) || !std::isfinite(diameter))
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CBrush_read_BadNumber Brush origin or diameter is not a finite number.");
    // Size and shift are tested before maskBytes uses them, which bounds the count at 16 x 16 x
    // 256 = 65536 bytes.
    if (n < 1 || n > kMaxMaskSize || shift > kMaxShift || count != maskBytes(n, shift))
        return ULM_ERROR(nullptr, kUnit, emptyString(),
                         "@ulmstr_CBrush_read_BadMasks Brush masks of size %1, shift %2 and %3 bytes do not fit.",
                         CString::fromInt(int32_t(n)), CString::fromInt(int32_t(shift)),
                         CString::fromInt(int64_t(count)));

    // Taken before skip, while the stream still stands at the first mask byte.
    const uint8_t* inPlace = in.getDataPtr();
    CByteBuffer own;
    if (inPlace)
        error = in.skip(count);
    else
    {
        own.setSize(count);
        error = in.read(own.data(), count);
    }
    if (error)
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    m_originOffset = origin;
    m_diameter = diameter;
    m_maskSize = n;
    m_shift = shift;
    // With lent bytes, own is empty and the previous masks are dropped; the stream's memory must
    // then outlive this brush.
    m_masks = std::move(own);
    m_external = inPlace;
    return nullptr;
}

CError* CBrush::write(COutputStream& out) const
{
    const uint32_t count = maskBlock() ? maskBytes() : 0;
    CError* error = out.writeDouble(m_originOffset);
    if (!error)
        error = out.writeDouble(m_diameter);
    if (!error)
        error = out.writeU32(m_maskSize);
    if (!error)
        error = out.writeU32(m_shift);
    if (!error)
        error = out.writeBlock(maskBlock(), count);
    if (error)
        return ULM_ERROR_PASS(error, kUnit, emptyString());
    return nullptr;
}

} // namespace ulm

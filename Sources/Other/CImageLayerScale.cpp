// Scaled copies of image layers: their geometry, the cache each raw layer keeps of them, and the process-wide
// pool of resampler contexts that makes them.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Core/CError.h"
#include "Core/CProcessGlobal.h"
#include "Core/CStartup.h"
#include "Core/CString.h"
#include "Other/CImageLayer.h"
#include "Platform/SpinLock.h"
#include "UI/CImageResampler.h"
#include "UI/CRasterTypes.h"

namespace ulm {

// Idle contexts keep their kernels and buffers for later requests; they live until the row's teardown. The
// lock also guards every layer's copies; it is held only for lookups, insertions and the pool's push and pop.
struct CScaleCache
{
    platform::SpinLock lock;
    CImageResampler* idle = nullptr;

    CScaleCache() noexcept = default;
    CScaleCache(const CScaleCache&) = delete;
    CScaleCache& operator=(const CScaleCache&) = delete;
    ~CScaleCache()
    {
        while (CImageResampler* context = idle)
        {
            idle = context->next;
            delete context;
        }
    }
};

namespace {

constexpr const char* kUnit = "Other/CImageLayer";

constinit CProcessGlobal<CScaleCache> g_scaleCache;

ULM_STARTUP_FILL void fillScaleCacheRow()
{
    fillStartupRow("image-layer scale cache", CImageLayer::buildScaleCache, CImageLayer::releaseScaleCache);
}

// A request that fails fails again at every paint: each kind is logged the first time only.
std::atomic<bool> g_loggedBadScale{false};
std::atomic<bool> g_loggedNoMemory{false};
std::atomic<bool> g_loggedTooLarge{false};

CString numberText(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return CString(text);
}

// Logs the error the first time its kind comes up; releases it always.
void logFirst(std::atomic<bool>& logged, CError* error) noexcept
{
    if (!logged.exchange(true))
        CError::log(error);
    CError::release(error);
}

void logBadScale(double scale) noexcept
{
    if (!g_loggedBadScale.load())
        logFirst(g_loggedBadScale,
                 ULM_ERROR(nullptr, kUnit, emptyString(),
                           "@ulmstr_CImageLayer_getScaled_BadScale Image layer requested at scale %1; nothing is "
                           "drawn.",
                           numberText(scale)));
}

void logNoMemory(int32_t width, int32_t height) noexcept
{
    if (!g_loggedNoMemory.load())
        logFirst(g_loggedNoMemory,
                 ULM_ERROR(nullptr, kUnit, emptyString(),
                           "@ulmstr_CImageLayer_getScaled_NoMemory Out of memory for a scaled copy of an image layer "
                           "of %1 x %2; nothing is drawn.",
                           CString::fromInt(width), CString::fromInt(height)));
}

void logTooLarge(int32_t width, int32_t height, double scale, int32_t copyWidth, int32_t copyHeight) noexcept
{
    if (!g_loggedTooLarge.load())
        logFirst(g_loggedTooLarge,
                 ULM_ERROR(nullptr, kUnit, emptyString(),
                           "@ulmstr_CImageLayer_getScaled_TooLarge The copy of an image layer of %1 x %2 at scale %3 "
                           "would be %4 x %5 pixels, beyond the largest allowed; nothing is drawn.",
                           CString::fromInt(width), CString::fromInt(height), numberText(scale),
                           CString::fromInt(copyWidth), CString::fromInt(copyHeight)));
}

// Raw rows with pad transparent pixels added left and right, in out; null when memory is refused.
const uint8_t* padColumns(const uint8_t* raw, int32_t width, int32_t height, int32_t format, int32_t pad,
                          CByteBuffer& out) noexcept
{
    const size_t row = size_t(width) * size_t(format);
    const size_t paddedRow = (size_t(width) + 2 * size_t(pad)) * size_t(format);
    try
    {
        if (paddedRow * size_t(height) > UINT32_MAX)
            return nullptr;
        out.setSize(uint32_t(paddedRow * size_t(height)));
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    std::memset(out.data(), 0, out.size());
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(out.data() + size_t(y) * paddedRow + size_t(pad) * size_t(format), raw + size_t(y) * row, row);
    return out.data();
}

// Caller holds the lock.
CImageLayer* findCopy(const CPtrArray<CImageLayer>& copies, double scale) noexcept
{
    for (CImageLayer* copy : copies)
        if (copy->scale == scale)
            return copy;
    return nullptr;
}

} // namespace

// Null when the cache cannot be made.
CScaleCache* CImageLayer::scaleCache() noexcept
{
    try
    {
        return &g_scaleCache.get();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void CImageLayer::buildScaleCache()
{
    g_scaleCache.build();
}

void CImageLayer::releaseScaleCache() noexcept
{
    g_scaleCache.release();
}

void CImageLayer::getScaledGeometry(double s, int32_t& w, int32_t& h, int32_t& ox, int32_t& oy, double& offsetX,
                                    double& offsetY, double& step) const noexcept
{
    if (s == scale)
    {
        w = width;
        h = height;
        ox = originX;
        oy = originY;
        offsetX = offsetY = 0.0;
        step = 1.0;
        return;
    }
    const double r = s * inverseScale;
    step = 1.0 / r;
    // A smaller copy of a glyph starts a pixel early and ends a pixel late across the line (the filter reaches
    // that far), so that glyphs placed at any sub-pixel pen position keep even spacing.
    const int32_t marginX = keepSubPixelPlace && r < 1.0 ? 1 : 0;
    // One axis: the copy starts at or before the source's first pixel; its extent is cut to 1/128 pixel before
    // rounding up, so that a hair's breadth of rounding error adds no column.
    const auto axis = [&](int32_t origin, int32_t size, int32_t alignment, int32_t margin, int32_t& scaledSize,
                          int32_t& scaledOrigin, double& offset) {
        scaledOrigin = roundToInt<int32_t>(std::floor(double(origin) * r) - margin);
        const double start = step * scaledOrigin - origin;
        const double extent = r * (size - start) + margin;
        scaledSize = roundToInt<int32_t>(std::ceil(std::trunc(128.0 * extent) / 128.0));
        offset = start + step / 2.0 - 0.5;
        if (alignment == 2)
            offset += (scaledSize - extent) * step;
        else if (alignment == 1)
            offset += (scaledSize - extent) * step / 2.0;
    };
    axis(originX, width, alignFlags & 3, marginX, w, ox, offsetX);
    axis(originY, height, (alignFlags >> 2) & 3, 0, h, oy, offsetY);
}

CImageLayer* CImageLayer::getScaled(double s) noexcept
{
    if (encoded)
        return this;
    if (!(std::isfinite(s) && s > 0.0))
    {
        logBadScale(s);
        return nullptr;
    }
    CScaleCache* cache = scaleCache();
    if (!cache)
    {
        logNoMemory(width, height);
        return nullptr;
    }
    CImageResampler* context = nullptr;
    if (CImageLayer* found = findOrTakeContext(*cache, s, context))
        return found;
    if (!context)
        logNoMemory(width, height);
    // Made outside the lock, on a context and a copy no other thread sees.
    CImageLayer* copy = context ? makeScaledCopy(*context, s) : nullptr;
    return keepCopy(*cache, context, copy, s);
}

CImageLayer* CImageLayer::findOrTakeContext(CScaleCache& cache, double s, CImageResampler*& context) noexcept
{
    {
        platform::SpinLockGuard guard(cache.lock);
        if (CImageLayer* found = findCopy(scaledCopies, s))
            return found;
        context = cache.idle;
        if (context)
            cache.idle = context->next;
    }
    if (!context)
        context = new CImageResampler;
    return nullptr;
}

CImageLayer* CImageLayer::keepCopy(CScaleCache& cache, CImageResampler* context, CImageLayer* copy,
                                   double s) noexcept
{
    CImageLayer* kept = nullptr;
    {
        platform::SpinLockGuard guard(cache.lock);
        if (context)
        {
            context->next = cache.idle;
            cache.idle = context;
        }
        // Another thread may have stored a copy at this scale meanwhile: that one is kept.
        kept = findCopy(scaledCopies, s);
        if (!kept && copy)
        {
            try
            {
                kept = scaledCopies.adopt(copy);
            }
            catch (const std::bad_alloc&)
            {
                copy = nullptr; // adopt destroyed it
                logNoMemory(width, height);
            }
        }
    }
    if (copy && copy != kept)
        delete copy;
    return kept;
}

CImageLayer* CImageLayer::makeScaledCopy(CImageResampler& context, double s) const noexcept
{
    CImageLayer* copy = new CImageLayer;
    if (!copy)
    {
        logNoMemory(width, height);
        return nullptr;
    }
    copy->colorSlot = colorSlot;
    copy->scale = s;
    copy->inverseScale = 1.0 / s;
    copy->alignFlags = alignFlags;
    copy->format = format;
    copy->advance = 0.0;
    const bool made = s == scale ? codeAtOwnScale(*copy) : resampleInto(*copy, context);
    // Even an empty copy has a block: none means its memory could not be had.
    if (!made || copy->pixels.isEmpty())
    {
        if (made)
            logNoMemory(width, height);
        delete copy;
        return nullptr;
    }
    return copy;
}

bool CImageLayer::codeAtOwnScale(CImageLayer& copy) const noexcept
{
    const int32_t bitsPerPixel = format * 8;
    const uint8_t* raw = pixelBlock();
    copy.width = width;
    copy.height = height;
    copy.originX = originX;
    copy.originY = originY;
    copy.meanTone = meanTone >= 0 ? meanTone : computeMeanTone(raw, width, height, bitsPerPixel);
    copy.setPixels(raw, bitsPerPixel);
    return true;
}

bool CImageLayer::resampleInto(CImageLayer& copy, CImageResampler& context) const noexcept
{
    double offsetX = 0.0;
    double offsetY = 0.0;
    double step = 1.0;
    getScaledGeometry(copy.scale, copy.width, copy.height, copy.originX, copy.originY, offsetX, offsetY, step);
    const int32_t w = copy.width;
    const int32_t h = copy.height;
    if (w > kMaxScaledSide || h > kMaxScaledSide)
    {
        logTooLarge(width, height, copy.scale, w, h);
        return false;
    }
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * uint64_t(format > 0 ? format : 0);
    CByteBuffer scaled;
    try
    {
        if (bytes > UINT32_MAX)
            throw std::bad_alloc();
        scaled.setSize(uint32_t(bytes));
    }
    catch (const std::bad_alloc&)
    {
        logNoMemory(width, height);
        return false;
    }
    const uint8_t* raw = pixelBlock();
    const bool empty = width <= 0 || height <= 0;
    if (bytes && empty)
        std::memset(scaled.data(), 0, bytes);
    else if (bytes && raw && CLayerCode::isFormat(format))
    {
        SResampleParams params;
        params.stepX = -step;
        params.stepY = -step;
        params.offsetX = offsetX;
        params.offsetY = offsetY;
        // The resampler repeats a layer's edge columns beyond it; a glyph is transparent there instead, or its
        // margins would take the edge's ink.
        CByteBuffer padded;
        const uint8_t* rows = raw;
        int32_t rowsWidth = width;
        if (copy.scale < scale && keepSubPixelPlace)
        {
            const int32_t pad = int32_t(std::ceil(params.window * step)) + 1;
            rows = padColumns(raw, width, height, format, pad, padded);
            rowsWidth = width + 2 * pad;
            params.offsetX += pad;
        }
        if (!rows || !context.resample(rows, rowsWidth, height, scaled.data(), w, h, format, &params))
        {
            logNoMemory(width, height);
            return false;
        }
    }
    // Rows that could not be made (no source pixels, an unknown format) are left to setPixels, which logs and
    // leaves the copy transparent.
    const bool made = empty || (raw && CLayerCode::isFormat(format));
    const uint8_t* pixelsToCode = made ? scaled.data() : nullptr;
    const int32_t bitsPerPixel = format * 8;
    copy.meanTone = meanTone >= 0 ? meanTone : computeMeanTone(pixelsToCode, w, h, bitsPerPixel);
    copy.setPixels(pixelsToCode, bitsPerPixel);
    return true;
}

} // namespace ulm

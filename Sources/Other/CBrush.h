// A round pen of one diameter: anti-aliased coverage masks of its disc at 2^shift x 2^shift sub-pixel
// positions, so that drawing a curve only stamps precomputed masks. Brushes in use come from the process-wide
// cache and stay valid until the process ends.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "Core/CByteBuffer.h"

namespace ulm {

class CError;
class CInputStream;
class COutputStream;
struct CBrushCache;

class CBrush
{
public:
    static constexpr uint32_t kMaxMaskSize = 16;
    // The mask image grows with 4^shift; 4 is what the cache builds with.
    static constexpr uint32_t kMaxShift = 4;
    static constexpr uint32_t kCacheShift = 4;
    // Stored record: origin offset, diameter, mask size, shift, mask byte count; the masks follow.
    static constexpr uint32_t kRecordHeaderBytes = 28;

    // Computes every mask for the diameter (a NaN or negative one counts as 0; beyond 15 the disc stays 15
    // pixels wide); a shift above 4 is taken as 4. Replaces the previous masks.
    void build(uint32_t shift, double diameter);

    // The cache's brush of that diameter (compared exactly; NaN, infinite and negative ones as 0), built with
    // shift 4 on first request. Built under the cache's mutex, so concurrent first requests build it once.
    static const CBrush& getCached(CBrushCache& cache, double diameter);
    // The same from the process-wide cache.
    static const CBrush& getCached(double diameter);

    // Reads a brush record. The masks stay in place when the stream lends its bytes, else they are copied. A
    // record with a mask size outside 1..16, a shift above 4, a mask byte count other than the masks' size or
    // a number that is not finite is refused; a failed read changes nothing.
    CError* read(CInputStream& in);
    CError* write(COutputStream& out) const;

    double originOffset() const noexcept { return m_originOffset; }
    double diameter() const noexcept { return m_diameter; }
    uint32_t maskSize() const noexcept { return m_maskSize; }
    uint32_t shift() const noexcept { return m_shift; }
    // The mask image: S x S masks of N x N bytes as one image N S bytes wide; null before build or read.
    const uint8_t* maskBlock() const noexcept { return m_external ? m_external : m_masks.data(); }
    uint32_t maskBytes() const noexcept { return maskBytes(m_maskSize, m_shift); }
    bool masksInPlace() const noexcept { return m_external != nullptr; }
    // Row 0 of the mask for sub-pixel indices (ox, oy); rows are N S bytes apart.
    const uint8_t* mask(uint32_t ox, uint32_t oy) const noexcept
    {
        return maskBlock() + ((size_t(oy) * m_maskSize << m_shift) + ox) * m_maskSize;
    }

    // The process-wide cache's start-up row.
    static void buildProcessCache();
    static void releaseProcessCache() noexcept;

private:
    static uint32_t maskBytes(uint32_t n, uint32_t shift) noexcept { return (n * n) << (2 * shift); }

    double m_originOffset = 0.0;
    CByteBuffer m_masks;
    const uint8_t* m_external = nullptr;
    double m_diameter = 0.0;
    uint32_t m_maskSize = 0;
    uint32_t m_shift = 0;
};

// Brushes by exact diameter, never removed or rebuilt.
struct CBrushCache
{
    std::mutex mutex;
    std::map<double, CBrush> brushes;
};

} // namespace ulm

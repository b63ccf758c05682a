// 32-bit software pixel surfaces. Rows top first, stride 4 x width, pixels R, G, B and a fourth byte that is
// never shown (opaque stores write 255 there). Pixel memory comes from the pool.
//
// Threads: a surface is written by one thread at a time: the editor thread, or inside a paint the worker that took
// its sector. Pixel blocks come from the pool, which any thread may use. No lock of its own.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace ulm {

class CError;

// The anti-aliasing painters' coverage buffer, not cleared: height + 32 rows of an 8-byte header and width + 32
// coverage bytes (16-pixel margins on every side).
class CCoverageBuffer : public CPoolObject
{
public:
    static constexpr int32_t kExtraColumns = 40;
    static constexpr int32_t kExtraRows = 32;

    CCoverageBuffer() noexcept = default;
    CCoverageBuffer(const CCoverageBuffer&) = delete;
    CCoverageBuffer& operator=(const CCoverageBuffer&) = delete;
    ~CCoverageBuffer() { freeBuffer(); }

    // Sized for a surface of width x height; both 0 leaves it empty. A negative size, or one beyond 2 GB, is an
    // error and leaves it empty.
    CError* init(int32_t width, int32_t height);

    int32_t width() const noexcept { return m_width; }
    int32_t height() const noexcept { return m_height; }
    int32_t pitch() const noexcept { return m_pitch; }
    uint32_t size() const noexcept { return m_size; }
    uint8_t* buffer() const noexcept { return m_buffer; }

    // The brush of the current stroke, loaded by CRaster::strokePath.
    struct Brush
    {
        const uint8_t* mask = nullptr; // the brush's mask block
        int32_t maskRowLength = 0;     // size << shift
        uint32_t maskSize = 0;
        int32_t shift = 0;
        uint32_t phaseMask = 0;    // 2^shift - 1
        int32_t positionShift = 0; // 20 - shift
    };
    Brush brush;

private:
    void freeBuffer() noexcept;

    int32_t m_width = 0;
    int32_t m_height = 0;
    uint8_t* m_buffer = nullptr;
    int32_t m_pitch = 0;
    uint32_t m_size = 0;
};

class CLinearBitmap : public CCheckedObject
{
public:
    CLinearBitmap() noexcept = default;
    CLinearBitmap(const CLinearBitmap&) = delete;
    CLinearBitmap& operator=(const CLinearBitmap&) = delete;
    ~CLinearBitmap() override;

    // The same size does nothing (not even clearing). Otherwise the old pixels go; a size with a 0 leaves no
    // pixels and all sizes 0; else 4 x width x height bytes, zeroed when clear is set. A negative size, one whose
    // byte count passes the i32 range, or memory refused is an error and leaves the surface empty.
    virtual CError* setSize(int32_t width, int32_t height, bool clear);

    uint8_t* pixels() const noexcept { return m_pixels; }
    int32_t width() const noexcept { return m_width; }
    int32_t height() const noexcept { return m_height; }
    int32_t stride() const noexcept { return m_stride; }
    uint32_t* row(int32_t y) const noexcept
    {
        return reinterpret_cast<uint32_t*>(m_pixels + intptr_t(y) * m_stride);
    }

    // Owned; null until the graph painters first need one.
    CCoverageBuffer* coverageBuffer() const noexcept { return m_coverage; }
    void setCoverageBuffer(CCoverageBuffer* buffer) noexcept;
    // The per-row colour table the graph painters size to their needs.
    CArray<uint32_t, 16>& rowColors() noexcept { return m_rowColors; }

protected:
    // Frees the pixels and sets every size to 0.
    void freePixels() noexcept;

private:
    uint8_t* m_pixels = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_stride = 0;
    CCoverageBuffer* m_coverage = nullptr;
    CArray<uint32_t, 16> m_rowColors;
};

} // namespace ulm

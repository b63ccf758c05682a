// Image layers: one tinted or coloured bitmap of an image with its geometry and one pixel block, either raw rows
// or the run-length coded rows that the rasteriser draws straight into a surface.
//
// Coded block (little-endian): u16 row count (low 16 bits of the height), one u32 offset per row (0: the row is
// wholly transparent), then the runs of the rows. A run header is one byte (count x 8 + type) for counts up to
// 31, else a u16 (count x 8 + 4 + type); counts are 1..8191. The bytes after a header depend on the run type and
// the format (1 coverage, 2 tone and alpha, 4 colour and alpha): see CLayerCode.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CUlmMemAllocator.h"
#include "Core/LittleEndian.h"

namespace ulm {

class CError;
class CImageResampler;
struct CScaleCache;
class CInputStream;
class COutputStream;

// What readers and writers of coded blocks share.
struct CLayerCode
{
    static constexpr int32_t kMaxRun = 8191;
    // Run types.
    static constexpr int32_t kTransparent = 0; // alpha below 4, no bytes
    static constexpr int32_t kPartial = 1;     // alpha 4..253, every pixel coded with its alpha
    static constexpr int32_t kOpaque = 2;      // alpha 254 or 255, every pixel without alpha
    static constexpr int32_t kSolid = 3;       // opaque, every pixel the same: one pixel's bytes

    static constexpr bool isFormat(int32_t format) noexcept { return format == 1 || format == 2 || format == 4; }

    // Bytes of an opaque pixel: format 1 none, format 2 the tone, format 4 R, G, B, 255.
    static constexpr uint32_t opaqueBytes(int32_t format) noexcept { return format == 4 ? 4 : uint32_t(format - 1); }
    // Bytes per pixel after a header of the type.
    static constexpr uint32_t pixelBytes(int32_t format, int32_t type) noexcept
    {
        return type == kPartial ? uint32_t(format) : type == kOpaque ? opaqueBytes(format) : 0;
    }
    // Bytes once per run after a header of the type.
    static constexpr uint32_t runBytes(int32_t format, int32_t type) noexcept
    {
        return type == kSolid ? opaqueBytes(format) : 0;
    }

    // The header at p: count and type; returns the first byte after it.
    static const uint8_t* readHeader(const uint8_t* p, int32_t& count, int32_t& type) noexcept
    {
        uint32_t h = p[0];
        if (h & 4)
            h |= uint32_t(p[1]) << 8;
        count = int32_t(h >> 3);
        type = int32_t(h & 3);
        return p + (h & 4 ? 2 : 1);
    }
    // Writes the header and returns the first byte after it.
    static uint8_t* writeHeader(uint8_t* p, int32_t count, int32_t type) noexcept
    {
        if (count <= 31)
        {
            *p = uint8_t(count * 8 + type);
            return p + 1;
        }
        const uint32_t h = uint32_t(count) * 8 + 4 + uint32_t(type);
        p[0] = uint8_t(h);
        p[1] = uint8_t(h >> 8);
        return p + 2;
    }

    static uint32_t rowOffset(const uint8_t* block, int32_t row) noexcept
    {
        return loadLE32(block + 2 + 4 * intptr_t(row));
    }

    // Bytes of the offset table with the row count in front.
    static constexpr uint64_t headerBytes(int32_t height) noexcept
    {
        return 2 + 4 * uint64_t(height < 0 ? 0 : height);
    }
};

class CImageLayerData
{
public:
    // Stored scales (layer pixels per view unit) outside 0.25 .. 16 are refused on read. The product's sets and
    // fonts are stored at 2; a window draws at 1 to 4 pixels per unit, so a copy is at most 16 times the size of
    // its source on a side. A scale of 1/N would make every stored pixel an N x N copy.
    static constexpr double kMinStoredScale = 0.25;
    static constexpr double kMaxStoredScale = 16.0;

    CImageLayerData() noexcept = default;
    CImageLayerData(const CImageLayerData&) = delete;
    CImageLayerData& operator=(const CImageLayerData&) = delete;

    // Scale and inverse scale 1, geometry 0, mean tone 128, advance 0, format 1, raw, no pixels.
    void reset() noexcept;

    // The block to read: the lent bytes when there are some, else the owned block (null when empty).
    const uint8_t* pixelBlock() const noexcept { return externalPixels ? externalPixels : pixels.data(); }

    // The tone that stands for raw pixels of width x height: from 32-bit pixels the rounded mean of byte 0 over
    // columns 1..min(width - 1, 6) of rows 1..min(height - 1, 6) (255 below 2 x 2); from others byte 0 of the
    // first pixel (255 without pixels).
    static int32_t computeMeanTone(const uint8_t* raw, int32_t width, int32_t height, int32_t bitsPerPixel) noexcept;

    // Checks a coded block from outside before anything draws it: the row count, every offset, and that the runs
    // of every row cover exactly width pixels inside the block. Null when it is sound.
    [[nodiscard]] static CError* checkCodedBlock(const uint8_t* block, uint32_t size, int32_t width, int32_t height,
                                                 int32_t format);

    // ---- Stored records (the image-set and font files)

    // The record after the colour slot: scale, the eight geometry fields as i16, advance, format as i16, the
    // encoded flag and the pixel block (u32 length and bytes). From a stream that lends its bytes the block is
    // used in place and skipped, else copied. Every field is checked before the layer takes any: a failed read
    // leaves the layer as it was.
    [[nodiscard]] CError* read(CInputStream& in);
    [[nodiscard]] CError* write(COutputStream& out) const;
    // Bytes of the block pixelBlock() gives (lent bytes carry their length just before them).
    uint32_t pixelBlockSize() const noexcept;

    double scale = 1.0;
    double inverseScale = 1.0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t extraWidth = 0;
    int32_t extraHeight = 0;
    // Bits 0-1 horizontal, bits 2-3 vertical: 1 centre, 2 end.
    int32_t alignFlags = 0;
    // Negative: none given (a scaled copy computes one).
    int32_t meanTone = 128;
    double advance = 0.0;
    int32_t format = 1;
    // 1 when the block is coded, 0 for raw rows.
    uint8_t encoded = 0;
    CByteBuffer pixels;
    // Bytes lent by a memory stream; used instead of pixels when set.
    const uint8_t* externalPixels = nullptr;
    // Not stored: set for glyphs, which are drawn alone at any sub-pixel pen position. A copy made smaller than
    // the layer then keeps a pixel of margin left and right, so that the resampling filter's edges are not cut
    // off and the ink keeps its sub-pixel place. Tiled pieces (frames) keep the exact size instead.
    bool keepSubPixelPlace = false;
};

class CImageLayer : public CImageLayerData, public CPoolObject
{
public:
    // Each side of a scaled copy is at most this many pixels (the largest a stored layer may have): a larger copy
    // is refused (logged) and nothing is drawn, whatever scale the window asks for.
    static constexpr int32_t kMaxScaledSide = 32767;

    CImageLayer() noexcept = default;
    CImageLayer(const CImageLayer&) = delete;
    CImageLayer& operator=(const CImageLayer&) = delete;

    // Sets the fields of a layer made at run time and clears the encoded flag; a negative mean tone is computed
    // from the pixels. The block is left as it is: setPixels follows.
    void init(int32_t colorSlot, int32_t width, int32_t height, int32_t originX, int32_t originY, int32_t extraWidth,
              int32_t extraHeight, int32_t alignFlags, int32_t format, int32_t meanTone, const uint8_t* pixels,
              int32_t bitsPerPixel, double scale, double advance) noexcept;

    // Codes raw rows of width x height pixels (8 bits: coverage; 16: tone, alpha; 32: B, G, R, A; any other
    // depth: bitsPerPixel / 8 bytes of an opaque pixel) into the layer's block in the layer's format. On a
    // failure (logged) the block is left with every row transparent, or empty.
    void setPixels(const uint8_t* raw, int32_t bitsPerPixel) noexcept;

    // ---- Scaled copies (Other/CImageLayerScale.cpp)

    // The layer to draw at a pixel scale, not owned by the caller: the layer itself when its block is coded,
    // else its coded copy at that scale, made on the first request and kept until the layer goes. Safe from
    // several threads. Null (logged once) for a scale that is not finite and positive, or when memory for the
    // copy cannot be had; the caller then draws nothing.
    CImageLayer* getScaled(double scale) noexcept;
    // Size and origin of the copy at a scale, the source position of its first pixel centre (offsets, in source
    // pixels) and the source pixels per copy pixel.
    void getScaledGeometry(double scale, int32_t& width, int32_t& height, int32_t& originX, int32_t& originY,
                           double& offsetX, double& offsetY, double& step) const noexcept;
    // The pool of idle resampler contexts with the lock over it and over every layer's copies: built and freed
    // by its start-up row; built on first use where no start-up runs.
    static void buildScaleCache();
    static void releaseScaleCache() noexcept;

    // The i16 colour slot, then the layer data record; a successful read drops the copies made before.
    [[nodiscard]] CError* read(CInputStream& in);
    [[nodiscard]] CError* write(COutputStream& out) const;

    // Index of the view colour slot whose ramp tints the layer.
    int32_t colorSlot = 0;
    // Copies at other scales, owned; destroyed last to first with the layer.
    CPtrArray<CImageLayer> scaledCopies;

private:
    static CScaleCache* scaleCache() noexcept;
    // Under the cache's lock: the copy at the scale when there is one, else null with a context taken from the
    // pool (or made; null when memory is refused).
    CImageLayer* findOrTakeContext(CScaleCache& cache, double scale, CImageResampler*& context) noexcept;
    // Gives the context back and stores the copy, unless another thread stored one first: returns what is kept.
    CImageLayer* keepCopy(CScaleCache& cache, CImageResampler* context, CImageLayer* copy, double scale) noexcept;
    // A new coded copy at a scale, or null (logged) when it is too large or its memory cannot be had.
    CImageLayer* makeScaledCopy(CImageResampler& context, double scale) const noexcept;
    // The copy's size, origin, mean tone and block: at the layer's own scale, or resampled. False when refused.
    bool codeAtOwnScale(CImageLayer& copy) const noexcept;
    bool resampleInto(CImageLayer& copy, CImageResampler& context) const noexcept;
    // Every row transparent; when even that cannot be had, no block at all.
    void setTransparentBlock() noexcept;
    void encode(const uint8_t* raw, int32_t bitsPerPixel);
};

} // namespace ulm

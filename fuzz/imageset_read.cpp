// Arbitrary bytes as image-set and font files, read through loadFromMemory (a copying reader), or as the payload
// of a set (wrapped in its container here, so that the fuzzer need not find checksums) read through a reader
// that lends its bytes or one that cannot tell what is left. The first byte picks. Whatever a read leaves in the
// set must be sound: every raw block holds its pixels, every coded block passes the checker, and every layer
// draws. A set that reads writes back bytes that read again into the same images, and from then on into the same
// bytes (the first write may drop code points of range names that UTF-8 cannot carry).
#include <cstddef>
#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CColor.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/CLinearBitmap.h"
#include "UI/CRaster.h"
#include "fuzz_support.h"

namespace
{

using fuzzsupport::check;

ulm::CByteBuffer written(ulm::CDataSet& set)
{
    ulm::CByteBuffer bytes;
    check(set.saveToMemory(bytes) == nullptr);
    return bytes;
}

// Every layer of the first images is checked and drawn at two scales.
void checkSound(const ulm::CImageSet& set, ulm::CLinearBitmap& surface)
{
    const ulm::CColor white;
    for (int32_t i = 0, drawn = 0; i < set.getImageCount() && drawn < 16; ++i)
    {
        const ulm::CImage* image = set.getImage(i);
        if (!image) continue;
        for (ulm::CImageLayer* layer : image->layers)
        {
            const uint32_t size = layer->pixelBlockSize();
            if (layer->encoded)
            {
                ulm::CError* error = ulm::CImageLayerData::checkCodedBlock(layer->pixelBlock(), size, layer->width,
                                                                           layer->height, layer->format);
                check(error == nullptr);
            }
            else
                check(uint64_t(layer->width) * uint64_t(layer->height) * uint64_t(layer->format) == size);
            if (++drawn > 16 || uint64_t(layer->width) * uint64_t(layer->height) > 4096) continue;
            for (double scale : {1.0, 2.5})
            {
                // The copy, not only the source, must stay small: a stored scale the reader lets through makes
                // each side at most 2.5 / 0.25 = 10 times the source's (plus a pixel of rounding).
                int32_t w = 0, h = 0, ox = 0, oy = 0;
                double offsetX = 0.0, offsetY = 0.0, step = 0.0;
                layer->getScaledGeometry(scale, w, h, ox, oy, offsetX, offsetY, step);
                check(int64_t(w) <= 10 * (int64_t(layer->width) + 1) + 1);
                check(int64_t(h) <= 10 * (int64_t(layer->height) + 1) + 1);
                if (ulm::CImageLayer* scaled = layer->getScaled(scale))
                {
                    ulm::SLayerDrawRecord record;
                    ulm::CRaster::prepareImage(record, *scaled, white, true, 1.0);
                    ulm::CRaster::drawLayer(surface, record, 3, 3, {0, 0, surface.width(), surface.height()});
                }
            }
        }
    }
}

// The payload in a set file; a font file adds its version in front and the metrics after it.
ulm::CByteBuffer wrap(const uint8_t* data, size_t size, bool font)
{
    ulm::CWriteSeqBuffer out;
    if (font) check(out.writeU32(1) == nullptr);
    check(out.writeU32(1) == nullptr);
    check(out.writeCompressedDataTARN(ulm::CByteBuffer(data, uint32_t(size)), 0) == nullptr);
    for (double m : {14.5, 3.25, 3.0, 10.5})
        if (font) check(out.writeDouble(m) == nullptr);
    ulm::CByteBuffer bytes;
    out.getContents(bytes);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 70000) return 0;
    const uint8_t mode = data[0] % 6;
    ++data;
    --size;
    const bool font = mode & 1;
    ulm::CFont fontSet;
    ulm::CImageSet plainSet;
    ulm::CImageSet& set = font ? fontSet : plainSet;
    ulm::CError* error = nullptr;
    if (mode < 2)
        error = set.loadFromMemory(ulm::CByteBuffer(data, uint32_t(size)));
    else
    {
        const ulm::CByteBuffer file = wrap(data, size, font);
        ulm::CMemoryReaderStatic lending(file.data(), file.size());
        ulm::CMemoryReader copying(file.data(), file.size());
        fuzzsupport::OpaqueReader opaque(copying);
        ulm::CInputStream& in = mode < 4 ? static_cast<ulm::CInputStream&>(lending)
                                         : static_cast<ulm::CInputStream&>(opaque);
        error = set.read(in);
    }

    ulm::CLinearBitmap surface;
    if (ulm::CError* sizeError = surface.setSize(24, 24, true))
    {
        ulm::CError::release(sizeError);
        ulm::CError::release(error);
        return 0;
    }
    checkSound(set, surface);
    if (error)
    {
        ulm::CError::release(error);
        return 0;
    }
    ulm::CByteBuffer bytes = written(set);
    for (int pass = 0; pass < 2; ++pass)
    {
        ulm::CFont fontAgain;
        ulm::CImageSet plainAgain;
        ulm::CImageSet& again = font ? fontAgain : plainAgain;
        check(again.loadFromMemory(bytes) == nullptr);
        check(again.getImageCount() == set.getImageCount());
        const ulm::CByteBuffer next = written(again);
        if (pass == 1) check(next == bytes);
        bytes = next;
    }
    return 0;
}

// Arbitrary bytes as a coded layer block of a chosen width, height and format go through the block checker;
// every block it accepts is drawn at several clips. The block lives in an allocation of exactly its size, so a
// read past it is caught; pixels outside the clip must stay as they were. The same bytes as raw rows are coded
// and the result must pass the checker.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Core/CError.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CRaster.h"

namespace {

constexpr int32_t kSurface = 48;

struct SInput
{
    const uint8_t* data;
    size_t size;
    uint32_t take(int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes && size; ++i, ++data, --size)
            v |= uint32_t(*data) << (8 * i);
        return v;
    }
};

void drawAndCheck(const ulm::CImageLayer& layer, const ulm::CColor& colour, SInput& in)
{
    ulm::CLinearBitmap s;
    if (ulm::CError* error = s.setSize(kSurface, kSurface, true))
    {
        ulm::CError::release(error);
        return;
    }
    for (int pass = 0; pass < 4; ++pass)
    {
        ulm::SLayerDrawRecord record;
        ulm::CRaster::prepareImage(record, layer, colour, true, in.take(1) % 2 ? 0.5 : 1.0);
        ulm::CIntRect clip;
        clip.x = int32_t(in.take(1) % kSurface);
        clip.y = int32_t(in.take(1) % kSurface);
        clip.w = int32_t(in.take(1) % uint32_t(kSurface - clip.x + 1));
        clip.h = int32_t(in.take(1) % uint32_t(kSurface - clip.y + 1));
        const int32_t x = int32_t(in.take(2) % 20000) - 19000;
        const int32_t y = int32_t(in.take(1) % 128) - 64;
        for (int32_t row = 0; row < kSurface; ++row)
            for (int32_t col = 0; col < kSurface; ++col)
                s.row(row)[col] = 0x5A5A5A5Au;
        ulm::CRaster::drawLayer(s, record, x, y, clip);
        for (int32_t row = 0; row < kSurface; ++row)
            for (int32_t col = 0; col < kSurface; ++col)
            {
                const bool inClip = col >= clip.x && col < clip.x + clip.w && row >= clip.y && row < clip.y + clip.h;
                if (!inClip && s.row(row)[col] != 0x5A5A5A5Au)
                    std::abort();
            }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SInput in{data, size};
    const int32_t width = int32_t(in.take(2) % 20000);
    const int32_t height = int32_t(in.take(1) % 80);
    const int32_t format = int32_t("\x01\x02\x04\x03"[in.take(1) % 4]);
    const uint32_t blockSize = uint32_t(in.take(2));
    const size_t n = blockSize < in.size ? blockSize : in.size;
    std::unique_ptr<uint8_t[]> block(new uint8_t[n ? n : 1]);
    std::memcpy(block.get(), in.data, n);
    in.data += n;
    in.size -= n;

    ulm::CColor colour;
    colour.setColor(200, 60, 30, 0.5, 1.0, 0.0);
    ulm::CError* error = ulm::CImageLayerData::checkCodedBlock(block.get(), uint32_t(n), width, height, format);
    if (!error)
    {
        ulm::CImageLayer layer;
        layer.width = width;
        layer.height = height;
        layer.format = format;
        layer.encoded = 1;
        layer.externalPixels = block.get();
        drawAndCheck(layer, colour, in);
    }
    ulm::CError::release(error);

    // The block's bytes as raw rows of a small layer: its coded form must pass.
    const int32_t bits = format == 3 ? 24 : format * 8;
    const int32_t w = int32_t(width % 64);
    if (n >= size_t(w) * size_t(height) * size_t(bits / 8) && ulm::CLayerCode::isFormat(format))
    {
        ulm::CImageLayer layer;
        layer.init(0, w, height, 0, 0, 0, 0, 0, format, -1, block.get(), bits, 1.0, 0.0);
        layer.setPixels(block.get(), bits);
        error = ulm::CImageLayerData::checkCodedBlock(layer.pixels.data(), layer.pixels.size(), w, height, format);
        if (error)
            std::abort();
        drawAndCheck(layer, colour, in);
    }
    return 0;
}

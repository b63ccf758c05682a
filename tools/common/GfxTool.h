// What the resource-authoring tools share: error text, raw layers, set files and PNG contact sheets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../common/ToolFiles.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Other/CImageSet.h"
#include "Platform/PngWriter.h"

namespace gfxtool {

// Throws the chain's text as a tool failure; nothing for no chain.
inline void check(ulm::CError* e, const std::string& what)
{
    if (!e)
        return;
    ulm::CString text;
    ulm::CError::takeText(e, text, true);
    ulm::CByteBuffer utf8;
    text.toUtf8(utf8);
    throw ToolFailure{what + ": " + std::string(reinterpret_cast<const char*>(utf8.data()))};
}

// A raw layer of width x height pixels of format bytes each (1: coverage; 2: tone, alpha; 4: B, G, R, A).
inline ulm::CImageLayer* addRawLayer(ulm::CImage& image, int32_t format, int32_t width, int32_t height,
                                     int32_t originX, int32_t originY, int32_t extraWidth, int32_t extraHeight,
                                     int32_t meanTone, double advance, const uint8_t* raw)
{
    ulm::CImageLayer* layer = image.layers.addNew();
    layer->init(0, width, height, originX, originY, extraWidth, extraHeight, 0, format, meanTone, raw, format * 8,
                2.0, advance);
    layer->pixels.assign(raw, uint32_t(width * height * format));
    return layer;
}

// An RGB picture for review, written as PNG.
class Sheet
{
public:
    Sheet(int32_t width, int32_t height, uint8_t grey)
        : m_width(std::max(width, 1)), m_height(std::max(height, 1)), m_pixels(size_t(m_width) * m_height * 4, grey)
    {
    }

    // Composes a raw layer with its top-left pixel at x, y: coverage as black, tones as grey, colours as they are.
    void put(const ulm::CImageLayerData& layer, int32_t x, int32_t y)
    {
        const uint8_t* p = layer.pixelBlock();
        const int32_t f = layer.format;
        for (int32_t row = 0; row < layer.height; ++row)
            for (int32_t col = 0; col < layer.width; ++col, p += f)
            {
                uint8_t rgb[3];
                int32_t alpha;
                if (f == 1)
                    rgb[0] = rgb[1] = rgb[2] = 0, alpha = p[0];
                else if (f == 2)
                    rgb[0] = rgb[1] = rgb[2] = p[0], alpha = p[1];
                else
                    rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0], alpha = p[3];
                blend(x + col, y + row, rgb, alpha);
            }
    }

    void fill(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b)
    {
        const uint8_t rgb[3] = {r, g, b};
        for (int32_t row = y; row < y + h; ++row)
            for (int32_t col = x; col < x + w; ++col)
                blend(col, row, rgb, 255);
    }

    void write(const std::string& path) const
    {
        if (ulm::platform::writePng(path.c_str(), m_pixels.data(), m_width, m_height, m_width * 4) != 0)
            throw ToolFailure{path + ": cannot write the sheet"};
    }

private:
    void blend(int32_t x, int32_t y, const uint8_t* rgb, int32_t alpha)
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height)
            return;
        uint8_t* d = &m_pixels[(size_t(y) * m_width + x) * 4];
        for (int i = 0; i < 3; ++i)
            d[i] = uint8_t((rgb[i] * alpha + d[i] * (255 - alpha) + 127) / 255);
    }

    int32_t m_width, m_height;
    std::vector<uint8_t> m_pixels;
};

} // namespace gfxtool

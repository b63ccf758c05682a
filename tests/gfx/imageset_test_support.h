// Helpers of the image-set suites: set and font files built byte by byte, so that a test can damage any field.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CImageLayer.h"

namespace settest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& out, int32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline void put32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

inline void putF64(Bytes& out, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(bits >> (8 * i)));
}

inline void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// One layer record; by default a raw 2 x 2 layer of format 2 with a fitting block.
struct Layer
{
    int32_t slot = 2;
    double scale = 2.0;
    int32_t width = 2, height = 2, originX = 1, originY = -1, extraWidth = 3, extraHeight = 0, align = 5;
    int32_t tone = 40;
    double advance = 6.5;
    int32_t format = 2;
    int32_t encoded = 0;
    Bytes block = {10, 255, 20, 128, 30, 0, 40, 255};
    // Written as the block length in place of the block's size when set.
    int64_t lengthOverride = -1;

    Bytes record() const
    {
        Bytes out;
        put16(out, slot);
        putF64(out, scale);
        for (int32_t v : {width, height, originX, originY, extraWidth, extraHeight, align, tone})
            put16(out, v);
        putF64(out, advance);
        put16(out, format);
        out.push_back(uint8_t(encoded));
        put32(out, lengthOverride >= 0 ? uint32_t(lengthOverride) : uint32_t(block.size()));
        append(out, block);
        return out;
    }
};

// The coded block setPixels makes of raw rows.
inline Bytes codedBlock(const Bytes& raw, int32_t width, int32_t height, int32_t format)
{
    ulm::CImageLayer layer;
    layer.init(0, width, height, 0, 0, 0, 0, 0, format, 0, raw.data(), format * 8, 1.0, 0.0);
    layer.setPixels(raw.data(), format * 8);
    return Bytes(layer.pixels.data(), layer.pixels.data() + layer.pixels.size());
}

inline Layer codedLayer()
{
    Layer l;
    l.width = 3;
    l.height = 2;
    l.format = 1;
    l.encoded = 1;
    l.block = codedBlock({0, 200, 255, 255, 255, 0}, 3, 2, 1);
    return l;
}

struct Image
{
    uint32_t number;
    std::vector<Layer> layers;
    // Written as the layer count when set.
    int32_t countOverride = 0x10000;

    Bytes record() const
    {
        Bytes out;
        put32(out, number);
        put16(out, countOverride != 0x10000 ? countOverride : int32_t(layers.size()));
        for (const Layer& l : layers)
            append(out, l.record());
        return out;
    }
};

struct Range
{
    std::string name;
    uint32_t first, last;
};

inline Bytes payload(const std::vector<Range>& ranges, const std::vector<Image>& images)
{
    Bytes out;
    put32(out, uint32_t(ranges.size()));
    for (const Range& r : ranges)
    {
        put32(out, uint32_t(r.name.size()));
        out.insert(out.end(), r.name.begin(), r.name.end());
        put32(out, r.first);
        put32(out, r.last);
    }
    put32(out, uint32_t(images.size()));
    for (const Image& i : images)
        append(out, i.record());
    return out;
}

// u32 version and the payload in one TARN container with id 0.
inline Bytes setFile(const Bytes& content, uint32_t version = 1)
{
    Bytes out;
    put32(out, version);
    ulm::CWriteSeqBuffer w;
    ulm::CError* e = w.writeCompressedDataTARN(ulm::CByteBuffer(content.data(), uint32_t(content.size())), 0);
    ulm::CError::release(e);
    ulm::CByteBuffer b;
    w.getContents(b);
    out.insert(out.end(), b.data(), b.data() + b.size());
    return out;
}

inline Bytes fontFile(const Bytes& set, std::vector<double> metrics, uint32_t version = 1)
{
    Bytes out;
    put32(out, version);
    append(out, set);
    for (double m : metrics)
        putF64(out, m);
    return out;
}

// A small set: ranges "b" (2..5) and "a" (0..0), images 0 (raw and coded layer) and 2 (one raw layer).
inline Bytes smallPayload()
{
    return payload({{"b", 2, 5}, {"a", 0, 0}}, {{0, {Layer{}, codedLayer()}}, {2, {Layer{}}}});
}

// One damaged input: the payload, and the text its error must contain.
struct BadCase
{
    const char* name;
    Bytes content;
    const char* message;
    // The damage lies in the one layer of image 0.
    bool inLayer = true;
};

inline Layer with(void (*change)(Layer&))
{
    Layer l;
    change(l);
    return l;
}

inline std::vector<BadCase> badCases()
{
    const auto one = [](const Layer& l) { return payload({}, {{0, {l}}}); };
    Layer overrun = codedLayer();
    // The first row's first run (solid, count 1) made count 4: the row's runs pass its width.
    overrun.block[2 + 4 * 2] = uint8_t(4 * 8 + 3);
    Bytes hugeRanges;
    put32(hugeRanges, 0x7FFFFFFF);
    Bytes hugeImages;
    put32(hugeImages, 0);
    put32(hugeImages, 0x00FFFFFF);
    return {
        {"block length past the end", one(with([](Layer& l) { l.lengthOverride = 9; })), "Premature end"},
        {"image number 2^31", payload({}, {{0x80000000u, {Layer{}}}}), "Image number", false},
        {"image number 0x110000", payload({}, {{0x110000u, {Layer{}}}}), "Image number", false},
        {"raw block one byte short", one(with([](Layer& l) { l.block.pop_back(); })), "Raw image layer block"},
        {"format 3", one(with([](Layer& l) { l.format = 3; })), "format 3"},
        {"width -1", one(with([](Layer& l) { l.width = -1; })), "negative"},
        {"scale 0", one(with([](Layer& l) { l.scale = 0.0; })), "scale 0"},
        {"scale NaN", one(with([](Layer& l) { l.scale = std::numeric_limits<double>::quiet_NaN(); })), "scale"},
        {"encoded flag 2", one(with([](Layer& l) { l.encoded = 2; })), "encoded flag 2"},
        {"coded row whose runs overrun", one(overrun), "do not cover"},
        {"range count past the payload", hugeRanges, "Range count", false},
        {"image count past the payload", hugeImages, "Image count", false},
    };
}

inline std::string str(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

} // namespace settest

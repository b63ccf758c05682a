// The image-set builder's frame of a set: each set source under Gfx/Imagesets draws its pictures and names its
// ranges through a SetBuilder, and registers itself under its file name.
#pragma once

#include <cstdint>
#include <string>

#include "Other/CImageSet.h"
#include "ShapeKit.h"

namespace isb {

// Layer pixels per view unit of every stored layer.
constexpr float kScale = 2.0f;

class SetBuilder
{
public:
    explicit SetBuilder(ulm::CImageSet& set) : m_set(set) {}

    // Stores the picture as image number (one raw layer at scale 2, format 2 tone and alpha or format 4 colour),
    // cropped to its visible pixels: the origin and the extra size keep the picture's size as the nominal one.
    // The mean tone of a format-2 layer is that of its opaque pixels, unless meanTone (0..255) is given.
    void add(int32_t number, const Picture& picture, int32_t format = 2, int32_t colorSlot = 0,
             int32_t meanTone = -1);
    // As add, for a picture that views draw centred on (or otherwise placed by) a point: the picture's pixel
    // (anchorX, anchorY) becomes the image origin, so the layer's origin is negative where the picture reaches
    // left of or above it.
    void addAnchored(int32_t number, const Picture& picture, int32_t anchorX, int32_t anchorY,
                     int32_t colorSlot = 0);
    // Adds the pictures that draw(i, picture) paints for i = 0..count-1 from the next free number on, under the
    // range name (first..last); returns the first number.
    template <class Draw>
    int32_t addFrames(const std::string& name, int32_t count, int32_t width, int32_t height, Draw draw,
                      int32_t format = 2, int32_t colorSlot = 0)
    {
        const int32_t first = next();
        for (int32_t i = 0; i < count; ++i)
        {
            Picture p(width, height);
            draw(i, p);
            add(first + i, p, format, colorSlot);
        }
        if (!name.empty())
            range(name, first, first + count - 1);
        return first;
    }
    void range(const std::string& name, int32_t first, int32_t last);
    // The number after the highest image so far.
    int32_t next() const { return m_set.getImageCount(); }

private:
    void store(int32_t number, const Picture& picture, int32_t format, int32_t colorSlot, int32_t meanTone,
               int32_t anchorX, int32_t anchorY);

    ulm::CImageSet& m_set;
};

using DrawSet = void (*)(SetBuilder&);

struct SetSource
{
    const char* name;
    DrawSet draw;
    SetSource* nextSource;
};

// The registered sources; registration happens while the program starts.
SetSource*& setSources();

struct RegisterSet
{
    RegisterSet(SetSource& source)
    {
        source.nextSource = setSources();
        setSources() = &source;
    }
};

// Defines the drawing function of the set <name>.is.
#define ISB_SET(name)                                                                                                 \
    static void drawSet_##name(::isb::SetBuilder& set);                                                              \
    static ::isb::SetSource setSource_##name{#name, drawSet_##name, nullptr};                                       \
    static ::isb::RegisterSet registerSet_##name{setSource_##name};                                                 \
    static void drawSet_##name(::isb::SetBuilder& set)

// ---- Pieces several sets draw

// Knob travel: the dial angle (degrees, counter-clockwise from the right) of a position 0..1, 270 degrees from
// lower left to lower right; cosine and sine of degrees.
float dialAngle(float t);
float cosd(float degrees);
float sind(float degrees);

// Nine pictures of a frame cut from one rounded panel of the given size: 0 bottom, 1 left, 2 right, 3 top,
// 4..7 the corners (4 bottom-left, 5 bottom-right, 6 top-left, 7 top-right), 8 the centre; corner is the corner
// size. A frame tiles the edges' middle rows and columns and fills its centre flat: a panel whose tone changes
// between the corners shows a step wherever it is stretched (see Picture::faceGradientRect).
// A frame fills its centre, and a frame without borders its whole view, with the mean tone of piece 5's layer:
// fillTone (0..255) gives that tone, otherwise the corner's own mean is kept.
void addNinePiece(SetBuilder& set, int32_t width, int32_t height, int32_t corner, const Picture& panel,
                  int32_t format = 2, int32_t colorSlot = 0, int32_t fillTone = -1);

// The mean tone of a tone picture's opaque pixels (of all, weighted by alpha, when none is opaque); 255 when it
// is empty.
int32_t meanTone(const Picture& picture);

} // namespace isb

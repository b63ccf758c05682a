// Draws an image set's nine pieces as a frame draws them: the corners (6 top-left, 7 top-right, 4
// bottom-left, 5 bottom-right) at the corners, the edges (3 top, 0 bottom, 1 left, 2 right) tiled between
// them, the centre piece 8 tiled over the middle (a textured background). Every piece is a scaled copy at the
// window scale, as views draw it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "UI/CLinearBitmap.h"
#include "UI/CRaster.h"

namespace gfxtest
{

struct NinePiece
{
    const ulm::CImageSet& set;
    int32_t first;
    double scale;

    const ulm::CImageLayer& layer(int32_t piece) const { return *set.getImage(first + piece)->layers[0]; }
    // Nominal size of a piece at the window scale.
    int32_t width(int32_t piece) const
    {
        const ulm::CImageLayer& l = layer(piece);
        return int32_t(std::lround((l.width + l.extraWidth) * scale / l.scale));
    }
    int32_t height(int32_t piece) const
    {
        const ulm::CImageLayer& l = layer(piece);
        return int32_t(std::lround((l.height + l.extraHeight) * scale / l.scale));
    }

    // Draws one piece with its image origin at (x, y), limited to clip; false when no copy could be made.
    bool drawPiece(ulm::CLinearBitmap& s, int32_t piece, int32_t x, int32_t y, const ulm::CIntRect& clip,
                   const ulm::CColor& colour) const
    {
        ulm::CImageLayer* copy = const_cast<ulm::CImageLayer&>(layer(piece)).getScaled(scale);
        if (!copy) return false;
        ulm::SLayerDrawRecord record;
        ulm::CRaster::prepareImage(record, *copy, colour, false, 1.0);
        ulm::CRaster::drawLayer(s, record, x, y, clip);
        return true;
    }

    // The frame of w x h pixels at (x, y); cornersOnly leaves out the edges and the centre. False when a
    // piece could not be drawn.
    bool draw(ulm::CLinearBitmap& s, int32_t x, int32_t y, int32_t w, int32_t h, const ulm::CColor& colour,
              bool cornersOnly = false) const
    {
        const int32_t left = width(6), right = width(7), top = height(6), bottom = height(4);
        const ulm::CIntRect middle{x + left, y + top, w - left - right, h - top - bottom};
        bool drawn = true;
        if (!cornersOnly)
        {
            const int32_t tileW = std::max(width(3), 1), tileH = std::max(height(1), 1);
            for (int32_t ty = middle.y; ty < middle.y + middle.h; ty += std::max(height(8), 1))
                for (int32_t tx = middle.x; tx < middle.x + middle.w; tx += std::max(width(8), 1))
                    drawn &= drawPiece(s, 8, tx, ty, middle, colour);
            for (int32_t tx = middle.x; tx < middle.x + middle.w; tx += tileW)
            {
                drawn &= drawPiece(s, 3, tx, y, {middle.x, y, middle.w, top}, colour);
                drawn &= drawPiece(s, 0, tx, y + h - height(0), {middle.x, y + h - bottom, middle.w, bottom},
                                   colour);
            }
            for (int32_t ty = middle.y; ty < middle.y + middle.h; ty += tileH)
            {
                drawn &= drawPiece(s, 1, x, ty, {x, middle.y, left, middle.h}, colour);
                drawn &=
                    drawPiece(s, 2, x + w - width(2), ty, {x + w - right, middle.y, right, middle.h}, colour);
            }
        }
        const ulm::CIntRect all{x, y, w, h};
        drawn &= drawPiece(s, 6, x, y, all, colour);
        drawn &= drawPiece(s, 7, x + w - width(7), y, all, colour);
        drawn &= drawPiece(s, 4, x, y + h - height(4), all, colour);
        drawn &= drawPiece(s, 5, x + w - width(5), y + h - height(5), all, colour);
        return drawn;
    }
};

// The product's nine-piece sets and the first image of each of their frames.
struct NinePieceSet
{
    const char* name;
    std::vector<int32_t> frames;
};

inline const std::vector<NinePieceSet>& ninePieceSets()
{
    static const std::vector<NinePieceSet> sets = {
        {"button", {0, 9, 18}}, {"csurfacebg2", {0}},  {"csurfacebg2b", {0}},
        {"editbox", {0}},       {"frame", {0}},        {"framedecor", {0}},   {"framex1", {0}},
        {"framex2", {0}},       {"groupcaption", {0}}, {"instancename", {0}}, {"multichange", {0}},
        {"popup", {0}},         {"popup2", {0}},       {"shadow", {0}},       {"shadowhard", {0}},
        {"statusbar", {0}}};
    return sets;
}

} // namespace gfxtest

// One curve or fill of a graph as its painter reads it, and the choice of painter. The visualisation exchange
// builds the records (points in window pixels), the view prepares them and, while a sector is painted, calls
// the record's painter with the sector's surface, minus the surface's window origin and the sector's clip.
//
// Threads: records are built and prepared on the editor thread; a painter runs on whichever thread paints the
// sector (a worker of the pool inside a paint) and only reads the record. No lock.
#pragma once

#include <cstdint>

#include "UI/CRasterTypes.h"

namespace ulm {

class CBrush;
class CColor;
class CLinearBitmap;
struct CGraphDrawRecord;

struct CGraphPoint
{
    double x = 0.0;
    double y = 0.0;
};

// painter(surface, record, dx, dy, clip): a point maps to surface coordinates by adding (dx, dy); the painter
// draws only where the clip and the surface meet.
using CGraphPainter = void (*)(CLinearBitmap& surface, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                               const CIntRect& clip);

// Gradient of a filled area: view height and top in window pixels, the factor g0 at the view's top and bottom
// and g1 at the split line, split position p (0..1 of the height).
struct CGraphGradient
{
    double height = 0.0;
    double top = 0.0;
    double g0 = 1.0;
    double g1 = 1.0;
    double split = 0.0;
};

struct CGraphDrawRecord
{
    CGraphPainter painter = nullptr;
    const CGraphPoint* points = nullptr;
    // Same x values as points; read only by the two-curve fill.
    const CGraphPoint* secondPoints = nullptr;
    uint32_t count = 0;
    const CColor* color = nullptr;
    // Already multiplied by the view's draw opacity.
    double opacity = 1.0;
    CGraphGradient gradient;
    const CBrush* brush = nullptr;
    uint32_t entryIndex = 255;
    // The gradient fill fills between the two curves instead of down to the clip's bottom.
    bool twoCurve = false;
};

// Draws nothing.
void drawNothing(CLinearBitmap& surface, const CGraphDrawRecord& record, int32_t dx, int32_t dy,
                 const CIntRect& clip) noexcept;

// The painter for a record of count points: thin is a one-pixel line without brush, columns one point per pixel
// column, filled an area under the curve. Fewer than 2 points, or a wide line without a brush, draw nothing.
CGraphPainter selectGraphPainter(uint32_t count, bool thin, bool columns, bool filled, const CBrush* brush) noexcept;

} // namespace ulm

// What the stroke and graph painters share: taming of points that are not finite, the walk over a polyline's
// clipped segments and the range of a column curve's points that can reach a clip.
//
// Threads: any; functions of their arguments (the paint's workers call them). No lock.
#pragma once

#include <cmath>
#include <cstdint>

#include "UI/CGraphPainter.h"
#include "UI/CRaster.h"

namespace ulm::curves {

// Meter data reaches the painters as -infinity for silence: coordinates are held to +-2^24, far outside any
// surface, before any arithmetic that could overflow or reach an integer conversion. NaN stays NaN.
constexpr double kLimit = 16777216.0;

inline double limit(double v) noexcept
{
    return v > kLimit ? kLimit : v < -kLimit ? -kLimit : v;
}

// A column curve's y: NaN counts as +2^24.
inline double limitColumnY(double v) noexcept
{
    return v == v ? limit(v) : kLimit;
}

// Calls segment(x0, y0, x1, y1) for each segment of the polyline, offset by (ox, oy), that the window accepts,
// with its clipped ends. A segment with a NaN point is skipped like a rejected one. True when the last segment
// was accepted; its clipped end is then in (endX, endY).
template <class Segment>
bool forClippedSegments(const CGraphPoint* points, uint32_t count, double ox, double oy, const double window[4],
                        Segment segment, double& endX, double& endY) noexcept
{
    bool accepted = false;
    for (uint32_t i = 0; i + 1 < count; ++i)
    {
        double x0 = limit(points[i].x) + ox, y0 = limit(points[i].y) + oy;
        double x1 = limit(points[i + 1].x) + ox, y1 = limit(points[i + 1].y) + oy;
        accepted = x0 == x0 && y0 == y0 && x1 == x1 && y1 == y1 && CRaster::clipSegment(window, x0, y0, x1, y1) == 0;
        if (!accepted)
            continue;
        segment(x0, y0, x1, y1);
        endX = x1;
        endY = y1;
    }
    return accepted;
}

// Stamps along a segment of length L: n = floor(L x perDiameter / diameter), at least 1. Beyond 64 stamps per
// pixel of length (diameters below 0.06, whose masks hold nothing that is drawn) the count is held there.
inline int32_t stampCount(double length, double perDiameter, double diameter) noexcept
{
    const double q = length * perDiameter / diameter;
    const double most = std::floor(length * 64.0) + 1.0;
    if (!(q >= 2.0))
        return 1;
    return int32_t(q < most ? std::floor(q) : most);
}

// The points of a column curve (point i at x = floor(first x) + i) that lie in lo <= x < hi: first and count.
// False when fewer than 2 remain or the first x is not a number.
inline bool columnRange(const CGraphPoint* points, uint32_t count, int64_t lo, int64_t hi, int64_t& firstX,
                        uint32_t& first, uint32_t& used) noexcept
{
    if (count < 2 || !(points[0].x == points[0].x))
        return false;
    firstX = int64_t(std::floor(limit(points[0].x)));
    if (hi <= firstX)
        return false;
    const int64_t start = lo - firstX > 0 ? lo - firstX : 0;
    const int64_t end = hi - firstX < int64_t(count) ? hi - firstX : int64_t(count);
    if (end - start < 2)
        return false;
    first = uint32_t(start);
    used = uint32_t(end - start);
    return true;
}

} // namespace ulm::curves

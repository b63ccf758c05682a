// The yardstick of the curve benchmarks: a graph history's points rebuilt every frame into std::vectors made
// anew, as a curve build that keeps no arrays between frames would do it. Two-sided histories combine the
// samples of a time stamp by their maximum and map around the middle, one-sided ones by their minimum from the
// bottom; with fill the curve is also resampled at every whole pixel column. Linked into benchmarks only.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "UI/CVizExchange.h"

namespace benchcurves {

struct NaiveCurves
{
    std::vector<ulm::CGraphPoint> fillUpper, fillLower, lineUpper, lineLower;
};

inline NaiveCurves naiveSpectrum(const ulm::SVizGraphHistory& h, double left, double top, double width,
                                 double height, double time, bool twoSided = true, bool fill = true)
{
    NaiveCurves out;
    const double rate = std::floor(width) / h.period;
    const double right = std::floor(width) + left;
    const double shift = std::round((time - h.shift) * rate);
    bool first = true;
    double column = 0.0, px = 0.0, p1 = 0.0, p2 = 0.0;
    for (const auto& node : h.samples)
    {
        double v1 = node.value[0].first, v2 = node.value[0].second;
        for (const auto& t : node.value)
        {
            v1 = twoSided ? std::max(v1, t.first) : std::min(v1, t.first);
            v2 = twoSided ? std::max(v2, t.second) : std::min(v2, t.second);
        }
        const double x = node.key * rate + right - shift;
        const double y1 = twoSided ? (0.5 + 0.5 * v1) * height + top : (1.0 - v1) * height + top;
        const double y2 = twoSided ? (0.5 - 0.5 * v2) * height + top : (1.0 - v2) * height + top;
        if (first)
            column = std::floor(x);
        else if (fill)
            for (; column < x; column += 1.0)
                if (column >= left && out.fillUpper.size() < size_t(std::ceil(width)))
                {
                    const double f = (column - px) / (x - px);
                    out.fillUpper.push_back({column, p1 + (y1 - p1) * f});
                    out.fillLower.push_back({column, p2 + (y2 - p2) * f});
                }
        first = false;
        px = x;
        p1 = y1;
        p2 = y2;
        out.lineUpper.push_back({x, y1});
        out.lineLower.push_back({x, y2});
        if (x > right)
            break;
    }
    return out;
}

} // namespace benchcurves

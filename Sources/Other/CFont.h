// Fonts: an image set whose image numbers are character codes (the glyph of code c is the first layer of image
// c), with four line metrics in view units.
//
// Font file (little-endian): u32 font version 1, an image-set file, then ascent, descent, a third metric and
// height as f64. The third metric is only carried through.
#pragma once

#include "Other/CImageSet.h"

namespace ulm {

class CFont : public CImageSet
{
public:
    CFont() noexcept = default;

    uint32_t getDataId() const override { return makeDataId("font"); }
    // Every metric must lie in 0 .. kMaxMetric view units: line metrics of text views, which a negative, huge or
    // non-finite value would turn into negative or endless lines. The product's fonts use at most about 17.
    static constexpr double kMaxMetric = 1000.0;

    // A font version other than 1 ends the read without an error and leaves the font as it was. Metrics outside
    // 0 .. kMaxMetric are refused; the metrics change only when all four read.
    CError* read(CInputStream& in) override;
    CError* write(COutputStream& out) override;

    double ascent = 0.0;
    double descent = 0.0;
    double thirdMetric = 0.0;
    double height = 0.0;
};

} // namespace ulm

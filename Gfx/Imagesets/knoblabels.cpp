// The ring of value labels around a compressor knob: "LabelBG", the background behind all seven labels. The
// ring view takes this picture's size (104 x 104 units) and is centred on the 74-unit knob; the labels' centres
// sit 38.5 units from the dial centre (0.4527027 down the knob), from the lower left over the top to the lower
// right, and the box holds every label of up to four characters of the ring's font at scales 1 to 2.
//
// The ring aligns its picture through the knob, whose own frame fills the knob: the picture is drawn with its
// image origin at the knob's top-left corner, which lies 15 units inside the ring's box. The band runs round the
// knob's rim and leaves the knob itself uncovered.
#include <algorithm>
#include <cmath>

#include "Sets.h"

using isb::cosd;
using isb::sind;

namespace {

constexpr int kSize = 208;
// The knob's top-left corner in the picture, and the dial centre.
constexpr int kKnobAt = 30;
constexpr float kCx = kKnobAt + 74, kCy = kKnobAt + 67;
constexpr float kInner = 67, kOuter = 96;
// The labels span 216 degrees (lower left) to -36 degrees (lower right), counter-clockwise from the right.
constexpr float kFrom = -42, kTo = 222;

} // namespace

ISB_SET(knoblabels)
{
    isb::Picture p(kSize, kSize);
    {
        const isb::Paint band = isb::Paint::tone(255, 0.85f);
        const float mid = (kInner + kOuter) / 2, half = (kOuter - kInner) / 2;
        p.paint(
            [&](float x, float y) {
                // The band with rounded ends: inside the sector, or within half its width of an end's middle.
                const float dx = x - kCx, dy = kCy - y;
                const float r = std::sqrt(dx * dx + dy * dy);
                float a = std::atan2(dy, dx) * 180.f / 3.14159265f;
                if (a < kFrom)
                    a += 360;
                float d;
                if (a <= kTo)
                    d = std::fabs(r - mid) - half;
                else
                {
                    const float e0 = std::hypot(dx - mid * cosd(kFrom), dy - mid * sind(kFrom));
                    const float e1 = std::hypot(dx - mid * cosd(kTo), dy - mid * sind(kTo));
                    d = std::min(e0, e1) - half;
                }
                return std::clamp(0.5f - d, 0.f, 1.f);
            },
            band);
    }
    set.addAnchored(0, p, kKnobAt, kKnobAt);
    set.range("LabelBG", 0, 0);
}

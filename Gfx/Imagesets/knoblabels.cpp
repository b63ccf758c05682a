// The ring of value labels around a compressor knob: "LabelBG", the background behind all seven labels. The
// ring view takes this picture's size (104 x 104 units) and is centred on the 74-unit knob; the labels' centres
// sit 38.5 units from the dial centre (0.4527027 down the knob), from the lower left over the top to the lower
// right, and the box holds every label of up to four characters of the ring's font at scales 1 to 2.
//
// The ring aligns its picture through the knob, whose own frame fills the knob: the picture is drawn with its
// image origin at the knob's top-left corner, which lies 15 units inside the ring's box. The band runs round the
// knob from 25 units out, beyond the knob's hover glow, to 51.5 units out (46 at the top, where the labels are
// low and the readout of the knob above is near), so that every label stands on the plain band, the widest
// beside the knob ("1.2:1") and the low ones' outer corners included; its feet end flat 29 units below the dial
// centre, above the knob's readout, and leave the readout's middle open. It is opaque: while the labels show it
// hides the knob's scale under them (arc, tick marks, value dot and the mark at the value 0), which would
// otherwise run through the labels' letters.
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
// In picture pixels (two a unit): the inner and the outer radius, the top's level above the dial centre, the
// feet's level below it, and the rounding of the corners.
constexpr float kInner = 50, kOuter = 103, kTop = 92, kFeet = 58, kRound = 6;
// The open part below the readout's middle: 34 degrees either side of straight down.
constexpr float kOpen = 34;

// Signed distance of a point from the ray from the centre at angle a (degrees, counter-clockwise from the
// right): positive on its clockwise side.
float fromRay(float dx, float dy, float a)
{
    const float c = cosd(a), s = sind(a);
    const float along = dx * c + dy * s;
    const float across = dx * s - dy * c;
    // Past the centre the ray's end is the nearest point.
    return along > 0 ? across : std::hypot(dx, dy) * (across < 0 ? -1.f : 1.f);
}

} // namespace

ISB_SET(knoblabels)
{
    isb::Picture p(kSize, kSize);
    p.paint(
        [](float x, float y) {
            const float dx = x - kCx, dy = kCy - y;
            const float r = std::hypot(dx, dy);
            // Each limit as a signed distance, positive outside.
            const float limits[5] = {
                kInner - r,
                r - kOuter,
                dy - kTop,
                -kFeet - dy,
                // Inside the open wedge below means outside the band: the nearer of its two edges.
                std::min(fromRay(dx, dy, -90.f + kOpen), fromRay(-dx, dy, -90.f + kOpen)),
            };
            // The intersection with its outer corners rounded.
            float inside = -1e9f, outside = 0.f;
            for (const float d : limits)
            {
                inside = std::max(inside, d + kRound);
                outside += std::max(d + kRound, 0.f) * std::max(d + kRound, 0.f);
            }
            const float d = std::min(inside, 0.f) + std::sqrt(outside) - kRound;
            return std::clamp(0.5f - d, 0.f, 1.f);
        },
        isb::Paint::tone(255));
    set.addAnchored(0, p, kKnobAt, kKnobAt);
    set.range("LabelBG", 0, 0);
}

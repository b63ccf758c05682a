// The ring of value labels around a compressor knob: "LabelBG", the background behind all seven labels. The
// ring view takes this picture's size and is centred on the 74-unit knob, whose dial centre lies 3.5 units
// above the knob's middle; the labels' centres sit 38.5 units from the dial centre, from the lower left over the
// top to the lower right. The box (104 x 104 units) holds every label of up to four characters of the ring's
// font at scales 1 to 2; the band behind them runs round the knob's rim and leaves the knob itself uncovered.
#include <algorithm>
#include <cmath>

#include "Sets.h"

using isb::cosd;
using isb::sind;

namespace {

constexpr int kSize = 208;
constexpr float kCx = 104, kCy = 104 - 7;
constexpr float kInner = 67, kOuter = 99;
// The labels span 216 degrees (lower left) to -36 degrees (lower right), counter-clockwise from the right.
constexpr float kFrom = -42, kTo = 222;

} // namespace

ISB_SET(knoblabels)
{
    set.addFrames("LabelBG", 1, kSize, kSize, [](int, isb::Picture& p) {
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
    });
}

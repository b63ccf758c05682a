// The compressor knobs (74 x 74 view units), layered kind: "BG" (the frame every other frame counts from, at 0),
// "Base" (the body, whose grip repeats every 10 degrees of travel: 10 frames a degree apart), "Indicator" (the
// pointer line over 270 degrees), "LED" (the dot on the rim), "Color", "ColorHover", "Hairlines", "HairlineZero".
#include "Sets.h"

using isb::cosd;
using isb::dialAngle;
using isb::sind;

namespace {

constexpr int kSize = 148;
constexpr float kCx = 74, kCy = 67, kInner = 40, kOuter = 65;

} // namespace

ISB_SET(knob4)
{
    set.addFrames("BG", 1, kSize, kSize, [](int, isb::Picture& p) {
        p.arc(kCx, kCy, kOuter - 6, kOuter - 2, dialAngle(1), dialAngle(0), isb::Paint::tone(90, 0.8f));
    });
    set.addFrames("Base", 10, kSize, kSize, [](int i, isb::Picture& p) {
        p.disc(kCx, kCy, kInner + 2, isb::Paint::tone(0, 0.35f));
        p.disc(kCx, kCy, kInner, isb::Paint::tone(200));
        // Twelve grip notches, rotated with the value.
        for (int n = 0; n < 12; ++n)
        {
            const float a = float(i) + 30.f * float(n);
            p.line(kCx + (kInner - 5) * cosd(a), kCy - (kInner - 5) * sind(a), kCx + (kInner - 1) * cosd(a),
                   kCy - (kInner - 1) * sind(a), 2, isb::Paint::tone(150));
        }
    });
    set.addFrames("Indicator", 55, kSize, kSize, [](int i, isb::Picture& p) {
        const float a = dialAngle(float(i) / 54);
        p.line(kCx + 14 * cosd(a), kCy - 14 * sind(a), kCx + (kInner - 8) * cosd(a), kCy - (kInner - 8) * sind(a), 4,
               isb::Paint::tone(255));
    }, 2, 1);
    set.addFrames("LED", 28, kSize, kSize, [](int i, isb::Picture& p) {
        const float a = dialAngle(float(i) / 27);
        p.disc(kCx + (kOuter - 4) * cosd(a), kCy - (kOuter - 4) * sind(a), 4, isb::Paint::tone(255));
    }, 2, 2);
    set.addFrames("Color", 1, kSize, kSize, [](int, isb::Picture& p) {
        p.ring(kCx, kCy, kInner - 3, kInner, isb::Paint::tone(255));
    }, 2, 2);
    set.addFrames("ColorHover", 1, kSize, kSize, [](int, isb::Picture& p) {
        p.ring(kCx, kCy, kInner, kInner + 6, isb::Paint::tone(255, 0.6f));
    }, 2, 4);
    set.addFrames("Hairlines", 1, kSize, kSize, [](int, isb::Picture& p) {
        for (int n = 0; n <= 6; ++n)
        {
            const float a = dialAngle(float(n) / 6);
            p.line(kCx + (kOuter - 4) * cosd(a), kCy - (kOuter - 4) * sind(a), kCx + (kOuter + 1) * cosd(a),
                   kCy - (kOuter + 1) * sind(a), 1.5f, isb::Paint::tone(255));
        }
    }, 2, 3);
    // The zero mark is drawn at its own position, so its picture is a small dot at the image origin.
    set.addFrames("HairlineZero", 1, 8, 8, [](int, isb::Picture& p) {
        p.disc(4, 4, 2.5f, isb::Paint::tone(255));
    }, 2, 3);
}

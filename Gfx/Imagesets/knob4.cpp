// The compressor knobs (74 x 74 view units, dial centre at 0.4527027 of the height), layered kind. Every frame
// counts from "BG" at 0; the colour slot of each frame's layer is the knob's: 0 the knob colour ("BG", "Base"),
// 1 "Indicator", 2 the swatch colour ("LED", "Color"), 3 the ruler label text ("Hairlines", "HairlineZero"),
// 4 the hover glow ("ColorHover").
//
// The knob steps in whole degrees of its 270-degree travel: "Indicator" and "LED" have a frame per degree, and
// the grip of "Base" repeats every 10 degrees (36 notches), so its 10 frames are a degree apart and turn with the
// value. "HairlineZero" is drawn at the dial centre: the knob moves the whole picture out to the rim at the
// angle of the value 0.
#include "Sets.h"

using isb::cosd;
using isb::dialAngle;
using isb::sind;

namespace {

constexpr int kSize = 148;
constexpr float kCx = 74, kCy = 67, kInner = 40, kOuter = 65;
constexpr int kDegrees = 271;

} // namespace

ISB_SET(knob4)
{
    set.addFrames("BG", 1, kSize, kSize, [](int, isb::Picture& p) {
        p.arc(kCx, kCy, kOuter - 6, kOuter - 2, dialAngle(1), dialAngle(0), isb::Paint::tone(90, 0.8f));
    });
    set.addFrames("Base", 10, kSize, kSize, [](int i, isb::Picture& p) {
        p.disc(kCx, kCy, kInner + 2, isb::Paint::tone(0, 0.35f));
        p.disc(kCx, kCy, kInner, isb::Paint::tone(200));
        // The grip turns clockwise with the value, one degree a frame.
        for (int n = 0; n < 36; ++n)
        {
            const float a = 90.f - float(i) + 10.f * float(n);
            p.line(kCx + (kInner - 5) * cosd(a), kCy - (kInner - 5) * sind(a), kCx + (kInner - 1) * cosd(a),
                   kCy - (kInner - 1) * sind(a), 1.5f, isb::Paint::tone(150));
        }
    });
    set.addFrames("Indicator", kDegrees, kSize, kSize, [](int i, isb::Picture& p) {
        const float a = dialAngle(float(i) / (kDegrees - 1));
        p.line(kCx + 14 * cosd(a), kCy - 14 * sind(a), kCx + (kInner - 8) * cosd(a), kCy - (kInner - 8) * sind(a), 4,
               isb::Paint::tone(255));
    }, 2, 1);
    set.addFrames("LED", kDegrees, kSize, kSize, [](int i, isb::Picture& p) {
        const float a = dialAngle(float(i) / (kDegrees - 1));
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
    set.addFrames("HairlineZero", 1, kSize, kSize, [](int, isb::Picture& p) {
        p.disc(kCx, kCy, 3, isb::Paint::tone(255));
    }, 2, 3);
}

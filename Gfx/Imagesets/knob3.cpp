// The meter-settings knobs (88 x 88 view units), pointer kind: "KnobStatic" (the body), "KnobTeeth" (the grip,
// stepping one frame per pointer frame), "KnobPointer" (over 270 degrees), "KnobStaticColor" (the rim in the
// knob's colour) and "KnobLight" (the lit arc up to the value).
#include "Sets.h"

using isb::cosd;
using isb::dialAngle;
using isb::sind;

namespace {

constexpr int kSize = 176;
constexpr float kCx = 88, kCy = 70, kInner = 35, kOuter = 67;
constexpr int kPointerFrames = 55;

} // namespace

ISB_SET(knob3)
{
    set.addFrames("KnobStatic", 1, kSize, kSize, [](int, isb::Picture& p) {
        p.disc(kCx, kCy + 3, kOuter - 10, isb::Paint::tone(0, 0.4f));
        p.gradientRect(kCx - (kOuter - 14), kCy - (kOuter - 14), 2 * (kOuter - 14), 2 * (kOuter - 14), kOuter,
                       isb::Paint::tone(230), isb::Paint::tone(170));
    });
    set.addFrames("KnobTeeth", 6, kSize, kSize, [](int i, isb::Picture& p) {
        for (int n = 0; n < 24; ++n)
        {
            const float a = float(i) * 2.5f + 15.f * float(n);
            p.line(kCx + (kOuter - 20) * cosd(a), kCy - (kOuter - 20) * sind(a), kCx + (kOuter - 15) * cosd(a),
                   kCy - (kOuter - 15) * sind(a), 2.5f, isb::Paint::tone(120));
        }
    });
    set.addFrames("KnobPointer", kPointerFrames, kSize, kSize, [](int i, isb::Picture& p) {
        const float a = dialAngle(float(i) / (kPointerFrames - 1));
        p.line(kCx + kInner * 0.4f * cosd(a), kCy - kInner * 0.4f * sind(a), kCx + (kOuter - 24) * cosd(a),
               kCy - (kOuter - 24) * sind(a), 5, isb::Paint::tone(255));
    }, 2, 2);
    set.addFrames("KnobStaticColor", 1, kSize, kSize, [](int, isb::Picture& p) {
        p.ring(kCx, kCy, kOuter - 14, kOuter - 11, isb::Paint::tone(255));
    }, 2, 1);
    set.addFrames("KnobLight", kPointerFrames, kSize, kSize, [](int i, isb::Picture& p) {
        const float t = float(i) / (kPointerFrames - 1);
        if (i > 0)
            p.arc(kCx, kCy, kOuter - 7, kOuter - 2, dialAngle(t), dialAngle(0), isb::Paint::tone(255));
    }, 2, 2);
}

// The meter-settings knobs (88 x 88 view units, dial centre at 0.4 of the height), pointer kind: "KnobStatic"
// (the body), "KnobTeeth" (the grip), "KnobPointer" (over 270 degrees), "KnobStaticColor" (the rim in the knob's
// indicator colour) and "KnobLight" (the lit arc up to the value). The pointer and the light are tinted through
// colour slot 2, the swatch colour or the knob's generated pointer colour.
//
// The teeth advance one frame per pointer frame and wrap: a pointer frame turns the dial 3 degrees, so the 24
// teeth (15 degrees apart) need 5 frames, each turned 3 degrees clockwise from the one before.
#include "Sets.h"

using isb::cosd;
using isb::dialAngle;
using isb::sind;

namespace {

constexpr int kSize = 176;
constexpr float kCx = 88, kCy = 70.4f, kInner = 35, kOuter = 67;
constexpr int kPointerFrames = 91;
constexpr float kStep = 270.f / (kPointerFrames - 1);
constexpr int kTeethFrames = 5;

} // namespace

ISB_SET(knob3)
{
    set.addFrames("KnobStatic", 1, kSize, kSize, [](int, isb::Picture& p) {
        p.disc(kCx, kCy + 3, kOuter - 10, isb::Paint::tone(0, 0.4f));
        p.gradientRect(kCx - (kOuter - 14), kCy - (kOuter - 14), 2 * (kOuter - 14), 2 * (kOuter - 14), kOuter,
                       isb::Paint::tone(230), isb::Paint::tone(170));
    });
    set.addFrames("KnobTeeth", kTeethFrames, kSize, kSize, [](int i, isb::Picture& p) {
        for (int n = 0; n < 24; ++n)
        {
            const float a = 90.f - float(i) * kStep + 15.f * float(n);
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

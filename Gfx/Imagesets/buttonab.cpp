// The A/B switch, a picture button of 36 x 24 view units whose captions "A" and "B" lie over it: its face with
// the A half lit at 0, the face with the B half lit ("B", the view state of the B set) and the face pressed
// ("Pushed").
#include "Sets.h"

namespace {

constexpr int32_t kW = 72, kH = 48;

isb::Picture face(float left, float right)
{
    isb::Picture p(kW, kH);
    p.roundRect(1, 1, kW - 2, kH - 2, 8, isb::Paint::tone(right));
    // The left half: the face clipped at the middle, so the halves meet on a straight line.
    isb::Picture half(kW, kH);
    half.roundRect(1, 1, kW - 2, kH - 2, 8, isb::Paint::tone(left));
    p.shade([](float x, float) { return x < kW / 2.f ? 1.f : 0.f; },
            [&](float x, float y) {
                const float* c = half.pixel(int32_t(x), int32_t(y));
                return isb::Paint{c[0], c[1], c[2], c[3]};
            });
    p.line(kW / 2.f, 6, kW / 2.f, kH - 6, 1.5f, isb::Paint::tone(150));
    p.roundRectOutline(1, 1, kW - 2, kH - 2, 8, 2, isb::Paint::tone(130));
    return p;
}

} // namespace

ISB_SET(buttonab)
{
    set.add(0, face(255, 205));
    set.range("B", 1, 1);
    set.add(1, face(205, 255));
    set.range("Pushed", 2, 2);
    set.add(2, face(190, 190));
}

// The colour picker: the white and black gradients laid over the hue square (256 x 256 view units), the marker
// that moves on it, the hue spectrum strip and its marker. The gradients and the spectrum are colour pictures.
#include <cmath>

#include "Sets.h"

namespace {

// Pure hue h (0..1) at full saturation and value.
isb::Paint hue(float h)
{
    const float s = h * 6;
    const int sector = int(std::floor(s)) % 6;
    const float f = s - std::floor(s);
    const float q = 1 - f;
    switch (sector)
    {
    case 0: return {1, f, 0, 1};
    case 1: return {q, 1, 0, 1};
    case 2: return {0, 1, f, 1};
    case 3: return {0, q, 1, 1};
    case 4: return {f, 0, 1, 1};
    default: return {1, 0, q, 1};
    }
}

isb::Picture marker(int size)
{
    isb::Picture p(size, size);
    const float c = size / 2.f;
    p.ring(c, c, c - 5, c - 1, isb::Paint::tone(0, 0.8f));
    p.ring(c, c, c - 4, c - 2, isb::Paint::tone(255));
    return p;
}

} // namespace

ISB_SET(colorpicker)
{
    constexpr int kSquare = 512;
    // White from the left (full at the left edge, none at the right), black from the bottom.
    set.addFrames("GradWhite", 1, kSquare, kSquare, [](int, isb::Picture& p) {
        p.shade([](float, float) { return 1.f; },
                [](float x, float) { return isb::Paint{1, 1, 1, 1 - x / kSquare}; });
    }, 4);
    set.addFrames("GradBlack", 1, kSquare, kSquare, [](int, isb::Picture& p) {
        p.shade([](float, float) { return 1.f; },
                [](float, float y) { return isb::Paint{0, 0, 0, y / kSquare}; });
    }, 4);
    set.addFrames("GradSelector", 1, 24, 24, [](int, isb::Picture& p) { p = marker(24); });
    set.addFrames("Spectrum", 1, 40, kSquare, [](int, isb::Picture& p) {
        p.shade([](float, float) { return 1.f; }, [](float, float y) { return hue(1 - y / kSquare); });
    }, 4);
    set.addFrames("SpectrumSelector", 1, 48, 12, [](int, isb::Picture& p) {
        p.roundRectOutline(1, 1, 46, 10, 3, 2, isb::Paint::tone(255));
    });
}

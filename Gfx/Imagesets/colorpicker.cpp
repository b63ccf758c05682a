// The colour picker: the white and black gradients laid over the hue square (256 x 256 view units), the marker
// that moves on it, the hue spectrum strip (32 x 256 units) and its marker. The gradients and the spectrum are
// colour pictures.
//
// The picker places its markers by their top-left corner: "GradSelector" (30 x 30 units) 15 units left of and
// above the chosen point, so its ring is centred at (15, 15); "SpectrumSelector" (32 x 512 units) moved up by
// hue x 256 units, so its mark sits 256 units below its top and reaches every height of the strip.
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
    p.ring(c, c, 9, 15, isb::Paint::tone(0, 0.8f));
    p.ring(c, c, 10, 14, isb::Paint::tone(255));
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
    set.addFrames("GradSelector", 1, 60, 60, [](int, isb::Picture& p) { p = marker(60); });
    set.addFrames("Spectrum", 1, 64, kSquare, [](int, isb::Picture& p) {
        p.shade([](float, float) { return 1.f; }, [](float, float y) { return hue(1 - y / kSquare); });
    }, 4);
    // A frame across the strip, 7 units high, centred on the row 512 layer pixels down.
    set.addFrames("SpectrumSelector", 1, 64, 2 * kSquare, [](int, isb::Picture& p) {
        p.roundRectOutline(0, kSquare - 7, 64, 14, 4, 3, isb::Paint::tone(0, 0.8f));
        p.roundRectOutline(1, kSquare - 6, 62, 12, 3, 2, isb::Paint::tone(255));
    });
}

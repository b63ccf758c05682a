// Check boxes: the box at 0 and its "Tick".
#include "Sets.h"

ISB_SET(checkbox)
{
    set.addFrames("", 1, 28, 28, [](int, isb::Picture& p) {
        p.gradientRect(1, 1, 26, 26, 5, isb::Paint::tone(90), isb::Paint::tone(130));
        p.roundRectOutline(1, 1, 26, 26, 5, 2, isb::Paint::tone(200));
    });
    set.addFrames("Tick", 1, 28, 28, [](int, isb::Picture& p) {
        p.line(7, 14, 12, 20, 3.5f, isb::Paint::tone(255));
        p.line(12, 20, 21, 7, 3.5f, isb::Paint::tone(255));
    });
}

// Control-surface pieces: the horizontal slider "HSlider" (+0 handle, +1 handle while dragged, +2 track start,
// +3 track middle, +4 track end, +5 handle shadow).
#include "Sets.h"

ISB_SET(csurface)
{
    const int32_t first = set.next();
    auto handle = [](float top, float bottom) {
        isb::Picture p(20, 32);
        p.gradientRect(1, 1, 18, 30, 5, isb::Paint::tone(top), isb::Paint::tone(bottom));
        p.line(10, 9, 10, 23, 2, isb::Paint::tone(bottom - 60));
        return p;
    };
    set.add(first, handle(255, 205));
    set.add(first + 1, handle(225, 255));
    set.addFrames("", 1, 8, 12, [](int, isb::Picture& p) { p.roundRect(2, 3, 12, 6, 3, isb::Paint::tone(255)); });
    set.addFrames("", 1, 2, 12, [](int, isb::Picture& p) { p.roundRect(-4, 3, 10, 6, 0, isb::Paint::tone(255)); });
    set.addFrames("", 1, 8, 12, [](int, isb::Picture& p) { p.roundRect(-6, 3, 12, 6, 3, isb::Paint::tone(255)); });
    set.addFrames("", 1, 28, 40, [](int, isb::Picture& p) {
        p.softRect(5, 6, 18, 30, 5, 4, isb::Paint::tone(0, 0.6f));
    });
    set.range("HSlider", first, first + 5);
}

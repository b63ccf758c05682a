// Check boxes, picture buttons: the box at 0, the box of a checked ("Active") and of a pressed ("Pushed")
// button, and the "Tick" the box's picture shows when checked.
#include "Sets.h"

namespace {

isb::Picture box(float top, float bottom, float rim)
{
    isb::Picture p(28, 28);
    p.gradientRect(1, 1, 26, 26, 5, isb::Paint::tone(top), isb::Paint::tone(bottom));
    p.roundRectOutline(1, 1, 26, 26, 5, 2, isb::Paint::tone(rim));
    return p;
}

} // namespace

ISB_SET(checkbox)
{
    set.add(0, box(90, 130, 200));
    set.addFrames("Tick", 1, 28, 28, [](int, isb::Picture& p) {
        p.line(7, 14, 12, 20, 3.5f, isb::Paint::tone(255));
        p.line(12, 20, 21, 7, 3.5f, isb::Paint::tone(255));
    });
    set.range("Active", set.next(), set.next());
    set.add(set.next(), box(110, 150, 240));
    set.range("Pushed", set.next(), set.next());
    set.add(set.next(), box(70, 100, 200));
}

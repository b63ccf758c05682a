// The knobs' drop shadow: one soft disc.
#include "Sets.h"

ISB_SET(shadowknob)
{
    set.addFrames("", 1, 148, 148, [](int, isb::Picture& p) {
        p.softRect(34, 32, 80, 80, 40, 14, isb::Paint::tone(0, 0.5f));
    });
}

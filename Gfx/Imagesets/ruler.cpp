// Meter rulers: 24 tick marks, one range "Ticks" over images 0..23, each a view unit longer than the one before.
#include "Sets.h"

ISB_SET(ruler)
{
    set.addFrames("Ticks", 24, 4, 52, [](int i, isb::Picture& p) {
        p.roundRect(1, 2, 2, float(4 + 2 * i), 1, isb::Paint::tone(255));
    });
}

// The panel texture: a seamless grain tiled over the whole panel.
#include "Sets.h"

ISB_SET(texture)
{
    set.addFrames("", 1, 128, 128, [](int, isb::Picture& p) {
        p.roundRect(-8, -8, 144, 144, 0, isb::Paint::tone(128));
        p.noise(0x7e57u, 24);
    });
}

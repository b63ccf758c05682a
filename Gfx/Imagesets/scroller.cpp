// Scrollers: the tracks "VBase" and "HBase" (tiled along their length, caps of two view units) and the bars
// "VBar" and "HBar".
#include "Sets.h"

ISB_SET(scroller)
{
    set.addFrames("VBase", 1, 28, 64, [](int, isb::Picture& p) {
        p.roundRect(6, 0, 16, 64, 8, isb::Paint::tone(255, 0.25f));
    });
    set.addFrames("HBase", 1, 64, 28, [](int, isb::Picture& p) {
        p.roundRect(0, 6, 64, 16, 8, isb::Paint::tone(255, 0.25f));
    });
    set.addFrames("VBar", 1, 28, 80, [](int, isb::Picture& p) {
        p.roundRect(8, 2, 12, 76, 6, isb::Paint::tone(255));
    });
    set.addFrames("HBar", 1, 80, 28, [](int, isb::Picture& p) {
        p.roundRect(2, 8, 76, 12, 6, isb::Paint::tone(255));
    });
}

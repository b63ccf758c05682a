// Group frames: a nine-piece outline with a light fill.
#include "Sets.h"

ISB_SET(frame)
{
    isb::Picture p(48, 48);
    p.roundRect(0, 0, 48, 48, 8, isb::Paint::tone(255, 0.35f));
    p.roundRectOutline(0, 0, 48, 48, 8, 2, isb::Paint::tone(255));
    isb::addNinePiece(set, 48, 48, 12, p);
}

// Group frames: a nine-piece outline with a light fill; piece 5 carries the panel's mean tone for flat fills.
#include "Sets.h"

ISB_SET(frame)
{
    isb::Picture p(48, 48);
    p.roundRect(0, 0, 48, 48, 8, isb::Paint::tone(255, 0.35f));
    p.roundRectOutline(0, 0, 48, 48, 8, 2, isb::Paint::tone(255));
    isb::addNinePiece(set, 48, 48, 12, p, 2, 0, isb::meanTone(p));
}

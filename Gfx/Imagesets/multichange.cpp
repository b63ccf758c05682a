// The multi-change display: a nine-piece bubble.
#include "Sets.h"

ISB_SET(multichange)
{
    isb::Picture p(40, 40);
    p.roundRect(0, 0, 40, 40, 8, isb::Paint::tone(255, 0.9f));
    p.roundRectOutline(0, 0, 40, 40, 8, 2, isb::Paint::tone(180));
    isb::addNinePiece(set, 40, 40, 10, p);
}

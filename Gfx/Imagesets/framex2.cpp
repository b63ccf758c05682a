// Plain frames of two pixels: a nine-piece outline.
#include "Sets.h"

ISB_SET(framex2)
{
    isb::Picture p(40, 40);
    p.roundRectOutline(0, 0, 40, 40, 6, 4, isb::Paint::tone(255));
    isb::addNinePiece(set, 40, 40, 10, p);
}

// Decorated frames: a nine-piece outline with an inner highlight.
#include "Sets.h"

ISB_SET(framedecor)
{
    isb::Picture p(48, 48);
    p.roundRectOutline(0, 0, 48, 48, 8, 2, isb::Paint::tone(200));
    p.roundRectOutline(3, 3, 42, 42, 6, 1, isb::Paint::tone(255, 0.6f));
    isb::addNinePiece(set, 48, 48, 12, p);
}

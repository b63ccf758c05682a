// Edit boxes: a sunken nine-piece frame; piece 5 carries the panel's mean tone for flat fills.
#include "Sets.h"

ISB_SET(editbox)
{
    isb::Picture p(40, 40);
    p.roundRect(0, 0, 40, 40, 6, isb::Paint::tone(255));
    p.roundRectOutline(0, 0, 40, 40, 6, 2, isb::Paint::tone(120));
    p.line(6, 3, 34, 3, 2, isb::Paint::tone(90, 0.5f));
    isb::addNinePiece(set, 40, 40, 10, p, 2, 0, isb::meanTone(p));
}

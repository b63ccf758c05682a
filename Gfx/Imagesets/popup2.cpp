// Pop-up lists: a nine-piece panel with a softer shadow.
#include "Sets.h"

ISB_SET(popup2)
{
    isb::Picture p(48, 48);
    p.softRect(4, 4, 40, 40, 8, 6, isb::Paint::tone(0, 0.35f));
    p.roundRect(4, 2, 40, 40, 6, isb::Paint::tone(245));
    isb::addNinePiece(set, 48, 48, 14, p);
}

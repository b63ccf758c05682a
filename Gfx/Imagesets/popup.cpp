// Pop-up menus: a nine-piece panel with its drop shadow.
#include "Sets.h"

ISB_SET(popup)
{
    isb::Picture p(48, 48);
    p.softRect(4, 6, 40, 40, 8, 4, isb::Paint::tone(0, 0.5f));
    p.roundRect(2, 2, 40, 40, 6, isb::Paint::tone(255));
    p.roundRectOutline(2, 2, 40, 40, 6, 2, isb::Paint::tone(170));
    isb::addNinePiece(set, 48, 48, 14, p);
}

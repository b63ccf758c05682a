// Control-surface panel background, the recessed variant: a nine-piece frame.
#include "Sets.h"

ISB_SET(csurfacebg2b)
{
    isb::Picture p(64, 64);
    p.faceGradientRect(0, 0, 64, 64, 10, 16, isb::Paint::tone(215), isb::Paint::tone(250));
    p.roundRectOutline(0, 0, 64, 64, 10, 2, isb::Paint::tone(140));
    isb::addNinePiece(set, 64, 64, 16, p);
}

// Control-surface panel background: a nine-piece frame (0 bottom, 1 left, 2 right, 3 top, 4..7 corners, 8 centre).
#include "Sets.h"

ISB_SET(csurfacebg2)
{
    isb::Picture p(64, 64);
    p.faceGradientRect(0, 0, 64, 64, 10, 16, isb::Paint::tone(255), isb::Paint::tone(225));
    p.roundRectOutline(0, 0, 64, 64, 10, 2, isb::Paint::tone(170));
    isb::addNinePiece(set, 64, 64, 16, p);
}

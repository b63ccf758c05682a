// The instance name field: a filled nine-piece plate with an outline.
#include "Sets.h"

ISB_SET(instancename)
{
    isb::Picture p(40, 40);
    p.faceGradientRect(0, 0, 40, 40, 8, 10, isb::Paint::tone(240), isb::Paint::tone(255));
    p.roundRectOutline(0, 0, 40, 40, 8, 2, isb::Paint::tone(160));
    isb::addNinePiece(set, 40, 40, 10, p);
}

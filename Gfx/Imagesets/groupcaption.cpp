// Group captions: a filled nine-piece tab.
#include "Sets.h"

ISB_SET(groupcaption)
{
    isb::Picture p(40, 40);
    p.faceGradientRect(0, 0, 40, 40, 8, 10, isb::Paint::tone(255), isb::Paint::tone(220));
    isb::addNinePiece(set, 40, 40, 10, p);
}

// The status bar: a nine-piece plate; piece 5 carries the plate's mean tone for flat fills.
#include "Sets.h"

ISB_SET(statusbar)
{
    isb::Picture p(40, 40);
    p.faceGradientRect(0, 0, 40, 40, 6, 10, isb::Paint::tone(230), isb::Paint::tone(255));
    p.line(2, 1, 38, 1, 2, isb::Paint::tone(150));
    isb::addNinePiece(set, 40, 40, 10, p, 2, 0, isb::meanTone(p));
}

// Hard shadows: a nine-piece falloff of two view units.
#include "Sets.h"

ISB_SET(shadowhard)
{
    isb::Picture p(32, 32);
    p.softRect(4, 4, 24, 24, 3, 4, isb::Paint::tone(0, 0.7f));
    isb::addNinePiece(set, 32, 32, 8, p);
}

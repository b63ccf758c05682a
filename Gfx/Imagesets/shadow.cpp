// Soft shadows behind panels: a nine-piece falloff.
#include "Sets.h"

ISB_SET(shadow)
{
    isb::Picture p(48, 48);
    p.softRect(12, 12, 24, 24, 6, 12, isb::Paint::tone(0, 0.55f));
    isb::addNinePiece(set, 48, 48, 16, p);
}

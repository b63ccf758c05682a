// Pop-up lists: a nine-piece panel with a softer shadow. A list's root fills flat with the panel's mean tone,
// which leaves the shadow out.
#include "Sets.h"

ISB_SET(popup2)
{
    isb::Picture face(48, 48);
    face.roundRect(4, 2, 40, 40, 6, isb::Paint::tone(245));
    isb::Picture p(48, 48);
    p.softRect(4, 4, 40, 40, 8, 6, isb::Paint::tone(0, 0.35f));
    p.roundRect(4, 2, 40, 40, 6, isb::Paint::tone(245));
    isb::addNinePiece(set, 48, 48, 14, p, 2, 0, isb::meanTone(face));
}

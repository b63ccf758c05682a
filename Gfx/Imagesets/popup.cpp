// Pop-up menus: a nine-piece panel with its drop shadow. A pop-up window's root fills flat with the panel's mean
// tone, which leaves the shadow out.
#include "Sets.h"

namespace {

void panel(isb::Picture& p)
{
    p.roundRect(2, 2, 40, 40, 6, isb::Paint::tone(255));
    p.roundRectOutline(2, 2, 40, 40, 6, 2, isb::Paint::tone(170));
}

} // namespace

ISB_SET(popup)
{
    isb::Picture face(48, 48);
    panel(face);
    isb::Picture p(48, 48);
    p.softRect(4, 6, 40, 40, 8, 4, isb::Paint::tone(0, 0.5f));
    panel(p);
    isb::addNinePiece(set, 48, 48, 14, p, 2, 0, isb::meanTone(face));
}

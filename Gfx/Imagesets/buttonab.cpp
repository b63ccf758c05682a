// The A/B switch: its face at 0, the face of the "B" side after it.
#include "Sets.h"

namespace {

isb::Picture face(float tone)
{
    isb::Picture p(40, 40);
    p.faceGradientRect(0, 0, 40, 40, 6, 10, isb::Paint::tone(tone), isb::Paint::tone(tone - 40));
    p.roundRectOutline(0, 0, 40, 40, 6, 2, isb::Paint::tone(110));
    return p;
}

} // namespace

ISB_SET(buttonab)
{
    isb::addNinePiece(set, 40, 40, 10, face(250));
    set.range("B", set.next(), set.next() + 8);
    isb::addNinePiece(set, 40, 40, 10, face(200));
}

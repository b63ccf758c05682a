// Push buttons: a nine-piece face for the normal, "Active" and "Pushed" looks, and the small pictures that
// buttons, lists and menus show.
#include "Sets.h"

namespace {

isb::Picture face(float top, float bottom, float rim)
{
    isb::Picture p(48, 48);
    p.faceGradientRect(0, 0, 48, 48, 8, 12, isb::Paint::tone(top), isb::Paint::tone(bottom));
    p.roundRectOutline(0, 0, 48, 48, 8, 2, isb::Paint::tone(rim));
    return p;
}

} // namespace

ISB_SET(button)
{
    isb::addNinePiece(set, 48, 48, 12, face(235, 200, 150));
    set.range("Active", set.next(), set.next() + 8);
    isb::addNinePiece(set, 48, 48, 12, face(255, 225, 170));
    set.range("Pushed", set.next(), set.next() + 8);
    isb::addNinePiece(set, 48, 48, 12, face(180, 210, 120));

    set.addFrames("HR", 1, 64, 4, [](int, isb::Picture& p) {
        p.roundRect(0, 1, 64, 2, 1, isb::Paint::tone(255));
    });
    set.addFrames("ArrowSm", 1, 12, 12, [](int, isb::Picture& p) {
        p.triangle(2, 4, 10, 4, 6, 9, isb::Paint::tone(255));
    });
    set.addFrames("Color", 1, 24, 24, [](int, isb::Picture& p) {
        p.roundRect(1, 1, 22, 22, 4, isb::Paint::tone(255));
        p.roundRectOutline(1, 1, 22, 22, 4, 1.5f, isb::Paint::tone(120));
    });
    // A key cap with the command loop, then a mouse with its left or right button lit.
    set.addFrames("IconCMD", 1, 24, 24, [](int, isb::Picture& p) {
        p.roundRectOutline(1, 1, 22, 22, 4, 2, isb::Paint::tone(255));
        p.ring(9, 9, 2, 4, isb::Paint::tone(255));
        p.ring(15, 15, 2, 4, isb::Paint::tone(255));
        p.line(9, 13, 15, 13, 2, isb::Paint::tone(255));
    });
    for (const char* name : {"IconLMB", "IconRMB"})
    {
        const bool left = name[4] == 'L';
        set.addFrames(name, 1, 20, 28, [left](int, isb::Picture& p) {
            p.roundRectOutline(1, 1, 18, 26, 9, 2, isb::Paint::tone(255));
            p.line(10, 2, 10, 12, 1.5f, isb::Paint::tone(255));
            p.line(2, 12, 18, 12, 1.5f, isb::Paint::tone(255));
            p.roundRect(left ? 3 : 10, 3, 7, 9, 3, isb::Paint::tone(255));
        });
    }
    set.addFrames("GlyphClose", 1, 16, 16, [](int, isb::Picture& p) {
        p.line(4, 4, 12, 12, 2.5f, isb::Paint::tone(255));
        p.line(12, 4, 4, 12, 2.5f, isb::Paint::tone(255));
    });
    set.addFrames("ListArrow", 1, 16, 16, [](int, isb::Picture& p) {
        p.triangle(5, 3, 12, 8, 5, 13, isb::Paint::tone(255));
    });
    set.addFrames("DynListArrow", 1, 20, 20, [](int, isb::Picture& p) {
        p.triangle(4, 7, 16, 7, 10, 14, isb::Paint::tone(255));
    });
    set.addFrames("DynListCircle", 1, 20, 20, [](int, isb::Picture& p) {
        p.ring(10, 10, 5, 8, isb::Paint::tone(255));
        p.disc(10, 10, 3, isb::Paint::tone(255));
    });
}

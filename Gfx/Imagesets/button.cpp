// Push buttons: a nine-piece face for the normal, "Active" and "Pushed" looks, and the small pictures that
// buttons, lists and menus show: the main window's undo, redo, history, copy (A to B) and settings buttons among
// them.
#include "Sets.h"

using isb::cosd;
using isb::sind;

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
    // Undo and redo: an arc over the top ending in an arrowhead that points back down, mirrored for redo.
    for (const char* name : {"IconUndo", "IconRedo"})
    {
        const float m = name[4] == 'U' ? 1.f : -1.f;
        set.addFrames(name, 1, 24, 24, [m](int, isb::Picture& p) {
            const auto x = [m](float v) { return m > 0 ? v : 24 - v; };
            isb::Picture arc(24, 24);
            arc.arc(12.5f, 14, 5.5f, 7.5f, -40, 170, isb::Paint::tone(255));
            p.shade([](float, float) { return 1.f; },
                    [&](float px, float py) {
                        const float* c = arc.pixel(int32_t(x(px)), int32_t(py));
                        return isb::Paint{c[0], c[1], c[2], c[3]};
                    });
            p.triangle(x(1.5f), 13, x(10.5f), 13, x(6), 19.5f, isb::Paint::tone(255));
        });
    }
    // History: a clock face with its hands.
    set.addFrames("IconHistory", 1, 24, 24, [](int, isb::Picture& p) {
        p.ring(12, 12, 8, 10, isb::Paint::tone(255));
        p.line(12, 12, 12, 6.5f, 2, isb::Paint::tone(255));
        p.line(12, 12, 16, 14, 2, isb::Paint::tone(255));
    });
    // The A to B copy: an arrow pointing right.
    set.addFrames("ArrowRight", 1, 24, 24, [](int, isb::Picture& p) {
        p.line(4, 12, 15, 12, 2.5f, isb::Paint::tone(255));
        p.triangle(13, 6.5f, 13, 17.5f, 20.5f, 12, isb::Paint::tone(255));
    });
    // Settings: a gear of eight teeth round a hole.
    set.addFrames("IconSettings", 1, 24, 24, [](int, isb::Picture& p) {
        for (int n = 0; n < 8; ++n)
        {
            const float a = 22.5f + 45.f * float(n);
            p.line(12 + 6 * cosd(a), 12 - 6 * sind(a), 12 + 9 * cosd(a), 12 - 9 * sind(a), 3.5f,
                   isb::Paint::tone(255));
        }
        p.ring(12, 12, 3, 7.5f, isb::Paint::tone(255));
    });
}

// Control-surface pieces: the horizontal slider "HSlider" (+0 handle, +1 handle while dragged, +2 track start,
// +3 track middle, +4 track end, +5 handle shadow).
//
// The slider draws every piece at a point on its middle line: the handle and its shadow at the handle's centre,
// the caps at their centres, the middle untiled from the slider's left end, clipped between the caps. So the
// pictures are anchored there: centred, and the middle from its left end, long enough for any slider.
#include "Sets.h"

namespace {

constexpr int32_t kTrackLength = 1024;

} // namespace

ISB_SET(csurface)
{
    const int32_t first = set.next();
    auto handle = [](float top, float bottom) {
        isb::Picture p(20, 32);
        p.gradientRect(1, 1, 18, 30, 5, isb::Paint::tone(top), isb::Paint::tone(bottom));
        p.line(10, 9, 10, 23, 2, isb::Paint::tone(bottom - 60));
        return p;
    };
    set.addAnchored(first, handle(255, 205), 10, 16);
    set.addAnchored(first + 1, handle(225, 255), 10, 16);
    isb::Picture start(8, 12), middle(kTrackLength, 12), end(8, 12), shadow(28, 40);
    start.roundRect(2, 3, 12, 6, 3, isb::Paint::tone(255));
    middle.roundRect(-4, 3, kTrackLength + 8, 6, 0, isb::Paint::tone(255));
    end.roundRect(-6, 3, 12, 6, 3, isb::Paint::tone(255));
    shadow.softRect(5, 6, 18, 30, 5, 4, isb::Paint::tone(0, 0.6f));
    set.addAnchored(first + 2, start, 4, 6);
    set.addAnchored(first + 3, middle, 0, 6);
    set.addAnchored(first + 4, end, 4, 6);
    // The shadow falls a pixel below the handle.
    set.addAnchored(first + 5, shadow, 14, 20);
    set.range("HSlider", first, first + 5);
}

// The maker's logo in colour: a rounded badge with the initial.
#include "Sets.h"

ISB_SET(ulmerin)
{
    set.addFrames("", 1, 96, 96, [](int, isb::Picture& p) {
        p.gradientRect(2, 2, 92, 92, 20, isb::Paint::rgb(0x3a7bd5), isb::Paint::rgb(0x1c3f7a));
        p.arc(48, 44, 18, 27, 180, 360, isb::Paint::rgb(0xffffff));
        p.roundRect(21, 18, 9, 27, 0, isb::Paint::rgb(0xffffff));
        p.roundRect(66, 18, 9, 27, 0, isb::Paint::rgb(0xffffff));
        p.disc(48, 80, 4, isb::Paint::rgb(0xf2b134));
    }, 4);
}

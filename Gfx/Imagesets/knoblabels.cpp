// The value labels around the knobs: "LabelBG", the plate behind one label.
#include "Sets.h"

ISB_SET(knoblabels)
{
    set.addFrames("LabelBG", 1, 44, 24, [](int, isb::Picture& p) {
        p.roundRect(1, 1, 42, 22, 11, isb::Paint::tone(255, 0.85f));
    });
}

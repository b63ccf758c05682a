// The layout variables of one axis of an area, so that the width and height rules are written once.
//
// Threads: the editor thread; no lock.
#pragma once

#include <cstdint>

#include "UI/CViewArea.h"

namespace ulm {

struct SAreaAxis
{
    int32_t position;   // x or y
    int32_t size;       // width or height
    int32_t offered;
    int32_t outerStart; // left or top
    int32_t outerEnd;   // right or bottom
    int32_t innerStart;
    int32_t innerEnd;
    int32_t scroller;   // room kept across this axis: scroller width or height
    int32_t compact;
    int32_t min;
    int32_t max;
    int32_t slotPosition;
    int32_t slotSize;
    int32_t offset;     // scroll offset
    int32_t ratio;      // view ratio
};

inline constexpr SAreaAxis kAreaAxes[2] = {
    {kVarX, kVarWidth, kVarOfferedWidth, kVarOuterLeft, kVarOuterRight, kVarInnerLeft, kVarInnerRight,
     kVarScrollerWidth, kVarCompactWidth, kVarMinWidth, kVarMaxWidth, kVarSlotX, kVarSlotWidth, kVarOffsetX,
     kVarRatioX},
    {kVarY, kVarHeight, kVarOfferedHeight, kVarOuterTop, kVarOuterBottom, kVarInnerTop, kVarInnerBottom,
     kVarScrollerHeight, kVarCompactHeight, kVarMinHeight, kVarMaxHeight, kVarSlotY, kVarSlotHeight, kVarOffsetY,
     kVarRatioY},
};

} // namespace ulm

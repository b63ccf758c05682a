// A view's state record: the commands bound to its events and the names of its active states, with the flags
// that say whether a look morph or an attribute animation is running. A view creates it when it first needs one
// and destroys it with itself.
#pragma once

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CUlmMemAllocator.h"

namespace ulm {

class CViewCommand;

// One look of a view: the active state names joined by blanks (empty for the base look), the colour state its
// colour slots use and the image-set range it draws.
struct SViewStateLook
{
    CString key;
    CString colorState;
    CString imageSetRange;
};

struct SViewStateData : CPoolObject
{
    // Event name -> bound commands in binding order, each at most once.
    CMap<CString, CArray<CViewCommand*, 4>> commands;
    // Ordered by character codes.
    CSet<CString> activeStates;
    SViewStateLook baseLook;
    bool morphing = false;
    bool animating = false;
    SViewStateLook fromLook;
    SViewStateLook toLook;
    SViewStateLook targetLook;
};

} // namespace ulm

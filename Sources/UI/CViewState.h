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

struct SViewStateData : CPoolObject
{
    // Event name -> bound commands in binding order, each at most once.
    CMap<CString, CArray<CViewCommand*, 4>> commands;
    // Ordered by character codes.
    CSet<CString> activeStates;
    bool morphing = false;
    bool animating = false;
};

} // namespace ulm

// Fourth layer of every view: adds nothing of its own; the view and the controls stack on it.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include "UI/CViewBaseCtlEvents.h"

namespace ulm {

class CViewBase : public CViewBaseCtlEvents
{
};

} // namespace ulm

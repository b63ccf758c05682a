// Fourth layer of every view: adds nothing of its own; the view and the controls stack on it.
#pragma once

#include "UI/CViewBaseCtlEvents.h"

namespace ulm {

class CViewBase : public CViewBaseCtlEvents
{
};

} // namespace ulm

// The receiver of the parameter collector's deferred calls: host parameter edits, and any other work that must
// run once no parameter lock or batch scope is open any more (item writes, renames).
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace ulm {

class CAudioExtParamHostBridge : public CCheckedObject
{
public:
    // Called outside every parameter lock, never on an audio thread, in posting order.
    virtual void performParamEdit(uint32_t index, double value);
};

} // namespace ulm

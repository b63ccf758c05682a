// Derived values: a filter computes destination parameters from source parameters whenever a source changes.
// Parameters call onInputChanged of every filter that takes them as input; the kinds override it.
#pragma once

#include "Core/CCheckedObject.h"

namespace ulm {

class CRegistryLock;
struct SAudioParamChange;
struct SAudioParamChangeContext;

class CAudioParamFilter : public CCheckedObject
{
public:
    // A source changed: lock is the lock in force on that source, change and context are the source's.
    virtual void onInputChanged(const CRegistryLock* lock, const SAudioParamChange& change,
                                const SAudioParamChangeContext& context);
};

} // namespace ulm

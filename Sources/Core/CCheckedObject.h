// Root base of framework objects, references, notifiers, threads and streams: a virtual destructor and pool
// memory, nothing else. Deleting through a base pointer returns the whole object to the pool.
#pragma once

#include "Core/CUlmMemAllocator.h"

namespace ulm {

class CCheckedObject : public CPoolObject
{
public:
    CCheckedObject() noexcept = default;
    CCheckedObject(const CCheckedObject&) noexcept = default;
    CCheckedObject& operator=(const CCheckedObject&) noexcept = default;
    virtual ~CCheckedObject() = default;
};

} // namespace ulm

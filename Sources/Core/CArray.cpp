/*
 * Gives the containers one shared exit for failed allocations and oversized counts.
 */
#include "Core/CArray.h"

namespace ulm::detail {

void containerOutOfMemory()
{
    throw std::bad_alloc();
}

} // namespace ulm::detail

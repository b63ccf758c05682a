// Pool blocks from the system heap while alive, in address-checked builds: the pool keeps its chunks and soon
// hands a freed block out again, so a block touched after it went back would go unseen. Real-time threads get
// heap blocks too (allocateNoHeap), so suites that hand pool memory between threads run as they do with the
// pool. Elsewhere it does nothing. Blocks made before or after keep their kind.
#pragma once

#include "Core/CUlmMemAllocator.h"

namespace ulm::test {

struct SystemHeapOnly
{
    SystemHeapOnly() { CUlmMemAllocator::pool().setSystemHeapOnly(true); }
    ~SystemHeapOnly() { CUlmMemAllocator::pool().setSystemHeapOnly(false); }
    SystemHeapOnly(const SystemHeapOnly&) = delete;
    SystemHeapOnly& operator=(const SystemHeapOnly&) = delete;
};

} // namespace ulm::test

/*
 * Checks that a counting scope sees the heap calls and mutex locks made during its life.
 */
#include <gtest/gtest.h>
#include <mutex>
#include <vector>
#include "support/rt_counter.h"
TEST(RtCounter, CountsHeapAndLocks) {
  ULM_REQUIRE_RT_COUNTING();
  std::mutex m;
  ulm::test::CRtCountScope scope;
  { std::vector<int> v(10); }
  { std::lock_guard<std::mutex> g(m); }
  // One allocation and one release.
  EXPECT_EQ(scope.counts().heapCalls, 2u);
  EXPECT_EQ(scope.counts().mutexLocks, 1u);
}

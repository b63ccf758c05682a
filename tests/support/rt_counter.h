// Counts what the calling thread asks of the system inside a scope: heap calls (malloc family, and through it
// global new/delete) and blocking mutex locks. Audio-path tests use it to show steady-state processing clean.
// With ULM_RT_COUNT_TRACE=1 in the environment, the first few counted calls of a scope have their stacks taken
// (into room reserved in advance, so taking them makes no heap call) and written to stderr when the scope ends.
#pragma once

#include <cstdint>

namespace ulm::test {

struct SRtCounts
{
  uint64_t heapCalls = 0;
  uint64_t mutexLocks = 0;
};

// False in sanitizer builds, whose runtimes own the allocator. Counts read zero there: a test that expects none
// and checks more than the counts runs there all the same; one that needs real counts skips.
bool rtCountingSupported();

// Counts the current thread's calls while alive. Scopes do not nest.
class CRtCountScope
{
public:
  CRtCountScope();
  ~CRtCountScope();
  CRtCountScope( const CRtCountScope& ) = delete;
  CRtCountScope& operator=( const CRtCountScope& ) = delete;

  SRtCounts counts() const;
  // Heads the scope's trace (when tracing): e.g. whether the caller counted the scope. A static string.
  void setTraceLabel( const char* label );

private:
  const char* m_label = "";
};

}  // namespace ulm::test

// Skips the current test where counting is not available.
#define ULM_REQUIRE_RT_COUNTING()                                                   \
  do {                                                                              \
    if( !::ulm::test::rtCountingSupported() )                                       \
      GTEST_SKIP() << "heap and lock counting is not available in this build";      \
  } while( 0 )

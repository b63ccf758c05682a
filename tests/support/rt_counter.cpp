/*
 * Defines the malloc family and pthread_mutex_lock over glibc's, so that a call made while its
 * thread has a scope open is counted and then forwarded. A scope's constructor zeroes the thread's
 * counters and sets t_active; its destructor clears that flag and then writes the trace, if one
 * was taken. Counters, flags and stack slots are per thread and need no locking; g_trace alone is
 * shared. Sanitizer builds leave the definitions out, so the counters stay at zero there.
 */
#include "support/rt_counter.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#if defined( __has_feature )
#  if __has_feature( address_sanitizer ) || __has_feature( thread_sanitizer ) || __has_feature( memory_sanitizer )
#    define ULM_RT_COUNTER_OFF 1
#  endif
#endif
#if defined( __SANITIZE_ADDRESS__ ) || defined( __SANITIZE_THREAD__ )
#  define ULM_RT_COUNTER_OFF 1
#endif

namespace {

// initial-exec: reading these from inside malloc must never allocate.
__attribute__( ( tls_model( "initial-exec" ) ) ) thread_local bool t_active = false;
__attribute__( ( tls_model( "initial-exec" ) ) ) thread_local uint64_t t_heap = 0;
__attribute__( ( tls_model( "initial-exec" ) ) ) thread_local uint64_t t_locks = 0;

// The trace: the stacks of a scope's first few counted calls, kept per thread in room reserved with it.
constexpr int kTraced = 4;
constexpr int kFrames = 40;
struct STraced
{
  const char* kind;
  size_t size;
  int depth;
  void* frames[kFrames];
};
bool g_trace = false;  // set before main, read only after
__attribute__( ( tls_model( "initial-exec" ) ) ) thread_local int t_traced = 0;
// Set while a stack is being taken: a heap call or lock made by backtrace() itself comes back
// through the definitions below and must not start another trace.
__attribute__( ( tls_model( "initial-exec" ) ) ) thread_local bool t_tracing = false;
__attribute__( ( tls_model( "initial-exec" ) ) ) thread_local STraced t_stacks[kTraced];

// backtrace() loads its unwinder on first use, which allocates: that happens here, before any scope.
struct STraceSwitch
{
  STraceSwitch()
  {
    const char* on = std::getenv( "ULM_RT_COUNT_TRACE" );
    // Unset, empty or starting with '0' leaves tracing off.
    if( !on || !*on || *on == '0' )
      return;
    void* frames[2];
    backtrace( frames, 2 );
    g_trace = true;
  }
} s_traceSwitch;

// Uses a stack buffer, write() and backtrace_symbols_fd, which needs no malloc, so writing a trace
// does not depend on the heap being traced.
void writeTrace( const char* label, uint64_t heap, uint64_t locks )
{
  char line[256];
  int n = std::snprintf( line, sizeof( line ), "rt-count trace%s%s: %llu heap calls, %llu locks\n", *label ? " " : "",
                         label, (unsigned long long)heap, (unsigned long long)locks );
  if( n > 0 && write( 2, line, size_t( n ) ) < 0 )
    return;
  for( int i = 0; i < t_traced; ++i )
  {
    n = std::snprintf( line, sizeof( line ), "-- call %d: %s (%zu)\n", i + 1, t_stacks[i].kind, t_stacks[i].size );
    if( n > 0 && write( 2, line, size_t( n ) ) < 0 )
      return;
    backtrace_symbols_fd( t_stacks[i].frames, t_stacks[i].depth, 2 );
  }
}

}  // namespace

#ifndef ULM_RT_COUNTER_OFF

namespace {

[[gnu::noinline]] void traceCall( const char* kind, size_t size )
{
  // Calls past the first four are still counted, only without a stack.
  if( t_tracing || t_traced >= kTraced )
    return;
  t_tracing = true;
  STraced& s = t_stacks[t_traced++];
  s.kind = kind;
  s.size = size;
  s.depth = backtrace( s.frames, kFrames );
  t_tracing = false;
}

inline void traced( const char* kind, size_t size )
{
  if( g_trace ) [[unlikely]]
    traceCall( kind, size );
}

inline void countHeap( const char* kind, size_t size )
{
  if( !t_active )
    return;
  ++t_heap;
  traced( kind, size );
}

}  // namespace

// glibc's own entry points, which the definitions below forward to. The definitions are exported so that the
// libraries the executable loads bind to them too.
#define ULM_INTERPOSE extern "C" __attribute__( ( visibility( "default" ) ) )
extern "C" {
void* __libc_malloc( size_t );
void __libc_free( void* );
void* __libc_calloc( size_t, size_t );
void* __libc_realloc( void*, size_t );
void* __libc_memalign( size_t, size_t );
int ulm_real_mutex_lock( pthread_mutex_t* );
// Binds the forwarding name to glibc's own symbol; calling pthread_mutex_lock from the definition
// below would recurse into itself.
__asm__( ".symver ulm_real_mutex_lock,__pthread_mutex_lock@GLIBC_2.2.5" );

ULM_INTERPOSE void* malloc( size_t n )
{
  countHeap( "malloc", n );
  return __libc_malloc( n );
}

ULM_INTERPOSE void free( void* p )
{
  if( p )
    countHeap( "free", 0 );
  __libc_free( p );
}

ULM_INTERPOSE void* calloc( size_t n, size_t s )
{
  // The product serves the trace only: glibc gets both factors and does its own overflow check.
  countHeap( "calloc", n * s );
  return __libc_calloc( n, s );
}

ULM_INTERPOSE void* realloc( void* p, size_t n )
{
  countHeap( "realloc", n );
  return __libc_realloc( p, n );
}

ULM_INTERPOSE void* memalign( size_t a, size_t n )
{
  countHeap( "memalign", n );
  return __libc_memalign( a, n );
}

ULM_INTERPOSE void* aligned_alloc( size_t a, size_t n )
{
  countHeap( "aligned_alloc", n );
  return __libc_memalign( a, n );
}

ULM_INTERPOSE int posix_memalign( void** out, size_t a, size_t n )
{
  countHeap( "posix_memalign", n );
  // The alignment must be a power of two and at least a pointer's size: 24 fails as 24 & 23 is 16.
  // A refused call has been counted by then, and *out stays untouched.
  if( a < sizeof( void* ) || ( a & ( a - 1 ) ) != 0 )
    return EINVAL;
  void* p = __libc_memalign( a, n );
  if( !p )
    return ENOMEM;
  *out = p;
  return 0;
}

ULM_INTERPOSE int pthread_mutex_lock( pthread_mutex_t* m )
{
  if( t_active )
  {
    ++t_locks;
    traced( "pthread_mutex_lock", 0 );
  }
  return ulm_real_mutex_lock( m );
}
}

#endif

namespace ulm::test {

bool rtCountingSupported()
{
#ifdef ULM_RT_COUNTER_OFF
  return false;
#else
  return true;
#endif
}

CRtCountScope::CRtCountScope()
{
  t_heap = 0;
  t_locks = 0;
  t_traced = 0;
  t_active = true;
}

CRtCountScope::~CRtCountScope()
{
  // Cleared first, so that what writeTrace calls is not counted.
  t_active = false;
  if( g_trace && t_traced > 0 )
    writeTrace( m_label, t_heap, t_locks );
}

void CRtCountScope::setTraceLabel( const char* label )
{
  m_label = label;
}

SRtCounts CRtCountScope::counts() const
{
  // These are the calling thread's counters, not the object's: ask on the thread that opened the
  // scope.
  return SRtCounts{ t_heap, t_locks };
}

}  // namespace ulm::test

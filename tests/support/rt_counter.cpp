#include "support/rt_counter.h"

#include <cerrno>
#include <cstddef>
#include <pthread.h>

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

}  // namespace

#ifndef ULM_RT_COUNTER_OFF

namespace {

inline void countHeap()
{
  if( t_active )
    ++t_heap;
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
__asm__( ".symver ulm_real_mutex_lock,__pthread_mutex_lock@GLIBC_2.2.5" );

ULM_INTERPOSE void* malloc( size_t n )
{
  countHeap();
  return __libc_malloc( n );
}

ULM_INTERPOSE void free( void* p )
{
  if( p )
    countHeap();
  __libc_free( p );
}

ULM_INTERPOSE void* calloc( size_t n, size_t s )
{
  countHeap();
  return __libc_calloc( n, s );
}

ULM_INTERPOSE void* realloc( void* p, size_t n )
{
  countHeap();
  return __libc_realloc( p, n );
}

ULM_INTERPOSE void* memalign( size_t a, size_t n )
{
  countHeap();
  return __libc_memalign( a, n );
}

ULM_INTERPOSE void* aligned_alloc( size_t a, size_t n )
{
  countHeap();
  return __libc_memalign( a, n );
}

ULM_INTERPOSE int posix_memalign( void** out, size_t a, size_t n )
{
  countHeap();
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
    ++t_locks;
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
  t_active = true;
}

CRtCountScope::~CRtCountScope()
{
  t_active = false;
}

SRtCounts CRtCountScope::counts() const
{
  return SRtCounts{ t_heap, t_locks };
}

}  // namespace ulm::test

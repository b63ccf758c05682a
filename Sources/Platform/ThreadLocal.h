// Thread-local variables of the framework. The module must load in a host whatever room the C library's static
// thread-local space has left, and a host makes its processing threads before it loads the plug-in, whose first
// block on them must make no heap call. So the variables take the default (dynamic) model, and g++ builds
// compile every object with thread-local descriptors (-mtls-dialect=gnu2, UlmTargets.cmake): at load the C
// library places the module's block in its static space where room is left (every thread's copy is then there
// already, no heap call on a thread's first touch) and allocates it per thread on first touch where none is
// (a heap call or two on that thread's first block: two where the thread's table of dynamic blocks must grow). The initial-exec model would have dlopen refuse the module
// ("cannot allocate memory in static TLS block") in a host whose other libraries used that space up.
// clang (the sanitizer builds) has no descriptor dialect: there the blocks are always allocated on first touch.
//
// The static space such modules may share is small (512 bytes by default): the variables stay few and small (the
// bundle's tests bound the module's block), and none has a constructor or destructor.
#pragma once

#define ULM_THREAD_LOCAL thread_local

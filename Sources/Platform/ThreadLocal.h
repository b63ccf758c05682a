// Thread-local variables of the framework: initial-exec, so that each thread's copy lies in the static block the
// C library made with the thread. A dynamic model would have the C library allocate the module's block with
// malloc when a thread first touches one of them, and a host makes its processing threads before it loads the
// plug-in: their first block would call the system heap.
//
// The price: the module takes room from the static thread-local space the C library keeps for modules loaded
// later (some hundreds of bytes by default, shared with every other such module of the process). Where none is
// left, dlopen fails with "cannot allocate memory in static TLS block": the host reports the plug-in as not
// loaded and runs on; the user can give more with GLIBC_TUNABLES=glibc.rtld.optional_static_tls=<bytes>. So the
// variables stay few and small (the bundle's tests bound the module's block), and none has a constructor or
// destructor.
#pragma once

#define ULM_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local

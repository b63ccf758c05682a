// A library like those of a host (some GL and OpenMP runtimes) whose thread-local block takes the initial-exec
// model: loading it takes ULM_TLS_FILLER_BYTES of the C library's static thread-local room, or fails where less
// is left.
__attribute__((tls_model("initial-exec"), aligned(16))) __thread char ulmTlsFiller[ULM_TLS_FILLER_BYTES];

__attribute__((visibility("default"))) char* ulmTlsFillerBlock(void)
{
    return ulmTlsFiller;
}

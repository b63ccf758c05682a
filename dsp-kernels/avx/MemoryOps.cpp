// The AVX build's memory unit: zero fill (plain and streaming), the 32-bit word fill, vector scaling and the
// work buffers of the transforms.
#include <immintrin.h>

#include <cstring>

#include "avx/Avx.h"

namespace ulm::dsp::avx {

namespace {

constexpr int64_t kStreamingFrom = 2097152;  // 2 MiB: above this a fill may bypass the caches

// Stores of a 32-byte pattern whose period divides 4 bytes, so any 4-byte step keeps its phase.
inline void put32(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

inline void putBits(uint8_t* p, int64_t bytes, __m256i v, uint32_t word)
{
    // The bit ladder: for each set bit of bytes from 128 down to 1 a block of that size, moving upward.
    for (int64_t bit = 128; bit >= 32; bit >>= 1)
        if (bytes & bit)
        {
            for (int64_t o = 0; o < bit; o += 32)
                put32(p + o, v);
            p += bit;
        }
    if (bytes & 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v)), p += 16;
    if (bytes & 8)
    {
        const uint64_t w = (uint64_t(word) << 32) | word;
        std::memcpy(p, &w, 8), p += 8;
    }
    if (bytes & 4)
        std::memcpy(p, &word, 4), p += 4;
    if (bytes & 2)
    {
        const uint16_t h = uint16_t(word);
        std::memcpy(p, &h, 2), p += 2;
    }
    if (bytes & 1)
        *p = uint8_t(word);
}

// The plain fill's block structure for a 4-byte pattern (zero: word 0).
void fillPattern(uint8_t* p, int64_t bytes, uint32_t word)
{
    const __m256i v = _mm256_set1_epi32(int32_t(word));
    if (bytes < 256)
    {
        putBits(p, bytes, v, word);
        return;
    }
    const int64_t misalign = int64_t(reinterpret_cast<uintptr_t>(p) & 31);
    if (misalign != 0)
    {
        put32(p, v);
        p += 32 - misalign;
        bytes -= 32 - misalign;
    }
    if (bytes < 32768)
    {
        for (; bytes >= 256; bytes -= 256, p += 256)
            for (int o = 0; o < 256; o += 32)
                _mm256_store_si256(reinterpret_cast<__m256i*>(p + o), v);
        putBits(p, bytes, v, word);
        return;
    }
    if (bytes % 64 != 0)
        put32(p + bytes - 64, v), put32(p + bytes - 32, v);
    const __m128i h = _mm256_castsi256_si128(v);
    for (int64_t block = bytes / 64 - 1; block >= 0; --block)
    {
        uint8_t* b = p + 64 * block;
        for (int o = 0; o < 64; o += 16)
            _mm_store_si128(reinterpret_cast<__m128i*>(b + o), h);
    }
}

} // namespace

void* zeroFill(void* p, int32_t nBytes)
{
    fillPattern(static_cast<uint8_t*>(p), nBytes, 0);
    return p;
}

void* zeroFillStreaming(void* ptr, int32_t nBytes)
{
    int32_t cache = 0;
    const int32_t status = getMaxCacheSize(&cache);
    if (!(nBytes > kStreamingFrom && status == StatusOk && cache > 0 && nBytes > cache))
        return zeroFill(ptr, nBytes);
    uint8_t* p = static_cast<uint8_t*>(ptr);
    int64_t bytes = nBytes;
    const __m256d zero = _mm256_setzero_pd();
    const int64_t misalign = int64_t(reinterpret_cast<uintptr_t>(p) & 63);
    if (misalign != 0)
    {
        _mm256_storeu_pd(reinterpret_cast<double*>(p), zero);
        _mm256_storeu_pd(reinterpret_cast<double*>(p + 32), zero);
        p += 64 - misalign;
        bytes -= 64 - misalign;
    }
    for (; bytes >= 64; bytes -= 64, p += 64)
    {
        _mm256_stream_pd(reinterpret_cast<double*>(p), zero);
        _mm256_stream_pd(reinterpret_cast<double*>(p + 32), zero);
    }
    if (bytes & 32)
        _mm256_stream_pd(reinterpret_cast<double*>(p), zero), p += 32;
    if (bytes & 16)
        _mm_stream_pd(reinterpret_cast<double*>(p), _mm_setzero_pd()), p += 16;
    putBits(p, bytes & 15, _mm256_setzero_si256(), 0);
    _mm_sfence();
    return ptr;
}

void* fillWords32(uint32_t value, void* ptr, int32_t count)
{
    uint8_t* p = static_cast<uint8_t*>(ptr);
    if (reinterpret_cast<uintptr_t>(p) & 3)
    {
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(p + 4 * int64_t(i), &value, 4);
        return ptr;
    }
    fillPattern(p, 4 * int64_t(count), value);
    return ptr;
}

int32_t zeroBytes(void* p, int32_t nBytes)
{
    if (!p)
        return StatusNullPointer;
    if (nBytes < 1)
        return StatusBadLength;
    if (nBytes <= kStreamingFrom)
        zeroFill(p, nBytes);
    else
        zeroFillStreaming(p, nBytes);
    return StatusOk;
}

int32_t zeroDoubles(double* p, int32_t count)
{
    if (!p)
        return StatusNullPointer;
    if (count < 1)
        return StatusBadLength;
    // A byte count past the 32-bit range would wrap and clear the wrong amount.
    const int64_t bytes = 8 * int64_t(count);
    if (bytes > INT32_MAX)
        return StatusBadLength;
    return zeroBytes(p, int32_t(bytes));
}

int32_t scaleVector(double* data, int32_t count, double factor)
{
    if (!data)
        return StatusNullPointer;
    if (count < 1)
        return StatusBadLength;
    if (factor == 1.0)
        return StatusOk;
    if (factor == 0.0)
        return zeroDoubles(data, count);
    // Single elements go through memcpy: data need not be a multiple of 8.
    const auto scaleOne = [factor](double* q) {
        double v;
        std::memcpy(&v, q, 8);
        v *= factor;
        std::memcpy(q, &v, 8);
    };
    int32_t i = 0;
    if (count >= 16)
    {
        // An 8-byte aligned vector starts its blocks on a 32-byte boundary; any other runs unaligned throughout.
        if ((reinterpret_cast<uintptr_t>(data) & 7) == 0)
            for (; (reinterpret_cast<uintptr_t>(data + i) & 31) != 0; ++i)
                scaleOne(data + i);
        const __m256d f = _mm256_set1_pd(factor);
        for (; i + 16 <= count; i += 16)
            for (int o = 0; o < 16; o += 4)
                _mm256_storeu_pd(data + i + o, _mm256_mul_pd(_mm256_loadu_pd(data + i + o), f));
    }
    for (; i < count; ++i)
        scaleOne(data + i);
    return StatusOk;
}

void* allocWorkBuffer(int32_t nBytes)
{
    return nBytes < 1 ? nullptr : alignedAlloc(nBytes);
}

void freeWorkBuffer(void* p)
{
    alignedFree(p);
}

} // namespace ulm::dsp::avx

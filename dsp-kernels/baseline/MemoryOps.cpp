// Zero fill, block copy, scaling and multiplication of double arrays.
#include <emmintrin.h>

#include <cstring>

#include "baseline/Baseline.h"

namespace ulm::dsp::baseline {

namespace {

// Leaf-2 descriptors of the caches from 512 KiB up, as (descriptor, code) pairs ending with a zero descriptor;
// size = (code >> 4) << ((code & 15) + 18).
const uint8_t kStreamingDescriptors[] = {
    0xec, 0xc3, 0xeb, 0x93, 0x4d, 0x16, 0xea, 0x34, 0x4c, 0x34, 0xe4, 0x15, 0xde, 0x15, 0x4b, 0x15, 0x47, 0x15,
    0x4e, 0x33, 0x4a, 0x33, 0xe3, 0x14, 0xdd, 0x14, 0xd8, 0x14, 0x49, 0x14, 0x29, 0x14, 0x46, 0x14, 0x48, 0x32,
    0xe2, 0x13, 0xdc, 0x13, 0xd7, 0x13, 0xd2, 0x13, 0x25, 0x13, 0x7d, 0x13, 0x85, 0x13, 0x45, 0x13, 0xd6, 0x12,
    0xd1, 0x12, 0x23, 0x12, 0x87, 0x12, 0x7c, 0x12, 0x78, 0x12, 0x84, 0x12, 0x44, 0x12, 0xd0, 0x11, 0x22, 0x11,
    0x7b, 0x11, 0x80, 0x11, 0x86, 0x11, 0x3e, 0x11, 0x7f, 0x11, 0x83, 0x11, 0x43, 0x11, 0x00, 0x00,
};
// Counts the pairs without the zero terminator; the assertion adds its two bytes back, 2 * 43 + 2
// = 88, so an added pair needs a new count.
constexpr int32_t kStreamingCount = 43;
static_assert(sizeof(kStreamingDescriptors) == 2 * kStreamingCount + 2);

// 512 KiB. Fills up to and including this size go straight to the cached path, without asking for
// the cache size.
constexpr int32_t kCachedFillLimit = 0x80000;

// Below 16 bytes: overlapping stores from both ends.
void fillTail(uint8_t* p, int32_t n)
{
    // Two stores cover a whole size class without a loop: for n = 11 the 8-byte stores hit bytes
    // 0-7 and 3-10, for n = 5 the 4-byte stores hit 0-3 and 1-4. A count of 0 writes nothing.
    const uint64_t z8 = 0;
    const uint32_t z4 = 0;
    if (n >= 8)
    {
        std::memcpy(p, &z8, 8);
        std::memcpy(p + n - 8, &z8, 8);
    }
    else if (n >= 4)
    {
        std::memcpy(p, &z4, 4);
        std::memcpy(p + n - 4, &z4, 4);
    }
    else
        for (int32_t i = 0; i < n; ++i)
            p[i] = 0;
}

// Aligned p: 16-byte stores in groups of four, then up to three, then the tail.
void fillAligned(uint8_t* p, int32_t n)
{
    // The aligned stores fault on an address that is not a multiple of 16, so callers align p
    // first.
    const __m128d z = _mm_setzero_pd();
    for (; n >= 64; n -= 64, p += 64)
    {
        _mm_store_pd(reinterpret_cast<double*>(p), z);
        _mm_store_pd(reinterpret_cast<double*>(p + 16), z);
        _mm_store_pd(reinterpret_cast<double*>(p + 32), z);
        _mm_store_pd(reinterpret_cast<double*>(p + 48), z);
    }
    for (; n >= 16; n -= 16, p += 16)
        _mm_store_pd(reinterpret_cast<double*>(p), z);
    fillTail(p, n);
}

} // namespace

int32_t streamingCacheSize()
{
    // The descriptor table is consulted for the primary vendor only. Callers must test for a
    // positive result before comparing sizes with it.
    if (!isPrimaryVendor())
        return -1;
    SCacheDescriptor table[kStreamingCount];
    for (int32_t i = 0; i < kStreamingCount; ++i)
    {
        const uint8_t code = kStreamingDescriptors[2 * i + 1];
        table[i] = {kStreamingDescriptors[2 * i], int32_t(code >> 4) << ((code & 15) + 18)};
    }
    return lookupCacheDescriptor(table, kStreamingCount);
}

void* fillZero(void* target, int32_t bytes)
{
    uint8_t* p = static_cast<uint8_t*>(target);
    int32_t n = bytes;
    if (n < 16)
    {
        fillTail(p, n);
        return target;
    }
    const int32_t misalign = int32_t(reinterpret_cast<uintptr_t>(p) & 15);
    if (misalign)
    {
        // The bits of lead choose stores of 1, 2, 4 and 8 bytes in rising order, so each lands on
        // a multiple of its own size. An address ending in 5 gives lead = 11: 1 byte, then 2, then
        // 8, reaching the boundary. As n is at least 16 here, lead cannot run past the end.
        const int32_t lead = 16 - misalign;
        if (lead & 1)
            *p = 0, p += 1;
        if (lead & 2)
            std::memset(p, 0, 2), p += 2;
        if (lead & 4)
            std::memset(p, 0, 4), p += 4;
        if (lead & 8)
            std::memset(p, 0, 8), p += 8;
        n -= lead;
        if (n == 0)
            return target;
    }
    if (n > kCachedFillLimit)
    {
        // Larger than the largest cache: stream past the caches instead of evicting everything.
        const int32_t cache = streamingCacheSize();
        // The test for a positive size keeps the -1 of an unknown cache from sending every large
        // fill down the streaming path.
        if (cache > 0 && n >= cache)
        {
            const __m128d z = _mm_setzero_pd();
            for (; n >= 16; n -= 16, p += 16)
                _mm_stream_pd(reinterpret_cast<double*>(p), z);
            // Streaming stores are weakly ordered; the fence makes them visible before any store
            // that follows, such as a flag telling another thread that the buffer is ready.
            _mm_sfence();
            fillTail(p, n);
            return target;
        }
    }
    fillAligned(p, n);
    return target;
}

int32_t zeroBytes(void* p, int32_t bytes)
{
    if (!p)
        return StatusNullPointer;
    if (bytes < 1)
        return StatusBadLength;
    fillZero(p, bytes);
    return StatusOk;
}

int32_t zeroDoubles(double* p, int32_t n)
{
    if (!p)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    // Counts above 2^28 would not fit the byte count; fill in pieces.
    int64_t left = int64_t(n) * 8;
    uint8_t* q = reinterpret_cast<uint8_t*>(p);
    while (left > 0)
    {
        // Pieces of 2^30 bytes are multiples of 16, so each starts with the same alignment as the
        // first. For n = 2^28 the total is 2^31 bytes, filled as two pieces.
        const int32_t piece = left > 0x40000000 ? 0x40000000 : int32_t(left);
        fillZero(q, piece);
        q += piece;
        left -= piece;
    }
    return StatusOk;
}

void multiplyDoubles(double* p, int32_t n, double factor)
{
    // An address that is not a multiple of 8 can never reach a 16-byte boundary in steps of one
    // double, so such arrays take the scalar loop, as do very short ones.
    if (n < 5 || (reinterpret_cast<uintptr_t>(p) & 7))
    {
        for (int32_t i = 0; i < n; ++i)
            p[i] *= factor;
        return;
    }
    // One scalar step brings p to a 16-byte boundary for the aligned loads. With n = 11 it leaves
    // 10: two groups of four and two single values at the end.
    if (reinterpret_cast<uintptr_t>(p) & 8)
    {
        *p++ *= factor;
        --n;
    }
    const __m128d f = _mm_set1_pd(factor);
    const int32_t groups = n / 4;
    // True above 131072 doubles, which is 1 MiB.
    const bool prefetch = groups * 4 > 131072;
    for (int32_t g = 0; g < groups; ++g, p += 4)
    {
        // For the last group this address may lie past the array; a prefetch does not fault, so no
        // bound check is needed.
        if (prefetch)
            _mm_prefetch(reinterpret_cast<const char*>(p + 4), _MM_HINT_NTA);
        _mm_store_pd(p, _mm_mul_pd(_mm_load_pd(p), f));
        _mm_store_pd(p + 2, _mm_mul_pd(_mm_load_pd(p + 2), f));
    }
    for (int32_t i = 0; i < n % 4; ++i)
        p[i] *= factor;
}

int32_t scaleDoubles(double* p, int32_t n, double factor)
{
    if (!p)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    // A factor of 1 leaves the array untouched. A factor of 0 fills instead of multiplying, so
    // infinities and NaNs in the array also become 0, which a multiplication would not give.
    if (factor == 1.0)
        return StatusOk;
    if (factor == 0.0)
        return zeroDoubles(p, n);
    multiplyDoubles(p, n, factor);
    return StatusOk;
}

// ---- Block copy

namespace {

constexpr int32_t kCachedCopyLimit = 524288;
// A multiple of 16, so the destination stays aligned from one streamed block to the next.
constexpr int32_t kStreamBlock = 262144;

inline void copy8(uint8_t* d, const uint8_t* s)
{
    std::memcpy(d, s, 8);
}

// Below 64 bytes: single bytes below 8, else the last word, aligned destination words downward, the first word.
void copySmall(const uint8_t* s, uint8_t* d, int32_t n)
{
    if (n < 8)
    {
        for (int32_t i = n - 1; i >= 0; --i)
            d[i] = s[i];
        return;
    }
    int32_t lowest = n - 8;
    copy8(d + lowest, s + lowest);
    const uintptr_t base = reinterpret_cast<uintptr_t>(d);
    // Offset of the highest 8-aligned destination word starting at or below the last word; it can
    // be negative. With d ending in 3 and n = 20, the last word covers bytes 12-19, at becomes 5
    // for bytes 5-12, and the first word covers 0-7.
    int32_t at = int32_t(((base + uintptr_t(lowest)) & ~uintptr_t(7)) - base);
    // The last word was itself aligned and is already copied, so start one word lower.
    if (at == lowest)
        at -= 8;
    for (; at >= 0; at -= 8)
    {
        copy8(d + at, s + at);
        lowest = at;
    }
    if (lowest > 0)
        copy8(d, s);
}

// Aligned destination: 64-byte groups, then up to three 16-byte pieces; returns the bytes left (below 16).
template <bool AlignedSource>
int32_t copyCached(const uint8_t*& s, uint8_t*& d, int32_t n)
{
    // The template flag settles the kind of load at compile time. s and d are references, so the
    // caller continues with the leftover bytes where the loops stopped.
    const auto load = [](const uint8_t* p) {
        return AlignedSource ? _mm_load_pd(reinterpret_cast<const double*>(p))
                             : _mm_loadu_pd(reinterpret_cast<const double*>(p));
    };
    for (; n >= 64; n -= 64, s += 64, d += 64)
    {
        const __m128d a = load(s), b = load(s + 16), c = load(s + 32), e = load(s + 48);
        _mm_store_pd(reinterpret_cast<double*>(d), a);
        _mm_store_pd(reinterpret_cast<double*>(d + 16), b);
        _mm_store_pd(reinterpret_cast<double*>(d + 32), c);
        _mm_store_pd(reinterpret_cast<double*>(d + 48), e);
    }
    for (; n >= 16; n -= 16, s += 16, d += 16)
        _mm_store_pd(reinterpret_cast<double*>(d), load(s));
    return n;
}

// Reads one byte of every 128 so that the block is on its way into the caches before it is copied.
void touchSource(const uint8_t* s, int32_t n)
{
    // The volatile read keeps the compiler from dropping a load whose value is not used.
    for (int32_t i = 0; i < n; i += 128)
        (void)*reinterpret_cast<const volatile uint8_t*>(s + i);
}

// The destination must be 16-byte aligned, the source need not be. There is no fence here;
// copyKernel issues one after its last call.
void streamUnits(const uint8_t* s, uint8_t* d, int32_t n)
{
    for (int32_t i = 0; i + 16 <= n; i += 16)
        _mm_stream_pd(reinterpret_cast<double*>(d + i), _mm_loadu_pd(reinterpret_cast<const double*>(s + i)));
}

} // namespace

int32_t streamingCopyThreshold()
{
    const int32_t cache = streamingCacheSize();
    if (cache <= 0)
        return -1;
    int32_t cores = 1;
    if (getMaxCpuidLeaf() >= 4)
    {
        uint32_t r[4];
        cpuid(r, 4, 0);
        // The field holds the count less one. With 3 in it and an 8 MiB cache the threshold is 8
        // MiB / 4 / 2 = 1 MiB; without leaf 4 the count stays 1 and the result is half the cache.
        cores = int32_t((r[0] >> 26) & 63) + 1;
    }
    return cache / cores / 2;
}

// Overlapping regions are not supported: the small copy runs downward while the large loops run
// upward.
void* copyKernel(const void* source, void* target, int32_t bytes)
{
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint8_t* d = static_cast<uint8_t*>(target);
    int32_t n = bytes;
    if (n < 64)
    {
        copySmall(s, d, n);
        return target;
    }
    if (const int32_t misalign = int32_t(reinterpret_cast<uintptr_t>(d) & 15))
    {
        // Copies 16 bytes but advances only to the next boundary: with d ending in 5 it moves on
        // by 11, and the other 5 bytes are written again by the aligned loop. The size check above
        // guarantees the 16 bytes exist.
        _mm_storeu_pd(reinterpret_cast<double*>(d), _mm_loadu_pd(reinterpret_cast<const double*>(s)));
        s += 16 - misalign, d += 16 - misalign, n -= 16 - misalign;
    }
    if (n >= kCachedCopyLimit)
    {
        const int32_t threshold = streamingCopyThreshold();
        if (threshold > 0 && n >= threshold)
        {
            for (; n >= kStreamBlock; n -= kStreamBlock, s += kStreamBlock, d += kStreamBlock)
            {
                touchSource(s, kStreamBlock);
                streamUnits(s, d, kStreamBlock);
            }
            // What remains is below one block; its 16-byte units are streamed and the last 0 to 15
            // bytes go to copySmall after the fence.
            const int32_t whole = n & ~15;
            for (int32_t i = whole - 1; i >= 0; i -= 128)
                (void)*reinterpret_cast<const volatile uint8_t*>(s + i);
            streamUnits(s, d, whole);
            _mm_sfence();
            copySmall(s + whole, d + whole, n - whole);
            return target;
        }
    }
    // Tested only now, because aligning the destination has moved the source as well.
    if ((reinterpret_cast<uintptr_t>(s) & 15) == 0)
        n = copyCached<true>(s, d, n);
    else
        n = copyCached<false>(s, d, n);
    copySmall(s, d, n);
    return target;
}

// The count is a 32-bit number of bytes, so larger vectors must be split by the caller, as
// largeBitReverse does.
int32_t copyBytes(const void* src, void* dst, int32_t bytes)
{
    if (!src || !dst)
        return StatusNullPointer;
    if (bytes < 1)
        return StatusBadLength;
    copyKernel(src, dst, bytes);
    return StatusOk;
}

} // namespace ulm::dsp::baseline

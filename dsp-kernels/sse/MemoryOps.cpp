// Zero-fill, vector scaling and work buffers of an SSE build.
#include <pmmintrin.h>

#include <cstring>

#include ULM_SSE_HEADER

namespace ulm::dsp::ULM_SSE_BUILD {

namespace {

// Size of a leaf-2 descriptor row from its code: (code >> 4) << ((code & 15) + 18).
constexpr SCacheDescriptor row(uint8_t descriptor, uint8_t code)
{
    // Code 0x93 gives 9 << 21, or 18 MiB; the smallest code in the table, 0x11, gives 1 << 19, or
    // 512 KiB.
    return {descriptor, int32_t(code >> 4) << ((code & 15) + 18)};
}

// Leaf-2 cache descriptors, largest cache first: the first match is the largest cache the processor reports.
constexpr SCacheDescriptor kCacheDescriptors[] = {
    row(0xEC, 0xC3), row(0xEB, 0x93), row(0x4D, 0x16), row(0xEA, 0x34), row(0x4C, 0x34), row(0xE4, 0x15),
    row(0xDE, 0x15), row(0x4B, 0x15), row(0x47, 0x15), row(0x4E, 0x33), row(0x4A, 0x33), row(0xE3, 0x14),
    row(0xDD, 0x14), row(0xD8, 0x14), row(0x49, 0x14), row(0x29, 0x14), row(0x46, 0x14), row(0x48, 0x32),
    row(0xE2, 0x13), row(0xDC, 0x13), row(0xD7, 0x13), row(0xD2, 0x13), row(0x25, 0x13), row(0x7D, 0x13),
    row(0x85, 0x13), row(0x45, 0x13), row(0xD6, 0x12), row(0xD1, 0x12), row(0x23, 0x12), row(0x87, 0x12),
    row(0x7C, 0x12), row(0x78, 0x12), row(0x84, 0x12), row(0x44, 0x12), row(0xD0, 0x11), row(0x22, 0x11),
    row(0x7B, 0x11), row(0x80, 0x11), row(0x86, 0x11), row(0x3E, 0x11), row(0x7F, 0x11), row(0x83, 0x11),
    row(0x43, 0x11)};
static_assert(sizeof kCacheDescriptors / sizeof kCacheDescriptors[0] == 43);

// Equals the smallest size in the table, so a shorter fill cannot reach a reported cache and the
// query is saved.
constexpr int32_t kPlainStoreLimit = 524288;

// The largest cache the processor reports through leaf 2, or -1; asked anew on every call.
int32_t largestCache()
{
    // Other processors get -1, which zeroFill and copyBytesKernel answer with ordinary stores.
    if (!isPrimaryVendor())
        return -1;
    return lookupCacheDescriptor(kCacheDescriptors, int32_t(sizeof kCacheDescriptors / sizeof kCacheDescriptors[0]));
}

// Below 16 bytes: two overlapping stores of 8 or 4 bytes, or single bytes.
void zeroShort(uint8_t* p, int64_t n)
{
    const uint64_t z8 = 0;
    const uint32_t z4 = 0;
    // Eleven bytes are covered by stores at offsets 0 and 3, five bytes by stores at 0 and 1. A
    // length of zero or less reaches the byte loop and writes nothing.
    if (n >= 8)
        std::memcpy(p, &z8, 8), std::memcpy(p + n - 8, &z8, 8);
    else if (n >= 4)
        std::memcpy(p, &z4, 4), std::memcpy(p + n - 4, &z4, 4);
    else
        for (int64_t i = 0; i < n; ++i)
            p[i] = 0;
}

// p is 16-byte aligned: 16-byte stores, then the short tail.
void zeroBelow64(uint8_t* p, int64_t n)
{
    const __m128d z = _mm_setzero_pd();
    for (; n >= 16; n -= 16, p += 16)
        _mm_store_pd(reinterpret_cast<double*>(p), z);
    zeroShort(p, n);
}

void zeroBlocks(uint8_t* p, int64_t n)
{
    const __m128d z = _mm_setzero_pd();
    for (; n >= 64; n -= 64, p += 64)
    {
        double* d = reinterpret_cast<double*>(p);
        _mm_store_pd(d, z), _mm_store_pd(d + 2, z), _mm_store_pd(d + 4, z), _mm_store_pd(d + 6, z);
    }
    zeroBelow64(p, n);
}

} // namespace

// Brings p to a 16-byte boundary, then picks a path by the length left: a short loop, 64-byte
// blocks, or non-temporal stores once the length reaches the largest reported cache. The pointer
// is not checked here; zeroBytes and zeroDoubles do that before calling.
void* zeroFill(void* dst, int32_t nBytes)
{
    uint8_t* p = static_cast<uint8_t*>(dst);
    int64_t n = nBytes;
    if (n < 16)
    {
        zeroShort(p, n);
        return dst;
    }
    if (const int64_t misalign = reinterpret_cast<uintptr_t>(p) & 15)
    {
        const int64_t head = 16 - misalign;
        const uint64_t z8 = 0;
        const uint32_t z4 = 0;
        const uint16_t z2 = 0;
        uint8_t* q = p;
        // The pieces go from small to large, so each lands on its natural boundary. With p 5 bytes
        // past a 16-byte boundary the head is 11, written as 1, 2 and 8 bytes.
        if (head & 1)
            *q++ = 0;
        if (head & 2)
            std::memcpy(q, &z2, 2), q += 2;
        if (head & 4)
            std::memcpy(q, &z4, 4), q += 4;
        if (head & 8)
            std::memcpy(q, &z8, 8);
        p += head, n -= head;
        if (n == 0)
            return dst;
    }
    if (n < 64)
        zeroBelow64(p, n);
    else if (n <= kPlainStoreLimit)
        zeroBlocks(p, n);
    else
    {
        const int32_t cache = largestCache();
        if (cache > 0 && n >= cache)
        {
            const __m128i z = _mm_setzero_si128();
            for (; n >= 16; n -= 16, p += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(p), z);
            // Non-temporal stores are weakly ordered; the fence puts them before any store that
            // follows.
            _mm_sfence();
            zeroBelow64(p, n);
        }
        else
            zeroBlocks(p, n);
    }
    return dst;
}

int32_t zeroBytes(void* p, int32_t nBytes)
{
    if (!p)
        return StatusNullPointer;
    if (nBytes < 1)
        return StatusBadLength;
    zeroFill(p, nBytes);
    return StatusOk;
}

int32_t zeroDoubles(double* p, int32_t count)
{
    if (!p)
        return StatusNullPointer;
    // The product is formed in 64 bits, so the test itself cannot overflow. The largest count
    // accepted is 268435455.
    if (count < 1 || int64_t(count) * 8 > INT32_MAX)
        return StatusBadLength;
    zeroFill(p, count * 8);
    return StatusOk;
}

namespace {

// Moves of 8, 4, 2 and 1 bytes (n < 16); as a head, each piece leaves dst on the next grid.
inline void copyShort(uint8_t* d, const uint8_t* s, int64_t n)
{
    if (n & 1)
        *d++ = *s++;
    if (n & 2)
        std::memcpy(d, s, 2), d += 2, s += 2;
    if (n & 4)
        std::memcpy(d, s, 4), d += 4, s += 4;
    if (n & 8)
        std::memcpy(d, s, 8);
}

// The load takes any source address, but d must be a multiple of 16 or the store faults.
inline void move16(uint8_t* d, const uint8_t* s)
{
    _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
}

inline void stream16(uint8_t* d, const uint8_t* s)
{
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
}

constexpr int32_t kStreamCheckBytes = 1 << 20;
constexpr int64_t kStreamBlock = 256 * 1024;

} // namespace

// Aligns the destination, not the source, since the 16-byte stores need it. nBytes must not be
// negative, because copyShort tests the bits of the length; copyBytes turns such lengths away.
void* copyBytesKernel(const void* src, void* dst, int32_t nBytes)
{
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    int64_t n = nBytes;
    if (n < 16)
    {
        copyShort(d, s, n);
        return dst;
    }
    if (const int64_t misalign = reinterpret_cast<uintptr_t>(d) & 15)
    {
        const int64_t head = 16 - misalign;
        copyShort(d, s, head);
        d += head, s += head, n -= head;
    }
    const int32_t cache = nBytes >= kStreamCheckBytes ? largestCache() : -1;
    // A copy moves both source and destination through the cache, so the bound is half its size.
    // With a 2 MiB cache, streaming starts at 1 MiB left after the head.
    if (cache > 0 && n >= cache / 2)
    {
        // Past the caches: each 256 KiB block (the last one shorter) is first read in line by line, then
        // written with non-temporal stores, so the copy does not evict what the caller works on.
        while (n >= 16)
        {
            // Rounding down to a multiple of 16 keeps d aligned from block to block. With 100
            // bytes left the block is 96, and the other 4 go to copyShort.
            const int64_t block = (n < kStreamBlock ? n : kStreamBlock) & ~int64_t(15);
            // Reads through a volatile pointer cannot be optimised away, although their result is
            // not used.
            const volatile uint8_t* lines = s;
            uint8_t touched = 0;
            for (int64_t i = 0; i < block; i += 64)
                touched ^= lines[i];
            (void)touched;
            int64_t i = 0;
            for (; i + 64 <= block; i += 64)
            {
                stream16(d + i, s + i), stream16(d + i + 16, s + i + 16);
                stream16(d + i + 32, s + i + 32), stream16(d + i + 48, s + i + 48);
            }
            for (; i < block; i += 16)
                stream16(d + i, s + i);
            s += block, d += block, n -= block;
        }
        _mm_sfence();
    }
    // After streaming, fewer than 16 bytes are left, so this loop and the next do nothing.
    for (; n >= 64; n -= 64, s += 64, d += 64)
    {
        move16(d, s), move16(d + 16, s + 16);
        move16(d + 32, s + 32), move16(d + 48, s + 48);
    }
    for (; n >= 16; n -= 16, s += 16, d += 16)
        move16(d, s);
    copyShort(d, s, n);
    return dst;
}

int32_t copyBytes(const void* src, void* dst, int32_t nBytes)
{
    if (!src || !dst)
        return StatusNullPointer;
    if (nBytes < 1)
        return StatusBadLength;
    copyBytesKernel(src, dst, nBytes);
    return StatusOk;
}

uint8_t* allocWorkBuffer(int32_t size)
{
    // A size below 1 gives null without calling the allocator.
    return size < 1 ? nullptr : static_cast<uint8_t*>(alignedAlloc(size));
}

void freeWorkBuffer(uint8_t* p)
{
    alignedFree(p);
}

int32_t scaleVector(double* p, int32_t count, double factor)
{
    if (!p)
        return StatusNullPointer;
    if (count < 1)
        return StatusBadLength;
    if (factor == 1.0)
        return StatusOk;
    // Zeros are stored rather than multiplied, so NaN and infinities become 0 too, and negative
    // values do not turn into -0.
    if (factor == 0.0)
        return zeroDoubles(p, count);
    scaleVectorKernel(p, count, factor);
    return StatusOk;
}

// Scales four doubles per step. For 10 elements starting 8 bytes past a 16-byte boundary, one is
// scaled alone, two blocks follow, and one element is left for the tail.
void scaleVectorKernel(double* p, int32_t count, double factor)
{
    // Single elements go through memcpy: p need not be a multiple of 8.
    const auto scaleOne = [factor](double* q) {
        double v;
        std::memcpy(&v, q, 8);
        v *= factor;
        std::memcpy(q, &v, 8);
    };
    int64_t n = count;
    if (n < 5)
    {
        for (int64_t i = 0; i < n; ++i)
            scaleOne(p + i);
        return;
    }
    const __m128d f = _mm_set1_pd(factor);
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    // Stepping by whole doubles cannot bring an address off the 8-byte grid to a 16-byte boundary,
    // so such data takes unaligned loads and stores throughout.
    const bool unaligned = (address & 7) != 0;
    if (!unaligned && (address & 15) != 0)
        scaleOne(p++), --n;
    const int64_t blocks = n / 4;
    // Prefetching starts when the blocks cover more than 131072 doubles, 1 MiB.
    const bool prefetch = blocks * 4 > 131072;
    for (int64_t b = 0; b < blocks; ++b, p += 4)
    {
        if (prefetch)
            _mm_prefetch(reinterpret_cast<const char*>(p + 4), _MM_HINT_NTA);
        if (unaligned)
        {
            _mm_storeu_pd(p, _mm_mul_pd(_mm_loadu_pd(p), f));
            _mm_storeu_pd(p + 2, _mm_mul_pd(_mm_loadu_pd(p + 2), f));
        }
        else
        {
            _mm_store_pd(p, _mm_mul_pd(_mm_load_pd(p), f));
            _mm_store_pd(p + 2, _mm_mul_pd(_mm_load_pd(p + 2), f));
        }
    }
    for (int64_t i = 0; i < n % 4; ++i)
        scaleOne(p + i);
}

} // namespace ulm::dsp::ULM_SSE_BUILD

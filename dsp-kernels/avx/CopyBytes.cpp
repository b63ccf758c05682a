// The AVX build's byte copy: the processor's string move from 32 KiB on, 32-byte vector moves below.
#include <immintrin.h>

#include <cstring>

#include "avx/Avx.h"

namespace ulm::dsp::avx {

namespace {

constexpr int64_t kStringMoveFrom = 32768;
constexpr int64_t kBackwardFrom = 16384;

// Fewer than 32 bytes, by the bits of n from 16 down, moving upward.
inline void movePieces(uint8_t* d, const uint8_t* s, int64_t n)
{
    for (int64_t piece = 16; piece >= 1; piece >>= 1)
        if (n & piece)
        {
            std::memcpy(d, s, size_t(piece));
            d += piece, s += piece;
        }
}

inline void move32(uint8_t* d, const uint8_t* s)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
}

inline void move32Aligned(uint8_t* d, const uint8_t* s)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(d), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
}

// rep movs in units of Unit bytes, forward: the direction flag is saved, cleared and restored around the move.
// The flags go to the stack below the red zone, which the compiler may be using.
template <int Unit>
inline void stringMove(uint8_t*& d, const uint8_t*& s, int64_t units)
{
    void* dp = d;
    const void* sp = s;
    uint64_t count = uint64_t(units);
#define ULM_STRING_MOVE(insn)                                                                                  \
    asm volatile("lea -128(%%rsp), %%rsp\n\tpushfq\n\tcld\n\trep " insn "\n\tpopfq\n\tlea 128(%%rsp), %%rsp"   \
                 : "+D"(dp), "+S"(sp), "+c"(count)                                                               \
                 :                                                                                               \
                 : "memory", "cc")
    if constexpr (Unit == 8)
        ULM_STRING_MOVE("movsq");
    else if constexpr (Unit == 4)
        ULM_STRING_MOVE("movsl");
    else if constexpr (Unit == 2)
        ULM_STRING_MOVE("movsw");
    else
        ULM_STRING_MOVE("movsb");
#undef ULM_STRING_MOVE
    d = static_cast<uint8_t*>(dp);
    s = static_cast<const uint8_t*>(sp);
}

template <int Unit>
void moveByUnits(uint8_t* d, const uint8_t* s, int64_t n)
{
    // The bytes before dst's next Unit boundary singly, then whole units, then what is left singly.
    const int64_t head = int64_t((Unit - (reinterpret_cast<uintptr_t>(d) & (Unit - 1))) & (Unit - 1));
    movePieces(d, s, head);
    d += head, s += head, n -= head;
    stringMove<Unit>(d, s, n / Unit);
    movePieces(d, s, n % Unit);
}

void stringCopy(uint8_t* d, const uint8_t* s, int64_t n)
{
    const uintptr_t agree = reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(s);
    if ((agree & 7) == 0)
        moveByUnits<8>(d, s, n);
    else if ((agree & 3) == 0)
        moveByUnits<4>(d, s, n);
    else if ((agree & 1) == 0)
        moveByUnits<2>(d, s, n);
    else
        moveByUnits<1>(d, s, n);
}

void vectorCopy(uint8_t* d, const uint8_t* s, int64_t n)
{
    if (n < 32)
    {
        movePieces(d, s, n);
        return;
    }
    // The first 32 bytes unaligned, then on from dst's next 32-byte boundary; the last 32 (or 64) bytes are
    // moved unaligned too, so the aligned loop covers whole blocks only.
    const bool backward = n >= kBackwardFrom;
    move32(d, s);
    const int64_t head = 32 - int64_t(reinterpret_cast<uintptr_t>(d) & 31);
    d += head, s += head, n -= head;
    if (!backward)
    {
        for (; n >= 32; n -= 32, d += 32, s += 32)
            move32Aligned(d, s);
        if (n > 0)
            move32(d + n - 32, s + n - 32);
        return;
    }
    if (n % 64 != 0)
        move32(d + n - 64, s + n - 64), move32(d + n - 32, s + n - 32);
    for (int64_t block = n / 64 - 1; block >= 0; --block)
    {
        move32Aligned(d + 64 * block, s + 64 * block);
        move32Aligned(d + 64 * block + 32, s + 64 * block + 32);
    }
}

} // namespace

int32_t copyBytes(const void* src, void* dst, int32_t n)
{
    if (!src || !dst)
        return StatusNullPointer;
    if (n < 1)
        return StatusBadLength;
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    if (n >= kStringMoveFrom)
        stringCopy(d, s, n);
    else
        vectorCopy(d, s, n);
    return StatusOk;
}

} // namespace ulm::dsp::avx

#include "Core/CTarnCodec.h"
#include "Core/LittleEndian.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace ulm::tarn {

namespace {

// ---------------------------------------------------------------------------------------------------------------
// Decoding

// Copies len bytes from dist bytes back (dist >= 1, the source lies inside the output). Overlapping references
// repeat their pattern: steps of 8 or 16 bytes are exact while the distance is at least the step, and shorter
// distances go byte by byte. With room to spare, the last step may write up to 15 bytes past the reference;
// what follows overwrites them.
inline void copyReference(uint8_t* op, size_t dist, size_t len, size_t room) noexcept
{
    const uint8_t* from = op - dist;
    uint8_t* const end = op + len;
    if (room >= len + 16 && dist >= 8) {
        if (dist >= 16) {
            do {
                std::memcpy(op, from, 16);
                op += 16;
                from += 16;
            } while (op < end);
        } else {
            do {
                std::memcpy(op, from, 8);
                op += 8;
                from += 8;
            } while (op < end);
        }
        return;
    }
    if (dist >= len) {
        std::memcpy(op, from, len);
        return;
    }
    for (; op < end; ++op, ++from)
        *op = *from;
}

// Output cursor shared by both formats; every copy is checked against the block and the output first.
struct SDecodeState
{
    const uint8_t* ip;
    const uint8_t* iend;
    uint8_t* const dst;
    uint8_t* op;
    uint8_t* const oend;

    size_t produced() const noexcept { return size_t(op - dst); }
    size_t room() const noexcept { return size_t(oend - op); }

    int literal(size_t n) noexcept
    {
        if (n > room())
            return kErrOutputOverrun;
        if (n > size_t(iend - ip))
            return kErrBlockTooShort;
        // Short literals move as 16-byte copies when both sides have the room; the extra bytes are
        // overwritten by what follows.
        if (n <= 32 && iend - ip >= 32 && oend - op >= 32) {
            std::memcpy(op, ip, 16);
            if (n > 16)
                std::memcpy(op + 16, ip + 16, 16);
        } else {
            std::memcpy(op, ip, n);
        }
        ip += n;
        op += n;
        return 0;
    }

    // The caller has checked dist against the bytes produced.
    int reference(size_t dist, size_t len) noexcept
    {
        if (len > room()) {
            copyReference(op, dist, room(), room());
            op = oend;
            return kErrOutputOverrun;
        }
        copyReference(op, dist, len, room());
        op += len;
        return 0;
    }

    // The b little-endian offset bytes after a reference token.
    uint32_t offset(unsigned b) noexcept
    {
        uint32_t f = 0;
        for (unsigned i = 0; i < b; ++i)
            f |= uint32_t(*ip++) << (8 * i);
        return f;
    }

    int finish(size_t dstLen) const noexcept { return op == oend ? int(dstLen) : kErrOutputShort; }
};

} // namespace

int decodeBlockFormat2(const uint8_t* block, size_t blockLen, uint8_t* dst, size_t dstLen) noexcept
{
    if (dstLen > size_t(INT_MAX))
        return kErrSizes;
    if (blockLen < 8)
        return kErrBlockTooShort;
    const size_t minLen = block[0] & 0x0F;
    SDecodeState s{block + 1, block + blockLen, dst, dst, dst + dstLen};
    // A token is read only while 7 or more bytes remain, enough for the token and the largest header after it
    // (3 offset and 2 length bytes, or 5 count bytes).
    const uint8_t* const tokenLimit = s.iend - 6;
    uint32_t carry = 0;
    unsigned k = 0; // at most 5: 3 after a long reference, plus 2 from one literal block
    bool afterLiteral = false;

    while (s.ip < tokenLimit) {
        const unsigned t = *s.ip++;
        const unsigned b = (t >> 4) & 3;
        if (b == 0 && !afterLiteral) {
            size_t n = t & 0x0F;
            if (n == 0) {
                uint64_t v = 0;
                for (unsigned i = 0; i < 5; ++i) {
                    const unsigned c = *s.ip++;
                    v |= uint64_t(c & 0x7F) << (7 * i);
                    if (!(c & 0x80))
                        break;
                }
                n = 16 + size_t(v & 0x7FFFFFFF);
            }
            if (const int rc = s.literal(n))
                return rc;
            carry |= (t >> 6) << k;
            k += 2;
            afterLiteral = true;
            continue;
        }
        // A reference; directly after a literal block every token is one, b = 0 having no offset bytes.
        const uint32_t f = s.offset(b);
        const uint32_t field = ((t >> 6) | (f << 2)) & 0x7FFFFF;
        const size_t dist = (size_t(field) << k) | carry;
        size_t len = t & 0x0F;
        if (len != 0) {
            len += minLen - 1;
        } else {
            const unsigned x = *s.ip++;
            len = minLen + 15 + x;
            if (x == 255)
                len += *s.ip++;
        }
        if (b == 3) {
            carry = f >> 21;
            k = 3;
        } else {
            carry = 0;
            k = 0;
        }
        afterLiteral = false;
        // Short distances may not overlap their own output: no valid block holds one.
        if (dist > s.produced() || dist < 4 || (dist < 16 && len > dist))
            return kErrBadReference;
        if (const int rc = s.reference(dist, len))
            return rc;
    }
    return s.finish(dstLen);
}

int decodeBlockFormat1(const uint8_t* block, size_t blockLen, uint8_t* dst, size_t dstLen) noexcept
{
    if (dstLen > size_t(INT_MAX))
        return kErrSizes;
    if (blockLen < 7)
        return kErrBlockTooShort;
    const size_t minLen = block[0] & 0x0F;
    SDecodeState s{block + 1, block + blockLen, dst, dst, dst + dstLen};
    // A token is read only while 6 or more bytes remain, enough for the token and 3 offset bytes with a length
    // byte, or 2 count bytes.
    const uint8_t* const tokenLimit = s.iend - 5;
    uint32_t carry = 0;
    unsigned k = 0; // 0 or 2
    bool afterLiteral = false;

    while (s.ip < tokenLimit) {
        const unsigned t = *s.ip++;
        unsigned b = (t >> 4) & 3;
        if (afterLiteral) {
            if (!(t & 0x20))
                b = 1;
        } else if (b == 0) {
            size_t n = t & 0x0F;
            if (n == 0) {
                const unsigned x = *s.ip++;
                n = 16 + x;
                if (x == 255)
                    n += *s.ip++;
            }
            if (const int rc = s.literal(n))
                return rc;
            carry = t >> 6;
            k = 2;
            afterLiteral = true;
            continue;
        }
        const uint32_t f = s.offset(b);
        size_t dist;
        if (b == 3) {
            dist = (size_t(f) << k) | carry;
            carry = t >> 6;
            k = 2;
        } else {
            dist = (size_t((t >> 6) | (f << 2)) << k) | carry;
            carry = 0;
            k = 0;
        }
        const unsigned nibble = t & 0x0F;
        const size_t len = nibble != 0 ? nibble + minLen - 1 : minLen + 15 + *s.ip++;
        afterLiteral = false;
        // Distance 0 would copy bytes not yet written.
        if (dist == 0 || dist > s.produced())
            return kErrBadReference;
        if (const int rc = s.reference(dist, len))
            return rc;
    }
    return s.finish(dstLen);
}

int decodeBlock(const uint8_t* block, size_t blockLen, uint8_t* dst, size_t dstLen) noexcept
{
    if (blockLen > kMaxBlockInput || dstLen > kMaxBlockInput)
        return kErrSizes;
    if (blockLen == 0)
        return dstLen == 0 ? 0 : kErrSizes;
    if (dstLen == 0)
        return kErrSizes;
    switch (block[0] >> 4) {
    case 1:
        return decodeBlockFormat1(block, blockLen, dst, dstLen);
    case 2:
        return decodeBlockFormat2(block, blockLen, dst, dstLen);
    default:
        return kErrFormat;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Encoding

namespace {

constexpr unsigned kWays = 7;
constexpr size_t kMaxMatch = 529;
constexpr size_t kTailLiterals = 6;   // the last bytes are always literals
constexpr size_t kMinTable = 8192;
constexpr size_t kMaxTable = 8388608;

// One hash bucket: 7 candidates used as a ring, the newest at `newest`, older ones at higher numbers.
struct SBucket
{
    uint32_t key[kWays];
    uint32_t pos[kWays];
    uint32_t newest;
    uint32_t unused;
};
static_assert(sizeof(SBucket) == 64);

struct SFree
{
    void operator()(void* p) const noexcept { std::free(p); }
};

struct SMatch
{
    size_t start;
    size_t len;
    size_t dist;
};

// Equal bytes at a and b, at most maxLen; 8 bytes at a time.
inline size_t matchLength(const uint8_t* a, const uint8_t* b, size_t maxLen) noexcept
{
    size_t len = 0;
    while (len + 8 <= maxLen) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y)
            return len + size_t(__builtin_ctzll(x ^ y) >> 3); // little-endian: the first differing byte
        len += 8;
    }
    while (len < maxLen && a[len] == b[len])
        ++len;
    return len;
}

class CBlockEncoder
{
public:
    CBlockEncoder(const uint8_t* src, size_t n, uint8_t* dst, size_t capacity) noexcept
        : m_src(src), m_n(n), m_op(dst), m_end(dst + capacity)
    {
    }

    // False when the work table cannot be had or the block outgrows the capacity.
    bool run(uint8_t*& blockEnd) noexcept;

private:
    SBucket& bucketAt(size_t p) noexcept
    {
        const uint32_t h = (uint32_t(m_src[p + 4]) ^ 0x85a308d3u) * (loadLE32(m_src + p) ^ 0x243f6a88u);
        return m_table[(h >> 14) & m_bucketMask];
    }

    static void insert(SBucket& bucket, uint32_t key, size_t p) noexcept
    {
        const uint32_t slot = bucket.newest == 0 ? kWays - 1 : bucket.newest - 1;
        bucket.key[slot] = key;
        bucket.pos[slot] = uint32_t(p);
        bucket.newest = slot;
    }

    // Output bytes per matched byte, estimated from the literals before the match and the stored distance.
    uint64_t cost(const SMatch& m) const noexcept
    {
        const size_t g = m.start - m_anchor;
        size_t s = m.dist >> m_k;
        if (g > 0)
            s >>= 2;
        return g + (g > 0) + (g >= 16) + 2 + (s >= 1024) + (s >= (size_t(1) << 18));
    }

    bool room(size_t bytes) const noexcept { return size_t(m_end - m_op) >= bytes; }
    void putVarint(size_t v) noexcept;
    bool putLiterals(size_t g, unsigned distBits) noexcept;
    bool putMatch(const SMatch& m) noexcept;

    const uint8_t* const m_src;
    const size_t m_n;
    uint8_t* m_op;
    uint8_t* const m_end;
    std::unique_ptr<SBucket[], SFree> m_table;
    size_t m_bucketMask = 0;
    size_t m_anchor = 0;           // first byte not yet written
    uint8_t* m_carryByte = nullptr; // last offset byte of the previous long reference
    unsigned m_k = 0;              // distance bits that byte still takes
};

void CBlockEncoder::putVarint(size_t v) noexcept
{
    while (v >= 0x80) {
        *m_op++ = uint8_t(v | 0x80);
        v >>= 7;
    }
    *m_op++ = uint8_t(v);
}

// A literal block of g bytes from the anchor; distBits go into the token's top two bits.
bool CBlockEncoder::putLiterals(size_t g, unsigned distBits) noexcept
{
    if (!room(1 + 5 + g))
        return false;
    if (g < 16) {
        *m_op++ = uint8_t(distBits << 6 | g);
    } else {
        *m_op++ = uint8_t(distBits << 6);
        putVarint(g - 16);
    }
    std::memcpy(m_op, m_src + m_anchor, g);
    m_op += g;
    m_anchor += g;
    return true;
}

bool CBlockEncoder::putMatch(const SMatch& m) noexcept
{
    size_t d = m.dist;
    if (m_k > 0) {
        *m_carryByte |= uint8_t((d & ((1u << m_k) - 1)) << (8 - m_k));
        d >>= m_k;
    }
    const size_t g = m.start - m_anchor;
    if (g > 0) {
        if (!putLiterals(g, unsigned(d & 3)))
            return false;
        d >>= 2;
    }
    if (!room(4 + 2))
        return false;
    const unsigned b = d < 1024 ? 1 : d < (size_t(1) << 18) ? 2 : 3;
    const uint32_t word = uint32_t(b << 4) | uint32_t(d << 6);
    *m_op++ = uint8_t(word) | uint8_t(m.len <= 19 ? m.len - 4 : 0);
    for (unsigned i = 1; i <= b; ++i)
        *m_op++ = uint8_t(word >> (8 * i));
    m_carryByte = m_op - 1;
    if (m.len > 19) {
        if (m.len <= 274) {
            *m_op++ = uint8_t(m.len - 20);
        } else {
            *m_op++ = 255;
            *m_op++ = uint8_t(m.len - 275);
        }
    }
    m_k = b == 3 ? 3 : 0;
    m_anchor = m.start + m.len;
    return true;
}

bool CBlockEncoder::run(uint8_t*& blockEnd) noexcept
{
    const size_t n = m_n;
    const uint8_t* const in = m_src;
    *m_op++ = kFormat2Header;

    if (n < 16) {
        *m_op++ = uint8_t(n);
        std::memcpy(m_op, in, n);
        m_op += n;
        for (size_t i = n; i < 6; ++i)
            *m_op++ = 0; // the shortest block is 8 bytes
        blockEnd = m_op;
        return true;
    }

    size_t tableBytes = kMinTable;
    while (tableBytes / 4 < n && tableBytes < kMaxTable)
        tableBytes *= 2;
    const size_t buckets = tableBytes / sizeof(SBucket);
    m_table.reset(static_cast<SBucket*>(std::malloc(tableBytes)));
    if (!m_table)
        return false;
    m_bucketMask = buckets - 1;
    const uint32_t firstKey = loadLE32(in);
    for (size_t i = 0; i < buckets; ++i) {
        SBucket& bucket = m_table[i];
        for (unsigned w = 0; w < kWays; ++w) {
            bucket.key[w] = firstKey;
            bucket.pos[w] = 0;
        }
        bucket.newest = 0;
        bucket.unused = 0;
    }

    SMatch pending{};
    bool hasPending = false;
    size_t p = 0;
    while (p + 15 < n) {
        const uint32_t key = loadLE32(in + p);
        SBucket& bucket = bucketAt(p);
        const size_t cap = std::min(kMaxMatch, n - kTailLiterals - p);
        size_t bestLen = 1;
        size_t bestDist = 0;
        for (unsigned i = 0, slot = bucket.newest; i < kWays; ++i, slot = slot == kWays - 1 ? 0 : slot + 1) {
            if (bucket.key[slot] != key)
                continue;
            const size_t d = p - bucket.pos[slot];
            const size_t len = matchLength(in + p, in + bucket.pos[slot], std::min(cap, d));
            if (len > bestLen) {
                bestLen = len;
                bestDist = d;
            }
        }
        // A match as long as its distance is a run; keeping the older entry lets the distance grow.
        if (bestLen != bestDist)
            insert(bucket, key, p);
        const bool usable = bestDist >= 8 && bestDist < (size_t(1) << 23) &&
                            bestLen >= (bestDist < (size_t(1) << 18) ? 5u : 6u);
        if (!usable) {
            ++p;
            continue;
        }

        SMatch m{p, bestLen, bestDist};
        if (m_anchor < p) {
            const size_t limit =
                std::min({p - m_anchor, std::min(cap, bestDist) - bestLen, p - bestDist});
            size_t e = 0;
            while (e < limit && in[p - 1 - e] == in[p - bestDist - 1 - e])
                ++e;
            m.start -= e;
            m.len += e;
        }

        if (!hasPending) {
            pending = m;
            hasPending = true;
            ++p;
            continue;
        }
        if (cost(m) * pending.len <= cost(pending) * m.len) {
            // The new match pays better: the pending one's bytes become literals.
            if (!putMatch(m))
                return false;
            hasPending = false;
            const size_t q = m.start + 4;
            insert(bucketAt(q), loadLE32(in + q), q);
            p = m.start + m.len;
        } else {
            if (!putMatch(pending))
                return false;
            hasPending = false;
            if (m.start >= m_anchor) {
                pending = m;
                hasPending = true;
                ++p;
            } else {
                p = std::max(p + 1, m_anchor);
            }
        }
    }
    if (hasPending && !putMatch(pending))
        return false;
    if (!putLiterals(n - m_anchor, 0))
        return false;
    blockEnd = m_op;
    return true;
}

} // namespace

size_t compressBound(size_t n) noexcept
{
    const size_t groups = n / 21;
    return n + 16 + 2 * ((n - 5 * groups + 15) / 16) - groups;
}

size_t compressBlock(const uint8_t* src, size_t n, uint8_t* dst, size_t capacity) noexcept
{
    if (n == 0 || n > kMaxBlockInput || capacity < compressBound(n))
        return 0;
    CBlockEncoder encoder(src, n, dst, capacity);
    uint8_t* end = nullptr;
    if (!encoder.run(end))
        return 0;
    return size_t(end - dst);
}

// ---------------------------------------------------------------------------------------------------------------
// Containers

uint32_t sizeChecksum(uint32_t uncompressedSize, uint32_t compressedSize) noexcept
{
    uint8_t bytes[8];
    storeLE32(bytes, uncompressedSize);
    storeLE32(bytes + 4, compressedSize);
    return uint32_t(adler32(1, bytes, 8));
}

bool writeHeader(uint8_t* dst, size_t dstLen, uint32_t id, uint32_t uncompressedSize,
                 uint32_t compressedSize) noexcept
{
    if (dstLen < kHeaderSize)
        return false;
    storeLE32(dst, id);
    storeLE32(dst + 4, uncompressedSize);
    storeLE32(dst + 8, compressedSize);
    storeLE32(dst + 12, sizeChecksum(uncompressedSize, compressedSize));
    return true;
}

bool parseHeader(const uint8_t* src, size_t srcLen, SContainerHeader& header) noexcept
{
    if (srcLen < kHeaderSize)
        return false;
    header.id = loadLE32(src);
    header.uncompressedSize = loadLE32(src + 4);
    header.compressedSize = loadLE32(src + 8);
    header.storedChecksum = loadLE32(src + 12);
    header.computedChecksum = uint32_t(adler32(1, src + 4, 8));
    return true;
}

bool encodeContainer(const uint8_t* data, size_t n, uint32_t id, std::vector<uint8_t>& out)
{
    out.clear();
    if (n > kMaxBlockInput)
        return false;
    try {
        out.resize(kHeaderSize + compressBound(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t blockLen = 0;
    if (n > 0) {
        blockLen = compressBlock(data, n, out.data() + kHeaderSize, out.size() - kHeaderSize);
        if (blockLen == 0) {
            out.clear();
            return false;
        }
    }
    writeHeader(out.data(), out.size(), id, uint32_t(n), uint32_t(blockLen));
    out.resize(kHeaderSize + blockLen);
    return true;
}

SReadResult decodeContainer(const uint8_t* src, size_t srcLen, uint32_t id, std::vector<uint8_t>& out)
{
    SReadResult r;
    if (srcLen < 4)
        return r;
    r.header.id = loadLE32(src);
    if (r.header.id != id) {
        r.status = EReadStatus::invalidId;
        return r;
    }
    if (!parseHeader(src, srcLen, r.header))
        return r;
    if (!r.header.checksumValid()) {
        r.status = EReadStatus::headChecksum;
        return r;
    }
    const size_t u = r.header.uncompressedSize;
    const size_t z = r.header.compressedSize;
    if (z > srcLen - kHeaderSize)
        return r;
    r.containerSize = kHeaderSize + z;
    const uint8_t* block = src + kHeaderSize;

    // Sizes no block can satisfy fail before any allocation.
    if (u > kMaxBlockInput || z > kMaxBlockInput || (z == 0) != (u == 0) || u > maxDecodedSize(z)) {
        r.decodeResult = kErrSizes;
        r.status = EReadStatus::invalidData;
        return r;
    }
    try {
        out.resize(u);
    } catch (const std::bad_alloc&) {
        r.status = EReadStatus::noMemory;
        return r;
    }
    r.decodeResult = decodeBlock(block, z, out.data(), u);
    r.status = r.decodeResult == int(u) ? EReadStatus::ok : EReadStatus::invalidData;
    return r;
}

} // namespace ulm::tarn

/*
 * Checks a block compressor and decompressor, and the container format that puts a 16-byte header
 * in front of a block. Helpers make random, word-like and row-like input, run the codec on sized
 * buffers, and model the format without calling the codec: one expands literals and references
 * byte by byte, the other parses a block's tokens. Round trips go through the encoder, the decoder
 * and that parser, while tables of hand-written blocks fix the decoder's output and error codes.
 * The container tests build on the same data to check header bytes, sizes, checksum and the status
 * for each kind of damage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Core/CTarnCodec.h"

// compressBound stays qualified: zlib declares one of that name at global scope.
using ulm::tarn::EReadStatus;
using ulm::tarn::SContainerHeader;
using ulm::tarn::SReadResult;
using ulm::tarn::compressBlock;
using ulm::tarn::decodeBlock;
using ulm::tarn::decodeContainer;
using ulm::tarn::encodeContainer;
using ulm::tarn::kErrBadReference;
using ulm::tarn::kErrBlockTooShort;
using ulm::tarn::kErrFormat;
using ulm::tarn::kErrOutputOverrun;
using ulm::tarn::kErrOutputShort;
using ulm::tarn::kErrSizes;
using ulm::tarn::kFormat2Header;
using ulm::tarn::parseHeader;
using ulm::tarn::sizeChecksum;
using ulm::tarn::writeHeader;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Starts from the worst-case size and shrinks to what compressBlock returns. That return is 0 for
// a refusal as well as for empty input, and both give an empty vector.
Bytes compress(const Bytes& in)
{
    Bytes out(ulm::tarn::compressBound(in.size()));
    const size_t z = compressBlock(in.data(), in.size(), out.data(), out.size());
    out.resize(z);
    return out;
}

// Decodes into a buffer of exactly u bytes, so ASan sees any stray access.
int decode(const Bytes& block, size_t u, Bytes* out = nullptr)
{
    Bytes dst(u);
    const int rc = decodeBlock(block.data(), block.size(), dst.data(), dst.size());
    // The buffer is handed over whatever the result, so after an error it may hold zeros or
    // partial output. Look at the return code first.
    if (out)
        *out = dst;
    return rc;
}

// An element of a hand-made block: literal bytes, or a reference (dist, len) repeated byte by byte.
struct SElem
{
    // Comes before the reference of the same element: {"a", 1, 20} is one 'a' followed by twenty
    // more. Either half may be left out.
    std::string literal;
    size_t dist = 0;
    size_t len = 0;
};

// Copying one byte at a time lets a reference read bytes it has just produced, which is what a
// length above the distance means: "abc" with distance 2 and length 5 becomes "abcbcbcb". Where
// len is not 0, dist must lie between 1 and the number of bytes produced so far.
Bytes expand(const std::vector<SElem>& elems)
{
    Bytes out;
    for (const SElem& e : elems) {
        out.insert(out.end(), e.literal.begin(), e.literal.end());
        for (size_t i = 0; i < e.len; ++i)
            out.push_back(out[out.size() - e.dist]);
    }
    return out;
}

// Reads a format-2 block the way it is laid out, independent of the decoder, to check what the encoder chose.
struct SLayout
{
    std::vector<SElem> refs; // dist and len only
    size_t lastLiteral = 0;  // length of the final literal block
    bool endsWithLiteral = false;
};

// Walks the tokens with two pieces of state: carry holds low distance bits left by earlier tokens,
// and k says how many there are. A literal block adds two bits and the next reference uses them
// all up. The length constants are those of minimum length 5 and there are no bounds checks, so
// pass it blocks that compressBlock has made.
SLayout layoutOf(const Bytes& block)
{
    SLayout lay;
    // Index 0 is the header byte, so the first token is at 1.
    size_t i = 1, k = 0;
    uint32_t carry = 0;
    bool afterLiteral = false;
    // A closing literal of six bytes plus its token takes seven, so with fewer left there is no
    // token to read. In the padded block 25 03 'a' 'b' 'c' 00 00 00 the walk stands at 5 after the
    // literal and stops, as 5 + 6 is not below 8.
    while (i + 6 < block.size()) {
        const unsigned t = block[i++];
        const unsigned b = (t >> 4) & 3;
        // Kind bits 00 have two meanings. A literal block cannot follow another one, so right
        // after a literal they stand for a reference without offset bytes.
        if (b == 0 && !afterLiteral) {
            size_t n = t & 15;
            if (n == 0) {
                // A count above 15 is stored as 16 plus a varint, low seven bits first, with the
                // top bit set while more bytes follow. The single byte 05 gives 21.
                uint64_t v = 0;
                for (unsigned s = 0;; s += 7) {
                    v |= uint64_t(block[i] & 0x7F) << s;
                    if (!(block[i++] & 0x80))
                        break;
                }
                n = 16 + v;
            }
            i += n;
            // The shift by k matters after a three-byte reference: its three left-over bits are
            // still waiting, so the literal's two bits go above them and k becomes 5.
            carry |= (t >> 6) << k;
            k += 2;
            afterLiteral = lay.endsWithLiteral = true;
            lay.lastLiteral = n;
            continue;
        }
        uint32_t f = 0;
        for (unsigned j = 0; j < b; ++j)
            f |= uint32_t(block[i++]) << (8 * j);
        // The token's top two bits are the lowest bits of the field and the offset bytes sit above
        // them. Token 5A with offset byte 01 gives 1 | 1 << 2 = 5, and two carried bits 01 make
        // the distance 5 << 2 | 1 = 21. The mask has an effect only for b = 3, where 26 bits are
        // read and 23 of them belong to this field.
        const size_t dist = (size_t(((t >> 6) | (f << 2)) & 0x7FFFFF) << k) | carry;
        // Nibbles 1 to 15 are lengths 5 to 19, and 0 means 20 plus a byte. If that byte is 255 the
        // sum is 275 and a further byte follows, so one reference covers at most 530 bytes.
        size_t len = t & 15 ? (t & 15) + 4 : 20 + block[i++];
        if (len == 275)
            len += block[i++];
        // The three bits above the 23 are the low bits of the next distance. After a shorter
        // reference the state must go back to empty, or bits already used would enter the next
        // distance again.
        carry = b == 3 ? f >> 21 : 0;
        k = b == 3 ? 3 : 0;
        afterLiteral = lay.endsWithLiteral = false;
        lay.refs.push_back({"", dist, len});
    }
    return lay;
}

// The C++ standard fixes the mt19937 sequence for a given seed, so a failing case can be repeated
// with the same bytes.
Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b)
        c = uint8_t(rng());
    return b;
}

// Words from a small vocabulary with punctuation: compresses like prose.
Bytes textLike(size_t n, uint32_t seed)
{
    static const char* const words[] = {"the",  "quick", "brown",  "fox",   "jumps", "over",   "lazy",
                                        "dog",  "level", "gain",   "ratio", "knee",  "attack", "release",
                                        "band", "input", "output", "meter", "a",     "of"};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        // The modulus must match the number of words in the table.
        const std::string w = words[rng() % 20];
        b.insert(b.end(), w.begin(), w.end());
        b.push_back(rng() % 9 == 0 ? '.' : ' ');
    }
    // The last word may run past n; cutting it gives exactly the size asked for.
    b.resize(n);
    return b;
}

// Short patterns repeated with occasional changes, like image rows.
Bytes repetitive(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    // Each byte comes from the row 37 bytes before it, so a changed byte lives on in the rows that
    // follow until it is drawn again.
    for (size_t i = 0; i < n; ++i)
        b[i] = i < 37 ? uint8_t(rng()) : (rng() % 50 == 0 ? uint8_t(rng()) : b[i - 37]);
    return b;
}

} // namespace

// The repeated text "the quick brown " has 16 bytes, but the reference stops at 14 so that six
// literal bytes remain for the end: 21 + 14 + 6 = 41. The first literal's count is 16 + 5 = 21,
// and its token 40 already holds the low bits 01 of distance 21.
TEST(TarnCodec, WorkedExampleEncodesWithCarryBits)
{
    const std::string text = "the quick brown fox, the quick brown dog.";
    Bytes expected = {0x25, 0x40, 0x05};
    expected.insert(expected.end(), text.begin(), text.begin() + 21);
    expected.insert(expected.end(), {0x5A, 0x01, 0x06});
    expected.insert(expected.end(), text.end() - 6, text.end());

    EXPECT_EQ(compress(bytesOf(text)), expected);
    Bytes out;
    ASSERT_EQ(decode(expected, text.size(), &out), int(text.size()));
    EXPECT_EQ(out, bytesOf(text));
}

// Zeros fill the block up to eight bytes. They are not data, since the count 3 in the token ends
// the literal before them. Ten bytes give a block of twelve and need no filling.
TEST(TarnCodec, ShortInputsAreOneLiteralBlockOfAtLeastEightBytes)
{
    EXPECT_EQ(compress(bytesOf("abc")), (Bytes{0x25, 0x03, 'a', 'b', 'c', 0, 0, 0}));
    Bytes ten = {0x25, 0x0A};
    ten.insert(ten.end(), {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    EXPECT_EQ(compress(bytesOf("0123456789")), ten);

    uint8_t dst[32];
    EXPECT_EQ(compressBlock(nullptr, 0, dst, sizeof dst), 0u);
    EXPECT_EQ(ulm::tarn::compressBound(0), 16u);
}

// One byte under the bound already gives 0, so a caller has to size its buffer with compressBound
// and treat 0 for non-empty input as failure.
TEST(TarnCodec, RefusesCapacityBelowBound)
{
    const Bytes in = randomBytes(1000, 1);
    Bytes out(ulm::tarn::compressBound(in.size()) - 1);
    EXPECT_EQ(compressBlock(in.data(), in.size(), out.data(), out.size()), 0u);
}

TEST(TarnCodec, RoundTripsExactly)
{
    using Gen = Bytes (*)(size_t, uint32_t);
    const Gen gens[] = {randomBytes, textLike, repetitive};
    // 15, 16 and 17 straddle the step from a count in the token to a varint count, and 5 to 8 lie
    // around the six closing literal bytes and the eight-byte minimum.
    const size_t sizes[] = {1, 5, 6, 7, 8, 15, 16, 17, 21, 22, 100, 1000, 4096, 65536 + 13, 1 << 20};
    for (const Gen& gen : gens) {
        for (size_t n : sizes) {
            // gen is a reference into gens, so the pointer difference is the generator's index.
            SCOPED_TRACE(testing::Message() << "size " << n << ", generator " << (&gen - gens));
            const Bytes in = gen(n, uint32_t(n));
            const Bytes block = compress(in);
            ASSERT_GE(block.size(), 8u);
            EXPECT_LE(block.size(), ulm::tarn::compressBound(n));
            EXPECT_EQ(block[0], kFormat2Header);
            Bytes out;
            ASSERT_EQ(decode(block, n, &out), int(n));
            EXPECT_EQ(out, in);
            if (n >= 16) {
                const SLayout lay = layoutOf(block);
                EXPECT_TRUE(lay.endsWithLiteral);
                EXPECT_GE(lay.lastLiteral, 6u);
                for (const SElem& r : lay.refs) {
                    EXPECT_GE(r.dist, 8u);
                    // The encoder keeps its references from overlapping their own output, although
                    // the decoder accepts an overlap at distance 16, as the hand-made blocks show.
                    EXPECT_LE(r.len, r.dist);
                }
            }
        }
    }
    const Bytes text = textLike(1 << 20, 7);
    EXPECT_LT(compress(text).size(), text.size() / 3);
}

TEST(TarnCodec, LongDistancesUseCarriedBits)
{
    // A repeat 300000 bytes back needs three offset bytes, and the following references take carried bits.
    Bytes in = randomBytes(300000, 3);
    // The copy is needed because inserting a vector's own range into itself is not allowed: growth
    // would invalidate the source iterators.
    const Bytes head(in.begin(), in.begin() + 200000);
    in.insert(in.end(), head.begin(), head.end());
    const Bytes tail = textLike(5000, 4);
    in.insert(in.end(), tail.begin(), tail.end());
    const Bytes block = compress(in);
    // The 300000 random bytes hardly shrink, which leaves under 10000 bytes for the rest. At 530
    // bytes a reference, the 200000-byte repeat needs at least 378 references of a few bytes each.
    EXPECT_LT(block.size(), 310000u);
    Bytes out;
    ASSERT_EQ(decode(block, in.size(), &out), int(in.size()));
    EXPECT_EQ(out, in);
    bool far = false;
    // Without carried bits, two offset bytes make an 18-bit field that ends at 262143, so a
    // distance of 300000 needs the third byte there.
    for (const SElem& r : layoutOf(block).refs)
        far |= r.dist == 300000;
    EXPECT_TRUE(far);
}

// As a length may not exceed its distance, staying at distance 8 would take some 625 references
// for 5000 bytes and miss the limit of 200. Reaching further back as the run grows allows longer
// and so fewer references.
TEST(TarnCodec, RunOfOneByteUsesGrowingDistances)
{
    const Bytes in(5000, 'x');
    const Bytes block = compress(in);
    EXPECT_LT(block.size(), 200u);
    Bytes out;
    ASSERT_EQ(decode(block, in.size(), &out), int(in.size()));
    EXPECT_EQ(out, in);
    const SLayout lay = layoutOf(block);
    ASSERT_FALSE(lay.refs.empty());
    size_t longest = 0;
    for (const SElem& r : lay.refs) {
        EXPECT_GE(r.dist, 8u);
        EXPECT_LE(r.len, r.dist);
        longest = std::max(longest, r.dist);
    }
    EXPECT_GE(longest, 529u);
    EXPECT_TRUE(lay.endsWithLiteral);
    EXPECT_GE(lay.lastLiteral, 6u);
}

// Hand-made blocks of both formats, each checked against the byte-by-byte expansion of its elements.
TEST(TarnCodec, DecodesHandMadeBlocks)
{
    const std::string l16 = "ABCDEFGHIJKLMNOP", l20 = "abcdefghijklmnopqrst", tail26 = "abcdefghijklmnopqrstuvwxyz";
    struct Case
    {
        const char* name;
        Bytes block;
        std::vector<SElem> elems;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // In both formats a length nibble n above 0 means n + M - 1, with M the low nibble of the
    // header byte. Literal counts above 15 differ: format 2 adds a 7-bit varint to 16, while
    // format 1 adds whole bytes, so FF 04 is 255 + 4 there.
    const Case cases[] = {
        // Literal 20 (distance bits 00), reference b=1 field 4 -> distance 16, extended length 20 + 80 = 100:
        // the reference overlaps its own output, with plenty of output after it.
        {"format 2 overlap, distance 16, long", cat({{0x25, 0x00, 0x04}, bytesOf(l20), {0x10, 0x01, 80, 0x00, 10},
                                                     bytesOf(tail26)}),
         {{l20, 16, 100}, {tail26}}},
        // The same with length 30, inside the last 63 bytes of the output.
        {"format 2 overlap near the end", cat({{0x25, 0x00, 0x04}, bytesOf(l20), {0x10, 0x01, 10, 0x06},
                                               bytesOf("uvwxyz")}),
         {{l20, 16, 30}, {"uvwxyz"}}},
        // Literal with distance bits 11; long reference: field (3 | 0 << 2) -> distance 3 << 2 | 3 = 15,
        // length 10, its third offset byte carries 111; next reference field 2 -> (2 << 3) | 7 = 23.
        {"format 2 carried bits", cat({{0x25, 0xC0, 0x00}, bytesOf(l16), {0xF6, 0x00, 0x00, 0xE0, 0x94, 0x00, 0x06},
                                       bytesOf("uvwxyz")}),
         {{l16, 15, 10}, {"", 23, 8}, {"uvwxyz"}}},
        // After a literal block a token with kind bits 00 is a reference without offset bytes: field 2 -> 8.
        {"format 2 reference after literal", cat({{0x25, 0x00, 0x00}, bytesOf(l16), {0x81, 0x06}, bytesOf("uvwxyz")}),
         {{l16, 8, 5}, {"uvwxyz"}}},
        // A minimum length above 6 decodes by the rules: M = 9, nibble 15 -> 23 bytes; field 2 | 1 << 2 -> 24.
        {"format 2 minimum length 9", cat({{0x29, 0x00, 0x08}, bytesOf(l20 + "uvxy"), {0x9F, 0x01, 0x06}, bytesOf("uvwxyz")}),
         {{l20 + "uvxy", 24, 23}, {"uvwxyz"}}},
        // Format 1, M = 4: literal "a" with carry 01, then kind 00 read as b = 1, field 0 -> distance 1,
        // extended length 19 + 1.
        {"format 1 overlap, distance 1", cat({{0x14, 0x41, 'a', 0x00, 0x00, 0x01, 0x05}, bytesOf("bcdef")}),
         {{"a", 1, 20}, {"bcdef"}}},
        {"format 1 overlap, distance 16", cat({{0x14, 0x00, 0x00}, bytesOf(l16), {0x00, 0x01, 21, 0x00, 10},
                                               bytesOf(tail26)}),
         {{l16, 16, 40}, {tail26}}},
        // Literal with carry 01, field 2 -> distance 9, length 40.
        {"format 1 overlap, distance 9", cat({{0x14, 0x40, 0x00}, bytesOf(l16), {0x80, 0x00, 21, 0x00, 10},
                                              bytesOf(tail26)}),
         {{l16, 9, 40}, {tail26}}},
        // Literal 20 (x = 4) with carry 10; b = 3: F = 4 -> (4 << 2) | 2 = 18, its top bits 11 carried;
        // then b = 1 field 1 -> (1 << 2) | 3 = 7, length 8 overlapping.
        {"format 1 long reference and carry", cat({{0x14, 0x80, 0x04}, bytesOf(l20),
                                                   {0xF5, 0x04, 0x00, 0x00, 0x55, 0x00, 0x05}, bytesOf("vwxyz")}),
         {{l20, 18, 8}, {"", 7, 8}, {"vwxyz"}}},
        // Extended literal count of format 1: 16 + 255 + 4 bytes.
        {"format 1 long literal", cat({{0x14, 0x00, 0xFF, 0x04}, Bytes(275, 'q'), {0x41, 0x00, 0x05}, bytesOf("vwxyz")}),
         {{std::string(275, 'q'), 4, 4}, {"vwxyz"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected bytes come from the element list and not from the encoder, which lets
        // format 1 be checked although the round trips do not produce it.
        const Bytes expected = expand(c.elems);
        Bytes out;
        ASSERT_EQ(decode(c.block, expected.size(), &out), int(expected.size()));
        EXPECT_EQ(out, expected);
    }
}

TEST(TarnCodec, DecoderErrorCodes)
{
    const Bytes example = compress(bytesOf("the quick brown fox, the quick brown dog."));
    const Bytes eight = bytesOf("abcdefgh"), six = bytesOf("uvwxyz");
    // Puts together head bytes, a literal, the middle tokens and the closing literal. head is
    // taken by value because it grows into the result.
    auto with = [](Bytes head, const Bytes& a, Bytes mid, const Bytes& b) {
        head.insert(head.end(), a.begin(), a.end());
        head.insert(head.end(), mid.begin(), mid.end());
        head.insert(head.end(), b.begin(), b.end());
        return head;
    };
    struct Case
    {
        const char* name;
        Bytes block;
        size_t u;
        int expected;
    };
    // Each size u is chosen so that the named fault is the one met. The example block yields 21
    // literal bytes and then 14 by reference, so 35 bytes run past an output of 30. In "block ends
    // early" the zeros after the three letters are filling, so five bytes cannot be reached.
    const Case cases[] = {
        {"no block for bytes", {}, 3, kErrSizes},
        {"block for no bytes", {0x25, 0x03, 'a', 'b', 'c', 0, 0, 0}, 0, kErrSizes},
        {"format 2 shorter than 8", {0x25, 0x01, 'a', 0, 0, 0, 0}, 1, kErrBlockTooShort},
        {"format 1 shorter than 7", {0x14, 0x01, 'a', 0, 0, 0}, 1, kErrBlockTooShort},
        {"literal past block end", {0x25, 0x0F, 1, 2, 3, 4, 5, 6}, 15, kErrBlockTooShort},
        {"format 1 literal past block end", {0x14, 0x0F, 1, 2, 3, 4, 5}, 15, kErrBlockTooShort},
        {"literal past output end", {0x25, 0x03, 'a', 'b', 'c', 0, 0, 0}, 2, kErrOutputOverrun},
        {"reference past output end", example, 30, kErrOutputOverrun},
        // Literal 8, then field 3 -> distance 12 with only 8 bytes produced.
        {"reference before start", with({0x25, 0x08}, eight, {0xD1, 0x00, 0x06}, six), 19, kErrBadReference},
        // Carry 11 from the literal, field 0: distance 3.
        {"distance below 4", with({0x25, 0xC8}, eight, {0x11, 0x00, 0x06}, six), 17, kErrBadReference},
        // Field 2 -> distance 8 with length 9.
        {"short distance overlapping", with({0x25, 0x08}, eight, {0x95, 0x00, 0x06}, six), 23, kErrBadReference},
        {"format 1 reference before start", with({0x14, 0x08}, eight, {0xD1, 0x00, 0x05}, bytesOf("vwxyz")), 17,
         kErrBadReference},
        // Literal with carry 00, kind 00 read as b = 1 with field 0: distance 0.
        {"format 1 distance 0", with({0x14, 0x08}, eight, {0x01, 0x00, 0x05}, bytesOf("vwxyz")), 17,
         kErrBadReference},
        {"block ends early", {0x25, 0x03, 'a', 'b', 'c', 0, 0, 0}, 5, kErrOutputShort},
        {"format nibble 3", {0x35, 0x03, 'a', 'b', 'c', 0, 0, 0}, 3, kErrFormat},
        {"format nibble 0", {0x05, 0x03, 'a', 'b', 'c', 0, 0, 0}, 3, kErrFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.block, c.u), c.expected);
    }
    uint8_t dst[8];
    // The size must be refused before anything is written, as dst has just 8 bytes. A count above
    // INT32_MAX would not fit the int result either.
    EXPECT_EQ(decodeBlock(example.data(), example.size(), dst, size_t(INT32_MAX) + 1), kErrSizes);
}

TEST(TarnCodec, DecoderSurvivesCorruptedBlocks)
{
    // Every single-byte change of a real block decodes to the right size or fails cleanly (ASan watches); both
    // outcomes occur, so the check sees the decoder refuse as well as accept.
    const Bytes in = textLike(3000, 11);
    const Bytes block = compress(in);
    std::mt19937 rng(5);
    int decoded = 0, refused = 0;
    for (size_t i = 0; i < block.size(); ++i) {
        Bytes bad = block;
        // The mask is between 1 and 255, so the byte does change.
        bad[i] = uint8_t(bad[i] ^ (1u + rng() % 255));
        const int rc = decode(bad, in.size());
        // The range test relies on the error codes being consecutive negative numbers from
        // kErrFormat up to kErrSizes. Content is not compared: a changed literal byte still
        // decodes to the right size, as a block has no checksum of its data.
        EXPECT_TRUE(rc == int(in.size()) || (rc >= kErrFormat && rc <= kErrSizes)) << "byte " << i << ": " << rc;
        ++(rc == int(in.size()) ? decoded : refused);
        // Takes the first i bytes, from the empty block up to one byte short of the whole, and
        // each such prefix has to fail.
        const Bytes cut(block.begin(), block.begin() + long(i));
        const int rcCut = decode(cut, in.size());
        EXPECT_LT(rcCut, 0) << "cut at " << i;
    }
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}

// Four little-endian words make up the header: id, output size, block size, checksum. The id
// 0x73727061 therefore reads 'a' 'p' 'r' 's' in memory. The checksum covers just the two sizes,
// and 16 + 8 bytes give the total of 24.
TEST(TarnContainer, HeaderLayout)
{
    Bytes c;
    ASSERT_TRUE(encodeContainer(reinterpret_cast<const uint8_t*>("abc"), 3, 0x73727061, c));
    const Bytes expected = {'a', 'p', 'r', 's', 3, 0, 0, 0, 8, 0, 0, 0};
    ASSERT_EQ(c.size(), 24u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), c.begin()));
    // Adler-32 of 03 00 00 00 08 00 00 00: a = 1 + 3 + 8 = 12, b = 4 + 4 + 4 + 4 + 12 * 4 = 64.
    EXPECT_EQ(Bytes(c.begin() + 12, c.begin() + 16), (Bytes{0x0C, 0x00, 0x40, 0x00}));
    EXPECT_EQ(sizeChecksum(3, 8), 0x0040000Cu);
    EXPECT_EQ(Bytes(c.begin() + 16, c.end()), (Bytes{0x25, 0x03, 'a', 'b', 'c', 0, 0, 0}));

    // Starts with other content to show that decoding replaces it and does not append.
    Bytes out = {1, 2};
    const SReadResult r = decodeContainer(c.data(), c.size(), 0x73727061, out);
    EXPECT_EQ(r.status, EReadStatus::ok);
    EXPECT_EQ(r.containerSize, 24u);
    EXPECT_EQ(out, bytesOf("abc"));

    // One byte less than a header, for writing here and for parsing below.
    uint8_t small[15];
    EXPECT_FALSE(writeHeader(small, sizeof small, 0, 1, 8));
    SContainerHeader h;
    EXPECT_FALSE(parseHeader(c.data(), 15, h));
}

TEST(TarnContainer, EmptyDataHasNoBlock)
{
    Bytes c;
    ASSERT_TRUE(encodeContainer(nullptr, 0, 0, c));
    // Adler-32 of eight zero bytes leaves a = 1 and adds it to b eight times, which gives
    // 0x00080001.
    EXPECT_EQ(c, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0x08, 0}));
    Bytes out = {9};
    EXPECT_EQ(decodeContainer(c.data(), c.size(), 0, out).status, EReadStatus::ok);
    EXPECT_TRUE(out.empty());
}

TEST(TarnContainer, RoundTripLeavesFollowingBytes)
{
    const Bytes data = repetitive(50000, 2);
    Bytes c;
    ASSERT_TRUE(encodeContainer(data.data(), data.size(), 7, c));
    const size_t size = c.size();
    // Bytes after the container are no error; containerSize tells the caller where they begin.
    c.insert(c.end(), {1, 2, 3});
    Bytes out;
    const SReadResult r = decodeContainer(c.data(), c.size(), 7, out);
    EXPECT_EQ(r.status, EReadStatus::ok);
    EXPECT_EQ(r.containerSize, size);
    EXPECT_EQ(out, data);
}

TEST(TarnContainer, RejectsBadHeadersBeforeDecoding)
{
    Bytes c;
    ASSERT_TRUE(encodeContainer(reinterpret_cast<const uint8_t*>("hello world, hello"), 18, 0x6b6e6261, c));
    // Overwrites the little-endian word at offset at. With fixChecksum the header is written again
    // from the patched sizes, so that the fault gets past the checksum and reaches the later size
    // checks.
    auto patched = [&](size_t at, uint32_t v, bool fixChecksum) {
        Bytes b = c;
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
        if (fixChecksum) {
            const uint32_t u = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
            const uint32_t z = b[8] | b[9] << 8 | b[10] << 16 | uint32_t(b[11]) << 24;
            writeHeader(b.data(), b.size(), 0x6b6e6261, u, z);
        }
        return b;
    };
    struct Case
    {
        const char* name;
        Bytes bytes;
        EReadStatus status;
        int decodeResult;
    };
    Bytes badFormat = c;
    // Offset 16 is the first byte of the block. The header checksum does not cover it, so the
    // decoder is what refuses it.
    badFormat[16] = 0x35;
    const Case cases[] = {
        {"wrong id", patched(0, 0x73727061, false), EReadStatus::invalidId, 0},
        {"size changed", patched(4, 19, false), EReadStatus::headChecksum, 0},
        {"header cut", Bytes(c.begin(), c.begin() + 12), EReadStatus::truncated, 0},
        {"block cut", Bytes(c.begin(), c.end() - 1), EReadStatus::truncated, 0},
        {"output size too large for the block", patched(4, 0x10000000, true), EReadStatus::invalidData, kErrSizes},
        {"output size above 2^31", patched(4, 0x80000000u, true), EReadStatus::invalidData, kErrSizes},
        {"block without output", patched(4, 0, true), EReadStatus::invalidData, kErrSizes},
        {"output size one short", patched(4, 17, true), EReadStatus::invalidData, kErrOutputOverrun},
        {"unknown format", badFormat, EReadStatus::invalidData, kErrFormat},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes out = {42};
        const SReadResult r = decodeContainer(k.bytes.data(), k.bytes.size(), 0x6b6e6261, out);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.decodeResult, k.decodeResult);
        // A decodeResult of 0 here means the decoder was not reached, and kErrSizes that the sizes
        // were refused at the outset; out keeps its content in both cases. For the other decoder
        // errors nothing is promised about it.
        if (k.decodeResult == 0 || k.decodeResult == kErrSizes) {
            EXPECT_EQ(out, Bytes{42}); // untouched
        }
    }
    Bytes out;
    // The header is filled in even when the id is not the expected one, so a caller can see which
    // id was found.
    EXPECT_EQ(decodeContainer(c.data(), c.size(), 0x73727061, out).header.id, 0x6b6e6261u);
}

// TARN containers through streams: header layout and checks, in-place and copied decoding, stream errors.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>

#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CTarnCodec.h"
#include "Core/CZipStream.h"
#include "test_stream_util.h"

using namespace streamtest;
using ulm::CByteBuffer;
using ulm::CMemoryReader;
using ulm::CMemoryReaderStatic;

namespace
{

// Takes the bytes as recorded by the target, header included; a failed write is reported but does
// not stop the calling test.
Bytes tarnContainer(const Bytes& content, uint32_t id = 0)
{
    RecordingOutput out;
    EXPECT_EQ(message(out.writeCompressedDataTARN(CByteBuffer(content.data(), uint32_t(content.size())), id)), "");
    return out.bytes;
}

// Reads through a reader that lends its bytes in place and through one that copies them; both must agree.
std::string readBoth(const Bytes& bytes, Bytes& content, uint32_t id = 0)
{
    // Both outputs start with the single byte 5, so a caller can tell an untouched buffer from an
    // emptied one.
    CByteBuffer inPlace(Bytes{5}.data(), 1);
    CMemoryReaderStatic staticReader(bytes.data(), uint32_t(bytes.size()));
    const std::string first = message(staticReader.readCompressedDataTARN(inPlace, id));
    CByteBuffer copied(Bytes{5}.data(), 1);
    CMemoryReader plainReader(bytes.data(), uint32_t(bytes.size()));
    const std::string second = message(plainReader.readCompressedDataTARN(copied, id));
    // The contents are compared after failures too, so both paths must leave the same bytes behind
    // when they refuse a container.
    EXPECT_EQ(toBytes(inPlace), toBytes(copied));
    content = toBytes(inPlace);
    // Only the stream's own messages differ: the in-place reader skips the block, the other reads it.
    if (first.find("Premature end of memory resource") == std::string::npos)
    {
        EXPECT_EQ(first, second);
    }
    // The text is that of the in-place reader, which is why the tables below expect "while
    // skipping" for a missing block.
    return first;
}

// A container header with the given sizes and a matching checksum, then the block bytes.
Bytes withHeader(uint32_t u, uint32_t z, const Bytes& block, uint32_t id = 0)
{
    // u is the uncompressed size and z the size of the block. Neither is checked against the block
    // given, so tests can announce wrong sizes and still get past the checksum.
    Bytes head(ulm::tarn::kHeaderSize);
    ulm::tarn::writeHeader(head.data(), head.size(), id, u, z);
    return concat({head, block});
}

} // namespace

TEST(ZipTarnContainer, WorkedExampleHasTheHeaderAndBlock)
{
    const std::string sentence = "the quick brown fox, the quick brown dog.";
    const Bytes content(sentence.begin(), sentence.end());
    const Bytes bytes = tarnContainer(content);
    // The first 21 bytes are stored as they are, through the space after the comma. The next 14,
    // "the quick brow", repeat the start of the sentence and come from the three bytes in between;
    // the last 6, "n dog.", are stored again. That gives 21 + 14 + 6 = 41 bytes from a block of 3
    // + 21 + 3 + 6 = 33.
    const Bytes block = concat({{0x25, 0x40, 0x05}, Bytes(content.begin(), content.begin() + 21), {0x5A, 0x01, 0x06},
                                Bytes(content.end() - 6, content.end())});
    const Bytes sizes = concat({le32(41), le32(uint32_t(block.size()))});
    // The header is the id, the two sizes 41 and 33, and the Adler-32 over the eight size bytes;
    // the id is not part of the checksum.
    EXPECT_EQ(bytes, concat({le32(0), sizes, le32(uint32_t(adler32(1, sizes.data(), 8))), block}));

    Bytes out;
    EXPECT_EQ(readBoth(bytes, out), "");
    EXPECT_EQ(out, content);
}

TEST(ZipTarnContainer, RoundTripsInPlaceAndCopied)
{
    std::mt19937 rng(11);
    for (size_t n : {size_t(0), size_t(3), size_t(10), size_t(64), size_t(65), size_t(100000)})
    {
        SCOPED_TRACE(n);
        Bytes content(n);
        // Stretches of 1000 bytes alternate between a repeating six-letter text and random bytes,
        // so only the largest size contains random data.
        for (size_t i = 0; i < n; ++i)
            content[i] = (i / 1000) % 2 ? uint8_t(rng()) : uint8_t("abcabd"[i % 6]);
        const uint32_t id = ulm::makeDataId("imgs");
        const Bytes bytes = tarnContainer(content, id);
        if (n == 0)
        {
            // Empty content has no block at all, so the container is its header alone.
            EXPECT_EQ(bytes.size(), ulm::tarn::kHeaderSize);
        }
        // A trailing item stays readable: the reader takes exactly the container.
        const Bytes withTrailer = concat({bytes, {0xEE}});
        Bytes out;
        EXPECT_EQ(readBoth(withTrailer, out, id), "");
        EXPECT_EQ(out, content);
    }
}

TEST(ZipTarnContainer, HeaderErrorsLeaveTheOutputAlone)
{
    const Bytes good = tarnContainer(Bytes(200, 'x'), ulm::makeDataId("abnk"));
    Bytes out;
    EXPECT_EQ(readBoth(good, out, ulm::makeDataId("aprs")),
              "Invalid ID encountered when reading compressed data (expected 1936879713, read 1802396257).");
    // The marker byte from readBoth is still there: a wrong id is refused before the output is
    // touched.
    EXPECT_EQ(out, Bytes{5});

    Bytes badSize = good;
    // The lowest bit of the uncompressed size changes, 200 to 201, while the checksum stays that
    // of 200.
    badSize[4] ^= 1;
    const uint32_t stored = uint32_t(adler32(1, good.data() + 4, 8));
    const uint32_t computed = uint32_t(adler32(1, badSize.data() + 4, 8));
    EXPECT_EQ(readBoth(badSize, out, ulm::makeDataId("abnk")),
              "Invalid CRC encountered when reading compressed data (expected " + std::to_string(int32_t(stored)) +
                  ", read " + std::to_string(int32_t(computed)) + ").");
    EXPECT_EQ(out, Bytes{5});
}

TEST(ZipTarnContainer, BadBlocksAndSizesFail)
{
    // A valid block of 8 bytes that decodes to the 3 bytes "abc"; the rows below pair it with
    // wrong sizes or cut it.
    const Bytes block = {0x25, 0x03, 'a', 'b', 'c', 0, 0, 0};
    // Only the upper half of the first byte differs from the valid block, 3 in place of 2.
    const Bytes wrongFormat = {0x35, 0x03, 'a', 'b', 'c', 0, 0, 0};
    const Bytes full = withHeader(3, 8, block);
    // Rows whose two sizes already contradict each other report -1, while those with plausible
    // sizes fail in the block itself with -6 or -5. The block cut short has 16 + 6 = 22 bytes, so
    // skipping 8 from position 16 runs past the end. The short header fails after the 4-byte id,
    // when the remaining 12 bytes are asked for.
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"format nibble", withHeader(3, 8, wrongFormat), "Invalid uncompressed data (expected 3 bytes, read -6)."},
        {"U too large for the block", withHeader(4, 8, block), "Invalid uncompressed data (expected 4 bytes, read -5)."},
        {"Z without U", withHeader(0, 8, block), "Invalid uncompressed data (expected 0 bytes, read -1)."},
        {"U without Z", withHeader(3, 0, {}), "Invalid uncompressed data (expected 3 bytes, read -1)."},
        {"Z beyond any block of U", withHeader(3, 0x7FFFFFFF, block),
         "Invalid uncompressed data (expected 3 bytes, read -1)."},
        {"U beyond what Z bytes can expand to", withHeader(ulm::kMaxContainerContent, 8, block),
         "Invalid uncompressed data (expected 67108864 bytes, read -1)."},
        {"U above the limit", withHeader(ulm::kMaxContainerContent + 1, 8, block),
         "Compressed data of 67108865 bytes exceeds the limit of 67108864 bytes."},
        {"block cut short", withHeader(3, 8, Bytes(block.begin(), block.begin() + 6)),
         "Premature end of memory resource while skipping (pos 16, count 8, size 22)."},
        {"block missing", withHeader(ulm::kMaxContainerContent, ulm::kMaxContainerContent, {}),
         "Premature end of memory resource while skipping (pos 16, count 67108864, size 16)."},
        {"header cut short", Bytes(full.begin(), full.begin() + 10),
         "Premature end of memory resource while reading (pos 4, count 12, size 10)."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(readBoth(c.bytes, out), c.message);
        // At most the marker byte may remain, so no failure leaves decoded bytes or a buffer of
        // the announced size.
        EXPECT_LE(out.size(), 1u);
    }
}

// Tagged zlib containers and the inflating and deflating stream adapters.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "Core/CByteBuffer.h"
#include "Core/CFile.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"
#include "test_stream_util.h"
#include "test_support.h"

using namespace streamtest;
using ulm::CByteBuffer;
using ulm::CError;
using ulm::CInputZipStream;
using ulm::CMemoryReader;
using ulm::COutputZipStream;
using ulm::CWriteSeqBuffer;

namespace
{

// The id is packed with its first letter in the lowest byte, so "aprs" is 0x73727061. It is stored
// as 61 70 72 73 and shows up as 1936879713 in the error messages below.
constexpr uint32_t kAprs = ulm::makeDataId("aprs");
constexpr uint32_t kAbnk = ulm::makeDataId("abnk");

CByteBuffer toBuffer(const Bytes& b)
{
    return CByteBuffer(b.data(), uint32_t(b.size()));
}

// A failed write is reported through EXPECT, so the function still returns whatever bytes were
// produced and the calling test runs on with them.
Bytes container(const Bytes& content, uint32_t id = kAprs)
{
    CWriteSeqBuffer out;
    EXPECT_EQ(message(out.writeCompressedData(toBuffer(content), id)), "");
    CByteBuffer bytes;
    out.getContents(bytes);
    return toBytes(bytes);
}

// Half random bytes, half a repeating text: exercises both stored-like and well-compressed deflate blocks.
Bytes sample(size_t n, uint32_t seed)
{
    // The generator is seeded by the caller, so the same n and seed give the same bytes on every
    // run and a failure can be repeated.
    std::mt19937 rng(seed);
    Bytes out(n);
    // The text is 44 characters long with its trailing space, which is why the index below wraps
    // at 44 and never reaches the terminator.
    const char* text = "the quick brown fox jumps over the lazy dog ";
    // Stretches of 4096 bytes alternate, text first: bytes 0 to 4095 are text and 4096 to 8191 are
    // random. A sample of up to 4096 bytes is therefore text alone.
    for (size_t i = 0; i < n; ++i)
        out[i] = (i / 4096) % 2 ? uint8_t(rng()) : uint8_t(text[i % 44]);
    return out;
}

// Hands out its bytes a few at a time through readSome and cannot tell how many are left.
class TrickleInput : public ulm::CInputStream
{
public:
    TrickleInput(Bytes data, uint32_t chunk) : m_data(std::move(data)), m_chunk(chunk) {}
    CError* read(void* buffer, uint32_t count) override
    {
        // m_pos never passes the end of the data, so the subtraction cannot wrap. A read that asks
        // for too much fails whole and leaves the position where it was.
        if (count > m_data.size() - m_pos)
            return ULM_ERROR(nullptr, "test/TrickleInput", ulm::emptyString(), "Out of data.");
        std::copy_n(m_data.begin() + long(m_pos), count, static_cast<uint8_t*>(buffer));
        m_pos += count;
        return nullptr;
    }
    // On entry count is the number of bytes wanted, on return the number delivered. It is cut to
    // the chunk and to what is left, so the read below cannot fail. With a chunk of 7 and 3 bytes
    // left, a request for 100 yields 3; at the end it yields 0 without an error.
    CError* readSome(void* buffer, uint32_t& count) override
    {
        count = uint32_t(std::min<size_t>({count, m_chunk, m_data.size() - m_pos}));
        return read(buffer, count);
    }

private:
    Bytes m_data;
    uint32_t m_chunk;
    size_t m_pos = 0;
};

// Fails every write from the given one on.
class DiscardingFailingOutput : public ulm::COutputStream
{
public:
    explicit DiscardingFailingOutput(int okWrites) : m_ok(okWrites) {}
    CError* write(const void*, uint32_t) override
    {
        // The counter drops on each call, failed ones included, so it stays below zero once it is
        // used up. With 2 at the start, the first two writes succeed and the third and later ones
        // fail.
        if (m_ok-- > 0) return nullptr;
        return ULM_ERROR(nullptr, "test/FailingOutput", ulm::emptyString(), "Disk full.");
    }

private:
    int m_ok;
};

// Returns the error text of one read, empty on success. Whatever the read left in out stays there,
// so callers can also check that a failure did not touch it.
std::string readMessage(const Bytes& bytes, CByteBuffer& out, uint32_t id = kAprs)
{
    CMemoryReader reader(bytes.data(), uint32_t(bytes.size()));
    return message(reader.readCompressedData(out, id));
}

// Overwrites four bytes in place and does not grow the buffer, so at + 4 must lie within it.
void putLe32(Bytes& b, size_t at, uint32_t v)
{
    const Bytes le = le32(v);
    std::copy(le.begin(), le.end(), b.begin() + long(at));
}

// A container whose size field says n, with a matching checksum.
Bytes withSize(Bytes b, uint32_t n)
{
    // The size sits at offset 4 and its checksum at offset 8. The size has to be written first
    // because the checksum is taken over those four new bytes; in the other order the reader would
    // stop at the checksum and never test the size.
    putLe32(b, 4, n);
    putLe32(b, 8, uint32_t(adler32(1, b.data() + 4, 4)));
    return b;
}

} // namespace

TEST(ZipContainer, AbcHasTheHeaderAndALevel5ZlibHeader)
{
    const Bytes bytes = container({'a', 'b', 'c'});
    // The comparison below copies 14 bytes, so a shorter container must end the test here.
    ASSERT_GE(bytes.size(), 14u);
    // The id is followed by the size 3 and the Adler-32 of the size bytes 03 00 00 00. Its low sum
    // is 1 + 3 = 4 and its high sum 4 * 4 = 16, giving 0x00100004, stored as 04 00 10 00. The zlib
    // stream starts at offset 12 with 78 5E.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 14),
              (Bytes{0x61, 0x70, 0x72, 0x73, 0x03, 0, 0, 0, 0x04, 0x00, 0x10, 0x00, 0x78, 0x5E}));
    CByteBuffer out;
    EXPECT_EQ(readMessage(bytes, out), "");
    EXPECT_EQ(toBytes(out), (Bytes{'a', 'b', 'c'}));
}

TEST(ZipContainer, EmptyContentReadsBackEmpty)
{
    const Bytes bytes = container({});
    // For four zero bytes the low Adler sum stays 1 and the high sum reaches 4, hence 01 00 04 00.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12), (Bytes{0x61, 0x70, 0x72, 0x73, 0, 0, 0, 0, 1, 0, 4, 0}));
    // The buffer starts with three bytes so that a read which succeeds but leaves old content
    // behind would be noticed.
    CByteBuffer out(toBuffer({1, 2, 3}));
    EXPECT_EQ(readMessage(bytes, out), "");
    EXPECT_EQ(out.size(), 0u);
}

TEST(ZipContainer, RoundTripsAcrossBufferBoundaries)
{
    // The sizes straddle 64 and 32768 by one byte, where an error in filling or flushing a block
    // would show, and 300000 needs several blocks.
    for (size_t n : {size_t(1), size_t(64), size_t(65), size_t(32767), size_t(32768), size_t(32769),
                     size_t(300000)})
    {
        SCOPED_TRACE(n);
        const Bytes content = sample(n, uint32_t(n));
        RecordingOutput target;
        ASSERT_EQ(message(target.writeCompressedData(toBuffer(content), kAbnk)), "");
        // The header, then compressed bytes in whole 32768-byte blocks and one remainder.
        for (size_t i = 1; i + 1 < target.writes.size(); ++i)
            EXPECT_EQ(target.writes[i].size(), 32768u);

        CByteBuffer out;
        EXPECT_EQ(readMessage(target.bytes, out, kAbnk), "");
        EXPECT_EQ(toBytes(out), content);

        // Seven bytes at a time is less than the 12-byte header, so the reader has to gather its
        // input over many short deliveries.
        TrickleInput trickle(target.bytes, 7);
        CByteBuffer outTrickle;
        EXPECT_EQ(message(trickle.readCompressedData(outTrickle, kAbnk)), "");
        EXPECT_EQ(toBytes(outTrickle), content);
    }
}

TEST(ZipContainer, WrongIdOrChecksumFailsBeforeTheContent)
{
    const Bytes good = container(sample(100, 1), kAbnk);
    // The two bytes act as a marker: both failures below must return before the output is resized
    // or written.
    CByteBuffer out(toBuffer({9, 9}));
    EXPECT_EQ(readMessage(good, out, kAprs),
              "Invalid ID encountered when reading compressed data (expected 1936879713, read 1802396257).");
    EXPECT_EQ(toBytes(out), (Bytes{9, 9}));

    Bytes badSize = good;
    // Flipping this bit turns the size from 100 into 356 while the stored checksum still belongs
    // to 100.
    badSize[5] ^= 0x01;
    // In the message "expected" is the checksum stored in the header and "read" the one computed
    // from the size bytes, both printed as signed numbers.
    const uint32_t stored = uint32_t(adler32(1, good.data() + 4, 4));
    const uint32_t computed = uint32_t(adler32(1, badSize.data() + 4, 4));
    EXPECT_EQ(readMessage(badSize, out, kAbnk),
              "Invalid CRC encountered when reading compressed data (expected " + std::to_string(int32_t(stored)) +
                  ", read " + std::to_string(int32_t(computed)) + ").");
    EXPECT_EQ(toBytes(out), (Bytes{9, 9}));

    // Ids show as signed numbers.
    const Bytes negative = container({}, 0xFFFFFFFEu);
    // 0xFFFFFFFE read as a signed 32-bit number is -2.
    EXPECT_EQ(readMessage(negative, out, 1),
              "Invalid ID encountered when reading compressed data (expected 1, read -2).");
}

TEST(ZipContainer, ContentThatDoesNotMatchItsSizeFails)
{
    const Bytes content = sample(1000, 2);
    const Bytes good = container(content);
    // The last four bytes are the zlib checksum, so cutting ten removes it together with the end
    // of the deflate data.
    Bytes truncated(good.begin(), good.end() - 10);
    Bytes badTrailer = good;
    // The last byte belongs to the zlib checksum: all content inflates correctly and only the
    // final check fails.
    badTrailer[good.size() - 1] ^= 0xFF;
    Bytes badZlibHeader = good;
    // Offset 12 is the first byte after the container header, so this breaks the zlib header and
    // leaves the container header valid.
    badZlibHeader[12] = 0x00;
    // The stream holds 1000 bytes and the header says 1010, which leaves the 10 missing bytes of
    // the message. The 40 extra bytes keep input available after the zlib stream has ended.
    Bytes junkAfter = withSize(good, 1010);
    junkAfter.insert(junkAfter.end(), 40, 0xAB);

    // An empty message accepts any error text. It is used for the container cut to 10 bytes, which
    // ends inside the 12-byte header.
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"size one larger", withSize(good, 1001), "Premature end of file."},
        {"size one smaller", withSize(good, 999), "Compressed data holds more than the declared size."},
        {"size zero", withSize(good, 0), "Compressed data holds more than the declared size."},
        {"truncated stream", truncated, "Premature end of file."},
        {"zlib trailer", badTrailer, "zlib inflate error -3 (incorrect data check)."},
        {"zlib header", badZlibHeader, "zlib inflate error -3 (incorrect header check)."},
        // zlib ends its stream while bytes are still pending: an error, not another inflate call.
        {"bytes after the stream", junkAfter, "Compressed data ended 10 bytes before the requested size."},
        {"header cut", Bytes(good.begin(), good.begin() + 10), ""},
        {"size above the limit", withSize(good, ulm::kMaxContainerContent + 1),
         "Compressed data of 67108865 bytes exceeds the limit of 67108864 bytes."},
        // Deflate expands a byte at most 1032-fold: a size the remaining bytes cannot reach sizes nothing.
        {"size beyond what is left", withSize(good, ulm::kMaxContainerContent),
         "Compressed data of 67108864 bytes exceeds the limit of " + std::to_string((good.size() - 12) * 1032) +
             " bytes."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CByteBuffer out(toBuffer({7}));
        const std::string text = readMessage(c.bytes, out);
        if (c.message.empty())
            EXPECT_NE(text, "");
        else
            EXPECT_EQ(text, c.message);
        // The buffer went in with one byte, so a failed read may leave that byte or nothing, but
        // neither partial content nor a buffer already grown to the announced size.
        EXPECT_LE(out.size(), 1u);
    }
}

TEST(ZipContainer, OversizedContentIsRefusedWhenWriting)
{
    CByteBuffer big;
    big.setSize(ulm::kMaxContainerContent + 1);
    RecordingOutput target;
    EXPECT_EQ(message(target.writeCompressedData(big, kAprs)),
              "Unable to store 67108865 bytes in compressed data (at most 67108864).");
    // Not even the header may reach the target, so the size has to be checked before the first
    // write.
    EXPECT_TRUE(target.bytes.empty());
}

// Content compressed as it is made, a piece at a time: the same container as the content given whole, and never
// one that announces other than what it holds.
TEST(ZipContainer, ContentWrittenAsItIsMadeHoldsWhatItAnnounces)
{
    const Bytes content = sample(100000, 5);
    // Builds a callback that writes the bytes from..to in pieces of 777. For 100000 bytes that is
    // 128 full pieces and a last one of 544. It holds content by reference, so content must
    // outlive it.
    const auto pieces = [&](size_t from, size_t to) {
        return [&content, from, to](ulm::COutputStream& out) -> CError* {
            for (size_t at = from; at < to; at += 777)
                if (CError* e = out.write(content.data() + at, uint32_t(std::min<size_t>(777, to - at)))) return e;
            return nullptr;
        };
    };
    RecordingOutput made;
    ASSERT_EQ(message(ulm::writeCompressedContent(made, uint32_t(content.size()), pieces(0, content.size()), kAbnk)),
              "");
    // The bytes must be identical, so the size of the pieces handed in may not influence the
    // compressed output.
    EXPECT_EQ(made.bytes, container(content, kAbnk));

    struct Case
    {
        uint32_t announced;
        size_t given;
        const char* message;
    };
    // One row gives a byte too few and the other a byte too many, since the two are noticed at
    // different points of the writing.
    const Case cases[] = {
        {100000, 99999, "Compressed data announced 100000 bytes and was given 99999."},
        {99999, 100000, "Compressed data announced 99999 bytes and was given 100000."},
    };
    for (const Case& c : cases)
    {
        RecordingOutput target;
        EXPECT_EQ(message(ulm::writeCompressedContent(target, c.announced, pieces(0, c.given), kAbnk)), c.message);
    }
}

TEST(ZipStream, AdaptersNeedAStream)
{
    COutputZipStream writer;
    uint8_t byte = 1;
    EXPECT_EQ(message(writer.write(&byte, 1)), "Output stream not specified.");
    EXPECT_EQ(message(writer.close()), "");
    CInputZipStream reader;
    EXPECT_EQ(message(reader.read(&byte, 1)), "Input stream not specified.");
    EXPECT_EQ(message(reader.close()), "");

    RecordingOutput target;
    // zlib takes levels up to 9 and answers 42 with Z_STREAM_ERROR (-2). It sets no message text
    // for it, so the brackets stay empty.
    EXPECT_EQ(message(writer.open(&target, 42)), "zlib deflateInit error -2 ().");
    // After a failed open the writer behaves as if it had never been opened.
    EXPECT_EQ(message(writer.write(&byte, 1)), "Output stream not specified.");
}

TEST(ZipStream, WriterStreamsAndClosesOnce)
{
    const Bytes content = sample(100000, 3);
    RecordingOutput target;
    COutputZipStream writer;
    ASSERT_EQ(message(writer.open(&target, 9)), "");
    for (size_t i = 0; i < content.size(); i += 999)
        ASSERT_EQ(message(writer.write(content.data() + i, uint32_t(std::min<size_t>(999, content.size() - i)))),
                  "");
    ASSERT_EQ(message(writer.close()), "");
    // The size after the first close is kept to show that the second close adds nothing, such as
    // another zlib trailer.
    const size_t written = target.bytes.size();
    EXPECT_EQ(message(writer.close()), "");
    EXPECT_EQ(target.bytes.size(), written);

    // uncompress takes the capacity of the target in n and returns the length there. It is given
    // the target bytes from the start, as the adapter writes a plain zlib stream without a
    // container header.
    uLongf n = uLongf(content.size());
    Bytes plain(content.size());
    ASSERT_EQ(uncompress(plain.data(), &n, target.bytes.data(), uLong(target.bytes.size())), Z_OK);
    EXPECT_EQ(plain, content);
}

TEST(ZipStream, TargetErrorsAreReturned)
{
    const CByteBuffer content = toBuffer(sample(200000, 4));
    // With 0 the header write fails, with 1 and 2 a later block. The sample holds over 98000
    // random bytes that do not compress, so there are enough blocks of 32768 for each case to
    // fail.
    for (int okWrites : {0, 1, 2})
    {
        SCOPED_TRACE(okWrites);
        DiscardingFailingOutput target(okWrites);
        EXPECT_EQ(message(target.writeCompressedData(content, kAprs)), "Disk full.");
    }
    // A failed close leaves the writer detached.
    DiscardingFailingOutput target(0);
    COutputZipStream writer;
    ASSERT_EQ(message(writer.open(&target, 5)), "");
    uint8_t byte = 0;
    // The single byte stays inside deflate, so this write succeeds although the target refuses
    // everything; the error appears only when close flushes.
    ASSERT_EQ(message(writer.write(&byte, 1)), "");
    EXPECT_EQ(message(writer.close()), "Disk full.");
    EXPECT_EQ(message(writer.close()), "");
}

TEST(ZipStream, ReaderConsumesOnlyWhatItNeedsAndCanBeReopened)
{
    const Bytes content = sample(5000, 5);
    const Bytes head(content.begin(), content.begin() + 100);
    const Bytes first = container(content);
    CMemoryReader reader(first.data(), uint32_t(first.size()));
    CInputZipStream zip;
    // The adapter expects a bare zlib stream, so the 12-byte container header is skipped first.
    ASSERT_EQ(message(reader.skip(12)), "");
    ASSERT_EQ(message(zip.open(&reader)), "");
    Bytes part(100);
    ASSERT_EQ(message(zip.read(part.data(), 100)), "");
    EXPECT_EQ(part, head);
    // Reopening starts a fresh zlib stream.
    ASSERT_EQ(message(reader.setPosition(12)), "");
    ASSERT_EQ(message(zip.open(&reader)), "");
    ASSERT_EQ(message(zip.read(part.data(), 100)), "");
    EXPECT_EQ(part, head);
    EXPECT_EQ(message(zip.close()), "");
}

// Whatever follows a container in the same stream is left for the next reader, whether the source can seek
// back over what inflate did not use or can only be read forward.
TEST(ZipContainer, BytesAfterAContainerStayInTheStream)
{
    ulm_test::TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    for (size_t n : {size_t(0), size_t(100), size_t(40000), size_t(300000)})
    {
        SCOPED_TRACE(n);
        // b has at least 7 bytes even when a is empty, and another seed, so content of one
        // container cannot pass for the other.
        const Bytes a = sample(n, 11), b = sample(n / 2 + 7, 12);
        Bytes stream = container(a, kAprs);
        const Bytes second = container(b, kAbnk);
        stream.insert(stream.end(), second.begin(), second.end());
        const Bytes tail = le32(0xC0FFEE42);
        stream.insert(stream.end(), tail.begin(), tail.end());
        const std::string path = folder / "two.bin";
        {
            // The inner scope closes the file, and so flushes it, before the reader below opens
            // it.
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        }
        CMemoryReader memory(stream.data(), uint32_t(stream.size()));
        ulm::CFileReader file;
        ASSERT_EQ(message(file.open(ulm::CString(path.c_str()), false)), "");
        TrickleInput trickle(stream, 5000);
        OpaqueInput opaque(stream);
        ulm::CInputStream* readers[] = {&memory, &file, &trickle, &opaque};
        // Each source must deliver both containers and then the number. If the first read took one
        // byte too many or too few, the id of the second container would already be wrong.
        for (ulm::CInputStream* reader : readers)
        {
            CByteBuffer outA, outB;
            EXPECT_EQ(message(reader->readCompressedData(outA, kAprs)), "");
            EXPECT_EQ(toBytes(outA), a);
            EXPECT_EQ(message(reader->readCompressedData(outB, kAbnk)), "");
            EXPECT_EQ(toBytes(outB), b);
            uint32_t value = 0;
            EXPECT_EQ(message(reader->readU32(value)), "");
            EXPECT_EQ(value, 0xC0FFEE42u);
        }
        // Nothing may be left over either. The trickling source offers no position to check, so
        // for it the number read last has to suffice.
        EXPECT_EQ(memory.bytesLeft(), 0);
        EXPECT_EQ(file.bytesLeft(), 0);
        EXPECT_EQ(opaque.position(), stream.size());
    }
}

// Visualisation packets: item sizes and header offsets, skipping unknown items, a failed read, clone per
// type, VScope layout and references.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace {

using ulm::CAudioVizData;
using ulm::CAudioVizDataInfo;
using ulm::CAudioVizDataMeter;
using ulm::CAudioVizDataSpectrum;
using ulm::CAudioVizDataVScope;
using ulm::CByteBuffer;
using ulm::CError;
using ulm::CMemoryReader;
using ulm::CString;
using ulm::CWriteSeqBuffer;

// Copies the buffer's bytes into a vector of their own, because the block they are fetched into
// lives only until this function returns.
std::vector<uint8_t> contentsOf(CWriteSeqBuffer& buffer)
{
    CByteBuffer block;
    buffer.getContents(block);
    return std::vector<uint8_t>(block.data(), block.data() + block.size());
}

// The item of a packet as the collector writes it: u32 type, u32 size, stream form.
std::vector<uint8_t> packetItem(const CAudioVizData& packet)
{
    // The body is written to its own buffer first, since its size has to precede it in the item.
    // The checks here are EXPECT rather than ASSERT because gtest's ASSERT macros can't be used in
    // a function that returns a value.
    CWriteSeqBuffer body;
    EXPECT_EQ(packet.write(body), nullptr);
    std::vector<uint8_t> form = contentsOf(body);
    CWriteSeqBuffer out;
    EXPECT_EQ(out.writeU32(packet.type), nullptr);
    EXPECT_EQ(out.writeU32(uint32_t(form.size())), nullptr);
    EXPECT_EQ(out.write(form.data(), uint32_t(form.size())), nullptr);
    return contentsOf(out);
}

// Reads through memcpy, so the offset needs no alignment. The caller must make sure that four
// bytes follow it.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(VizData, ItemSizesAndHeaderOffsets)
{
    CAudioVizDataMeter meter;
    meter.channel = 3;
    meter.group = 5;
    meter.band = 2;
    meter.time = 1.25;
    meter.exportSlot = CAudioVizData::kOwnSlot;
    meter.value1 = 0.5;
    meter.value2 = -2.0;
    const auto m = packetItem(meter);
    // 8 bytes of type and size plus a 40-byte body. This one is an ASSERT because the reads below
    // index into the vector without a bounds check.
    ASSERT_EQ(m.size(), 48u);
    EXPECT_EQ(u32At(m, 0), 0u);
    EXPECT_EQ(u32At(m, 4), 40u);
    EXPECT_EQ(u32At(m, 8 + 0), 3u);
    EXPECT_EQ(u32At(m, 8 + 4), 5u);
    EXPECT_EQ(u32At(m, 8 + 8), 2u);
    double t;
    // The time sits at body offset 12, right after three u32 fields, so a double lies at an offset
    // that isn't a multiple of 8 and has to be copied out.
    std::memcpy(&t, m.data() + 8 + 12, 8);
    EXPECT_EQ(t, 1.25);
    EXPECT_EQ(u32At(m, 8 + 20), 0xFFFFFFFFu);

    CAudioVizDataInfo info;
    EXPECT_EQ(u32At(packetItem(info), 4), 32u);
    info.text = CString("abc");
    // The three characters add exactly three bytes: the text is stored without a terminator or
    // padding.
    EXPECT_EQ(u32At(packetItem(info), 4), 35u);

    CAudioVizDataSpectrum spectrum;
    EXPECT_EQ(u32At(packetItem(spectrum), 4), 56u);
    // Nine doubles of 8 bytes each add 72 bytes to the body.
    spectrum.values.setSize(9);
    EXPECT_EQ(u32At(packetItem(spectrum), 4), 56u + 72u);

    CAudioVizDataVScope scope;
    scope.sides.add(2);
    scope.sides.add(3);
    // A grid of side n takes n * n cells, and the grids lie one after the other: sides 2 and 3
    // give 4 + 9 = 13 cells, with the second grid starting at cell 4.
    scope.layout(true);
    EXPECT_EQ(scope.cells.count(), 13);
    EXPECT_EQ(u32At(packetItem(scope), 4), 32u + 4u * 13 + 4u * 2);
    EXPECT_EQ(scope.gridStarts[0], scope.cells.data());
    EXPECT_EQ(scope.gridStarts[1], scope.cells.data() + 4);
}

// Reads one stream of six items in the order they were appended. Each read has to use up exactly
// its own item, or the next would start in the wrong place.
TEST(VizData, RoundTripPerTypeAndSkippedItems)
{
    CAudioVizDataMeter meter;
    meter.value1 = 0.75;
    meter.group = 7;
    CAudioVizDataInfo info;
    info.text = CString("note");
    info.value = 9;
    CAudioVizDataSpectrum spectrum;
    for (int i = 0; i < 9; ++i)
        spectrum.values.add(i * 0.5);
    spectrum.extra3 = 11;
    spectrum.extra4 = -1.5;
    CAudioVizDataVScope scope;
    scope.sides.add(1);
    scope.sides.add(2);
    scope.layout(true);
    // With sides 1 and 2 there are 1 + 4 = 5 cells, so index 4 is the last cell of the second
    // grid.
    scope.cells[4] = 0xABCDEF01u;
    CAudioVizData header;
    header.type = CAudioVizData::kTypeHeader;

    std::vector<uint8_t> stream;
    auto append = [&](const std::vector<uint8_t>& b) { stream.insert(stream.end(), b.begin(), b.end()); };
    append(packetItem(header));
    append(packetItem(meter));
    // An unknown type 7 of 12 bytes.
    append({7, 0, 0, 0, 12, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    append(packetItem(info));
    append(packetItem(spectrum));
    append(packetItem(scope));

    CMemoryReader in(stream.data(), uint32_t(stream.size()));
    // Starts with a packet in the holder, so that the null after the first read shows that the
    // read cleared it.
    CAudioVizData* holder = new CAudioVizDataMeter;
    ASSERT_EQ(CAudioVizData::createFromStream(in, holder), nullptr);
    EXPECT_EQ(holder, nullptr) << "a header-only item yields no packet";
    ASSERT_EQ(CAudioVizData::createFromStream(in, holder), nullptr);
    auto* m = dynamic_cast<CAudioVizDataMeter*>(holder);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->value1, 0.75);
    EXPECT_EQ(m->group, 7u);
    EXPECT_EQ(m->refCount, 1u);
    // The unknown item is no error: it leaves the holder null, and its 12 bytes are passed over,
    // as the info packet read next shows.
    ASSERT_EQ(CAudioVizData::createFromStream(in, holder), nullptr);
    EXPECT_EQ(holder, nullptr);
    ASSERT_EQ(CAudioVizData::createFromStream(in, holder), nullptr);
    auto* i = dynamic_cast<CAudioVizDataInfo*>(holder);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->text, CString("note"));
    EXPECT_EQ(i->value, 9u);
    ASSERT_EQ(CAudioVizData::createFromStream(in, holder), nullptr);
    auto* s = dynamic_cast<CAudioVizDataSpectrum*>(holder);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->values.count(), 9);
    // Nine values are more than the array keeps inline, so this read covers the separately
    // allocated storage too.
    EXPECT_FALSE(s->values.isInline());
    EXPECT_EQ(s->values[8], 4.0);
    EXPECT_EQ(s->extra3, 11u);
    EXPECT_EQ(s->extra4, -1.5);
    ASSERT_EQ(CAudioVizData::createFromStream(in, holder), nullptr);
    auto* v = dynamic_cast<CAudioVizDataVScope*>(holder);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->cells.count(), 5);
    EXPECT_EQ(v->cells[4], 0xABCDEF01u);
    // The starts are pointers, which the stream can't carry; they have to be set again for the
    // cells of the packet just read.
    EXPECT_EQ(v->gridStarts[1], v->cells.data() + 1);
    EXPECT_EQ(in.bytesLeft(), 0);
    // Only the last packet is deleted here. The test relies on each successful read to dispose of
    // the packet it replaces, so m, i and s must not be used after the following read.
    delete holder;
}

TEST(VizData, FailedReadKeepsHolder)
{
    CAudioVizDataInfo info;
    info.text = CString("longer text");
    auto whole = packetItem(info);
    CAudioVizDataMeter* kept = new CAudioVizDataMeter;
    kept->value2 = 3.0;
    CAudioVizData* holder = kept;
    // The item is 8 + 32 + 11 = 51 bytes long. The cuts end it after the type, two bytes into the
    // body, and at 50 bytes, one short of the full text.
    for (size_t cut : {size_t(4), size_t(10), whole.size() - 1})
    {
        CMemoryReader in(whole.data(), uint32_t(cut));
        CError* error = CAudioVizData::createFromStream(in, holder);
        EXPECT_NE(error, nullptr) << cut;
        CError::release(error);
        EXPECT_EQ(holder, kept);
    }
    // A count far beyond the bytes that follow fails without making room for it.
    std::vector<uint8_t> bogus = packetItem(CAudioVizDataSpectrum());
    // Body offset 24 holds the value count, which was 0. Setting its lowest and highest bytes
    // makes it 0x0F0000FF, over 251 million doubles or about 2 GB.
    bogus[8 + 24] = 0xFF;
    bogus[8 + 27] = 0x0F;
    CMemoryReader in(bogus.data(), uint32_t(bogus.size()));
    CError* error = CAudioVizData::createFromStream(in, holder);
    EXPECT_NE(error, nullptr);
    CError::release(error);
    EXPECT_EQ(holder, kept);
    delete holder;
}

TEST(VizData, ClonePerType)
{
    CAudioVizDataVScope scope;
    scope.sides.add(2);
    scope.sides.add(3);
    scope.cells.setSize(5); // does not match 4 + 9
    scope.cells[1] = 42;
    scope.time = 2.5;
    // The reference count and the link belong to the object and not to its content: the copy must
    // start with one reference and no link, whatever the source holds.
    scope.refCount = 3;
    scope.releaseLink = &scope;
    CAudioVizData* copy = scope.clone();
    auto* v = dynamic_cast<CAudioVizDataVScope*>(copy);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, CAudioVizData::kTypeVScope);
    EXPECT_EQ(v->cells.count(), 5);
    EXPECT_EQ(v->cells[1], 42u);
    EXPECT_EQ(v->time, 2.5);
    EXPECT_EQ(v->refCount, 1u);
    EXPECT_EQ(v->releaseLink, nullptr);
    // The copy's start has to point into its own cells, since a pointer taken over from the source
    // would dangle once the source is gone. The first grid needs cells 0 to 3 and fits into the
    // five; the second would need 4 to 12.
    EXPECT_EQ(v->gridStarts[0], v->cells.data());
    EXPECT_EQ(v->gridStarts[1], nullptr) << "a grid past the cells gets no start";
    delete copy;

    CAudioVizDataMeter meter;
    meter.value1 = 1.5;
    meter.band = 4;
    copy = meter.clone();
    ASSERT_NE(dynamic_cast<CAudioVizDataMeter*>(copy), nullptr);
    EXPECT_EQ(static_cast<CAudioVizDataMeter*>(copy)->value1, 1.5);
    EXPECT_EQ(copy->band, 4u);
    delete copy;

    CAudioVizDataInfo info;
    info.text = CString("t");
    copy = info.clone();
    ASSERT_NE(dynamic_cast<CAudioVizDataInfo*>(copy), nullptr);
    EXPECT_EQ(static_cast<CAudioVizDataInfo*>(copy)->text, CString("t"));
    delete copy;

    CAudioVizDataSpectrum spectrum;
    spectrum.values.setSize(3);
    spectrum.values[2] = 7.0;
    spectrum.extra5 = 5;
    copy = spectrum.clone();
    auto* s = dynamic_cast<CAudioVizDataSpectrum*>(copy);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->values[2], 7.0);
    EXPECT_EQ(s->extra5, 5u);
    delete copy;

    CAudioVizData header;
    // A type that differs from the base class's own shows that clone sets the type by class, while
    // plain fields such as the channel are copied.
    header.type = 9;
    header.channel = 6;
    copy = header.clone();
    EXPECT_EQ(copy->type, CAudioVizData::kTypeHeader);
    EXPECT_EQ(copy->channel, 6u);
    delete copy;
}

TEST(VizData, ReferenceRelease)
{
    // A new packet already counts one reference, so two addRef calls make three and it takes three
    // releases to delete it. It must be on the heap for that, and must not be touched after the
    // last release.
    auto* packet = new CAudioVizDataMeter;
    packet->addRef();
    packet->addRef();
    EXPECT_EQ(packet->refCount, 3u);
    packet->release();
    EXPECT_EQ(packet->refCount, 2u);
    packet->release();
    EXPECT_EQ(packet->refCount, 1u);
    packet->release(); // deleted (ASan reports a leak or a double free otherwise)
}

} // namespace

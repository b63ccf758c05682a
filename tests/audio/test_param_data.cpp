// Data items and item lists: keys, copies between lists and the data-item list form.
#include <gtest/gtest.h>

#include "Audio/CAudioParamData.h"
#include "param_test_support.h"

using namespace paramtest;
using ulm::CByteBuffer;
using ulm::CString;

namespace
{

Bytes savedList(const CAudioParamData& list)
{
    ulm::CWriteSeqBuffer out;
    EXPECT_EQ(message(list.save(out)), "");
    return contents(out);
}

std::string loadList(CAudioParamData& list, const Bytes& bytes)
{
    ulm::CMemoryReader in(bytes.data(), uint32_t(bytes.size()));
    return message(list.load(in));
}

// Key 3: "x"; key 10: raw AB CD.
CAudioParamData sampleList()
{
    CAudioParamData list;
    while (list.keyCounter() < 2)
        list.removeItem(list.addString(""));
    EXPECT_EQ(list.addString("x"), 3);
    while (list.keyCounter() < 9)
        list.removeItem(list.addString(""));
    const uint8_t raw[] = {0xAB, 0xCD};
    EXPECT_EQ(list.addRawCopy(CByteBuffer(raw, 2)), 10);
    return list;
}

const Bytes kSampleBytes = concat({le32(2), le32(3), le32(1), le32(1), {'x'}, le32(10), le32(2), le32(2), {0xAB, 0xCD}});

} // namespace

TEST(ParamData, SavesItemsInKeyOrderAndLoadsThemBack)
{
    const CAudioParamData list = sampleList();
    EXPECT_EQ(savedList(list), kSampleBytes);

    // Loading replaces the list and its counter: the next key follows the largest loaded one.
    CAudioParamData loaded;
    while (loaded.keyCounter() < 50)
        loaded.addString("old");
    ASSERT_EQ(loadList(loaded, kSampleBytes), "");
    EXPECT_EQ(loaded.count(), 2u);
    EXPECT_EQ(loaded.keyCounter(), 10u);
    EXPECT_EQ(text8(loaded.getString(3)), "x");
    EXPECT_EQ(loaded.getRaw(10), list.getRaw(10));
    EXPECT_EQ(loaded.addString("next"), 11);

    // The wrong kind reads as empty.
    EXPECT_EQ(text8(loaded.getString(10)), "");
    EXPECT_EQ(loaded.getRaw(3).size(), 0u);
    EXPECT_EQ(loaded.getRaw(99).size(), 0u);

    // A count of 0 is an empty list with counter 0.
    ASSERT_EQ(loadList(loaded, le32(0)), "");
    EXPECT_EQ(loaded.count(), 0u);
    EXPECT_EQ(loaded.keyCounter(), 0u);
}

TEST(ParamData, OneBlankReadsAsEmptyText)
{
    for (const std::string text : {" ", "  ", ""})
    {
        CAudioParamData list;
        list.addString(CString(text.c_str()));
        CAudioParamData loaded;
        ASSERT_EQ(loadList(loaded, savedList(list)), "");
        EXPECT_EQ(text8(loaded.getString(1)), text == " " ? "" : text);
    }
}

TEST(ParamData, BlocksAroundTheInlineSizeRoundTrip)
{
    for (uint32_t size : {0u, 64u, 65u, 4000u})
    {
        CByteBuffer block;
        block.setSize(size);
        for (uint32_t i = 0; i < size; ++i)
            block[i] = uint8_t(i * 13 + 1);
        CAudioParamData list;
        const int32_t key = list.addRawCopy(block);
        CAudioParamData loaded;
        ASSERT_EQ(loadList(loaded, savedList(list)), "") << size;
        EXPECT_EQ(loaded.getRaw(key), block) << size;
    }
}

TEST(ParamData, LoadErrors)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* error;
        uint32_t itemsLeft;
    };
    const Case cases[] = {
        {"unknown type", concat({le32(2), le32(1), le32(1), le32(1), {'a'}, le32(2), le32(3), le32(0)}),
         "Unknown data type 3 encountered", 1},
        {"count beyond the data", concat({le32(1000), le32(1), le32(1), le32(0)}),
         "Count 1000 does not fit the data left in the stream.", 0},
        {"negative count", concat({le32(0x80000000u)}), "Count 2147483648 does not fit the data left in the stream.",
         0},
        {"string beyond the data", concat({le32(1), le32(1), le32(1), le32(20), {'a'}, Bytes(7, 0)}),
         "String length 20 exceeds the 8 bytes left in the stream.", 1},
        {"block beyond the data", concat({le32(1), le32(1), le32(2), le32(0xFFFFFFF0u), Bytes(8, 0)}),
         "Block length 4294967280 exceeds the 8 bytes left in the stream.", 1},
    };
    for (const Case& c : cases)
    {
        CAudioParamData list;
        EXPECT_EQ(loadList(list, c.bytes), c.error) << c.name;
        // What was read before the failure stays.
        EXPECT_EQ(list.count(), c.itemsLeft) << c.name;
    }

    // A stream that cannot tell what is left: a lying block length fails when the bytes run out.
    OpaqueInput opaque(concat({le32(1), le32(1), le32(2), le32(0x7FFFFFFFu), Bytes(100, 1)}));
    CAudioParamData list;
    EXPECT_NE(message(list.load(opaque)), "");
}

TEST(ParamData, ImportCopiesUnderTheNextKeyAndNeverDamagesEitherList)
{
    CAudioParamData source = sampleList();
    CAudioParamData target;
    target.addString("mine");
    int32_t key = 0;
    ASSERT_TRUE(target.importItem(3, source, key));
    EXPECT_EQ(key, 2);
    EXPECT_EQ(text8(target.getString(2)), "x");
    // The copy is independent of the source.
    source.removeItem(3);
    EXPECT_EQ(text8(target.getString(2)), "x");

    // A missing key changes neither list.
    key = -7;
    EXPECT_FALSE(target.importItem(3, source, key));
    EXPECT_EQ(key, -7);
    EXPECT_EQ(target.count(), 2u);
    EXPECT_EQ(target.keyCounter(), 2u);
    EXPECT_EQ(source.count(), 1u);
    // In-memory copies get an empty item of the type instead.
    const int32_t empty = target.importOrAddEmpty(3, &source, ulm::kParamDataRaw);
    EXPECT_EQ(target.findItem(empty)->getType(), ulm::kParamDataRaw);
    EXPECT_EQ(target.getRaw(empty).size(), 0u);

    // Importing from the list itself.
    ASSERT_TRUE(target.importItem(1, target, key));
    EXPECT_EQ(text8(target.getString(key)), "mine");

    // addRaw takes the bytes over; assign copies keys and counter.
    CByteBuffer bytes(reinterpret_cast<const uint8_t*>("abc"), 3);
    const int32_t rawKey = target.addRaw(bytes);
    EXPECT_EQ(bytes.size(), 0u);
    EXPECT_EQ(target.getRaw(rawKey).size(), 3u);
    CAudioParamData copy(target);
    EXPECT_EQ(savedList(copy), savedList(target));
    EXPECT_EQ(copy.keyCounter(), target.keyCounter());
}

TEST(ParamData, KeysRoundHalfAwayFromZeroAndSaturate)
{
    EXPECT_EQ(CAudioParamData::keyOf(2.5), 3);
    EXPECT_EQ(CAudioParamData::keyOf(2.49), 2);
    EXPECT_EQ(CAudioParamData::keyOf(-2.5), -3);
    EXPECT_EQ(CAudioParamData::keyOf(-2.49), -2);
    EXPECT_EQ(CAudioParamData::keyOf(1e300), INT32_MAX);
    EXPECT_EQ(CAudioParamData::keyOf(-1e300), INT32_MIN);
    EXPECT_EQ(CAudioParamData::keyOf(std::nan("")), 0);
}

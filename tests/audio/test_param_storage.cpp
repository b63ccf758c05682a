// Value sets: shaping, element reads with fallback and the storage data set.
#include <gtest/gtest.h>

#include "Audio/CAudioParamStorage.h"
#include "param_test_support.h"

using namespace paramtest;
using ulm::CString;

namespace
{

// Gives the next key of list the value `key` by spending the keys before it.
void spendKeysBefore(CAudioParamData& list, int32_t key)
{
    // Each round adds an empty item and removes it again. The loop ends because a removed item's
    // key is not given back: from a counter of 0, key 3 takes two rounds (keys 1 and 2), and the
    // next item gets 3. A counter already at key - 1 or beyond is left as it is.
    while (list.keyCounter() + 1 < uint32_t(key))
        list.removeItem(list.addString(""));
}

// Four little-endian 32-bit words, 16 bytes in all. The data type is the third word, so its low
// byte sits at offset 8, where a later test reads it back.
Bytes header(uint32_t version, uint32_t elementSize, uint32_t dataType, uint32_t groups)
{
    return concat({le32(version), le32(elementSize), le32(dataType), le32(groups)});
}

} // namespace

TEST(ParamStorage, FloatSetSavesGroupsElementMajor)
{
    const CAudioParamStorage set = floatSet({{1, 2, 3, 4, 5, 6}, {}}, {}, kFloat2);
    const Bytes bytes = saved(set);
    // 16 bytes of header, 4 for the first group's count, 6 * 8 for its values and 4 for the empty
    // group's count.
    ASSERT_EQ(bytes.size(), 72u);
    // The count before a group's values is in elements: six values of a two-value element are
    // written as 3. A group without elements is still written, as a count of 0.
    EXPECT_EQ(bytes, concat({header(1, 2, 0, 2), le32(3), f64(1), f64(2), f64(3), f64(4), f64(5), f64(6), le32(0)}));

    CAudioParamStorage loaded;
    // The format has to be set before loading, because load compares it with the one in the header
    // and refuses a mismatch instead of adopting it.
    loaded.reset(kFloat2);
    ASSERT_EQ(load(loaded, bytes), "");
    EXPECT_EQ(allGroups(loaded), allGroups(set));

    // One group is saved as the only group.
    const Bytes one = saved(set, 0);
    EXPECT_EQ(one, concat({header(1, 2, 0, 1), le32(3), f64(1), f64(2), f64(3), f64(4), f64(5), f64(6)}));
    // The target still holds the two groups of the load before. Ending up with one shows that a
    // load replaces the groups and does not merge into them.
    ASSERT_EQ(load(loaded, one), "");
    EXPECT_EQ(allGroups(loaded), (std::vector<std::vector<double>>{{1, 2, 3, 4, 5, 6}}));
}

TEST(ParamStorage, StringSetSavesItemsRenumberedInOrderOfAppearance)
{
    // Elements holding keys 7, 3 and 12.
    CAudioParamStorage set;
    set.reset(kString);
    spendKeysBefore(set.items(), 3);
    STexts b({"b"});
    set.applyChange(b.change(0, 1)); // b takes key 3, the element before it an empty item under key 4
    spendKeysBefore(set.items(), 7);
    // Element 0 held the empty filler item under key 4. Writing "a" replaces it with key 7, and
    // the filler must not turn up in the saved items below.
    set.applyChange(STexts({"a"}).change(0, 0));
    spendKeysBefore(set.items(), 12);
    set.applyChange(STexts({"c"}).change(0, 2));
    // A string set stores item keys as its values, so this checks the keys themselves and proves
    // that the renumbering below has something to do.
    ASSERT_EQ(groupValues(set, 0), (std::vector<double>{7, 3, 12}));

    const Bytes bytes = saved(set);
    // After the header come the item count, then key, type, length and bytes for each item, then
    // the group's element count and its keys as 32-bit words. Elements are walked in order, so key
    // 7 becomes 1, key 3 becomes 2 and key 12 becomes 3, although "b" had the lowest key.
    EXPECT_EQ(bytes, concat({header(1, 1, 1, 1), le32(3), le32(1), le32(1), le32(1), {'a'}, le32(2), le32(1), le32(1),
                             {'b'}, le32(3), le32(1), le32(1), {'c'}, le32(3), le32(1), le32(2), le32(3)}));

    CAudioParamStorage loaded = stringSet({{"old"}, {"x", "y"}}, {"fallback"});
    ASSERT_EQ(load(loaded, bytes), "");
    EXPECT_EQ(allTexts(loaded), (std::vector<std::vector<std::string>>{{"a", "b", "c"}}));
    // The fallback and its item stay; the dropped elements' items are gone.
    EXPECT_EQ(texts(loaded.items(), loaded.fallbackValues(), loaded.fallbackCount()),
              std::vector<std::string>{"fallback"});
    expectItemsOwned(loaded);
}

TEST(ParamStorage, FailedLoadChangesNothing)
{
    // An item block with one text item: key 5, type 1, length 1, the byte 'z'. Key 5 is therefore
    // the one key that elements in these streams may name.
    const Bytes stringItems = concat({le32(1), le32(5), le32(1), le32(1), {'z'}});
    struct Case
    {
        const char* name;
        bool stringSet;
        Bytes bytes;
        std::string error;
    };
    // Counts are checked against the bytes left before any value is read. In "truncated values"
    // the second group claims 2 values, 16 bytes, with 8 left; three groups need at least 12 bytes
    // for their counts, with 8 left. A count of -1 is read as unsigned, hence 4294967295. The
    // index in the "not a finite number" errors starts at 0.
    const Case cases[] = {
        {"version 2", true, header(2, 1, 1, 0), "Unsupported data set version 2."},
        {"float data into a string set", true, concat({header(1, 1, 0, 1), le32(1), f64(1)}),
         "Unsupported storage format (esize=1, dtype=0; should be: esize=1, dtype=1)."},
        {"element size differs", false, concat({header(1, 2, 0, 1), le32(1), f64(1), f64(2)}),
         "Unsupported storage format (esize=2, dtype=0; should be: esize=1, dtype=0)."},
        {"truncated values", false, concat({header(1, 1, 0, 2), le32(1), f64(1), le32(2), f64(2)}),
         "Count 2 does not fit the data left in the stream."},
        {"not a number", false, concat({header(1, 1, 0, 1), le32(2), f64(1), f64(std::nan(""))}),
         "Value 1 is not a finite number."},
        {"infinity", false, concat({header(1, 1, 0, 1), le32(1), f64(-INFINITY)}), "Value 0 is not a finite number."},
        {"group count beyond the data", false, concat({header(1, 1, 0, 3), le32(0), le32(0)}),
         "Count 3 does not fit the data left in the stream."},
        {"negative element count", false, concat({header(1, 1, 0, 1), le32(0xFFFFFFFFu)}),
         "Count 4294967295 does not fit the data left in the stream."},
        {"key naming no item", true, concat({header(1, 1, 1, 1), stringItems, le32(2), le32(5), le32(6)}),
         "Data item 6 not found."},
        {"unknown item type", true, concat({header(1, 1, 1, 1), le32(1), le32(5), le32(9), le32(1), {'z'}}),
         "Unknown data type 9 encountered"},
        {"keys missing", true, concat({header(1, 1, 1, 1), stringItems, le32(1)}),
         "Count 1 does not fit the data left in the stream."},
        {"truncated header", true, Bytes{1, 0, 0}, "Premature end of memory resource while reading (pos 0, count 4, size 3)."},
    };
    for (const Case& c : cases)
    {
        // Both kinds of set start with two groups and a fallback, so a load that cleared or
        // replaced anything before it failed would show.
        CAudioParamStorage set = c.stringSet ? stringSet({{"one", "two"}, {"three"}}, {"default"})
                                             : floatSet({{1, 2}, {3}}, {9});
        const Bytes before = saved(set);
        const std::vector<double> fallbackBefore = fallback(set);
        // The saved bytes carry neither the fallback nor an item that no element holds, so both
        // are compared separately. The item count catches items read from a bad stream and left
        // behind, as in "key naming no item", where item 5 is read before key 6 fails.
        const uint32_t itemsBefore = set.items().count();
        EXPECT_EQ(load(set, c.bytes), c.error) << c.name;
        EXPECT_EQ(saved(set), before) << c.name;
        EXPECT_EQ(fallback(set), fallbackBefore) << c.name;
        EXPECT_EQ(set.items().count(), itemsBefore) << c.name;
    }
}

// Here the count cannot be held against the bytes left, so the failure has to come from the read
// that runs out of data. The test asks for some error, not for a particular text.
TEST(ParamStorage, StreamsThatCannotTellWhatIsLeftGrowOnlyWithTheData)
{
    // Lying counts end in a read error, not in memory sized for them.
    const Bytes cases[] = {
        concat({header(1, 1, 0, 0x7FFFFFFFu), le32(1), f64(1)}),
        concat({header(1, 1, 0, 1), le32(0x7FFFFFFFu), f64(1), f64(2)}),
        concat({header(1, 1, 1, 1), le32(0x7FFFFFFFu), le32(1), le32(1), le32(1), {'a'}}),
    };
    for (const Bytes& bytes : cases)
    {
        // Offset 8 is the low byte of the header's data type. The target set must have the same
        // type, or the load would stop at the format check and not reach the lying count.
        const bool strings = bytes[8] == 1;
        CAudioParamStorage set = strings ? stringSet({{"keep"}}) : floatSet({{5}});
        const Bytes before = saved(set);
        OpaqueInput in(bytes);
        EXPECT_NE(message(set.load(in)), "");
        EXPECT_EQ(saved(set), before);
    }
    // And a truthful one loads.
    CAudioParamStorage set = floatSet({});
    OpaqueInput in(concat({header(1, 1, 0, 1), le32(2), f64(1), f64(2)}));
    ASSERT_EQ(message(set.load(in)), "");
    EXPECT_EQ(groupValues(set, 0), (std::vector<double>{1, 2}));
}

TEST(ParamStorage, SavingAMissingGroupFailsAndWritesNothing)
{
    const CAudioParamStorage set = floatSet({{1}});
    // One past the last group, a negative index, and 9999, which stands for the whole set in
    // changes but is no group to save.
    for (int32_t group : {1, -2, 9999})
    {
        ulm::CWriteSeqBuffer out;
        EXPECT_EQ(message(set.save(out, group)), "Group " + std::to_string(group) + " does not exist.");
        // The group must be checked before the header goes out, since an error after the first
        // write would leave a partial block in the buffer.
        EXPECT_EQ(out.getSize(), 0u);
    }
    // No groups at all saves an empty set.
    EXPECT_EQ(saved(floatSet({})), header(1, 1, 0, 0));
}

TEST(ParamStorage, ElementReadWithFallback)
{
    CAudioParamStorage set;
    EXPECT_EQ(set.getElementValue(0, 0, -1.0), -1.0); // no format yet
    set.reset(kFloat2);
    EXPECT_EQ(set.getElementValue(0, 0, -1.0), -1.0); // no element, no fallback
    const std::vector<double> fallbackValues{10, 11, 20, 21};
    // The count is in values, not elements: 4 values make two fallback elements, {10, 11} and {20,
    // 21}. Plain numbers need no item list, hence the null.
    set.setFallbackValues(fallbackValues.data(), 4, nullptr);
    // Group 1 does not exist yet. Writing it creates group 0 without elements as well, which the
    // cases below use to reach the fallback.
    set.applyChange(change(1, 0, {1, 2, 3, 4}, kFloat2));
    struct Case
    {
        int32_t group, element, position;
        double value;
    };
    // For example, group 1, element 5, position 1: the group has two elements and so does the
    // fallback, so fallback element 0 answers with its position 1, which is 11. A position outside
    // the element skips the fallback and returns the caller's default.
    const Case cases[] = {
        {1, 1, 0, 3}, {1, 1, 1, 4},  // stored
        {0, 1, 1, 21}, {0, 0, 0, 10}, // fallback element of the same index
        {1, 5, 1, 11}, {1, 2, 0, 10}, // beyond the fallback: its element 0
        {1, 0, 2, -1},                // no such position
    };
    for (const Case& c : cases)
        EXPECT_EQ(set.getElementValue(c.group, c.element, -1.0, c.position), c.value) << c.group << "/" << c.element;
}

// A change counts by what its elements read before and after (with fallback), not by what is stored: each case
// is checked against the elements applyChange leaves.
TEST(ParamStorage, AChangeCountsOnlyWhenAnElementReadsOtherwise)
{
    // Group 0 reads 5, 6 and then fallback element 0, which is 0. Group 1 has no elements and
    // reads 0, 1.
    const CAudioParamStorage floats = floatSet({{5, 6}, {}}, {0, 1});
    const STexts same({"a"}), other({"x"}), fallbackText({"f"});
    const CAudioParamStorage strings = stringSet({{"a", "b"}}, {"f"});
    struct Case
    {
        const char* name;
        const CAudioParamStorage& set;
        SAudioParamChange change;
        bool changes;
    };
    const std::vector<double> five{5}, six{6}, seven{7}, zero{0}, one{1}, zeroOne{0, 1}, fiveSix{5, 6};
    // Cutting group 0 to {5} counts as a change because element 1 then reads 1 from the fallback
    // instead of 6. Writing 0 to element 2 does not count, since that element already read 0,
    // although the write makes the group longer.
    const Case cases[] = {
        {"stored value again", floats, change(0, 0, five), false},
        {"second element again", floats, change(0, 1, six), false},
        {"another value", floats, change(0, 0, seven), true},
        {"a group without elements, its fallback", floats, change(1, 0, zeroOne), false},
        {"a group not there yet, its fallback", floats, change(4, 1, one), false},
        {"past the stored elements, fallback element 0", floats, change(0, 2, zero), false},
        {"past the stored elements, another value", floats, change(0, 2, six), true},
        {"the length set to what is stored", floats, change(0, 0, fiveSix, kFloat1, true), false},
        {"an element cut off reads its fallback", floats, change(0, 0, five, kFloat1, true), true},
        {"a whole set", floats, change(SAudioParamChange::kWholeSet, 0, five), true},
        {"a format the set refuses", floats, change(0, 0, zeroOne, kFloat2), false},
        {"the same text under another key", strings, same.change(0, 0), false},
        {"another text", strings, other.change(0, 1), true},
        {"the fallback text past the elements", strings, fallbackText.change(0, 2), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set.wouldChange(c.change), c.changes);
        // A whole-set change names no single group whose elements could be compared below.
        if (c.change.group == SAudioParamChange::kWholeSet) continue;
        // What the elements read after applyChange agrees.
        CAudioParamStorage after = c.set;
        // The change goes to a copy, because the cases share the two sets and each has to start
        // from the same state.
        after.applyChange(c.change);
        // Strings are compared by text, since the same text under another key must count as equal.
        // The pointer is used without a null check: both sets have a fallback, so even the missing
        // group 4 yields an element.
        const auto reads = [&](const CAudioParamStorage& set, int32_t e) {
            const double* v = set.findElement(c.change.group, e);
            return set.format().hasItems() ? text8(set.items().getString(CAudioParamData::keyOf(*v)))
                                           : std::to_string(*v);
        };
        bool differs = false;
        // Four elements reach past the two stored ones and past element 2, the furthest one a case
        // writes, so reads through the fallback are compared too.
        for (int32_t e = 0; e < 4; ++e)
            differs = differs || reads(c.set, e) != reads(after, e);
        EXPECT_EQ(differs, c.changes);
    }
}

TEST(ParamStorage, ShapingKeepsEveryItemOwned)
{
    CAudioParamStorage set = stringSet({{"a", "b"}, {"c"}, {"d", "e"}}, {"f"});
    EXPECT_EQ(set.setGroupCount(1), 1);
    EXPECT_EQ(allTexts(set), (std::vector<std::vector<std::string>>{{"a", "b"}}));
    expectItemsOwned(set);
    EXPECT_EQ(set.setGroupCount(3), 3);
    // Growing the count again adds empty groups; the elements dropped by the shrink do not come
    // back.
    EXPECT_EQ(set.elementCount(2), 0);

    // A new fallback brings its own items and frees the old ones, also when taken from the set's own list.
    set.setFallbackValues(set.groupValues(0), 2, &set.items());
    EXPECT_EQ(texts(set.items(), set.fallbackValues(), set.fallbackCount()), (std::vector<std::string>{"a", "b"}));
    expectItemsOwned(set);

    set.clear();
    EXPECT_EQ(set.groupCount(), 0);
    // The fallback's items are counted here too, so zero means that clear drops the fallback along
    // with the groups. The format alone survives.
    EXPECT_EQ(set.items().count(), 0u);
    EXPECT_TRUE(set.isFormatSet());
    EXPECT_EQ(set.dataType(), ulm::kParamDataString);
}

// Change records: applying them to value sets, their stream form, and change sets recorded for undo.
#include <gtest/gtest.h>

#include <climits>

#include "Audio/CAudioParamSnapshot.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUndo.h"
#include "param_test_support.h"

using namespace paramtest;
using ulm::CAudioParamSnapshot;
using ulm::CAudioParamUndo;
using ulm::CString;
using Groups = std::vector<std::vector<double>>;
using TextGroups = std::vector<std::vector<std::string>>;

// A case applies one record to a fresh set and then compares the groups and the fallback. The
// fallback is checked as well because a record for a single group may read it to fill gaps but
// must not change it.
TEST(ParamChange, AppliesToFloatSets)
{
    // Ten elements leave 7, 8 and 9 behind a record that covers elements 5 and 6, so the cases
    // with and without set-length end differently: 7 elements in the first, still 10 in the
    // second.
    const std::vector<double> tenElements{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case
    {
        const char* name;
        Groups groups;
        std::vector<double> fallback;
        SAudioParamChange record;
        std::vector<double> values; // of the record
        Groups expected;
        std::vector<double> expectedFallback;
    };
    // A record that starts past the end of its group fills the gap first. With {1, 2, 3} and a
    // start at 5, elements 3 and 4 both take the single fallback value 7. With the fallback 100 to
    // 103 and a start at 4, elements 1 to 3 take 101, 102 and 103, the values at their own index.
    // Without a fallback the gap is filled with 0. Ignored records must leave the set as it was,
    // with no group added and nothing padded.
    Case cases[] = {
        {"grows with the fallback", {{1, 2, 3}}, {7}, change(0, 5, {}), {10, 11}, {{1, 2, 3, 7, 7, 10, 11}}, {7}},
        {"fallback element of the same index", {{1}}, {100, 101, 102, 103}, change(0, 4, {}), {50},
         {{1, 101, 102, 103, 50}}, {100, 101, 102, 103}},
        {"widening without fallback", {{1}}, {}, change(0, 3, {}), {5}, {{1, 0, 0, 5}}, {}},
        {"set-length shortens", {tenElements}, {}, change(0, 5, {}, kFloat1, true), {10, 11},
         {{0, 1, 2, 3, 4, 10, 11}}, {}},
        {"without set-length the group keeps its length", {tenElements}, {}, change(0, 5, {}), {10, 11},
         {{0, 1, 2, 3, 4, 10, 11, 7, 8, 9}}, {}},
        {"set-length with no values cuts at the first element", {tenElements}, {}, change(0, 2, {}, kFloat1, true),
         {}, {{0, 1}}, {}},
        {"a missing group is added", {{1}}, {}, change(2, 0, {}), {5}, {{1}, {}, {5}}, {}},
        {"another format is ignored", {{1}}, {}, change(0, 0, {}, kFloat2), {5, 6}, {{1}}, {}},
        {"a group past i32 is ignored", {{1}}, {}, change(INT32_MAX, 0, {}), {5}, {{1}}, {}},
        {"a range past i32 is ignored", {{1}}, {}, change(0, INT32_MAX, {}), {5}, {{1}}, {}},
        {"a negative first element is ignored", {{1}}, {}, change(0, -1, {}), {5}, {{1}}, {}},
    };
    for (Case& c : cases)
    {
        CAudioParamStorage set = floatSet(c.groups, c.fallback);
        // A record points to its values and does not hold them, so the pointer is set here, where
        // the case already lies at its final address. The count is in elements, not numbers: {5,
        // 6} with element size 2 is one element.
        c.record.values = c.values.data();
        c.record.elementCount = int32_t(c.values.size()) / c.record.elementSize;
        set.applyChange(c.record);
        EXPECT_EQ(allGroups(set), c.expected) << c.name;
        EXPECT_EQ(fallback(set), c.expectedFallback) << c.name;
    }
}

TEST(ParamChange, WholeSetRecordReplacesFormatFallbackAndGroups)
{
    CAudioParamStorage set = floatSet({{1, 2}, {3}}, {9});
    const std::vector<double> values{1, 2, 3, 4, 5, 6};
    // Six numbers with element size 2 make three elements. The two old groups collapse into one,
    // and the same values replace the fallback 9, so group and fallback are equal afterwards.
    set.applyChange(change(SAudioParamChange::kWholeSet, 0, values, kFloat2));
    EXPECT_EQ(set.elementSize(), 2);
    EXPECT_EQ(allGroups(set), (Groups{values}));
    EXPECT_EQ(fallback(set), values);

    // Records are refused before the format is set, except the whole-set one.
    CAudioParamStorage fresh;
    // A set without a format has no element size to check the record against. The record is
    // dropped without adding a group, and the format stays unset until the whole-set record below
    // brings one.
    fresh.applyChange(change(0, 0, {1}));
    EXPECT_EQ(fresh.groupCount(), 0);
    fresh.applyChange(change(SAudioParamChange::kWholeSet, 0, {4}));
    EXPECT_TRUE(fresh.isFormatSet());
    EXPECT_EQ(allGroups(fresh), (Groups{{4}}));
}

TEST(ParamChange, RecordsPointingIntoTheirOwnSet)
{
    // Values taken from the group they change, shifted by one element and growing it.
    CAudioParamStorage set = floatSet({{1, 2, 3}});
    // The three zeros only give the record its count; the pointer is replaced on the next line.
    // The group has to grow from 3 to 4 elements while it is also the source. Copying front to
    // back in place would give 1, 1, 1, 1 instead of 1, 1, 2, 3, and a pointer into storage that
    // moved would dangle.
    SAudioParamChange shift = change(0, 1, {0, 0, 0});
    shift.values = set.groupValues(0);
    set.applyChange(shift);
    EXPECT_EQ(allGroups(set), (Groups{{1, 1, 2, 3}}));

    // A whole-set record made of the set's own values and items.
    CAudioParamStorage strings = stringSet({{"a", "b"}});
    // The temporary ends with this statement and serves for the count and the format. Both
    // pointers have to be replaced before the record is applied.
    SAudioParamChange whole = STexts({"", ""}).change(SAudioParamChange::kWholeSet, 0);
    whole.values = strings.groupValues(0);
    whole.items = &strings.items();
    strings.applyChange(whole);
    EXPECT_EQ(allTexts(strings), (TextGroups{{"a", "b"}}));
    EXPECT_EQ(texts(strings.items(), strings.fallbackValues(), 2), (std::vector<std::string>{"a", "b"}));
    expectItemsOwned(strings);

    // A record whose items are the set's own list, over the elements whose items it names.
    SAudioParamChange reversed = change(0, 0, {0, 0}, kString, true, &strings.items());
    // Writing the key of "b" to element 0 replaces the item "a", which element 1 still needs. Both
    // texts have to be imported before a replaced item is freed, or "a" would be lost.
    const std::vector<double> keys{strings.groupValues(0)[1], strings.groupValues(0)[0]};
    reversed.values = keys.data();
    strings.applyChange(reversed);
    EXPECT_EQ(allTexts(strings), (TextGroups{{"b", "a"}}));
    expectItemsOwned(strings);
}

// The value of a string element is a key into an item list, so applying a record has to bring over
// the texts behind the keys as well as the numbers.
TEST(ParamChange, StringRecordsImportTheirItemsAndFreeTheReplacedOnes)
{
    struct Case
    {
        const char* name;
        SAudioParamChange (*make)(const STexts&);
        std::vector<std::string> texts;
        TextGroups expected;
    };
    // The growing case starts at element 4 of a group of three, so element 3 gets the fallback
    // text "f".
    const Case cases[] = {
        {"replace one", [](const STexts& t) { return t.change(0, 1); }, {"x"}, {{"a", "x", "c"}}},
        {"set-length drops the rest", [](const STexts& t) { return t.change(0, 0, true); }, {"x"}, {{"x"}}},
        {"grow with fallback items", [](const STexts& t) { return t.change(0, 4); }, {"x"},
         {{"a", "b", "c", "f", "x"}}},
        {"new group", [](const STexts& t) { return t.change(1, 0); }, {"x", "y"}, {{"a", "b", "c"}, {"x", "y"}}},
        {"a missing item becomes empty",
         [](const STexts& t) {
             // With no item list the key in the record names nothing. Element 0 becomes an empty
             // text; it neither keeps "a" nor rejects the record.
             SAudioParamChange c = t.change(0, 0);
             c.items = nullptr;
             return c;
         },
         {"x"}, {{"", "b", "c"}}},
    };
    for (const Case& c : cases)
    {
        CAudioParamStorage set = stringSet({{"a", "b", "c"}}, {"f"});
        const STexts record(c.texts, 40); // keys 41 and on
        set.applyChange(c.make(record));
        EXPECT_EQ(allTexts(set), c.expected) << c.name;
        expectItemsOwned(set);
        // The record's own items are untouched.
        EXPECT_EQ(record.items.count(), c.texts.size()) << c.name;
    }
}

TEST(ParamChange, FloatRecordRoundTrips)
{
    const std::vector<double> values{1.5, -2, 3, 4};
    SAudioParamChange record = change(3, 7, values, {2, ulm::kParamDataFloat, 1, 0}, true);
    ulm::CWriteSeqBuffer out;
    ASSERT_EQ(message(record.write(out)), "");
    const Bytes bytes = contents(out);
    // Eight 32-bit fields come first: group 3, first element 7, count 2, set-length 1, element
    // size 2, data type 0 and the last two format numbers 1 and 0. The values follow without a
    // count of their own, because 2 elements of size 2 already give four doubles.
    EXPECT_EQ(bytes, concat({le32(3), le32(7), le32(2), le32(1), le32(2), le32(0), le32(1), le32(0), f64(1.5), f64(-2),
                             f64(3), f64(4)}));

    ulm::SAudioParamChangeHolder holder;
    SAudioParamChange read;
    int source = 0;
    ulm::CMemoryReader in(bytes.data(), uint32_t(bytes.size()));
    ASSERT_EQ(message(SAudioParamChange::read(holder, in, read, &source)), "");
    EXPECT_EQ(read.group, 3);
    EXPECT_EQ(read.firstElement, 7);
    EXPECT_EQ(read.elementCount, 2);
    EXPECT_EQ(read.setLength, 1);
    EXPECT_TRUE(read.format() == record.format());
    // The source is not part of the stream. The reader puts the pointer passed by the caller into
    // the record.
    EXPECT_EQ(read.source, &source);
    EXPECT_EQ(std::vector<double>(read.values, read.values + 4), values);
}

TEST(ParamChange, StringRecordRoundTripsWithKeysOneAndTwo)
{
    const STexts record({"first", "second"}, 20);
    ulm::CWriteSeqBuffer out;
    ASSERT_EQ(message(record.change(0, 0).write(out)), "");
    const Bytes bytes = contents(out);
    // Keys are renumbered from 1 on writing, so 21 and 22 become 1 and 2, and they are stored as
    // 32-bit integers, not as doubles. The item count 2 follows, then the items, each starting
    // with its key and giving the text length, 5 or 6, just before the text.
    const Bytes keysAndItems = concat({le32(1), le32(2), le32(2), le32(1), le32(1), le32(5), {'f', 'i', 'r', 's', 't'},
                                       le32(2), le32(1), le32(6), {'s', 'e', 'c', 'o', 'n', 'd'}});
    // The first 32 bytes are the eight header fields of 4 bytes each, which the float test
    // compares.
    EXPECT_EQ(Bytes(bytes.begin() + 32, bytes.end()), keysAndItems);

    // The holder must outlive the record read into it, since the item pointer of the record leads
    // to the list inside the holder.
    ulm::SAudioParamChangeHolder holder;
    SAudioParamChange read;
    ulm::CMemoryReader in(bytes.data(), uint32_t(bytes.size()));
    ASSERT_EQ(message(SAudioParamChange::read(holder, in, read, nullptr)), "");
    EXPECT_EQ(std::vector<double>(read.values, read.values + 2), (std::vector<double>{1, 2}));
    EXPECT_EQ(read.items, &holder.items);
    EXPECT_EQ(texts(holder.items, read.values, 2), (std::vector<std::string>{"first", "second"}));

    // Applied to a set, the read record brings its texts.
    CAudioParamStorage set = stringSet({{"old"}});
    set.applyChange(read);
    EXPECT_EQ(allTexts(set), (TextGroups{{"first", "second"}}));
}

TEST(ParamChange, ReadRefusesMalformedRecords)
{
    // The fields are unsigned so that a case can give the bits of a negative number: 0xFFFFFFFF
    // reads as -1 and 0x80000000 as the smallest i32. Set-length and the last two format numbers
    // stay 0.
    auto head = [](uint32_t group, uint32_t first, uint32_t count, uint32_t size, uint32_t type) {
        return concat({le32(group), le32(first), le32(count), le32(0), le32(size), le32(type), le32(0), le32(0)});
    };
    const std::string header = "Invalid change record";
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::string error; // the start of the message
    };
    // The header cases carry no values, and those with a nonzero count still report the header, so
    // it is checked before the data. First element 0x7FFFFFFF plus one element passes i32. First
    // element 0x40000000 with size 2 does too, even with count 0, because the limit applies to
    // numbers: 2^30 * 2 = 2^31. In the case beyond the data, 0x01000000 elements of size 8 are
    // 134217728 numbers, while the stream holds one.
    const Case cases[] = {
        {"negative group", head(0xFFFFFFFFu, 0, 0, 1, 0), header},
        {"negative first element", head(0, 0x80000000u, 0, 1, 0), header},
        {"negative count", head(0, 0, 0xFFFFFFFFu, 1, 0), header},
        {"element size 0", head(0, 0, 0, 0, 0), header},
        {"data type 3", head(0, 0, 0, 1, 3), header},
        {"string with element size 2", head(0, 0, 0, 2, 1), header},
        {"range past i32", head(0, 0x7FFFFFFFu, 1, 1, 0), header},
        {"values up to the range's end past i32", head(0, 0x40000000u, 0, 2, 0), header},
        {"values beyond the data", concat({head(0, 0, 0x01000000u, 8, 0), f64(1)}), "Count 134217728 does not fit"},
        {"not finite", concat({head(0, 0, 1, 1, 0), f64(INFINITY)}), "Value 0 is not a finite number."},
        {"key naming no item", concat({head(0, 0, 1, 1, 1), le32(2), le32(1), le32(1), le32(1), le32(0)}),
         "Data item 2 not found."},
        {"item list missing", concat({head(0, 0, 1, 1, 2), le32(1)}), "Premature end"},
    };
    for (const Case& c : cases)
    {
        ulm::SAudioParamChangeHolder holder;
        SAudioParamChange read;
        ulm::CMemoryReader in(c.bytes.data(), uint32_t(c.bytes.size()));
        const std::string error = message(SAudioParamChange::read(holder, in, read, nullptr));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
        // Both pointers must stay null even when reading fails late, as with the unknown key,
        // where the values and the item list have already been read. A caller then never sees a
        // half-read record.
        EXPECT_EQ(read.values, nullptr) << c.name;
        EXPECT_EQ(read.items, nullptr) << c.name;
    }
}

// --- change sets ---

namespace
{

const CString kGainId("plugin.gain");

std::vector<double> oldValues(const CAudioParamSnapshot::SRecord& r)
{
    return std::vector<double>(r.oldValues.begin(), r.oldValues.end());
}

std::vector<double> newValues(const CAudioParamSnapshot::SRecord& r)
{
    return std::vector<double>(r.newValues.begin(), r.newValues.end());
}

} // namespace

// Several edits of one group inside one change set form a single undo step. Undo has to return to
// the state before the first edit, and redo to the state after the last.
TEST(ParamSnapshot, FirstBeforeAndLastAfterStand)
{
    CAudioParamSnapshot snapshot(CString("Gain change"), true, 4);
    CAudioParamStorage set = floatSet({{1, 2}, {3}});
    CAudioParamUndo::recordBefore(&snapshot, kGainId, 0, set, false);
    set.applyChange(change(0, 0, {5}));
    // The group is {5, 2} by now, but a record for this name and group exists, so the call must
    // leave its old values {1, 2} alone. The "after" calls work the other way: {5, 2} is stored
    // first and then replaced by {6, 7, 8}.
    CAudioParamUndo::recordBefore(&snapshot, kGainId, 0, set, false);
    CAudioParamUndo::recordAfter(&snapshot, kGainId, 0, set, false);
    set.applyChange(change(0, 0, {6, 7, 8}));
    CAudioParamUndo::recordAfter(&snapshot, kGainId, 0, set, false);

    const CAudioParamSnapshot::SEntry* entry = snapshot.findEntry(kGainId);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->records.count(), 1);
    const CAudioParamSnapshot::SRecord& r = *entry->records[0];
    EXPECT_EQ(r.oldCount, 2);
    EXPECT_EQ(oldValues(r), (std::vector<double>{1, 2}));
    EXPECT_EQ(r.newCount, 3);
    EXPECT_EQ(newValues(r), (std::vector<double>{6, 7, 8}));

    // Absent groups, missing groups and sets without format record no values; a changed format records no
    // "after"; an "after" without "before" records nothing.
    CAudioParamUndo::recordBefore(&snapshot, kGainId, 1, set, true);
    CAudioParamUndo::recordBefore(&snapshot, kGainId, 5, set, false);
    CAudioParamUndo::recordBefore(&snapshot, CString("plugin.fresh"), 0, CAudioParamStorage(), false);
    // Records are indexed in the order they were made, not by group: 1 is group 1 and 2 is group
    // 5. The entry pointer was taken before "plugin.fresh" was recorded, so an entry must keep its
    // address when another one is added.
    for (int32_t i = 1; i < 3; ++i)
    {
        EXPECT_EQ(entry->records[i]->oldCount, 0);
        EXPECT_TRUE(entry->records[i]->oldValues.isEmpty());
    }
    CAudioParamUndo::recordAfter(&snapshot, kGainId, 1, floatSet({{1}, {2}}, {}, kFloat2), false);
    EXPECT_EQ(entry->records[1]->newCount, 0);
    CAudioParamUndo::recordAfter(&snapshot, CString("plugin.other"), 0, set, false);
    EXPECT_EQ(snapshot.findEntry(CString("plugin.other")), nullptr);
    CAudioParamUndo::recordBefore(nullptr, kGainId, 0, set, false); // no change set open
}

TEST(ParamSnapshot, StringRecordsOwnTheirItems)
{
    CAudioParamSnapshot snapshot;
    CAudioParamStorage set = stringSet({{"a", "b"}});
    CAudioParamUndo::recordBefore(&snapshot, kGainId, 0, set, false);
    set.applyChange(STexts({"x"}).change(0, 0));
    CAudioParamUndo::recordAfter(&snapshot, kGainId, 0, set, false);
    set.applyChange(STexts({"y"}).change(0, 1, true));
    CAudioParamUndo::recordAfter(&snapshot, kGainId, 0, set, false);

    const CAudioParamSnapshot::SRecord& r = *snapshot.findEntry(kGainId)->records[0];
    EXPECT_EQ(texts(r.items, r.oldValues.data(), r.oldCount), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(texts(r.items, r.newValues.data(), r.newCount), (std::vector<std::string>{"x", "y"}));
    // Old and new values share one item list, so the keys of both are gathered: "a", "b", "x" and
    // "y". The first "after" had stored "x" and "b"; if those items had stayed, the list would
    // hold six items instead of four.
    std::vector<double> keys = oldValues(r);
    for (double k : newValues(r))
        keys.push_back(k);
    expectItemsOwned(r.items, keys); // the first "after"'s items are gone

    // Changing the set later leaves the record alone.
    set.clear();
    EXPECT_EQ(texts(r.items, r.newValues.data(), r.newCount), (std::vector<std::string>{"x", "y"}));
}

TEST(ParamSnapshot, MergeTakesNewValuesOnlyFromASetOfTheSameShape)
{
    // Makes a change set with one record: the group holds the first texts at "before" and the
    // second at "after". Set-length lets the second list be shorter or longer than the first.
    auto record = [](CAudioParamSnapshot& s, const CString& name, int32_t group, const std::vector<std::string>& from,
                     const std::vector<std::string>& to) {
        CAudioParamStorage set = stringSet({{}, {}});
        set.applyChange(STexts(from).change(group, 0, true));
        CAudioParamUndo::recordBefore(&s, name, group, set, false);
        set.applyChange(STexts(to).change(group, 0, true));
        CAudioParamUndo::recordAfter(&s, name, group, set, false);
    };
    CAudioParamSnapshot a(CString("Edit"), true, 1);
    record(a, kGainId, 0, {"a0"}, {"a1"});
    CAudioParamSnapshot b(CString("Later edit"), true, 1);
    record(b, kGainId, 0, {"b0"}, {"b1"});

    // These sets differ in shape from the first one: group 1 instead of 0, one parameter more, and
    // two new values instead of one.
    CAudioParamSnapshot otherGroup;
    record(otherGroup, kGainId, 1, {"b0"}, {"b1"});
    CAudioParamSnapshot morePerParams(b);
    record(morePerParams, CString("plugin.more"), 0, {"m0"}, {"m1"});
    CAudioParamSnapshot otherCount;
    record(otherCount, kGainId, 0, {"b0"}, {"b1", "b2"});
    for (const CAudioParamSnapshot* other : {&otherGroup, &morePerParams, &otherCount})
    {
        // A refused merge must leave the target untouched, so "a1" is still its new value after
        // each attempt.
        EXPECT_FALSE(a.mergeFrom(*other));
        const CAudioParamSnapshot::SRecord& r = *a.findEntry(kGainId)->records[0];
        EXPECT_EQ(texts(r.items, r.newValues.data(), r.newCount), std::vector<std::string>{"a1"});
    }
    // The reverse direction is refused too: a set that covers only some of the parameters does not
    // merge into the larger one.
    EXPECT_FALSE(morePerParams.mergeFrom(a));

    // The merged step leads from "a0" to "b1". The states in between, "a1" and "b0", are dropped,
    // and the key check below expects the item of "a1" to be gone from the list.
    ASSERT_TRUE(a.mergeFrom(b));
    const CAudioParamSnapshot::SRecord& r = *a.findEntry(kGainId)->records[0];
    EXPECT_EQ(text8(a.label()), "Edit");
    EXPECT_EQ(texts(r.items, r.oldValues.data(), r.oldCount), std::vector<std::string>{"a0"});
    EXPECT_EQ(texts(r.items, r.newValues.data(), r.newCount), std::vector<std::string>{"b1"});
    std::vector<double> keys = oldValues(r);
    keys.push_back(r.newValues[0]);
    expectItemsOwned(r.items, keys);
}

TEST(ParamSnapshot, DeepCopyAndGestureSetsInNameOrder)
{
    CAudioParamSnapshot snapshot(CString("Edit"), false, -1);
    CAudioParamStorage set = stringSet({{"a"}});
    // The names are added out of order, so the sorted result below cannot come from the order of
    // insertion.
    for (const char* name : {"plugin.z", "plugin.a", "plugin.m"})
        CAudioParamUndo::recordBefore(&snapshot, CString(name), 0, set, false);
    // The set is not a parameter object. Its address merely serves as a recognizable pointer to
    // store and compare, so nothing may be called through it.
    auto* param = reinterpret_cast<ulm::CAudioParam*>(&set);
    snapshot.findOrAddEntry(CString("plugin.m")).gestures[3 * 256 + 1] = param;

    ulm::CArray<CAudioParamSnapshot::CGestureSet*> sets;
    // The collected pointers lead to the gesture sets inside the entries, not to copies, which is
    // why addresses are compared.
    snapshot.collectEntries(sets);
    ASSERT_EQ(sets.count(), 3);
    EXPECT_EQ(sets[0], &snapshot.findEntry(CString("plugin.a"))->gestures);
    EXPECT_EQ(sets[1], &snapshot.findEntry(CString("plugin.m"))->gestures);
    EXPECT_EQ(sets[2], &snapshot.findEntry(CString("plugin.z"))->gestures);

    CAudioParamSnapshot* copy = snapshot.clone();
    EXPECT_EQ(text8(copy->label()), "Edit");
    EXPECT_EQ(copy->mergeId(), -1);
    EXPECT_EQ(copy->entries().count(), 3u);
    // Gestures keep the same parameter pointer in the copy, while records and their items are
    // duplicated.
    EXPECT_EQ(*copy->findEntry(CString("plugin.m"))->gestures.findValue(3 * 256 + 1), param);
    const CAudioParamSnapshot::SRecord* original = snapshot.findEntry(CString("plugin.a"))->records[0];
    const CAudioParamSnapshot::SRecord* copied = copy->findEntry(CString("plugin.a"))->records[0];
    EXPECT_NE(copied, original);
    // If the copy shared its items with the original, deleting it would free the text that the
    // last check still reads.
    EXPECT_NE(copied->items.findItem(int32_t(copied->oldValues[0])), original->items.findItem(int32_t(original->oldValues[0])));
    delete copy;
    EXPECT_EQ(texts(original->items, original->oldValues.data(), 1), std::vector<std::string>{"a"});
}

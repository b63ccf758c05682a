// Presets and banks: their stream forms, reading over damaged or hostile data, the bank operations and loading
// from compressed files and embedded resources.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "core/test_stream_util.h"

using streamtest::Bytes;
using streamtest::concat;
using streamtest::le32;
using streamtest::message;
using streamtest::stringBytes;
using ulm::CAudioPreset;
using ulm::CAudioPresetBank;
using ulm::CByteBuffer;
using ulm::CError;
using ulm::CString;

namespace
{

using Entry = std::pair<const char*, std::string>;

// Entries go in through findOrAddEntry, so the order of the list does not matter and a key listed
// twice ends up as one entry holding the later block.
CAudioPreset makePreset(const char* name, std::initializer_list<Entry> entries)
{
    CAudioPreset preset;
    preset.setName(name);
    // The block is stored with its explicit size and without a terminator, so a block may be empty
    // or hold zero bytes.
    for (const auto& [key, block] : entries)
        preset.findOrAddEntry(key).assign(block.data(), uint32_t(block.size()));
    return preset;
}

// Name, then "key=block" for every entry in stored order.
std::vector<std::string> describe(const CAudioPreset& preset)
{
    // The name is the first element even when it is empty, so a cleared, unnamed preset describes
    // as one empty string and never as an empty vector.
    std::vector<std::string> out{ulm_test::text8(preset.getName())};
    for (const auto& e : preset.entries())
        out.push_back(ulm_test::text8(e.key) + "=" + std::string(reinterpret_cast<const char*>(e.value.data()),
                                                                e.value.size()));
    return out;
}

// The bank's own name stands alone in the first inner vector and the presets follow in bank order.
// A bank "B" with one preset "a" gives {{"B"}, {"a", "k=1"}}, so one comparison covers names,
// order, keys and blocks.
std::vector<std::vector<std::string>> describe(const CAudioPresetBank& bank)
{
    std::vector<std::vector<std::string>> out{{ulm_test::text8(bank.getName())}};
    for (const CAudioPreset* preset : bank.presets())
        out.push_back(describe(*preset));
    return out;
}

// Serves presets and banks alike through their write method. A failed write is recorded as a test
// failure but does not stop the test, which goes on with whatever the buffer holds by then.
template <class T>
Bytes streamBytes(const T& item)
{
    ulm::CWriteSeqBuffer buffer;
    CError* error = item.write(buffer);
    EXPECT_EQ(error, nullptr) << message(error);
    return streamtest::contents(buffer);
}

// The error is handed back unchecked, because many tests expect one. A caller that does so has to
// deal with it, as FailedReadChangesNothing does with CError::release.
template <class T>
CError* readFrom(T& item, const Bytes& bytes)
{
    ulm::CMemoryReader reader(bytes.data(), uint32_t(bytes.size()));
    return item.read(reader);
}

// The bank gets copies, so the temporary presets of the initializer list may go once this returns.
CAudioPresetBank makeBank(const char* name, std::initializer_list<CAudioPreset> presets)
{
    CAudioPresetBank bank;
    bank.setName(name);
    for (const CAudioPreset& preset : presets)
        bank.addPresetCopy(preset);
    return bank;
}

// Resources for loadFile: names mapped to bytes held by the map.
class MapResources : public ulm::CResourceMap
{
public:
    // Installing yields the map that was in place before, and the destructor puts that one back.
    // Instances therefore have to go in the reverse order of their creation, which scoped locals
    // do by themselves.
    MapResources() { m_previous = install(this); }
    ~MapResources() override { install(m_previous); }
    // Searches in stored order, so the first of two equal names wins. An unknown name returns
    // false and leaves out as it was.
    bool find(const CString& name, ulm::SResourceData& out) const override
    {
        for (const auto& [n, bytes] : blobs)
            if (name == n.c_str())
            {
                // Only a pointer into the stored bytes is handed out, not a copy, so blobs must
                // stay unchanged while a resource found here is being read.
                out = {bytes.data(), uint32_t(bytes.size())};
                return true;
            }
        return false;
    }
    std::vector<std::pair<std::string, Bytes>> blobs;

private:
    const ulm::CResourceMap* m_previous = nullptr;
};

// Wraps a stream form in the compressed container that loadFile expects. The id is a parameter so
// that a test can tell bank containers from preset containers, and the loader refuses the wrong
// kind.
Bytes container(const Bytes& content, uint32_t id)
{
    ulm::CWriteSeqBuffer buffer;
    CError* error = buffer.writeCompressedData(CByteBuffer(content.data(), uint32_t(content.size())), id);
    EXPECT_EQ(error, nullptr) << message(error);
    return streamtest::contents(buffer);
}

} // namespace

TEST(Preset, OneCharacterNameWithoutEntries)
{
    const CAudioPreset preset = makePreset("x", {});
    const Bytes bytes = streamBytes(preset);
    // The smallest useful form: the name, then a 32-bit entry count of zero and nothing after it.
    EXPECT_EQ(bytes, concat({stringBytes("x"), le32(0)}));

    // The target starts with another name and an entry, which shows that reading replaces the
    // contents instead of adding to them.
    CAudioPreset back = makePreset("old", {{"k", "v"}});
    ASSERT_EQ(readFrom(back, bytes), nullptr);
    EXPECT_EQ(describe(back), (std::vector<std::string>{"x"}));
}

TEST(Preset, EntriesAreWrittenInCodePointOrderOfKeys)
{
    // The keys are added as b, a, B but come out as B (0x42), a (0x61), b (0x62). An order that
    // ignored case would put "a" first and change the stored bytes.
    const CAudioPreset preset = makePreset("p", {{"b", "2"}, {"a", "1"}, {"B", "0"}});
    EXPECT_EQ(streamBytes(preset),
              concat({stringBytes("p"), le32(3), stringBytes("B"), stringBytes("0"), stringBytes("a"),
                      stringBytes("1"), stringBytes("b"), stringBytes("2")}));
    CAudioPreset back;
    ASSERT_EQ(readFrom(back, streamBytes(preset)), nullptr);
    EXPECT_EQ(describe(back), describe(preset));
}

TEST(Preset, RepeatedKeyKeepsTheLaterBlock)
{
    // The count of 3 is the number of records in the stream, not of distinct keys. The third
    // record finds "k" again and replaces "first", which leaves two entries, with j ahead of k by
    // key order.
    const Bytes bytes = concat({stringBytes("p"), le32(3), stringBytes("k"), stringBytes("first"),
                                stringBytes("j"), stringBytes("mid"), stringBytes("k"), stringBytes("last")});
    CAudioPreset preset;
    ASSERT_EQ(readFrom(preset, bytes), nullptr);
    EXPECT_EQ(preset.getEntryCount(), 2);
    EXPECT_EQ(describe(preset), (std::vector<std::string>{"p", "j=mid", "k=last"}));
}

TEST(Preset, CopyClearAndFindOrAdd)
{
    CAudioPreset preset = makePreset("p", {{"a", "1"}});
    CAudioPreset copy;
    copy.assign(preset);
    // Changing the original after the copy was taken shows that the two share no block: the copy
    // still has a=1.
    preset.findOrAddEntry("a").assign("9", 1);
    // An entry that is only asked for exists from then on with an empty block, hence "z=" below,
    // whereas findEntry adds nothing for "y".
    preset.findOrAddEntry("z");
    EXPECT_EQ(describe(copy), (std::vector<std::string>{"p", "a=1"}));
    EXPECT_EQ(describe(preset), (std::vector<std::string>{"p", "a=9", "z="}));
    ASSERT_NE(preset.findEntry("z"), nullptr);
    EXPECT_EQ(preset.findEntry("y"), nullptr);
    // Clearing drops the entries but keeps the name.
    preset.clear();
    EXPECT_EQ(describe(preset), (std::vector<std::string>{"p"}));
}

TEST(Bank, FormAndReadIntoBanksOfOtherSizes)
{
    const CAudioPresetBank two = makeBank("B", {makePreset("one", {{"k", "1"}}), makePreset("two", {})});
    const Bytes bytes = streamBytes(two);
    EXPECT_EQ(bytes, concat({stringBytes("B"), le32(2), stringBytes("one"), le32(1), stringBytes("k"),
                             stringBytes("1"), stringBytes("two"), le32(0)}));

    // Starting from 5 presets the read has to shrink the bank, and from 0 it has to grow it. In
    // both cases the result must write the same bytes again, with no leftover presets at the end.
    for (const int32_t before : {5, 0})
    {
        SCOPED_TRACE(before);
        CAudioPresetBank bank;
        bank.setPresetCount(before);
        ASSERT_EQ(readFrom(bank, bytes), nullptr);
        EXPECT_EQ(bank.getPresetCount(), 2);
        EXPECT_EQ(describe(bank), describe(two));
        EXPECT_EQ(streamBytes(bank), bytes);
    }
}

TEST(Bank, PresetCountAddAndAssign)
{
    CAudioPresetBank bank = makeBank("B", {makePreset("a", {{"k", "1"}})});
    // Growing keeps the presets already there and appends unnamed, empty ones; shrinking to 1
    // below drops from the end, so "a" survives both.
    bank.setPresetCount(3);
    ASSERT_EQ(bank.getPresetCount(), 3);
    EXPECT_EQ(describe(*bank.getPreset(2)), (std::vector<std::string>{""}));
    bank.setPresetCount(1);
    EXPECT_EQ(describe(bank), (std::vector<std::vector<std::string>>{{"B"}, {"a", "k=1"}}));
    // A negative count is taken as zero, not as an error.
    bank.setPresetCount(-4);
    EXPECT_EQ(bank.getPresetCount(), 0);

    // A copy of the bank's own preset survives the array growing under it.
    bank.addPreset()->setName("x");
    for (int i = 0; i < 20; ++i)
        bank.addPresetCopy(*bank.getPreset(0));
    EXPECT_EQ(bank.getPresetCount(), 21);
    EXPECT_EQ(bank.getPreset(20)->getName(), "x");

    // Assigning takes over the presets but not the bank's name, unlike sortByName, which passes
    // the name on too.
    CAudioPresetBank other = makeBank("Other", {makePreset("p", {{"e", "v"}}), makePreset("q", {})});
    bank.assign(other);
    EXPECT_EQ(bank.getName(), "B");
    EXPECT_EQ(describe(bank), (std::vector<std::vector<std::string>>{{"B"}, {"p", "e=v"}, {"q"}}));
    // The presets are copies: each bank holds its own objects, so changing one bank leaves the
    // other alone.
    EXPECT_NE(bank.getPreset(0), other.getPreset(0));
    // Assigning a bank to itself must keep its presets. An implementation that emptied the
    // destination first would lose them here.
    bank.assign(bank);
    EXPECT_EQ(describe(bank), (std::vector<std::vector<std::string>>{{"B"}, {"p", "e=v"}, {"q"}}));
}

TEST(Bank, ComparePresetNamesIgnoresCase)
{
    // The "A" and "_" case pins down how case is folded: as lower case, 0x61 sorts after 0x5F and
    // gives 1, while folding to upper case would give -1. A name that is the beginning of another
    // sorts first.
    const struct
    {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"Fast", "fAST", 0}, {"fast", "Fast Pump", -1}, {"Slow", "fast", 1}, {"", "a", -1}, {"Z", "a", 1},
        {"A", "_", 1},  // "_" lies between the upper- and lower-case letters
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const int r = CAudioPresetBank::comparePresetNames(makePreset(c.a, {}), makePreset(c.b, {}));
        // Reduces the result to -1, 0 or 1, since a comparison promises only its sign and not its
        // size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(Bank, SortByNameFillsTheDestinationAndLeavesTheSource)
{
    const CAudioPresetBank source = makeBank(
        "Bank", {makePreset("Slow", {{"k", "s"}}), makePreset("fast pump", {}), makePreset("Fast", {{"k", "f"}}),
                 makePreset("default", {})});
    const auto before = describe(source);
    // Kept to show that the source still holds the very same preset object afterwards, not merely
    // an equal one.
    const CAudioPreset* first = source.getPreset(0);

    // The destination has a name and a preset of its own, both of which have to be gone after the
    // sort.
    CAudioPresetBank sorted = makeBank("Old", {makePreset("gone", {})});
    source.sortByName(sorted);
    EXPECT_EQ(describe(sorted),
              (std::vector<std::vector<std::string>>{{"Bank"}, {"default"}, {"Fast", "k=f"}, {"fast pump"},
                                                     {"Slow", "k=s"}}));
    EXPECT_EQ(describe(source), before);
    EXPECT_EQ(source.getPreset(0), first);

    // Source and destination are the same bank here, so the sort must not clear the destination
    // before it has taken the presets from it.
    CAudioPresetBank self = source;
    self.sortByName(self);
    EXPECT_EQ(describe(self), describe(sorted));
}

// Every prefix of a good stream fails, and the preset or bank keeps what it held.
TEST(Bank, FailedReadChangesNothing)
{
    const CAudioPresetBank good = makeBank("New", {makePreset("n1", {{"a", "1"}, {"b", "22"}}), makePreset("n2", {})});
    const Bytes bankBytes = streamBytes(good);
    const Bytes presetBytes = streamBytes(*good.getPreset(0));
    const CAudioPresetBank held = makeBank("Held", {makePreset("h", {{"x", "y"}})});

    // Starts with the empty stream and stops one byte short of the full form. Many of these cuts
    // come after the first preset has been read completely, so a reader that filled the bank in
    // place would fail here.
    for (size_t n = 0; n < bankBytes.size(); ++n)
    {
        SCOPED_TRACE(n);
        CAudioPresetBank bank = held;
        CError* error = readFrom(bank, Bytes(bankBytes.begin(), bankBytes.begin() + n));
        EXPECT_NE(error, nullptr);
        // The error belongs to the caller, so each round releases its own.
        CError::release(error);
        EXPECT_EQ(describe(bank), describe(held));
    }
    for (size_t n = 0; n < presetBytes.size(); ++n)
    {
        SCOPED_TRACE(n);
        CAudioPreset preset = *held.getPreset(0);
        CError* error = readFrom(preset, Bytes(presetBytes.begin(), presetBytes.begin() + n));
        EXPECT_NE(error, nullptr);
        CError::release(error);
        EXPECT_EQ(describe(preset), describe(*held.getPreset(0)));
    }
}

TEST(Bank, CountsAreCheckedBeforeAnythingIsSized)
{
    // An item takes at least 8 bytes, two 32-bit words, which is what a count is measured against:
    // 2 entries need 16 but 9 are left (5 for "k", 4 for the empty block), and 1000 presets need
    // 8000 but 7992 are left. The cap is tested first, since the oversized counts with no data
    // behind them are reported as too large. The last two cases supply enough bytes, so only the
    // cap can refuse them.
    const struct
    {
        const char* what;
        Bytes bytes;
        bool bank;
        const char* text;
    } cases[] = {
        {"entries beyond the end", concat({stringBytes("p"), le32(2), stringBytes("k"), le32(0)}), false,
         "Entry count 2 exceeds what the 9 bytes left in the stream can hold."},
        {"presets beyond the end", concat({stringBytes("b"), le32(1000), Bytes(7992, 0)}), true,
         "Preset count 1000 exceeds what the 7992 bytes left in the stream can hold."},
        {"entry count no i32", concat({stringBytes("p"), le32(0x80000000u)}), false,
         "Entry count 2147483648 too large (at most 16384)."},
        {"preset count no i32", concat({stringBytes("b"), le32(0xFFFFFFFFu)}), true,
         "Preset count 4294967295 too large (at most 4096)."},
        // Counts the bytes would bear out, past what any plug-in holds: a few megabytes of empty items.
        {"entries past the cap", concat({stringBytes("p"), le32(16385), Bytes(16385 * 8, 0)}), false,
         "Entry count 16385 too large (at most 16384)."},
        {"presets past the cap", concat({stringBytes("b"), le32(4097), Bytes(4097 * 8, 0)}), true,
         "Preset count 4097 too large (at most 4096)."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CAudioPreset preset;
        CAudioPresetBank bank;
        EXPECT_EQ(message(c.bank ? readFrom(bank, c.bytes) : readFrom(preset, c.bytes)), c.text);
    }

    // A stream that cannot tell what is left: a huge count fails when the data ends, having sized nothing.
    streamtest::OpaqueInput opaque(concat({stringBytes("b"), le32(4096), stringBytes("p"), le32(0)}));
    // The count of 4096 is just within the cap, so the count check lets it pass. One preset is
    // then read completely before the data ends, and it must not show up in the bank.
    CAudioPresetBank bank;
    EXPECT_EQ(message(bank.read(opaque)), "Out of data.");
    EXPECT_EQ(bank.getPresetCount(), 0);
}

TEST(Bank, LoadFileFromResourcesAndFiles)
{
    const CAudioPresetBank bank = makeBank("Bank", {makePreset("a", {{"k", "v"}}), makePreset("b", {})});
    const CAudioPreset preset = makePreset("p", {{"k", "v"}});
    ulm_test::TempFolder folder;
    const std::string cbf = folder / "bank.cbf";
    {
        const Bytes bytes = container(streamBytes(bank), ulm::kBankContainerId);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before loadFile opens it.
        std::ofstream(cbf, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   std::streamsize(bytes.size()));
    }
    MapResources resources;
    // The map answers the bare names used below. The content of "trailing.cpf" has three bytes
    // left over after the preset, which the loader accepts.
    resources.blobs = {{"p.cpf", container(streamBytes(preset), ulm::kPresetContainerId)},
                       {"b.cbf", container(streamBytes(bank), ulm::kBankContainerId)},
                       {"trailing.cpf", concat({container(concat({streamBytes(preset), Bytes{1, 2, 3}}),
                                                          ulm::kPresetContainerId)})}};

    CAudioPresetBank loaded;
    ASSERT_EQ(loaded.loadFile(cbf.c_str()), nullptr);
    EXPECT_EQ(describe(loaded), describe(bank));
    CAudioPresetBank embedded;
    ASSERT_EQ(embedded.loadFile("b.cbf"), nullptr);
    EXPECT_EQ(describe(embedded), describe(bank));
    for (const char* name : {"p.cpf", "trailing.cpf"})
    {
        SCOPED_TRACE(name);
        CAudioPreset p;
        ASSERT_EQ(p.loadFile(name), nullptr);
        EXPECT_EQ(describe(p), describe(preset));
    }

    // Failures: each leaves the preset as it was.
    const CAudioPreset held = makePreset("held", {{"x", "y"}});
    // A bank container loaded as a preset is refused by its id, from disk and from the resources
    // alike. The last two cases differ in where the name is looked up: a bare one among the
    // resources, one with a folder on disk.
    const struct
    {
        std::string name;
        const char* text;
    } failures[] = {
        {cbf, "Invalid ID encountered"},
        {"b.cbf", "Invalid ID encountered"},
        {"missing.cpf", "Resource 'missing.cpf' not found."},
        {folder / "missing.cpf", "missing.cpf"},
    };
    for (const auto& f : failures)
    {
        SCOPED_TRACE(f.name);
        CAudioPreset p = held;
        const std::string text = message(p.loadFile(f.name.c_str()));
        // Only part of the text is compared, because the message may also carry the path of the
        // temporary folder, which differs between runs.
        EXPECT_NE(text.find(f.text), std::string::npos) << text;
        EXPECT_EQ(describe(p), describe(held));
    }
}

// A preset or bank form that its reader would refuse is never written: past the caps of presets, entries or a
// stream string's bytes the write fails naming the cap; at the caps the form reads back. (Each was written and
// then refused when read: a bank or preset file exported and then refused on import, a user's backup useless.)
TEST(Bank, WritesOnlyWhatItsReaderTakes)
{
    // One ASCII letter is one UTF-8 byte, so the number passed is exactly the size that the cap is
    // measured against.
    const auto text = [](uint32_t bytes) { return CString(std::string(bytes, 'n').c_str()); };
    // Reuses the first preset once there is one, so that repeated calls add their entries to the
    // same preset instead of making a new one each time.
    const auto onePreset = [](CAudioPresetBank& bank) { return bank.presets().isEmpty() ? bank.addPreset() : bank.getPreset(0); };
    const char* const longText = "A text of 61441 UTF-8 bytes is longer than the 61440 a stream string may hold.";
    // Each make builds a bank at its cap plus more: with 1 the write must fail, with 0 it must
    // succeed and read back. This checks the limit from both sides.
    const struct
    {
        const char* what;
        std::function<void(CAudioPresetBank&, uint32_t more)> make;
        const char* cap;
    } cases[] = {
        {"presets", [](CAudioPresetBank& bank, uint32_t more) { bank.setPresetCount(int32_t(4096 + more)); },
         "A bank of 4097 presets cannot be stored (at most 4096)."},
        {"entries",
         [&](CAudioPresetBank& bank, uint32_t more) {
             // The keys have to differ, because a repeated key would find its old entry and the
             // count would stay below the cap.
             for (uint32_t e = 0; e < 16384 + more; ++e)
                 onePreset(bank)->findOrAddEntry(CString(("k" + std::to_string(e)).c_str()));
         },
         "A preset of 16385 entries cannot be stored (at most 16384)."},
        {"the bank's name", [&](CAudioPresetBank& bank, uint32_t more) { bank.setName(text(61440 + more)); }, longText},
        {"a preset's name",
         [&](CAudioPresetBank& bank, uint32_t more) { onePreset(bank)->setName(text(61440 + more)); }, longText},
        {"a key", [&](CAudioPresetBank& bank, uint32_t more) { onePreset(bank)->findOrAddEntry(text(61440 + more)); },
         longText},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CAudioPresetBank over;
        c.make(over, 1);
        ulm::CWriteSeqBuffer buffer;
        EXPECT_EQ(message(over.write(buffer)), c.cap);

        CAudioPresetBank at;
        c.make(at, 0);
        CAudioPresetBank read;
        ASSERT_EQ(message(readFrom(read, streamBytes(at))), "");
        // Compared inside EXPECT_TRUE, so that a mismatch does not print texts of up to 61440
        // bytes.
        EXPECT_TRUE(describe(read) == describe(at));
    }
}

// A name or key read with stray bytes (each one U+FFFD, three bytes once decoded) is cut where it is read, at a
// whole character, to what its reader takes, so that what is read is written again and reads back. (A bank file
// with a 25,000-byte name imported, and its export was then refused on import: the name had grown to 75,000.)
TEST(Bank, TextsReadWithStrayBytesAreWrittenAgain)
{
    const Bytes stray(25000, 0xFF);
    const Bytes broken(25000, 0xC2); // each a sequence broken off by the next
    // In order: the bank's name, one preset, its name, one entry, its key and a block of one byte.
    // Each of the three texts is 25,000 bytes in the stream and would decode to 75,000, past the
    // 61440 a stream string may hold.
    const Bytes bytes = concat({le32(uint32_t(stray.size())), stray, le32(1), le32(uint32_t(stray.size())), stray,
                                le32(1), le32(uint32_t(broken.size())), broken, le32(1), Bytes{'v'}});
    CAudioPresetBank bank;
    ASSERT_EQ(message(readFrom(bank, bytes)), "");
    ASSERT_EQ(bank.getPresetCount(), 1);
    const CAudioPreset& preset = *bank.getPreset(0);
    ASSERT_EQ(preset.getEntryCount(), 1);
    const CString* texts[] = {&bank.getName(), &preset.getName(), &preset.entries().begin()->key};
    for (const CString* text : texts)
    {
        // 61440 bytes at three per character are exactly 20480 characters, so the cut falls
        // between characters, and the last one is a whole U+FFFD.
        EXPECT_EQ(text->utf8Size(), 61440u);
        EXPECT_EQ(text->length(), 20480);
        EXPECT_EQ(text->at(text->length() - 1), 0xFFFDu);
    }
    CAudioPresetBank again;
    ASSERT_EQ(message(readFrom(again, streamBytes(bank))), "");
    EXPECT_TRUE(describe(again) == describe(bank));
}

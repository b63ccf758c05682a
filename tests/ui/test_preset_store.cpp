// The user-bank store: its form read from bytes (whole, empty, broken off, lying about its count, past its cap),
// written and read back, loaded from and saved to an application-data scope, the display names of stored
// presets, and writers that share the store: a change applied to what another writer left, in one process
// through two scopes and in two processes (the store_writer helper).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/SafeWrite.h"
#include "UI/CPresetStore.h"
#include "core/test_file_util.h"
#include "core/test_support.h"
#include "costliest_store.h"
#include "support/full_disk.h"

using ulm::CAudioPresetBank;
using ulm::CByteBuffer;
using ulm::CError;
using ulm::CPresetBankList;
using ulm::CPresetStore;
using ulm::CString;

namespace {

using Names = std::vector<std::string>;

// A bank of presets with the given names (one entry each).
void addBank(CPresetBankList& banks, const char* name, const Names& presets)
{
    CAudioPresetBank* bank = banks.addNew();
    bank->setName(CString(name));
    for (const std::string& p : presets)
    {
        ulm::CAudioPreset* preset = bank->addPreset();
        preset->setName(CString(p.c_str()));
        preset->findOrAddEntry(CString("gain")).assign("\1\2\3", 3);
    }
}

CByteBuffer storeBytes(const CPresetBankList& banks)
{
    ulm::CWriteSeqBuffer buffer;
    CError* e = CPresetStore::write(buffer, banks);
    EXPECT_EQ(e, nullptr);
    CError::release(e);
    CByteBuffer bytes;
    buffer.getContents(bytes);
    return bytes;
}

// "bank: preset preset | bank: ..." of a list.
std::string describeBanks(const CPresetBankList& banks)
{
    std::string out;
    for (const CAudioPresetBank* bank : banks)
    {
        out += (out.empty() ? "" : " | ") + ulm_test::text8(bank->getName()) + ":";
        for (const ulm::CAudioPreset* p : bank->presets())
            out += " " + ulm_test::text8(p->getName()) + "/" + std::to_string(p->getEntryCount());
    }
    return out;
}

TEST(PresetStore, ReadsWhatItWritesAndStopsAtDamage)
{
    CPresetBankList two;
    addBank(two, "Drums", {"TEST:Kick", "Snare"});
    addBank(two, "Keys", {"a:b:c"});
    const CByteBuffer whole = storeBytes(two);
    CPresetBankList none;
    const CByteBuffer empty = storeBytes(none);
    ASSERT_EQ(empty.size(), 4u);
    CByteBuffer huge;
    huge.assign("\xFF\xFF\xFF\xFF\0\0\0\0", 8);
    CByteBuffer trailing = whole;
    trailing.append("junk", 4);

    struct SCase
    {
        const char* what;
        CByteBuffer bytes;
        bool fails;
        std::string banks;
    };
    const SCase cases[] = {
        {"zero banks", empty, false, ""},
        {"two banks", whole, false, "Drums: TEST:Kick/1 Snare/1 | Keys: a:b:c/1"},
        {"second bank broken off", CByteBuffer(whole.data(), whole.size() - 5), true, "Drums: TEST:Kick/1 Snare/1"},
        {"first bank broken off", CByteBuffer(whole.data(), 12), true, ""},
        {"no count", CByteBuffer(), true, ""},
        {"count beyond the bytes", huge, true, ""},
        {"bytes after the last bank", trailing, true, "Drums: TEST:Kick/1 Snare/1 | Keys: a:b:c/1"},
    };
    for (const SCase& c : cases)
    {
        CPresetBankList banks;
        addBank(banks, "held", {"x"});
        ulm::CMemoryReader in(c.bytes);
        CError* e = CPresetStore::read(in, banks);
        EXPECT_EQ(e != nullptr, c.fails) << c.what;
        CError::release(e);
        EXPECT_EQ(describeBanks(banks), c.banks) << c.what;
        // A count the bytes cannot hold reserves nothing beyond the array's own slots.
        EXPECT_LE(banks.capacity(), 8u) << c.what;
    }
}

TEST(PresetStore, CountErrorNamesTheBytesLeft)
{
    CByteBuffer huge;
    huge.assign("\xFF\xFF\xFF\xFF\0\0\0\0", 8);
    ulm::CMemoryReader in(huge);
    CPresetBankList banks;
    CError* e = CPresetStore::read(in, banks);
    const std::string text = ulm_test::text8(CError::getText(e));
    CError::release(e);
    EXPECT_NE(text.find("Bank count 4294967295 exceeds what the 4 bytes left"), std::string::npos) << text;
}

TEST(PresetStore, DisplayNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"TEST:Wide", "Wide"}, {"Wide", "Wide"}, {"TEST:a:b", "a:b"}, {":x", "x"}, {"x:", ""}, {"", ""},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(ulm_test::text8(ulm::presetDisplayName(CString(name))), shown) << name;
}

class PresetStoreScope : public ::testing::Test
{
protected:
    PresetStoreScope()
    {
        ulm::CSystem::setPreferencesRoots(CString((folder.path() + "/prefs/").c_str()),
                                          CString((folder.path() + "/shared/").c_str()));
        ulm::CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Store Test"));
    }
    ~PresetStoreScope() override
    {
        ulm::CAppData::destroyScopes();
        ulm::CSystem::setPreferencesRoots(CString(), CString());
    }
    ulm_test::TempFolder folder;
};

struct Writes : ulm::CAppDataListener<Writes>
{
    void onUpdate(const ulm::SUpdateInfo* info) override { senders.push_back(info ? info->sender : nullptr); }
    std::vector<const void*> senders;
};

TEST_F(PresetStoreScope, SavesLoadsAndKeepsBanksWithoutBytes)
{
    ulm::CAppData* scope = CPresetStore::scope(true);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(CPresetStore::scope(false), ulm::CAppData::getLocal());
    Writes writes;
    writes.attach(scope, CString("banks"));

    CPresetBankList banks;
    addBank(banks, "held", {"x"});
    bool loaded = true;
    // A missing item (and a store without a name) leaves the banks as they were.
    for (const char* name : {"banks", ""})
    {
        CError* e = CPresetStore::load(scope, CString(name), banks, true, &loaded);
        EXPECT_EQ(e, nullptr);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(describeBanks(banks), "held: x/1");
    }
    // So does an item with no bytes.
    ASSERT_EQ(scope->writeItem(CString("banks"), CByteBuffer(), nullptr, ulm::kPresetStoreContainerId), nullptr);
    EXPECT_EQ(CPresetStore::load(scope, CString("banks"), banks, true, &loaded), nullptr);
    EXPECT_FALSE(loaded);

    CPresetBankList saved;
    addBank(saved, "A", {"TEST:one"});
    addBank(saved, "B", {});
    const int sender = 0;
    writes.senders.clear();
    ASSERT_EQ(CPresetStore::save(scope, CString("banks"), saved, &sender), nullptr);
    EXPECT_EQ(writes.senders, std::vector<const void*>{&sender});
    EXPECT_EQ(CPresetStore::load(scope, CString("banks"), banks, true, &loaded), nullptr);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(describeBanks(banks), "A: TEST:one/1 | B:");
    // The other scope holds no such item.
    CPresetBankList local;
    EXPECT_EQ(CPresetStore::load(CPresetStore::scope(false), CString("banks"), local, true), nullptr);
    EXPECT_TRUE(local.isEmpty());
    writes.detach();
}

TEST_F(PresetStoreScope, DamagedItemKeepsTheWholeBanksAndSays)
{
    ulm::CAppData* scope = CPresetStore::scope(false);
    CPresetBankList three;
    addBank(three, "A", {"a"});
    addBank(three, "B", {"b1", "b2"});
    addBank(three, "C", {"c"});
    const CByteBuffer whole = storeBytes(three);
    CPresetBankList last;
    addBank(last, "C", {"c"});
    // The second bank's last preset breaks off in its block.
    const CByteBuffer cut(whole.data(), whole.size() - (storeBytes(last).size() - 4) - 2);
    ASSERT_EQ(scope->writeItem(CString("banks"), cut, nullptr, ulm::kPresetStoreContainerId), nullptr);
    CPresetBankList banks;
    bool loaded = false;
    CError* e = CPresetStore::load(scope, CString("banks"), banks, true, &loaded);
    ASSERT_NE(e, nullptr);
    const std::string text = ulm_test::text8(CError::getText(e));
    CError::release(e);
    EXPECT_NE(text.find("Bank 2 of 3 in the store is damaged."), std::string::npos) << text;
    EXPECT_TRUE(loaded);
    EXPECT_EQ(describeBanks(banks), "A: a/1");

    // Saving without a scope says so and writes nothing.
    e = CPresetStore::save(nullptr, CString("banks"), banks, nullptr);
    EXPECT_NE(e, nullptr);
    CError::release(e);
}

} // namespace

namespace {

// Banks from "A:a,b|B:|C:c" (a bank per "|", its presets after the ':').
CPresetBankList banksOf(const std::string& text)
{
    CPresetBankList banks;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('|', start);
        if (end == std::string::npos) end = text.size();
        const std::string one = text.substr(start, end - start);
        const size_t colon = one.find(':');
        Names presets;
        for (size_t p = colon + 1; p < one.size();)
        {
            size_t comma = one.find(',', p);
            if (comma == std::string::npos) comma = one.size();
            presets.push_back(one.substr(p, comma - p));
            p = comma + 1;
        }
        addBank(banks, one.substr(0, colon).c_str(), presets);
        start = end + 1;
    }
    return banks;
}

// The million empty banks of a 7.8 KB store file.
std::string millionBankStoreFile()
{
    std::string content(4 + 8 * 1000000u, '\0');
    const uint32_t n = 1000000;
    for (int i = 0; i < 4; ++i) content[size_t(i)] = char(n >> (8 * i));
    ulm::CWriteSeqBuffer file;
    CError* e = file.writeCompressedData(CByteBuffer(content.data(), uint32_t(content.size())),
                                         ulm::kPresetStoreContainerId);
    EXPECT_EQ(e, nullptr);
    CError::release(e);
    CByteBuffer bytes;
    file.getContents(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// One writer's change (base to mine) applied to the store another writer left (theirs).
TEST(PresetStore, RebaseAppliesTheOneChangeWhereItNowSits)
{
    struct Case
    {
        const char* what;
        const char* base;
        const char* mine;
        const char* theirs;
        const char* merged; // null: refused
    };
    const Case cases[] = {
        {"added last", "A:a", "A:a|M:", "A:a|T:", "A:a|T:|M:"},
        {"inserted first", "A:a|B:", "M:|A:a|B:", "A:a|B:|T:", "M:|A:a|B:|T:"},
        {"inserted after a bank", "A:|B:", "A:|M:|B:", "T:|A:|B:", "T:|A:|M:|B:"},
        {"deleted", "A:a|B:b", "B:b", "T:|A:a|B:b", "T:|B:b"},
        {"deleted there too", "A:a|B:b", "B:b", "B:b", nullptr},
        {"deleted, changed there", "A:a|B:b", "B:b", "A:a,x|B:b", nullptr},
        {"renamed", "A:a|B:b", "A:a|R:b", "A:a|B:b|T:", "A:a|R:b|T:"},
        {"renamed, presets added there", "A:a", "R:a", "A:a,t", "R:a,t"},
        {"preset added on both sides", "A:a", "A:a,m", "A:a,t", "A:a,t,m"},
        {"preset renamed, gone there", "A:a,b", "A:a,B", "A:a", nullptr},
        {"bank renamed, gone there", "A:a|B:", "X:a|B:", "B:", nullptr},
        {"sorted, preset added there", "A:b,a", "A:a,b", "A:b,a,c", "A:a,b,c"},
        {"one of two same-named banks", "Bank:|Bank:", "Bank:|Bank:m", "Bank:t|Bank:", "Bank:t|Bank:m"},
        {"changed there, moved among same-named", "X:|Bank:", "X:|Bank:m", "Bank:t|Y:|Bank:u", nullptr},
        {"changed there, a bank of its name put in its place", "New:a", "New:a,b", "New:|New:c", nullptr},
        {"changed there, the only one of its name", "X:|Bank:", "X:|Bank:m", "Bank:t|Y:", "Bank:m,t|Y:"},
        {"nothing changed", "A:a", "A:a", "B:", "B:"},
    };
    for (const Case& c : cases)
    {
        const CPresetBankList base = banksOf(c.base);
        const CPresetBankList mine = banksOf(c.mine);
        CPresetBankList theirs = banksOf(c.theirs);
        const std::string before = describeBanks(theirs);
        const bool applied = CPresetStore::rebase(base, mine, theirs);
        EXPECT_EQ(applied, c.merged != nullptr) << c.what;
        EXPECT_EQ(describeBanks(theirs), c.merged ? describeBanks(banksOf(c.merged)) : before) << c.what;
    }
}

// A bank of a list that was replaced (read again, rebased) found where it now sits, or nowhere.
TEST(PresetStore, FollowFindsABankWhereItNowSitsOrNowhere)
{
    struct Case
    {
        const char* what;
        const char* before;
        const char* after;
        int32_t index;
        int32_t expected; // -1: gone
    };
    const Case cases[] = {
        {"before the change", "A:a|B:b", "A:a|N:|B:b", 0, 0},
        {"after an insertion", "A:a|B:b", "N:|A:a|B:b", 1, 2},
        {"after a removal", "A:a|B:b|C:c", "B:b|C:c", 2, 1},
        {"renamed there", "A:a|B:b", "A:a|R:b", 1, 1},
        {"its presets changed there", "A:a|B:b", "A:a|B:b,x", 1, 1},
        {"renamed among new banks", "A:a|B:b", "N:|R:b|M:", 1, 1},
        {"removed, another in its place", "A:a|B:b", "A:a|C:c", 1, -1},
        {"removed", "A:a|B:b", "A:a", 1, -1},
        {"its content now on a bank that kept its name", "A:a|B:b1,b2|C:", "A:|B2:x", 2, -1},
        {"one of two of its name, neither equal", "B:b|B:c", "B:x|B:y", 0, -1},
        {"out of range", "A:a", "A:a", 1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPresetStore::follow(banksOf(c.before), banksOf(c.after), c.index), c.expected) << c.what;
}

TEST(PresetStore, AStoreHoldsAtMostItsCapOfBanks)
{
    for (uint32_t n : {CPresetStore::kMaxBanks, CPresetStore::kMaxBanks + 1})
    {
        CByteBuffer bytes;
        bytes.setSize(4 + n * CPresetStore::kMinBankBytes);
        std::fill(bytes.data(), bytes.data() + bytes.size(), uint8_t(0));
        for (int i = 0; i < 4; ++i) bytes.data()[i] = uint8_t(n >> (8 * i));
        ulm::CMemoryReader in(bytes);
        CPresetBankList banks;
        CError* e = CPresetStore::read(in, banks);
        const std::string text = ulm_test::text8(CError::getText(e));
        CError::release(e);
        if (n == CPresetStore::kMaxBanks)
        {
            EXPECT_TRUE(text.empty()) << text;
            EXPECT_EQ(uint32_t(banks.count()), n);
            // One more is refused when written: no reader would take it.
            banks.addNew();
            ulm::CWriteSeqBuffer out;
            e = CPresetStore::write(out, banks);
            EXPECT_NE(e, nullptr);
            CError::release(e);
        }
        else
        {
            EXPECT_NE(text.find("1025 banks, more than the 1024"), std::string::npos) << text;
            EXPECT_TRUE(banks.isEmpty());
        }
    }
}

// A store file of a million empty banks announces more than a store may hold: refused from its first bytes,
// nothing built, and never replaced by a writer.
TEST_F(PresetStoreScope, AMillionBankStoreIsOverTheCapAndNeverReplaced)
{
    ulm::CAppData* scope = CPresetStore::scope(false);
    ASSERT_EQ(scope->writeSharedString(CString("made"), CString("x"), nullptr), nullptr);
    const std::string item = ulm_test::text8(scope->getPrimaryFolder()) + "banks";
    const std::string hostile = millionBankStoreFile();
    EXPECT_LT(hostile.size(), 10000u);
    std::ofstream(item, std::ios::binary) << hostile;

    CPresetBankList banks;
    addBank(banks, "held", {});
    bool loaded = false;
    CError* e = CPresetStore::load(scope, CString("banks"), banks, true, &loaded);
    std::string text = ulm_test::text8(CError::getText(e));
    CError::release(e);
    EXPECT_NE(text.find("1000000 banks, more than the 1024"), std::string::npos) << text;
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(banks.isEmpty());

    addBank(banks, "new", {});
    CPresetStore::SWriter writer;
    e = CPresetStore::commit(scope, CString("banks"), banks, writer, nullptr);
    text = ulm_test::text8(CError::getText(e));
    CError::release(e);
    EXPECT_NE(text.find("1000000 banks, more than the 1024"), std::string::npos) << text;
    EXPECT_TRUE(writer.refused);
    EXPECT_TRUE(writer.overCap);
    EXPECT_EQ(fileText(item), hostile);
    EXPECT_FALSE(std::filesystem::exists(item + ".damaged"));
}

// Two application-data objects on one folder, as two processes have: each writer's banks stay.
TEST_F(PresetStoreScope, TwoScopesOnOneFolderKeepEachWritersBanks)
{
    ulm::CAppData* mineScope = CPresetStore::scope(false);
    ulm::CAppDataLocal theirScope(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Store Test"));
    const CString name("banks");
    CPresetBankList mine, theirs;
    CPresetStore::SWriter me, them;
    auto commit = [&](ulm::CAppData* scope, CPresetBankList& banks, CPresetStore::SWriter& writer) {
        CError* e = CPresetStore::commit(scope, name, banks, writer, nullptr);
        const bool ok = e == nullptr;
        CError::release(e);
        return ok;
    };
    auto onDisk = [&] {
        CPresetBankList banks;
        CError* e = CPresetStore::load(&theirScope, name, banks, true);
        EXPECT_EQ(e, nullptr);
        CError::release(e);
        return describeBanks(banks);
    };

    addBank(mine, "Mine-1", {});
    ASSERT_TRUE(commit(mineScope, mine, me));
    EXPECT_EQ(CPresetStore::load(&theirScope, name, theirs, true), nullptr);
    them.base = me.base;
    addBank(theirs, "Theirs", {"t"});
    ASSERT_TRUE(commit(&theirScope, theirs, them));
    addBank(mine, "Mine-2", {});
    ASSERT_TRUE(commit(mineScope, mine, me));
    EXPECT_TRUE(me.rebased);
    EXPECT_EQ(onDisk(), "Mine-1: | Theirs: t/1 | Mine-2:");
    EXPECT_EQ(describeBanks(mine), onDisk());

    // Deleted there, renamed here: refused, the store as the other writer left it.
    theirs.removeAt(0);
    ASSERT_TRUE(commit(&theirScope, theirs, them));
    mine[0]->setName(CString("Renamed"));
    EXPECT_FALSE(commit(mineScope, mine, me));
    EXPECT_TRUE(me.refused);
    EXPECT_EQ(onDisk(), "Theirs: t/1 | Mine-2:");
}

// Two processes saving in turns, each from its own copy: every bank of both stays, in each one's order.
TEST_F(PresetStoreScope, TwoProcessesSavingInterleavedKeepEveryBank)
{
    constexpr int kEach = 40;
    std::vector<pid_t> children;
    for (const char* prefix : {"first", "second"})
    {
        const std::string root = folder.path();
        const std::string count = std::to_string(kEach);
        const char* argv[] = {ULM_TEST_STORE_WRITER, root.c_str(), "banks", prefix, count.c_str(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, ULM_TEST_STORE_WRITER, nullptr, nullptr, const_cast<char* const*>(argv), environ),
                  0);
        children.push_back(pid);
    }
    for (pid_t pid : children)
    {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    CPresetBankList banks;
    EXPECT_EQ(CPresetStore::load(CPresetStore::scope(false), CString("banks"), banks, true), nullptr);
    std::map<std::string, int> next;
    for (const CAudioPresetBank* bank : banks)
    {
        const std::string bankName = ulm_test::text8(bank->getName());
        const size_t dash = bankName.find('-');
        ASSERT_NE(dash, std::string::npos) << bankName;
        const std::string who = bankName.substr(0, dash);
        EXPECT_EQ(bankName, who + "-" + std::to_string(next[who]++));
    }
    EXPECT_EQ(next["first"], kEach);
    EXPECT_EQ(next["second"], kEach);
    EXPECT_EQ(banks.count(), 2 * kEach);
}

// A store that is no file (here a link to /dev/null) is reported by loads, which leave the banks shown, and
// refused by saves, which leave it as it is. (Saves used to go into /dev/null with a success, and loads found no
// banks and said nothing.)
TEST_F(PresetStoreScope, AStoreThatIsNoFileIsReportedAndNeverReplaced)
{
    ulm::CAppData* scope = CPresetStore::scope(false);
    ASSERT_EQ(scope->writeSharedString(CString("made"), CString("x"), nullptr), nullptr);
    const std::string item = ulm_test::text8(scope->getPrimaryFolder()) + "banks";
    std::filesystem::create_symlink("/dev/null", item);
    const std::string says = "'" + item + "' is a character device, not a file; it is neither read nor replaced.";

    CPresetBankList banks = banksOf("Shown:a");
    bool loaded = true;
    CError* e = CPresetStore::load(scope, CString("banks"), banks, true, &loaded);
    std::string text = ulm_test::text8(CError::getText(e));
    CError::release(e);
    EXPECT_NE(text.find(says), std::string::npos) << text;
    EXPECT_FALSE(loaded);
    EXPECT_EQ(describeBanks(banks), "Shown: a/1");

    CPresetStore::SWriter writer;
    e = CPresetStore::commit(scope, CString("banks"), banks, writer, nullptr);
    text = ulm_test::text8(CError::getText(e));
    CError::release(e);
    EXPECT_NE(text.find(says), std::string::npos) << text;
    EXPECT_EQ(std::filesystem::read_symlink(item), std::filesystem::path("/dev/null"));
    EXPECT_FALSE(std::filesystem::exists(item + ".damaged"));
}

namespace {

// Store content written byte by byte: a bank count, then banks.
struct RawStore
{
    explicit RawStore(uint32_t banks) { u32(banks); }
    RawStore& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
        return *this;
    }
    RawStore& text(const std::string& s)
    {
        u32(uint32_t(s.size()));
        bytes += s;
        return *this;
    }
    // A bank of presets, each with entries empty entries (all of one key, which a reader takes as one).
    RawStore& bank(uint32_t presets, uint32_t entries = 0)
    {
        u32(0).u32(presets);
        for (uint32_t p = 0; p < presets; ++p)
        {
            u32(0).u32(entries);
            for (uint32_t e = 0; e < entries; ++e) u32(0).u32(0);
        }
        return *this;
    }
    CByteBuffer buffer() const { return CByteBuffer(bytes.data(), uint32_t(bytes.size())); }
    std::string bytes;
};

// n banks of the most presets a bank may hold, and one of the rest.
RawStore presetsStore(uint32_t presets)
{
    const uint32_t full = presets / CAudioPresetBank::kMaxPresetCount;
    RawStore store(full + (presets % CAudioPresetBank::kMaxPresetCount ? 1 : 0));
    for (uint32_t b = 0; b < full; ++b) store.bank(CAudioPresetBank::kMaxPresetCount);
    if (presets % CAudioPresetBank::kMaxPresetCount) store.bank(presets % CAudioPresetBank::kMaxPresetCount);
    return store;
}

// One bank of presets of the most entries a preset may hold, and one of the rest.
RawStore entriesStore(uint32_t entries)
{
    const uint32_t full = entries / ulm::CAudioPreset::kMaxEntryCount;
    const uint32_t rest = entries % ulm::CAudioPreset::kMaxEntryCount;
    RawStore store(rest ? 2 : 1);
    store.bank(full, ulm::CAudioPreset::kMaxEntryCount);
    if (rest) store.bank(1, rest);
    return store;
}

} // namespace

// What a store builds is bounded by its caps on banks, presets and entries: at a cap it is whole; one past it
// is over the cap and nothing is built; one that breaks off is damaged and builds the whole banks before the
// fault as far as they stay within the caps.
TEST(PresetStore, ReadsBuildNoMoreThanTheCapsAllow)
{
    RawStore brokenPastTheCap = presetsStore(CPresetStore::kMaxPresets + 1);
    brokenPastTheCap.bytes[0] += 1; // one more bank announced than there is
    struct SCase
    {
        const char* what;
        CByteBuffer bytes;
        CPresetStore::EReadState state;
        int32_t banks;
        const char* message;
    };
    const SCase cases[] = {
        {"presets at the cap", presetsStore(CPresetStore::kMaxPresets).buffer(), CPresetStore::kStoreWhole, 4, ""},
        {"a preset past the cap", presetsStore(CPresetStore::kMaxPresets + 1).buffer(), CPresetStore::kStoreOverCap, 0,
         "16385 presets, more than the 16384"},
        {"banks of 4,096 empty presets", RawStore(5).bank(4096).bank(4096).bank(4096).bank(4096).bank(4096).buffer(),
         CPresetStore::kStoreOverCap, 0, "20480 presets, more than the 16384"},
        {"entries at the cap", entriesStore(CPresetStore::kMaxEntries).buffer(), CPresetStore::kStoreWhole, 1, ""},
        {"an entry past the cap", entriesStore(CPresetStore::kMaxEntries + 1).buffer(), CPresetStore::kStoreOverCap, 0,
         "196609 preset entries, more than the 196608"},
        {"past the cap and broken off", brokenPastTheCap.buffer(), CPresetStore::kStoreDamaged, 4,
         "Bank 6 of 6 in the store is damaged."},
    };
    for (const SCase& c : cases)
    {
        CPresetBankList banks;
        CPresetStore::EReadState state = CPresetStore::kStoreWhole;
        CError* e = CPresetStore::read(c.bytes, banks, &state);
        const std::string text = ulm_test::text8(CError::getText(e));
        CError::release(e);
        EXPECT_EQ(state, c.state) << c.what;
        EXPECT_EQ(banks.count(), c.banks) << c.what;
        if (*c.message == 0)
            EXPECT_TRUE(text.empty()) << c.what << ": " << text;
        else
            EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
    }
    // What no reader would take is never written.
    CPresetBankList tooMany;
    for (int b = 0; b < 5; ++b) tooMany.addNew()->setPresetCount(4096);
    ulm::CWriteSeqBuffer out;
    CError* e = CPresetStore::write(out, tooMany);
    EXPECT_NE(ulm_test::text8(CError::getText(e)).find("20480 presets, more than the 16384"), std::string::npos);
    CError::release(e);
    EXPECT_EQ(out.getSize(), 0u);
}

// A store that reads whole but holds more than this version's caps (an older version wrote it) is never
// replaced: the save is refused, names the cap, and the file stays as it was; it is not moved aside either.
TEST_F(PresetStoreScope, AStoreOverACapIsNeverReplaced)
{
    ulm::CAppData* scope = CPresetStore::scope(false);
    RawStore banks1025(CPresetStore::kMaxBanks + 1);
    for (uint32_t b = 0; b <= CPresetStore::kMaxBanks; ++b) banks1025.bank(1);
    CByteBuffer bytesPastCap;
    bytesPastCap.setSize(CPresetStore::kMaxContentBytes + 1);
    std::fill(bytesPastCap.data(), bytesPastCap.data() + bytesPastCap.size(), uint8_t(0));
    const std::pair<CByteBuffer, const char*> cases[] = {
        {banks1025.buffer(), "1025 banks, more than the 1024"},
        {presetsStore(CPresetStore::kMaxPresets + 1).buffer(), "16385 presets, more than the 16384"},
        {entriesStore(CPresetStore::kMaxEntries + 1).buffer(), "196609 preset entries, more than the 196608"},
        {bytesPastCap, "exceeds the limit of 12582912 bytes"},
    };
    ASSERT_EQ(scope->writeSharedString(CString("made"), CString("x"), nullptr), nullptr);
    const std::string item = ulm_test::text8(scope->getPrimaryFolder()) + "banks";
    ASSERT_EQ(item.front(), '/');
    for (const auto& [content, cap] : cases)
    {
        ASSERT_EQ(scope->writeItem(CString("banks"), content, nullptr, ulm::kPresetStoreContainerId), nullptr);
        const std::string file = fileText(item);
        CPresetBankList banks;
        CPresetStore::SWriter writer;
        bool loaded = false;
        CError* e = CPresetStore::load(scope, CString("banks"), banks, true, &loaded, &writer);
        std::string text = ulm_test::text8(CError::getText(e));
        CError::release(e);
        EXPECT_NE(text.find(cap), std::string::npos) << text;
        EXPECT_TRUE(banks.isEmpty()) << cap;

        addBank(banks, "Mine", {"m"});
        e = CPresetStore::commit(scope, CString("banks"), banks, writer, nullptr);
        text = ulm_test::text8(CError::getText(e));
        CError::release(e);
        EXPECT_NE(text.find(cap), std::string::npos) << text;
        EXPECT_NE(text.find("it is left as it is and the change was not saved"), std::string::npos) << text;
        EXPECT_TRUE(writer.refused && writer.overCap) << cap;
        EXPECT_TRUE(fileText(item) == file) << cap;
        EXPECT_FALSE(std::filesystem::exists(item + ".damaged")) << cap;
    }
}

// A store whose content breaks off is replaced by the next save, its file kept beside it first under a name of
// its own: "<name>.damaged", then "<name>.damaged.1", none overwritten.
TEST_F(PresetStoreScope, DamagedStoresAreKeptUnderNamesOfTheirOwn)
{
    ulm::CAppData* scope = CPresetStore::scope(false);
    ASSERT_EQ(scope->writeSharedString(CString("made"), CString("x"), nullptr), nullptr);
    const std::string item = ulm_test::text8(scope->getPrimaryFolder()) + "banks";
    ASSERT_EQ(item.front(), '/');
    std::vector<std::string> files;
    for (const char* kept : {".damaged", ".damaged.1"})
    {
        CPresetBankList two = banksOf(std::string("A:a|") + kept + ":b");
        const CByteBuffer whole = storeBytes(two);
        ASSERT_EQ(scope->writeItem(CString("banks"), CByteBuffer(whole.data(), whole.size() - 3), nullptr,
                                   ulm::kPresetStoreContainerId),
                  nullptr);
        files.push_back(fileText(item));
        ASSERT_FALSE(files.back().empty());
        CPresetBankList banks;
        CPresetStore::SWriter writer;
        CError* e = CPresetStore::load(scope, CString("banks"), banks, true, nullptr, &writer);
        EXPECT_NE(e, nullptr);
        CError::release(e);
        EXPECT_TRUE(writer.damaged);
        EXPECT_EQ(describeBanks(banks), "A: a/1");
        addBank(banks, "New", {});
        ASSERT_EQ(CPresetStore::commit(scope, CString("banks"), banks, writer, nullptr), nullptr);
        EXPECT_EQ(fileText(item + kept), files.back()) << kept;
        EXPECT_FALSE(writer.damaged);
        CPresetBankList again;
        ASSERT_EQ(CPresetStore::load(scope, CString("banks"), again, true), nullptr);
        EXPECT_EQ(describeBanks(again), "A: a/1 | New:");
    }
    EXPECT_EQ(fileText(item + ".damaged"), files[0]);
}

// Bytes after a store's last bank, or after its container in the file, are not dropped by the next save: the
// store loads as damaged (its banks shown where they read) and is kept aside before it is replaced, as any damaged
// store is. (Such a store loaded as whole and the next save dropped those bytes.)
TEST_F(PresetStoreScope, BytesAfterAStoreAreKeptBeforeASave)
{
    ulm::CAppData* scope = CPresetStore::scope(false);
    ASSERT_EQ(scope->writeSharedString(CString("made"), CString("x"), nullptr), nullptr);
    const std::string item = ulm_test::text8(scope->getPrimaryFolder()) + "banks";
    ASSERT_EQ(item.front(), '/');
    const CByteBuffer content = storeBytes(banksOf("A:a|B:b"));
    CByteBuffer trailing = content;
    trailing.append("more", 4);
    ulm::CWriteSeqBuffer file;
    ASSERT_EQ(file.writeCompressedData(content, ulm::kPresetStoreContainerId), nullptr);
    CByteBuffer container;
    file.getContents(container);
    container.append("junk after the container", 24);
    struct SCase
    {
        const char* what;
        std::function<void()> make;
        const char* says;
        const char* shown;
    };
    const SCase cases[] = {
        {"bytes after the last bank",
         [&] {
             ASSERT_EQ(scope->writeItem(CString("banks"), trailing, nullptr, ulm::kPresetStoreContainerId), nullptr);
         },
         "The store holds 4 bytes after its last bank", "A: a/1 | B: b/1"},
        {"bytes after the container",
         [&] {
             std::ofstream out(item, std::ios::binary | std::ios::trunc);
             out.write(reinterpret_cast<const char*>(container.data()), std::streamsize(container.size()));
         },
         "24 bytes follow the compressed data", ""},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(item + ".damaged");
        c.make();
        const std::string before = fileText(item);
        CPresetBankList banks;
        CPresetStore::SWriter writer;
        CError* e = CPresetStore::load(scope, CString("banks"), banks, true, nullptr, &writer);
        const std::string text = ulm_test::text8(CError::getText(e));
        CError::release(e);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(describeBanks(banks), c.shown);
        addBank(banks, "New", {});
        e = CPresetStore::commit(scope, CString("banks"), banks, writer, nullptr);
        EXPECT_EQ(e, nullptr) << ulm_test::text8(CError::getText(e));
        CError::release(e);
        EXPECT_EQ(fileText(item + ".damaged"), before);
        CPresetBankList again;
        ASSERT_EQ(CPresetStore::load(scope, CString("banks"), again, true), nullptr);
        EXPECT_EQ(describeBanks(again), std::string(c.shown) + (*c.shown ? " | New:" : "New:"));
    }
}

// A save that fails on a full disk leaves nothing unsaved behind: a later load in the same process (which reads
// the scope's cache) finds the banks last saved, or none when the first save failed, and a later writer takes
// no unsaved bytes as its base.
TEST_F(PresetStoreScope, AFailedSaveLeavesNothingUnsavedBehind)
{
    ulm::CAppData* scope = CPresetStore::scope(false);
    // Presets whose entries do not compress, so that the store file passes the limit below.
    CPresetBankList unsaved = banksOf("Unsaved B:b");
    std::string noise(64 * 1024, '\0');
    uint32_t seed = 99;
    for (char& c : noise)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    unsaved[0]->getPreset(0)->findOrAddEntry(CString("noise")).assign(noise.data(), uint32_t(noise.size()));
    for (const bool first : {true, false})
    {
        SCOPED_TRACE(first ? "the first save fails" : "a later save fails");
        std::filesystem::remove_all(folder.path() + "/prefs");
        ulm::CAppData::destroyScopes();
        ulm::CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Store Test"));
        scope = CPresetStore::scope(false);
        const std::string saved = first ? "" : "Saved A: a/1";
        if (!first)
        {
            CPresetBankList banks = banksOf("Saved A:a");
            CPresetStore::SWriter writer;
            ASSERT_EQ(CPresetStore::commit(scope, CString("banks"), banks, writer, nullptr), nullptr);
        }
        {
            CPresetBankList banks = unsaved;
            CPresetStore::SWriter writer;
            ulm_test::FullDisk full(16 * 1024);
            ASSERT_TRUE(full.isSet());
            CError* e = CPresetStore::commit(scope, CString("banks"), banks, writer, nullptr);
            EXPECT_NE(e, nullptr);
            CError::release(e);
        }
        CPresetBankList later;
        CPresetStore::SWriter laterWriter;
        EXPECT_EQ(CPresetStore::load(scope, CString("banks"), later, false, nullptr, &laterWriter), nullptr);
        EXPECT_EQ(describeBanks(later), saved);
        // The later writer's change applies to what was saved.
        addBank(later, "Later", {});
        ASSERT_EQ(CPresetStore::commit(scope, CString("banks"), later, laterWriter, nullptr), nullptr);
        CPresetBankList onDisk;
        ASSERT_EQ(CPresetStore::load(scope, CString("banks"), onDisk, true), nullptr);
        EXPECT_EQ(describeBanks(onDisk), saved.empty() ? "Later:" : saved + " | Later:");
    }
}

// A change applied to another writer's store borrows this writer's equal banks and presets rather than building
// them again, and lets go of its presets that nothing there takes over while it builds theirs; when the result
// is not written (a full disk) or not kept (refused once theirs is built), every bank is this writer's as it was.
TEST_F(PresetStoreScope, ARebasedSaveThatFailsLeavesTheWritersBanksWhole)
{
    ulm::CAppData* mineScope = CPresetStore::scope(false);
    ulm::CAppDataLocal theirScope(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Store Test"));
    std::string noise(64 * 1024, '\0');
    uint32_t seed = 7;
    for (char& c : noise)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    const auto addEntry = [](ulm::CAudioPreset* preset, const char* key) {
        preset->findOrAddEntry(CString(key)).assign("\4", 1);
    };
    const auto renameThird = [](CPresetBankList& banks) { banks[2]->setName(CString("Mine")); };
    const struct
    {
        const char* what;
        std::function<void(CPresetBankList&)> theirs, mine;
        bool fullDisk;
        const char* retried; // what a save without a fault leaves; null: refused again
    } cases[] = {
        {"renamed there, the bank of noise lent",
         [](CPresetBankList& banks) {
             banks[1]->setName(CString("Bee"));
             banks.addNew()->setName(CString("Theirs"));
         },
         renameThird, true, "A: a/1 | Bee: b1/2 b2/1 | Mine: c/1 | Theirs:"},
        {"a bank and a preset changed there: this writer's removed bank and changed preset let go meanwhile",
         [&](CPresetBankList& banks) {
             banks[1]->setName(CString("Bee"));
             addEntry(banks[1]->getPreset(1), "x");
             banks.removeAt(0);
             banks.addNew()->setName(CString("Theirs"));
         },
         renameThird, true, "Bee: b1/2 b2/2 | Mine: c/1 | Theirs:"},
        {"the preset changed here changed there too: refused after theirs was built",
         [&](CPresetBankList& banks) {
             addEntry(banks[1]->getPreset(1), "x");
             addEntry(banks[2]->getPreset(0), "x");
             banks.removeAt(0);
         },
         [&](CPresetBankList& banks) { addEntry(banks[2]->getPreset(0), "y"); }, false, nullptr},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const CString name(("banks-" + std::to_string(n++)).c_str());
        CPresetBankList mine = banksOf("A:a|B:b1,b2|C:c");
        mine[1]->getPreset(0)->findOrAddEntry(CString("noise")).assign(noise.data(), uint32_t(noise.size()));
        CPresetStore::SWriter me, them;
        ASSERT_EQ(CPresetStore::commit(mineScope, name, mine, me, nullptr), nullptr);
        CPresetBankList theirs;
        ASSERT_EQ(CPresetStore::load(&theirScope, name, theirs, true, nullptr, &them), nullptr);
        c.theirs(theirs);
        ASSERT_EQ(CPresetStore::commit(&theirScope, name, theirs, them, nullptr), nullptr);

        c.mine(mine);
        const CByteBuffer before = storeBytes(mine);
        {
            std::optional<ulm_test::FullDisk> full;
            if (c.fullDisk)
            {
                ASSERT_TRUE(full.emplace(16 * 1024).isSet());
            }
            CError* e = CPresetStore::commit(mineScope, name, mine, me, nullptr);
            EXPECT_NE(e, nullptr);
            CError::release(e);
        }
        EXPECT_FALSE(me.rebased);
        EXPECT_EQ(me.refused, !c.fullDisk);
        EXPECT_TRUE(storeBytes(mine) == before) << describeBanks(mine);
        EXPECT_EQ(mine[1]->getPreset(0)->findEntry(CString("noise"))->size(), noise.size());
        CError* e = CPresetStore::commit(mineScope, name, mine, me, nullptr);
        EXPECT_EQ(e == nullptr, c.retried != nullptr);
        CError::release(e);
        if (!c.retried) continue;
        EXPECT_TRUE(me.rebased);
        EXPECT_EQ(describeBanks(mine), c.retried);
        int noisy = 0;
        for (const CAudioPresetBank* bank : mine)
            for (const ulm::CAudioPreset* preset : bank->presets())
                if (const CByteBuffer* entry = preset->findEntry(CString("noise"))) noisy += entry->size() == noise.size();
        EXPECT_EQ(noisy, 1);
    }
}

namespace {

// The costliest store within the caps in 16 banks of 1,024 presets.
RawStore costliestStore(const char* firstBank, const char* lastBank = nullptr, uint32_t longKeys = 32000,
                        const char* presetName = "Preset ")
{
    RawStore store(0);
    store.bytes = presettest::costliestStore(16, firstBank, lastBank, longKeys, 64, presetName);
    return store;
}

// Exit status and peak resident memory of a store writer run in a load mode.
struct SWriterRun
{
    int status = -1;
    long peakKb = -1;
};

// A store writer started with arguments, its standard input and output piped to in and out.
struct SWriterProcess
{
    pid_t pid = 0;
    int spawned = -1; // 0 once started
    int in = -1;
    int out = -1;
};

SWriterProcess spawnWriter(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), ULM_TEST_STORE_WRITER);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    SWriterProcess process;
    process.spawned = posix_spawn(&process.pid, ULM_TEST_STORE_WRITER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(process.spawned, 0);
    close(in[0]);
    close(out[1]);
    process.in = in[1];
    process.out = out[0];
    return process;
}

// Runs the store writer with arguments (a load mode). With meanwhile set, the writer runs in "load-wait" mode:
// meanwhile runs once the writer has loaded, before it saves.
SWriterRun runWriter(std::vector<std::string> arguments, const std::function<void()>& meanwhile = nullptr)
{
    const SWriterProcess process = spawnWriter(std::move(arguments));
    const pid_t pid = process.pid;
    const int spawned = process.spawned;
    SWriterRun run;
    // Lines until the writer ends: "loaded" (load-wait), then "peak-kb <n>".
    std::string line;
    char c = 0;
    while (spawned == 0 && read(process.out, &c, 1) == 1)
    {
        if (c != '\n')
        {
            line += c;
            continue;
        }
        if (line == "loaded" && meanwhile)
        {
            meanwhile();
            EXPECT_EQ(ulm::platform::writeAllNoSigpipe(process.in, "go\n", 3), 0);
        }
        else if (line.compare(0, 8, "peak-kb ") == 0)
            run.peakKb = std::atol(line.c_str() + 8);
        line.clear();
    }
    close(process.in);
    close(process.out);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

void writeItem(const char* name, const RawStore& store)
{
    CError* e = CPresetStore::scope(false)->writeItem(CString(name), store.buffer(), nullptr,
                                                       ulm::kPresetStoreContainerId);
    EXPECT_EQ(e, nullptr);
    CError::release(e);
}

} // namespace

// The store that costs the most within the caps, loaded and saved in a process of its own: a load and a save of
// a change, and a change applied to another writer's (one that renamed a bank, and one that changed every
// preset, so that nothing this writer holds is taken over), each under 64 MiB of peak resident memory in all.
TEST_F(PresetStoreScope, TheCostliestStoreWithinTheCapsLoadsAndSavesInBoundedMemory)
{
    // At the cap of memory: a little more is over it (refused before anything is built).
    CPresetBankList over;
    CPresetStore::EReadState state = CPresetStore::kStoreWhole;
    CError* e = CPresetStore::read(costliestStore("Bank 0", nullptr, 33000).buffer(), over, &state);
    EXPECT_NE(ulm_test::text8(CError::getText(e)).find("bytes in memory"), std::string::npos);
    CError::release(e);
    EXPECT_EQ(state, CPresetStore::kStoreOverCap);
#ifdef ULM_SANITIZED_BUILD
    GTEST_SKIP() << "memory is measured in builds without sanitizers";
#endif
    writeItem("worst", costliestStore("Bank 0"));
    const std::string root = folder.path();
    const SWriterRun saved = runWriter({root, "worst", "mine", "1", "load"});
    EXPECT_EQ(saved.status, 0);
    constexpr long kBoundKb = 64 * 1024;
    EXPECT_GT(saved.peakKb, 0);
    EXPECT_LT(saved.peakKb, kBoundKb) << "a load and a save";

    // The other writer renames the first bank, or also every preset; this one then adds a bank.
    for (const char* presetName : {"Preset ", "Theirs "})
    {
        SCOPED_TRACE(presetName);
        writeItem("worst", costliestStore("Bank 0"));
        const SWriterRun rebased = runWriter({root, "worst", "late", "1", "load-wait"}, [presetName] {
            writeItem("worst", costliestStore("Theirs", "mine-0", 32000, presetName));
        });
        EXPECT_EQ(rebased.status, 0);
        EXPECT_GT(rebased.peakKb, 0);
        EXPECT_LT(rebased.peakKb, kBoundKb) << "a load and a save applied to another writer's change";

        CPresetBankList banks;
        ASSERT_EQ(CPresetStore::load(CPresetStore::scope(false), CString("worst"), banks, true), nullptr);
        ASSERT_EQ(banks.count(), 18);
        EXPECT_EQ(ulm_test::text8(banks[0]->getName()), "Theirs");
        EXPECT_EQ(ulm_test::text8(banks[15]->getName()), "Bank 15");
        EXPECT_EQ(ulm_test::text8(banks[15]->getPreset(1023)->getName()), std::string(presetName) + "1023");
        EXPECT_EQ(ulm_test::text8(banks[16]->getName()), "mine-0");
        EXPECT_EQ(ulm_test::text8(banks[17]->getName()), "late-0");
        uint32_t entries = 0;
        for (const CAudioPresetBank* bank : banks)
            for (const ulm::CAudioPreset* preset : bank->presets()) entries += uint32_t(preset->getEntryCount());
        EXPECT_EQ(entries, CPresetStore::kMaxEntries);
        // What a reader takes at the caps, a writer writes.
        ulm::CWriteSeqBuffer out;
        EXPECT_EQ(CPresetStore::write(out, banks), nullptr);
    }
}

namespace {

// The text of a commit's error, "" for none.
std::string commitText(ulm::CAppData* scope, const char* name, CPresetBankList& banks, CPresetStore::SWriter& writer)
{
    CError* e = CPresetStore::commit(scope, CString(name), banks, writer, nullptr);
    const std::string text = ulm_test::text8(CError::getText(e));
    CError::release(e);
    return text;
}

// "A|B|..." of the store item name as it is on disk.
std::string storedNames(const char* name)
{
    CPresetBankList banks;
    CError* e = CPresetStore::load(CPresetStore::scope(false), CString(name), banks, true);
    EXPECT_EQ(e, nullptr) << ulm_test::text8(CError::getText(e));
    CError::release(e);
    std::string names;
    for (const CAudioPresetBank* bank : banks) names += (names.empty() ? "" : "|") + ulm_test::text8(bank->getName());
    return names;
}

} // namespace

// A save past the cap of banks says what the store holds and what the save would bring it to, whether the bank
// comes from this writer or its change meets another writer's banks. (It said "The store holds 1025 banks" of a
// store of 1,024, counting the bank the save would add.)
TEST_F(PresetStoreScope, ASavePastTheCapSaysWhatTheStoreHolds)
{
    ulm::CAppData* scope = CPresetStore::scope(false);
    CPresetBankList mine;
    for (uint32_t i = 0; i + 1 < CPresetStore::kMaxBanks; ++i) addBank(mine, ("B" + std::to_string(i)).c_str(), {});
    CPresetStore::SWriter me, them;
    ASSERT_EQ(commitText(scope, "banks", mine, me), "");
    CPresetBankList theirs;
    ASSERT_EQ(CPresetStore::load(scope, CString("banks"), theirs, true, nullptr, &them), nullptr);
    addBank(mine, "Last", {});
    ASSERT_EQ(commitText(scope, "banks", mine, me), "");

    const std::string says = "The store holds 1024 banks, and this save would bring them to 1025, more than the 1024 "
                             "a store may hold.";
    struct Case
    {
        const char* what;
        CPresetBankList* banks;
        CPresetStore::SWriter* writer;
    };
    const Case cases[] = {
        {"a bank added at the cap", &mine, &me},
        {"a bank added to a store another writer brought to the cap", &theirs, &them},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        addBank(*c.banks, "One more", {});
        const std::string text = commitText(scope, "banks", *c.banks, *c.writer);
        EXPECT_NE(text.find(says), std::string::npos) << text;
        EXPECT_EQ(text.find("1025 banks"), std::string::npos) << text;
    }
    CPresetBankList stored;
    ASSERT_EQ(CPresetStore::load(scope, CString("banks"), stored, true), nullptr);
    EXPECT_EQ(uint32_t(stored.count()), CPresetStore::kMaxBanks);
}

// A save whose store took the old one's place but whose folder could not be synced says so, and what this writer
// holds follows the store: its banks stay, its base is the new store, the listeners are told, and the next save
// goes on from there. (The change was taken back from the writer's base and nobody was told, so the next save was
// applied as if to another writer's store and refused, or added the bank twice.)
TEST_F(PresetStoreScope, ASaveWhoseFolderCannotBeSyncedIsFollowedByTheNextSave)
{
    ulm::CAppData* scope = CPresetStore::scope(false);
    Writes writes;
    writes.attach(scope, CString("banks"));
    CPresetBankList banks = banksOf("A:a");
    CPresetStore::SWriter writer;
    ASSERT_EQ(commitText(scope, "banks", banks, writer), "");
    addBank(banks, "B", {});
    ulm::SRewriteHooks hooks;
    hooks.syncFolder = [](int) { return EIO; };
    std::string text;
    {
        streamtest::RewriteHooksSet set(hooks);
        text = commitText(scope, "banks", banks, writer);
    }
    EXPECT_NE(text.find("holds what was saved, but its folder could not be synced to the disk: Input/output error."),
              std::string::npos)
        << text;
    EXPECT_EQ(describeBanks(banks), "A: a/1 | B:");
    EXPECT_EQ(writes.senders.size(), 2u);
    EXPECT_EQ(storedNames("banks"), "A|B");

    addBank(banks, "C", {});
    EXPECT_EQ(commitText(scope, "banks", banks, writer), "");
    EXPECT_FALSE(writer.rebased);
    EXPECT_EQ(storedNames("banks"), "A|B|C");
    writes.detach();
}

namespace {

// A store writer in another process holding an update of item until told to let go.
class HeldUpdate
{
public:
    HeldUpdate(const std::string& root, const char* item)
    {
        const SWriterProcess process = spawnWriter({root, item, "--hold"});
        m_spawned = process.spawned == 0;
        m_pid = process.pid;
        m_in = process.in;
        m_out = process.out;
    }
    ~HeldUpdate() { EXPECT_EQ(finish(), 0); }

    // Whether the writer holds the item now.
    bool holding()
    {
        std::string line;
        char c = 0;
        while (m_spawned && read(m_out, &c, 1) == 1 && c != '\n') line += c;
        return line == "holding";
    }
    // Lets go; the writer's exit status (0: its update was written).
    int finish()
    {
        if (m_in >= 0)
        {
            EXPECT_EQ(ulm::platform::writeAllNoSigpipe(m_in, "go\n", 3), 0);
            close(m_in);
            close(m_out);
            m_in = m_out = -1;
            int status = 0;
            m_status = m_spawned && waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                                              : -1;
        }
        return m_status;
    }

private:
    bool m_spawned = false;
    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    int m_status = -1;
};

} // namespace

// Another process's update of the store, however long it runs, leaves saves of other items free; a save of the
// store itself waits for it and, past the wait, is refused. (Every item of the folder waited for it: a save of
// another item failed after a second with "stayed locked by another writer".)
TEST_F(PresetStoreScope, AnotherProcessUpdatingTheStoreLeavesOtherItemsFree)
{
    ulm::CAppData* scope = CPresetStore::scope(false);
    HeldUpdate held(folder.path(), "banks");
    ASSERT_TRUE(held.holding());
    CPresetBankList modes = banksOf("Mode:m");
    CPresetStore::SWriter writer;
    EXPECT_EQ(commitText(scope, "mode-presets", modes, writer), "");
    EXPECT_EQ(storedNames("mode-presets"), "Mode");

    CPresetBankList banks = banksOf("Mine:");
    const std::string waited = commitText(scope, "banks", banks, writer);
    EXPECT_NE(waited.find("banks.lock' stayed locked by another writer."), std::string::npos) << waited;
    EXPECT_EQ(held.finish(), 0);
}

namespace {

// A text of n UTF-8 bytes, of two-byte characters (and one ASCII letter for an odd n): counted in bytes, not
// characters.
CString textOfBytes(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n / 2; ++i) s += "\xC3\xA9";
    if (n % 2) s += 'x';
    return CString::fromUtf8(s.c_str());
}

// The store item, its error, or its bank count and each bank's preset count and the UTF-8 size of its names.
std::string storeOutline(ulm::CAppData* scope, const char* name)
{
    CPresetBankList banks;
    CError* e = CPresetStore::load(scope, CString(name), banks, true);
    std::string out = e ? ulm_test::text8(CError::getText(e)) + " / " : "";
    CError::release(e);
    for (const CAudioPresetBank* bank : banks)
    {
        out += std::to_string(bank->getName().utf8Size()) + ":" + std::to_string(bank->getPresetCount());
        for (const ulm::CAudioPreset* preset : bank->presets())
            if (preset->getName().utf8Size() > 1) out += "," + std::to_string(preset->getName().utf8Size());
        out += " ";
    }
    return out;
}

} // namespace

// Every save that the store's reader would refuse fails before the store is replaced, naming the cap, and the store
// still reads as it was; one at the cap is saved and reads back. (A bank of 4,097 presets, a preset of 16,385
// entries and a text of 61,441 bytes were saved and reported done; from then on the store no longer read, and the
// next save kept it aside as damaged.)
TEST_F(PresetStoreScope, ASaveItsReaderWouldRefuseFailsNamingTheCap)
{
    ulm::CAppData* scope = CPresetStore::scope(false);
    ASSERT_EQ(scope->writeSharedString(CString("made"), CString("x"), nullptr), nullptr);
    const std::string item = ulm_test::text8(scope->getPrimaryFolder()) + "banks";
    using Add = std::function<void(CAudioPresetBank&, uint32_t more)>;
    const auto onePreset = [](CAudioPresetBank& bank) { return bank.presets().isEmpty() ? bank.addPreset() : bank.getPreset(0); };
    struct Case
    {
        const char* what;
        Add add;
        const char* cap;
    };
    const Case cases[] = {
        {"presets in a bank", [](CAudioPresetBank& bank, uint32_t more) { bank.setPresetCount(int32_t(4096 + more)); },
         "Bank 2 would hold 4097 presets, more than the 4096 a bank may hold."},
        {"entries in a preset",
         [&](CAudioPresetBank& bank, uint32_t more) {
             ulm::CAudioPreset* preset = onePreset(bank);
             for (uint32_t e = 0; e < 16384 + more; ++e) preset->findOrAddEntry(CString(("k" + std::to_string(e)).c_str()));
         },
         "Preset 1 of bank 2 would hold 16385 entries, more than the 16384 a preset may hold."},
        {"a bank's name", [](CAudioPresetBank& bank, uint32_t more) { bank.setName(textOfBytes(61440 + more)); },
         "The name of bank 2 takes 61441 bytes, more than the 61440 a text may take."},
        {"a preset's name",
         [&](CAudioPresetBank& bank, uint32_t more) { onePreset(bank)->setName(textOfBytes(61440 + more)); },
         "The name of preset 1 of bank 2 takes 61441 bytes, more than the 61440 a text may take."},
        {"an entry's key",
         [&](CAudioPresetBank& bank, uint32_t more) { onePreset(bank)->findOrAddEntry(textOfBytes(61440 + more)); },
         "A key of preset 1 of bank 2 takes 61441 bytes, more than the 61440 a text may take."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CPresetBankList banks;
        addBank(banks, "A", {"a"});
        ASSERT_EQ(CPresetStore::save(scope, CString("banks"), banks, nullptr), nullptr);
        CPresetStore::SWriter writer;
        ASSERT_EQ(CPresetStore::load(scope, CString("banks"), banks, true, nullptr, &writer), nullptr);
        const std::string file = fileText(item);
        const std::string before = storeOutline(scope, "banks");

        c.add(*banks.addNew(), 1);
        const std::string said = commitText(scope, "banks", banks, writer);
        EXPECT_NE(said.find(c.cap), std::string::npos) << said;
        EXPECT_TRUE(fileText(item) == file);
        EXPECT_EQ(storeOutline(scope, "banks"), before);

        banks.removeAt(1);
        c.add(*banks.addNew(), 0);
        EXPECT_EQ(commitText(scope, "banks", banks, writer), "");
        CPresetBankList stored;
        ASSERT_EQ(CPresetStore::load(scope, CString("banks"), stored, true), nullptr);
        EXPECT_TRUE(storeBytes(stored) == storeBytes(banks));
    }
}

// A stray byte read becomes U+FFFD, three bytes when written again: a name read is cut to what its reader takes
// once decoded, and what banks take in memory is counted from their characters, alike when a store is read and
// when it is saved, so that a store that loads is saved again and reads back whole. (A bank named with 25,000
// stray bytes was saved with a name of 75,000 bytes, and the store then read only the bank before it; a store of
// long stray names loaded but could never be saved, its memory counted from its bytes when read and from the
// grown text when saved.)
TEST_F(PresetStoreScope, AStoreOfStrayBytesThatLoadsIsSavedAgain)
{
    ulm::CAppData* scope = CPresetStore::scope(false);
    RawStore longName(3);
    longName.text("A").u32(0).text(std::string(25000, '\xFF')).u32(0).text("C").u32(0);
    RawStore strayPresets(1);
    strayPresets.text("A").u32(200);
    for (int p = 0; p < 200; ++p) strayPresets.text(std::string(20000, '\xFF')).u32(0);
    const struct
    {
        const char* what;
        const RawStore& store;
        const char* loaded;
    } cases[] = {
        {"a bank named with 25,000 stray bytes", longName, "1:0 61440:0 1:0 "},
        {"200 presets named with 20,000 stray bytes each", strayPresets,
         "1:200,60000,60000,60000,60000,60000,60000,60000,60000,60000,60000,60000,60000,60000,60000,60000,60000,60000,"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(scope->writeItem(CString("banks"), c.store.buffer(), nullptr, ulm::kPresetStoreContainerId), nullptr);
        CPresetBankList banks;
        CPresetStore::SWriter writer;
        ASSERT_EQ(CPresetStore::load(scope, CString("banks"), banks, true, nullptr, &writer), nullptr);
        const std::string loaded = storeOutline(scope, "banks");
        EXPECT_EQ(loaded.rfind(c.loaded, 0), 0u) << loaded.substr(0, 200);
        addBank(banks, "D", {});
        EXPECT_EQ(commitText(scope, "banks", banks, writer), "");
        EXPECT_EQ(storeOutline(scope, "banks"), loaded + "1:0 ");
    }
}

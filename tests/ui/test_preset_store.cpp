// The user-bank store: its form read from bytes (whole, empty, broken off, lying about its count), written and
// read back, loaded from and saved to an application-data scope, and the display names of stored presets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetStore.h"
#include "core/test_support.h"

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

// The preset manager window against the binding fixture's audio side: the bank and preset lists, display names
// and routing marks, the button states, the user-bank store (absent, damaged, changed by another writer, not
// writable), the selection kept between windows, errors of the set-up and teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "Core/CUIEventBridge.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "binding_test_support.h"
#include "preset_manager_test_support.h"
#include "preset_store_test_support.h"

using namespace presetmanagertest;

namespace {

TEST_F(PresetManager, ListsWithoutUserBanks)
{
    CPresetManager* pm = open();
    ASSERT_NE(pm, nullptr);
    ASSERT_NE(pm->getBankList(), nullptr);
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM"}));
    EXPECT_EQ(selected(pm->getBankList()), 0);
    // The registry's own reports arrived with the load.
    EXPECT_NE(pm->getListenerId(), CPresetManager::kNoListener);
    EXPECT_FALSE(presetTexts(pm).empty());
    EXPECT_EQ(pm->getPresetList()->getTextWrapper()->getActiveParagraph(), pm->getCurrentProgram());

    // Display names: the registry id and ':' go, only up to the first ':'.
    report(pm, false, {"TEST:Wide", "Plain", "TEST:a:b"}, 2);
    EXPECT_EQ(presetTexts(pm), (Texts{"Wide", "Plain", "a:b"}));
    EXPECT_EQ(pm->getRegistryId(), "TEST");
    EXPECT_EQ(pm->getPresetList()->getTextWrapper()->getActiveParagraph(), 2);
    report(pm, true, {"TEST:Factory", "x:"}, 7);
    EXPECT_EQ(pm->getCurrentProgram(), 2);
    click(pm->getBankList(), 1);
    EXPECT_EQ(presetTexts(pm), (Texts{"Factory", ""}));
    // Only the session bank marks the current program.
    EXPECT_EQ(pm->getPresetList()->getTextWrapper()->getActiveParagraph(), -1);
    EXPECT_EQ(pm->getBankIndex(), -1);
}

TEST_F(PresetManager, UserBanksAndRoutingMarks)
{
    using regtest::floatBlock;
    CPresetBankList store;
    CAudioPresetBank* bank = store.addNew();
    bank->setName(CString("Routing"));
    bank->addPreset()->setName(CString("TEST:Plain"));
    ulm::CAudioPreset* side = bank->addPreset();
    side->setName(CString("TEST:Side"));
    side->findOrAddEntry(CString("sidechain")) = floatBlock("audio.modMain.io", {{0, 2, 1}});
    store.addNew()->setName(CString("Empty"));
    ASSERT_EQ(CPresetStore::save(CPresetStore::scope(false), CString("shared-banks"), store, nullptr), nullptr);

    struct SCase
    {
        const char* check;
        const char* sidechain;
        Texts texts;
    };
    const SCase cases[] = {
        {"true", "false", {"Plain", "[N/A](n/a) Side"}},
        {"true", "true", {"Plain", "Side"}},
        {"false", "false", {"Plain", "Side"}},
    };
    for (const SCase& c : cases)
    {
        CPresetManager* pm = open({{"is-check-routing-compatibility", c.check}, {"is-sidechain", c.sidechain}});
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM", "Routing", "Empty"}));
        click(pm->getBankList(), 2);
        EXPECT_EQ(pm->getBankIndex(), 0);
        EXPECT_EQ(presetTexts(pm), c.texts) << c.check << c.sidechain;
    }
    // The list shows the marked row without its marker, unavailable.
    CPresetManager* pm = open({{"is-check-routing-compatibility", "true"}});
    click(pm->getBankList(), 2);
    const ulm::CTextWrapper* rows = pm->getPresetList()->getTextWrapper();
    ASSERT_EQ(rows->getParagraphCount(), 2);
    EXPECT_EQ(ulm_test::text8(rows->getParagraph(1).text), "(n/a) Side");
    EXPECT_TRUE(rows->getParagraph(1).isDisabled);
    EXPECT_FALSE(rows->getParagraph(0).isDisabled);

    // An empty bank shows the no-items row.
    click(pm->getBankList(), 3);
    EXPECT_TRUE(presetTexts(pm).empty());
    EXPECT_TRUE(pm->getPresetList()->showsNoItems());
}

TEST_F(PresetManager, ButtonStates)
{
    writeStore("shared-banks", {{"One", {"TEST:a"}}, {"Two", {"TEST:a", "TEST:b"}}, {"None", {}}});
    CPresetManager* pm = open();
    ASSERT_NE(pm, nullptr);
    report(pm, false, {"TEST:p0", "TEST:p1", "TEST:p2"}, 1);
    CTextView* banks = pm->getBankList();
    CTextView* presets = pm->getPresetList();
    const auto sortHidden = [&] { return pm->getAttrInt("is-sort-button-hidden"); };

    // Order: bank add, delete, load, save; preset add, delete, replace, load, save, activate, set-default.
    struct SCase
    {
        const char* what;
        int32_t bank;
        int32_t preset;
        std::string disabled;
        int32_t sortHidden;
    };
    const SCase cases[] = {
        {"session, current program", 0, 1, "01001110000", 1},
        {"session, another program", 0, 2, "01001111000", 1},
        {"factory", 1, 0, "01001111000", 1},
        {"one preset", 2, 0, "00000000000", 1},
        {"two presets", 3, 1, "00000000000", 0},
        {"no presets", 4, -1, "00000110111", 1},
    };
    report(pm, true, {"TEST:f"}, -1);
    for (const SCase& c : cases)
    {
        click(banks, c.bank);
        if (c.preset >= 0) click(presets, c.preset);
        EXPECT_EQ(disabled(pm), c.disabled) << c.what;
        EXPECT_EQ(sortHidden(), c.sortHidden) << c.what;
    }
    // Nothing selected in the factory bank: only the bank commands and none of the preset ones.
    click(banks, 1);
    presets->getTextWrapper()->selectParagraph(-1);
    ASSERT_EQ(pm->updateButtons(), nullptr);
    EXPECT_EQ(disabled(pm), "01001111111");
}

TEST_F(PresetManager, WithoutABankListEverythingWorksOnTheFirstUserBank)
{
    writeStore("shared-banks", {{"One", {"TEST:a", "b"}}, {"Two", {"c"}}});
    CPresetManager* pm = open({}, false);
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(pm->getBankList(), nullptr);
    EXPECT_EQ(pm->getBankIndex(), 0);
    EXPECT_EQ(presetTexts(pm), (Texts{"a", "b"}));
    EXPECT_EQ(disabled(pm), "----0000000");
    EXPECT_EQ(pm->getAttrInt("is-sort-button-hidden"), 0);
    // No selection is kept without both lists.
    pm->destroy();
    EXPECT_EQ(selection(), "<none>");
}

TEST_F(PresetManager, AbsentStoreWritesNothing)
{
    CPresetManager* pm = open();
    ASSERT_NE(pm, nullptr);
    EXPECT_TRUE(pm->getUserBanks().isEmpty());
    EXPECT_TRUE(storeBytes("shared-banks").isEmpty());
    EXPECT_FALSE(std::filesystem::exists(
        ulm_test::text8(CAppData::getLocal()->getPrimaryFolder()) + "shared-banks"));
    // A manager without a store name neither loads nor saves.
    writeStore("shared-banks", {{"One", {}}});
    pm = open({{"store-name", ""}});
    EXPECT_TRUE(pm->getUserBanks().isEmpty());
    EXPECT_EQ(pm->saveStore(), nullptr);
}

TEST_F(PresetManager, DamagedStoreIsShownAsFarAsItReadsAndKeptAsideBeforeTheNextSave)
{
    CPresetBankList three;
    for (const char* name : {"First", "Second", "Third"})
    {
        CAudioPresetBank* bank = three.addNew();
        bank->setName(CString(name));
        bank->addPreset()->setName(CString("TEST:p"));
    }
    ulm::CWriteSeqBuffer buffer;
    ASSERT_EQ(CPresetStore::write(buffer, three), nullptr);
    CByteBuffer whole;
    buffer.getContents(whole);
    // The count says 3; the second bank breaks off inside its preset.
    CByteBuffer firstTwo;
    {
        CPresetBankList two;
        two.addNew()->assign(*three[0]);
        two[0]->setName(CString("First"));
        ulm::CWriteSeqBuffer b;
        ASSERT_EQ(CPresetStore::write(b, two), nullptr);
        b.getContents(firstTwo);
    }
    const CByteBuffer cut(whole.data(), firstTwo.size() + 12);
    ASSERT_EQ(CAppData::getLocal()->writeItem(CString("shared-banks"), cut, nullptr, ulm::kPresetStoreContainerId),
              nullptr);

    CPresetManager* pm = open();
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM", "First"}));
    EXPECT_EQ(loggedCount("Bank 2 of 3 in the store is damaged."), 1);
    EXPECT_TRUE(pm->isStoreDamaged());
    const std::string item = ulm_test::text8(CAppData::getLocal()->getPrimaryFolder()) + "shared-banks";
    const std::string damagedFile = ulm_test::readFileText(item);
    EXPECT_FALSE(std::filesystem::exists(item + ".damaged"));

    // The next change keeps the file as it was, then writes the store.
    pm->getUserBanks().addNew()->setName(CString("New"));
    ASSERT_EQ(pm->saveStore(), nullptr);
    EXPECT_EQ(ulm_test::readFileText(item + ".damaged"), damagedFile);
    const CByteBuffer aside = storeBytes("shared-banks.damaged");
    ASSERT_EQ(aside.size(), cut.size());
    EXPECT_TRUE(std::equal(cut.data(), cut.data() + cut.size(), aside.data()));
    EXPECT_EQ(loggedCount("it was kept as '" + item + ".damaged'"), 1);
    EXPECT_FALSE(pm->isStoreDamaged());
    rig.pump();
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM", "First", "New"}));
    // Kept once: a later save leaves the copy alone and makes no other.
    ASSERT_EQ(pm->saveStore(), nullptr);
    EXPECT_EQ(ulm_test::readFileText(item + ".damaged"), damagedFile);
    EXPECT_FALSE(std::filesystem::exists(item + ".damaged.1"));
}

TEST_F(PresetManager, AnotherWritersChangeReloadsEveryOpenManagerOnce)
{
    writeStore("shared-banks", {{"A", {"TEST:a"}}, {"B", {"b1", "b2"}}, {"C", {}}});
    loadWith({}, {manager({}), Node{"ui:view", "second", {}, {manager({})}}});
    CPresetManager* one = find<CPresetManager>("ui.root.pm");
    CPresetManager* two = find<CPresetManager>("ui.root.second.pm");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    click(one->getBankList(), 3);
    click(two->getBankList(), 4);
    EXPECT_EQ(presetTexts(one), (Texts{"b1", "b2"}));

    const int otherInstance = 0;
    writeStore("shared-banks", {{"A", {}}, {"B2", {"x"}}}, false, &otherInstance);
    // One post each; nothing reloaded before the bridge delivers.
    EXPECT_EQ(pendingPosts(), 2u);
    EXPECT_EQ(bankTexts(one).size(), 5u);
    rig.pump();
    EXPECT_EQ(pendingPosts(), 0u);
    EXPECT_EQ(bankTexts(one), (Texts{"Session Bank", "Factory ROM", "A", "B2"}));
    EXPECT_EQ(bankTexts(two), bankTexts(one));
    // Still in range: kept; past the end: clamped.
    EXPECT_EQ(selected(one->getBankList()), 3);
    EXPECT_EQ(presetTexts(one), (Texts{"x"}));
    EXPECT_EQ(selected(two->getBankList()), 3);

    // The manager's own save reaches it through the same post.
    one->getUserBanks()[0]->setName(CString("Renamed"));
    ASSERT_EQ(one->saveStore(), nullptr);
    EXPECT_EQ(pendingPosts(), 2u);
    rig.pump();
    EXPECT_EQ(bankTexts(two)[2], "Renamed");
}

TEST_F(PresetManager, AFailedStoreWriteIsReportedAndTheChangeKept)
{
    writeStore("shared-banks", {{"A", {}}});
    CPresetManager* pm = open();
    ASSERT_NE(pm, nullptr);
    const CByteBuffer before = storeBytes("shared-banks");
    // A folder where the item's file goes: the write cannot replace it.
    const std::string path = ulm_test::text8(CAppData::getLocal()->getPrimaryFolder()) + "shared-banks";
    std::filesystem::remove(path);
    std::filesystem::create_directories(path + "/x");
    pm->getUserBanks().addNew()->setName(CString("B"));
    CError* e = pm->saveStore();
    EXPECT_NE(e, nullptr);
    CError::release(e);
    EXPECT_EQ(pm->getUserBanks().count(), 2);
    // Not written, so nobody was told.
    EXPECT_EQ(pendingPosts(), 0u);
    std::filesystem::remove_all(path);
    ASSERT_EQ(pm->saveStore(), nullptr);
    CPresetBankList read;
    bool loaded = false;
    ASSERT_EQ(CPresetStore::load(CAppData::getLocal(), CString("shared-banks"), read, true, &loaded), nullptr);
    EXPECT_EQ(read.count(), 2);
    EXPECT_FALSE(before.isEmpty());
}

TEST_F(PresetManager, SavedSelection)
{
    writeStore("shared-banks", {{"A", {"a"}}, {"B", {"b0", "b1"}}});
    struct SCase
    {
        const char* saved;
        int32_t bank;
        int32_t preset;
    };
    const SCase cases[] = {
        {"3 1", 3, 1},   {"4 0", 0, -2},  {"3", 0, -2},   {"x y", 0, 0}, {"-1 0", 0, -2},
        {"2 -1", 0, -2}, {"0x3 1", 3, 1}, {"3  1", 3, 1}, {"2 5", 2, 0},
    };
    for (const SCase& c : cases)
    {
        // The window open before writes its own selection when it closes.
        if (editor) editor->destroy();
        editor = nullptr;
        setSelection(c.saved);
        CPresetManager* pm = open();
        ASSERT_NE(pm, nullptr);
        report(pm, false, {"TEST:p0", "TEST:p1", "TEST:p2"}, 2);
        EXPECT_EQ(selected(pm->getBankList()), c.bank) << c.saved;
        // -2: nothing restored; the session bank's first row stays selected.
        if (c.preset != -2)
        {
            EXPECT_EQ(selected(pm->getPresetList()), c.preset) << c.saved;
        }
        EXPECT_EQ(pm->getPendingPresetSelection(), -1) << c.saved;
    }
    // With only 3 bank rows "3 1" restores nothing.
    writeStore("shared-banks", {{"A", {"a"}}});
    editor->destroy();
    editor = nullptr;
    setSelection("3 1");
    CPresetManager* pm = open();
    EXPECT_EQ(selected(pm->getBankList()), 0);

    // Closing writes "b p" in the product scope, also for a window of the maker scope.
    writeStore("shared-banks", {{"A", {"a"}}, {"B", {"b0", "b1"}}}, true);
    pm = open({{"is-global-data", "true"}});
    click(pm->getBankList(), 3);
    click(pm->getPresetList(), 1);
    pm->destroy();
    EXPECT_EQ(selection(), "3 1");
    // An empty bank has no preset selection.
    writeStore("shared-banks", {{"Empty", {}}});
    pm = open();
    click(pm->getBankList(), 2);
    pm->destroy();
    EXPECT_EQ(selection(), "2 -1");
}

TEST_F(PresetManager, PendingPresetRowWaitsForItsBanksPresets)
{
    writeStore("shared-banks", {{"Empty", {}}});
    setSelection("2 1");
    CPresetManager* pm = open();
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(selected(pm->getBankList()), 2);
    EXPECT_EQ(pm->getPendingPresetSelection(), 1);
    const int otherInstance = 0;
    writeStore("shared-banks", {{"Full", {"a", "b", "c"}}}, false, &otherInstance);
    rig.pump();
    EXPECT_EQ(selected(pm->getPresetList()), 1);
    EXPECT_EQ(pm->getPendingPresetSelection(), -1);
    // Both restored rows are brought into view.
    EXPECT_EQ(pm->getBankList()->getRememberedSelection(), 2);
    EXPECT_EQ(pm->getPresetList()->getRememberedSelection(), 1);
}

TEST_F(PresetManager, SetUpErrors)
{
    // No preset list.
    const std::string missing = loadError({}, {manager({{"preset-list-path", "c.nowhere"}})});
    EXPECT_NE(missing.find("No preset list view found."), std::string::npos) << missing;
    // A group selector path that names something else.
    const std::string wrong = loadError({}, {manager({{"group-selector", "ui.interface-client"}})});
    EXPECT_NE(wrong.find("of incompatible type"), std::string::npos) << wrong;
    const std::string absent = loadError({}, {manager({{"group-selector", "ui.nothing"}})});
    EXPECT_NE(absent.find("non-existent object"), std::string::npos) << absent;

    // The compressor-mode window's selector.
    loadWith({}, {Node{"ui:param-group-selector", "groupsel",
                       {{"interface-client", "ui.interface-client"}, {"active-groups-list", ".list"}},
                       {Node{"ui:value-list-manual", "list"}}},
                  manager({{"group-selector", "ui.root.groupsel"}})});
    CPresetManager* pm = find<CPresetManager>("ui.root.pm");
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(pm->getGroupSelector(), find<ulm::CParamGroupSelector>("ui.root.groupsel"));

    // A registry update that comes before the lists exist is logged and dropped.
    CPresetManager early;
    ulm::CPtrArray<CString> names;
    names.add(CString("TEST:x"));
    early.onRegistryUpdate(false, CString("TEST"), names, 0);
    EXPECT_EQ(loggedCount("before the lists exist"), 1);
    EXPECT_EQ(early.getCurrentProgram(), -1);
}

TEST_F(PresetManager, RequestsAndTeardown)
{
    CPresetManager* pm = open();
    ASSERT_NE(pm, nullptr);
    const std::string listener = std::to_string(int32_t(pm->getListenerId()));
    CPresetManager::CPendingRequest& first = pm->addPendingRequest();
    EXPECT_EQ(first.id, 0u);
    first.writeBankFile = true;
    EXPECT_EQ(pm->addPendingRequest().id, 1u);
    ASSERT_NE(pm->findPendingRequest(0), nullptr);
    EXPECT_TRUE(pm->findPendingRequest(0)->writeBankFile);
    pm->removePendingRequest(0);
    EXPECT_EQ(pm->findPendingRequest(0), nullptr);
    EXPECT_EQ(pm->pendingRequestCount(), 1);

    // The events of the commands are bound and accept.
    for (const char* event : {"bank-delete", "bank-sort", "preset-activate", "preset-set-default"})
    {
        CError* e = pm->runEvent(CString(event));
        EXPECT_EQ(e, nullptr) << event;
        CError::release(e);
    }

    CAppData* scope = CAppData::getLocal();
    const int64_t store = scope->getItemId(CString("shared-banks"));
    EXPECT_EQ(scope->listenerCount(store), 1u);
    takeCommands();
    pm->destroy();
    EXPECT_EQ(takeCommands(), (Texts{"unlisten-registry " + listener}));
    EXPECT_EQ(scope->listenerCount(store), 0u);
    writeStore("shared-banks", {{"A", {}}});
    EXPECT_EQ(pendingPosts(), 0u);
}

} // namespace

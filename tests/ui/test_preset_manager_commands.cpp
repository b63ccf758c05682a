// The preset manager's commands against the binding fixture's audio side and a scripted file dialog: adding,
// inserting, renaming, deleting and sorting banks and presets, activation, captures of the live state whose
// answers arrive later, bank and preset files with their failures, and the default preset.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "preset_manager_commands_fixture.h"

using namespace presetcommandstest;

namespace {

TEST_F(PresetManagerCommands, BanksAreAddedInsertedRenamedDeletedAndSorted)
{
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    CTextView* banks = pm->getBankList();

    // The banks of the audio side keep their names.
    for (int32_t row : {0, 1})
    {
        click(banks, row);
        EXPECT_EQ(run(pm, "bank-can-rename"), "");
        EXPECT_EQ(run(pm, "bank-rename"), "");
    }
    EXPECT_FALSE(banks->isEditBoxRequested());
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM"}));

    // Appended with the default name, selected, and its name editor asked for once the lists show it.
    EXPECT_EQ(run(pm, "bank-add"), "");
    EXPECT_EQ(selected(banks), 2);
    EXPECT_TRUE(pm->bankRenamePending);
    EXPECT_FALSE(banks->isEditBoxRequested());
    rig.pump();
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM", "Bank"}));
    EXPECT_EQ(selected(banks), 2);
    EXPECT_FALSE(pm->bankRenamePending);
    EXPECT_TRUE(banks->isEditBoxRequested());

    // Inserted in place of the selected bank, which moves down.
    writeStore("shared-banks", {{"A", {}}, {"B", {}}, {"C", {}}});
    rig.pump();
    click(banks, 4);
    EXPECT_EQ(run(pm, "bank-add", {{"is-insert", "true"}}), "");
    rig.pump();
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM", "A", "B", "Bank", "C"}));
    EXPECT_EQ(selected(banks), 4);
    // With a bank of the audio side selected the new bank comes first.
    click(banks, 1);
    EXPECT_EQ(run(pm, "bank-add", {{"is-insert", "1"}}), "");
    rig.pump();
    EXPECT_EQ(bankTexts(pm)[2], "Bank");
    EXPECT_EQ(selected(banks), 2);

    click(banks, 3);
    banks->getTextWrapper()->setParagraphText(3, CString("Renamed"));
    EXPECT_EQ(run(pm, "bank-rename"), "");
    rig.pump();
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM", "Bank", "Renamed", "B", "Bank", "C"}));

    // Deleted; the selection is clamped by the rebuild.
    click(banks, 6);
    EXPECT_EQ(run(pm, "bank-delete"), "");
    click(banks, 0);
    EXPECT_EQ(run(pm, "bank-delete"), "");
    rig.pump();
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM", "Bank", "Renamed", "B", "Bank"}));

    // Sorted by lower-case full names, prefix included.
    writeStore("shared-banks", {{"S", {"TEST:b", "TEST:C", "OTHER:a", "TEST:A"}}});
    rig.pump();
    click(banks, 2);
    EXPECT_EQ(run(pm, "bank-sort"), "");
    EXPECT_EQ(bankPresets(pm, 0), (Texts{"OTHER:a", "TEST:A", "TEST:b", "TEST:C"}));
    rig.pump();
    EXPECT_EQ(presetTexts(pm), (Texts{"a", "A", "b", "C"}));
    EXPECT_EQ(takeCommands(), Texts{});
    EXPECT_EQ(shown(pm), "");
}

TEST_F(PresetManagerCommands, AFailedStoreWriteShowsItsPopupAndKeepsTheChangeShown)
{
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    const std::string item = ulm_test::text8(CAppData::getLocal()->getPrimaryFolder()) + "shared-banks";
    std::filesystem::create_directories(item + "/x");
    EXPECT_EQ(run(pm, "bank-add"), "");
    EXPECT_EQ(shown(pm), popup("error-store-save"));
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM", "Bank"}));
    std::filesystem::remove_all(item);
}

// A store of 1,025 banks, as an older version wrote it, reads whole but is one bank past the cap: the manager
// shows no user banks, and a change is refused with the user-banks popup and a log line naming the cap; the
// store stays as it is, not moved aside.
TEST_F(PresetManagerCommands, AStoreOverACapIsNeverReplacedByAChange)
{
    ulm::CWriteSeqBuffer content;
    ASSERT_EQ(content.writeU32(CPresetStore::kMaxBanks + 1), nullptr);
    for (uint32_t b = 0; b <= CPresetStore::kMaxBanks; ++b)
        ASSERT_EQ(bankOf("Old", {"TEST:a"}).write(content), nullptr);
    CByteBuffer bytes;
    content.getContents(bytes);
    ASSERT_EQ(CAppData::getLocal()->writeItem(CString("shared-banks"), bytes, nullptr, ulm::kPresetStoreContainerId),
              nullptr);
    const std::string item = ulm_test::text8(CAppData::getLocal()->getPrimaryFolder()) + "shared-banks";
    const std::string file = ulm_test::readFileText(item);

    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM"}));
    EXPECT_EQ(loggedCount("1025 banks, more than the 1024"), 1);
    EXPECT_EQ(run(pm, "bank-add"), "");
    EXPECT_EQ(shown(pm), popup("error-store-save"));
    EXPECT_GE(loggedCount("1025 banks, more than the 1024"), 2);
    EXPECT_EQ(loggedCount("it is left as it is and the change was not saved"), 1);
    settle();
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM"}));
    EXPECT_TRUE(ulm_test::readFileText(item) == file);
    EXPECT_FALSE(std::filesystem::exists(item + ".damaged"));
}

TEST_F(PresetManagerCommands, ActivationFollowsTheSelectedBank)
{
    writeStore("shared-banks", {{"U", {"TEST:u0", "TEST:u1"}}});
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    report(pm, false, {"TEST:p0", "TEST:p1", "TEST:p2", "TEST:p3"}, 0);
    report(pm, true, {"TEST:f0", "TEST:f1", "TEST:f2", "TEST:f3"}, 0);
    const std::string id = listener(pm);
    click(pm->getBankList(), 1);
    click(pm->getPresetList(), 3);
    EXPECT_EQ(run(pm, "preset-activate"), "");
    click(pm->getBankList(), 0);
    click(pm->getPresetList(), 3);
    EXPECT_EQ(run(pm, "preset-activate"), "");
    click(pm->getBankList(), 2);
    click(pm->getPresetList(), 1);
    EXPECT_EQ(run(pm, "preset-activate"), "");
    EXPECT_EQ(takeCommands(), (Texts{"activate-factory-preset " + id + " 3", "set-current-program " + id + " 3",
                                     "activate-preset " + id + " -1 'TEST:u1'"}));

    // The compressor-mode window sends the selector's group.
    loadWith({}, {Node{"ui:param-group-selector", "groupsel",
                       {{"interface-client", "ui.interface-client"}, {"group-index", "2"}}},
                  manager({{"group-selector", "ui.root.groupsel"}})});
    pm = find<CPresetManager>("ui.root.pm");
    ASSERT_NE(pm, nullptr);
    click(pm->getBankList(), 2);
    click(pm->getPresetList(), 0);
    takeCommands();
    EXPECT_EQ(run(pm, "preset-activate"), "");
    EXPECT_EQ(takeCommands(), (Texts{"activate-preset " + listener(pm) + " 2 'TEST:u0'"}));
}

TEST_F(PresetManagerCommands, CapturesAreStoredWhereTheCommandWasGiven)
{
    writeStore("shared-banks", {{"U", {"TEST:a", "TEST:b"}}, {"V", {}}});
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    const std::string id = listener(pm);
    CTextView* presets = pm->getPresetList();
    // The name of the current program, as the audio side captures it.
    click(pm->getBankList(), 0);
    const std::string current = presetTexts(pm).at(size_t(pm->getCurrentProgram()));

    // Nothing is captured into a bank of the audio side.
    for (int32_t row : {0, 1})
    {
        click(pm->getBankList(), row);
        EXPECT_EQ(run(pm, "preset-add"), "");
        EXPECT_EQ(run(pm, "preset-replace"), "");
    }
    EXPECT_EQ(takeCommands(), Texts{});

    // Appended, named after the current program with the registry prefix, selected, its editor opening.
    click(pm->getBankList(), 2);
    click(presets, 0);
    EXPECT_EQ(run(pm, "preset-add"), "");
    EXPECT_EQ(takeCommands(), (Texts{"request-preset " + id + " 0 0 -1 -1"}));
    EXPECT_EQ(pm->getUserBanks()[0]->getPresetCount(), 2);
    settle();
    EXPECT_EQ(bankPresets(pm, 0), (Texts{"TEST:a", "TEST:b", "TEST:" + current}));
    EXPECT_GT(pm->getUserBanks()[0]->getPreset(2)->getEntryCount(), 0);
    EXPECT_EQ(selected(presets), 2);
    EXPECT_TRUE(presets->isEditBoxRequested());

    // Inserted at the selected row.
    click(presets, 1);
    EXPECT_EQ(run(pm, "preset-add", {{"is-insert", "true"}}), "");
    settle();
    EXPECT_EQ(bankPresets(pm, 0), (Texts{"TEST:a", "TEST:" + current, "TEST:b", "TEST:" + current}));
    EXPECT_EQ(selected(presets), 1);

    // A new window, whose list has asked for no editor yet.
    pm = openWithPopups();
    presets = pm->getPresetList();
    click(pm->getBankList(), 2);
    ASSERT_FALSE(presets->isEditBoxRequested());

    // Replaced: the preset chosen at the command, though another is selected when the answer arrives; its name
    // stays and no editor opens.
    click(presets, 2);
    EXPECT_EQ(run(pm, "preset-replace"), "");
    click(presets, 0);
    settle();
    EXPECT_EQ(bankPresets(pm, 0), (Texts{"TEST:a", "TEST:" + current, "TEST:b", "TEST:" + current}));
    EXPECT_GT(pm->getUserBanks()[0]->getPreset(2)->getEntryCount(), 0);
    EXPECT_EQ(pm->getUserBanks()[0]->getPreset(0)->getEntryCount(), 0);
    EXPECT_FALSE(presets->isEditBoxRequested());
    EXPECT_EQ(pm->pendingRequestCount(), 0);

    // A capture for a bank that is no longer shown lands there without touching this list's selection.
    click(pm->getBankList(), 3);
    EXPECT_EQ(run(pm, "preset-add"), "");
    click(pm->getBankList(), 2);
    click(presets, 3);
    settle();
    EXPECT_EQ(bankPresets(pm, 1), (Texts{"TEST:" + current}));
    EXPECT_EQ(selected(presets), 3);
    EXPECT_FALSE(presets->isEditBoxRequested());

    // An answer nobody asked for is ignored.
    CAudioPreset stray;
    EXPECT_EQ(pm->onPresetData(99, stray), nullptr);
    EXPECT_EQ(pm->onBankData(99, CAudioPresetBank()), nullptr);
}

TEST_F(PresetManagerCommands, CaptureWithoutABankListMakesTheFirstBankAndUsesTheDefaultName)
{
    CPresetManager* pm = openWithPopups({}, false);
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(run(pm, "preset-add"), "");
    ASSERT_EQ(pm->getUserBanks().count(), 1);
    // An answer without a name.
    const uint32_t tag = uint32_t(pm->pendingRequestCount() - 1);
    CAudioPreset unnamed;
    EXPECT_EQ(pm->onPresetData(tag, unnamed), nullptr);
    EXPECT_EQ(bankPresets(pm, 0), (Texts{"TEST:Preset"}));
    settle();
}

TEST_F(PresetManagerCommands, PresetsAreRenamedAndDeleted)
{
    writeStore("shared-banks", {{"U", {"TEST:Old", "Plain", "a:b:c"}}});
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    CTextView* presets = pm->getPresetList();
    click(pm->getBankList(), 2);
    for (int32_t row : {0, 1, 2})
        presets->getTextWrapper()->setParagraphText(row, CString("X"));
    for (const char* row : {"0", "1", "2"})
        EXPECT_EQ(run(pm, "preset-rename", {{"paragraph-index", row}}), "");
    EXPECT_EQ(bankPresets(pm, 0), (Texts{"TEST:X", ":X", "a:X"}));
    // Not a row: nothing.
    for (const char* row : {"-1", "x", "7"})
        EXPECT_EQ(run(pm, "preset-rename", {{"paragraph-index", row}}), "");
    EXPECT_EQ(bankPresets(pm, 0), (Texts{"TEST:X", ":X", "a:X"}));

    // A session program is renamed by the audio side only.
    report(pm, false, {"TEST:p0", "TEST:p1"}, 0);
    click(pm->getBankList(), 0);
    const Texts before = presetTexts(pm);
    presets->getTextWrapper()->setParagraphText(1, CString("Live"));
    EXPECT_EQ(run(pm, "preset-rename", {{"paragraph-index", "1"}}), "");
    EXPECT_EQ(takeCommands(), (Texts{"rename-preset " + listener(pm) + " 1 'Live'"}));
    EXPECT_EQ(presetTexts(pm), before);
    // Factory names open no editor; session names do.
    click(pm->getBankList(), 1);
    EXPECT_EQ(run(pm, "preset-can-rename"), "");
    EXPECT_FALSE(presets->isEditBoxRequested());
    click(pm->getBankList(), 0);
    EXPECT_EQ(run(pm, "preset-can-rename"), "");
    EXPECT_TRUE(presets->isEditBoxRequested());

    // Deleted from a user bank only.
    EXPECT_EQ(run(pm, "preset-delete"), "");
    rig.pump();
    click(pm->getBankList(), 2);
    click(presets, 1);
    EXPECT_EQ(run(pm, "preset-delete"), "");
    EXPECT_EQ(bankPresets(pm, 0), (Texts{"TEST:X", "a:X"}));
    rig.pump();
    EXPECT_EQ(presetTexts(pm), (Texts{"X", "X"}));
}

TEST_F(PresetManagerCommands, BankFilesLoadBelowTheSelectedBank)
{
    writeStore("shared-banks", {{"A", {}}, {"B", {}}});
    CPresetManager* pm = openWithPopups({{"preset-id-compat", "OLD"}});
    ASSERT_NE(pm, nullptr);
    writeFile(dir() + "mine.cbf", bankOf("Stored Name", {"TEST:one", "TEST:two"}), ulm::kBankContainerId);
    writeFile(dir() + "compat.cbf", bankOf("Compat", {"OLD:one", "TEST:two", "OLD:a:b"}), ulm::kBankContainerId);
    writeFile(dir() + "third.cbf", bankOf("Third", {"TEST:one", "OTHER:two"}), ulm::kBankContainerId);
    CAudioPreset single;
    single.setName(CString("TEST:p"));
    writeFile(dir() + "preset.cbf", single, ulm::kPresetContainerId);
    std::ofstream(dir() + "junk.cbf") << "not a bank";

    // Through the dialog: its request, then the file inserted below the selected bank under its stored name.
    click(pm->getBankList(), 2);
    dialog->answer({dir() + "mine.cbf"});
    EXPECT_EQ(run(pm, "bank-load"), "");
    settle();
    ASSERT_EQ(dialog->requests.size(), 1u);
    EXPECT_EQ(dialog->requests[0].mode, ulm::platform::FileDialogRequest::Mode::Open);
    EXPECT_EQ(dialog->requests[0].filters,
              (std::vector<std::pair<std::string, std::string>>{{"cbf", "Compressed bank files"}}));
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM", "A", "Stored Name", "B"}));
    EXPECT_EQ(selected(pm->getBankList()), 3);
    EXPECT_EQ(bankPresets(pm, 1), (Texts{"TEST:one", "TEST:two"}));
    EXPECT_EQ(pm->getUserBanks()[1]->getPreset(0)->getEntryCount(), 1);
    CByteBuffer remembered;
    CAppData::getLocal()->readItem(CString("defpath-bank"), remembered, ulm::makeDataId("adat"), false);
    EXPECT_GT(remembered.size(), 0u);

    // The compatible id becomes this registry's; with the session bank selected the bank comes first.
    click(pm->getBankList(), 0);
    EXPECT_EQ(run(pm, "perform-bank-load", {{"path", dir()}, {"filename", "compat.cbf"}}), "");
    EXPECT_EQ(bankPresets(pm, 0), (Texts{"TEST:one", "TEST:two", "TEST:a:b"}));
    EXPECT_EQ(selected(pm->getBankList()), 2);
    settle();

    // Refused whole: a preset of a third id, a preset file, not a container, no file. A cancel does nothing.
    const int32_t count = pm->getUserBanks().count();
    for (const char* name : {"third.cbf", "preset.cbf", "junk.cbf", "missing.cbf"})
    {
        EXPECT_EQ(run(pm, "perform-bank-load", {{"path", dir()}, {"filename", name}}), "") << name;
        EXPECT_EQ(shown(pm), popup("error-bank-load")) << name;
    }
    EXPECT_EQ(run(pm, "perform-bank-load", {{"path", dir()}, {"filename", ""}}), "");
    EXPECT_EQ(shown(pm), "");
    EXPECT_EQ(pm->getUserBanks().count(), count);
}

// A bank file whose names are raw bytes, as another program may have written them; its presets hold no entry.
static void writeRawBank(const std::string& path, const std::string& bankName, const Texts& presetNames)
{
    ulm::CWriteSeqBuffer buffer;
    auto raw = [&buffer](const std::string& text) {
        EXPECT_EQ(buffer.writeU32(uint32_t(text.size())), nullptr);
        EXPECT_EQ(buffer.write(text.data(), uint32_t(text.size())), nullptr);
    };
    raw(bankName);
    EXPECT_EQ(buffer.writeU32(uint32_t(presetNames.size())), nullptr);
    for (const std::string& name : presetNames)
    {
        raw(name);
        EXPECT_EQ(buffer.writeU32(0), nullptr);
    }
    CByteBuffer bytes;
    buffer.getContents(bytes);
    ulm::CFileWriter writer;
    ASSERT_EQ(writer.open(CString(path.c_str()), false), nullptr);
    ASSERT_EQ(writer.writeCompressedData(bytes, ulm::kBankContainerId), nullptr);
    ASSERT_EQ(writer.close(), nullptr);
}

// Control characters, typed or imported, never reach a name (nor a file name proposed from it); bytes of an
// imported name that are not text show as U+FFFD.
TEST_F(PresetManagerCommands, NamesCarryNoControlCharactersAndShowWhatWasNotText)
{
    writeStore("shared-banks", {{"A", {"TEST:a"}}});
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    writeRawBank(dir() + "raw.cbf", "Bad\x1b[2J\xffName", {"TEST:Esc\x1b]0;x\x07Y", "TEST:a\xc3(b\xc2\x9b"});
    click(pm->getBankList(), 2);
    EXPECT_EQ(run(pm, "perform-bank-load", {{"path", dir()}, {"filename", "raw.cbf"}}), "");
    EXPECT_EQ(shown(pm), "");
    ASSERT_EQ(pm->getUserBanks().count(), 2);
    const ulm::CAudioPresetBank& loaded = *pm->getUserBanks()[1];
    EXPECT_EQ(ulm_test::utf8(loaded.getName()), "Bad[2J\xef\xbf\xbdName");
    ASSERT_EQ(loaded.getPresetCount(), 2);
    EXPECT_EQ(ulm_test::utf8(loaded.getPreset(0)->getName()), "TEST:Esc]0;xY");
    EXPECT_EQ(ulm_test::utf8(loaded.getPreset(1)->getName()), "TEST:a\xef\xbf\xbd(b");
    rig.pump();

    // Typed (or pasted) into the lists.
    click(pm->getBankList(), 3);
    pm->getBankList()->getTextWrapper()->setParagraphText(3, CString("Re\x1bnamed\t"));
    EXPECT_EQ(run(pm, "bank-rename"), "");
    EXPECT_EQ(ulm_test::text8(pm->getUserBanks()[1]->getName()), "Renamed");
    click(pm->getPresetList(), 0);
    pm->getPresetList()->getTextWrapper()->setParagraphText(0, CString("\x1b[1mBold"));
    EXPECT_EQ(run(pm, "preset-rename", {{"paragraph-index", "0"}}), "");
    EXPECT_EQ(bankPresets(pm, 1)[0], "TEST:[1mBold");
    rig.pump();

    // A name proposed for a file.
    pm->getBankList()->getTextWrapper()->setParagraphText(3, CString("Row\x1b\x07"));
    dialog->cancelNext();
    EXPECT_EQ(run(pm, "bank-save"), "");
    settle();
    ASSERT_EQ(dialog->requests.size(), 1u);
    EXPECT_EQ(dialog->requests[0].fileName, "Row");
}

// A preset file without a registry prefix matches nothing until the registry has said who it is, as a preset of
// another product does not.
TEST_F(PresetManagerCommands, FilePresetsAreRefusedUntilTheRegistryIdIsKnown)
{
    writeStore("shared-banks", {{"U", {}}});
    CPresetManager* pm = openWithPopups({{"param-registry", ""}});
    ASSERT_NE(pm, nullptr);
    ASSERT_TRUE(pm->getRegistryId().isEmpty());
    CAudioPreset plain;
    plain.setName(CString("Plain"));
    writeFile(dir() + "plain.cpf", plain, ulm::kPresetContainerId);
    writeFile(dir() + "plain.cbf", bankOf("Plain Bank", {"one", "two"}), ulm::kBankContainerId);
    writeFile(dir() + "mine.cbf", bankOf("Mine", {"TEST:one"}), ulm::kBankContainerId);

    click(pm->getBankList(), 2);
    for (const char* name : {"plain.cbf", "mine.cbf"})
    {
        EXPECT_EQ(run(pm, "perform-bank-load", {{"path", dir()}, {"filename", name}}), "");
        EXPECT_EQ(shown(pm), popup("error-bank-load")) << name;
    }
    EXPECT_EQ(run(pm, "perform-preset-load", {{"path", dir()}, {"filename", "plain.cpf"}}), "");
    EXPECT_EQ(shown(pm), popup("error-preset-load"));
    EXPECT_EQ(pm->getUserBanks().count(), 1);
    EXPECT_EQ(pm->getUserBanks()[0]->getPresetCount(), 0);

    // Once it is known, its own presets are taken and the unprefixed ones still refused.
    report(pm, false, {"TEST:p0"}, 0);
    click(pm->getBankList(), 2);
    EXPECT_EQ(run(pm, "perform-bank-load", {{"path", dir()}, {"filename", "mine.cbf"}}), "");
    EXPECT_EQ(shown(pm), "");
    EXPECT_EQ(run(pm, "perform-bank-load", {{"path", dir()}, {"filename", "plain.cbf"}}), "");
    EXPECT_EQ(shown(pm), popup("error-bank-load"));
    EXPECT_EQ(pm->getUserBanks().count(), 2);
}

TEST_F(PresetManagerCommands, BankFilesSave)
{
    writeStore("shared-banks", {{"A/B", {"TEST:x"}}});
    CPresetManager* pm = openWithPopups({{"filename-prefix", "P_"}});
    ASSERT_NE(pm, nullptr);
    const std::string id = listener(pm);

    // The proposed name: prefix and row text, with what a file name cannot hold blanked.
    click(pm->getBankList(), 2);
    dialog->answer({dir() + "user.cbf"});
    EXPECT_EQ(run(pm, "bank-save"), "");
    settle();
    ASSERT_EQ(dialog->requests.size(), 1u);
    EXPECT_EQ(dialog->requests[0].mode, ulm::platform::FileDialogRequest::Mode::Save);
    EXPECT_EQ(dialog->requests[0].fileName, "P_A B");
    CAudioPresetBank saved;
    ASSERT_EQ(saved.loadFile(CString((dir() + "user.cbf").c_str())), nullptr);
    EXPECT_EQ(ulm_test::text8(saved.getName()), "A/B");
    EXPECT_EQ(saved.getPresetCount(), 1);

    // The factory bank is written when the audio side's answer arrives.
    click(pm->getBankList(), 1);
    EXPECT_EQ(run(pm, "perform-bank-save", {{"path", dir()}, {"filename", "factory.cbf"}}), "");
    EXPECT_EQ(takeCommands(), (Texts{"request-bank " + id + " 0 1"}));
    EXPECT_FALSE(std::filesystem::exists(dir() + "factory.cbf"));
    settle();
    EXPECT_TRUE(std::filesystem::exists(dir() + "factory.cbf"));
    EXPECT_EQ(pm->pendingRequestCount(), 0);
    // The window closed before the answer: nothing written.
    EXPECT_EQ(run(pm, "perform-bank-save", {{"path", dir()}, {"filename", "late.cbf"}}), "");
    pm->destroy();
    settle();
    EXPECT_FALSE(std::filesystem::exists(dir() + "late.cbf"));

    // A file that cannot be rewritten: the popup, and the old file whole.
    pm = openWithPopups({{"filename-prefix", "P_"}});
    const std::string locked = dir();
    const std::string old = unwritable("cbf");
    click(pm->getBankList(), 2);
    EXPECT_EQ(run(pm, "perform-bank-save", {{"path", locked}, {"filename", old}}), "");
    EXPECT_EQ(shown(pm), popup("error-bank-save"));
    EXPECT_EQ(fileText(locked + old), "old contents");
    // The session bank's answer fails the same way; the failure was shown, nothing waits.
    click(pm->getBankList(), 0);
    EXPECT_EQ(run(pm, "perform-bank-save", {{"path", locked}, {"filename", old}}), "");
    settle();
    EXPECT_EQ(shown(pm), popup("error-bank-save"));
    EXPECT_EQ(pm->pendingRequestCount(), 0);
    EXPECT_EQ(fileText(locked + old), "old contents");
}

TEST_F(PresetManagerCommands, PresetFilesLoad)
{
    writeStore("shared-banks", {{"Empty", {}}, {"Three", {"TEST:a", "TEST:b", "TEST:c"}}});
    CPresetManager* pm = openWithPopups({{"preset-id-compat", "OLD"}});
    ASSERT_NE(pm, nullptr);
    const std::string id = listener(pm);
    CAudioPresetBank files = bankOf("", {"TEST:Mine", "OLD:Old", "OTHER:x"});
    writeFile(dir() + "mine.cpf", *files.getPreset(0), ulm::kPresetContainerId);
    writeFile(dir() + "old.cpf", *files.getPreset(1), ulm::kPresetContainerId);
    writeFile(dir() + "other.cpf", *files.getPreset(2), ulm::kPresetContainerId);
    writeFile(dir() + "bank.cpf", files, ulm::kBankContainerId);

    // Into an empty bank: row 0.
    click(pm->getBankList(), 2);
    dialog->answer({dir() + "mine.cpf"});
    EXPECT_EQ(run(pm, "preset-load"), "");
    settle();
    ASSERT_EQ(dialog->requests.size(), 1u);
    EXPECT_EQ(dialog->requests[0].filters,
              (std::vector<std::pair<std::string, std::string>>{{"cpf", "Compressed preset files"}}));
    EXPECT_EQ(bankPresets(pm, 0), (Texts{"TEST:Mine"}));
    EXPECT_EQ(selected(pm->getPresetList()), 0);
    // Below the selected row, the compatible id rewritten.
    click(pm->getBankList(), 3);
    click(pm->getPresetList(), 2);
    EXPECT_EQ(run(pm, "perform-preset-load", {{"path", dir()}, {"filename", "old.cpf"}}), "");
    EXPECT_EQ(bankPresets(pm, 1), (Texts{"TEST:a", "TEST:b", "TEST:c", "TEST:Old"}));
    settle();
    EXPECT_EQ(selected(pm->getPresetList()), 3);

    // Refused: a third id, a bank file, not a file; nothing added.
    for (const char* name : {"other.cpf", "bank.cpf", "missing.cpf"})
    {
        EXPECT_EQ(run(pm, "perform-preset-load", {{"path", dir()}, {"filename", name}}), "") << name;
        EXPECT_EQ(shown(pm), popup("error-preset-load")) << name;
    }
    EXPECT_EQ(pm->getUserBanks()[1]->getPresetCount(), 4);
    // The factory bank takes nothing.
    click(pm->getBankList(), 1);
    EXPECT_EQ(run(pm, "perform-preset-load", {{"path", dir()}, {"filename", "mine.cpf"}}), "");
    EXPECT_EQ(takeCommands(), Texts{});

    // The session bank loads it into the current program: a program saved from it goes back in.
    click(pm->getBankList(), 0);
    click(pm->getPresetList(), 0);
    EXPECT_EQ(run(pm, "perform-preset-save", {{"path", dir()}, {"filename", "live.cpf"}}), "");
    settle();
    takeCommands();
    EXPECT_EQ(run(pm, "perform-preset-load", {{"path", dir()}, {"filename", "live.cpf"}}), "");
    const Texts sent = takeCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("activate-preset " + id + " -1 'TEST:", 0), 0u) << sent[0];
    EXPECT_EQ(shown(pm), "");
}

TEST_F(PresetManagerCommands, ARefusedPresetTypeIsShown)
{
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    // A preset that names no parameter of the plug-in: the audio side refuses it.
    CAudioPreset bad;
    bad.setName(CString("TEST:Bad"));
    bad.findOrAddEntry(CString("no.such.param")) = CByteBuffer("\xff", 1);
    writeFile(dir() + "bad.cpf", bad, ulm::kPresetContainerId);
    EXPECT_EQ(run(pm, "perform-preset-load", {{"path", dir()}, {"filename", "bad.cpf"}}), "");
    EXPECT_EQ(shown(pm), popup("error-preset-type"));
}

TEST_F(PresetManagerCommands, PresetFilesSave)
{
    writeStore("shared-banks", {{"U", {"TEST:a/b"}}});
    CPresetManager* pm = openWithPopups({{"filename-prefix", "P_"}});
    ASSERT_NE(pm, nullptr);
    const std::string id = listener(pm);
    click(pm->getBankList(), 2);
    dialog->answer({dir() + "user.cpf"});
    EXPECT_EQ(run(pm, "preset-save"), "");
    settle();
    ASSERT_EQ(dialog->requests.size(), 1u);
    EXPECT_EQ(dialog->requests[0].fileName, "P_a b");
    CAudioPreset saved;
    ASSERT_EQ(saved.loadFile(CString((dir() + "user.cpf").c_str())), nullptr);
    EXPECT_EQ(ulm_test::text8(saved.getName()), "TEST:a/b");

    // A program of the session bank is written when the answer arrives; a factory preset is asked for.
    click(pm->getBankList(), 0);
    click(pm->getPresetList(), 0);
    EXPECT_EQ(run(pm, "perform-preset-save", {{"path", dir()}, {"filename", "session.cpf"}}), "");
    EXPECT_EQ(takeCommands(), (Texts{"request-preset " + id + " 0 0 0 -1"}));
    EXPECT_FALSE(std::filesystem::exists(dir() + "session.cpf"));
    settle();
    ASSERT_EQ(saved.loadFile(CString((dir() + "session.cpf").c_str())), nullptr);
    EXPECT_GT(saved.getEntryCount(), 0);
    report(pm, true, {"TEST:f0", "TEST:f1"}, 0);
    click(pm->getBankList(), 1);
    click(pm->getPresetList(), 1);
    EXPECT_EQ(run(pm, "perform-preset-save", {{"path", dir()}, {"filename", "factory.cpf"}}), "");
    EXPECT_EQ(takeCommands(), (Texts{"request-preset " + id + " 1 1 1 -1"}));

    // A file that cannot be rewritten: the popup, the old file whole.
    const std::string locked = dir();
    const std::string old = unwritable("cpf");
    click(pm->getBankList(), 2);
    EXPECT_EQ(run(pm, "perform-preset-save", {{"path", locked}, {"filename", old}}), "");
    EXPECT_EQ(shown(pm), popup("error-preset-save"));
    EXPECT_EQ(fileText(locked + old), "old contents");
}

TEST_F(PresetManagerCommands, TheDefaultPresetIsSetOnlyForThePluginsRegistry)
{
    writeStore("shared-banks", {{"U", {"TEST:Mine"}}});
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    const auto stored = defaultPresetName;
    // A user preset at once.
    click(pm->getBankList(), 2);
    EXPECT_EQ(run(pm, "preset-set-default"), "");
    EXPECT_EQ(stored(), "TEST:Mine");
    // A session program after the answer.
    click(pm->getBankList(), 0);
    click(pm->getPresetList(), 0);
    EXPECT_EQ(run(pm, "preset-set-default"), "");
    EXPECT_EQ(takeCommands(), (Texts{"request-preset " + listener(pm) + " 0 0 0 -1"}));
    EXPECT_EQ(stored(), "TEST:Mine");
    settle();
    EXPECT_NE(stored(), "TEST:Mine");
    EXPECT_NE(stored(), "");

    // Another registry's manager, maker scope or not: the button is disabled and nothing is written, not even for
    // a user preset.
    ASSERT_EQ(CAppData::getLocal()->writeItem(CString(CPresetManager::kDefaultPresetItem), CByteBuffer(), nullptr,
                                              ulm::kPresetContainerId),
              nullptr);
    writeStore("shared-banks", {{"U", {"TEST:Mine"}}}, true);
    for (const char* global : {"true", "false"})
    {
        pm = openWithPopups({{"param-registry", "plugin.param-registry-io"}, {"is-global-data", global}});
        ASSERT_NE(pm, nullptr);
        click(pm->getBankList(), 2);
        click(pm->getPresetList(), 0);
        EXPECT_TRUE(pm->getButton(CPresetManager::kPresetSetDefault)->isDisabled) << global;
        EXPECT_EQ(run(pm, "preset-set-default"), "");
        settle();
        EXPECT_EQ(stored(), "") << global;
        EXPECT_EQ(takeCommands(), Texts{}) << global;
    }
}

// A step asked about first acts on the bank and preset its question named, whatever is selected when the answer
// comes; an answer to a question no longer open changes nothing.
TEST_F(PresetManagerCommands, AnAnswerActsOnWhatItsQuestionAskedAbout)
{
    const Banks start = {{"A", {"TEST:Zest", "TEST:Crush"}}, {"B", {"TEST:Yarn", "TEST:Keep Me"}}};
    const auto defaultName = defaultPresetName;
    const struct
    {
        const char* event;
        const char* banks;
        const char* defaultPreset;
    } steps[] = {
        {"preset-delete", "A[Zest] B[Yarn,Keep Me]", ""},
        {"preset-replace", "A[Zest,Crush*] B[Yarn,Keep Me]", ""},
        {"preset-set-default", "A[Zest,Crush] B[Yarn,Keep Me]", "TEST:Crush"},
        {"bank-sort", "A[Crush,Zest] B[Yarn,Keep Me]", ""},
        {"bank-delete", "B[Yarn,Keep Me]", ""},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.event);
        ASSERT_EQ(CAppData::getLocal()->writeItem(CString(CPresetManager::kDefaultPresetItem), CByteBuffer(), nullptr,
                                                  ulm::kPresetContainerId),
                  nullptr);
        writeStore("shared-banks", start);
        CPresetManager* pm = openWithPopups();
        ASSERT_NE(pm, nullptr);
        click(pm->getBankList(), 2);
        click(pm->getPresetList(), 1);
        EXPECT_EQ(run(pm, "ask-confirmation", {{"confirm-event", step.event}}), "");
        const std::string question = std::to_string(pm->getQuestion().id);
        click(pm->getBankList(), 3);
        click(pm->getPresetList(), 1);
        EXPECT_EQ(run(pm, step.event, {{"question", question}}), "");
        settle();
        EXPECT_EQ(storedBanks(), step.banks);
        EXPECT_EQ(defaultName(), step.defaultPreset);
        // Answered once: the question is over.
        EXPECT_EQ(run(pm, step.event, {{"question", question}}), "");
        settle();
        EXPECT_EQ(storedBanks(), step.banks);
    }

    // Another writer's save moves the preset asked about: the answer follows it. One that takes it away closes the
    // question, and its answer changes nothing.
    writeStore("shared-banks", start);
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    click(pm->getBankList(), 2);
    click(pm->getPresetList(), 1);
    EXPECT_EQ(run(pm, "ask-confirmation", {{"confirm-event", "preset-delete"}}), "");
    std::string question = std::to_string(pm->getQuestion().id);
    writeHereAndReload(pm, {{"N", {}}, {"A", {"TEST:New", "TEST:Zest", "TEST:Crush"}}, {"B", {"TEST:Yarn", "TEST:Keep Me"}}});
    click(pm->getBankList(), 4);
    EXPECT_EQ(run(pm, "preset-delete", {{"question", question}}), "");
    settle();
    EXPECT_EQ(storedBanks(), "N[] A[New,Zest] B[Yarn,Keep Me]");

    click(pm->getBankList(), 3);
    click(pm->getPresetList(), 0);
    EXPECT_EQ(run(pm, "ask-confirmation", {{"confirm-event", "preset-delete"}}), "");
    question = std::to_string(pm->getQuestion().id);
    writeHereAndReload(pm, {{"N", {}}, {"A", {"TEST:Zest"}}, {"B", {"TEST:Yarn", "TEST:Keep Me"}}});
    EXPECT_FALSE(pm->getQuestion().open);
    EXPECT_EQ(run(pm, "preset-delete", {{"question", question}}), "");
    settle();
    EXPECT_EQ(storedBanks(), "N[] A[Zest] B[Yarn,Keep Me]");
    EXPECT_EQ(shown(pm), "");
}

} // namespace

// Another process writes the store through a scope of its own on the same folder: nothing in this process hears
// of it until a save here reads the store again.
TEST_F(PresetManagerCommands, BanksAnotherProcessSavedMeanwhileAreKeptOrTheChangeIsRefused)
{
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    CTextView* banks = pm->getBankList();
    ulm::CAppDataLocal other(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Manager Test"));
    auto writeElsewhere = [&](const std::vector<std::pair<const char*, Texts>>& named) {
        ulm::CPresetBankList list;
        for (const auto& [name, presets] : named)
            list.add(bankOf(name, presets));
        CError* e = ulm::CPresetStore::save(&other, CString("shared-banks"), list, nullptr);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    };
    auto stored = [&] {
        ulm::CPresetBankList list;
        CError* e = ulm::CPresetStore::load(&other, CString("shared-banks"), list, true);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
        Texts names;
        for (const ulm::CAudioPresetBank* bank : list)
            names.push_back(ulm_test::text8(bank->getName()));
        return names;
    };

    EXPECT_EQ(run(pm, "bank-add"), "");
    rig.pump();
    banks->getTextWrapper()->setParagraphText(2, CString("Mine-1"));
    EXPECT_EQ(run(pm, "bank-rename"), "");
    rig.pump();
    writeElsewhere({{"Mine-1", {}}, {"Theirs", {}}});
    EXPECT_EQ(run(pm, "bank-add"), "");
    rig.pump();
    EXPECT_EQ(stored(), (Texts{"Mine-1", "Theirs", "Bank"}));
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM", "Mine-1", "Theirs", "Bank"}));
    EXPECT_EQ(selected(banks), 4);
    EXPECT_EQ(shown(pm), "");

    // A preset added there to the bank renamed here: both stay.
    writeElsewhere({{"Mine-1", {"TEST:a"}}, {"Theirs", {}}, {"Bank", {}}});
    click(banks, 2);
    banks->getTextWrapper()->setParagraphText(2, CString("Renamed"));
    EXPECT_EQ(run(pm, "bank-rename"), "");
    rig.pump();
    EXPECT_EQ(stored(), (Texts{"Renamed", "Theirs", "Bank"}));
    EXPECT_EQ(presetTexts(pm), (Texts{"a"}));

    // The bank renamed here was deleted there: nothing is saved, the popup says so and the lists show the store.
    writeElsewhere({{"Theirs", {}}, {"Bank", {}}});
    click(banks, 2);
    banks->getTextWrapper()->setParagraphText(2, CString("Gone"));
    EXPECT_EQ(run(pm, "bank-rename"), "");
    EXPECT_EQ(shown(pm), popup("error-store-save"));
    EXPECT_EQ(stored(), (Texts{"Theirs", "Bank"}));
    rig.pump();
    EXPECT_EQ(bankTexts(pm), (Texts{"Session Bank", "Factory ROM", "Theirs", "Bank"}));

    // A bank, or a preset, deleted here whose bank was changed there: nothing is deleted, and the popup says why
    // rather than that the banks could not be saved.
    writeElsewhere({{"Theirs", {"TEST:t"}}, {"Bank", {}}});
    click(banks, 2);
    EXPECT_EQ(run(pm, "bank-delete"), "");
    EXPECT_EQ(shown(pm), popup("error-delete-refused"));
    EXPECT_EQ(stored(), (Texts{"Theirs", "Bank"}));
    rig.pump();
    click(banks, 2);
    click(pm->getPresetList(), 0);
    writeElsewhere({{"Theirs", {"TEST:u"}}, {"Bank", {}}});
    EXPECT_EQ(run(pm, "preset-delete"), "");
    EXPECT_EQ(shown(pm), popup("error-delete-refused"));
    rig.pump();
    EXPECT_EQ(presetTexts(pm), (Texts{"u"}));
}

// A capture waits for the audio side's answer while the user banks may be replaced: read again after another
// writer's save, or rebased onto another process's banks by a save of this window. The answer lands in the bank
// and on the preset the command was given on, wherever they are now; when the bank is gone the popup says so and
// nothing is stored.
TEST_F(PresetManagerCommands, CapturesFollowTheirBankAndPresetWhenTheBanksAreReplaced)
{
    struct Case
    {
        const char* what;
        const char* event;
        bool insert;
        Banks elsewhere; // the store written by another writer while the answer is awaited; '+' adds data
        bool rebased;    // written by another process and met by a save of this window, else read again here
        const char* expected;
        bool refused;
    };
    const Case cases[] = {
        {"a bank and a preset inserted before", "preset-replace", false,
         {{"N", {}}, {"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:x", "TEST:c", "TEST:d"}}}, false,
         "N[] U[a,b] V[x,c,d*]", false},
        {"the bank before removed, the bank renamed", "preset-add", true, {{"W", {"TEST:c", "TEST:d"}}}, false,
         "W[c,@*,d]", false},
        {"the bank removed, another in its place", "preset-replace", false,
         {{"U", {"TEST:a", "TEST:b"}}, {"Z", {"TEST:e", "TEST:f"}}}, false, "U[a,b] Z[e,f]", true},
        {"the preset to update removed, another in its place", "preset-replace", false,
         {{"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:c", "TEST:e+"}}}, false, "U[a,b] V[c,e*,@*]", false},
        {"the preset to update renamed", "preset-replace", false,
         {{"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:c", "TEST:e"}}}, false, "U[a,b] V[c,e*]", false},
        {"a bank inserted before by another process", "preset-replace", false,
         {{"N", {}}, {"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:c", "TEST:d"}}}, true, "N[] R[a,b] V[c,d*]", false},
    };
    ulm::CAppDataLocal other(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Manager Test"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        writeStore("shared-banks", {{"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:c", "TEST:d"}}});
        CPresetManager* pm = openWithPopups();
        ASSERT_NE(pm, nullptr);
        click(pm->getBankList(), 0);
        const std::string current = presetTexts(pm).at(size_t(pm->getCurrentProgram()));
        std::string expected = c.expected;
        for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, current);

        click(pm->getBankList(), 3);
        click(pm->getPresetList(), 1);
        EXPECT_EQ(run(pm, c.event, {{"is-insert", c.insert ? "true" : "false"}}), "");
        EXPECT_EQ(pm->pendingRequestCount(), 1);
        if (c.rebased)
        {
            CError* e = CPresetStore::save(&other, CString("shared-banks"), banksOf(c.elsewhere), nullptr);
            EXPECT_EQ(e, nullptr) << uitest::errorText(e);
            CError::release(e);
            // A rename here of the first bank meets their store.
            click(pm->getBankList(), 2);
            pm->getBankList()->getTextWrapper()->setParagraphText(2, CString("R"));
            EXPECT_EQ(run(pm, "bank-rename"), "");
        }
        else
            writeHereAndReload(pm, c.elsewhere);
        settle();
        EXPECT_EQ(pm->pendingRequestCount(), 0);
        EXPECT_EQ(dump(pm->getUserBanks()), expected);
        EXPECT_EQ(storedBanks(), expected);
        EXPECT_EQ(shown(pm), c.refused ? popup("error-question-gone") : "");
    }
}

// A confirmation or a file dialog answers later and acts on the selection: read again after another writer's
// save, the lists keep the bank and preset the user chose selected, wherever they are now; an answer about one
// that is gone is refused.
TEST_F(PresetManagerCommands, TheSelectionFollowsItsBankAndPresetWhenTheBanksAreReadAgain)
{
    writeStore("shared-banks", {{"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:c", "TEST:d"}}});
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    CAudioPreset mine;
    mine.setName(CString("TEST:Mine"));
    writeFile(dir() + "mine.cpf", mine, ulm::kPresetContainerId);
    click(pm->getBankList(), 3);
    click(pm->getPresetList(), 1);

    writeHereAndReload(pm, {{"N", {}}, {"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:x", "TEST:c", "TEST:d"}}});
    EXPECT_EQ(selected(pm->getBankList()), 4);
    EXPECT_EQ(selected(pm->getPresetList()), 2);
    EXPECT_EQ(run(pm, "preset-delete"), "");
    settle();
    EXPECT_EQ(storedBanks(), "N[] U[a,b] V[x,c]");
    EXPECT_EQ(selected(pm->getPresetList()), 1);

    writeHereAndReload(pm, {{"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:y", "TEST:x", "TEST:c"}}});
    EXPECT_EQ(selected(pm->getBankList()), 3);
    EXPECT_EQ(selected(pm->getPresetList()), 2);
    EXPECT_EQ(run(pm, "perform-preset-load", {{"path", dir()}, {"filename", "mine.cpf"}}), "");
    settle();
    EXPECT_EQ(storedBanks(), "U[a,b] V[y,x,c,Mine]");
    EXPECT_EQ(shown(pm), "");

    // A dialog answered after its preset, or its bank, was taken away writes and stores nothing: the selection
    // it would act on now is another's.
    std::filesystem::remove(dir() + "mine.cpf");
    click(pm->getPresetList(), 2);
    dialog->answer({dir() + "c.cpf"});
    EXPECT_EQ(run(pm, "preset-save"), "");
    writeHereAndReload(pm, {{"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:y", "TEST:x", "TEST:e+", "TEST:Mine"}}});
    settle();
    EXPECT_FALSE(std::filesystem::exists(dir() + "c.cpf"));
    EXPECT_EQ(shown(pm), popup("error-question-gone"));
    const struct
    {
        const char* command;
        const char* file;
    } dialogs[] = {{"bank-save", "v.cbf"}, {"preset-load", "mine.cpf"}};
    writeFile(dir() + "mine.cpf", mine, ulm::kPresetContainerId);
    for (const auto& d : dialogs)
    {
        SCOPED_TRACE(d.command);
        writeHereAndReload(pm, {{"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:c"}}});
        click(pm->getBankList(), 3);
        click(pm->getPresetList(), 0);
        dialog->answer({dir() + d.file});
        EXPECT_EQ(run(pm, d.command), "");
        writeHereAndReload(pm, {{"U", {"TEST:a", "TEST:b"}}, {"W", {"TEST:w+"}}});
        settle();
        EXPECT_EQ(storedBanks(), "U[a,b] W[w*]");
        EXPECT_EQ(shown(pm), popup("error-question-gone"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir() + "v.cbf"));
}

// Each change this window makes to the banks while "Delete preset?" (or another question) is open about A's Crush,
// and while an update of Crush waits for the audio side's answer: the answer and the capture act on Crush wherever
// the change moved it. A question whose bank or preset went closes its window, saying so; a capture whose preset
// went is added as a new preset, one whose bank went is refused.
TEST_F(PresetManagerCommands, QuestionsAndCapturesFollowEveryChangeMadeHere)
{
    enum EGone
    {
        kKept,
        kPresetGone,
        kBankGone
    };
    struct Case
    {
        const char* what;
        std::function<void(CPresetManager*)> change;
        bool changeFirst;     // its requests sent before the question is asked or the update given
        const char* question; // the step asked about A's Crush
        const char* asked;    // the banks after the answer ('@' for the current program's name)
        const char* captured; // after an update of Crush waited through the change; null: not tried
        EGone gone;
        const char* defaultPreset = "";
    };
    ulm::CAppDataLocal other(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Manager Test"));
    writeSampleFiles();
    // Banks X (row 2), A (row 3: Zest, Crush, Keep) and B (row 4: Yarn).
    const auto insertCapture = [&](CPresetManager* pm) {
        select(pm, 3, 0);
        EXPECT_EQ(run(pm, "preset-add", {{"is-insert", "true"}}), "");
    };
    const auto deleteAbove = [&](CPresetManager* pm) {
        select(pm, 3, 0);
        EXPECT_EQ(run(pm, "preset-delete"), "");
    };
    const auto insertBank = [&](CPresetManager* pm) {
        select(pm, 3, -1);
        EXPECT_EQ(run(pm, "bank-add", {{"is-insert", "true"}}), "");
    };
    const auto deleteBankAbove = [&](CPresetManager* pm) {
        select(pm, 2, -1);
        EXPECT_EQ(run(pm, "bank-delete"), "");
    };
    const auto deleteBank = [&](CPresetManager* pm) {
        select(pm, 3, -1);
        EXPECT_EQ(run(pm, "bank-delete"), "");
    };
    const Case cases[] = {
        {"a capture inserted above lands", insertCapture, true, "preset-delete", "X[] A[@*,Zest,Keep] B[Yarn]",
         "X[] A[@*,Zest,Crush*,Keep] B[Yarn]", kKept},
        {"a preset above deleted", deleteAbove, false, "preset-delete", "X[] A[Keep] B[Yarn]",
         "X[] A[Crush*,Keep] B[Yarn]", kKept},
        {"another process removed it, a save here met theirs",
         [&](CPresetManager* pm) {
             CError* e = CPresetStore::save(&other, CString("shared-banks"),
                                            banksOf({{"X", {}}, {"A", {"TEST:Zest", "TEST:Keep"}}, {"B", {"TEST:Yarn"}}}),
                                            nullptr);
             EXPECT_EQ(e, nullptr) << uitest::errorText(e);
             CError::release(e);
             select(pm, 4, -1);
             pm->getBankList()->getTextWrapper()->setParagraphText(4, CString("R"));
             EXPECT_EQ(run(pm, "bank-rename"), "");
         },
         false, "preset-delete", "X[] A[Zest,Keep] R[Yarn]", "X[] A[Zest,Keep,@*] R[Yarn]", kPresetGone},
        {"a capture appended", [&](CPresetManager* pm) { EXPECT_EQ(run(pm, "preset-add"), ""); }, false,
         "preset-delete", "X[] A[Zest,Keep,@*] B[Yarn]", "X[] A[Zest,Crush*,Keep,@*] B[Yarn]", kKept},
        {"a preset file loaded above",
         [&](CPresetManager* pm) {
             select(pm, 3, 0);
             EXPECT_EQ(run(pm, "perform-preset-load", {{"path", dir()}, {"filename", "mine.cpf"}}), "");
         },
         false, "preset-delete", "X[] A[Zest,Mine,Keep] B[Yarn]", "X[] A[Zest,Mine,Crush*,Keep] B[Yarn]", kKept},
        {"the presets sorted",
         [&](CPresetManager* pm) {
             select(pm, 3, -1);
             EXPECT_EQ(run(pm, "bank-sort"), "");
         },
         false, "preset-delete", "X[] A[Keep,Zest] B[Yarn]", "X[] A[Crush*,Keep,Zest] B[Yarn]", kKept},
        {"the preset renamed",
         [&](CPresetManager* pm) {
             select(pm, 3, 1);
             pm->getPresetList()->getTextWrapper()->setParagraphText(1, CString("Crisp"));
             EXPECT_EQ(run(pm, "preset-rename", {{"paragraph-index", "1"}}), "");
         },
         false, "preset-delete", "X[] A[Zest,Keep] B[Yarn]", "X[] A[Zest,Crisp*,Keep] B[Yarn]", kKept},
        {"a bank inserted above", insertBank, false, "preset-delete", "X[] Bank[] A[Zest,Keep] B[Yarn]",
         "X[] Bank[] A[Zest,Crush*,Keep] B[Yarn]", kKept},
        {"a bank file loaded above",
         [&](CPresetManager* pm) {
             select(pm, 0, -1);
             EXPECT_EQ(run(pm, "perform-bank-load", {{"path", dir()}, {"filename", "loaded.cbf"}}), "");
         },
         false, "preset-delete", "Loaded[one*] X[] A[Zest,Keep] B[Yarn]",
         "Loaded[one*] X[] A[Zest,Crush*,Keep] B[Yarn]", kKept},
        {"the bank above deleted", deleteBankAbove, false, "preset-delete", "A[Zest,Keep] B[Yarn]",
         "A[Zest,Crush*,Keep] B[Yarn]", kKept},
        {"the preset itself deleted",
         [&](CPresetManager* pm) {
             select(pm, 3, 1);
             EXPECT_EQ(run(pm, "preset-delete"), "");
         },
         false, "preset-delete", "X[] A[Zest,Keep] B[Yarn]", "X[] A[Zest,Keep,@*] B[Yarn]", kPresetGone},
        {"the bank itself deleted", deleteBank, false, "preset-delete", "X[] B[Yarn]", "X[] B[Yarn]", kBankGone},
        // The other questions.
        {"Update preset? after a capture inserted above", insertCapture, true, "preset-replace",
         "X[] A[@*,Zest,Crush*,Keep] B[Yarn]", nullptr, kKept},
        {"Set as Default? after a preset above deleted", deleteAbove, false, "preset-set-default",
         "X[] A[Crush,Keep] B[Yarn]", nullptr, kKept, "TEST:Crush"},
        {"Delete bank? after a bank inserted above", insertBank, false, "bank-delete", "X[] Bank[] B[Yarn]", nullptr,
         kKept},
        {"Sort presets? after the bank above deleted", deleteBankAbove, false, "bank-sort",
         "A[Crush,Keep,Zest] B[Yarn]", nullptr, kKept},
        {"Delete bank? after the bank itself deleted", deleteBank, false, "bank-delete", "X[] B[Yarn]", nullptr,
         kBankGone},
    };
    std::string current;
    const auto open = [&]() -> CPresetManager* {
        writeStore("shared-banks", {{"X", {}}, {"A", {"TEST:Zest", "TEST:Crush", "TEST:Keep"}}, {"B", {"TEST:Yarn"}}});
        CPresetManager* pm =
            openWithPopups({}, true, {Node{"test:question-window", "question", {{"window-tag", "ui:win-confirmation"}}}});
        if (!pm) return nullptr;
        click(pm->getBankList(), 0);
        current = presetTexts(pm).at(size_t(pm->getCurrentProgram()));
        return pm;
    };
    const auto expand = [&](std::string text) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, current);
        return text;
    };
    // Asks about A's Crush; the question's window is the stand-in.
    const auto ask = [&](CPresetManager* pm, const char* event) {
        select(pm, 3, 1);
        EXPECT_EQ(run(pm, "ask-confirmation", {{"confirm-event", event}}), "");
        auto* window = find<CQuestionWindow>("ui.root.pm.question");
        EXPECT_EQ(window->setAttr(CString("window-tag"), CString("ui:win-confirmation"), true), nullptr);
        EXPECT_EQ(window->setAttrInt(CString("confirm-question"), int32_t(pm->getQuestion().id), true), nullptr);
        window->closes = 0;
        return std::to_string(pm->getQuestion().id);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.what) + ", " + c.question);
        ASSERT_EQ(CAppData::getLocal()->writeItem(CString(CPresetManager::kDefaultPresetItem), CByteBuffer(), nullptr,
                                                  ulm::kPresetContainerId),
                  nullptr);
        CPresetManager* pm = open();
        ASSERT_NE(pm, nullptr);
        if (c.changeFirst) c.change(pm);
        const std::string question = ask(pm, c.question);
        if (!c.changeFirst) c.change(pm);
        settle();
        EXPECT_EQ(find<CQuestionWindow>("ui.root.pm.question")->closes, c.gone == kKept ? 0 : 1);
        EXPECT_EQ(shown(pm), c.gone == kKept ? "" : popup("error-question-gone"));
        EXPECT_EQ(run(pm, c.question, {{"question", question}}), "");
        settle();
        EXPECT_EQ(storedBanks(), expand(c.asked));
        EXPECT_EQ(defaultPresetName(), c.defaultPreset);
        EXPECT_EQ(shown(pm), "");
        if (!c.captured) continue;

        SCOPED_TRACE("an update of Crush waits");
        pm = open();
        ASSERT_NE(pm, nullptr);
        if (c.changeFirst) c.change(pm);
        select(pm, 3, 1);
        EXPECT_EQ(run(pm, "preset-replace"), "");
        if (!c.changeFirst) c.change(pm);
        settle();
        EXPECT_EQ(pm->pendingRequestCount(), 0);
        EXPECT_EQ(storedBanks(), expand(c.captured));
        EXPECT_EQ(shown(pm), c.gone == kBankGone ? popup("error-question-gone") : "");
    }

    // A question the user cancelled has no window left: its preset going later says nothing.
    CPresetManager* pm = open();
    ASSERT_NE(pm, nullptr);
    ask(pm, "preset-delete");
    auto* window = find<CQuestionWindow>("ui.root.pm.question");
    EXPECT_EQ(window->setAttr(CString("window-tag"), CString(""), true), nullptr);
    select(pm, 3, 1);
    EXPECT_EQ(run(pm, "preset-delete"), "");
    settle();
    EXPECT_EQ(window->closes, 0);
    EXPECT_EQ(shown(pm), "");
    EXPECT_EQ(storedBanks(), "X[] A[Zest,Keep] B[Yarn]");
}

// What lands while "Delete preset?" is open about A's Crush (a capture, a file chosen earlier) is stored, but the
// selection stays on Crush and no name editor opens under the question, nor after it: the answer the user gave
// was about Crush, and the editor would take the keyboard from wherever they went next.
TEST_F(PresetManagerCommands, WhatLandsUnderAnOpenQuestionLeavesItsSelectionAlone)
{
    writeSampleFiles();
    // Banks X (row 2), A (row 3: Zest, Crush, Keep) and B (row 4: Yarn); each step is sent before the question.
    const struct
    {
        const char* what;
        std::function<void(CPresetManager*)> send;
        int32_t bankRow; // of A, once the step landed
        const char* asked;
    } cases[] = {
        {"a capture inserted above",
         [&](CPresetManager* pm) {
             select(pm, 3, 0);
             EXPECT_EQ(run(pm, "preset-add", {{"is-insert", "true"}}), "");
         },
         3, "X[] A[@*,Zest,Keep] B[Yarn]"},
        {"a capture appended",
         [&](CPresetManager* pm) {
             select(pm, 3, 2);
             EXPECT_EQ(run(pm, "preset-add"), "");
         },
         3, "X[] A[Zest,Keep,@*] B[Yarn]"},
        {"an update of another preset",
         [&](CPresetManager* pm) {
             select(pm, 3, 0);
             EXPECT_EQ(run(pm, "preset-replace"), "");
         },
         3, "X[] A[Zest*,Keep] B[Yarn]"},
        {"a preset file chosen below Zest",
         [&](CPresetManager* pm) {
             select(pm, 3, 0);
             dialog->answer({dir() + "mine.cpf"});
             EXPECT_EQ(run(pm, "preset-load"), "");
         },
         3, "X[] A[Zest,Mine,Keep] B[Yarn]"},
        {"a bank file chosen below X",
         [&](CPresetManager* pm) {
             select(pm, 2, -1);
             dialog->answer({dir() + "loaded.cbf"});
             EXPECT_EQ(run(pm, "bank-load"), "");
         },
         4, "X[] Loaded[one*] A[Zest,Keep] B[Yarn]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        writeStore("shared-banks", {{"X", {}}, {"A", {"TEST:Zest", "TEST:Crush", "TEST:Keep"}}, {"B", {"TEST:Yarn"}}});
        CPresetManager* pm =
            openWithPopups({}, true, {Node{"test:question-window", "question", {{"window-tag", "ui:win-confirmation"}}}});
        ASSERT_NE(pm, nullptr);
        click(pm->getBankList(), 0);
        const std::string current = presetTexts(pm).at(size_t(pm->getCurrentProgram()));
        CTextView* presets = pm->getPresetList();
        c.send(pm);
        select(pm, 3, 1);
        EXPECT_EQ(run(pm, "ask-confirmation", {{"confirm-event", "preset-delete"}}), "");
        auto* window = find<CQuestionWindow>("ui.root.pm.question");
        EXPECT_EQ(window->setAttrInt(CString("confirm-question"), int32_t(pm->getQuestion().id), true), nullptr);
        const std::string question = std::to_string(pm->getQuestion().id);
        settle();
        EXPECT_EQ(pm->pendingRequestCount(), 0);
        EXPECT_EQ(selected(pm->getBankList()), c.bankRow);
        ASSERT_GE(selected(presets), 0);
        EXPECT_EQ(presetTexts(pm).at(size_t(selected(presets))), "Crush");
        EXPECT_FALSE(presets->isEditBoxRequested());
        EXPECT_FALSE(pm->getBankList()->isEditBoxRequested());

        EXPECT_EQ(window->setAttr(CString("window-tag"), CString(""), true), nullptr);
        EXPECT_EQ(run(pm, "preset-delete", {{"question", question}}), "");
        settle();
        std::string asked = c.asked;
        if (const size_t at = asked.find('@'); at != std::string::npos) asked.replace(at, 1, current);
        EXPECT_EQ(storedBanks(), asked);
        EXPECT_FALSE(presets->isEditBoxRequested());
        EXPECT_EQ(shown(pm), "");
    }
}

// A file dialog acts on the bank and preset it was opened on, wherever the edits made here while it was open
// moved them, and whatever is selected when it answers.
TEST_F(PresetManagerCommands, AFileDialogActsOnWhatItWasOpenedOn)
{
    writeStore("shared-banks", {{"X", {}}, {"A", {"TEST:Zest", "TEST:Crush"}}, {"B", {"TEST:Yarn"}}});
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    writeSampleFiles();
    const auto savedName = [&](const char* file) {
        CAudioPreset saved;
        CError* e = saved.loadFile(CString((dir() + file).c_str()));
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
        return ulm_test::text8(saved.getName());
    };

    // A capture inserted above Crush lands, and selects itself, before the save dialog opened on Crush answers.
    select(pm, 3, 0);
    EXPECT_EQ(run(pm, "preset-add", {{"is-insert", "true"}}), "");
    select(pm, 3, 1);
    dialog->answer({dir() + "crush.cpf"});
    EXPECT_EQ(run(pm, "preset-save"), "");
    settle();
    EXPECT_EQ(pm->pendingRequestCount(), 0);
    EXPECT_EQ(savedName("crush.cpf"), "TEST:Crush");

    // The user went to another bank while the load dialog opened below Crush was up; a preset inserted above it
    // meanwhile.
    select(pm, 3, 2);
    dialog->answer({dir() + "mine.cpf"});
    EXPECT_EQ(run(pm, "preset-load"), "");
    select(pm, 3, 0);
    EXPECT_EQ(run(pm, "preset-add", {{"is-insert", "true"}}), "");
    select(pm, 4, 0);
    settle();
    EXPECT_EQ(pm->pendingRequestCount(), 0);
    Texts names;
    for (const std::string& name : bankPresets(pm, 1))
        names.push_back(name.substr(name.find(':') + 1));
    EXPECT_EQ(names.at(4), "Mine");
    EXPECT_EQ(names.at(3), "Crush");
    EXPECT_EQ(bankPresets(pm, 2), (Texts{"TEST:Yarn"}));

    // A bank save opened on A, answered after a bank was inserted above it and B selected.
    select(pm, 3, -1);
    dialog->answer({dir() + "a.cbf"});
    EXPECT_EQ(run(pm, "bank-save"), "");
    EXPECT_EQ(run(pm, "bank-add", {{"is-insert", "true"}}), "");
    select(pm, 5, -1);
    settle();
    CAudioPresetBank saved;
    CError* e = saved.loadFile(CString((dir() + "a.cbf").c_str()));
    EXPECT_EQ(e, nullptr) << uitest::errorText(e);
    CError::release(e);
    EXPECT_EQ(ulm_test::text8(saved.getName()), "A");
    EXPECT_EQ(shown(pm), "");
}

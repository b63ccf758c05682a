// What the preset manager tells the user about its store, and what follows a save whatever it reports: an answer
// whose bank or preset went, a save the store took though its folder could not be synced, a store that does not
// read when a window opens, a save that fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "Core/CFile.h"
#include "core/test_file_util.h"
#include "support/log_capture.h"
#include "preset_manager_commands_fixture.h"

using namespace presetcommandstest;

namespace storemessagestest {

// The bank names of a dump: "N[] U[a]" gives "N U".
std::string bankNames(const std::string& dumped)
{
    std::string names;
    bool inName = true;
    for (const char c : dumped)
    {
        if (c == '[') inName = false;
        else if (c == ' ' && !inName) { inName = true; names += ' '; }
        else if (inName) names += c;
    }
    return names;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string storePath()
{
    return ulm_test::text8(CAppData::getLocal()->getPrimaryFolder()) + "shared-banks";
}

} // namespace storemessagestest

namespace {

using storemessagestest::bankNames;
using storemessagestest::has;
using storemessagestest::storePath;

// An answer about a bank or preset that went says so and that nothing was written, not that the banks could not be
// saved: a bank's Save whose chooser answers after the bank was deleted here, and "Update preset?" confirmed after
// another process deleted its preset. The log does not blame another writer for what this window did.
TEST_F(PresetManagerCommands, AnAnswerAboutABankOrPresetThatWentSaysItWasRemoved)
{
    writeStore("shared-banks", {{"A", {}}, {"B", {}}});
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    ulmtest::LogCapture log;
    select(pm, 2, -1);
    dialog->answer({dir() + "a.cbf"});
    EXPECT_EQ(run(pm, "bank-save"), "");
    EXPECT_EQ(run(pm, "bank-delete"), "");
    EXPECT_EQ(shown(pm), "");
    settle();
    EXPECT_EQ(shown(pm), popup("error-question-gone"));
    EXPECT_FALSE(std::filesystem::exists(dir() + "a.cbf"));
    EXPECT_EQ(storedBanks(), "B[]");
    for (const std::string& line : log.lines)
        EXPECT_FALSE(has(line, "another writer")) << line;

    ulm::CAppDataLocal other(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Manager Test"));
    writeStore("shared-banks", {{"U", {"TEST:a", "TEST:b"}}});
    settle();
    select(pm, 2, 1);
    EXPECT_EQ(run(pm, "ask-confirmation", {{"confirm-event", "preset-replace"}}), "");
    const std::string question = std::to_string(pm->getQuestion().id);
    CError* e = CPresetStore::save(&other, CString("shared-banks"), banksOf({{"U", {"TEST:a"}}}), nullptr);
    EXPECT_EQ(e, nullptr) << uitest::errorText(e);
    CError::release(e);
    EXPECT_EQ(run(pm, "preset-replace", {{"question", question}}), "");
    settle();
    EXPECT_EQ(shown(pm), popup("error-question-gone"));
    EXPECT_EQ(storedBanks(), "U[a]");
}

// A save whose store took its place but whose folder could not be synced says what the store says (it holds the
// change, which may not outlast a crash), and every target follows the banks it rebased onto another process's, as
// after a save that went through: a capture waiting to update "d" in bank V, and "Delete bank V?" open, while
// another process put bank N in front.
TEST_F(PresetManagerCommands, ASaveWhoseFolderSyncFailedSaysSoAndItsTargetsFollowTheBanks)
{
    ulm::CAppDataLocal other(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Manager Test"));
    ulm::SRewriteHooks failing;
    failing.syncFolder = [](int) { return EIO; };
    const auto theirs = [&] {
        CError* e = CPresetStore::save(&other, CString("shared-banks"),
                                       banksOf({{"N", {}}, {"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:c", "TEST:d"}}}),
                                       nullptr);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    };
    for (const bool syncFails : {true, false})
    {
        SCOPED_TRACE(syncFails ? "the folder's sync fails" : "the folder's sync works");
        // A capture waits to update "d"; a rename of the first bank here meets their store.
        writeStore("shared-banks", {{"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:c", "TEST:d"}}});
        CPresetManager* pm = openWithPopups();
        ASSERT_NE(pm, nullptr);
        select(pm, 3, 1);
        EXPECT_EQ(run(pm, "preset-replace"), "");
        theirs();
        click(pm->getBankList(), 2);
        pm->getBankList()->getTextWrapper()->setParagraphText(2, CString("R"));
        {
            std::optional<streamtest::RewriteHooksSet> hooks;
            if (syncFails) hooks.emplace(failing);
            EXPECT_EQ(run(pm, "bank-rename"), "");
        }
        const std::string said = told(pm);
        if (syncFails)
        {
            EXPECT_TRUE(has(said, storePath() + "' holds what was saved, but its folder could not be synced")) << said;
            EXPECT_FALSE(has(said, "could not be saved")) << said;
        }
        else
            EXPECT_EQ(said, "");
        settle();
        EXPECT_EQ(storedBanks(), "N[] R[a,b] V[c,d*]");

        // "Delete bank V?" is open while a capture's save meets their store.
        writeStore("shared-banks", {{"U", {"TEST:a", "TEST:b"}}, {"V", {"TEST:c", "TEST:d"}}});
        settle();
        select(pm, 2, 0);
        EXPECT_EQ(run(pm, "preset-add"), "");
        select(pm, 3, -1);
        EXPECT_EQ(run(pm, "ask-confirmation", {{"confirm-event", "bank-delete"}}), "");
        const std::string question = std::to_string(pm->getQuestion().id);
        theirs();
        {
            std::optional<streamtest::RewriteHooksSet> hooks;
            if (syncFails) hooks.emplace(failing);
            settle();
        }
        EXPECT_EQ(pm->pendingRequestCount(), 0);
        EXPECT_EQ(run(pm, "bank-delete", {{"question", question}}), "");
        settle();
        EXPECT_EQ(bankNames(storedBanks()), "N U");
    }
}

// A store that does not read makes no user banks vanish without a word: the window says once, as it opens, which
// file, why, and what the next save does with it; a save that fails names the file and the reason.
TEST_F(PresetManagerCommands, AStoreThatDoesNotReadIsToldWhenTheWindowOpens)
{
    writeStore("shared-banks", {}); // the scope's folder is found on first use
    const std::string path = storePath();
    ASSERT_EQ(path.front(), '/');
    const struct
    {
        const char* what;
        std::function<void()> make;
        bool kept;
    } cases[] = {
        {"content that breaks off",
         [] {
             CByteBuffer bytes;
             ASSERT_EQ(CPresetStore::serialize(banksOf({{"A", {"TEST:a"}}}), bytes), nullptr);
             bytes.data()[0] = 3; // three banks announced, one there
             ASSERT_EQ(CAppData::getLocal()->writeItem(CString("shared-banks"), bytes, nullptr,
                                                       ulm::kPresetStoreContainerId),
                       nullptr);
         },
         true},
        {"no container", [&] { std::ofstream(path) << "not a store"; }, true},
        {"a folder in its place", [&] { std::filesystem::create_directories(path + "/x"); }, false},
        {"a link to content that does not read",
         [&] {
             std::ofstream(path + ".target") << "not a store";
             std::filesystem::create_symlink(path + ".target", path);
         },
         true},
        {"a pipe in its place", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path);
        c.make();
        CPresetManager* pm = openWithPopups();
        ASSERT_NE(pm, nullptr);
        settle();
        EXPECT_EQ(shown(pm), popup("error-store-unreadable"));
        // Plain words first, then the reader's, the file named once.
        const std::string said = told(pm);
        EXPECT_EQ(said.rfind("The user banks could not be read, so none are shown. ", 0), 0u) << said;
        EXPECT_EQ(has(said, "the next save keeps the unreadable file beside the store"), c.kept) << said;
        EXPECT_EQ(has(said, "No save replaces what is there"), !c.kept) << said;
        const size_t named = said.find("'" + path + "'");
        EXPECT_NE(named, std::string::npos) << said;
        EXPECT_GT(named, said.find('\n')) << said;
        EXPECT_EQ(said.find(path, named + 2), std::string::npos) << said;
        // Once: reading the store again says nothing more.
        EXPECT_EQ(run(pm, "shared-banks-update"), "");
        settle();
        EXPECT_EQ(shown(pm), "");

        EXPECT_EQ(run(pm, "bank-add"), "");
        const std::string saved = told(pm);
        if (c.kept)
            EXPECT_EQ(saved, "");
        else
        {
            EXPECT_EQ(shown(pm), popup("error-store-save"));
            EXPECT_EQ(saved.rfind("The user banks could not be saved. ", 0), 0u) << saved;
            EXPECT_TRUE(has(saved, path)) << saved;
        }
    }
    std::filesystem::remove_all(path);
    std::filesystem::remove(path + ".target");
}

// Adding past a cap of the store says so, naming the cap, and the store stays as it was; a preset past what a preset
// file may hold is not written and the old file stays. (The 4,097th preset of a bank was saved and reported done,
// and from then on the store no longer read; a preset file of more than 4 MiB was written and then refused when
// loaded.)
TEST_F(PresetManagerCommands, AddingOrSavingPastACapSaysSoAndKeepsWhatWasThere)
{
    Texts full;
    for (int p = 0; p < 4096; ++p) full.push_back("TEST:p" + std::to_string(p));
    CPresetBankList banks = banksOf({{"U", full}});
    banks.addNew()->setName(CString("Big"));
    CAudioPreset* big = banks[1]->addPreset();
    big->setName(CString("TEST:big"));
    big->findOrAddEntry(CString("gain")).setSize(ulm::kMaxPresetContent + 1);
    CError* e = CPresetStore::save(CAppData::getLocal(), CString("shared-banks"), banks, nullptr);
    ASSERT_EQ(e, nullptr) << uitest::errorText(e);
    const auto storedCounts = [] {
        CPresetBankList list;
        CError* error = CPresetStore::load(CAppData::getLocal(), CString("shared-banks"), list, true);
        std::string out = error ? uitest::errorText(error) : "";
        CError::release(error);
        for (const CAudioPresetBank* bank : list) out += std::to_string(bank->getPresetCount()) + " ";
        return out;
    };
    CPresetManager* pm = openWithPopups();
    ASSERT_NE(pm, nullptr);
    select(pm, 2, 0);
    EXPECT_EQ(run(pm, "preset-add"), "");
    settle();
    EXPECT_EQ(shown(pm), popup("error-store-save"));
    EXPECT_EQ(told(pm), "The user banks could not be saved. '" + storePath() +
                            "': Bank 1 would hold 4097 presets, more than the 4096 a bank may hold.");
    EXPECT_EQ(storedCounts(), "4096 1 ");

    std::ofstream(dir() + "big.cpf") << "old contents";
    select(pm, 3, 0);
    EXPECT_EQ(run(pm, "perform-preset-save", {{"path", dir()}, {"filename", "big.cpf"}}), "");
    EXPECT_EQ(shown(pm), popup("error-preset-save"));
    EXPECT_EQ(fileText(dir() + "big.cpf"), "old contents");
}

// A store already past a cap when it loads is shown as none and refuses every save, saying so in the store's own
// words: which file, which cap, and that no save replaces it; the file stays as it was. (The save said only "The
// user banks could not be saved.", where a folder in the store's place or a save past a cap said file and reason.)
TEST_F(PresetManagerCommands, AStorePastACapRefusesEverySaveNamingTheFileAndTheCap)
{
    // A store of count copies of one bank, written as another version might have: no writer here would.
    const auto writeCopies = [](uint32_t count, const CAudioPresetBank& bank) {
        ulm::CWriteSeqBuffer buffer;
        ASSERT_EQ(buffer.writeU32(count), nullptr);
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(bank.write(buffer), nullptr);
        CByteBuffer bytes;
        buffer.getContents(bytes);
        ASSERT_EQ(CAppData::getLocal()->writeItem(CString("shared-banks"), bytes, nullptr,
                                                  ulm::kPresetStoreContainerId),
                  nullptr);
    };
    // One preset of n entries of the given size.
    const auto presetOf = [](CAudioPresetBank& bank, uint32_t n, uint32_t size) {
        CAudioPreset* preset = bank.addPreset();
        preset->setName(CString("TEST:p"));
        for (uint32_t e = 0; e < n; ++e)
            preset->findOrAddEntry(CString(("e" + std::to_string(e)).c_str())).setSize(size);
    };
    const struct
    {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"banks", [&] { writeCopies(1025, bankOf("B", {})); },
         "The store holds 1025 banks, more than the 1024 a store may hold."},
        {"presets",
         [&] {
             CAudioPresetBank bank;
             for (uint32_t p = 0; p < CAudioPresetBank::kMaxPresetCount; ++p)
                 bank.addPreset()->setName(CString("TEST:p"));
             writeCopies(5, bank);
         },
         "The store holds 20480 presets, more than the 16384 a store may hold."},
        {"entries",
         [&] {
             CAudioPresetBank bank;
             presetOf(bank, CAudioPreset::kMaxEntryCount, 1);
             writeCopies(13, bank);
         },
         "The store holds 212992 preset entries, more than the 196608 a store may hold."},
        {"bytes",
         [&] {
             CAudioPresetBank bank;
             presetOf(bank, 1, 7u << 19);
             writeCopies(4, bank);
         },
         "12582912"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(storePath());
        c.make();
        const std::string before = fileText(storePath());
        ASSERT_FALSE(before.empty());
        CPresetManager* pm = openWithPopups();
        ASSERT_NE(pm, nullptr);
        settle();
        EXPECT_EQ(shown(pm), popup("error-store-unreadable"));
        const std::string opened = told(pm);
        EXPECT_TRUE(has(opened, "No save replaces what is there")) << opened;
        EXPECT_TRUE(has(opened, c.reason)) << opened;
        EXPECT_EQ(pm->getUserBanks().count(), 0);
        // Every save, whatever it was for, and again.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            EXPECT_EQ(run(pm, "bank-add"), "");
            settle();
            EXPECT_EQ(shown(pm), popup("error-store-save"));
            const std::string said = told(pm);
            EXPECT_EQ(said.rfind("The user banks could not be saved. '" + storePath() + "': ", 0), 0u) << said;
            EXPECT_EQ(said.find(storePath(), storePath().size() + 40), std::string::npos) << said;
            EXPECT_TRUE(has(said, c.reason)) << said;
            EXPECT_TRUE(has(said, "No save replaces what is there: move it elsewhere to keep user banks again."))
                << said;
            EXPECT_EQ(pm->getUserBanks().count(), 0);
        }
        EXPECT_TRUE(fileText(storePath()) == before) << "the store was changed";
    }
    std::filesystem::remove_all(storePath());
}

} // namespace

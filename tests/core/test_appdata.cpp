// Application-data scopes: folders and read order, cache and reload, writing through a temporary file,
// reported failures, item names, text items, updates under the item's lock and the process-wide scopes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/full_disk.h"
#include "test_appdata_support.h"
#include "test_support.h"

using namespace appdatatest;
using ulm::CAppData;
using ulm::CAppDataGlobal;
using ulm::CAppDataGroup;
using ulm::CError;
using ulm::makeDataId;
using ulm_test::entryCount;

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kAdat = makeDataId("adat");
constexpr uint32_t kAlst = makeDataId("alst");

std::string readText(CAppData& scope, const char* name, uint32_t id = kAdat, bool reload = false)
{
    CByteBuffer out = bytes("stale");
    scope.readItem(CString(name), out, id, reload);
    return text(out);
}

std::string errorMessage(CError* error)
{
    CString t;
    if (!CError::takeText(error, t, false)) return "";
    std::string s = ulm_test::utf8(t);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

class AppData : public AppDataFixture
{
};

} // namespace

TEST_F(AppData, ReadOrderWithTheSettingsFolder)
{
    fs::create_directories(bundleParent + "Ulmerin Settings");
    const std::string settingsItem = bundleParent + "Ulmerin Settings/Audio Plug-Ins/Brindlecrest 3/ccmap";
    const std::string prefsItem = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/ccmap";
    const std::string bundleItem = bundleParent + "Brindlecrest 3/ccmap";
    putItem(settingsItem, "settings", kAdat);
    putItem(prefsItem, "prefs", kAdat);
    putItem(bundleItem, "bundle", kAdat);
    resources.entries["AppDataLocal_ccmap"] = containerBytes("embedded", kAdat);

    // Each source in turn, then it goes away; a fresh scope each time (no cache).
    const struct
    {
        std::string file;
        const char* expected;
    } steps[] = {{settingsItem, "settings"}, {prefsItem, "prefs"}, {bundleItem, "bundle"}, {"", "embedded"}};
    for (const auto& step : steps)
    {
        auto scope = makeLocal();
        prepare(scope);
        EXPECT_EQ(readText(scope, "ccmap"), step.expected);
        if (!step.file.empty()) fs::remove(step.file);
    }

    auto scope = makeLocal();
    prepare(scope);
    EXPECT_EQ(readText(scope, "ccmap"), "embedded");
    EXPECT_EQ(ulm_test::utf8(scope.getPrimaryFolder()), bundleParent + "Ulmerin Settings/Audio Plug-Ins/Brindlecrest 3/");
    EXPECT_EQ(ulm_test::utf8(scope.getFallbackFolder()), prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/");
    EXPECT_EQ(ulm_test::utf8(scope.getBundleProductFolder()), bundleParent + "Brindlecrest 3/");

    // Writes go to the settings folder only.
    ASSERT_EQ(scope.writeItem(CString("ccmap"), bytes("new"), nullptr, kAdat), nullptr);
    EXPECT_TRUE(fs::exists(settingsItem));
    EXPECT_FALSE(fs::exists(prefsItem));
}

TEST_F(AppData, ReadOrderWithoutTheSettingsFolder)
{
    const std::string prefsItem = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/ccmap";
    const std::string bundleItem = bundleParent + "Brindlecrest 3/ccmap";
    putItem(prefsItem, "prefs", kAdat);
    putItem(bundleItem, "bundle", kAdat);
    resources.entries["AppDataLocal_ccmap"] = containerBytes("embedded", kAdat);

    const char* expected[] = {"prefs", "bundle", "embedded"};
    const std::string files[] = {prefsItem, bundleItem, ""};
    for (int i = 0; i < 3; ++i)
    {
        auto scope = makeLocal();
        prepare(scope);
        EXPECT_EQ(readText(scope, "ccmap"), expected[i]);
        if (!files[i].empty()) fs::remove(files[i]);
    }

    auto scope = makeLocal();
    prepare(scope);
    ASSERT_EQ(scope.writeItem(CString("ccmap"), bytes("new"), nullptr, kAdat), nullptr);
    EXPECT_TRUE(fs::exists(prefsItem));
    EXPECT_EQ(ulm_test::utf8(scope.getPrimaryFolder()), prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/");
    EXPECT_TRUE(scope.getFallbackFolder().isEmpty());
}

TEST_F(AppData, MakerAndGroupScopesHaveTheirFoldersAndPrefixes)
{
    fs::create_directories(bundleParent + "Ulmerin Settings");
    putItem(bundleParent + "Brindlecrest 3/item", "product only", kAdat);
    resources.entries["AppDataGlobal_item"] = containerBytes("maker default", kAdat);
    resources.entries["AppDataGroup_item"] = containerBytes("group default", kAdat);

    CAppDataGlobal maker{CString("Ulmerin")};
    CAppDataGroup group{CString("Ulmerin"), CString("Audio Plug-Ins")};
    prepare(maker);
    prepare(group);
    // The product folder beside the bundle belongs to the product scope alone.
    EXPECT_EQ(readText(maker, "item"), "maker default");
    EXPECT_EQ(readText(group, "item"), "group default");
    EXPECT_EQ(ulm_test::utf8(maker.getPrimaryFolder()), bundleParent + "Ulmerin Settings/");
    EXPECT_EQ(ulm_test::utf8(group.getPrimaryFolder()), bundleParent + "Ulmerin Settings/Audio Plug-Ins/");
    EXPECT_EQ(ulm_test::utf8(group.getFallbackFolder()), prefs + "Ulmerin/Audio Plug-Ins/");
    EXPECT_TRUE(maker.getBundleProductFolder().isEmpty());
}

TEST_F(AppData, WithoutAnAbsolutePreferencesFolderOnlyEmbeddedDefaultsAreRead)
{
    // A relative root counts as none; a file of the item's bare name in the working folder is never read.
    ulm::CSystem::setPreferencesRoots(CString("relative-prefs"), CString("relative-shared"));
    char oldCwd[4096];
    ASSERT_NE(::getcwd(oldCwd, sizeof oldCwd), nullptr);
    ASSERT_EQ(::chdir(temp.path().c_str()), 0);
    putItem(temp.path() + "/ccmap", "loose file", kAdat);
    resources.entries["AppDataLocal_uicolor-name"] = containerBytes("embedded", kAdat);

    auto scope = makeLocal(); // no bundle folder known either
    scope.setBundleFolder(CString());
    EXPECT_EQ(readText(scope, "ccmap"), "");
    EXPECT_EQ(readText(scope, "uicolor-name"), "embedded");
    EXPECT_EQ(errorMessage(scope.writeItem(CString("ccmap"), bytes("x"), nullptr, kAdat)),
              "No folder to store application data item 'ccmap'.");
    EXPECT_EQ(readText(scope, "ccmap"), ""); // the dropped write left no trace in the cache
    EXPECT_FALSE(fs::exists(temp.path() + "/relative-prefs"));
    EXPECT_EQ(::chdir(oldCwd), 0);
}

TEST_F(AppData, CacheAndReload)
{
    const std::string file = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/banks";
    putItem(file, "first", kAlst);
    auto scope = makeLocal();
    prepare(scope);
    EXPECT_EQ(readText(scope, "banks", kAlst), "first");

    putItem(file, "second", kAlst);
    EXPECT_EQ(readText(scope, "banks", kAlst), "first"); // cached
    EXPECT_EQ(readText(scope, "banks", kAdat), "");      // cached under another id: empty, disk untouched
    EXPECT_EQ(readText(scope, "banks", kAlst, true), "second");

    // Nothing usable on disk: a reload answers with the cache.
    putItem(file, "other kind", kAdat);
    EXPECT_EQ(readText(scope, "banks", kAlst, true), "second");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "damaged";
    EXPECT_EQ(readText(scope, "banks", kAlst, true), "second");
    fs::remove(file);
    EXPECT_EQ(readText(scope, "banks", kAlst, true), "second");
    // A fresh scope has no cache to fall back on.
    auto fresh = makeLocal();
    prepare(fresh);
    EXPECT_EQ(readText(fresh, "banks", kAlst, true), "");

    // An embedded default is cached like a file.
    resources.entries["AppDataLocal_ui-palette-cache"] = containerBytes("palette", kAdat);
    EXPECT_EQ(readText(scope, "ui-palette-cache"), "palette");
    resources.entries.clear();
    EXPECT_EQ(readText(scope, "ui-palette-cache"), "palette");
}

TEST_F(AppData, ItemIdsCountFromOneAndStay)
{
    auto scope = makeLocal();
    CAppDataGlobal other{CString("Ulmerin")};
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(scope.getItemId(CString(names[i])), i + 1);
    EXPECT_EQ(scope.getItemId(CString("f")), 6);
    EXPECT_EQ(scope.getItemId(CString("f")), 6);
    EXPECT_EQ(scope.getItemId(CString("c")), 3);
    EXPECT_EQ(other.getItemId(CString("f")), 1);
}

TEST_F(AppData, WriteReplacesTheItemAndLeavesNoTemporaryFile)
{
    auto scope = makeLocal();
    prepare(scope);
    const std::string big(100000, 'z');
    ASSERT_EQ(scope.writeItem(CString("ccmap"), bytes("one"), nullptr, kAdat), nullptr);
    ASSERT_EQ(scope.writeItem(CString("ccmap"), bytes(big), nullptr, kAdat), nullptr);
    EXPECT_EQ(readText(scope, "ccmap"), big); // from the cache

    const std::string folder = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3";
    EXPECT_EQ(entryCount(folder), 1u);
    auto fresh = makeLocal();
    prepare(fresh);
    EXPECT_EQ(readText(fresh, "ccmap"), big);
}

TEST_F(AppData, WriteFailuresAreReportedAndLogged)
{
    // The scope folder cannot be made: a file stands where a folder should be.
    {
        std::ofstream(prefs + "Ulmerin") << "in the way";
        auto scope = makeLocal();
        prepare(scope);
        CError* error = scope.writeItem(CString("ccmap"), bytes("x"), nullptr, kAdat);
        EXPECT_EQ(errorMessage(error).rfind("Unable to create folder '" + prefs + "Ulmerin/Audio Plug-Ins/", 0), 0u);
        EXPECT_EQ(readText(scope, "ccmap"), ""); // nothing cached
        fs::remove(prefs + "Ulmerin");
    }
    // The item cannot be replaced: a folder has its name. The old contents stay, and the cache takes nothing
    // that was not written.
    {
        const std::string folder = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/";
        fs::create_directories(folder + "ccmap/inside");
        auto scope = makeLocal();
        prepare(scope);
        log.clear();
        CError* error = scope.writeItem(CString("ccmap"), bytes("x"), nullptr, kAdat);
        ASSERT_NE(error, nullptr);
        const std::string message = errorMessage(error);
        EXPECT_NE(message.find("ccmap"), std::string::npos) << message;
        EXPECT_FALSE(log.lines().empty());
        EXPECT_TRUE(fs::is_directory(folder + "ccmap/inside"));
        EXPECT_EQ(entryCount(folder), 1u); // no temporary file left
        EXPECT_EQ(readText(scope, "ccmap"), "");
    }
}

// The cache shows what the item file holds: a write that fails on a full disk, or an update that does, leaves
// the last item written (or none at all when the first write fails) for every later reader of the scope.
TEST_F(AppData, AFailedWriteLeavesTheCacheAsTheFileIs)
{
    // Incompressible, so that its container passes the limit below.
    std::string unsaved(64 * 1024, '\0');
    uint32_t seed = 12345;
    for (char& c : unsaved)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    auto update = [&](CAppData& scope) {
        return scope.updateItem(CString("banks"), kAlst, nullptr, nullptr,
                                [&](const CByteBuffer&, CError*, CByteBuffer& next) {
                                    next = bytes(unsaved);
                                    return true;
                                });
    };
    for (const bool first : {true, false})
    {
        SCOPED_TRACE(first ? "the first write fails" : "a later write fails");
        fs::remove_all(prefs + "Ulmerin");
        auto scope = makeLocal();
        prepare(scope);
        if (!first)
        {
            ASSERT_EQ(scope.writeItem(CString("banks"), bytes("Saved A"), nullptr, kAlst), nullptr);
        }
        {
            ulm_test::FullDisk full(16 * 1024);
            ASSERT_TRUE(full.isSet());
            CError* error = scope.writeItem(CString("banks"), bytes(unsaved), nullptr, kAlst);
            EXPECT_NE(error, nullptr);
            CError::release(error);
            error = update(scope);
            EXPECT_NE(error, nullptr);
            CError::release(error);
        }
        const std::string saved = first ? "" : "Saved A";
        EXPECT_EQ(readText(scope, "banks", kAlst), saved);
        auto fresh = makeLocal();
        prepare(fresh);
        EXPECT_EQ(readText(fresh, "banks", kAlst), saved);
    }
}

// An item file that does not read is not replaced silently by the next write: it is kept beside the new one under
// the first free name of "<name>.damaged", "<name>.damaged.1", ..., none overwritten, with one log line; a reader
// that asks gets the error.
TEST_F(AppData, DamagedItemsAreKeptBeforeTheyAreReplaced)
{
    const std::string folder = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/";
    fs::create_directories(folder);
    const std::string damages[] = {"not a container", "adat\x05 truncated"};
    const std::string kept[] = {"store.damaged", "store.damaged.1"};
    for (int i = 0; i < 2; ++i)
    {
        const std::string& damage = damages[i];
        SCOPED_TRACE(damage);
        auto scope = makeLocal();
        prepare(scope);
        std::ofstream(folder + "store", std::ios::binary) << damage;
        CByteBuffer out = bytes("stale");
        CError* failure = nullptr;
        log.clear();
        scope.readItem(CString("store"), out, kAdat, true, &failure);
        EXPECT_NE(failure, nullptr);
        CError::release(failure);
        EXPECT_EQ(text(out), "");
        EXPECT_TRUE(log.lines().empty()) << "the caller took the error";

        ASSERT_EQ(scope.writeItem(CString("store"), bytes("new"), nullptr, kAdat), nullptr);
        EXPECT_EQ(ulm_test::readFileText(folder + kept[i]), damage);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("kept as '" + folder + kept[i] + "'"), std::string::npos) << log.lines()[0];
        auto fresh = makeLocal();
        prepare(fresh);
        EXPECT_EQ(readText(fresh, "store"), "new");
    }
    // The older copy is still there.
    EXPECT_EQ(ulm_test::readFileText(folder + kept[0]), damages[0]);
    // A sound item is replaced as usual: nothing more is kept, nothing logged.
    auto scope = makeLocal();
    prepare(scope);
    log.clear();
    ASSERT_EQ(scope.writeItem(CString("store"), bytes("newer"), nullptr, kAdat), nullptr);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(entryCount(folder), 3u);
}

// A damaged item that cannot be kept (every copy name taken) is not replaced: the write fails and says why.
TEST_F(AppData, ADamagedItemThatCannotBeKeptIsNotReplaced)
{
    const std::string folder = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/";
    fs::create_directories(folder);
    std::ofstream(folder + "store", std::ios::binary) << "damaged";
    std::ofstream(folder + "store.damaged") << "older";
    for (int n = 1; n <= CAppData::kMaxDamagedCopies; ++n)
        std::ofstream(folder + "store.damaged." + std::to_string(n)) << "older";
    auto scope = makeLocal();
    prepare(scope);
    const std::string message = errorMessage(scope.writeItem(CString("store"), bytes("new"), nullptr, kAdat));
    EXPECT_NE(message.find("Unable to keep a copy of '" + folder + "store' beside it: every copy name is taken, from '" +
                           folder + "store.damaged' to '" + folder + "store.damaged.999'. Move the copies out of the "
                           "folder '" + folder + "' or delete those no longer needed."),
              std::string::npos)
        << message;
    EXPECT_EQ(ulm_test::readFileText(folder + "store"), "damaged");
    EXPECT_EQ(ulm_test::readFileText(folder + "store.damaged"), "older");
}

// While writers replace a damaged item over and over, a reader in another process always finds an item file:
// the damaged one stays under the item's name until the new one is renamed over it.
TEST_F(AppData, ReplacingADamagedItemNeverLeavesItAbsent)
{
    const std::string folder = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/";
    fs::create_directories(folder);
    const std::string item = folder + "store";
    std::ofstream(item) << "damaged";
    std::atomic<bool> stop{false};
    std::atomic<int> absent{0}, looks{0};
    std::thread reader([&] {
        while (!stop.load())
        {
            if (::access(item.c_str(), F_OK) != 0) ++absent;
            ++looks;
        }
    });
    auto scope = makeLocal();
    prepare(scope);
    for (int i = 0; i < 200; ++i)
    {
        // Damaged again, without a gap of the test's own.
        std::ofstream(item + ".next") << "damaged " << i;
        fs::rename(item + ".next", item);
        CError* error = scope.writeItem(CString("store"), bytes("new"), nullptr, kAdat);
        EXPECT_EQ(error, nullptr) << errorMessage(error);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(absent.load(), 0) << "of " << looks.load() << " looks";
    EXPECT_EQ(ulm_test::readFileText(folder + "store.damaged.199"), "damaged 199");
}

TEST_F(AppData, ItemNamesAreChecked)
{
    auto scope = makeLocal();
    prepare(scope);
    const char* bad[] = {"", ".", "..", "../ccmap", "a/b", "/ccmap", "a\\b", "a..b", "tab\there", "\x7f"};
    for (const char* name : bad)
    {
        EXPECT_FALSE(CAppData::isValidItemName(CString(name))) << name;
        EXPECT_EQ(errorMessage(scope.writeItem(CString(name), bytes("x"), nullptr, kAdat)),
                  std::string("Invalid application data item name '") + name + "'.");
        EXPECT_EQ(readText(scope, name), "");
    }
    for (const char* name : {"ccmap", "ui.global-data.frames-per-second", "window#2", "last check-date"})
        EXPECT_TRUE(CAppData::isValidItemName(CString(name))) << name;
    EXPECT_EQ(entryCount(prefs), 0u); // nothing was made
}

TEST_F(AppData, TextItems)
{
    auto scope = makeLocal();
    prepare(scope);
    const uint32_t dstr = makeDataId("dstr");
    EXPECT_EQ(ulm_test::utf8(scope.readSharedString(CString("fps"), CString("40"))), "40");

    ASSERT_EQ(scope.writeSharedString(CString("fps"), CString("60"), nullptr), nullptr);
    EXPECT_EQ(ulm_test::utf8(scope.readSharedString(CString("fps"), CString("40"))), "60");
    auto fresh = makeLocal();
    prepare(fresh);
    EXPECT_EQ(ulm_test::utf8(fresh.readSharedString(CString("fps"), CString("40"))), "60");
    CByteBuffer raw;
    fresh.readItem(CString("fps"), raw, dstr, false);
    EXPECT_EQ(text(raw), streamString("60"));

    // Contents that do not decode give the empty text, not the default.
    ASSERT_EQ(scope.writeItem(CString("bad"), bytes("\xff\xff"), nullptr, dstr), nullptr);
    EXPECT_EQ(ulm_test::utf8(scope.readSharedString(CString("bad"), CString("def"))), "");
    // UTF-8 text stays what it was.
    ASSERT_EQ(scope.writeSharedString(CString("name"), CString::fromUtf8("Gr\xc3\xbc\xc3\x9f {x}"), nullptr), nullptr);
    EXPECT_EQ(ulm_test::utf8(fresh.readSharedString(CString("name"), CString())), "Gr\xc3\xbc\xc3\x9f {x}");
}

TEST_F(AppData, ProcessWideScopes)
{
    EXPECT_EQ(CAppData::getLocal(), nullptr);
    CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("Brindlecrest 3"));
    ASSERT_NE(CAppData::getLocal(), nullptr);
    EXPECT_EQ(ulm_test::utf8(CAppData::getGlobal()->getFolder()), "Ulmerin/");
    EXPECT_EQ(ulm_test::utf8(CAppData::getGroup()->getFolder()), "Ulmerin/Audio Plug-Ins/");
    EXPECT_EQ(ulm_test::utf8(CAppData::getLocal()->getFolder()), "Ulmerin/Audio Plug-Ins/Brindlecrest 3/");
    EXPECT_EQ(ulm_test::utf8(CAppData::getGroup()->getResourcePrefix()), "AppDataGroup_");

    EXPECT_EQ(CAppData::forStorageType(CString("local")), CAppData::getLocal());
    EXPECT_EQ(CAppData::forStorageType(CString("group")), CAppData::getGroup());
    EXPECT_EQ(CAppData::forStorageType(CString("global")), CAppData::getGlobal());
    EXPECT_EQ(CAppData::forStorageType(CString("Global")), nullptr);
    CString item;
    EXPECT_EQ(CAppData::forItemPath(CString("/bank-list"), item), CAppData::getGlobal());
    EXPECT_EQ(ulm_test::utf8(item), "bank-list");
    EXPECT_EQ(CAppData::forItemPath(CString("bank-list"), item), CAppData::getLocal());
    EXPECT_EQ(ulm_test::utf8(item), "bank-list");
    CAppData::destroyScopes();
    EXPECT_EQ(CAppData::getGlobal(), nullptr);
}

// Threads making the same scope at once: one scope is made and every thread sees it.
TEST_F(AppData, ConcurrentScopeCreationMakesOne)
{
    for (int round = 0; round < 20; ++round)
    {
        constexpr int kThreads = 6;
        std::atomic<int> ready{0};
        CAppData* seen[kThreads] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                CAppData::createScope(CAppData::kScopeLocal, CString("Ulmerin"), CString("Audio Plug-Ins"),
                                      CString("Brindlecrest 3"));
                seen[t] = CAppData::getLocal();
            });
        for (auto& th : threads)
            th.join();
        CAppData* const made = CAppData::getLocal();
        ASSERT_NE(made, nullptr);
        for (CAppData* s : seen)
            ASSERT_EQ(s, made) << "round " << round;
        CAppData::destroyScope(CAppData::kScopeLocal);
    }
}

// Two writers with scopes of their own (as two processes would have) replace the item over and over while a
// reader with no cache reads it: the reader sees one whole item or the other, never a cut one.
TEST_F(AppData, ConcurrentWritersNeverLeaveATruncatedItem)
{
    const std::string a(70000, 'a'), b(90000, 'b');
    {
        auto scope = makeLocal();
        prepare(scope);
        ASSERT_EQ(scope.writeItem(CString("shared"), bytes(a), nullptr, kAdat), nullptr);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    auto writer = [&](const std::string& contents) {
        auto scope = makeLocal();
        prepare(scope);
        while (!stop.load())
        {
            CError* error = scope.writeItem(CString("shared"), bytes(contents), nullptr, kAdat);
            if (error) ++failures;
            CError::release(error);
        }
    };
    std::thread w1(writer, a), w2(writer, b);
    int bad = 0;
    for (int i = 0; i < 100; ++i)
    {
        auto scope = makeLocal();
        prepare(scope);
        const std::string got = readText(scope, "shared");
        if (got != a && got != b) ++bad;
    }
    stop = true;
    w1.join();
    w2.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(entryCount(prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3"), 1u);
}

namespace {

// Records the announcements of one item and checks, from another thread, that the scope is free while it
// announces.
class ItemWatcher : public ulm::CUpdateListener
{
public:
    explicit ItemWatcher(CAppData& scope) : m_scope(scope) {}
    ~ItemWatcher() override { joinHelper(); }

    void joinHelper()
    {
        if (m_helper.joinable()) m_helper.join();
    }

    void onUpdate(const ulm::SUpdateInfo* info) override
    {
        updates.push_back(*info);
        joinHelper();
        std::promise<void> taken;
        std::future<void> done = taken.get_future();
        m_helper = std::thread([this, p = std::move(taken)]() mutable {
            m_scope.getItemId(CString("probe")); // takes the scope's mutex
            p.set_value();
        });
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) freeWhileAnnouncing = false;
    }

    std::vector<ulm::SUpdateInfo> updates;
    bool freeWhileAnnouncing = true;

private:
    CAppData& m_scope;
    std::thread m_helper;
};

} // namespace

TEST_F(AppData, WritesAreAnnouncedToTheItemsListenersAfterTheScopeIsReleased)
{
    auto scope = makeLocal();
    prepare(scope);
    scope.getItemId(CString("first"));
    ItemWatcher watcher(scope), other(scope);
    watcher.attach(&scope, CString("ccmap"));
    other.attach(&scope, CString("banks"));
    EXPECT_EQ(watcher.getKey(), 2);
    EXPECT_EQ(watcher.getKey(), scope.getItemId(CString("ccmap")));

    const int sender = 0;
    ASSERT_EQ(scope.writeItem(CString("ccmap"), bytes("same"), &sender, kAdat), nullptr);
    ASSERT_EQ(scope.writeItem(CString("ccmap"), bytes("same"), &sender, kAdat), nullptr);
    watcher.joinHelper();
    ASSERT_EQ(watcher.updates.size(), 2u);
    EXPECT_TRUE(watcher.freeWhileAnnouncing);
    for (const auto& update : watcher.updates)
    {
        EXPECT_EQ(update.sender, &sender);
        EXPECT_EQ(update.key, 2);
    }
    EXPECT_TRUE(other.updates.empty());

    // A write that fails is announced to nobody.
    fs::create_directories(prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/banks/inside");
    CError* error = scope.writeItem(CString("banks"), bytes("x"), &sender, kAdat);
    EXPECT_NE(error, nullptr);
    CError::release(error);
    EXPECT_TRUE(other.updates.empty());
    watcher.detach();
    other.detach();
}

// An update reads what another scope on the folder (another process) wrote since, under a file lock beside the
// item that nobody else can take meanwhile; content past the reader's limits reads as damaged and is kept aside.
TEST_F(AppData, UpdatesReadTheItemAgainUnderItsLock)
{
    auto mine = makeLocal();
    prepare(mine);
    auto theirs = makeLocal();
    prepare(theirs);
    const CString name("banks");
    ASSERT_EQ(mine.writeItem(name, bytes("a"), nullptr, kAlst), nullptr);
    EXPECT_EQ(readText(mine, "banks", kAlst), "a");
    ASSERT_EQ(theirs.writeItem(name, bytes("ab"), nullptr, kAlst), nullptr);

    const std::string lockPath = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/banks.lock";
    std::string seen;
    int lockedElsewhere = 0;
    bool written = false;
    CError* error = mine.updateItem(
        name, kAlst, nullptr, nullptr,
        [&](const CByteBuffer& current, CError* damaged, CByteBuffer& next) {
            seen = text(current) + (damaged ? " damaged" : "");
            const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
            lockedElsewhere = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (fd >= 0) ::close(fd);
            next = bytes(text(current) + "c");
            return true;
        },
        &written);
    EXPECT_EQ(error, nullptr) << errorMessage(error);
    EXPECT_EQ(seen, "ab");
    EXPECT_TRUE(lockedElsewhere);
    EXPECT_TRUE(written);
    EXPECT_EQ(readText(theirs, "banks", kAlst, true), "abc");
    EXPECT_EQ(readText(mine, "banks", kAlst), "abc");

    // Past the limits: damaged, and kept as "<name>.damaged" by the write that replaces it.
    const ulm::SContentLimits limits{2, 0, nullptr};
    error = mine.updateItem(
        name, kAlst, nullptr, &limits,
        [&](const CByteBuffer& current, CError* damaged, CByteBuffer& next) {
            seen = text(current) + (damaged ? "damaged" : "");
            next = bytes("d");
            return true;
        });
    EXPECT_EQ(error, nullptr) << errorMessage(error);
    EXPECT_EQ(seen, "damaged");
    EXPECT_EQ(readText(theirs, "banks", kAlst, true), "d");
    auto aside = makeLocal();
    prepare(aside);
    EXPECT_EQ(readText(aside, "banks.damaged", kAlst, true), "abc");
}

namespace {

// A read-modify-write of "banks" that appends "+" to what it finds.
CError* appendPlus(CAppData& scope)
{
    return scope.updateItem(CString("banks"), kAlst, nullptr, nullptr,
                            [](const CByteBuffer& current, CError*, CByteBuffer& next) {
                                next = bytes(text(current) + "+");
                                return true;
                            });
}

} // namespace

// Users who share a settings folder share its lock files: one made by another user, which this user may not write,
// is opened read-only and locked all the same. As root the other user is played by a child process that gives up
// root (root may write any file).
TEST_F(AppData, ALockFileThisUserMayNotWriteIsTakenReadOnly)
{
    const std::string folder = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/";
    {
        auto scope = makeLocal();
        prepare(scope);
        ASSERT_EQ(appendPlus(scope), nullptr);
    }
    ASSERT_TRUE(fs::exists(folder + "banks.lock"));
    fs::permissions(folder + "banks.lock", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Everybody may enter the folders and write the item's.
    for (fs::path at = fs::path(folder).parent_path();; at = at.parent_path())
    {
        fs::permissions(at, fs::perms::all);
        if (at == fs::path(temp.path())) break;
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
        auto scope = makeLocal();
        prepare(scope);
        CError* error = appendPlus(scope);
        // Read back as its user: in a folder everybody writes, his store is no other user's to read.
        const bool ok = error == nullptr && readText(scope, "banks", kAlst, true) == "++";
        CError::release(error);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A lock file made here is this user's alone in a folder others may only enter and list, whatever the umask:
// whoever may open it may hold its lock. One that cannot be opened says why.
TEST_F(AppData, LockFilesAreMadeForTheFolderAndFailuresSayWhy)
{
    const std::string folder = prefs + "Ulmerin/Audio Plug-Ins/Brindlecrest 3/";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const mode_t oldMask = ::umask(077);
    {
        auto scope = makeLocal();
        prepare(scope);
        EXPECT_EQ(appendPlus(scope), nullptr);
    }
    ::umask(oldMask);
    const fs::perms made = fs::status(folder + "banks.lock").permissions();
    EXPECT_EQ(made, fs::perms::owner_read | fs::perms::owner_write);

    // A folder in the lock file's place.
    fs::remove(folder + "banks.lock");
    fs::create_directories(folder + "banks.lock");
    auto scope = makeLocal();
    prepare(scope);
    const std::string message = errorMessage(appendPlus(scope));
    EXPECT_NE(message.find("Unable to lock '" + folder + "banks.lock': not a regular file."), std::string::npos)
        << message;
}

// A writer that updates again and again, taking the lock back the moment it lets go, does not starve another
// that waits meanwhile: the waiter's turn comes after the update it waited on, long before its wait runs out.
// (Without turns the waiter, polling, sees the lock free only if a poll falls in one of the instants between
// two updates, and gives up with "stayed locked".)
TEST_F(AppData, AWriterThatUpdatesAgainAndAgainCannotStarveAnother)
{
    auto busy = makeLocal();
    prepare(busy);
    auto waiter = makeLocal();
    prepare(waiter);
    std::atomic<bool> holding{false}, waiterDone{false};
    int busyFailures = 0;
    std::thread writer([&] {
        // The bound only keeps a failing run short: ten holds are twice the waiter's wait.
        for (int i = 0; i < 10 && !waiterDone.load(); ++i)
        {
            CError* error = busy.updateItem(CString("banks"), kAlst, nullptr, nullptr,
                                            [&](const CByteBuffer& current, CError*, CByteBuffer& next) {
                                                holding = true;
                                                std::this_thread::sleep_for(
                                                    std::chrono::milliseconds(CAppData::kLockWaitMs / 5));
                                                next = bytes(text(current) + "a");
                                                return true;
                                            });
            busyFailures += error != nullptr;
            CError::release(error);
        }
    });
    while (!holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CError* error = waiter.updateItem(CString("banks"), kAlst, nullptr, nullptr,
                                      [](const CByteBuffer& current, CError*, CByteBuffer& next) {
                                          next = bytes(text(current) + "b");
                                          return true;
                                      });
    waiterDone = true;
    writer.join();
    EXPECT_EQ(error, nullptr) << errorMessage(error);
    EXPECT_EQ(busyFailures, 0);
    const std::string stored = readText(waiter, "banks", kAlst, true);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), 'b'), 1) << stored;
}

// An item its reader would refuse is never written, and the item stays as it was: a text item past what one stream
// string holds, contents past the size the item's reader takes. At the caps they read back. (A shared string of
// 61,441 bytes was saved and read back empty; contents past a reader's size were written and then read as damaged.)
TEST_F(AppData, AnItemItsReaderWouldRefuseIsNotWritten)
{
    auto scope = makeLocal();
    prepare(scope);
    const std::string longest(ulm::kMaxStreamStringBytes, 'a');
    ASSERT_EQ(scope.writeSharedString(CString("text"), CString("kept"), nullptr), nullptr);
    EXPECT_EQ(errorMessage(scope.writeSharedString(CString("text"), CString((longest + "a").c_str()), nullptr)),
              "A text of 61441 UTF-8 bytes is longer than the 61440 a stream string may hold.");
    auto fresh = makeLocal();
    prepare(fresh);
    EXPECT_EQ(ulm_test::utf8(fresh.readSharedString(CString("text"), CString("default"))), "kept");
    ASSERT_EQ(scope.writeSharedString(CString("text"), CString(longest.c_str()), nullptr), nullptr);
    auto again = makeLocal();
    prepare(again);
    EXPECT_EQ(ulm_test::utf8(again.readSharedString(CString("text"), CString("default"))), longest);

    ulm::SContentLimits limits;
    limits.maxBytes = 4;
    ASSERT_EQ(scope.writeItem(CString("small"), bytes("four"), nullptr, kAdat, &limits), nullptr);
    EXPECT_EQ(errorMessage(scope.writeItem(CString("small"), bytes("fives"), nullptr, kAdat, &limits)),
              "Unable to store 5 bytes in compressed data (at most 4).");
    EXPECT_EQ(readText(fresh, "small", kAdat, true), "four");
}

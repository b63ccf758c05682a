// The preset list against the binding fixture's audio side: the bank lists and their sub-lists, the flat list
// of two stores, display names and routing marks, activation as commands in the log, reloads when another
// writer changes a store, and teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CUIEventBridge.h"
#include "UI/CDynListPresets.h"
#include "binding_test_support.h"
#include "preset_store_test_support.h"

using bindtest::Node;
using ulm::CAttributeMap;
using ulm::CAudioPresetBank;
using ulm::CDynListPresets;
using ulm::CError;
using ulm::CPresetBankList;
using ulm::CPresetStore;
using presettest::writeStore;
using ulm::CString;

namespace {

using Texts = std::vector<std::string>;

// Drives a CDynListPresets against the audio side of the binding fixture. A test writes its
// stores, loads the list in one of two shapes, bank lists or one flat list, and then reads it
// through build and flags or sends it events through activate. What the audio side answers and
// what a store change triggers is queued until rig.pump() runs, so the tests compare the list
// before and after a pump. Commands to the audio side are read from a log that takeCommands()
// empties.
class DynListPresets : public bindtest::BindingFixture
{
protected:
    // The scopes hold the stores, so they have to exist before a test writes a store or loads a
    // list.
    DynListPresets()
    {
        ulm::CAppData::createScopes(CString("Ulmerin"), CString("Audio Plug-Ins"), CString("List Test"));
    }
    // The order matters. The editor goes first, because a list removes its store listeners when it
    // is destroyed and needs the scopes for that. The pump then delivers what was still queued,
    // and only after that do the scopes go.
    ~DynListPresets() override
    {
        if (editor) editor->destroy();
        editor = nullptr;
        rig.pump();
        ulm::CAppData::destroyScopes();
    }

    using Attrs = Node::Attrs;
    // The list "ui.presets" on the given attributes, later ones replacing earlier ones of the same name.
    CDynListPresets* loadList(const Attrs& attributes)
    {
        // The default client comes first in the node, so a test can replace it: ClientIsRequired
        // passes "ui.nowhere" and the node ends up with that single value.
        Node node{"ui:dynlist-presets", "presets", {{"interface-client", "ui.interface-client"}}};
        for (const auto& attribute : attributes)
        {
            // Overwriting in place keeps each attribute name unique on the node. Given the
            // defaults and then a second "store-name-user", the loop leaves one such attribute,
            // with the later value.
            auto at = std::find_if(node.attrs.begin(), node.attrs.end(),
                                   [&](const auto& a) { return a.first == attribute.first; });
            if (at != node.attrs.end()) at->second = attribute.second;
            else node.attrs.push_back(attribute);
        }
        loadWith({node});
        return find<CDynListPresets>("ui.presets");
    }
    CDynListPresets* loadBanks(const Attrs& more = {})
    {
        Attrs attributes = {{"param-registry", "plugin.param-registry"}, {"is-show-banks", "true"},
                            {"store-name", "shared-banks"}};
        // The caller's attributes have to follow the defaults, since loadList lets the later value
        // win.
        attributes.insert(attributes.end(), more.begin(), more.end());
        return loadList(attributes);
    }
    // The routing pop-up's shape.
    CDynListPresets* loadFlat(const Attrs& more = {})
    {
        // With "is-global-data" the list reads the global scope, which is why tests of this shape
        // pass true to writeStore and to CPresetStore::scope.
        Attrs attributes = {{"param-registry", "plugin.param-registry"}, {"store-name", "routing-presets-sys"},
                            {"store-name-user", "routing-presets"}, {"is-global-data", "true"}};
        attributes.insert(attributes.end(), more.begin(), more.end());
        return loadList(attributes);
    }

    static Texts build(CDynListPresets* list, int32_t listId)
    {
        ulm::CPtrArray<CString> out;
        list->buildList(listId, out);
        Texts texts;
        for (const CString* s : out)
            texts.push_back(ulm_test::text8(*s));
        return texts;
    }
    // The flags of a list's items after a fresh build, "0" or "1" each.
    static std::string flags(CDynListPresets* list, int32_t listId)
    {
        // The build supplies the number of items to ask about, and it also fills the list's item
        // map for that id, as the itemMap checks of the reload test show.
        const size_t n = build(list, listId).size();
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += list->getItemFlag(listId, int32_t(i)) ? "1" : "0";
        return out;
    }
    // "activate-preset" as the pop-up's command sends it; the commands it caused.
    std::vector<std::string> activate(CDynListPresets* list, const char* listId, const char* index)
    {
        // Discards what the load or an earlier step left in the log, so that the returned commands
        // come from this one event.
        takeCommands();
        CAttributeMap arguments;
        // A null pointer leaves the argument out altogether, which is a different case from
        // passing "0".
        if (listId) arguments["list-id"].setString(CString(listId));
        if (index) arguments["index"].setString(CString(index));
        CError* e = list->runEvent(CString("activate-preset"), arguments);
        // The message reads the error's text, so the release has to come after it.
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
        return takeCommands();
    }
    // Commands carry the listener id, which is handed out at run time, so the expected command
    // texts are put together with it.
    static std::string idOf(CDynListPresets* list) { return std::to_string(int32_t(list->getListenerId())); }
    static void report(CDynListPresets* list, bool factory, const Texts& names, int32_t current)
    {
        ulm::CPtrArray<CString> texts;
        for (const std::string& n : names)
            texts.add(CString(n.c_str()));
        // Calls the listener method directly, without the audio side or a pump, so the report
        // takes effect at once. A current of -1, for no current item, becomes 4294967295 in the
        // cast.
        list->onRegistryUpdate(factory, CString("TEST"), texts, uint32_t(current));
    }
    // "dynamic-list-updated" of the list, recorded under "ui".
    bindtest::CParamChangeLog* listenUpdates()
    {
        // The tests call this after the list has loaded, so the count starts at 0 and covers later
        // changes only.
        return pitest::make<bindtest::CParamChangeLog>(
            find("ui"), "test:param-change-log", "updates",
            {{"sender", "ui.presets"}, {"event", "dynamic-list-updated"}});
    }
    size_t pendingPosts() const
    {
        auto* bridge = dynamic_cast<ulm::CStdEventBridge*>(find("ui"));
        // A missing bridge also gives 0, so a result of 0 means something only where the bridge is
        // known to exist.
        return bridge && bridge->getBridge() ? bridge->getBridge()->pendingNumbers().size() : 0;
    }
};

// In bank mode list 0 holds the banks, and its row i opens list i + 1: list 1 is the session's
// programs, list 2 the factory presets, and user banks start at list 3. The banks' own items open
// nothing, hence -1, while parent -1 gives the root list 0 whatever the item.
TEST_F(DynListPresets, BankModeListsAndSubLists)
{
    CDynListPresets* list = loadBanks();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(build(list, 0), (Texts{"Session Bank", "Factory ROM"}));
    EXPECT_EQ(list->getSubListId(-1, 7), 0);
    EXPECT_EQ(list->getSubListId(0, 0), 1);
    EXPECT_EQ(list->getSubListId(0, 1), 2);
    EXPECT_EQ(list->getSubListId(1, 0), -1);
    EXPECT_EQ(list->getSubListId(2, 3), -1);

    // The registry's own report arrived with the load: its programs and the current one.
    ASSERT_NE(list->getListenerId(), CDynListPresets::kNoListener);
    const Texts session = build(list, 1);
    // The programs are those of the fixture's registry, so the test checks only that there are
    // some.
    EXPECT_FALSE(session.empty());
    EXPECT_EQ(list->getSelectedItem(1), 0);
    EXPECT_EQ(list->getSelectedItem(0), -1);
    EXPECT_EQ(list->getSelectedItem(2), -1);

    // Names are shown without the registry's prefix; only the text before the first ':' goes.
    report(list, false, {"TEST:Wide", "Plain", "TEST:a:b"}, 2);
    report(list, true, {"TEST:Factory", "x:"}, -1);
    // "TEST:a:b" loses "TEST:" and keeps the second colon, and "Plain" has no colon and stays
    // whole. "x:" becomes an empty text but keeps its row, so row numbers still match the
    // registry's.
    EXPECT_EQ(build(list, 1), (Texts{"Wide", "Plain", "a:b"}));
    EXPECT_EQ(build(list, 2), (Texts{"Factory", ""}));
    // The factory report that came second, with -1 as its current item, leaves the program
    // selection at 2.
    EXPECT_EQ(list->getSelectedItem(1), 2);
    EXPECT_EQ(flags(list, 1), "000");

    // The one past the last bank (and anything below) is no list.
    for (int32_t id : {3, -2})
    {
        // Without user banks the valid ids are 0 to 2, so 3 is the first one that names no list.
        EXPECT_EQ(build(list, id), (Texts{"Invalid list identifier " + std::to_string(id)})) << id;
        // The error line counts as one item with its flag set, so the result is exactly "1".
        EXPECT_EQ(flags(list, id), "1") << id;
    }
    // The invalid line replaces what the caller had in its array.
    ulm::CPtrArray<CString> out;
    out.add(CString("stale"));
    list->buildList(3, out);
    // A build that appended would leave two entries here, "stale" and the error line.
    ASSERT_EQ(out.count(), 1);
}

// User banks follow the two fixed rows in store order: "Mine" is row 2 and opens list 3, "Empty"
// is row 3 and opens list 4, and 5 is the first invalid id.
TEST_F(DynListPresets, BankModeWithUserBanks)
{
    writeStore("shared-banks", {{"Mine", {"TEST:Soft", "Hard"}}, {"Empty", {}}});
    CDynListPresets* list = loadBanks();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(build(list, 0), (Texts{"Session Bank", "Factory ROM", "Mine", "Empty"}));
    EXPECT_EQ(list->getSubListId(0, 2), 3);
    EXPECT_EQ(build(list, 3), (Texts{"Soft", "Hard"}));
    // A bank without presets is a valid list with no items, unlike id 5, which yields an error
    // line.
    EXPECT_TRUE(build(list, 4).empty());
    EXPECT_EQ(build(list, 5), (Texts{"Invalid list identifier 5"}));

    const std::string id = idOf(list);
    // Presets of a user bank are requested by name, while programs and factory presets are
    // requested by index.
    EXPECT_EQ(activate(list, "3", "1"), (std::vector<std::string>{"activate-preset " + id + " -1 'Hard'"}));
    // The bank rows, a bank without presets, an index past the end or below 0, a missing bank: nothing.
    const std::pair<const char*, const char*> ignored[] = {{"0", "1"}, {"3", "2"}, {"3", "-1"},
                                                           {"4", "0"}, {"5", "0"}, {"x", "0"}};
    for (auto [listId, index] : ignored)
        EXPECT_TRUE(activate(list, listId, index).empty()) << listId << " " << index;
}

// The list id selects the command: 1 changes the session's program, 2 activates a factory preset,
// and 0 sends nothing because its rows only open sub-lists. The index goes into the command
// unchanged.
TEST_F(DynListPresets, ActivatesProgramsAndFactoryPresets)
{
    CDynListPresets* list = loadBanks();
    ASSERT_NE(list, nullptr);
    const std::string id = idOf(list);
    EXPECT_EQ(activate(list, "2", "5"), (std::vector<std::string>{"activate-factory-preset " + id + " 5"}));
    EXPECT_EQ(activate(list, "1", "5"), (std::vector<std::string>{"set-current-program " + id + " 5"}));
    EXPECT_TRUE(activate(list, "0", "5").empty());
    // A missing index is item 0.
    EXPECT_EQ(activate(list, "1", nullptr), (std::vector<std::string>{"set-current-program " + id + " 0"}));
}

// Covers two states without registry data: a list that never listens, and one that listens but has
// no answer yet.
TEST_F(DynListPresets, NothingBeforeTheRegistryReports)
{
    // Without a registry: no programs, and nothing is asked of the audio side.
    writeStore("shared-banks", {{"Mine", {"TEST:Soft"}}});
    CDynListPresets* list = loadBanks({{"param-registry", ""}});
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getListenerId(), CDynListPresets::kNoListener);
    EXPECT_TRUE(build(list, 1).empty());
    EXPECT_TRUE(build(list, 2).empty());
    // A report that reaches a list without a registry is ignored, so list 1 stays empty.
    report(list, false, {"TEST:Wide"}, 0);
    EXPECT_TRUE(build(list, 1).empty());
    for (const char* listId : {"1", "2", "3"})
        EXPECT_TRUE(activate(list, listId, "0").empty()) << listId;

    // Listening, but the audio side's answer not delivered yet.
    ulm::CObject* ui = find("ui");
    // Made directly and not through loadBanks, because after a load the registry's report has
    // already been delivered and the state before it could not be seen.
    auto* early = pitest::make<CDynListPresets>(ui, "ui:dynlist-presets", "early",
                                                {{"interface-client", "ui.interface-client"},
                                                 {"param-registry", "plugin.param-registry"},
                                                 {"is-show-banks", "true"}});
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{"listen-registry 'plugin.param-registry' " + idOf(early)}));
    EXPECT_TRUE(build(early, 1).empty());
    EXPECT_TRUE(build(early, 2).empty());
    EXPECT_TRUE(activate(early, "1", "0").empty());
    EXPECT_TRUE(activate(early, "2", "0").empty());
    // Delivers the registry's answer, after which the same calls that gave nothing above succeed.
    rig.pump();
    EXPECT_FALSE(build(early, 1).empty());
    EXPECT_EQ(activate(early, "1", "0"), (std::vector<std::string>{"set-current-program " + idOf(early) + " 0"}));
}

// Only the first bank of each store is shown, so "Unseen" from the second bank must not appear.
TEST_F(DynListPresets, FlatListOfTwoStores)
{
    writeStore("routing-presets-sys", {{"Factory", {"TEST:One", "Two", "TEST:Three"}}, {"Second", {"Unseen"}}}, true);
    writeStore("routing-presets", {{"User", {"TEST:Mine", "Yours"}}}, true);
    CDynListPresets* list = loadFlat();
    ASSERT_NE(list, nullptr);
    // Rows 0 to 2 come from the first store, row 3 is the separator and rows 4 and 5 are the
    // user's presets.
    EXPECT_EQ(build(list, 0), (Texts{"One", "Two", "Three", CDynListPresets::kSeparatorLine, "Mine", "Yours"}));
    EXPECT_EQ(flags(list, 0), "000000");
    // A flat list has list 0 only. Other ids give an empty list here, not the error line of bank
    // mode.
    EXPECT_TRUE(build(list, 1).empty());
    EXPECT_EQ(list->getSubListId(-1, 0), 0);
    EXPECT_EQ(list->getSubListId(0, 0), -1);
    EXPECT_EQ(list->getSelectedItem(0), -1);

    const std::string id = idOf(list);
    // Row 4 less three presets and one separator is user preset 0. The command carries the stored
    // name with its prefix, although the row shows "Mine".
    EXPECT_EQ(activate(list, "0", "4"), (std::vector<std::string>{"activate-preset " + id + " -1 'TEST:Mine'"}));
    EXPECT_EQ(activate(list, "0", "2"), (std::vector<std::string>{"activate-preset " + id + " -1 'TEST:Three'"}));
    // The list id means nothing here.
    EXPECT_EQ(activate(list, "7", "5"), (std::vector<std::string>{"activate-preset " + id + " -1 'Yours'"}));
    // Row 3 is the separator, 6 is one past the last row and -1 lies before the first.
    for (const char* index : {"3", "6", "-1"})
        EXPECT_TRUE(activate(list, "0", index).empty()) << index;
}

// The separator depends on the user's presets alone: it appears when there is at least one,
// whatever the first store holds.
TEST_F(DynListPresets, FlatListSeparatorOnlyBeforeUserPresets)
{
    struct SCase
    {
        const char* what;
        std::vector<std::pair<const char*, Texts>> user;
        const char* userName;
        Texts expected;
    };
    const SCase cases[] = {
        {"empty user bank", {{"User", {}}}, "routing-presets", {"One"}},
        {"no user bank", {}, "routing-presets", {"One"}},
        {"no user store named", {{"User", {"Mine"}}}, "", {"One"}},
        {"user presets", {{"User", {"Mine"}}}, "routing-presets", {"One", CDynListPresets::kSeparatorLine, "Mine"}},
    };
    for (const SCase& c : cases)
    {
        // The stores outlive the list, so each round rewrites both. Otherwise a case would find
        // the user bank of the one before it.
        writeStore("routing-presets-sys", {{"Factory", {"One"}}}, true);
        writeStore("routing-presets", c.user, true);
        CDynListPresets* list = loadFlat({{"store-name-user", c.userName}});
        ASSERT_NE(list, nullptr) << c.what;
        EXPECT_EQ(build(list, 0), c.expected) << c.what;
    }
    // An empty store: the user presets still follow their separator, and they activate where they are shown.
    writeStore("routing-presets-sys", {}, true);
    writeStore("routing-presets", {{"User", {"Mine"}}}, true);
    CDynListPresets* list = loadFlat();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(build(list, 0), (Texts{CDynListPresets::kSeparatorLine, "Mine"}));
    // With no presets in the first store the separator is row 0 and "Mine" row 1, so the lookup
    // has to count 0 + 1 rows before the user's presets.
    EXPECT_EQ(activate(list, "0", "1"), (std::vector<std::string>{"activate-preset " + idOf(list) + " -1 'Mine'"}));
    EXPECT_TRUE(activate(list, "0", "0").empty());
}

TEST_F(DynListPresets, MarksPresetsWhoseRoutingIsNotAvailable)
{
    using regtest::floatBlock;
    // Built by hand because the presets need routing entries, and the lists passed to writeStore
    // hold names only.
    CPresetBankList store;
    CAudioPresetBank* bank = store.addNew();
    bank->setName(CString("Routing"));
    // The first two differ only in order: {0, 2, 1} needs the side chain, while {0, 1, 2}, where
    // each value equals its position, is available without it.
    const std::pair<const char*, std::vector<double>> presets[] = {
        {"sidechain", {0, 2, 1}}, {"sidechain", {0, 1, 2}}, {"ms-pairs", {0, 1}}, {"sidechain-mute", {1}}};
    int n = 0;
    for (const auto& [entry, values] : presets)
    {
        ulm::CAudioPreset* p = bank->addPreset();
        // The running number keeps the names apart, giving "sidechain0" and "sidechain1" for the
        // same entry.
        p->setName(CString(("TEST:" + std::string(entry) + std::to_string(n++)).c_str()));
        p->findOrAddEntry(CString(entry)) = floatBlock("audio.modMain.io", {values});
    }
    ASSERT_EQ(CPresetStore::save(CPresetStore::scope(true), CString("routing-presets"), store, nullptr), nullptr);
    writeStore("routing-presets-sys", {{"Factory", {"TEST:Plain"}}}, true);

    struct SCase
    {
        const char* check;
        const char* midSide;
        const char* sidechain;
        Texts texts;
        std::string flags;
    };
    const std::string sep = CDynListPresets::kSeparatorLine;
    // Flags count the separator as a row: in the first case "001001" marks rows 2 and 5, the
    // presets that need a side chain. The second case has no mid-side, so only row 4 is marked. In
    // the last case both are off, but so is the check, and nothing is marked.
    const SCase cases[] = {
        {"true", "true", "false",
         {"Plain", sep, "(n/a) sidechain0", "sidechain1", "ms-pairs2", "(n/a) sidechain-mute3"}, "001001"},
        {"true", "false", "true", {"Plain", sep, "sidechain0", "sidechain1", "(n/a) ms-pairs2", "sidechain-mute3"},
         "000010"},
        {"false", "false", "false", {"Plain", sep, "sidechain0", "sidechain1", "ms-pairs2", "sidechain-mute3"},
         "000000"},
    };
    for (const SCase& c : cases)
    {
        CDynListPresets* list = loadFlat(
            {{"is-check-routing-compatibility", c.check}, {"is-mid-side", c.midSide}, {"is-sidechain", c.sidechain}});
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(build(list, 0), c.texts) << c.check << c.midSide << c.sidechain;
        EXPECT_EQ(flags(list, 0), c.flags) << c.check << c.midSide << c.sidechain;
    }
    // A marked preset is still asked for: the audio side decides.
    CDynListPresets* list = loadFlat({{"is-check-routing-compatibility", "true"}, {"is-mid-side", "true"}});
    // The command uses the stored name, so the "(n/a) " shown in the row does not get into it.
    EXPECT_EQ(activate(list, "0", "2"),
              (std::vector<std::string>{"activate-preset " + idOf(list) + " -1 'TEST:sidechain0'"}));
    // Programs and factory presets are never marked.
    CDynListPresets* banks = loadBanks({{"is-check-routing-compatibility", "true"}});
    // A report delivers names only, so even a name like this one brings no routing entry that
    // could be checked.
    report(banks, true, {"TEST:sidechain"}, -1);
    EXPECT_EQ(flags(banks, 2), "0");
}

TEST_F(DynListPresets, ReloadsWhenAnotherWriterChangesAStore)
{
    writeStore("shared-banks", {{"Old", {"a"}}});
    CDynListPresets* list = loadBanks();
    ASSERT_NE(list, nullptr);
    bindtest::CParamChangeLog* updates = listenUpdates();
    ASSERT_NE(updates, nullptr);
    EXPECT_EQ(build(list, 5), (Texts{"Invalid list identifier 5"}));
    // Building an id, even an invalid one, leaves an item map behind. The test needs that map in
    // order to see the reload drop it.
    EXPECT_EQ(list->itemMap(5).count(), 1u);
    EXPECT_EQ(pendingPosts(), 0u);

    // Another instance writes the store: the listener only posts, the reload runs when the bridge delivers.
    const int otherInstance = 0;
    // Only the address of the local is passed, to identify a writer other than the list.
    writeStore("shared-banks", {{"New", {"b"}}, {"Newer", {}}}, false, &otherInstance);
    EXPECT_EQ(pendingPosts(), 1u);
    EXPECT_EQ(build(list, 0), (Texts{"Session Bank", "Factory ROM", "Old"}));
    EXPECT_TRUE(updates->events.empty());
    rig.pump();
    EXPECT_EQ(pendingPosts(), 0u);
    EXPECT_EQ(updates->events.size(), 1u);
    // The reload empties the item maps, since rows mapped from the old banks would no longer match
    // the new ones.
    EXPECT_EQ(list->itemMap(5).count(), 0u);
    EXPECT_EQ(build(list, 0), (Texts{"Session Bank", "Factory ROM", "New", "Newer"}));

    // A registry report is a change too.
    report(list, false, {"TEST:x"}, 0);
    // The direct report raises its update without a pump, as it does not go through the bridge.
    EXPECT_EQ(updates->events.size(), 2u);
    // A write of another item is not.
    writeStore("other-banks", {{"X", {}}});
    rig.pump();
    // The list listens to its own store's item, so a change elsewhere in the same scope raises
    // nothing.
    EXPECT_EQ(updates->events.size(), 2u);
}

TEST_F(DynListPresets, StoreWrittenOnAnotherThreadReloadsOnTheEditorThread)
{
    writeStore("shared-banks", {{"Old", {"a"}}});
    CDynListPresets* list = loadBanks();
    ASSERT_NE(list, nullptr);
    bindtest::CParamChangeLog* updates = listenUpdates();
    const int otherInstance = 0;
    std::thread writer([&] { writeStore("shared-banks", {{"New", {"b"}}}, false, &otherInstance); });
    // Joining first makes sure that the write and its post are complete, so the checks below do
    // not race with the writer.
    writer.join();
    // Nothing ran on the writer's thread but the post.
    EXPECT_TRUE(updates->events.empty());
    EXPECT_EQ(build(list, 0), (Texts{"Session Bank", "Factory ROM", "Old"}));
    // The pump runs on the test's own thread, and that is where the banks are replaced.
    rig.pump();
    EXPECT_EQ(updates->events.size(), 1u);
    EXPECT_EQ(build(list, 0), (Texts{"Session Bank", "Factory ROM", "New"}));
}

TEST_F(DynListPresets, DamagedStoreKeepsTheWholeBanksAndIsLogged)
{
    writeStore("shared-banks", {{"Old", {"a"}}});
    CDynListPresets* list = loadBanks();
    ASSERT_NE(list, nullptr);
    bindtest::CParamChangeLog* updates = listenUpdates();

    CPresetBankList two;
    for (const char* name : {"Kept", "Cut"})
    {
        CAudioPresetBank* bank = two.addNew();
        bank->setName(CString(name));
        // Gives each bank some content, so that the cut below falls inside the second bank.
        bank->addPreset()->setName(CString("TEST:p"));
    }
    ulm::CWriteSeqBuffer buffer;
    ASSERT_EQ(CPresetStore::write(buffer, two), nullptr);
    ulm::CByteBuffer bytes;
    buffer.getContents(bytes);
    // Dropping the last 3 bytes damages "Cut", which is written last, and leaves "Kept" in front
    // of it whole.
    const ulm::CByteBuffer cut(bytes.data(), bytes.size() - 3);
    // Writes the bytes as an item directly, because CPresetStore::save takes whole banks and could
    // not produce a cut store.
    ASSERT_EQ(CPresetStore::scope(false)->writeItem(CString("shared-banks"), cut, nullptr,
                                                    ulm::kPresetStoreContainerId),
              nullptr);
    rig.pump();
    // What could be read replaces the earlier banks completely: "Old" is gone although the new
    // store is damaged.
    EXPECT_EQ(build(list, 0), (Texts{"Session Bank", "Factory ROM", "Kept"}));
    EXPECT_EQ(updates->events.size(), 1u);
    EXPECT_EQ(loggedCount("Bank 2 of 2 in the store is damaged."), 1);
}

// The first load, at start, reports a damaged store once for each store, like every later load.
TEST_F(DynListPresets, DamagedStoresAtStartAreLoggedOnceEach)
{
    // Damages one store for each shape: "shared-banks" outside the global scope for loadBanks, and
    // the global "routing-presets" for loadFlat.
    for (const bool global : {false, true})
    {
        CPresetBankList two;
        for (const char* name : {"Kept", "Cut"})
            two.addNew()->setName(CString(name));
        ulm::CWriteSeqBuffer buffer;
        ASSERT_EQ(CPresetStore::write(buffer, two), nullptr);
        ulm::CByteBuffer bytes;
        buffer.getContents(bytes);
        const ulm::CByteBuffer cut(bytes.data(), bytes.size() - 3);
        ASSERT_EQ(CPresetStore::scope(global)->writeItem(CString(global ? "routing-presets" : "shared-banks"), cut,
                                                         nullptr, ulm::kPresetStoreContainerId),
                  nullptr);
    }
    CDynListPresets* list = loadBanks();
    ASSERT_NE(list, nullptr);
    rig.pump();
    EXPECT_EQ(build(list, 0), (Texts{"Session Bank", "Factory ROM", "Kept"}));
    // Bank mode reads "shared-banks" only, so the damage in "routing-presets" is not logged yet.
    EXPECT_EQ(loggedCount("Bank 2 of 2 in the store is damaged."), 1);
    CDynListPresets* flat = loadFlat();
    ASSERT_NE(flat, nullptr);
    rig.pump();
    // The count covers the whole test, so 2 means that the flat list added exactly one line. The
    // next check ties that line to its store.
    EXPECT_EQ(loggedCount("Bank 2 of 2 in the store is damaged."), 2);
    EXPECT_EQ(loggedCount("// routing-presets"), 1);
}

TEST_F(DynListPresets, DeinitLetsGoOfStoresAndRegistry)
{
    writeStore("routing-presets-sys", {{"Factory", {"One"}}}, true);
    CDynListPresets* list = loadFlat();
    ASSERT_NE(list, nullptr);
    ulm::CAppData* scope = CPresetStore::scope(true);
    const int64_t store = scope->getItemId(CString("routing-presets-sys"));
    const int64_t user = scope->getItemId(CString("routing-presets"));
    EXPECT_EQ(scope->listenerCount(store), 1u);
    // This test has not written the user store, yet the list already listens for it.
    EXPECT_EQ(scope->listenerCount(user), 1u);
    // Read before destroy(), because the list must not be used afterwards and the expected command
    // needs the id.
    const std::string id = idOf(list);

    // Empties the log of the load's commands, so that the stop command is the only one left to
    // compare.
    takeCommands();
    list->destroy();
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{"unlisten-registry " + id}));
    EXPECT_EQ(scope->listenerCount(store), 0u);
    EXPECT_EQ(scope->listenerCount(user), 0u);
    writeStore("routing-presets", {{"User", {"Mine"}}}, true);
    // With the listener gone, a write to the store no longer queues a reload.
    EXPECT_EQ(pendingPosts(), 0u);

    // In bank mode the user store is not followed at all.
    CDynListPresets* banks = loadBanks({{"store-name-user", "routing-presets"}, {"is-global-data", "true"}});
    ASSERT_NE(banks, nullptr);
    EXPECT_EQ(scope->listenerCount(user), 0u);
}

TEST_F(DynListPresets, ClientIsRequired)
{
    // Replaces the default client with a path that leads nowhere. The list is still created, but
    // it gets no listener id and sends no commands.
    CDynListPresets* list = loadList({{"interface-client", "ui.nowhere"}, {"param-registry", "plugin.param-registry"},
                                      {"is-show-banks", "true"}});
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getListenerId(), CDynListPresets::kNoListener);
    // At least one, because the test does not fix how many log lines name the path.
    EXPECT_GE(loggedCount("ui.nowhere"), 1);
    EXPECT_TRUE(activate(list, "1", "0").empty());
}

} // namespace

// The undo history: its maximum, entries added, dropped and merged, and undo and redo re-applying the values
// of float and string parameters through the collector.
#include <gtest/gtest.h>

#include <functional>

#include "registry_test_support.h"

using namespace regtest;

namespace {

using UndoHistory = RegistryTree;

// Returns the labels oldest first, with the start label at index 0, so entry n sits at index n.
// The position is handed back only when asked for.
std::vector<std::string> labels(CAudioParamUndo& undo, uint32_t* position = nullptr)
{
    ulm::CPtrArray<CString> list;
    // 99 is a position none of these histories reaches, so a getHistory that left it unwritten
    // would fail the position checks.
    uint32_t pos = 99;
    undo.getHistory(list, pos);
    if (position) *position = pos;
    std::vector<std::string> out;
    for (const CString* label : list)
        out.push_back(text8(*label));
    return out;
}

// A change set setting x to v, labelled.
CAudioParamSnapshot* edit(const Plugin& p, const char* label, double v, bool merge = false, int32_t mergeId = -1)
{
    // The set goes to addEntry next, and no test deletes it afterwards, whether it is kept, merged
    // or dropped.
    auto* set = ulm::poolNew<CAudioParamSnapshot>(CString(label), merge, mergeId);
    // Writes the parameter at once and records the change in the set, so x already holds v before
    // addEntry sees the set.
    p.set("x", v, 0, set);
    return set;
}

TEST_F(UndoHistory, MaximumFromTheAttribute)
{
    // Values below 4, and an absent attribute, give 4; from 4 upwards the number is taken as it
    // stands.
    const std::pair<const char*, int32_t> cases[] = {{nullptr, 4}, {"0", 4}, {"3", 4}, {"4", 4}, {"5", 5},
                                                     {"32", 32}};
    for (const auto& [attribute, maximum] : cases)
    {
        // A new map per case: the absent case must not see an attribute left by another one.
        ulm::CAttributeMap map;
        if (attribute) map.getOrAdd("undo-count-max") = attribute;
        CTestUndo* undo = nullptr;
        CError* e = CObject::getSharedRoot()->createChild(undo, CString("test:undo"), CString("undo"), false, nullptr,
                                                           &map);
        ASSERT_EQ(e, nullptr);
        EXPECT_EQ(undo->getMaximum(), maximum) << (attribute ? attribute : "absent");
        // Destroyed in each round because the next case creates a child of the same name under the
        // same root.
        undo->destroy();
    }
}

TEST_F(UndoHistory, EntriesAddedDroppedAndEvicted)
{
    Plugin p({}, "4");
    CAudioParamUndo& undo = *p.undo;
    uint32_t position = 99;
    EXPECT_EQ(labels(undo, &position), std::vector<std::string>{"Undo history start"});
    EXPECT_EQ(position, 0u);

    // A set without records is dropped unannounced.
    undo.addEntry(ulm::poolNew<CAudioParamSnapshot>(CString("empty")));
    EXPECT_EQ(undo.entryCount(), 0);
    EXPECT_EQ(p.undo->changes, 0);

    // Fills the history exactly to its maximum of 4, so that the next entry has to push one out.
    for (int i = 1; i <= 4; ++i)
        undo.addEntry(edit(p, ("e" + std::to_string(i)).c_str(), i));
    EXPECT_EQ(undo.position(), 4);
    undo.addEntry(edit(p, "e5", 5));
    // e1 went out as e5 came in, so the position stays at 4 although five sets were added.
    EXPECT_EQ(labels(undo, &position), (std::vector<std::string>{"Undo history start", "e2", "e3", "e4", "e5"}));
    EXPECT_EQ(position, 4u);
    // One announcement per kept set: neither the empty set nor the eviction of e1 adds to the
    // count.
    EXPECT_EQ(p.undo->changes, 5);

    // Undo to the start undoes e5..e2 in turn; 5 is out of range.
    undo.setHistoryPos(0, true);
    // The start now means the state after e1: e2 recorded the step from 1 to 2, and e1's own step
    // can no longer be undone.
    EXPECT_EQ(p.value("x"), 1.0);
    undo.setHistoryPos(5, true);
    EXPECT_EQ(undo.position(), 0);
    // Redoes e2, e3 and e4, which takes x from 1 to 4.
    undo.setHistoryPos(3, true);
    EXPECT_EQ(p.value("x"), 4.0);
    // The audio side keeps its own values, which are compared only after the pending changes are
    // delivered.
    p.collector->deliverPendingChanges();
    EXPECT_EQ(p.audioValue("x"), 4.0);
}

// A set whose records end where they began changes nothing: it is dropped unannounced like an empty one, for
// float values and for texts (under new item keys), also after going elsewhere and back within the set.
TEST_F(UndoHistory, ASetThatChangesNothingIsDropped)
{
    Plugin p({});
    CAudioParamUndo& undo = *p.undo;
    // Written without a set, these two values are the starting point and leave nothing in the
    // history.
    p.set("x", 3);
    p.setText("label", "first");
    const int before = p.undo->changes;
    const std::function<void(CAudioParamSnapshot*)> unchanged[] = {
        [&](CAudioParamSnapshot* set) { p.set("x", 3, 0, set); },
        [&](CAudioParamSnapshot* set) {
            p.set("x", 8, 0, set);
            p.set("x", 3, 0, set);
        },
        [&](CAudioParamSnapshot* set) { p.setText("label", "first", 0, set); },
    };
    // The loop variable hides the helper edit() above; here it is one of the three lambdas.
    for (const auto& edit : unchanged)
    {
        auto* set = ulm::poolNew<CAudioParamSnapshot>(CString("nothing"));
        edit(set);
        undo.addEntry(set);
    }
    EXPECT_EQ(undo.entryCount(), 0);
    EXPECT_EQ(p.undo->changes, before);

    // One changed record among unchanged ones keeps the whole set.
    auto* set = ulm::poolNew<CAudioParamSnapshot>(CString("both"));
    p.set("x", 3, 0, set);
    p.setText("label", "second", 0, set);
    undo.addEntry(set);
    EXPECT_EQ(undo.entryCount(), 1);
    // Undoing the kept set takes the text back to "first", while the x record, from 3 to 3, leaves
    // x alone.
    undo.setHistoryPos(0, true);
    EXPECT_EQ(p.text("label"), "first");
    EXPECT_EQ(p.value("x"), 3.0);
}

TEST_F(UndoHistory, AddingAtAnEarlierPositionDropsTheRedoPart)
{
    Plugin p({});
    CAudioParamUndo& undo = *p.undo;
    for (int i = 1; i <= 5; ++i)
        undo.addEntry(edit(p, ("e" + std::to_string(i)).c_str(), i));
    // Undoes e5, e4 and e3, so the next set records x going from 2 to 9.
    undo.setHistoryPos(2, false);
    EXPECT_EQ(p.value("x"), 2.0);
    undo.addEntry(edit(p, "new", 9));
    uint32_t position = 0;
    EXPECT_EQ(labels(undo, &position), (std::vector<std::string>{"Undo history start", "e1", "e2", "new"}));
    // Two entries kept plus the new one: the position follows the added entry to the end.
    EXPECT_EQ(position, 3u);
}

TEST_F(UndoHistory, MergeableSetsLeaveOneEntry)
{
    Plugin p({});
    CAudioParamUndo& undo = *p.undo;
    p.set("x", 1);
    const int before = p.undo->changes;
    // Both sets are mergeable and share id 7, so the second joins the first. The entry keeps the
    // first label and the starting value 1 and takes the end value 3; the 2 in between is no
    // longer a stop.
    undo.addEntry(edit(p, "drag", 2, true, 7));
    undo.addEntry(edit(p, "drag more", 3, true, 7));
    EXPECT_EQ(undo.entryCount(), 1);
    // Only the first set is announced; the merge itself adds no further change.
    EXPECT_EQ(p.undo->changes, before + 1);
    EXPECT_EQ(labels(undo)[1], "drag");
    undo.setHistoryPos(0, true);
    EXPECT_EQ(p.value("x"), 1.0);
    undo.setHistoryPos(1, true);
    EXPECT_EQ(p.value("x"), 3.0);

    // Another merge id starts a new entry.
    undo.addEntry(edit(p, "other", 4, true, 8));
    EXPECT_EQ(undo.entryCount(), 2);
}

TEST_F(UndoHistory, StringValuesUndoAndRedo)
{
    Plugin p({});
    CAudioParamUndo& undo = *p.undo;
    auto* set = ulm::poolNew<CAudioParamSnapshot>(CString("rename"));
    p.setText("label", "first", 0, set);
    undo.addEntry(set);
    set = ulm::poolNew<CAudioParamSnapshot>(CString("rename again"));
    p.setText("label", "second", 0, set);
    undo.addEntry(set);
    undo.setHistoryPos(0, true);
    EXPECT_EQ(p.text("label"), "a");
    // Neither edit wrote the second element, so it still holds its "b".
    EXPECT_EQ(p.text("label", 0, 1), "b");
    undo.setHistoryPos(2, true);
    EXPECT_EQ(p.text("label"), "second");
    p.collector->deliverPendingChanges();
    const CAudioParamStorage& audio = p.param("label")->audioValues();
    // The audio side's element holds an item key, not the text, so the key is looked up in that
    // storage's own items.
    EXPECT_EQ(text8(audio.items().getString(CAudioParamData::keyOf(*audio.findElement(0, 0)))), "second");
}

TEST_F(UndoHistory, SlotsSwapClearAndCopy)
{
    Plugin p({});
    CAudioParamUndo& undo = *p.undo;
    undo.addEntry(edit(p, "one", 1));
    CAudioParamUndo::CHistory* copy = nullptr;
    // Fills the null pointer with a history of its own, holding the one entry so far.
    undo.copyHistory(copy);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->entries.count(), 1);
    EXPECT_NE(copy->entries[0], nullptr);

    CAudioParamUndo::CHistory* slot = nullptr;
    // Afterwards copy is null and slot holds a one-entry history, which leaves slot as the only
    // one for this test to free.
    undo.swapHistory(slot, copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(undo.entryCount(), 1);
    undo.addEntry(edit(p, "two", 2));
    EXPECT_EQ(undo.entryCount(), 2);
    EXPECT_EQ(slot->entries.count(), 1) << "the copy is independent of the live history";
    undo.clearHistory();
    EXPECT_EQ(undo.entryCount(), 0);
    // clearHistory emptied the live history only; the one in slot belongs to the test and goes
    // back to the pool here.
    ulm::poolDelete(slot);
}

} // namespace

namespace {

// A global parameter is undone with the presets that hold it: recorded when one of its registries stores global
// parameters (the colour scheme's), left out of the history otherwise.
TEST_F(UndoHistory, GlobalParametersAreRecordedWhereARegistrysPresetsHoldThem)
{
    for (const char* globalStorable : {"false", "true"})
    {
        SCOPED_TRACE(globalStorable);
        // Built anew in each round, so g starts at 1 both times and only the scheme registry's
        // attribute differs.
        Plugin p({{"param-registry", masterAttributes()},
                  {"scheme-registry",
                   plus(uiAttributes(), {{"hierarchy", "plugin.modMain"},
                                         {"is-global-param-storable", globalStorable}})}});
        const bool recorded = std::string(globalStorable) == "true";
        auto* set = ulm::poolNew<CAudioParamSnapshot>(CString("scheme edit"));
        p.set("g", 5, 0, set);
        p.undo->addEntry(set);
        EXPECT_EQ(p.undo->entryCount(), recorded ? 1 : 0);
        // The edit itself takes effect in both rounds; only its place in the history depends on
        // the attribute.
        EXPECT_EQ(p.value("g"), 5.0);
        // With no entry there is no step to undo, so the remaining checks apply to the recorded
        // round alone.
        if (!recorded) continue;
        p.undo->setHistoryPos(0, true);
        EXPECT_EQ(p.value("g"), 1.0);
        p.undo->setHistoryPos(1, true);
        EXPECT_EQ(p.value("g"), 5.0);
    }
}

} // namespace

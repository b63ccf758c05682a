// Parameter values: the road of one change (gap filling, recording, forwarding, program registry, listeners,
// filters), the operations that build changes, saved blocks and the audio-side listener links.
#include <gtest/gtest.h>

#include "Audio/CAudioParamSnapshot.h"
#include "Core/CUlmMemAllocator.h"
#include "collector_test_support.h"

using namespace coltest;

namespace {

using ParamValue = CollectorFixture;

// A parameter whose changes are collected in a list, announced to a recorder and seen by a filter.
struct SWatched
{
    // The order of the body matters: adding a filter runs it at once over the current values, so
    // what it has seen is cleared last and a test starts with an empty record.
    SWatched(CollectorFixture& f, const CAudioParamInfo& info, const char* name = "p.x")
        : param(f.param(info, name))
    {
        updates.attach(&f.collector, static_cast<const void*>(param));
        param->addFilter(&filter);
        filter.seen.clear();
    }
    // The first member is the snapshot that records old and new values, the second the list that
    // collects changes. Only the list is given here, and the context points into this object, so
    // it must not outlive it.
    SAudioParamChangeContext collecting() { return {nullptr, &list, 0}; }

    CAudioParam* param;
    CountingFilter filter;
    UpdateRecorder updates;
    CAudioParamChangeList list;
};

TEST_F(ParamValue, GapBeforeTheFirstElementIsFilledFromTheFallbackInOneChange)
{
    struct SCase
    {
        const char* name;
        const char* defaults;
        std::vector<double> expected;
    };
    const SCase cases[] = {
        {"p.a", "5", {1, 5, 5, 9}},   // one fallback element serves every gap element
        {"p.b", "5,6", {1, 6, 5, 9}}, // element 1 from fallback element 1, element 2 from fallback element 0
    };
    for (const SCase& c : cases)
    {
        SWatched w(*this, declare(c.defaults, 1, c.name), c.name);
        // setValue also sets the length, so group 0 shrinks to the single element {1}. That leaves
        // elements 1 and 2 missing when element 3 is written.
        w.param->setValue(0, nullptr, nullptr, 1.0);
        w.updates.seen.clear();
        w.filter.seen.clear();

        const std::vector<double> nine = {9};
        w.param->setValues(change(0, 3, nine), nullptr, w.collecting());
        EXPECT_EQ(groupValues(w.param->values(), 0), c.expected) << c.defaults;
        // The change goes out widened to begin at the gap: first element 1, three elements, the
        // two filler values and then the 9. With defaults "5,6" the fillers are 6 and 5, because
        // element 2 lies past the fallback and takes its element 0. The list, the recorder and the
        // filter must all see this one change, or their copies would lack the gap values.
        const SSeen widened{0, 1, 3, false, {c.expected[1], c.expected[2], 9}};
        EXPECT_EQ(nodes(w.list), std::vector<SSeen>{widened});
        EXPECT_EQ(w.updates.seen, std::vector<SSeen>{widened});
        EXPECT_EQ(w.filter.seen, std::vector<SSeen>{widened});
        w.updates.detach();
    }
}

TEST_F(ParamValue, GapOfAStringParameterCopiesFallbackItems)
{
    CAudioParamInfo& info = declare("a,b", 1, "p.x", ulm::kParamDataString);
    CAudioParam* p = param(info);
    STexts z({"z"});
    // The last argument sets the length, so group 0 holds just "z" and the next write at element 3
    // leaves a gap of two.
    p->setValues(z.change(0, 0, true));
    STexts last({"last"});
    p->setValues(last.change(0, 3));
    // Element 1 takes fallback element 1, "b"; element 2 has no counterpart in a fallback of two
    // and takes "a". The fillers need items of their own in the list, since a key shared with the
    // fallback would be freed twice or too early.
    EXPECT_EQ(allTexts(p->values()), (std::vector<std::vector<std::string>>{{"z", "b", "a", "last"}}));
    expectItemsOwned(p->values());
    EXPECT_EQ(text8(p->getStringValue(0, 1)), "b");
    EXPECT_EQ(text8(p->getStringValue(0, 7)), "a") << "beyond the end: the first fallback element";
    EXPECT_EQ(text8(p->getStringValue(3, 1)), "b") << "missing group: the matching fallback element";
}

TEST_F(ParamValue, SingleValuesAndTheirPreconditions)
{
    CAudioParam* p = param(declare("1,2,3,4"));
    p->setValue(0, nullptr, nullptr, 7.0);
    EXPECT_EQ(groupValues(p->values(), 0), std::vector<double>{7}) << "set length: exactly one element left";

    // Wider elements and other data types are left alone; so is everything without a declaration.
    CAudioParam* wide = param(declare("1 2", 2, "p.wide"), "p.wide");
    wide->setValue(0, nullptr, nullptr, 7.0);
    EXPECT_EQ(groupValues(wide->values(), 0), (std::vector<double>{1, 2}));
    // Taken only now because the declarations and the valid setValue above may have queued changes
    // of their own. From here on the number must not move.
    const int32_t pending = collector.pendingCount();
    // findParam hands out a parameter even for a name without a declaration; it has no format, so
    // writes to it must be ignored.
    CAudioParam* bare = collector.findParam(CString("p.bare"));
    bare->setStringValue(0, 0, CString("x"));
    p->setStringValue(0, 0, CString("x"));
    p->setRawValue(0, 0, ulm::CByteBuffer("ab", 2));
    EXPECT_FALSE(bare->values().isFormatSet());
    EXPECT_EQ(groupValues(p->values(), 0), std::vector<double>{7});
    EXPECT_EQ(collector.pendingCount(), pending) << "nothing went out";
    EXPECT_EQ(text8(p->getStringValue(0, 0)), "");
}

TEST_F(ParamValue, ChangesAreRecordedForStorableParametersOnly)
{
    CAudioParamInfo& info = declare("1,2");
    CAudioParam* p = param(info);
    ulm::CAudioParamSnapshot set;
    const std::vector<double> v = {5};
    // Only the snapshot is given here, so the change is recorded but not collected in a list.
    p->setValues(change(0, 1, v), nullptr, {&set, nullptr, 0});
    const auto* entry = set.findEntry(CString("p.x"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->records.count(), 1);
    // The record holds the group before and after, not just the element written: the change covers
    // element 1 alone, yet element 0 is there in both.
    EXPECT_EQ(std::vector<double>(entry->records[0]->oldValues.begin(), entry->records[0]->oldValues.end()),
              (std::vector<double>{1, 2}));
    EXPECT_EQ(std::vector<double>(entry->records[0]->newValues.begin(), entry->records[0]->newValues.end()),
              (std::vector<double>{1, 5}));

    CAudioParamInfo& plain = declare("1", 1, "p.plain");
    // The flags are cleared before the parameter takes the declaration. With both off, the change
    // below is applied but leaves no entry in the snapshot.
    plain.storable = plain.persistent = false;
    CAudioParam* q = param(plain, "p.plain");
    q->setValues(change(0, 0, v), nullptr, {&set, nullptr, 0});
    EXPECT_EQ(set.findEntry(CString("p.plain")), nullptr);
}

TEST_F(ParamValue, ResetsToDefaults)
{
    CAudioParam* p = param(declare("1,2;3,4,5"));
    const std::vector<double> v = {9, 9};
    p->setValues(change(0, 0, v, kFloat1, true));
    p->setValues(change(1, 0, {9}, kFloat1, true));
    // Group 2 has no counterpart in the defaults, which end at group 1.
    p->setValues(change(2, 0, v, kFloat1, true));

    // -1 stands for every group and every element. Group 2 is emptied but stays, so the group
    // count is still 3, which the last check of this test relies on.
    p->resetToDefaults(-1, -1);
    EXPECT_EQ(allGroups(p->values()), (std::vector<std::vector<double>>{{1, 2}, {3, 4, 5}, {}}))
        << "a group the defaults lack is emptied";

    p->setValues(change(1, 0, {9}, kFloat1, true));
    // Group 1 holds {9}, so element 1 is a gap. It is filled from the fallback, which is default
    // group 0 ({1, 2}), and gets 2, not the 4 of its own default group. Only element 2, the one
    // asked for, takes its group's default, 5.
    p->resetToDefaults(1, 2);
    EXPECT_EQ(groupValues(p->values(), 1), (std::vector<double>{9, 2, 5}))
        << "element 1 from the fallback first, then the default element";
    // The last argument picks the first default of all, 1, instead of group 1's own first default,
    // 3.
    p->resetToDefaults(1, 0, nullptr, {}, true);
    EXPECT_EQ(groupValues(p->values(), 1), (std::vector<double>{1, 2, 5})) << "first default: group 0 element 0";
    p->resetToDefaults(7, -1);
    EXPECT_EQ(p->values().groupCount(), 3) << "a group beyond the count is left alone";
}

TEST_F(ParamValue, ResetsToFallback)
{
    CAudioParam* p = param(declare("1,2,3,4,5,6;7"));
    p->setValues(change(2, 0, {9, 9, 9}, kFloat1, true));
    // The gap at elements 3 and 4 takes the matching fallback elements, 4 and 5. Element 5 itself
    // gets 1, although the fallback has a 6 at that index.
    p->resetToFallback(2, 5, false);
    EXPECT_EQ(groupValues(p->values(), 2), (std::vector<double>{9, 9, 9, 4, 5, 1}))
        << "the gap from the fallback, the element itself from the first fallback element";
    // Resetting a whole group stores nothing: the group is emptied, and its elements then read
    // through the fallback.
    p->resetToFallback(2, -1, false);
    EXPECT_EQ(groupValues(p->values(), 2), std::vector<double>{});
    // Over all groups, group 0 gets the fallback's values written out while the others are
    // emptied. Group 1 does not return to its default 7, which sets this apart from
    // resetToDefaults.
    p->resetToFallback(-1, -1, false);
    EXPECT_EQ(allGroups(p->values()),
              (std::vector<std::vector<double>>{{1, 2, 3, 4, 5, 6}, {}, {}}));
}

TEST_F(ParamValue, WholeSetResetWithAnUnexpectedElementOnlyLogs)
{
    CAudioParam* p = param(declare("1,2"));
    p->setValues(change(0, 0, {8}, kFloat1, true));
    CAudioParamChangeList list;
    LogCapture log;
    // With group 9999 the element must be the one right behind the fallback, index 2 for two
    // defaults. Anything else is logged and refused before a value or the list is touched.
    p->resetToFallback(9999, 3, false, nullptr, {nullptr, &list, 0});
    EXPECT_EQ(log.lines, std::vector<std::string>{"Unexpected Element 3 (expected 2), param 'p.x'. // p.x"});
    EXPECT_EQ(groupValues(p->values(), 0), std::vector<double>{8});
    EXPECT_TRUE(list.isEmpty());

    p->resetToFallback(9999, 2, false, nullptr, {nullptr, &list, 0});
    EXPECT_EQ(groupValues(p->values(), 0), (std::vector<double>{1, 2, 1}))
        << "the fallback, then declared element 2 (element 0 when it has none)";
}

TEST_F(ParamValue, DeclarationInstallsDefaultsOnce)
{
    CAudioParamInfo& info = declare("1,2;3");
    CAudioParam* p = collector.findParam(CString("p.x"));
    CAudioParamChangeList list;
    p->setInfo(info, nullptr, {nullptr, &list, 0});
    // Group 0's defaults go out as a whole-set change, which also makes them the fallback; each
    // further default group follows as its own change with the length set. The order matters,
    // because a whole-set change after group 1 would overwrite it.
    EXPECT_EQ(nodes(list), (std::vector<SSeen>{{9999, 0, 2, true, {1, 2}}, {1, 0, 1, true, {3}}}));
    EXPECT_EQ(allGroups(p->defaults()), (std::vector<std::vector<double>>{{1, 2}, {3}}));
    EXPECT_EQ(fallback(p->values()), (std::vector<double>{1, 2}));
    p->setInfo(info, nullptr, {nullptr, &list, 0});
    // The list was not emptied in between, so a count still at 2 means the second call added no
    // node.
    EXPECT_EQ(nodes(list).size(), 2u) << "the same declaration again installs nothing";

    // The same name with another element size: the old values no longer fit the format, so the set
    // is rebuilt and group 1 with its 3 is gone.
    CAudioParamInfo& wider = declare("1 2", 2);
    p->setInfo(wider, nullptr, {nullptr, &list, 0});
    EXPECT_EQ(p->values().elementSize(), 2);
    EXPECT_EQ(allGroups(p->values()), (std::vector<std::vector<double>>{{1, 2}}));
}

TEST_F(ParamValue, SavedBlocksRoundTripAndLoadByGroup)
{
    CAudioParam* p = param(declare("1,2;3"));
    p->setValues(change(1, 0, {4, 5}, kFloat1, true));
    ulm::CByteBuffer saved;
    p->saveValues(saved);
    // Moves the values away from the saved state, so that the load has to bring {4, 5} back.
    p->resetToFallback(-1, -1, false);
    ASSERT_EQ(message(p->loadValues(saved, nullptr, false, {}, -1, -1, false)), "");
    EXPECT_EQ(allGroups(p->values()), (std::vector<std::vector<double>>{{1, 2}, {4, 5}}));

    // One group: element -1 takes the whole loaded group, an element takes the first loaded element.
    ulm::CByteBuffer one;
    // Saves group 1 alone. The block does not tie the values to that group, so the next load can
    // put them into group 0.
    p->saveValues(one, nullptr, 1);
    ASSERT_EQ(message(p->loadValues(one, nullptr, false, {}, 0, -1, false)), "");
    EXPECT_EQ(groupValues(p->values(), 0), (std::vector<double>{4, 5}));
    // Group 0 holds {4, 5} at this point, so element 2 is a gap and takes fallback element 0,
    // which is 1. Element 3 then gets the first loaded element, 4; the loaded 5 is not used.
    ASSERT_EQ(message(p->loadValues(one, nullptr, false, {}, 0, 3, false)), "");
    EXPECT_EQ(groupValues(p->values(), 0), (std::vector<double>{4, 5, 1, 4}));

    // A saved empty set behaves as the reset to the fallback.
    p->setValues(change(1, 0, {}, kFloat1, true));
    ulm::CByteBuffer empty;
    p->saveValues(empty, nullptr, 1);
    ASSERT_EQ(message(p->loadValues(empty, nullptr, false, {}, 0, -1, false)), "");
    EXPECT_EQ(groupValues(p->values(), 0), (std::vector<double>{1, 2}));

    LogCapture log;
    // As with the reset, a whole-set load accepts only the element right behind the fallback. A
    // wrong one is logged, and the call still returns without an error.
    ASSERT_EQ(message(p->loadValues(one, nullptr, false, {}, 9999, 5, false)), "");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Unexpected LoadElement 5 (expected 2). // p.x"});
}

TEST_F(ParamValue, WholeLoadWithFewerGroupsEmptiesTheRestOnTheAudioSide)
{
    SWatched w(*this, declare("1;2;3"));
    CountingRegistry registry("p");
    w.param->setProgramRegistry(&registry);
    ulm::CByteBuffer block;
    // The block comes from another parameter with the same format. It holds one group, two fewer
    // than p.x, so this load has to take groups away.
    param(declare("7", 1, "q.y"), "q.y")->saveValues(block);
    ulm::CAudioParamSnapshot set;
    w.updates.seen.clear();

    ASSERT_EQ(message(w.param->loadValues(block, nullptr, false, {&set, &w.list, 0}, -1, -1, false)), "");
    EXPECT_EQ(allGroups(w.param->values()), (std::vector<std::vector<double>>{{7}}));
    // The removed groups are sent as empty changes with the length set. Without them the receivers
    // would keep the old 2 and 3, since a change for group 0 says nothing about the others.
    const std::vector<SSeen> sent = {{0, 0, 1, true, {7}}, {1, 0, 0, true, {}}, {2, 0, 0, true, {}}};
    EXPECT_EQ(nodes(w.list), sent);
    EXPECT_EQ(w.filter.seen, sent);
    EXPECT_EQ(w.updates.seen, sent);
    EXPECT_EQ(registry.selected, std::vector<SSeen>{sent[0]}) << "removed groups select no program";
    const auto* entry = set.findEntry(CString("p.x"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->records.count(), 3);

    // Delivered, the audio side loses the removed groups' elements.
    CAudioParamChangeList* list = ulm::poolNew<CAudioParamChangeList>();
    list->append(w.list);
    // Delivers what the declarations queued first. The audio side then holds three groups with
    // values before the load's changes arrive, so the emptying is really tested.
    collector.deliverPendingChanges();
    collector.appendChanges(list);
    collector.deliverPendingChanges();
    // The audio side keeps three groups, two of them empty, while the parameter's own values are
    // down to one.
    EXPECT_EQ(allGroups(w.param->audioValues()), (std::vector<std::vector<double>>{{7}, {}, {}}));
}

TEST_F(ParamValue, FailedWholeLoadRecordsAndChangesNothing)
{
    SWatched w(*this, declare("1;2"));
    ulm::CByteBuffer block;
    param(declare("7;8;9", 1, "q.y"), "q.y")->saveValues(block);
    // Cutting the end off spoils only the last group, so the first two still read well. A load
    // that applied groups as it read them would be caught by the checks below.
    block.resize(block.size() - 3);
    ulm::CAudioParamSnapshot set;
    w.updates.seen.clear();
    EXPECT_NE(message(w.param->loadValues(block, nullptr, false, {&set, &w.list, 0}, -1, -1, false)), "");
    EXPECT_EQ(allGroups(w.param->values()), (std::vector<std::vector<double>>{{1}, {2}}));
    EXPECT_TRUE(set.entries().isEmpty());
    EXPECT_TRUE(w.list.isEmpty());
    EXPECT_TRUE(w.updates.seen.empty());
    EXPECT_TRUE(w.filter.seen.empty());
}

TEST_F(ParamValue, FilterRunsOnceOverTheCurrentValuesWhenAdded)
{
    CAudioParam* p = param(declare("1,2;3"));
    CountingFilter filter;
    p->addFilter(&filter);
    // The filter gets the fallback as a whole-set change first and then every group with its full
    // length, so it can build its state from nothing. The last field, left out in other
    // expectations, is true for this first run.
    EXPECT_EQ(filter.seen, (std::vector<SSeen>{{9999, 0, 2, true, {1, 2}, true},
                                               {0, 0, 2, true, {1, 2}, true},
                                               {1, 0, 1, true, {3}, true}}));
}

TEST_F(ParamValue, UserEditsMarkPresetNames)
{
    CAudioParam* p = param(declare("1"));
    CAudioParam* names = param(declare("Init", 1, "p.preset-name", ulm::kParamDataString), "p.preset-name");
    CountingRegistry registry("p");
    registry.setPresetNameParam(names);
    p->addRegistry(&registry);
    ulm::CAudioParamSnapshot set;
    // The edited parameter reaches the name parameter through its registry: group 0's name becomes
    // "User", and the old name is recorded in the snapshot given here.
    p->markPresetNamesUser(nullptr, 0, &set);
    EXPECT_EQ(text8(names->getStringValue(0, 0)), "User");
    EXPECT_NE(set.findEntry(CString("p.preset-name")), nullptr);

    // A parameter that is neither storable nor global-and-allowed leaves the names alone.
    CAudioParamInfo& local = declare("1", 1, "p.local");
    local.storable = local.global = false;
    CAudioParam* q = param(local, "p.local");
    q->addRegistry(&registry);
    // Puts the name back, so that a mark made by mistake below would show as "User".
    names->setStringValue(0, 0, CString("Init"));
    q->markPresetNamesUser(nullptr, 0, nullptr);
    EXPECT_EQ(text8(names->getStringValue(0, 0)), "Init");
}

// --- listener links ---

struct SSubscriber
{
    // addListener is given the addresses of the flag and the mask, and delivery writes through
    // them. A subscriber must therefore stay where it is until its link is removed.
    uint8_t changed = 0;
    uint32_t mask = 0;
    ulm::CAudioParamListenerLink* link = nullptr;
};

TEST_F(ParamValue, ListenerLinksMatchTheirGroupAndElement)
{
    struct SCase
    {
        int32_t linkGroup, linkElement;
        SAudioParamChange change;
        bool matches;
    };
    static const std::vector<double> v = {1, 1};
    auto c = [](int32_t g, int32_t first, int32_t n, bool setLength, bool singleGroup = false,
                bool singleElement = false) {
        SAudioParamChange r = change(g, first, std::vector<double>(v.begin(), v.begin() + n));
        // values is a plain pointer, and the vector passed on the line above is gone after that
        // statement. It is pointed at the static v instead, which outlives the cases.
        r.values = n ? v.data() : nullptr;
        r.setLength = setLength;
        r.singleGroup = singleGroup;
        r.singleElement = singleElement;
        return r;
    };
    // A change covers the elements from its first one up to first + count: first 2 with count 2
    // reaches elements 2 and 3, not 4. With the length set it is open-ended, since elements behind
    // it may have been cut off. The single-group and single-element flags widen a change only when
    // it sits at index 0. A link's -1 and a change's group 9999 match every group.
    const SCase cases[] = {
        {1, 0, c(1, 0, 1, false), true},
        {2, 0, c(1, 0, 1, false), false},
        {-1, 0, c(1, 0, 1, false), true},
        {2, 0, c(0, 0, 1, false, true), true},       // single group: group 0 reaches every group
        {2, 0, c(1, 0, 1, false, true), false},
        {0, 5, c(0, 2, 1, true), true},              // set length: every element at or behind the first
        {0, 1, c(0, 2, 1, true), false},
        {0, 3, c(0, 2, 2, false), true},
        {0, 4, c(0, 2, 2, false), false},
        {0, 4, c(0, 0, 1, false, false, true), true}, // single element at 0 reaches every element
        {0, -1, c(0, 9, 1, false), true},
        {5, 3, c(9999, 0, 1, true), true},
    };
    for (const SCase& k : cases)
    {
        // The link is filled in by hand and not registered with a parameter, because matches needs
        // only its group and element.
        ulm::CAudioParamListenerLink link;
        link.group = k.linkGroup;
        link.element = k.linkElement;
        EXPECT_EQ(link.matches(k.change), k.matches) << k.linkGroup << "/" << k.linkElement << " "
                                                     << SSeen::of(k.change);
    }
}

TEST_F(ParamValue, DeliveredChangesFlagSubscribersWithTheLastGroupsBit)
{
    CAudioParam* p = param(declare("1;2;3"));
    // The declared groups must reach the audio side before listeners are added, since the starting
    // masks are worked out from the groups found there.
    collector.deliverPendingChanges();
    SSubscriber all, one, other;
    const CAudioParamStorage* audio = nullptr;
    all.link = p->addListener(audio, &all.changed, &all.mask, -1, -1);
    one.link = p->addListener(audio, &one.changed, &one.mask, 1, -1);
    other.link = p->addListener(audio, &other.changed, &other.mask, 5, -1);
    EXPECT_EQ(audio, &p->audioValues());
    // Bits 0 to 2 for groups 0 to 2 make 7. A link on group 1 starts with 1 << 1 = 2, and one on
    // group 5, which does not exist, with 0. Adding a listener sets the mask but not the changed
    // flag.
    EXPECT_EQ(all.mask, 7u) << "group -1 on three groups";
    EXPECT_EQ(one.mask, 2u);
    EXPECT_EQ(other.mask, 0u);
    EXPECT_EQ(all.changed, 0);

    env.setProcessing(true);
    p->setValue(1, nullptr, nullptr, 4.0);
    p->setValue(2, nullptr, nullptr, 5.0);
    collector.deliverPendingChanges();
    // Both changes match this link within one delivery. The first writes 1 << 1 = 2, the second
    // replaces it with 1 << 2 = 4. The changed byte is a flag, not a counter, so it is 1 after two
    // hits.
    EXPECT_EQ(all.mask, 4u) << "replaced, not combined";
    EXPECT_EQ(all.changed, 1);
    EXPECT_EQ(one.mask, 2u);
    EXPECT_EQ(groupValues(p->audioValues(), 2), std::vector<double>{5});

    p->setValues(change(9999, 0, {6}, kFloat1, true));
    collector.deliverPendingChanges();
    // A whole-set change has no single group bit, so it sets all bits. It also reaches the link on
    // group 5, which the earlier changes passed by.
    EXPECT_EQ(all.mask, 0xFFFFFFFFu);
    EXPECT_EQ(other.mask, 0xFFFFFFFFu);
    EXPECT_EQ(other.changed, 1);

    p->removeListener(other.link);
    // Clears the flag left by the whole-set change, so that a late write through the removed link
    // would be seen.
    other = {};
    p->setValue(0, nullptr, nullptr, 1.0);
    collector.deliverPendingChanges();
    EXPECT_EQ(other.changed, 0) << "removed links are not flagged";
    p->removeListener(all.link);
    p->removeListener(one.link);
}

TEST_F(ParamValue, LinksComeFromPagesOf256)
{
    CAudioParam* p = param(declare("1"));
    const CAudioParamStorage* audio = nullptr;
    std::vector<ulm::CAudioParamListenerLink*> links;
    // Sized up front: the links keep pointers into this vector, and growing it later would move
    // the bytes away from under them.
    std::vector<uint8_t> changed(300);
    for (int i = 0; i < 300; ++i)
        links.push_back(p->addListener(audio, &changed[i], nullptr, 0, 0));
    // 300 links need two pages of 256, so the capacity is 512.
    EXPECT_EQ(collector.linkCapacity(), 512u);
    for (auto* link : links)
        p->removeListener(link);
    links.clear();
    for (int i = 0; i < 300; ++i)
        links.push_back(p->addListener(audio, &changed[i], nullptr, 0, 0));
    EXPECT_EQ(collector.linkCapacity(), 512u) << "removed links are used again";
    for (auto* link : links)
        p->removeListener(link);
}

TEST_F(ParamValue, GroupMinus1LinkOnManyGroupsStartsWithAllBits)
{
    CAudioParam* p = param(declare("1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1"));
    collector.deliverPendingChanges();
    SSubscriber s;
    const CAudioParamStorage* audio = nullptr;
    s.link = p->addListener(audio, &s.changed, &s.mask, -1, -1);
    // The mask has bits for groups 0 to 31 only. With this many groups every bit starts set, where
    // three groups gave 7.
    EXPECT_EQ(s.mask, 0xFFFFFFFFu);
    p->removeListener(s.link);
}

// On an audio thread a change that fits the audio-side storage writes in place, outside the pool's heap scope:
// a heap block it takes all the same (a large raw item, for which the pool holds no reserve) is counted as the
// pool's miss. A change that reshapes the storage (a group it does not hold yet) is part of a rebuild, and the
// scope lets it take the heap uncounted.
TEST_F(ParamValue, OnlyAChangeThatReshapesTheAudioSideTakesTheHeapUncounted)
{
    ulm::CUlmMemPool& pool = ulm::CUlmMemAllocator::pool();
    CAudioParam* p = param(declare("x", 1, "p.raw", ulm::kParamDataRaw), "p.raw");
    // Brings the declared default to the audio side, so that group 0 exists there and the first
    // case can write in place.
    collector.deliverPendingChanges();
    ASSERT_EQ(p->audioValues().groupCount(), 1);
    const ulm::CByteBuffer big(std::vector<uint8_t>(100 * 1024, 7).data(), 100 * 1024);
    // The change carries only a key, so this list must stay alive for as long as the change is
    // used. The audio side needs it to get at the item's bytes.
    ulm::CAudioParamData items;
    const std::vector<double> key = {double(items.addRawCopy(big))};
    // The order matters: the first case finds group 0 in place, the second adds group 1, and the
    // check on the group count expects exactly group + 1 each time.
    struct
    {
        const char* name;
        int32_t group;
        int64_t missed;
    } cases[] = {{"the same shape", 0, 1}, {"a new group", 1, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Read anew for each case, because the pool's counter runs on over the whole process and
        // only the difference belongs to this call.
        const int64_t before = pool.largeBlocksMissed();
        {
            // The scope marks this thread as an audio thread for the one call only. It ends before
            // the checks, so their own allocations are not treated as audio-thread work.
            CAudioEnv::CAudioThreadScope audioThread;
            p->applyToAudioSide(change(c.group, 0, key, paramtest::kRaw, false, &items));
        }
        EXPECT_EQ(pool.largeBlocksMissed() - before, c.missed);
        const CAudioParamStorage& audio = p->audioValues();
        ASSERT_EQ(audio.groupCount(), c.group + 1);
        // The item is looked up under the key that the audio side stored, in the audio side's own
        // list, and compared by content. This shows that the bytes arrived whether or not the
        // block was counted as a miss.
        EXPECT_TRUE(audio.items().getRaw(ulm::CAudioParamData::keyOf(audio.groupValues(c.group)[0])) == big);
    }
}

} // namespace

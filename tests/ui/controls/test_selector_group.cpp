// The compact group selector on the binding fixture with a control array in attribute mode as the product
// gives it: the hint built from the channel list, the array following the group being edited without applying
// it, a pick applied once, and a group missing from the list shown at position 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CControlArray.h"
#include "UI/CValueList.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "binding_test_support.h"

using namespace bindtest;
using ulm::CControlArray;
using ulm::CSelectorGroupMinimal;

namespace {

using Lines = std::vector<std::string>;

constexpr const char* kHint = "Channel group selector. Channels in the current group: %s";

struct SelectorGroup : BindingFixture
{
    // "ui.groupsel" choosing through mode (its UI parameter), listing the groups of "ui.groups"; the selector
    // "ui.root.sel" with its lists and its control array "value-selector" in attribute mode.
    CSelectorGroupMinimal* open(const char* hint = kHint, const char* groupSelector = "ui.groupsel")
    {
        Node groupsel{"ui:param-group-selector", "groupsel",
                      {{"interface-client", "ui.interface-client"}, {"active-groups-list", "ui.groups"}},
                      {Node{"ui:ui-param", "ui-param-group", {{"bridge", "ui.mode-bridge"}, {"group-selector", "0"}}}}};
        Node groups{"ui:value-list-manual", "groups", {}, {paragraph("STEREO;1"), paragraph("G-2;2")}};
        Node item{"template", "item", {{"object-state-path", ".button"}},
                  {Node{"ui:view", "button", {{"has-view-states", "true"}}}}, 1, "ui:view"};
        Node command{"ui:view-command", "command-popup-result",
                     {{"on-event", "popup-result"}, {"run-event", "popup-result"}, {"run-event-target", "^"},
                      {"run-event-forward-params", "index object-value object-value-string is-internal"},
                      {"is-run-event-bridged", "false"}}};
        Node array{"ui:control-array", "value-selector",
                   {{"object-tag", "item"}, {"unknown-value-char", "?"}, {"interface-client", "ui.interface-client"},
                    {"is-attr-mode", "true"}, {"object-count", "1"}, {"object-value", "0"},
                    {"object-value-list", "^audio-group-list"}, {"value-separator-char", ";"}, {"width", "52"}},
                   {command}};
        Node selector{"ui:selector-group-minimal2", "sel",
                      {{"group-selector", groupSelector}, {"audio-group-list", ".audio-group-list"},
                       {"audio-channel-list", ".audio-channel-list"}, {"value-selector", ".value-selector"},
                       {"hint", hint}, {"placement", "top"}, {"height", "20"}},
                      {Node{"ui:value-list-manual", "audio-group-list", {}, {paragraph("STEREO;1"), paragraph("G-2;2")}},
                       Node{"ui:value-list-manual", "audio-channel-list"}, array}};
        Node tree = withKids({}, {selector});
        std::vector<Node>& kids = tree.kids.at(0).kids;
        kids.insert(kids.begin(), {item, groups, groupsel});
        load(std::move(tree));
        return find<CSelectorGroupMinimal>("ui.root.sel");
    }
    CSelectorGroupMinimal* sel() const { return find<CSelectorGroupMinimal>("ui.root.sel"); }
    CControlArray* array() const { return find<CControlArray>("ui.root.sel.value-selector"); }
    std::string shown() const { return ulm_test::text8(array()->getObject(0)->getAttrString("object-value-title")); }
    std::string hint() const { return ulm_test::text8(sel()->getAttrString("hint")); }
    void channels(std::vector<const char*> names)
    {
        ulm::CPtrArray<CString> texts;
        for (const char* n : names)
            texts.add(CString(n));
        ASSERT_EQ(find<ulm::CValueList>("ui.root.sel.audio-channel-list")->setValues(texts), nullptr);
    }
    // A pick in the array's popup list, as its button reports it.
    void pick(int index)
    {
        CAttributeMap map;
        map.getOrAdd("index").setInt(index);
        map.getOrAdd("source").setString(array()->getObject(0)->getFullName() + CString(".button"));
        CError* e = array()->runEvent(CString("popup-result"), map);
        EXPECT_EQ(e, nullptr) << regtest::errorLine(e);
        CError::release(e);
    }
    Lines modeChanges()
    {
        Lines out;
        for (const std::string& c : takeCommands())
            if (c.rfind("change-param " + std::to_string(int32_t(bridge("mode")->getListenerId())), 0) == 0)
                out.push_back(c.substr(c.find(' ', c.find(' ', 13) + 1) + 1));
        return out;
    }
};

TEST_F(SelectorGroup, HintJoinsTheChannelsIntoEveryPlaceholder)
{
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(hint(), "Channel group selector. Channels in the current group: N/A");
    channels({"L[SUP]1[/SUP]", "R[SUP]2[/SUP]"});
    EXPECT_EQ(hint(), "Channel group selector. Channels in the current group: L[SUP]1[/SUP], R[SUP]2[/SUP]");

    ASSERT_NE(open("%s | %s"), nullptr);
    channels({"A", "B"});
    EXPECT_EQ(hint(), "A, B | A, B");
    // Names are stored as given: a brace in one is not expanded.
    channels({"{full-name}"});
    EXPECT_EQ(hint(), "{full-name} | {full-name}");
}

TEST_F(SelectorGroup, PickAppliesOnceAndChangesElsewhereOnlyShow)
{
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(shown(), "STEREO");
    EXPECT_EQ(sel()->getShownGroup(), 0);

    pick(1);
    EXPECT_EQ(shown(), "G-2");
    EXPECT_EQ(sel()->getShownGroup(), 1);
    EXPECT_EQ(modeChanges(), (Lines{"0 0 1 0 {1}"}));
    EXPECT_EQ(find<ulm::CParamGroupSelector>("ui.groupsel")->getActiveGroup(), 1);
    // The group already shown, picked again, is applied again once.
    pick(1);
    EXPECT_EQ(modeChanges(), (Lines{"0 0 1 0 {1}"}));

    // Changed elsewhere: shown, not written back.
    const double zero[1] = {0.0};
    bridge("mode")->setElementValue(0, 0, zero);
    takeCommands();
    rig.pump();
    EXPECT_EQ(shown(), "STEREO");
    EXPECT_EQ(sel()->getShownGroup(), 0);
    EXPECT_EQ(modeChanges(), Lines{});
}

TEST_F(SelectorGroup, GroupMissingFromTheListShowsPositionZero)
{
    ASSERT_NE(open(), nullptr);
    pick(1);
    takeCommands();
    // The echo of the array names the entry at position 0, which the selector then shows as its group.
    ASSERT_EQ(sel()->selectGroup(3, false), nullptr);
    EXPECT_EQ(sel()->getShownPosition(), 0);
    EXPECT_EQ(sel()->getShownGroup(), 0);
    EXPECT_EQ(takeCommands(), Lines{});
    EXPECT_EQ(shown(), "STEREO");

    // No control array to show it in: the lookup's error.
    ASSERT_EQ(sel()->setAttr(CString("value-selector"), CString(".none"), true), nullptr);
    CError* e = sel()->selectGroup(1, false);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(ulm_test::text8(CError::getText(e)).find("non-existent object"), std::string::npos);
    CError::release(e);
}

TEST_F(SelectorGroup, WithoutGroupSelectorNothingIsAppliedAndTheMissingSelectorIsLogged)
{
    ASSERT_NE(open(kHint, "ui.no-selector"), nullptr);
    const int before = loggedCount("Target object not found: ui.no-selector");
    EXPECT_GE(before, 1);
    pick(1);
    // Shown in the array, applied nowhere.
    EXPECT_EQ(shown(), "G-2");
    EXPECT_EQ(modeChanges(), Lines{});
    EXPECT_EQ(loggedCount("Target object not found: ui.no-selector"), before + 1);
    channels({"A"});
    EXPECT_EQ(hint(), "Channel group selector. Channels in the current group: A");
}

} // namespace

// The parameter group selector on the binding fixture (the wanted group from its UI parameter or its own
// store, the listed groups, announcements), and the registration of the binding classes: the rows with their
// bindings and constructor defaults, a control overriding no slot of the mixin, and the value list's setValues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CValueList.h"
#include "binding_test_support.h"

using namespace bindtest;
using ulm::CParamGroupSelector;
using ulm::CUIParam;

namespace {

using Lines = std::vector<std::string>;

struct GroupSelector : BindingFixture
{
    // The selector "ui.groupsel" with its list, optionally its UI parameter on the gain bridge (group 0),
    // and a recorder of its "group-change".
    CParamGroupSelector* open(bool withParam, const char* groupIndex = "0")
    {
        std::vector<Node> kids = {Node{"ui:value-list-manual", "list"}};
        if (withParam)
            kids.push_back(Node{"ui:ui-param", "ui-param-group", {{"bridge", "ui.gain-bridge"}, {"group-selector", "0"}}});
        loadWith({Node{"ui:param-group-selector", "groupsel",
                       {{"interface-client", "ui.interface-client"},
                        {"active-groups-list", ".list"},
                        {"group-index", groupIndex}},
                       kids},
                  Node{"test:param-change-log", "changes", {{"sender", "ui.groupsel"}, {"event", "group-change"}}}});
        return find<CParamGroupSelector>("ui.groupsel");
    }
    void list(std::vector<const char*> items)
    {
        ulm::CPtrArray<CString> texts;
        for (const char* item : items)
            texts.add(CString(item));
        CError* e = find<ulm::CValueList>("ui.groupsel.list")->setValues(texts);
        ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
    }
    size_t announced() const { return find<CParamChangeLog>("ui.changes")->events.size(); }
    void setGain(double v)
    {
        const double values[1] = {v};
        bridge("gain")->setElementValue(0, 0, values);
    }
};

TEST_F(GroupSelector, GroupTextsParse)
{
    const std::pair<const char*, int> cases[] = {{"A;1", 0}, {"B;2", 1}, {"x", 0},   {"x;", -1},
                                                 {"x;0", -1}, {"a;b;3", 2}, {"x;abc", -1}, {"", 0}};
    for (const auto& [text, group] : cases)
        EXPECT_EQ(CParamGroupSelector::parseGroupIndex(CString(text)), group) << text;
    EXPECT_EQ(ulm_test::text8(CParamGroupSelector::getGroupLabel(CString("a;b;3"))), "a;b");
    EXPECT_EQ(ulm_test::text8(CParamGroupSelector::getGroupLabel(CString("x"))), "x");
}

TEST_F(GroupSelector, TheParameterChoosesAmongTheListedGroups)
{
    CParamGroupSelector* s = open(true);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isUIParamActive());
    EXPECT_FALSE(s->disableWhenAbsent);
    list({"A;1", "B;2"});
    ulm::CArray<int32_t> groups;
    s->getGroup(groups);
    EXPECT_EQ(std::vector<int32_t>(groups.begin(), groups.end()), (std::vector<int32_t>{0, 1}));

    setGain(1.4);
    EXPECT_EQ(s->getActiveGroup(), 1);
    EXPECT_EQ(s->getLastNotifiedGroup(), 1);
    setGain(1.5); // asks for group 2, which is not listed
    EXPECT_EQ(s->getActiveGroup(), 0);
    EXPECT_EQ(s->getLastNotifiedGroup(), 0);

    // Setting a group goes through the parameter.
    takeCommands();
    ASSERT_EQ(s->updateGroups(1), nullptr);
    EXPECT_EQ(audioValue("gain"), 1.0);
    EXPECT_EQ(s->getLastNotifiedGroup(), 1);
    EXPECT_EQ(s->getStoredGroup(), 0); // from "group-index", before the parameter registered
}

TEST_F(GroupSelector, StoredGroupAndAnnouncements)
{
    CParamGroupSelector* s = open(false, "2");
    ASSERT_NE(s, nullptr);
    // No list entries: the wanted group holds.
    EXPECT_EQ(s->getActiveGroup(), 2);
    list({"A;1", "B;2", "C;3"});
    const size_t before = announced();
    ASSERT_EQ(s->setAttr(CString("group-index"), CString("2"), true), nullptr);
    EXPECT_EQ(announced(), before);

    // The list loses the active group: the first listed group is announced.
    list({"B;2", "A;1"});
    EXPECT_EQ(announced(), before + 1);
    EXPECT_EQ(s->getLastNotifiedGroup(), 1);
    // A list without valid entries gives 0; duplicates and negatives are left out of the groups.
    list({"x;0", "y;"});
    EXPECT_EQ(s->getActiveGroup(), 0);
    list({"A;2", "B;0", "C;2", "D;1"});
    ulm::CArray<int32_t> groups;
    s->getGroup(groups);
    EXPECT_EQ(std::vector<int32_t>(groups.begin(), groups.end()), (std::vector<int32_t>{1, 0}));
    // The wanted group comes back when it is listed again.
    ASSERT_EQ(s->updateGroups(1), nullptr);
    list({"A;1"});
    EXPECT_EQ(s->getLastNotifiedGroup(), 0);
    list({"A;1", "B;2"});
    EXPECT_EQ(s->getLastNotifiedGroup(), 1);
    // The client's group count is followed as well.
    const auto* heard = s->getListenMap().findValue(CString("ui.interface-client"));
    ASSERT_NE(heard, nullptr);
    EXPECT_NE(heard->findValue(CString("update-group-count")), nullptr);
    const size_t now = announced();
    ASSERT_EQ(client()->sendEvent(CString("update-group-count")), nullptr);
    EXPECT_EQ(announced(), now);
}

// ---- Registration

using Registration = BindingFixture;

TEST_F(Registration, RowsMakeTheirClassesWithTheirDefaults)
{
    load();
    CObject* ui = find("ui");
    ASSERT_NE(ui, nullptr);
    CObject* made = nullptr;
    ASSERT_EQ(ui->addChild(made, CString("ui:ui-param"), CString("made-param"), false), nullptr);
    auto* param = dynamic_cast<CUIParam*>(made);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->getBridge(), nullptr);
    EXPECT_EQ(param->getElement(), 0);
    EXPECT_EQ(param->getGroup(), 0);
    EXPECT_FALSE(param->isActive());
    EXPECT_FALSE(param->isBeginPending());
    EXPECT_EQ(param->getEditDepth(), 0);
    EXPECT_TRUE(param->getValueText().isEmpty());
    for (const char* name : {"bridge", "element", "shared-attribute-value"})
        EXPECT_NE(param->getClassAttrHandlers()->find(CString(name)), nullptr) << name;
    for (const char* name : {"group-change", "param-change", "release-child-bridged"})
        EXPECT_NE(param->getClassEventHandlers()->find(CString(name)), nullptr) << name;

    ASSERT_EQ(ui->addChild(made, CString("ui:param-group-selector"), CString("made-selector"), false), nullptr);
    auto* selector = dynamic_cast<CParamGroupSelector*>(made);
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->getStoredGroup(), -1);
    EXPECT_EQ(selector->getLastNotifiedGroup(), -1);
    EXPECT_FALSE(selector->hasDeclaredUIParams());
    EXPECT_FALSE(selector->isUIParamActive());
    EXPECT_TRUE(selector->disableWhenAbsent);
    EXPECT_TRUE(selector->disableWhenInactive);
    EXPECT_FALSE(selector->allowAbsent);
    EXPECT_NE(selector->getClassAttrHandlers()->find(CString("group-index")), nullptr);
    EXPECT_NE(selector->getClassEventHandlers()->find(CString("update-group-count")), nullptr);
}

TEST_F(Registration, AControlOverridingNoSlotAcceptsParameters)
{
    loadWith({Node{"test:plain-bound", "c", {}, {Node{"ui:ui-param", "p", {{"bridge", "ui.gain-bridge"}}}}}});
    auto* p = find<CUIParam>("ui.c.p");
    ASSERT_TRUE(p && p->isActive());
    EXPECT_EQ(p->setAttr(CString("element"), CString("2"), true), nullptr);
    EXPECT_EQ(p->setAttr(CString("bridge"), CString(""), true), nullptr);
    EXPECT_FALSE(p->isActive());
}

TEST_F(Registration, SetValuesSendsOneEvent)
{
    loadWith({Node{"ui:value-list-manual", "list"},
              Node{"test:param-change-log", "changes", {{"sender", "ui.list"}, {"event", "values-changed"}}}});
    ulm::CPtrArray<CString> texts;
    for (const char* text : {"one", "two", "three"})
        texts.add(CString(text));
    auto* list = find<ulm::CValueList>("ui.list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->setValues(texts), nullptr);
    EXPECT_EQ(find<CParamChangeLog>("ui.changes")->events.size(), 1u);
    EXPECT_EQ(list->getCount(), 3);
    EXPECT_EQ(list->getValues().count(), 3);
}

} // namespace

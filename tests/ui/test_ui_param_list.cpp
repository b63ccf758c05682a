// The grouped undo step on the binding fixture: the exact commands of a step shared by several UI parameters,
// the labels built from the parameters that changed and their groups, the step dropped when nothing changed, and
// the ids that finish, restart, cancel and close replace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CUIParamList.h"
#include "binding_test_support.h"

using namespace bindtest;
using ulm::CUIParam;
using ulm::CUIParamList;
using ulm::SElementValues;

namespace {

using Lines = std::vector<std::string>;

Node groupParam(const char* name, const char* bridge, const char* group, const char* element = "0")
{
    return Node{"ui:ui-param", name, {{"bridge", bridge}, {"group-selector", group}, {"element", element}}};
}

struct ParamList : BindingFixture
{
    // "ui.c" holding gain elements 0 and 1 of group A, gain of group B, mix (one value set for all groups) and
    // mode of group A.
    void SetUp() override
    {
        loadWith({Node{"test:bound-object", "c", {},
                       {groupParam("a0", "ui.gain-bridge", "0"), groupParam("a1", "ui.gain-bridge", "0", "1"),
                        groupParam("b0", "ui.gain-bridge", "1"), groupParam("mix", "ui.mix-bridge", "0"),
                        groupParam("mode", "ui.mode-bridge", "0")}}});
    }
    CUIParam* p(const char* name) const { return find<CUIParam>(std::string("ui.c.") + name); }
    void change(const char* name, double plain)
    {
        SElementValues v;
        v[0] = plain;
        p(name)->setValue(0, -1, v);
    }
    // The undo commands since the last call (the value changes left out).
    Lines undoCommands()
    {
        Lines out;
        for (const std::string& line : takeCommands())
            if (line.find("undo-data") != std::string::npos) out.push_back(line);
        return out;
    }
};

TEST_F(ParamList, SharedStepExactCommands)
{
    ASSERT_TRUE(p("a0") && p("a1") && p("a0")->isActive());
    CUIParamList list;
    list.start(client());
    EXPECT_EQ(takeCommands(), (Lines{"create-undo-data " + id(1) + " '' 0 -1"}));

    list.add(p("a0"));
    list.add(p("a1"));
    list.add(p("a0"));
    ASSERT_EQ(list.getMembers().count(), 2);
    EXPECT_FALSE(list.isAllGroupsOnly());
    change("a0", 3.0);
    change("a1", 4.0);
    const std::string l = std::to_string(int32_t(bridge("gain")->getListenerId()));
    EXPECT_EQ(takeCommands(), (Lines{"change-param " + l + " " + id(1) + " 0 0 1 0 {3}",
                                     "change-param " + l + " " + id(1) + " 0 1 1 0 {4}"}));
    list.submit(CString());
    EXPECT_EQ(takeCommands(), (Lines{"submit-undo-data " + id(1) + " 'Gain change (A)'",
                                     "create-undo-data " + id(2) + " '' 0 -1"}));
    // The members have left: their bridges send on their own again.
    EXPECT_EQ(list.getMembers().count(), 0);
    EXPECT_EQ(bridge("gain")->getUndoId(), -1);
    change("a0", 5.0);
    EXPECT_EQ(takeCommands(), (Lines{"change-param " + l + " -1 0 0 1 0 {5}"}));
}

TEST_F(ParamList, LabelsFromChangedParametersAndGroups)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> members;
        std::vector<const char*> changed;
        const char* text;
        const char* label; // null: the step is removed
    };
    const Case cases[] = {
        {"one parameter in two groups, members in any order", {"b0", "a0"}, {"b0", "a0"}, "",
         "Gain change (A) (B)"},
        {"one value set for all groups", {"mix"}, {"mix"}, "", "Mix change"},
        {"two names in the first group, no text", {"a0", "mode"}, {"a0", "mode"}, "", "Gain change (A)"},
        {"two names in the first group and a text", {"a0", "mode"}, {"mode", "a0"}, "Edit", "Edit (A)"},
        {"one name in the first group and a text", {"a0", "mode", "b0"}, {"a0", "b0"}, "Edit",
         "Gain change (A) (B)"},
        {"a member whose bridge sent nothing is not named", {"a0", "mode"}, {"mode"}, "", "Mode change (A)"},
        {"nothing changed", {"a0", "mix"}, {}, "", nullptr},
        {"no member at all", {}, {}, "Edit", nullptr},
    };
    CUIParamList list;
    list.start(client());
    uint32_t n = 1;
    undoCommands();
    for (const Case& k : cases)
    {
        for (const char* m : k.members)
            list.add(p(m));
        for (const char* m : k.changed)
            change(m, 2.0);
        list.submit(CString(k.text));
        const std::string step = id(n++);
        const Lines expected = {k.label ? "submit-undo-data " + step + " '" + k.label + "'"
                                        : "remove-undo-data " + step,
                                "create-undo-data " + id(n) + " '' 0 -1"};
        EXPECT_EQ(undoCommands(), expected) << k.what;
        EXPECT_TRUE(list.isAllGroupsOnly()) << k.what;
    }
}

TEST_F(ParamList, ReplacedIdsAreRemoved)
{
    CUIParamList list;
    list.start(client());
    list.add(p("a0"));
    change("a0", 2.0);
    undoCommands();
    list.finish();
    EXPECT_EQ(undoCommands(), (Lines{"submit-undo-data " + id(1) + " 'Gain change (A)'",
                                     "create-undo-data " + id(2) + " '' 0 -1", "remove-undo-data " + id(2),
                                     "create-undo-data " + id(3) + " '' 1 -1"}));
    list.restart(0);
    EXPECT_EQ(undoCommands(), (Lines{"remove-undo-data " + id(3), "create-undo-data " + id(4) + " '' 0 -1"}));

    // cancel drops the step with its members' changes and returns the next id.
    list.add(p("a0"));
    change("a0", 3.0);
    EXPECT_EQ(list.cancel(), uint32_t(std::stoul(id(5))));
    EXPECT_EQ(undoCommands(), (Lines{"remove-undo-data " + id(4), "create-undo-data " + id(5) + " '' 0 -1"}));
    EXPECT_EQ(bridge("gain")->getUndoId(), -1);

    // clear lets the members go and keeps the step.
    list.add(p("mix"));
    list.clear();
    EXPECT_EQ(bridge("mix")->getUndoId(), -1);
    EXPECT_EQ(list.getUndoId(), uint32_t(std::stoul(id(5))));

    // The owner's teardown leaves nothing pending.
    list.close();
    EXPECT_EQ(undoCommands(), (Lines{"remove-undo-data " + id(5)}));
    EXPECT_EQ(list.getUndoId(), CUIParamList::kNoUndo);
}

} // namespace

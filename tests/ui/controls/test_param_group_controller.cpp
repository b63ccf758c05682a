// The parameter-group controller on the binding fixture: a copy between groups and a reset as one undo step
// each, with their labels and exact commands, the texts that do nothing, the bridges of another controller
// appended in child order, and a missing group selector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/Controls/CParamGroupController.h"
#include "binding_test_support.h"

using namespace bindtest;
using ulm::CParamGroupController;

namespace {

using Lines = std::vector<std::string>;

Node item(const std::string& bridge)
{
    return Node{"core:object", "item", {{"bridge", "ui." + bridge + "-bridge"}}};
}

struct GroupController : BindingFixture
{
    // "ui.first" over gain and mix; "ui.second" (titled) over mode, then the first's bridges, then power.
    void open(const char* selector = "ui.groupsel", const char* group = "0")
    {
        const Node::Attrs common = {{"group-selector", selector}, {"interface-client", "ui.interface-client"}};
        Node::Attrs titled = common;
        titled.push_back({"title", "Compressor mode"});
        loadWith({Node{"ui:param-group-selector", "groupsel",
                       {{"interface-client", "ui.interface-client"}, {"group-index", group}}},
                  Node{"ui:param-group-controller", "first", common, {item("gain"), item("mix")}},
                  Node{"ui:param-group-controller", "second", titled,
                       {item("mode"), Node{"core:object", "item", {{"object", "ui.first"}}},
                        Node{"core:object", "item", {{"object", "ui.nothing"}}}, item("power")}}});
    }
    CParamGroupController* controller(const char* name) const { return find<CParamGroupController>(std::string("ui.") + name); }
    std::string run(const char* name, const char* event, const char* text = nullptr)
    {
        CAttributeMap map;
        if (text) map.getOrAdd("text").setString(CString(text));
        CError* e = controller(name)->runEvent(CString(event), map);
        const std::string out = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        return out;
    }
    std::string listener(const char* param) const
    {
        return std::to_string(int32_t(bridge(param)->getListenerId()));
    }
};

TEST_F(GroupController, BridgesInChildOrderWithAnotherControllersAppended)
{
    open();
    Lines paths;
    for (const CString* p : controller("second")->getBridgePaths())
        paths.push_back(ulm_test::text8(*p));
    EXPECT_EQ(paths, (Lines{"ui.mode-bridge", "ui.gain-bridge", "ui.mix-bridge", "ui.power-bridge"}));
}

TEST_F(GroupController, CopyFromTheNumberAfterTheLastSemicolonIsOneStep)
{
    open();
    EXPECT_EQ(run("first", "copy-group-from", "x;y;2"), "");
    // Gain takes group B's values in group A; mix has one value set for all groups and sends nothing.
    EXPECT_EQ(takeCommands(), (Lines{"create-undo-data " + id(1) + " 'Group B to A copy' 0 -1",
                                     "change-param " + listener("gain") + " " + id(1) + " 0 0 3 1 {-1, -2, -3}",
                                     "submit-undo-data " + id(1) + " ''"}));
    EXPECT_EQ(audioValue("gain", 0, 1), -2.0);

    // Without ';' the text is read whole; a title is appended to the label.
    EXPECT_EQ(run("second", "copy-group-from", "3"), "");
    const Lines commands = takeCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "create-undo-data " + id(2) + " 'Group C to A copy (Compressor mode)' 0 -1");
    EXPECT_EQ(commands.back(), "submit-undo-data " + id(2) + " ''");
}

TEST_F(GroupController, TextsThatCopyNothing)
{
    open("ui.groupsel", "1");
    // Zero or less, unreadable, the group being edited (B is 2), a group the plug-in does not have.
    for (const char* text : {"0", "x;-1", "abc", "", "A;2", "x;5", "x;99999"})
    {
        EXPECT_EQ(run("first", "copy-group-from", text), "");
        EXPECT_EQ(takeCommands(), Lines{}) << text;
    }
    EXPECT_EQ(run("first", "copy-group-from", nullptr), "");
    EXPECT_EQ(takeCommands(), Lines{});
}

TEST_F(GroupController, ResetLabelsWithAndWithoutTitle)
{
    open("ui.groupsel", "1");
    EXPECT_EQ(run("first", "reset-group"), "");
    EXPECT_EQ(takeCommands(), (Lines{"create-undo-data " + id(1) + " 'Group B reset' 0 -1",
                                     "reset-param " + listener("gain") + " 1 -1 " + id(1) + " 0",
                                     "reset-param " + listener("mix") + " 0 -1 " + id(1) + " 0",
                                     "submit-undo-data " + id(1) + " ''"}));
    EXPECT_EQ(run("second", "reset-group"), "");
    const Lines commands = takeCommands();
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands.front(), "create-undo-data " + id(2) + " 'Compressor mode (B) reset' 0 -1");
}

TEST_F(GroupController, MissingGroupSelectorDoesNothingAndIsLogged)
{
    open("ui.no-selector");
    EXPECT_EQ(run("first", "copy-group-from", "2"), "");
    EXPECT_EQ(run("first", "reset-group"), "");
    EXPECT_EQ(takeCommands(), Lines{});
    EXPECT_EQ(loggedCount("Target object not found: ui.no-selector"), 2);
}

} // namespace

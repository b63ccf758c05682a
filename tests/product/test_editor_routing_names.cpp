// The channel-name and group-name windows opened from the routing window: a name typed into a field's edit box
// is stored in the instance and shows in the lists that name inputs and groups.
#include <gtest/gtest.h>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "UI/Controls/CReadOut.h"
#include "test_editor_routing_support.h"

using namespace producttest;

namespace
{

// Drives the two name windows through pointer and key events and compares what each edit leaves
// behind. The inherited set-up connects a stereo input first, which is why two channel fields are
// expected. Each test opens the routing window, then a name window from its button there, since
// openNames looks the button up inside the routing window. After typing, the tests read the stored
// parameter, the field titles, the routing rows and the group bar's lists.
struct EditorRoutingNames : RoutingWindowTree
{
    // Path prefix: the tests append ".audio-channel-list" or ".audio-group-list" to reach the
    // bar's lists.
    static constexpr const char* kBar = "ui.main-window.top-bar.group-selector";

    std::string stored(const char* name, int32_t element)
    {
        // Pending changes are delivered before the read, so the result doesn't depend on one still
        // waiting in the collector.
        instance->collector->deliverPendingChanges();
        return ulm_test::text8(instance->param(std::string("io-params.") + name)->getStringValue(0, element));
    }
};

TEST_F(EditorRoutingNames, ATypedChannelNameIsStoredAndListed)
{
    ulm::CView* routing = openRouting();
    ASSERT_NE(routing, nullptr);
    LogLines log;
    ulm::CView* names = openNames(routing, "channel-names", "ui:channel-labels-window");
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(fieldTitles(names), (Lines{"L", "R"}));

    // Fields and stored elements count from 0, the bar's list from 1: field 1 is element 1 and is
    // listed as "Bass[SUP]2[/SUP]".
    typeName(names, 1, "Bass");
    EXPECT_EQ(stored("in-channel-names", 1), "Bass");
    EXPECT_EQ(fieldTitles(names), (Lines{"L", "Bass"}));
    EXPECT_EQ(ulm_test::text8(routingArray("inputs")->getObject(1)->getAttrString("object-title")), "Bass");
    EXPECT_EQ(listed(std::string(kBar) + ".audio-channel-list"), (Lines{"L[SUP]1[/SUP]", "Bass[SUP]2[/SUP]"}));

    // An emptied name takes the default, which the field shows.
    typeName(names, 0, "");
    // The default is "IN", not the "L" the field showed at first.
    EXPECT_EQ(stored("in-channel-names", 0), "IN");
    EXPECT_EQ(fieldTitles(names).at(0), "IN");
    EXPECT_EQ(errorLines(log.lines), "");
}

// The window has eight name fields, while the bar is expected to list only the first four groups.
TEST_F(EditorRoutingNames, ATypedGroupNameNamesTheGroupEverywhere)
{
    ulm::CView* routing = openRouting();
    ASSERT_NE(routing, nullptr);
    ulm::CView* names = openNames(routing, "group-names", "ui:group-names-window");
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(fieldTitles(names), (Lines{"STEREO", "G-2", "G-3", "G-4", "G-5", "G-6", "G-7", "G-8"}));

    typeName(names, 1, "DRUMS");
    EXPECT_EQ(stored("group-names", 1), "DRUMS");
    EXPECT_EQ(listed(std::string(kBar) + ".audio-group-list"), (Lines{"STEREO;1", "DRUMS;2", "G-3;3", "G-4;4"}));
    EXPECT_EQ(ulm_test::text8(routingArray("groups")->getObject(2)->getAttrString("object-value-title")), "DRUMS");
}

// Both windows painted at both backing scales, for a look.
struct EditorRoutingNamesPicture : EditorRoutingNames, ::testing::WithParamInterface<double>
{
    void SetUp() override
    {
        // Must come before the base SetUp, which passes backingScale to openPainted.
        backingScale = GetParam();
        EditorRoutingNames::SetUp();
    }
};

TEST_P(EditorRoutingNamesPicture, PaintsWithoutLoggedLines)
{
    ulm::CView* routing = openRouting();
    ASSERT_NE(routing, nullptr);
    LogLines log;
    const std::string scale = std::to_string(int(GetParam())) + "x.png";
    for (const auto& [button, tag, file] : {std::tuple{"channel-names", "ui:channel-labels-window", "channel-names@"},
                                            std::tuple{"group-names", "ui:group-names-window", "group-names@"}})
    {
        ulm::CView* names = openNames(routing, button, tag);
        ASSERT_NE(names, nullptr) << tag;
        EXPECT_EQ(paintTo(names, (file + scale).c_str()), 0);
        EXPECT_EQ(contentOf(names)->pixelWidth(), int32_t(240 * GetParam()));
    }
    EXPECT_EQ(errorLines(log.lines), "");
}

INSTANTIATE_TEST_SUITE_P(Scales, EditorRoutingNamesPicture, ::testing::Values(1.0, 2.0));

} // namespace

// A switch of the channel group in the product's editor: whatever the groups hold, the window the editor's
// own paints leave after the switch is the window of an editor opened afresh on the same state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CParamBridge.h"
#include "UI/Controls/CButton.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

struct EditorGroupSwitch : EditorTree
{
    // An editor at a backing scale beside an instance fed by a host of that many channels, one block run.
    void openOn(int32_t channels, double scale)
    {
        host.inputs = host.outputs = channels;
        openPainted(scale);
        instance->connect(uint32_t(channels), 48000.0);
        instance->run(std::vector<std::vector<double>>(size_t(channels), std::vector<double>(64, 0.0)));
        settle();
    }
};

// The first group, keyed through the high shelf and with a threshold of its own, is left for the second
// through the group list, whose window the X server then has the editor paint again below it: knobs,
// readouts, the key filter knob's disabled look, the meters' channel labels and threshold lines show the
// second group's settings without the pointer touching them, the hint line of the group bar the pointer left
// is gone, and going back shows the first group again.
TEST_F(EditorGroupSwitch, TheWindowAfterASwitchIsAFreshEditorsWindow)
{
    struct Case
    {
        const char* name;
        double scale;
        int32_t channels;
        std::vector<const char*> channelNames, groupNames;
        std::vector<double> inRouting, grouping;
    };
    const Case cases[] = {
        {"dual-mono",
         1.0,
         2,
         {"L", "R"},
         {"LEFT", "RIGHT", "G-3", "G-4"},
         {1, 2, 0, 0, 0, 0, 0, 0},
         {0, 1, 2, 2, 3, 3, 4, 4}},
        {"two-stereo-pairs",
         2.0,
         4,
         {"L", "R", "L2", "R2"},
         {"MAIN", "AUX", "G-3", "G-4"},
         {1, 2, 3, 4, 0, 0, 0, 0},
         {0, 0, 1, 1, 2, 2, 3, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        openOn(c.channels, c.scale);
        LogLines log;
        setTexts("in-channel-names-bridge", c.channelNames);
        setTexts("group-names-bridge", c.groupNames);
        setElements("in-routing-bridge", c.inRouting);
        setElements("out-routing-bridge", c.inRouting);
        setElements("grouping-bridge", c.grouping);
        // The first group keyed through the high shelf, its threshold down.
        setElements("hsenable-bridge", {1.0});
        setElements("hislope-bridge", {4.0});
        setElements("threshold-bridge", {-17.7});
        settle();
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        settle();
        EXPECT_EQ(pictureDifference(picture(), freshPicture(c.scale),
                                    std::string("group-switch-") + c.name + "-first"),
                  "");

        for (const int32_t group : {1, 0})
        {
            SCOPED_TRACE(group);
            pickGroup(group);
            ASSERT_EQ(bridge("groupsel-bridge")->getPlainValueAt(0, 0), group);
            const std::vector<uint8_t> shown = picture();
            EXPECT_EQ(pictureDifference(shown, freshPicture(c.scale),
                                        std::string("group-switch-") + c.name + "-" + std::to_string(group)),
                      "");
        }
        EXPECT_EQ(errorLines(log.lines), "");
        closeEditor();
        instance.reset();
    }
}

// Bypass is the whole plug-in's: the switch shows and sets the one value whichever group the group bar shows, as
// one undo step named for no group.
TEST_F(EditorGroupSwitch, TheBypassSwitchIsOneSwitchForEveryGroup)
{
    openOn(2, 1.0);
    setElements("in-routing-bridge", {1, 2, 0, 0, 0, 0, 0, 0});
    setElements("out-routing-bridge", {1, 2, 0, 0, 0, 0, 0, 0});
    setElements("grouping-bridge", {0, 1, 2, 2, 3, 3, 4, 4});
    settle();
    const std::string path = "ui.main-window.body.controls.switches.bypass";
    auto* button = find<ulm::CButton>(path);
    ASSERT_NE(button, nullptr);
    const ulm::CAudioParam* bypass = instance->param("bypass-enable");
    pickGroup(1);
    ASSERT_EQ(bridge("groupsel-bridge")->getPlainValueAt(0, 0), 1);
    EXPECT_FALSE(button->isActive());
    click(path);
    EXPECT_EQ(value("bypass-enable"), 1.0);
    EXPECT_EQ(bypass->values().groupCount(), 1) << "no value of the group's own";
    EXPECT_TRUE(button->isActive());
    ASSERT_FALSE(undoLabels().empty());
    EXPECT_EQ(undoLabels().back(), "Bypass change");
    pickGroup(0);
    EXPECT_TRUE(button->isActive()) << "the same switch in the first group";
    pickGroup(1);
    EXPECT_TRUE(button->isActive());
    click(path);
    EXPECT_EQ(value("bypass-enable"), 0.0);
    EXPECT_EQ(bypass->values().groupCount(), 1);
    EXPECT_FALSE(button->isActive());
    // The host's value shows on the switch of the group shown.
    instance->param("bypass-enable")->setValue(0, nullptr, nullptr, 1.0);
    settle();
    EXPECT_TRUE(button->isActive());
}

} // namespace

// The routing window opened from the top bar on a stereo instance: each row of buttons shows one routing
// parameter element by element, a pick there reaches the audio side, and the channel groups it makes are the
// groups the group bar offers and an Alt drag edits.
#include <gtest/gtest.h>

#include "UI/CControlArray.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"
#include "editor_test_support.h"
#include "test_editor_routing_support.h"

using namespace producttest;

namespace
{

struct EditorRouting : RoutingWindowTree
{
    static constexpr const char* kThreshold = "ui.main-window.body.controls.row1.threshold.knob-area.knob";
    static constexpr const char* kBar = "ui.main-window.top-bar.group-selector";

    double groupValue(const char* name, int32_t group)
    {
        instance->collector->deliverPendingChanges();
        return instance->param(name)->values().getElementValue(group, 0, -999.0);
    }
    // A drag 30 points up over the object with Alt held throughout.
    void altDragUp(const CObject* object)
    {
        using Type = ulm::platform::WindowEvent::Type;
        const ulm::platform::PointPos at = centreOf(object);
        ASSERT_GE(at.x, 0);
        send(Type::Motion, at, 0, 0, ulm::platform::kModAlt);
        send(Type::Press, at, ulm::platform::kButtonLeft, 0, ulm::platform::kModAlt);
        for (int i = 1; i <= 10; ++i)
            send(Type::Motion, {at.x, at.y - 3 * i}, ulm::platform::kButtonLeft, 0, ulm::platform::kModAlt);
        send(Type::Release, {at.x, at.y - 30}, 0, 0, ulm::platform::kModAlt);
        settle();
    }
};

// The rows show the default routing of a stereo host: inputs L and R feed channels 1 and 2, the eight channels
// pair into four groups, no mid/side pair, and the two outputs play channels 1 and 2.
TEST_F(EditorRouting, OpensFromTheTopBarShowingTheDefaultRouting)
{
    LogLines log;
    ASSERT_NE(openRouting(), nullptr) << ::testing::PrintToString(log.lines);
    EXPECT_EQ(row("inputs"), (Lines{"L=1", "R=2"}));
    EXPECT_EQ(row("groups"), (Lines{"1=STEREO", "2=STEREO", "3=G-2", "4=G-2", "5=G-3", "6=G-3", "7=G-4", "8=G-4"}));
    EXPECT_EQ(row("ms-pairs"), (Lines{"1=---", "2=---", "3=---", "4=---", "5=---", "6=---", "7=---", "8=---"}));
    EXPECT_EQ(row("outputs"), (Lines{"OUT1=1", "OUT2=2"}));
    EXPECT_EQ(errorLines(log.lines), "");

    // The same button closes it again.
    click("ui.main-window.top-bar.routing");
    EXPECT_EQ(routingWindow(), nullptr);
}

// Routing the right input into the second group's first channel puts it in that group's channel list; a drag
// there is labelled with that group and leaves the first alone, and an Alt drag changes the threshold of every
// group with channels, the first two included, as one undo step named after the edited group.
TEST_F(EditorRouting, TheRightInputRoutedIntoTheSecondGroupIsEditedWithIt)
{
    ASSERT_NE(openRouting(), nullptr);
    LogLines log;
    const Lines picked = pick("inputs", 1, 3);
    EXPECT_EQ(picked, (Lines{"---", "1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(value("io-params.in-routing", 1), 3.0);
    EXPECT_EQ(row("inputs"), (Lines{"L=1", "R=3"}));
    EXPECT_EQ(undoLabels(), (Lines{"In routing change"}));

    // The group bar lists the channels of the group it edits: G-2 now holds the right input.
    selectGroup(1);
    EXPECT_EQ(ulm_test::text8(find(std::string(kBar) + ".value-selector.object0.button")->getAttrString("title")),
              "G-2");
    EXPECT_EQ(listed(std::string(kBar) + ".audio-channel-list"), (Lines{"R[SUP]3[/SUP]"}));

    const double stereo = groupValue("modBrindlecrest.threshold", 0);
    const double second = groupValue("modBrindlecrest.threshold", 1);
    dragUp(find(kThreshold));
    EXPECT_EQ(undoLabels().back(), "Threshold change (G-2)");
    EXPECT_EQ(groupValue("modBrindlecrest.threshold", 0), stereo);
    const double dragged = groupValue("modBrindlecrest.threshold", 1);
    EXPECT_GT(dragged, second);

    const size_t steps = undoLabels().size();
    altDragUp(find(kThreshold));
    const Lines labels = undoLabels();
    ASSERT_EQ(labels.size(), steps + 1);
    EXPECT_EQ(labels.back(), "Threshold change (G-2)");
    EXPECT_GT(groupValue("modBrindlecrest.threshold", 1), dragged);
    EXPECT_GT(groupValue("modBrindlecrest.threshold", 0), stereo);
    EXPECT_EQ(errorLines(log.lines), "");
}

// A channel's group and its mid/side pair, picked in their rows, reach the audio side; the output row writes the
// output routing.
TEST_F(EditorRouting, GroupPairAndOutputPicksReachTheAudioSide)
{
    ASSERT_NE(openRouting(), nullptr);
    EXPECT_EQ(pick("groups", 1, 4), (Lines{"STEREO", "G-2", "G-3", "G-4", "G-5", "G-6", "G-7", "G-8"}));
    EXPECT_EQ(value("io-params.grouping", 1), 4.0);
    EXPECT_EQ(listed(std::string(kBar) + ".audio-group-list"),
              (Lines{"STEREO;1", "G-2;2", "G-3;3", "G-4;4", "G-5;5"}));

    EXPECT_EQ(pick("ms-pairs", 0, 1), (Lines{"---", "MS1", "MS2", "MS3", "MS4"}));
    EXPECT_EQ(value("io-params.ms-pairs", 0), 1.0);
    EXPECT_EQ(row("ms-pairs").at(0), "1=MS1");

    pick("outputs", 1, 1);
    EXPECT_EQ(value("io-params.out-routing", 1), 1.0);
    EXPECT_EQ(row("outputs"), (Lines{"OUT1=1", "OUT2=1"}));

    // A right click puts an element back to its default, and the next one brings the choice back.
    CObject* button = routingArray("outputs")->getObject(1)->findChild(CString("button"));
    for (const double expected : {2.0, 1.0})
    {
        CError* e = button->runEvent(CString("mouse-release-r"));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        settle();
        EXPECT_EQ(value("io-params.out-routing", 1), expected);
    }
}

// Hovering a control of the window puts its hint on the window's status line.
TEST_F(EditorRouting, HoveredControlsShowTheirHints)
{
    ulm::CView* w = openRouting();
    ASSERT_NE(w, nullptr);
    CObject* status = w->findObject(CString(".window-status.frame.label"));
    ASSERT_NE(status, nullptr);
    for (const auto& [path, hint] :
         {std::pair{".groups.array.object2.button", "Internal channel: pick the group whose settings it takes."},
          std::pair{".ms-pairs.array.object0.button", "Internal channel: pick the mid/side pair it is coded in, or none."},
          std::pair{".names.group-names", "Open the window naming the channel groups."}})
    {
        auto* view = dynamic_cast<ulm::CView*>(w->findObject(CString(path)));
        ASSERT_NE(view, nullptr) << path;
        const double* r = view->lastTotalRect();
        sendTo(contentOf(w), ulm::platform::WindowEvent::Type::Motion, {r[0] + r[2] / 2, r[1] + r[3] / 2});
        settle(0.1);
        EXPECT_EQ(ulm_test::text8(status->getAttrString("title")), hint) << path;
    }
}

// The window painted at both backing scales, for a look and for the comparison with a real host's capture.
struct EditorRoutingPicture : EditorRouting, ::testing::WithParamInterface<double>
{
    void SetUp() override
    {
        backingScale = GetParam();
        EditorRouting::SetUp();
    }
};

TEST_P(EditorRoutingPicture, PaintsWithoutLoggedLines)
{
    LogLines log;
    ulm::CView* w = openRouting();
    ASSERT_NE(w, nullptr);
    const std::string scale = std::to_string(int(GetParam())) + "x.png";
    EXPECT_EQ(paintTo(w, ("routing-window@" + scale).c_str()), 0);
    // The main window with the routing button held active beside the settings button.
    window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
    loop->pump();
    EXPECT_EQ(window()->writeScreenshot(shotPath(("routing-top-bar@" + scale).c_str())), 0);
    ulm::platform::HeadlessWindow* content = contentOf(w);
    EXPECT_EQ(content->pixelWidth(), int32_t(570 * GetParam()));
    EXPECT_EQ(errorLines(log.lines), "");
}

INSTANTIATE_TEST_SUITE_P(Scales, EditorRoutingPicture, ::testing::Values(1.0, 2.0));

} // namespace

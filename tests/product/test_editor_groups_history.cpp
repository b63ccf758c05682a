// The product's channel-group bar and undo history through the headless window with the default routing: the
// group list and its hint, a knob drag listed in the history, undo and redo through its buttons with the knob
// following, and the group copy that has no other group to copy from.
#include <gtest/gtest.h>

#include <functional>

#include "UI/CControlArray.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/Controls/CButtonOK.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

struct EditorGroupsHistory : EditorTree
{
    // A stereo host input, as a host connects it: one block sets the routing up.
    void SetUp() override
    {
        openPainted();
        instance->connect(2, 48000.0);
        instance->run({std::vector<double>(64, 0.0), std::vector<double>(64, 0.0)});
        settle();
    }
    static constexpr const char* kBar = "ui.main-window.top-bar.group-selector";
    static constexpr const char* kHistory = "ui.main-window.top-bar.history";
    static constexpr const char* kThreshold = "ui.main-window.body.controls.row1.threshold.knob-area.knob";

    std::string text(const std::string& path, const char* attribute)
    {
        CObject* o = find(path);
        return o ? ulm_test::text8(o->getAttrString(attribute)) : "(none)";
    }
    bool disabled(const char* button) { return find(std::string(kHistory) + "." + button)->getAttrBool("is-disabled"); }
    std::string thresholdText() { return text(std::string(kThreshold) + ".readout", "title"); }
};

// The default routing pairs the eight internal channels into four groups, listed whether or not a channel of
// theirs has an input; the host's stereo pair is the first, "STEREO", and the one being edited. Without a
// side-chain option no channel names a side-chain source.
TEST_F(EditorGroupsHistory, TheFirstGroupIsTheHostsStereoPair)
{
    EXPECT_EQ(listed(std::string(kBar) + ".audio-group-list"), (Lines{"STEREO;1", "G-2;2", "G-3;3", "G-4;4"}));
    EXPECT_EQ(text(std::string(kBar) + ".value-selector.object0.button", "title"), "STEREO");
    EXPECT_EQ(listed(std::string(kBar) + ".audio-channel-list"), (Lines{"L[SUP]1[/SUP]", "R[SUP]2[/SUP]"}));
    EXPECT_EQ(text(kBar, "hint"), "Channel group selector. Channels in the current group: L[SUP]1[/SUP], R[SUP]2[/SUP]");
    EXPECT_TRUE(undoLabels().empty());
}

TEST_F(EditorGroupsHistory, AKnobDragIsListedAndUndoRedoMoveThroughIt)
{
    EXPECT_TRUE(disabled("button-undo"));
    EXPECT_TRUE(disabled("button-redo"));
    const std::string before = thresholdText();
    dragUp(find(kThreshold));
    const std::string after = thresholdText();
    ASSERT_NE(after, before);
    const Lines history = listed(std::string(kHistory) + ".history-list");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1], "Threshold change (STEREO)");
    EXPECT_FALSE(disabled("button-undo"));
    EXPECT_TRUE(disabled("button-redo"));

    click(std::string(kHistory) + ".button-undo");
    EXPECT_EQ(thresholdText(), before);
    EXPECT_TRUE(disabled("button-undo"));
    EXPECT_FALSE(disabled("button-redo"));
    // Undoing again at the start sends nothing.
    click(std::string(kHistory) + ".button-undo");
    EXPECT_EQ(thresholdText(), before);

    click(std::string(kHistory) + ".button-redo");
    EXPECT_EQ(thresholdText(), after);
    EXPECT_FALSE(disabled("button-undo"));
    EXPECT_TRUE(disabled("button-redo"));
}

// A pick in the copy button's group list copies that group into the edited one as one step and shows "OK" for
// 0.8 s; the edited group itself is greyed in the list.
TEST_F(EditorGroupsHistory, CopyFromAnotherGroupIsOneStepAndShowsOK)
{
    const std::string copy = std::string(kBar) + ".copy";
    auto* button = find<ulm::CButtonOK>(copy);
    ASSERT_NE(button, nullptr);
    const Lines items = listed(std::string(kBar) + ".audio-copy-list");
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0], "[N/A]STEREO;1");
    EXPECT_EQ(items[1], "G-2;2");
    // G-2's threshold differs, so the copy changes something (a copy of equal groups makes no step).
    instance->param("modBrindlecrest.threshold")->setValue(1, nullptr, nullptr, -30.0);
    settle();
    ASSERT_NE(value("modBrindlecrest.threshold"), -30.0);
    // The group list opens on a press; the second item is picked there.
    click(copy);
    auto* list = find<ulm::CTextView>(copy + ".popup-1.frame.list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(listText(list).at(1), "G-2");
    pickParagraph(list, 1);
    settle(0.2);
    const Lines steps = undoLabels();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0], "Group G-2 to STEREO copy");
    EXPECT_EQ(value("modBrindlecrest.threshold"), -30.0);
    EXPECT_EQ(text(copy, "title"), "OK");
    settle(0.8);
    EXPECT_EQ(text(copy, "title"), "Copy");
}

// The copy controller acts on the group bar's groups: copying the selected group from itself does nothing, a
// group past the last one sends nothing.
TEST_F(EditorGroupsHistory, TheGroupControllerIgnoresTheCurrentAndMissingGroups)
{
    CObject* controller = find("ui.param-group-controller");
    ASSERT_NE(controller, nullptr);
    for (const char* source : {"STEREO;1", "G-9;9"})
    {
        ulm::CAttributeMap args;
        args.getOrAdd("text").setString(CString(source));
        CError* e = controller->runEvent(CString("copy-group-from"), args);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
    settle();
    EXPECT_TRUE(undoLabels().empty());
}

} // namespace

namespace
{

// The history's list button opens the popup list of the steps; a pick there moves the history to that step.
TEST_F(EditorGroupsHistory, TheStepListOpensAndAPickGoesBackToThatStep)
{
    const std::string before = thresholdText();
    dragUp(find(kThreshold));
    ASSERT_NE(thresholdText(), before);
    LogLines log;
    click(std::string(kHistory) + ".button-select");
    auto* list = find<ulm::CTextView>(std::string(kHistory) + ".button-select.popup-1.frame.list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(listText(list), (Lines{"Undo history start", "Threshold change (STEREO)"}));
    EXPECT_EQ(errorLines(log.lines), "");
    pickParagraph(list, 0);
    EXPECT_EQ(thresholdText(), before);
    EXPECT_EQ(find(std::string(kHistory) + ".button-select.popup-1"), nullptr);
}

} // namespace

namespace
{

// Changes that change nothing: the wheel and a drag past the ends of a knob's range (DRY MIX at 0, CH LINK at
// 100), a value typed as it reads, a switch set to the state it is in. None makes an undo step, enables Undo or
// names the compressor mode "User"; the wheel the other way does all three, so the gestures reach the instance.
TEST_F(EditorGroupsHistory, AChangeThatChangesNothingMakesNoStepAndLeavesTheMode)
{
    using Type = ulm::platform::WindowEvent::Type;
    const std::string controls = "ui.main-window.body.controls.";
    const std::string dryMix = controls + "row2.drymix.knob-area.knob";
    const std::string chLink = controls + "row2.chlink.knob-area.knob";
    const auto mode = [&] {
        return ulm_test::text8(instance->param("modBrindlecrest.comp-params.mode-name")->getStringValue(0, 0));
    };
    const auto at = [&](const std::string& path) {
        const ulm::platform::PointPos p = centreOf(find(path));
        EXPECT_GE(p.x, 0) << path;
        send(Type::Motion, p);
        return p;
    };
    const auto wheel = [&](const std::string& path, double steps) {
        const ulm::platform::PointPos p = at(path);
        for (int i = 0; i < 3; ++i)
            send(Type::Wheel, p, 0, steps);
        settle();
    };
    const auto drag = [&](const std::string& path, double dy) {
        const ulm::platform::PointPos p = at(path);
        send(Type::Press, p, ulm::platform::kButtonLeft);
        for (int i = 1; i <= 10; ++i)
            send(Type::Motion, {p.x, p.y + dy * i}, ulm::platform::kButtonLeft);
        send(Type::Release, {p.x, p.y + dy * 10});
        settle();
    };
    const std::string thresholdShown = thresholdText();
    const std::string attack = controls + "row1.attack.mode.object0.button";
    const std::function<void()> nothing[] = {
        [&] { wheel(dryMix, -1.0); },
        [&] { wheel(chLink, 1.0); },
        [&] { drag(dryMix, 3.0); },
        [&] { drag(chLink, -3.0); },
        [&] {
            // The threshold's edit box: its text typed over itself.
            const ulm::platform::PointPos p = at(std::string(kThreshold) + ".readout.notifier");
            send(Type::Press, p, ulm::platform::kButtonLeft);
            send(Type::Release, p);
            settle(0.1);
            key(0, U'a', ulm::platform::kModCommand);
            for (char c : thresholdShown)
                key(0, char32_t(c));
            key(0xE006); // return
            settle();
        },
        [&] {
            ulm::CAttributeMap args;
            args.getOrAdd("index").setInt(find(attack)->getAttrInt("selected-item"));
            CError* e = find(attack)->runEvent(CString("popup-result"), args);
            EXPECT_EQ(e, nullptr) << errorText(e);
            CError::release(e);
            settle();
        },
    };
    ASSERT_NE(find(dryMix), nullptr);
    ASSERT_NE(find(attack), nullptr);
    ASSERT_EQ(value("modBrindlecrest.comp-params.drymix"), 0.0);
    ASSERT_EQ(value("modBrindlecrest.comp-params.chlink"), 1.0); // 100 %
    const std::string modeBefore = mode();
    ASSERT_NE(modeBefore, "User");
    for (size_t i = 0; i < std::size(nothing); ++i)
    {
        SCOPED_TRACE(i);
        nothing[i]();
        EXPECT_EQ(undoLabels(), Lines{});
        EXPECT_TRUE(disabled("button-undo"));
        EXPECT_EQ(mode(), modeBefore);
    }
    EXPECT_EQ(value("modBrindlecrest.comp-params.drymix"), 0.0);
    EXPECT_EQ(value("modBrindlecrest.comp-params.chlink"), 1.0);
    EXPECT_EQ(thresholdText(), thresholdShown);

    wheel(dryMix, 1.0);
    EXPECT_GT(value("modBrindlecrest.comp-params.drymix"), 0.0);
    EXPECT_FALSE(undoLabels().empty());
    EXPECT_FALSE(disabled("button-undo"));
    EXPECT_EQ(mode(), "User");
}

// The attack mode's button switches between its two modes, one undo step each.
TEST_F(EditorGroupsHistory, TheAttackModeButtonSwitchesTheMode)
{
    const std::string button = "ui.main-window.body.controls.row1.attack.mode.object0.button";
    ASSERT_NE(find(button), nullptr);
    EXPECT_EQ(text(button, "title"), "Norm");
    click(button);
    EXPECT_EQ(value("modBrindlecrest.comp-params.attack-mult"), 1.0);
    EXPECT_EQ(text(button, "title"), "Fast");
    EXPECT_EQ(undoLabels().size(), 1u);
    click(button);
    EXPECT_EQ(value("modBrindlecrest.comp-params.attack-mult"), 0.0);
    EXPECT_EQ(text(button, "title"), "Norm");
    EXPECT_EQ(undoLabels().size(), 2u);
}

} // namespace

namespace
{

// A history longer than the list's sixteen rows scrolls: it opens with the step in use, the last, in view; the bar
// shows a part, the arrows and the wheel move it.
TEST_F(EditorGroupsHistory, ALongHistoryScrollsInItsList)
{
    for (int i = 0; i < 24; ++i)
        click("ui.main-window.body.controls.switches.bypass");
    ASSERT_EQ(undoLabels().size(), 24u);
    LogLines log;
    click(std::string(kHistory) + ".button-select");
    settle(0.3);
    const std::string list = std::string(kHistory) + ".button-select.popup-1.frame.list";
    auto* bar = find<ulm::CScrollerBar>(list + ".scroller-v.bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_LT(bar->getRatio(), 1.0);
    EXPECT_GT(bar->getRatio(), 0.0);
    EXPECT_GT(bar->getOffset(), 0.0);
    auto* view = find<ulm::CTextView>(list);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getTextWrapper()->getSelectedParagraph(), 24);
    // Kept for a look.
    auto* renderer = find<ulm::CWindowRenderer>(std::string(kHistory) + ".button-select.popup-1.window-renderer");
    ASSERT_NE(renderer, nullptr);
    auto* popup = dynamic_cast<ulm::platform::HeadlessWindow*>(renderer->contentView);
    ASSERT_NE(popup, nullptr);
    popup->invalidate(ulm::platform::PixelRect{0, 0, popup->pixelWidth(), popup->pixelHeight()});
    loop->pump();
    EXPECT_EQ(popup->writeScreenshot(shotPath("editor-history-list.png")), 0);

    // Holding the upper arrow scrolls back to the start.
    CObject* up = find(list + ".scroller-v.button-prev");
    ASSERT_NE(up, nullptr);
    CError* e = up->runEvent(CString("mouse-press"));
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
    settle(1.0);
    e = up->runEvent(CString("mouse-release"));
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
    settle(0.1);
    EXPECT_EQ(bar->getOffset(), 0.0);

    // The wheel towards the user moves down the list.
    ulm::CAttributeMap wheel;
    wheel.getOrAdd("delta-y").setDouble(-1.0);
    wheel.getOrAdd("delta").setDouble(-1.0);
    e = find(list)->runEvent(CString("mouse-wheel"), wheel);
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
    settle(0.1);
    EXPECT_GT(bar->getOffset(), 0.0);
    EXPECT_EQ(errorLines(log.lines), "");
}

} // namespace

// The button: a switch on a UI parameter (one undo step per click, reading without writing back, the inverse
// look, the hard shadow), item-list states, cycling and popups, wheel and extra-button stepping, the pushed look
// while dragging, popup activity and the shared-attribute toggle.
#include <gtest/gtest.h>

#include "Core/CAppData.h"
#include "Core/CSharedAttribute.h"
#include "button_test_support.h"

using namespace buttontest;
using ulm::CButton;

namespace {

// Drives a button through events run by name and through attribute changes, then compares its
// attributes, look states, pressed flag, recorded calls and the commands sent for its parameter.
// One loader builds a switch bound to a parameter and another a button beside an item list; tests
// that need neither load a bare button or their own scene. The two kinds of record behave
// differently. Commands are handed over once, so each check sees only those since the last take,
// while "record" and "results" belong to the button and grow until the next load supplies a new
// one.
struct Button : ButtonFixture
{
    // A switch on the on/off parameter "power", toggled by "is-active" on release as the description does.
    CRecordingButton* loadSwitch(Node::Attrs attrs = {})
    {
        // The toggle hangs on the release, so a switch changes "is-active" at the end of a click
        // and not at its press.
        return loadButton(button("sw", std::move(attrs),
                                 {activity("power"), command("toggle", "mouse-release", {{"toggle-attr", "is-active"}})}));
    }
    // Press and release in the order a real click has; each must come back with an empty text.
    void click(CObject* b)
    {
        EXPECT_EQ(run(b, "mouse-press"), "");
        EXPECT_EQ(run(b, "mouse-release"), "");
    }
    // A button on an item list of the given items ('|' between them).
    CRecordingButton* loadListButton(const char* items, Node::Attrs attrs = {}, const char* flags = "",
                                     bool wheelOnLists = true)
    {
        // This path has to match the name "items" of the list node below, which the tests also use
        // to change the list afterwards.
        attrs.push_back({"item-list", "ui.root.items"});
        // Press and release are passed on as the two popup check events. Through them the button
        // settles whether a click cycles the list or opens the popup, so without these commands
        // the list tests would see neither.
        loadWith({globalSettings(wheelOnLists)},
                 {Node{"test:item-list", "items", {{"items", items}, {"flags", flags}}},
                  button("list", std::move(attrs),
                         {command("check-press", "mouse-press", {{"run-event", "popup-toggle-check-press"}}),
                          command("check-release", "mouse-release", {{"run-event", "popup-toggle-check-release"}})})});
        return find<CRecordingButton>("ui.root.list");
    }
};

TEST_F(Button, SwitchWritesOneUndoStepPerClick)
{
    CRecordingButton* b = loadSwitch();
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->isActive());
    click(b);
    EXPECT_TRUE(b->isActive());
    EXPECT_TRUE(state(b, "active"));
    // The undo id created by the first command returns in the change and in the submit, which ties
    // the three into one step. The second click has to open a step of its own: id(2) replaces
    // id(1), while id(5) stays the same and the value in braces goes from {1} to {0}.
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{"create-undo-data " + id(1) + " 'Power change (A)' 0 -1",
                                                        "change-param " + id(5) + " " + id(1) + " 0 0 1 0 {1}",
                                                        "submit-undo-data " + id(1) + " ''"}));
    EXPECT_EQ(audioValue("power"), 1.0);
    click(b);
    EXPECT_FALSE(b->isActive());
    EXPECT_FALSE(state(b, "active"));
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{"create-undo-data " + id(2) + " 'Power change (A)' 0 -1",
                                                        "change-param " + id(5) + " " + id(2) + " 0 0 1 0 {0}",
                                                        "submit-undo-data " + id(2) + " ''"}));
    EXPECT_EQ(audioValue("power"), 0.0);
}

TEST_F(Button, ParameterValueShowsRoundedAndIsNeverWrittenBack)
{
    CRecordingButton* b = loadSwitch({{"is-inverse", "true"}});
    ASSERT_NE(b, nullptr);
    // Inverse: the "active" look while off.
    EXPECT_TRUE(state(b, "active"));
    struct Case
    {
        double value;
        bool active;
    };
    // The expected answer flips with each case, starting from a switch that is off, so a button
    // that missed an update fails at once. The values 0.6 and 0.4 show the rounding: 0.6 reads as
    // on and 0.4 as off.
    for (const Case& c : {Case{0.6, true}, Case{0.4, false}, Case{1.0, true}, Case{0.0, false}})
    {
        // The value is set on the parameter and not on the button, so a command found after the
        // loop could only be the button writing back what it had read.
        rig.param("bind.power")->setValue(0, nullptr, nullptr, c.value);
        rig.pump();
        EXPECT_EQ(b->isActive(), c.active) << c.value;
        EXPECT_EQ(b->getAttrBool("is-active"), c.active) << c.value;
        EXPECT_EQ(state(b, "active"), !c.active) << c.value;
    }
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{}));
}

TEST_F(Button, ShadowFollowsPressActivityAndStyle)
{
    struct Case
    {
        const char* checkbox;
        const char* styleHidden;
        bool idle, pressed, active;
    };
    // A plain button hides its shadow while pressed and while active. A checkbox hides it only
    // while pressed and shows it again when active. With the style's flag set it is hidden in all
    // three situations, idle included.
    for (const Case& c : {Case{"false", "false", false, true, true}, Case{"true", "false", false, true, false},
                          Case{"false", "true", true, true, true}})
    {
        CRecordingButton* b = loadButton(button("b", {{"is-checkbox", c.checkbox}, {"ui-style-shadow-hidden", c.styleHidden}}));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->getAttrBool("is-shadow-hidden"), c.idle) << c.checkbox << c.styleHidden;
        EXPECT_EQ(run(b, "mouse-press"), "");
        EXPECT_EQ(b->getAttrBool("is-shadow-hidden"), c.pressed);
        EXPECT_EQ(run(b, "mouse-release"), "");
        // Activity is set after the release, so a shadow hidden here comes from being active and
        // not from the press.
        EXPECT_EQ(set(b, "is-active", "1"), "");
        EXPECT_EQ(b->getAttrBool("is-shadow-hidden"), c.active) << c.checkbox << c.styleHidden;
        // Without a UI parameter nothing is sent.
        EXPECT_EQ(takeCommands(), (std::vector<std::string>{}));
    }
}

TEST_F(Button, ItemListAndTitleMarkTheValueUndefined)
{
    // A list holding only "---" counts as empty, which also makes the value undefined and disables
    // the button.
    CRecordingButton* b = loadListButton("---");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->getAttrBool("is-item-list-empty"));
    EXPECT_TRUE(b->getAttrBool("is-value-undefined"));
    EXPECT_TRUE(b->isDisabled);

    // The list has items this time, so the "?" title alone makes the value undefined, and the
    // button stays enabled.
    b = loadListButton("One|Two", {{"title", "?"}});
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->getAttrBool("is-item-list-empty"));
    EXPECT_TRUE(b->getAttrBool("is-value-undefined"));
    EXPECT_FALSE(b->isDisabled);
    EXPECT_EQ(set(b, "title", "One"), "");
    EXPECT_FALSE(b->getAttrBool("is-value-undefined"));
    // The list changing to empty disables the button; "is-disabled" alone keeps it disabled afterwards.
    EXPECT_EQ(set(find("ui.root.items"), "items", ""), "");
    // The test runs the update event itself after changing the items; the checks on the button
    // come after that event.
    EXPECT_EQ(run(b, "item-list-updated"), "");
    EXPECT_TRUE(b->getAttrBool("is-item-list-empty"));
    EXPECT_TRUE(b->isDisabled);
    EXPECT_EQ(set(b, "is-disabled", "1"), "");
    EXPECT_EQ(set(find("ui.root.items"), "items", "One|Two"), "");
    EXPECT_EQ(run(b, "item-list-updated"), "");
    // Two independent reasons can disable the button: an empty list and the attribute. The list is
    // filled again here, yet "is-disabled" still holds; clearing it below removes the last reason.
    EXPECT_TRUE(b->isDisabled);
    EXPECT_EQ(set(b, "is-disabled", "0"), "");
    EXPECT_FALSE(b->isDisabled);
}

TEST_F(Button, ShortListsCycleLongOnesOpenThePopup)
{
    CRecordingButton* b = loadListButton("One|Two", {{"selected-item", "1"}});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(run(b, "mouse-press"), "");
    EXPECT_EQ(run(b, "mouse-release"), "");
    // With two items the click moves on from index 1 and wraps to 0, without a popup.
    EXPECT_EQ(b->results, (std::vector<std::string>{"0 - -"}));
    EXPECT_EQ(b->record, (std::vector<std::string>{"push 1", "push 0"}));

    // Three items: the press opens the popup; the button is active while it is open, and its press ends.
    b = loadListButton("One|Two|Three", {{"fake-popup", "1"}});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(run(b, "mouse-press"), "");
    // No "push 1" appears: opening the popup takes the place of the pushed look, and "push 0"
    // closes the press.
    EXPECT_EQ(b->record, (std::vector<std::string>{"popup-toggle", "push 0"}));
    EXPECT_TRUE(b->isActive());
    EXPECT_FALSE(b->isPressed());
    EXPECT_FALSE(state(b, "pushed"));
    EXPECT_EQ(run(b, "mouse-release"), "");
    // The release after the popup has opened must not choose an item as well.
    EXPECT_TRUE(b->results.empty());
    EXPECT_EQ(run(b, "popup-closed"), "");
    EXPECT_FALSE(b->isActive());
    EXPECT_FALSE(b->getAttrBool("is-active"));
}

TEST_F(Button, WheelAndExtraButtonsStepThroughRegularItems)
{
    struct Case
    {
        const char* items;
        const char* flags;
        const char* selected;
        const char* delta;
        const char* expected; // "" for nothing sent
    };
    const char* sep = "[IMG=is.button#HR:Action]";
    // Case keeps bare pointers, so the joined text needs a named string that outlives the loop.
    // The indexes count every entry: A is 0, the separator 1, B 2, the unavailable C 3 and D 4.
    const std::string withSeparator = std::string("A|") + sep + "|B|[N/A]C|D";
    // A delta of -1 steps forward and 1 steps back, both wrapping: from 2 of three items forward
    // gives 0, from 0 back gives 2. The unreadable delta "x" steps back like 1. Entries that can't
    // be chosen are passed over, so B at 2 goes on to D at 4. The flag "1" takes out the item at
    // index 1, so 0 goes to 2. When no other item is left, nothing is sent.
    for (const Case& c : {Case{"A|B|C", "", "0", "-1", "1 1 B"}, Case{"A|B|C", "", "2", "-1", "0 1 A"},
                          Case{"A|B|C", "", "0", "1", "2 1 C"}, Case{"A|B|C", "", "1", "x", "0 1 A"},
                          Case{withSeparator.c_str(), "", "0", "-1", "2 1 B"},
                          Case{withSeparator.c_str(), "", "2", "-1", "4 1 D"},
                          Case{withSeparator.c_str(), "", "0", "1", "4 1 D"},
                          Case{"A|B|C", "1", "0", "-1", "2 1 C"}, Case{"A|[N/A]B", "", "0", "-1", ""},
                          Case{"A|B", "0|1", "0", "-1", ""}})
    {
        CRecordingButton* b = loadListButton(c.items, {{"selected-item", c.selected}}, c.flags);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(run(b, "mouse-wheel", {{"delta", c.delta}}), "");
        EXPECT_EQ(b->results, c.expected[0] ? std::vector<std::string>{c.expected} : std::vector<std::string>{})
            << c.items << " " << c.selected << " " << c.delta;
    }

    // The extra buttons step as the wheel does.
    CRecordingButton* b = loadListButton("A|B|C");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(run(b, "mouse-xbutton-release", {{"xbutton", "1"}}), "");
    EXPECT_EQ(run(b, "mouse-xbutton-release", {{"xbutton", "2"}}), "");
    // A button number other than 1 and 2 adds no result.
    EXPECT_EQ(run(b, "mouse-xbutton-release", {{"xbutton", "3"}}), "");
    EXPECT_EQ(b->results, (std::vector<std::string>{"1 1 B", "2 1 C"}));

    // The wheel is off by the user's setting.
    b = loadListButton("A|B|C", {}, "", false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(run(b, "mouse-wheel", {{"delta", "-1"}}), "");
    EXPECT_TRUE(b->results.empty());
}

TEST_F(Button, WheelDisabledBlocksBothXButtonNotAllowedOnlyTheStepping)
{
    for (const auto& [attr, commandsRun] : {std::pair{"is-mouse-wheel-disabled", false},
                                            std::pair{"is-x-button-allowed", true}})
    {
        Node::Attrs attrs = {{"item-list", "ui.root.items"}};
        // Comparing with a std::string compares the characters; two plain character pointers would
        // compare addresses. Each attribute gets the value that blocks stepping: "true" for the
        // disabling one, "false" for the allowing one.
        attrs.push_back({attr, attr == std::string("is-mouse-wheel-disabled") ? "true" : "false"});
        loadWith({globalSettings(true)},
                 {Node{"test:item-list", "items", {{"items", "A|B|C"}}},
                  button("b", attrs, {command("x", "mouse-xbutton-release", {{"toggle-attr", "x-seen"}})})});
        auto* b = find<CRecordingButton>("ui.root.b");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(run(b, "mouse-wheel", {{"delta", "-1"}}), "");
        EXPECT_EQ(run(b, "mouse-xbutton-release", {{"xbutton", "1"}}), "");
        EXPECT_TRUE(b->results.empty()) << attr;
        // Two toggles when both ran, none when blocked.
        EXPECT_EQ(b->getAttrString("x-seen").isEmpty(), !commandsRun) << attr;
        EXPECT_FALSE(b->getAttrBool("x-seen")) << attr;
    }
}

TEST_F(Button, DraggingOutRemovesThePushedLookAndBackRestoresIt)
{
    CRecordingButton* b = loadButton(button("b", {}));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(run(b, "mouse-enter-top"), "");
    EXPECT_TRUE(state(b, "hover"));
    EXPECT_EQ(run(b, "mouse-press"), "");
    EXPECT_TRUE(state(b, "pushed"));
    EXPECT_TRUE(b->getAttrBool("is-shadow-hidden"));
    EXPECT_EQ(run(b, "mouse-exit-top"), "");
    EXPECT_FALSE(state(b, "pushed"));
    EXPECT_FALSE(state(b, "hover"));
    EXPECT_FALSE(b->getAttrBool("is-shadow-hidden"));
    // Leaving takes away only the look. The press itself goes on, which is why entering again
    // brings the pushed state back without a new press.
    EXPECT_TRUE(b->isPressed());
    EXPECT_EQ(run(b, "mouse-enter-top"), "");
    EXPECT_TRUE(state(b, "pushed"));
    EXPECT_TRUE(state(b, "hover"));
    // Cancelling ends the press as well as the look, unlike leaving.
    EXPECT_EQ(run(b, "mouse-cancel"), "");
    EXPECT_FALSE(state(b, "pushed"));
    EXPECT_FALSE(b->isPressed());
    EXPECT_EQ(b->record, (std::vector<std::string>{"push 1", "push 0", "push 1", "push 0"}));

    // The right button only when allowed.
    EXPECT_EQ(run(b, "mouse-press-r"), "");
    EXPECT_FALSE(b->isPressed());
    b = loadButton(button("r", {{"is-right-click-allowed", "true"}}));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(run(b, "mouse-press-r"), "");
    EXPECT_TRUE(state(b, "pushed"));
    EXPECT_EQ(run(b, "mouse-release-r"), "");
    EXPECT_FALSE(state(b, "pushed"));

    // A disabled button shows no hover.
    EXPECT_EQ(set(b, "is-disabled", "1"), "");
    EXPECT_EQ(run(b, "mouse-enter-top"), "");
    EXPECT_FALSE(state(b, "hover"));
}

TEST_F(Button, TempPushedSetsItsState)
{
    CRecordingButton* b = loadButton(button("b", {}));
    ASSERT_NE(b, nullptr);
    // No press is run here, so the attribute alone has to drive the state in both directions.
    EXPECT_EQ(set(b, "is-temp-pushed", "1"), "");
    EXPECT_TRUE(state(b, "temp-pushed"));
    EXPECT_EQ(set(b, "is-temp-pushed", "0"), "");
    EXPECT_FALSE(state(b, "temp-pushed"));
}

TEST_F(Button, SharedAttributeToggleWritesTrueFirst)
{
    // The local scope is made before the setting that uses local storage is loaded.
    ulm::CAppData::createScope(ulm::CAppData::kScopeLocal, CString("Maker"), CString("Audio Plug-Ins"),
                               CString("Product"));
    CRecordingButton* b = loadButton(
        button("b", {{"shared-attribute", "ui.setting"}}),
        {Node{"core:shared-attribute", "setting",
              {{"storage-type", "local"}, {"attribute", "value"}, {"data-name", "button-test-setting"}}}});
    ASSERT_NE(b, nullptr);
    auto* setting = find<ulm::CSharedAttribute>("ui.setting");
    ASSERT_NE(setting, nullptr);
    // The description gives the setting no value, and the first toggle must turn that into "true";
    // the second then writes "false".
    EXPECT_EQ(run(b, "shared-attr-toggle"), "");
    rig.pump();
    EXPECT_EQ(ulm_test::text8(setting->getAttrString("value")), "true");
    EXPECT_EQ(run(b, "shared-attr-toggle"), "");
    rig.pump();
    EXPECT_EQ(ulm_test::text8(setting->getAttrString("value")), "false");
    // The editor, and the setting in it, goes before the scope it was loaded under. Clearing the
    // pointer keeps the fixture from holding a destroyed editor.
    editor->destroy();
    editor = nullptr;
    ulm::CAppData::destroyScope(ulm::CAppData::kScopeLocal);
}

} // namespace

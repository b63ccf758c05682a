// Where the keyboard goes in the editor's own windows on an X server without a window manager, clicked and typed
// through the server: a question takes it and keeps it; a window that closes gives it back to the window it came
// from, or to that one's opener when that one went first; a name typed right after the click that opens its box
// keeps its first letter; and a rename a click asked for to come later is dropped by a click elsewhere.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <optional>
#include <string>

#include "UI/CKeyFocus.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "plugin-vst3/x11/editor_in_process_x11.h"
#include "plugin-vst3/x11/framing_window_manager.h"

namespace
{

using ulm::CString;
using ulm::platform::PointPos;

struct KeyboardOnX : vst3test::EditorInProcessOnX
{
    void SetUp() override
    {
        EditorInProcessOnX::SetUp();
        if (HasFatalFailure()) return;
        producttest::writeUserBanks({});
    }
    void TearDown() override
    {
        EditorInProcessOnX::TearDown();
        producttest::writeUserBanks({});
    }

    // The editor in the host's window, which holds the keyboard.
    void openOnX()
    {
        openEditor();
        ASSERT_EQ(loadError, "");
        run(0.5);
        host.setFocus(hostWindow);
    }
    // The focus as it settles: the X window that holds it once it is w, or after a while.
    xcb_window_t focusSettlesOn(xcb_window_t w)
    {
        runUntil([&] { return host.focus() == w; }, 2.0);
        return host.focus();
    }
    // A row of a list on the screen.
    static PointPos onScreenRow(ulm::CTextView* list, int32_t row)
    {
        ulm::CTextWrapper* engine = list->getTextWrapper();
        engine->update();
        const ulm::TextParagraph& p = engine->getParagraph(row);
        const double* content = list->lastTotalRect();
        const double* clip = list->lastClipRect();
        const ulm::CViewRect r = list->visibleRect();
        return onScreen(list, clip[0] + clip[2] / 2 - r.x, content[1] + p.top + p.height / 2 - r.y);
    }
    // The preset manager, opened by a right click on the top bar's preset button.
    ulm::CPresetManager* openManager()
    {
        clickAt(onScreen(find(producttest::kPresets)), 3);
        auto* pm = dynamic_cast<ulm::CPresetManager*>(windowOf(find(producttest::kPresets), "ui:win-preset-manager"));
        if (pm) focusSettlesOn(xWindowOf(pm));
        return pm;
    }
    // A list's rename box, when one is open.
    static ulm::CView* renameBox(ulm::CTextView* list)
    {
        return dynamic_cast<ulm::CView*>(list->findChild(CString("temp-editbox")));
    }
};

// A question takes the keyboard from the manager's window and keeps it, so Escape cancels it with the pointer
// still over the manager, and the manager has the keyboard back: when a rename box had the keyboard before it,
// and when the click that asks for a bank's rename (a second click on the selected bank, answered half a second
// later) comes just before the question, whose rename is then dropped.
TEST_F(KeyboardOnX, AQuestionKeepsTheKeyboardAndEscapeCancelsIt)
{
    for (const bool renamePending : {false, true})
    {
        SCOPED_TRACE(renamePending ? "the question before the rename" : "the question after the rename");
        producttest::writeUserBanks({{"A", {"Zest", "Crush"}}, {"B", {"Keep Me"}}});
        openOnX();
        ulm::CPresetManager* pm = openManager();
        ASSERT_NE(pm, nullptr);
        const xcb_window_t manager = xWindowOf(pm);
        ASSERT_EQ(host.focus(), manager) << "the manager took the keyboard";

        // Bank A selected, then clicked again: its rename box opens half a second later.
        clickAt(onScreenRow(pm->getBankList(), 2));
        run(0.8);
        ulm::CObject* remove = pm->findObject(CString(".c.presets.buttons.delete"));
        const auto quickClick = [&](PointPos at) {
            host.moveTo(int16_t(at.x), int16_t(at.y));
            run(0.04);
            host.click(1);
            run(0.06);
        };
        quickClick(onScreenRow(pm->getBankList(), 2));
        if (!renamePending)
        {
            ASSERT_TRUE(runUntil([&] { return renameBox(pm->getBankList()) != nullptr; })) << "no rename box";
            run(0.3);
            EXPECT_TRUE(ulm::CKeyFocus::instance().typing());
        }
        // "Crush", then the preset delete button, both at once when the rename is still to come.
        quickClick(onScreenRow(pm->getPresetList(), 1));
        quickClick(onScreen(remove));
        run(0.3);
        auto* question = dynamic_cast<ulm::CView*>(windowOf(remove, "ui:win-confirmation"));
        ASSERT_NE(question, nullptr) << "\"Delete preset?\" did not open";
        EXPECT_EQ(focusSettlesOn(xWindowOf(question)), xWindowOf(question)) << "the question did not take the keyboard";
        run(1.0);
        EXPECT_EQ(host.focus(), xWindowOf(question)) << "the question lost the keyboard";

        host.tap(XKB_KEY_Escape);
        EXPECT_TRUE(runUntil([&] { return windowOf(remove, "ui:win-confirmation") == nullptr; }, 2.0))
            << "Escape did not cancel the question";
        EXPECT_EQ(pm->getUserBanks()[0]->getPresetCount(), 2) << "Escape deleted the preset";
        EXPECT_EQ(renameBox(pm->getBankList()), nullptr) << "the rename asked before the question opened after it";
        EXPECT_EQ(focusSettlesOn(manager), manager) << "the manager did not get the keyboard back";
        host.tap(XKB_KEY_Escape);
        EXPECT_TRUE(runUntil([&] { return windowOf(find(producttest::kPresets), "ui:win-preset-manager") == nullptr; },
                             2.0));
        EXPECT_EQ(focusSettlesOn(hostWindow), hostWindow);
        closeEditor();
        instance.reset();
    }
}

// Without a window manager a window that closes gives the keyboard to the window it came from, or to that one's
// opener when it went first: the colour editor closed by Settings' "Colors..." with the no-chooser message over
// it (the message goes after it) or after the message's OK leaves the keyboard to Settings, whose Escape closes it.
TEST_F(KeyboardOnX, AClosingWindowGivesTheKeyboardToTheWindowItCameFromOrThatOnesOpener)
{
    producttest::NoChooserOnPath noChooser;
    for (const bool messageOpen : {true, false})
    {
        SCOPED_TRACE(messageOpen ? "the message open" : "the message closed by its OK");
        openOnX();
        ulm::CObject* settingsButton = find(vst3test::kSettingsButton);
        clickAt(onScreen(settingsButton));
        ulm::CView* settings = openedWindow(settingsButton, "ui:settings-window");
        ASSERT_NE(settings, nullptr);
        ASSERT_EQ(focusSettlesOn(xWindowOf(settings)), xWindowOf(settings));
        ulm::CObject* colors = settings->findObject(CString(".updates.colors"));
        clickAt(onScreen(colors));
        ulm::CView* editor = openedWindow(colors, "ui:color-editor-window");
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(focusSettlesOn(xWindowOf(editor)), xWindowOf(editor));
        clickAt(onScreen(editor->findObject(CString(".scheme.load"))));
        ulm::CView* message = nullptr;
        runUntil([&] { return (message = openedWindow(editor, "ui:win-error-message")) != nullptr; }, 2.0);
        ASSERT_NE(message, nullptr) << "no message on the missing chooser";
        ASSERT_EQ(focusSettlesOn(xWindowOf(message)), xWindowOf(message));
        if (!messageOpen)
        {
            clickAt(onScreen(message->findObject(CString(".buttons.close"))));
            ASSERT_EQ(openedWindow(editor, "ui:win-error-message"), nullptr);
            EXPECT_EQ(focusSettlesOn(xWindowOf(editor)), xWindowOf(editor));
        }

        clickAt(onScreen(colors));
        ASSERT_EQ(openedWindow(colors, "ui:color-editor-window"), nullptr);
        EXPECT_EQ(focusSettlesOn(xWindowOf(settings)), xWindowOf(settings)) << "Settings did not get the keyboard";
        host.tap(XKB_KEY_Escape);
        EXPECT_TRUE(runUntil([&] { return openedWindow(settingsButton, "ui:settings-window") == nullptr; }, 2.0))
            << "Escape did not close Settings";
        EXPECT_EQ(focusSettlesOn(hostWindow), hostWindow);
        closeEditor();
        instance.reset();
    }
}

// A bank name typed at once after the click on "+", before the bank's rename box has opened, is the bank's name
// with its first letter.
TEST_F(KeyboardOnX, ANameTypedRightAfterTheClickThatOpensItsBoxKeepsItsFirstLetter)
{
    openOnX();
    ulm::CPresetManager* pm = openManager();
    ASSERT_NE(pm, nullptr);
    const PointPos add = onScreen(pm->findObject(CString(".c.banks.buttons.add")));
    host.moveTo(int16_t(add.x), int16_t(add.y));
    run(0.1);
    // The click and the keys reach the editor together, before a frame could open the box.
    host.click(1);
    for (const uint32_t key : {XKB_KEY_a, XKB_KEY_l, XKB_KEY_p, XKB_KEY_h, XKB_KEY_a, XKB_KEY_Return})
        host.tap(key);
    host.sync();
    // The box opens, takes the keys and closes on their Return.
    bool opened = false;
    runUntil([&] {
        opened = opened || renameBox(pm->getBankList());
        return opened && !renameBox(pm->getBankList());
    }, 3.0);
    EXPECT_TRUE(opened) << "no rename box";
    ASSERT_EQ(pm->getUserBanks().count(), 1);
    EXPECT_EQ(ulm_test::text8(pm->getUserBanks()[0]->getName()), "alpha");
}

// A click that asks for a rename half a second later (a second click on the selected row) is overtaken by a click
// elsewhere, with and without a window manager: the name typed at once after the other list's "+", a key every 120 ms, all goes to the box that "+"
// opened, and the row clicked first keeps its name.
TEST_F(KeyboardOnX, ARenameAClickAskedForIsDroppedByAClickElsewhere)
{
    const auto displayNames = [](const ulm::CAudioPresetBank* bank) {
        std::string names;
        for (int32_t p = 0; p < bank->getPresetCount(); ++p)
            names += (p ? "," : "") + ulm_test::text8(ulm::presetDisplayName(bank->getPreset(p)->getName()));
        return names;
    };
    for (const bool managed : {false, true})
    for (const bool bankFirst : {true, false})
    {
        SCOPED_TRACE(std::string(managed ? "under a window manager, " : "") +
                     (bankFirst ? "the bank clicked again, then the presets' +" : "the preset clicked again, then the banks' +"));
        std::optional<vst3test::FramingWindowManager> manager;
        if (managed)
        {
            manager.emplace();
            ASSERT_TRUE(manager->ok()) << "another window manager runs on the suite's X server";
        }
        producttest::writeUserBanks({{"Delta", {"Echo"}}});
        openOnX();
        ulm::CPresetManager* pm = openManager();
        ASSERT_NE(pm, nullptr);
        ulm::CTextView* first = bankFirst ? pm->getBankList() : pm->getPresetList();
        const int32_t row = bankFirst ? 2 : 0;
        clickAt(onScreenRow(pm->getBankList(), 2));
        if (!bankFirst) clickAt(onScreenRow(pm->getPresetList(), 0));
        run(0.8);
        const auto quickClick = [&](PointPos at) {
            host.moveTo(int16_t(at.x), int16_t(at.y));
            run(0.04);
            host.click(1);
            run(0.06);
        };
        quickClick(onScreenRow(first, row));
        quickClick(onScreen(pm->findObject(CString(bankFirst ? ".c.presets.buttons.add" : ".c.banks.buttons.add"))));
        for (const uint32_t key : {XKB_KEY_y, XKB_KEY_a, XKB_KEY_n, XKB_KEY_k, XKB_KEY_e, XKB_KEY_e, XKB_KEY_Return})
        {
            host.tap(key);
            run(0.12);
        }
        run(0.5);
        EXPECT_EQ(renameBox(pm->getBankList()), nullptr);
        EXPECT_EQ(renameBox(pm->getPresetList()), nullptr);
        ulm::CPresetBankList& banks = pm->getUserBanks();
        ASSERT_GE(banks.count(), 1);
        EXPECT_EQ(ulm_test::text8(banks[0]->getName()), "Delta");
        if (bankFirst)
        {
            ASSERT_EQ(banks.count(), 1);
            EXPECT_EQ(displayNames(banks[0]), "Echo,yankee");
        }
        else
        {
            EXPECT_EQ(displayNames(banks[0]), "Echo");
            ASSERT_EQ(banks.count(), 2);
            EXPECT_EQ(ulm_test::text8(banks[1]->getName()), "yankee");
        }
        closeEditor();
        instance.reset();
    }
}

} // namespace

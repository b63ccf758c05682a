// The preset controls of the top bar: the popup of the host's programs, the factory bank and the user banks, whose
// picks reach the instance, and the program selector that takes the product name's place when the user asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CClipboard.h"
#include "Core/CSharedAttribute.h"
#include "UI/CDynListPresets.h"
#include "UI/CPresetStore.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/Controls/CInstancePresetSelector.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

// Drives a painted editor with clicks and keys and compares what the views show with what the
// plug-in instance holds, and in one test with the pixels of a freshly opened editor. Popup
// windows are looked up by the view that opened them, so a list inside one popup serves in turn as
// the opener of the next. The program selector is outside the layout until a shared setting turns
// it on, so the tests that use it set that first and only then click or measure. The fixture turns
// the setting off and empties the user banks after each test, because both would otherwise be able
// to affect the next one.
const char* const kSelector = "ui.main-window.top-bar.instance-preset-selector";

struct EditorPresets : EditorTree
{
    void TearDown() override
    {
        // The setting is reached through the editor's own tree, so this has to run before
        // closeEditor. A test that ended without the setting in reach skips the step.
        if (auto* setting = find<ulm::CSharedAttribute>("ui.global-data.show-preset-selector")) show(setting, false);
        closeEditor();
        writeUserBanks({});
    }
    // The list view of the popup window that opener opened last, or null.
    ulm::CTextView* popupList(const std::string& opener)
    {
        // The opener may be a control's path or a list view's full name; the second form finds the
        // popup that a row of another popup opened. A null result also serves the tests as proof
        // that a popup has closed.
        CObject* w = windowOf(find(opener), "ui:window-app-popup-list");
        return w ? dynamic_cast<ulm::CTextView*>(w->findObject(CString(".frame.list"))) : nullptr;
    }
    // Settles before returning, so callers can check the layout at once. A failed assertion in
    // here leaves only this helper, and the calling test runs on.
    void show(ulm::CSharedAttribute* setting, bool on)
    {
        CError* e = setting->setValue(CString(on ? "true" : "false"));
        ASSERT_EQ(e, nullptr) << errorText(e);
        settle();
    }
};

TEST_F(EditorPresets, ThePopupListsTheBanksAndAFactoryPickReachesTheInstance)
{
    // Written before the editor opens, which then has to find both banks in its list source.
    writeUserBanks({{"Drums", {"Snare", "Kick"}}, {"Mix", {"Glue"}}});
    openPainted();
    LogLines log;
    auto* source = find<ulm::CDynListPresets>(std::string(kPresets) + ".list");
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->getStoreBanks().count(), 2);

    click(kPresets);
    ulm::CTextView* banks = popupList(kPresets);
    ASSERT_NE(banks, nullptr) << errorLines(log.lines);
    // The two built-in rows come first and the user banks follow in the order written, so row 1
    // below is the factory bank and row 2 is "Drums".
    EXPECT_EQ(listText(banks), (Lines{"Session Bank", "Factory ROM", "Drums", "Mix"}));

    // The factory row opens its presets beside it; "Fast" is its second.
    pickParagraph(banks, 1);
    ulm::CTextView* factory = popupList(ulm_test::text8(banks->getFullName()));
    ASSERT_NE(factory, nullptr) << errorLines(log.lines);
    const Lines factoryNames = listText(factory);
    ASSERT_GE(factoryNames.size(), 2u);
    EXPECT_EQ(factoryNames[0], "Default");
    EXPECT_EQ(factoryNames[1], "Fast");
    // Read before the pick because attack is only checked for a change, while knee and inertia are
    // checked against fixed values.
    const double attack = value("modBrindlecrest.comp-params.attack");
    pickParagraph(factory, 1);
    settle();
    EXPECT_NE(value("modBrindlecrest.comp-params.attack"), attack);
    EXPECT_DOUBLE_EQ(value("modBrindlecrest.comp-params.knee"), 24.0);
    EXPECT_DOUBLE_EQ(value("modBrindlecrest.comp-params.inertia"), 0.25);

    // The pick closed both lists; a user bank's row lists its presets by their own names.
    EXPECT_EQ(popupList(kPresets), nullptr);
    click(kPresets);
    // The pick closed the earlier windows, so the list is looked up again instead of using the old
    // pointer.
    banks = popupList(kPresets);
    ASSERT_NE(banks, nullptr);
    pickParagraph(banks, 2);
    ulm::CTextView* drums = popupList(ulm_test::text8(banks->getFullName()));
    ASSERT_NE(drums, nullptr);
    EXPECT_EQ(listText(drums), (Lines{"Snare", "Kick"}));
    shoot(banks->findObject(CString("^^")), "editor-preset-banks.png");
    shoot(drums->findObject(CString("^^")), "editor-preset-bank.png");
    EXPECT_EQ(errorLines(log.lines), "");
}

TEST_F(EditorPresets, TheProgramSelectorShowsWhenAskedAndStepsThePrograms)
{
    openPainted();
    auto* selector = find<ulm::CInstancePresetSelector>(kSelector);
    ASSERT_NE(selector, nullptr);
    // The selector and the title share one place: exactly one of them is in the layout, before and
    // after the setting changes.
    EXPECT_FALSE(selector->isVisibleInLayout());
    EXPECT_TRUE(find<ulm::CView>("ui.main-window.top-bar.title")->isVisibleInLayout());

    auto* setting = find<ulm::CSharedAttribute>("ui.global-data.show-preset-selector");
    ASSERT_NE(setting, nullptr);
    show(setting, true);
    ASSERT_TRUE(selector->isVisibleInLayout());
    EXPECT_FALSE(find<ulm::CView>("ui.main-window.top-bar.title")->isVisibleInLayout());

    const int32_t programs = instance->registry->getProgramCount();
    ASSERT_GE(programs, 2);
    const int32_t before = selector->getCurrentProgram();
    ASSERT_GE(before, 0);
    click(std::string(kSelector) + ".next");
    // The step wraps at the end: with 8 programs, next from program 7 gives 0.
    EXPECT_EQ(selector->getCurrentProgram(), (before + 1) % programs);
    EXPECT_EQ(instance->registry->getCurrentProgram(), (before + 1) % programs);
    click(std::string(kSelector) + ".prev");
    click(std::string(kSelector) + ".prev");
    // One step forward and two back end one below the start. Adding the count first keeps the
    // remainder from going negative: from program 0 of 8 it is (0 + 7) % 8 = 7.
    EXPECT_EQ(selector->getCurrentProgram(), (before + programs - 1) % programs);
    EXPECT_EQ(ulm_test::text8(find(std::string(kSelector) + ".preset-name.readout")->getAttrString("title")),
              ulm_test::text8(ulm::presetDisplayName(instance->registry->getCurrentProgramName())));
    shoot(find("ui.main-window"), "editor-program-selector.png");
}

// The program name takes a click and typing as the other edit fields do: the click opens its edit box, the
// typed name replaces the old one and Return renames the host's current program (Escape keeps it); at backing
// scale 1 and 2.
TEST_F(EditorPresets, TheProgramNameRenamesTheCurrentProgram)
{
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        closeEditor();
        openPainted(scale);
        auto* setting = find<ulm::CSharedAttribute>("ui.global-data.show-preset-selector");
        ASSERT_NE(setting, nullptr);
        show(setting, true);
        const std::string field = std::string(kSelector) + ".preset-name.readout";
        auto* readout = find<ulm::CView>(field);
        ASSERT_NE(readout, nullptr);
        const int32_t program = instance->registry->getCurrentProgram();
        ASSERT_GE(program, 0);
        // The rows build on one another, since each starts from the name the last one left. The
        // discarded edit therefore expects "Verse Vox" to remain, and the paste replaces that name
        // with "HookLine".
        const struct
        {
            const char* typed;
            const char* pasted;
            bool commit;
            const char* named; // the program's name afterwards; null: as it was
        } edits[] = {
            {"Verse Vox", nullptr, true, "Verse Vox"},
            {"Discarded", nullptr, false, nullptr},
            {"", "Hook\tLine\x7f", true, "HookLine"}, // a paste keeps no control character
        };
        for (const auto& e : edits)
        {
            SCOPED_TRACE(e.typed);
            const std::string before = ulm_test::text8(readout->getAttrString("title"));
            click(field);
            CObject* box = readout->findObject(CString(".temp-editbox.readout"));
            ASSERT_NE(box, nullptr) << "a click opens no edit box";
            EXPECT_EQ(ulm_test::text8(box->getAttrString("title")), before);
            // Nothing is sent to clear the box first, so the expected names hold only if the old
            // name is selected when the box opens. Characters go one byte at a time, which limits
            // the typed texts to ASCII.
            for (const char* c = e.typed; *c; ++c) key(0, char32_t(*c));
            if (e.pasted)
            {
                ulm::CClipboard::setText(CString(e.pasted));
                key(0, U'v', ulm::platform::kModCommand);
            }
            // The address comparison picks out the first row and works only because the loop
            // variable is a reference into the table.
            if (&e == &edits[0]) shoot(find("ui.main-window"), scale == 1.0 ? "program-rename@1x.png" : "program-rename@2x.png");
            key(e.commit ? 0xE006 : 0xE001); // return or escape
            settle();
            EXPECT_EQ(readout->findChild(CString("temp-editbox")), nullptr);
            const std::string expected = e.named ? e.named : before;
            // Renaming must not step to another program.
            EXPECT_EQ(instance->registry->getCurrentProgram(), program);
            EXPECT_EQ(ulm_test::text8(ulm::presetDisplayName(instance->registry->getCurrentProgramName())), expected);
            EXPECT_EQ(ulm_test::text8(readout->getAttrString("title")), expected);
        }
        // The next program keeps its own name; back on the renamed one, the new name shows.
        click(std::string(kSelector) + ".next");
        EXPECT_NE(ulm_test::text8(readout->getAttrString("title")), "HookLine");
        click(std::string(kSelector) + ".prev");
        EXPECT_EQ(ulm_test::text8(readout->getAttrString("title")), "HookLine");
    }
}

// A name selected by a double click in the program selector does not stay highlighted over the next program's
// name: after stepping, the name shows as an editor opened afresh shows it.
TEST_F(EditorPresets, SteppingProgramsLeavesNoHighlightOnTheName)
{
    using Type = ulm::platform::WindowEvent::Type;
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        closeEditor();
        openPainted(scale);
        auto* setting = find<ulm::CSharedAttribute>("ui.global-data.show-preset-selector");
        ASSERT_NE(setting, nullptr);
        show(setting, true);
        const std::string name = std::string(kSelector) + ".preset-name.readout";
        auto* readout = find<ulm::CTextView>(name);
        ASSERT_NE(readout, nullptr);
        const ulm::platform::PointPos at = centreOf(readout);
        send(Type::Motion, at);
        // The presses are built by hand because a double click is a second press with a click
        // count of 2.
        for (int32_t count = 1; count <= 2; ++count)
        {
            ulm::platform::WindowEvent e;
            e.type = Type::Press;
            e.position = at;
            e.global = {window()->frame().x + at.x, window()->frame().y + at.y};
            e.buttonsHeld = ulm::platform::kButtonLeft;
            e.button = ulm::platform::kButtonCodeLeft;
            e.clickCount = count;
            window()->inject(e);
            loop->pump();
            send(Type::Release, at);
        }
        settle();
        click(std::string(kSelector) + ".next");
        // Moves the pointer off the selector so that no hover look gets into the picture.
        send(Type::Motion, {1, 1});
        settle();
        ulm::CTextWrapper* engine = readout->getTextWrapper();
        // Brings the text layout up to date before its selection is measured. A rectangle with no
        // width or no height has zero area and counts as no selection.
        engine->update();
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_LT(engine->getSelectionRect(i).w * engine->getSelectionRect(i).h, 1e-5) << "selection " << i;
        const double* r = dynamic_cast<ulm::CView*>(find(std::string(kSelector) + ".preset-name"))->lastTotalRect();
        // Position and size become whole pixel bounds by truncation: a left edge of 10.5 and a
        // width of 20 give columns 10 up to, but not including, 30.
        const int32_t x0 = int32_t(r[0]), y0 = int32_t(r[1]), x1 = int32_t(r[0] + r[2]), y1 = int32_t(r[1] + r[3]);
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        const std::vector<uint8_t> shown = picture();
        EXPECT_EQ(window()->writeScreenshot(shotPath(scale == 1.0 ? "program-stepped@1x.png" : "program-stepped@2x.png")), 0);
        const std::vector<uint8_t> fresh = freshPicture(scale);
        // One index is used for both pictures, so they must have the same size.
        ASSERT_EQ(shown.size(), fresh.size());
        const size_t width = size_t(window()->pixelWidth());
        int32_t differ = 0;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
            {
                // Pixels lie row by row, four bytes each: in a window 100 wide, x 5 and y 2 start
                // at byte (200 + 5) * 4 = 820.
                const size_t i = (size_t(y) * width + size_t(x)) * 4;
                // Compares the first three bytes and ignores the fourth; a pixel that differs adds
                // one, however many of its bytes do.
                differ += !std::equal(&shown[i], &shown[i] + 3, &fresh[i]);
            }
        EXPECT_EQ(differ, 0) << "pixels of the program name unlike a fresh editor's";
        // Switched off only after the fresh picture is taken, since that one has to show the
        // program name too.
        show(setting, false);
    }
}

} // namespace

// The preset manager window opened from the top bar: its lists, buttons and their questions, its error messages,
// and a preset stored from the live state that the next instance's preset popup lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "UI/CPresetManager.h"
#include "UI/CPresetStore.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

struct EditorPresetManager : EditorTree
{
    void SetUp() override { clearStore(); }
    void TearDown() override
    {
        closeEditor();
        clearStore();
    }
    static void clearStore()
    {
        ulm::CPresetBankList none;
        CError* e = ulm::CPresetStore::save(ulm::CAppData::getLocal(), CString("shared-banks"), none, nullptr);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
    ulm::CPresetManager* openManager()
    {
        pressButton(find(kPresets), true);
        return dynamic_cast<ulm::CPresetManager*>(windowOf(find(kPresets), "ui:win-preset-manager"));
    }
    static Lines values(ulm::CTextView* list)
    {
        Lines out;
        if (auto* source = dynamic_cast<ulm::CValueList*>(list->findObject(CString("^value-list"))))
            for (const CString* s : source->getValues())
                out.push_back(ulm_test::text8(*s));
        return out;
    }
    static std::string attr(CObject* o, const char* name)
    {
        return o ? ulm_test::text8(o->getAttrString(name)) : "(none)";
    }
    // One screen of the size given in pixels at the backing scale, its top 25 pixels a panel.
    void useScreen(double width, double height, double scale)
    {
        windows->headlessDisplay().setScreens(
            {{{0, 0, width / scale, height / scale}, {0, 25.0 / scale, width / scale, (height - 25.0) / scale}}});
    }
    // The window lies on the screen of that size, and so does its button.
    static void expectOnScreen(CObject* window, const char* button, double width, double height, double scale)
    {
        ulm::platform::HeadlessWindow* content = contentOf(dynamic_cast<ulm::CView*>(window));
        ASSERT_NE(content, nullptr);
        const ulm::platform::PointRect frame = content->frame();
        EXPECT_GE(frame.x, 0.0);
        EXPECT_LE(frame.x + frame.w, width / scale) << "the window is " << content->pixelWidth() << " px wide";
        EXPECT_GE(frame.y, 0.0);
        EXPECT_LE(frame.y + frame.h, height / scale) << "the window is " << content->pixelHeight() << " px high";
        auto* view = dynamic_cast<ulm::CView*>(window->findObject(CString(button)));
        ASSERT_NE(view, nullptr);
        const double* r = view->lastTotalRect();
        EXPECT_GE(r[0], 0.0);
        EXPECT_LE(r[0] + r[2], double(content->pixelWidth())) << button << " lies off the window";
        EXPECT_LE(r[1] + r[3], double(content->pixelHeight())) << button << " lies off the window";
    }
    // A message window of the template opened over the manager with the text given.
    CObject* openMessage(ulm::CPresetManager* pm, const char* tag, const CString& message)
    {
        ulm::CAttributeMap arguments;
        arguments.getOrAdd("popup-tag").setLiteralString(CString(tag));
        arguments.getOrAdd("title").setLiteralString(CString("User banks"));
        arguments.getOrAdd("title-message").setLiteralString(message);
        arguments.getOrAdd("title-message").markLiteral();
        arguments.getOrAdd("is-popup-toggle-always-create").setInt(1);
        CError* e = pm->runEvent(CString("popup-toggle"), arguments);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        settle();
        return windowOf(pm, tag);
    }
    // Every character of the message is drawn, in order, inside the message's view and the window.
    static void expectShownWhole(CObject* window, const CString& message)
    {
        auto* view = dynamic_cast<ulm::CTextView*>(window->findObject(CString(".message")));
        ASSERT_NE(view, nullptr);
        ulm::CTextWrapper* engine = view->getTextWrapper();
        engine->update();
        const double* r = view->lastTotalRect();
        const double right = std::min(r[0] + r[2], double(contentOf(dynamic_cast<ulm::CView*>(window))->pixelWidth()));
        CString drawn, expected;
        double widest = 0.0;
        for (int32_t i = 0; i < message.length(); ++i)
            if (message.at(i) != ' ' && message.at(i) != '\n')
                expected.appendCodePoint(message.at(i));
        for (int32_t p = 0; p < engine->getParagraphCount(); ++p)
        {
            const ulm::TextParagraph& paragraph = engine->getParagraph(p);
            for (const ulm::TextRow* row : paragraph.rows)
            {
                double x = r[0] + row->x;
                for (const ulm::TextGlyph& glyph : row->glyphs)
                {
                    x += glyph.advance + (glyph.isSpace ? row->justifySpace : 0.0);
                    if (!glyph.isSpace)
                        drawn.appendCodePoint(paragraph.text.at(glyph.charIndex));
                }
                widest = std::max(widest, x);
                EXPECT_LE(r[1] + row->y + row->height, r[1] + r[3] + 0.5) << "a row lies below the view";
            }
        }
        EXPECT_LE(widest, right + 0.5) << "a row runs past the view, which ends at " << right;
        EXPECT_EQ(ulm_test::utf8(drawn), ulm_test::utf8(expected));
    }
};

TEST_F(EditorPresetManager, AddsABankStoresTheLiveStateAndTheNextInstanceListsIt)
{
    openPainted();
    LogLines log;
    ulm::CPresetManager* pm = openManager();
    ASSERT_NE(pm, nullptr) << errorLines(log.lines);
    EXPECT_EQ(attr(pm, "title"), "Preset Manager");
    ASSERT_NE(pm->getBankList(), nullptr);
    ASSERT_NE(pm->getPresetList(), nullptr);
    for (int32_t b = 0; b < ulm::CPresetManager::kButtonCount; ++b)
        EXPECT_NE(pm->getButton(ulm::CPresetManager::EButton(b)), nullptr) << b;
    EXPECT_EQ(values(pm->getBankList()), (Lines{"Session Bank", "Factory ROM"}));
    EXPECT_EQ(pm->getBankList()->getAttrInt("max-paragraph-length"), 15);
    EXPECT_EQ(pm->getPresetList()->getAttrInt("max-paragraph-length"), 28);
    EXPECT_EQ(attr(pm->getPresetList(), "editbox-can-rename-target"), ulm_test::text8(pm->getFullName()));
    EXPECT_EQ(attr(pm, "filename-prefix"), "Brindlecrest3_");

    // "+" under the banks adds "Bank" and selects it.
    pressButton(pm->findObject(CString(".c.banks.buttons.add")));
    ASSERT_EQ(pm->getUserBanks().count(), 1);
    EXPECT_EQ(values(pm->getBankList()), (Lines{"Session Bank", "Factory ROM", "Bank"}));
    EXPECT_EQ(pm->getBankList()->getTextWrapper()->getSelectedParagraph(), 2);

    // "+" under the presets stores the live state under the current program's name.
    const std::string program = ulm_test::text8(instance->registry->getCurrentProgramName());
    pressButton(pm->findObject(CString(".c.presets.buttons.add")));
    settle();
    ASSERT_EQ(pm->getUserBanks()[0]->getPresetCount(), 1);
    const std::string stored = ulm_test::text8(pm->getUserBanks()[0]->getPreset(0)->getName());
    EXPECT_EQ(stored.rfind("Brc3:", 0), 0u) << stored;
    EXPECT_EQ(values(pm->getPresetList()).size(), 1u);
    shoot(pm, "editor-preset-manager.png");

    // A right click on "+" inserts the next one above the selected preset instead of appending it.
    ASSERT_EQ(pm->getPresetList()->getTextWrapper()->getSelectedParagraph(), 0);
    pressButton(pm->findObject(CString(".c.presets.buttons.add")), true);
    settle();
    ASSERT_EQ(pm->getUserBanks()[0]->getPresetCount(), 2);
    EXPECT_EQ(pm->getPresetList()->getTextWrapper()->getSelectedParagraph(), 0);
    pressButton(pm->findObject(CString(".c.presets.buttons.add")));
    settle();
    EXPECT_EQ(pm->getPresetList()->getTextWrapper()->getSelectedParagraph(), 2);
    EXPECT_EQ(errorLines(log.lines), "");

    // Another instance's editor finds the bank and its preset in the popup.
    closeEditor();
    openPainted();
    click(kPresets);
    CObject* popup = windowOf(find(kPresets), "ui:window-app-popup-list");
    ASSERT_NE(popup, nullptr);
    auto* banks = dynamic_cast<ulm::CTextView*>(popup->findObject(CString(".frame.list")));
    ASSERT_NE(banks, nullptr);
    EXPECT_EQ(listText(banks), (Lines{"Session Bank", "Factory ROM", "Bank"}));
    pickParagraph(banks, 2);
    CObject* sub = windowOf(banks, "ui:window-app-popup-list");
    ASSERT_NE(sub, nullptr);
    auto* presets = dynamic_cast<ulm::CTextView*>(sub->findObject(CString(".frame.list")));
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(listText(presets), (Lines(3, stored.substr(5))));
    EXPECT_EQ(stored.substr(5), ulm_test::text8(ulm::presetDisplayName(CString(program.c_str()))));
}

// Each step that cannot be undone asks first, with its own texts; confirming runs the step on the manager.
TEST_F(EditorPresetManager, ButtonsAskBeforeStepsThatCannotBeUndone)
{
    openPainted();
    LogLines log;
    ulm::CPresetManager* pm = openManager();
    ASSERT_NE(pm, nullptr);
    pressButton(pm->findObject(CString(".c.banks.buttons.add")));
    pressButton(pm->findObject(CString(".c.banks.buttons.add")));
    ASSERT_EQ(pm->getUserBanks().count(), 2);

    const struct
    {
        const char* button;
        const char* title;
        const char* message;
        const char* confirm;
    } asks[] = {
        {".c.presets.buttons.set-default", "Set as Default?", "Use this preset as default preset?", "Set as Default"},
        {".c.presets.buttons.replace", "Update preset?", "Are you sure you want to update selected preset?", "Update"},
        {".c.presets.buttons.delete", "Delete preset?", "Are you sure you want to delete selected preset?", "Delete"},
        {".c.presets.frame.title-bar.sort-button", "Sort presets?",
         "This function sorts presets in alphabetical order.[BR]This operation cannot be undone.", "Sort Presets"},
        {".c.banks.buttons.delete", "Delete bank?", "Are you sure you want to delete selected bank?", "Delete"},
    };
    for (const auto& ask : asks)
    {
        SCOPED_TRACE(ask.button);
        CObject* button = pm->findObject(CString(ask.button));
        pressButton(button);
        CObject* window = windowOf(button, "ui:win-confirmation");
        ASSERT_NE(window, nullptr) << errorLines(log.lines);
        EXPECT_EQ(attr(window, "title"), ask.title);
        EXPECT_EQ(attr(window, "title-message"), ask.message);
        EXPECT_EQ(attr(window->findObject(CString(".buttons.confirm")), "title"), ask.confirm);
        EXPECT_EQ(attr(window->findObject(CString(".buttons.close")), "title"), "Cancel");
        if (std::string(ask.button).find("sort") != std::string::npos) shoot(window, "editor-preset-sort.png");
        if (std::string(ask.button) == ".c.banks.buttons.delete")
        {
            shoot(window, "editor-preset-confirmation.png");
            // Confirming deletes the selected bank and closes the question.
            pressButton(window->findObject(CString(".buttons.confirm")));
            settle();
            EXPECT_EQ(pm->getUserBanks().count(), 1);
            EXPECT_EQ(windowOf(button, "ui:win-confirmation"), nullptr);
        }
        else
        {
            pressButton(window->findObject(CString(".buttons.close")));
            EXPECT_EQ(windowOf(button, "ui:win-confirmation"), nullptr);
        }
    }
    EXPECT_EQ(pm->getUserBanks().count(), 1);
    EXPECT_EQ(errorLines(log.lines), "");
}

// The manager reports file and store failures by events; each opens a message window with its texts.
TEST_F(EditorPresetManager, FailuresShowTheirMessages)
{
    openPainted();
    LogLines log;
    ulm::CPresetManager* pm = openManager();
    ASSERT_NE(pm, nullptr);
    const struct
    {
        const char* event;
        const char* title;
        const char* message;
    } failures[] = {
        {"error-bank-load", "Bank file load", "Unsupported file or file read error."},
        {"error-bank-save", "Bank file save", "File write error."},
        {"error-preset-load", "Preset file load", "Unsupported file or file read error."},
        {"error-preset-save", "Preset file save", "File write error."},
        {"error-preset-type", "Preset file load", "Unsupported preset type."},
        {"error-store-save", "User banks", "The user banks could not be saved."},
        {"error-store-unreadable", "User banks", "The user banks could not be read."},
        {"error-question-gone", "User banks", "The bank or preset asked about was removed."},
        {"error-delete-refused", "User banks", "The bank was changed elsewhere; nothing was deleted."},
    };
    for (const auto& failure : failures)
    {
        SCOPED_TRACE(failure.event);
        CError* e = pm->runCommand(CString(failure.event), nullptr);
        ASSERT_EQ(e, nullptr) << errorText(e);
        settle();
        CObject* window = windowOf(pm, "ui:win-message");
        ASSERT_NE(window, nullptr) << errorLines(log.lines);
        EXPECT_EQ(attr(window, "title"), failure.title);
        EXPECT_EQ(attr(window, "title-message"), failure.message);
        if (std::string(failure.event) == "error-store-save") shoot(window, "editor-preset-message.png");
        pressButton(window->findObject(CString(".buttons.close")));
        EXPECT_EQ(windowOf(pm, "ui:win-message"), nullptr);
    }
    // What the store says (its file and the reason) goes in place of the store messages' own words, as it is.
    const std::string said = "The user banks in '/x/{y}/shared-banks' could not be read: Is a directory.";
    ulm::CAttributeMap arguments;
    arguments.getOrAdd("title-message").setLiteralString(CString(said.c_str()));
    arguments.getOrAdd("title-message").markLiteral();
    for (const char* event : {"error-store-save", "error-store-unreadable"})
    {
        SCOPED_TRACE(event);
        CError* e = pm->runCommand(CString(event), &arguments);
        ASSERT_EQ(e, nullptr) << errorText(e);
        settle();
        CObject* window = windowOf(pm, "ui:win-message");
        ASSERT_NE(window, nullptr) << errorLines(log.lines);
        EXPECT_EQ(attr(window, "title-message"), said);
        pressButton(window->findObject(CString(".buttons.close")));
    }
    EXPECT_EQ(errorLines(log.lines), "");
}

// A store that does not read opens a message that fits a 1280 pixel wide screen at scales 1 and 2: its text
// wraps, and OK lies on the screen. It says first what happened and what the user can do; the reader's own words
// follow, the store's path in them once.
TEST_F(EditorPresetManager, AnUnreadableStoresMessageFitsTheScreen)
{
    const std::string path = ulm_test::text8(ulm::CAppData::getLocal()->getPrimaryFolder()) + "shared-banks";
    const struct
    {
        const char* what;
        std::string bytes;
    } stores[] = {{"garbage", std::string("not a store at all, only some bytes of something else\x01\x02", 56)},
                  {"empty", std::string()}};
    for (const double scale : {1.0, 2.0})
        for (const auto& store : stores)
        {
            SCOPED_TRACE(std::string(store.what) + " at scale " + std::to_string(scale));
            useScreen(1280.0, 800.0, scale);
            {
                std::ofstream file(path, std::ios::binary | std::ios::trunc);
                file << store.bytes;
            }
            openPainted(scale);
            ulm::CPresetManager* pm = openManager();
            ASSERT_NE(pm, nullptr);
            settle();
            CObject* window = windowOf(pm, "ui:win-message");
            ASSERT_NE(window, nullptr);
            const std::string said = attr(window, "title-message");
            EXPECT_EQ(said.rfind("The user banks could not be read", 0), 0u) << said;
            size_t named = 0;
            for (size_t at = said.find(path); at != std::string::npos; at = said.find(path, at + 1))
                ++named;
            EXPECT_EQ(named, 1u) << said;

            expectOnScreen(window, ".buttons.close", 1280.0, 800.0, scale);
            const std::string shot = std::string("store-message-") + store.what + "-x" + std::to_string(int(scale)) + ".png";
            shoot(window, shot.c_str());
            pressButton(window->findObject(CString(".buttons.close")));
            EXPECT_EQ(windowOf(pm, "ui:win-message"), nullptr);
            closeEditor();
            instance.reset();
        }
}

// On a screen narrower than their usual width each kind of message window keeps within it, its text wrapped and
// its buttons on the screen: the error window, a message and a question.
TEST_F(EditorPresetManager, EveryMessageWindowFitsANarrowScreen)
{
    const double scale = 2.0, width = 600.0, height = 800.0;
    useScreen(width, height, scale);
    openPainted(scale);
    ulm::CPresetManager* pm = openManager();
    ASSERT_NE(pm, nullptr);
    const std::string words = "Something went wrong while the banks were read, and this sentence goes on for a while "
                              "so that it needs more than one line on any screen.";

    ulm::CAttributeMap shown;
    shown.getOrAdd("message").setLiteralString(CString(words.c_str()));
    shown.getOrAdd("title").setLiteralString(CString("Error"));
    CError* e = pm->runEvent(CString("show-message"), shown);
    ASSERT_EQ(e, nullptr) << errorText(e);
    settle();
    CObject* window = windowOf(pm, "ui:win-error-message");
    ASSERT_NE(window, nullptr);
    expectOnScreen(window, ".buttons.close", width, height, scale);
    shoot(window, "narrow-error-window.png");
    pressButton(window->findObject(CString(".buttons.close")));

    ulm::CAttributeMap told;
    told.getOrAdd("title-message").setLiteralString(CString(words.c_str()));
    told.getOrAdd("title-message").markLiteral();
    e = pm->runCommand(CString("error-store-unreadable"), &told);
    ASSERT_EQ(e, nullptr) << errorText(e);
    settle();
    window = windowOf(pm, "ui:win-message");
    ASSERT_NE(window, nullptr);
    expectOnScreen(window, ".buttons.close", width, height, scale);
    shoot(window, "narrow-message-window.png");
    pressButton(window->findObject(CString(".buttons.close")));

    pressButton(pm->findObject(CString(".c.banks.buttons.add")));
    CObject* button = pm->findObject(CString(".c.banks.buttons.delete"));
    pressButton(button);
    window = windowOf(button, "ui:win-confirmation");
    ASSERT_NE(window, nullptr);
    expectOnScreen(window, ".buttons.close", width, height, scale);
    expectOnScreen(window, ".buttons.confirm", width, height, scale);
    shoot(window, "narrow-question-window.png");
    pressButton(window->findObject(CString(".buttons.close")));
}

// A word longer than a line, such as a path with a long piece, is broken so that every character of a message
// shows inside its window: at a '/' where one fits, else between characters. Each kind of message window, at
// scales 1 and 2, on a wide and a narrow screen.
TEST_F(EditorPresetManager, AMessagesLongPathShowsWhole)
{
    // 120 characters without a space, one of them outside ASCII.
    std::string piece = "Brindlecrest-3-user-banks-kept-for-the-studio-";
    while (piece.size() < 119)
        piece += char('a' + piece.size() % 26);
    piece += "\xC3\xBC";
    const std::string path = "/home/someuser/.config/Ulmerin/Audio Plug-Ins/Brindlecrest 3/" + piece + "/shared-banks";
    const CString message = CString::fromUtf8(
        ("The user banks could not be read, so none are shown.\n'" + path + "': No such file or directory").c_str());
    ASSERT_GT(message.findChar(0xFC), 0); // decoded, one character
    const double height = 800.0;
    for (const double width : {1280.0, 600.0})
        for (const double scale : {1.0, 2.0})
        {
            SCOPED_TRACE(std::to_string(int(width)) + " px at scale " + std::to_string(int(scale)));
            useScreen(width, height, scale);
            openPainted(scale);
            ulm::CPresetManager* pm = openManager();
            ASSERT_NE(pm, nullptr);
            const std::string at = "-" + std::to_string(int(width)) + "-x" + std::to_string(int(scale)) + ".png";
            for (const char* tag : {"ui:win-error-message", "ui:win-message", "ui:win-confirmation"})
            {
                SCOPED_TRACE(tag);
                CObject* window = openMessage(pm, tag, message);
                ASSERT_NE(window, nullptr);
                expectOnScreen(window, ".buttons.close", width, height, scale);
                expectShownWhole(window, message);
                shoot(window, (std::string("long-path-") + (tag + 7) + at).c_str());
                pressButton(window->findObject(CString(".buttons.close")));
                EXPECT_EQ(windowOf(pm, tag), nullptr);
            }
            closeEditor();
            instance.reset();
        }
}

// A message taller than the screen keeps the window on the screen and its button in the window; the text
// scrolls within it.
TEST_F(EditorPresetManager, AMessageTallerThanTheScreenKeepsItsButton)
{
    CString message("The user banks could not be read.");
    for (int i = 1; i <= 60; ++i)
        message += CString("\nLine ") + CString::fromInt(i) + CString(" of a message that will not fit.");
    const double width = 600.0, height = 800.0;
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        useScreen(width, height, scale);
        openPainted(scale);
        ulm::CPresetManager* pm = openManager();
        ASSERT_NE(pm, nullptr);
        for (const char* tag : {"ui:win-error-message", "ui:win-message", "ui:win-confirmation"})
        {
            SCOPED_TRACE(tag);
            CObject* window = openMessage(pm, tag, message);
            ASSERT_NE(window, nullptr);
            expectOnScreen(window, ".buttons.close", width, height, scale);
            if (std::string(tag) == "ui:win-confirmation")
                expectOnScreen(window, ".buttons.confirm", width, height, scale);
            // The rest of the text is a scroll away.
            auto* view = dynamic_cast<ulm::CView*>(window->findObject(CString(".message")));
            ASSERT_NE(view, nullptr);
            EXPECT_LT(view->getAttrDouble("ratio-y"), 0.9);
            EXPECT_GT(view->getAttrDouble("ratio-y"), 0.1);
            shoot(window, (std::string("tall-") + (tag + 7) + "-x" + std::to_string(int(scale)) + ".png").c_str());
            pressButton(window->findObject(CString(".buttons.close")));
        }
        closeEditor();
        instance.reset();
    }
}

} // namespace

// Without a file chooser program, each of the manager's file buttons says so in a message over the manager, which
// OK closes and which goes with the manager.
TEST_F(EditorPresetManager, TheNoChooserMessageIsTheManagersAndGoesWithIt)
{
    NoChooserOnPath noChooser;
    openPainted();
    ulm::CPresetManager* pm = openManager();
    ASSERT_NE(pm, nullptr);
    for (const char* event : {"bank-load", "bank-save", "preset-load", "preset-save"})
    {
        SCOPED_TRACE(event);
        CError* e = pm->runEvent(CString(event));
        ASSERT_EQ(e, nullptr) << errorText(e);
        settle();
        settle();
        CObject* window = windowOf(pm, "ui:win-error-message");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(windowOf(find("ui.main-window"), "ui:win-error-message"), nullptr);
        pressButton(window->findObject(CString(".buttons.close")));
        EXPECT_EQ(windowOf(pm, "ui:win-error-message"), nullptr);
    }
    CError* e = pm->runEvent(CString("preset-load"));
    ASSERT_EQ(e, nullptr) << errorText(e);
    settle();
    settle();
    ASSERT_NE(windowOf(pm, "ui:win-error-message"), nullptr);
    e = pm->runEvent(CString("close-window"));
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
    settle();
    EXPECT_EQ(windowOf(find(kPresets), "ui:win-preset-manager"), nullptr);
    for (ulm::platform::HeadlessWindow* left : windows->windows())
        EXPECT_FALSE(left->isVisible() && left->spec().title == "No file chooser") << "the message stayed";
}

// The name editor of a new preset is open when another instance's save moves the presets: it closes rather than
// give the typed name to the preset that now sits on its row.
TEST_F(EditorPresetManager, ANameEditorClosesWhenAnotherWriterMovesItsPreset)
{
    openPainted();
    LogLines log;
    ulm::CPresetManager* pm = openManager();
    ASSERT_NE(pm, nullptr) << errorLines(log.lines);
    pressButton(pm->findObject(CString(".c.banks.buttons.add")));
    for (int i = 0; i < 2; ++i)
    {
        pressButton(pm->findObject(CString(".c.presets.buttons.add")));
        settle();
    }
    // The window lays out and opens the editor as it paints.
    auto paint = [&] {
        auto* r = dynamic_cast<ulm::CWindowRenderer*>(pm->findChild(CString("window-renderer")));
        auto* w = r ? dynamic_cast<ulm::platform::HeadlessWindow*>(r->contentView) : nullptr;
        ASSERT_NE(w, nullptr);
        w->invalidate(ulm::platform::PixelRect{0, 0, w->pixelWidth(), w->pixelHeight()});
        loop->pump();
    };
    paint();
    ulm::CTextView* presets = pm->getPresetList();
    ASSERT_EQ(presets->getEditedParagraph(), 1);

    ulm::CPresetBankList theirs;
    theirs.addNew(*pm->getUserBanks()[0])->presets().insertNew(0)->setName(CString("Brc3:Theirs"));
    CError* e = ulm::CPresetStore::save(ulm::CAppData::getLocal(), CString("shared-banks"), theirs, nullptr);
    ASSERT_EQ(e, nullptr) << errorText(e);
    settle();
    paint();
    EXPECT_EQ(values(presets).at(0), "Theirs");
    EXPECT_EQ(presets->getEditedParagraph(), -1);
    EXPECT_EQ(presets->getTextWrapper()->getSelectedParagraph(), 2);

    // The same for the bank's name editor when a bank is inserted before it.
    ulm::CTextView* banks = pm->getBankList();
    ASSERT_EQ(banks->checkEditBoxRename(-1, false), nullptr);
    paint();
    ASSERT_EQ(banks->getEditedParagraph(), 2);
    theirs.insertNew(0)->setName(CString("First"));
    e = ulm::CPresetStore::save(ulm::CAppData::getLocal(), CString("shared-banks"), theirs, nullptr);
    ASSERT_EQ(e, nullptr) << errorText(e);
    settle();
    paint();
    EXPECT_EQ(values(banks), (Lines{"Session Bank", "Factory ROM", "First", "Bank"}));
    EXPECT_EQ(banks->getEditedParagraph(), -1);
    EXPECT_EQ(banks->getTextWrapper()->getSelectedParagraph(), 3);
    EXPECT_EQ(errorLines(log.lines), "");
}

// "Delete preset?" is open when another instance's save removes that preset: the question is withdrawn, saying so,
// and the preset now selected in its place stays.
TEST_F(EditorPresetManager, AQuestionAboutAPresetAnotherWriterRemovedIsWithdrawn)
{
    openPainted();
    LogLines log;
    ulm::CPresetManager* pm = openManager();
    ASSERT_NE(pm, nullptr) << errorLines(log.lines);
    pressButton(pm->findObject(CString(".c.banks.buttons.add")));
    pressButton(pm->findObject(CString(".c.presets.buttons.add")));
    settle();
    pm->getPresetList()->closeEditBox();
    ASSERT_EQ(pm->getUserBanks()[0]->getPresetCount(), 1);
    CObject* button = pm->findObject(CString(".c.presets.buttons.delete"));
    pressButton(button);
    CObject* question = windowOf(button, "ui:win-confirmation");
    ASSERT_NE(question, nullptr);

    ulm::CPresetBankList theirs;
    ulm::CAudioPresetBank* bank = theirs.addNew();
    bank->setName(pm->getUserBanks()[0]->getName());
    bank->addPreset()->setName(CString("Brc3:Theirs"));
    CError* e = ulm::CPresetStore::save(ulm::CAppData::getLocal(), CString("shared-banks"), theirs, nullptr);
    ASSERT_EQ(e, nullptr) << errorText(e);
    settle();
    EXPECT_EQ(values(pm->getPresetList()), (Lines{"Theirs"}));
    question = windowOf(button, "ui:win-confirmation");
    EXPECT_EQ(question, nullptr);
    if (question) pressButton(question->findObject(CString(".buttons.confirm")));
    settle();
    EXPECT_EQ(values(pm->getPresetList()), (Lines{"Theirs"}));
    // The user is told why the question went.
    CObject* told = windowOf(pm, "ui:win-message");
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(attr(told, "title-message"), "The bank or preset asked about was removed.");
    pressButton(told->findObject(CString(".buttons.close")));
    EXPECT_EQ(errorLines(log.lines), "");
}

// The same step asked about in each preset window while the selection moves: a click on another bank of the window
// that asked selects nothing while the question is open, and the confirmed step acts on the bank and preset the
// question was about even when the selection moved by other means. The stores hold bank A (Zest, Crush) and bank B
// (Yarn, Keep Me); the question is asked about A's Crush and answered with B's Keep Me selected.
TEST_F(EditorPresetManager, AConfirmedStepActsOnWhatItsQuestionAskedAbout)
{
    const std::string column = "ui.main-window.body.controls.row2.presets";
    const struct
    {
        const char* name;
        bool global;
        const char* store;
        // Each opens on a right click.
        std::string opener;
        const char* tag;
        bool setsDefault;
    } windows[] = {
        {"preset manager", false, "shared-banks", kPresets, "ui:win-preset-manager", true},
        {"mode presets", false, "comp-presets-user", column + ".comp", "ui:presets", false},
        {"colour presets", true, "uicolor-presets-user", column + ".color-row.colors", "ui:presets", false},
        {"routing presets", true, "routing-presets", column + ".routing", "ui:win-preset-manager-routing", false},
    };
    const struct
    {
        const char* button;
        const char* after;
    } steps[] = {
        {".c.presets.buttons.delete", "A[Zest] B[Yarn,Keep Me]"},
        {".c.presets.buttons.replace", "A[Zest,Crush*] B[Yarn,Keep Me]"},
        {".c.presets.buttons.set-default", "A[Zest,Crush] B[Yarn,Keep Me] default Crush"},
        {".c.presets.frame.title-bar.sort-button", "A[Crush,Zest] B[Yarn,Keep Me]"},
        {".c.banks.buttons.delete", "B[Yarn,Keep Me]"},
    };
    // What the stores and the default preset held before: they go back at the end.
    std::map<std::pair<bool, std::string>, ulm::CByteBuffer> kept;
    const auto keep = [&](bool global, const char* item) {
        if (!kept.count({global, item}))
            ulm::CPresetStore::scope(global)->readItem(CString(item), kept[{global, item}],
                                                       ulm::kPresetStoreContainerId, true);
    };
    ulm::CByteBuffer defaultBefore;
    ulm::CAppData::getLocal()->readItem(CString(ulm::CPresetManager::kDefaultPresetItem), defaultBefore,
                                        ulm::kPresetContainerId, true);
    const auto writeDefault = [](const ulm::CByteBuffer& bytes) {
        CError* e = ulm::CAppData::getLocal()->writeItem(CString(ulm::CPresetManager::kDefaultPresetItem), bytes,
                                                         nullptr, ulm::kPresetContainerId);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    };
    // The banks of a store as "name[preset,...]" with display names, '*' after a preset that holds data; then the
    // default preset's display name when there is one.
    const auto stored = [](bool global, const char* item) {
        ulm::CPresetBankList list;
        CError* e = ulm::CPresetStore::load(ulm::CPresetStore::scope(global), CString(item), list, true);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        std::string out;
        for (const ulm::CAudioPresetBank* bank : list)
        {
            out += (out.empty() ? "" : " ") + ulm_test::text8(bank->getName()) + "[";
            for (int32_t p = 0; p < bank->getPresetCount(); ++p)
                out += (p ? "," : "") + ulm_test::text8(ulm::presetDisplayName(bank->getPreset(p)->getName())) +
                       (bank->getPreset(p)->getEntryCount() > 0 ? "*" : "");
            out += "]";
        }
        ulm::CByteBuffer bytes;
        ulm::CAppData::getLocal()->readItem(CString(ulm::CPresetManager::kDefaultPresetItem), bytes,
                                            ulm::kPresetContainerId, true);
        ulm::CMemoryReader in(bytes);
        ulm::CAudioPreset preset;
        e = bytes.isEmpty() ? nullptr : preset.read(in);
        CError::release(e);
        if (!bytes.isEmpty()) out += " default " + ulm_test::text8(ulm::presetDisplayName(preset.getName()));
        return out;
    };
    // A click on a row of a list, as the list's window hands it over.
    const auto clickRow = [&](ulm::CView* window, ulm::CTextView* list, int32_t row) {
        ulm::platform::HeadlessWindow* w = contentOf(window);
        ASSERT_NE(w, nullptr);
        w->invalidate(ulm::platform::PixelRect{0, 0, w->pixelWidth(), w->pixelHeight()});
        loop->pump();
        ulm::CTextWrapper* engine = list->getTextWrapper();
        engine->update();
        const ulm::TextParagraph& p = engine->getParagraph(row);
        const double* content = list->lastTotalRect();
        const double* clip = list->lastClipRect();
        const ulm::platform::PointPos at{clip[0] + clip[2] / 2, content[1] + p.top + p.height / 2};
        using T = ulm::platform::WindowEvent::Type;
        sendTo(w, T::Motion, at);
        sendTo(w, T::Press, at, ulm::platform::kButtonLeft);
        sendTo(w, T::Release, at);
        settle();
    };
    const auto select = [](ulm::CPresetManager* pm, int32_t bank, int32_t preset) {
        pm->getBankList()->getTextWrapper()->selectParagraph(bank);
        CError* e = pm->runEvent(CString("preset-update"));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
        pm->getPresetList()->getTextWrapper()->selectParagraph(preset);
        e = pm->runEvent(CString("preset-update"));
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    };

    openPainted();
    LogLines log;
    for (const auto& window : windows)
        for (const auto& step : steps)
        {
            if (!window.setsDefault && std::string(step.button).find("set-default") != std::string::npos) continue;
            SCOPED_TRACE(std::string(window.name) + " " + step.button);
            keep(window.global, window.store);
            writeDefault(ulm::CByteBuffer());
            ulm::CPresetBankList banks;
            for (const auto& [name, presets] : {std::pair{"A", Lines{"Zest", "Crush"}}, {"B", Lines{"Yarn", "Keep Me"}}})
            {
                ulm::CAudioPresetBank* bank = banks.addNew();
                bank->setName(CString(name));
                for (const std::string& preset : presets)
                    bank->addPreset()->setName(CString(("X:" + preset).c_str()));
            }
            CError* e = ulm::CPresetStore::save(ulm::CPresetStore::scope(window.global), CString(window.store), banks,
                                                nullptr);
            ASSERT_EQ(e, nullptr) << errorText(e);
            settle();

            CObject* opener = find(window.opener);
            pressButton(opener, true);
            auto* pm = dynamic_cast<ulm::CPresetManager*>(windowOf(opener, window.tag));
            ASSERT_NE(pm, nullptr) << errorLines(log.lines);
            select(pm, 2, 1);
            CObject* button = pm->findObject(CString(step.button));
            pressButton(button);
            CObject* question = windowOf(button, "ui:win-confirmation");
            ASSERT_NE(question, nullptr) << errorLines(log.lines);

            // The window that asked waits for the answer.
            clickRow(pm, pm->getBankList(), 3);
            EXPECT_EQ(pm->getBankList()->getTextWrapper()->getSelectedParagraph(), 2);
            // Moved all the same, the answer still goes to what was asked about.
            select(pm, 3, 1);
            pressButton(question->findObject(CString(".buttons.confirm")));
            settle();
            EXPECT_EQ(windowOf(button, "ui:win-confirmation"), nullptr);
            EXPECT_EQ(stored(window.global, window.store), step.after);

            e = pm->runEvent(CString("close-window"));
            EXPECT_EQ(e, nullptr) << errorText(e);
            CError::release(e);
            settle();
        }
    for (const auto& [item, bytes] : kept)
    {
        CError* e = ulm::CPresetStore::scope(item.first)
                        ->writeItem(CString(item.second.c_str()), bytes, nullptr, ulm::kPresetStoreContainerId);
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
    writeDefault(defaultBefore);
    EXPECT_EQ(errorLines(log.lines), "");
}

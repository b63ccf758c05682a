// Pop-up windows and activation through the window renderer: the pop-up record, closing on request, on a
// moved reference window, after a lost activation and on Escape, closing the application and minimising windows,
// and the editor's own windows going and coming back with its main window.
#include <gtest/gtest.h>

#include "UI/CWindowContent.h"
#include "window_input_fixture.h"

using namespace ulm;
using namespace inputtest;
using Lines = std::vector<std::string>;

namespace {

class WindowPopups : public InputFixture
{
public:
    CWindowRenderer* popup() const { return win("ui.main-window.btn.p.window-renderer"); }
    CWindowRenderer* helper() const { return win("ui.main-window.btn.h.window-renderer"); }
    void moveMain(double x, double y)
    {
        platform::HeadlessWindow* w = platformOf(win());
        platform::PointRect frame = w->frame();
        frame.x = x;
        frame.y = y;
        w->setFrame(frame);
    }
    static platform::WindowEvent key(uint32_t special, char32_t codePoint = 0)
    {
        platform::WindowEvent event;
        event.type = platform::WindowEvent::Type::Key;
        event.special = special;
        event.codePoint = codePoint;
        return event;
    }
};

TEST_F(WindowPopups, PopupChangedSetsTheRecord)
{
    loadScene();
    openWindow("btn");
    CWindowSharedData* s = shared();
    ASSERT_EQ(s->getPopupWindow(), popup());

    EXPECT_EQ(run(win(), "popup-changed", {{"opener", "ui.main-window.btn2"}, {"popup", ""}}), "");
    EXPECT_EQ(s->getPopupOpener(), at("btn2"));
    EXPECT_EQ(s->getPopupWindow(), nullptr) << "an empty pop-up keeps the opener only";

    // The pop-up is named by an object whose "window" is its renderer: its window view.
    EXPECT_EQ(run(win(), "popup-changed", {{"opener", "ui.main-window.btn"}, {"popup", "ui.main-window.btn.p"}}), "");
    EXPECT_EQ(s->getPopupOpener(), at("btn"));
    EXPECT_EQ(s->getPopupWindow(), popup());

    // Nothing found: none.
    EXPECT_EQ(run(win(), "popup-changed", {{"opener", "ui.nowhere"}, {"popup", "ui.main-window.btn2"}}), "");
    EXPECT_EQ(s->getPopupOpener(), nullptr);
    EXPECT_EQ(s->getPopupWindow(), nullptr);
}

TEST_F(WindowPopups, PopupCloseClosesTheCurrentPopupOnly)
{
    loadScene();
    EXPECT_EQ(run(win(), "popup-close"), "");
    EXPECT_EQ(inputJournal, Lines{});

    openWindow("btn");
    ASSERT_EQ(set(popup(), "is-closing", "1"), "");
    EXPECT_EQ(run(win(), "popup-close"), "");
    EXPECT_EQ(inputJournal, Lines{"p close-window"});
    EXPECT_TRUE(popup()->isClosePending);
    loop->pump();
    loop->pump();
    EXPECT_EQ(popup(), nullptr) << "closed through the window closer";
    EXPECT_TRUE(shared()->popupWindowName.isEmpty());
    EXPECT_TRUE(shared()->popupOpenerName.isEmpty());
}

TEST_F(WindowPopups, MovingTheMainWindowClosesTheDropDownAtTheNextTick)
{
    // From an ordinary corner and from a corner at exactly (0, 0).
    for (const auto& [x, y] : {std::pair{570.0, 363.0}, std::pair{0.0, 0.0}})
    {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        loadScene();
        moveMain(x, y);
        openWindow("btn");
        EXPECT_EQ(run(popup(), "popup-position-timer"), ""); // first look
        EXPECT_EQ(run(popup(), "popup-position-timer"), "");
        EXPECT_EQ(inputJournal, Lines{});
        moveMain(x + 10, y);
        EXPECT_EQ(inputJournal, Lines{}) << "nothing before the tick";
        EXPECT_EQ(run(popup(), "popup-position-timer"), "");
        EXPECT_EQ(inputJournal, Lines{"p close-window"});
    }
}

TEST_F(WindowPopups, AHelperWhoseOwnerMovesClearsTheFocusThenCloses)
{
    loadScene();
    openWindow("btn", "helper", "h");
    CError* e = shared()->setFocusView(at("key"), false);
    ASSERT_EQ(e, nullptr) << uitest::errorText(e);
    EXPECT_EQ(run(helper(), "popup-position-timer"), "");
    EXPECT_EQ(run(helper(), "popup-position-timer"), "");
    EXPECT_EQ(inputJournal, Lines{});
    moveMain(600, 300);
    EXPECT_EQ(run(helper(), "popup-position-timer"), "");
    EXPECT_EQ(inputJournal, (Lines{"main-window focus-lost", "h close-window"}));
    EXPECT_EQ(focus(), nullptr);
}

TEST_F(WindowPopups, ADeactivatedPopupClosesAtTheNextTickUnlessActivatedFirst)
{
    loadScene();
    openWindow("btn");
    // Not the pop-up: nothing.
    EXPECT_EQ(run(win(), "deactivate-window"), "");
    EXPECT_FALSE(win()->getAttrBool("popup-deactivated"));
    EXPECT_FALSE(popup()->getAttrBool("popup-deactivated"));

    EXPECT_EQ(run(popup(), "deactivate-window"), "");
    EXPECT_TRUE(popup()->getAttrBool("popup-deactivated"));
    // Activating another window leaves it deactivated; activating the pop-up itself brings it back.
    EXPECT_EQ(run(win(), "activate-window"), "");
    EXPECT_TRUE(popup()->getAttrBool("popup-deactivated"));
    EXPECT_EQ(run(popup(), "activate-window"), "");
    EXPECT_FALSE(popup()->getAttrBool("popup-deactivated"));
    EXPECT_EQ(run(popup(), "deactivate-timer"), "");
    EXPECT_EQ(inputJournal, Lines{});

    EXPECT_EQ(run(popup(), "deactivate-window"), "");
    EXPECT_EQ(run(popup(), "deactivate-timer"), "");
    EXPECT_EQ(inputJournal, Lines{"p close-window"});
}

TEST_F(WindowPopups, CloseAppAndMinimiseLeaveAnEmbeddedMainWindowAlone)
{
    for (const bool embedded : {true, false})
    {
        SCOPED_TRACE(embedded);
        loadScene({embedded, 0.0});
        EXPECT_EQ(run(win(), "close-app"), "");
        EXPECT_EQ(run(win(), "minimize-window"), "");
        const std::vector<std::string>& actions = platformOf(win())->actions;
        const bool minimised = std::find(actions.begin(), actions.end(), "minimise") != actions.end();
        EXPECT_EQ(minimised, !embedded);
        EXPECT_EQ(inputJournal, embedded ? Lines{} : Lines{"main-window close-window"});
        EXPECT_EQ(win()->isEmbedded, embedded);
    }
}

TEST_F(WindowPopups, EscapeWithNoViewTypingClosesTheOpenPopupWhicheverWindowHeardIt)
{
    const platform::WindowEvent escape = key(platform::kKeyEscape), letter = key(0, U'a');
    for (const bool inPopup : {false, true})
    {
        SCOPED_TRACE(inPopup ? "heard by the pop-up" : "heard by the main window");
        loadScene({true, 0.0});
        EXPECT_FALSE(win()->getContent()->keyDown(escape)) << "no pop-up: the key is the host's";
        openWindow("btn");
        ASSERT_EQ(set(popup(), "is-closing", "1"), "");
        CWindowContent* content = inPopup ? popup()->getContent() : win()->getContent();
        EXPECT_FALSE(content->keyDown(letter));
        EXPECT_EQ(inputJournal, Lines{});
        if (inPopup)
            platformOf(popup())->inject(escape);
        else
            EXPECT_TRUE(content->keyDown(escape));
        EXPECT_EQ(inputJournal, Lines{"p close-window"});
        loop->pump();
        loop->pump();
        EXPECT_EQ(popup(), nullptr);
    }
}

// An own window has no title bar to close it by: Escape that reaches it with nothing typing closes it, unless a
// modal window blocks it. Its other keys, and Escape heard by the main window, stay the host's.
TEST_F(WindowPopups, EscapeClosesTheOwnWindowThatHeardIt)
{
    const platform::WindowEvent escape = key(platform::kKeyEscape), letter = key(0, U'a');
    loadScene({true, 0.0});
    openWindow("btn2", "own", "o");
    const char* path = "ui.main-window.btn2.o.window-renderer";
    CWindowRenderer* own = win(path);
    ASSERT_EQ(set(own, "is-closing", "1"), "");
    EXPECT_FALSE(win()->getContent()->keyDown(escape));
    EXPECT_FALSE(own->getContent()->keyDown(letter));
    ASSERT_EQ(set(own->getWindowView(), "is-blocked", "1"), "");
    EXPECT_TRUE(own->getContent()->keyDown(escape));
    EXPECT_EQ(inputJournal, Lines{});

    ASSERT_EQ(set(own->getWindowView(), "is-blocked", "0"), "");
    platformOf(own)->inject(escape);
    EXPECT_EQ(inputJournal, Lines{"o close-window"});
    loop->pump();
    loop->pump();
    EXPECT_EQ(win(path), nullptr);
}

TEST_F(WindowPopups, AnOwnWindowOfAnEmbeddedEditorIsKeptAboveTheHostsWindowAndNamedByItsTitle)
{
    for (const bool embedded : {true, false})
    {
        SCOPED_TRACE(embedded);
        loadScene({embedded, 0.0});
        openWindow("btn2", "own", "o");
        const platform::WindowSpec& spec = platformOf(win("ui.main-window.btn2.o.window-renderer"))->spec();
        EXPECT_EQ(spec.kind, platform::WindowKind::Other);
        EXPECT_EQ(spec.title, "Own settings");
        // Embedded: no owner window (a pop-up of an editor in a host's window is a window of its own), but the
        // editor's window names the host's window to stay above.
        EXPECT_EQ(spec.transientFor, embedded ? win()->contentView : nullptr);
        EXPECT_EQ(spec.owner, embedded ? nullptr : win()->contentView);
    }
}

TEST_F(WindowPopups, HidingTheEditorsWindowClosesThePopupAndHidesItsOwnWindowsUntilItShowsAgain)
{
    loadScene({true, 0.0});
    openWindow("btn2", "own", "o");
    openWindow("btn", "popup", "p");
    ASSERT_EQ(set(popup(), "is-closing", "1"), "");
    platform::HeadlessWindow* main = platformOf(win());
    platform::HeadlessWindow* own = platformOf(win("ui.main-window.btn2.o.window-renderer"));
    ASSERT_TRUE(own->isVisible());
    own->actions.clear();

    // Only covered: everything stays.
    main->setHidden(true, false);
    EXPECT_EQ(inputJournal, Lines{});
    EXPECT_TRUE(own->isVisible());
    main->setHidden(false);

    // Hidden by its owner: the pop-up closes, the own window goes, and one opened meanwhile waits.
    main->setHidden(true, true);
    EXPECT_EQ(inputJournal, Lines{"p close-window"});
    EXPECT_FALSE(own->isVisible());
    openWindow("panel", "own", "o2");
    platform::HeadlessWindow* later = platformOf(win("ui.main-window.panel.o2.window-renderer"));
    EXPECT_FALSE(later->isVisible());
    loop->pump();
    loop->pump();
    EXPECT_EQ(popup(), nullptr);

    // Back under a covering, or shown: the own windows are back, on top.
    main->setHidden(true, false);
    EXPECT_TRUE(own->isVisible());
    EXPECT_TRUE(later->isVisible());
    EXPECT_EQ(own->actions, (Lines{"hide", "show", "raise"}));
    main->setHidden(true, true);
    main->setHidden(false);
    EXPECT_TRUE(own->isVisible());
    EXPECT_EQ(own->actions, (Lines{"hide", "show", "raise", "hide", "show", "raise"}));
}

// A pop-up belongs to the moment it opened in: one opened while the host hid the editor's window, and one whose
// close waits when the host hides it, never show again when the host shows its window (a pop-up that shows holds
// the pointer and the keyboard of the whole display).
TEST_F(WindowPopups, APopupNeverComesBackWithTheEditorsWindow)
{
    for (const bool openedWhileHidden : {true, false})
    {
        SCOPED_TRACE(openedWhileHidden ? "opened while hidden" : "its close waits");
        loadScene({true, 0.0});
        platform::HeadlessWindow* main = platformOf(win());
        if (!openedWhileHidden)
            openWindow("btn", "popup", "p"); // its renderer journals the close and stays
        main->setHidden(true, true);
        if (openedWhileHidden)
            openWindow("btn", "popup", "p");
        ASSERT_NE(popup(), nullptr);
        platform::HeadlessWindow* p = platformOf(popup());
        EXPECT_FALSE(p->isVisible());
        inputJournal.clear();
        main->setHidden(false);
        EXPECT_FALSE(p->isVisible());
        EXPECT_EQ(inputJournal, openedWhileHidden ? Lines{"p close-window"} : Lines{});
    }
}

} // namespace

// Pop-up windows and activation through the window renderer: the pop-up record, closing on request, on a
// moved reference window and after a lost activation, closing the application and minimising windows.
#include <gtest/gtest.h>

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

} // namespace

// Windows after realisation: their scales, the measured position, size and position changes of the frame, the
// screen constraint, and the memory of window positions in application data.
#include <gtest/gtest.h>

#include "window_renderer_support.h"

using namespace ulm;
using uitest::Node;

namespace {

// Loads small window trees into a headless window system, changes them through attributes,
// messages or the platform window, and checks where the windows end up. A test first writes the
// stored items, screens or host scale it depends on, then loads the tree, and then compares
// platform frames in points, pixel widths, renderer attributes and stored items. Stored items
// outlive a reload, which lets one test save a position under one tree and restore it under the
// next. The helpers here add a second top-level window beside the main one, for the cases where no
// parent may take part.
class WindowPlacement : public uitest::WindowRendererFixture
{
public:
    // A window of its own beside the main window, without a parent window.
    static Node dialog(Node::Attrs attrs)
    {
        // With this id and no parent, the position is kept in the item "winpos-settings", the one
        // the tests write before loading.
        attrs.emplace_back("window-position-id", "settings");
        return windowView("dialog", std::move(attrs), {}, renderer());
    }
    // Looked up by path on each call, because every loadWindows builds a new tree and a renderer
    // kept from the one before would be stale.
    CWindowRenderer* dialogRenderer() const { return win("ui.dialog.window-renderer"); }
    platform::PointRect dialogFrame() const { return frameOf(platformOf(dialogRenderer())); }
};

// Each case writes the stored text, loads the windows and reads the frame. Only two whole decimal
// numbers with exactly one space between them count as a position; with other text the window
// stays at its initial (10, 30). A restored frame is then pushed inside the work area: at 1300
// with width 300 the right edge would be 1600, so x becomes 1440 - 300 = 1140, and y becomes 900 -
// 200 = 700.
TEST_F(WindowPlacement, AStoredPositionWithoutParentIsRestoredStrictlyAndOnScreen)
{
    struct Case
    {
        const char* stored;
        const char* width;
        double x, y;
    };
    // Work area (0, 25, 1440, 875); initial placement (10, 30).
    const Case cases[] = {
        {"100 200", "300", 100, 200},
        {"100 200", "1500", 0, 200}, // wider than the screen: the left edge wins
        {"1300 800", "300", 1140, 700},
        {"-5000 -5000", "300", 10, 30}, // on no screen
        {"100", "300", 10, 30},
        {"1 2 3", "300", 10, 30},
        {"1 x", "300", 10, 30},
        {"100  200", "300", 10, 30},
        {"0x64 200", "300", 10, 30},
        {"100.5 200", "300", 10, 30},
        {"99999999999 200", "300", 10, 30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        // Has to come before the load, since the position is restored while the windows are
        // realised.
        writeItem("winpos-settings", c.stored);
        ASSERT_NE(loadWindows(tree({mainWindow(), dialog({{"width", c.width},
                                                           {"window-x", "10"},
                                                           {"window-y", "30"},
                                                           {"is-window-position-stored", "1"},
                                                           {"is-window-position-storing-enabled", "1"}})})),
                  nullptr)
            << lastError;
        EXPECT_EQ(dialogFrame().x, c.x);
        EXPECT_EQ(dialogFrame().y, c.y);
    }

    // Restoring asks for storing to be enabled; a window that is not stored is left alone.
    writeItem("winpos-settings", "100 200");
    // Each list sets just one of the two flags, so x must stay at 10 and not become the stored
    // 100.
    for (const Node::Attrs& attrs : {Node::Attrs{{"is-window-position-stored", "1"}},
                                     Node::Attrs{{"is-window-position-storing-enabled", "1"}}})
    {
        Node::Attrs all = attrs;
        all.emplace_back("window-x", "10");
        all.emplace_back("window-y", "30");
        ASSERT_NE(loadWindows(tree({mainWindow(), dialog(all)})), nullptr) << lastError;
        EXPECT_EQ(dialogFrame().x, 10);
    }
}

// The stored offset is in unzoomed units, so it holds when the parent later opens at another zoom
// or place. With a parent the item is "winpos-plugin-settings", the parent's id before the child's
// own.
TEST_F(WindowPlacement, AChildStoresItsOffsetWithoutTheParentsZoomAndIsRestoredUnderTheParent)
{
    const Node::Attrs childAttrs{{"window-position-id", "settings"},
                                 {"is-window-position-stored", "1"},
                                 {"is-window-position-storing-enabled", "1"},
                                 {"width", "100"},
                                 {"height", "50"}};
    // Parent at zoom 1.5, moved to (300, 200); the child opens 40, 60 points further.
    ASSERT_NE(loadWindows(tree({mainWindow({{"width", "100"}, {"height", "60"}})}, {windowTemplate("child", childAttrs)}),
                          {false, 1.5}),
              nullptr)
        << lastError;
    // The parent is moved before the child opens, so that the child's offset is measured from
    // (300, 200).
    EXPECT_EQ(set(win(), "x", "300"), "");
    EXPECT_EQ(set(win(), "y", "200"), "");
    ASSERT_EQ(open("ui.main-window", "child", "c", {{"window-x", "340"}, {"window-y", "260"}}), "");
    CWindowRenderer* child = win("ui.main-window.c.window-renderer");
    ASSERT_NE(platformOf(child), nullptr);
    // The opening position is in screen points and is not zoomed, while the size is: 100 x 50 at
    // 1.5 gives 150 x 75.
    EXPECT_EQ(frameOf(platformOf(child)), (platform::PointRect{340, 260, 150, 75}));

    // Without a mouse move nothing is stored.
    EXPECT_EQ(run(child, "update-window-scale", {{"mode", "1"}}), "");
    EXPECT_EQ(readItem("winpos-plugin-settings"), "");
    // Set by hand in place of a real mouse move; without it the same message stores nothing, as
    // the lines above check.
    child->hasMouseMoved = true;
    EXPECT_EQ(run(child, "update-window-scale", {{"mode", "1"}}), "");
    // The offset of 40, 60 points divided by the zoom 1.5 is 26.67 and 40, and the first is
    // rounded to 27.
    EXPECT_EQ(readItem("winpos-plugin-settings"), "27 40");

    // Under a parent at zoom 1.0 at (500, 300).
    ASSERT_NE(loadWindows(tree({mainWindow({{"width", "100"}, {"height", "60"}})}, {windowTemplate("child", childAttrs)})),
              nullptr)
        << lastError;
    EXPECT_EQ(set(win(), "x", "500"), "");
    EXPECT_EQ(set(win(), "y", "300"), "");
    ASSERT_EQ(open("ui.main-window", "child", "c", {{"window-x", "10"}, {"window-y", "30"}}), "");
    // The stored offset wins over the window-x and window-y given on opening: 500 + 27 and 300 +
    // 40 at zoom 1.0.
    EXPECT_EQ(frameOf(platformOf(win("ui.main-window.c.window-renderer"))), (platform::PointRect{527, 340, 100, 50}));

    // Closing the window stores it again.
    win("ui.main-window.c.window-renderer")->hasMouseMoved = true;
    // Only x changes, so the offset to store is 550 - 500 = 50 and 340 - 300 = 40.
    EXPECT_EQ(set(win("ui.main-window.c.window-renderer"), "x", "550"), "");
    // Destroying the window is enough to store the position; no scale message is sent here.
    tree_->findObject(CString("ui.main-window.c"))->destroy();
    EXPECT_EQ(readItem("winpos-plugin-settings"), "50 40");
}

TEST_F(WindowPlacement, AWindowCentredAtItsParentFollowsItOnBoundsUpdates)
{
    ASSERT_NE(loadWindows(tree({mainWindow()}, {windowTemplate("child", {{"is-window-centered-at-parent", "1"},
                                                                         {"width", "100"},
                                                                         {"height", "50"}})})),
              nullptr)
        << lastError;
    // Centred in the work area: (1440 - 300) / 2 = 570, and 25 + (875 - 200) / 2 = 362.5, rounded
    // to 363.
    ASSERT_EQ(frameOf(platformOf(win())), (platform::PointRect{570, 363, 300, 200}));
    ASSERT_EQ(open("ui.main-window", "child", "c", {{"window-x", "10"}, {"window-y", "30"}}), "");
    CWindowRenderer* child = win("ui.main-window.c.window-renderer");
    EXPECT_EQ(run(child, "update-window-bounds"), "");
    // Centred over the parent's frame: 570 + (300 - 100) / 2 = 670 and 363 + (200 - 50) / 2 = 438,
    // whatever position was given on opening.
    EXPECT_EQ(frameOf(platformOf(child)), (platform::PointRect{670, 438, 100, 50}));
    EXPECT_EQ(child->getAttrDouble("x"), 670);
}

// A window that restores its position without an id of its own fails the whole load, while a
// missing id at its parent is only logged and the window still opens.
TEST_F(WindowPlacement, PositionIdsAreNeededToRestore)
{
    // A valid position is there to be read, so the failure below comes from the missing id alone.
    writeItem("winpos-settings", "100 200");
    ASSERT_EQ(loadWindows(tree({mainWindow(), windowView("dialog",
                                                         {{"is-window-position-stored", "1"},
                                                          {"is-window-position-storing-enabled", "1"}},
                                                         {}, renderer())})),
              nullptr);
    EXPECT_NE(lastError.find("Window position ID is empty."), std::string::npos) << lastError;

    // A parent without an id: logged, and the window stays where it opened.
    ASSERT_NE(loadWindows(tree({windowView("main-window", {{"window-alignment", "center"}}, {},
                                           renderer({{"is-main-window", "1"}}))},
                               {windowTemplate("child", {{"window-position-id", "settings"},
                                                         {"is-window-position-stored", "1"},
                                                         {"is-window-position-storing-enabled", "1"}})})),
              nullptr)
        << lastError;
    ASSERT_EQ(open("ui.main-window", "child", "c", {{"window-x", "10"}, {"window-y", "30"}}), "");
    EXPECT_EQ(loggedCount("Parent window position ID is empty. // ui.main-window.c.window-renderer"), 1);
    EXPECT_EQ(frameOf(platformOf(win("ui.main-window.c.window-renderer"))).x, 10);
}

// Sideways a window may hang out by half but not by three quarters; then it is moved until its
// edge meets the work area, as in 1440 - 400 = 1040. Above the top a single point is too much.
// Below, a height of 300 at y 800 has 200 points outside and stays, but at 850 it has 250 outside
// and moves to 900 - 300 = 600. The last case is 1000 wide on 1200, about 83 %, so it stays with
// only 100 points visible.
TEST_F(WindowPlacement, WindowsAreKeptOnTheScreenWhenTooMuchOfThemIsOutside)
{
    struct Case
    {
        double screenWidth;
        const char* x;
        const char* y;
        const char* width;
        double expectX, expectY;
    };
    const Case cases[] = {
        {1440, "1340", "100", "400", 1040, 100}, // three quarters off the right edge
        {1440, "1240", "100", "400", 1240, 100}, // half off stays
        {1440, "-300", "100", "400", 0, 100},    // three quarters off the left edge
        {1440, "100", "24", "400", 100, 25},     // one point above the top
        {1440, "100", "800", "400", 100, 800},   // two thirds of the height may hang below
        {1440, "100", "850", "400", 100, 600},
        {1200, "1100", "100", "1000", 1100, 100}, // wider than 80 % of the screen: never moved
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.x) + " " + c.y);
        // The first rectangle is the whole screen, the second its work area, which starts 25
        // points lower. The screens are set before the load because the constraint is applied as
        // the window opens.
        windowSystem->headlessDisplay().setScreens(
            {platform::ScreenInfo{{0, 0, c.screenWidth, 900}, {0, 25, c.screenWidth, 875}}});
        ASSERT_NE(loadWindows(tree({mainWindow(), dialog({{"width", c.width},
                                                          {"height", "300"},
                                                          {"window-x", c.x},
                                                          {"window-y", c.y}})})),
                  nullptr)
            << lastError;
        EXPECT_EQ(dialogFrame().x, c.expectX);
        EXPECT_EQ(dialogFrame().y, c.expectY);
    }
}

// A window moved too far out stays there after a plain bounds update. It comes back only when the
// update says the size is the user's, or when the constraint is asked for directly.
TEST_F(WindowPlacement, BoundsUpdatesConstrainOnlyWhenTheSizeComesFromTheUser)
{
    ASSERT_NE(loadWindows(tree({mainWindow(), dialog({{"width", "400"}, {"height", "300"}, {"window-x", "100"},
                                                      {"window-y", "100"}})})),
              nullptr)
        << lastError;
    CWindowRenderer* r = dialogRenderer();
    EXPECT_EQ(set(r, "x", "1340"), "");
    EXPECT_EQ(dialogFrame().x, 1340); // a move is applied at once
    EXPECT_EQ(run(r, "update-window-bounds"), "");
    EXPECT_EQ(dialogFrame().x, 1340);
    EXPECT_EQ(run(r, "update-window-bounds", {{"is-winsize", "1"}}), "");
    EXPECT_EQ(dialogFrame().x, 1040);
    // Moved out again, so that constrain-window has something to correct.
    EXPECT_EQ(set(r, "x", "1340"), "");
    EXPECT_EQ(run(r, "constrain-window"), "");
    EXPECT_EQ(dialogFrame().x, 1040);

    // The measured position reaches the attributes without moving the window.
    platformOf(r)->setFrame({200, 210, 400, 300});
    // Counted after the setFrame above, so that an equal count later shows that
    // update-window-origin set no frame itself.
    const size_t framesSet = platformOf(r)->frames.size();
    EXPECT_EQ(run(r, "update-window-origin"), "");
    EXPECT_EQ(r->getAttrDouble("actual-x"), 200);
    EXPECT_EQ(r->getAttrDouble("actual-y"), 210);
    EXPECT_EQ(r->getAttrDouble("x"), 200);
    EXPECT_EQ(platformOf(r)->frames.size(), framesSet);
    const platform::PointRect rect = r->getWindowRect();
    EXPECT_EQ(rect, (platform::PointRect{200, 210, 400, 300}));
}

TEST_F(WindowPlacement, ASizeChangeWaitsForTheRenderTickAMoveDoesNot)
{
    ASSERT_NE(loadWindows(tree({mainWindow()})), nullptr) << lastError;
    CWindowRenderer* r = win();
    platform::HeadlessWindow* w = platformOf(r);
    const platform::PointRect before = frameOf(w);
    // Set by hand so that the renderer counts as having painted before the size changes.
    r->paintCount = 1;
    auto* root = dynamic_cast<CView*>(tree_->findObject(CString("ui.main-window")));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(set(root, "width", "400"), "");
    // The layout takes the new width here, but the platform frame keeps its old size until the
    // render tick, run by hand below.
    CError* e = root->requestViewAreaUpdate();
    ASSERT_EQ(e, nullptr) << uitest::errorText(e);
    EXPECT_TRUE(r->isFrameSyncPending);
    EXPECT_EQ(frameOf(w), before);
    EXPECT_EQ(run(r, "render-timer"), "");
    EXPECT_FALSE(r->isFrameSyncPending);
    EXPECT_EQ(frameOf(w).w, 400);

    EXPECT_EQ(set(r, "x", "50"), "");
    EXPECT_EQ(frameOf(w).x, 50);
    EXPECT_FALSE(r->isFrameSyncPending);
}

// A host scale other than 0 wins over the user's setting. Without one the setting applies, held
// between 0.5 and 4.0, and text that is no number gives 1.0.
TEST_F(WindowPlacement, ZoomComesFromTheHostOrTheUsersSetting)
{
    struct Case
    {
        double hostScale;
        const char* uiScale;
        double zoom;
    };
    const Case cases[] = {
        {0.0, nullptr, 1.0}, {0.0, "1.25", 1.25}, {1.5, "1.25", 1.5},
        {0.0, "abc", 1.0},   {0.0, "9", 4.0},     {0.0, "0.1", 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uiScale ? c.uiScale : "none");
        // Written in every case, because a setting left by the case before would survive the
        // reload.
        writeItem("ui-scale", c.uiScale ? c.uiScale : "");
        ASSERT_NE(loadWindows(tree({mainWindow()}), {false, c.hostScale}), nullptr) << lastError;
        EXPECT_EQ(win()->getVisualScale(), c.zoom);
        EXPECT_EQ(win()->getBackingScale(), 1.0);
        // The user's setting is reported even when the host's scale decides the zoom: in the case
        // with 1.5 it is still 1.25.
        EXPECT_EQ(CAppData::getUiScale(), c.uiScale ? (c.zoom == 1.5 ? 1.25 : c.zoom) : 1.0);
    }
}

TEST_F(WindowPlacement, RetinaModeOnTheMainWindowScalesEveryWindow)
{
    writeItem("ui-scale", "1.25");
    ASSERT_NE(loadWindows(tree({mainWindow(), dialog({{"window-x", "100"}, {"window-y", "100"}})})), nullptr)
        << lastError;
    // Set on the main window only, yet the dialog's scales must change too.
    EXPECT_EQ(set(win(), "is-retina-mode", "1"), "");
    EXPECT_EQ(windowSystem->backingScale(), 2.0);
    for (CWindowRenderer* r : {win(), dialogRenderer()})
    {
        EXPECT_EQ(r->getBackingScale(), 2.0);
        // The user's zoom times the backing scale: 1.25 x 2.0.
        EXPECT_EQ(r->getVisualScale(), 2.5);
        EXPECT_EQ(frameOf(platformOf(r)).w, 375); // 300 units at 2.5, in points of 2 pixels
        EXPECT_EQ(platformOf(r)->pixelWidth(), 750);
    }
}

// While retina mode is on, a host factor is remembered but 2.0 is used; turning the mode off
// brings back the latest factor, 1.25, and not the 1.5 from before.
TEST_F(WindowPlacement, RetinaModeOffGivesTheHostsScaleBack)
{
    ASSERT_NE(loadWindows(tree({mainWindow({{"width", "300"}, {"height", "200"}})})), nullptr) << lastError;
    windowSystem->setHostBackingScale(1.5);
    EXPECT_EQ(set(win(), "is-retina-mode", "1"), "");
    EXPECT_EQ(win()->getBackingScale(), 2.0);
    windowSystem->setHostBackingScale(1.25); // the host changes its factor meanwhile: kept, not shown
    EXPECT_EQ(win()->getBackingScale(), 2.0);
    EXPECT_EQ(set(win(), "is-retina-mode", "0"), "");
    EXPECT_EQ(windowSystem->backingScale(), 1.25);
    EXPECT_EQ(win()->getBackingScale(), 1.25);
    // 300 units at the host's 1.25.
    EXPECT_EQ(platformOf(win())->pixelWidth(), 375);
}

TEST_F(WindowPlacement, ABackingChangeOfThePlatformWindowRescalesIt)
{
    ASSERT_NE(loadWindows(tree({mainWindow({{"width", "720"}, {"height", "420"}})})), nullptr) << lastError;
    CWindowRenderer* r = win();
    // Cleared first, so that the flag seen afterwards can only come from the backing change.
    r->isLayerSetupPending = false;
    windowSystem->setBackingScale(1.5);
    EXPECT_TRUE(r->isLayerSetupPending);
    EXPECT_EQ(r->getBackingScale(), 1.5);
    EXPECT_EQ(r->getVisualScale(), 1.5);
    // The size in points stays the same and only the pixels grow: 720 x 1.5 = 1080 and 420 x 1.5 =
    // 630.
    EXPECT_EQ(frameOf(platformOf(r)).w, 720);
    EXPECT_EQ(frameOf(platformOf(r)).h, 420);
    EXPECT_EQ(platformOf(r)->pixelWidth(), 1080);
    // The last sector must end at the window's lower right corner in pixels, which shows that the
    // sector map was rebuilt for the new scale.
    const CSector* last = r->sectorMap->sector(r->sectorMap->sectorCount() - 1);
    EXPECT_EQ(last->x + last->width, 1080);
    EXPECT_EQ(last->y + last->height, 630);
}

TEST_F(WindowPlacement, AHostScaleKnownBeforeLoadingIsTheFirstBackingScale)
{
    // Set before any window exists, so the first frame and sector map must already use it, with
    // 720 x 2 = 1440 pixels across.
    windowSystem->setHostBackingScale(2.0);
    ASSERT_NE(loadWindows(tree({mainWindow({{"width", "720"}, {"height", "420"}})})), nullptr) << lastError;
    CWindowRenderer* r = win();
    EXPECT_EQ(r->getBackingScale(), 2.0);
    EXPECT_EQ(r->getVisualScale(), 2.0);
    EXPECT_EQ(frameOf(platformOf(r)).w, 720);
    EXPECT_EQ(platformOf(r)->pixelWidth(), 1440);
    const CSector* last = r->sectorMap->sector(r->sectorMap->sectorCount() - 1);
    EXPECT_EQ(last->x + last->width, 1440);
}

TEST_F(WindowPlacement, UpdateWindowScaleKnowsTwoModes)
{
    ASSERT_NE(loadWindows(tree({mainWindow()})), nullptr) << lastError;
    EXPECT_EQ(run(win(), "update-window-scale", {{"mode", "2"}}), "");
    // The mode must be a whole number and is not cut down to one: "1.5" is refused, not taken as
    // 1, and an empty mode does not fall back to a default.
    for (const char* mode : {"3", "x", "1.5", ""})
    {
        SCOPED_TRACE(mode);
        EXPECT_EQ(run(win(), "update-window-scale", {{"mode", mode}}), "Invalid mode.");
    }
}

} // namespace

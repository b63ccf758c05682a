// The window renderer's life cycle on the headless window system: init failures, timer children, realisation of
// own and embedded windows, closing inside and outside a modal dispatch, release and detachment.
#include <gtest/gtest.h>

#include "Audio/CAudioInterfaceClient.h"
#include "Other/CParamInterfaceConnector.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUpdateTimer.h"
#include "view_rows_fixture.h"
#include "window_renderer_support.h"

using namespace ulm;
using uitest::Node;

namespace {

// "test:polled-connector": a client connector that takes every message and counts how often it is polled.
class CPolledConnector : public CParamInterfaceClientConnector
{
public:
    static CObject* create() { return new CPolledConnector; }
    bool sendToBase(const CByteBuffer&) override { return true; }
    CError* pollBase() override
    {
        // The count is the only effect. A null CError means success, so a poll never fails the
        // init that makes it.
        ++polls;
        return nullptr;
    }
    int polls = 0;
};

// The area below receives this table as a bare pointer without a length, so the row with the empty
// tag has to stay last.
const CCreatorRow kLifeRows[] = {
    {"test:interface-client", &CAudioInterfaceClient::create, &CAudioInterfaceClient::setupClass},
    {"test:polled-connector", &CPolledConnector::create, &CParamInterfaceClientConnector::setupClass},
    {"", nullptr, nullptr},
};
const CCreatorArea kLifeArea = {"ui-window-life-test", {kLifeRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// Adds only the two test tags to the renderer fixture and holds no state of its own, so each test
// loads the tree it needs.
class WindowLife : public uitest::ViewFixtureWithRows<kLifeArea, uitest::WindowRendererFixture>
{
};

TEST_F(WindowLife, OnlyTheMainWindowPollsTheInterfaceClientAtInit)
{
    // What the audio side queued before the editor opened is fetched once, by the main window.
    ASSERT_NE(loadWindows(tree({Node{"test:polled-connector", "interface-client-connector"},
                                Node{"test:interface-client", "interface-client",
                                     {{"client-connector", "ui.interface-client-connector"}}},
                                mainWindow(), windowView("dialog", {}, {}, renderer())})),
              nullptr)
        << lastError;
    // The connector is fetched by its full path and cast back to the test class, because the poll
    // count exists only there.
    auto* connector = dynamic_cast<CPolledConnector*>(tree_->findObject(CString("ui.interface-client-connector")));
    ASSERT_NE(connector, nullptr);
    auto* client = dynamic_cast<CParamInterfaceClient*>(tree_->findObject(CString("ui.interface-client")));
    ASSERT_NE(client, nullptr);
    // The client must have resolved its "client-connector" path to this object. Without the link
    // the poll count below would say nothing about the windows.
    EXPECT_EQ(client->getConnector(), connector);
    EXPECT_TRUE(win()->isMainWindow);
    // Two renderers went through init, the main window's and the dialog's. A count of 2 would mean
    // that the dialog polled too, 0 that nobody did.
    EXPECT_EQ(connector->polls, 1);
}

// Compares whole entries, so looking for "show" does not match an entry such as "cursor shown".
bool contains(const std::vector<std::string>& list, const char* item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(WindowLife, InitNeedsAViewParentWithASectorMapAndTheTreesBridge)
{
    // The renderer directly below "ui": no root view.
    EXPECT_EQ(loadWindows(tree({renderer()})), nullptr);
    // The text is searched for rather than compared, so the message may carry more around it.
    EXPECT_NE(lastError.find("Unable to find root view."), std::string::npos) << lastError;

    // Below a view that is not a window view: no sector map.
    EXPECT_EQ(loadWindows(tree({mainWindow({}, {Node{"ui:view", "plain", {}, {renderer()}}})})), nullptr);
    EXPECT_NE(lastError.find("Unable to find sector map."), std::string::npos) << lastError;

    // A tree without an event bridge.
    EXPECT_EQ(loadWindows(Node{"", "", {},
                               {Node{"core:object", "ui", {},
                                     {Node{"ui:window-shared-data", "window-shared-data"}, palette(), mainWindow()}}}}),
              nullptr);
    // This tree is written out by hand instead of through tree(). It still has the shared data and
    // the palette, so the missing bridge is what stops the init.
    EXPECT_NE(lastError.find("Unable to locate a suitable event bridge."), std::string::npos) << lastError;
}

TEST_F(WindowLife, TimerChildrenAreFoundCheckedAndTheAutoClickTimerOnlyWithATimeout)
{
    ASSERT_NE(loadWindows(tree({mainWindow()})), nullptr) << lastError;
    CWindowRenderer* r = win();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->autoClickTimer, nullptr); // "auto-click-timeout" -1: none wanted, none looked for
    // A path with a leading dot is looked up from the renderer itself, so this names its own
    // child.
    EXPECT_EQ(static_cast<CObject*>(r->renderTimer), r->findObject(CString(".render-timer")));
    EXPECT_EQ(static_cast<CObject*>(r->updateActualPosTimer), r->findObject(CString(".update-actual-pos-timer")));
    // The main window is no pop-up and loads without this timer. The last case below shows that a
    // pop-up window fails to load when the timer is missing.
    EXPECT_EQ(r->deactivateTimer, nullptr);

    // The window asks for a timeout and the second argument of renderer() is true. The next load
    // keeps the timeout but drops that argument, and init then fails on the missing timer.
    ASSERT_NE(loadWindows(tree({windowView("w", {{"auto-click-timeout", "0.5"}}, {}, renderer({}, true))})), nullptr)
        << lastError;
    EXPECT_EQ(static_cast<CObject*>(win("ui.w.window-renderer")->autoClickTimer), win("ui.w.window-renderer")->findObject(CString(".auto-click-timer")));

    EXPECT_EQ(loadWindows(tree({windowView("w", {{"auto-click-timeout", "0.5"}}, {}, renderer())})), nullptr);
    EXPECT_NE(lastError.find("Unable to find object '.auto-click-timer'"), std::string::npos) << lastError;
    EXPECT_EQ(loadWindows(tree({windowView("w", {{"is-popup-window", "1"}}, {}, renderer())})), nullptr);
    EXPECT_NE(lastError.find("Unable to find object '.deactivate-timer'"), std::string::npos) << lastError;
}

TEST_F(WindowLife, AMainWindowOfItsOwnIsRealisedCentredAtTheVisualScale)
{
    // The host is not embedded and asks for a visual scale of 1.5, so 720 x 420 becomes 1080 x
    // 630.
    ASSERT_NE(loadWindows(tree({mainWindow({{"width", "720"}, {"height", "420"}})}), {false, 1.5}), nullptr)
        << lastError;
    CWindowRenderer* r = win();
    ASSERT_TRUE(r->isRealized);
    EXPECT_FALSE(r->isEmbedded);
    // The pixel scale stays apart from the zoom. At 1.0 a point is a pixel, which is why the frame
    // and the pixel size below carry the same numbers.
    EXPECT_EQ(r->getPixelScale(), 1.0);
    EXPECT_EQ(r->getVisualScale(), 1.5);
    platform::HeadlessWindow* w = platformOf(r);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(r->nativeWindow, static_cast<void*>(r->contentView));
    EXPECT_EQ(w->kind(), platform::WindowKind::Main);
    EXPECT_TRUE(w->isVisible());
    // 1080 x 630 points at b 1.0, centred once in the work area (0, 25, 1440, 875).
    EXPECT_EQ(frameOf(w), (platform::PointRect{180, 148, 1080, 630}));
    // The frame above comes from x = (1440 - 1080) / 2 = 180 and y = 25 + (875 - 630) / 2 = 147.5,
    // which ends up as 148. One recorded frame means the window was not moved again after that.
    EXPECT_EQ(w->frames.size(), 1u);
    EXPECT_EQ(w->pixelWidth(), 1080);
    EXPECT_EQ(w->pixelHeight(), 630);
    CSectorMap* map = r->sectorMap;
    ASSERT_GT(map->sectorCount(), 0);
    const CSector* last = map->sector(map->sectorCount() - 1);
    // The last sector has to end exactly at the window's right and bottom edges, measured in
    // scaled pixels and not in the 720 x 420 of the view's attributes.
    EXPECT_EQ(last->x + last->width, 1080);
    EXPECT_EQ(last->y + last->height, 630);
    // The shared data knows the window and that it is the main one.
    ASSERT_EQ(shared()->windowList.count(), 1);
    EXPECT_EQ(ulm_test::text8(*shared()->windowList[0]), "ui.main-window.window-renderer");
    EXPECT_EQ(shared()->getMainWindow(), r);
    EXPECT_EQ(loggedCount("Open window on: "), 1);
}

TEST_F(WindowLife, AnEmbeddedMainWindowIsAChildOfTheHostsWindow)
{
    ASSERT_NE(loadWindows(tree({mainWindow()}), {true, 0.0}), nullptr) << lastError;
    CWindowRenderer* r = win();
    ASSERT_TRUE(r->isRealized);
    EXPECT_TRUE(r->isEmbedded);
    // A window of its own has its content view here. An embedded one leaves this null and keeps
    // the host's handle in hostView, the same handle that goes into the window spec as the parent.
    EXPECT_EQ(r->nativeWindow, nullptr);
    EXPECT_EQ(r->hostView, 0x4200001u);
    platform::HeadlessWindow* w = platformOf(r);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind(), platform::WindowKind::Embedded);
    EXPECT_EQ(w->spec().parentHandle, 0x4200001u);
    // No centring takes place here: the frame starts at the parent's origin with the view's
    // unscaled size.
    EXPECT_EQ(frameOf(w), (platform::PointRect{0, 0, 300, 200}));
    // Moving an embedded window moves nothing.
    EXPECT_EQ(set(r, "x", "40"), "");
    EXPECT_EQ(frameOf(w), (platform::PointRect{0, 0, 300, 200}));
}

TEST_F(WindowLife, AWindowWithoutContentOrWindowSystemIsNeverRealised)
{
    // A width of 0 is no load error. The tree comes up complete, only the platform window is left
    // out.
    ASSERT_NE(loadWindows(tree({mainWindow({{"width", "0"}})})), nullptr) << lastError;
    EXPECT_FALSE(win()->isRealized);
    EXPECT_EQ(win()->contentView, nullptr);
    EXPECT_TRUE(windowSystem->windows().empty());

    // No window system at the root: logged once, nothing made.
    ASSERT_NE(loadWindows(tree({mainWindow()}), {false, 0.0, false}), nullptr) << lastError;
    EXPECT_FALSE(win()->isRealized);
    // Running "content-ready" on the unrealised renderer returns no error and adds no second log
    // line.
    EXPECT_EQ(run(win(), "content-ready"), "");
    EXPECT_EQ(loggedCount("No window system"), 1);
}

TEST_F(WindowLife, ClosingInsideAModalDispatchHidesNowAndClosesLater)
{
    ASSERT_NE(loadWindows(tree({mainWindow(), windowView("dialog", {{"window-x", "100"}, {"window-y", "100"}}, {},
                                                          renderer())})),
              nullptr)
        << lastError;
    CWindowRenderer* r = win("ui.dialog.window-renderer");
    platform::HeadlessWindow* w = platformOf(r);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());

    // Set by hand to put the window into the state that a running modal loop creates.
    shared()->isDispatchingModalEvent = true;
    EXPECT_EQ(run(r, "perform-close-window"), "");
    EXPECT_FALSE(w->isVisible());
    // Only the visibility changes during the dispatch. The renderer stays realised and listed, so
    // code further up the stack can still use it.
    EXPECT_TRUE(r->isRealized);
    EXPECT_EQ(shared()->windowList.count(), 2);

    // The posted close comes back while the dispatch still runs: posted once more.
    loop->pump();
    // Looked up by path before r is used again: had the pump destroyed the dialog, r would point
    // to freed memory.
    ASSERT_NE(win("ui.dialog.window-renderer"), nullptr);
    EXPECT_TRUE(r->isRealized);

    shared()->isDispatchingModalEvent = false;
    // The first pump runs the close that was posted again, the second runs what this close posts
    // in turn. From here on r must not be used.
    loop->pump();
    loop->pump();
    EXPECT_EQ(win("ui.dialog.window-renderer"), nullptr);
    EXPECT_EQ(tree_->findObject(CString("ui.dialog")), nullptr);
    EXPECT_EQ(shared()->windowList.count(), 1);
    EXPECT_EQ(windowSystem->windows().size(), 1u);
}

TEST_F(WindowLife, ReleaseShowsTheCursorAndDetachingWithoutSharedDataStillReleases)
{
    ASSERT_NE(loadWindows(tree({mainWindow()})), nullptr) << lastError;
    CWindowRenderer* r = win();
    platform::HeadlessWindow* w = platformOf(r);
    // Three hides are outstanding. The release brings the count to 0 in one go instead of taking
    // one off.
    shared()->hidInfo.cursorHideCount = 3;
    shared()->hidInfo.isCursorHidden = true;
    r->releaseNativeWindow(true);
    EXPECT_EQ(shared()->hidInfo.cursorHideCount, 0);
    EXPECT_FALSE(shared()->hidInfo.isCursorHidden);
    EXPECT_FALSE(r->isRealized);
    EXPECT_EQ(r->contentView, nullptr);
    EXPECT_EQ(r->renderTimer, nullptr);
    EXPECT_NE(r->updateActualPosTimer, nullptr); // the actual position keeps being measured
    EXPECT_TRUE(w->isClosed());
    const auto shown = std::find(w->actions.begin(), w->actions.end(), "cursor shown");
    // The cursor must be shown while the window still exists. If the "cursor shown" entry were
    // missing, find would return the end and this comparison would fail as well.
    EXPECT_LT(shown, std::find(w->actions.begin(), w->actions.end(), "close"));
    r->releaseNativeWindow(true); // a second release does nothing
    EXPECT_EQ(std::count(w->actions.begin(), w->actions.end(), "close"), 1);

    ASSERT_NE(loadWindows(tree({mainWindow()})), nullptr) << lastError;
    ASSERT_EQ(windowSystem->windows().size(), 1u);
    platform::HeadlessWindow* second = windowSystem->windows().front();
    EXPECT_TRUE(contains(second->actions, "show"));
    // With the shared data gone first, the renderer has to tear down without it. The platform
    // window must be closed all the same, which is checked through the window system's list and
    // not through the pointer.
    shared()->destroy();
    tree_->findObject(CString("ui.main-window"))->destroy();
    EXPECT_TRUE(windowSystem->windows().empty()); // closed and let go with the renderer
}

} // namespace

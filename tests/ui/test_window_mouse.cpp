// Mouse routing of the window renderer: which view hears a press, release, move or wheel step with buttons
// held, capture, click-through space, open pop-ups and the drop-down rule, focus on presses, disabled views,
// event coordinates at zoom and backing scale, the mouse leaving, and moving or wrapping the cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "window_input_fixture.h"

using namespace ulm;
using namespace inputtest;
using Lines = std::vector<std::string>;

namespace {

class WindowMouse : public InputFixture
{
};

TEST_F(WindowMouse, PressesAndReleasesReachTheRightViews)
{
    struct Step
    {
        const char* what; // "down", "up", "move", "open" (the pop-up from the view)
        const char* at;
        int button;
        Node::Attrs more;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        Lines heard;
    };
    const Case cases[] = {
        {"a second button held meanwhile has no effect",
         {{"down", "inner", 76, {}}, {"down", "inner", 82, {}}, {"up", "inner", 82, {}}, {"up", "inner", 76, {}}},
         {"inner mouse-press", "inner mouse-release"}},
        {"a simulated right click is released as a right click",
         {{"down", "inner", 82, {{"is-right-click-simulated", "1"}}}, {"up", "inner", 76, {}}},
         {"inner mouse-press-r", "inner mouse-release-r"}},
        {"released over an unrelated view",
         {{"down", "inner", 76, {}}, {"up", "btn", 76, {}}},
         {"inner mouse-press", "inner mouse-cancel"}},
        {"released over an unrelated view, right button",
         {{"down", "inner", 82, {}}, {"up", "btn", 82, {}}},
         {"inner mouse-press-r", "inner mouse-cancel-r"}},
        {"released over a view inside the pressed one",
         {{"down", "panel", 76, {}}, {"up", "inner", 76, {}}},
         {"panel mouse-press", "panel mouse-cancel", "panel mouse-release"}},
        {"click-through space with a pop-up open",
         {{"open", "btn", 0, {}}, {"down", "ct", 76, {}}, {"up", "ct", 76, {}}},
         {"p close-window"}},
        {"an ordinary view outside the pop-up",
         {{"open", "btn", 0, {}}, {"down", "inner", 76, {}}, {"up", "inner", 76, {}}},
         {"p close-window", "inner mouse-press", "inner mouse-release"}},
        {"a press inside the pop-up leaves it open",
         {{"open", "btn", 0, {}}, {"down", "item", 76, {}}, {"up", "item", 76, {}}},
         {"item mouse-press", "item mouse-release"}},
        {"drop-down: released over its button",
         {{"down", "btn", 76, {}}, {"open", "btn", 0, {}}, {"up", "btn", 76, {}}},
         {"btn mouse-press"}},
        {"drop-down: dragged onto an item",
         {{"down", "btn", 76, {}}, {"open", "btn", 0, {}}, {"move", "item", 0, {{"is-button-l", "1"}}},
          {"up", "item", 76, {}}},
         {"btn mouse-press", "item mouse-move", "item mouse-release"}},
        {"drop-down rule off: the button hears its release",
         {{"down", "btn2", 76, {}}, {"open", "btn2", 0, {}}, {"up", "btn2", 76, {}}},
         {"btn2 mouse-press", "btn2 mouse-release"}},
        {"a disabled view hears nothing",
         {{"down", "dis", 76, {}}, {"up", "dis", 76, {}}},
         {}},
        {"a further button",
         {{"down", "inner", 4, {{"xbutton", "1"}}}, {"up", "inner", 4, {{"xbutton", "1"}}}},
         {"inner mouse-xbutton-press", "inner mouse-xbutton-release"}},
        {"a lost release: the same button pressed again starts afresh",
         {{"down", "inner", 76, {}}, {"down", "btn", 76, {}}, {"up", "btn", 76, {}}},
         {"inner mouse-press", "btn mouse-press", "btn mouse-release"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        loadScene();
        for (const Step& s : c.steps)
        {
            const std::string what = s.what;
            if (what == "open")
            {
                openWindow(s.at);
                continue;
            }
            Node::Attrs more = s.more;
            if (what == "move")
                EXPECT_EQ(send("mouse-move", centre(s.at), more), "");
            else if (what == "down")
                EXPECT_EQ(press(s.at, s.button, more), "");
            else
                EXPECT_EQ(release(s.at, s.button, more), "");
        }
        Lines heard;
        for (const std::string& line : inputJournal)
            if (line.find("mouse-enter") == std::string::npos && line.find("mouse-exit") == std::string::npos)
                heard.push_back(line);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(shared()->pressedButton, 63);
    }
}

TEST_F(WindowMouse, ADisabledViewRecordsThePressAndClearsTheFocus)
{
    loadScene();
    CError* e = shared()->setFocusView(at("btn"), false);
    ASSERT_EQ(e, nullptr) << uitest::errorText(e);
    ASSERT_EQ(focus(), at("btn"));
    EXPECT_EQ(press("dis"), "");
    EXPECT_EQ(ulm_test::text8(shared()->pressedViewPath), "ui.main-window.panel.dis");
    EXPECT_EQ(focus(), nullptr);
    EXPECT_EQ(inputJournal, Lines{});
}

TEST_F(WindowMouse, PressesMoveTheFocusExceptRightOnTextAndInHelpers)
{
    loadScene();
    auto focusOn = [this](const char* name) {
        CError* e = shared()->setFocusView(at(name), false);
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
    };
    focusOn("btn");
    EXPECT_EQ(press("txt", 82), "");
    EXPECT_EQ(release("txt", 82), "");
    EXPECT_EQ(focus(), at("btn")) << "a right press on a text view keeps the focus";
    EXPECT_EQ(press("btn2"), "");
    EXPECT_EQ(release("btn2"), "");
    EXPECT_EQ(focus(), at("btn2")) << "a left press on a focusable view takes it";
    EXPECT_EQ(press("inner", 82), "");
    EXPECT_EQ(release("inner", 82), "");
    EXPECT_EQ(focus(), nullptr) << "a right press on a view that is no text view and not focusable clears it";

    focusOn("btn");
    openWindow("btn", "helper", "h");
    CWindowRenderer* helper = win("ui.main-window.btn.h.window-renderer");
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(send("mouse-button", centre("key"), {{"button", "76"}, {"is-button-down", "1"}}, helper), "");
    EXPECT_EQ(send("mouse-button", centre("key"), {{"button", "76"}, {"is-button-down", "0"}}, helper), "");
    EXPECT_NE(std::find(inputJournal.begin(), inputJournal.end(), "key mouse-press"), inputJournal.end());
    EXPECT_EQ(focus(), at("btn")) << "presses in a helper window never move the focus";
}

TEST_F(WindowMouse, AnInterceptingViewKeepsMovesAndTheReleaseFarOutside)
{
    loadScene();
    auto* grab = dynamic_cast<LogView*>(at("grab"));
    ASSERT_NE(grab, nullptr);
    EXPECT_EQ(press("grab"), "");
    EXPECT_EQ(ulm_test::text8(shared()->captureViewPath), "ui.main-window.grab");
    const double* rect = grab->lastTotalRect();
    const platform::PointPos origin = win()->getActualPosition();

    EXPECT_EQ(send("mouse-move", {origin.x - 200, origin.y - 100}), "");
    EXPECT_EQ(inputJournal.back(), "grab mouse-move");
    EXPECT_LT(grab->last.getOrAdd("x").getDouble(), 0.0);
    EXPECT_LT(grab->last.getOrAdd("y").getDouble(), 0.0);
    EXPECT_EQ(grab->last.getOrAdd("button").getInt(), 76);

    // Over another view of the window: still the capturing view.
    EXPECT_EQ(send("mouse-move", centre("btn")), "");
    EXPECT_EQ(inputJournal.back(), "grab mouse-move");

    const platform::PointPos far{origin.x + 900, origin.y + 600};
    EXPECT_EQ(send("mouse-move", far), "");
    EXPECT_GT(grab->last.getOrAdd("x").getDouble(), rect[2]);
    EXPECT_GT(grab->last.getOrAdd("y").getDouble(), rect[3]);
    EXPECT_EQ(send("mouse-button", far, {{"button", "76"}, {"is-button-down", "0"}}), "");
    EXPECT_EQ(inputJournal.back(), "grab mouse-release");
    EXPECT_TRUE(shared()->captureViewPath.isEmpty());

    // Released, moves go to the view under the mouse again.
    EXPECT_EQ(send("mouse-move", centre("btn")), "");
    EXPECT_EQ(inputJournal.back(), "btn mouse-move");
    EXPECT_EQ(at("btn")->getAttrBool("is-intercepting"), false);
}

// A press whose release went where the editor never heard it (another client's window, a grab of the host's)
// ends once the pointer shows its button up: at the next move without it, or at the second frame that still finds
// it up (a release on its way is heard before that). The pressed view is cancelled as by a release elsewhere, the
// capture goes, and the next press is its own.
TEST_F(WindowMouse, APressWhoseReleaseNeverCameEndsOnceTheButtonIsSeenUp)
{
    using Type = platform::WindowEvent::Type;
    struct Case
    {
        const char* name;
        int32_t button;
        const char* how; // "move", "frames", "released between frames"
        Lines heard;
    };
    const Case cases[] = {
        {"a move without the button", 76, "move", {"grab mouse-cancel", "inner mouse-move"}},
        {"a move without the right button", 82, "move", {"grab mouse-cancel-r", "inner mouse-move"}},
        {"two frames with the button up", 76, "frames", {"grab mouse-cancel"}},
        {"the release heard between the frames", 76, "released between frames", {"grab mouse-release"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        loadScene();
        platform::HeadlessWindow* w = platformOf(win());
        const uint32_t bit = c.button == 76 ? platform::kButtonLeft : platform::kButtonRight;
        const auto inject = [&](Type type, platform::PointPos at, uint32_t held, int32_t button = 0) {
            platform::WindowEvent e;
            e.type = type;
            e.global = at;
            e.buttonsHeld = held;
            e.button = type == Type::Motion ? 0 : button ? button : c.button;
            e.clickCount = type == Type::Press ? 1 : 0;
            w->inject(e);
        };
        const platform::PointPos origin = win()->getActualPosition();
        const platform::PointPos outside{origin.x + 900, origin.y + 600};
        inject(Type::Press, centre("grab"), bit);
        inject(Type::Motion, outside, bit);
        EXPECT_EQ(run(win(), "render-timer"), "");
        EXPECT_EQ(run(win(), "render-timer"), "");
        EXPECT_EQ(shared()->pressedButton, c.button) << "held, the frames leave it";
        inputJournal.clear();
        const std::string how = c.how;
        if (how == "move")
            inject(Type::Motion, centre("inner"), 0);
        else
        {
            // The release went elsewhere: the display has the button up.
            windowSystem->headlessDisplay().setPointerState({outside, 0, 0});
            EXPECT_EQ(run(win(), "render-timer"), "");
            EXPECT_EQ(inputJournal, Lines{}) << "one frame is not enough";
            if (how != "frames")
                inject(Type::Release, outside, 0);
            EXPECT_EQ(run(win(), "render-timer"), "");
        }
        EXPECT_EQ(inputJournal, c.heard);
        EXPECT_EQ(shared()->pressedButton, 63);
        EXPECT_TRUE(shared()->captureViewPath.isEmpty());
        EXPECT_TRUE(shared()->pressedViewPath.isEmpty());
        inputJournal.clear();
        inject(Type::Press, centre("inner"), platform::kButtonLeft, 76);
        inject(Type::Release, centre("inner"), 0, 76);
        EXPECT_EQ(inputJournal, (Lines{"inner mouse-press", "inner mouse-release"}));
    }
}

TEST_F(WindowMouse, ClickThroughAndDecorativeViewsPassPressesOnButKeepHover)
{
    loadScene();
    journalHover = true;
    // A click-through button over a panel still hears the mouse coming and moving; its press goes to the panel.
    EXPECT_EQ(send("mouse-move", centre("cbtn")), "");
    EXPECT_EQ(inputJournal, (Lines{"cbtn mouse-move", "cbtn mouse-enter", "panel mouse-enter"}));
    inputJournal.clear();
    EXPECT_EQ(press("cbtn"), "");
    EXPECT_EQ(release("cbtn"), "");
    EXPECT_EQ(inputJournal, (Lines{"panel mouse-press", "panel mouse-release"}));

    // A decorative label over a button: moves and presses go to the button.
    inputJournal.clear();
    EXPECT_EQ(send("mouse-move", centre("label")), "");
    EXPECT_EQ(inputJournal, (Lines{"btn mouse-move", "cbtn mouse-exit", "panel mouse-exit", "btn mouse-enter"}));
    inputJournal.clear();
    EXPECT_EQ(press("label"), "");
    EXPECT_EQ(inputJournal, (Lines{"btn mouse-press"}));
}

TEST_F(WindowMouse, ACaptureAllowingChildsLetsThemAndTheViewUnderTheMouseHearMoves)
{
    loadScene();
    EXPECT_EQ(press("grab2"), "");
    EXPECT_EQ(ulm_test::text8(shared()->captureViewPath), "ui.main-window.grab2");
    auto moves = [] {
        Lines heard;
        for (const std::string& line : inputJournal)
            if (line.find("mouse-move") != std::string::npos)
                heard.push_back(line);
        inputJournal.clear();
        return heard;
    };
    inputJournal.clear();
    EXPECT_EQ(send("mouse-move", centre("g2child"), {{"is-button-l", "1"}}), "");
    EXPECT_EQ(moves(), Lines{"g2child mouse-move"});
    EXPECT_EQ(send("mouse-move", centre("btn"), {{"is-button-l", "1"}}), "");
    EXPECT_EQ(moves(), (Lines{"grab2 mouse-move", "btn mouse-move"}));
    // A release over a child of the capturing view: cancelled there, then taken back to the pressed view.
    EXPECT_EQ(release("g2child"), "");
    EXPECT_EQ(inputJournal, (Lines{"grab2 mouse-cancel", "grab2 mouse-release"}));
    EXPECT_TRUE(shared()->captureViewPath.isEmpty());
}

TEST_F(WindowMouse, WheelStepsOfAnySizeArriveAsOneStep)
{
    loadScene();
    for (const auto& [delta, step] : {std::pair{"120", 1}, std::pair{"-3", -1}, std::pair{"0.25", 1},
                                      std::pair{"-0.5", -1}, std::pair{"1", 1}})
    {
        SCOPED_TRACE(delta);
        inputJournal.clear();
        EXPECT_EQ(send("mouse-wheel", centre("inner"), {{"delta", delta}}), "");
        EXPECT_EQ(inputJournal.back(), "inner mouse-wheel " + std::to_string(step));
    }
    // The host's distances: one step their way; one that is no step gives nothing and says so.
    shared()->hidInfo.x = centre("inner").x;
    shared()->hidInfo.y = centre("inner").y;
    inputJournal.clear();
    EXPECT_TRUE(win()->sendMouseWheel(-1.0));
    ASSERT_FALSE(inputJournal.empty());
    EXPECT_TRUE(win()->sendMouseWheel(2.5));
    EXPECT_TRUE(win()->sendMouseWheel(-0.1));
    EXPECT_FALSE(win()->sendMouseWheel(0.0));
    EXPECT_FALSE(win()->sendMouseWheel(std::nan("")));
    EXPECT_FALSE(win()->sendMouseWheel(-INFINITY));
    EXPECT_EQ(inputJournal, (Lines{"inner mouse-wheel -1", "inner mouse-wheel 1", "inner mouse-wheel -1"}));
}

TEST_F(WindowMouse, APressAtAViewsScreenCentreArrivesAtItsCentreInViewPixels)
{
    struct Case
    {
        const char* name;
        double zoom;
        double backing;
    };
    for (const Case& c : {Case{"plain", 0.0, 1.0}, Case{"zoom 1.5", 1.5, 1.0}, Case{"backing 2", 0.0, 2.0}})
    {
        SCOPED_TRACE(c.name);
        windowSystem->setBackingScale(1.0);
        loadScene({false, c.zoom});
        // The platform's backing change, as a host's content scale arrives.
        windowSystem->setBackingScale(c.backing);
        ASSERT_EQ(win()->getBackingScale(), c.backing);
        ASSERT_EQ(win()->getVisualScale(), (c.zoom > 0.0 ? c.zoom : 1.0) * c.backing);
        auto* target = dynamic_cast<LogView*>(at("btn"));
        ASSERT_NE(target, nullptr);
        // The centre on the screen from the platform window's own pixels per point.
        platform::HeadlessWindow* w = platformOf(win());
        const platform::PointRect frame = frameOf(w);
        const double pointsPerPixel = frame.w / w->pixelWidth();
        const double* rect = target->lastTotalRect();
        const platform::PointPos screen{frame.x + (rect[0] + rect[2] / 2) * pointsPerPixel,
                                        frame.y + (rect[1] + rect[3] / 2) * pointsPerPixel};
        EXPECT_EQ(send("mouse-button", screen, {{"button", "76"}, {"is-button-down", "1"}}), "");
        ASSERT_EQ(inputJournal.back(), "btn mouse-press");
        EXPECT_NEAR(target->last.getOrAdd("x").getDouble(), rect[2] / 2, 1e-9);
        EXPECT_NEAR(target->last.getOrAdd("y").getDouble(), rect[3] / 2, 1e-9);
        EXPECT_EQ(send("mouse-button", screen, {{"button", "76"}, {"is-button-down", "0"}}), "");
        unload();
    }
}

TEST_F(WindowMouse, ModifiersAndTheDoubleClickAreCopiedAndTheScreenshotTargetShot)
{
    loadScene();
    ASSERT_EQ(set(at("inner"), "is-screenshot-on-double-click", "ui.main-window.btn"), "");
    EXPECT_EQ(press("inner", 76, {{"is-double-click", "1"}, {"is-shift", "1"}, {"is-alt", "0"}}), "");
    EXPECT_EQ(inputJournal, (Lines{"btn take-screenshot", "inner mouse-press"}));
    auto* inner = dynamic_cast<LogView*>(at("inner"));
    EXPECT_EQ(inner->last.getOrAdd("is-double-click").getInt(), 1);
    EXPECT_EQ(inner->last.getOrAdd("is-shift").getInt(), 1);
    EXPECT_EQ(inner->last.getOrAdd("is-alt").getInt(), 0);
    // Absent in the platform's event: copied empty.
    CAttribute* ctrl = inner->last.find(CString("is-ctrl"));
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(ulm_test::text8(ctrl->getString()), "");
    EXPECT_TRUE(shared()->hidInfo.isShift);
}

TEST_F(WindowMouse, TheMouseLeavingClearsTheHoverUnlessCaptured)
{
    loadScene();
    EXPECT_EQ(send("mouse-move", centre("btn")), "");
    EXPECT_TRUE(win()->isMouseInside);
    EXPECT_TRUE(win()->hasMouseMoved);
    ASSERT_FALSE(shared()->hoverChain.isEmpty());
    EXPECT_EQ(ulm_test::text8(*shared()->hoverChain[0]), "ui.main-window.btn");

    // Captured: the exit is ignored.
    EXPECT_EQ(press("grab"), "");
    EXPECT_EQ(send("mouse-move", centre("grab")), "");
    EXPECT_EQ(run(win(), "mouse-exit"), "");
    EXPECT_TRUE(win()->isMouseInside);
    // A click whose hint view is another view leaves the mouse outside until the next move.
    EXPECT_EQ(release("grab"), "");
    EXPECT_FALSE(win()->isMouseInside);

    EXPECT_EQ(send("mouse-move", centre("btn")), "");
    EXPECT_EQ(run(win(), "mouse-exit"), "");
    EXPECT_FALSE(win()->isMouseInside);
    EXPECT_TRUE(shared()->hoverChain.isEmpty());
    // A move outside every view counts as leaving.
    EXPECT_EQ(send("mouse-move", centre("btn")), "");
    EXPECT_EQ(send("mouse-move", {5, 5}), "");
    EXPECT_FALSE(win()->isMouseInside);
}

// A view shown or hidden under a still pointer moves the hover as a move would; a change away from the pointer
// and one while the pointer is outside leave it alone.
TEST_F(WindowMouse, ShowingOrHidingAViewUnderTheStillPointerMovesTheHover)
{
    loadScene();
    auto top = [&] {
        return shared()->hoverChain.isEmpty() ? std::string() : ulm_test::text8(*shared()->hoverChain[0]);
    };
    auto setHidden = [&](const char* name, bool hidden) {
        ulm::CError* error = at(name)->setAttrInt(ulm::CString("is-hidden"), hidden ? 1 : 0, true);
        EXPECT_EQ(error, nullptr);
        ulm::CError::release(error);
    };
    const ulm::platform::PointPos onBtn = centre("btn");
    EXPECT_EQ(send("mouse-move", onBtn), "");
    EXPECT_EQ(top(), "ui.main-window.btn");

    // "btn2" moves up into the place of the hidden "btn", under the pointer.
    setHidden("btn", true);
    EXPECT_EQ(top(), "ui.main-window.btn2");
    setHidden("btn", false);
    EXPECT_EQ(top(), "ui.main-window.btn");

    // Away from the pointer.
    setHidden("inner", true);
    EXPECT_EQ(top(), "ui.main-window.btn");
    setHidden("inner", false);

    // The pointer outside the window.
    EXPECT_EQ(run(win(), "mouse-exit"), "");
    setHidden("btn", true);
    setHidden("btn", false);
    EXPECT_EQ(top(), "");
}

// A listener of the layout run's report destroys the view shown under the pointer: the view going takes no
// hover, which stays with the view beneath.
TEST_F(WindowMouse, AViewDestroyedAsItIsShownUnderThePointerTakesNoHover)
{
    loadScene();
    EXPECT_EQ(send("mouse-move", centre("btn")), "");
    ulm::CView* btn = at("btn");
    auto setHidden = [&](bool hidden) {
        ulm::CError* error = btn->setAttrInt(ulm::CString("is-hidden"), hidden ? 1 : 0, true);
        EXPECT_EQ(error, nullptr);
        ulm::CError::release(error);
        ASSERT_FALSE(shared()->hoverChain.isEmpty());
        EXPECT_EQ(ulm_test::text8(*shared()->hoverChain[0]), "ui.main-window.btn2");
    };
    setHidden(true);
    // Shown again, "btn" reports its place and the listener destroys it.
    at("grab")->listenObject(btn->getFullName(), ulm::CString("view-area-update"),
                             ulm::CString("release-child-bridged"));
    EXPECT_EQ(run(btn, "request-view-area-updates"), "");
    setHidden(false);
    EXPECT_EQ(at("btn"), nullptr);
}

// A handler of a press, move, wheel step or cancelled press that destroys the view it reaches, the view the
// event was bound for, or the whole window: what it destroyed goes once the event is over, and the event asks
// nothing more of it. "inner" does the destroying; a cancel comes from a release over "btn".
TEST_F(WindowMouse, AViewDestroyedByTheEventItRunsGoesAfterTheEvent)
{
    struct Case
    {
        const char* event; // "mouse-press", "mouse-move", "mouse-wheel" or "mouse-cancel"
        const char* victim;
        const char* gone;
        Lines heard; // the window going cancels the press it holds
    };
    const Case cases[] = {
        {"mouse-press", "ui.main-window.panel.inner", "inner", {"inner mouse-press"}},
        {"mouse-press", "ui.main-window", "inner", {"inner mouse-press", "inner mouse-cancel"}},
        {"mouse-move", "ui.main-window.panel.inner", "inner", {"inner mouse-move"}},
        {"mouse-move", "ui.main-window", "inner", {"inner mouse-move"}},
        {"mouse-wheel", "ui.main-window.panel.inner", "inner", {"inner mouse-wheel 1"}},
        {"mouse-cancel", "ui.main-window.btn", "btn", {"inner mouse-press", "inner mouse-cancel"}},
        {"mouse-cancel", "ui.main-window", "btn", {"inner mouse-press", "inner mouse-cancel"}},
    };
    for (const Case& c : cases)
    {
        const std::string event = c.event;
        SCOPED_TRACE(event + " " + c.victim);
        uitest::SystemHeapOnly heapOnly;
        loadScene();
        ASSERT_EQ(set(at("inner"), "destroys", c.victim), "");
        ASSERT_EQ(set(at("inner"), "destroy-on", c.event), "");
        if (event == "mouse-cancel")
        {
            EXPECT_EQ(press("inner"), "");
        }
        const std::string error = event == "mouse-press"    ? press("inner")
                                  : event == "mouse-cancel" ? release("btn")
                                  : event == "mouse-move"   ? send("mouse-move", centre("inner"))
                                                            : send("mouse-wheel", centre("inner"), {{"delta", "120"}});
        EXPECT_EQ(error, "");
        EXPECT_EQ(inputJournal, c.heard);
        EXPECT_EQ(at(c.gone), nullptr);
    }
}

TEST_F(WindowMouse, ABlockedWindowDeliversNothing)
{
    loadScene();
    ASSERT_EQ(set(win()->getWindowView(), "is-blocked", "1"), "");
    EXPECT_EQ(press("inner"), "");
    EXPECT_EQ(release("inner"), "");
    EXPECT_EQ(send("mouse-move", centre("inner")), "");
    EXPECT_EQ(inputJournal, Lines{});
}

TEST_F(WindowMouse, WrapAroundMovesTheCursorIntoTheVisibleFrame)
{
    loadScene();
    platform::HeadlessDisplay& display = windowSystem->headlessDisplay();
    struct Case
    {
        double x, y;
        bool moves;
        double toX, toY;
    };
    // The visible frame is (0, 25, 1440, 875).
    for (const Case& c : {Case{1380, 400, true, 80, 400}, Case{50, 400, true, 1350, 400}, Case{700, 400, false, 0, 0},
                          Case{700, 880, true, 700, 145}, Case{700, 30, true, 700, 765}})
    {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        display.warps.clear();
        shared()->hidInfo.x = c.x;
        shared()->hidInfo.y = c.y;
        EXPECT_EQ(run(win(), "wrap-around-mouse-cursor"), "");
        if (!c.moves)
        {
            EXPECT_TRUE(display.warps.empty());
            continue;
        }
        ASSERT_EQ(display.warps.size(), 1u);
        EXPECT_EQ(display.warps[0], (platform::PointPos{c.toX, c.toY}));
        EXPECT_EQ(shared()->hidInfo.x, c.toX);
        EXPECT_EQ(shared()->hidInfo.lastY, c.toY);
    }
    // On no screen: nothing.
    display.warps.clear();
    shared()->hidInfo.x = -5000;
    EXPECT_EQ(run(win(), "wrap-around-mouse-cursor"), "");
    EXPECT_TRUE(display.warps.empty());
}

TEST_F(WindowMouse, AutoClickFiresOverTextViewsOncePerTimeout)
{
    loadScene({}, {{"auto-click-timeout", "0.5"}});
    ASSERT_NE(win()->autoClickTimer, nullptr);
    CWindowSharedData* s = shared();
    const platform::PointPos over = centre("txt");
    s->hidInfo.x = over.x;
    s->hidInfo.y = over.y;
    s->frameTime = 10.0;
    EXPECT_EQ(run(win(), "auto-click-timer"), ""); // arms
    EXPECT_EQ(win()->nextAutoClickTime, 10.5);
    s->frameTime = 10.4;
    EXPECT_EQ(run(win(), "auto-click-timer"), "");
    EXPECT_EQ(inputJournal, Lines{});
    s->frameTime = 10.5;
    EXPECT_EQ(run(win(), "auto-click-timer"), "");
    EXPECT_EQ(inputJournal, Lines{"txt auto-click"});
    s->frameTime = 10.6;
    EXPECT_EQ(run(win(), "reset-auto-click"), "");
    EXPECT_EQ(win()->nextAutoClickTime, 11.1);
    // Over a view that is no text view: nothing.
    s->frameTime = 12.0;
    s->hidInfo.x = centre("btn").x;
    s->hidInfo.y = centre("btn").y;
    EXPECT_EQ(run(win(), "auto-click-timer"), "");
    EXPECT_EQ(inputJournal, Lines{"txt auto-click"});
}

} // namespace

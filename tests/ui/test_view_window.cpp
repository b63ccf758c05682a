// The window side of views: accessors with and without a window, cursor moves, forwarded window events, close
// answers, the popup protocol and the error window, against recording renderer, shared data and closer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Core/CClassRecord.h"
#include "UI/CView.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "core/object_test_support.h"
#include "view_rows_fixture.h"

using namespace ulm;
using namespace uitest;

namespace {

using objtest::str;

// Builds the error the doubles return. Tests compare only the text after the leading "@ulmstr_"
// key: "@ulmstr_Test_event_Failed The window refused." is read back as "The window refused."
CError* failure(const char* message)
{
    return ULM_ERROR(nullptr, "Test/Window", emptyString(), message);
}

// "test:window-renderer-win": records the events views run on it, in order, and the cursor moves; "fail-<event>"
// makes that event fail. "update-window-origin" copies actualX, actualY into "actual-x", "actual-y".
class WindowRenderer : public RecordingRenderer
{
public:
    static CObject* create() { return new WindowRenderer; }

    CError* onCloseWindow() override { return note("close-window"); }
    CError* onMinimizeWindow() override { return note("minimize-window"); }
    CError* onPopupClose() override { return note("popup-close"); }
    CError* onUpdateWindowOrigin() override
    {
        // The refresh comes first and is not quiet, so the position attributes are current before
        // the event is noted. If it fails, the event is missing from the list.
        if (CError* e = updateActualPosition(false))
            return e;
        return note("update-window-origin");
    }
    CError* onMoveMouseCursor(CAttributeMap& arguments) override
    {
        // The coordinates are kept before note() can fail, so a refused move can still be checked
        // by its target.
        moves.emplace_back(arguments.getOrAdd("x").getDouble(), arguments.getOrAdd("y").getDouble());
        return note("move-mouse-cursor");
    }
    CError* updateActualPosition(bool quiet) override
    {
        // Counts every call, quiet or failing ones included, so tests can tell whether a query
        // asked for the position at all.
        ++refreshes;
        // Checked before the quiet exit, so a quiet refresh can fail as well.
        if (getAttrBool("fail-refresh"))
            return failure("@ulmstr_Test_updateActualPosition_Failed Position unknown.");
        // A quiet refresh leaves "actual-x" and "actual-y" as they were; the other kind copies the
        // members into them.
        if (quiet)
            return nullptr;
        if (CError* e = setAttrDouble(CString("actual-x"), actualX, false))
            return e;
        return setAttrDouble(CString("actual-y"), actualY, false);
    }

    std::vector<std::string> events;
    std::vector<std::pair<double, double>> moves;
    int refreshes = 0;

private:
    // Records the event first and only then looks for its "fail-" attribute, so a refused event
    // still shows in the list. For "close-window" the switch is "fail-close-window".
    CError* note(const char* event)
    {
        events.emplace_back(event);
        if (getAttrBool((std::string("fail-") + event).c_str()))
            return failure("@ulmstr_Test_event_Failed The window refused.");
        return nullptr;
    }
};

// "test:window-shared-data-rec": keeps every open request and cursor call; "fail-open" refuses to open.
class RecordingSharedData : public CWindowSharedData
{
public:
    // The arguments of one openWindow call, held by value so that a test can read them after the
    // call has returned. "closed" is the window path handed over with the request; it is empty
    // when no earlier popup is being replaced.
    struct SRequest
    {
        std::string parent;
        std::string tag;
        std::string name;
        CAttributeMap attrs;
        std::string closed;
        bool showErrors;
    };

    static CObject* create() { return new RecordingSharedData; }

    // Keeps the request before "fail-open" is looked at, so a refused one is recorded too. No
    // window is made here: tests have to send "popup-created" themselves to play the part of the
    // new popup.
    CError* openWindow(const CString& parentPath, const CString& templateTag, const CString& childName,
                       const CAttributeMap& attributes, const CString& windowPath, bool showErrors) override
    {
        requests.push_back({str(parentPath), str(templateTag), str(childName), attributes, str(windowPath), showErrors});
        if (getAttrBool("fail-open"))
            return failure("@ulmstr_Test_openWindow_Failed No template 'x'.");
        return nullptr;
    }
    // Receives "show", the opposite of the views' "hidden": setMouseCursorHidden(true) arrives
    // here as false.
    void showCursor(bool show) override { cursorCalls.push_back(show); }

    std::vector<SRequest> requests;
    std::vector<bool> cursorCalls;
};

// "test:window-closer-rec": keeps the answers.
class RecordingCloser : public CWindowCloser
{
public:
    static CObject* create() { return new RecordingCloser; }
    CError* onConfirmCloseWindow(CAttributeMap& arguments) override { return note("confirm", arguments); }
    CError* onDenyCloseWindow(CAttributeMap& arguments) override { return note("deny", arguments); }

    // "confirm 7 ui.root.a"
    std::vector<std::string> answers;

private:
    // Joins the kind, the queue number and the window path into one line, so a single comparison
    // checks which answer was given, to which request and for which view.
    CError* note(const char* kind, CAttributeMap& arguments)
    {
        answers.push_back(std::string(kind) + " " + std::to_string(arguments.getOrAdd("queue-id").getInt()) + " " +
                          str(arguments.getOrAdd("window").getString()));
        return nullptr;
    }
};

// "test:view-wheel": keeps the arguments of every "mouse-wheel".
class WheelView : public RecordingView
{
public:
    static CObject* create() { return new WheelView; }
    CError* onMouseWheel(CAttributeMap& arguments) override
    {
        // Stores a copy, because the caller's map may be gone by the time the test looks.
        wheels.push_back(arguments);
        return nullptr;
    }
    std::vector<CAttributeMap> wheels;
};

// Pairs each test tag with its factory and with the set-up function of its base class, so the
// doubles add no class set-up of their own. The row with the empty tag and null functions closes
// the table.
const CCreatorRow kViewWindowRows[] = {
    {"test:view-wheel", &WheelView::create, &CView::setupClass},
    {"test:window-closer-rec", &RecordingCloser::create, &CWindowCloser::setupClass},
    {"test:window-renderer-win", &WindowRenderer::create, &CWindowRenderer::setupClass},
    {"test:window-shared-data-rec", &RecordingSharedData::create, &CWindowSharedData::setupClass},
    {"", nullptr, nullptr},
};

// Serves as the template argument of the fixture below, which needs an object with static storage.
const CCreatorArea kViewWindowArea = {"ui-window-test", {kViewWindowRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// A popup window as the opener would make it: a root view below the opening view, with its renderer.
Node popupWindow(const char* name, const char* path)
{
    // The "window" attribute must name the renderer child made here: for the path
    // "ui.root.a.popup-1" that is "ui.root.a.popup-1.window-renderer". With a renderer of its own,
    // the popup's events are recorded apart from those of the main window.
    return Node{"ui:view", name,
                {{"is-root-view", "1"}, {"window", (std::string(path) + ".window-renderer").c_str()},
                 {"width", "80"}, {"height", "30"}},
                {Node{"test:window-renderer-win", "window-renderer"}}};
}

// A view command that answers event with the view's own "mouse-press", passing "source" and "value" on.
Node pressCommand(const char* event)
{
    // The command is not bridged, so the press happens inside the triggering call and can be
    // checked right after it, without pumping the loop. The two forwarded parameters end up in the
    // arguments of the press.
    return Node{"ui:view-command", "c",
                {{"on-event", event}, {"run-event", "mouse-press"}, {"run-event-target", "."}, {"state-target", "."},
                 {"toggle-attr-target", "."}, {"is-run-event-bridged", "false"},
                 {"run-event-forward-params", "source value"}}};
}

// Fixture for a main window made of recording parts. A test loads tree(), calls place() if it
// needs a realised window, then scale() if pixels and points should differ, and sends events with
// run(). What the views did is read from win(), shared() and closer(), which look the doubles up
// by path at each call.
class ViewWindow : public ViewFixtureWithRows<kViewWindowArea>
{
public:
    // The main window (root "ui.root", 300 x 200, renderer "ui.root.window-renderer") with the recording
    // shared data and its closer.
    static Node tree(std::vector<Node> views, Node::Attrs rootAttrs = {})
    {
        // The attributes that make this view a window root are added behind those of the caller.
        for (const auto& [name, value] : Node::Attrs{{"is-root-view", "1"}, {"window", "ui.root.window-renderer"},
                                                      {"width", "300"}, {"height", "200"}})
            rootAttrs.emplace_back(name, value);
        // The child's name has to match the path in the root's "window" attribute,
        // "ui.root.window-renderer"; with another name the views would find no renderer there.
        views.push_back(Node{"test:window-renderer-win", "window-renderer"});
        return Node{"", "", {},
                    {Node{"ui:ui-event-bridge", "ui", {},
                          {Node{"test:window-shared-data-rec", "window-shared-data", {},
                                {Node{"test:window-closer-rec", "window-closer"}}},
                           palette(), Node{"ui:view", "root", std::move(rootAttrs), std::move(views)}}}}};
    }

    WindowRenderer* win(const char* path = "ui.root.window-renderer") const { return view<WindowRenderer>(path); }
    RecordingSharedData* shared() const { return view<RecordingSharedData>("ui.window-shared-data"); }
    RecordingCloser* closer() const { return view<RecordingCloser>("ui.window-shared-data.window-closer"); }

    // Realises the main window at screen point (x, y).
    void place(double x, double y)
    {
        // Sets the position twice: the members are what the next refresh reports, the attributes
        // are the last known position. A test that changes only the members afterwards moves the
        // window without telling the views. Writing the attributes directly leaves the refresh
        // count alone.
        WindowRenderer* r = win();
        r->isRealized = true;
        r->actualX = x;
        r->actualY = y;
        EXPECT_EQ(set(r, "actual-x", std::to_string(x).c_str()), "");
        EXPECT_EQ(set(r, "actual-y", std::to_string(y).c_str()), "");
    }

    // Visual scale vs and pixel ratio pr for the whole window, laid out again.
    void scale(double vs, double pr)
    {
        // The record holds each factor next to its reciprocal, so neither vs nor pr may be zero.
        // The area update at the end lays the views out again; rectangles read before this call
        // are out of date.
        CViewArea* area = rootView()->getArea();
        *area->scaleRecord() = SAreaScale{pr, 1.0 / pr, vs, 1.0 / vs};
        area->setScale(vs, pr);
        CError* e = rootView()->requestViewAreaUpdate();
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }

    static std::string run(CObject* target, const char* event, CAttributeMap& arguments)
    {
        // Returns an empty string when the event gives no error, otherwise the error's text
        // without its final line break, so tests can compare whole messages.
        CError* e = target->runEvent(CString(event), arguments);
        CString first;
        CError::takeText(e, first, false);
        std::string text = str(first);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    static std::string run(CObject* target, const char* event)
    {
        CAttributeMap none;
        return run(target, event, none);
    }

    static CAttributeMap args(std::vector<std::pair<const char*, const char*>> values)
    {
        // Values go in as text and are converted by whoever reads them: "7" for "queue-id" comes
        // out of getInt() as 7.
        CAttributeMap m;
        for (const auto& [name, text] : values)
            m.getOrAdd(name).setString(CString(text));
        return m;
    }

    static std::string attr(const CAttributeMap& m, const char* name)
    {
        // The marker keeps a missing attribute apart from one that is present with an empty value.
        CAttribute* a = m.find(name);
        return a ? str(a->getString()) : "<absent>";
    }
};

TEST_F(ViewWindow, WithoutARendererEveryQueryIsNeutral)
{
    ASSERT_NE(load(window({Node{"ui:view", "a", {{"placement", "top"}, {"height", "20"}}}})), nullptr) << lastError;
    CView* a = view("ui.root.a");
    EXPECT_EQ(a->getWindowRenderer(), nullptr);
    // The input state is there even without a window; only what depends on the renderer falls back
    // to a neutral value.
    EXPECT_NE(a->getHIDInfo(), nullptr);
    EXPECT_FALSE(a->isMouseInWindow());
    EXPECT_EQ(a->getNativeWindow(), nullptr);
    EXPECT_EQ(a->getNativeWindowRef(), nullptr);
    EXPECT_EQ(a->getWindowScale(), 1.0);
    EXPECT_EQ(a->getOutermostWindowView(), nullptr);
    const CView::SWindowPoint screen = a->getWindowScreenPosition();
    EXPECT_EQ(screen.x, 0.0);
    EXPECT_EQ(screen.y, 0.0);
    CView::SWindowPoint mouse;
    // The answer is false, and the point reads (-1, -1), which cannot be mistaken for a mouse in
    // the top left corner.
    EXPECT_FALSE(a->getMousePosition(mouse, true, true));
    EXPECT_EQ(mouse.x, -1.0);
    EXPECT_EQ(mouse.y, -1.0);
    // These three calls return nothing; the check is that they come back without a renderer to
    // work on.
    a->moveMouseCursor(1, 2);
    a->moveMouseCursorInView({3, 4});
    a->listenWindowRender(CString("mouse-press"));
    // With no renderer to pass them to, the window events end without an error.
    EXPECT_EQ(run(a, "close-window"), "");
    EXPECT_EQ(run(a, "minimize-window"), "");
    CAttributeMap toggle = args({{"popup-tag", "ui:menu"}});
    EXPECT_EQ(run(a, "popup-toggle", toggle), "");
    EXPECT_EQ(a->getScrollerBarV(), nullptr);
    CAttributeMap wheel = args({{"delta", "1"}});
    EXPECT_EQ(a->forwardWheelToScroller(wheel), nullptr);
}

TEST_F(ViewWindow, RealisedWindowGivesPositionScaleAndNativeWindow)
{
    ASSERT_NE(load(tree({Node{"ui:view", "a", {{"placement", "top"}, {"height", "40"}}}})), nullptr) << lastError;
    CView* a = view("ui.root.a");
    WindowRenderer* r = win();
    EXPECT_EQ(a->getWindowRenderer(), r);
    // The reference is the address of the renderer's own slot, so it is valid while the slot is
    // still empty; getNativeWindow() below reads what the slot holds.
    EXPECT_EQ(a->getNativeWindowRef(), &r->nativeWindow);
    EXPECT_EQ(a->getOutermostWindowView(), rootView());
    // Not realised yet: no screen position, no mouse.
    EXPECT_EQ(a->getWindowScreenPosition().x, 0.0);
    CView::SWindowPoint mouse;
    EXPECT_FALSE(a->getMousePosition(mouse, false, false));
    // Neither query asked the renderer for its position, because the window is not realised.
    EXPECT_EQ(r->refreshes, 0);

    place(100, 50);
    int token = 0;
    // Any distinct address will do as a native window; it is compared and not used otherwise.
    r->nativeWindow = &token;
    EXPECT_EQ(a->getNativeWindow(), &token);
    EXPECT_EQ(a->getWindowScale(), 1.0);
    const CView::SWindowPoint screen = a->getWindowScreenPosition();
    EXPECT_EQ(screen.x, 100.0);
    EXPECT_EQ(screen.y, 50.0);
    // The one refresh comes from getWindowScreenPosition(); place() and the scale query cause
    // none.
    EXPECT_EQ(r->refreshes, 1);

    // A failed refresh is logged and the last position stands.
    ASSERT_EQ(set(r, "fail-refresh", "1"), "");
    // The refresh fails, yet the answer is still 100, the value place() wrote; the single log
    // entry shows that one query reports its failure once.
    EXPECT_EQ(a->getWindowScreenPosition().x, 100.0);
    EXPECT_EQ(loggedCount("Position unknown."), 1);
}

TEST_F(ViewWindow, FrameTimeRenderListeningAndScrollerUpdates)
{
    ASSERT_NE(load(tree({Node{"test:view-rec", "a", {{"placement", "top"}, {"height", "40"}, {"is-scrollable", "1"}}},
                         Node{"test:view-rec", "b", {{"placement", "top"}, {"height", "20"}}}})),
              nullptr)
        << lastError;
    auto* a = view<RecordingView>("ui.root.a");
    auto* b = view<RecordingView>("ui.root.b");
    shared()->frameTime = 12.5;
    EXPECT_EQ(a->getCurrentTime(), 12.5);

    // Asking twice for the same event must not register twice: one frame gives one press.
    a->listenWindowRender(CString("mouse-press"));
    a->listenWindowRender(CString("mouse-press"));
    frame(0.025);
    EXPECT_EQ(a->pressCalls, 1);
    // The frame adds its length to the shared time, 12.5 + 0.025; the comparison allows for
    // rounding in that sum.
    EXPECT_DOUBLE_EQ(a->getCurrentTime(), 12.525);

    // b hears a's "update-scroller": asked for, and after every area update of the scrollable a.
    b->listenObject(a->getFullName(), CString("update-scroller"), CString("mouse-press"));
    // A direct request reaches the listener within the call, which accounts for the 1 in the count
    // below.
    EXPECT_EQ(a->updateScroller(), nullptr);
    EXPECT_EQ(b->pressCalls, 1);
    const int reports = a->reports;
    EXPECT_EQ(set(a, "height", "60"), "");
    CError* e = a->requestViewAreaUpdate();
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_GT(a->reports, reports);
    // One layout request may report the area more than once, so the expected number is taken from
    // the difference in reports: 1 for the direct call plus one for each new report.
    EXPECT_EQ(b->pressCalls, 1 + a->reports - reports);
}

TEST_F(ViewWindow, WheelGoesToTheVerticalBarOfAScrollableView)
{
    // Both views get the same "scroller-v" child with its bar and differ only in "is-scrollable".
    // The null answer for "plain" therefore shows that the attribute decides, not the presence of
    // a bar.
    const auto list = [](const char* name, Node::Attrs attrs) {
        Node bar{"test:view-wheel", "bar"};
        return Node{"ui:view", name, std::move(attrs), {Node{"ui:view", "scroller-v", {}, {bar}}}};
    };
    ASSERT_NE(load(tree({list("list", {{"is-scrollable", "1"}}), list("plain", {})})), nullptr) << lastError;
    CView* scrolled = view("ui.root.list");
    auto* bar = view<WheelView>("ui.root.list.scroller-v.bar");
    EXPECT_EQ(scrolled->getScrollerBarV(), bar);
    EXPECT_EQ(view("ui.root.plain")->getScrollerBarV(), nullptr);
    CAttributeMap wheel = args({{"delta", "-1"}});
    CError* e = scrolled->forwardWheelToScroller(wheel);
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_EQ(bar->wheels.size(), 1u);
    // The bar gets the wheel arguments as they were sent, sign included.
    EXPECT_EQ(attr(bar->wheels[0], "delta"), "-1");
}

TEST_F(ViewWindow, MousePositionRelativeToTheViewEdges)
{
    ASSERT_NE(load(tree({Node{"ui:view", "a", {{"placement", "top"}, {"width", "300"}, {"height", "40"}}}})), nullptr)
        << lastError;
    CView* a = view("ui.root.a");
    // With the window at the screen's origin and a pixel ratio of 1, mouse coordinates equal
    // window pixels, so the cases can use plain x values.
    place(0, 0);
    const double* total = a->lastTotalRect();
    ASSERT_EQ(total[0], 0.0);
    const double width = total[2];
    ASSERT_GT(width, 0.0);
    CHIDInfo* hid = a->getHIDInfo();
    // Ten pixels below the view's top edge: y stays inside throughout, and only x decides the
    // cases.
    hid->y = total[1] + 10;

    struct Case
    {
        double x;
        // The right edge itself counts as inside, 0.01 beyond it does not. On the left a small
        // tolerance applies: -0.005 is still inside, -0.01 is out.
        bool inside;
    } cases[] = {{0.0, true}, {width, true}, {width + 0.01, false}, {-0.01, false}, {-0.005, true}};
    for (const Case& c : cases)
    {
        hid->x = c.x;
        CView::SWindowPoint p;
        EXPECT_EQ(a->getMousePosition(p, false, true), c.inside) << c.x;
        // The position is filled in even when the mouse is outside, so it can be used whatever the
        // answer is.
        EXPECT_EQ(p.x, c.x) << c.x;
        EXPECT_EQ(p.y, 10.0);
    }

    // Window pixels: screen points less the window's position, times the pixel ratio; the answer is the
    // window's mouse-inside flag.
    place(20, 30);
    scale(2, 2);
    hid->x = 25;
    hid->y = 40;
    CView::SWindowPoint p;
    // (25 - 20) * 2 = 10 and (40 - 30) * 2 = 20. The flag is not set yet, so the answer is false
    // although the point is complete.
    EXPECT_FALSE(a->getMousePosition(p, true, false));
    EXPECT_EQ(p.x, 10.0);
    EXPECT_EQ(p.y, 20.0);
    win()->isMouseInside = true;
    EXPECT_TRUE(a->getMousePosition(p, true, false));
    EXPECT_TRUE(a->isMouseInWindow());
}

TEST_F(ViewWindow, CursorMovesInScreenWindowAndViewCoordinates)
{
    ASSERT_NE(load(tree({Node{"ui:view", "a", {{"placement", "bottom"}, {"height", "40"}}}})), nullptr)
        << lastError;
    CView* a = view("ui.root.a");
    place(100, 50);
    scale(2, 2);
    WindowRenderer* r = win();
    // Only the member changes, so "actual-x" still says 100 until the origin is refreshed.
    r->actualX = 300; // where the window now is; "update-window-origin" reads it
    a->moveMouseCursorInWindow({10, 20});
    // The order matters: the origin is updated before the move is worked out, otherwise the target
    // would be based on the old position.
    EXPECT_EQ(r->events, (std::vector<std::string>{"update-window-origin", "move-mouse-cursor"}));
    ASSERT_EQ(r->moves.size(), 1u);
    // Window pixels are halved and added to the fresh origin: 300 + 10 / 2 = 305 and 50 + 20 / 2 =
    // 60. The stale origin would have given 105.
    EXPECT_EQ(r->moves[0], std::make_pair(305.0, 60.0));

    const double* total = a->lastTotalRect();
    a->moveMouseCursorInView({4, 6});
    ASSERT_EQ(r->moves.size(), 2u);
    // The view's left and top edges are added in pixels before halving. The view sits at the
    // bottom, so its own offset has a part in the result.
    EXPECT_EQ(r->moves[1], std::make_pair(300 + (total[0] + 4) / 2, 50 + (total[1] + 6) / 2));

    // Errors of the cursor operations go to the log.
    ASSERT_EQ(set(r, "fail-move-mouse-cursor", "1"), "");
    // Screen coordinates are passed on as they are, with neither origin nor scale applied, and no
    // error reaches the caller.
    a->moveMouseCursor(7, 8);
    EXPECT_EQ(r->moves.back(), std::make_pair(7.0, 8.0));
    EXPECT_EQ(loggedCount("The window refused."), 1);

    a->setMouseCursorHidden(true);
    a->setMouseCursorHidden(false);
    EXPECT_EQ(shared()->cursorCalls, (std::vector<bool>{false, true}));
}

TEST_F(ViewWindow, WindowEventsGoToTheRenderer)
{
    ASSERT_NE(load(tree({Node{"ui:view", "a"}})), nullptr) << lastError;
    CView* a = view("ui.root.a");
    EXPECT_EQ(run(a, "close-window"), "");
    EXPECT_EQ(run(a, "minimize-window"), "");
    CAttributeMap files = args({{"files", "/tmp/x.cpf"}});
    EXPECT_EQ(run(a, "drop-files", files), "");
    EXPECT_EQ(run(a, "popup-closed"), "");
    // "drop-files" and "popup-closed" succeed but leave nothing in the renderer's list.
    EXPECT_EQ(win()->events, (std::vector<std::string>{"close-window", "minimize-window"}));
    ASSERT_EQ(set(win(), "fail-close-window", "1"), "");
    // Unlike the cursor moves, a window event hands the renderer's error back to its sender.
    EXPECT_EQ(run(a, "close-window"), "The window refused.");
}

TEST_F(ViewWindow, CloseRequestsAreAnsweredOnTheCloser)
{
    ASSERT_NE(load(tree({Node{"ui:view", "a"}})), nullptr) << lastError;
    CView* a = view("ui.root.a");
    CAttributeMap request = args({{"queue-id", "7"}, {"window-closer", "ui.window-shared-data.window-closer"}});
    EXPECT_EQ(run(a, "pre-close-window", request), "");
    // A plain view has no objection and confirms at once, giving its own path as the window.
    EXPECT_EQ(closer()->answers, (std::vector<std::string>{"confirm 7 ui.root.a"}));

    // Bridged: the answer arrives once the loop runs.
    CError* e = a->requestCloseWindow(request, false, true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(closer()->answers.size(), 1u);
    loop->pump();
    EXPECT_EQ(closer()->answers, (std::vector<std::string>{"confirm 7 ui.root.a", "deny 7 ui.root.a"}));

    // Two ways to miss the closer: a path with no object behind it, and a path to an object of
    // another class. Both errors quote the path and the view that looked.
    CAttributeMap lost = args({{"queue-id", "8"}, {"window-closer", "ui.nowhere"}});
    EXPECT_EQ(run(a, "pre-close-window", lost), "Unable to find object 'ui.nowhere' ('ui.nowhere') at ui.root.a.");
    CAttributeMap wrong = args({{"queue-id", "8"}, {"window-closer", "ui.window-shared-data"}});
    EXPECT_EQ(run(a, "pre-close-window", wrong),
              "Incompatible type of object 'ui.window-shared-data' ('ui.window-shared-data') at ui.root.a.");
}

// The popup toggles of one view against its local popup "ui.root.a.popup-1".
class ViewPopups : public ViewWindow
{
public:
    void SetUp() override
    {
        // The popup is part of the tree from the start because the recording shared data opens
        // nothing. Its name matches the one the view gives its first popup, so the reported paths
        // lead to a real renderer.
        ASSERT_NE(load(tree({Node{"ui:view",
                                  "a",
                                  {{"placement", "top"}, {"width", "100"}, {"height", "40"}},
                                  {popupWindow("popup-1", "ui.root.a.popup-1")}},
                             Node{"ui:view", "b", {{"placement", "top"}, {"height", "20"}}}})),
                  nullptr)
            << lastError;
        a = view("ui.root.a");
        popup = win("ui.root.a.popup-1.window-renderer");
        ASSERT_NE(popup, nullptr);
    }

    // Sends "popup-toggle" for "ui:menu" with extra arguments and returns the error text, empty on
    // success.
    std::string toggle(CView* v, std::vector<std::pair<const char*, const char*>> extra = {})
    {
        extra.emplace_back("popup-tag", "ui:menu");
        CAttributeMap m = args(extra);
        return run(v, "popup-toggle", m);
    }
    // Sends the report a popup makes once it exists. "window" is the path of its renderer; a local
    // popup is remembered by the view itself, another one under its tag at the outermost root.
    std::string created(CView* v, const char* window, bool local, const char* tag = "ui:menu")
    {
        CAttributeMap m = args({{"window", window}, {"is-local-popup", local ? "1" : "0"}, {"window-tag", tag}});
        return run(v, "popup-created", m);
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        // A request that replaces a window reads "popup-2 after <old window>", so name, order and
        // replacement are compared in one go.
        for (const auto& r : shared()->requests)
            out.push_back(r.name + (r.closed.empty() ? "" : " after " + r.closed));
        return out;
    }

    CView* a = nullptr;
    WindowRenderer* popup = nullptr;
};

TEST_F(ViewPopups, ToggleOpensThenClosesItsOwnPopup)
{
    EXPECT_EQ(toggle(a), "");
    ASSERT_EQ(names(), (std::vector<std::string>{"popup-1"}));
    EXPECT_EQ(shared()->requests[0].parent, "ui.root.a");
    EXPECT_EQ(shared()->requests[0].tag, "ui:menu");
    // Asking for a popup does not mark it open; that happens when "popup-created" arrives.
    EXPECT_FALSE(a->isPopupOpen);

    EXPECT_EQ(created(a, "ui.root.a.popup-1.window-renderer", true), "");
    EXPECT_TRUE(a->isPopupOpen);
    EXPECT_EQ(str(a->getPopupPath()), "ui.root.a.popup-1.window-renderer");

    EXPECT_EQ(toggle(a), "");
    EXPECT_EQ(popup->events, (std::vector<std::string>{"close-window"}));
    // The second toggle closes and asks for nothing new, and the path is forgotten so that a third
    // one would start afresh.
    EXPECT_EQ(names().size(), 1u);
    EXPECT_FALSE(a->isPopupOpen);
    EXPECT_TRUE(a->getPopupPath().isEmpty());

    // A popup that refuses to close keeps the toggle's error.
    EXPECT_EQ(created(a, "ui.root.a.popup-1.window-renderer", true), "");
    ASSERT_EQ(set(popup, "fail-close-window", "1"), "");
    EXPECT_EQ(toggle(a), "The window refused.");
}

TEST_F(ViewPopups, AlwaysCreateReplacesTheOpenPopup)
{
    ASSERT_EQ(toggle(a, {{"is-popup-toggle-always-create", "1"}}), "");
    ASSERT_EQ(created(a, "ui.root.a.popup-1.window-renderer", true), "");
    ASSERT_EQ(toggle(a, {{"is-popup-toggle-always-create", "1"}}), "");
    // One toggle does both: it closes the old popup and passes its path along with the request for
    // the new one.
    EXPECT_EQ(names(), (std::vector<std::string>{"popup-1", "popup-2 after ui.root.a.popup-1.window-renderer"}));
    EXPECT_EQ(popup->events, (std::vector<std::string>{"close-window"}));
    // The path stays until the new popup reports.
    EXPECT_TRUE(a->isPopupOpen);

    // With always-close as well, the toggle only closes.
    ASSERT_EQ(toggle(a, {{"is-popup-toggle-always-create", "1"}, {"is-popup-toggle-always-close", "1"}}), "");
    EXPECT_EQ(names().size(), 2u);
    EXPECT_FALSE(a->isPopupOpen);
}

TEST_F(ViewPopups, AStalePathReopensUnlessAlwaysClose)
{
    struct Case
    {
        const char* alwaysClose;
        // Counts the vanished popup as the first, so the requests made here are one less: 2 means
        // one new request, 1 means none.
        size_t opened;
    } cases[] = {{"0", 2}, {"1", 1}};
    for (const Case& c : cases)
    {
        shared()->requests.clear();
        // No object has this path, as if the popup had gone without a report.
        ASSERT_EQ(created(a, "ui.root.gone.window-renderer", true), "");
        EXPECT_EQ(toggle(a, {{"is-popup-toggle-always-close", c.alwaysClose}}), "");
        EXPECT_EQ(shared()->requests.size(), c.opened - 1) << c.alwaysClose;
        // False in both cases: the path is cleared, and a newly requested popup has not reported
        // yet.
        EXPECT_FALSE(a->isPopupOpen);
        EXPECT_TRUE(a->getPopupPath().isEmpty());
        EXPECT_TRUE(popup->events.empty());
    }
}

TEST_F(ViewPopups, NonLocalPopupsAreKeptByTagAtTheOutermostRoot)
{
    CView* b = view("ui.root.b");
    CView* inner = view("ui.root.a.popup-1");
    // Reported from inside the popup window: the main window's root keeps it.
    ASSERT_EQ(created(inner, "ui.root.a.popup-1.window-renderer", false, "ui:list"), "");
    // A reference to the live map, so the later lookups see entries written after this line.
    const CMap<CString, CString>& registry = rootView()->getPopupRegistry();
    ASSERT_NE(registry.findValue(CString("ui:list")), nullptr);
    EXPECT_EQ(str(*registry.findValue(CString("ui:list"))), "ui.root.a.popup-1.window-renderer");
    EXPECT_EQ(inner->getOutermostWindowView(), rootView());
    // A non-local popup does not mark the reporting or any neighbouring view as open; here it is
    // checked for "b".
    EXPECT_FALSE(b->isPopupOpen);

    // Any view's toggle of that tag closes it and stops; with always-create it opens the next one.
    CAttributeMap list = args({{"popup-tag", "ui:list"}});
    EXPECT_EQ(run(b, "popup-toggle", list), "");
    EXPECT_EQ(popup->events, (std::vector<std::string>{"close-window"}));
    EXPECT_TRUE(shared()->requests.empty());
    CAttributeMap again = args({{"popup-tag", "ui:list"}, {"is-popup-toggle-always-create", "1"}});
    EXPECT_EQ(run(b, "popup-toggle", again), "");
    // The entry outlived the first toggle: its path is still handed over as the window to replace.
    // The name counts b's own popups, so it starts at "popup-1" again.
    EXPECT_EQ(names(), (std::vector<std::string>{"popup-1 after ui.root.a.popup-1.window-renderer"}));
    // A newer popup of the tag overwrites the entry.
    ASSERT_EQ(created(b, "ui.root.b.popup-1.window-renderer", false, "ui:list"), "");
    EXPECT_EQ(str(*registry.findValue(CString("ui:list"))), "ui.root.b.popup-1.window-renderer");
}

TEST_F(ViewPopups, PopupAttributesAndPlacement)
{
    place(100, 50);
    scale(2, 2);
    const double* total = a->lastTotalRect();
    // The view is 100 wide and the scale doubles it, so the popup's width and position have to be
    // divided by 2 again.
    ASSERT_EQ(total[2], 200.0);
    ASSERT_EQ(toggle(a, {{"is-same-width", "1"}, {"width-modif", "0"}, {"shift-x", "0"}, {"shift-y", "0"},
                         {"do-showerror", "1"}, {"tag", "7"}, {"title", "Pick"}, {"is-local-popup", "1"}}),
              "");
    ASSERT_EQ(shared()->requests.size(), 1u);
    const RecordingSharedData::SRequest& r = shared()->requests[0];
    EXPECT_TRUE(r.showErrors);
    EXPECT_EQ(r.attrs.find("popup-width")->getDouble(), 100.0);
    EXPECT_EQ(r.attrs.find("window-x")->getDouble(), 100 + total[0] / 2);
    // The popup opens below the view: bottom edge in pixels, halved, plus the window's y. The x
    // above uses the left edge in the same way.
    EXPECT_EQ(r.attrs.find("window-y")->getDouble(), 50 + (total[1] + total[3]) / 2);
    EXPECT_EQ(attr(r.attrs, "opener"), "ui.root.a");
    EXPECT_EQ(attr(r.attrs, "window-tag"), "ui:menu");
    EXPECT_EQ(attr(r.attrs, "title"), "Pick");
    EXPECT_EQ(attr(r.attrs, "is-local-popup"), "1");
    // These arguments steer the toggle itself and are taken out before the rest is passed on as
    // the popup's attributes.
    for (const char* gone : {"do-showerror", "is-manual-coords", "is-same-width", "shift-x", "shift-y", "tag", "width-modif"})
        EXPECT_EQ(r.attrs.find(gone), nullptr) << gone;

    // Manual coordinates, a width change and no same width.
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> extra;
        double width; // 0: "compact"
        double x, y;
        const char* manual;
    } cases[] = {
        {{{"is-same-width", "1"}, {"width-modif", "10"}}, 110, 100 + total[0] / 2, 50 + (total[1] + total[3]) / 2,
         "<absent>"},
        {{{"is-manual-coords", "1"}, {"shift-x", "5"}, {"shift-y", "6"}}, 0, 105, 56, "1"},
        {{{"shift-x", "5"}, {"shift-y", "-6"}}, 0, 100 + total[0] / 2 + 5, 50 + (total[1] + total[3]) / 2 - 6,
         "<absent>"},
    };
    for (const Case& c : cases)
    {
        shared()->requests.clear();
        ASSERT_EQ(toggle(a, c.extra), "");
        ASSERT_EQ(shared()->requests.size(), 1u);
        const CAttributeMap& m = shared()->requests[0].attrs;
        if (c.width == 0)
            EXPECT_EQ(attr(m, "popup-width"), "compact");
        else
            EXPECT_EQ(m.find("popup-width")->getDouble(), c.width);
        EXPECT_EQ(m.find("window-x")->getDouble(), c.x);
        EXPECT_EQ(m.find("window-y")->getDouble(), c.y);
        EXPECT_EQ(attr(m, "is-manual-coords"), c.manual);
        EXPECT_FALSE(shared()->requests[0].showErrors);
    }
    // The number grows with each request, whether or not a popup ever reported back: one before
    // the loop and three inside it.
    EXPECT_EQ(shared()->requests[0].name, "popup-4");
}

TEST_F(ViewPopups, TheSpectrumEditorBelongsToTheOutermostRoot)
{
    CView* inner = view("ui.root.a.popup-1");
    CAttributeMap m = args({{"popup-tag", "ui:spectrum-editor"}});
    EXPECT_EQ(run(inner, "popup-toggle", m), "");
    CAttributeMap menu = args({{"popup-tag", "ui:menu"}});
    EXPECT_EQ(run(inner, "popup-toggle", menu), "");
    ASSERT_EQ(shared()->requests.size(), 2u);
    // The editor is placed under the main root, while an ordinary popup goes below the view that
    // asked. The opener stays the asking view in both cases, so a result can find its way back.
    EXPECT_EQ(shared()->requests[0].parent, "ui.root");
    EXPECT_EQ(shared()->requests[1].parent, "ui.root.a.popup-1");
    EXPECT_EQ(attr(shared()->requests[0].attrs, "opener"), "ui.root.a.popup-1");
}

TEST_F(ViewWindow, PopupResultsRunCommandsForwardAndClose)
{
    // A null target leaves the attribute out, so the result is not forwarded from that view.
    const auto commanded = [](const char* name, const char* target) {
        Node::Attrs attrs = {{"placement", "top"}, {"height", "10"}};
        if (target)
            attrs.emplace_back("popup-result-target", target);
        return Node{"test:view-rec", name, attrs, {pressCommand("popup-result")}};
    };
    ASSERT_NE(load(tree({commanded("a", "ui.root.b"), commanded("b", nullptr), commanded("self", "ui.root.self"),
                         commanded("ping", "ui.root.pong"), commanded("pong", "ui.root.ping")})),
              nullptr)
        << lastError;
    auto* a = view<RecordingView>("ui.root.a");
    auto* b = view<RecordingView>("ui.root.b");
    CAttributeMap result = args({{"value", "3"}});
    EXPECT_EQ(run(a, "popup-result", result), "");
    EXPECT_EQ(a->pressCalls, 1);
    EXPECT_EQ(b->pressCalls, 1);
    // The forwarded result names its sender. The caller's own map has no "source" afterwards, so
    // the addition is not made to that map.
    EXPECT_EQ(attr(b->lastPress, "source"), "ui.root.a");
    EXPECT_EQ(attr(b->lastPress, "value"), "3");
    EXPECT_EQ(result.find("source"), nullptr);
    // b closes first (inside a's forward), then a.
    EXPECT_EQ(win()->events, (std::vector<std::string>{"popup-close", "popup-close"}));

    // A result that comes back to its sender stops there, also around a longer cycle.
    for (const char* name : {"self", "ping"})
    {
        // Cleared so that each round is compared with exactly one line, which names the view where
        // the result started.
        log.lines.clear();
        CAttributeMap m = args({{"value", "1"}});
        EXPECT_EQ(run(view(("ui.root." + std::string(name)).c_str()), "popup-result", m), "");
        EXPECT_EQ(logged("Infinite loop caused by popup-result-target"),
                  (std::vector<std::string>{"Infinite loop caused by popup-result-target // ui.root." + std::string(name)}));
    }
    // One press each: the result is stopped before the command of its first view could run a
    // second time.
    EXPECT_EQ(view<RecordingView>("ui.root.ping")->pressCalls, 1);
    EXPECT_EQ(view<RecordingView>("ui.root.pong")->pressCalls, 1);
}

TEST_F(ViewWindow, ErrorWindowIsAToggleOfTheErrorPopup)
{
    ASSERT_NE(load(tree({Node{"ui:view", "a", {{"win-error-message-tag", "ui:win-error-message"}}}})), nullptr)
        << lastError;
    CView* a = view("ui.root.a");
    // No error, no window: the answer is false and nothing is requested.
    EXPECT_FALSE(a->showErrorWindow(nullptr, CString("Title"), true));
    EXPECT_TRUE(shared()->requests.empty());

    // The inserted text contains braces on purpose: the message has to be passed as a literal, or
    // "{x}" could be taken for an expression. The spaces around message and title are there to be
    // trimmed.
    CError* e = ULM_ERROR(nullptr, "Test/Window", CString("ui.root.a"),
                          "@ulmstr_Test_load_Failed  Preset '%1' is damaged.  ", CString("{x} A"));
    e = ULM_ERROR_PASS(e, "Test/Window", CString("ui.root"));
    EXPECT_TRUE(a->showErrorWindow(e, CString("  Load failed "), false));
    ASSERT_EQ(shared()->requests.size(), 1u);
    const RecordingSharedData::SRequest& r = shared()->requests[0];
    EXPECT_EQ(r.tag, "ui:win-error-message");
    EXPECT_FALSE(r.showErrors);
    EXPECT_EQ(attr(r.attrs, "title"), "Load failed");
    EXPECT_EQ(attr(r.attrs, "title-message"), "Preset '{x} A' is damaged.");
    EXPECT_TRUE(r.attrs.find("title-message")->isLiteral());
    // The last argument allows copying, while the attribute hides it, so false becomes "1" and
    // true becomes "0".
    EXPECT_EQ(attr(r.attrs, "is-copy-to-clipboard-hidden"), "1");
    EXPECT_EQ(attr(r.attrs, "is-popup-toggle-always-create"), "1");
    EXPECT_EQ(attr(r.attrs, "owner-window"), "ui.root");
    EXPECT_EQ(attr(r.attrs, "opener"), "ui.root.a");

    // No title, copying allowed.
    EXPECT_TRUE(a->showErrorWindow(ULM_ERROR(nullptr, "Test/Window", emptyString(), "Plain."), CString(), true));
    ASSERT_EQ(shared()->requests.size(), 2u);
    // An empty title is left out altogether, not passed as an empty attribute.
    EXPECT_EQ(shared()->requests[1].attrs.find("title"), nullptr);
    EXPECT_EQ(attr(shared()->requests[1].attrs, "is-copy-to-clipboard-hidden"), "0");

    // A toggle that fails: false, and the log keeps both the reason and the message.
    ASSERT_EQ(set(shared(), "fail-open", "1"), "");
    EXPECT_FALSE(a->showErrorWindow(ULM_ERROR(nullptr, "Test/Window", emptyString(), "Disk full."), CString(), true));
    EXPECT_EQ(loggedCount("No template 'x'."), 1);
    // The error itself named no object, so the log line carries the path of the view that tried to
    // show it.
    EXPECT_EQ(logged("Disk full."), (std::vector<std::string>{"Disk full. // ui.root.a"}));
}

} // namespace

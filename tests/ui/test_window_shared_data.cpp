// The window shared data: modal blocking, close queues, focus, the hover chain, hints, cursor hiding, the hit
// test over windows and pop-ups, the modal loop, the main window, the frame time and the input record.
#include <gtest/gtest.h>

#include "Core/CAttribute.h"
#include "UI/CKeyFocus.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CWindowCloser.h"
#include "window_test_support.h"

namespace uitest {
namespace {

using namespace ulm;
using Lines = std::vector<std::string>;

// Creating a platform window needs a client to report to. This one ignores the events, so the
// tests set positions, input and flags themselves.
struct NoClient : platform::WindowClient
{
    void windowEvent(platform::NativeWindow&, const platform::WindowEvent&) override {}
};

// Gives a scene's test windows real headless platform windows and filled sector maps where a test
// needs them. Most tests go without both, since blocking, hover and the records work on views and
// names alone.
class SharedData : public WindowFixture
{
public:
    CView* v(const char* path) const { return view(path); }

    // A platform window for the renderer, kept by the test.
    platform::HeadlessWindow* realise(const char* name)
    {
        platform::WindowSpec spec;
        spec.frame = {0, 0, 300, 200};
        // The fixture owns the platform window and the renderer gets a plain pointer. Later calls
        // may grow the vector without harm, because the windows themselves do not move.
        windows.push_back(windowSystem->createWindow(spec, client));
        window(name)->contentView = windows.back().get();
        // The static cast relies on the fixture's window system being the headless one.
        return static_cast<platform::HeadlessWindow*>(windows.back().get());
    }

    // The window's sector map sized to its view at the view's backing scale, views filed.
    void fileViews(const char* name)
    {
        CView* root = v(name);
        // The area has to be computed first, because the resize below reads its width and height.
        CError* e = root->requestViewAreaUpdate();
        ASSERT_EQ(e, nullptr) << errorOf(e);
        ASSERT_TRUE(root->getSectorMap()->resize(root, root->area->value(kVarWidth), root->area->value(kVarHeight),
                                                 1.0));
    }

    bool blocked(const char* name) const { return v(name)->getAttrBool("is-blocked"); }

    // Declared before the windows, so it is destroyed after them and outlives the platform windows
    // that were given a reference to it.
    NoClient client;
    std::vector<std::unique_ptr<platform::NativeWindow>> windows;
};

// ---- modal blocking and close queues

TEST_F(SharedData, ModalWindowsBlockAllButThemselvesAndWhatIsInside)
{
    // Each row gives the "is-modal-window" value of "m" and "m2" and the expected blocking of all
    // five windows. "pop" lies inside "m" and so shares its fate: free when "m" is the modal
    // window, blocked when "m2" is.
    struct Case
    {
        const char* what;
        const char* firstModal;
        const char* secondModal;
        std::vector<std::pair<const char*, bool>> blocked;
    } cases[] = {
        {"one modal with a pop-up inside",
         "1",
         "0",
         {{"ui.a", true}, {"ui.m", false}, {"ui.m.pop", false}, {"ui.b", true}, {"ui.m2", true}}},
        {"two modals: the later one wins", "1", "1",
         {{"ui.a", true}, {"ui.m", true}, {"ui.m.pop", true}, {"ui.b", true}, {"ui.m2", false}}},
        {"no modal", "0", "0", {{"ui.a", false}, {"ui.m", false}, {"ui.m.pop", false}, {"ui.b", false}, {"ui.m2", false}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_NE(loadScene({windowNode("a", {}),
                             windowNode("m", {windowNode("pop", {})}, {{"is-modal-window", c.firstModal}}),
                             windowNode("b", {}), windowNode("m2", {}, {{"is-modal-window", c.secondModal}})}),
                  nullptr)
            << lastError;
        // The windows are registered in this order, with "m2" last, which makes it the later of
        // the two modal windows in the second row.
        addWindows({"ui.a", "ui.m", "ui.m.pop", "ui.b", "ui.m2"});
        for (const auto& [name, isBlocked] : c.blocked)
        {
            EXPECT_EQ(blocked(name), isBlocked) << name;
            // The renderer follows its view through the link.
            EXPECT_EQ(window(name)->getAttrBool("is-blocked"), isBlocked) << name;
        }
    }
    // Closing the modal window (and its pop-up) unblocks the rest.
    ASSERT_NE(loadScene({windowNode("a", {}), windowNode("m", {windowNode("pop", {})}, {{"is-modal-window", "1"}}),
                         windowNode("b", {})}),
              nullptr);
    addWindows({"ui.a", "ui.m", "ui.m.pop", "ui.b"});
    // Checked first, since the unblocking at the end would prove nothing if the window had never
    // been blocked.
    ASSERT_TRUE(blocked("ui.a"));
    // The inner pop-up is removed before the modal window that contains it. Both views stay in the
    // tree, so it is leaving the window list that lifts the blocking.
    for (const char* gone : {"ui.m.pop", "ui.m"})
    {
        CError* e = shared()->removeWindow(window(gone));
        EXPECT_EQ(e, nullptr) << errorOf(e);
    }
    EXPECT_FALSE(blocked("ui.a"));
    EXPECT_FALSE(blocked("ui.b"));
    EXPECT_EQ(shared()->windowList.count(), 2);
}

TEST_F(SharedData, AWindowThatNoLongerResolvesFailsTheUpdate)
{
    ASSERT_NE(loadScene({windowNode("a", {})}), nullptr) << lastError;
    addWindows({"ui.a"});
    // The list holds names, not pointers. Adding one directly gives the state of a window that
    // went away without removeWindow, and the update reports the name it could not resolve instead
    // of skipping it.
    shared()->windowList.add(CString("ui.gone.window-renderer"));
    EXPECT_NE(errorOf(shared()->updateBlockedWindows()).find("Unable to find object 'ui.gone.window-renderer'"),
              std::string::npos);
}

TEST_F(SharedData, CloseQueueAsksModalPopUpsFirstThenTheRestLastOpenedFirst)
{
    ASSERT_NE(loadScene({windowNode("w", {windowNode("plain", {}), windowNode("modal", {}, {{"is-modal-window", "1"}})}),
                         windowNode("other", {})}),
              nullptr)
        << lastError;
    addWindows({"ui.w", "ui.other", "ui.w.plain", "ui.w.modal"});
    // Drops what loading and registering left in the journal, so the comparison sees only the
    // events of the close.
    journal().clear();
    CError* e = shared()->closeWindow(window("ui.w"));
    ASSERT_EQ(e, nullptr) << errorOf(e);
    // Only the closed window and those inside it are asked, with the closed window last. "other"
    // is registered as well but lies outside "w" and gets nothing.
    EXPECT_EQ(journal(), (Lines{"modal pre-close-window", "plain pre-close-window", "w pre-close-window"}));
    // No window here has a "close-answer", so the queue is still waiting with all its entries when
    // closeWindow returns.
    const CWindowCloser::SCloseQueue* queue = shared()->getWindowCloser()->findQueue(1);
    ASSERT_NE(queue, nullptr);
    // The queue is named after the renderer, while its entries below are the paths of the window
    // views.
    EXPECT_EQ(queue->name, "ui.w.window-renderer");
    ASSERT_EQ(queue->windows.count(), 3);
    EXPECT_EQ(*queue->windows[0], "ui.w.modal");
    EXPECT_EQ(*queue->windows[1], "ui.w.plain");
    EXPECT_EQ(*queue->windows[2], "ui.w");
}

TEST_F(SharedData, WindowsThatConfirmAtOnceCloseBeforeCloseWindowReturns)
{
    ASSERT_NE(loadScene({windowNode("w", {windowNode("pop", {}, {{"close-answer", "confirm"}})},
                                    {{"close-answer", "confirm"}})}),
              nullptr)
        << lastError;
    addWindows({"ui.w", "ui.w.pop"});
    journal().clear();
    CError* e = shared()->closeWindow(window("ui.w"));
    ASSERT_EQ(e, nullptr) << errorOf(e);
    // Both windows confirm from within their "pre-close-window", so the whole queue is worked off
    // inside the call. Only "w", the window the close was asked for, gets "perform-close-window";
    // the pop-up inside it does not.
    EXPECT_EQ(journal(), (Lines{"pop pre-close-window", "w pre-close-window", "w perform-close-window"}));
    EXPECT_EQ(shared()->getWindowCloser()->queueCount(), 0);
}

// ---- focus

TEST_F(SharedData, FocusMovesWithBlurFirst)
{
    // The views differ in what decides about focus: "a" and "b" can take it without typing,
    // "plain" cannot take it at all, "edit" and "text" take it and type.
    ASSERT_NE(loadScene({windowNode("w", {box("a", {{"is-focusable", "1"}}), box("b", {{"is-focusable", "1"}}),
                                          box("plain"), box("edit", {{"is-focusable", "1"}, {"is-read-only", "0"}}),
                                          Node{"ui:textview", "text",
                                               {{"is-focusable", "1"}, {"placement", "top"}, {"width", "50"},
                                                {"height", "20"}}, {}}})}),
              nullptr)
        << lastError;
    addWindows({"ui.w"});
    CWindowSharedData* s = shared();
    platform::HeadlessWindow* native = realise("ui.w");
    // Clears the journal, moves the focus and returns just the events of that move. A null path
    // stands for no view.
    auto focus = [&](const char* path, bool tab) {
        journal().clear();
        CError* e = s->setFocusView(path ? v(path) : nullptr, tab);
        EXPECT_EQ(e, nullptr) << errorOf(e);
        return journal();
    };

    EXPECT_EQ(focus("ui.w.a", false), (Lines{"a focus is-tab=0"}));
    EXPECT_EQ(s->focusViewPath, "ui.w.a");
    EXPECT_EQ(s->focusWindowName, "ui.w.window-renderer");
    EXPECT_EQ(CKeyFocus::instance().get(), window("ui.w"));
    // A knob-like view does not take the platform's keyboard; an editable one does.
    EXPECT_FALSE(CKeyFocus::instance().typing());
    EXPECT_EQ(std::count(native->actions.begin(), native->actions.end(), "focus"), 0);

    EXPECT_EQ(focus("ui.w.b", true), (Lines{"a blur", "b focus is-tab=1"}));
    // Setting the holder again must not send a blur and a focus, or a view would react to a change
    // that did not happen.
    EXPECT_EQ(focus("ui.w.b", true), Lines{}); // the same view: nothing
    EXPECT_EQ(focus("ui.w.edit", false), (Lines{"b blur", "edit focus is-tab=0"}));
    EXPECT_TRUE(CKeyFocus::instance().typing());
    // The count runs over the whole test: 1 after "edit", 2 once "text" has taken the keyboard as
    // well.
    EXPECT_EQ(std::count(native->actions.begin(), native->actions.end(), "focus"), 1);

    // A text view with no read-only mark edits, so it takes the keyboard too (a readout's edit box is one).
    focus("ui.w.text", false);
    EXPECT_TRUE(CKeyFocus::instance().typing());
    EXPECT_EQ(std::count(native->actions.begin(), native->actions.end(), "focus"), 2);
    // Makes "edit" the holder again, so that the next step has a view to blur.
    focus("ui.w.edit", false);

    // A view that cannot take the focus clears it.
    EXPECT_EQ(focus("ui.w.plain", false), (Lines{"edit blur"}));
    EXPECT_EQ(s->focusViewPath, "");
    // Clearing the focus empties the view path only. The name of the window that last had it
    // stays.
    EXPECT_EQ(s->focusWindowName, "ui.w.window-renderer");
    EXPECT_EQ(CKeyFocus::instance().get(), nullptr);
    EXPECT_EQ(focus(nullptr, false), Lines{}); // nothing held, nothing given

    // A disabled holder gets no blur.
    focus("ui.w.a", false);
    // Disables the view while it holds the focus. Events this may cause are not compared, because
    // focus() clears the journal before the next move.
    EXPECT_EQ(set(v("ui.w.a"), "is-disabled", "1"), "");
    EXPECT_EQ(focus("ui.w.b", false), (Lines{"b focus is-tab=0"}));
    // A disabled view cannot take the focus.
    EXPECT_EQ(focus("ui.w.a", false), (Lines{"b blur"}));
    EXPECT_EQ(s->focusViewPath, "");
}

// The platform's keyboard is held only while a view that types holds the focus: every way the typing ends (a
// view that does not type, no view, a view of another window, the typing view gone) gives it back.
TEST_F(SharedData, TheKeyboardIsGivenBackWheneverTypingEnds)
{
    // The second window has an edit box of its own, so typing can also move from one platform
    // window to another.
    ASSERT_NE(loadScene({windowNode("w", {box("knob", {{"is-focusable", "1"}}), box("plain"),
                                          box("edit", {{"is-focusable", "1"}, {"is-read-only", "0"}}),
                                          box("edit2", {{"is-focusable", "1"}, {"is-read-only", "0"}})}),
                         windowNode("w2", {box("edit", {{"is-focusable", "1"}, {"is-read-only", "0"}})})}),
              nullptr)
        << lastError;
    addWindows({"ui.w", "ui.w2"});
    CWindowSharedData* s = shared();
    platform::HeadlessWindow* native = realise("ui.w");
    platform::HeadlessWindow* native2 = realise("ui.w2");
    struct Step
    {
        const char* view; // null: no view
        bool holds;       // the first window holds the platform's keyboard afterwards
    };
    // The steps run in this order and each starts from the focus the one before left. Going from
    // "edit" to "edit2" keeps the keyboard, since typing goes on in the same window.
    const Step steps[] = {{"ui.w.edit", true},  {"ui.w.knob", false}, {"ui.w.edit", true},
                          {"ui.w.edit2", true}, {"ui.w.plain", false}, {"ui.w.edit", true},
                          {nullptr, false},     {"ui.w.edit", true},  {"ui.w2.edit", false}};
    for (const Step& step : steps)
    {
        CError* e = s->setFocusView(step.view ? v(step.view) : nullptr, false);
        ASSERT_EQ(e, nullptr) << errorOf(e);
        EXPECT_EQ(native->hasKeyFocus(), step.holds) << (step.view ? step.view : "none");
    }
    EXPECT_TRUE(native2->hasKeyFocus());
    // The first window gave the keyboard up by a call of its own, and nothing was asked of it
    // after that.
    EXPECT_EQ(native->actions.back(), "unfocus");

    // The edit box that typed is destroyed without giving the focus up: the next clearing gives the keyboard back.
    v("ui.w2.edit")->destroy();
    // The recorded path no longer leads to a view, so there is nobody to blur. The keyboard must
    // be given back nevertheless.
    CError* e = s->setFocusView(nullptr, false);
    ASSERT_EQ(e, nullptr) << errorOf(e);
    EXPECT_FALSE(native2->hasKeyFocus());
    EXPECT_EQ(CKeyFocus::instance().get(), nullptr);

    // The same, and then a click on a view that cannot take the focus.
    ASSERT_EQ(s->setFocusView(v("ui.w.edit"), false), nullptr);
    // Makes sure the keyboard is really held again before the view that types is destroyed.
    ASSERT_TRUE(native->hasKeyFocus());
    v("ui.w.edit")->destroy();
    e = s->setFocusView(v("ui.w.plain"), false);
    ASSERT_EQ(e, nullptr) << errorOf(e);
    EXPECT_FALSE(native->hasKeyFocus());
    EXPECT_EQ(CKeyFocus::instance().get(), nullptr);
}

TEST_F(SharedData, ARendererGoingAwayGivesUpTheKeyFocus)
{
    ASSERT_NE(loadScene({windowNode("w", {box("a", {{"is-focusable", "1"}})}), windowNode("helper", {})}), nullptr)
        << lastError;
    addWindows({"ui.w", "ui.helper"});
    // Set directly instead of through setFocusView, so no focused view is involved and only the
    // renderer's own teardown can clear it.
    CKeyFocus::instance().set(window("ui.helper"), false);
    CError* e = shared()->removeWindow(window("ui.helper"));
    // The result of the removal is not part of this check. It is only released, as the caller owns
    // a returned error.
    CError::release(e);
    v("ui.helper")->destroy();
    EXPECT_EQ(CKeyFocus::instance().get(), nullptr);
}

// ---- hover chain

TEST_F(SharedData, HoverMovesBetweenSiblingsWithExactlyTheseEvents)
{
    ASSERT_NE(loadScene({windowNode("v1", {box("v2", {}, {box("v3"), box("v4")})})}), nullptr) << lastError;
    CWindowSharedData* s = shared();
    CError* e = s->updateTopView(v("ui.v1.v2.v3"));
    ASSERT_EQ(e, nullptr) << errorOf(e);
    // The enter events run from the innermost view outwards. Then the views that are hovered but
    // not on top get "mouse-top-exit", and the new top view gets "mouse-enter-top" last.
    EXPECT_EQ(journal(), (Lines{"v3 mouse-enter", "v2 mouse-enter", "v1 mouse-enter", "v2 mouse-top-exit",
                                "v1 mouse-top-exit", "v3 mouse-enter-top"}));
    journal().clear();
    e = s->updateTopView(v("ui.v1.v2.v4"));
    ASSERT_EQ(e, nullptr) << errorOf(e);
    // "v2" and "v1" lie above both siblings and stay hovered, so they get neither an exit nor an
    // enter. "mouse-top-exit" is sent to them again even so.
    EXPECT_EQ(journal(), (Lines{"v3 mouse-exit", "v4 mouse-enter", "v2 mouse-top-exit", "v1 mouse-top-exit",
                                "v3 mouse-exit-top", "v4 mouse-enter-top"}));
    ASSERT_EQ(s->hoverChain.count(), 3);
    // The chain holds paths with the innermost view first, here v4, v2, v1.
    EXPECT_EQ(*s->hoverChain[0], "ui.v1.v2.v4");

    journal().clear();
    e = s->updateTopView(v("ui.v1.v2.v4")); // the same top view
    EXPECT_EQ(journal(), Lines{});
    e = s->updateTopView(nullptr);
    // With no new view the whole chain is left from the inside out, and the former top view gets
    // its "mouse-exit-top" after that.
    EXPECT_EQ(journal(), (Lines{"v4 mouse-exit", "v2 mouse-exit", "v1 mouse-exit", "v4 mouse-exit-top"}));
    EXPECT_EQ(s->hoverChain.count(), 0);
}

TEST_F(SharedData, HoverSkipsEnteringDisabledViewsAndReplaysACallMadeFromItsEvents)
{
    // "reenter" makes "v3" ask for "v4" as the top view from inside its own event. "off" is there
    // as a disabled sibling of "v2".
    ASSERT_NE(loadScene({windowNode("v1", {box("v2", {}, {box("v3", {{"reenter", "ui.v1.v2.v4"}}), box("v4")}),
                                           box("off", {{"is-disabled", "1"}})})}),
              nullptr)
        << lastError;
    CWindowSharedData* s = shared();
    journal().clear(); // "is-disabled" ran "mouse-exit" on the view
    CError* e = s->updateTopView(v("ui.v1.off"));
    ASSERT_EQ(e, nullptr) << errorOf(e);
    // The disabled view gets no "mouse-enter", yet it joins the chain and becomes the top view.
    EXPECT_EQ(journal(), (Lines{"v1 mouse-enter", "v1 mouse-top-exit", "off mouse-enter-top"}));

    journal().clear();
    e = s->updateTopView(v("ui.v1.v2.v3"));
    ASSERT_EQ(e, nullptr) << errorOf(e);
    // The inner call from v3's "mouse-enter" waits for the outer one, then runs with its view.
    EXPECT_EQ(journal(), (Lines{"off mouse-exit", "v3 mouse-enter", "v2 mouse-enter", "v2 mouse-top-exit",
                                "v1 mouse-top-exit", "off mouse-exit-top",
                                "v3 mouse-enter-top", "v3 mouse-exit", "v4 mouse-enter", "v2 mouse-top-exit",
                                "v1 mouse-top-exit", "v3 mouse-exit-top", "v4 mouse-enter-top"}));
    // The request made from inside the event wins, because it is replayed after the outer update
    // has finished.
    EXPECT_EQ(*s->hoverChain[0], "ui.v1.v2.v4");
    EXPECT_FALSE(s->isUpdatingTopView);
}

TEST_F(SharedData, AFailingHoverEventEndsTheUpdateAndClearsTheRunningMark)
{
    ASSERT_NE(loadScene({windowNode("v1", {box("v2", {{"fail-on", "mouse-enter"}})})}), nullptr) << lastError;
    CWindowSharedData* s = shared();
    // The error of the view's handler comes back to the caller of updateTopView.
    EXPECT_NE(errorOf(s->updateTopView(v("ui.v1.v2"))).find("mouse-enter failed."), std::string::npos);
    EXPECT_FALSE(s->isUpdatingTopView);
    // The update stops at the first failure: "v1" would have been next and gets nothing.
    EXPECT_EQ(journal(), (Lines{"v2 mouse-enter"}));
}

// ---- hint

TEST_F(SharedData, HintShowsTheNearestNonEmptyHintInTheStatusObject)
{
    // "inner" has an empty hint below a parent with one, and "bare" has none on its way up. The
    // second window names no status object.
    ASSERT_NE(loadScene({windowNode("w",
                                    {box("outer", {{"hint", "Outer hint"}}, {box("inner", {{"hint", ""}})}),
                                     box("bare"), Node{"ui:view", "status", {{"title", "old"}}}},
                                    {{"window-status-path", "status"}}),
                         windowNode("nostatus", {box("x", {{"hint", "X"}})})}),
              nullptr)
        << lastError;
    CWindowSharedData* s = shared();
    CView* status = v("ui.w.status");
    // The empty hint of "inner" counts as none, so the search goes on to its parent and finds
    // "Outer hint".
    CError* e = s->setHintSource(v("ui.w.outer.inner"), nullptr);
    ASSERT_EQ(e, nullptr) << errorOf(e);
    EXPECT_EQ(status->getAttrString("title"), "Outer hint");
    EXPECT_EQ(s->hintWindowName, "ui.w.window-renderer");
    e = s->setHintSource(v("ui.w.bare"), nullptr);
    ASSERT_EQ(e, nullptr) << errorOf(e);
    // Finding no hint writes an empty text, so the hint shown before does not stay behind.
    EXPECT_EQ(status->getAttrString("title"), "");
    // No view: the last hint window shows an empty text.
    EXPECT_EQ(set(status, "title", "again"), "");
    // Without a view the window comes from hintWindowName, left by the earlier calls. The title
    // was set to "again" just before so that clearing it can be seen.
    e = s->setHintSource(nullptr, nullptr);
    ASSERT_EQ(e, nullptr) << errorOf(e);
    EXPECT_EQ(status->getAttrString("title"), "");

    // rfind with position 0 gives 0 only when the message starts with this text; more may follow
    // after the line break.
    EXPECT_EQ(errorOf(s->setHintSource(v("ui.nostatus.x"), nullptr)).rfind("Unable to find window status object.\n", 0),
              0u);
}

// ---- cursor

TEST_F(SharedData, CursorHidesAreCounted)
{
    ASSERT_NE(loadScene({windowNode("w", {})}), nullptr) << lastError;
    addWindows({"ui.w"});
    platform::HeadlessWindow* native = realise("ui.w");
    CWindowSharedData* s = shared();
    // A reference to the live record, so each step below reads the current count.
    const CHIDInfo& hid = s->hidInfo;
    // The steps build on each other and mismatchLines is a running total. The cursor is hidden
    // only while the count is above 0: one show too many takes it to -1 and logs, the next hide
    // merely brings it back to 0, and it takes another one to hide the cursor.
    struct Step
    {
        bool show;
        int32_t count;
        bool hidden;
        int mismatchLines;
    } steps[] = {{false, 1, true, 0}, {false, 2, true, 0}, {true, 1, true, 0}, {true, 0, false, 0},
                 {true, -1, false, 1}, {false, 0, false, 1}, {false, 1, true, 1}};
    for (const Step& step : steps)
    {
        s->showCursor(step.show);
        EXPECT_EQ(hid.cursorHideCount, step.count);
        EXPECT_EQ(hid.isCursorHidden, step.hidden);
        EXPECT_EQ(native->cursorHidden, step.hidden);
        EXPECT_EQ(loggedCount("ERROR: Number of cursor hide/show calls mismatch // ui.window-shared-data"),
                  step.mismatchLines);
    }
    // The steps ended at a count of 1, so this makes it 2. The forced show then goes to 0 in a
    // single call, where a plain show would leave the cursor hidden.
    s->showCursor(false);
    s->showCursorForced();
    EXPECT_EQ(loggedCount("Cursor is hidden in showCursorForced() // ui.window-shared-data"), 1);
    EXPECT_EQ(hid.cursorHideCount, 0);
    EXPECT_FALSE(hid.isCursorHidden);
    EXPECT_FALSE(native->cursorHidden);
}

// ---- hit test

TEST_F(SharedData, PopUpFrameHasItsRightAndBottomEdgesOutside)
{
    ASSERT_NE(loadScene({windowNode("main", {box("a", {{"width", "300"}, {"height", "200"}}),
                                             windowNode("pop", {box("p", {{"width", "100"}, {"height", "60"}})},
                                                        {{"width", "100"}, {"height", "60"}})})}),
              nullptr)
        << lastError;
    addWindows({"ui.main", "ui.main.pop"});
    // Both maps have to be filled before the first hit test, since the views are found through the
    // map of their window.
    fileViews("ui.main");
    fileViews("ui.main.pop");
    CWindowSharedData* s = shared();
    // Screen positions set by hand. The 100 x 60 pop-up covers x from 150 up to but not including
    // 250, and y from 80 up to but not including 140.
    window("ui.main")->actualX = 100;
    window("ui.main")->actualY = 50;
    window("ui.main.pop")->actualX = 150;
    window("ui.main.pop")->actualY = 80;
    // From here the pop-up is looked at before the window passed to findViewAt, which is why the
    // cases below pass only the main window.
    s->setPopupWindow(v("ui.main.a"), window("ui.main.pop"));
    // An empty path means that no view is hit. At (150, 80) the point belongs to the pop-up's
    // frame, so the search ends there and does not go on to "ui.main.a" underneath.
    struct Case
    {
        double x, y;
        const char* hit;
    } cases[] = {
        {160, 90, "ui.main.pop.p"},
        {249.5, 139.5, "ui.main.pop.p"},
        {250, 90, "ui.main.a"},  // the pop-up's right edge
        {160, 140, "ui.main.a"}, // its bottom edge
        {150, 80, ""},           // its top-left corner: inside the frame, on the border line
        {120, 60, "ui.main.a"},
        {99, 60, ""}, // left of the main window
    };
    for (const Case& c : cases)
    {
        s->hidInfo.x = c.x;
        s->hidInfo.y = c.y;
        CView* hit = s->findViewAt(window("ui.main"), false, false);
        EXPECT_EQ(hit ? ulm_test::text8(hit->getFullName()) : std::string(), c.hit) << c.x << ", " << c.y;
    }
    // A blocked window answers nothing; the pop-up is tested whatever the window given.
    EXPECT_EQ(set(v("ui.main"), "is-blocked", "1"), "");
    s->hidInfo.x = 120;
    s->hidInfo.y = 60;
    // The same point gave "ui.main.a" above; only the blocking has changed.
    EXPECT_EQ(s->findViewAt(window("ui.main"), false, false), nullptr);
    s->hidInfo.x = 160;
    s->hidInfo.y = 90;
    EXPECT_EQ(s->findViewAt(nullptr, false, false), v("ui.main.pop.p"));
}

TEST_F(SharedData, AHitAtZoomLandsOnTheViewUnderThePoint)
{
    ASSERT_NE(loadScene({windowNode("main", {box("a"), box("b"), box("c")})}), nullptr) << lastError;
    CView* root = v("ui.main");
    // The factor and its inverse are stored separately and must agree, so both are set. This comes
    // before fileViews, which computes the areas and fills the map with the scale in force.
    SAreaScale* scale = root->area->scaleRecord();
    scale->visualScale = 1.5;
    scale->invVisualScale = 1.0 / 1.5;
    root->area->setScale(1.5, 1.0);
    fileViews("ui.main");
    TestWindow* w = window("ui.main");
    w->actualX = 40;
    w->actualY = 30;
    // This rectangle already includes the zoom, so its centre is a position in window pixels and
    // needs no further factor.
    const CViewRect b = v("ui.main.b")->visibleRect();
    ASSERT_GT(b.w, 0.0);
    const double cx = b.x + b.w / 2, cy = b.y + b.h / 2;
    // The zoomed conversion would land elsewhere.
    ASSERT_FALSE(cy * 1.5 >= b.y && cy * 1.5 < b.y + b.h);
    CWindowSharedData* s = shared();
    // The screen position is the window's position plus the pixel offset. findViewAt has to undo
    // just that.
    s->hidInfo.x = w->actualX + cx;
    s->hidInfo.y = w->actualY + cy;
    EXPECT_EQ(s->findViewAt(w, false, false), v("ui.main.b"));
    const platform::PointPos px = w->screenToWindowPixels(s->hidInfo.x, s->hidInfo.y);
    // Subtracting the window's position of (40, 30) gives the centre back, with no division by the
    // zoom.
    EXPECT_DOUBLE_EQ(px.x, cx);
    EXPECT_DOUBLE_EQ(px.y, cy);
}

// ---- modal loop, main window, frame time, input record

TEST_F(SharedData, ModalLoopRunsPendingWorkOnceAndNeverNests)
{
    ASSERT_NE(loadScene({windowNode("w", {})}), nullptr) << lastError;
    addWindows({"ui.w"});
    CWindowSharedData* s = shared();
    int ran = 0;
    bool inner = false;
    // The posted work runs from inside the modal loop, so the call it makes is a nested one. That
    // call returns true at once without starting a second loop, and the work is not run again.
    loop->post([&] {
        ++ran;
        EXPECT_TRUE(s->isDispatchingModalEvent);
        inner = s->runModalLoop(true, 1);
    });
    EXPECT_TRUE(s->runModalLoop(true, 1));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(inner);
    EXPECT_FALSE(s->isDispatchingModalEvent);
    // A close pending on a registered window ends the loop, which the caller sees as false.
    window("ui.w")->isClosePending = true;
    EXPECT_FALSE(s->runModalLoop(false, 0));
}

TEST_F(SharedData, RemovingTheMainWindowOnlyForgetsIt)
{
    // An embedded main window and one of its own must behave alike here: the record is cleared and
    // nothing else is asked for.
    for (const bool embedded : {true, false})
    {
        ASSERT_NE(loadScene({windowNode("main", {})}), nullptr) << lastError;
        addWindows({"ui.main"});
        // Fetched in each pass, because loading a new scene replaces the shared data together with
        // the tree.
        CWindowSharedData* s = shared();
        window("ui.main")->isEmbedded = embedded;
        s->setMainWindow(window("ui.main"));
        EXPECT_EQ(s->getMainWindow(), window("ui.main"));
        CError* e = s->removeWindow(window("ui.main"));
        EXPECT_EQ(e, nullptr) << errorOf(e);
        EXPECT_EQ(s->getMainWindow(), nullptr);
        // The main window is remembered by its name, so forgetting it means emptying that name.
        EXPECT_EQ(s->mainWindowName, "");
        EXPECT_EQ(s->windowList.count(), 0);
    }
}

TEST_F(SharedData, RecordsResolveByNameAndForgetWhatWasDestroyed)
{
    ASSERT_NE(loadScene({windowNode("w", {box("a")}, {}), windowNode("u", {})}), nullptr) << lastError;
    addWindows({"ui.w", "ui.u"});
    CWindowSharedData* s = shared();
    // The unique name is an attribute of the renderer and the search returns the renderer, not its
    // view.
    EXPECT_EQ(set(window("ui.u"), "unique-name", "prefs"), "");
    EXPECT_EQ(s->findWindowByUniqueName(CString("prefs")), window("ui.u"));
    EXPECT_EQ(s->findWindowByUniqueName(CString("none")), nullptr);
    s->setPopupWindow(v("ui.w.a"), window("ui.u"));
    s->setLastPressedWindow(window("ui.w"));
    // The record was given the renderer; this returns the window view it belongs to.
    EXPECT_EQ(s->getPopupWindowView(), v("ui.u"));
    EXPECT_EQ(s->getPopupOpener(), v("ui.w.a"));
    EXPECT_EQ(s->getLastPressedWindow(), window("ui.w"));
    CError* e = s->removeWindow(window("ui.u"));
    EXPECT_EQ(e, nullptr) << errorOf(e);
    v("ui.u")->destroy();
    // The record keeps a name instead of a pointer, so a destroyed window simply resolves to null.
    EXPECT_EQ(s->getPopupWindow(), nullptr);
    EXPECT_EQ(s->getPopupWindowView(), nullptr);
}

TEST_F(SharedData, FrameTimeAndInputRecordFollowTheTree)
{
    ASSERT_NE(loadScene({windowNode("w", {})}), nullptr) << lastError;
    CWindowSharedData* s = shared();
    // The starting time is arbitrary, so only the difference is compared.
    const double before = s->frameTime;
    loop->advanceSeconds(0.5);
    // Takes over the loop's clock, which was moved on by half a second just before.
    s->updateFrameTime();
    EXPECT_DOUBLE_EQ(s->frameTime - before, 0.5);

    CAttributeMap mouse;
    for (const auto& [name, value] : {std::pair{"x", "12.5"}, {"y", "7"}, {"is-button-l", "1"}, {"is-ctrl", "1"}})
        mouse.getOrAdd(name) = value;
    // With false the buttons and modifier keys are read along with the position. "is-shift" is not
    // in the map and counts as not pressed.
    s->hidInfo.setMouseAttrs(mouse, false);
    EXPECT_EQ(s->hidInfo.x, 12.5);
    // The last position follows the new one in this call, so y and lastY are both 7.
    EXPECT_EQ(s->hidInfo.lastY, 7.0);
    EXPECT_TRUE(s->hidInfo.isButtonL);
    EXPECT_TRUE(s->hidInfo.isCtrl);
    EXPECT_FALSE(s->hidInfo.isShift);
    mouse.getOrAdd("x") = "not a number";
    s->hidInfo.setMouseAttrs(mouse, true);
    // Text that is no number is read as 0 and raises no error; the former 12.5 is not kept.
    EXPECT_EQ(s->hidInfo.x, 0.0);
    EXPECT_TRUE(s->hidInfo.isButtonL); // position only

    windowSystem->headlessDisplay().setPointer({300, 400});
    // With false as the second argument the pointer's position goes into x and y alone. lastX
    // keeps the 0 from the call before, so the distance moved can still be worked out.
    s->readMouseLocation(true, false);
    EXPECT_EQ(s->hidInfo.x, 300.0);
    EXPECT_EQ(s->hidInfo.lastX, 0.0);
    s->readMouseLocation(true, true);
    // With true the last position is brought up to the pointer as well, which leaves no movement
    // between the two.
    EXPECT_EQ(s->hidInfo.lastY, 400.0);
}

} // namespace
} // namespace uitest

// Keys, focus requests and losses, and dropped files through the window renderer: the shortcut-key mapping to
// editing command codes, keys reaching the focus view of any window, blocked windows, the focus-hold deadline
// and the nearest view that takes drops.
#include <gtest/gtest.h>

#include "window_input_fixture.h"

using namespace ulm;
using namespace inputtest;
using Lines = std::vector<std::string>;

namespace {

// Tests built on these two helpers share one pattern: load the scene, give a view the focus, send
// an event to a window renderer, then compare the whole input journal. Because the comparison is
// exact, an extra event fails a test just as a lost one does.
class WindowKeys : public InputFixture
{
public:
    // Passing null clears the focus, and the second check then expects none. A failed ASSERT
    // leaves only this method, so the calling test runs on with the failure recorded.
    void focusOn(CView* view)
    {
        CError* e = shared()->setFocusView(view, false);
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
        ASSERT_EQ(focus(), view);
    }
    // Without a target the key goes to the main window's renderer. All modifiers are sent
    // explicitly as "0" or "1", with alt always "0".
    std::string key(int code, bool ctrl = false, bool shift = false, const char* event = "key-press",
                    CWindowRenderer* to = nullptr)
    {
        return run(to ? to : win(), event,
                   {{"keycode", std::to_string(code)}, {"is-ctrl", ctrl ? "1" : "0"}, {"is-shift", shift ? "1" : "0"},
                    {"is-alt", "0"}});
    }
};

TEST_F(WindowKeys, ShortcutsBecomeEditingCommandsAndOtherShortcutsNothing)
{
    struct Case
    {
        int code;
        bool ctrl, shift;
        int heard; // -1: no event
    };
    // Both letter cases map alike under ctrl, and shift turns ctrl+z from 0xE018 into 0xE019, the
    // code ctrl+y gives. Without ctrl, letters keep their own code, as 'a' stays 97. 0xE00D passes
    // alone but is dropped with ctrl.
    const Case cases[] = {
        {'z', true, true, 0xE019},  {'z', true, false, 0xE018}, {'a', true, false, 0xE014},
        {'A', true, false, 0xE014}, {'c', true, false, 0xE016}, {'V', true, false, 0xE017},
        {'x', true, false, 0xE015}, {'y', true, false, 0xE019}, {'Z', true, true, 0xE019},
        {'b', true, false, -1},     {'1', true, false, -1},     {0xE006, true, false, -1}, // return
        {0xE005, true, false, -1},  {'[', true, false, -1},     {' ', true, false, -1},
        {0xE00B, true, false, 0xE00B}, {0xE00C, true, false, 0xE00C}, {0xE004, true, false, 0xE004},
        {0xE00D, true, false, -1},  {0xE001, true, false, -1},  {0xE002, true, false, 0xE016},
        {0xE002, false, true, 0xE017}, {'a', false, false, 97}, {'A', false, true, 65},
        {0xE00F, false, false, -1}, {0xE010, false, false, -1}, {0, false, false, -1},
        {0xE00D, false, false, 0xE00D},
    };
    loadScene();
    focusOn(at("btn"));
    auto* btn = dynamic_cast<LogView*>(at("btn"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.code) + (c.ctrl ? " ctrl" : "") + (c.shift ? " shift" : ""));
        // The journal accumulates, so each case starts from an empty one.
        inputJournal.clear();
        EXPECT_EQ(key(c.code, c.ctrl, c.shift), "");
        if (c.heard < 0)
        {
            // With no event delivered there are no fresh attributes to compare, hence the skip.
            EXPECT_EQ(inputJournal, Lines{});
            continue;
        }
        EXPECT_EQ(inputJournal, Lines{"btn key-press " + std::to_string(c.heard)});
        // The mapping replaces only the key code: ctrl+z arrives as 0xE018 with is-ctrl still 1.
        EXPECT_EQ(btn->last.getOrAdd("is-ctrl").getInt(), c.ctrl ? 1 : 0);
        EXPECT_EQ(btn->last.getOrAdd("is-shift").getInt(), c.shift ? 1 : 0);
        EXPECT_EQ(btn->last.getOrAdd("is-alt").getInt(), 0);
    }
    inputJournal.clear();
    // Releases go through the same mapping, so 'z' (122) with ctrl is heard as 57368.
    EXPECT_EQ(key('z', true, false, "key-release"), "");
    EXPECT_EQ(inputJournal, Lines{"btn key-release " + std::to_string(0xE018)});
}

TEST_F(WindowKeys, KeysReachTheFocusViewWhereverItIsUnlessBlockedOrDisabled)
{
    loadScene();
    openWindow("btn", "helper", "h");
    focusOn(at("key"));
    EXPECT_EQ(key('q'), "");
    EXPECT_EQ(inputJournal, Lines{"key key-press 113"}) << "a key in the main window reaches the helper's view";

    inputJournal.clear();
    focusOn(at("btn"));
    ASSERT_EQ(set(win()->getWindowView(), "is-blocked", "1"), "");
    // Shift is held here because the earlier key had it off, so a true isShift below can only come
    // from this blocked key.
    EXPECT_EQ(key('q', false, true), "");
    EXPECT_EQ(inputJournal, Lines{});
    EXPECT_TRUE(shared()->hidInfo.isShift) << "the modifiers are kept all the same";
    // Unblocking first leaves the disabled view as the only reason for the next silence.
    ASSERT_EQ(set(win()->getWindowView(), "is-blocked", "0"), "");

    // A focus view that became disabled hears nothing; without a focus view nothing happens either.
    ASSERT_EQ(set(at("btn"), "is-disabled", "1"), "");
    EXPECT_EQ(key('q'), "");
    EXPECT_EQ(inputJournal, Lines{});
    focusOn(nullptr);
    EXPECT_EQ(key('q'), "");
    EXPECT_EQ(inputJournal, Lines{});
}

TEST_F(WindowKeys, FocusRequestsMoveTheFocusAndUnknownPathsClearIt)
{
    loadScene();
    for (const char* path : {"", "ui.main-window.nothing", "ui.window-shared-data"})
    {
        SCOPED_TRACE(path);
        // The focus is set anew for each path; otherwise the null left by the previous one would
        // satisfy the check.
        focusOn(at("btn"));
        EXPECT_EQ(run(win(), "change-key-focus", {{"key-focus-view", path}}), "");
        EXPECT_EQ(focus(), nullptr);
    }
    // The loop ends with no focus, so finding it on btn2 shows that this request set it.
    EXPECT_EQ(run(win(), "change-key-focus", {{"key-focus-view", "ui.main-window.btn2"}, {"is-tab", "1"}}), "");
    EXPECT_EQ(focus(), at("btn2"));
}

TEST_F(WindowKeys, FocusLostWaitsForTheHoldDeadline)
{
    loadScene();
    CWindowSharedData* s = shared();
    struct Case
    {
        double now, deadline;
        bool kept;
    };
    // The deadline itself still counts as held: at 10.2 with deadline 10.2 the focus stays, at
    // 10.3 it goes. A deadline of 0.0 is long past and holds nothing.
    for (const Case& c : {Case{10.0, 10.2, true}, Case{10.2, 10.2, true}, Case{10.3, 10.2, false}, Case{10.0, 0.0, false}})
    {
        SCOPED_TRACE(std::to_string(c.now) + " " + std::to_string(c.deadline));
        focusOn(at("btn"));
        // Setting the frame time by hand makes the outcome independent of the real clock.
        s->frameTime = c.now;
        win()->focusHoldDeadline = c.deadline;
        EXPECT_EQ(run(win(), "focus-lost"), "");
        EXPECT_EQ(focus(), c.kept ? at("btn") : nullptr);
    }
}

TEST_F(WindowKeys, DropsGoToTheNearestViewThatTakesThem)
{
    loadScene();
    ASSERT_EQ(set(at("panel"), "is-drop-files-enabled", "1"), "");
    ASSERT_EQ(set(at("dis"), "is-drop-files-enabled", "1"), "");
    struct Case
    {
        const char* over;
        Lines heard;
    };
    // "inner" lacks the flag, so its drop climbs to the enclosing "panel". "dis" also sits in
    // "panel" but has the flag itself and takes the drop first. "btn" has no taker above it.
    for (const Case& c : {Case{"inner", {"panel drop-files"}}, Case{"panel", {"panel drop-files"}},
                          Case{"dis", {"dis drop-files"}}, Case{"btn", {}}})
    {
        SCOPED_TRACE(c.over);
        inputJournal.clear();
        // The space and braces in the path check that such characters reach the view unchanged.
        EXPECT_EQ(send("drop-files", centre(c.over), {{"count", "1"}, {"0", "/tmp/a {b}.cpf"}}), "");
        EXPECT_EQ(inputJournal, c.heard);
    }
    // The last drop "panel" heard is the one from the second case, as the later two never reach
    // it.
    auto* panel = dynamic_cast<LogView*>(at("panel"));
    EXPECT_EQ(panel->last.getOrAdd("count").getInt(), 1);
    EXPECT_EQ(ulm_test::text8(panel->last.getOrAdd("0").getString()), "/tmp/a {b}.cpf");
    // Outside every view: nothing.
    inputJournal.clear();
    EXPECT_EQ(send("drop-files", {5, 5}, {{"count", "0"}}), "");
    EXPECT_EQ(inputJournal, Lines{});
}

} // namespace

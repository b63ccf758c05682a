/*
 * Checks the in-memory window system and its display without a server. A test makes windows
 * through the fixture, calls them or injects events, then compares two trails: what the window
 * recorded about itself and what the client was told. Paints are deferred, so invalidate only
 * queues and loop->pump() delivers, while injected events, Shown and scale changes reach the
 * client within the call. One client serves the windows of a test.
 */
#include "Platform/HeadlessWindowSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ulm::platform;

namespace {

// from and events grow together, so from[i] sent events[i]; a test that clears only events loses
// that pairing. The pointers are not owned and can outlive their windows, so compare them but do
// not follow them.
struct Client : WindowClient
{
    void windowEvent(NativeWindow& window, const WindowEvent& event) override
    {
        from.push_back(&window);
        events.push_back(event);
    }
    int count(WindowEvent::Type type) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.type == type;
        return n;
    }
    std::vector<NativeWindow*> from;
    std::vector<WindowEvent> events;
};

// Windows are locals of the test bodies, so they are gone before the fixture's client, system and
// loop are destroyed.
struct HeadlessFixture : ::testing::Test
{
    std::shared_ptr<ManualMainLoop> loop = std::make_shared<ManualMainLoop>();
    HeadlessWindowSystem system{loop};
    Client client;

    std::unique_ptr<HeadlessWindow> make(WindowKind kind = WindowKind::Main, PointRect frame = {10, 20, 300, 200})
    {
        WindowSpec spec;
        spec.kind = kind;
        spec.frame = frame;
        // An Embedded window without a parent handle is refused, so this kind gets one and the
        // others get 0.
        spec.parentHandle = kind == WindowKind::Embedded ? 0x400001 : 0;
        auto window = system.createWindow(spec, client);
        // Ownership moves to a pointer of the concrete type, through which the tests read the
        // recorded frames, actions and paints. A refused window stays null through the cast, so
        // callers can assert on the result.
        return std::unique_ptr<HeadlessWindow>(static_cast<HeadlessWindow*>(window.release()));
    }
};

TEST_F(HeadlessFixture, RecordsFramesVisibilityAndActions)
{
    auto window = make();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());
    window->show();
    window->setFrame({0, 0, 100, 50});
    window->raise();
    window->takeKeyFocus();
    window->setCursorHidden(true);
    window->minimise();
    EXPECT_FALSE(window->isVisible());
    window->show();
    EXPECT_TRUE(window->isVisible());
    // Focus taken before the minimise is still held after it.
    EXPECT_TRUE(window->hasKeyFocus());
    // The frame given at creation is the first entry, so one setFrame makes two.
    EXPECT_EQ(window->frames, (std::vector<PointRect>{{10, 20, 300, 200}, {0, 0, 100, 50}}));
    EXPECT_EQ(window->pixelWidth(), 100);
    EXPECT_EQ(window->pixelHeight(), 50);
    window->close();
    window->show(); // a closed window does nothing more
    window->setFrame({1, 1, 1, 1});
    // setFrame leaves no action; it shows in frames alone.
    EXPECT_EQ(window->actions, (std::vector<std::string>{"show", "raise", "focus", "cursor hidden", "minimise",
                                                         "show", "close"}));
    // Closing gives up the focus without an "unfocus" action in the list above.
    EXPECT_FALSE(window->hasKeyFocus());
    EXPECT_TRUE(window->isClosed());
    EXPECT_EQ(window->frames.size(), 2u);

    // An embedded window needs the host's window.
    WindowSpec orphan;
    orphan.kind = WindowKind::Embedded;
    EXPECT_EQ(system.createWindow(orphan, client), nullptr);
    EXPECT_TRUE(make(WindowKind::Embedded));
}

TEST_F(HeadlessFixture, InjectedRecordsReachTheClientAndDestructionByOthersIsTold)
{
    auto window = make();
    WindowEvent press;
    press.type = WindowEvent::Type::Press;
    press.position = {4, 5};
    press.button = kButtonCodeLeft;
    press.clickCount = 2;
    press.modifiers = kModShift | kModCommand;
    WindowEvent key;
    key.type = WindowEvent::Type::Key;
    key.special = kKeyEscape;
    window->inject(press);
    window->inject(key);
    // No pump is needed: inject calls the client directly.
    ASSERT_EQ(client.events.size(), 2u);
    EXPECT_EQ(client.from[0], window.get());
    EXPECT_EQ(client.events[0].clickCount, 2);
    EXPECT_EQ(client.events[0].modifiers, kModShift | kModCommand);
    EXPECT_EQ(client.events[1].special, kKeyEscape);

    window->destroyByOthers();
    EXPECT_TRUE(window->isClosed());
    EXPECT_EQ(client.count(WindowEvent::Type::Destroyed), 1);
    window->inject(press);
    window->destroyByOthers();
    // Two injected events and one Destroyed make 3; the press and the second destruction after
    // that reach nobody.
    EXPECT_EQ(client.events.size(), 3u);
}

TEST_F(HeadlessFixture, InvalidationsOfOneTurnGiveOnePaintOfTheirUnion)
{
    auto window = make();
    window->invalidate({10, 10, 5, 5});
    window->invalidate({30, 2, 4, 4});
    window->invalidate({0, 0, 0, 9}); // empty: ignored
    EXPECT_EQ(client.count(WindowEvent::Type::Paint), 0);
    loop->pump();
    ASSERT_EQ(client.count(WindowEvent::Type::Paint), 1);
    // The union runs from x 10 to 34 and y 2 to 15, hence 24 x 13 at (10, 2). Had the empty
    // rectangle joined, it would start at (0, 0).
    EXPECT_EQ(client.events.back().area, (PixelRect{10, 2, 24, 13}));
    // The empty rectangle is not recorded either.
    EXPECT_EQ(window->invalidations.size(), 2u);
    // The first paint used up the queued area, so another turn paints nothing.
    loop->pump();
    EXPECT_EQ(window->paints, 1);

    window->invalidate({1, 1, 1, 1});
    loop->pump();
    EXPECT_EQ(window->paints, 2);

    // A paint queued for a window that is gone meanwhile does nothing.
    window->invalidate({1, 1, 1, 1});
    window.reset();
    loop->pump();
    // Counted at the client, since the window and its own counter are gone.
    EXPECT_EQ(client.count(WindowEvent::Type::Paint), 2);
}

// A hidden window holds its paints, the one already queued too, and paints their union once when shown again;
// its client hears each change once.
TEST_F(HeadlessFixture, AHiddenWindowHoldsItsPaintsAndPaintsTheirUnionOnceWhenShown)
{
    auto window = make();
    window->invalidate({10, 10, 5, 5});
    window->setHidden(true);
    window->setHidden(true);
    window->invalidate({30, 2, 4, 4});
    // Several turns, to show that the paint queued before hiding does not slip through later.
    for (int turn = 0; turn < 3; ++turn)
        loop->pump();
    EXPECT_EQ(window->paints, 0);
    EXPECT_EQ(client.count(WindowEvent::Type::Hidden), 1);

    // Cleared so that the next event, Shown, is at index 0.
    client.events.clear();
    window->setHidden(false);
    window->invalidate({0, 40, 2, 2}); // the client's own paint on being shown joins the held ones
    // Showing tells the client at once, but the held paint still waits for a turn of the loop.
    ASSERT_EQ(client.events.size(), 1u);
    EXPECT_EQ(client.events[0].type, WindowEvent::Type::Shown);
    loop->pump();
    loop->pump();
    ASSERT_EQ(window->paints, 1);
    // The three areas span x 0 to 34 and y 2 to 42, hence 34 x 40 at (0, 2).
    EXPECT_EQ(client.events.back().area, (PixelRect{0, 2, 34, 40}));
    EXPECT_FALSE(window->isHidden());
}

TEST_F(HeadlessFixture, BackingScaleChangeReachesEveryWindowOnce)
{
    auto a = make(WindowKind::Embedded, {0, 0, 100, 60});
    auto b = make(WindowKind::PopUp, {0, 0, 10.5, 10});
    system.setBackingScale(2.0);
    system.setBackingScale(2.0); // unchanged: nothing more
    system.setBackingScale(-1);  // refused
    // One event for each of the two windows, in the order they were made; the repeated and the
    // negative scale add none.
    EXPECT_EQ(client.count(WindowEvent::Type::BackingChange), 2);
    EXPECT_EQ(client.from[0], a.get());
    EXPECT_EQ(client.from[1], b.get());
    EXPECT_EQ(client.events[0].backingScale, 2.0);
    EXPECT_EQ(a->backingScale(), 2.0);
    EXPECT_EQ(a->pixelWidth(), 200);
    // 10.5 points at scale 2 are 21 pixels.
    EXPECT_EQ(b->pixelWidth(), 21);
    EXPECT_EQ(b->pixelHeight(), 20);
    b.reset();
    system.setBackingScale(1.5);
    // b is gone, so the new scale reaches a alone: 2 + 1 = 3.
    EXPECT_EQ(client.count(WindowEvent::Type::BackingChange), 3);
    EXPECT_EQ(system.windows().size(), 1u);
}

TEST_F(HeadlessFixture, PresentedRowsLandInTheFramebufferInsideTheWindowOnly)
{
    auto window = make(WindowKind::Main, {0, 0, 4, 3});
    // A 3 x 2 surface placed at (2, 2): its last column and row hang over the edge.
    std::vector<uint8_t> surface(3 * 2 * 4);
    // Each byte holds its index plus 1, so a pixel's value tells where it came from: the first is
    // 01 02 03 04, the second 05 06 07 08. pixel() gives the first three bytes.
    for (size_t i = 0; i < surface.size(); ++i)
        surface[i] = uint8_t(i + 1);
    // The stride is 3 pixels of 4 bytes, 12. In a 4 x 3 window only columns 2 and 3 of row 2 can
    // receive pixels.
    presentSurface(*window, surface.data(), 12, {2, 2, 3, 2}, {2, 2, 3, 2});
    EXPECT_EQ(window->pixel(2, 2), 0x010203u);
    EXPECT_EQ(window->pixel(3, 2), 0x050607u);
    EXPECT_EQ(window->pixel(1, 2), 0u);
    EXPECT_EQ(window->actions.back(), "present");
    // A clip outside its surface reads nothing outside it.
    window->presentRows(surface.data(), 12, {0, 0, 1, 1}, {0, 0, 4, 3});
    EXPECT_EQ(window->pixel(0, 0), 0x010203u);
    EXPECT_EQ(window->pixel(1, 0), 0u);
}

TEST(HeadlessDisplay, DefaultScreenAndRecordedWarps)
{
    HeadlessDisplay display;
    const auto screens = display.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (PointRect{0, 0, 1440, 900}));
    // The visible frame leaves out the top 25 points: 900 - 25 = 875.
    EXPECT_EQ(screens[0].visibleFrame, (PointRect{0, 25, 1440, 875}));
    display.warpPointer({100, 200});
    display.warpPointer({5, 6});
    // pointer() gives the last warp, while warps keeps both in order.
    EXPECT_EQ(display.pointer(), (PointPos{5, 6}));
    EXPECT_EQ(display.warps, (std::vector<PointPos>{{100, 200}, {5, 6}}));
    display.setPointerState({{7, 8}, kButtonLeft, kModShift | kModCommand});
    const PointerState state = display.pointerState();
    EXPECT_EQ(state.position, (PointPos{7, 8}));
    EXPECT_EQ(state.buttonsHeld, kButtonLeft);
    EXPECT_EQ(state.modifiers, kModShift | kModCommand);
}

// The display's buttons follow the input handed to its windows, as a server's state does: a press holds its button,
// a release lets it go, a move carries the buttons held.
TEST_F(HeadlessFixture, InjectedInputMovesTheDisplaysButtons)
{
    auto window = make();
    // Injects one event and returns the buttons the display then holds. button names the one that
    // changed; held is the mask of those down after the change.
    const auto inject = [&](WindowEvent::Type type, int32_t button, uint32_t held) {
        WindowEvent e;
        e.type = type;
        e.button = button;
        e.buttonsHeld = held;
        window->inject(e);
        return system.display().pointerState().buttonsHeld;
    };
    EXPECT_EQ(inject(WindowEvent::Type::Press, kButtonCodeLeft, kButtonLeft), kButtonLeft);
    EXPECT_EQ(inject(WindowEvent::Type::Press, kButtonCodeRight, kButtonLeft | kButtonRight), kButtonLeft | kButtonRight);
    EXPECT_EQ(inject(WindowEvent::Type::Release, kButtonCodeLeft, kButtonRight), kButtonRight);
    // The right button was still held before this move; the move's empty mask replaces the
    // display's state.
    EXPECT_EQ(inject(WindowEvent::Type::Motion, 0, 0), 0u) << "a move without a button: none held";
    EXPECT_EQ(inject(WindowEvent::Type::Motion, 0, kButtonMiddle), kButtonMiddle);
}

TEST_F(HeadlessFixture, KeyFocusIsGivenBackOnlyByItsHolder)
{
    auto a = make();
    auto b = make();
    a->takeKeyFocus();
    b->releaseKeyFocus(); // not b's to give
    EXPECT_TRUE(a->hasKeyFocus());
    a->releaseKeyFocus();
    EXPECT_FALSE(a->hasKeyFocus());
    a->releaseKeyFocus();
    // One "unfocus" for two releases: the second came when a no longer held the focus. The attempt
    // by b leaves no action either.
    EXPECT_EQ(a->actions, (std::vector<std::string>{"focus", "unfocus"}));
    EXPECT_TRUE(b->actions.empty());
}

} // namespace

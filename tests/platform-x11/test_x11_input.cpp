// XTEST input on the server, read back as WindowEvents.
#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform-x11/x11_fixture.h"

using namespace ulm::platform;
using namespace ulm::test::x11;

namespace {

struct X11Input : X11Fixture
{
    xcb_window_t hostWindow = 0;
    std::unique_ptr<NativeWindow> window;

    void SetUp() override
    {
        X11Fixture::SetUp();
        if (HasFatalFailure())
            return;
        // Out of the way first, so entering the window is an event of its own.
        host.moveTo(1000, 700);
        window = embed(hostWindow, {0, 0, 320, 200});
        ASSERT_TRUE(window);
        client.events.clear();
    }

    // Waits for n events of the type in all; fails clearly when they do not come.
    ::testing::AssertionResult await(WindowEvent::Type type, int n)
    {
        if (waitFor([&] { return client.count(type) >= n; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "only " << client.count(type) << " of " << n << " events came";
    }
};

TEST_F(X11Input, ClickCarriesButtonPositionAndModifiers)
{
    host.moveTo(50, 40);
    ASSERT_TRUE(await(WindowEvent::Type::Enter, 1));
    host.key(XKB_KEY_Shift_L, true);
    host.click(1);
    host.key(XKB_KEY_Shift_L, false);
    ASSERT_TRUE(await(WindowEvent::Type::Release, 1));
    const auto press = client.of(WindowEvent::Type::Press).at(0);
    EXPECT_EQ(press.button, kButtonCodeLeft);
    EXPECT_EQ(press.position, (PointPos{50, 40}));
    EXPECT_EQ(press.global, (PointPos{50, 40}));
    EXPECT_EQ(press.clickCount, 1);
    EXPECT_EQ(press.buttonsHeld, kButtonLeft);
    EXPECT_EQ(press.modifiers, kModShift);
    const auto release = client.of(WindowEvent::Type::Release).at(0);
    EXPECT_EQ(release.button, kButtonCodeLeft);
    EXPECT_EQ(release.buttonsHeld, 0u);
}

TEST_F(X11Input, ButtonsMapToTheirCodes)
{
    host.moveTo(20, 20);
    for (uint8_t b : {3, 2, 8, 9, 6, 7})
        host.click(b);
    ASSERT_TRUE(await(WindowEvent::Type::Release, 4));
    waitFor([] { return false; }, 100); // nothing more for 6 and 7
    std::vector<int32_t> codes;
    for (const auto& e : client.of(WindowEvent::Type::Press))
        codes.push_back(e.button);
    EXPECT_EQ(codes, (std::vector<int32_t>{kButtonCodeRight, 2, 3, 4}));
    EXPECT_EQ(client.count(WindowEvent::Type::Wheel), 0);
}

TEST_F(X11Input, RepeatedClicksCountUp)
{
    host.moveTo(60, 60);
    host.click(1);
    host.click(1);
    host.click(1);
    ASSERT_TRUE(await(WindowEvent::Type::Press, 3));
    std::vector<int32_t> counts;
    for (const auto& e : client.of(WindowEvent::Type::Press))
        counts.push_back(e.clickCount);
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 2, 3}));

    // Far away, or another button: a new series.
    host.moveTo(100, 60);
    host.click(1);
    host.click(3);
    ASSERT_TRUE(await(WindowEvent::Type::Press, 5));
    const auto presses = client.of(WindowEvent::Type::Press);
    EXPECT_EQ(presses[3].clickCount, 1);
    EXPECT_EQ(presses[4].clickCount, 1);
}

TEST_F(X11Input, WheelStepsArePressesOnly)
{
    host.moveTo(30, 30);
    host.click(4);
    host.click(5);
    ASSERT_TRUE(await(WindowEvent::Type::Wheel, 2));
    waitFor([] { return false; }, 50);
    const auto wheels = client.of(WindowEvent::Type::Wheel);
    ASSERT_EQ(wheels.size(), 2u);
    EXPECT_EQ(wheels[0].wheelDy, 1);
    EXPECT_EQ(wheels[1].wheelDy, -1);
    EXPECT_EQ(wheels[0].position, (PointPos{30, 30}));
    EXPECT_EQ(client.count(WindowEvent::Type::Press), 0);
}

TEST_F(X11Input, MotionOutsideAfterAPressStillReachesTheWindow)
{
    host.moveTo(50, 40);
    host.button(1, true);
    host.moveTo(600, 500);
    ASSERT_TRUE(waitFor([&] {
        for (const auto& e : client.of(WindowEvent::Type::Motion))
            if (e.position == PointPos{600, 500})
                return true;
        return false;
    })) << "the drag outside never arrived";
    host.button(1, false);
    ASSERT_TRUE(await(WindowEvent::Type::Release, 1));
    EXPECT_EQ(client.of(WindowEvent::Type::Release)[0].position, (PointPos{600, 500}));
    const auto motions = client.of(WindowEvent::Type::Motion);
    EXPECT_EQ(motions.back().buttonsHeld, kButtonLeft);
}

TEST_F(X11Input, LeavingTellsTheWindow)
{
    host.moveTo(50, 40);
    ASSERT_TRUE(await(WindowEvent::Type::Enter, 1));
    host.moveTo(700, 600);
    ASSERT_TRUE(await(WindowEvent::Type::Leave, 1));
}

TEST_F(X11Input, KeysGiveCharactersAndSpecialCodes)
{
    host.moveTo(50, 40);
    window->takeKeyFocus();
    ASSERT_TRUE(window->hasKeyFocus());
    struct Case
    {
        std::vector<uint32_t> held;
        uint32_t key;
        uint32_t special;
        char32_t codePoint;
        uint32_t modifiers;
    };
    const Case cases[] = {
        {{}, XKB_KEY_a, 0, U'a', 0},
        {{XKB_KEY_Shift_L}, XKB_KEY_a, 0, U'A', kModShift},
        {{XKB_KEY_Control_L}, XKB_KEY_a, 0, U'a', kModCommand}, // never 0x01
        {{XKB_KEY_Alt_L}, XKB_KEY_a, 0, U'a', kModAlt},
        {{}, XKB_KEY_Return, 0xE006, 0, 0},
        {{}, XKB_KEY_KP_Enter, 0xE006, 0, 0},
        {{}, XKB_KEY_Escape, kKeyEscape, 0, 0},
        {{}, XKB_KEY_BackSpace, 0xE004, 0, 0},
        {{}, XKB_KEY_Tab, 0xE005, 0, 0},
        {{XKB_KEY_Shift_L}, XKB_KEY_Tab, 0xE005, 0, kModShift}, // ISO_Left_Tab
        {{}, XKB_KEY_Delete, 0xE003, 0, 0},
        {{}, XKB_KEY_Home, 0xE007, 0, 0},
        {{}, XKB_KEY_Prior, 0xE009, 0, 0},
        {{}, XKB_KEY_Left, 0xE00B, 0, 0},
        {{}, XKB_KEY_Down, kKeyDown, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        for (uint32_t held : c.held)
            host.key(held, true);
        host.tap(c.key);
        for (uint32_t held : c.held)
            host.key(held, false);
        ++n;
        ASSERT_TRUE(await(WindowEvent::Type::Key, n)) << "key 0x" << std::hex << c.key;
        const auto keys = client.of(WindowEvent::Type::Key);
        ASSERT_EQ(keys.size(), size_t(n)) << "modifier keys gave events of their own";
        const WindowEvent& e = keys.back();
        EXPECT_EQ(e.special, c.special) << "key 0x" << std::hex << c.key;
        EXPECT_EQ(uint32_t(e.codePoint), uint32_t(c.codePoint)) << "key 0x" << std::hex << c.key;
        EXPECT_EQ(e.modifiers, c.modifiers) << "key 0x" << std::hex << c.key;
    }
}

// With the host's window holding the keyboard and the pointer over the embedded window, keys are the host's until
// the window takes the keyboard to type, and the host's again once it gives it back. The keyboard goes back to the
// window that held it before the take, or to the host's window when that one is gone; a take that the host ends
// itself (a click into it) is reported, a release of our own is not.
TEST_F(X11Input, KeysAreTheHostsUnlessTheWindowTypes)
{
    host.listenKeys(hostWindow);
    host.setFocus(hostWindow);
    host.moveTo(50, 40);
    int heard = 0, typed = 0;
    auto typeTwo = [&] {
        host.tap(XKB_KEY_a);
        host.tap(XKB_KEY_b);
        host.sync();
        // Our window's keys come through the loop: give it turns until they came, or a while.
        waitFor([&] { return client.count(WindowEvent::Type::Key) >= typed + 2; }, 300);
        heard += host.keyPressesAt(hostWindow);
        typed = client.count(WindowEvent::Type::Key);
    };
    typeTwo();
    EXPECT_EQ(heard, 2) << "keys over the window reach the host while it does not type";
    EXPECT_EQ(typed, 0);

    window->takeKeyFocus();
    ASSERT_TRUE(system->sync());
    EXPECT_EQ(host.focus(), X11WindowSystem::windowId(*window));
    typeTwo();
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(typed, 2) << "a typing window hears the keys";

    window->releaseKeyFocus();
    ASSERT_TRUE(system->sync());
    EXPECT_EQ(host.focus(), hostWindow) << "the keyboard went back";
    typeTwo();
    EXPECT_EQ(heard, 4) << "the host hears the keys again";
    EXPECT_EQ(typed, 2);
    EXPECT_FALSE(waitFor([&] { return client.count(WindowEvent::Type::KeyboardLost) > 0; }, 200))
        << "giving the keyboard back ourselves is no loss";

    // The host takes the keyboard back itself while the window types.
    window->takeKeyFocus();
    ASSERT_TRUE(system->sync());
    host.setFocus(hostWindow);
    EXPECT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::KeyboardLost) == 1; }));
    window->releaseKeyFocus();
    ASSERT_TRUE(system->sync());
    EXPECT_EQ(host.focus(), hostWindow) << "a release after the host took the keyboard leaves it there";

    // Back to the window that held the keyboard before: another top-level window, or the host's window when that
    // one went meanwhile.
    for (const bool gone : {false, true})
    {
        const xcb_window_t other = host.makeWindow(600, 400, 100, 80);
        host.setFocus(other);
        window->takeKeyFocus();
        ASSERT_TRUE(system->sync());
        if (gone)
            host.destroyWindow(other);
        window->releaseKeyFocus();
        ASSERT_TRUE(system->sync());
        EXPECT_EQ(host.focus(), gone ? hostWindow : other) << (gone ? "gone" : "there");
        if (!gone)
            host.destroyWindow(other);
    }
}

TEST_F(X11Input, EventsReadDuringAReplyWaitAreStillDelivered)
{
    host.moveTo(50, 40);
    host.click(1);
    // The pointer query reads the click off the socket while it waits for its reply: the descriptor goes quiet,
    // and only the drain that the query leaves on the loop can deliver it.
    system->display().pointer();
    for (int turn = 0; turn < 3 && client.count(WindowEvent::Type::Release) == 0; ++turn)
        loop->pump();
    EXPECT_EQ(client.count(WindowEvent::Type::Press), 1);
    EXPECT_EQ(client.count(WindowEvent::Type::Release), 1);
}

TEST_F(X11Input, AModalLoopInsideAnEventStillGetsEvents)
{
    bool releasedInside = false, looped = false;
    client.onEvent = [&](NativeWindow&, const WindowEvent& event) {
        if (event.type != WindowEvent::Type::Press || looped)
            return;
        looped = true;
        host.button(1, false);
        releasedInside = waitFor([&] { return client.count(WindowEvent::Type::Release) > 0; }, 2000);
    };
    host.moveTo(50, 40);
    host.button(1, true);
    ASSERT_TRUE(await(WindowEvent::Type::Press, 1));
    EXPECT_TRUE(releasedInside);
}

} // namespace

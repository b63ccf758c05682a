// A pop-up holds the pointer and the keyboard while it shows, as desktop menus do, and hands them on when it goes:
// to a pop-up still showing, or to the window that took a press still held; an embedded window hears at once when
// a window it sits in is hidden or shown, also after the host moved it; own windows are transient for the host's
// managed top-level window. The host's windows stand away from the screen's corner.
#include <sys/socket.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform-x11/x11_fixture.h"

using namespace ulm::platform;
using namespace ulm::test::x11;

namespace {

struct X11PopUps : X11Fixture
{
    // The host's top-level window at (300, 200), 400 x 300, with the editor in a child of it at (0, 20); another
    // client's window at (800, 100); a pop-up at (340, 440) over the host's window below the editor.
    xcb_window_t hostTop = 0, hostInner = 0, other = 0;
    std::unique_ptr<NativeWindow> editor, popup;
    Recorder popupClient;

    void SetUp() override
    {
        X11Fixture::SetUp();
        if (HasFatalFailure())
            return;
        host.moveTo(1200, 750);
        hostTop = host.makeWindow(300, 200, 400, 300);
        hostInner = host.makeChild(hostTop, 0, 20, 320, 200);
        editor = embedIn(hostInner, {0, 0, 320, 200});
        ASSERT_TRUE(editor);
        other = host.makeWindow(800, 100, 200, 150);
        host.listenButtons(other);

        WindowSpec spec;
        spec.kind = WindowKind::PopUp;
        spec.frame = {340, 440, 100, 50};
        popup = system->createWindow(spec, popupClient);
        ASSERT_TRUE(popup);
        client.events.clear();
    }

    void showPopUp()
    {
        popup->show();
        ASSERT_TRUE(waitFor([&] { return popupClient.count(WindowEvent::Type::Expose) > 0; }));
        popupClient.events.clear();
    }

    // Lets what the server sends arrive: nothing more is expected.
    void settle() { waitFor([] { return false; }, 100); }
};

TEST_F(X11PopUps, APressOutsideTheShowingPopUpInAnyClientsWindowReportsDeactivateAndReachesNoOne)
{
    ASSERT_NO_FATAL_FAILURE(showPopUp());
    EXPECT_FALSE(host.canGrabPointer()) << "the pop-up holds the pointer";
    struct Case
    {
        const char* where;
        int16_t x, y;
    };
    const Case cases[] = {{"another client's window", 900, 170},
                          {"the host's window beside the editor", 650, 450},
                          {"the screen outside every window", 1100, 600}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.where);
        popupClient.events.clear();
        host.moveTo(c.x, c.y);
        host.click(1);
        EXPECT_TRUE(waitFor([&] { return popupClient.count(WindowEvent::Type::Deactivate) == 1; }));
        settle();
        EXPECT_EQ(popupClient.count(WindowEvent::Type::Deactivate), 1);
        EXPECT_EQ(popupClient.count(WindowEvent::Type::Press), 0);
        EXPECT_EQ(popupClient.count(WindowEvent::Type::Release), 0) << "the release goes nowhere either";
        EXPECT_EQ(client.count(WindowEvent::Type::Press), 0) << "nothing is replayed into the editor";
    }
    EXPECT_EQ(host.buttonPressesAt(other), 0);

    // A wheel turned elsewhere leaves it alone.
    popupClient.events.clear();
    host.moveTo(900, 170);
    host.click(5);
    settle();
    EXPECT_EQ(popupClient.count(WindowEvent::Type::Deactivate), 0);
    EXPECT_EQ(popupClient.count(WindowEvent::Type::Wheel), 0);

    // In the pop-up a click is a click; in the editor (another window of this process) it reaches the editor.
    host.moveTo(360, 460);
    host.click(1);
    EXPECT_TRUE(waitFor([&] { return popupClient.count(WindowEvent::Type::Release) == 1; }));
    EXPECT_EQ(popupClient.of(WindowEvent::Type::Press).at(0).position, (PointPos{20, 20}));
    host.moveTo(350, 260);
    host.click(1);
    EXPECT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Release) == 1; }));
    EXPECT_EQ(client.of(WindowEvent::Type::Press).at(0).position, (PointPos{50, 40}));
    EXPECT_EQ(popupClient.count(WindowEvent::Type::Deactivate), 0);

    // Hidden, then shown again and closed: each time the host has its pointer back.
    popup->hide();
    ASSERT_TRUE(system->sync()); // the server has what this connection sent before the host asks
    EXPECT_TRUE(host.canGrabPointer());
    host.moveTo(900, 170);
    host.click(1);
    EXPECT_EQ(host.buttonPressesAt(other), 1);
    ASSERT_NO_FATAL_FAILURE(showPopUp());
    EXPECT_FALSE(host.canGrabPointer());
    popup->close();
    ASSERT_TRUE(system->sync());
    EXPECT_TRUE(host.canGrabPointer());
    settle();
    EXPECT_EQ(popupClient.count(WindowEvent::Type::Deactivate), 0);
}

// The editor closes the pop-up on a press outside it, and the press goes on to a control there that starts a drag:
// that press came during the pop-up's grab, so the server gave it no grab of its own. The editor's window keeps the
// pointer until the release, wherever the pointer goes meanwhile.
TEST_F(X11PopUps, APressThatMakesThePopUpGoKeepsThePointerWithItsWindowUntilTheRelease)
{
    for (const bool closes : {false, true})
    {
        SCOPED_TRACE(closes ? "the pop-up closes" : "the pop-up hides");
        ASSERT_NO_FATAL_FAILURE(showPopUp());
        client.events.clear();
        client.onEvent = [&](NativeWindow&, const WindowEvent& e) {
            if (e.type == WindowEvent::Type::Press)
                closes ? popup->close() : popup->hide();
        };
        host.moveTo(350, 260);
        host.button(1, true);
        ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Press) == 1; }));
        client.onEvent = nullptr;
        ASSERT_FALSE(popup->isVisible());
        EXPECT_FALSE(host.canGrabPointer()) << "the editor's window holds the pointer for the press";
        // Over another client's window, then below every window.
        host.moveTo(900, 170);
        host.moveTo(1100, 600);
        const auto movedOut = [&] {
            for (const WindowEvent& e : client.of(WindowEvent::Type::Motion))
                if (e.global == PointPos{1100, 600} && (e.buttonsHeld & kButtonLeft))
                    return true;
            return false;
        };
        EXPECT_TRUE(waitFor(movedOut)) << "the moves outside reach the editor";
        host.button(1, false);
        ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Release) == 1; }))
            << "the release outside reaches the editor";
        EXPECT_EQ(client.of(WindowEvent::Type::Release).at(0).global, (PointPos{1100, 600}));
        ASSERT_TRUE(system->sync());
        EXPECT_TRUE(host.canGrabPointer()) << "and lets the pointer go at the release";
        // The next click elsewhere is the other client's.
        host.moveTo(900, 170);
        host.click(1);
        EXPECT_EQ(host.buttonPressesAt(other), 1);
        settle();
        EXPECT_EQ(client.count(WindowEvent::Type::Press), 1);
    }
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

// Two pop-ups show (a sub-list over its list): the one shown last holds the pointer and the keyboard. Whichever
// goes first, the other keeps them, and the host has them back only when both are gone.
TEST_F(X11PopUps, APopUpThatGoesLeavesTheGrabsWithAnotherStillShowing)
{
    Recorder secondClient;
    WindowSpec spec;
    spec.kind = WindowKind::PopUp;
    spec.frame = {460, 440, 100, 50};
    std::unique_ptr<NativeWindow> second = system->createWindow(spec, secondClient);
    ASSERT_TRUE(second);
    host.setFocus(hostTop);
    host.listenKeys(hostTop);
    for (const bool lastGoesFirst : {false, true})
    {
        SCOPED_TRACE(lastGoesFirst ? "the one shown last goes first" : "the one shown first goes first");
        ASSERT_NO_FATAL_FAILURE(showPopUp());
        second->show();
        ASSERT_TRUE(waitFor([&] { return secondClient.count(WindowEvent::Type::Expose) > 0; }));
        NativeWindow& goes = lastGoesFirst ? *second : *popup;
        NativeWindow& stays = lastGoesFirst ? *popup : *second;
        Recorder& staysClient = lastGoesFirst ? popupClient : secondClient;
        goes.hide();
        ASSERT_TRUE(system->sync());
        EXPECT_FALSE(host.canGrabPointer()) << "the pop-up still showing holds the pointer";
        popupClient.events.clear();
        secondClient.events.clear();
        host.moveTo(1100, 600);
        host.click(1);
        host.tap(XKB_KEY_a);
        EXPECT_TRUE(waitFor([&] {
            return staysClient.count(WindowEvent::Type::Deactivate) == 1 &&
                   staysClient.count(WindowEvent::Type::Key) == 1;
        })) << "a press outside and a key reach the pop-up still showing";
        EXPECT_EQ(host.keyPressesAt(hostTop), 0);
        stays.hide();
        ASSERT_TRUE(system->sync());
        EXPECT_TRUE(host.canGrabPointer());
        host.tap(XKB_KEY_a);
        EXPECT_EQ(host.keyPressesAt(hostTop), 1) << "the keys are the host's again";
    }
}

// xcb gives up on a connection it finds broken (here it reads an end of the stream) while the server still keeps
// it: the pop-up's grabs would hold the whole desktop's pointer and keyboard for as long as the editor stays open.
TEST_F(X11PopUps, AConnectionErrorWhileAPopUpShowsEndsItsGrabs)
{
    ASSERT_NO_FATAL_FAILURE(showPopUp());
    ASSERT_FALSE(host.canGrabPointer());
    ASSERT_EQ(::shutdown(system->descriptor(), SHUT_RD), 0);
    ASSERT_TRUE(waitFor([&] { return !system->connected(); })) << "the error went unnoticed";
    EXPECT_TRUE(waitFor([&] { return host.canGrabPointer(); }, 2000)) << "the server still holds the pop-up's grab";
    popup.reset();
    editor.reset();
    system.reset();
}

TEST_F(X11PopUps, KeysReachTheShowingPopUpWhereverTheFocusIsAndGoBackToTheHostWhenItGoes)
{
    host.setFocus(hostTop);
    host.listenKeys(hostTop);
    host.moveTo(900, 170);
    ASSERT_NO_FATAL_FAILURE(showPopUp());
    host.tap(XKB_KEY_Escape);
    host.tap(XKB_KEY_a);
    ASSERT_TRUE(waitFor([&] { return popupClient.count(WindowEvent::Type::Key) == 2; }));
    const auto keys = popupClient.of(WindowEvent::Type::Key);
    EXPECT_EQ(keys[0].special, kKeyEscape);
    EXPECT_EQ(keys[1].codePoint, U'a');
    EXPECT_EQ(host.keyPressesAt(hostTop), 0);
    EXPECT_EQ(host.focus(), hostTop) << "the focus stays where it was";
    popup->hide();
    ASSERT_TRUE(system->sync());
    host.tap(XKB_KEY_a);
    EXPECT_EQ(host.keyPressesAt(hostTop), 1);
}

TEST_F(X11PopUps, AnEmbeddedWindowHearsAtOnceWhenAWindowItSitsInIsHiddenOrShownEvenAfterAReparenting)
{
    const auto hideAndShow = [&](xcb_window_t top) {
        client.events.clear();
        xcb_unmap_window(host.connection(), top);
        host.sync();
        // No paint is asked for: the report comes by itself.
        ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Hidden) == 1; }));
        EXPECT_TRUE(client.of(WindowEvent::Type::Hidden).at(0).unmapped);
        xcb_map_window(host.connection(), top);
        host.sync();
        ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Shown) == 1; }));
        settle();
        EXPECT_EQ(client.count(WindowEvent::Type::Hidden), 1);
    };
    {
        SCOPED_TRACE("the host's top-level window");
        hideAndShow(hostTop);
    }
    {
        SCOPED_TRACE("the window it sits in");
        hideAndShow(hostInner);
    }
    // A window manager frames the host's window: the frame is watched from then on.
    const xcb_window_t frame = host.makeWindow(290, 180, 420, 330);
    xcb_reparent_window(host.connection(), hostTop, frame, 10, 20);
    host.sync();
    waitFor([&] { return client.count(WindowEvent::Type::Shown) > 0; }, 1000);
    {
        SCOPED_TRACE("the window manager's frame");
        hideAndShow(frame);
    }
    // Covered whole, it is hidden but not unmapped.
    client.events.clear();
    const xcb_window_t cover = host.makeWindow(250, 150, 500, 400);
    ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Hidden) == 1; }));
    EXPECT_FALSE(client.of(WindowEvent::Type::Hidden).at(0).unmapped);
    host.destroyWindow(cover);
    EXPECT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Shown) == 1; }));
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

// The host moves the editor's window itself into another of its windows (a plug-in window built anew): the
// windows it sits in now are the ones whose hiding it hears; the one it left is no longer its concern.
TEST_F(X11PopUps, AnEmbeddedWindowTheHostMovesIntoAnotherWindowHearsThatOneHidden)
{
    const xcb_window_t elsewhere = host.makeWindow(700, 400, 400, 300);
    xcb_reparent_window(host.connection(), X11WindowSystem::windowId(*editor), elsewhere, 0, 0);
    host.sync();
    settle();
    client.events.clear();
    xcb_unmap_window(host.connection(), elsewhere);
    host.sync();
    ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Hidden) == 1; }))
        << "the hiding of the window it was moved into went unheard";
    EXPECT_TRUE(client.of(WindowEvent::Type::Hidden).at(0).unmapped);
    xcb_map_window(host.connection(), elsewhere);
    host.sync();
    ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Shown) == 1; }));
    client.events.clear();
    xcb_unmap_window(host.connection(), hostTop);
    host.sync();
    settle();
    EXPECT_EQ(client.count(WindowEvent::Type::Hidden), 0);
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

TEST_F(X11PopUps, AnOwnWindowIsTransientForTheManagedTopLevelTheEditorSitsInAndCarriesItsName)
{
    // The host's top-level window as a window manager manages it: in a frame, with WM_STATE.
    const xcb_window_t frame = host.makeWindow(290, 180, 420, 330);
    xcb_reparent_window(host.connection(), hostTop, frame, 10, 20);
    const xcb_atom_t wmState = host.atom("WM_STATE");
    host.setProperty32(hostTop, wmState, wmState, {1, 0});
    for (const bool withOwner : {false, true})
    {
        SCOPED_TRACE(withOwner ? "owner" : "editor");
        WindowSpec spec;
        spec.kind = WindowKind::Other;
        (withOwner ? spec.owner : spec.transientFor) = editor.get();
        spec.frame = {500, 300, 200, 120};
        spec.title = "Settings";
        auto own = system->createWindow(spec, client);
        ASSERT_TRUE(own);
        ASSERT_TRUE(system->sync()); // our requests reach the server before the host's reads
        const xcb_window_t id = X11WindowSystem::windowId(*own);
        EXPECT_EQ(host.property32(id, XCB_ATOM_WM_TRANSIENT_FOR), (std::vector<uint32_t>{hostTop}));
        EXPECT_EQ(host.propertyText(id, XCB_ATOM_WM_NAME), "Settings");
        EXPECT_EQ(host.propertyText(id, host.atom("_NET_WM_NAME")), "Settings");
    }
}

} // namespace

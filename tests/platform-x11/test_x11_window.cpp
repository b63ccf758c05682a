// Windows of the X11 window system: opening without X, embedding, the host going first, own windows, the display.
#include <poll.h>
#include <xcb/xfixes.h>

#include "platform-x11/x11_fixture.h"

using namespace ulm::platform;
using namespace ulm::test::x11;

// The library name is wrong on purpose. The failed open must return nothing, name the library in
// one log line and leave no watch, timer or posted call on the loop.
TEST(X11Open, MissingLibxcbOpensNothingAndLogsOnce)
{
    auto loop = std::make_shared<ManualMainLoop>();
    std::vector<std::string> lines;
    X11Options options;
    options.display = testDisplay();
    options.libraries.xcb = "libxcb-not-here.so.1";
    options.log = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_FALSE(X11WindowSystem::open(loop, options));
    // An assertion that ends the test, because the next check reads lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("libxcb-not-here.so.1"), std::string::npos) << lines[0];
    EXPECT_EQ(loop->watchCount(), 0u);
    EXPECT_EQ(loop->timerCount(), 0u);
    EXPECT_EQ(loop->pump(), 0u); // nothing posted either
}

TEST(X11Open, NoServerOpensNothing)
{
    auto loop = std::make_shared<ManualMainLoop>();
    std::vector<std::string> lines;
    X11Options options;
    options.display = ":4093"; // nobody listens there
    options.log = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_FALSE(X11WindowSystem::open(loop, options));
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(loop->watchCount(), 0u);
}

TEST_F(X11Fixture, OpenWatchesTheConnection)
{
    // The fixture has already opened the system, and the one watch is for its connection to the
    // server. Dropping the system must remove it, or the loop would go on watching a connection
    // that is closed.
    EXPECT_EQ(loop->watchCount(), 1u);
    EXPECT_TRUE(system->readsKeys());
    system.reset();
    EXPECT_EQ(loop->watchCount(), 0u);
}

TEST_F(X11Fixture, EmbeddedWindowIsAMappedChildOfTheHostWithXembedInfo)
{
    // embed makes the host's window and stores its id here, so the test can compare parents and
    // move it later.
    xcb_window_t hostWindow = 0;
    auto window = embed(hostWindow, {0, 0, 320, 200});
    ASSERT_TRUE(window);
    const xcb_window_t id = X11WindowSystem::windowId(*window);
    // The question goes over the host's own connection, so the answer is the server's view and not
    // the window system's idea of it. Replies from xcb are the caller's to free.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(host.connection(), xcb_query_tree(host.connection(), id), nullptr);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->parent, hostWindow);
    std::free(tree);
    // The two words are the XEMBED version, 0, and the flags, where bit 0 says that the window
    // wants to be mapped.
    EXPECT_EQ(host.property32(id, host.atom("_XEMBED_INFO")), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(window->isVisible());

    // The host moved its window: the next measure finds it.
    const uint32_t position[] = {37, 52};
    xcb_configure_window(host.connection(), hostWindow, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    // Each connection has its own request queue. Without this round trip the measure, which goes
    // over the other connection, could reach the server before the move.
    host.sync();
    // Our window has not moved within its parent; only its place on the root has changed. The
    // origin must therefore be asked of the server and not taken from the frame.
    EXPECT_EQ(window->actualOrigin(), (PointPos{37, 52}));

    window->setFrame({0, 0, 300, 150});
    // The resize must have reached the server before the host reads the geometry over its own
    // connection.
    ASSERT_TRUE(system->sync());
    xcb_get_geometry_reply_t* g =
        xcb_get_geometry_reply(host.connection(), xcb_get_geometry(host.connection(), id), nullptr);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x, 0);
    EXPECT_EQ(g->width, 300);
    EXPECT_EQ(g->height, 150);
    std::free(g);
}

TEST_F(X11Fixture, EmbeddingIntoAWindowThatDoesNotExistFails)
{
    WindowSpec spec;
    spec.kind = WindowKind::Embedded;
    spec.parentHandle = 0x7FFFFF0; // no such window
    spec.frame = {0, 0, 100, 100};
    // X requests are not answered one by one, and a bad parent is known only from the server. The
    // result must still be null by the time createWindow returns, with a line in the log.
    EXPECT_FALSE(system->createWindow(spec, client));
    EXPECT_FALSE(logLines.empty());
}

TEST_F(X11Fixture, HostDestroyingItsWindowFirstTellsOnceAndLaterCallsAreHarmless)
{
    xcb_window_t hostWindow = 0;
    auto window = embed(hostWindow, {0, 0, 200, 100});
    ASSERT_TRUE(window);
    // 200 pixels of four bytes give the row length of 800 passed to presentSurface.
    const std::vector<uint8_t> rows = pattern(200, 100, 1);
    presentSurface(*window, rows.data(), 800, {0, 0, 200, 100}, {0, 0, 200, 100}); // a segment to let go of
    host.destroyWindow(hostWindow);
    ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Destroyed) > 0; })) << "no destroyed";
    EXPECT_TRUE(window->isClosed());

    // The server no longer knows this window id. Each of these calls must return quietly,
    // including close, which must not report the destruction a second time.
    window->setFrame({0, 0, 300, 300});
    window->show();
    window->invalidate({0, 0, 10, 10});
    presentSurface(*window, rows.data(), 800, {0, 0, 200, 100}, {0, 0, 200, 100});
    window->takeKeyFocus();
    window->setCursorHidden(true);
    window->close();
    EXPECT_TRUE(system->sync());
    // A condition that is never true turns waitFor into a plain wait of 100 ms during which late
    // events can still arrive. Other tests use the same form.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(client.count(WindowEvent::Type::Destroyed), 1);
    EXPECT_EQ(client.count(WindowEvent::Type::Paint), 0);
    // The window object outlives the server's window and is dropped last; the connection must
    // survive that too.
    window.reset();
    EXPECT_TRUE(system->connected());
}

// A client may drop its window and the window system while it hears of an event, whether a drain posted on the
// loop or drainEvents() brought it: nothing of either is touched afterwards, and the loop keeps nothing of them.
TEST_F(X11Fixture, ClientDroppingWindowAndSystemWhileItHearsAnEventLeavesNothingBehind)
{
    for (const bool posted : {true, false})
    {
        SCOPED_TRACE(posted ? "a drain posted on the loop" : "drainEvents");
        // The first pass ends with the system gone, so the second needs a new one.
        if (!system)
            open();
        const xcb_window_t hostWindow = host.makeWindow(0, 0, 200, 100);
        WindowSpec spec;
        spec.kind = WindowKind::Embedded;
        spec.parentHandle = hostWindow;
        spec.frame = {0, 0, 200, 100};
        std::unique_ptr<NativeWindow> window = system->createWindow(spec, client);
        ASSERT_TRUE(window);
        // Taken now because the event handler destroys the system. The poll below must not ask it
        // for the descriptor.
        const int fd = system->descriptor();
        bool heard = false;
        client.onEvent = [&](NativeWindow&, const WindowEvent&) {
            if (heard)
                return;
            // Set before the resets, so that an event delivered while they run returns at once and
            // does not start them again.
            heard = true;
            // The window goes before the system that made it, and both go while their own code is
            // still on the call stack. After the handler returns, that code may not touch a member
            // of either.
            window.reset();
            system.reset();
        };
        // At most 250 turns of up to 20 ms each, about five seconds, so a lost event fails the
        // test and does not hang it.
        for (int turn = 0; turn < 250 && !heard; ++turn)
        {
            if (posted)
            {
                // The round trip reads the events into the queue and posts the drain that hands them on.
                system->sync();
                loop->pump();
            }
            else
                system->drainEvents();
            pollfd p{fd, POLLIN, 0};
            if (!heard)
                ::poll(&p, 1, 20);
        }
        // The handler refers to variables of this pass, while the client lives on into the next
        // one.
        client.onEvent = nullptr;
        EXPECT_TRUE(heard);
        EXPECT_FALSE(system);
        loop->pump(); // a drain still queued finds nothing
        EXPECT_EQ(loop->watchCount(), 0u);
        host.destroyWindow(hostWindow);
        host.sync();
    }
}

TEST_F(X11Fixture, ClosingOurWindowIsNotDestroyedByOthers)
{
    xcb_window_t hostWindow = 0;
    auto window = embed(hostWindow, {0, 0, 200, 100});
    ASSERT_TRUE(window);
    window->close();
    ASSERT_TRUE(system->sync());
    // Time for the server's notice of the destruction to come back. It must be recognised as our
    // own doing and not be passed on as Destroyed, which is kept for destruction by others.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(client.count(WindowEvent::Type::Destroyed), 0);
}

TEST_F(X11Fixture, InvalidationsOfOneTurnGiveOnePaint)
{
    xcb_window_t hostWindow = 0;
    auto window = embed(hostWindow, {0, 0, 200, 100});
    ASSERT_TRUE(window);
    // The two areas are joined into their bounding box: the right edge is 50 + 10 = 60 and the
    // bottom 20 + 10 = 30, so the paint covers 60 by 30 from the corner.
    window->invalidate({0, 0, 10, 10});
    window->invalidate({50, 20, 10, 10});
    // Invalidating only notes the area, and the paint comes when the loop turns. Both calls must
    // come before this pump to share one paint.
    loop->pump();
    const auto paints = client.of(WindowEvent::Type::Paint);
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(paints[0].area, (PixelRect{0, 0, 60, 30}));
}

TEST_F(X11Fixture, PopUpIsOverrideRedirectAtItsRootPosition)
{
    // The scale is set before the window is made, so the frame of 150, 100 in points must come out
    // at 300, 200 in the server's pixels.
    system->setBackingScale(2);
    WindowSpec spec;
    spec.kind = WindowKind::PopUp;
    spec.frame = {150, 100, 50, 40};
    auto popup = system->createWindow(spec, client);
    ASSERT_TRUE(popup);
    popup->show();
    ASSERT_TRUE(system->sync());
    const xcb_window_t id = X11WindowSystem::windowId(*popup);
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        host.connection(), xcb_get_window_attributes(host.connection(), id), nullptr);
    ASSERT_TRUE(attributes);
    // A window manager leaves override-redirect windows alone, so the pop-up is placed exactly
    // where asked and is mapped without anyone's consent.
    EXPECT_EQ(attributes->override_redirect, 1);
    EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_VIEWABLE);
    std::free(attributes);
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        host.connection(), xcb_translate_coordinates(host.connection(), id, host.root(), 0, 0), nullptr);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->dst_x, 300);
    EXPECT_EQ(at->dst_y, 200);
    std::free(at);
    // The way back divides by the scale, so the origin is in points again.
    EXPECT_EQ(popup->actualOrigin(), (PointPos{150, 100}));
}

TEST_F(X11Fixture, ModalWindowIsAManagedDialogTransientForTheHostsTopLevel)
{
    // The host's window sits inside a frame of its own, as under a window manager.
    const xcb_window_t frame = host.makeWindow(10, 10, 400, 300);
    auto editor = embedIn(host.makeChild(frame, 0, 20, 320, 200), {0, 0, 320, 200});
    ASSERT_TRUE(editor);

    WindowSpec spec;
    spec.kind = WindowKind::Modal;
    spec.owner = editor.get();
    spec.frame = {100, 100, 200, 120};
    spec.title = "Settings";
    auto modal = system->createWindow(spec, client);
    ASSERT_TRUE(modal);
    ASSERT_TRUE(system->sync()); // our requests reach the server before the host's reads
    const xcb_window_t id = X11WindowSystem::windowId(*modal);
    // The hint must name the outermost window, the child of the root, since that is the one a
    // window manager handles. The editor's direct parent is an inner window and would mean nothing
    // to it.
    EXPECT_EQ(host.property32(id, XCB_ATOM_WM_TRANSIENT_FOR), (std::vector<uint32_t>{frame}));
    EXPECT_EQ(host.property32(id, host.atom("_NET_WM_WINDOW_TYPE")),
              (std::vector<uint32_t>{host.atom("_NET_WM_WINDOW_TYPE_DIALOG")}));
    EXPECT_EQ(host.property32(id, host.atom("_NET_WM_STATE")),
              (std::vector<uint32_t>{host.atom("_NET_WM_STATE_ABOVE")}));
    // The first word, 2, says that only the decorations field counts, and the third word, 0, asks
    // for none.
    EXPECT_EQ(host.property32(id, host.atom("_MOTIF_WM_HINTS")), (std::vector<uint32_t>{2, 0, 0, 0, 0}));
    EXPECT_EQ(host.property32(id, host.atom("WM_PROTOCOLS")),
              (std::vector<uint32_t>{host.atom("WM_DELETE_WINDOW")}));
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        host.connection(), xcb_get_window_attributes(host.connection(), id), nullptr);
    ASSERT_TRUE(attributes);
    // Unlike a pop-up, a dialog must not be override-redirect, or the window manager would ignore
    // the hints checked above.
    EXPECT_EQ(attributes->override_redirect, 0);
    std::free(attributes);

    // A window manager's close button arrives as a protocol message.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = host.atom("WM_PROTOCOLS");
    message.data.data32[0] = host.atom("WM_DELETE_WINDOW");
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever events that client selected.
    xcb_send_event(host.connection(), 0, id, 0, reinterpret_cast<const char*>(&message));
    host.sync();
    EXPECT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::CloseRequest) == 1; }));
}

// Any client may send WM_DELETE_WINDOW: only windows that name it among their protocols (the product's own
// managed windows) take it as a close request; the editor inside the host's window and pop-ups ignore it.
TEST_F(X11Fixture, OnlyWindowsThatAdvertiseTheDeleteMessageTakeIt)
{
    xcb_window_t hostWindow = 0;
    auto editor = embed(hostWindow, {0, 0, 200, 100});
    ASSERT_TRUE(editor);
    std::vector<std::unique_ptr<NativeWindow>> windows;
    // The order matters for the last checks: Main and Other, at index 2 and 3, are the two that
    // should react.
    for (const WindowKind kind : {WindowKind::PopUp, WindowKind::Helper, WindowKind::Main, WindowKind::Other})
    {
        WindowSpec spec;
        spec.kind = kind;
        spec.frame = {40, 40, 100, 60};
        windows.push_back(system->createWindow(spec, client));
        ASSERT_TRUE(windows.back());
    }
    std::vector<const NativeWindow*> closed;
    // Keeps the windows themselves and not just a count, so the test can tell which ones reported
    // a close request.
    client.onEvent = [&](NativeWindow& window, const WindowEvent& event) {
        if (event.type == WindowEvent::Type::CloseRequest)
            closed.push_back(&window);
    };
    const xcb_atom_t protocols = host.atom("WM_PROTOCOLS"), remove = host.atom("WM_DELETE_WINDOW");
    auto send = [&](const NativeWindow& window) {
        const xcb_window_t id = X11WindowSystem::windowId(window);
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = protocols;
        message.data.data32[0] = remove;
        xcb_send_event(host.connection(), 0, id, 0, reinterpret_cast<const char*>(&message));
        host.sync();
    };
    send(*editor);
    for (const auto& window : windows)
        send(*window);
    // First wait for the two expected requests, then another 300 ms for a third that should not
    // come. Checking at once would miss a late one.
    ASSERT_TRUE(waitFor([&] { return closed.size() >= 2; }));
    EXPECT_FALSE(waitFor([&] { return closed.size() > 2; }, 300));
    // All messages went out over one connection, so they arrive in the order sent and the list can
    // be compared as it stands.
    EXPECT_EQ(closed, (std::vector<const NativeWindow*>{windows[2].get(), windows[3].get()}));
    // Not advertising the protocol is the other half of the rule: the editor must not carry the
    // property at all.
    EXPECT_TRUE(host.property32(X11WindowSystem::windowId(*editor), protocols).empty());
}

TEST_F(X11Fixture, OneScreenAndTheWorkAreaAsItsVisibleFrame)
{
    std::vector<ScreenInfo> screens = system->display().screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (PointRect{0, 0, 1280, 800}));
    EXPECT_EQ(screens[0].visibleFrame, (PointRect{0, 0, 1280, 800}));

    const xcb_atom_t workArea = host.atom("_NET_WORKAREA");
    // The values are x, y, width and height: a strip of 30 pixels at the top is reserved, which
    // leaves 770 of the 800 rows.
    host.setProperty32(host.root(), workArea, XCB_ATOM_CARDINAL, {0, 30, 1280, 770});
    // Asked again after the property changed, so the result must not come from a copy kept since
    // the first call.
    screens = system->display().screens();
    // Removed before any check can end the test, because a property on the root window outlives
    // the test that set it.
    host.deleteProperty(host.root(), workArea);
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].visibleFrame, (PointRect{0, 30, 1280, 770}));

    // In points at backing scale 2.
    system->setBackingScale(2);
    screens = system->display().screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (PointRect{0, 0, 640, 400}));
}

TEST_F(X11Fixture, AWorkAreaPropertyThatLiesIsIgnored)
{
    const xcb_atom_t workArea = host.atom("_NET_WORKAREA");
    host.setProperty32(host.root(), workArea, XCB_ATOM_CARDINAL, {0, 30}); // too short
    const std::vector<ScreenInfo> screens = system->display().screens();
    // Two values instead of four cannot describe a rectangle, so the visible frame falls back to
    // the whole screen.
    host.deleteProperty(host.root(), workArea);
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].visibleFrame, (PointRect{0, 0, 1280, 800}));
}

TEST_F(X11Fixture, WarpThenPointerReadsThePointBack)
{
    system->display().warpPointer({300, 200});
    EXPECT_EQ(system->display().pointer(), (PointPos{300, 200}));
    system->setBackingScale(2);
    system->display().warpPointer({100, 50});
    ASSERT_TRUE(system->sync()); // the host's connection is another: its request may overtake ours
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(host.connection(), xcb_query_pointer(host.connection(), host.root()), nullptr);
    ASSERT_TRUE(reply);
    // The point 100, 50 at scale 2 is pixel 200, 100. Checking the server's own figure shows that
    // the warp and the read do not merely share the same mistake.
    EXPECT_EQ(reply->root_x, 200);
    EXPECT_EQ(reply->root_y, 100);
    std::free(reply);
    EXPECT_EQ(system->display().pointer(), (PointPos{100, 50}));
}

TEST_F(X11Fixture, PointerStateCarriesHeldButtonsAndModifiers)
{
    host.moveTo(10, 10);
    host.button(1, true);
    host.key(0xffe1, true); // Shift_L
    // The state is taken while button and key are down, and both are released before the checks,
    // so a failed check does not leave them held in the server for later tests.
    const PointerState state = system->display().pointerState();
    host.key(0xffe1, false);
    host.button(1, false);
    EXPECT_EQ(state.position, (PointPos{10, 10}));
    EXPECT_EQ(state.buttonsHeld, kButtonLeft);
    EXPECT_EQ(state.modifiers, kModShift);
}

namespace {

// The cursor the server shows now: false when it has no visible pixel.
bool cursorVisible(xcb_connection_t* c)
{
    // XFIXES wants the client to announce its version before it makes any other request. The
    // answer itself is not needed.
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    xcb_xfixes_get_cursor_image_reply_t* image =
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    EXPECT_TRUE(image);
    // A helper that returns a value cannot use ASSERT, so the failure is recorded above. Returning
    // true avoids reading a null reply.
    if (!image)
        return true;
    // The pixels lie inside the reply, so it may be freed only after the loop.
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image);
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(image);
    bool visible = false;
    // The top byte of each pixel is its alpha. 0x00FFFFFF counts as invisible and 0x01000000 as
    // visible, so one pixel with any alpha makes the whole cursor visible.
    for (int i = 0; i < count; ++i)
        visible |= (pixels[i] >> 24) != 0;
    std::free(image);
    return visible;
}

} // namespace

TEST_F(X11Fixture, HiddenCursorIsInvisibleOverTheWindowAndComesBack)
{
    xcb_window_t hostWindow = 0;
    auto window = embed(hostWindow, {0, 0, 200, 100});
    ASSERT_TRUE(window);
    // The server reports the cursor shown at the pointer's present place, so the pointer must be
    // over our window for the window's cursor to be the one read.
    system->display().warpPointer({50, 50});
    window->setCursorHidden(true);
    // The change must be in the server before the host's connection asks for the image.
    ASSERT_TRUE(system->sync());
    EXPECT_FALSE(cursorVisible(host.connection()));
    window->setCursorHidden(false);
    ASSERT_TRUE(system->sync());
    EXPECT_TRUE(cursorVisible(host.connection()));
}

TEST_F(X11Fixture, KeyFocusIsTakenAndGivenBackToTheHost)
{
    xcb_window_t hostWindow = 0;
    auto window = embed(hostWindow, {0, 0, 200, 100});
    ASSERT_TRUE(window);
    // Gives the focus a known holder first, so that the release below has a definite window to
    // return it to.
    host.setFocus(hostWindow); // the keyboard goes back to whoever held it
    window->takeKeyFocus();
    EXPECT_TRUE(window->hasKeyFocus());
    EXPECT_EQ(host.focus(), X11WindowSystem::windowId(*window));
    window->releaseKeyFocus();
    EXPECT_FALSE(window->hasKeyFocus());
    EXPECT_EQ(host.focus(), hostWindow);
}

TEST_F(X11Fixture, OwnWindowsHearOfActivation)
{
    WindowSpec spec;
    spec.kind = WindowKind::Other;
    spec.frame = {10, 10, 100, 80};
    auto own = system->createWindow(spec, client);
    ASSERT_TRUE(own);
    own->show();
    // X refuses the focus to a window that is not viewable, so the test waits for the first expose
    // before it asks.
    ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Expose) > 0; }));
    own->takeKeyFocus();
    ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Activate) == 1; })) << "no activation";
    // The host moves the focus away itself; the window must learn of the loss from the server,
    // since none of its own calls caused it.
    xcb_set_input_focus(host.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, host.root(), XCB_CURRENT_TIME);
    host.sync();
    EXPECT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Deactivate) == 1; })) << "no deactivation";
}

TEST_F(X11Fixture, BackingChangeResizesEveryWindowAndTellsItsClient)
{
    xcb_window_t hostWindow = 0;
    auto window = embed(hostWindow, {0, 0, 200, 100});
    ASSERT_TRUE(window);
    system->setBackingScale(1.5);
    // Read without turning the loop: the client is told during setBackingScale itself.
    const auto changes = client.of(WindowEvent::Type::BackingChange);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].backingScale, 1.5);
    EXPECT_EQ(window->backingScale(), 1.5);
    ASSERT_TRUE(system->sync());
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(
        host.connection(), xcb_get_geometry(host.connection(), X11WindowSystem::windowId(*window)), nullptr);
    ASSERT_TRUE(g);
    // 200 by 100 points at scale 1.5 is 300 by 150 pixels. The frame in points stays as it was,
    // and only the server's window grows.
    EXPECT_EQ(g->width, 300);
    EXPECT_EQ(g->height, 150);
    std::free(g);
    system->setBackingScale(1.5); // the same: nothing
    system->setBackingScale(0);   // not a scale
    // Setting the current scale again and setting zero both leave the count at one, so clients see
    // only real changes.
    EXPECT_EQ(client.count(WindowEvent::Type::BackingChange), 1);
}

TEST_F(X11Fixture, LostConnectionStopsDrawingAndLaterCallsAreHarmless)
{
    xcb_window_t hostWindow = 0;
    auto window = embed(hostWindow, {0, 0, 200, 100});
    ASSERT_TRUE(window);
    // The server drops the client that owns our window.
    xcb_kill_client(host.connection(), X11WindowSystem::windowId(*window));
    // Killing the client closes its whole connection and not just the one window, so everything
    // the system holds in the server goes with it.
    host.sync();
    ASSERT_TRUE(waitFor([&] { return !system->connected(); })) << "the loss went unnoticed";
    // The watch must go as soon as the loss is noticed, since a closed connection stays readable
    // and would wake the loop without end.
    EXPECT_EQ(loop->watchCount(), 0u);
    int lossLines = 0;
    // Each comparison adds 0 or 1, so this counts the lines that mention the loss. It must be
    // reported once, however many calls fail afterwards.
    for (const auto& line : logLines)
        lossLines += line.find("lost") != std::string::npos;
    EXPECT_EQ(lossLines, 1);

    const std::vector<uint8_t> rows = pattern(200, 100, 1);
    presentSurface(*window, rows.data(), 800, {0, 0, 200, 100}, {0, 0, 200, 100});
    window->setFrame({0, 0, 100, 100});
    window->takeKeyFocus();
    EXPECT_FALSE(window->hasKeyFocus());
    system->display().warpPointer({1, 1});
    // The list is not checked, because there is no server left to describe; the call only has to
    // return.
    system->display().screens();
    EXPECT_FALSE(system->sync());
    WindowSpec spec;
    spec.kind = WindowKind::PopUp;
    spec.frame = {0, 0, 10, 10};
    EXPECT_FALSE(system->createWindow(spec, client));
    // Both are dropped in the usual order, window first, with no connection left to talk to.
    window.reset();
    system.reset();
}

TEST_F(X11Fixture, MinimisingAManagedWindowAsksTheWindowManagerForIconic)
{
    // The host's connection plays the window manager: it is sent what goes to the root for one.
    const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    // The server lets only one client select substructure redirection on a window, so this works
    // only while no real window manager runs on the test display.
    xcb_change_window_attributes(host.connection(), host.root(), XCB_CW_EVENT_MASK, mask);
    host.sync();
    WindowSpec spec;
    spec.kind = WindowKind::Other;
    spec.frame = {10, 10, 100, 80};
    auto own = system->createWindow(spec, client);
    ASSERT_TRUE(own);
    own->minimise();
    ASSERT_TRUE(system->sync());
    const xcb_atom_t changeState = host.atom("WM_CHANGE_STATE");
    bool iconic = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(host.connection()))
    {
        // The server sets the top bit on events that were sent by a client, so a client message
        // arrives as 33 + 128 = 161. The mask takes it back to 33.
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE)
        {
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
            // The message must be about our window, and the state 3 is the iconic state of the
            // window manager conventions.
            iconic |= m->type == changeState && m->window == X11WindowSystem::windowId(*own) && m->data.data32[0] == 3;
        }
        std::free(event);
    }
    EXPECT_TRUE(iconic);
    EXPECT_FALSE(own->isVisible());
}

TEST_F(X11Fixture, WithoutRandrTheRootIsTheOneScreen)
{
    X11Options options;
    options.libraries.randr = "libxcb-randr-not-here.so.0";
    // Opens the fixture's system anew with these options. Unlike the missing xcb library, a
    // missing randr library must not make opening fail.
    open(options);
    const std::vector<ScreenInfo> screens = system->display().screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (PointRect{0, 0, 1280, 800}));
}

TEST_F(X11Fixture, UncoveredPartsArriveAsOneExposeInsideTheWindow)
{
    xcb_window_t hostWindow = 0;
    auto window = embed(hostWindow, {0, 0, 200, 100});
    ASSERT_TRUE(window);
    // The cover spans x 150 to 250 and y 50 to 150, while our window ends at 200 and 100. The part
    // they share is 50 by 50 at 150, 50, and that is the area expected below.
    const xcb_window_t cover = host.makeWindow(150, 50, 100, 100);
    ASSERT_TRUE(system->sync());
    waitFor([] { return false; }, 50);
    // Events from the window's first showing are cleared, so only the uncovering is counted.
    client.events.clear();
    host.destroyWindow(cover);
    ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Expose) > 0; })) << "no expose";
    // Waits on after the first expose, so that a second one for the same uncovering would be seen.
    waitFor([] { return false; }, 50);
    const auto exposes = client.of(WindowEvent::Type::Expose);
    ASSERT_EQ(exposes.size(), 1u);
    EXPECT_EQ(exposes[0].area, (PixelRect{150, 50, 50, 50}));
}

TEST_F(X11Fixture, ServerErrorsAreLoggedAFewASecond)
{
    WindowSpec spec;
    spec.kind = WindowKind::Other;
    spec.frame = {10, 10, 100, 80};
    auto own = system->createWindow(spec, client);
    ASSERT_TRUE(own);
    // Lines from opening and creating the window must not be counted among the errors.
    logLines.clear();
    for (int i = 0; i < 20; ++i)
        own->takeKeyFocus(); // a window that is not shown cannot take the focus: one error each
    ASSERT_TRUE(system->sync());
    waitFor([] { return false; }, 100);
    int errors = 0;
    for (const auto& line : logLines)
        errors += line.rfind("X11: error", 0) == 0;
    // Of the 20 errors only 5 reach the log; the rest of the burst is held back.
    EXPECT_EQ(errors, 5);
    EXPECT_TRUE(system->connected());
}

// Nothing shows what a hidden window paints: while the host unmaps it or the window it sits in, or another window
// covers it whole, its invalidations give no paint; when it shows again, one paint gives what they asked for.
TEST_F(X11Fixture, HiddenWindowsHoldTheirPaintsAndPaintOnceWhenShownAgain)
{
    struct Case
    {
        const char* name;
        // Both functions take every id, so that one loop can run all cases; each uses only what it
        // needs.
        std::function<void(xcb_connection_t*, xcb_window_t ours, xcb_window_t hostWindow)> hide, show;
    };
    // Declared outside the table because one function makes the covering window and the other
    // destroys it.
    xcb_window_t cover = 0;
    const Case cases[] = {
        {"the host unmaps our window",
         [](xcb_connection_t* c, xcb_window_t ours, xcb_window_t) { xcb_unmap_window(c, ours); },
         [](xcb_connection_t* c, xcb_window_t ours, xcb_window_t) { xcb_map_window(c, ours); }},
        {"the host unmaps its own window",
         [](xcb_connection_t* c, xcb_window_t, xcb_window_t hostWindow) { xcb_unmap_window(c, hostWindow); },
         [](xcb_connection_t* c, xcb_window_t, xcb_window_t hostWindow) { xcb_map_window(c, hostWindow); }},
        {"another window covers it whole",
         [&](xcb_connection_t*, xcb_window_t, xcb_window_t) { cover = host.makeWindow(0, 0, 300, 200); },
         [&](xcb_connection_t*, xcb_window_t, xcb_window_t) { host.destroyWindow(cover); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        xcb_window_t hostWindow = 0;
        auto window = embed(hostWindow, {0, 0, 200, 100});
        ASSERT_TRUE(window);
        const xcb_window_t ours = X11WindowSystem::windowId(*window);
        c.hide(host.connection(), ours, hostWindow);
        // The case functions only queue their requests on the host's connection. This sends them
        // and waits until the server has carried them out.
        host.sync();
        waitFor([] { return false; }, 50);
        // The notice may come now, from the server's events, or only during the invalidations
        // below. Events are cleared in between, so the count so far is kept and the two are added.
        int hidden = client.count(WindowEvent::Type::Hidden);
        client.events.clear();
        // A frame rate's worth of invalidations, one a turn; an ancestor's unmapping is found out by a paint.
        for (int frame = 0; frame < 8; ++frame)
        {
            // The areas start at 0, 10 and so on up to 70 and are 10 wide, so together they cover
            // x 0 to 80.
            window->invalidate({frame * 10, 0, 10, 10});
            waitFor([] { return false; }, 10);
        }
        // One paint is allowed because unmapping the host's window sends our window no event of
        // its own; the first paint is what discovers it.
        EXPECT_LE(client.count(WindowEvent::Type::Paint), 1);
        // The client hears it once, so that it stops its frames too.
        hidden += client.count(WindowEvent::Type::Hidden);
        EXPECT_EQ(hidden, 1);
        EXPECT_EQ(client.count(WindowEvent::Type::Shown), 0);
        client.events.clear();

        c.show(host.connection(), ours, hostWindow);
        host.sync();
        ASSERT_TRUE(waitFor([&] { return client.count(WindowEvent::Type::Paint) > 0; })) << "no paint";
        // Waits a little longer, so that a second paint for the same areas would be counted.
        waitFor([] { return false; }, 50);
        const auto paints = client.of(WindowEvent::Type::Paint);
        ASSERT_EQ(paints.size(), 1u);
        ASSERT_EQ(client.count(WindowEvent::Type::Shown), 1);
        EXPECT_EQ(client.count(WindowEvent::Type::Hidden), 0);
        // Told before the paint, so that the client's paint can be whole.
        EXPECT_EQ(client.events.front().type, WindowEvent::Type::Shown);
        // All that was held (the first may have painted while the unmapping was found out).
        EXPECT_LE(paints[0].area.x, 10);
        // If the first strip was painted before the hiding was noticed, the held area is x 10 to
        // 80; otherwise it is 0 to 80. The right edge is 80 either way, so nothing asked for while
        // hidden is lost.
        EXPECT_EQ(paints[0].area.x + paints[0].area.w, 80);
        // Our window closes before the host's goes, and the events are cleared, so the next case
        // starts with nothing left from this one.
        window->close();
        host.destroyWindow(hostWindow);
        host.sync();
        client.events.clear();
    }
}

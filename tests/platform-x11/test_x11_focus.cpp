// An own window opened by the user's click takes the keyboard, so Escape reaches it wherever the pointer is, and
// gives it back when it goes: with no window manager, under one that only maps windows, and under one that takes
// EWMH activation requests (each a stand-in on a connection of the test's own).
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstring>
#include <optional>

#include "platform-x11/x11_fixture.h"

using namespace ulm::platform;
using namespace ulm::test::x11;

namespace {

// A window manager's part, played on a connection of its own: it maps the windows that ask and makes the changes
// they ask for, no frames. With ewmh it announces _NET_ACTIVE_WINDOW and gives the focus to the window a request
// names, at the request's time.
class StandInWindowManager
{
public:
    struct Request
    {
        xcb_window_t window = 0;
        uint32_t source = 0;
        uint32_t time = 0;
    };

    explicit StandInWindowManager(bool ewmh)
    {
        int screen = 0;
        m_c = xcb_connect(testDisplay().c_str(), &screen);
        if (xcb_connection_has_error(m_c))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_c));
        for (int i = 0; i < screen && it.rem; ++i)
            xcb_screen_next(&it);
        m_root = it.data->root;
        const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT};
        xcb_generic_error_t* error =
            xcb_request_check(m_c, xcb_change_window_attributes_checked(m_c, m_root, XCB_CW_EVENT_MASK, mask));
        m_ok = !error; // another window manager runs
        std::free(error);
        if (!m_ok || !ewmh)
            return;
        m_activeWindow = atom("_NET_ACTIVE_WINDOW");
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        const xcb_window_t own = xcb_generate_id(m_c);
        xcb_create_window(m_c, 0, own, m_root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                          nullptr);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, own, check, XCB_ATOM_WINDOW, 32, 1, &own);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_root, check, XCB_ATOM_WINDOW, 32, 1, &own);
        const xcb_atom_t supported[] = {atom("_NET_WM_WINDOW_TYPE"), m_activeWindow};
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32, 2,
                            supported);
        xcb_flush(m_c);
    }

    ~StandInWindowManager()
    {
        if (m_activeWindow)
        {
            xcb_delete_property(m_c, m_root, atom("_NET_SUPPORTING_WM_CHECK"));
            xcb_delete_property(m_c, m_root, atom("_NET_SUPPORTED"));
        }
        xcb_disconnect(m_c); // its check window goes with it
    }

    bool ok() const { return m_ok; }

    // Answers what came.
    void pump()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c))
        {
            switch (e->response_type & 0x7F)
            {
            case XCB_MAP_REQUEST:
                xcb_map_window(m_c, reinterpret_cast<xcb_map_request_event_t*>(e)->window);
                break;
            case XCB_CONFIGURE_REQUEST:
            {
                const auto* r = reinterpret_cast<xcb_configure_request_event_t*>(e);
                const uint16_t mask = r->value_mask & (XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                                       XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT);
                std::vector<uint32_t> values;
                const int32_t all[] = {r->x, r->y, r->width, r->height};
                for (int bit = 0; bit < 4; ++bit)
                    if (mask & (1 << bit))
                        values.push_back(uint32_t(all[bit]));
                xcb_configure_window(m_c, r->window, mask, values.data());
                break;
            }
            case XCB_CLIENT_MESSAGE:
            {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m_activeWindow && m->type == m_activeWindow)
                {
                    requests.push_back({m->window, m->data.data32[0], m->data.data32[1]});
                    xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_PARENT, m->window, m->data.data32[1]);
                }
                break;
            }
            default:
                break;
            }
            std::free(e);
        }
        xcb_flush(m_c);
    }

    std::vector<Request> requests;

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_activeWindow = 0;
    bool m_ok = false;
};

struct X11Focus : X11Fixture
{
    // The host's top-level window at (100, 100) holding the editor, and the keyboard.
    xcb_window_t hostTop = 0;
    std::unique_ptr<NativeWindow> editor;
    std::optional<StandInWindowManager> wm;

    void SetUp() override
    {
        X11Fixture::SetUp();
        if (HasFatalFailure())
            return;
        host.moveTo(1200, 750);
        editor = embed(hostTop, {0, 0, 320, 200});
        ASSERT_TRUE(editor);
        host.listenKeys(hostTop);
        host.setFocus(hostTop);
    }

    bool settle(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        return waitFor(
            [&] {
                if (wm)
                    wm->pump();
                return done();
            },
            timeoutMs);
    }

    std::unique_ptr<NativeWindow> ownWindow(WindowClient& ownClient, double x, bool takesKeyboard = false,
                                            NativeWindow* openedFrom = nullptr)
    {
        WindowSpec spec;
        spec.kind = WindowKind::Other;
        spec.transientFor = editor.get();
        spec.openedFrom = openedFrom;
        spec.frame = {x, 150, 200, 120};
        spec.title = "Settings";
        spec.takesKeyboard = takesKeyboard;
        return system->createWindow(spec, ownClient);
    }

    enum class Manager
    {
        None,
        MapsOnly,
        Ewmh
    };
    static constexpr Manager kManagers[] = {Manager::None, Manager::MapsOnly, Manager::Ewmh};
    static const char* nameOf(Manager manager)
    {
        return manager == Manager::None ? "no window manager" : manager == Manager::MapsOnly ? "one that maps" : "EWMH";
    }

    // The stand-in for the case, the host's window holding the keyboard. One that only maps windows comes with what
    // a window manager that has gone left on the root: it names a window gone too, so no one would answer.
    bool useManager(Manager manager)
    {
        wm.reset();
        if (manager != Manager::None)
        {
            wm.emplace(manager == Manager::Ewmh);
            if (!wm->ok())
                return false;
        }
        if (manager == Manager::MapsOnly)
        {
            const xcb_window_t gone = host.makeWindow(0, 0, 1, 1);
            host.destroyWindow(gone);
            host.setProperty32(host.root(), host.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, {gone});
            host.setProperty32(host.root(), host.atom("_NET_SUPPORTED"), XCB_ATOM_ATOM,
                               {host.atom("_NET_ACTIVE_WINDOW")});
        }
        host.setFocus(hostTop);
        return true;
    }
    // A click at (x, y), heard by in, shows window, which takes the keyboard.
    void openOnClick(Recorder& in, NativeWindow& window, int16_t x, int16_t y)
    {
        in.onEvent = [&](NativeWindow&, const WindowEvent& event) {
            if (event.type == WindowEvent::Type::Release)
                window.show();
        };
        host.moveTo(x, y);
        host.click(1);
        ASSERT_TRUE(settle([&] { return host.focus() == X11WindowSystem::windowId(window); }));
        in.onEvent = nullptr;
    }
    void endManager(Manager manager)
    {
        if (manager != Manager::MapsOnly)
            return;
        host.deleteProperty(host.root(), host.atom("_NET_SUPPORTING_WM_CHECK"));
        host.deleteProperty(host.root(), host.atom("_NET_SUPPORTED"));
    }
};

TEST_F(X11Focus, AnOwnWindowTheUserOpensTakesTheKeyboardUntilItGoesAndNothingElseTakesIt)
{
    for (const Manager manager : kManagers)
    {
        SCOPED_TRACE(nameOf(manager));
        ASSERT_TRUE(useManager(manager)) << "another window manager runs on the suite's server";

        // Shown without the user asking (the editor showing its windows again): the keyboard stays the host's.
        Recorder quietClient;
        auto quiet = ownWindow(quietClient, 450);
        ASSERT_TRUE(quiet);
        quiet->show();
        ASSERT_TRUE(settle([&] { return quietClient.count(WindowEvent::Type::Expose) > 0; }));
        settle([] { return false; }, 100);
        EXPECT_EQ(host.focus(), hostTop) << "a window the user did not open took the keyboard";

        // Opened by a click in the editor: the keyboard is the window's, so Escape typed with the pointer still over
        // the editor reaches it (its client closes it then), and once it has gone the host has the keyboard back.
        Recorder ownClient;
        auto own = ownWindow(ownClient, 700);
        ASSERT_TRUE(own);
        const xcb_window_t ownId = X11WindowSystem::windowId(*own);
        ASSERT_TRUE(system->sync());
        const std::vector<uint32_t> hints = host.property32(ownId, XCB_ATOM_WM_HINTS);
        ASSERT_GE(hints.size(), 2u) << "no WM_HINTS";
        EXPECT_EQ(hints[0] & 1, 1u) << "no input hint";
        EXPECT_EQ(hints[1], 1u) << "the input hint says no";
        client.onEvent = [&](NativeWindow&, const WindowEvent& event) {
            if (event.type == WindowEvent::Type::Release)
                own->show();
        };
        ownClient.onEvent = [&](NativeWindow& window, const WindowEvent& event) {
            if (event.type == WindowEvent::Type::Key && event.special == kKeyEscape)
                window.close();
        };
        host.moveTo(150, 150);
        host.click(1);
        ASSERT_TRUE(settle([&] { return host.focus() == ownId; })) << "the window never took the keyboard";
        client.onEvent = nullptr;
        if (manager == Manager::Ewmh)
        {
            ASSERT_EQ(wm->requests.size(), 1u);
            EXPECT_EQ(wm->requests[0].window, ownId);
            EXPECT_EQ(wm->requests[0].source, 1u) << "an application's request";
            EXPECT_NE(wm->requests[0].time, 0u) << "the click's time";
        }
        host.tap(XKB_KEY_Escape);
        ASSERT_TRUE(settle([&] { return own->isClosed(); })) << "Escape never reached the window";
        EXPECT_EQ(host.focus(), hostTop) << "the keyboard did not go back";
        EXPECT_EQ(host.keyPressesAt(hostTop), 0) << "the host heard the Escape";
        host.tap(XKB_KEY_a);
        EXPECT_EQ(host.keyPressesAt(hostTop), 1) << "keys over the editor are the host's again";
        EXPECT_EQ(quietClient.count(WindowEvent::Type::Key), 0);
        endManager(manager);
    }
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

// A message that answers the user later than their click (a chooser that could not start, told on a later loop
// turn) takes the keyboard from the window they clicked in, so Escape closes the message and not that window, and
// gives it back to that window, not to the host.
TEST_F(X11Focus, AMessageShownLaterTakesTheKeyboardAndGivesItBackToItsOpener)
{
    for (const Manager manager : kManagers)
    {
        SCOPED_TRACE(nameOf(manager));
        ASSERT_TRUE(useManager(manager)) << "another window manager runs on the suite's server";
        Recorder openerClient, messageClient;
        auto opener = ownWindow(openerClient, 450);
        ASSERT_TRUE(opener);
        const xcb_window_t openerId = X11WindowSystem::windowId(*opener);
        client.onEvent = [&](NativeWindow&, const WindowEvent& event) {
            if (event.type == WindowEvent::Type::Release)
                opener->show();
        };
        host.moveTo(150, 150);
        host.click(1);
        ASSERT_TRUE(settle([&] { return host.focus() == openerId; })) << "the opener never took the keyboard";
        client.onEvent = nullptr;

        // A click in the opener asks; the message comes once the click has been handled.
        openerClient.onEvent = [&](NativeWindow& window, const WindowEvent& event) {
            if (event.type == WindowEvent::Type::Key && event.special == kKeyEscape)
                window.close();
        };
        host.moveTo(500, 200);
        host.click(1);
        settle([] { return false; }, 100);
        auto message = ownWindow(messageClient, 700, true);
        ASSERT_TRUE(message);
        const xcb_window_t messageId = X11WindowSystem::windowId(*message);
        messageClient.onEvent = openerClient.onEvent;
        message->show();
        ASSERT_TRUE(settle([&] { return host.focus() == messageId; })) << "the message never took the keyboard";

        // Escape with the pointer still over the opener: the message goes, the opener stays and types again.
        host.tap(XKB_KEY_Escape);
        ASSERT_TRUE(settle([&] { return message->isClosed(); })) << "Escape never reached the message";
        EXPECT_FALSE(opener->isClosed()) << "Escape closed the window under the message";
        EXPECT_EQ(host.focus(), openerId) << "the keyboard did not go back to the opener";

        // Hidden and shown again with the editor, not by the user, a message leaves the keyboard where it is.
        Recorder againClient;
        auto again = ownWindow(againClient, 700, true);
        ASSERT_TRUE(again);
        const xcb_window_t againId = X11WindowSystem::windowId(*again);
        host.click(1);
        settle([] { return false; }, 100);
        again->show();
        ASSERT_TRUE(settle([&] { return host.focus() == againId; }));
        again->hide();
        ASSERT_TRUE(settle([&] { return host.focus() == openerId; })) << "hidden, it kept the keyboard";
        again->show();
        settle([] { return false; }, 200);
        EXPECT_EQ(host.focus(), openerId) << "shown again, it took the keyboard";
        again->close();

        host.tap(XKB_KEY_Escape);
        ASSERT_TRUE(settle([&] { return opener->isClosed(); }));
        EXPECT_EQ(host.focus(), hostTop);
        EXPECT_EQ(host.keyPressesAt(hostTop), 0) << "the host heard an Escape";
        endManager(manager);
    }
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

// A window that closes gives the keyboard to the window it came from, or, when that one went first, to where that
// one came from, or to its opener when it noted nothing (it was given the keyboard by others, as a window manager
// gives it on a click): a message over a colour editor that closes first, with its opener, goes back to the
// settings window the editor was opened from, never to the root.
TEST_F(X11Focus, AWindowThatClosesAfterTheWindowItCameFromGivesTheKeyboardToWhereThatOneCameFrom)
{
    for (const Manager manager : kManagers)
        for (const bool openedByClick : {true, false})
        {
            SCOPED_TRACE(std::string(nameOf(manager)) + (openedByClick ? ", opened by a click" : ", given the keyboard"));
            ASSERT_TRUE(useManager(manager)) << "another window manager runs on the suite's server";
            Recorder settingsClient, editorClient, messageClient;
            auto settings = ownWindow(settingsClient, 450);
            auto colours = ownWindow(editorClient, 700, false, settings.get());
            auto message = ownWindow(messageClient, 950, true, colours.get());
            ASSERT_TRUE(settings && colours && message);
            const xcb_window_t settingsId = X11WindowSystem::windowId(*settings);
            const xcb_window_t coloursId = X11WindowSystem::windowId(*colours);
            openOnClick(client, *settings, 150, 150);
            if (openedByClick)
                openOnClick(settingsClient, *colours, 500, 200);
            else
            {
                colours->show();
                ASSERT_TRUE(settle([&] { return editorClient.count(WindowEvent::Type::Expose) > 0; }));
                host.setFocus(coloursId);
            }
            openOnClick(editorClient, *message, 750, 200);

            colours->close();
            settle([] { return false; }, 100);
            message->close();
            EXPECT_TRUE(settle([&] { return host.focus() == settingsId; })) << "the keyboard went to " << host.focus();
            settings->close();
            EXPECT_TRUE(settle([&] { return host.focus() == hostTop; }));
            endManager(manager);
        }
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

// A message that opens as the question it answers goes keeps the keyboard, though the question gave it back as it
// went (without a window manager to ask, the message takes it once mapped); and a message goes back to the window
// it was asked from, not to another of ours that held the keyboard when it came (no window manager moved it on
// the click that asked).
TEST_F(X11Focus, AMessageKeepsTheKeyboardAsItsQuestionGoesAndGivesItBackToTheWindowItWasAskedFrom)
{
    for (const Manager manager : kManagers)
    {
        SCOPED_TRACE(nameOf(manager));
        ASSERT_TRUE(useManager(manager)) << "another window manager runs on the suite's server";
        Recorder managerClient, otherClient, questionClient, messageClient;
        auto presets = ownWindow(managerClient, 450);
        auto other = ownWindow(otherClient, 950);
        ASSERT_TRUE(presets && other);
        const xcb_window_t presetsId = X11WindowSystem::windowId(*presets);
        const xcb_window_t otherId = X11WindowSystem::windowId(*other);
        const auto closeOnEscape = [](NativeWindow& window, const WindowEvent& event) {
            if (event.type == WindowEvent::Type::Key && event.special == kKeyEscape)
                window.close();
        };
        openOnClick(client, *presets, 150, 150);

        // Without a window manager: the question's answer opens the message and the question goes.
        if (manager != Manager::Ewmh) // a manager that is asked gives the keyboard as it sees fit
        {
            auto question = ownWindow(questionClient, 700, false, presets.get());
            auto message = ownWindow(messageClient, 700, true, presets.get());
            ASSERT_TRUE(question && message);
            const xcb_window_t messageId = X11WindowSystem::windowId(*message);
            openOnClick(managerClient, *question, 500, 200);
            questionClient.onEvent = [&](NativeWindow&, const WindowEvent& event) {
                if (event.type != WindowEvent::Type::Release)
                    return;
                message->show();
                question->close();
            };
            host.moveTo(750, 200);
            host.click(1);
            settle([&] { return false; }, 300);
            EXPECT_EQ(host.focus(), messageId) << "the message did not keep the keyboard";
            messageClient.onEvent = closeOnEscape;
            host.tap(XKB_KEY_Escape);
            ASSERT_TRUE(settle([&] { return message->isClosed(); })) << "Escape went to " << host.focus();
            EXPECT_FALSE(presets->isClosed()) << "Escape closed the window the message was asked from";
            EXPECT_TRUE(settle([&] { return host.focus() == presetsId; })) << "the keyboard went to " << host.focus();
        }

        // Another of ours has the keyboard; a click in the first asks, and the answer comes later.
        openOnClick(client, *other, 150, 150);
        host.moveTo(500, 200);
        host.click(1);
        settle([] { return false; }, 100);
        ASSERT_EQ(host.focus(), otherId);
        auto later = ownWindow(messageClient, 700, true, presets.get());
        ASSERT_TRUE(later);
        later->show();
        ASSERT_TRUE(settle([&] { return host.focus() == X11WindowSystem::windowId(*later); }));
        messageClient.onEvent = closeOnEscape;
        host.tap(XKB_KEY_Escape);
        ASSERT_TRUE(settle([&] { return later->isClosed(); }));
        EXPECT_TRUE(settle([&] { return host.focus() == presetsId; })) << "the keyboard went to " << host.focus();
        messageClient.onEvent = nullptr;
        other->close();
        presets->close();
        EXPECT_TRUE(settle([&] { return host.focus() == hostTop; }));
        endManager(manager);
    }
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

// A question that goes gives the keyboard back; only a window its answer opened takes it as of now. Another window
// of ours, shown in answer to an earlier click elsewhere and still waiting to be mapped, keeps that click's time:
// the give-back came after it, so it does not take the keyboard from where the question gave it.
TEST_F(X11Focus, AGoingQuestionLeavesAnUnrelatedWaitingWindowItsOwnTime)
{
    ASSERT_TRUE(useManager(Manager::MapsOnly)) << "another window manager runs on the suite's server";
    Recorder presetsClient, questionClient, waitingClient;
    auto presets = ownWindow(presetsClient, 450);
    ASSERT_TRUE(presets);
    const xcb_window_t presetsId = X11WindowSystem::windowId(*presets);
    openOnClick(client, *presets, 150, 150);
    auto question = ownWindow(questionClient, 700, false, presets.get());
    auto waiting = ownWindow(waitingClient, 950);
    ASSERT_TRUE(question && waiting);
    openOnClick(presetsClient, *question, 500, 200);

    // A click in the editor shows the other window; the window manager has not mapped it yet.
    bool shown = false;
    client.onEvent = [&](NativeWindow&, const WindowEvent& event) {
        if (event.type != WindowEvent::Type::Release)
            return;
        waiting->show();
        shown = true;
    };
    host.moveTo(150, 150);
    host.click(1);
    ASSERT_TRUE(waitFor([&] { return shown; }));
    client.onEvent = nullptr;
    waitFor([] { return false; }, 50); // the answer comes later than the click, by the server's clock too

    // The question's answer closes it; then the window manager maps the waiting window.
    questionClient.onEvent = [&](NativeWindow&, const WindowEvent& event) {
        if (event.type == WindowEvent::Type::Release)
            question->close();
    };
    host.moveTo(750, 200);
    host.click(1);
    ASSERT_TRUE(waitFor([&] { return question->isClosed(); }));
    ASSERT_TRUE(settle([&] { return waitingClient.count(WindowEvent::Type::Expose) > 0; }));
    settle([] { return false; }, 300);
    EXPECT_EQ(host.focus(), presetsId) << "the keyboard went to " << host.focus();

    waiting->close();
    presets->close();
    EXPECT_TRUE(settle([&] { return host.focus() == hostTop; }));
    endManager(Manager::MapsOnly);
    EXPECT_TRUE(logLines.empty()) << logLines.front();
}

} // namespace

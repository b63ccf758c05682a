// What the X11 window system and its windows share, so that either may go first.
//
// Threads: the loop's thread only, like the window system; X11Shared and its windows take no lock. A window may
// outlive the system's object and the system the windows: each holds the shared state.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/PaintScheduler.h"
#include "Platform/X11/X11Clipboard.h"
#include "Platform/X11/X11Input.h"
#include "Platform/X11/X11Pixels.h"
#include "Platform/X11/X11WindowSystem.h"

namespace ulm::platform {

class X11Window;

// A reply of the server, freed with it.
template<class T>
struct Reply
{
    T* p = nullptr;
    explicit Reply(T* reply) : p(reply) {}
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    // The whole reply as the server sent it, in bytes.
    size_t size() const { return p ? 32 + size_t(p->length) * 4 : 0; }
};

struct X11Atoms
{
    xcb_atom_t xembedInfo = 0, wmProtocols = 0, wmDeleteWindow = 0, motifHints = 0, windowType = 0,
               typeDialog = 0, typeUtility = 0, typeNormal = 0, wmState = 0, stateAbove = 0,
               changeState = 0, workArea = 0, currentDesktop = 0, netName = 0, utf8 = 0, icccmState = 0,
               netSupported = 0, netSupportingCheck = 0, netActiveWindow = 0;
};

class X11DisplayImpl final : public Display
{
public:
    explicit X11DisplayImpl(X11Shared& shared) : m_shared(shared) {}
    std::vector<ScreenInfo> screens() const override;
    PointPos pointer() const override { return pointerState().position; }
    PointerState pointerState() const override;
    void warpPointer(const PointPos& to) override;

private:
    X11Shared& m_shared;
};

struct X11Shared : std::enable_shared_from_this<X11Shared>
{
    explicit X11Shared(const x11::Api& api) : api(api), display(*this) {}
    ~X11Shared();

    const x11::Api& api;
    xcb_connection_t* c = nullptr;
    int fd = -1;
    int screenNumber = 0;
    x11::SetupInfo setup;
    x11::ScreenSetup screen;
    X11Atoms atoms;
    std::shared_ptr<MainLoop> loop;
    X11LogSink logSink;
    X11DisplayImpl display;
    double scale = 1.0;
    std::map<uint32_t, X11Window*> windows;
    bool watching = false;
    bool lost = false;
    bool systemGone = false;
    int drainDepth = 0; // a client's modal loop may drain from inside a dispatched event
    bool drainPosted = false;

    // MIT-SHM: the extension's first event, and whether presents use it.
    bool shm = false;
    uint8_t shmCompletion = 0;
    size_t maxRequestBytes = 0;

    // Keys through xkbcommon: the core keyboard's keymap and state, kept current by XKB events.
    bool keys = false;
    uint8_t xkbEvent = 0;
    int32_t keyboard = -1;
    xkb_context* xkbContext = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* keyState = nullptr;

    xcb_cursor_t invisibleCursor = 0;

    // The connection's grabs: one of the pointer and one of the keyboard, each held by one of our windows (0:
    // none). A window takes a grab over from another of ours, and only the holder lets it go. The pointer is held
    // by the pop-up showing last, or, once no pop-up shows, for a press until its release (holdingPress).
    uint32_t pointerHolder = 0;
    uint32_t keyboardHolder = 0;
    bool holdingPress = false;
    // The pop-ups showing, in the order they showed.
    std::vector<uint32_t> popups;
    // Our window that took the press of the button held now; 0 when none is held.
    uint32_t pressWindow = 0;
    // The server time of the user's press, release or key that is being handed on to one of our windows now; 0
    // between them. An own window shown meanwhile is the answer to it and asks for the keyboard.
    uint32_t userEventTime = 0;
    // Our window that event is being handed to; 0 between them.
    uint32_t userEventWindow = 0;
    // The server time of the user's last press, release or key in one of our windows; 0 before the first.
    uint32_t lastUserEventTime = 0;

    // The CLIPBOARD selection's side of this connection.
    std::unique_ptr<X11Clipboard> clipboard;

    // Errors are logged, at most a few a second.
    uint64_t errorWindowStart = 0;
    int errorsInWindow = 0;
    int errorsSuppressed = 0;
    bool loggedSmallVisual = false;

    void log(const std::string& line) const
    {
        if (logSink)
            logSink(line);
    }
    bool usable() const { return c && !lost; }
    // Drains on a later loop turn: after a round trip the descriptor may be quiet with events queued.
    void postDrain();
    // Hands on what the server sent until nothing is left or the window system is dropped. The state stays
    // until the drain is over, even when a client drops the system and its windows while it hears of an event.
    void drain();
    // Takes the events already read: completions count at once, the rest wait for the next drain (a present
    // does not dispatch input in the middle of a paint).
    void collectQueued();
    std::deque<xcb_generic_event_t*> deferred;
    void dispatch(const xcb_generic_event_t* event);
    void logError(const xcb_generic_error_t* error);
    void checkConnection();
    // Takes the pointer for window: with owner events for a pop-up (presses in our other windows reach them), or
    // all of it for a press (as the press's own grab would). True when held.
    bool grabPointer(uint32_t window, bool ownerEvents);
    bool grabKeyboard(uint32_t window);
    void releasePointer();
    void releaseKeyboard();
    // The pointer kept for the window that took the press of a button still held, until its release; nothing
    // when no button is held any more (its release went elsewhere).
    void holdPointerForPress(uint32_t window);
    // The pop-up showing last that can still hold the grabs, other than except; null when none.
    X11Window* topPopUp(uint32_t except) const;
    void stopWatching();
    bool roundTrip();
    bool reloadKeymap();
    xcb_cursor_t invisible();
    xcb_atom_t intern(const char* name);
    // Whether a window manager that follows EWMH runs and takes _NET_ACTIVE_WINDOW requests.
    bool windowManagerActivates();
    // The client's top-level window that holds window: the outermost ancestor a window manager manages (it
    // carries WM_STATE), else the root's child; 0 when the tree cannot be read.
    uint32_t topLevelOf(uint32_t window);
    // The windows from window up to the root's child (the root left out); empty when the tree cannot be read.
    std::vector<uint32_t> ancestorsOf(uint32_t window);
    // Selects (or stops selecting) structure events on a window of another client: this connection's selection
    // only, which nobody else sees. An error (the window is gone) is dropped unseen.
    void selectStructure(uint32_t window, bool on);
    // A structure event about a window that is not ours: the embedded windows that sit in it hear of it.
    void dispatchToWatchers(uint8_t type, uint32_t window);
};

class X11Window final : public NativeWindow
{
public:
    X11Window(std::shared_ptr<X11Shared> shared, const WindowSpec& spec, WindowClient& client);
    ~X11Window() override;
    // Makes the X window; false when it cannot be made.
    bool create();

    WindowKind kind() const override { return m_spec.kind; }
    PointRect frame() const override { return m_frame; }
    void setFrame(const PointRect& frame) override;
    void show() override;
    void hide() override;
    void raise() override;
    void minimise() override;
    void close() override;
    bool isVisible() const override { return m_visible; }
    bool isClosed() const override { return m_closed; }
    void invalidate(const PixelRect& area) override;
    double backingScale() const override { return m_shared->scale; }
    void setCursorHidden(bool hidden) override;
    void takeKeyFocus() override;
    bool hasKeyFocus() const override;
    void releaseKeyFocus() override;
    PointPos actualOrigin() override;

    void beginPresent() override;
    void presentRows(const uint8_t* rows, int32_t stride, const PixelRect& area, const PixelRect& clip) override;
    void endPresent() override;

    uint32_t id() const { return m_id; }
    // From the event dispatch.
    void handle(const xcb_generic_event_t* event, uint8_t type);
    // An embedded window watches the host's windows it sits in, up to the top-level: it learns at once when one
    // is unmapped, mapped again or moved to another parent.
    bool watches(uint32_t ancestor) const;
    void ancestorChanged(uint8_t type);
    void shmCompleted();
    void scaleChanged();
    void deliver(const WindowEvent& event);

private:
    bool live() const { return !m_closed && m_shared->usable(); }
    void applyPixelSize();
    void freeShm();
    bool ensureShm();
    void putImage(const uint8_t* rows, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
    void paintNow(const PixelRect& dirty);
    // A hidden window (unmapped, inside an unmapped window, or covered) holds its paints and gives them once
    // when it shows again; its client hears of each change.
    void setVisibility(bool unmapped, bool covered);
    // Asks the server whether the window can be viewed (it and every window it sits in are mapped).
    void refreshViewable();
    // Selects structure events on the windows the embedded window sits in, as they are now.
    void watchAncestors();
    void unwatchAncestors();
    bool watchedByOthers(uint32_t ancestor) const;
    // A pop-up's hold on the pointer and the keyboard while it shows (the pop-up showing last holds them);
    // released on every way a window goes: to the pop-up shown before it, to the window that took a press still
    // held, or to no one. serverReleased: the server has ended the window's grabs itself (it was destroyed).
    void grab();
    void ungrab(bool serverReleased = false);
    bool holdsPopUpGrab() const;
    // Keeps track of the window that took the press of a held button, and ends a hold for a press at its release.
    void notePress(const xcb_button_press_event_t& event, bool press);
    // A pointer event the pop-up's grab brought from outside it: reported as a lost activation, or dropped.
    bool takeGrabbedPointer(uint8_t type, const xcb_button_press_event_t& event);
    // The answer to the viewability question the last paint asked (true without one), and a new question.
    bool stillViewable();
    void forgetViewableQuestion();
    void setAtomProperty(xcb_atom_t property, xcb_atom_t type, const std::vector<uint32_t>& values);
    void mouse(const WindowEvent::Type type, int16_t eventX, int16_t eventY, int16_t rootX, int16_t rootY,
               uint16_t state, WindowEvent& event);
    void key(const xcb_key_press_event_t& press);
    uint32_t eventMask() const;
    // The window names WM_DELETE_WINDOW among its protocols, and so takes the message.
    bool advertisesDelete() const;
    // The window that should get the input focus back: the one that held it before the take while it can still
    // take it, else the host's window (an own window: the pointer's).
    uint32_t focusReturn();
    // The window is viewable now (a destroyed one is not).
    bool viewable(uint32_t window);
    void noteFocusBefore();
    // Gives the input focus back when this window still holds it; the user or the host may have moved it since.
    void giveFocusBack();
    // An own window shown in answer to the user asks for the keyboard once it is mapped: through the window
    // manager when one takes EWMH requests (it may refuse), else itself once the window can be viewed.
    void activate();
    // The window goes: an activation still waiting is dropped, and the focus it brought goes back.
    void endActivation();
    // The window goes: our windows that would give the focus back to it give it to the window it came from
    // instead, or, when it noted none, to its opener.
    void passOnFocusReturn();
    void messageRoot(xcb_atom_t type, uint32_t d0, uint32_t d1 = 0, uint32_t d2 = 0);

    std::shared_ptr<X11Shared> m_shared;
    WindowSpec m_spec;
    WindowClient* m_client;
    PointRect m_frame;
    uint32_t m_id = 0;
    uint32_t m_parent = 0;
    uint32_t m_gc = 0;
    x11::PixelFormat m_format;
    bool m_presentable = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_visible = false;
    bool m_closed = false;
    bool m_presenting = false;
    bool m_typing = false;      // took the keyboard (takeKeyFocus) and has not released it since
    bool m_unmapped = false;    // it, or a window it sits in, is unmapped
    bool m_covered = false;     // mapped but fully covered
    std::vector<uint32_t> m_ancestors; // embedded: the host's windows it sits in, watched
    bool m_pressOutside = false; // a press outside the grabbing pop-up: its release goes nowhere either
    uint32_t m_focusBefore = 0; // the input focus before the take: a window, PointerRoot or None
    uint32_t m_opener = 0;      // the X window of the window it was opened from, 0 when none
    bool m_going = false;       // closing or hiding: the keyboard goes back to where it was asked from
    uint32_t m_activation = 0;  // the time of the user's event a show answered (0: a later answer), until mapped
    bool m_activationPending = false;
    uint32_t m_answerTo = 0;    // the window whose user event the show answered (0: none), until mapped
    bool m_shownBefore = false; // a window that takes the keyboard takes it when first shown, not when shown again
    bool m_activated = false;   // asked for the keyboard when shown: it keeps it, while typing too, until it goes
    int32_t m_originX = 0; // the window's top-left corner on the root, X pixels
    int32_t m_originY = 0;
    x11::ClickCounter m_clicks;
    PixelRect m_expose;
    // Held while the window is unmapped, fully covered or, as a paint found out, inside an unmapped ancestor
    // (which tells a child nothing).
    PaintScheduler m_paints;
    bool m_viewableAsked = false;
    unsigned m_viewableQuestion = 0; // sequence number

    // One MIT-SHM segment per window, the window's size; written again only after the server read it.
    uint32_t m_shmSeg = 0;
    uint8_t* m_shmAddr = nullptr;
    size_t m_shmSize = 0;
    int32_t m_shmPending = 0;
    std::vector<uint8_t> m_putBuffer;
};

} // namespace ulm::platform

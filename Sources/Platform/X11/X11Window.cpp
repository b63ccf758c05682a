#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Platform/X11/X11Internal.h"

namespace ulm::platform {

namespace {

constexpr uint32_t kEventMask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_VISIBILITY_CHANGE |
                                XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                                XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE;
// A key goes to the deepest window under the pointer that selects it, else on up to the host's window: the
// embedded window selects keys only while it types, so the host hears every other key. Own windows always do.
constexpr uint32_t kKeyMask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;

int16_t toCoord(double v)
{
    return int16_t(std::clamp(std::lround(std::isfinite(v) ? v : 0.0), -32768L, 32767L));
}

uint16_t toSize(int32_t pixels) { return uint16_t(std::clamp(pixels, 1, 32767)); }

} // namespace

X11Window::X11Window(std::shared_ptr<X11Shared> shared, const WindowSpec& spec, WindowClient& client)
    : m_shared(std::move(shared)), m_spec(spec), m_client(&client), m_frame(spec.frame),
      m_paints([this](const PixelRect& area) { paintNow(area); })
{
}

X11Window::~X11Window()
{
    close();
}

bool X11Window::create()
{
    X11Shared& s = *m_shared;
    const x11::Api& api = s.api;
    const double b = s.scale;
    m_width = pointsToPixels(m_frame.w, b);
    m_height = pointsToPixels(m_frame.h, b);

    uint32_t visual = s.screen.rootVisual;
    uint8_t depth = s.screen.rootDepth;
    int16_t x = 0, y = 0;
    if (m_spec.kind == WindowKind::Embedded)
    {
        // The host's window: its visual and depth are ours, so nothing is converted between the two.
        m_parent = uint32_t(m_spec.parentHandle);
        if (uint64_t(m_parent) != m_spec.parentHandle)
            return false;
        auto* geometry = api.xcb_get_geometry_reply(s.c, api.xcb_get_geometry(s.c, m_parent), nullptr);
        auto* attributes =
            api.xcb_get_window_attributes_reply(s.c, api.xcb_get_window_attributes(s.c, m_parent), nullptr);
        s.postDrain();
        const bool found = geometry && attributes;
        if (found)
        {
            depth = geometry->depth;
            visual = attributes->visual;
        }
        std::free(geometry);
        std::free(attributes);
        if (!found)
        {
            char line[96];
            std::snprintf(line, sizeof line, "X11: the host's window 0x%x cannot be read; no editor window",
                          unsigned(m_parent));
            s.log(line);
            return false;
        }
    }
    else
    {
        m_parent = s.screen.root;
        x = toCoord(m_frame.x * b);
        y = toCoord(m_frame.y * b);
    }
    if (const x11::VisualInfo* info = s.setup.visual(size_t(s.screenNumber), visual))
        if (auto format = s.setup.format(*info))
        {
            m_format = *format;
            m_presentable = format->presentable();
        }
    if (!m_presentable && !s.loggedSmallVisual)
    {
        s.loggedSmallVisual = true;
        s.log("X11: the window's visual has fewer than 24 bits; the editor presents nothing");
    }

    const bool overrideRedirect = m_spec.kind == WindowKind::PopUp || m_spec.kind == WindowKind::Helper;
    m_id = api.xcb_generate_id(s.c);
    // Values in the order of their mask bits.
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, overrideRedirect ? 1u : 0u, eventMask()};
    api.xcb_create_window(s.c, depth, m_id, m_parent, x, y, toSize(m_width), toSize(m_height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const uint32_t gcValues[] = {0};
    m_gc = api.xcb_generate_id(s.c);
    api.xcb_create_gc(s.c, m_gc, m_id, XCB_GC_GRAPHICS_EXPOSURES, gcValues);
    s.windows[m_id] = this;
    if (m_spec.openedFrom)
        m_opener = X11WindowSystem::windowId(*m_spec.openedFrom);

    const X11Atoms& a = s.atoms;
    if (m_spec.kind == WindowKind::Embedded)
    {
        setAtomProperty(a.xembedInfo, a.xembedInfo, {0, 1}); // version 0, mapped
        api.xcb_map_window(s.c, m_id);
        m_visible = true;
        watchAncestors();
    }
    else if (advertisesDelete())
    {
        setAtomProperty(a.wmProtocols, XCB_ATOM_ATOM, {a.wmDeleteWindow});
        if (m_spec.kind != WindowKind::Main)
        {
            setAtomProperty(a.motifHints, a.motifHints, {2, 0, 0, 0, 0}); // decorations: none
            setAtomProperty(a.windowType, XCB_ATOM_ATOM,
                            {m_spec.kind == WindowKind::Modal ? a.typeDialog : a.typeUtility});
            if (m_spec.kind == WindowKind::Modal)
                setAtomProperty(a.wmState, XCB_ATOM_ATOM, {a.stateAbove});
        }
        else
            setAtomProperty(a.windowType, XCB_ATOM_ATOM, {a.typeNormal});
        // Input hint: the window manager gives it the keyboard (without a title bar, a click is all a user has).
        std::vector<uint32_t> wmHints(9, 0);
        wmHints[0] = 1;
        wmHints[1] = 1;
        setAtomProperty(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, wmHints);
        // Placed where asked, not where the window manager would choose.
        std::vector<uint32_t> hints(18, 0);
        hints[0] = 1 | 2; // user position and size
        hints[1] = uint32_t(int32_t(x));
        hints[2] = uint32_t(int32_t(y));
        hints[3] = uint32_t(m_width);
        hints[4] = uint32_t(m_height);
        setAtomProperty(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
        // The window manager keeps it above the top-level window its owner, or the editor it serves, sits in.
        if (const NativeWindow* anchor = m_spec.owner ? m_spec.owner : m_spec.transientFor)
            if (const uint32_t owner = X11WindowSystem::windowId(*anchor))
                if (const uint32_t top = s.topLevelOf(owner))
                    setAtomProperty(XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, {top});
        s.postDrain();
    }
    if (!m_spec.title.empty())
    {
        const auto length = uint32_t(std::min<size_t>(m_spec.title.size(), 4096));
        api.xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, m_id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, length,
                                m_spec.title.data());
        api.xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, m_id, a.netName, a.utf8, 8, length, m_spec.title.data());
    }
    api.xcb_flush(s.c);
    return true;
}

bool X11Window::advertisesDelete() const
{
    // Only the product's own managed windows: the host's child and the pop-ups no window manager sees are
    // closed by their owners, never by a message any client may send.
    return m_spec.kind != WindowKind::Embedded && m_spec.kind != WindowKind::PopUp &&
           m_spec.kind != WindowKind::Helper;
}

uint32_t X11Window::eventMask() const
{
    return m_spec.kind == WindowKind::Embedded && !m_typing ? kEventMask : kEventMask | kKeyMask;
}

void X11Window::setAtomProperty(xcb_atom_t property, xcb_atom_t type, const std::vector<uint32_t>& values)
{
    if (property && live())
        m_shared->api.xcb_change_property(m_shared->c, XCB_PROP_MODE_REPLACE, m_id, property, type, 32,
                                          uint32_t(values.size()), values.data());
}

void X11Window::deliver(const WindowEvent& event)
{
    if (m_client)
        m_client->windowEvent(*this, event);
}

void X11Window::applyPixelSize()
{
    const double b = m_shared->scale;
    const int32_t width = pointsToPixels(m_frame.w, b), height = pointsToPixels(m_frame.h, b);
    if (width != m_width || height != m_height)
        freeShm(); // the segment is the window's size
    m_width = width;
    m_height = height;
}

void X11Window::setFrame(const PointRect& frame)
{
    if (m_closed)
        return;
    m_frame = frame;
    applyPixelSize();
    if (!live())
        return;
    const double b = m_shared->scale;
    if (m_spec.kind == WindowKind::Embedded)
    {
        // The host places its window; ours stays at its origin.
        const uint32_t values[] = {toSize(m_width), toSize(m_height)};
        m_shared->api.xcb_configure_window(m_shared->c, m_id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                           values);
    }
    else
    {
        const uint32_t values[] = {uint32_t(int32_t(toCoord(frame.x * b))), uint32_t(int32_t(toCoord(frame.y * b))),
                                   toSize(m_width), toSize(m_height)};
        m_shared->api.xcb_configure_window(m_shared->c, m_id,
                                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                               XCB_CONFIG_WINDOW_HEIGHT,
                                           values);
    }
    m_shared->api.xcb_flush(m_shared->c);
}

void X11Window::scaleChanged()
{
    if (m_closed)
        return;
    setFrame(m_frame);
}

void X11Window::show()
{
    if (!live())
        return;
    m_shared->api.xcb_map_window(m_shared->c, m_id);
    m_shared->api.xcb_flush(m_shared->c);
    // Opened by the user's click or key: Escape should reach it at once, wherever the pointer is. Nothing the user
    // did not ask for takes the keyboard (the editor showing its windows again, a window opened by a timer). A
    // window that answers the user later (a message on what they asked for) takes it as of their last event.
    const bool answersUser = m_shared->userEventTime || (m_spec.takesKeyboard && !m_shownBefore);
    if (!m_visible)
        m_shownBefore = true;
    if (!m_visible && advertisesDelete() && answersUser)
    {
        if (!m_activated && !m_typing)
            noteFocusBefore();
        m_activated = true;
        m_activation = m_shared->userEventTime;
        m_answerTo = m_shared->userEventTime ? m_shared->userEventWindow : 0;
        m_activationPending = true;
    }
    m_visible = true;
    grab();
}

void X11Window::hide()
{
    if (!live())
        return;
    m_going = true;
    passOnFocusReturn();
    ungrab();
    endActivation();
    m_going = false;
    m_shared->api.xcb_unmap_window(m_shared->c, m_id);
    m_shared->api.xcb_flush(m_shared->c);
    m_visible = false;
}

void X11Window::raise()
{
    if (!live())
        return;
    const uint32_t values[] = {XCB_STACK_MODE_ABOVE};
    m_shared->api.xcb_configure_window(m_shared->c, m_id, XCB_CONFIG_WINDOW_STACK_MODE, values);
    m_shared->api.xcb_flush(m_shared->c);
}

void X11Window::minimise()
{
    if (!live() || m_spec.kind == WindowKind::Embedded)
        return;
    if (m_spec.kind == WindowKind::PopUp || m_spec.kind == WindowKind::Helper)
    {
        hide(); // no window manager looks after an override-redirect window
        return;
    }
    messageRoot(m_shared->atoms.changeState, 3); // iconic
    m_shared->api.xcb_flush(m_shared->c);
    m_visible = false;
}

void X11Window::messageRoot(xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2)
{
    // Requests to the window manager go to the root, about this window.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = m_id;
    message.type = type;
    message.data.data32[0] = d0;
    message.data.data32[1] = d1;
    message.data.data32[2] = d2;
    m_shared->api.xcb_send_event(m_shared->c, 0, m_shared->screen.root,
                                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                 reinterpret_cast<const char*>(&message));
}

void X11Window::activate()
{
    if (!live() || !m_activationPending)
        return;
    X11Shared& s = *m_shared;
    if (s.windowManagerActivates())
    {
        // An application's request with the time of the user's event (a later answer: their last one): the window
        // manager weighs it against what the user did since, and may refuse. The window the user was in goes with
        // it.
        const uint32_t current = m_focusBefore > XCB_INPUT_FOCUS_POINTER_ROOT ? m_focusBefore : 0;
        messageRoot(s.atoms.netActiveWindow, 1, m_activation ? m_activation : s.lastUserEventTime, current);
    }
    else
    {
        // No window manager to ask (none, or one without EWMH, which may still have to map its frame): the server
        // gives the focus only to a window that can be viewed, and ignores a time before the focus last moved. A
        // later answer takes it now: the focus may have moved since the user's event, by our own give-back too.
        Reply<xcb_get_window_attributes_reply_t> reply(
            s.api.xcb_get_window_attributes_reply(s.c, s.api.xcb_get_window_attributes(s.c, m_id), nullptr));
        s.postDrain();
        if (!reply || reply->map_state != XCB_MAP_STATE_VIEWABLE)
            return; // asked again when it can be seen
        s.api.xcb_set_input_focus(s.c, XCB_INPUT_FOCUS_PARENT, m_id, m_activation);
    }
    m_activation = 0;
    m_answerTo = 0;
    m_activationPending = false;
    s.api.xcb_flush(s.c);
}

void X11Window::endActivation()
{
    m_activation = 0;
    m_answerTo = 0;
    m_activationPending = false;
    if (!m_activated)
        return;
    m_activated = false;
    if (!m_typing && live())
    {
        giveFocusBack();
        m_shared->api.xcb_flush(m_shared->c);
    }
}

void X11Window::passOnFocusReturn()
{
    // A message over a window that closes first (it closes with its opener) must not give the keyboard to a
    // window that is gone: without a window manager it would fall to the root.
    const bool noted = m_focusBefore != XCB_NONE && m_focusBefore != XCB_INPUT_FOCUS_POINTER_ROOT;
    const uint32_t next = noted ? m_focusBefore : m_opener;
    for (const auto& [id, window] : m_shared->windows)
    {
        if (window == this)
            continue;
        if (next && next != m_id && window->m_focusBefore == m_id)
            window->m_focusBefore = next;
        // Asked from a window that went: asked from the one that one was asked from.
        if (window->m_opener == m_id)
            window->m_opener = m_opener != window->m_id ? m_opener : 0;
    }
}

void X11Window::close()
{
    if (m_closed)
        return;
    // A window destroyed with the focus would leave it to its parent; the one it was asked from, or the one that
    // had it before, gets it back.
    m_going = true;
    passOnFocusReturn();
    releaseKeyFocus();
    endActivation();
    ungrab();
    if (m_shared->pressWindow == m_id)
        m_shared->pressWindow = 0;
    unwatchAncestors();
    m_closed = true;
    m_visible = false;
    m_paints.clear();
    forgetViewableQuestion();
    freeShm();
    X11Shared& s = *m_shared;
    s.windows.erase(m_id);
    if (s.usable() && m_id)
    {
        s.api.xcb_free_gc(s.c, m_gc);
        s.api.xcb_destroy_window(s.c, m_id);
        s.api.xcb_flush(s.c);
    }
}

void X11Window::invalidate(const PixelRect& area)
{
    if (!m_closed)
        m_paints.invalidate(area, m_shared->loop.get());
}

void X11Window::setVisibility(bool unmapped, bool covered)
{
    // What the server says now is newer than a question still on its way.
    forgetViewableQuestion();
    const bool wasHidden = m_paints.isHeld(), wasUnmapped = m_unmapped;
    m_unmapped = unmapped;
    m_covered = covered;
    const bool hidden = unmapped || covered;
    if (hidden == wasHidden && (!hidden || unmapped == wasUnmapped))
        return;
    if (hidden != wasHidden)
        m_paints.setHeld(hidden, m_shared->loop.get());
    // The report may drop this window: nothing is touched after it.
    deliver(WindowEvent::visibility(hidden, unmapped));
}

void X11Window::refreshViewable()
{
    if (!live())
        return;
    X11Shared& s = *m_shared;
    Reply<xcb_get_window_attributes_reply_t> reply(
        s.api.xcb_get_window_attributes_reply(s.c, s.api.xcb_get_window_attributes(s.c, m_id), nullptr));
    s.postDrain();
    if (reply)
        setVisibility(reply->map_state != XCB_MAP_STATE_VIEWABLE, m_covered);
}

void X11Window::watchAncestors()
{
    if (m_spec.kind != WindowKind::Embedded || !live())
        return;
    X11Shared& s = *m_shared;
    const std::vector<uint32_t> chain = s.ancestorsOf(m_parent);
    s.postDrain();
    for (uint32_t id : chain)
        if (std::find(m_ancestors.begin(), m_ancestors.end(), id) == m_ancestors.end())
            s.selectStructure(id, true);
    const std::vector<uint32_t> old = std::exchange(m_ancestors, chain);
    for (uint32_t id : old)
        if (std::find(chain.begin(), chain.end(), id) == chain.end() && !watchedByOthers(id))
            s.selectStructure(id, false);
    s.api.xcb_flush(s.c);
}

void X11Window::unwatchAncestors()
{
    X11Shared& s = *m_shared;
    const std::vector<uint32_t> old = std::exchange(m_ancestors, {});
    if (!s.usable())
        return;
    for (uint32_t id : old)
        if (!watchedByOthers(id))
            s.selectStructure(id, false);
    s.api.xcb_flush(s.c);
}

bool X11Window::watchedByOthers(uint32_t ancestor) const
{
    // Another window of ours may sit in it too: the selection is the connection's, one for all.
    for (const auto& entry : m_shared->windows)
        if (entry.second != this && entry.second->watches(ancestor))
            return true;
    return false;
}

bool X11Window::watches(uint32_t ancestor) const
{
    return std::find(m_ancestors.begin(), m_ancestors.end(), ancestor) != m_ancestors.end();
}

void X11Window::ancestorChanged(uint8_t type)
{
    if (m_closed)
        return;
    switch (type)
    {
    case XCB_UNMAP_NOTIFY:
        setVisibility(true, m_covered); // the host hid its window: this one can no longer be seen
        return;
    case XCB_MAP_NOTIFY:
        refreshViewable(); // shown again, unless another window it sits in is still unmapped
        return;
    case XCB_REPARENT_NOTIFY:
        // A window manager framed the host's window, or the host moved its own: the chain is walked again.
        watchAncestors();
        refreshViewable();
        return;
    default:
        return; // destroyed: this window goes with it and hears of that itself
    }
}

void X11Window::grab()
{
    if (m_spec.kind != WindowKind::PopUp || !live() || !m_visible)
        return;
    X11Shared& s = *m_shared;
    if (s.popups.empty() || s.popups.back() != m_id)
    {
        s.popups.erase(std::remove(s.popups.begin(), s.popups.end(), m_id), s.popups.end());
        s.popups.push_back(m_id);
    }
    // Events in this process's other windows still go to them (owner events); all else comes here.
    if (s.pointerHolder != m_id)
        s.grabPointer(m_id, true);
    if (s.keyboardHolder != m_id)
        s.grabKeyboard(m_id);
}

void X11Window::ungrab(bool serverReleased)
{
    m_pressOutside = false;
    X11Shared& s = *m_shared;
    s.popups.erase(std::remove(s.popups.begin(), s.popups.end(), m_id), s.popups.end());
    const bool hadPointer = s.pointerHolder == m_id, hadKeyboard = s.keyboardHolder == m_id;
    if (!hadPointer && !hadKeyboard)
        return;
    if (serverReleased || !s.usable())
    {
        if (hadPointer)
        {
            s.pointerHolder = 0;
            s.holdingPress = false;
        }
        if (hadKeyboard)
            s.keyboardHolder = 0;
        if (!s.usable())
            return;
    }
    // A pop-up still showing takes both over. Else the keyboard goes back, and the pointer stays with the window
    // that took a press still held: a press that closed the pop-up came during its grab and so has no grab of its
    // own, and without one its motion and release would go to whatever window lies under the pointer.
    if (X11Window* next = s.topPopUp(m_id))
        next->grab();
    if (s.keyboardHolder == m_id)
        s.releaseKeyboard();
    if (!hadPointer || (s.pointerHolder != m_id && s.pointerHolder != 0))
        return;
    const auto press = s.windows.find(s.pressWindow);
    if (press != s.windows.end() && press->second != this && press->second->live())
        s.holdPointerForPress(s.pressWindow);
    else
        s.releasePointer();
}

bool X11Window::holdsPopUpGrab() const
{
    return m_spec.kind == WindowKind::PopUp && m_shared->pointerHolder == m_id && !m_shared->holdingPress;
}

void X11Window::notePress(const xcb_button_press_event_t& e, bool press)
{
    X11Shared& s = *m_shared;
    if (press)
    {
        s.pressWindow = m_id;
        return;
    }
    // The state is the one before the release: the button itself goes.
    if ((x11::buttonsFromState(e.state) & ~x11::heldBitForCode(x11::mapButton(e.detail).code)) != 0)
        return;
    s.pressWindow = 0;
    if (s.holdingPress && s.pointerHolder == m_id)
        s.releasePointer();
}

bool X11Window::takeGrabbedPointer(uint8_t type, const xcb_button_press_event_t& e)
{
    if (!holdsPopUpGrab())
        return false;
    const bool inside = e.event_x >= 0 && e.event_y >= 0 && e.event_x < m_width && e.event_y < m_height;
    if (type == XCB_BUTTON_RELEASE && m_pressOutside)
    {
        // The release of a press that went nowhere goes nowhere too.
        if ((x11::buttonsFromState(e.state) & ~x11::heldBitForCode(x11::mapButton(e.detail).code)) == 0)
            m_pressOutside = false;
        return true;
    }
    if (type != XCB_BUTTON_PRESS || inside)
        return false;
    if (x11::mapButton(e.detail).kind != x11::ButtonMapping::Kind::Button)
        return true; // a wheel turned elsewhere leaves the pop-up open
    m_pressOutside = true;
    WindowEvent event;
    event.type = WindowEvent::Type::Deactivate;
    deliver(event);
    return true;
}

bool X11Window::stillViewable()
{
    if (!live())
        return true;
    X11Shared& s = *m_shared;
    bool viewable = true;
    if (m_viewableAsked)
    {
        // Asked a paint ago and sent with that paint's pixels: the answer is in by now, so this rarely waits.
        m_viewableAsked = false;
        auto* reply = s.api.xcb_get_window_attributes_reply(s.c, {m_viewableQuestion}, nullptr);
        s.postDrain();
        viewable = !reply || reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
    }
    if (viewable)
    {
        m_viewableQuestion = s.api.xcb_get_window_attributes(s.c, m_id).sequence;
        m_viewableAsked = true;
    }
    return viewable;
}

void X11Window::forgetViewableQuestion()
{
    if (m_viewableAsked && m_shared->usable())
        m_shared->api.xcb_discard_reply(m_shared->c, m_viewableQuestion);
    m_viewableAsked = false;
}

void X11Window::paintNow(const PixelRect& dirty)
{
    if (m_closed)
        return;
    // Nothing shows what a hidden window paints: its paints wait until it shows again, when it paints once.
    if (!stillViewable())
    {
        // The hidden report may drop this window: nothing here is touched after it.
        m_paints.keep(dirty);
        setVisibility(true, m_covered);
        return;
    }
    // A pop-up that could not hold the pointer when it showed (another client held it) tries again.
    if (m_spec.kind == WindowKind::PopUp && m_visible && m_shared->topPopUp(0) == this &&
        (m_shared->pointerHolder != m_id || m_shared->keyboardHolder != m_id))
        grab();
    WindowEvent event;
    event.type = WindowEvent::Type::Paint;
    event.area = dirty;
    event.backingScale = m_shared->scale;
    deliver(event);
}

void X11Window::setCursorHidden(bool hidden)
{
    if (!live())
        return;
    const uint32_t values[] = {hidden ? m_shared->invisible() : uint32_t(XCB_NONE)};
    m_shared->api.xcb_change_window_attributes(m_shared->c, m_id, XCB_CW_CURSOR, values);
    m_shared->api.xcb_flush(m_shared->c);
}

void X11Window::takeKeyFocus()
{
    if (!live())
        return;
    X11Shared& s = *m_shared;
    if (!m_typing)
    {
        // Noted before the take, to give it back when typing ends (an activated window: when it goes).
        if (!m_activated)
            noteFocusBefore();
        m_typing = true;
        if (m_spec.kind == WindowKind::Embedded)
        {
            const uint32_t values[] = {eventMask()};
            s.api.xcb_change_window_attributes(s.c, m_id, XCB_CW_EVENT_MASK, values);
        }
    }
    s.api.xcb_set_input_focus(s.c, XCB_INPUT_FOCUS_PARENT, m_id, XCB_CURRENT_TIME);
    s.api.xcb_flush(s.c);
}

bool X11Window::hasKeyFocus() const
{
    if (!live())
        return false;
    X11Shared& s = *m_shared;
    auto* reply = s.api.xcb_get_input_focus_reply(s.c, s.api.xcb_get_input_focus(s.c), nullptr);
    s.postDrain();
    const bool mine = reply && reply->focus == m_id;
    std::free(reply);
    return mine;
}

void X11Window::noteFocusBefore()
{
    X11Shared& s = *m_shared;
    Reply<xcb_get_input_focus_reply_t> reply(
        s.api.xcb_get_input_focus_reply(s.c, s.api.xcb_get_input_focus(s.c), nullptr));
    s.postDrain();
    m_focusBefore = reply && reply->focus != m_id ? reply->focus : uint32_t(XCB_NONE);
}

void X11Window::giveFocusBack()
{
    if (hasKeyFocus())
    {
        m_shared->api.xcb_set_input_focus(m_shared->c, XCB_INPUT_FOCUS_PARENT, focusReturn(), XCB_CURRENT_TIME);
        // A window of ours that answered a user's event in this one and still waits to take the keyboard (a
        // message a question's answer opened as the question goes) would find it moved after that event, by this
        // give-back, and be refused: it takes it as of now. Any other waiting window keeps its own event's time.
        for (const auto& [id, window] : m_shared->windows)
            if (window != this && window->m_activationPending && window->m_answerTo == m_id)
                window->m_activation = 0;
    }
    m_focusBefore = XCB_NONE;
}

bool X11Window::viewable(uint32_t window)
{
    X11Shared& s = *m_shared;
    // One destroyed meanwhile answers with an error, not a reply.
    xcb_generic_error_t* error = nullptr;
    auto* attributes =
        s.api.xcb_get_window_attributes_reply(s.c, s.api.xcb_get_window_attributes(s.c, window), &error);
    s.postDrain();
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    std::free(error);
    return viewable;
}

uint32_t X11Window::focusReturn()
{
    // A window that goes gives the keyboard to the own window it was asked from, whatever held it when it came
    // (the user may have typed in another of ours meanwhile, which no window manager moved it from).
    if (m_going && m_opener && m_opener != m_id)
    {
        const auto opener = m_shared->windows.find(m_opener);
        if (opener != m_shared->windows.end() && opener->second->m_spec.kind != WindowKind::Embedded &&
            !opener->second->m_closed && viewable(m_opener))
            return m_opener;
    }
    const uint32_t fallback =
        m_spec.kind == WindowKind::Embedded ? m_parent : uint32_t(XCB_INPUT_FOCUS_POINTER_ROOT);
    // PointerRoot and None name no window: the host's window takes the keys then. Only a viewable window takes
    // the focus.
    if (m_focusBefore == XCB_NONE || m_focusBefore == XCB_INPUT_FOCUS_POINTER_ROOT)
        return fallback;
    return viewable(m_focusBefore) ? m_focusBefore : fallback;
}

void X11Window::releaseKeyFocus()
{
    if (!live() || !m_typing)
        return;
    X11Shared& s = *m_shared;
    m_typing = false;
    if (m_spec.kind == WindowKind::Embedded)
    {
        const uint32_t values[] = {eventMask()};
        s.api.xcb_change_window_attributes(s.c, m_id, XCB_CW_EVENT_MASK, values);
    }
    // The user or the host may have moved the focus since the take: then it stays where they put it. A window
    // that took the keyboard when it showed keeps it until it goes.
    if (!m_activated)
        giveFocusBack();
    s.api.xcb_flush(s.c);
}

PointPos X11Window::actualOrigin()
{
    if (live())
    {
        X11Shared& s = *m_shared;
        auto* reply = s.api.xcb_translate_coordinates_reply(
            s.c, s.api.xcb_translate_coordinates(s.c, m_id, s.screen.root, 0, 0), nullptr);
        s.postDrain();
        if (reply)
        {
            m_originX = reply->dst_x;
            m_originY = reply->dst_y;
        }
        std::free(reply);
    }
    return PointPos{m_originX / m_shared->scale, m_originY / m_shared->scale};
}

// ---- presenting

void X11Window::freeShm()
{
    if (!m_shmAddr)
        return;
    if (m_shared->usable())
        m_shared->api.xcb_shm_detach(m_shared->c, m_shmSeg);
    ::shmdt(m_shmAddr);
    m_shmAddr = nullptr;
    m_shmSize = 0;
    m_shmPending = 0;
}

bool X11Window::ensureShm()
{
    X11Shared& s = *m_shared;
    const size_t size = size_t(m_width) * size_t(m_height) * 4;
    if (m_shmAddr && m_shmSize == size)
        return true;
    freeShm();
    const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
    {
        s.shm = false;
        s.log("X11: no shared memory segment; presenting with put-image");
        return false;
    }
    void* addr = ::shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1))
    {
        ::shmctl(id, IPC_RMID, nullptr);
        s.shm = false;
        s.log("X11: shared memory cannot be mapped; presenting with put-image");
        return false;
    }
    const uint32_t seg = s.api.xcb_generate_id(s.c);
    xcb_generic_error_t* error =
        s.api.xcb_request_check(s.c, s.api.xcb_shm_attach_checked(s.c, seg, uint32_t(id), 1));
    s.postDrain();
    // Marked for removal now: it goes when both sides have let go, even if this process dies.
    ::shmctl(id, IPC_RMID, nullptr);
    if (error)
    {
        std::free(error);
        ::shmdt(addr);
        s.shm = false; // a server on another machine: it cannot see our memory
        s.log("X11: the server cannot attach shared memory; presenting with put-image");
        return false;
    }
    m_shmSeg = seg;
    m_shmAddr = static_cast<uint8_t*>(addr);
    m_shmSize = size;
    m_shmPending = 0;
    return true;
}

void X11Window::shmCompleted()
{
    if (m_shmPending > 0)
        --m_shmPending;
}

void X11Window::beginPresent()
{
    m_presenting = live() && m_presentable;
    if (m_presenting && m_shmPending > 0)
    {
        // The server has read a segment once a later request is answered; its completions are queued by then.
        m_shared->roundTrip();
        m_shared->collectQueued();
        m_shmPending = 0; // answered, so read, even if a completion went astray
    }
}

void X11Window::presentRows(const uint8_t* rows, int32_t stride, const PixelRect& area, const PixelRect& clip)
{
    if (!m_presenting || !rows || clip.w <= 0 || clip.h <= 0)
        return;
    // Only what lies in the surface and in the window; a surface hanging over the edge is cut.
    const int32_t left = std::max({clip.x, area.x, 0}), top = std::max({clip.y, area.y, 0});
    const int32_t right = int32_t(std::min({int64_t(clip.x) + clip.w, int64_t(area.x) + area.w, int64_t(m_width)}));
    const int32_t bottom =
        int32_t(std::min({int64_t(clip.y) + clip.h, int64_t(area.y) + area.h, int64_t(m_height)}));
    if (right <= left || bottom <= top)
        return;
    const uint8_t* first = rows + intptr_t(top - area.y) * stride + intptr_t(left - area.x) * 4;
    const int32_t w = right - left, h = bottom - top;
    X11Shared& s = *m_shared;
    if (s.shm && ensureShm())
    {
        const size_t pitch = size_t(m_width) * 4;
        for (int32_t row = 0; row < h; ++row)
            x11::convertRow(m_format, first + intptr_t(row) * stride, m_shmAddr + size_t(top + row) * pitch + size_t(left) * 4,
                            w);
        s.api.xcb_shm_put_image(s.c, m_id, m_gc, uint16_t(m_width), uint16_t(m_height), uint16_t(left),
                                uint16_t(top), uint16_t(w), uint16_t(h), int16_t(left), int16_t(top), m_format.depth,
                                XCB_IMAGE_FORMAT_Z_PIXMAP, 1, m_shmSeg, 0);
        ++m_shmPending;
        return;
    }
    putImage(first, stride, left, top, w, h);
}

void X11Window::putImage(const uint8_t* rows, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h)
{
    X11Shared& s = *m_shared;
    // A put-image request carries 24 bytes besides its pixels and may not pass the server's maximum length.
    const size_t room = s.maxRequestBytes > 24 ? s.maxRequestBytes - 24 : 0;
    const int32_t columns = int32_t(std::min<size_t>(size_t(w), room / 4));
    if (columns <= 0)
        return;
    const int32_t linesPerPiece = int32_t(std::max<size_t>(1, room / (size_t(columns) * 4)));
    for (int32_t cx = 0; cx < w; cx += columns)
    {
        const int32_t cw = std::min(columns, w - cx);
        for (int32_t cy = 0; cy < h; cy += linesPerPiece)
        {
            const int32_t ch = std::min(linesPerPiece, h - cy);
            m_putBuffer.resize(size_t(cw) * size_t(ch) * 4);
            for (int32_t row = 0; row < ch; ++row)
                x11::convertRow(m_format, rows + intptr_t(cy + row) * stride + intptr_t(cx) * 4,
                                m_putBuffer.data() + size_t(row) * size_t(cw) * 4, cw);
            s.api.xcb_put_image(s.c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_id, m_gc, uint16_t(cw), uint16_t(ch),
                                int16_t(x + cx), int16_t(y + cy), 0, m_format.depth, uint32_t(m_putBuffer.size()),
                                m_putBuffer.data());
        }
    }
}

void X11Window::endPresent()
{
    if (m_presenting && m_shared->usable())
        m_shared->api.xcb_flush(m_shared->c);
    m_presenting = false;
}

// ---- input

void X11Window::mouse(const WindowEvent::Type type, int16_t eventX, int16_t eventY, int16_t rootX, int16_t rootY,
                      uint16_t state, WindowEvent& event)
{
    // The root coordinates keep the window's place on the screen current without a round trip.
    m_originX = rootX - eventX;
    m_originY = rootY - eventY;
    const double b = m_shared->scale;
    event.type = type;
    event.position = PointPos{eventX / b, eventY / b};
    event.global = PointPos{rootX / b, rootY / b};
    event.modifiers = x11::modifiersFromState(state);
    event.buttonsHeld = x11::buttonsFromState(state);
    event.backingScale = b;
}

void X11Window::key(const xcb_key_press_event_t& press)
{
    X11Shared& s = *m_shared;
    if (!s.keys || !s.keyState)
        return;
    const xkb_keysym_t sym = s.api.xkb_state_key_get_one_sym(s.keyState, press.detail);
    WindowEvent event;
    mouse(WindowEvent::Type::Key, press.event_x, press.event_y, press.root_x, press.root_y, press.state, event);
    event.special = x11::specialKeyForKeysym(sym);
    // The keysym's own character: Control never turns "a" into a control code.
    if (!event.special)
    {
        event.codePoint = char32_t(s.api.xkb_keysym_to_utf32(sym));
        if (event.codePoint == 0)
            return; // a modifier or a key without a character
    }
    deliver(event);
}

void X11Window::handle(const xcb_generic_event_t* raw, uint8_t type)
{
    WindowEvent event;
    switch (type)
    {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    {
        const auto& e = *reinterpret_cast<const xcb_button_press_event_t*>(raw);
        if (takeGrabbedPointer(type, e))
            return;
        const x11::ButtonMapping mapped = x11::mapButton(e.detail);
        const bool press = type == XCB_BUTTON_PRESS;
        if (mapped.kind == x11::ButtonMapping::Kind::Ignore)
            return;
        if (mapped.kind == x11::ButtonMapping::Kind::Button)
            notePress(e, press);
        if (mapped.kind == x11::ButtonMapping::Kind::Wheel)
        {
            if (!press)
                return;
            mouse(WindowEvent::Type::Wheel, e.event_x, e.event_y, e.root_x, e.root_y, e.state, event);
            event.wheelDy = mapped.wheelDy;
            break;
        }
        mouse(press ? WindowEvent::Type::Press : WindowEvent::Type::Release, e.event_x, e.event_y, e.root_x,
              e.root_y, e.state, event);
        event.button = mapped.code;
        // The state is the one before the event: the button itself is added or taken away.
        if (press)
        {
            event.buttonsHeld |= x11::heldBitForCode(mapped.code);
            event.clickCount = m_clicks.press(mapped.code, e.time, e.root_x, e.root_y);
        }
        else
            event.buttonsHeld &= ~x11::heldBitForCode(mapped.code);
        break;
    }
    case XCB_MOTION_NOTIFY:
    {
        const auto& e = *reinterpret_cast<const xcb_motion_notify_event_t*>(raw);
        mouse(WindowEvent::Type::Motion, e.event_x, e.event_y, e.root_x, e.root_y, e.state, event);
        break;
    }
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
    {
        const auto& e = *reinterpret_cast<const xcb_enter_notify_event_t*>(raw);
        if (type == XCB_LEAVE_NOTIFY && e.detail == XCB_NOTIFY_DETAIL_INFERIOR)
            return; // the pointer went into a child window: still inside
        mouse(type == XCB_ENTER_NOTIFY ? WindowEvent::Type::Enter : WindowEvent::Type::Leave, e.event_x, e.event_y,
              e.root_x, e.root_y, e.state, event);
        break;
    }
    case XCB_KEY_PRESS:
        key(*reinterpret_cast<const xcb_key_press_event_t*>(raw));
        return;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
    {
        const auto& e = *reinterpret_cast<const xcb_focus_in_event_t*>(raw);
        if (e.mode == XCB_NOTIFY_MODE_GRAB || e.mode == XCB_NOTIFY_MODE_UNGRAB ||
            e.detail == XCB_NOTIFY_DETAIL_POINTER || e.detail == XCB_NOTIFY_DETAIL_INFERIOR)
            return;
        if (m_spec.kind == WindowKind::Embedded)
        {
            // The host or the user moved the keyboard away while a view typed (a click into the host). The
            // event may be older than a take since: only the focus as it is now counts.
            if (type != XCB_FOCUS_OUT || !m_typing || hasKeyFocus())
                return;
            event.type = WindowEvent::Type::KeyboardLost;
            break;
        }
        event.type = type == XCB_FOCUS_IN ? WindowEvent::Type::Activate : WindowEvent::Type::Deactivate;
        break;
    }
    case XCB_EXPOSE:
    {
        const auto& e = *reinterpret_cast<const xcb_expose_event_t*>(raw);
        m_expose = unitePixelRects(m_expose, PixelRect{e.x, e.y, e.width, e.height});
        if (e.count > 0)
            return; // more of the same exposure follows
        // Only what lies in the window counts.
        const int32_t right = std::min(m_expose.x + m_expose.w, m_width);
        const int32_t bottom = std::min(m_expose.y + m_expose.h, m_height);
        event.type = WindowEvent::Type::Expose;
        event.area = PixelRect{m_expose.x, m_expose.y, std::max(0, right - m_expose.x),
                               std::max(0, bottom - m_expose.y)};
        event.backingScale = m_shared->scale;
        m_expose = {};
        if (event.area.w <= 0 || event.area.h <= 0)
            return;
        break;
    }
    case XCB_MAP_NOTIFY:
        activate();
        // A covering that remains follows as a visibility change; a window sits in others, which may be unmapped.
        m_covered = false;
        if (m_ancestors.empty())
            setVisibility(false, false);
        else
            refreshViewable();
        return;
    case XCB_UNMAP_NOTIFY:
        setVisibility(true, m_covered);
        return;
    case XCB_REPARENT_NOTIFY:
    {
        // The host moved the embedded window into another of its windows: the windows it sits in now are
        // watched instead, so that their hiding is heard.
        const auto& e = *reinterpret_cast<const xcb_reparent_notify_event_t*>(raw);
        if (m_spec.kind != WindowKind::Embedded || e.window != m_id || e.parent == m_parent || m_closed)
            return;
        m_parent = e.parent;
        watchAncestors();
        refreshViewable();
        return;
    }
    case XCB_VISIBILITY_NOTIFY:
        activate();
        // Only a viewable window hears of its visibility: whatever was unmapped is mapped again.
        setVisibility(false, reinterpret_cast<const xcb_visibility_notify_event_t*>(raw)->state ==
                                 XCB_VISIBILITY_FULLY_OBSCURED);
        return;
    case XCB_CLIENT_MESSAGE:
    {
        const auto& e = *reinterpret_cast<const xcb_client_message_event_t*>(raw);
        if (e.format != 32 || e.type != m_shared->atoms.wmProtocols ||
            e.data.data32[0] != m_shared->atoms.wmDeleteWindow || !advertisesDelete())
            return;
        event.type = WindowEvent::Type::CloseRequest;
        break;
    }
    case XCB_DESTROY_NOTIFY:
    {
        // Ours were taken out of the table when we destroyed them: this one was destroyed by someone else (the
        // host destroying its window takes ours with it). Later requests would only fail.
        if (m_closed)
            return;
        passOnFocusReturn();
        m_closed = true;
        m_visible = false;
        // The server ended its grabs (another pop-up, or a press still held, takes the pointer on); the windows
        // it sat in are no longer watched for it.
        ungrab(true);
        if (m_shared->pressWindow == m_id)
            m_shared->pressWindow = 0;
        unwatchAncestors();
        m_paints.clear();
        forgetViewableQuestion();
        freeShm();
        m_shared->windows.erase(m_id);
        if (m_shared->usable())
            m_shared->api.xcb_free_gc(m_shared->c, m_gc); // a context outlives its window
        event.type = WindowEvent::Type::Destroyed;
        break;
    }
    default:
        return;
    }
    deliver(event);
}

} // namespace ulm::platform

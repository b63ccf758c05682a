/*
 * Runs an X11 connection for windows on top of xcb, with optional MIT-SHM, RandR and XKB. Opening
 * connects, parses the setup, interns atoms, probes the optional parts and has the main loop watch
 * the socket; events then flow from the socket or the deferred queue through drain and dispatch to
 * a window, the clipboard or the keyboard state. The shared state holds the connection, grabs,
 * pop-up list and scale, and it can outlive the window system object. Waiting for a reply can move
 * events off the socket into xcb's queue, where the loop no longer sees them, so methods that wait
 * usually post a drain afterwards. Client code runs inside dispatch and may close windows, so ids
 * are looked up again after such calls.
 */
#include "Platform/X11/X11WindowSystem.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/socket.h>

#include "Platform/X11/X11Clipboard.h"
#include "Platform/X11/X11Internal.h"

namespace ulm::platform {

namespace {

// Unaffected by changes to the wall clock, so differences between two readings can be used as
// elapsed time.
uint64_t monotonicMillis()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// The 32-bit values of a property reply of the type, when the reply really holds them.
std::vector<uint32_t> values32(const Reply<xcb_get_property_reply_t>& reply, xcb_atom_t type)
{
    std::vector<uint32_t> out;
    if (!reply || reply->format != 32 || reply->type != type)
        return out;
    const size_t count = reply->value_len;
    // The count comes from the reply itself, so it is held against the bytes received. With a
    // 32-byte header and a reply of 40 bytes, at most 2 values are accepted. Dividing the size,
    // rather than multiplying the count, keeps the test free of overflow.
    if (count > (reply.size() - sizeof(xcb_get_property_reply_t)) / 4)
        return out;
    out.resize(count);
    std::memcpy(out.data(), reinterpret_cast<const uint8_t*>(reply.p) + sizeof(xcb_get_property_reply_t), count * 4);
    return out;
}

// A rectangle in pixels. The 64-bit fields let x + w be summed without overflow even for the
// largest 32-bit values a property can hold.
struct PixelBox
{
    int64_t x = 0, y = 0, w = 0, h = 0;
};

// Boxes that merely touch, or do not meet, give the all-zero box, so callers can test w alone. A
// 1920 x 1080 monitor at 0,0 and a work area of 3840 x 1050 at 0,30 give 1920 x 1050 at 0,30.
PixelBox intersect(const PixelBox& a, const PixelBox& b)
{
    const int64_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int64_t right = std::min(a.x + a.w, b.x + b.w), bottom = std::min(a.y + a.h, b.y + b.h);
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

} // namespace

// ---- shared state

X11Shared::~X11Shared()
{
    // Deferred events are still owned by the queue. xcb allocates events with malloc, hence free
    // and not delete.
    for (xcb_generic_event_t* event : deferred)
        std::free(event);
    if (!c)
        return;
    // The clipboard was built with a reference to this object, so it goes while the connection and
    // the other members still exist.
    clipboard.reset();
    if (keyState)
        api.xkb_state_unref(keyState);
    if (keymap)
        api.xkb_keymap_unref(keymap);
    if (xkbContext)
        api.xkb_context_unref(xkbContext);
    // Freeing the cursor is a request to the server, which makes no sense on a lost connection;
    // the disconnect below is still needed to release xcb's own memory.
    if (invisibleCursor && !lost)
        api.xcb_free_cursor(c, invisibleCursor);
    api.xcb_disconnect(c);
}


// Schedules one drain on the main loop for events that already left the socket and so will not
// wake it. Calls made while one is pending are merged into it. The loop gets a weak pointer, so a
// pending drain does not keep the connection alive.
void X11Shared::postDrain()
{
    if (drainPosted || !loop || !usable() || systemGone)
        return;
    drainPosted = loop->post([weak = weak_from_this()] {
        if (const std::shared_ptr<X11Shared> self = weak.lock())
        {
            // Cleared before draining, so that a reply awaited by a handler during this drain can
            // schedule another one.
            self->drainPosted = false;
            self->drain();
        }
    });
}

// Handles events until none is left. Handlers may run a modal loop that calls this again, so it
// must cope with re-entry: at most four drains nest, and a deeper call returns at once and leaves
// the events to the outer ones.
void X11Shared::drain()
{
    if (drainDepth >= 4 || !usable())
        return;
    // A handler may drop the last outside reference to this object; this one keeps the members
    // valid until the method returns.
    const std::shared_ptr<X11Shared> keep = shared_from_this();
    ++drainDepth;
    for (;;)
    {
        xcb_generic_event_t* event = nullptr;
        // Deferred events were read earlier than what xcb still holds, so they go first to keep
        // the server's order.
        if (!deferred.empty())
        {
            event = deferred.front();
            // Taken off the queue before dispatch, so that a nested drain cannot handle the same
            // event twice.
            deferred.pop_front();
        }
        else if (!(event = api.xcb_poll_for_event(c)))
            break;
        dispatch(event);
        std::free(event);
        // A client that dropped the window system hears nothing more.
        if (systemGone || !usable())
            break;
    }
    --drainDepth;
    // Polling returns null both for an empty queue and for a broken connection; this tells the two
    // apart.
    checkConnection();
}

// Sorts what xcb has already read, without touching the socket. Shared-memory completions are
// handled at once, ahead of other events, so a window can learn that its image is free again
// without client input handlers running; the rest keep their order in the deferred queue.
void X11Shared::collectQueued()
{
    if (!usable())
        return;
    while (xcb_generic_event_t* event = api.xcb_poll_for_queued_event(c))
    {
        // The top bit marks events sent by another client with SendEvent and is masked off to get
        // the plain type.
        if (shm && (event->response_type & 0x7F) == shmCompletion)
        {
            dispatch(event);
            std::free(event);
        }
        else
            deferred.push_back(event);
    }
    postDrain();
}

// Turns a connection error into the lasting lost state. The flag makes this happen once, so the
// log line and the teardown are not repeated by later calls.
void X11Shared::checkConnection()
{
    if (lost || !c || api.xcb_connection_has_error(c) == 0)
        return;
    lost = true;
    log("X11: the connection to the display was lost; the editor stops drawing");
    // Comes before the shutdown below: a socket that is shut reads as ready forever and would keep
    // waking the loop.
    stopWatching();
    // xcb gives up on a connection it finds broken but keeps its socket open: the server would keep our grabs
    // (a pop-up's hold on the whole desktop's pointer and keyboard) and our windows. Shut, the server ends them.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    // The server ends the grabs with the connection, so the records are simply cleared; no ungrab
    // request could be delivered now.
    pointerHolder = keyboardHolder = pressWindow = 0;
    holdingPress = false;
    popups.clear();
}

// Asks for the pointer and waits for the answer. With ownerEvents, events over this client's own
// windows still go to those windows; without it, they are all reported to the given window, which
// is how a press is held. On failure the records of an earlier grab stay as they were.
bool X11Shared::grabPointer(uint32_t window, bool ownerEvents)
{
    if (!usable())
        return false;
    const uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                          XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
    Reply<xcb_grab_pointer_reply_t> reply(api.xcb_grab_pointer_reply(
        c,
        api.xcb_grab_pointer(c, ownerEvents ? 1 : 0, window, mask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                             XCB_NONE, XCB_CURRENT_TIME),
        nullptr));
    postDrain();
    if (!reply || reply->status != XCB_GRAB_STATUS_SUCCESS)
        return false;
    // A grab of ours on another window is moved, not stacked: this one holds it now.
    pointerHolder = window;
    holdingPress = !ownerEvents;
    return true;
}

// Owner events are on, so keys that would normally go to one of this client's windows still do;
// the others are reported to the given window.
bool X11Shared::grabKeyboard(uint32_t window)
{
    if (!usable())
        return false;
    Reply<xcb_grab_keyboard_reply_t> reply(api.xcb_grab_keyboard_reply(
        c, api.xcb_grab_keyboard(c, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));
    postDrain();
    if (!reply || reply->status != XCB_GRAB_STATUS_SUCCESS)
        return false;
    keyboardHolder = window;
    return true;
}

// The records are cleared even when the connection is unusable, so no later code believes in a
// grab that cannot exist. The flush matters: an ungrab left in xcb's buffer would keep the
// desktop's pointer held.
void X11Shared::releasePointer()
{
    if (pointerHolder && usable())
    {
        api.xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        api.xcb_flush(c);
    }
    pointerHolder = 0;
    holdingPress = false;
}

void X11Shared::releaseKeyboard()
{
    if (keyboardHolder && usable())
    {
        api.xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        api.xcb_flush(c);
    }
    keyboardHolder = 0;
}

void X11Shared::holdPointerForPress(uint32_t window)
{
    // Taken over from the grab held now, so that no event falls between the two; then the server is asked whether
    // a button is still held. A release that came first went to the grab before: nothing is left to hold for.
    if (!grabPointer(window, false))
    {
        // The takeover failed, so whatever grab is still recorded is given up instead of being
        // left with nobody to end it.
        releasePointer();
        return;
    }
    Reply<xcb_query_pointer_reply_t> state(
        api.xcb_query_pointer_reply(c, api.xcb_query_pointer(c, screen.root), nullptr));
    postDrain();
    // No reply counts as no button held: in doubt the pointer is let go, since a grab kept without
    // a button down would have no release to end it.
    if (!state || x11::buttonsFromState(state->mask) == 0)
    {
        pressWindow = 0;
        releasePointer();
    }
}

// Searches from the most recently added pop-up backwards and skips the excepted id, ids no longer
// in the window map, and hidden or closed windows. The pointer is borrowed; it is null when none
// qualifies.
X11Window* X11Shared::topPopUp(uint32_t except) const
{
    for (auto it = popups.rbegin(); it != popups.rend(); ++it)
    {
        if (*it == except)
            continue;
        const auto found = windows.find(*it);
        if (found != windows.end() && found->second->isVisible() && !found->second->isClosed())
            return found->second;
    }
    return nullptr;
}

// Can be called repeatedly: the flag ensures that the descriptor is unwatched once, whether the
// loss of the connection or the end of the window system comes first.
void X11Shared::stopWatching()
{
    if (watching && loop)
        loop->unwatch(fd);
    watching = false;
}

// The server answers requests in order, so a reply to this cheap query proves that the requests
// sent before it have been processed. Their events may be waiting in xcb's queue by then, hence
// the posted drain.
bool X11Shared::roundTrip()
{
    if (!usable())
        return false;
    Reply<xcb_get_input_focus_reply_t> reply(
        api.xcb_get_input_focus_reply(c, api.xcb_get_input_focus(c), nullptr));
    postDrain();
    if (!reply)
        checkConnection();
    return bool(reply);
}

// Logs at most five errors per window of a second and counts the rest. With 8 errors in quick
// succession, five get a line and three are counted; the note about "3 more errors" appears with
// the first error that arrives after the second is over, not on a timer.
void X11Shared::logError(const xcb_generic_error_t* error)
{
    const uint64_t now = monotonicMillis();
    if (now - errorWindowStart >= 1000)
    {
        if (errorsSuppressed > 0)
            log("X11: " + std::to_string(errorsSuppressed) + " more errors");
        errorWindowStart = now;
        errorsInWindow = 0;
        errorsSuppressed = 0;
    }
    if (++errorsInWindow > 5)
    {
        ++errorsSuppressed;
        return;
    }
    char line[128];
    std::snprintf(line, sizeof line, "X11: error %u on request %u.%u (resource 0x%x)", unsigned(error->error_code),
                  unsigned(error->major_code), unsigned(error->minor_code), unsigned(error->resource_id));
    log(line);
}

// Costs a round trip for each name. The zero argument asks the server to create the atom if it
// does not exist yet; without a reply the result is XCB_ATOM_NONE.
xcb_atom_t X11Shared::intern(const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        api.xcb_intern_atom_reply(c, api.xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Lists the window first, then its parents, ending with the child of the root; the root is left
// out unless it was the window asked about. Each level costs a round trip. A failed query, or a
// tree deeper than 64 levels, gives an empty list and not a partial one, so a caller never
// mistakes a middle window for the top.
std::vector<uint32_t> X11Shared::ancestorsOf(uint32_t window)
{
    std::vector<uint32_t> chain;
    for (int depth = 0; window && depth < 64; ++depth)
    {
        Reply<xcb_query_tree_reply_t> reply(api.xcb_query_tree_reply(c, api.xcb_query_tree(c, window), nullptr));
        if (!reply)
            return {};
        chain.push_back(window);
        if (reply->parent == reply->root || reply->parent == XCB_NONE)
            return chain;
        window = reply->parent;
    }
    return {};
}

// Tells whether a running window manager advertises _NET_ACTIVE_WINDOW. An atom that could not be
// interned makes the answer no, because the questions below could not be asked.
bool X11Shared::windowManagerActivates()
{
    if (!usable() || !atoms.netSupportingCheck || !atoms.netSupported || !atoms.netActiveWindow)
        return false;
    const auto property = [this](uint32_t window, xcb_atom_t name, xcb_atom_t type, uint32_t count) {
        xcb_generic_error_t* error = nullptr; // the window is gone: no error worth a line
        // Passing an error pointer makes xcb hand the error over here; otherwise it would arrive
        // as an event and be logged by dispatch.
        Reply<xcb_get_property_reply_t> reply(
            api.xcb_get_property_reply(c, api.xcb_get_property(c, 0, window, name, type, 0, count), &error));
        std::free(error);
        return values32(reply, type);
    };
    // The window manager names a window of its own on the root, which names itself again: the name left by one
    // that has gone names a window that is gone too.
    const std::vector<uint32_t> check = property(screen.root, atoms.netSupportingCheck, XCB_ATOM_WINDOW, 1);
    // When the named window is gone, the second read is empty and cannot equal the one-element
    // list, so a leftover name counts as no window manager.
    bool running = !check.empty() && property(check[0], atoms.netSupportingCheck, XCB_ATOM_WINDOW, 1) == check;
    if (running)
    {
        // The limit is in 32-bit units, so up to 4096 atoms are read; an entry beyond that would
        // not be found.
        const std::vector<uint32_t> supported = property(screen.root, atoms.netSupported, XCB_ATOM_ATOM, 4096);
        running = std::find(supported.begin(), supported.end(), atoms.netActiveWindow) != supported.end();
    }
    postDrain();
    return running;
}

uint32_t X11Shared::topLevelOf(uint32_t window)
{
    // Under a window manager the root's child is its frame: the client's window inside it carries WM_STATE.
    const std::vector<uint32_t> chain = ancestorsOf(window);
    if (chain.empty())
        return 0;
    // Walks from the root's child inwards, so the outermost window with WM_STATE wins.
    if (atoms.icccmState)
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        {
            // Zero length is asked for because the type alone shows whether the property exists;
            // for a missing one the server answers with type none.
            Reply<xcb_get_property_reply_t> state(api.xcb_get_property_reply(
                c, api.xcb_get_property(c, 0, *it, atoms.icccmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
            if (state && state->type != XCB_ATOM_NONE)
                return *it;
        }
    // No window carries the property, as happens without a window manager, so the root's child is
    // itself the top level.
    return chain.back();
}

// Starts or stops structure events for a window, so that dispatchToWatchers can hear about it. The
// server keeps one event mask per client and window: this replaces our own whole selection there
// and leaves those of other clients alone.
void X11Shared::selectStructure(uint32_t window, bool on)
{
    if (!usable() || !window)
        return;
    const uint32_t values[] = {on ? uint32_t(XCB_EVENT_MASK_STRUCTURE_NOTIFY) : 0u};
    // Checked and discarded: a window destroyed meanwhile is no error worth a line.
    api.xcb_discard_reply(c, api.xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, values).sequence);
}

void X11Shared::dispatchToWatchers(uint8_t type, uint32_t window)
{
    // Ids are collected first because the callbacks may change the map, which would break an
    // iteration over it.
    std::vector<uint32_t> ids;
    for (const auto& [id, w] : windows)
        if (w->watches(window))
            ids.push_back(id);
    // A client may drop windows, or the window system, while it hears: each is looked up again.
    for (uint32_t id : ids)
    {
        if (systemGone || !usable())
            return;
        if (auto it = windows.find(id); it != windows.end())
            it->second->ancestorChanged(type);
    }
}

// Made on first use and then shared until the connection closes. The same blank 1 x 1 bitmap
// serves as image and mask, and a mask of zeros leaves no pixel of the cursor showing.
xcb_cursor_t X11Shared::invisible()
{
    if (invisibleCursor || !usable())
        return invisibleCursor;
    const xcb_pixmap_t pixmap = api.xcb_generate_id(c);
    api.xcb_create_pixmap(c, 1, pixmap, screen.root, 1, 1);
    const xcb_gcontext_t gc = api.xcb_generate_id(c);
    api.xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // One pixel at one bit deep still fills a row padded to 32 bits, hence four bytes.
    const uint8_t clear[4] = {};
    api.xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, 1, 1, 0, 0, 0, 1, sizeof clear, clear);
    invisibleCursor = api.xcb_generate_id(c);
    api.xcb_create_cursor(c, invisibleCursor, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
    // The pixmap and graphics context were needed just to build the cursor, which does not depend
    // on them once created.
    api.xcb_free_gc(c, gc);
    api.xcb_free_pixmap(c, pixmap);
    return invisibleCursor;
}

// Builds the new keymap and state completely before dropping the old ones. If either fails, for
// instance while a keyboard is being swapped, the previous pair stays in use and keyState remains
// valid for dispatch.
bool X11Shared::reloadKeymap()
{
    xkb_keymap* newMap = api.xkb_x11_keymap_new_from_device(xkbContext, c, keyboard, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state* newState = newMap ? api.xkb_x11_state_new_from_device(newMap, c, keyboard) : nullptr;
    postDrain();
    if (!newState)
    {
        if (newMap)
            api.xkb_keymap_unref(newMap);
        return false;
    }
    if (keyState)
        api.xkb_state_unref(keyState);
    if (keymap)
        api.xkb_keymap_unref(keymap);
    keymap = newMap;
    keyState = newState;
    return true;
}

// Routes one event without taking ownership; the caller frees it. Errors, image completions,
// selections and keyboard changes are taken out first because they do not follow the window lookup
// used for the rest.
void X11Shared::dispatch(const xcb_generic_event_t* event)
{
    const uint8_t type = event->response_type & 0x7F;
    // Errors of unchecked requests arrive in the event stream with type zero.
    if (type == 0)
    {
        logError(reinterpret_cast<const xcb_generic_error_t*>(event));
        return;
    }
    // The drawable is the window the image was put to. It may have been closed since, in which
    // case the completion is dropped.
    if (shm && type == shmCompletion)
    {
        const auto* done = reinterpret_cast<const xcb_shm_completion_event_t*>(event);
        if (auto it = windows.find(done->drawable); it != windows.end())
            it->second->shmCompleted();
        return;
    }
    // A selection event the clipboard does not claim goes on to the switch, whose default drops
    // it.
    if ((type == XCB_SELECTION_REQUEST || type == XCB_SELECTION_CLEAR || type == XCB_SELECTION_NOTIFY) && clipboard &&
        clipboard->handle(event))
        return;
    if (keys && type == xkbEvent)
    {
        // Every XKB event starts with its kind and the device it is about.
        const auto* any = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
        // The key state follows the core keyboard alone; mixing in another device's modifiers
        // would corrupt it.
        if (any->deviceID != keyboard)
            return;
        // The server reports the full set of modifiers and groups, so the local state is
        // overwritten, not adjusted key by key, and cannot drift.
        if (any->xkbType == XCB_XKB_STATE_NOTIFY)
            api.xkb_state_update_mask(keyState, any->baseMods, any->latchedMods, any->lockedMods,
                                      xkb_layout_index_t(any->baseGroup), xkb_layout_index_t(any->latchedGroup),
                                      any->lockedGroup);
        else if (any->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || any->xkbType == XCB_XKB_MAP_NOTIFY)
            reloadKeymap();
        return;
    }
    // The window an event is about sits at a fixed place for each kind.
    uint32_t window = 0;
    switch (type)
    {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
        // Key, button, motion and crossing events keep this field at the same offset, so one
        // struct reads it for the seven kinds.
        window = reinterpret_cast<const xcb_button_press_event_t*>(event)->event;
        break;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
        window = reinterpret_cast<const xcb_focus_in_event_t*>(event)->event;
        break;
    case XCB_EXPOSE:
        window = reinterpret_cast<const xcb_expose_event_t*>(event)->window;
        break;
    case XCB_DESTROY_NOTIFY:
        // Structure events also carry the window they were selected on. The one read here is the
        // window that was destroyed, which may be a foreign ancestor that windows here are
        // watching.
        window = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
        break;
    case XCB_CONFIGURE_NOTIFY:
        window = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window;
        break;
    case XCB_CLIENT_MESSAGE:
        window = reinterpret_cast<const xcb_client_message_event_t*>(event)->window;
        break;
    case XCB_MAP_NOTIFY:
        window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
        break;
    case XCB_UNMAP_NOTIFY:
        window = reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window;
        break;
    case XCB_VISIBILITY_NOTIFY:
        window = reinterpret_cast<const xcb_visibility_notify_event_t*>(event)->window;
        break;
    case XCB_REPARENT_NOTIFY:
        window = reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window;
        break;
    default:
        return;
    }
    // Events of our own windows go to their handler. A structure event for an unknown id concerns
    // a foreign window and is offered to those watching it.
    if (auto it = windows.find(window); it != windows.end())
    {
        // A client may open a window from inside a modal loop of its own: the outer event's time comes back after.
        const uint32_t outer = userEventTime, outerWindow = userEventWindow;
        // Covers the core types 2 to 5: key press, key release, button press and button release.
        // The current time and window are visible during the handler below, while
        // lastUserEventTime keeps its value afterwards.
        if (type >= XCB_KEY_PRESS && type <= XCB_BUTTON_RELEASE)
        {
            userEventTime = lastUserEventTime = reinterpret_cast<const xcb_button_press_event_t*>(event)->time;
            userEventWindow = window;
        }
        // The handler may destroy the window, so the iterator must not be used after this call.
        it->second->handle(event, type);
        userEventTime = outer;
        userEventWindow = outerWindow;
    }
    else if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_REPARENT_NOTIFY ||
             type == XCB_DESTROY_NOTIFY)
        dispatchToWatchers(type, window);
}

// ---- display

std::vector<ScreenInfo> X11DisplayImpl::screens() const
{
    X11Shared& s = m_shared;
    std::vector<PixelBox> monitors;
    // Without RandR, or when the query yields nothing, the whole X screen is reported as one
    // monitor further down.
    if (s.usable() && s.api.randr && s.api.randrId)
    {
        const xcb_query_extension_reply_t* ext = s.api.xcb_get_extension_data(s.c, s.api.randrId);
        if (ext && ext->present)
        {
            Reply<xcb_randr_get_monitors_reply_t> reply(
                s.api.xcb_randr_get_monitors_reply(s.c, s.api.xcb_randr_get_monitors(s.c, s.screen.root, 1), nullptr));
            // Walk the monitors by hand, each against what the reply really holds.
            const auto* bytes = reinterpret_cast<const uint8_t*>(reply.p);
            size_t at = sizeof(xcb_randr_get_monitors_reply_t);
            for (uint32_t i = 0; reply && i < reply->nMonitors; ++i)
            {
                // Copied out of the reply once it is known to fit. Entries vary in length: 24
                // bytes plus 4 for each output, so with one output the next entry starts 28 bytes
                // on.
                xcb_randr_monitor_info_t info;
                if (at + sizeof info > reply.size())
                    break;
                std::memcpy(&info, bytes + at, sizeof info);
                at += sizeof info + size_t(info.nOutput) * 4;
                if (info.width == 0 || info.height == 0)
                    continue;
                // The primary monitor is put at the front and the others follow in the server's
                // order, so the first entry of the result is the primary one when there is one.
                const PixelBox box{info.x, info.y, info.width, info.height};
                if (info.primary)
                    monitors.insert(monitors.begin(), box);
                else
                    monitors.push_back(box);
            }
        }
    }
    if (monitors.empty())
        monitors.push_back(PixelBox{0, 0, s.screen.width, s.screen.height});

    // The desktop's work area, when a window manager publishes one.
    std::optional<PixelBox> work;
    if (s.usable() && s.atoms.workArea)
    {
        Reply<xcb_get_property_reply_t> desk(s.api.xcb_get_property_reply(
            s.c, s.api.xcb_get_property(s.c, 0, s.screen.root, s.atoms.currentDesktop, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        const std::vector<uint32_t> current = values32(desk, XCB_ATOM_CARDINAL);
        // With no current desktop published, the first desktop's work area is used.
        const uint32_t index = current.empty() ? 0 : current[0];
        // Four numbers per desktop, for up to 64 desktops.
        Reply<xcb_get_property_reply_t> area(s.api.xcb_get_property_reply(
            s.c, s.api.xcb_get_property(s.c, 0, s.screen.root, s.atoms.workArea, XCB_ATOM_CARDINAL, 0, 4 * 64),
            nullptr));
        const std::vector<uint32_t> values = values32(area, XCB_ATOM_CARDINAL);
        // Desktop 1 uses values 4 to 7 and so needs at least 8 of them. The index is limited
        // first, which also keeps index * 4 from overflowing. The position is read as signed, the
        // size as unsigned.
        if (index < 64 && values.size() >= size_t(index) * 4 + 4)
            work = PixelBox{int32_t(values[index * 4]), int32_t(values[index * 4 + 1]), values[index * 4 + 2],
                            values[index * 4 + 3]};
        s.postDrain();
    }

    // Pixels are divided by the scale to give points: at a scale of 2, a monitor of 3840 x 2160
    // pixels is reported as 1920 x 1080.
    const double b = s.scale;
    const auto points = [b](const PixelBox& box) {
        return PointRect{double(box.x) / b, double(box.y) / b, double(box.w) / b, double(box.h) / b};
    };
    std::vector<ScreenInfo> out;
    for (const PixelBox& monitor : monitors)
    {
        PixelBox visible = monitor;
        // The work area is a single rectangle over the whole desktop, so it is clipped to each
        // monitor. A monitor it does not touch keeps its full area as visible and does not end up
        // with an empty one.
        if (work)
            if (const PixelBox inside = intersect(monitor, *work); inside.w > 0)
                visible = inside;
        out.push_back(ScreenInfo{points(monitor), points(visible)});
    }
    return out;
}

// One query supplies position, buttons and modifiers, so they belong to the same moment. With no
// connection or no reply, the default state is returned.
PointerState X11DisplayImpl::pointerState() const
{
    X11Shared& s = m_shared;
    PointerState state;
    if (!s.usable())
        return state;
    Reply<xcb_query_pointer_reply_t> reply(
        s.api.xcb_query_pointer_reply(s.c, s.api.xcb_query_pointer(s.c, s.screen.root), nullptr));
    s.postDrain();
    if (!reply)
        return state;
    state.position = PointPos{reply->root_x / s.scale, reply->root_y / s.scale};
    state.buttonsHeld = x11::buttonsFromState(reply->mask);
    state.modifiers = x11::modifiersFromState(reply->mask);
    return state;
}

void X11DisplayImpl::warpPointer(const PointPos& to)
{
    X11Shared& s = m_shared;
    // Infinite or NaN coordinates are refused here because lround has no defined result for them.
    if (!s.usable() || !std::isfinite(to.x) || !std::isfinite(to.y))
        return;
    // The protocol carries 16-bit coordinates. At a scale of 2, a point of 20000 becomes pixel
    // 40000 and is held at 32767 instead of wrapping to a negative position.
    const auto pixel = [&](double v) { return int16_t(std::clamp(std::lround(v * s.scale), -32768L, 32767L)); };
    s.api.xcb_warp_pointer(s.c, XCB_NONE, s.screen.root, 0, 0, 0, 0, pixel(to.x), pixel(to.y));
    s.api.xcb_flush(s.c);
}

// ---- the window system

std::unique_ptr<X11WindowSystem> X11WindowSystem::open(std::shared_ptr<MainLoop> loop, X11Options options)
{
    const x11::Api& api = x11::loadApi(options.libraries);
    // Copied because options.log is moved into the shared state below, while fail must still be
    // able to log after that.
    const X11LogSink log = options.log;
    const auto fail = [&log](const std::string& why) {
        if (log)
            log("X11: " + why);
        return nullptr;
    };
    if (!api.core)
        return fail("no window system: " + api.coreError);
    if (!loop)
        return fail("no window system: no main loop");

    auto shared = std::make_shared<X11Shared>(api);
    shared->logSink = std::move(options.log);
    shared->loop = loop;
    // A null name makes xcb take the display from the DISPLAY variable. From here on, each early
    // return lets the destructor of the shared state close the connection.
    shared->c = api.xcb_connect(options.display.empty() ? nullptr : options.display.c_str(), &shared->screenNumber);
    // xcb returns a connection object even when connecting failed, so the error code has to be
    // asked for; -1 stands for a null object.
    if (const int error = shared->c ? api.xcb_connection_has_error(shared->c) : -1; error != 0)
    {
        const char* name = options.display.empty() ? std::getenv("DISPLAY") : options.display.c_str();
        return fail(std::string("no window system: cannot connect to display \"") + (name ? name : "") +
                    "\" (error " + std::to_string(error) + ")");
    }
    const xcb_setup_t* setup = api.xcb_get_setup(shared->c);
    // The setup's length field counts 4-byte units after its first 8 bytes: a length of 100 means
    // 408 bytes in all.
    shared->setup = x11::parseSetup(reinterpret_cast<const uint8_t*>(setup), 8 + size_t(setup->length) * 4);
    if (shared->screenNumber < 0 || size_t(shared->screenNumber) >= shared->setup.screens.size())
        return fail("no window system: the display's screen is not in its setup");
    shared->screen = shared->setup.screens[size_t(shared->screenNumber)];
    shared->fd = api.xcb_get_file_descriptor(shared->c);

    // Atoms, asked for together and answered in one wait.
    struct Name
    {
        const char* text;
        xcb_atom_t* to;
    };
    X11Atoms& a = shared->atoms;
    const Name names[] = {{"_XEMBED_INFO", &a.xembedInfo},
                          {"WM_PROTOCOLS", &a.wmProtocols},
                          {"WM_DELETE_WINDOW", &a.wmDeleteWindow},
                          {"_MOTIF_WM_HINTS", &a.motifHints},
                          {"_NET_WM_WINDOW_TYPE", &a.windowType},
                          {"_NET_WM_WINDOW_TYPE_DIALOG", &a.typeDialog},
                          {"_NET_WM_WINDOW_TYPE_UTILITY", &a.typeUtility},
                          {"_NET_WM_WINDOW_TYPE_NORMAL", &a.typeNormal},
                          {"_NET_WM_STATE", &a.wmState},
                          {"_NET_WM_STATE_ABOVE", &a.stateAbove},
                          {"WM_CHANGE_STATE", &a.changeState},
                          {"_NET_WORKAREA", &a.workArea},
                          {"_NET_CURRENT_DESKTOP", &a.currentDesktop},
                          {"_NET_WM_NAME", &a.netName},
                          {"UTF8_STRING", &a.utf8},
                          {"WM_STATE", &a.icccmState},
                          {"_NET_SUPPORTED", &a.netSupported},
                          {"_NET_SUPPORTING_WM_CHECK", &a.netSupportingCheck},
                          {"_NET_ACTIVE_WINDOW", &a.netActiveWindow}};
    // All requests are sent before the first reply is read, so the 19 names cost about one round
    // trip instead of 19. Cookies and names share their index, and a name without a reply becomes
    // XCB_ATOM_NONE, which users of the optional atoms test for.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const Name& n : names)
        cookies.push_back(api.xcb_intern_atom(shared->c, 0, uint16_t(std::strlen(n.text)), n.text));
    for (size_t i = 0; i < cookies.size(); ++i)
    {
        Reply<xcb_intern_atom_reply_t> reply(api.xcb_intern_atom_reply(shared->c, cookies[i], nullptr));
        *names[i].to = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    shared->clipboard = std::make_unique<X11Clipboard>(*shared);

    // Put-image pieces of at most 256 KiB: a server reads one larger request many times slower (a full
    // 720 x 420 frame in one piece took 25 times as long on Xvfb).
    shared->maxRequestBytes = std::min<size_t>(size_t(api.xcb_get_maximum_request_length(shared->c)) * 4, 262144);
    // The option can lower the limit but not raise it.
    if (options.putImageRequestLimit > 0)
        shared->maxRequestBytes = std::min(shared->maxRequestBytes, options.putImageRequestLimit);

    // Shared memory is optional. It is switched on after the library, the server's extension and
    // an answered version query are all there; otherwise images go through put-image.
    if (!api.shm)
        shared->log("X11: no MIT-SHM (" + api.shmError + "); presenting with put-image");
    else if (!options.forcePutImage && api.shmId)
    {
        const xcb_query_extension_reply_t* ext = api.xcb_get_extension_data(shared->c, api.shmId);
        if (ext && ext->present)
        {
            Reply<xcb_shm_query_version_reply_t> version(
                api.xcb_shm_query_version_reply(shared->c, api.xcb_shm_query_version(shared->c), nullptr));
            if (version)
            {
                shared->shm = true;
                // Extension event numbers are assigned by the server, so the completion's type is
                // known only at run time.
                shared->shmCompletion = uint8_t(ext->first_event + XCB_SHM_COMPLETION);
            }
        }
    }

    // A missing keyboard is no reason to fail either: the window system opens, and keys stays
    // false.
    if (!api.keys)
        shared->log("X11: no keyboard through X (" + api.keysError + "); keys come through the host only");
    else
    {
        uint8_t firstEvent = 0;
        shared->xkbContext = api.xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (shared->xkbContext &&
            api.xkb_x11_setup_xkb_extension(shared->c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent,
                                            nullptr))
        {
            shared->keyboard = api.xkb_x11_get_core_keyboard_device_id(shared->c);
            shared->xkbEvent = firstEvent;
            // The keymap must load before keys is set, since dispatch updates keyState without a
            // null check once keys is true. A negative id means that there is no core keyboard.
            if (shared->keyboard >= 0 && shared->reloadKeymap())
            {
                const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                        XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
                const uint16_t mapParts =
                    XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                    XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                    XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
                // These are the same six components that dispatch passes to xkb_state_update_mask;
                // leaving one out would let the local state miss a change of it.
                const uint16_t stateParts =
                    XCB_XKB_STATE_PART_MODIFIER_BASE | XCB_XKB_STATE_PART_MODIFIER_LATCH |
                    XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE |
                    XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
                xcb_xkb_select_events_details_t details{};
                details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
                details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
                details.affectState = stateParts;
                details.stateDetails = stateParts;
                // The map parts are given twice: the first set says which parts to change, the
                // second which of them to turn on.
                api.xcb_xkb_select_events_aux(shared->c, xcb_xkb_device_spec_t(shared->keyboard), events, 0, 0,
                                              mapParts, mapParts, &details);
                shared->keys = true;
            }
        }
        if (!shared->keys)
            shared->log("X11: the display's keyboard cannot be read; keys come through the host only");
    }

    // The callback holds a weak pointer so that the loop's watch does not keep the connection
    // alive; a nonzero result is logged with its sign turned.
    if (const int rc = loop->watchReadable(shared->fd, [weak = std::weak_ptr<X11Shared>(shared)] {
            if (auto s = weak.lock())
                s->drain();
        });
        rc != 0)
        return fail("no window system: the main loop cannot watch the display (" + std::to_string(-rc) + ")");
    shared->watching = true;
    // Requests without replies, such as the event selection above, may still sit in xcb's buffer
    // and would not reach the server while the loop sleeps.
    api.xcb_flush(shared->c);

    std::unique_ptr<X11WindowSystem> system(new X11WindowSystem);
    system->m_shared = std::move(shared);
    // The replies awaited during setup may have brought events along that will not make the socket
    // readable again.
    system->m_shared->postDrain();
    return system;
}

// Windows were handed the shared state too, so it may live on after this. Unwatching stops new
// wake-ups, and the flag ends a drain that is still running further up the stack, as when a client
// drops the window system from a handler.
X11WindowSystem::~X11WindowSystem()
{
    if (!m_shared)
        return;
    m_shared->stopWatching();
    m_shared->systemGone = true;
}

std::unique_ptr<NativeWindow> X11WindowSystem::createWindow(const WindowSpec& spec, WindowClient& client)
{
    // An embedded window cannot exist without a host's parent window; the other kinds may come
    // without one.
    if (!m_shared->usable() || (spec.kind == WindowKind::Embedded && spec.parentHandle == 0))
        return nullptr;
    auto window = std::make_unique<X11Window>(m_shared, spec, client);
    if (!window->create())
        return nullptr;
    return window;
}

Display& X11WindowSystem::display() { return m_shared->display; }

double X11WindowSystem::backingScale() const { return m_shared->scale; }

void X11WindowSystem::setBackingScale(double scale)
{
    // Refuses values that would break the division by the scale elsewhere, and an unchanged scale
    // would send events for nothing.
    if (!std::isfinite(scale) || scale <= 0 || scale == m_shared->scale)
        return;
    m_shared->scale = scale;
    std::vector<uint32_t> ids;
    for (const auto& [id, window] : m_shared->windows)
        ids.push_back(id);
    // Every window takes on the new scale before the first client is told, so a client that looks
    // at another window from its handler finds it already changed.
    for (uint32_t id : ids)
        if (auto it = m_shared->windows.find(id); it != m_shared->windows.end())
            it->second->scaleChanged();
    // A client may close windows while it hears of the change: look each up again.
    for (uint32_t id : ids)
    {
        auto it = m_shared->windows.find(id);
        if (it == m_shared->windows.end() || it->second->isClosed())
            continue;
        WindowEvent event;
        event.type = WindowEvent::Type::BackingChange;
        event.backingScale = scale;
        it->second->deliver(event);
    }
}

void X11WindowSystem::drainEvents() { m_shared->drain(); }

bool X11WindowSystem::sync() { return m_shared->roundTrip(); }

bool X11WindowSystem::connected() const { return m_shared->usable(); }

bool X11WindowSystem::presentsWithShm() const { return m_shared->shm; }

bool X11WindowSystem::readsKeys() const { return m_shared->keys; }

int X11WindowSystem::descriptor() const { return m_shared->fd; }

ClipboardHook* X11WindowSystem::clipboard() { return m_shared->clipboard.get(); }

// Gives 0, which is no valid X window id, for a window that belongs to another implementation.
uint32_t X11WindowSystem::windowId(const NativeWindow& window)
{
    const auto* x = dynamic_cast<const X11Window*>(&window);
    return x ? x->id() : 0;
}

} // namespace ulm::platform

/*
 * Plays the other side of the X11 suites over its own xcb connection: it makes host windows, sends
 * input through XTEST, reads pixels, properties and focus, and records what a window system
 * delivers to its client. Window, input, focus and property changes end in a round trip, so the
 * server has handled them before the test goes on through the other connection. Tests alternate
 * such requests with waitUntil, which runs the loop and drains the window system until a condition
 * holds. Key and button presses share one queue, filled whenever either kind is counted. The
 * connection goes to the display that testDisplay settles once per process.
 */
#include "platform-x11/x11_test_support.h"

#include <poll.h>
#include <sys/stat.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Platform/PngWriter.h"

namespace ulm::test::x11 {

using namespace ulm::platform;

namespace {

// When ULM_XVFB_STATE is set, its file alone decides: the first line starting with DISPLAY=
// counts, so "DISPLAY=:99" gives ":99" (8 is the length of the prefix). A file that cannot be read
// or lacks the line gives an empty name, with no fallback to DISPLAY.
std::string configuredDisplay()
{
    if (const char* state = std::getenv("ULM_XVFB_STATE"))
    {
        std::ifstream in(state);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("DISPLAY=", 0) == 0)
                return line.substr(8);
        return {};
    }
    const char* display = std::getenv("DISPLAY");
    return display ? display : "";
}

} // namespace

std::string testDisplay()
{
    // A server that has just reported its number may refuse clients for a moment: wait (5 s at most) until one
    // connects, once per process.
    static const std::string display = [] {
        const std::string name = configuredDisplay();
        // 100 tries with 50 ms between them make the 5 s. An empty name skips the loop. The name
        // is returned even when no try connected; Host then meets the error itself and its ok() is
        // false.
        for (int i = 0; i < 100 && !name.empty(); ++i)
        {
            // xcb_connect returns an object even when it fails, so the error check decides, and
            // the object has to be released by xcb_disconnect in both cases.
            xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
            const bool ok = !xcb_connection_has_error(c);
            xcb_disconnect(c);
            if (ok)
                break;
            ::poll(nullptr, 0, 50);
        }
        return name;
    }();
    return display;
}

void Recorder::windowEvent(NativeWindow& window, const WindowEvent& event)
{
    // Recorded before the callback runs, so an onEvent that calls count() or of() finds the
    // current event included.
    events.push_back(event);
    if (onEvent)
        onEvent(window, event);
}

int Recorder::count(WindowEvent::Type type) const
{
    int n = 0;
    for (const auto& e : events)
        n += e.type == type;
    return n;
}

std::vector<WindowEvent> Recorder::of(WindowEvent::Type type) const
{
    std::vector<WindowEvent> out;
    for (const auto& e : events)
        if (e.type == type)
            out.push_back(e);
    return out;
}

// On failure m_c stays null, which ok() reports. The request methods use m_c unchecked, so a test
// must see ok() first, as the fixture's SetUp does.
Host::Host()
{
    const std::string display = testDisplay();
    if (display.empty())
        return;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(c))
    {
        xcb_disconnect(c);
        return;
    }
    // xcb_connect put the display's preferred screen number in screen. The roots can only be
    // stepped through, so screen 0 takes the first root and screen 1 steps once.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    m_c = c;
    m_root = it.data->root;
    m_rootVisual = it.data->root_visual;
    m_rootDepth = it.data->root_depth;
}

Host::~Host()
{
    if (m_c)
        xcb_disconnect(m_c);
}

// The server handles one connection's requests in order, so once this reply is back, everything
// sent before it has been processed. The focus request serves only because it has a reply; the
// content is unused, but the caller of xcb must free it.
void Host::sync()
{
    std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
}

// Pass the result to makeWindow together with the same depth: the server refuses a window whose
// visual does not belong to its depth.
uint32_t Host::visualOfDepth(uint8_t depth) const
{
    xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(m_c));
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
        if (d.data->depth == depth)
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                    return v.data->visual_id;
    return 0;
}

// The window is mapped and synced before its id is returned, so another connection can use it as a
// parent at once. With visual 0 or the root's visual, depth is ignored and both are copied from
// the root.
xcb_window_t Host::makeWindow(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t visual, uint8_t depth)
{
    const xcb_window_t window = xcb_generate_id(m_c);
    if (visual && visual != m_rootVisual)
    {
        // Another visual needs its own colormap and border.
        const xcb_colormap_t map = xcb_generate_id(m_c);
        xcb_create_colormap(m_c, XCB_COLORMAP_ALLOC_NONE, map, m_root, visual);
        // The values must follow the bit order of the mask, lowest first: back pixel, border
        // pixel, event mask, colormap. Left out, border and colormap would be taken from the
        // parent, which gives a BadMatch error when depth or visual differs from the parent's.
        const uint32_t values[] = {0, 0, XCB_EVENT_MASK_STRUCTURE_NOTIFY, map};
        xcb_create_window(m_c, depth, window, m_root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    }
    else
    {
        const uint32_t values[] = {0, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, window, m_root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    }
    xcb_map_window(m_c, window);
    sync();
    return window;
}

xcb_window_t Host::makeChild(xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h)
{
    const xcb_window_t window = xcb_generate_id(m_c);
    // With no attributes the child has no background, so the server does not fill it when it
    // appears.
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, window, parent, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(m_c, window);
    sync();
    return window;
}

void Host::destroyWindow(xcb_window_t window)
{
    xcb_destroy_window(m_c, window);
    sync();
}

void Host::moveTo(int16_t rootX, int16_t rootY)
{
    // Detail 0 makes the coordinates absolute on the root; 1 would make them relative to the
    // pointer. The time is a delay here, and XCB_CURRENT_TIME, being 0, means none.
    xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, rootX, rootY, 0);
    sync();
}

// The event goes to wherever the pointer stands, so call moveTo first. A pressed button stays down
// on the server until its release is sent.
void Host::button(uint8_t button, bool press)
{
    xcb_test_fake_input(m_c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    sync();
}

void Host::click(uint8_t b)
{
    button(b, true);
    button(b, false);
}

xcb_keycode_t Host::keycodeOf(uint32_t keysym) const
{
    const xcb_setup_t* setup = xcb_get_setup(m_c);
    // Both ends count: keycodes 8 to 255 make 248, which still fits the uint8_t of the request.
    const uint8_t first = setup->min_keycode, count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, first, count), nullptr);
    if (!reply)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode, total = xcb_get_keyboard_mapping_keysyms_length(reply);
    xcb_keycode_t found = 0;
    // The reply is a flat list of per keysyms for each keycode. Only the first column, the key
    // without modifiers, is accepted: with first 8 and per 7, index 210 gives 8 + 210 / 7 = 38,
    // while a match at index 211 is passed over. A keysym found only in a later column therefore
    // gives 0.
    for (int i = 0; per > 0 && i < total && !found; ++i)
        if (syms[i] == keysym && i % per == 0)
            found = xcb_keycode_t(first + i / per);
    std::free(reply);
    return found;
}

void Host::key(uint32_t keysym, bool press)
{
    // The keysym only picks the physical key. Modifiers held at that moment decide what the
    // receiver makes of it, so a shifted character needs key() on a Shift keysym around it.
    const xcb_keycode_t code = keycodeOf(keysym);
    EXPECT_NE(code, 0) << "no key for keysym 0x" << std::hex << keysym;
    xcb_test_fake_input(m_c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void Host::tap(uint32_t keysym)
{
    key(keysym, true);
    key(keysym, false);
}

std::vector<uint32_t> Host::capture(xcb_window_t window, int16_t x, int16_t y, uint16_t w, uint16_t h)
{
    std::vector<uint32_t> out;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, w, h, ~0u), nullptr);
    // There is no reply when the server refuses the request, for instance for a window that is not
    // viewable. Tests should check the size of the result before reading pixels.
    if (!reply)
        return out;
    const int length = xcb_get_image_data_length(reply);
    // Only images with 4 bytes per pixel are copied: 10 x 10 needs 400 bytes. An image of 2 bytes
    // per pixel brings 200 and gives an empty result.
    if (length >= int(w) * int(h) * 4)
    {
        out.resize(size_t(w) * h);
        std::memcpy(out.data(), xcb_get_image_data(reply), out.size() * 4);
    }
    std::free(reply);
    return out;
}

xcb_window_t Host::focus()
{
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
    // The focus can also be None (0) or PointerRoot (1), which are not windows.
    const xcb_window_t focus = reply ? reply->focus : 0;
    std::free(reply);
    return focus;
}

void Host::setFocus(xcb_window_t window)
{
    // The server refuses a window that is not viewable, and nothing here reports it; focus() shows
    // whether the change took place. If the window later goes away, the focus reverts to its
    // closest viewable ancestor.
    xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    sync();
}

void Host::listenKeys(xcb_window_t window)
{
    // This replaces the connection's whole event mask on the window, so the structure events
    // chosen by makeWindow are named again. Called after listenButtons, it ends the button
    // selection.
    const uint32_t values[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS};
    xcb_change_window_attributes(m_c, window, XCB_CW_EVENT_MASK, values);
    sync();
}

int Host::keyPressesAt(xcb_window_t window)
{
    return eventsAt(window, XCB_KEY_PRESS);
}

void Host::listenButtons(xcb_window_t window)
{
    // Only one client at a time may select button presses on a window; the server refuses the
    // change when another already has.
    const uint32_t values[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS |
                               XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_change_window_attributes(m_c, window, XCB_CW_EVENT_MASK, values);
    sync();
}

int Host::buttonPressesAt(xcb_window_t window)
{
    return eventsAt(window, XCB_BUTTON_PRESS);
}

// Moves the presses received so far into m_heard, then counts and removes those of the wanted type
// and window. The rest wait for a later call: after two key presses and one button press on A,
// keyPressesAt(A) gives 2, then 0, and buttonPressesAt(A) still gives 1.
int Host::eventsAt(xcb_window_t window, uint8_t type)
{
    // Events the server sent before this reply are in xcb's queue once it arrives, so the polling
    // below finds them without blocking.
    sync();
    while (xcb_generic_event_t* e = xcb_poll_for_event(m_c))
    {
        // The top bit marks events made by SendEvent; masking it counts them like the server's
        // own.
        const uint8_t kind = e->response_type & 0x7f;
        // Key and button press events share one layout, so the key type's event field gives the
        // window for both.
        if (kind == XCB_KEY_PRESS || kind == XCB_BUTTON_PRESS)
            m_heard.push_back({kind, reinterpret_cast<xcb_key_press_event_t*>(e)->event});
        std::free(e);
    }
    int n = 0;
    std::erase_if(m_heard, [&](const std::pair<uint8_t, xcb_window_t>& heard) {
        const bool match = heard.first == type && heard.second == window;
        n += match;
        return match;
    });
    return n;
}

// Tries a real grab and reads its status. A button held down over another client's window counts
// as taken too, since the server grabs the pointer for that client until the release.
bool Host::canGrabPointer()
{
    xcb_grab_pointer_reply_t* reply = xcb_grab_pointer_reply(
        m_c,
        xcb_grab_pointer(m_c, 0, m_root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                         XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    const bool ok = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    if (ok)
        xcb_ungrab_pointer(m_c, XCB_CURRENT_TIME);
    sync();
    return ok;
}

bool Host::isViewable(xcb_window_t window)
{
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
    // Viewable asks more than mapped: the ancestors must be mapped as well. A destroyed window
    // brings no reply and counts as not viewable.
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

std::string Host::propertyText(xcb_window_t window, xcb_atom_t property)
{
    std::string out;
    // The length is in 32-bit units, so at most 4096 bytes are read and a longer text is cut
    // there.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    if (reply && reply->format == 8)
        out.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   size_t(xcb_get_property_value_length(reply)));
    std::free(reply);
    return out;
}

xcb_atom_t Host::atom(const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : 0;
    std::free(reply);
    return a;
}

Host::Pasted Host::paste(xcb_window_t window, xcb_atom_t selection, xcb_atom_t target,
                        const std::function<bool(const std::function<bool()>&)>& wait)
{
    const xcb_atom_t property = atom("TEST_PASTE");
    xcb_convert_selection(m_c, window, selection, target, property, XCB_CURRENT_TIME);
    xcb_flush(m_c);
    Pasted out;
    // Other events read while waiting are dropped, key and button presses too, so count those
    // before a paste.
    wait([&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c))
        {
            if ((e->response_type & 0x7F) == XCB_SELECTION_NOTIFY)
            {
                const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
                out.answered = true;
                // None means a refusal: answered is true, type 0 and bytes empty. If wait gives up
                // first, answered stays false. The read takes up to 262144 bytes and deletes the
                // property once read to its end.
                if (n->property != XCB_ATOM_NONE)
                    if (xcb_get_property_reply_t* r = xcb_get_property_reply(
                            m_c, xcb_get_property(m_c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 65536),
                            nullptr))
                    {
                        out.type = r->type;
                        out.bytes.assign(static_cast<const char*>(xcb_get_property_value(r)),
                                         size_t(xcb_get_property_value_length(r)));
                        std::free(r);
                    }
            }
            std::free(e);
        }
        return out.answered;
    });
    return out;
}

std::vector<uint32_t> Host::property32(xcb_window_t window, xcb_atom_t property)
{
    std::vector<uint32_t> out;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    if (reply && reply->format == 32)
    {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // The length is in bytes, hence the division: 16 bytes are 4 values. At most 64 values are
        // read.
        out.assign(v, v + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
}

void Host::setProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::vector<uint32_t>& v)
{
    // An empty vector leaves the property present without values, unlike deleteProperty.
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, window, property, type, 32, uint32_t(v.size()), v.data());
    sync();
}

void Host::deleteProperty(xcb_window_t window, xcb_atom_t property)
{
    xcb_delete_property(m_c, window, property);
    sync();
}

bool waitUntil(ManualMainLoop& loop, X11WindowSystem& system, const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        loop.pump();
        system.drainEvents();
        // Tested after a pump and a drain and before the deadline, so done() runs at least once
        // even with a timeout of 0.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Sleeps until the descriptor has data, but 20 ms at most, because timers and posted work
        // need the next pump and poll does not watch them.
        pollfd p{system.descriptor(), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
}

// The capture must hold w * h values, so check for an empty one first. mkdir makes one level only;
// the parent folder must exist.
void keepCapture(const std::vector<uint32_t>& capture, int32_t w, int32_t h, const std::string& folder,
                 const std::string& name)
{
    std::vector<uint8_t> rows(capture.size() * 4);
    for (size_t i = 0; i < capture.size(); ++i)
    {
        // Pixel 0x00112233 becomes the bytes 11 22 33, and the fourth byte stays 0.
        rows[i * 4] = uint8_t(capture[i] >> 16);
        rows[i * 4 + 1] = uint8_t(capture[i] >> 8);
        rows[i * 4 + 2] = uint8_t(capture[i]);
    }
    ::mkdir(folder.c_str(), 0755);
    EXPECT_EQ(platform::writePng((folder + "/" + name + ".png").c_str(), rows.data(), w, h, w * 4), 0);
}

std::vector<uint8_t> pattern(int32_t width, int32_t height, uint32_t seed)
{
    std::vector<uint8_t> rows(size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            uint8_t* p = rows.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            // The channels change at different rates and wrap at 256, which makes shifted rows or
            // swapped channels show up. With seed 1, pixel (2, 1) is R 6 + 1 = 7, G 5 + 7 = 12, B
            // 3 + 13 = 16.
            p[0] = uint8_t(x * 3 + seed);
            p[1] = uint8_t(y * 5 + seed * 7);
            p[2] = uint8_t((x ^ y) + seed * 13);
            p[3] = uint8_t(seed); // never shown
        }
    return rows;
}

} // namespace ulm::test::x11

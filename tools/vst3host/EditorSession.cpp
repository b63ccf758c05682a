#include "EditorSession.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Platform/PngWriter.h"
#include "Platform/X11/X11Library.h"
#include "Platform/X11/X11Pixels.h"
#include "Vst3Host.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

namespace ulm::vst3host {

namespace {

std::string sizeText(int64_t w, int64_t h)
{
    return std::to_string(w) + "x" + std::to_string(h);
}

std::string scaleText(double f)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", f);
    return text;
}

// The content scales a view takes, found by asking it (before it is attached): from lo to hi. False when it
// takes no scale of 1.
bool scaleRange(IPlugViewContentScaleSupport& scaling, double& lo, double& hi)
{
    auto takes = [&](double f) { return scaling.setContentScaleFactor(float(f)) == kResultTrue; };
    if (!takes(1.0)) return false;
    double refused = 0.0;
    lo = 1.0;
    for (int i = 0; i < 30; ++i)
    {
        const double mid = (refused + lo) / 2;
        (takes(mid) ? lo : refused) = mid;
    }
    hi = 1.0;
    refused = 2.0;
    while (refused < 1024 && takes(refused))
        hi = refused, refused *= 2;
    for (int i = 0; i < 30 && refused < 1024; ++i)
    {
        const double mid = (refused + hi) / 2;
        (takes(mid) ? hi : refused) = mid;
    }
    takes(1.0);
    return true;
}

// A picture into a descriptor (fd, the standard output the editor command took) is written in place from the
// file's start, which ends where the picture does; any other (fd -1) goes beside its name and is renamed over it.
// 0 or the system's error number.
int writePicture(const std::string& path, int fd, const std::vector<uint8_t>& rows, int32_t w, int32_t h)
{
    if (fd < 0)
        return platform::writePng(path.c_str(), rows.data(), w, h, w * 4);
    std::vector<uint8_t> bytes;
    if (!platform::encodePng(bytes, rows.data(), w, h, w * 4))
        return EINVAL;
    for (size_t done = 0; done < bytes.size();)
    {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno != EINTR)
            return errno;
        done += n > 0 ? size_t(n) : 0;
    }
    return ::ftruncate(fd, off_t(bytes.size())) == 0 ? 0 : errno;
}

// What the host's test input holds down in the X server (keycodes and buttons), so that a stop can let go of it
// before the process ends. A stop's handler cannot use the library (it may be inside a call of it), so it writes
// ready-made requests into a connection of its own that nothing else ever writes into, opened once and kept.
std::atomic<uint64_t> g_heldKeys[4];
std::atomic<uint32_t> g_heldButtons{0};
std::atomic<int> g_stopFd{-1};
xcb_connection_t* g_stopConnection = nullptr;
uint8_t g_xtestOpcode = 0; // set before g_stopFd
constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_stopBefore[std::size(kStops)];

void noteHeld(uint8_t type, uint8_t detail)
{
    const bool down = type == XCB_KEY_PRESS || type == XCB_BUTTON_PRESS;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
    {
        const uint64_t bit = uint64_t(1) << (detail % 64);
        down ? g_heldKeys[detail / 64].fetch_or(bit) : g_heldKeys[detail / 64].fetch_and(~bit);
    }
    else if (detail < 32)
        down ? g_heldButtons.fetch_or(1u << detail) : g_heldButtons.fetch_and(~(1u << detail));
}

bool writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A fake release of every key and button still held, buttons first (a modified click ends as a user's does), then
// a round trip, so that the server has taken them before the process ends. Async-signal-safe: write, poll, read.
void releaseHeldRaw()
{
    const int fd = g_stopFd.load();
    if (fd < 0) return;
    const int savedErrno = errno;
    auto release = [&](uint8_t type, uint8_t detail) {
        // XTestFakeInput in the client's byte order: 36 bytes, time 0 (now), no root.
        uint8_t r[36] = {};
        r[0] = g_xtestOpcode;
        r[1] = 2;
        const uint16_t words = 9;
        std::memcpy(r + 2, &words, 2);
        r[4] = type;
        r[5] = detail;
        return writeAll(fd, r, sizeof r);
    };
    bool sent = true;
    const uint32_t buttons = g_heldButtons.exchange(0);
    bool any = buttons != 0;
    for (const std::atomic<uint64_t>& word : g_heldKeys)
        any = any || word.load() != 0;
    if (!any) return;
    for (uint8_t b = 1; b < 32 && sent; ++b)
        if (buttons & (1u << b)) sent = release(XCB_BUTTON_RELEASE, b);
    for (int word = 0; word < 4 && sent; ++word)
    {
        const uint64_t keys = g_heldKeys[word].exchange(0);
        for (int bit = 0; bit < 64 && sent; ++bit)
            if (keys & (uint64_t(1) << bit)) sent = release(XCB_KEY_RELEASE, uint8_t(word * 64 + bit));
    }
    // GetInputFocus; its 32-byte reply (or an error) comes once the requests before it were carried out.
    const uint8_t sync[4] = {43, 0, 1, 0};
    if (sent && writeAll(fd, sync, sizeof sync))
    {
        uint8_t reply[32];
        size_t got = 0;
        pollfd p{fd, POLLIN, 0};
        while (got < sizeof reply && ::poll(&p, 1, 1000) > 0)
        {
            const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
    }
    errno = savedErrno;
}

void onStopWhileHeld(int sig, siginfo_t* info, void* context)
{
    releaseHeldRaw();
    // Then whatever the process did on the signal before.
    for (size_t i = 0; i < std::size(kStops); ++i)
    {
        if (kStops[i] != sig) continue;
        const struct sigaction& before = g_stopBefore[i];
        if (before.sa_flags & SA_SIGINFO)
            before.sa_sigaction(sig, info, context);
        else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN)
            before.sa_handler(sig);
        else
        {
            struct sigaction dfl{};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);
            ::raise(sig);
        }
    }
}

// Once a process: the connection the stop writes into and the handlers (not for a signal ignored at start, which
// ends nothing).
void prepareStopRelease(const platform::x11::Api& x, uint8_t xtestOpcode)
{
    static bool done = false;
    if (done) return;
    done = true;
    xcb_connection_t* c = x.xcb_connect(nullptr, nullptr);
    if (!c || x.xcb_connection_has_error(c))
    {
        if (c) x.xcb_disconnect(c);
        return;
    }
    g_stopConnection = c;
    g_xtestOpcode = xtestOpcode;
    g_stopFd.store(x.xcb_get_file_descriptor(c));
    struct sigaction sa{};
    sa.sa_sigaction = onStopWhileHeld;
    sa.sa_flags = SA_SIGINFO;
    sigfillset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kStops); ++i)
        if (::sigaction(kStops[i], nullptr, &g_stopBefore[i]) == 0 && g_stopBefore[i].sa_handler != SIG_IGN)
            ::sigaction(kStops[i], &sa, nullptr);
}

// A held key for a message: its keysym's name where it has a short one, and its keycode.
std::string heldKeyName(uint8_t code, uint32_t keysym)
{
    static const std::pair<uint32_t, const char*> names[] = {
        {0xffe1, "Shift_L"},   {0xffe2, "Shift_R"}, {0xffe3, "Control_L"}, {0xffe4, "Control_R"},
        {0xffe5, "Caps_Lock"}, {0xffe7, "Meta_L"},  {0xffe8, "Meta_R"},    {0xffe9, "Alt_L"},
        {0xffea, "Alt_R"},     {0xffeb, "Super_L"}, {0xffec, "Super_R"},   {0xff0d, "Return"},
        {0xff1b, "Escape"},    {0xff09, "Tab"},     {0x20, "space"}};
    const std::string key = "key " + std::to_string(code);
    for (const auto& [sym, name] : names)
        if (sym == keysym) return std::string(name) + " (" + key + ")";
    if (keysym > 0x20 && keysym < 0x7f) return std::string(1, char(keysym)) + " (" + key + ")";
    return key;
}

} // namespace

void releaseHeldInput()
{
    releaseHeldRaw();
}

using namespace Steinberg;

// The host's top-level window on a connection of the host's own, reached through the run-time loader.
class HostWindow
{
public:
    explicit HostWindow(const platform::x11::Api& x) : m_x(x) {}
    ~HostWindow()
    {
        if (!m_c) return;
        if (m_window) m_x.xcb_destroy_window(m_c, m_window);
        m_x.xcb_flush(m_c);
        m_x.xcb_disconnect(m_c);
    }

    // whole: the window must lie on the screen whole.
    bool open(int16_t x, int16_t y, int32 w, int32 h, bool whole, std::string& error)
    {
        int screenNumber = 0;
        m_c = m_x.xcb_connect(nullptr, &screenNumber);
        if (!m_c || m_x.xcb_connection_has_error(m_c))
        {
            const char* display = std::getenv("DISPLAY");
            error = display && *display ? "cannot connect to the X server of DISPLAY=" + std::string(display)
                                        : std::string("cannot connect to an X server: DISPLAY is not set");
            return false;
        }
        const xcb_setup_t* setup = m_x.xcb_get_setup(m_c);
        const platform::x11::SetupInfo info = platform::x11::parseSetup(
            reinterpret_cast<const uint8_t*>(setup), 8 + 4 * size_t(setup->length));
        if (screenNumber < 0 || size_t(screenNumber) >= info.screens.size())
        {
            error = "the X server has no such screen";
            return false;
        }
        const platform::x11::ScreenSetup& screen = info.screens[size_t(screenNumber)];
        m_root = screen.root;
        m_screenWidth = screen.width;
        m_screenHeight = screen.height;
        // A window the screen does not hold whole cannot be captured (the server gives no pixels of it).
        if (whole && (x < 0 || y < 0 || int64_t(x) + w > screen.width || int64_t(y) + h > screen.height))
        {
            error = "the window, " + sizeText(w, h) + " at " + std::to_string(x) + "," + std::to_string(y) +
                    ", does not fit the screen of " + sizeText(screen.width, screen.height);
            m_offScreen = true;
            return false;
        }
        m_before = topLevels();
        m_window = m_x.xcb_generate_id(m_c);
        // A window the window manager stacks, so the editor's own windows can open above it.
        const uint32_t values[1] = {0};
        m_x.xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen.root, x, y, uint16_t(w), uint16_t(h), 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.rootVisual, XCB_CW_BACK_PIXEL, values);
        static const char kTitle[] = "vst3host";
        m_x.xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                sizeof kTitle - 1, kTitle);
        m_wmState = atom("WM_STATE");
        m_askedX = x, m_askedY = y;
        setSizeHints(w, h);
        m_x.xcb_map_window(m_c, m_window);
        m_x.xcb_flush(m_c);
        return true;
    }

    void resize(int32 w, int32 h)
    {
        setSizeHints(w, h);
        const uint32_t values[2] = {uint32_t(w), uint32_t(h)};
        m_x.xcb_configure_window(m_c, m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        m_x.xcb_flush(m_c);
    }

    struct Point
    {
        int32 x = 0, y = 0;
    };
    // Where the window's corner is on the screen now: a window manager may have put it elsewhere (inside a
    // frame, or moved by the user).
    Point origin() { return rootPosition(m_window); }
    Point rootPosition(xcb_window_t w)
    {
        Point p;
        if (auto* r = m_x.xcb_translate_coordinates_reply(m_c, m_x.xcb_translate_coordinates(m_c, w, m_root, 0, 0),
                                                          nullptr))
        {
            p.x = r->dst_x, p.y = r->dst_y;
            std::free(r);
        }
        return p;
    }
    // The window a window manager's frame holds (the one with WM_STATE), else the window itself.
    xcb_window_t clientOf(xcb_window_t w)
    {
        const xcb_window_t inner = m_wmState ? withState(w, 3) : 0;
        return inner ? inner : w;
    }

    // Reads what the server sent this connection; the host has nothing to do with it.
    void drain()
    {
        while (xcb_generic_event_t* e = m_x.xcb_poll_for_event(m_c))
        {
            m_errors += e->response_type == 0;
            std::free(e);
        }
    }
    uint64_t errors() const { return m_errors; }
    // open() failed because the window would not fit the screen.
    bool offScreen() const { return m_offScreen; }
    // Whether a window of w x h at x,y lies on the screen whole (known once open() was tried).
    bool fits(int64_t x, int64_t y, int64_t w, int64_t h) const
    {
        return x >= 0 && y >= 0 && x + w <= m_screenWidth && y + h <= m_screenHeight;
    }
    // The top-level windows there before this host's.
    const std::vector<xcb_window_t>& before() const { return m_before; }
    // The viewable children of the root, bottom first.
    std::vector<xcb_window_t> topLevels()
    {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t* tree = m_x.xcb_query_tree_reply(m_c, m_x.xcb_query_tree(m_c, m_root), nullptr);
        if (!tree) return out;
        // The children follow the reply's fixed part.
        const xcb_window_t* kids = reinterpret_cast<const xcb_window_t*>(tree + 1);
        for (int i = 0; i < tree->children_len; ++i)
            if (auto* a = m_x.xcb_get_window_attributes_reply(m_c, m_x.xcb_get_window_attributes(m_c, kids[i]),
                                                              nullptr))
            {
                if (a->map_state == XCB_MAP_STATE_VIEWABLE) out.push_back(kids[i]);
                std::free(a);
            }
        std::free(tree);
        return out;
    }
    bool geometry(xcb_window_t w, int32& x, int32& y, int32& width, int32& height)
    {
        auto* r = m_x.xcb_get_geometry_reply(m_c, m_x.xcb_get_geometry(m_c, w), nullptr);
        if (!r) return false;
        x = r->x, y = r->y, width = r->width, height = r->height;
        std::free(r);
        return true;
    }
    // A round trip: what this connection sent has been handled by the server.
    void sync()
    {
        if (auto* r = m_x.xcb_get_input_focus_reply(m_c, m_x.xcb_get_input_focus(m_c), nullptr)) std::free(r);
    }
    int descriptor() const { return m_x.xcb_get_file_descriptor(m_c); }

    // The window's pixels with what is inside it, as rows of R, G, B and an unused byte.
    bool capture(int32 w, int32 h, std::vector<uint8_t>& rgbx) { return capture(m_window, 0, 0, w, h, rgbx); }
    // Of the screen (the root), as a user sees it with the windows over each other.
    bool captureScreen(int32 x, int32 y, int32 w, int32 h, std::vector<uint8_t>& rgbx)
    {
        return capture(m_root, x, y, w, h, rgbx);
    }
    bool capture(xcb_drawable_t d, int32 x, int32 y, int32 w, int32 h, std::vector<uint8_t>& rgbx)
    {
        xcb_get_image_reply_t* reply = m_x.xcb_get_image_reply(
            m_c,
            m_x.xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h),
                              ~0u),
            nullptr);
        if (!reply) return false;
        const bool whole = reply->depth >= 24 && m_x.xcb_get_image_data_length(reply) >= int(w) * int(h) * 4;
        if (whole)
        {
            const uint8_t* in = m_x.xcb_get_image_data(reply);
            rgbx.resize(size_t(w) * size_t(h) * 4);
            for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
            {
                rgbx[4 * i] = in[4 * i + 2];
                rgbx[4 * i + 1] = in[4 * i + 1];
                rgbx[4 * i + 2] = in[4 * i];
                rgbx[4 * i + 3] = 255;
            }
        }
        std::free(reply);
        return whole;
    }

    xcb_connection_t* connection() const { return m_c; }
    xcb_window_t id() const { return m_window; }
    xcb_window_t root() const { return m_root; }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_atom_t a = 0;
        if (auto* r = m_x.xcb_intern_atom_reply(m_c, m_x.xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name),
                                                nullptr))
        {
            a = r->atom;
            std::free(r);
        }
        return a;
    }
    xcb_window_t withState(xcb_window_t w, int depth)
    {
        if (hasProperty(w, m_wmState)) return w;
        if (depth == 0) return 0;
        xcb_query_tree_reply_t* tree = m_x.xcb_query_tree_reply(m_c, m_x.xcb_query_tree(m_c, w), nullptr);
        if (!tree) return 0;
        const xcb_window_t* kids = reinterpret_cast<const xcb_window_t*>(tree + 1);
        xcb_window_t found = 0;
        for (int i = 0; i < tree->children_len && !found; ++i) found = withState(kids[i], depth - 1);
        std::free(tree);
        return found;
    }
    bool hasProperty(xcb_window_t w, xcb_atom_t property)
    {
        auto* r = m_x.xcb_get_property_reply(
            m_c, m_x.xcb_get_property(m_c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
        const bool has = r && r->type != XCB_ATOM_NONE;
        std::free(r);
        return has;
    }
    // Placed where asked and kept at the editor's size: the editor is told of no size the user drags.
    void setSizeHints(int32 w, int32 h)
    {
        uint32_t hints[18] = {};
        hints[0] = 1 | 2 | 16 | 32; // user position and size, minimum and maximum size
        hints[1] = uint32_t(int32_t(m_askedX));
        hints[2] = uint32_t(int32_t(m_askedY));
        hints[3] = hints[5] = hints[7] = uint32_t(w);
        hints[4] = hints[6] = hints[8] = uint32_t(h);
        m_x.xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS,
                                XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    }

    const platform::x11::Api& m_x;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_window = 0;
    xcb_window_t m_root = 0;
    xcb_atom_t m_wmState = 0;
    int16_t m_askedX = 0, m_askedY = 0;
    uint64_t m_errors = 0;
    bool m_offScreen = false;
    int64_t m_screenWidth = 0, m_screenHeight = 0;
    std::vector<xcb_window_t> m_before;
};

// Input a user would give, made by the server (XTEST) on the host's connection. The extension and the keyboard
// map are reached through the run-time loader, as the rest of X.
class XTestInput
{
public:
    XTestInput(const platform::x11::Api& x, HostWindow& window) : m_x(x), m_window(window) {}
    ~XTestInput()
    {
        if (m_fake) releaseAll();
        if (m_xtest) dlclose(m_xtest);
        if (m_xcb) dlclose(m_xcb);
    }

    bool load(std::string& error)
    {
        m_xtest = dlopen("libxcb-xtest.so.0", RTLD_NOW | RTLD_LOCAL);
        m_xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (m_xtest) m_fake = reinterpret_cast<decltype(m_fake)>(dlsym(m_xtest, "xcb_test_fake_input"));
        if (m_xcb)
        {
            m_mapping = reinterpret_cast<decltype(m_mapping)>(dlsym(m_xcb, "xcb_get_keyboard_mapping"));
            m_mappingReply = reinterpret_cast<decltype(m_mappingReply)>(dlsym(m_xcb, "xcb_get_keyboard_mapping_reply"));
            m_keysyms = reinterpret_cast<decltype(m_keysyms)>(dlsym(m_xcb, "xcb_get_keyboard_mapping_keysyms"));
            m_keysymCount =
                reinterpret_cast<decltype(m_keysymCount)>(dlsym(m_xcb, "xcb_get_keyboard_mapping_keysyms_length"));
            m_keymap = reinterpret_cast<decltype(m_keymap)>(dlsym(m_xcb, "xcb_query_keymap"));
            m_keymapReply = reinterpret_cast<decltype(m_keymapReply)>(dlsym(m_xcb, "xcb_query_keymap_reply"));
        }
        if (!m_fake || !m_mapping || !m_mappingReply || !m_keysyms || !m_keysymCount || !m_keymap ||
            !m_keymapReply)
        {
            error = "the X server's test input (libxcb-xtest.so.0) is not available";
            return false;
        }
        readKeyboard();
        if (auto* id = static_cast<xcb_extension_t*>(dlsym(m_xtest, "xcb_test_id")))
            if (const xcb_query_extension_reply_t* ext = m_x.xcb_get_extension_data(m_window.connection(), id);
                ext && ext->present)
                prepareStopRelease(m_x, ext->major_opcode);
        return true;
    }

    // Lets go of every key and button this host's input holds; false when it held none.
    bool releaseAll()
    {
        bool any = false;
        const uint32_t buttons = g_heldButtons.load();
        for (uint8_t b = 1; b < 32; ++b)
            if (buttons & (1u << b)) button(b, false), any = true;
        for (int word = 0; word < 4; ++word)
        {
            const uint64_t keys = g_heldKeys[word].load();
            for (int bit = 0; bit < 64; ++bit)
                if (keys & (uint64_t(1) << bit))
                    fake(XCB_KEY_RELEASE, uint8_t(word * 64 + bit), XCB_NONE, 0, 0), any = true;
        }
        return any;
    }

    void moveTo(int16_t rootX, int16_t rootY) { fake(XCB_MOTION_NOTIFY, 0, m_window.root(), rootX, rootY); }
    void button(uint8_t b, bool press) { fake(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, b, XCB_NONE, 0, 0); }
    // False when no key of the keyboard gives the keysym; shift is held for keysyms of the second column.
    bool tap(uint32_t keysym)
    {
        for (size_t i = 0; m_per > 0 && i < m_syms.size(); ++i)
            if (m_syms[i] == keysym && i % m_per < 2)
            {
                const uint8_t code = uint8_t(m_first + i / m_per);
                const bool shifted = i % m_per == 1;
                if (shifted) key(0xffe1, true);
                fake(XCB_KEY_PRESS, code, XCB_NONE, 0, 0);
                fake(XCB_KEY_RELEASE, code, XCB_NONE, 0, 0);
                if (shifted) key(0xffe1, false);
                return true;
            }
        return false;
    }
    bool key(uint32_t keysym, bool press)
    {
        for (size_t i = 0; m_per > 0 && i < m_syms.size(); ++i)
            if (m_syms[i] == keysym)
            {
                fake(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, uint8_t(m_first + i / m_per), XCB_NONE, 0, 0);
                return true;
            }
        return false;
    }

    // Keys or buttons held before this run (left by a run that was killed, which could not let go) would ride on
    // every press it makes and on what the editor sees: they are let go of, and said once. What stays held after
    // that is held by another device than the server's test input: false, with what.
    bool letGoOfOthers(std::string& error)
    {
        const std::vector<int> held = heldInServer();
        if (held.empty()) return true;
        if (!m_said)
            std::fprintf(stderr, "vst3host: warning: held on the display before this run: %s; letting go of them\n",
                         heldText(held).c_str());
        m_said = true;
        for (int h : held)
            if (h > 256) button(uint8_t(h - 256), false);
        for (int h : held)
            if (h < 256) fake(XCB_KEY_RELEASE, uint8_t(h), XCB_NONE, 0, 0);
        if (const std::vector<int> still = heldInServer(); !still.empty())
        {
            error = "still held on the display after letting go: " + heldText(still) +
                    " (by another device than the test input; every press would carry it)";
            return false;
        }
        return true;
    }

private:
    // What the server holds down: keycodes (0 to 255) and buttons (256 + 1 to 5).
    std::vector<int> heldInServer()
    {
        std::vector<int> held;
        xcb_connection_t* c = m_window.connection();
        if (xcb_query_keymap_reply_t* k = m_keymapReply(c, m_keymap(c), nullptr))
        {
            for (int code = 8; code < 256; ++code)
                if (k->keys[code / 8] & (1 << (code % 8))) held.push_back(code);
            std::free(k);
        }
        if (xcb_query_pointer_reply_t* p =
                m_x.xcb_query_pointer_reply(c, m_x.xcb_query_pointer(c, m_window.root()), nullptr))
        {
            for (int b = 1; b <= 5; ++b)
                if (p->mask & (XCB_KEY_BUT_MASK_BUTTON_1 << (b - 1))) held.push_back(256 + b);
            std::free(p);
        }
        return held;
    }
    std::string heldText(const std::vector<int>& held) const
    {
        std::string text;
        for (int h : held)
        {
            const uint8_t code = uint8_t(h);
            const size_t at = size_t(code - m_first) * m_per;
            const uint32_t keysym = h < 256 && code >= m_first && at < m_syms.size() ? m_syms[at] : 0;
            text += (text.empty() ? "" : ", ") +
                    (h > 256 ? "button " + std::to_string(h - 256) : heldKeyName(code, keysym));
        }
        return text;
    }
    // What is held is noted before its press and forgotten after its release: a stop in between lets go of it.
    void fake(uint8_t type, uint8_t detail, xcb_window_t root, int16_t x, int16_t y)
    {
        if (type == XCB_KEY_PRESS || type == XCB_BUTTON_PRESS) noteHeld(type, detail);
        m_fake(m_window.connection(), type, detail, XCB_CURRENT_TIME, root, x, y, 0);
        m_window.sync();
        if (type == XCB_KEY_RELEASE || type == XCB_BUTTON_RELEASE) noteHeld(type, detail);
    }
    void readKeyboard()
    {
        xcb_connection_t* c = m_window.connection();
        const xcb_setup_t* setup = m_x.xcb_get_setup(c);
        m_first = setup->min_keycode;
        const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
        xcb_get_keyboard_mapping_reply_t* reply = m_mappingReply(c, m_mapping(c, m_first, count), nullptr);
        if (!reply) return;
        const xcb_keysym_t* syms = m_keysyms(reply);
        m_syms.assign(syms, syms + std::max(0, m_keysymCount(reply)));
        m_per = reply->keysyms_per_keycode;
        std::free(reply);
    }

    const platform::x11::Api& m_x;
    HostWindow& m_window;
    void* m_xtest = nullptr;
    void* m_xcb = nullptr;
    decltype(&xcb_test_fake_input) m_fake = nullptr;
    decltype(&xcb_get_keyboard_mapping) m_mapping = nullptr;
    decltype(&xcb_get_keyboard_mapping_reply) m_mappingReply = nullptr;
    decltype(&xcb_get_keyboard_mapping_keysyms) m_keysyms = nullptr;
    decltype(&xcb_get_keyboard_mapping_keysyms_length) m_keysymCount = nullptr;
    decltype(&xcb_query_keymap) m_keymap = nullptr;
    decltype(&xcb_query_keymap_reply) m_keymapReply = nullptr;
    std::vector<xcb_keysym_t> m_syms;
    uint8_t m_first = 0;
    size_t m_per = 0;
    bool m_said = false; // letGoOfOthers has said what it found held
};

namespace {

// The host's own connection, read when the loop sees it readable, as a host's event loop would.
class HostEvents final : public Linux::IEventHandler
{
public:
    explicit HostEvents(HostWindow& window) : m_window(window) {}
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override { m_window.drain(); }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        QUERY_INTERFACE(iid, obj, FUnknown::iid, Linux::IEventHandler)
        QUERY_INTERFACE(iid, obj, Linux::IEventHandler::iid, Linux::IEventHandler)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    HostWindow& m_window;
};

// What the view sees of the host: its run loop and size requests, which resize the host's window.
class Frame final : public IPlugFrame
{
public:
    Frame(PollRunLoop& loop, HostWindow& window) : m_loop(loop), m_window(window) {}

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override
    {
        if (!view || !rect) return kInvalidArgument;
        m_window.resize(rect->getWidth(), rect->getHeight());
        return view->onSize(rect);
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid))
        {
            *obj = static_cast<Linux::IRunLoop*>(&m_loop);
            return kResultOk;
        }
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IPlugFrame)
        QUERY_INTERFACE(iid, obj, IPlugFrame::iid, IPlugFrame)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    PollRunLoop& m_loop;
    HostWindow& m_window;
};

// How long the loop runs after an input so the editor has seen it.
// Moves are played at 60 a second, as a hand drags.
constexpr double kAfterMove = 1.0 / 60.0;
constexpr double kAfterButton = 0.05;
constexpr double kAfterKey = 0.03;

} // namespace

EditorSession::EditorSession(Instance& instance, const platform::x11::Api& x) : m_instance(instance), m_x(x) {}

EditorSession::~EditorSession()
{
    std::string ignored;
    close(ignored);
}

uint32_t EditorSession::window() const
{
    return m_window ? m_window->id() : 0;
}

bool EditorSession::origin(int32_t& x, int32_t& y)
{
    if (!m_window) return false;
    const HostWindow::Point at = m_window->origin();
    x = at.x, y = at.y;
    return true;
}

std::string EditorSession::sizeRefusal(IPlugView& view, const ViewRect& current, int32_t width, int32_t height)
{
    if (width == current.getWidth() && height == current.getHeight()) return {};
    const std::string wanted = sizeText(width, height);
    if (view.canResize() != kResultTrue)
        return "the editor's size is fixed at " + sizeText(current.getWidth(), current.getHeight()) +
               ": it cannot take " + wanted;
    // The limits as the view's constraint gives them for the smallest and the largest size.
    ViewRect least(0, 0, 1, 1), most(0, 0, 16384, 16384), taken(0, 0, width, height);
    if (view.checkSizeConstraint(&least) != kResultTrue || view.checkSizeConstraint(&most) != kResultTrue ||
        view.checkSizeConstraint(&taken) != kResultTrue)
        return {};
    const std::string range = "from " + sizeText(least.getWidth(), least.getHeight()) + " to " +
                              sizeText(most.getWidth(), most.getHeight());
    if (width < least.getWidth() || height < least.getHeight())
        return "the size " + wanted + " is below the editor's minimum; it takes sizes " + range;
    if (width > most.getWidth() || height > most.getHeight())
        return "the size " + wanted + " is above the editor's maximum; it takes sizes " + range;
    if (taken.getWidth() != width || taken.getHeight() != height)
        return "the editor cannot take the size " + wanted + "; the nearest it takes is " +
               sizeText(taken.getWidth(), taken.getHeight()) + " (sizes " + range + ")";
    return {};
}

bool EditorSession::open(const Setup& setup, std::string& error, bool* badArgument)
{
    if (badArgument) *badArgument = false;
    if (m_view)
    {
        error = "the editor is open already";
        return false;
    }
    m_setup = setup;
    m_checkedCalls = m_instance.handler().calls().size();
    // A host that activates knows the latency before it shows an editor.
    if (setup.readsLatency && m_instance.processor()) m_instance.processor()->getLatencySamples();
    m_view = m_instance.controller()->createView("editor");
    if (!m_view)
    {
        error = "the plug-in has no editor";
        return false;
    }
    auto fail = [&](const char* why) {
        error = why;
        m_view->release();
        m_view = nullptr;
        return false;
    };
    auto refuse = [&](const std::string& why) {
        if (badArgument) *badArgument = true;
        error = why;
        m_view->release();
        m_view = nullptr;
        return false;
    };
    if (m_view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue)
        return fail("the editor cannot be embedded in an X window");
    if (setup.scale > 0)
    {
        FUnknownPtr<IPlugViewContentScaleSupport> scaling(m_view);
        if (!scaling) return refuse("the editor takes no content scale");
        if (scaling->setContentScaleFactor(float(setup.scale)) != kResultTrue)
        {
            double lo = 0, hi = 0;
            if (!scaleRange(*scaling, lo, hi)) return refuse("the editor refused the content scale");
            return refuse("the content scale " + scaleText(setup.scale) + " is outside the editor's range, " +
                          scaleText(lo) + " to " + scaleText(hi));
        }
    }
    ViewRect size;
    if (m_view->getSize(&size) != kResultOk || size.getWidth() < 1 || size.getHeight() < 1)
        return fail("the editor has no size");
    if (setup.width > 0)
    {
        const std::string refused = sizeRefusal(*m_view, size, setup.width, setup.height);
        if (!refused.empty()) return refuse(refused);
        size = ViewRect(0, 0, setup.width, setup.height);
    }

    if (!m_window)
    {
        m_window = std::make_unique<HostWindow>(m_x);
        if (!m_window->open(setup.originX, setup.originY, size.getWidth(), size.getHeight(), setup.onScreen, error))
        {
            if (m_window->offScreen() && badArgument)
            {
                *badArgument = true;
                if (setup.scale > 0) error += " (at content scale " + scaleText(setup.scale) + ")" + fittingScales();
            }
            m_window.reset();
            m_view->release();
            m_view = nullptr;
            return false;
        }
        m_frame = std::make_unique<Frame>(m_loop, *m_window);
        m_events = std::make_unique<HostEvents>(*m_window);
    }
    else
        m_window->resize(size.getWidth(), size.getHeight());
    m_view->setFrame(m_frame.get());
    if (m_view->attached(reinterpret_cast<void*>(uintptr_t(m_window->id())), kPlatformTypeX11EmbedWindowID) !=
        kResultOk)
    {
        m_view->setFrame(nullptr);
        return fail("the editor did not attach");
    }
    m_loop.registerEventHandler(m_events.get(), m_window->descriptor());
    if (setup.width > 0) resize(setup.width, setup.height);
    return true;
}

std::string EditorSession::fittingScales()
{
    FUnknownPtr<IPlugViewContentScaleSupport> scaling(m_view);
    double lo = 0, hi = 0;
    if (!scaling || m_setup.width > 0 || !scaleRange(*scaling, lo, hi)) return "";
    auto fits = [&](double f) {
        ViewRect size;
        return scaling->setContentScaleFactor(float(f)) == kResultTrue && m_view->getSize(&size) == kResultOk &&
               m_window->fits(m_setup.originX, m_setup.originY, size.getWidth(), size.getHeight());
    };
    if (!fits(lo)) return "; no content scale the editor takes fits it";
    // The window grows with the scale: the largest that fits, in hundredths.
    double best = lo, refused = std::min(hi, m_setup.scale);
    for (int i = 0; i < 30; ++i)
    {
        const double mid = (best + refused) / 2;
        (fits(mid) ? best : refused) = mid;
    }
    const double shown = std::max(lo, std::floor(best * 100) / 100);
    return "; the content scales that fit it are " + scaleText(lo) + " to " + scaleText(fits(shown) ? shown : lo);
}

void EditorSession::resize(int32_t width, int32_t height)
{
    if (!m_view) return;
    ViewRect wanted(0, 0, width, height);
    if (m_view->canResize() == kResultTrue)
    {
        m_view->checkSizeConstraint(&wanted);
        m_view->onSize(&wanted);
    }
    m_window->resize(wanted.getWidth(), wanted.getHeight());
}

void EditorSession::run(double seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    do
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        m_loop.turn(std::max(left, std::chrono::milliseconds(0)));
        ++m_turns;
        // A host reads a new latency when told of it (the plug-in shows a notice until then).
        const uint64_t restarts = m_instance.handler().latencyRestarts();
        if (restarts != m_latencyRestartsRead)
        {
            m_latencyRestartsRead = restarts;
            if (m_instance.processor()) m_instance.processor()->getLatencySamples();
        }
    } while (Clock::now() < end);
}

bool EditorSession::capture(std::vector<uint8_t>& rgbx, int32_t& width, int32_t& height)
{
    if (!m_view || !m_window) return false;
    m_window->drain();
    ViewRect size;
    m_view->getSize(&size);
    width = size.getWidth();
    height = size.getHeight();
    return m_window->capture(width, height, rgbx);
}

void EditorSession::writePicturesInto(const std::string& name, int fd)
{
    m_picturesInto = name;
    m_picturesFd = fd;
}

bool EditorSession::capturePng(const std::string& path, std::string& error)
{
    std::vector<uint8_t> pixels;
    int32_t w = 0, h = 0;
    if (!capture(pixels, w, h))
    {
        error = "the window could not be captured";
        return false;
    }
    if (int e = writePicture(path, path == m_picturesInto ? m_picturesFd : -1, pixels, w, h); e != 0)
    {
        error = "cannot write " + path + ": " + std::strerror(e);
        return false;
    }
    return true;
}

bool EditorSession::captureScreenPng(const std::string& path, std::string& error)
{
    const std::vector<Box> boxes = windows();
    if (!m_window || boxes.empty())
    {
        error = "no window to capture";
        return false;
    }
    const HostWindow::Point origin = m_window->origin();
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (const Box& b : boxes)
    {
        x0 = std::min(x0, std::max(0, b.x + origin.x));
        y0 = std::min(y0, std::max(0, b.y + origin.y));
        x1 = std::max(x1, b.x + origin.x + b.w);
        y1 = std::max(y1, b.y + origin.y + b.h);
    }
    std::vector<uint8_t> pixels;
    if (!m_window->captureScreen(x0, y0, x1 - x0, y1 - y0, pixels))
    {
        error = "the screen could not be captured";
        return false;
    }
    if (int e = writePicture(path, path == m_picturesInto ? m_picturesFd : -1, pixels, x1 - x0, y1 - y0); e != 0)
    {
        error = "cannot write " + path + ": " + std::strerror(e);
        return false;
    }
    return true;
}

bool EditorSession::close(std::string& error)
{
    if (!m_view) return true;
    if (m_events) m_loop.unregisterEventHandler(m_events.get());
    if (m_window) m_window->drain();
    m_view->removed();
    m_view->setFrame(nullptr);
    m_view->release();
    m_view = nullptr;
    if (!m_loop.events.empty() || !m_loop.timers.empty())
    {
        error = "the editor left handlers on the host's run loop";
        return false;
    }
    return true;
}

std::vector<EditorSession::Box> EditorSession::windows()
{
    std::vector<Box> out;
    if (!m_window) return out;
    m_window->sync();
    const HostWindow::Point origin = m_window->origin();
    for (xcb_window_t top : m_window->topLevels())
    {
        const std::vector<xcb_window_t>& before = m_window->before();
        if (std::find(before.begin(), before.end(), top) != before.end()) continue;
        // Under a window manager the top level is its frame: the box is the window inside it.
        Box b;
        b.window = m_window->clientOf(top);
        if (!m_window->geometry(b.window, b.x, b.y, b.w, b.h)) continue;
        const HostWindow::Point at = m_window->rootPosition(b.window);
        b.x = at.x - origin.x;
        b.y = at.y - origin.y;
        out.push_back(b);
    }
    return out;
}

uint64_t EditorSession::xErrors() const
{
    return m_window ? m_window->errors() : 0;
}

bool EditorSession::input(std::string& error)
{
    if (!m_input)
    {
        if (!m_window)
        {
            error = "the editor is not open";
            return false;
        }
        auto input = std::make_unique<XTestInput>(m_x, *m_window);
        if (!input->load(error)) return false;
        m_input = std::move(input);
    }
    // Asked again at each input until nothing another device holds stays held.
    if (!m_othersLetGo) m_othersLetGo = m_input->letGoOfOthers(error);
    return m_othersLetGo;
}

bool EditorSession::letGoOfHeld(std::string& error)
{
    if (input(error)) return true;
    // Without the server's test input there is nothing to let go with, nor anything this run presses.
    if (!m_input) error.clear();
    return !m_input;
}

void EditorSession::holdMods(uint32_t mods, bool press)
{
    if (mods & ScriptAction::kShift) m_input->key(0xffe1, press);
    if (mods & ScriptAction::kCtrl) m_input->key(0xffe3, press);
    if (mods & ScriptAction::kAlt) m_input->key(0xffe9, press);
}

bool EditorSession::play(const std::vector<ScriptAction>& script, std::string& error)
{
    for (const ScriptAction& a : script)
        if (!act(a, error))
        {
            error = "line " + std::to_string(a.line) + ": " + error;
            releaseHeld();
            return false;
        }
    return true;
}

void EditorSession::releaseHeld()
{
    std::fill(std::begin(m_buttonMods), std::end(m_buttonMods), 0);
    // The editor sees the release while it is open.
    if (m_input && m_input->releaseAll() && m_view) run(kAfterButton * m_setup.pace);
}

bool EditorSession::act(const ScriptAction& a, std::string& error)
{
    using Op = ScriptAction::Op;
    if (!m_view)
    {
        error = "the editor is not open";
        return false;
    }
    const bool needsInput = a.op != Op::key && a.op != Op::wait && a.op != Op::capture && a.op != Op::expectEdit &&
                            a.op != Op::state && a.op != Op::reopen;
    if (needsInput && !input(error)) return false;
    // Script points are the host window's, wherever a window manager put it.
    const HostWindow::Point origin = needsInput ? m_window->origin() : HostWindow::Point{};
    auto moveTo = [&](int32_t x, int32_t y) {
        m_input->moveTo(int16_t(origin.x + x), int16_t(origin.y + y));
        run(kAfterMove * m_setup.pace);
    };
    auto button = [&](uint8_t b, bool press) {
        m_input->button(b, press);
        run(kAfterButton * m_setup.pace);
    };
    // The keys held around a pointer action: those a press holds stay held until its release.
    const uint32_t around = a.mods & ~pressedMods();
    switch (a.op)
    {
    case Op::move:
    {
        holdMods(around, true);
        moveTo(a.x, a.y);
        holdMods(around, false);
        return true;
    }
    case Op::press:
        holdMods(around, true);
        button(a.button, true);
        m_buttonMods[a.button] |= a.mods;
        return true;
    case Op::release:
    {
        // Its press's modifiers go with it, but for those another held button's press holds.
        holdMods(around, true);
        button(a.button, false);
        const uint32_t held = m_buttonMods[a.button] | a.mods;
        m_buttonMods[a.button] = 0;
        holdMods(held & ~pressedMods(), false);
        return true;
    }
    case Op::click:
    {
        moveTo(a.x, a.y);
        holdMods(around, true);
        button(a.button, true);
        button(a.button, false);
        holdMods(around, false);
        return true;
    }
    case Op::drag:
    {
        moveTo(a.x, a.y);
        holdMods(around, true);
        button(1, true);
        for (int32_t i = 1; i <= a.count; ++i)
        {
            m_input->moveTo(int16_t(origin.x + a.x + a.dx * i / a.count),
                            int16_t(origin.y + a.y + a.dy * i / a.count));
            run(kAfterMove * m_setup.pace);
        }
        button(1, false);
        holdMods(around, false);
        return true;
    }
    case Op::wheel:
    {
        moveTo(a.x, a.y);
        holdMods(around, true);
        for (int32_t i = 0; i < a.count; ++i)
        {
            m_input->button(a.button, true);
            m_input->button(a.button, false);
            run(kAfterKey * m_setup.pace);
        }
        holdMods(around, false);
        return true;
    }
    case Op::key:
    {
        ScriptKey k;
        parseKey(a.text, k);
        int16 mods = 0;
        if (k.mods & ScriptAction::kShift) mods |= 1 << 0;
        if (k.mods & ScriptAction::kAlt) mods |= 1 << 1;
        if (k.mods & ScriptAction::kCtrl) mods |= 1 << 3;
        m_view->onKeyDown(k.character, k.hostCode, mods);
        m_view->onKeyUp(k.character, k.hostCode, mods);
        run(kAfterKey * m_setup.pace);
        return true;
    }
    case Op::tap:
    {
        ScriptKey k;
        parseKey(a.text, k);
        holdMods(k.mods, true);
        const bool found = m_input->tap(k.keysym);
        holdMods(k.mods, false);
        run(kAfterKey * m_setup.pace);
        if (!found) error = "no key of the keyboard types " + a.text;
        return found;
    }
    case Op::type:
        for (char c : a.text)
            if (!m_input->tap(uint8_t(c)))
            {
                error = std::string("no key of the keyboard types '") + c + "'";
                return false;
            }
            else
                run(kAfterKey * m_setup.pace);
        return true;
    case Op::wait: run(a.count / 1000.0); return true;
    case Op::capture: return capturePng(a.text, error);
    case Op::expectEdit: return expectEdit(a, error);
    case Op::state:
        if (a.text == "save" || m_state.empty())
        {
            m_state.clear();
            if (!m_instance.saveState(m_state))
            {
                error = "the component gave no state";
                return false;
            }
        }
        if (a.text == "load")
        {
            std::vector<char> again;
            if (!m_instance.loadState(m_state))
            {
                error = "the component refused its own state";
                return false;
            }
            if (!m_instance.saveState(again) || again != m_state)
            {
                error = "the component's state differs from the state it was just given";
                return false;
            }
        }
        run(kAfterKey * m_setup.pace);
        return true;
    case Op::reopen:
    {
        const Setup setup = m_setup;
        if (!close(error) || !open(setup, error)) return false;
        run(kAfterButton * m_setup.pace);
        return true;
    }
    }
    return true;
}

bool EditorSession::expectEdit(const ScriptAction& a, std::string& error)
{
    Vst::ParameterInfo info;
    if (!m_instance.findParameter(a.text, info))
    {
        error = "no parameter " + a.text;
        return false;
    }
    const std::vector<ComponentHandler::Call> calls = m_instance.handler().calls();
    int begins = 0, performs = 0, ends = 0;
    bool ordered = true;
    for (size_t i = std::min(m_checkedCalls, calls.size()); i < calls.size(); ++i)
    {
        const ComponentHandler::Call& c = calls[i];
        if (c.kind == ComponentHandler::Kind::restartComponent || c.id != int32(info.id)) continue;
        begins += c.kind == ComponentHandler::Kind::beginEdit;
        performs += c.kind == ComponentHandler::Kind::performEdit;
        ends += c.kind == ComponentHandler::Kind::endEdit;
        // Every performEdit and endEdit falls inside a gesture the host was told of.
        if (c.kind != ComponentHandler::Kind::beginEdit && begins - ends + (c.kind == ComponentHandler::Kind::endEdit) != 1)
            ordered = false;
    }
    m_checkedCalls = calls.size();
    if (begins != 1 || ends != 1 || performs < a.count || !ordered)
    {
        error = "expected one beginEdit, at least " + std::to_string(a.count) + " performEdit and one endEdit on " +
                a.text + ", the host saw " + std::to_string(begins) + ", " + std::to_string(performs) + " and " +
                std::to_string(ends) + (ordered ? "" : " (an edit outside its gesture)");
        return false;
    }
    return true;
}

} // namespace ulm::vst3host

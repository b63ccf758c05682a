// The X11 suites' side of the server: a second connection that plays the host (its window, XTEST input, captures),
// a client that records what the window system delivers, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/MainLoop.h"
#include "Platform/X11/X11WindowSystem.h"

namespace ulm::test::x11 {

// The display of the suite's Xvfb (ULM_XVFB_STATE, written by the fixture), else DISPLAY; empty when neither.
std::string testDisplay();

struct Recorder : platform::WindowClient
{
    void windowEvent(platform::NativeWindow& window, const platform::WindowEvent& event) override;
    int count(platform::WindowEvent::Type type) const;
    std::vector<platform::WindowEvent> of(platform::WindowEvent::Type type) const;
    std::vector<platform::WindowEvent> events;
    std::function<void(platform::NativeWindow&, const platform::WindowEvent&)> onEvent;
};

// The host's end: a connection of its own to the same server.
class Host
{
public:
    Host();
    ~Host();
    bool ok() const { return m_c != nullptr; }
    xcb_connection_t* connection() const { return m_c; }
    xcb_window_t root() const { return m_root; }

    // A mapped top-level window at (x, y) of w x h pixels; visual 0 is the root's.
    xcb_window_t makeWindow(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t visual = 0, uint8_t depth = 0);
    // A mapped child of parent at (x, y) of w x h pixels, as a host's widget inside its top-level window.
    xcb_window_t makeChild(xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h);
    void destroyWindow(xcb_window_t window);
    // A visual of the depth (TrueColor), 0 when the server has none.
    uint32_t visualOfDepth(uint8_t depth) const;
    void sync();

    // XTEST input.
    void moveTo(int16_t rootX, int16_t rootY);
    void button(uint8_t button, bool press);
    void click(uint8_t button);
    void key(uint32_t keysym, bool press);
    void tap(uint32_t keysym);
    xcb_keycode_t keycodeOf(uint32_t keysym) const;

    // The window's pixels as 0xAARRGGBB-ordered 32-bit values of the server (its byte order is the test's).
    std::vector<uint32_t> capture(xcb_window_t window, int16_t x, int16_t y, uint16_t w, uint16_t h);
    xcb_window_t focus();
    void setFocus(xcb_window_t window);
    // Key presses heard on window by this connection, as a host hears them: listenKeys selects them there, and
    // keyPressesAt counts those on that window not counted before (other kinds of events read meanwhile are
    // dropped).
    void listenKeys(xcb_window_t window);
    int keyPressesAt(xcb_window_t window);
    // The same for button presses (listenButtons selects presses and key presses both, so the two counts can be
    // used together on one window).
    void listenButtons(xcb_window_t window);
    int buttonPressesAt(xcb_window_t window);
    // Whether this connection could take the pointer now (it gives it back at once): false while another client
    // holds it.
    bool canGrabPointer();
    bool isViewable(xcb_window_t window);
    // An 8-bit text property (WM_NAME, _NET_WM_NAME), empty when absent.
    std::string propertyText(xcb_window_t window, xcb_atom_t property);
    xcb_atom_t atom(const char* name);
    std::vector<uint32_t> property32(xcb_window_t window, xcb_atom_t property);
    void setProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::vector<uint32_t>& v);
    void deleteProperty(xcb_window_t window, xcb_atom_t property);

    // A paste as another client makes it: asks for the selection as target into a property of window, and waits
    // for the owner's answer while wait runs this process's loop until its argument holds.
    struct Pasted
    {
        bool answered = false;
        xcb_atom_t type = 0;  // 0 when the owner refused
        std::string bytes;
    };
    Pasted paste(xcb_window_t window, xcb_atom_t selection, xcb_atom_t target,
                 const std::function<bool(const std::function<bool()>&)>& wait);

private:
    // Key and button presses read and not yet counted: (type, window).
    int eventsAt(xcb_window_t window, uint8_t type);
    std::vector<std::pair<uint8_t, xcb_window_t>> m_heard;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    uint32_t m_rootVisual = 0;
    uint8_t m_rootDepth = 0;
};

// Runs the loop (posted work, the display's watch, timers) and drains the window system until done() holds or
// the time is up; false then.
bool waitUntil(platform::ManualMainLoop& loop, platform::X11WindowSystem& system, const std::function<bool()>& done,
               int timeoutMs = 5000);

// Writes a capture as folder/name.png for a person to look at (the folder is made when missing).
void keepCapture(const std::vector<uint32_t>& capture, int32_t w, int32_t h, const std::string& folder,
                 const std::string& name);

// R, G, B, X rows of a test pattern.
std::vector<uint8_t> pattern(int32_t width, int32_t height, uint32_t seed);

} // namespace ulm::test::x11

// The window system on an X server: the editor's window as a child of the host's window, pop-ups and dialogs as
// windows of their own, presents by MIT-SHM or put-image, input as WindowEvents, and the display's screens,
// pointer, cursor and focus. It talks XCB on a connection of its own (the host's, if any, is never touched), and
// the libraries are loaded at run time (X11Library.h).
//
// Frames and positions are points towards the caller and X pixels towards the server: X = points x the backing
// scale, which is the host's content scale (1 until set).
//
// Threads: the loop's thread (the editor thread) for everything, the descriptor's watch and posted drains included;
// the connection is used by no other thread and nothing here locks. The X keyboard: an embedded window selects keys
// only while it types (takeKeyFocus until releaseKeyFocus), so every other key goes on to the host's window. An own
// managed window carries the input hint; one shown in answer to the user's press or key in one of our windows asks
// for the keyboard (an EWMH window manager's activation, else the focus itself) and gives it back when it goes. A
// pop-up holds the pointer and the keyboard (active grabs with owner events) from show until it hides, closes or is
// destroyed; then a pop-up still showing takes them over, or, while a button is held, the window that took its
// press keeps the pointer until the release (that press came during the pop-up's grab and has no grab of its own).
// A connection xcb finds broken is shut, so the server lets the grabs go. An embedded window watches the host's
// windows it sits in (this connection's own structure selection on them), also after the host moves it into
// another, so it hears at once when the host hides one.
//
// Lifetimes: a client may drop a window, or the window system, at any time on the loop's thread, even while it
// hears of an event. Work left for later (a drain posted on the loop, the descriptor's watch, a window's paint)
// follows one rule: it holds a weak reference to its owner and does nothing once that has gone, or it checks a
// token whose value it reads before it touches anything else. It never holds a raw pointer to its owner alone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/ClipboardHook.h"
#include "Platform/MainLoop.h"
#include "Platform/WindowSystem.h"
#include "Platform/X11/X11Library.h"

namespace ulm::platform {

// Receives one log line.
using X11LogSink = std::function<void(const std::string& line)>;

struct X11Options
{
    std::string display;          // empty: the DISPLAY variable
    x11::LibraryNames libraries;  // the sonames to load
    X11LogSink log;               // none: lines are dropped
    bool forcePutImage = false;   // present with put-image even where MIT-SHM works
    size_t putImageRequestLimit = 0; // bytes of one put-image request, when below the usual pieces (tests)
};

class X11WindowSystem final : public WindowSystem
{
public:
    // Null when X cannot be used (libxcb missing, no display, a loop that watches no descriptors): one log line
    // says why, and nothing stays registered with the loop.
    static std::unique_ptr<X11WindowSystem> open(std::shared_ptr<MainLoop> loop, X11Options options = {});
    ~X11WindowSystem() override;

    std::unique_ptr<NativeWindow> createWindow(const WindowSpec& spec, WindowClient& client) override;
    Display& display() override;
    double backingScale() const override;
    void setBackingScale(double scale) override;

    // Reads and dispatches what the server sent; the descriptor's watch calls it, and so should every frame tick
    // (events read while waiting for a reply leave the descriptor quiet).
    void drainEvents();
    // One round trip: the server has handled every request sent before. False when the connection is gone.
    bool sync();
    bool connected() const;
    bool presentsWithShm() const;
    bool readsKeys() const;
    int descriptor() const;

    // The CLIPBOARD selection on this connection, for the process's clipboard hooks (ClipboardHook.h).
    ClipboardHook* clipboard();

    // The X window of a window made by an X11WindowSystem, else 0.
    static uint32_t windowId(const NativeWindow& window);

private:
    X11WindowSystem() = default;
    std::shared_ptr<struct X11Shared> m_shared;
};

} // namespace ulm::platform

// The one owner of keyboard routing: which window renderer receives key events, whether its focus view types,
// and what its platform window is told.
//
// - A view that types (a text field, a readout's line editor) holding the focus: its window takes the platform's
//   keyboard (NativeWindow::takeKeyFocus), so keys typed anywhere over the host reach it.
// - Any other focus, or none: the window gives the keyboard back (NativeWindow::releaseKeyFocus) to whoever held
//   it before the take. Keys the editor does not use stay the host's: on X11 the embedded window does not select
//   them while nothing types, so the server passes them on to the host's window; keys the host hands over itself
//   (the plug-in view's onKeyDown) are answered as not taken.
// - Keys heard by any window of the process go to the focused renderer (CWindowContent::keyDown).
//
// Threads: set, clearIf and reset run on the editor's thread (the thread of the trees' event bridges); they call
// the platform window with the lock held. get and typing may be read from any thread. Every editor of the process
// shares the one instance, so its lock is a real, recursive one (set clears through clearIf under it).
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/RecursiveMutex.h"

namespace ulm {

class CWindowRenderer;

class CKeyFocus
{
public:
    // The start-up row's object (built on first use where no start-up ran).
    static CKeyFocus& instance();
    // Null before the row built it and after its teardown: for destructors that may run late.
    static CKeyFocus* find() noexcept;
    static void build();
    static void release() noexcept;

    // Makes renderer the focused one; its platform window takes the keyboard while the focus view types (and no
    // modal window blocks it), and gives it back otherwise. The renderer that held the focus before gives it back.
    void set(CWindowRenderer* renderer, bool typing);
    // Clears the focused renderer when it is renderer; its platform window gives the keyboard back.
    void clearIf(const CWindowRenderer* renderer);
    CWindowRenderer* get();
    // The focused renderer's focus view types.
    bool typing();
    // Tests: no focused renderer, nothing told to any window.
    void reset();

    // Counts what took the user elsewhere: a press in any own window, a field that began to type (set), an own
    // window that opened. A step a click asked for to come later (a list's rename) notes the count and is
    // dropped when it has moved, so it never takes what the user typed for something else.
    void interrupt() noexcept { m_interruptions.fetch_add(1, std::memory_order_relaxed); }
    uint64_t interruptions() const noexcept { return m_interruptions.load(std::memory_order_relaxed); }

private:
    static void giveBack(const CWindowRenderer* renderer);

    platform::RecursiveMutex m_mutex;
    CWindowRenderer* m_renderer = nullptr;
    bool m_typing = false;
    std::atomic<uint64_t> m_interruptions{0};
};

} // namespace ulm

// The window system the editor draws into: windows (a child of the host's window, or windows of their own),
// their input as neutral records, and the display they sit on.
//
// All rectangles have their origin top-left and y growing downwards. Frames and positions are in points, the
// platform's logical unit: window pixels divided by the backing scale. Damage and presents are in window pixels.
//
// Threads: a window system, its windows and its display are used on the thread of the main loop they were made
// with, and tell their clients there; nothing here locks. Keyboard routing on top of them has one owner, the
// process's key focus (UI/CKeyFocus.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/PixelRect.h"
#include "Platform/WindowPresent.h"

namespace ulm::platform {

struct PointRect
{
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    bool operator==(const PointRect&) const = default;
};

struct PointPos
{
    double x = 0;
    double y = 0;

    bool operator==(const PointPos&) const = default;
};

enum class WindowKind
{
    Embedded, // a child of the host's window
    Main,
    // While it shows, a pop-up holds the pointer and the keyboard, as desktop menus do: a press outside it, in
    // any window of any client, reaches no one and reports "deactivate" (a press in another window of this
    // process reaches that window), and keys that no window of this process would hear reach the pop-up.
    PopUp,
    Helper,
    Modal,
    Other
};

// Modifier bits of WindowEvent::modifiers.
enum : uint32_t
{
    kModShift = 1u << 0,
    kModAlt = 1u << 1,
    kModCommand = 1u << 2,   // the shortcut key (Control here)
    kModSecondary = 1u << 3, // a platform's second modifier, whose left click is a right click (none on X11)
};

// Bits of WindowEvent::buttonsHeld.
enum : uint32_t
{
    kButtonLeft = 1u << 0,
    kButtonRight = 1u << 1,
    kButtonMiddle = 1u << 2,
};

// Button codes of press and release.
constexpr int32_t kButtonCodeLeft = 76;  // "L"
constexpr int32_t kButtonCodeRight = 82; // "R"

// Special keys: Escape is 0xE001, through the down arrow, 0xE00E.
constexpr uint32_t kKeyEscape = 0xE001;
constexpr uint32_t kKeyDown = 0xE00E;

struct WindowEvent
{
    enum class Type
    {
        Press,
        Release,
        Motion,
        Wheel,
        Enter,
        Leave,
        Key,
        Expose,        // the window system lost pixels: area
        Paint,         // the invalidated areas, merged: area; at most one a loop turn
        BackingChange, // the backing scale is now backingScale
        Destroyed,     // destroyed by someone else (the host, the window manager)
        DropPaths,     // paths dropped onto the window, at the position
        CloseRequest,  // the user asked to close an own window
        Activate,      // an own window became the active one
        Deactivate,    // an own window stopped being the active one
        KeyboardLost,  // the keyboard this window took went to another window (the host's, another client's)
        Hidden,        // nothing of the window can be seen (unmapped, inside a hidden window, fully covered): its
                       // paints wait until it shows again; unmapped tells which
        Shown          // part of the window can be seen again; the paints that waited follow as one
    };

    Type type = Type::Motion;
    PointPos position; // in the window, points
    PointPos global;   // on the display, points
    uint32_t buttonsHeld = 0;
    uint32_t modifiers = 0;
    int32_t button = 0;     // press and release: kButtonCodeLeft, kButtonCodeRight or the platform's number
    int32_t clickCount = 0; // press: 1, 2 for a double click, ...
    double wheelDy = 0;     // steps, positive away from the user
    uint32_t special = 0;   // key: a special key code, or 0 for a character
    char32_t codePoint = 0; // key: the character when special is 0
    PixelRect area;         // expose and paint, window pixels
    double backingScale = 1;
    std::vector<std::string> paths;
    // Hidden: the window, or a window it sits in, is unmapped (its owner hid it), not merely covered. A covered
    // window that is then unmapped is reported hidden once more, and one unmapped that comes back covered too.
    bool unmapped = false;

    // The report of a window hidden or shown again.
    static WindowEvent visibility(bool hidden, bool unmapped = false)
    {
        WindowEvent event;
        event.type = hidden ? Type::Hidden : Type::Shown;
        event.unmapped = hidden && unmapped;
        return event;
    }
};

class NativeWindow;

// What a window tells its owner. Called on the loop's thread.
class WindowClient
{
public:
    virtual ~WindowClient() = default;
    virtual void windowEvent(NativeWindow& window, const WindowEvent& event) = 0;
};

// A window is a present target: the renderer presents its sectors into it.
class NativeWindow : public PresentTarget
{
public:
    virtual WindowKind kind() const = 0;

    virtual PointRect frame() const = 0;
    virtual void setFrame(const PointRect& frame) = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void raise() = 0;
    virtual void minimise() = 0;
    // Destroys the native window; the object stays until its owner lets go, and does nothing more.
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
    virtual bool isClosed() const = 0;

    // Asks for a "paint" of the area on a later loop turn; all invalidations of one turn give one paint.
    virtual void invalidate(const PixelRect& area) = 0;

    // Window pixels per point.
    virtual double backingScale() const = 0;

    virtual void setCursorHidden(bool hidden) = 0;
    // Takes the keyboard for typing: the window hears keys from now on (an embedded window hears none before:
    // they go on to the host's window) and the system's input focus moves to it. Who held the focus is noted.
    virtual void takeKeyFocus() = 0;
    virtual bool hasKeyFocus() const = 0;
    // Ends typing: an embedded window stops hearing keys, and when this window holds the input focus it goes back
    // to the window that held it before the take (the host's window when that one is gone).
    virtual void releaseKeyFocus() {}

    // Where the window's top-left corner lies on the display now, points: measured, as the host or the user may
    // have moved it since the frame was set.
    virtual PointPos actualOrigin() { return PointPos{frame().x, frame().y}; }
};

struct ScreenInfo
{
    PointRect frame;
    PointRect visibleFrame; // without panels and docks
};

// The pointer with the buttons and modifier keys held (WindowEvent's bits).
struct PointerState
{
    PointPos position;
    uint32_t buttonsHeld = 0;
    uint32_t modifiers = 0;
};

class Display
{
public:
    virtual ~Display() = default;
    // The main screen first.
    virtual std::vector<ScreenInfo> screens() const = 0;
    virtual PointPos pointer() const = 0;
    virtual PointerState pointerState() const { return PointerState{pointer()}; }
    virtual void warpPointer(const PointPos& to) = 0;
};

struct WindowSpec
{
    WindowKind kind = WindowKind::Main;
    uint64_t parentHandle = 0; // embedded: the host's window
    NativeWindow* owner = nullptr; // pop-ups, helpers and modals: the window they belong to
    PointRect frame;
    std::string title;
    // An own window of an editor that sits in a host's window, without an owner: that editor's window. The window
    // manager is asked to keep the window above the host's top-level window (an owner's counts the same way).
    NativeWindow* transientFor = nullptr;
    // Shown in answer to the user even when it shows later (a message on a request that failed): it takes the
    // keyboard as a window opened by their click does, and gives it back when it goes.
    bool takesKeyboard = false;
    // The window it was opened from, when it is one of the client's: the keyboard goes there when the window
    // it came from has gone before it. Read when the window is made.
    NativeWindow* openedFrom = nullptr;
};

class WindowSystem
{
public:
    virtual ~WindowSystem() = default;

    // Null when the window cannot be made (an embedded one without a parent, the window system gone).
    virtual std::unique_ptr<NativeWindow> createWindow(const WindowSpec& spec, WindowClient& client) = 0;
    virtual Display& display() = 0;

    virtual double backingScale() const = 0;
    // Sets the backing scale of every window; each window's client gets one "backing change" when the value
    // changes.
    virtual void setBackingScale(double scale) = 0;

    // The host's content scale. While a scale is forced it is only kept, so lifting the force gives it back.
    void setHostBackingScale(double scale);
    // Forces one scale over the host's (the editor's double-resolution mode); 0 lifts the force.
    void forceBackingScale(double scale);
    bool isBackingScaleForced() const { return m_forcedScale > 0; }

private:
    double m_hostScale = 0;   // what the force lifts back to
    double m_forcedScale = 0; // 0: none
};

// Window pixels of a length in points at a backing scale: rounded up, so the pixels cover the points; 0 for
// nothing, and at most 32768 (a window larger than any screen is cut).
int32_t pointsToPixels(double points, double scale);

// The union of two pixel rectangles; an empty one does not count.
PixelRect unitePixelRects(const PixelRect& a, const PixelRect& b);

} // namespace ulm::platform

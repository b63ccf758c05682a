// A plug-in's editor in a top-level X window of this host, on the host's poll() run loop: opened, driven by an
// action script, captured and closed. The command "vst3host editor" and the editor suites share it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EditorScript.h"
#include "PollRunLoop.h"
#include "pluginterfaces/gui/iplugview.h"

namespace ulm::platform::x11 {
struct Api;
}

namespace ulm::vst3host {

class Instance;
class HostWindow;
class XTestInput;

class EditorSession
{
public:
    struct Setup
    {
        double scale = 0;       // the host's content scale factor; 0 sends none
        int16_t originX = 0;    // where the host's window sits on the screen
        int16_t originY = 0;
        double pace = 1;        // the host's loop runs this times the usual time after each input
        int32_t width = 0;      // a size to ask the editor for; 0 keeps its own
        int32_t height = 0;
        bool onScreen = false;  // the window must lie on the screen whole (to be captured)
        bool readsLatency = true; // the latency is read before the view is made, as a host that activates does
    };

    EditorSession(Instance& instance, const platform::x11::Api& x);
    ~EditorSession();

    // Creates the view, the host's window of its size and attaches; false with a message. badArgument (may
    // be null) tells a setup the editor or the screen cannot take (a scale outside the editor's range, a size
    // it cannot take, a window off the screen with onScreen): the message names the limit and the range.
    bool open(const Setup& setup, std::string& error, bool* badArgument = nullptr);
    // Why the view, at its current size, cannot take width x height (a fixed size, its minimum or maximum, a size
    // its constraint changes), with the sizes it takes; empty when it can.
    static std::string sizeRefusal(Steinberg::IPlugView& view, const Steinberg::ViewRect& current, int32_t width,
                                   int32_t height);
    // Asks the view for another size (when it can resize) and fits the window to what it takes.
    void resize(int32_t width, int32_t height);
    // Runs the host's loop for this much wall time.
    void run(double seconds);
    // The window's pixels as rows of R, G, B and an unused byte; false when the server gives none.
    bool capture(std::vector<uint8_t>& rgbx, int32_t& width, int32_t& height);
    bool capturePng(const std::string& path, std::string& error);
    // Pictures named name are written into fd (the host's standard output, which the editor command takes), in
    // place from the file's start; their failures name them as given. Any other goes beside its name and is
    // renamed over it.
    void writePicturesInto(const std::string& name, int fd);
    // The part of the screen under the windows(), as a user sees them.
    bool captureScreenPng(const std::string& path, std::string& error);
    // Plays the actions; false with "line N: ..." at the first that fails, everything held let go.
    bool play(const std::vector<ScriptAction>& script, std::string& error);
    // Lets go of every key and button the actions still hold (a script's end), as a user lets go.
    void releaseHeld();
    // Lets go of the keys and buttons held on the display before this run (a run killed while it held them leaves
    // them so), saying what on the standard error; the first input action does so by itself. False, with what,
    // when some stay held (by another device than the server's test input).
    bool letGoOfHeld(std::string& error);
    // Detaches and releases the view; false when it left handlers or timers on the host's loop.
    bool close(std::string& error);

    // The viewable top-level windows of the screen not there before the host's: the host's and those the editor
    // opened, in stacking order (topmost last), in pixels from the host window's corner.
    struct Box
    {
        uint32_t window = 0;
        int32_t x = 0, y = 0, w = 0, h = 0;
    };
    std::vector<Box> windows();
    // Turns of the host's loop so far (another thread may watch it for a hang); X errors the host's connection saw.
    uint64_t turns() const { return m_turns.load(); }
    uint64_t xErrors() const;

    Steinberg::IPlugView* view() const { return m_view; }
    Instance& instance() { return m_instance; }
    PollRunLoop& loop() { return m_loop; }
    uint32_t window() const;
    // Where the window's corner is on the screen now (a window manager may have placed it elsewhere than asked),
    // for input in screen pixels; false when the editor is not open.
    bool origin(int32_t& x, int32_t& y);

private:
    // "; the content scales that fit it are LO to HI" for a window too large for the screen at the scale asked
    // for, found by asking the view its size at others.
    std::string fittingScales();
    bool input(std::string& error);
    bool act(const ScriptAction& a, std::string& error);
    bool expectEdit(const ScriptAction& a, std::string& error);
    void holdMods(uint32_t mods, bool press);
    uint32_t pressedMods() const { return m_buttonMods[1] | m_buttonMods[2] | m_buttonMods[3]; }

    Instance& m_instance;
    const platform::x11::Api& m_x;
    Setup m_setup;
    PollRunLoop m_loop;
    std::unique_ptr<HostWindow> m_window;
    std::unique_ptr<Steinberg::IPlugFrame> m_frame;
    std::unique_ptr<Steinberg::Linux::IEventHandler> m_events;
    std::unique_ptr<XTestInput> m_input;
    bool m_othersLetGo = false;     // nothing was found held before this run's input, or it was let go of
    uint32_t m_buttonMods[4] = {}; // per button, the modifiers its "press" holds until its "release"
    Steinberg::IPlugView* m_view = nullptr;
    size_t m_checkedCalls = 0;
    std::atomic<uint64_t> m_turns{0};
    uint64_t m_latencyRestartsRead = 0;
    std::vector<char> m_state;      // "state save"
    std::string m_picturesInto;     // writePicturesInto
    int m_picturesFd = -1;
};

// Lets go of every key and button the editor's input holds in the X server, without the heap or the X library:
// for a signal handler, on the way to the process's end (a stop signal does so by itself).
void releaseHeldInput();

} // namespace ulm::vst3host

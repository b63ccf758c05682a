// The action script of "vst3host editor --script": one action a line, played into the editor's window as a user
// would (pointer and keys through the X server, host keys through the view), with waits, captures and checks of
// the edits the host was told about.
//
//   # a comment (a line whose first word starts with "#"); blank lines are skipped
//   move X Y [MODS]               pointer to (X, Y), pixels from the host window's corner (may be negative)
//   press [left|middle|right] [MODS]   release [left|middle|right] [MODS]
//   click X Y [left|middle|right] [MODS]
//   drag X Y DX DY [STEPS] [MODS] press at (X, Y), STEPS moves (default 10) at 60 a second, release
//   wheel X Y up|down [COUNT] [MODS]
//   key KEY                       the host's onKeyDown (KEY: a printable ASCII character or a name, with "ctrl+",
//                                 "shift+", "alt+")
//   tap KEY                       a key through the X server (to the field that has the focus)
//   type TEXT                     the rest of the line (printable ASCII), key by key through the X server
//   wait MS
//   capture FILE.png
//   expect-edit PARAM [MIN]       since the last check: one beginEdit, at least MIN performEdits (default 1) and
//                                 one endEdit on PARAM (an id or a title)
//   state save|load               the component's state into the host's memory (getState), or back (setState)
//   reopen                        the editor closed and opened again, as a host does when its window is shut
// MODS: any of shift, ctrl, alt, held through the X server around the action; those a press holds stay held until
// its button's release, which lets go of them (but for those another held button's press holds).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulm::vst3host {

struct ScriptAction
{
    enum class Op
    {
        move,
        press,
        release,
        click,
        drag,
        wheel,
        key,
        tap,
        type,
        wait,
        capture,
        expectEdit,
        state,
        reopen
    };
    Op op = Op::wait;
    int line = 0;
    int32_t x = 0, y = 0, dx = 0, dy = 0;
    int32_t count = 0;   // drag steps, wheel steps, wait milliseconds, minimum performEdits
    uint8_t button = 1;  // X button: 1 left, 2 middle, 3 right, 4 wheel up, 5 wheel down
    uint32_t mods = 0;   // kShift | kCtrl | kAlt
    std::string text;    // key name, typed text, capture file, parameter, "save" or "load"

    enum : uint32_t
    {
        kShift = 1,
        kCtrl = 2,
        kAlt = 4
    };
};

// Parses a whole script; false with "line N: ..." in error at the first bad line.
bool parseScript(const std::string& text, std::vector<ScriptAction>& out, std::string& error);
// One action as a script line (no newline) that parses back to it.
std::string formatAction(const ScriptAction& a);

// A key of "key" and "tap": its X keysym, the host's key code (0 for a plain character), the character and the
// modifiers given with it. False for a name this host does not know.
struct ScriptKey
{
    uint32_t keysym = 0;
    int16_t hostCode = 0;
    char16_t character = 0;
    uint32_t mods = 0;
};
bool parseKey(const std::string& name, ScriptKey& out);

} // namespace ulm::vst3host

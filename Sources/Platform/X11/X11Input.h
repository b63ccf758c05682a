// How X input becomes the window system's neutral records: buttons, click counts, modifiers and keysyms. Pure
// functions of the event's fields, so they are checked without a server.
//
// Threads: any; functions of their arguments.
#pragma once

#include <cstdint>

namespace ulm::platform::x11 {

struct ButtonMapping
{
    enum class Kind { Ignore, Button, Wheel };
    Kind kind = Kind::Ignore;
    int32_t code = 0;   // Button: the press/release code
    double wheelDy = 0; // Wheel: +1 away from the user, -1 towards
};

// 1 left, 3 right, 2 -> 2, 8 -> 3, 9 -> 4, 4/5 wheel up/down, 6/7 (sideways) and the rest ignored.
ButtonMapping mapButton(uint8_t detail);

// WindowEvent modifier bits from an X state mask (Shift, Control -> command, Mod1 -> alt, Mod4 -> secondary).
uint32_t modifiersFromState(uint16_t state);
// WindowEvent held-button bits from an X state mask.
uint32_t buttonsFromState(uint16_t state);
// The held-button bit of a press/release code, 0 for the others.
uint32_t heldBitForCode(int32_t code);

// The special key code of a keysym (Escape ... the arrows, keypad forms too), or 0.
uint32_t specialKeyForKeysym(uint32_t keysym);

// Counts clicks: the same button again within 400 ms and 4 pixels of the last press continues the series.
class ClickCounter
{
public:
    int32_t press(int32_t code, uint32_t timeMs, int32_t x, int32_t y);
    void reset() { m_count = 0; }

private:
    int32_t m_code = 0;
    uint32_t m_time = 0;
    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_count = 0;
};

} // namespace ulm::platform::x11

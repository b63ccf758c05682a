/*
 * Turns the raw fields of X core events into the window system's own codes and bits. Everything
 * but the click counter is a stateless lookup: mapButton yields the press codes that
 * heldBitForCode reads back, while state masks and keysyms have lookups of their own. The counter
 * must be given presses in the order they came, as it compares each with the one before.
 */
#include "Platform/X11/X11Input.h"

#include <cstdlib>

#include <xcb/xproto.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "Platform/WindowSystem.h"

namespace ulm::platform::x11 {

ButtonMapping mapButton(uint8_t detail)
{
    using Kind = ButtonMapping::Kind;
    switch (detail)
    {
    case 1: return {Kind::Button, kButtonCodeLeft, 0};
    case 2: return {Kind::Button, 2, 0};
    case 3: return {Kind::Button, kButtonCodeRight, 0};
    case 4: return {Kind::Wheel, 0, 1};
    case 5: return {Kind::Wheel, 0, -1};
    case 8: return {Kind::Button, 3, 0};
    case 9: return {Kind::Button, 4, 0};
    // The member defaults make this Kind::Ignore, so a caller must test kind before it reads code
    // or wheelDy.
    default: return {};
    }
}

uint32_t modifiersFromState(uint16_t state)
{
    uint32_t mods = 0;
    if (state & XCB_MOD_MASK_SHIFT)
        mods |= kModShift;
    if (state & XCB_MOD_MASK_CONTROL)
        mods |= kModCommand;
    if (state & XCB_MOD_MASK_1)
        mods |= kModAlt;
    // No secondary modifier: X has a right button, and Super belongs to the desktop.
    return mods;
}

uint32_t buttonsFromState(uint16_t state)
{
    uint32_t held = 0;
    if (state & XCB_BUTTON_MASK_1)
        held |= kButtonLeft;
    if (state & XCB_BUTTON_MASK_2)
        held |= kButtonMiddle;
    if (state & XCB_BUTTON_MASK_3)
        held |= kButtonRight;
    return held;
}

// Codes 3 and 4, which mapButton gives for details 8 and 9, end as 0 here: the core state mask has
// no bits for those buttons either.
uint32_t heldBitForCode(int32_t code)
{
    if (code == kButtonCodeLeft)
        return kButtonLeft;
    if (code == kButtonCodeRight)
        return kButtonRight;
    return code == 2 ? uint32_t(kButtonMiddle) : 0u;
}

uint32_t specialKeyForKeysym(uint32_t keysym)
{
    switch (keysym)
    {
    case XKB_KEY_Escape: return kKeyEscape;
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete: return 0xE003;
    case XKB_KEY_BackSpace: return 0xE004;
    // Shift+Tab usually arrives as ISO_Left_Tab; it shares Tab's code, so only the Shift modifier
    // tells them apart.
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab:
    case XKB_KEY_KP_Tab: return 0xE005;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter: return 0xE006;
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home: return 0xE007;
    case XKB_KEY_End:
    case XKB_KEY_KP_End: return 0xE008;
    case XKB_KEY_Prior:
    case XKB_KEY_KP_Prior: return 0xE009;
    case XKB_KEY_Next:
    case XKB_KEY_KP_Next: return 0xE00A;
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left: return 0xE00B;
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right: return 0xE00C;
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up: return 0xE00D;
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down: return kKeyDown;
    default: return 0;
    }
}

int32_t ClickCounter::press(int32_t code, uint32_t timeMs, int32_t x, int32_t y)
{
    // Server time wraps after 49 days; the unsigned difference stays right across it.
    const bool continues = m_count > 0 && code == m_code && uint32_t(timeMs - m_time) <= 400 &&
                           std::abs(int64_t(x) - m_x) <= 4 && std::abs(int64_t(y) - m_y) <= 4;
    // Presses at 1000, 1300 and 1600 ms count 1, 2, 3, since time and place are measured from the
    // last press, not the first.
    m_count = continues ? m_count + 1 : 1;
    m_code = code;
    m_time = timeMs;
    m_x = x;
    m_y = y;
    return m_count;
}

} // namespace ulm::platform::x11

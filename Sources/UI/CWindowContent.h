// The glue between a window renderer and its platform window: every record the platform window reports becomes
// the framework event of the renderer, with its attribute map, run at once on the loop's thread. The glue has no
// logic of its own beyond the translation; a handler's error is logged and dropped, nothing reaches the window
// system.
//
// Mouse maps carry the common attributes "is-button-l", "is-button-r", "is-alt", "is-ctrl", "is-shift" and the
// pointer on the display, "x" and "y" (points, top-left). Keys reach the window that holds the process-wide key
// focus, whichever window's glue heard them.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/WindowSystem.h"

namespace ulm {

class CAttributeMap;
class CWindowRenderer;

class CWindowContent final : public platform::WindowClient
{
public:
    // Button codes of the events: "L", "R", and "?" for moves and the wheel.
    static constexpr int32_t kButtonLeft = 76;
    static constexpr int32_t kButtonRight = 82;
    static constexpr int32_t kButtonNone = 63;

    // acceptsDrops: the window takes dropped files ("drop-files"); only an own window asks for them.
    CWindowContent(CWindowRenderer& renderer, bool acceptsDrops) noexcept;

    void windowEvent(platform::NativeWindow& window, const platform::WindowEvent& event) override;

    // A key heard by this window: "key-press" on the window that holds the key focus. False, and no event, when
    // no framework window holds it or its focus view does not type: the key is left to the host. Escape with no
    // view typing closes the editor's open pop-up ("popup-close") instead, and is taken.
    bool keyDown(const platform::WindowEvent& event);

    // Keys an own window heard after a click in it and before a field typed: the field that click opens (its
    // rename or edit box comes a frame or more later) gets them, in order, once it types; once the click is
    // too old they are dropped, as keys no field takes are. The renderer calls it every frame.
    void flushHeldKeys();

    // The renderer releases the window itself: its destruction is no close.
    void setDontNeedDestroyUlmWindow() noexcept { m_needDestroy = false; }
    bool needsDestroy() const noexcept { return m_needDestroy; }
    bool acceptsDrops() const noexcept { return m_acceptsDrops; }

    // The key code of a key record: a special key's code, else the character; 0 for none (a character beyond
    // the basic plane types nothing).
    static uint32_t keyCode(const platform::WindowEvent& event) noexcept;

private:
    // A press, release, move or wheel record as "mouse-button", "mouse-xbutton", "mouse-move" or "mouse-wheel".
    void runMouseEvent(const platform::WindowEvent& event, int32_t button, bool isDown, bool isMove, bool isWheel);
    void addCommonAttributes(CAttributeMap& map, const platform::WindowEvent& event) const;
    void run(const char* name, CAttributeMap* arguments);
    // keyDown without holding: a key heard while no view types is only an Escape's business.
    bool deliverKey(const platform::WindowEvent& event, bool mayHold);
    // Seconds on the editor's frame clock.
    double now() const;

    CWindowRenderer* m_renderer;
    bool m_acceptsDrops;
    bool m_needDestroy = true;
    // The last press's click count: a release reports the count of the click it ends.
    int32_t m_lastClickCount = 0;
    std::vector<platform::WindowEvent> m_heldKeys;
    double m_holdFrom = -1.0; // the frame time of the last press in this window; negative: no hold
};

} // namespace ulm

#include "UI/CWindowContent.h"

#include <cmath>

#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "UI/CIntervalTimer.h"
#include "UI/CKeyFocus.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace ulm {

namespace {

using platform::WindowEvent;

// Smaller wheel steps are noise of smooth-scrolling devices.
constexpr double kMinWheelStep = 0.01;

// The two extra buttons: the fourth is "xbutton" 1, the third "xbutton" 2.
constexpr int32_t kButtonX1 = 4;
constexpr int32_t kButtonX2 = 3;

// Long enough for the field a click opens to take the keyboard (a store written, a frame or two laid out); short
// enough that keys no field took are not kept for one another click opens.
constexpr double kKeyHoldSeconds = 1.0;
// A name typed ahead of its field; more than that is not typing into a field.
constexpr size_t kMaxHeldKeys = 64;

} // namespace

CWindowContent::CWindowContent(CWindowRenderer& renderer, bool acceptsDrops) noexcept
    : m_renderer(&renderer), m_acceptsDrops(acceptsDrops)
{
}

void CWindowContent::run(const char* name, CAttributeMap* arguments)
{
    if (!m_renderer)
        return;
    // What the event runs may destroy the window, and this glue with it: that waits until the event is over,
    // and nothing here is touched after.
    CObject::CDestroyGuard guard(m_renderer);
    CError* error = arguments ? m_renderer->runEvent(CString(name), *arguments) : m_renderer->runEvent(CString(name));
    if (error)
    {
        CError::log(error);
        CError::release(error);
    }
}

void CWindowContent::addCommonAttributes(CAttributeMap& map, const WindowEvent& event) const
{
    map.getOrAdd("is-button-l").setInt((event.buttonsHeld & platform::kButtonLeft) ? 1 : 0);
    map.getOrAdd("is-button-r").setInt((event.buttonsHeld & platform::kButtonRight) ? 1 : 0);
    map.getOrAdd("is-alt").setInt((event.modifiers & platform::kModAlt) ? 1 : 0);
    map.getOrAdd("is-ctrl").setInt((event.modifiers & platform::kModCommand) ? 1 : 0);
    map.getOrAdd("is-shift").setInt((event.modifiers & platform::kModShift) ? 1 : 0);
    map.getOrAdd("x").setDouble(event.global.x);
    map.getOrAdd("y").setDouble(event.global.y);
}

void CWindowContent::runMouseEvent(const WindowEvent& event, int32_t button, bool isDown, bool isMove, bool isWheel)
{
    int32_t clicks = 0;
    if (!isWheel)
    {
        if (event.type == WindowEvent::Type::Press)
            clicks = m_lastClickCount = event.clickCount;
        else if (event.type == WindowEvent::Type::Release)
            clicks = event.clickCount > 0 ? event.clickCount : m_lastClickCount;
    }
    CAttributeMap map;
    // Where the platform has a one-button habit, the secondary modifier turns a left press into a right one.
    if (button == kButtonLeft && isDown && (event.modifiers & platform::kModSecondary))
    {
        map.getOrAdd("is-right-click-simulated").setInt(1);
        button = kButtonRight;
    }
    if (isWheel)
        map.getOrAdd("delta").setInt(event.wheelDy > 0.0 ? 1 : -1);
    else if (!isMove)
    {
        map.getOrAdd("button").setInt(button);
        map.getOrAdd("is-button-down").setInt(isDown ? 1 : 0);
        map.getOrAdd("is-double-click").setInt(clicks % 2 == 0 ? 1 : 0);
    }
    addCommonAttributes(map, event);

    const char* name = "mouse-button";
    if (button == kButtonX1 || button == kButtonX2)
    {
        map.getOrAdd("xbutton").setInt(button == kButtonX1 ? 1 : 2);
        name = "mouse-xbutton";
    }
    else if (isWheel)
        name = "mouse-wheel";
    else if (isMove)
        name = "mouse-move";
    run(name, &map);
}

uint32_t CWindowContent::keyCode(const WindowEvent& event) noexcept
{
    if (event.special)
        return event.special;
    // One UTF-16 unit is all a key code holds: a character past it would arrive as half a pair.
    return event.codePoint > 0xFFFF ? 0 : uint32_t(event.codePoint);
}

double CWindowContent::now() const
{
    return m_renderer ? double(treeClockNanos(*m_renderer)) * 1e-9 : 0.0;
}

bool CWindowContent::keyDown(const WindowEvent& event)
{
    return deliverKey(event, true);
}

bool CWindowContent::deliverKey(const WindowEvent& event, bool mayHold)
{
    if (!m_renderer)
        return false;
    // Only a view that types takes keys; every other key stays the host's, but for Escape, which closes what the
    // user looks at: an open pop-up, as it closes a menu, else the own window the key arrived in (it has no title
    // bar to close it by). The main window hears keys only while a view types, so the host keeps its Escape.
    CKeyFocus& keys = CKeyFocus::instance();
    CWindowRenderer* focus = keys.get();
    // A field in a window a question blocks types nothing while the question waits: what the question hears is
    // the question's (its Escape cancels it).
    const bool typing = focus && keys.typing() && !(focus->isBlocked() && !m_renderer->isBlocked());
    if (!typing)
    {
        if (event.special != platform::kKeyEscape)
        {
            // An own window's keys reach no host: those typed right after a click wait for the field it opens.
            if (!mayHold || m_holdFrom < 0 || m_renderer->isMainWindow || m_renderer->isEmbedded ||
                now() - m_holdFrom > kKeyHoldSeconds || m_heldKeys.size() >= kMaxHeldKeys)
                return false;
            m_heldKeys.push_back(event);
            return true;
        }
        m_heldKeys.clear();
        m_holdFrom = -1.0;
        CWindowSharedData* shared = m_renderer->sharedData.get();
        if (CWindowRenderer* popup = shared ? shared->getPopupWindow() : nullptr)
        {
            if (!popup->isClosePending)
                run("popup-close", nullptr);
            return true;
        }
        if (m_renderer->isMainWindow || m_renderer->isEmbedded)
            return false;
        // A window a modal one blocks waits for that one's answer.
        if (!m_renderer->isClosePending && !m_renderer->isBlocked())
            run("close-window", nullptr);
        return true;
    }
    if (focus != m_renderer)
    {
        CWindowContent* other = focus->getContent();
        return other && other != this ? other->keyDown(event) : false;
    }
    // Keys typed before the field opened go first.
    if (mayHold)
        flushHeldKeys();
    const uint32_t code = keyCode(event);
    if (code == 0)
        return true;
    CAttributeMap map;
    map.getOrAdd("is-alt").setInt((event.modifiers & platform::kModAlt) ? 1 : 0);
    map.getOrAdd("is-ctrl").setInt((event.modifiers & platform::kModCommand) ? 1 : 0);
    map.getOrAdd("is-shift").setInt((event.modifiers & platform::kModShift) ? 1 : 0);
    map.getOrAdd("keycode").setInt(int32_t(code));
    run("key-press", &map);
    return true;
}

void CWindowContent::flushHeldKeys()
{
    if (m_heldKeys.empty() || !m_renderer)
        return;
    if (now() - m_holdFrom > kKeyHoldSeconds)
    {
        m_heldKeys.clear();
        return;
    }
    CKeyFocus& keys = CKeyFocus::instance();
    if (keys.get() != m_renderer || !keys.typing() || m_renderer->isBlocked())
        return;
    // A held key may end the field (Return) or the window (Escape): those after it are heard as they would
    // have been then, and none waits again.
    std::vector<WindowEvent> held;
    held.swap(m_heldKeys);
    m_holdFrom = -1.0;
    CObject::CDestroyGuard guard(m_renderer);
    for (const WindowEvent& key : held)
    {
        if (m_renderer->isGoing())
            break;
        deliverKey(key, false);
    }
}

void CWindowContent::windowEvent(platform::NativeWindow& window, const WindowEvent& event)
{
    if (!m_renderer)
        return;
    switch (event.type)
    {
    case WindowEvent::Type::Press:
        // A new click: what was typed after the last one is not for what this one opens, nor is a step an
        // earlier click asked for to come later.
        m_heldKeys.clear();
        m_holdFrom = now();
        CKeyFocus::instance().interrupt();
        runMouseEvent(event, event.button, true, false, false);
        break;
    case WindowEvent::Type::Release:
        runMouseEvent(event, event.button, false, false, false);
        break;
    case WindowEvent::Type::Motion:
    {
        // A move without the held press's button: its release went where no window of the editor heard it.
        CObject::CDestroyGuard guard(m_renderer);
        m_renderer->endPressNotHeld(event.buttonsHeld);
        if (m_renderer->isGoing())
            break;
        // Drags with the left or right button; drags with other buttons are not reported.
        if (event.buttonsHeld & platform::kButtonLeft)
            runMouseEvent(event, kButtonLeft, true, true, false);
        else if (event.buttonsHeld & platform::kButtonRight)
            runMouseEvent(event, kButtonRight, true, true, false);
        else if (!(event.buttonsHeld & platform::kButtonMiddle))
            runMouseEvent(event, kButtonNone, false, true, false);
        break;
    }
    case WindowEvent::Type::Wheel:
        if (std::fabs(event.wheelDy) >= kMinWheelStep)
            runMouseEvent(event, kButtonNone, false, false, true);
        break;
    case WindowEvent::Type::Leave:
        run("mouse-exit", nullptr);
        break;
    case WindowEvent::Type::Key:
        keyDown(event);
        break;
    case WindowEvent::Type::Expose:
    case WindowEvent::Type::Paint:
    {
        // The area in points, top-left as the window has it.
        const double b = event.backingScale > 0.0 ? event.backingScale : window.backingScale();
        const double inv = b > 0.0 ? 1.0 / b : 1.0;
        CAttributeMap map;
        map.getOrAdd("x").setDouble(event.area.x * inv);
        map.getOrAdd("y").setDouble(event.area.y * inv);
        map.getOrAdd("width").setDouble(event.area.w * inv);
        map.getOrAdd("height").setDouble(event.area.h * inv);
        run("paint", &map);
        break;
    }
    case WindowEvent::Type::BackingChange:
        run("update-pixel-size", nullptr);
        break;
    case WindowEvent::Type::Destroyed:
        // Gone without the renderer asking: the renderer starts its own close, once.
        if (m_needDestroy)
        {
            m_needDestroy = false;
            run("close-window", nullptr);
        }
        break;
    case WindowEvent::Type::CloseRequest:
        run("close-window", nullptr);
        break;
    case WindowEvent::Type::DropPaths:
    {
        if (!m_acceptsDrops)
            break;
        CAttributeMap map;
        for (size_t i = 0; i < event.paths.size(); ++i)
        {
            CString path;
            path.setUtf8(event.paths[i].c_str());
            // Paths from outside stay text, whatever they look like.
            map[CString::fromInt(int64_t(i))].setLiteralString(path);
        }
        map.getOrAdd("count").setInt(int32_t(event.paths.size()));
        map.getOrAdd("x").setDouble(event.global.x);
        map.getOrAdd("y").setDouble(event.global.y);
        run("drop-files", &map);
        break;
    }
    case WindowEvent::Type::Activate:
        run("activate-window", nullptr);
        break;
    case WindowEvent::Type::Deactivate:
        run("deactivate-window", nullptr);
        break;
    case WindowEvent::Type::KeyboardLost:
        // The host or the user took the keyboard while a view typed: the view ends its edit as on a click
        // elsewhere.
        run("focus-lost", nullptr);
        break;
    case WindowEvent::Type::Hidden:
    {
        CAttributeMap map;
        map.getOrAdd("is-unmapped").setInt(event.unmapped ? 1 : 0);
        run("window-hidden", &map);
        break;
    }
    case WindowEvent::Type::Shown:
        run("window-shown", nullptr);
        break;
    case WindowEvent::Type::Enter:
        break;
    }
}

} // namespace ulm

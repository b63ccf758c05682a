/*
 * Keeps one process-wide record of the focused window renderer and whether its view types, and
 * tells the platform windows to take or release the keyboard to match. A change of focus in set
 * first runs clearIf on the previous holder, then stores the new pair and tells the new window.
 * One recursive mutex guards the pair, and set still holds it when clearIf locks it again.
 */
#include "UI/CKeyFocus.h"

#include <mutex>

#include "Core/CProcessGlobal.h"
#include "Core/CStartup.h"
#include "UI/CWindowRenderer.h"

namespace ulm {

namespace {

constinit CProcessGlobal<CKeyFocus> g_keyFocus;

ULM_STARTUP_FILL void fillKeyFocusRow()
{
    fillStartupRow("key-focus record", CKeyFocus::build, CKeyFocus::release);
}

} // namespace

CKeyFocus& CKeyFocus::instance() { return g_keyFocus.get(); }

CKeyFocus* CKeyFocus::find() noexcept { return g_keyFocus.find(); }

void CKeyFocus::build() { g_keyFocus.get().reset(); }

void CKeyFocus::release() noexcept { g_keyFocus.release(); }

void CKeyFocus::giveBack(const CWindowRenderer* renderer)
{
    if (platform::NativeWindow* window = renderer ? renderer->getPlatformWindow() : nullptr)
        if (!window->isClosed())
            window->releaseKeyFocus();
}

void CKeyFocus::set(CWindowRenderer* renderer, bool typing)
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    // The old window releases the keyboard before the new one may take it. A repeated call for the
    // same renderer skips this, so its window is not told to release just before taking again.
    if (renderer != m_renderer)
        clearIf(m_renderer);
    m_renderer = renderer;
    // Without a renderer typing is stored as false, so the pair never says that nobody types.
    m_typing = renderer && typing;
    if (m_typing)
        interrupt();
    platform::NativeWindow* window = renderer ? renderer->getPlatformWindow() : nullptr;
    if (!window || window->isClosed())
        return;
    // A field that opens in a window a question blocks (a rename its click asked for just before) leaves the
    // keyboard to the question; the question gives it back to this window when it goes.
    if (m_typing && !renderer->isBlocked())
        window->takeKeyFocus();
    else
        window->releaseKeyFocus();
}

void CKeyFocus::clearIf(const CWindowRenderer* renderer)
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    // A late call from a renderer that has already lost the focus must not clear its successor.
    if (!renderer || m_renderer != renderer)
        return;
    m_renderer = nullptr;
    m_typing = false;
    giveBack(renderer);
}

CWindowRenderer* CKeyFocus::get()
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    return m_renderer;
}

bool CKeyFocus::typing()
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    return m_typing;
}

void CKeyFocus::reset()
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    m_renderer = nullptr;
    m_typing = false;
}

} // namespace ulm

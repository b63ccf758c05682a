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

void CKeyFocus::set(CWindowRenderer* renderer, bool acceptsTyping)
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    if (renderer == m_renderer)
    {
        // The same window: only what it takes from the platform may change.
        if (renderer)
            renderer->takeKeyFocus(acceptsTyping);
        return;
    }
    clearIf(m_renderer);
    m_renderer = renderer;
    if (renderer)
        renderer->takeKeyFocus(acceptsTyping);
}

void CKeyFocus::clearIf(const CWindowRenderer* renderer)
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    if (m_renderer == renderer)
        m_renderer = nullptr;
}

CWindowRenderer* CKeyFocus::get()
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    return m_renderer;
}

void CKeyFocus::reset()
{
    std::lock_guard<platform::RecursiveMutex> lock(m_mutex);
    m_renderer = nullptr;
}

} // namespace ulm

// The process-wide holder of the window renderer that receives key events. Each window's platform glue asks it,
// under its lock, whether its window has the key focus before it turns a key into a framework event; every
// editor of the process shares it, so the lock is a real one.
#pragma once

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

    // Makes renderer the focused one, unless it is already; the renderer asks its platform window for the
    // keyboard, saying whether the focus view accepts typing.
    void set(CWindowRenderer* renderer, bool acceptsTyping);
    // Clears the focused renderer when it is renderer.
    void clearIf(const CWindowRenderer* renderer);
    CWindowRenderer* get();
    // Tests: no focused renderer.
    void reset();

private:
    platform::RecursiveMutex m_mutex;
    CWindowRenderer* m_renderer = nullptr;
};

} // namespace ulm

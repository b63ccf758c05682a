/*
 * Gathers a window's invalidated areas into one rectangle and paints it from a task posted to the
 * loop. The task holds the state only weakly, so it may outlive the scheduler. A dirty width above
 * 0 doubles as the mark that a task is already queued. While held, areas collect in kept instead,
 * and the release sends them back through invalidate.
 */
#include "Platform/PaintScheduler.h"

#include <utility>

#include "Platform/WindowSystem.h"

namespace ulm::platform {

struct PaintScheduler::State
{
    PixelRect dirty;
    std::function<void(const PixelRect&)> paint;
    bool held = false;
    PixelRect kept; // what waits for the release
};

PaintScheduler::PaintScheduler(std::function<void(const PixelRect&)> paint) : m_state(new State{{}, std::move(paint), false, {}})
{
}

PaintScheduler::~PaintScheduler() { m_state->paint = nullptr; }

void PaintScheduler::clear()
{
    m_state->dirty = {};
    m_state->kept = {};
}

bool PaintScheduler::isHeld() const { return m_state->held; }

void PaintScheduler::keep(const PixelRect& area) { m_state->kept = unitePixelRects(m_state->kept, area); }

void PaintScheduler::setHeld(bool held, MainLoop* loop)
{
    if (held == m_state->held)
        return;
    m_state->held = held;
    if (!held)
        invalidate(std::exchange(m_state->kept, PixelRect{}), loop);
}

void PaintScheduler::invalidate(const PixelRect& area, MainLoop* loop)
{
    if (area.w <= 0 || area.h <= 0 || !loop)
        return;
    if (m_state->held)
    {
        keep(area);
        return;
    }
    const bool scheduled = m_state->dirty.w > 0;
    m_state->dirty = unitePixelRects(m_state->dirty, area);
    if (scheduled)
        return;
    std::weak_ptr<State> weak = m_state;
    if (!loop->post([weak] {
            const auto state = weak.lock();
            if (!state)
                return;
            // Emptied before the paint runs, so an invalidate made from inside it queues a new
            // task. After clear, a task still queued finds w 0 here and paints nothing.
            const PixelRect dirty = state->dirty;
            state->dirty = {};
            if (state->held)
                state->kept = unitePixelRects(state->kept, dirty);
            else if (state->paint && dirty.w > 0)
                state->paint(dirty);
        }))
        m_state->dirty = {}; // the loop is closed: nothing will paint, and a later invalidate may try again
}

} // namespace ulm::platform

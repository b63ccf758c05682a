// A window's invalidations merged into one "paint" on a later loop turn.
#pragma once

#include <functional>
#include <memory>

#include "Platform/MainLoop.h"
#include "Platform/PixelRect.h"

namespace ulm::platform {

class PaintScheduler
{
public:
    // paint runs on the loop's thread with the merged area.
    explicit PaintScheduler(std::function<void(const PixelRect&)> paint);
    // A paint still queued does nothing once its scheduler is gone.
    ~PaintScheduler();
    PaintScheduler(const PaintScheduler&) = delete;
    PaintScheduler& operator=(const PaintScheduler&) = delete;

    // Adds the area; the first of a turn queues the paint on loop. An empty area or no loop does nothing.
    void invalidate(const PixelRect& area, MainLoop* loop);
    // Forgets what is pending (the window closed).
    void clear();

    // While held (nothing of the window can be seen) no paint runs: what is invalidated, and a paint that comes
    // due, waits; releasing the hold queues one paint of all that waited.
    void setHeld(bool held, MainLoop* loop);
    bool isHeld() const;
    // A paint's area that found the window hidden, kept for the release.
    void keep(const PixelRect& area);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ulm::platform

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

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ulm::platform

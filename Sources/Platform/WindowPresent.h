// Putting rendered pixels on a window. A present hands the target one surface's rows (4 bytes a pixel: R, G, B
// and a byte that is not shown), where the surface sits in the window and the part of it to show, all in window
// pixels with the origin top-left; the target copies that part 1:1 to the same place in the window.
//
// Threads: a target is presented into on the thread of its window system's loop (the editor thread), one present at
// a time; no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/PixelRect.h"

namespace ulm::platform {

class PresentTarget
{
public:
    virtual ~PresentTarget() = default;

    virtual void beginPresent() = 0;
    // rows: the surface's first row; area: the surface's place in the window (its width and height are the
    // surface's); clip: the part to show, inside the area.
    virtual void presentRows(const uint8_t* rows, int32_t stride, const PixelRect& area, const PixelRect& clip) = 0;
    virtual void endPresent() = 0;
};

// One present: begin, the rows, end. Nothing happens when clip is empty or not inside area.
void presentSurface(PresentTarget& target, const uint8_t* rows, int32_t stride, const PixelRect& area,
                    const PixelRect& clip);

// Keeps every call, with a copy of the shown pixels, for tests.
class RecordingPresentTarget final : public PresentTarget
{
public:
    enum class Step { Begin, Rows, End };

    struct Call
    {
        Step step = Step::Begin;
        PixelRect area;
        PixelRect clip;
        // Surface row and byte offset in the row where the shown part starts.
        int32_t firstRow = 0;
        int32_t firstByte = 0;
        // The shown pixels, clip.h rows of 4 x clip.w bytes.
        std::vector<uint8_t> pixels;
    };

    void beginPresent() override;
    void presentRows(const uint8_t* rows, int32_t stride, const PixelRect& area, const PixelRect& clip) override;
    void endPresent() override;

    std::vector<Call> calls;
};

} // namespace ulm::platform

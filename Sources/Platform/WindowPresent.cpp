/*
 * Runs one present as begin, rows, end on a target once the clip has passed its checks, and
 * supplies a target that appends each step to a list instead of drawing. The recorded rows are
 * packed without stride gaps.
 */
#include "Platform/WindowPresent.h"

#include <utility>

namespace ulm::platform {

void presentSurface(PresentTarget& target, const uint8_t* rows, int32_t stride, const PixelRect& area,
                    const PixelRect& clip)
{
    // The right and bottom edges are summed in 64 bits, so an x plus width beyond the int32_t
    // range cannot wrap and pass as inside.
    const bool inside = clip.w > 0 && clip.h > 0 && clip.x >= area.x && clip.y >= area.y &&
                        int64_t(clip.x) + clip.w <= int64_t(area.x) + area.w &&
                        int64_t(clip.y) + clip.h <= int64_t(area.y) + area.h;
    if (!rows || !inside)
        return;
    target.beginPresent();
    target.presentRows(rows, stride, area, clip);
    target.endPresent();
}

void RecordingPresentTarget::beginPresent()
{
    calls.push_back(Call{});
}

void RecordingPresentTarget::presentRows(const uint8_t* rows, int32_t stride, const PixelRect& area,
                                         const PixelRect& clip)
{
    Call call;
    call.step = Step::Rows;
    call.area = area;
    call.clip = clip;
    // With the area at (10, 20) and the clip at (14, 23), the copy starts at row 3, byte 16.
    call.firstRow = clip.y - area.y;
    call.firstByte = 4 * (clip.x - area.x);
    for (int32_t y = 0; y < clip.h; ++y)
    {
        const uint8_t* from = rows + intptr_t(call.firstRow + y) * stride + call.firstByte;
        call.pixels.insert(call.pixels.end(), from, from + 4 * intptr_t(clip.w));
    }
    calls.push_back(std::move(call));
}

void RecordingPresentTarget::endPresent()
{
    Call call;
    call.step = Step::End;
    calls.push_back(std::move(call));
}

} // namespace ulm::platform

// Scrollers: the tracks "VBase" and "HBase" (straight strips, tiled along the scroller picture, which crops two
// view units off each end), the bars "VBar" and "HBar" and the four arrows of the scroller buttons.
//
// A bar is five frames from its range start: 0 the body (tiled along the bar), 1 the end cap, 2 the start cap,
// 3 the end edge handle, 4 the start edge handle. The handles, which only resizable bars draw over the thumb's
// ends, are tinted through colour slot 1 (the bar's "Edge" colour).
#include "Sets.h"

namespace {

// Thickness of the bar's pictures and of its thumb, and the length of a cap and of a handle (layer pixels).
constexpr int kThick = 28, kThumb = 12, kCap = 6, kHandle = 12;
constexpr float kThumbAt = (kThick - kThumb) / 2.f;

// The frames of a bar drawn along y; horizontal bars are the same pictures turned.
void addBar(isb::SetBuilder& set, const char* name, bool vertical)
{
    auto frame = [&](int32_t length, auto draw) {
        isb::Picture along(kThick, length);
        draw(along);
        if (vertical)
            return along;
        isb::Picture across(length, kThick);
        across.shade([](float, float) { return 1.f; },
                     [&](float x, float y) {
                         const float* p = along.pixel(int32_t(y), int32_t(x));
                         return isb::Paint{p[0], p[1], p[2], p[3]};
                     });
        return across;
    };
    const isb::Paint body = isb::Paint::tone(255), edge = isb::Paint::tone(255);
    const int32_t first = set.next();
    set.add(first, frame(2, [&](isb::Picture& p) { p.roundRect(kThumbAt, -4, kThumb, 10, 0, body); }));
    set.add(first + 1, frame(kCap, [&](isb::Picture& p) { p.roundRect(kThumbAt, -kCap, kThumb, 2 * kCap, 6, body); }));
    set.add(first + 2, frame(kCap, [&](isb::Picture& p) { p.roundRect(kThumbAt, 0, kThumb, 2 * kCap, 6, body); }));
    set.add(first + 3, frame(kHandle, [&](isb::Picture& p) {
        p.line(kThumbAt + 3, kHandle - 6, kThumbAt + kThumb - 3, kHandle - 6, 1.5f, edge);
        p.line(kThumbAt + 3, kHandle - 9, kThumbAt + kThumb - 3, kHandle - 9, 1.5f, edge);
    }), 2, 1);
    set.add(first + 4, frame(kHandle, [&](isb::Picture& p) {
        p.line(kThumbAt + 3, 6, kThumbAt + kThumb - 3, 6, 1.5f, edge);
        p.line(kThumbAt + 3, 9, kThumbAt + kThumb - 3, 9, 1.5f, edge);
    }), 2, 1);
    set.range(name, first, first + 4);
}

} // namespace

ISB_SET(scroller)
{
    set.addFrames("VBase", 1, 28, 64, [](int, isb::Picture& p) {
        p.roundRect(6, -8, 16, 80, 0, isb::Paint::tone(255, 0.25f));
    });
    set.addFrames("HBase", 1, 64, 28, [](int, isb::Picture& p) {
        p.roundRect(-8, 6, 80, 16, 0, isb::Paint::tone(255, 0.25f));
    });
    addBar(set, "VBar", true);
    addBar(set, "HBar", false);
    // The arrow buttons at the scrollers' ends (22 x 22 view units), each a small triangle pointing its way.
    const struct
    {
        const char* name;
        float x0, y0, x1, y1, x2, y2;
    } arrows[] = {{"ArrowUp", 12, 27, 32, 27, 22, 16},
                  {"ArrowDown", 12, 17, 32, 17, 22, 28},
                  {"ArrowLeft", 27, 12, 27, 32, 16, 22},
                  {"ArrowRight", 17, 12, 17, 32, 28, 22}};
    for (const auto& a : arrows)
        set.addFrames(a.name, 1, 44, 44, [&](int, isb::Picture& p) {
            p.triangle(a.x0, a.y0, a.x1, a.y1, a.x2, a.y2, isb::Paint::tone(255));
        });
}

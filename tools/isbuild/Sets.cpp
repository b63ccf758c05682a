/*
 * Turns drawn pictures into the raw layers of an image set. Both add forms end in store, which
 * rounds the float pixels to bytes, crops them to the visible box and records the origin and extra
 * size that restore the nominal frame. When the caller gives no tone, meanTone works one out from
 * the same rounded bytes. The nine-piece cutter copies parts of a panel into small pictures and
 * sends them down the same path. The head of the list of registered set sources also lives here.
 */
#include "Sets.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "../common/GfxTool.h"

namespace isb {

SetSource*& setSources()
{
    // Local to the function, so it is initialised on first use: registrations run from static
    // constructors in other sources, whose order is not fixed. Each one pushes to the front, so
    // the list runs in reverse order of registration.
    static SetSource* first = nullptr;
    return first;
}

namespace {

uint8_t byteOf(float v)
{
    // Rounds to nearest, so 0.5 becomes 128, and an alpha below half a step (0.5/255) becomes 0
    // and counts as invisible.
    return uint8_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
}

} // namespace

void SetBuilder::add(int32_t number, const Picture& picture, int32_t format, int32_t colorSlot, int32_t meanTone)
{
    store(number, picture, format, colorSlot, meanTone, 0, 0);
}

void SetBuilder::addAnchored(int32_t number, const Picture& picture, int32_t anchorX, int32_t anchorY,
                             int32_t colorSlot)
{
    store(number, picture, 2, colorSlot, -1, anchorX, anchorY);
}

void SetBuilder::store(int32_t number, const Picture& picture, int32_t format, int32_t colorSlot, int32_t meanTone,
                       int32_t anchorX, int32_t anchorY)
{
    const int32_t w = picture.width(), h = picture.height();
    // The visible box: every pixel whose stored alpha is not 0.
    int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (byteOf(picture.pixel(x, y)[3]) > 0)
            {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    // Nothing visible: the box becomes 0..-1, so cw and ch are 0 and the copy loops do not run,
    // while the extra size still carries the full w and h.
    if (x1 < 0)
        x0 = y0 = 0, x1 = y1 = -1;
    const int32_t cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    std::vector<uint8_t> raw(size_t(cw) * ch * format);
    uint8_t* d = raw.data();
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x, d += format)
        {
            const float* p = picture.pixel(x, y);
            const uint8_t a = byteOf(p[3]);
            if (format == 2)
            {
                d[0] = byteOf(p[0]);
                d[1] = a;
            }
            else
            {
                // Colour is stored blue first, and is not multiplied by alpha.
                d[0] = byteOf(p[2]), d[1] = byteOf(p[1]), d[2] = byteOf(p[0]), d[3] = a;
            }
        }
    // Format 4 takes the layer's own rule (-1).
    if (format != 2)
        meanTone = -1;
    else if (meanTone < 0)
        meanTone = isb::meanTone(picture);
    auto* image = ulm::poolNew<ulm::CImage>();
    m_set.setImage(number, image);
    // A picture 40 wide with visible columns 5..34 gives cw 30, origin 5 and extra width 10; with
    // anchorX 20 the origin is -15.
    ulm::CImageLayer* layer =
        gfxtool::addRawLayer(*image, format, cw, ch, x0 - anchorX, y0 - anchorY, w - cw, h - ch, meanTone, 0.0,
                             raw.data());
    layer->colorSlot = colorSlot;
}

int32_t meanTone(const Picture& picture)
{
    // Alpha 254 already counts as opaque. Adding half the divisor rounds to nearest: opaque tones
    // 100 and 101 give (201 + 1) / 2 = 101.
    uint64_t toneSum = 0, opaque = 0, weighted = 0, alphaSum = 0;
    for (int32_t y = 0; y < picture.height(); ++y)
        for (int32_t x = 0; x < picture.width(); ++x)
        {
            const float* p = picture.pixel(x, y);
            const uint8_t tone = byteOf(p[0]), a = byteOf(p[3]);
            if (a >= 254)
                toneSum += tone, ++opaque;
            weighted += uint64_t(tone) * a, alphaSum += a;
        }
    return opaque ? int32_t((toneSum + opaque / 2) / opaque)
                  : alphaSum ? int32_t((weighted + alphaSum / 2) / alphaSum) : 255;
}

void SetBuilder::range(const std::string& name, int32_t first, int32_t last)
{
    ulm::SImageRange& r = m_set.addRange(ulm::CString(name.c_str()));
    r.first = uint32_t(first);
    r.last = uint32_t(last);
}

float dialAngle(float t)
{
    // Falls as t rises, so the knob turns clockwise: 0 gives 225, 0.5 gives 90 (straight up), 1
    // gives -45.
    return 225 - 270 * t;
}

float cosd(float degrees)
{
    return std::cos(degrees * 3.14159265358979f / 180);
}

float sind(float degrees)
{
    return std::sin(degrees * 3.14159265358979f / 180);
}

void addNinePiece(SetBuilder& set, int32_t width, int32_t height, int32_t corner, const Picture& panel,
                  int32_t format, int32_t colorSlot, int32_t fillTone)
{
    // Edges are cut 2 pixels long in the direction they tile, from the middle of the panel.
    const int32_t mx = width / 2 - 1, my = height / 2 - 1;
    struct Cut
    {
        int32_t x, y, w, h;
    };
    // The index is the piece's offset from the first image number, so the order must stay. The
    // panel must cover width by height, as pixels are read without a bounds check here.
    const Cut cuts[9] = {
        {mx, height - corner, 2, corner},              // 0 bottom
        {0, my, corner, 2},                            // 1 left
        {width - corner, my, corner, 2},               // 2 right
        {mx, 0, 2, corner},                            // 3 top
        {0, height - corner, corner, corner},          // 4 bottom-left
        {width - corner, height - corner, corner, corner}, // 5 bottom-right
        {0, 0, corner, corner},                        // 6 top-left
        {width - corner, 0, corner, corner},           // 7 top-right
        {mx, my, 2, 2},                                // 8 centre
    };
    // Read once before the loop, because next() moves on with every stored piece.
    const int32_t first = set.next();
    for (int32_t i = 0; i < 9; ++i)
    {
        const Cut& c = cuts[i];
        Picture piece(c.w, c.h);
        piece.shade([](float, float) { return 1.f; },
                    [&](float px, float py) {
                        // Shading samples at pixel centres, so truncating 3.5 gives column 3 of
                        // the piece.
                        const float* p = panel.pixel(c.x + int32_t(px), c.y + int32_t(py));
                        return Paint{p[0], p[1], p[2], p[3]};
                    });
        set.add(first + i, piece, format, colorSlot, i == 5 ? fillTone : -1);
    }
}

} // namespace isb

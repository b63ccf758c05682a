/*
 * Rasterizes antialiased shapes into a picture of float red, green, blue and alpha. A shape is a
 * function of distance in pixels, negative inside, which becomes a coverage of 0..1. The paint and
 * shade loops evaluate it at every pixel centre, and compose blends the colour over what is
 * already there, so later shapes lie on top of earlier ones. The noise step changes stored colours
 * directly and therefore affects only what was drawn before it.
 */
#include "ShapeKit.h"

#include <algorithm>
#include <cmath>

namespace isb {

namespace {

constexpr float kPi = 3.14159265358979f;

float edge(float distance)
{
    // A ramp one pixel wide centred on the boundary: distance -0.5 gives 1, 0 gives 0.5 and 0.5
    // gives 0.
    return std::clamp(0.5f - distance, 0.f, 1.f);
}

} // namespace

float roundRectDistance(float px, float py, float x, float y, float w, float h, float radius)
{
    // Caps the radius at half the shorter side, which gives a pill shape and keeps hx and hy from
    // going negative: 20 by 10 with radius 8 uses 5.
    radius = std::min({radius, w / 2, h / 2});
    const float hx = w / 2 - radius, hy = h / 2 - radius;
    // Symmetry folds the point into one quadrant, measured from an inner rectangle shrunk by the
    // radius. Past both of its sides the hypotenuse rounds the corner; inside it the larger (less
    // negative) of dx and dy counts. Subtracting the radius then moves the zero line out to the
    // real border.
    const float dx = std::fabs(px - (x + w / 2)) - hx, dy = std::fabs(py - (y + h / 2)) - hy;
    const float outside = std::hypot(std::max(dx, 0.f), std::max(dy, 0.f));
    return outside + std::min(std::max(dx, dy), 0.f) - radius;
}

Picture::Picture(int32_t width, int32_t height)
    : m_width(width), m_height(height), m_pixels(size_t(width) * height * 4, 0.f)
{
}

// Source-over blending with colours not multiplied by alpha, hence the division by the resulting
// alpha. White at 0.5 over black at 0.5 gives alpha 0.75 and colour 0.5 / 0.75 = 0.67. The
// position is not checked, so callers must stay inside the picture.
void Picture::compose(int32_t x, int32_t y, const Paint& p, float coverage)
{
    const float a = std::clamp(p.a * coverage, 0.f, 1.f);
    if (a <= 0)
        return;
    float* d = &m_pixels[(size_t(y) * m_width + x) * 4];
    const float out = a + d[3] * (1 - a);
    const float src[3] = {p.r, p.g, p.b};
    for (int i = 0; i < 3; ++i)
        d[i] = out > 0 ? (src[i] * a + d[i] * d[3] * (1 - a)) / out : 0;
    // Written last, since the colour loop above still needs the old alpha.
    d[3] = out;
}

void Picture::paint(const std::function<float(float, float)>& coverage, const Paint& p)
{
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x)
            compose(x, y, p, coverage(x + 0.5f, y + 0.5f));
}

void Picture::shade(const std::function<float(float, float)>& coverage,
                    const std::function<Paint(float, float)>& paint)
{
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x)
        {
            // The paint function is asked only where the shape covers something, so it need not
            // handle points far outside.
            const float c = coverage(x + 0.5f, y + 0.5f);
            if (c > 0)
                compose(x, y, paint(x + 0.5f, y + 0.5f), c);
        }
}

void Picture::roundRect(float x, float y, float w, float h, float radius, const Paint& p)
{
    paint([&](float px, float py) { return edge(roundRectDistance(px, py, x, y, w, h, radius)); }, p);
}

void Picture::roundRectOutline(float x, float y, float w, float h, float radius, float thickness, const Paint& p)
{
    paint(
        [&](float px, float py) {
            const float d = roundRectDistance(px, py, x, y, w, h, radius);
            // The second term is the distance to the inner border, so the band lies wholly inside
            // the rectangle, from its border to thickness pixels inwards.
            return std::min(edge(d), edge(-d - thickness));
        },
        p);
}

void Picture::disc(float cx, float cy, float r, const Paint& p)
{
    paint([&](float px, float py) { return edge(std::hypot(px - cx, py - cy) - r); }, p);
}

void Picture::ring(float cx, float cy, float inner, float outer, const Paint& p)
{
    paint(
        [&](float px, float py) {
            const float d = std::hypot(px - cx, py - cy);
            return std::min(edge(d - outer), edge(inner - d));
        },
        p);
}

void Picture::arc(float cx, float cy, float inner, float outer, float a0, float a1, const Paint& p)
{
    // The ends may come in either order; the arc always covers the angles from the smaller to the
    // larger.
    const float lo = std::min(a0, a1), hi = std::max(a0, a1);
    paint(
        [&](float px, float py) {
            // Rows grow downwards, so dy is flipped to make angles run counter-clockwise from the
            // right.
            const float dx = px - cx, dy = cy - py;
            const float d = std::hypot(dx, dy);
            const float radial = std::min(edge(d - outer), edge(inner - d));
            if (radial <= 0)
                return 0.f;
            float angle = std::atan2(dy, dx) * 180 / kPi;
            // Brings the angle into lo..lo + 360, as atan2 gives only -180..180. For an arc from
            // -45 to 225, a pixel straight below has -90 and becomes 270, which is 45 past hi.
            while (angle < lo)
                angle += 360;
            while (angle > lo + 360)
                angle -= 360;
            // Distance to the nearer end along the circle, in pixels.
            const float toEnd = std::min(angle - lo, hi - angle);
            // In the gap the nearer end counts, going either way round. Multiplying the angle in
            // radians by d turns it into pixels, so the ends are smoothed over one pixel at any
            // radius.
            const float outsideBy = angle > hi ? std::min(angle - hi, lo + 360 - angle) : -toEnd;
            return std::min(radial, edge(outsideBy * kPi / 180 * d));
        },
        p);
}

void Picture::line(float x0, float y0, float x1, float y1, float thickness, const Paint& p)
{
    const float vx = x1 - x0, vy = y1 - y0;
    // The floor avoids a division by zero: a line whose ends coincide is drawn as a dot.
    const float len2 = std::max(vx * vx + vy * vy, 1e-6f);
    paint(
        [&](float px, float py) {
            // Nearest point of the segment; clamping t to 0..1 gives the line round ends.
            const float t = std::clamp(((px - x0) * vx + (py - y0) * vy) / len2, 0.f, 1.f);
            return edge(std::hypot(px - (x0 + t * vx), py - (y0 + t * vy)) - thickness / 2);
        },
        p);
}

void Picture::triangle(float x0, float y0, float x1, float y1, float x2, float y2, const Paint& p)
{
    // The sign of the cross product tells which way round the corners run, so they may be given in
    // either order.
    const float sign = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0) < 0 ? -1.f : 1.f;
    // Distance outside one edge (negative on the inner side).
    auto outside = [sign](float ax, float ay, float bx, float by, float px, float py) {
        const float ex = bx - ax, ey = by - ay;
        return -sign * (ex * (py - ay) - ey * (px - ax)) / std::max(std::hypot(ex, ey), 1e-6f);
    };
    paint(
        [&](float px, float py) {
            // The largest of the three distances is negative only inside all edges. Beyond a
            // corner it stays an edge distance, so corners are not rounded.
            return edge(std::max({outside(x0, y0, x1, y1, px, py), outside(x1, y1, x2, y2, px, py),
                                  outside(x2, y2, x0, y0, px, py)}));
        },
        p);
}

void Picture::gradientRect(float x, float y, float w, float h, float radius, const Paint& top, const Paint& bottom)
{
    shade([&](float px, float py) { return edge(roundRectDistance(px, py, x, y, w, h, radius)); },
          [&](float, float py) {
              const float t = std::clamp((py - y) / std::max(h, 1.f), 0.f, 1.f);
              return Paint{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                           top.b + (bottom.b - top.b) * t, top.a + (bottom.a - top.a) * t};
          });
}

// Puts the whole change of tone into bands of height ends at the top and bottom and keeps the rows
// between them flat, so those can be stretched. With ends 8, a point 4 below the top is halfway
// from top to middle. Give h at least twice ends: where the bands overlap the top one wins and the
// tone steps.
void Picture::faceGradientRect(float x, float y, float w, float h, float radius, float ends, const Paint& top,
                               const Paint& bottom)
{
    const auto mix = [](const Paint& a, const Paint& b, float t) {
        return Paint{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
    };
    const Paint middle = mix(top, bottom, 0.5f);
    const float span = std::max(ends, 1.f);
    shade([&](float px, float py) { return edge(roundRectDistance(px, py, x, y, w, h, radius)); },
          [&](float, float py) {
              if (py - y < span)
                  return mix(top, middle, std::clamp((py - y) / span, 0.f, 1.f));
              if (y + h - py < span)
                  return mix(middle, bottom, std::clamp(1.f - (y + h - py) / span, 0.f, 1.f));
              return middle;
          });
}

void Picture::noise(uint32_t seed, float strength)
{
    // The + 1 keeps seed 0 from giving state 0, at which the xorshift below would stay forever.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < m_pixels.size(); i += 4)
    {
        // Advances for transparent pixels too, so a pixel's grain depends on the seed and its
        // position, not on the shapes drawn.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        if (m_pixels[i + 3] <= 0)
            continue;
        // Ranges over -strength..strength in steps of 1/255. All three channels get the same
        // offset, so the grain changes brightness and adds no colour of its own.
        const float n = (float(state & 0xFFFF) / 65535.f - 0.5f) * 2 * strength / 255.f;
        for (int c = 0; c < 3; ++c)
            m_pixels[i + c] = std::clamp(m_pixels[i + c] + n, 0.f, 1.f);
    }
}

void Picture::softRect(float x, float y, float w, float h, float radius, float falloff, const Paint& p)
{
    paint(
        [&](float px, float py) {
            const float d = roundRectDistance(px, py, x, y, w, h, radius);
            if (d <= 0)
                return 1.f;
            const float t = std::clamp(1 - d / falloff, 0.f, 1.f);
            // Smoothstep: the fade starts and ends without a visible kink and is 0.5 at half the
            // falloff. It reaches falloff pixels beyond the rectangle, so the picture needs that
            // much margin or the fade is cut off.
            return t * t * (3 - 2 * t);
        },
        p);
}

} // namespace isb

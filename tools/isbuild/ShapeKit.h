// The shape kit of the image-set builder: anti-aliased shapes painted into a picture of layer pixels.
//
// Coordinates are layer pixels (2 per view unit) with pixel centres at half-integers; a shape's coverage of a
// pixel is taken from its signed distance at the centre, which gives a one-pixel soft edge. Paint is non-
// premultiplied: tone pictures use r as the tone, colour pictures r, g, b.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace isb {

struct Paint
{
    float r = 0, g = 0, b = 0, a = 1;

    static Paint tone(float t, float alpha = 1) { return {t / 255.f, t / 255.f, t / 255.f, alpha}; }
    static Paint rgb(uint32_t hex, float alpha = 1)
    {
        return {float((hex >> 16) & 255) / 255.f, float((hex >> 8) & 255) / 255.f, float(hex & 255) / 255.f, alpha};
    }
};

class Picture
{
public:
    // A transparent picture of width x height layer pixels.
    Picture(int32_t width, int32_t height);

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }

    // Composes paint over every pixel with the coverage that coverage(x, y) gives at the pixel centre (0..1).
    void paint(const std::function<float(float, float)>& coverage, const Paint& p);
    // As paint, with the paint itself varying over the picture.
    void shade(const std::function<float(float, float)>& coverage, const std::function<Paint(float, float)>& paint);

    void roundRect(float x, float y, float w, float h, float radius, const Paint& p);
    // The outline of a rounded rectangle, thickness inward.
    void roundRectOutline(float x, float y, float w, float h, float radius, float thickness, const Paint& p);
    void disc(float cx, float cy, float r, const Paint& p);
    void ring(float cx, float cy, float inner, float outer, const Paint& p);
    // A ring sector from angle a0 to a1 in degrees (0 = right, counter-clockwise, as on a dial), butt ends.
    void arc(float cx, float cy, float inner, float outer, float a0, float a1, const Paint& p);
    // A straight bar of the given thickness from (x0, y0) to (x1, y1), round ends.
    void line(float x0, float y0, float x1, float y1, float thickness, const Paint& p);
    // A filled triangle.
    void triangle(float x0, float y0, float x1, float y1, float x2, float y2, const Paint& p);
    // A vertical gradient from top to bottom paint over a rounded rectangle.
    void gradientRect(float x, float y, float w, float h, float radius, const Paint& top, const Paint& bottom);
    // The gradient of a nine-piece face: from top to the middle paint over the first `ends` rows, flat in between,
    // from the middle to bottom over the last `ends` rows. With ends the corner size the whole gradient lies in
    // the corner rows, so the face stretches to any height without a step.
    void faceGradientRect(float x, float y, float w, float h, float radius, float ends, const Paint& top,
                          const Paint& bottom);
    // Seeded noise of the given strength (tone steps) over the opaque pixels; the same seed gives the same grain.
    void noise(uint32_t seed, float strength);
    // A soft shadow: the rounded rectangle blurred by a falloff of the given width.
    void softRect(float x, float y, float w, float h, float radius, float falloff, const Paint& p);

    // Pixel access after painting (0..1 floats).
    const float* pixel(int32_t x, int32_t y) const { return &m_pixels[(size_t(y) * m_width + x) * 4]; }

private:
    void compose(int32_t x, int32_t y, const Paint& p, float coverage);

    int32_t m_width, m_height;
    std::vector<float> m_pixels; // r, g, b, a
};

// Signed distance to a rounded rectangle (negative inside).
float roundRectDistance(float px, float py, float x, float y, float w, float h, float radius);

} // namespace isb

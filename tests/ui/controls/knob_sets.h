// Synthetic knob image sets of the knob suites and of bench_controls_paint (no test framework here), 40 x 40 raw
// layers of format 2 drawn from simple shapes around the centre, each layer's mean tone (which drawing does not
// read) carrying its frame number:
//
// "knobp.is", the pointer kind: KnobStatic 0, KnobTeeth 1..6, KnobPointer 7..132, KnobStaticColor 133,
// KnobLight 134..159.
// "knobl.is", the layered kind: BG 0, Base 1..10, Indicator 11..38, LED 39..66, Color 67, ColorHover 68,
// Hairlines 69, HairlineZero 70.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "controls_resources.h"

namespace controltest::knobsets {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr int32_t kSize = 40;
inline constexpr double kC = 20.0;

// Frame counts of the synthetic sets.
inline constexpr int32_t kTeeth = 6, kPointer = 126, kLight = 26, kSteps = 28;

// A 40 x 40 layer of one tone tinted by slot, opaque where inside(x, y) holds (pixel centres, from the centre).
inline settest::Layer shape(int32_t slot, int32_t tone, const std::function<bool(double, double)>& inside)
{
    settest::Layer l = toneLayer(kSize, kSize, tone);
    l.slot = slot;
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
            l.block[2 * (y * kSize + x) + 1] = inside(x + 0.5 - kC, kC - (y + 0.5)) ? 255 : 0;
    return l;
}
inline bool within(double x, double y, double r0, double r1)
{
    const double r = std::hypot(x, y);
    return r >= r0 && r < r1;
}
// A dot of radius r around the point at angle degrees, distance d from the centre.
inline std::function<bool(double, double)> dot(double degrees, double d, double r)
{
    const double px = d * std::cos(degrees * kPi / 180), py = d * std::sin(degrees * kPi / 180);
    return [=](double x, double y) { return std::hypot(x - px, y - py) < r; };
}
// The dial angle of a travel position f (225 degrees at 0, -45 at 1).
inline double dial(double f)
{
    return 225.0 - 270.0 * f;
}
// Whether the angle of (x, y) lies on the travel up to f.
inline bool onTravel(double x, double y, double f)
{
    double a = std::atan2(y, x) * 180 / kPi;
    if (a < -90)
        a += 360;
    return a <= 225.0 && a >= dial(f);
}

// Each layer's mean tone (which drawing does not read) carries its frame number, so that a prepared layer, a
// resampled copy, tells which frame it came from.
inline void tagFrames(std::vector<settest::Image>& images)
{
    for (settest::Image& image : images)
        for (settest::Layer& layer : image.layers)
            layer.tone = int32_t(image.number);
}

// The pointer kind.
inline std::string pointerSet()
{
    std::vector<settest::Image> images;
    uint32_t n = 0;
    images.push_back({n++, {shape(0, 200, [](double x, double y) { return within(x, y, 0, 15); })}});
    for (int32_t i = 0; i < kTeeth; ++i)
        images.push_back({n++, {shape(0, 90, [i](double x, double y) {
                              for (int32_t k = 0; k < 8; ++k)
                                  if (dot(90 - 45 * k - 7.5 * i, 12.5, 1.6)(x, y))
                                      return true;
                              return false;
                          })}});
    for (int32_t i = 0; i < kPointer; ++i)
        images.push_back({n++, {shape(2, 255, dot(dial(i / double(kPointer - 1)), 8, 2.6))}});
    images.push_back({n++, {shape(1, 255, [](double x, double y) { return within(x, y, 15, 16.5); })}});
    for (int32_t i = 0; i < kLight; ++i)
    {
        const double f = i / double(kLight - 1);
        images.push_back({n++, {shape(2, 255, [f](double x, double y) {
                              return within(x, y, 17.5, 19.5) && onTravel(x, y, f);
                          })}});
    }
    tagFrames(images);
    return settest::str(settest::setFile(settest::payload(
        {{"KnobStatic", 0, 0}, {"KnobTeeth", 1, 6}, {"KnobPointer", 7, 132}, {"KnobStaticColor", 133, 133},
         {"KnobLight", 134, 159}},
        images)));
}

// The layered kind.
inline std::string layeredSet()
{
    std::vector<settest::Image> images;
    uint32_t n = 0;
    images.push_back({n++, {shape(0, 140, [](double x, double y) {
                          return within(x, y, 16.5, 18.5) && onTravel(x, y, 1.0);
                      })}});
    for (int32_t i = 0; i < 10; ++i)
        images.push_back({n++, {shape(0, 210, [i](double x, double y) {
                              if (!within(x, y, 0, 11))
                                  return false;
                              for (int32_t k = 0; k < 36; k += 4)
                                  if (dot(90 - i - 10 * k, 9.5, 1.2)(x, y))
                                      return false;
                              return true;
                          })}});
    for (int32_t i = 0; i < kSteps; ++i)
    {
        const double a = dial(i / double(kSteps - 1)) * kPi / 180;
        images.push_back({n++, {shape(1, 255, [a](double x, double y) {
                              const double along = x * std::cos(a) + y * std::sin(a);
                              const double across = -x * std::sin(a) + y * std::cos(a);
                              return along > 2 && along < 10 && std::fabs(across) < 1.3;
                          })}});
    }
    for (int32_t i = 0; i < kSteps; ++i)
        images.push_back({n++, {shape(2, 255, dot(dial(i / double(kSteps - 1)), 14, 1.8))}});
    images.push_back({n++, {shape(2, 255, [](double x, double y) { return within(x, y, 11, 12.5); })}});
    images.push_back({n++, {shape(4, 255, [](double x, double y) { return within(x, y, 11, 16); })}});
    images.push_back({n++, {shape(3, 255, [](double x, double y) {
                          for (int32_t k = 0; k <= 4; ++k)
                              if (dot(dial(k / 4.0), 19, 0.9)(x, y))
                                  return true;
                          return false;
                      })}});
    images.push_back({n++, {shape(3, 255, dot(0, 0, 1.8))}});
    tagFrames(images);
    return settest::str(settest::setFile(settest::payload(
        {{"BG", 0, 0}, {"Base", 1, 10}, {"Indicator", 11, 38}, {"LED", 39, 66}, {"Color", 67, 67},
         {"ColorHover", 68, 68}, {"Hairlines", 69, 69}, {"HairlineZero", 70, 70}},
        images)));
}

// Both sets as "KnobSets/knobp.is" and "KnobSets/knobl.is".
inline void addKnobSets(xmltest::TestResources& blobs)
{
    blobs.blobs["KnobSets/knobp.is"] = pointerSet();
    blobs.blobs["KnobSets/knobl.is"] = layeredSet();
}

} // namespace controltest::knobsets

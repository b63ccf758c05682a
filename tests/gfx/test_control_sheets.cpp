// Contact sheets of the controls as a user sees them, at window scales 1 and 2, written as PNG files into the
// build folder for review: the compressor knob stacked frame by frame as the layered kind draws it (with its
// zero mark, hover glow and value ring), the meter knob as the pointer kind draws it, scroller bars assembled
// from their five pieces over their tracks with the arrows, simple sliders from their six pieces, the colour
// picker's square and strip with their markers, the flat fills beside their bordered frames, the buttons'
// pictures on button faces, the A/B switch and the check boxes. Each layer takes the colour of the slot it names.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Other/CColor.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "Platform/PngWriter.h"
#include "UI/CLinearBitmap.h"
#include "UI/CRaster.h"
#include "core/object_test_support.h"
#include "gfx/frame_assembly.h"
#include "gfx/product_resources_support.h"

using namespace restest;
using objtest::errorText;
using ulm::CImageLayer;
using ulm::CRaster;

namespace {

using ControlSheets = ProductResources;

struct Sheet
{
    ulm::CLinearBitmap s;
    double scale;
    // Colours of the view colour slots: 0 the view colour, 1 indicator or edge, 2 swatch, 3 label text, 4 glow.
    ulm::CColor slots[5];

    Sheet(int32_t w, int32_t h, double sc) : scale(sc)
    {
        EXPECT_EQ(s.setSize(int32_t(w * sc), int32_t(h * sc), false), nullptr);
        for (int32_t y = 0; y < s.height(); ++y)
            std::fill(s.row(y), s.row(y) + s.width(), CRaster::rgbPixel(58, 62, 70));
        slots[0].setLinear(205, 205, 212);
        slots[1].setLinear(250, 250, 250);
        slots[2].setLinear(240, 150, 50);
        slots[3].setLinear(170, 176, 188);
        slots[4].setLinear(255, 215, 130);
    }

    int32_t px(double units) const { return int32_t(std::lround(units * scale)); }

    // Draws an image with its origin at (x, y) view units, tinted by the slot its layer names (or by colour).
    void image(const ulm::CImage* image, double x, double y, double opacity = 1.0, const ulm::CColor* colour = nullptr,
               const ulm::CIntRect* clip = nullptr)
    {
        imageAt(image, px(x), px(y), opacity, colour, clip);
    }

    void imageAt(const ulm::CImage* image, int32_t x, int32_t y, double opacity = 1.0,
                 const ulm::CColor* colour = nullptr, const ulm::CIntRect* clip = nullptr)
    {
        ASSERT_NE(image, nullptr);
        CImageLayer& l = *image->layers[0];
        const CImageLayer* copy = l.getScaled(scale);
        ASSERT_NE(copy, nullptr);
        ulm::SLayerDrawRecord record;
        CRaster::prepareImage(record, *copy, colour ? *colour : slots[std::clamp(l.colorSlot, 0, 4)], false,
                              opacity);
        CRaster::drawLayer(s, record, x, y, clip ? *clip : ulm::CIntRect{0, 0, s.width(), s.height()});
    }

    // A line of text with its top-left corner at (x, y) pixels.
    void text(const ulm::CFont& f, const std::string& t, double x, double y, const ulm::CColor& colour)
    {
        double pen = x;
        const int32_t baseline = int32_t(std::lround(y + f.ascent * scale * 0.9998));
        for (const char ch : t)
        {
            const ulm::CImage* g = f.getImage(int32_t(uint8_t(ch)));
            if (g->layers[0]->width > 0)
                imageAt(g, int32_t(std::lround(pen)), baseline, 1.0, &colour);
            pen += g->layers[0]->advance * scale / g->layers[0]->scale;
        }
    }

    double textWidth(const ulm::CFont& f, const std::string& t) const
    {
        double w = 0;
        for (const char ch : t)
        {
            const CImageLayer& l = *f.getImage(int32_t(uint8_t(ch)))->layers[0];
            w += l.advance * scale / l.scale;
        }
        return w;
    }

    void save(const std::string& name) const
    {
        const std::filesystem::path dir = ULM_TEST_SNAPSHOT_DIR;
        std::filesystem::create_directories(dir);
        EXPECT_EQ(ulm::platform::writePng((dir / name).c_str(), s.pixels(), s.width(), s.height(), s.stride()), 0)
            << name;
    }
};

void load(ulm::CImageSet& set, const std::string& name)
{
    ulm::CError* e = set.load(ulm::CString(setResource(name).c_str()));
    EXPECT_EQ(e, nullptr) << errorText(e) << name;
}

struct Range
{
    int32_t first = 0, last = -1;
    int32_t at(double f) const { return last >= first ? int32_t(std::lround(first + (last - first) * f)) : -1; }
};

Range range(const ulm::CImageSet& set, const char* name)
{
    const auto* node = set.getRanges().find(ulm::CString(name));
    return node ? Range{int32_t(node->value.first), int32_t(node->value.last)} : Range{};
}

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

} // namespace

TEST_F(ControlSheets, ControlsAsDrawn)
{
    ulm::CImageSet knob4, knob3, labels, shadow, scroller, picker, button;
    load(knob4, "knob4");
    load(knob3, "knob3");
    load(labels, "knoblabels");
    load(shadow, "shadowknob");
    load(scroller, "scroller");
    load(picker, "colorpicker");
    load(button, "button");
    ulm::CFont micro;
    ulm::CError* e = micro.load(ulm::CString(fontResource("micro-sm2.fnt").c_str()));
    ASSERT_EQ(e, nullptr) << errorText(e);
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        Sheet knobs(800, 300, scale), sheet(900, 500, scale);

        // Layered knobs (74 units) at several values; the last one hovered with its value ring over it. The
        // range -60..12 puts the zero mark at z = 5/6.
        const double values[] = {0.0, 0.25, 0.5, 5.0 / 6, 1.0};
        const double z = 60.0 / 72.0, theta = (225 - 270 * z) * M_PI / 180, ro = 0.44 * 74 * scale;
        for (int32_t k = 0; k < 6; ++k)
        {
            const double v = k < 5 ? values[k] : 0.5, x = 20 + k * 130, y = 40;
            const bool hover = k == 5;
            knobs.image(shadow.getImage(0), x, y);
            const int32_t deg = int32_t(std::lround(270 * v));
            const auto at = [&](const char* name, double f) { return knob4.getImage(range(knob4, name).at(f)); };
            knobs.image(at("Hairlines", 0), x, y);
            knobs.imageAt(at("HairlineZero", 0), knobs.px(x) + int32_t(std::lround(ro * std::cos(theta))),
                          knobs.px(y) - int32_t(std::lround(ro * std::sin(theta))));
            knobs.image(knob4.getImage(0), x, y);
            if (hover)
                knobs.image(at("ColorHover", 0), x, y);
            knobs.image(at("Base", clamp01(double((deg + 45) % 10) / 9)), x, y);
            knobs.image(at("LED", clamp01(deg / 270.0)), x, y);
            knobs.image(at("Color", 0), x, y);
            knobs.image(at("Indicator", clamp01(deg / 270.0)), x, y);
            if (!hover)
                continue;
            // The ring: the picture's box centred on the knob, seven labels round the dial centre.
            const CImageLayer& bg = *labels.getImage(0)->layers[0];
            const double rw = (bg.width + bg.extraWidth) / bg.scale * scale;
            const double kx = knobs.px(x), ky = knobs.px(y), kw = 74 * scale;
            const double lx = snap(kx + kw / 2 - rw / 2), ly = snap(ky + kw / 2 - rw / 2);
            ulm::CColor plate;
            plate.setLinear(34, 36, 42);
            // The ring aligns its picture through the knob: at the knob's image position, clipped to the ring.
            const ulm::CIntRect ring{int32_t(lx), int32_t(ly), int32_t(rw), int32_t(rw)};
            knobs.imageAt(labels.getImage(0), int32_t(kx), int32_t(ky), 0.9, &plate, &ring);
            const double cx = snap(kw * 0.5 + kx - lx), cy = snap(kw * 0.4527027027027027 + ky - ly);
            const char* texts[] = {"-60", "-48", "-36", "-24", "-12", "0", "12"};
            for (int32_t i = 0; i < 7; ++i)
            {
                const double t = 2 * M_PI * (0.15 + 0.7 * i / 6.0) - M_PI / 2;
                const double w = knobs.textWidth(micro, texts[i]), h = (micro.ascent * 0.9998 + micro.descent) * scale;
                knobs.text(micro, texts[i], lx + cx - snap(38.5 * scale * std::cos(t) + w / 2),
                           ly + cy - snap(38.5 * scale * std::sin(t) + h / 2), knobs.slots[3]);
            }
        }

        // Pointer knobs (88 units): static body, teeth stepping with the pointer, pointer, rim, light.
        for (int32_t k = 0; k < 5; ++k)
        {
            const double v = k / 4.0, x = 20 + k * 130, y = 190;
            const Range pointer = range(knob3, "KnobPointer"), teeth = range(knob3, "KnobTeeth");
            knobs.image(knob3.getImage(range(knob3, "KnobStatic").first), x, y);
            const int32_t n = teeth.last - teeth.first + 1;
            knobs.image(knob3.getImage(teeth.first + int32_t(std::lround((pointer.last - pointer.first) * v)) % n), x,
                        y);
            knobs.image(knob3.getImage(pointer.at(clamp01(v))), x, y);
            knobs.image(knob3.getImage(range(knob3, "KnobStaticColor").first), x, y);
            knobs.image(knob3.getImage(range(knob3, "KnobLight").at(clamp01(v))), x, y);
        }

        // Scroller bars: the track tiled, then the thumb (body tiled between its caps, the edge handles over
        // its ends) at several lengths, and the arrows at the track's ends.
        const auto thumb = [&](bool vertical, double x, double y, double length, double thumbAt, double thumbLength) {
            const Range bar = range(scroller, vertical ? "VBar" : "HBar");
            const auto along = [&](const ulm::CImage* image) {
                const CImageLayer& l = *image->layers[0];
                return int32_t(std::lround((vertical ? l.height + l.extraHeight : l.width + l.extraWidth) * scale /
                                           l.scale));
            };
            const auto put = [&](const ulm::CImage* image, int32_t at, const ulm::CIntRect* clip = nullptr) {
                if (vertical)
                    sheet.imageAt(image, sheet.px(x), sheet.px(y) + at, 1.0, nullptr, clip);
                else
                    sheet.imageAt(image, sheet.px(x) + at, sheet.px(y), 1.0, nullptr, clip);
            };
            const ulm::CImage* base = scroller.getImage(range(scroller, vertical ? "VBase" : "HBase").first);
            const int32_t total = sheet.px(length), step = along(base);
            const ulm::CIntRect track = vertical ? ulm::CIntRect{sheet.px(x), sheet.px(y), sheet.px(14), total}
                                                 : ulm::CIntRect{sheet.px(x), sheet.px(y), total, sheet.px(14)};
            for (int32_t at = 0; at < total; at += step)
                put(base, at, &track);
            const int32_t t0 = sheet.px(thumbAt), t1 = sheet.px(thumbAt + thumbLength);
            const int32_t s1 = along(scroller.getImage(bar.first + 1)), s2 = along(scroller.getImage(bar.first + 2));
            const int32_t e3 = along(scroller.getImage(bar.first + 3));
            const ulm::CIntRect body = vertical ? ulm::CIntRect{sheet.px(x), sheet.px(y) + t0 + s2, sheet.px(14),
                                                                t1 - s1 - t0 - s2}
                                                : ulm::CIntRect{sheet.px(x) + t0 + s2, sheet.px(y), t1 - s1 - t0 - s2,
                                                                sheet.px(14)};
            for (int32_t at = t0 + s2; at < t1 - s1; at += std::max(along(scroller.getImage(bar.first)), 1))
                put(scroller.getImage(bar.first), at, &body);
            put(scroller.getImage(bar.first + 1), t1 - s1);
            put(scroller.getImage(bar.first + 2), t0);
            put(scroller.getImage(bar.first + 3), t1 - e3);
            put(scroller.getImage(bar.first + 4), t0);
        };
        thumb(true, 24, 40, 200, 10, 60);
        thumb(true, 64, 40, 200, 80, 110);
        thumb(false, 100, 40, 300, 20, 40);
        thumb(false, 100, 80, 300, 100, 180);
        sheet.image(scroller.getImage(range(scroller, "ArrowUp").first), 100, 120);
        sheet.image(scroller.getImage(range(scroller, "ArrowDown").first), 126, 120);
        sheet.image(scroller.getImage(range(scroller, "ArrowLeft").first), 152, 120);
        sheet.image(scroller.getImage(range(scroller, "ArrowRight").first), 178, 120);

        // Simple sliders (250 x 16 units): the track's caps centred on their points, the middle drawn once from
        // the left end between them, the shadow and the handle centred on the handle point.
        ulm::CImageSet surface;
        load(surface, "csurface");
        ulm::CColor pit, shade;
        pit.setLinear(30, 32, 38);
        shade.setLinear(0, 0, 0);
        const Range slider = range(surface, "HSlider");
        for (int32_t k = 0; k < 3; ++k)
        {
            const double v = k / 2.0;
            const int32_t x = sheet.px(100), y = sheet.px(160 + 30 * k), L = sheet.px(250), sy = y + sheet.px(8);
            const int32_t c = sheet.px(4), hw = sheet.px(10), hx = x + int32_t(std::lround(hw * 0.5 + v * (L - hw)));
            const ulm::CIntRect clips[3] = {{x, y, c, sheet.px(16)}, {x + c, y, L - 2 * c, sheet.px(16)},
                                            {x + L - c, y, c, sheet.px(16)}};
            const int32_t at[3] = {x + int32_t(std::lround(c * 0.5)), x, x + int32_t(std::lround(L - c * 0.5))};
            for (int32_t i = 0; i < 3; ++i)
                sheet.imageAt(surface.getImage(slider.first + 2 + i), at[i], sy, 1.0, &pit, &clips[i]);
            sheet.imageAt(surface.getImage(slider.first + 5), hx, sy, 0.5, &shade);
            sheet.imageAt(surface.getImage(slider.first + (k == 1 ? 1 : 0)), hx, sy);
        }

        // The colour picker: the hue square with its marker round the point (0.7, 0.3), the strip with its mark
        // at hue 0.25.
        ulm::CColor hueFill;
        hueFill.setLinear(40, 120, 255);
        CRaster::fillRect(sheet.s, {sheet.px(440), sheet.px(20), sheet.px(256), sheet.px(256)}, hueFill, 255, 1.0);
        sheet.image(picker.getImage(range(picker, "GradWhite").first), 440, 20);
        sheet.image(picker.getImage(range(picker, "GradBlack").first), 440, 20);
        sheet.image(picker.getImage(range(picker, "GradSelector").first), 440 + 0.7 * 256 - 15, 20 + 0.3 * 256 - 15);
        sheet.image(picker.getImage(range(picker, "Spectrum").first), 720, 20);
        const ulm::CIntRect strip{sheet.px(720), sheet.px(20), sheet.px(32), sheet.px(256)};
        sheet.image(picker.getImage(range(picker, "SpectrumSelector").first), 720, 20 - 0.25 * 256, 1.0, nullptr,
                    &strip);

        // Flat fills beside their bordered frames, and the buttons' pictures on button faces.
        int32_t col = 0;
        for (const char* name : {"popup", "popup2", "frame", "statusbar", "editbox"})
        {
            ulm::CImageSet set;
            load(set, name);
            const double x = 20 + col++ * 150, y = 300;
            const CImageLayer& corner = *set.getImage(5)->layers[0];
            CRaster::fillRect(sheet.s, {sheet.px(x), sheet.px(y), sheet.px(60), sheet.px(60)}, sheet.slots[0],
                              corner.meanTone, 1.0);
            const gfxtest::NinePiece frame{set, 0, scale};
            EXPECT_TRUE(frame.draw(sheet.s, sheet.px(x + 66), sheet.px(y), sheet.px(60), sheet.px(60), sheet.slots[0]));
        }
        col = 0;
        ulm::CColor ink;
        ink.setLinear(40, 40, 48);
        for (const char* name : {"IconUndo", "IconRedo", "IconHistory", "ArrowRight", "IconSettings", "IconCMD"})
        {
            const double x = 20 + col++ * 40, y = 400;
            const gfxtest::NinePiece face{button, 0, scale};
            EXPECT_TRUE(face.draw(sheet.s, sheet.px(x), sheet.px(y), sheet.px(30), sheet.px(24), sheet.slots[0]));
            sheet.image(button.getImage(range(button, name).first), x + 9, y + 6, 1.0, &ink);
        }
        knobs.save("controls-knobs@" + std::to_string(int(scale)) + "x.png");
        // The A/B switch in its three looks with its captions, and check boxes plain, checked and pressed.
        ulm::CImageSet ab, check;
        load(ab, "buttonab");
        load(check, "checkbox");
        ulm::CColor selection;
        selection.setLinear(200, 90, 20);
        for (int32_t k = 0; k < 3; ++k)
        {
            const double x = 300 + k * 50, y = 400;
            sheet.image(ab.getImage(k), x, y);
            const double h = (micro.ascent * 0.9998 + micro.descent) * scale;
            sheet.text(micro, "A", sheet.px(x + 9) - sheet.textWidth(micro, "A") / 2, sheet.px(y + 12) - h / 2,
                       k == 1 ? ink : selection);
            sheet.text(micro, "B", sheet.px(x + 27) - sheet.textWidth(micro, "B") / 2, sheet.px(y + 12) - h / 2,
                       k == 1 ? selection : ink);
        }
        for (int32_t k = 0; k < 3; ++k)
        {
            const double x = 470 + k * 24, y = 405;
            sheet.image(check.getImage(k == 0 ? 0 : range(check, k == 1 ? "Active" : "Pushed").first), x, y);
            if (k == 1)
                sheet.image(check.getImage(range(check, "Tick").first), x, y);
        }
        sheet.save("controls@" + std::to_string(int(scale)) + "x.png");
    }
}

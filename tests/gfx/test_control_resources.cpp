// The resources the controls draw, read through the product's description as the controls read them: every
// range a control steps through with its first frame, frame count, size in view units and the colour slot each
// frame's layer names; where the picker's markers and the knob ring's labels land; and fonts whose lines stack
// without touching.
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CObject.h"
#include "Other/CFont.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "UI/CLinearBitmap.h"
#include "UI/CRaster.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "core/object_test_support.h"
#include "gfx/frame_assembly.h"
#include "gfx/gfx_classes_fixture.h"
#include "gfx/product_resources_support.h"

using namespace restest;
using objtest::errorText;
using ulm::CImageLayer;
using ulm::CString;

namespace {

class ControlResources : public ulm_test::WithGfxClasses<ProductResources>
{
protected:
    void SetUp() override
    {
        ulm::CError* e = ulm::CApplication::initSharedObject(CString("SharedData.xml"));
        ASSERT_EQ(e, nullptr) << errorText(e);
    }

    // The regular font of the shared object "font.<name>".
    static const ulm::CFont* font(const std::string& name)
    {
        const ulm::CObject* fonts = ulm::CObject::getSharedRoot()->findChild(CString("font"));
        const auto* object =
            fonts ? dynamic_cast<const ulm::CFontObject*>(fonts->findChild(CString(name.c_str()))) : nullptr;
        return object ? object->getFont(3) : nullptr;
    }

    // The image set of the shared object "is.<name>".
    static const ulm::CImageSet* set(const std::string& name)
    {
        const ulm::CObject* sets = ulm::CObject::getSharedRoot()->findChild(CString("is"));
        const auto* object =
            sets ? dynamic_cast<const ulm::CImageSetObject*>(sets->findChild(CString(name.c_str()))) : nullptr;
        return object ? object->getImageSet() : nullptr;
    }
};

bool hasRange(const ulm::CImageSet& s, const char* name)
{
    return s.getRanges().find(CString(name)) != nullptr;
}

// The knob's reading of its set: 4 the pointer kind, 2 the layered kind, 1 a frame strip.
int32_t knobKind(const ulm::CImageSet& s)
{
    return hasRange(s, "KnobTeeth") ? 4 : hasRange(s, "BG") ? 2 : 1;
}

// Nominal size of an image's first layer in view units.
double unitsWide(const CImageLayer& l)
{
    return (l.width + l.extraWidth) / l.scale;
}

double unitsHigh(const CImageLayer& l)
{
    return (l.height + l.extraHeight) / l.scale;
}

struct RangeCase
{
    const char* set;
    const char* range;
    // The range's first image, -1 where any will do.
    int32_t first;
    int32_t count;
    // Size of the first frame in view units.
    double width, height;
    // The colour slot of every frame's layer: one digit for all frames, or one digit per frame.
    const char* slots;
};

// The box of an image's ink (coverage above 1/8) drawn at a window scale, in pixels from the image origin: left,
// top, and one past the right and the bottom.
struct Ink
{
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

Ink inkOf(const ulm::CImage& image, double scale)
{
    CImageLayer* copy = image.layers[0]->getScaled(scale);
    EXPECT_NE(copy, nullptr);
    Ink ink;
    if (!copy)
        return ink;
    // Glyphs reach above and left of their origin: the surface covers the origin and the copy's pixels.
    constexpr int32_t pad = 4;
    const int32_t ox = pad - std::min(copy->originX, 0), oy = pad - std::min(copy->originY, 0);
    ulm::CLinearBitmap s;
    const int32_t w = ox + std::max(copy->originX + copy->width, 0) + pad;
    const int32_t h = oy + std::max(copy->originY + copy->height, 0) + pad;
    EXPECT_EQ(s.setSize(w, h, false), nullptr);
    for (int32_t y = 0; y < h; ++y)
        std::fill(s.row(y), s.row(y) + w, ulm::CRaster::rgbPixel(0, 0, 0));
    ulm::CColor white;
    white.setLinear(255, 255, 255);
    ulm::SLayerDrawRecord record;
    ulm::CRaster::prepareImage(record, *copy, white, false, 1.0);
    ulm::CRaster::drawLayer(s, record, ox, oy, {0, 0, w, h});
    ink = {w, h, -1, -1};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if ((s.row(y)[x] & 0xFF) > 32)
            {
                ink.left = std::min(ink.left, x - ox), ink.right = std::max(ink.right, x - ox + 1);
                ink.top = std::min(ink.top, y - oy), ink.bottom = std::max(ink.bottom, y - oy + 1);
            }
    return ink;
}


// The glyph of a character as text drawing takes it.
const ulm::CImage* glyph(const ulm::CFont& f, char ch)
{
    const ulm::CImage* image = f.getImage(int32_t(uint8_t(ch)));
    return image && !image->layers.isEmpty() ? image : f.getImage(164);
}

// The width of a text line at a window scale: its advances.
double textWidth(const ulm::CFont& f, const std::string& text, double scale)
{
    double w = 0;
    for (const char ch : text)
        w += glyph(f, ch)->layers[0]->advance * scale / glyph(f, ch)->layers[0]->scale;
    return w;
}

// A line's box: its advances across and its line height down, widened by any ink its glyphs' copies put
// outside; (x, y) is the line's top-left corner.
Ink lineBox(const ulm::CFont& f, const std::string& text, double scale, double x, double y)
{
    const double baseline = y + f.ascent * scale * 0.9998;
    Ink box{int32_t(std::floor(x)), int32_t(std::floor(y)), int32_t(std::ceil(x + textWidth(f, text, scale))),
            int32_t(std::ceil(baseline + f.descent * scale))};
    double pen = x;
    for (const char ch : text)
    {
        const CImageLayer& l = *glyph(f, ch)->layers[0];
        const CImageLayer* copy = const_cast<CImageLayer&>(l).getScaled(scale);
        if (copy && copy->width > 0 && copy->height > 0)
        {
            const int32_t gx = int32_t(std::lround(pen)) + copy->originX;
            const int32_t gy = int32_t(std::lround(baseline)) + copy->originY;
            box.left = std::min(box.left, gx), box.right = std::max(box.right, gx + copy->width);
            box.top = std::min(box.top, gy), box.bottom = std::max(box.bottom, gy + copy->height);
        }
        pen += l.advance * scale / l.scale;
    }
    return box;
}

} // namespace

// Every range of the control sets, as the knob, ring, scroller, picker, frames and buttons step through them.
TEST_F(ControlResources, RangesFramesSizesAndColourSlots)
{
    const RangeCase cases[] = {
        // The compressor knobs (layered): frames count from "BG" at 0; a frame per degree of travel, the grip
        // repeating every 10 degrees.
        {"knob4", "BG", 0, 1, 74, 74, "0"},
        {"knob4", "Base", -1, 10, 74, 74, "0"},
        {"knob4", "Indicator", -1, 271, 74, 74, "1"},
        {"knob4", "LED", -1, 271, 74, 74, "2"},
        {"knob4", "Color", -1, 1, 74, 74, "2"},
        {"knob4", "ColorHover", -1, 1, 74, 74, "4"},
        {"knob4", "Hairlines", -1, 1, 74, 74, "3"},
        {"knob4", "HairlineZero", -1, 1, 74, 74, "3"},
        // The meter-settings knobs (pointer kind).
        {"knob2", "KnobStatic", -1, 1, 88, 88, "0"},
        {"knob2", "KnobTeeth", -1, 5, 88, 88, "0"},
        {"knob2", "KnobPointer", -1, 91, 88, 88, "2"},
        {"knob2", "KnobLight", -1, 91, 88, 88, "2"},
        {"knob2", "KnobStaticColor", -1, 1, 88, 88, "1"},
        {"knoblabels", "LabelBG", -1, 1, 104, 104, "0"},
        // Scroller bars: body, end cap, start cap, end and start edge handles tinted through "Edge".
        {"scroller", "VBar", -1, 5, 14, 1, "00011"},
        {"scroller", "HBar", -1, 5, 1, 14, "00011"},
        {"scroller", "ArrowUp", -1, 1, 22, 22, "0"},
        {"scroller", "ArrowDown", -1, 1, 22, 22, "0"},
        {"scroller", "ArrowLeft", -1, 1, 22, 22, "0"},
        {"scroller", "ArrowRight", -1, 1, 22, 22, "0"},
        {"colorpicker", "Spectrum", -1, 1, 32, 256, "0"},
        {"colorpicker", "SpectrumSelector", -1, 1, 32, 512, "0"},
        {"colorpicker", "GradSelector", -1, 1, 30, 30, "0"},
        {"colorpicker", "GradWhite", -1, 1, 256, 256, "0"},
        {"colorpicker", "GradBlack", -1, 1, 256, 256, "0"},
        {"csurface", "HSlider", -1, 6, 10, 16, "0"},
        // Picture buttons: the A/B switch's faces, the check box's looks.
        {"buttonab", "B", -1, 1, 36, 24, "0"},
        {"buttonab", "Pushed", -1, 1, 36, 24, "0"},
        {"checkbox", "Active", -1, 1, 14, 14, "0"},
        {"checkbox", "Pushed", -1, 1, 14, 14, "0"},
        {"checkbox", "Tick", -1, 1, 14, 14, "0"},
        {"button", "IconUndo", -1, 1, 12, 12, "0"},
        {"button", "IconRedo", -1, 1, 12, 12, "0"},
        {"button", "IconHistory", -1, 1, 12, 12, "0"},
        {"button", "ArrowRight", -1, 1, 12, 12, "0"},
        {"button", "IconSettings", -1, 1, 12, 12, "0"},
    };
    for (const RangeCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.set) + " " + c.range);
        const ulm::CImageSet* s = set(c.set);
        ASSERT_NE(s, nullptr);
        const auto* node = s->getRanges().find(CString(c.range));
        ASSERT_NE(node, nullptr);
        const ulm::SImageRange& r = node->value;
        if (c.first >= 0)
        {
            EXPECT_EQ(r.first, uint32_t(c.first));
        }
        ASSERT_LE(r.first, r.last);
        ASSERT_LT(r.last, uint32_t(s->getImageCount()));
        EXPECT_EQ(int32_t(r.last - r.first + 1), c.count);
        const CImageLayer& l = *s->getImage(int32_t(r.first))->layers[0];
        EXPECT_EQ(unitsWide(l), c.width);
        EXPECT_EQ(unitsHigh(l), c.height);
        const std::string slots = c.slots;
        for (uint32_t i = r.first; i <= r.last; ++i)
        {
            const size_t k = slots.size() == 1 ? 0 : i - r.first;
            ASSERT_LT(k, slots.size());
            EXPECT_EQ(s->getImage(int32_t(i))->layers[0]->colorSlot, slots[k] - '0') << i;
        }
        // The controls find the range's first image through the set's object.
        const CString path(("shared::is." + std::string(c.set)).c_str());
        EXPECT_EQ(ulm::CImageSetObject::findImage(path, CString(c.range), false), s->getImage(int32_t(r.first)));
    }
    // A picture button without a range shows image 0: the A/B switch's face and the check box.
    for (const auto& [name, width, height] : {std::tuple{"buttonab", 36.0, 24.0}, std::tuple{"checkbox", 14.0, 14.0}})
    {
        SCOPED_TRACE(name);
        ASSERT_NE(set(name), nullptr);
        const CImageLayer& l = *set(name)->getImage(0)->layers[0];
        EXPECT_EQ(unitsWide(l), width);
        EXPECT_EQ(unitsHigh(l), height);
    }
}

// The knob reads its kind from the ranges: the compressor knobs' set is the layered kind, the meter knobs' the
// pointer kind.
TEST_F(ControlResources, KnobKindsFromTheirRanges)
{
    ASSERT_NE(set("knob4"), nullptr);
    ASSERT_NE(set("knob2"), nullptr);
    EXPECT_EQ(knobKind(*set("knob4")), 2);
    EXPECT_EQ(knobKind(*set("knob2")), 4);
}

// The picker moves its markers by their corners: the spectrum mark's centre row lies 256 units below the strip
// marker's top, and the gradient ring's centre 15 units right of and below its corner.
TEST_F(ControlResources, PickerMarkersSitWhereThePickerPutsThem)
{
    const ulm::CImageSet* s = set("colorpicker");
    ASSERT_NE(s, nullptr);
    const ulm::CImage* strip = s->getImage(s->findRange(CString("SpectrumSelector")));
    const ulm::CImage* ring = s->getImage(s->findRange(CString("GradSelector")));
    ASSERT_NE(strip, nullptr);
    ASSERT_NE(ring, nullptr);
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        const Ink mark = inkOf(*strip, scale);
        EXPECT_EQ(mark.top + mark.bottom, int32_t(2 * 256 * scale));
        EXPECT_LT(mark.bottom - mark.top, 10 * scale);
        const Ink circle = inkOf(*ring, scale);
        EXPECT_EQ(circle.left + circle.right, int32_t(2 * 15 * scale));
        EXPECT_EQ(circle.top + circle.bottom, int32_t(2 * 15 * scale));
    }
}

// The ring of a compressor knob: centred on the 74-unit knob with the picture's size, seven labels on a circle
// of 38.5 units round the dial centre, each label's box (and ink) inside the ring's box at scales 1 to 2.
TEST_F(ControlResources, KnobRingHoldsEveryLabel)
{
    const ulm::CFont* f = font("micro-sm2");
    ASSERT_NE(f, nullptr);
    const ulm::CImage* picture =
        ulm::CImageSetObject::findImage(CString("shared::is.knoblabels"), CString("LabelBG"), false);
    ASSERT_NE(picture, nullptr);
    const std::vector<std::vector<std::string>> rings = {
        {"-60", "-48", "-36", "-24", "-12", "0", "12"},
        {"5", "21", "37", "53", "68", "84", "100"},
        {"-888", "-888", "-888", "-888", "-888", "-888", "-888"},
    };
    for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0})
        for (const auto& labels : rings)
        {
            SCOPED_TRACE(std::to_string(scale) + " " + labels.back());
            const double kx = 13, ky = 29, kw = 74 * scale, kh = 74 * scale;
            const double rw = unitsWide(*picture->layers[0]) * scale, rh = unitsHigh(*picture->layers[0]) * scale;
            const double lx = kx + (snap(kx + kw / 2 - rw / 2) - kx), ly = ky + (snap(ky + kh / 2 - rh / 2) - ky);
            const double cx = snap(kw * 0.5 + (kx - lx)), cy = snap(kh * 0.4527027027027027 + (ky - ly));
            for (size_t i = 0; i < labels.size(); ++i)
            {
                const double theta = 2 * M_PI * (0.15 + 0.7 * double(i) / double(labels.size() - 1)) - M_PI / 2;
                const double w = textWidth(*f, labels[i], scale);
                const double h = (f->ascent * 0.9998 + f->descent) * scale;
                const double left = cx - snap(38.5 * scale * std::cos(theta) + w / 2);
                const double top = cy - snap(38.5 * scale * std::sin(theta) + h / 2);
                const Ink box = lineBox(*f, labels[i], scale, left, top);
                EXPECT_GE(box.left, 0) << i;
                EXPECT_GE(box.top, 0) << i;
                EXPECT_LE(box.right, rw) << i;
                EXPECT_LE(box.bottom, rh) << i;
            }
        }
}

// Lines of every font stacked at its line height: no ink row (coverage above 1/8) of one line reaches the next
// line's first ink row, for every printable ASCII character (the controls stack values, units and names).
TEST_F(ControlResources, FontLinesStackWithoutOverlap)
{
    std::string text;
    for (char c = 0x21; c < 0x7F; ++c)
        text += c;
    for (const std::string& file : fontFiles())
    {
        ulm::CFont f;
        ulm::CError* e = f.load(CString(fontResource(file).c_str()));
        ASSERT_EQ(e, nullptr) << errorText(e);
        for (const double scale : {1.0, 1.5, 2.0})
        {
            SCOPED_TRACE(file + " " + std::to_string(scale));
            const double lineHeight = (f.ascent * 0.9998 + f.descent) * scale;
            std::vector<Ink> lines;
            for (int32_t k = 0; k < 3; ++k)
            {
                Ink ink{1 << 20, 1 << 20, -1, -1};
                const double baseline = k * lineHeight + f.ascent * scale * 0.9998;
                for (const char ch : text)
                {
                    const ulm::CImage* g = glyph(f, ch);
                    if (g->layers[0]->width == 0)
                        continue;
                    const Ink gi = inkOf(*g, scale);
                    ink.top = std::min(ink.top, int32_t(std::lround(baseline)) + gi.top);
                    ink.bottom = std::max(ink.bottom, int32_t(std::lround(baseline)) + gi.bottom);
                }
                lines.push_back(ink);
            }
            for (size_t k = 1; k < lines.size(); ++k)
                EXPECT_LE(lines[k - 1].bottom, lines[k].top) << "line " << k;
        }
    }
}

// Frames without borders fill with the tone of piece 5's layer: the panels used that way carry their own colour
// slot and the mean tone of the panel there, the drop shadow left out: the mean of the opaque pixels of the
// frame reassembled at the size of the panel it was cut from.
TEST_F(ControlResources, FlatFillsTakeThePanelsMeanTone)
{
    ulm::CColor white;
    white.setLinear(255, 255, 255);
    const struct
    {
        const char* name;
        // The panel's size in view units.
        int32_t size;
    } cases[] = {{"popup", 24}, {"popup2", 24}, {"frame", 24}, {"statusbar", 20}, {"editbox", 20}};
    for (const auto& [name, size] : cases)
    {
        SCOPED_TRACE(name);
        const ulm::CImageSet* s = set(name);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->getImageCount(), 9);
        const CImageLayer& corner = *s->getImage(5)->layers[0];
        EXPECT_EQ(corner.colorSlot, 0);
        // On black and on white: equal pixels are opaque, and then the tone.
        const gfxtest::NinePiece frame{*s, 0, 2.0};
        const int32_t w = 2 * size, h = 2 * size;
        ulm::CLinearBitmap onBlack, onWhite;
        for (auto* b : {&onBlack, &onWhite})
        {
            ASSERT_EQ(b->setSize(w, h, false), nullptr);
            for (int32_t y = 0; y < h; ++y)
                std::fill(b->row(y), b->row(y) + w,
                          b == &onBlack ? ulm::CRaster::rgbPixel(0, 0, 0) : ulm::CRaster::rgbPixel(255, 255, 255));
            ASSERT_TRUE(frame.draw(*b, 0, 0, w, h, white));
        }
        int64_t sum = 0, count = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const int32_t k = int32_t(onBlack.row(y)[x] & 0xFF), l = int32_t(onWhite.row(y)[x] & 0xFF);
                if (std::abs(k - l) <= 1)
                    sum += k, ++count;
            }
        ASSERT_GT(count, 0);
        EXPECT_NEAR(corner.meanTone, double(sum) / double(count), 2.0);
    }
}

// The knobs' rings are centred on the dial centre the knob views give: 0.5 across and 0.4527027 down the
// 74-unit compressor knob, 0.4 down the 88-unit meter knob.
TEST_F(ControlResources, KnobRingsSitOnTheDialCentres)
{
    const struct
    {
        const char* set;
        const char* ring;
        double size, centreY;
    } cases[] = {{"knob4", "Color", 74, 0.4527027027027027}, {"knob2", "KnobStaticColor", 88, 0.4}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.set);
        const ulm::CImageSet* s = set(c.set);
        ASSERT_NE(s, nullptr);
        const Ink ring = inkOf(*s->getImage(s->findRange(CString(c.ring))), 2.0);
        EXPECT_NEAR((ring.left + ring.right) / 2.0, c.size, 1.0);
        EXPECT_NEAR((ring.top + ring.bottom) / 2.0, c.size * 2 * c.centreY, 1.0);
    }
    // The label ring's background, drawn at the compressor knob's image position (the ring aligns it through the
    // knob's own frame): its band is centred across the dial and lies inside the ring's box, which is centred on
    // the knob.
    const ulm::CImage* bg =
        ulm::CImageSetObject::findImage(CString("shared::is.knoblabels"), CString("LabelBG"), false);
    ASSERT_NE(bg, nullptr);
    const double box = unitsWide(*bg->layers[0]), inset = (box - 74) / 2;
    for (const double scale : {1.0, 1.5, 2.0})
    {
        SCOPED_TRACE(scale);
        const Ink band = inkOf(*bg, scale);
        EXPECT_NEAR((band.left + band.right) / 2.0, 37 * scale, 1.0);
        EXPECT_GE(band.left, -inset * scale);
        EXPECT_GE(band.top, -inset * scale);
        EXPECT_LE(band.right, (74 + inset) * scale);
        EXPECT_LE(band.bottom, (74 + inset) * scale);
        // It reaches over the top label (centred 38.5 units above the dial centre, 12.5 units high).
        EXPECT_LT(band.top, (33.5 - 38.5 - 6.25) * scale);
    }
}

// The simple slider draws its pieces at points of its middle line: the handle, its shadow and the caps centred
// there, the untiled middle from the slider's left end over the longest slider (250 units).
TEST_F(ControlResources, SliderPiecesSitOnTheirPoints)
{
    const ulm::CImageSet* s = set("csurface");
    ASSERT_NE(s, nullptr);
    const int32_t first = s->findRange(CString("HSlider"));
    for (const double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        for (const int32_t piece : {0, 1, 2, 4})
        {
            const Ink ink = inkOf(*s->getImage(first + piece), scale);
            EXPECT_NEAR(ink.left + ink.right, 0, 2) << piece;
            EXPECT_NEAR(ink.top + ink.bottom, 0, 2) << piece;
        }
        const Ink middle = inkOf(*s->getImage(first + 3), scale);
        EXPECT_EQ(middle.left, 0);
        EXPECT_GE(middle.right, 250 * scale);
        EXPECT_NEAR(middle.top + middle.bottom, 0, 1);
    }
    // The shadow (black, so measured by its pixels) falls half a unit below the handle's centre.
    const CImageLayer& shadow = *s->getImage(first + 5)->layers[0];
    EXPECT_NEAR(2 * shadow.originX + shadow.width, 0, 2);
    EXPECT_NEAR(2 * shadow.originY + shadow.height, 2, 2);
}

// The product's 28 image sets as embedded: the file's frame, raw layers at scale 2 in the format each picture
// needs, and the named ranges the controls look up.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CError.h"
#include "Other/CImageSet.h"
#include "core/object_test_support.h"
#include "gfx/product_resources_support.h"

using namespace restest;
using objtest::errorText;

namespace {

using ProductImageSets = ProductResources;

struct RangeSpanCase
{
    // Rows of one set should stand together, since the loop loads again whenever this name differs
    // from the previous row's.
    const char* set;
    const char* range;
    // Images the range spans (first..last), 0 when any count will do.
    int32_t count;
};

// Colour pictures: the colour picker's gradients and spectrum, and the logo.
bool isColour(const std::string& set, int32_t image, const ulm::CImageSet& s)
{
    if (set == "ulmerin")
        return true;
    if (set != "colorpicker")
        return false;
    // findRange gives one index, so just the first image of each range is taken as colour. That is
    // enough because these ranges hold a single image each. The two selectors of the same set are
    // not listed and so are expected in the two-byte format.
    for (const char* name : {"GradWhite", "GradBlack", "Spectrum"})
        if (s.findRange(ulm::CString(name)) == image)
            return true;
    return false;
}

// Sets that must hold exactly nine images. The check runs one way: a set of nine images that is
// not listed here goes unreported.
const std::set<std::string> kNinePiece = {"csurfacebg2", "csurfacebg2b", "editbox", "frame", "framedecor",
                                          "framex1", "framex2", "groupcaption", "instancename", "multichange",
                                          "popup", "popup2", "shadow", "shadowhard", "statusbar"};

} // namespace

TEST_F(ProductImageSets, FileFrameAndRawLayers)
{
    for (const std::string& name : setFiles())
    {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> b = bytes(setResource(name));
        // Stops the test before the fixed offsets below are read, the furthest being byte 20.
        ASSERT_GT(b.size(), 21u);
        EXPECT_EQ(u32At(&b[0]), 1u);
        EXPECT_EQ(u32At(&b[4]), 0u);
        // Only the high four bits are compared, so any value from 0x20 to 0x2F passes.
        EXPECT_EQ(b[20] >> 4, 2);
        // The word at byte 12 counts what follows the first 20 bytes: a file of 120 bytes must
        // hold 100 there, so a cut file or stray bytes at its end fail.
        EXPECT_EQ(b.size(), 20 + u32At(&b[12]));

        ulm::CImageSet set;
        ulm::CError* e = set.load(ulm::CString(setResource(name).c_str()));
        ASSERT_EQ(e, nullptr) << errorText(e);
        // An empty set would skip the loop and pass without one layer checked.
        ASSERT_GT(set.getImageCount(), 0);
        for (int32_t i = 0; i < set.getImageCount(); ++i)
        {
            const ulm::CImage* image = set.getImage(i);
            ASSERT_NE(image, nullptr) << i;
            ASSERT_EQ(image->layers.count(), 1) << i;
            const ulm::CImageLayer& l = *image->layers[0];
            EXPECT_EQ(l.scale, 2.0) << i;
            EXPECT_EQ(l.encoded, 0) << i;
            // The format is also the number of bytes per raw pixel: 4 for colour, 2 for tone and
            // alpha. A 10 x 5 layer in format 2 therefore needs the 100 bytes that the next check
            // asks for.
            EXPECT_EQ(l.format, isColour(name, i, set) ? 4 : 2) << i;
            EXPECT_EQ(l.pixelBlockSize(), uint32_t(l.width * l.height * l.format)) << i;
            // The cropped pixels lie inside the nominal box; the box starts at the image origin, except for the
            // slider's pieces and the knob ring's background, which are drawn at a point inside them.
            const int32_t boxW = l.width + l.extraWidth, boxH = l.height + l.extraHeight;
            if (name == "csurface" || name == "knoblabels")
            {
                // The origin may be negative here, but the box must still reach past the image
                // origin: with a box 20 wide and pixels 12 wide, originX may run from -19 to 8.
                EXPECT_GT(l.originX, -boxW) << i;
                EXPECT_GT(l.originY, -boxH) << i;
                EXPECT_LE(l.originX + l.width, boxW) << i;
                EXPECT_LE(l.originY + l.height, boxH) << i;
            }
            else
            {
                EXPECT_GE(l.originX, 0) << i;
                EXPECT_GE(l.originY, 0) << i;
                // This is originX + width <= boxW with the width taken off both sides: 10 pixels
                // with 4 extra may start at 0 to 4.
                EXPECT_GE(l.extraWidth, l.originX) << i;
                EXPECT_GE(l.extraHeight, l.originY) << i;
            }
            EXPECT_GE(l.meanTone, 0) << i;
            EXPECT_LE(l.meanTone, 255) << i;
        }
        if (kNinePiece.count(name))
        {
            EXPECT_EQ(set.getImageCount(), 9);
        }
    }
}

// Every range a control looks up names images of its set.
TEST_F(ProductImageSets, RangesTheControlsUse)
{
    const RangeSpanCase cases[] = {
        {"button", "Active", 9},       {"button", "Pushed", 9},          {"button", "HR", 1},
        {"button", "ArrowSm", 1},      {"button", "Color", 1},           {"button", "IconCMD", 1},
        {"button", "IconLMB", 1},      {"button", "IconRMB", 1},         {"button", "GlyphClose", 1},
        {"button", "ListArrow", 1},    {"button", "DynListArrow", 1},    {"button", "DynListCircle", 1},
        {"buttonab", "B", 1},          {"checkbox", "Tick", 1},          {"csurface", "HSlider", 6},
        {"knoblabels", "LabelBG", 1},  {"scroller", "VBase", 1},         {"scroller", "HBase", 1},
        {"scroller", "VBar", 5},       {"scroller", "HBar", 5},          {"colorpicker", "GradWhite", 1},
        {"colorpicker", "GradBlack", 1}, {"colorpicker", "GradSelector", 1}, {"colorpicker", "Spectrum", 1},
        {"colorpicker", "SpectrumSelector", 1}, {"knob4", "BG", 1},      {"knob4", "Base", 10},
        {"knob4", "Indicator", 0},     {"knob4", "LED", 0},              {"knob4", "Color", 1},
        {"knob4", "ColorHover", 1},    {"knob4", "Hairlines", 1},        {"knob4", "HairlineZero", 1},
        {"knob3", "KnobPointer", 0},   {"knob3", "KnobLight", 0},        {"knob3", "KnobTeeth", 0},
        {"knob3", "KnobStatic", 1},    {"knob3", "KnobStaticColor", 1},  {"ruler", "Ticks", 24},
    };
    std::string loaded;
    ulm::CImageSet set;
    for (const RangeSpanCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.set) + " " + c.range);
        // One set object serves all rows, so the ranges read below belong to the set loaded last;
        // the name is recorded only after a load that succeeded.
        if (loaded != c.set)
        {
            ulm::CError* e = set.load(ulm::CString(setResource(c.set).c_str()));
            ASSERT_EQ(e, nullptr) << errorText(e);
            loaded = c.set;
        }
        // The node gives both ends of the span, where findRange gives a single index.
        const auto& ranges = set.getRanges();
        const auto* node = ranges.find(ulm::CString(c.range));
        ASSERT_NE(node, nullptr);
        const ulm::SImageRange* r = &node->value;
        // Both ends are inclusive, so 3..11 is 9 images. With the ends in order, the subtraction
        // below cannot wrap.
        ASSERT_LE(r->first, r->last);
        ASSERT_LT(r->last, uint32_t(set.getImageCount()));
        // A count of 0 still asks for at least two images.
        if (c.count)
            EXPECT_EQ(r->last - r->first + 1, uint32_t(c.count));
        else
            EXPECT_GT(r->last - r->first + 1, 1u);
    }
    // The layered knob counts its frames from "BG", which must be image 0; the ruler's range covers its images.
    ulm::CError* e = set.load(ulm::CString(setResource("knob4").c_str()));
    ASSERT_EQ(e, nullptr) << errorText(e);
    EXPECT_EQ(set.findRange(ulm::CString("BG")), 0);
    e = set.load(ulm::CString(setResource("ruler").c_str()));
    ASSERT_EQ(e, nullptr) << errorText(e);
    // Together with the span of 24 checked in the table and the start at 0, this makes the range
    // exactly images 0..23.
    EXPECT_EQ(set.getImageCount(), 24);
    EXPECT_EQ(set.findRange(ulm::CString("Ticks")), 0);
}

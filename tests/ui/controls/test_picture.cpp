// The picture: crop texts and the clip they give, alignment words, tiling inside the clip, alignment to another
// view, and compact sizes from the image.
#include <gtest/gtest.h>

#include "controls_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace controltest;

namespace {

// Frame 0 of range "Dot" is 10 x 6, of range "Bar" 4 x 3.
constexpr int32_t kDotW = 10, kDotH = 6;

// Loads one picture named "p" under the root for most tests. A test that loads again must take its
// pointers anew, as each load builds its views afresh.
struct Picture : ControlsFixture
{
    // Null means the load failed and lastError tells why, so callers assert on the pointer before
    // using it.
    CPicture* loadPicture(Node::Attrs attrs)
    {
        if (!loadViews({picture("p", std::move(attrs))}))
            return nullptr;
        return view<CPicture>("ui.root.p");
    }
};

TEST_F(Picture, OnlyTheTextZeroMeansNoCrop)
{
    CPicture* p = loadPicture({{"crop", "0"}, {"width", "40"}, {"height", "30"}});
    ASSERT_NE(p, nullptr) << lastError;
    EXPECT_FALSE(p->isCropped());
    // Region 1 is the picture's whole rectangle. Without a crop it serves as the clip as well, so
    // no region of its own is added for clipping.
    EXPECT_EQ(p->clipRegion(), 1);
    EXPECT_EQ(p->drawRegionCount(), 2);
    // Both texts are zero as numbers but still count as a crop: the picture gets a separate clip
    // region 2, which with zero margins equals region 1.
    for (const char* crop : {"00", "0.0"})
    {
        p = loadPicture({{"crop", crop}, {"width", "40"}, {"height", "30"}});
        ASSERT_NE(p, nullptr) << lastError;
        EXPECT_TRUE(p->isCropped()) << crop;
        ASSERT_EQ(p->clipRegion(), 2) << crop;
        const CIntRect clip = regionRect(p, 2), total = regionRect(p, 1);
        EXPECT_EQ(clip.x, total.x) << crop;
        EXPECT_EQ(clip.y, total.y) << crop;
        EXPECT_EQ(clip.w, 40) << crop;
        EXPECT_EQ(clip.h, 30) << crop;
    }
}

TEST_F(Picture, CropMarginsTakeTheScaleAtInit)
{
    ASSERT_TRUE(loadViews({})) << lastError;
    // The scale is set before the picture exists, so its crop margins have to be scaled while it
    // initialises; no later scale change would correct them.
    scaleTo(2.0);
    CAttributeMap attrs;
    for (const auto& [name, value] : Node::Attrs{{"crop", "TB2"}, {"width", "11"}, {"height", "150"}, {"placement", "top"},
                                                 {"alignment-h", "left"}, {"image-set", "shared::is.pic"},
                                                 {"image-set-range", "Dot"}})
        attrs.getOrAdd(name.c_str()).setString(CString(value.c_str()));
    CPicture* p = nullptr;
    CError* e = rootView()->createChild(p, CString("ui:picture"), CString("p"), false, &attrs, nullptr);
    ASSERT_EQ(e, nullptr) << errorText(e);
    ASSERT_NE(p, nullptr);
    layout();
    const CIntRect total = regionRect(p, 1), clip = regionRect(p, p->clipRegion());
    // At scale 2 the view is 22 x 300 pixels. "TB2" takes 2 * 2 = 4 pixels from the top and from
    // the bottom, leaving 300 - 8 = 292, and leaves the sides alone.
    ASSERT_EQ(total.w, 22);
    ASSERT_EQ(total.h, 300);
    EXPECT_EQ(clip.x - total.x, 0);
    EXPECT_EQ(clip.y - total.y, 4);
    EXPECT_EQ(clip.w, 22);
    EXPECT_EQ(clip.h, 292);
}

TEST_F(Picture, AlignmentWordsAreExact)
{
    struct Case
    {
        const char* h;
        const char* v;
        int32_t x, y;
    };
    // In a 40 x 30 view: centre (40 - 10) / 2, (30 - 6) / 2; end 30, 24; any other word the start.
    const Case cases[] = {{"left", "top", 0, 0},         {"center", "center", 15, 12}, {"right", "bottom", 30, 24},
                          {"Center", "Center", 0, 0},    {"RIGHT", "Bottom", 0, 0},    {"", "", 0, 0}};
    for (const Case& k : cases)
    {
        CPicture* p = loadPicture({{"pic-alignment-h", k.h}, {"pic-alignment-v", k.v}, {"width", "40"}, {"height", "30"}});
        ASSERT_NE(p, nullptr) << lastError;
        // The image position comes in the same coordinates as the regions, so the origin of region
        // 1 is taken off before comparing.
        int32_t x = 0, y = 0;
        p->imagePosition(x, y);
        const CIntRect total = regionRect(p, 1);
        EXPECT_EQ(x - total.x, k.x) << k.h;
        EXPECT_EQ(y - total.y, k.y) << k.v;
    }
}

TEST_F(Picture, TilingStaysInsideTheCrop)
{
    // Only y is tiled, so one column 10 wide is expected. The clip is 41 - 2 - 2 = 37 pixels high,
    // which 6 does not divide, so a tile must be cut at the edge.
    CPicture* p = loadPicture({{"crop", "TB2"}, {"is-tiling-y", "true"}, {"width", "20"}, {"height", "41"},
                               {"outer-border", "3"}});
    ASSERT_NE(p, nullptr) << lastError;
    Canvas canvas(40, 60);
    prepareAndPaint({p}, canvas);
    const CIntRect t = regionRect(p, 1);
    const uint32_t dot = ink("Panel", 200);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 40; ++x)
        {
            // The whole image has one expected colour, so this checks which pixels are covered,
            // not where each tile begins.
            const bool inside = x >= t.x && x < t.x + kDotW && y >= t.y + 2 && y < t.y + t.h - 2;
            ASSERT_EQ(canvas.at(x, y), inside ? dot : kWhite) << x << "," << y;
        }
}

TEST_F(Picture, AlignmentTargetPlacesTheImage)
{
    // The holder's own frame 0 ("Bar", 4 x 3) is aligned right and bottom in the holder's rectangle.
    const auto load = [this](const char* target, const char* crop) {
        return loadViews({Node{"ui:view", "holder",
                               {{"placement", "top"}, {"width", "60"}, {"height", "40"}, {"image-set", "shared::is.pic"},
                                {"image-set-range", "Bar"}},
                               {picture("p", {{"pic-alignment-target", target}, {"pic-alignment-h", "right"},
                                              {"pic-alignment-v", "bottom"}, {"crop", crop}, {"width", "20"},
                                              {"height", "20"}})}}});
    };
    for (const char* crop : {"0", "L3"})
    {
        ASSERT_TRUE(load("^", crop)) << lastError;
        auto* p = view<CPicture>("ui.root.holder.p");
        const CIntRect holder = regionRect(view("ui.root.holder"), 1);
        int32_t x = 0, y = 0;
        p->imagePosition(x, y);
        // The image ends at the holder's right and bottom edges, at offset 56, 37. Both crops
        // expect the same place: cropping limits what is painted and does not move the image.
        EXPECT_EQ(x, holder.x + 60 - 4) << crop;
        EXPECT_EQ(y, holder.y + 40 - 3) << crop;
        // Moving the picture alone leaves the image where the holder puts it.
        EXPECT_EQ(set(p, "outer-border", "L7 T5"), "");
        layout();
        // The picture's own rectangle did move by 7, which shows the layout ran and the unchanged
        // image position below is not a stale one.
        EXPECT_EQ(regionRect(p, 1).x, holder.x + 7);
        p->imagePosition(x, y);
        EXPECT_EQ(x, holder.x + 60 - 4) << crop;
        EXPECT_EQ(y, holder.y + 40 - 3) << crop;
    }

    // A target that does not resolve: the picture aligns its own image in itself.
    ASSERT_TRUE(load("^missing", "0")) << lastError;
    auto* p = view<CPicture>("ui.root.holder.p");
    const CIntRect own = regionRect(p, 1);
    int32_t x = 0, y = 0;
    p->imagePosition(x, y);
    // The fallback uses the picture's own 10 x 6 image in its own 20 x 20 rectangle, giving offset
    // 10, 14 rather than the holder's 4 x 3 image.
    EXPECT_EQ(x, own.x + 20 - kDotW);
    EXPECT_EQ(y, own.y + 20 - kDotH);
}

TEST_F(Picture, CompactTakesTheFramesSize)
{
    CPicture* p = loadPicture({{"width", "compact"}, {"height", "compact"}});
    ASSERT_NE(p, nullptr) << lastError;
    EXPECT_EQ(p->getAttrDouble("compact-width"), kDotW);
    EXPECT_EQ(p->getAttrDouble("compact-height"), kDotH);
    EXPECT_EQ(regionRect(p, 1).w, kDotW);
    // View units at any scale.
    scaleTo(2.0);
    EXPECT_EQ(p->getAttrDouble("compact-width"), kDotW);
    EXPECT_EQ(p->getAttrDouble("compact-height"), kDotH);
    // The attributes stay at 10 x 6 while the laid out rectangle is in pixels, 20 x 12 at this
    // scale.
    EXPECT_EQ(regionRect(p, 1).w, 2 * kDotW);
    EXPECT_EQ(regionRect(p, 1).h, 2 * kDotH);
    // The range's frame 0.
    p = loadPicture({{"width", "compact"}, {"height", "compact"}, {"image-set-range", "Bar"}});
    // The scale has not been set back, yet the sizes below are still the 4 x 3 of the image.
    ASSERT_NE(p, nullptr) << lastError;
    EXPECT_EQ(p->getAttrDouble("compact-width"), 4.0);
    EXPECT_EQ(p->getAttrDouble("compact-height"), 3.0);
}

} // namespace

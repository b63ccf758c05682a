// Golden pictures of scroller bars, vertical and horizontal, on the suite's synthetic set and on the product's
// scroller set, at scales 1 and 2: idle, hovered ("Hilite"), resizable with its handles (the start handle
// hovered), and a thumb held at its minimum length with the true range inverted inside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_scroller_bar_fixture.h"

namespace controltest {
namespace {

using ScrollerBarPaint = ScrollerBarFixture;

struct Look
{
    const char* name;
    BarOptions options;
    double offset;
    double ratio;
};

std::vector<Look> looks()
{
    BarOptions plain, resizeable, realRange;
    resizeable.resizeable = true;
    realRange.realRange = true;
    return {{"idle", plain, 0.25, 0.5},
            {"hovered", plain, 0.25, 0.5},
            {"resizeable", resizeable, 0.25, 0.5},
            {"real-range", realRange, 0.5, 0.1}};
}

// Four lists of 130 x 100, two by two, each with both bars.
void paintLooks(ScrollerBarFixture& f, const char* set, double scale, const std::string& golden)
{
    std::vector<Node> lists;
    const std::vector<Look> all = looks();
    for (size_t i = 0; i < all.size(); ++i)
        lists.push_back(ScrollerBarFixture::list(
            all[i].name,
            {ScrollerBarFixture::scroller(true, all[i].options, set),
             ScrollerBarFixture::scroller(false, all[i].options, set)},
            10 + 150 * double(i % 2), 10 + 115 * double(i / 2), 130, 100));
    ASSERT_NE(f.load(ScrollerBarFixture::withTimers(
                  ScrollerBarFixture::renderedWindow(lists, {{"width", "300"}, {"height", "230"}},
                                                     ScrollerBarFixture::barColours()))),
              nullptr)
        << f.lastError;
    f.scaleTo(scale);
    std::vector<ulm::CView*> bars;
    for (const Look& look : all)
    {
        const std::string path = std::string("ui.root.") + look.name;
        ulm::CView* list = f.view(path.c_str());
        for (const char* axis : {"x", "y"})
        {
            EXPECT_EQ(f.set(list, (std::string("ratio-") + axis).c_str(), std::to_string(look.ratio).c_str()), "");
            EXPECT_EQ(f.set(list, (std::string("offset-") + axis).c_str(), std::to_string(look.offset).c_str()), "");
        }
        ScrollerBarFixture::expectOk(list->updateScroller());
        f.layout();
        for (const char* scroller : {".scroller-v.bar", ".scroller-h.bar"})
        {
            auto* bar = f.view<CScrollerBar>((path + scroller).c_str());
            ASSERT_NE(bar, nullptr);
            EXPECT_NEAR(bar->getOffset(), look.offset, 1e-6);
            bars.push_back(bar);
        }
    }
    // Hover the thumb body of the second look and the start handles of the third.
    for (size_t i = 2; i < 6; ++i)
    {
        auto* bar = static_cast<CScrollerBar*>(bars[i]);
        const int32_t part = i < 4 ? CScrollerBar::kPartBody : CScrollerBar::kPartStartEdge;
        const ulm::CViewRect& zone = bar->zone(part);
        ulm::CAttributeMap args;
        args.getOrAdd("x").setDouble(zone.x + zone.w * 0.5);
        args.getOrAdd("y").setDouble(zone.y + zone.h * 0.5);
        ScrollerBarFixture::expectOk(bar->onMouseMove(args));
        EXPECT_EQ(bar->getHoveredPart(), part);
    }
    Canvas canvas(int32_t(300 * scale), int32_t(230 * scale));
    f.prepareAndPaint(bars, canvas);
    expectGolden(golden + "@" + std::to_string(int(scale)) + "x", canvas);
}

TEST_F(ScrollerBarPaint, SyntheticSet)
{
    for (double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        paintLooks(*this, "shared::is.scroller", scale, "scroller-bars");
    }
}

TEST_F(ScrollerBarPaint, ProductSet)
{
    for (double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        paintLooks(*this, "shared::is.product-scroller", scale, "scroller-bars-product");
    }
}

// The pieces drawn where the geometry put them: the body's tone between the caps, the caps' tones at the ends.
TEST_F(ScrollerBarPaint, PiecesLandOnTheirRegions)
{
    open();
    scrollList(0.25, 0.5); // thumb 30 .. 90 along the bar, caps of 6
    Canvas canvas(300, 200);
    prepareAndPaint({bar}, canvas);
    const double* t = bar->lastTotalRect();
    const int32_t x = int32_t(t[0]) + 11, y = int32_t(t[1]);
    EXPECT_EQ(canvas.at(x, y + 29), kWhite);
    EXPECT_EQ(canvas.at(x, y + 30), ink("ScrollerBar", 120));
    EXPECT_EQ(canvas.at(x, y + 36), ink("ScrollerBar", 200));
    EXPECT_EQ(canvas.at(x, y + 83), ink("ScrollerBar", 200));
    EXPECT_EQ(canvas.at(x, y + 84), ink("ScrollerBar", 160));
    EXPECT_EQ(canvas.at(x, y + 89), ink("ScrollerBar", 160));
    EXPECT_EQ(canvas.at(x, y + 90), kWhite);
}

} // namespace
} // namespace controltest

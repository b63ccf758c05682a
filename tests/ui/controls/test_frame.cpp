// The frame: piece layout (corner sizes, shrinking, the caption gap, the visible part of a fixed frame), image
// positions and the tiling phase, the flat fill, corners-only and textured frames, cover opacity, the caption's
// re-layout, and golden pictures of four kinds of frame at scales 1 and 2.
#include <gtest/gtest.h>

#include "UI/CViewColorSlot.h"
#include "controls_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace controltest;

namespace {

constexpr int32_t kBorderL = 6, kBorderR = 8, kBorderT = 6, kBorderB = 7;

struct Frame : ControlsFixture
{
    CFrame* loadFrame(Node::Attrs attrs, std::vector<Node> more = {}, Node::Attrs rootAttrs = {})
    {
        std::vector<Node> views{frame("f", std::move(attrs), "test:frame-rec")};
        for (Node& n : more)
            views.push_back(std::move(n));
        if (!loadViews(std::move(views), std::move(rootAttrs)))
            return nullptr;
        return view<CFrame>("ui.root.f");
    }

    // The frame's own pixel rectangle.
    static CIntRect total(const CView* v) { return regionRect(v, 1); }
};

TEST_F(Frame, PiecesFollowTheCornerSizes)
{
    CFrame* f = loadFrame({{"width", "40"}, {"height", "30"}});
    ASSERT_NE(f, nullptr) << lastError;
    EXPECT_TRUE(f->isLayoutDirty());
    prepare({f});
    EXPECT_FALSE(f->isLayoutDirty());
    ASSERT_TRUE(f->isLayoutValid());
    const CIntRect t = total(f);
    ASSERT_EQ(t.w, 40);
    ASSERT_EQ(t.h, 30);
    const int32_t xs[3] = {0, kBorderL, 40 - kBorderR}, ws[3] = {kBorderL, 40 - kBorderL - kBorderR, kBorderR};
    const int32_t ys[3] = {0, kBorderT, 30 - kBorderB}, hs[3] = {kBorderT, 30 - kBorderT - kBorderB, kBorderB};
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t r = 0; r < 3; ++r)
        {
            const CIntRect piece = regionRect(f, f->pieceRegion(c, r));
            EXPECT_EQ(piece.x, t.x + xs[c]) << c << r;
            EXPECT_EQ(piece.y, t.y + ys[r]) << c << r;
            EXPECT_EQ(piece.w, ws[c]) << c << r;
            EXPECT_EQ(piece.h, hs[r]) << c << r;
        }
    // No caption: the second top-edge piece is empty.
    EXPECT_EQ(regionRect(f, f->pieceRegion(3, 0)).w, 0);
    // Right column aligned right, bottom row aligned bottom: the bottom-right corner (8 x 7) fills its cell, the
    // top-right corner (7 x 6) sits at the cell's right edge.
    int32_t x = 0, y = 0;
    f->piecePosition(2, 0, x, y);
    EXPECT_EQ(x, t.x + 40 - 7);
    EXPECT_EQ(y, t.y);
    f->piecePosition(0, 2, x, y);
    EXPECT_EQ(x, t.x);
    EXPECT_EQ(y, t.y + 30 - 4);
    // Twelve regions besides the view's own two; the centre's colour is frame 5's, as the flat fill's.
    EXPECT_EQ(f->drawRegionCount(), 14);
    EXPECT_EQ(f->centreColor(), paletteColour("Panel"));
}

TEST_F(Frame, ShadowTagMakesAFrame)
{
    ASSERT_TRUE(loadViews({frame("shadow", {{"width", "40"}, {"height", "30"}}, "ui:shadow")})) << lastError;
    auto* f = view<CFrame>("ui.root.shadow");
    ASSERT_NE(f, nullptr);
    prepare({f});
    EXPECT_FALSE(f->isLayoutDirty());
    // The frame's own event is bound for this tag too.
    CError* e = f->runEvent(CString("caption-changed"));
    EXPECT_EQ(e, nullptr) << errorText(e);
    EXPECT_TRUE(f->isLayoutDirty());
}

TEST_F(Frame, CaptionLeavesAGapInTheTopEdge)
{
    // A top edge 100 wide (114 - L - R) and a caption 40 wide: two parts of 100 / 2 - 40 / 2 - 5 = 25, the
    // second 25 + 40 + 10 = 75 after the first.
    CFrame* f = loadFrame({{"width", "114"}, {"height", "30"}, {"path-caption", "^title"}},
                          {caption("title", {{"title", "Title"}, {"width", "40"}, {"height", "13"}})});
    ASSERT_NE(f, nullptr) << lastError;
    auto* title = view<CCaption>("ui.root.title");
    ASSERT_EQ(title->lastTotalRect()[2], 40.0);
    prepare({f});
    const CIntRect first = regionRect(f, f->pieceRegion(1, 0));
    const CIntRect second = regionRect(f, f->pieceRegion(3, 0));
    EXPECT_EQ(first.x, total(f).x + kBorderL);
    EXPECT_EQ(first.w, 25);
    EXPECT_EQ(second.x - first.x, 75);
    EXPECT_EQ(second.w, 25);
    EXPECT_EQ(second.y, first.y);
    EXPECT_EQ(second.h, kBorderT);

    // The caption's "title-changed" marks the layout dirty; the next preparation lays the edge out whole.
    auto* recording = dynamic_cast<RecordingFrame*>(f);
    const int before = recording->captionChanges;
    EXPECT_EQ(set(title, "title", ""), "");
    EXPECT_EQ(recording->captionChanges, before + 1);
    EXPECT_TRUE(f->isLayoutDirty());
    prepare({f});
    EXPECT_EQ(regionRect(f, f->pieceRegion(1, 0)).w, 100);
    EXPECT_EQ(regionRect(f, f->pieceRegion(3, 0)).w, 0);
    // The same title again sends nothing.
    EXPECT_EQ(set(title, "title", ""), "");
    EXPECT_EQ(recording->captionChanges, before + 1);

    // A caption wider than the edge leaves neither part: nothing is drawn outside the frame.
    EXPECT_EQ(set(title, "width", "120"), "");
    EXPECT_EQ(set(title, "title", "A title too wide"), "");
    layout();
    prepare({f});
    EXPECT_EQ(regionRect(f, f->pieceRegion(1, 0)).w, 0);
    EXPECT_EQ(regionRect(f, f->pieceRegion(3, 0)).w, 0);
}

TEST_F(Frame, NarrowFrameShrinksBothCorners)
{
    // L + R = 14 > W = 10: both lose 2; the middle column is empty. T + B = 13 > H = 9: both lose 2.
    CFrame* f = loadFrame({{"width", "10"}, {"height", "9"}});
    ASSERT_NE(f, nullptr) << lastError;
    prepare({f});
    ASSERT_TRUE(f->isLayoutValid());
    const CIntRect t = total(f);
    const CIntRect left = regionRect(f, f->pieceRegion(0, 0));
    const CIntRect right = regionRect(f, f->pieceRegion(2, 2));
    EXPECT_EQ(left.w, kBorderL - 2);
    EXPECT_EQ(left.h, kBorderT - 2);
    EXPECT_EQ(right.x, t.x + kBorderL - 2);
    EXPECT_EQ(right.w, kBorderR - 2);
    EXPECT_EQ(right.y, t.y + kBorderT - 2);
    EXPECT_EQ(right.h, kBorderB - 2);
    for (int32_t r = 0; r < 3; ++r)
        EXPECT_EQ(regionRect(f, f->pieceRegion(1, r)).w, 0) << r;
}

TEST_F(Frame, TilingPhaseFollowsTheScaledOffset)
{
    // Offset 3 at scale 1.5 moves the tiled columns by 4.5, rounded away from zero: 5 pixels.
    ASSERT_TRUE(loadViews({frame("plain", {{"width", "60"}, {"height", "30"}}),
                           frame("shifted", {{"width", "60"}, {"height", "30"}, {"textured-background-offset-x", "3"},
                                             {"is-textured-background", "true"}})}))
        << lastError;
    scaleTo(1.5);
    auto* plain = view<CFrame>("ui.root.plain");
    auto* shifted = view<CFrame>("ui.root.shifted");
    prepare({plain, shifted});
    const int32_t dy = total(shifted).y - total(plain).y;
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t r = 0; r < 3; ++r)
        {
            if (c == 1 && r == 1)
                continue; // the plain frame has no centre piece
            int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            plain->piecePosition(c, r, x0, y0);
            shifted->piecePosition(c, r, x1, y1);
            EXPECT_EQ(x1 - x0, c == 1 ? 5 : 0) << c << r;
            EXPECT_EQ(y1 - y0, dy) << c << r;
        }
}

TEST_F(Frame, FlatFrameFillsItsClipInFrameFivesColour)
{
    CFrame* f = loadFrame({{"width", "40"}, {"height", "20"}, {"has-borders", "false"}},
                          {frame("bare", {{"width", "40"}, {"height", "20"}, {"has-borders", "false"}, {"image-set", ""}})});
    ASSERT_NE(f, nullptr) << lastError;
    auto* bare = view<CFrame>("ui.root.bare");
    EXPECT_TRUE(f->isFlat());
    EXPECT_EQ(f->drawRegionCount(), 2);
    Canvas canvas(300, 60);
    prepareAndPaint({f, bare}, canvas);
    EXPECT_TRUE(f->isPrepared);
    // Without an image set there is no colour and nothing to paint.
    EXPECT_FALSE(bare->isPrepared);
    EXPECT_EQ(f->getCoverOpacity(), 1.0);
    const CIntRect t = total(f);
    const uint32_t fill = ink("Panel", kPieceFrames[5].tone);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 300; ++x)
        {
            const bool inside = x >= t.x && x < t.x + t.w && y >= t.y && y < t.y + t.h;
            ASSERT_EQ(canvas.at(x, y), inside ? fill : kWhite) << x << "," << y;
        }
}

// Which pieces a frame draws, seen in the pixel at the middle of each cell of a 40 x 30 frame: a piece's tone, the
// centre fill, or the white canvas.
TEST_F(Frame, DrawnPiecesByKind)
{
    struct Case
    {
        const char* name;
        Node::Attrs attrs;
        // Per cell [column][row]: the frame whose tone shows, -1 the centre fill, -2 nothing.
        int32_t shown[3][3];
    };
    const Case cases[] = {
        {"bordered", {}, {{6, 1, 4}, {3, -1, 0}, {7, 2, 5}}},
        {"without centre", {{"has-center", "false"}}, {{6, 1, 4}, {3, -2, 0}, {7, 2, 5}}},
        {"corners only", {{"has-corners-only", "true"}}, {{6, -2, 4}, {-2, -1, -2}, {7, -2, 5}}},
        {"corners only, no borders", {{"has-corners-only", "true"}, {"has-borders", "false"}},
         {{6, -2, 4}, {-2, -1, -2}, {7, -2, 5}}},
        {"textured", {{"is-textured-background", "true"}}, {{6, 1, 4}, {3, 8, 0}, {7, 2, 5}}},
    };
    for (const Case& c : cases)
    {
        Node::Attrs attrs = c.attrs;
        attrs.emplace_back("width", "40");
        attrs.emplace_back("height", "30");
        CFrame* f = loadFrame(attrs);
        ASSERT_NE(f, nullptr) << lastError;
        Canvas canvas(60, 40);
        prepareAndPaint({f}, canvas);
        const CIntRect t = total(f);
        const int32_t xs[3] = {t.x + 2, t.x + 20, t.x + 37}, ys[3] = {t.y + 2, t.y + 15, t.y + 27};
        for (int32_t col = 0; col < 3; ++col)
            for (int32_t row = 0; row < 3; ++row)
            {
                const int32_t shown = c.shown[col][row];
                const uint32_t expected = shown == -2   ? kWhite
                                          : shown == -1 ? ink("Panel", kPieceFrames[5].tone)
                                                        : ink("Panel", kPieceFrames[shown].tone);
                EXPECT_EQ(canvas.at(xs[col], ys[row]), expected) << c.name << " cell " << col << row;
            }
        // Nothing outside the frame.
        for (int32_t x = 0; x < 60; ++x)
            EXPECT_EQ(canvas.at(x, t.y + t.h), kWhite) << c.name;
    }
}

TEST_F(Frame, TexturedCentreTilesFrameEight)
{
    CFrame* f = loadFrame({{"width", "40"}, {"height", "30"}, {"is-textured-background", "true"}, {"has-center", "true"}});
    ASSERT_NE(f, nullptr) << lastError;
    Canvas canvas(60, 40);
    prepareAndPaint({f}, canvas);
    EXPECT_EQ(f->centreColor(), nullptr);
    EXPECT_EQ(f->getCoverOpacity(), 0.0);
    const CIntRect centre = regionRect(f, f->pieceRegion(1, 1));
    ASSERT_GT(centre.w, 2 * kPieceFrames[8].width);
    const uint32_t texture = ink("Panel", kPieceFrames[8].tone);
    for (int32_t y = centre.y; y < centre.y + centre.h; ++y)
        for (int32_t x = centre.x; x < centre.x + centre.w; ++x)
            ASSERT_EQ(canvas.at(x, y), texture) << x << "," << y;
}

TEST_F(Frame, FixedFrameFramesTheVisiblePart)
{
    // A frame 80 high in a parent 50 high: only its upper part is visible.
    ASSERT_TRUE(loadViews({Node{"ui:view", "holder", {{"placement", "top"}, {"width", "100"}, {"height", "50"}},
                                {frame("fixed", {{"width", "60"}, {"height", "80"}, {"is-fixed-frame", "true"}}),
                                 frame("loose", {{"width", "60"}, {"height", "80"}, {"placement", "left"}})}}}))
        << lastError;
    auto* fixed = view<CFrame>("ui.root.holder.fixed");
    auto* loose = view<CFrame>("ui.root.holder.loose");
    ASSERT_LT(fixed->lastClipRect()[3], fixed->lastTotalRect()[3]);
    prepare({fixed, loose});
    const CIntRect visible = regionRect(fixed, 0);
    const CIntRect bottom = regionRect(fixed, fixed->pieceRegion(1, 2));
    EXPECT_EQ(bottom.y + bottom.h, visible.y + visible.h);
    EXPECT_EQ(bottom.h, kBorderB);
    // Without the flag the bottom edge lies outside the visible part.
    EXPECT_EQ(loose->drawRegion(loose->pieceRegion(1, 2))->clippedRect.h, 0);
}

TEST_F(Frame, TinyFrameDrawsNothing)
{
    CFrame* f = loadFrame({{"width", "40"}, {"height", "30"}});
    ASSERT_NE(f, nullptr) << lastError;
    const double* t = f->lastTotalRect();
    const double tiny[4] = {t[0], t[1], 0.05, t[3]};
    CError* e = f->handleViewAreaUpdate(tiny, tiny);
    ASSERT_EQ(e, nullptr) << errorText(e);
    Canvas canvas(60, 40);
    prepareAndPaint({f}, canvas);
    EXPECT_TRUE(f->isPrepared);
    EXPECT_FALSE(f->isLayoutValid());
    EXPECT_EQ(f->getCoverOpacity(), 0.0);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 60; ++x)
            ASSERT_EQ(canvas.at(x, y), kWhite) << x << "," << y;
}

TEST_F(Frame, CoverOpacityOnlyAboveNinetyNinePercent)
{
    const std::pair<const char*, double> cases[] = {{"Panel", 1.0}, {"Nearly", 1.0}, {"Almost", 0.0}, {"Glass", 0.0}};
    for (const auto& [colour, cover] : cases)
        for (const char* borders : {"true", "false"})
        {
            CFrame* f = loadFrame({{"width", "40"}, {"height", "30"}, {"color", colour}, {"has-borders", borders}});
            ASSERT_NE(f, nullptr) << lastError;
            EXPECT_EQ(f->getCoverOpacity(), 0.0);
            prepare({f});
            EXPECT_EQ(f->getCoverOpacity(), cover) << colour << " borders " << borders;
        }
}

TEST_F(Frame, SecondLayerColourNamesSlotOne)
{
    CFrame* f = loadFrame({{"width", "40"}, {"height", "30"}, {"second-layer-color", "Second"}});
    ASSERT_NE(f, nullptr) << lastError;
    const CViewColors* set = f->getColors();
    ASSERT_GE(set->imageSlotNames().count(), 2);
    EXPECT_EQ(set->imageSlotNames()[0], CString());
    EXPECT_EQ(set->imageSlotNames()[1], CString("/Second"));
    EXPECT_EQ(set->stateSlotNames()[1], CString("/Second"));
}

TEST_F(Frame, StateRangeSwitchesEveryPiece)
{
    Node node = frame("f", {{"width", "40"}, {"height", "30"}});
    node.kids.push_back(Node{"ui:view-state", "s-active",
                             {{"state-name", "active"}, {"state-attrs", "image-set-range"}, {"image-set-range", "Active"}}});
    ASSERT_TRUE(loadViews({node})) << lastError;
    auto* f = view<CFrame>("ui.root.f");
    CError* e = f->setStates(CString("active"), true);
    ASSERT_EQ(e, nullptr) << errorText(e);
    Canvas canvas(60, 40);
    prepareAndPaint({f}, canvas);
    const CIntRect t = total(f);
    EXPECT_EQ(canvas.at(t.x + 1, t.y + 1), ink("Panel", kPieceFrames[6].tone + 10));
    // The centre fill takes the state's frame 5 tone too.
    EXPECT_EQ(canvas.at(t.x + 20, t.y + 15), ink("Panel", kPieceFrames[5].tone + 10));
}

// A bordered, a flat, a corners-only and a captioned frame, side by side.
TEST_F(Frame, GoldenPictures)
{
    for (double scale : {1.0, 2.0})
    {
        const Node::Attrs row{{"width", "60"}, {"height", "40"}, {"placement", "left"}, {"alignment-v", "top"},
                              {"outer-border", "5"}};
        const auto with = [&row](Node::Attrs attrs) {
            attrs.insert(attrs.end(), row.begin(), row.end());
            return attrs;
        };
        // The caption (31 x 13) centred on the top edge (80 - L - R = 66 wide) by its outer border.
        Node captioned = frame("captioned", {{"path-caption", ".title"}, {"width", "80"}, {"height", "40"},
                                             {"placement", "left"}, {"alignment-v", "top"}, {"outer-border", "5"}});
        captioned.kids.push_back(
            caption("title", {{"title", "Title"}, {"placement", "overlay"}, {"outer-border", "L23.5"}}));
        ASSERT_TRUE(loadViews({frame("bordered", with({})), frame("flat", with({{"has-borders", "false"}})),
                               frame("corners", with({{"has-corners-only", "true"}, {"has-center", "false"},
                                                      {"has-borders", "false"}})),
                               captioned},
                              {{"width", "300"}, {"height", "50"}}))
            << lastError;
        scaleTo(scale);
        std::vector<CView*> views;
        for (const char* name : {"bordered", "flat", "corners", "captioned", "captioned.title"})
            views.push_back(view(("ui.root." + std::string(name)).c_str()));
        Canvas canvas(int32_t(300 * scale), int32_t(50 * scale));
        prepareAndPaint(views, canvas);
        expectGolden("frames@" + std::to_string(int(scale)) + "x", canvas);
    }
}

} // namespace

// The decorative overlays: the colour fill's record, the gradient's rows in both modes (opacity, factors,
// saturation, alpha), the spotlight's table, geometry and blend, and a golden picture of all three on a panel.
#include <gtest/gtest.h>

#include <cmath>

#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CSpotlightBase.h"
#include "controls_fixture.h"

using namespace ulm;
using namespace uitest;
using namespace controltest;

namespace {

void fillCanvas(Canvas& canvas, uint32_t pixel)
{
    for (int32_t y = 0; y < canvas.context.height; ++y)
        for (int32_t x = 0; x < canvas.context.width; ++x)
            canvas.target.row(y)[x] = pixel;
}

uint32_t channel(uint32_t pixel, int32_t c) { return pixel >> (8 * c) & 0xFF; }

struct Overlays : ControlsFixture
{
    template <class T>
    T* loadOne(const char* tag, Node::Attrs attrs, Node::Attrs rootAttrs = {})
    {
        attrs.emplace_back("placement", "top");
        attrs.emplace_back("alignment-h", "left");
        if (!loadViews({Node{tag, "v", std::move(attrs)}}, std::move(rootAttrs)))
            return nullptr;
        return view<T>("ui.root.v");
    }

    static Node::Attrs gradient(const char* opacity, const char* centre, bool rgb = false)
    {
        return {{"color-top", "0xff0000"}, {"color-center", "0x00ff00"}, {"color-bottom", "0x0000ff"},
                {"is-rgb-mode", rgb ? "true" : "false"}, {"mult-top", "1.0"}, {"mult-center", centre},
                {"mult-bottom", "1.0"}, {"draw-opacity", opacity}, {"width", "40"}, {"height", "20"}};
    }

    static Node::Attrs spotlight(Node::Attrs extra)
    {
        Node::Attrs attrs{{"color", "Second"}, {"brightness", "1.0"}, {"radius", "40"}, {"center-x", "50%"},
                          {"center-y", "50%"}, {"offset-x", "0"}, {"offset-y", "0"},
                          {"use-window-size-center", "false"}, {"width", "100"}, {"height", "100"}};
        for (auto& [key, value] : extra)
        {
            bool replaced = false;
            for (auto& attr : attrs)
                if (attr.first == key)
                {
                    attr.second = value;
                    replaced = true;
                }
            if (!replaced)
                attrs.emplace_back(key, value);
        }
        return attrs;
    }
};

// ---- Colour fill

TEST_F(Overlays, UnsetFillPaintsWhiteAtTheDrawOpacity)
{
    auto* f = loadOne<CColorFill>("ui:color-fill", {{"draw-opacity", "0.5"}, {"width", "10"}, {"height", "6"}});
    ASSERT_NE(f, nullptr) << lastError;
    EXPECT_EQ(f->color.opacity(), 1.0);
    EXPECT_EQ(f->color.ramp(), nullptr);
    Canvas canvas(20, 10);
    fillCanvas(canvas, 0xFF000000u);
    prepareAndPaint({f}, canvas);
    EXPECT_EQ(canvas.at(0, 0), 0xFF808080u);
    EXPECT_EQ(canvas.at(9, 5), 0xFF808080u);
    EXPECT_EQ(canvas.at(10, 5), 0xFF000000u);
    EXPECT_EQ(canvas.at(9, 6), 0xFF000000u);

    // The owner's colour, at its opacity times the draw opacity.
    f->color.setLinear(200, 100, 0);
    f->color.setOpacity(0.5);
    fillCanvas(canvas, 0xFF000000u);
    prepareAndPaint({f}, canvas);
    const uint32_t full = CRaster::resolveColor(f->color, 255);
    EXPECT_EQ(canvas.at(3, 3), CRaster::blendHalfUp(0xFF000000u, full, 8192));
}

// ---- Gradient

TEST_F(Overlays, GradientAtDrawOpacityZeroLeavesTheBitmap)
{
    for (bool rgb : {false, true})
    {
        auto* g = loadOne<CGradientBase>("ui:gradient-base", gradient("0", "1.2", rgb));
        ASSERT_NE(g, nullptr) << lastError;
        Canvas canvas(40, 20);
        fillCanvas(canvas, 0x40649664u);
        prepareAndPaint({g}, canvas);
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 40; ++x)
                ASSERT_EQ(canvas.at(x, y), 0x40649664u) << rgb << " " << x << "," << y;
    }
}

TEST_F(Overlays, MultiplierRowsScaleChannelsAndKeepAlpha)
{
    auto* g = loadOne<CGradientBase>("ui:gradient-base", gradient("0.5", "1.2"));
    ASSERT_NE(g, nullptr) << lastError;
    // 1.1 x 65536, truncated, in the middle row; 1 at the top.
    EXPECT_EQ(g->rowFactor(0.5, 0.5), 72089u);
    EXPECT_EQ(g->rowFactor(0.0, 0.5), 65536u);
    Canvas canvas(40, 20);
    // Alpha 0x40, blue 250, green 100, red 0.
    fillCanvas(canvas, 0x40FA6400u);
    prepareAndPaint({g}, canvas);
    // Row 10 of a 20-pixel view is t = 0.5. The vector and the scalar tails agree.
    for (int32_t x : {0, 3, 38, 39})
    {
        const uint32_t p = canvas.at(x, 10);
        EXPECT_EQ(channel(p, 0), 0u) << x;
        EXPECT_EQ(channel(p, 1), 109u) << x;
        EXPECT_EQ(channel(p, 2), 255u) << x;
        EXPECT_EQ(channel(p, 3), 0x40u) << x;
    }
    EXPECT_EQ(canvas.at(5, 0), 0x40FA6400u);
    // Every k of the product's range against the exact rule, all 256 values, tail included.
    uint32_t row[257];
    for (uint32_t k : {0u, 65535u, 65536u, 72089u, 78643u, 131072u, 16777216u})
    {
        for (uint32_t i = 0; i < 257; ++i)
            row[i] = (i & 0xFF) | ((255 - (i & 0xFF)) << 8) | ((i * 7 & 0xFF) << 16) | 0x3C000000u;
        CGradientBase::multiplyRow(row, 257, k);
        for (uint32_t i = 0; i < 257; ++i)
        {
            const uint32_t in[3] = {i & 0xFF, 255 - (i & 0xFF), i * 7 & 0xFF};
            for (int32_t c = 0; c < 3; ++c)
                ASSERT_EQ(channel(row[i], c), std::min<uint32_t>(uint32_t((uint64_t(in[c]) * k) >> 16), 255u))
                    << k << " " << i << " " << c;
            ASSERT_EQ(channel(row[i], 3), 0x3Cu);
        }
    }
}

TEST_F(Overlays, NegativeMultipliersDarkenToBlackAtMost)
{
    auto* g = loadOne<CGradientBase>("ui:gradient-base", gradient("1", "-3"));
    ASSERT_NE(g, nullptr) << lastError;
    EXPECT_EQ(g->rowFactor(0.5, 1.0), 0u);
    Canvas canvas(40, 20);
    fillCanvas(canvas, 0x80C8C8C8u);
    prepareAndPaint({g}, canvas);
    EXPECT_EQ(canvas.at(7, 10), 0x80000000u);
}

TEST_F(Overlays, RgbRowsOverwriteWithTheInterpolatedColour)
{
    auto* g = loadOne<CGradientBase>("ui:gradient-base", gradient("0.3", "1", true));
    ASSERT_NE(g, nullptr) << lastError;
    Canvas canvas(40, 20);
    fillCanvas(canvas, 0x10203040u);
    prepareAndPaint({g}, canvas);
    // t = 0.5 takes the centre colour exactly; t = 0.25 is halfway from top to centre, halves rounded up;
    // the draw opacity plays no part beyond zero.
    EXPECT_EQ(canvas.at(0, 10), CRaster::rgbPixel(0, 255, 0));
    EXPECT_EQ(canvas.at(39, 5), CRaster::rgbPixel(128, 128, 0));
    EXPECT_EQ(canvas.at(0, 0), CRaster::rgbPixel(255, 0, 0));
    EXPECT_EQ(canvas.at(0, 15), CRaster::rgbPixel(0, 128, 128));
}

// ---- Spotlight

TEST_F(Overlays, SpotlightTableApproximatesTheExponential)
{
    const double v = 32768.0;
    double table[CSpotlightBase::kTableSize];
    CSpotlightBase::buildTable(v, table);
    EXPECT_EQ(table[0], v);
    EXPECT_EQ(table[100], v * 0.0017196962734455372);
    // The end value is the expression at x = 7.
    const double x = 7.0;
    EXPECT_NEAR(table[100], v * (11.768513091756 - x) / (0.7445819484211781 * 100 + 11.768513091756 +
                                                         (x * x + 5.82967906616499) * x * x),
                1e-9);
    // Interpolated at x = 1 and x = 2 (p = x / 0.07), as paint reads it.
    const auto at = [&](double xv) {
        const double p = xv / 0.07;
        const int32_t i = int32_t(p);
        return table[i] + (table[i + 1] - table[i]) * (p - i);
    };
    EXPECT_NEAR(at(1.0) / v, 0.368, 0.002);
    EXPECT_NEAR(at(2.0) / v, 0.135, 0.002);
    for (int32_t i = 1; i < CSpotlightBase::kTableSize; ++i)
        EXPECT_LT(table[i], table[i - 1]) << i;
}

TEST_F(Overlays, SpotlightCentreTakesTheFullWeight)
{
    auto* s = loadOne<CSpotlightBase>("ui:spotlight-base", spotlight({}));
    ASSERT_NE(s, nullptr) << lastError;
    Canvas canvas(100, 100);
    fillCanvas(canvas, 0x7F000000u);
    prepareAndPaint({s}, canvas);
    EXPECT_EQ(s->strength(), 32768.0);
    EXPECT_EQ(s->table()[0], 32768.0);
    EXPECT_EQ(s->radius(), 40.0);
    // The centre (50, 50) is the light's colour; alpha is kept.
    const uint32_t light = ink("Second", 255);
    EXPECT_EQ(canvas.at(50, 50), (light & 0x00FFFFFFu) | 0x7F000000u);
    // Symmetric, falling with distance, and about e^-1 of the light at (1.5 d / r)^2 = 1.
    EXPECT_EQ(canvas.at(40, 50), canvas.at(60, 50));
    EXPECT_EQ(canvas.at(50, 40), canvas.at(50, 60));
    EXPECT_GT(channel(canvas.at(50, 50), 0), channel(canvas.at(60, 50), 0));
    const double d = 40.0 / 1.5;
    const double red = channel(canvas.at(50 + int32_t(std::lround(d)), 50), 0);
    EXPECT_NEAR(red / channel(light, 0), std::exp(-std::pow(1.5 * std::lround(d) / 40.0, 2)), 0.02);
    // A corner beyond 1.76 radii gets the floor: 0.0017 of the light, nothing of a red of 0xc0 or so.
    EXPECT_EQ(channel(canvas.at(0, 0), 0), 0u);
}

// Every pixel against the rule written out: p = (dx^2 + dy^2) q, the table interpolated below index 100, the
// 15-bit blend of R, G, B; in a sector whose origin is not the window's, at full strength (the light itself at the
// centre) and at the product's draw opacity, with a radius that covers the sector and one whose floor covers most.
TEST_F(Overlays, SpotlightBlendsEveryPixelByTheTable)
{
    for (auto [opacity, radius] : {std::pair{"1", "23.5"}, std::pair{"0.45", "23.5"}, std::pair{"0.45", "7.3"}})
    {
        auto* s = loadOne<CSpotlightBase>("ui:spotlight-base",
                                          spotlight({{"draw-opacity", opacity}, {"center-x", "33.3%"},
                                                     {"center-y", "41%"}, {"radius", radius}, {"width", "90"},
                                                     {"height", "70"}, {"outer-border", "L3 T2"}}));
        ASSERT_NE(s, nullptr) << lastError;
        Canvas canvas(61, 47, 5, 9);
        const auto background = [](int32_t x, int32_t y) {
            return uint32_t(x * 37 & 0xFF) | uint32_t(y * 53 & 0xFF) << 8 | uint32_t((x + y) * 11 & 0xFF) << 16 |
                   uint32_t(x * y & 0xFF) << 24;
        };
        for (int32_t y = 0; y < 47; ++y)
            for (int32_t x = 0; x < 61; ++x)
                canvas.target.row(y)[x] = background(x, y);
        prepareAndPaint({s}, canvas);

        const double* t = s->table();
        const double* total = s->lastTotalRect();
        const double q = (1.5 / s->radius()) * (1.5 / s->radius()) * 14.285714285714285;
        const uint32_t light = ink("Second", 255);
        for (int32_t y = 0; y < 47; ++y)
            for (int32_t x = 0; x < 61; ++x)
            {
                const double dx = double(x + 5) - (total[0] + s->centreX());
                const double dy = double(y + 9) - (total[1] + s->centreY());
                const double p = (dx * dx + dy * dy) * q;
                const int32_t idx = p < 100.0 ? int32_t(p) : 100;
                const double weight = idx <= 99 ? t[idx] + (t[idx + 1] - t[idx]) * (p - idx) : t[100];
                const int32_t a = int32_t(weight);
                const uint32_t before = background(x, y);
                uint32_t expected = before & 0xFF000000u;
                for (int32_t c = 0; c < 3; ++c)
                {
                    const int32_t v = int32_t(channel(before, c)), l = int32_t(channel(light, c));
                    expected |= (uint32_t(v + (((l - v) * a) >> 15)) & 0xFF) << (8 * c);
                }
                ASSERT_EQ(canvas.at(x, y), expected) << opacity << " at " << x << "," << y;
            }
        if (std::string(opacity) == "1")
        {
            EXPECT_EQ(s->table()[0], 32768.0);
        }
        else
        {
            // The floor changes pixels too: 25 / 32768 of the way to the light.
            EXPECT_EQ(int32_t(s->table()[100]), 25);
        }
    }
}

TEST_F(Overlays, SpotlightDrawOpacityScalesTheLight)
{
    auto* s = loadOne<CSpotlightBase>("ui:spotlight-base", spotlight({{"draw-opacity", "0.45"}}));
    ASSERT_NE(s, nullptr) << lastError;
    Canvas canvas(100, 100);
    fillCanvas(canvas, 0xFF000000u);
    prepareAndPaint({s}, canvas);
    EXPECT_DOUBLE_EQ(s->strength(), 32768.0 * 0.45);
    const int32_t a = int32_t(32768.0 * 0.45);
    const uint32_t light = ink("Second", 255);
    EXPECT_EQ(channel(canvas.at(50, 50), 0), uint32_t((int32_t(channel(light, 0)) * a) >> 15));

    // A change of the draw opacity rebuilds the table.
    EXPECT_EQ(set(s, "draw-opacity", "0.9"), "");
    prepare({s});
    EXPECT_DOUBLE_EQ(s->strength(), 32768.0 * 0.9);
    EXPECT_DOUBLE_EQ(s->table()[0], 32768.0 * 0.9);
}

TEST_F(Overlays, SpotlightGeometryTakesScaleAndReferences)
{
    // "320" at visual scale 2 is 640 window pixels.
    auto* s = loadOne<CSpotlightBase>("ui:spotlight-base", spotlight({{"radius", "320"}}));
    ASSERT_NE(s, nullptr) << lastError;
    scaleTo(2.0);
    prepare({s});
    EXPECT_EQ(s->radius(), 640.0);

    // "30%" with the window-size centre is of the root view's width (300), not the spotlight's (100); the
    // offsets are of the view's own position (left 40, top 20).
    struct Case
    {
        const char* windowSize;
        double x, y;
    };
    for (const Case& k : {Case{"true", 90.0 - 30.0, 40.0 - 15.0}, Case{"false", 30.0 - 30.0, 20.0 - 15.0}})
    {
        s = loadOne<CSpotlightBase>("ui:spotlight-base",
                                    spotlight({{"center-x", "30%"}, {"center-y", "20%"}, {"offset-x", "-75%"},
                                               {"offset-y", "-75%"}, {"use-window-size-center", k.windowSize},
                                               {"outer-border", "L40 T20"}}));
        ASSERT_NE(s, nullptr) << lastError;
        prepare({s});
        EXPECT_DOUBLE_EQ(s->centreX(), k.x) << k.windowSize;
        EXPECT_DOUBLE_EQ(s->centreY(), k.y) << k.windowSize;
        // The geometry follows a new layout.
        scaleTo(2.0);
        prepare({s});
        EXPECT_DOUBLE_EQ(s->centreX(), 2.0 * k.x) << k.windowSize;
    }
    // Numbers use "." or "," and may have an exponent; anything else is 0.
    EXPECT_DOUBLE_EQ(s->geometryValue(CString("1,5e1"), 0.0), 30.0);
    EXPECT_DOUBLE_EQ(s->geometryValue(CString("12.5%"), 80.0), 10.0);
    EXPECT_DOUBLE_EQ(s->geometryValue(CString("wide"), 80.0), 0.0);
    EXPECT_DOUBLE_EQ(s->geometryValue(CString("x%"), 80.0), 0.0);
}

TEST_F(Overlays, SpotlightWithoutARadiusDrawsNothing)
{
    for (const char* radius : {"0", "none", "0%"})
    {
        auto* s = loadOne<CSpotlightBase>("ui:spotlight-base", spotlight({{"radius", radius}}));
        ASSERT_NE(s, nullptr) << lastError;
        Canvas canvas(100, 100);
        fillCanvas(canvas, 0xFF102030u);
        prepareAndPaint({s}, canvas);
        EXPECT_EQ(canvas.at(50, 50), 0xFF102030u) << radius;
        EXPECT_EQ(canvas.at(0, 99), 0xFF102030u) << radius;
    }
}

TEST_F(Overlays, SpotlightWithARadiusTooSmallToScaleDrawsNothing)
{
    // The falloff's scale overflows; a centre on a whole pixel at the right edge takes the one-pixel path.
    for (const char* radius : {"1e-200", "-1e-200", "1e-160"})
        for (const char* centre : {"50%", "99"})
        {
            auto* s = loadOne<CSpotlightBase>("ui:spotlight-base", spotlight({{"radius", radius}, {"center-x", centre}}));
            ASSERT_NE(s, nullptr) << lastError;
            Canvas canvas(100, 100);
            fillCanvas(canvas, 0xFF102030u);
            prepareAndPaint({s}, canvas);
            EXPECT_EQ(canvas.at(99, 50), 0xFF102030u) << radius << " " << centre;
            EXPECT_EQ(canvas.at(50, 50), 0xFF102030u) << radius << " " << centre;
        }
}

TEST_F(Overlays, SpotlightColourMissingFromThePaletteIsLoggedOnce)
{
    auto* s = loadOne<CSpotlightBase>("ui:spotlight-base", spotlight({{"color", "Nowhere"}}));
    ASSERT_NE(s, nullptr) << lastError;
    // Logged by the lookup at init; the lookups of later frames keep the fallback without a line each.
    EXPECT_GE(loggedCount("Color not found: 'Nowhere'"), 1);
    const int before = loggedCount("Color not found: 'Nowhere'");
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(s->preparePaint());
    EXPECT_EQ(loggedCount("Color not found: 'Nowhere'"), before);
    // The palette's fallback lights the view.
    EXPECT_EQ(s->strength(), 32768.0 * paletteColour("Nowhere")->opacity());
}

// A panel as the product draws it: a flat fill, the gradient overlay (1.0, 1.2, 1.0) and the global light.
TEST_F(Overlays, PanelWithOverlaysGolden)
{
    const Node::Attrs overlay{{"placement", "overlay"}, {"width", "100%"}, {"height", "100%"}};
    Node::Attrs g{{"color-top", "0"}, {"color-center", "0"}, {"color-bottom", "0"}, {"is-rgb-mode", "false"},
                  {"mult-top", "1.0"}, {"mult-center", "1.2"}, {"mult-bottom", "1.0"}};
    Node::Attrs s{{"color", "Nearly"}, {"brightness", "1.0"}, {"radius", "80"}, {"center-x", "30%"},
                  {"center-y", "20%"}, {"use-window-size-center", "true"}, {"offset-x", "-75%"},
                  {"offset-y", "-75%"}, {"draw-opacity", "0.45"}};
    g.insert(g.end(), overlay.begin(), overlay.end());
    s.insert(s.end(), overlay.begin(), overlay.end());
    ASSERT_TRUE(loadViews({Node{"ui:color-fill", "fill", {{"placement", "overlay"}, {"width", "100%"}, {"height", "100%"}}},
                           Node{"ui:gradient-base", "gradient", g}, Node{"ui:spotlight-base", "light", s}},
                          {{"width", "160"}, {"height", "100"}}))
        << lastError;
    auto* fill = view<CColorFill>("ui.root.fill");
    fill->color.setLinear(90, 100, 112);
    const std::vector<CView*> views{fill, view("ui.root.gradient"), view("ui.root.light")};
    Canvas canvas(160, 100);
    prepareAndPaint(views, canvas);
    expectGolden("overlays@1x", canvas);
    scaleTo(2.0);
    Canvas large(320, 200);
    prepareAndPaint(views, large);
    expectGolden("overlays@2x", large);
}

} // namespace

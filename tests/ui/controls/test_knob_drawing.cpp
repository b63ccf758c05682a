// The knob's drawing: hue, saturation and value of a colour, the generated pointer ramp, the image kind and the
// frames each kind stacks for a value, the zero mark, the hover glow, the pointer colour rebuilt only when its
// palette colour changes, and golden pictures of synthetic pointer and layered knobs and of the product's sets.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/CResourceDirectory.h"
#include "Other/CImageLayer.h"
#include "UI/CViewColorSlot.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CKnob.h"
#include "controls_fixture.h"
#include "knob_sets.h"
#include "window_paint_support.h"

extern const ulm::CResourceDirEntry ulm_productResources[];

namespace controltest {
namespace {

using ulm::CKnob;
using namespace knobsets;

// The bytes of one of the product's embedded resources.
std::string productResource(const char* name)
{
    ulm::CEmbeddedResourceMap map;
    map.addDirectory(ulm_productResources);
    ulm::SResourceData data;
    if (!map.find(CString(name), data))
    {
        ADD_FAILURE() << "no resource " << name;
        return {};
    }
    return std::string(reinterpret_cast<const char*>(data.data), data.size);
}

class KnobDrawing : public ControlsFixture
{
public:
    KnobDrawing()
    {
        addKnobSets(resources);
        resources.blobs["KnobSets/knob2.is"] = productResource("../../../Gfx/Imagesets/knob3.is");
        resources.blobs["KnobSets/knob4.is"] = productResource("../../../Gfx/Imagesets/knob4.is");
        resources.blobs["ControlsShared.xml"] = xmltest::compile(Node{"", "", {}, {
            Node{"core:object", "is", {}, {
                Node{"imageset", "knobp", {{"file", "KnobSets/knobp.is"}}},
                Node{"imageset", "knobl", {{"file", "KnobSets/knobl.is"}}},
                Node{"imageset", "knob2", {{"file", "KnobSets/knob2.is"}}},
                Node{"imageset", "knob4", {{"file", "KnobSets/knob4.is"}}},
            }},
        }});
        ulm::CApplication::destroySharedObject();
        ulm::CError* e = ulm::CApplication::initSharedObject(CString("ControlsShared.xml"));
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        ulm::CError::release(e);
    }

    // A knob at (x, y) on a UI parameter whose display range is min ... max, showing value (normalised).
    static Node knob(const char* name, const char* set, int32_t x, int32_t y, double value, Node::Attrs extra = {},
                     const char* min = "0", const char* max = "1", int32_t size = kSize)
    {
        const double shown = std::stod(min) + value * (std::stod(max) - std::stod(min));
        const Node::Attrs defaults = {{"image-set", std::string("shared::is.") + set},
                             {"placement", "overlay"},
                             {"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)},
                             {"width", std::to_string(size)},
                             {"height", std::to_string(size)},
                             {"center-x", "0.5"},
                             {"center-y", "0.5"},
                             {"inner-radius", "0.3"},
                             {"outer-radius", "0.45"},
                             {"zone-start", "0.89"},
                             {"zone-end", "0.60"},
                             {"element", "0"},
                             {"color-swatch", "ui.swatch"},
                             {"color-index", "1"},
                             {"is-knob-labels", "false"}};
        return withDefaults(
            Node{"ui:knob", name, std::move(extra),
                 {Node{"ui:ui-param", "ui-param",
                       {{"is-simple-attr", "true"}, {"simple-min-value", min}, {"simple-max-value", max},
                        {"shared-attribute-value", std::to_string(shown)}}},
                  Node{"ui:ui-param-controller", "ui-param-controller",
                       {{"ui-param", "^ui-param"}, {"is-vertical", "true"}, {"timer-tag", "ui:update-timer"}}}}},
            defaults);
    }

    // The colours the knob's slots name.
    static std::vector<Node> knobColours()
    {
        std::vector<Node> colours = controlColours();
        colours.push_back(toneColour("PanelIndicator", "f0f0f0"));
        colours.push_back(toneColour("RulerLabelText", "303030"));
        colours.push_back(toneColour("KnobHoverGlow", "ffd040", "0.8"));
        colours.push_back(toneColour("KnobPointer", "d04010"));
        return colours;
    }
    // The swatch naming "KnobPointer" at index 1, put before the views, which read it at their init.
    static void addSwatch(Node& tree)
    {
        tree.kids.at(0).kids.insert(tree.kids.at(0).kids.begin(),
            Node{"ui:color-swatch", "swatch", {},
                 {Node{"core:object", "c1", {{"is-color", "true"}, {"index", "1"}, {"color", "KnobPointer"}}}}});
    }

    bool open(std::vector<Node> views, double scale = 1.0, Node::Attrs rootAttrs = {})
    {
        Node tree = renderedWindow(std::move(views), std::move(rootAttrs), knobColours());
        addSwatch(tree);
        if (!load(tree))
            return false;
        scaleTo(scale);
        return true;
    }

    CKnob* at(const char* name) { return view<CKnob>((std::string("ui.root.") + name).c_str()); }

    // The frame each prepared layer of the knob draws (the synthetic sets' tag).
    static std::vector<int32_t> frames(CKnob* k)
    {
        std::vector<int32_t> out;
        for (const CKnob::SLayer& l : k->getLayers())
            out.push_back(l.record->layer ? l.record->layer->meanTone : -1);
        return out;
    }
    // Moves the pointer over the knob's centre and lets the glow reach full level.
    void hover(CKnob* k)
    {
        ulm::CAttributeMap args;
        args.getOrAdd("x").setDouble(k->getArea()->totalRect()[2] / 2);
        args.getOrAdd("y").setDouble(k->getArea()->totalRect()[3] / 2);
        ASSERT_EQ(k->onMouseMove(args), nullptr);
        uitest::ViewFixture::frame(0.2);
    }
};

using Frames = std::vector<int32_t>;

const ulm::CCreatorRow kPaintViewRows[] = {
    {"test:paint-view", &painttest::PaintView::create, &painttest::PaintView::setupClass},
    {"", nullptr, nullptr},
};
const ulm::CCreatorArea kPaintViewArea = {
    "ui-knob-window-test", {kPaintViewRows, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// The knobs in a realised headless window, painted by the window renderer.
class KnobWindow : public KnobDrawing
{
public:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ulm::CClassRegistry::addArea(kPaintViewArea), nullptr);
        KnobDrawing::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        KnobDrawing::TearDownTestSuite();
        ulm::CClassRegistry::removeArea(kPaintViewArea);
    }

    KnobWindow() : host(loop) {}

    // A white 360 x 110 window with seven pointer knobs above seven layered ones.
    ulm::CWindowRenderer* loadKnobWindow()
    {
        std::vector<Node> knobs;
        for (int32_t i = 0; i < 14; ++i)
        {
            const bool pointer = i < 7;
            knobs.push_back(knob("", pointer ? "knobp" : "knobl", 10 + 50 * (i % 7), pointer ? 10 : 60, i / 13.0,
                                 pointer ? Node::Attrs{{"is-use-knob-pointer-color", "true"}}
                                         : Node::Attrs{{"image-set-range", "BG"}}));
            knobs.back().name = "k" + std::to_string(i);
        }
        Node background{"test:paint-view", "bg",
                        {{"rgb", "0xffffff"}, {"width", "360"}, {"height", "110"}, {"placement", "top"}},
                        std::move(knobs)};
        Node tree = uitest::WindowRendererFixture::tree(
            {uitest::WindowRendererFixture::windowView("root", {{"width", "360"}, {"height", "110"}},
                                                       {std::move(background)},
                                                       uitest::WindowRendererFixture::renderer())},
            {});
        for (Node& kid : tree.kids[0].kids)
            if (kid.tag == "ui:dynamic-palette")
                kid = palette(knobColours());
        addSwatch(tree);
        if (!load(tree))
            return nullptr;
        return host.realize(rootView(), view<ulm::CWindowRenderer>("ui.root.window-renderer"));
    }

    painttest::HeadlessHost host;
};

TEST(KnobColour, HueSaturationValueOfPrimariesAndGrey)
{
    const struct
    {
        double rgb[3];
        double hsv[3];
    } cases[] = {{{1, 0, 0}, {0, 1, 1}},       {{0, 1, 1}, {0.5, 1, 1}},       {{0.4, 0.4, 0.4}, {0, 0, 0.4}},
                 {{0, 1, 0}, {1.0 / 3, 1, 1}}, {{0, 0, 0.5}, {2.0 / 3, 1, 0.5}}, {{1, 0, 0.5}, {11.0 / 12, 1, 1}},
                 {{0, 0, 0}, {0, 0, 0}}};
    for (const auto& k : cases)
    {
        double hsv[3];
        ulm::CColor::rgbToHsv(k.rgb, hsv);
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_NEAR(hsv[i], k.hsv[i], 1e-12) << k.rgb[0] << " " << k.rgb[1] << " " << k.rgb[2] << " #" << i;
    }
}

TEST(KnobColour, PointerRampEntriesFollowTheSaturationAndBrightnessCurve)
{
    // Worked by hand from the formula: grey keeps its hue (no saturation to boost) and gains up to 35 %
    // brightness from entry 193; the saturated source is boosted 65 % below 193 (green clips to 0).
    const struct
    {
        double rgb[3];
        uint8_t entries[5][3];
    } cases[] = {
        {{128 / 255.0, 128 / 255.0, 128 / 255.0}, {{0, 0, 0}, {97, 97, 97}, {129, 129, 129}, {164, 164, 164}, {173, 173, 173}}},
        {{208 / 255.0, 64 / 255.0, 16 / 255.0}, {{0, 0, 0}, {157, 0, 0}, {210, 18, 0}, {255, 82, 20}, {255, 86, 22}}},
    };
    const int32_t at[5] = {0, 193, 218, 242, 255};
    for (const auto& k : cases)
    {
        ulm::CColor colour;
        colour.setOpacity(0.3);
        const uint32_t before = colour.changeCount();
        ulm::buildKnobPointerRamp(colour, k.rgb);
        EXPECT_EQ(colour.changeCount(), before + 1);
        EXPECT_EQ(colour.opacity(), 1.0);
        ASSERT_NE(colour.ramp(), nullptr);
        for (int32_t i = 0; i < 5; ++i)
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_EQ(colour.ramp()[4 * at[i] + c], k.entries[i][c]) << "entry " << at[i] << " channel " << c;
        EXPECT_EQ(colour.ramp()[4 * 100 + 3], 255);
    }
}

TEST_F(KnobDrawing, KindAndFramesFollowTheValue)
{
    ASSERT_TRUE(open({knob("p", "knobp", 10, 10, 0.5), knob("l", "knobl", 60, 10, 0.5, {{"image-set-range", "BG"}}),
                      knob("n", "knobp", 110, 10, 0.5, {{"image-set", ""}}),
                      knob("m", "knobp", 160, 10, 1.0)}))
        << lastError;
    CKnob* p = at("p");
    CKnob* l = at("l");
    ASSERT_TRUE(p && l);
    EXPECT_EQ(p->getImageKind(), CKnob::kKindPointer);
    EXPECT_EQ(l->getImageKind(), CKnob::kKindLayered);
    EXPECT_EQ(at("n")->getImageKind(), CKnob::kKindFrameStrip);
    prepare({p, l, at("n"), at("m")});
    // Static, teeth first + (63 mod 6), pointer 63, static colour, light at half its travel.
    EXPECT_EQ(frames(p), (Frames{0, 1 + 3, 7 + 63, 133, 134 + 13}));
    // Hairlines, zero mark (the range 0 ... 1 has none), the first frame, no glow, Base at frameAt(0), LED,
    // Color, Indicator at frameAt(0.5).
    EXPECT_EQ(frames(l), (Frames{69, 0, 1, 39 + 14, 67, 11 + 14}));
    EXPECT_TRUE(at("n")->getLayers().isEmpty());
    // The end: teeth wrap (125 mod 6 = 5).
    EXPECT_EQ(frames(at("m")), (Frames{0, 1 + 5, 7 + 125, 133, 134 + 25}));

    // Every frame sits at the image position.
    int32_t x = 0, y = 0;
    p->getImagePosition(x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 10);
    for (const CKnob::SLayer& layer : p->getLayers())
        EXPECT_TRUE(layer.x == x && layer.y == y);
}

TEST_F(KnobDrawing, BaseFramesRepeatEveryTenDegreesAndTheUnsetValueClamps)
{
    // deg = round(270 v); Base at frameAt(((deg + 45) mod 10) / 9) of 1 ... 10.
    const struct
    {
        double v;
        int32_t base;
    } cases[] = {{0.0, 1 + 5}, {10.0 / 270, 1 + 5}, {4.0 / 270, 1 + 9}, {6.0 / 270, 1 + 1}, {136.0 / 270, 1 + 1}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.v);
        ASSERT_TRUE(open({knob("l", "knobl", 10, 10, k.v, {{"image-set-range", "BG"}})})) << lastError;
        prepare({at("l")});
        EXPECT_EQ(frames(at("l")).at(2), k.base);
    }

    // Before the first value report the shown value is -1: pointer, light, LED and indicator at their start.
    ASSERT_TRUE(open({knob("p", "knobp", 10, 10, 0.5, {{"element", "-1"}}),
                      knob("l", "knobl", 60, 10, 0.5, {{"image-set-range", "BG"}, {"element", "-1"}})}))
        << lastError;
    EXPECT_EQ(at("p")->getShownValue(), -1.0);
    prepare({at("p"), at("l")});
    // The teeth are not clamped: round(-125) rem 6 = -5 lands before the set's first frame and draws nothing.
    EXPECT_EQ(frames(at("p")), (Frames{0, 7, 133, 134}));
    // deg -270: Base ((-225) rem 10 = -5) clamps to its first frame.
    EXPECT_EQ(frames(at("l")), (Frames{69, 0, 1, 39, 67, 11}));
}

TEST_F(KnobDrawing, OnlyTheLayeredKindGlowsAtTheHoverLevelTimesItsColoursOpacity)
{
    ASSERT_TRUE(open({knob("p", "knobp", 10, 10, 0.5), knob("l", "knobl", 60, 10, 0.5, {{"image-set-range", "BG"}})}))
        << lastError;
    for (const char* name : {"p", "l"})
        hover(at(name));
    EXPECT_DOUBLE_EQ(at("l")->getHoverLevel(), 1.0);
    prepare({at("p"), at("l")});
    EXPECT_EQ(frames(at("p")).size(), 5u);
    const Frames layered = frames(at("l"));
    ASSERT_EQ(layered.size(), 7u);
    EXPECT_EQ(layered[2], 68);
    // KnobHoverGlow has opacity 0.8: the level times it, and the layer's tint at that opacity again.
    EXPECT_NEAR(at("l")->getLayers()[2].record->a15, 0.8 * 0.8 * 32768, 2);
}

TEST_F(KnobDrawing, PointerColourIsBuiltAfterInitAndAgainOnlyWhenItsColourChanges)
{
    ASSERT_TRUE(open({knob("p", "knobp", 10, 10, 0.5, {{"is-use-knob-pointer-color", "true"}})})) << lastError;
    CKnob* p = at("p");
    prepare({p});
    const uint32_t built = p->getGeneratedColor().changeCount();
    EXPECT_EQ(p->getColors()->stateSlotNames()[2], CString("RAW"));
    // The pointer layer is tinted by the generated ramp.
    const ulm::SLayerDrawRecord* pointer = p->getLayers()[2].record;
    EXPECT_EQ(pointer->ramp, p->getGeneratedColor().ramp());
    prepare({p});
    prepare({p});
    EXPECT_EQ(p->getGeneratedColor().changeCount(), built);
    const uint8_t before = p->getGeneratedColor().ramp()[4 * 255];
    ASSERT_EQ(set(view<ulm::CObject>("ui.palette.KnobPointer"), "tone", "10d040"), "");
    prepare({p});
    EXPECT_EQ(p->getGeneratedColor().changeCount(), built + 1);
    EXPECT_NE(p->getGeneratedColor().ramp()[4 * 255], before);
}

TEST_F(KnobDrawing, GoldenSyntheticKnobs)
{
    for (double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        std::vector<Node> views;
        const char* sets[2] = {"knobp", "knobl"};
        for (int32_t row = 0; row < 2; ++row)
        {
            const Node::Attrs extra = row == 0 ? Node::Attrs{{"is-use-knob-pointer-color", "true"}}
                                               : Node::Attrs{{"image-set-range", "BG"}};
            const double values[5] = {0.0, 0.5, 1.0, 0.3, 0.7};
            for (int32_t i = 0; i < 5; ++i)
            {
                const std::string name = std::string(sets[row]) + std::to_string(i);
                Node::Attrs attrs = extra;
                // The last one is disabled.
                if (i == 4)
                    attrs.push_back({"element", "-1"});
                views.push_back(knob("", sets[row], 10 + 50 * i, 10 + 50 * row, values[i], attrs, "-12", "24"));
                views.back().name = name;
            }
        }
        ASSERT_TRUE(open(views, scale, {{"width", "260"}, {"height", "110"}})) << lastError;
        // Disabled knobs keep the value they showed when enabled.
        for (const char* name : {"knobp4", "knobl4"})
        {
            ASSERT_EQ(at(name)->setAttrInt(CString("element"), 0, true), nullptr);
            ASSERT_EQ(at(name)->setAttrInt(CString("element"), -1, true), nullptr);
            // What the renderer works out before it prepares a view.
            at(name)->isEffectivelyDisabled = at(name)->isDisabled;
        }
        hover(at("knobp3"));
        hover(at("knobl3"));
        std::vector<ulm::CView*> knobs;
        for (const char* set : sets)
            for (int32_t i = 0; i < 5; ++i)
                knobs.push_back(at((std::string(set) + std::to_string(i)).c_str()));
        Canvas canvas(int32_t(260 * scale), int32_t(110 * scale));
        prepareAndPaint(knobs, canvas);
        expectGolden("knobs@" + std::to_string(int(scale)) + "x", canvas);
    }
}

TEST_F(KnobDrawing, GoldenProductKnobSets)
{
    // The compressor knob (74 x 74, dial centre 0.4527 of the height) on knob4, the meter-settings knob
    // (88 x 88, centre 0.4) on knob2, at 30 % of a -12 ... 24 dB range; the first one hovered.
    Node compressor = knob("compressor", "knob4", 10, 10, 0.3, {{"image-set-range", "BG"}}, "-12", "24", 74);
    Node meter = knob("meter", "knob2", 100, 4, 0.3, {{"is-use-knob-pointer-color", "true"}}, "-12", "24", 88);
    for (Node* n : {&compressor, &meter})
        for (auto& [key, value] : n->attrs)
            if (key == "center-y")
                value = n == &compressor ? "0.4527027027027027" : "0.4";
    for (double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        ASSERT_TRUE(open({compressor, meter}, scale, {{"width", "200"}, {"height", "100"}})) << lastError;
        EXPECT_EQ(at("compressor")->getImageKind(), CKnob::kKindLayered);
        EXPECT_EQ(at("meter")->getImageKind(), CKnob::kKindPointer);
        hover(at("compressor"));
        Canvas canvas(int32_t(200 * scale), int32_t(100 * scale));
        prepareAndPaint({at("compressor"), at("meter")}, canvas);
        expectGolden("knob-sets@" + std::to_string(int(scale)) + "x", canvas);
    }
}

// Fourteen knobs fading their glow in, painted by the renderer with one processor and with three forced: every
// frame of the fade is the same either way.
TEST_F(KnobWindow, FadingKnobsPaintedByWorkersMatchOneThread)
{
    std::vector<std::vector<uint8_t>> single;
    for (int32_t processors : {1, 3})
    {
        SCOPED_TRACE(processors);
        ulm::CWindowRenderer::setPaintProcessorCount(processors);
        ulm::CWindowRenderer* r = loadKnobWindow();
        ASSERT_NE(r, nullptr) << lastError;
        for (int32_t i = 0; i < 14; ++i)
        {
            CKnob* k = view<CKnob>(("ui.root.bg.k" + std::to_string(i)).c_str());
            ASSERT_NE(k, nullptr);
            ulm::CAttributeMap args;
            args.getOrAdd("x").setDouble(20.0);
            args.getOrAdd("y").setDouble(20.0);
            ASSERT_EQ(k->onMouseMove(args), nullptr);
        }
        for (int32_t round = 0; round < 6; ++round)
        {
            // A frame of the window's clock: the knobs step their glow on its "render".
            view<ulm::CWindowSharedData>("ui.window-shared-data")->frameTime += 0.03;
            ulm::CError* e = r->sendEvent(CString("render"));
            ASSERT_EQ(e, nullptr) << uitest::errorText(e);
            const std::vector<uint8_t>& pixels = host.paintAll(r).framebuffer();
            if (processors == 1)
            {
                // The knobs cover a good part of the white window.
                size_t coloured = 0;
                for (size_t i = 0; i + 3 < pixels.size(); i += 4)
                    coloured += (pixels[i] & pixels[i + 1] & pixels[i + 2]) != 0xFF;
                EXPECT_GT(coloured, 14u * 600u);
                single.push_back(pixels);
            }
            else
                EXPECT_TRUE(pixels == single.at(size_t(round))) << "round " << round;
        }
        // Still fading in: the glow was painted translucent.
        const double level = view<CKnob>("ui.root.bg.k13")->getHoverLevel();
        EXPECT_TRUE(level > 0.0 && level < 1.0) << level;
    }
}

} // namespace
} // namespace controltest

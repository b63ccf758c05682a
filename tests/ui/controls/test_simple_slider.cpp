// The simple slider on a synthetic "HSlider" set (handle 20 x 32, caps 8 x 12, middle 400 x 12, shadow 28 x 40,
// all centred on their point but the middle, which hangs from its left end), bound to a simple-attr UI
// parameter: the hit box, the handle's travel, the double-click reset, the drag and where the pointer lands after
// it (also on a vertical slider), the shadow, the repaint tolerance and golden pictures at scales 1 and 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CHIDInfo.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CUIParamController.h"
#include "controls_fixture.h"

namespace controltest {
namespace {

using ulm::CError;
using ulm::CSimpleSlider;

constexpr int32_t kHandleW = 20;
constexpr int32_t kHandleH = 32;
constexpr int32_t kSliderWidth = 200;
constexpr int32_t kSliderHeight = 40;

// A full-alpha layer of tone drawn with its vertical middle on the point, centred across unless fromLeft.
settest::Layer anchored(int32_t width, int32_t height, int32_t tone, bool fromLeft = false)
{
    settest::Layer l = toneLayer(width, height, tone);
    l.originX = fromLeft ? 0 : -width / 2;
    l.originY = -height / 2;
    return l;
}

class SimpleSlider : public ControlsFixture
{
public:
    SimpleSlider()
    {
        // "VSlider" is the same set turned upright, its middle hanging from its top end.
        settest::Layer middleV = anchored(12, 400, 120);
        middleV.originY = 0;
        resources.blobs["ControlSets/slider.is"] = settest::str(settest::setFile(settest::payload(
            {{"HSlider", 0, 5}, {"VSlider", 6, 11}}, {{0, {anchored(kHandleW, kHandleH, 230)}},
                                                      {1, {anchored(kHandleW, kHandleH, 160)}},
                                                      {2, {anchored(8, 12, 90)}},
                                                      {3, {anchored(400, 12, 120, true)}},
                                                      {4, {anchored(8, 12, 60)}},
                                                      {5, {anchored(28, 40, 20)}},
                                                      {6, {anchored(kHandleH, kHandleW, 230)}},
                                                      {7, {anchored(kHandleH, kHandleW, 160)}},
                                                      {8, {anchored(12, 8, 90)}},
                                                      {9, {middleV}},
                                                      {10, {anchored(12, 8, 60)}},
                                                      {11, {anchored(40, 28, 20)}}})));
        // The suite's shared tree with the slider's set beside the others.
        resources.blobs["ControlsShared.xml"] = xmltest::compile(Node{"", "", {}, {
            Node{"core:object", "is", {}, {Node{"imageset", "frame", {{"file", "ControlSets/frame.is"}}},
                                           Node{"imageset", "slider", {{"file", "ControlSets/slider.is"}}}}},
        }});
        ulm::CApplication::destroySharedObject();
        ulm::CError* e = ulm::CApplication::initSharedObject(CString("ControlsShared.xml"));
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        ulm::CError::release(e);
    }

    void open(const char* value, Node::Attrs attrs = {}, double scale = 1.0, std::vector<Node> kids = {})
    {
        // A vertical slider needs a vertical controller.
        std::string vertical = "false";
        for (const auto& [name, v] : attrs)
            if (name == "is-vertical")
                vertical = v;
        Node slider = withDefaults(
            Node{"ui:simple-slider", "slider", std::move(attrs),
                 {Node{"ui:ui-param", "ui-param",
                       {{"is-simple-attr", "true"}, {"simple-min-value", "0"}, {"simple-max-value", "1"},
                        {"shared-attribute-value", value}}},
                  Node{"ui:ui-param-controller", "ui-param-controller",
                       {{"ui-param", "^ui-param"}, {"is-vertical", vertical}, {"timer-tag", "ui:update-timer"}}}}},
            {{"image-set", "shared::is.slider"}, {"image-set-range", "HSlider"}, {"placement", "overlay"},
             {"outer-border", "L30 T20"}, {"width", std::to_string(kSliderWidth)}, {"height", std::to_string(kSliderHeight)}});
        slider.kids.insert(slider.kids.end(), kids.begin(), kids.end());
        std::vector<Node> colours = controlColours();
        for (const char* prefix : {"", "Panel"})
            for (const auto& [name, tone] : std::vector<std::pair<std::string, const char*>>{
                     {"CSSliderBar", "4070c0"}, {"CSSliderBar_Hover", "70a0f0"}, {"CSSliderBarPit", "606060"},
                     {"Shadow", "000000"}})
                colours.push_back(toneColour((prefix + name).c_str(), tone));
        ASSERT_NE(load(renderedWindow({slider}, {{"width", "260"}, {"height", "80"}}, colours)), nullptr)
            << lastError;
        scaleTo(scale);
        s = view<CSimpleSlider>("ui.root.slider");
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->getController(), nullptr);
        s->preparePaint();
    }
    ulm::CUIParam* param() const { return view<ulm::CUIParam>("ui.root.slider.ui-param"); }
    double norm() const { return param()->getNormValue(0, -1)[0]; }
    // The handle point in view pixels.
    double hx() const { return s->handleX() - 30 * scale(); }
    double hy() const { return s->handleY() - 20 * scale(); }
    double scale() const { return s->getVisualScale(); }
    CError* mouse(CError* (CSimpleSlider::*slot)(ulm::CAttributeMap&), double x, double y, Node::Attrs flags = {})
    {
        ulm::CAttributeMap args;
        args.getOrAdd("x").setDouble(x);
        args.getOrAdd("y").setDouble(y);
        for (const auto& [name, v] : flags)
            args.getOrAdd(name.c_str()).setString(CString(v.c_str()));
        return (s->*slot)(args);
    }
    void call(CError* (CSimpleSlider::*slot)(ulm::CAttributeMap&), double x, double y, Node::Attrs flags = {})
    {
        CError* e = mouse(slot, x, y, std::move(flags));
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        ulm::CError::release(e);
    }

    CSimpleSlider* s = nullptr;
};

TEST_F(SimpleSlider, HandleTravelsFlushBetweenTheEnds)
{
    for (double scale : {1.0, 2.0})
        for (const auto& [value, offset] : std::vector<std::pair<const char*, double>>{
                 {"0", kHandleW * 0.5}, {"1", kSliderWidth - kHandleW * 0.5}, {"0.25", kHandleW * 0.5 + 45}})
        {
            SCOPED_TRACE(std::to_string(scale) + " " + value);
            open(value, {}, scale);
            EXPECT_DOUBLE_EQ(s->handleWidth(), kHandleW * scale);
            EXPECT_DOUBLE_EQ(s->travel(), (kSliderWidth - kHandleW) * scale);
            EXPECT_EQ(s->handleX(), int32_t(30 * scale + offset * scale));
            EXPECT_EQ(s->handleY(), int32_t(20 * scale + kSliderHeight * 0.5 * scale));
            CError* e = s->updateContentSize();
            EXPECT_EQ(e, nullptr);
            EXPECT_DOUBLE_EQ(s->getAttrDouble("compact-width"), kHandleW);
            EXPECT_DOUBLE_EQ(s->getAttrDouble("compact-height"), kHandleH);
        }
}

TEST_F(SimpleSlider, HitBoxIsEightyPercentOfTheHandleBoundsIncluded)
{
    for (double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        open("0.5", {}, scale);
        const double reachX = 0.4 * s->handleWidth(), reachY = 0.4 * s->handleHeight();
        EXPECT_TRUE(s->isOnHandle(hx() + reachX, hy()));
        EXPECT_TRUE(s->isOnHandle(hx() - reachX, hy() - reachY));
        EXPECT_FALSE(s->isOnHandle(hx() + reachX + 0.01, hy()));
        EXPECT_FALSE(s->isOnHandle(hx() - reachX - 0.01, hy()));
        EXPECT_FALSE(s->isOnHandle(hx(), hy() + reachY + 0.01));

        // A press beside the handle does nothing; one exactly on the box's edge grabs it.
        call(&CSimpleSlider::onMousePress, hx() + reachX + 0.01, hy());
        EXPECT_FALSE(s->isDragActive());
        call(&CSimpleSlider::onMousePress, hx() - reachX, hy());
        EXPECT_TRUE(s->isDragActive());
        call(&CSimpleSlider::onMouseRelease, hx() - reachX, hy());
        EXPECT_FALSE(s->isDragActive());
    }
}

TEST_F(SimpleSlider, DoubleClickOnTheHandleResets)
{
    open("0.8");
    const double before = norm();
    call(&CSimpleSlider::onMousePress, hx() + 10, hy(), {{"is-double-click", "true"}});
    EXPECT_EQ(norm(), before);
    EXPECT_FALSE(s->isDragActive());
    call(&CSimpleSlider::onMousePress, hx(), hy(), {{"is-double-click", "true"}});
    EXPECT_NE(norm(), before);
    EXPECT_FALSE(s->isDragActive());
}

// A drag along the slider's axis moves the value; the release warps the pointer (in window points) back onto the
// handle at the offset it was grabbed at, horizontal and vertical, at scales 1 and 2.
TEST_F(SimpleSlider, DragMovesTheValueAndThePointerReturnsOntoTheHandle)
{
    for (const bool vertical : {false, true})
        for (const double scale : {1.0, 2.0})
        {
            SCOPED_TRACE(std::string(vertical ? "vertical " : "horizontal ") + std::to_string(scale));
            Node::Attrs attrs;
            if (vertical)
                attrs = {{"is-vertical", "true"}, {"image-set-range", "VSlider"}, {"width", std::to_string(kSliderHeight)},
                         {"height", std::to_string(kSliderWidth)}};
            open("0.5", attrs, scale);
            ulm::CHIDInfo* hid = s->getHIDInfo();
            ASSERT_NE(hid, nullptr);
            hid->x = hid->lastX = 130;
            hid->y = hid->lastY = 40;
            const double grabX = hx() + 3, grabY = hy() - 2;
            call(&CSimpleSlider::onMousePress, grabX, grabY);
            ASSERT_TRUE(s->isDragActive());
            // Sliders ignore the controller's sensitivity: 2 x drag precision per pixel. Across the axis nothing
            // moves; along it the value does, in the controller's direction (up raises a vertical value, which
            // draws the handle lower).
            (vertical ? hid->x : hid->y) += 20;
            (vertical ? hid->lastX : hid->lastY) += 20;
            call(&CSimpleSlider::onMouseMove, grabX, grabY);
            EXPECT_EQ(norm(), 0.5);
            (vertical ? hid->y : hid->x) += vertical ? -20 : 20;
            (vertical ? hid->lastY : hid->lastX) += vertical ? -20 : 20;
            call(&CSimpleSlider::onMouseMove, grabX, grabY);
            EXPECT_GT(norm(), 0.5);
            call(&CSimpleSlider::onMouseRelease, grabX, grabY);
            EXPECT_FALSE(s->isDragActive());
            EXPECT_GT(s->getValue(), 0.5);
            EXPECT_TRUE(s->isHovered());
            // The handle moved with the value along the axis (value 0 at the left or top end).
            // The upright handle is as long along its axis as the level one.
            const double along = kHandleW * scale * 0.5 + s->getValue() * ((kSliderWidth - kHandleW) * scale);
            EXPECT_EQ(vertical ? s->handleY() : s->handleX(), int32_t((vertical ? 20 : 30) * scale + along + 0.5));
            EXPECT_EQ(vertical ? s->handleX() : s->handleY(), int32_t((vertical ? 30 : 20) * scale + kSliderHeight * 0.5 * scale));
            // The pointer's recorded warp: handle point plus grab offset, in window points.
            const double q = s->getArea()->scaleRecord()->invPixelRatio;
            EXPECT_DOUBLE_EQ(hid->x, (s->handleX() + 3) * q);
            EXPECT_DOUBLE_EQ(hid->y, (s->handleY() - 2) * q);
        }
}

TEST_F(SimpleSlider, AltDragShowsTheMultiChangeDisplayUntilRelease)
{
    Node display = frame("multichange-display",
                         {{"owner-path", "^"}, {"ui-param-controller-path", "^ui-param-controller"},
                          {"active-audio-groups", ".active-audio-groups"}, {"element", "0"},
                          {"placement", "overlay"}, {"width", "60"}, {"height", "20"}},
                         "ui:multichange-display");
    display.kids = {Node{"ui:value-list-manual", "active-audio-groups"}, Node{"ui:view", "items"}};
    open("0.5", {{"multichange-display", ".multichange-display"}}, 1.0, {display});
    auto* d = view<ulm::CMultiChangeDisplay>("ui.root.slider.multichange-display");
    ASSERT_NE(d, nullptr);
    call(&CSimpleSlider::onMousePress, hx(), hy());
    EXPECT_FALSE(d->isShown());
    call(&CSimpleSlider::onMouseRelease, hx(), hy());
    call(&CSimpleSlider::onMousePress, hx(), hy(), {{"is-alt", "true"}});
    EXPECT_TRUE(d->isShown());
    call(&CSimpleSlider::onMouseMove, hx() + 1, hy(), {{"is-alt", "true"}});
    EXPECT_TRUE(d->isShown());
    call(&CSimpleSlider::onMouseRelease, hx(), hy());
    EXPECT_FALSE(d->isShown());
}

// A change within the relative tolerance (2.2204461e-16 of the two values' sum) neither takes the value nor asks
// for a repaint; one beyond it does both. The doubles next to 0.5 lie 1.11e-16 apart.
TEST_F(SimpleSlider, TinyChangesAreNotRepainted)
{
    struct Case
    {
        const char *from, *to;
        bool repaints;
    };
    for (const Case& c : {Case{"0.5", "0.5", false}, Case{"0.5", "0.5000000000000001", false},
                          Case{"0.5", "0.5000000000000002", false}, Case{"0.5", "0.5000000000000003", true},
                          Case{"0.5", "0.6", true}, Case{"0", "0", false}, Case{"0", "1e-300", true}})
    {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        open(c.from);
        const double shown = s->getValue();
        s->isWholeDirty = false;
        s->paintStamp = 1;
        ASSERT_EQ(param()->setAttr(CString("shared-attribute-value"), CString(c.to), true), nullptr);
        EXPECT_EQ(s->isWholeDirty, c.repaints);
        EXPECT_EQ(s->getValue() != shown, c.repaints);
    }
}

TEST_F(SimpleSlider, GoldenPictures)
{
    for (double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        for (const char* look : {"idle", "hovered", "dragging", "no-shadow", "vertical"})
        {
            Node::Attrs attrs = {{"ui-style-shadow-hidden", std::string(look) == "no-shadow" ? "true" : "false"}};
            // Upright, 40 wide and 50 high at the same place.
            if (std::string(look) == "vertical")
                attrs.insert(attrs.end(), {{"is-vertical", "true"}, {"image-set-range", "VSlider"},
                                           {"width", std::to_string(kSliderHeight)}, {"height", "50"},
                                           {"outer-border", "L30 T20"}});
            open("0.3", attrs, scale);
            if (std::string(look) == "hovered")
                call(&CSimpleSlider::onMouseMove, hx(), hy());
            if (std::string(look) == "dragging")
                call(&CSimpleSlider::onMousePress, hx(), hy());
            Canvas canvas(int32_t(260 * scale), int32_t(80 * scale));
            prepareAndPaint({s}, canvas);
            expectGolden(std::string("slider-") + look + "@" + std::to_string(int(scale)) + "x", canvas);
            if (s->isDragActive())
                call(&CSimpleSlider::onMouseRelease, hx(), hy());
        }
    }
}

} // namespace
} // namespace controltest

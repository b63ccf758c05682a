// View states on the window's frame clock: colour-state joining, which state wins, look morph steps, eased
// attributes, "state-ready" and what a state set and unset leaves behind.
#include <gtest/gtest.h>

#include "Core/CAttribute.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewState.h"
#include "core/test_support.h"
#include "view_test_support.h"

using namespace ulm;
using namespace uitest;

namespace {

using ViewStates = ViewFixture;

Node viewState(const char* name, Node::Attrs attrs)
{
    attrs.insert(attrs.begin(), {"state-name", name});
    return Node{"ui:view-state", std::string("s-") + name, std::move(attrs)};
}

// Flips "ready" on the view at every "state-ready".
Node readyCounter()
{
    return Node{"ui:view-command", "ready", {{"on-event", "state-ready"}, {"toggle-attr", "ready"}, {"toggle-attr-target", "."}}};
}

// "v" with two states that morph over 0.2 s: "hover" changes the colour state, "pushed" the image-set range.
Node morphingView()
{
    return Node{"ui:view", "v", {{"color-state", "Active"}},
                {viewState("hover", {{"state-attrs", "color-state"}, {"color-state", "Hover"}, {"morph-duration", "0.2"}}),
                 viewState("pushed", {{"state-attrs", "image-set-range"}, {"image-set-range", "Pushed"},
                                  {"morph-duration", "0.2"}})}};
}

std::string text(CView* v, const char* name)
{
    return ulm_test::text8(v->getAttrString(name));
}

TEST_F(ViewStates, ColourStatesJoinAndTheLaterNameWins)
{
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "v", {{"color-state", "Active"}, {"note", "base"}},
                                        {viewState("hover", {{"state-attrs", "color-state note"}, {"color-state", "Hover"},
                                                         {"note", "from-hover"}}),
                                         viewState("pushed", {{"state-attrs", "note"}, {"note", "from-pushed"}}),
                                         viewState("focus", {{"state-attrs", "color-state"}, {"color-state", "/Hover"}}),
                                         readyCounter()}}})),
              nullptr)
        << lastError;
    CView* v = view("ui.root.v");
    SViewStateData& data = *v->stateData;
    // Applying at load writes the base values and ends its empty-key morph at once.
    EXPECT_EQ(text(v, "note"), "base");
    EXPECT_FALSE(data.morphing);
    EXPECT_EQ(v->getAttrInt("ready"), 1);

    ASSERT_EQ(v->setStates(CString("hover"), false), nullptr);
    EXPECT_EQ(data.targetLook.key, "hover");
    EXPECT_EQ(data.targetLook.colorState, "ActiveHover");
    EXPECT_EQ(text(v, "note"), "from-hover");
    ASSERT_EQ(v->setStates(CString("pushed"), false), nullptr);
    EXPECT_EQ(data.targetLook.key, "hover pushed");
    EXPECT_EQ(text(v, "note"), "from-pushed");
    ASSERT_EQ(v->unsetStates(CString("hover pushed"), false), nullptr);
    EXPECT_EQ(data.targetLook.colorState, "Active");
    EXPECT_EQ(text(v, "note"), "base");
    ASSERT_EQ(v->setStates(CString("focus"), false), nullptr);
    EXPECT_EQ(data.targetLook.colorState, "Hover");

    // Unsetting the last state morphs back to the empty key; with no morph time the step is reached inside the
    // call and the next frame ends the morph with "state-ready".
    ASSERT_EQ(v->unsetStates(CString("focus"), false), nullptr);
    EXPECT_EQ(data.fromLook.key.length(), 0);
    EXPECT_EQ(data.fromLook.colorState, "Active");
    EXPECT_TRUE(data.morphing);
    const int32_t ready = v->getAttrInt("ready");
    frame(0.01);
    EXPECT_FALSE(data.morphing);
    EXPECT_NE(v->getAttrInt("ready"), ready);
    frame(0.01); // no longer listening
    EXPECT_NE(v->getAttrInt("ready"), ready);
}

TEST_F(ViewStates, MorphStepsEaseAndChain)
{
    ASSERT_NE(load(renderedWindow({morphingView()})), nullptr) << lastError;
    CView* v = view("ui.root.v");
    SViewStateData& data = *v->stateData;
    ASSERT_EQ(v->setStates(CString("hover"), false), nullptr);
    EXPECT_TRUE(data.morphing);
    EXPECT_EQ(data.toLook.key, "hover");
    frame(0.1);
    EXPECT_NEAR(data.morphProgress, 0.5, 1e-12);
    // A new target waits for the running step.
    ASSERT_EQ(v->setStates(CString("pushed"), false), nullptr);
    EXPECT_EQ(data.toLook.key, "hover");
    EXPECT_EQ(data.targetLook.key, "hover pushed");
    frame(0.07); // t = 0.85: eased 0.9455
    EXPECT_EQ(data.fromLook.key.length(), 0);
    EXPECT_GT(data.morphProgress, 0.94);
    frame(0.005); // t = 0.875: eased 0.9619 finishes the step
    EXPECT_EQ(data.fromLook.key, "hover");
    EXPECT_EQ(data.toLook.key, "hover pushed");
    EXPECT_EQ(data.toLook.imageSetRange, "Pushed");
    EXPECT_EQ(data.morphProgress, 0.0);
    frame(0.2);
    EXPECT_EQ(data.fromLook.key, "hover pushed");
    EXPECT_TRUE(data.morphing);
    frame(0.01);
    EXPECT_FALSE(data.morphing);
}

TEST_F(ViewStates, AMorphAndAGradientAnimationShareTheFrameTicks)
{
    ASSERT_NE(load(renderedWindow({morphingView()})), nullptr) << lastError;
    CView* v = view("ui.root.v");
    SViewStateData& data = *v->stateData;
    ASSERT_NE(v->getColors(), nullptr);
    EXPECT_EQ(set(v, "is-gradient-animated", "1"), "");
    ASSERT_EQ(v->setStates(CString("hover"), false), nullptr);
    frame(0.1);
    EXPECT_NEAR(data.morphProgress, 0.5, 1e-12);
    const double g1 = v->getColors()->gradientPosition();
    EXPECT_GT(g1, 0.0);
    frame(0.11); // the morph ends; the gradient goes on
    frame(0.01);
    EXPECT_FALSE(data.morphing);
    const double g2 = v->getColors()->gradientPosition();
    EXPECT_NE(g2, g1);
    frame(0.05);
    EXPECT_NE(v->getColors()->gradientPosition(), g2);

    // The gradient stopping leaves a new morph its ticks.
    EXPECT_EQ(set(v, "is-gradient-animated", "0"), "");
    frame(0.01);
    EXPECT_EQ(v->getColors()->gradientPosition(), 0.0);
    ASSERT_EQ(v->setStates(CString("pushed"), false), nullptr);
    EXPECT_TRUE(data.morphing);
    frame(0.1);
    EXPECT_NEAR(data.morphProgress, 0.5, 1e-12);
    frame(0.11);
    frame(0.01);
    EXPECT_FALSE(data.morphing);
}

// "state-ready" at the end of a morph runs a command that releases its own view: the view goes once the frame
// is over, and the frame asks nothing more of it.
TEST_F(ViewStates, AViewReleasedWhenItsMorphEndsGoesAfterTheFrame)
{
    SystemHeapOnly heapOnly;
    Node v = morphingView();
    v.kids.push_back(Node{"ui:view-command", "release",
                          {{"on-event", "state-ready"}, {"condition-state-set", "hover"},
                           {"run-event", "release-child-bridged"}, {"run-event-target", "^"},
                           {"run-event-params", ".params"}, {"is-run-event-bridged", "false"}},
                          {Node{"core:object", "params", {},
                                {Node{"ui:param-data", "p", {{"attr", "sender"}, {"value", "ui.root.v"}}}}}}});
    ASSERT_NE(load(renderedWindow({v})), nullptr) << lastError;
    ASSERT_EQ(view("ui.root.v")->setStates(CString("hover"), false), nullptr);
    frame(0.1);
    EXPECT_NE(view("ui.root.v"), nullptr);
    // The step ends on one frame and "state-ready" runs on the next.
    frame(0.2);
    frame(0.01);
    EXPECT_EQ(view("ui.root.v"), nullptr);
    frame(0.01);
}

TEST_F(ViewStates, EasedAttributes)
{
    ASSERT_NE(load(renderedWindow(
                  {Node{"ui:view", "v", {{"opacity", "0.2"}, {"width", "50%"}},
                        {viewState("show", {{"state-attrs", "opacity"}, {"opacity", "1.0"}, {"duration", "0.2"}}),
                         viewState("z-quick", {{"state-attrs", "note"}, {"note", "x"}}),
                         viewState("grow", {{"state-attrs", "width"}, {"width", "100%"}, {"duration", "0.2"}}),
                         viewState("pin", {{"state-attrs", "width"}, {"width", "120"}}), readyCounter()}}})),
              nullptr)
        << lastError;
    CView* v = view("ui.root.v");
    SViewStateData& data = *v->stateData;
    frame(0.01);
    ASSERT_FALSE(data.animating);

    ASSERT_EQ(v->setStates(CString("show"), false), nullptr);
    EXPECT_NEAR(v->getAttrDouble("opacity"), 0.2, 1e-12);
    frame(0.1);
    EXPECT_NEAR(v->getAttrDouble("opacity"), 0.6, 1e-12);
    frame(0.099);
    EXPECT_NEAR(v->getAttrDouble("opacity"), 1.0, 1e-3);
    EXPECT_TRUE(data.animating);
    const int32_t ready = v->getAttrInt("ready");
    frame(0.01);
    EXPECT_FALSE(data.animating);
    EXPECT_NE(v->getAttrInt("ready"), ready);
    // Falling values reach their goal at once.
    ASSERT_EQ(v->unsetStates(CString("show"), false), nullptr);
    EXPECT_NEAR(v->getAttrDouble("opacity"), 0.2, 1e-12);
    // The later active state decides the durations: "z-quick" has none, so "show" jumps.
    ASSERT_EQ(v->setStates(CString("show z-quick"), false), nullptr);
    EXPECT_NEAR(v->getAttrDouble("opacity"), 1.0, 1e-12);
    ASSERT_EQ(v->unsetStates(CString("show z-quick"), true), nullptr);

    ASSERT_EQ(v->setStates(CString("grow"), false), nullptr);
    frame(0.1);
    EXPECT_EQ(text(v, "width"), "75.0000%");
    frame(0.15);
    EXPECT_EQ(text(v, "width"), "100.0000%");
    // A number and a percentage do not blend: both ways jump.
    ASSERT_EQ(v->setStates(CString("pin"), false), nullptr);
    EXPECT_NEAR(v->getAttrDouble("width"), 120.0, 1e-12);
    ASSERT_EQ(v->unsetStates(CString("pin"), false), nullptr);
    EXPECT_EQ(text(v, "width"), "100.0000%");
    ASSERT_EQ(v->unsetStates(CString("grow"), true), nullptr);
    EXPECT_EQ(text(v, "width"), "50.0000%");
}

TEST_F(ViewStates, UserTextSurvivesASetAndUnset)
{
    ASSERT_NE(load(renderedWindow({Node{"ui:view", "v", {{"label", "plain"}},
                                        {viewState("busy", {{"state-attrs", "label"}, {"label", "Busy"}})}}})),
              nullptr)
        << lastError;
    CView* v = view("ui.root.v");
    ASSERT_EQ(v->setAttrLiteral(CString("label"), CString("{user} text"), true), nullptr);
    // A later registration takes the view's values of that moment as its base.
    ASSERT_EQ(v->registerViewState(CString("busy"), view<CViewState>("ui.root.v.s-busy")), nullptr);
    ASSERT_EQ(v->setStates(CString("busy"), false), nullptr);
    EXPECT_EQ(text(v, "label"), "Busy");
    ASSERT_EQ(v->unsetStates(CString("busy"), false), nullptr);
    EXPECT_EQ(text(v, "label"), "{user} text");
}

TEST_F(ViewStates, WithoutAWindowTransitionsEndAtOnce)
{
    ASSERT_NE(load(window({Node{"ui:view", "v", {{"opacity", "0.2"}, {"color-state", "Active"}},
                                {viewState("show", {{"state-attrs", "opacity color-state"}, {"opacity", "1.0"},
                                                {"color-state", "Hover"}, {"duration", "0.2"}, {"morph-duration", "0.2"}}),
                                 Node{"ui:view-command", "ready",
                                      {{"on-event", "state-ready"}, {"run-event", "mouse-press"}, {"run-event-target", "^counter"},
                                       {"is-run-event-bridged", "false"}}}}},
                           Node{"test:view-rec", "counter"}})),
              nullptr)
        << lastError;
    CView* v = view("ui.root.v");
    auto* counter = view<RecordingView>("ui.root.counter");
    const int before = counter->pressCalls;
    ASSERT_EQ(v->setStates(CString("show"), false), nullptr);
    EXPECT_NEAR(v->getAttrDouble("opacity"), 1.0, 1e-12);
    EXPECT_EQ(v->stateData->fromLook.colorState, "ActiveHover");
    EXPECT_FALSE(v->stateData->morphing || v->stateData->animating);
    EXPECT_GT(counter->pressCalls, before);
}

TEST(ViewRegions, ClipAndOpaqueRectanglesInSectorPixels)
{
    SDrawRegion region;
    region.clippedRect = CIntRect{110, 60, 20, 10};
    struct Case
    {
        CIntRect clip;
        bool overlaps;
        CIntRect expected;
    };
    // The sector's origin is (100, 50): the region sits at (10, 10) to (30, 20) in it.
    const Case cases[] = {
        {{0, 0, 64, 64}, true, {10, 10, 20, 10}},
        {{20, 15, 64, 64}, true, {20, 15, 10, 5}},
        {{30, 0, 64, 64}, false, {}}, // touches along the right edge
        {{0, 20, 64, 64}, false, {}}, // touches along the bottom edge
        {{0, 0, 10, 10}, false, {}},  // touches at a corner
    };
    for (const Case& c : cases)
    {
        CIntRect out{-1, -1, -1, -1};
        EXPECT_EQ(CView::intersectClip(region, 100, 50, c.clip, out), c.overlaps);
        EXPECT_EQ(out, (c.overlaps ? c.expected : CIntRect{-1, -1, -1, -1}));
    }

    CIntRect out{-1, -1, -1, -1};
    region.opaqueRect = CIntRect{112, 62, 8, 4};
    EXPECT_FALSE(CView::getOpaqueRect(region, 100, 50, out));
    EXPECT_EQ(out, (CIntRect{-1, -1, -1, -1}));
    region.opaque = true;
    EXPECT_TRUE(CView::getOpaqueRect(region, 100, 50, out));
    EXPECT_EQ(out, (CIntRect{12, 12, 8, 4}));
}

} // namespace

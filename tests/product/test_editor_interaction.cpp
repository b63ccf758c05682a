// The product's editor description driven through its headless window as a user drives it: a drag on a knob,
// the wheel over a readout, a value typed into a readout's edit box; and the views that follow parameters: the
// output gain shown by the auto-gain switch, the key high-shelf knob by its switch, the meter area by the graph
// mode; and the visualisation exchange asking the instance for data at the frame rate.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Audio/CAudioEnv.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CReadOut.h"
#include "editor_test_support.h"

using namespace producttest;
using Type = ulm::platform::WindowEvent::Type;

namespace
{

struct EditorInteraction : EditorTree
{
    void SetUp() override { openPainted(); }
    ulm::CKnob* knob(const std::string& group)
    {
        return find<ulm::CKnob>("ui.main-window.body.controls." + group + ".knob-area.knob");
    }
    ulm::CReadOut* readout(const std::string& group)
    {
        return find<ulm::CReadOut>("ui.main-window.body.controls." + group + ".knob-area.knob.readout");
    }
    // A plain value set from the host's side, as an automation point would, and delivered to the editor.
    void setFromHost(const char* name, double plain)
    {
        ulm::CAudioParam* p = instance->param(name);
        ASSERT_NE(p, nullptr) << name;
        p->setValue(0, nullptr, nullptr, plain);
        settle(0.2);
    }
    double readoutNumber(const std::string& group)
    {
        return std::strtod(ulm_test::text8(readout(group)->getAttrString("title")).c_str(), nullptr);
    }
};

TEST_F(EditorInteraction, AVerticalDragOnTheThresholdKnobIsOneUndoStepOfGroupZero)
{
    ulm::CKnob* k = knob("row1.threshold");
    ASSERT_NE(k, nullptr);
    const double before = value("modBrindlecrest.threshold");
    dragUp(k);
    EXPECT_GT(value("modBrindlecrest.threshold"), before);
    EXPECT_EQ(undoLabels(), std::vector<std::string>{"Threshold change (STEREO)"});
}

// The wheel turned away from the user raises the value and towards the user lowers it, from the window
// system's record through the readout's controller to the instance.
TEST_F(EditorInteraction, TheWheelOverTheRatioReadoutStepsTheRatioBothWays)
{
    ulm::CReadOut* r = readout("row1.ratio");
    ASSERT_NE(r, nullptr);
    auto* p = dynamic_cast<ulm::CUIParam*>(r->findChild(CString("ui-param")));
    ASSERT_NE(p, nullptr);
    const ulm::platform::PointPos at = centreOf(r->findChild(CString("notifier"))); // the view laid over the readout
    ASSERT_GE(at.x, 0);
    const double start = p->getNormValue(0, -1)[0];
    const std::string startText = ulm_test::text8(r->getAttrString("title"));
    send(Type::Motion, at);
    send(Type::Wheel, at, 0, 1.0);
    settle();
    const double up = p->getNormValue(0, -1)[0];
    EXPECT_GT(up, start);
    EXPECT_NE(ulm_test::text8(r->getAttrString("title")), startText);
    send(Type::Wheel, at, 0, -1.0);
    send(Type::Wheel, at, 0, -1.0);
    settle();
    EXPECT_LT(p->getNormValue(0, -1)[0], start);
    const std::vector<std::string> labels = undoLabels();
    EXPECT_FALSE(labels.empty());
    for (const std::string& label : labels)
        EXPECT_EQ(label, "Ratio change (STEREO)");
}

TEST_F(EditorInteraction, AValueTypedIntoTheAttackReadoutsEditBoxSetsTheAttack)
{
    ulm::CReadOut* r = readout("row1.attack");
    ASSERT_NE(r, nullptr);
    const ulm::platform::PointPos at = centreOf(r->findChild(CString("notifier"))); // the view laid over the readout
    ASSERT_GE(at.x, 0);
    send(Type::Motion, at);
    send(Type::Press, at, ulm::platform::kButtonLeft);
    send(Type::Release, at);
    settle(0.1);
    ASSERT_NE(r->findChild(CString("temp-editbox")), nullptr);
    key(0, U'a', ulm::platform::kModCommand);
    for (char32_t c : {U'3', U'5'})
        key(0, c);
    key(0xE006); // return
    settle();
    EXPECT_NEAR(value("modBrindlecrest.comp-params.attack"), 0.035, 1e-9);
    EXPECT_EQ(ulm_test::text8(r->getAttrString("title")), "35.0");
    EXPECT_EQ(r->findChild(CString("temp-editbox")), nullptr);
}

TEST_F(EditorInteraction, TheOutputGainShownFollowsTheAutoGainSwitch)
{
    ulm::CKnob* manual = knob("row2.output.outgain1");
    ulm::CKnob* automatic = knob("row2.output.outgain2");
    ASSERT_TRUE(manual && automatic);
    const bool on = value("modBrindlecrest.auto-gain") != 0;
    EXPECT_EQ(automatic->isVisibleInLayout(), on);
    EXPECT_EQ(manual->isVisibleInLayout(), !on);
    setFromHost("modBrindlecrest.auto-gain", on ? 0 : 1);
    EXPECT_EQ(automatic->isVisibleInLayout(), !on);
    EXPECT_EQ(manual->isVisibleInLayout(), on);
}

TEST_F(EditorInteraction, TheKeyHighShelfKnobIsEnabledWithItsSwitch)
{
    ulm::CKnob* k = knob("row2.hislope");
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(value("modBrindlecrest.comp-params.hsenable"), 0);
    EXPECT_TRUE(k->isDisabled);
    setFromHost("modBrindlecrest.comp-params.hsenable", 1);
    EXPECT_FALSE(k->isDisabled);
    setFromHost("modBrindlecrest.comp-params.hsenable", 0);
    EXPECT_TRUE(k->isDisabled);
}

TEST_F(EditorInteraction, TheGraphModeSwapsTheMeterArea)
{
    const char* meter = "ui.main-window.body.meters.meter";
    ASSERT_NE(find(meter), nullptr);
    EXPECT_EQ(ulm_test::text8(find(meter)->getAttrString("kind")), "0");
    setFromHost("modBrindlecrest.graphmode", 1);
    ASSERT_NE(find(meter), nullptr);
    EXPECT_EQ(ulm_test::text8(find(meter)->getAttrString("kind")), "1");
    setFromHost("modBrindlecrest.graphmode", 0);
    EXPECT_EQ(ulm_test::text8(find(meter)->getAttrString("kind")), "0");
}

TEST_F(EditorInteraction, TheExchangeAsksTheInstanceForDataAtTheFrameRate)
{
    ASSERT_NE(instance->context.env, nullptr);
    instance->context.env->frameRateMain = 0;
    settle(0.5);
    EXPECT_NEAR(instance->context.env->frameRateMain, 40.0, 0.5);
}

} // namespace

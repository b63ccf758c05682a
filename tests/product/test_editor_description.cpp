// The product's editor description in a headless editor tree beside one instance: it loads without a logged
// line, every bridge of the main window learns its parameter, the knobs and readouts are enabled (but the key
// high-shelf while it is off), and hovering a compressor knob shows its ring of seven values.
#include <gtest/gtest.h>

#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/CGlobalSettings.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CReadOut.h"
#include "editor_test_support.h"

using namespace producttest;

namespace
{

using EditorDescription = EditorTree;

TEST_F(EditorDescription, LoadsAndPaintsWithoutALoggedLine)
{
    openEditor();
    ASSERT_EQ(loadError, "");
    ASSERT_NE(renderer(), nullptr);
    EXPECT_EQ(errorLines(loadLog), "");
    // A whole frame asks the palette for every colour the views name.
    LogLines paintLog;
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->pixelWidth(), 720);
    EXPECT_EQ(window()->pixelHeight(), 420);
    window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
    loop->pump();
    EXPECT_EQ(errorLines(paintLog.lines), "");
    // Kept for a look.
    EXPECT_EQ(window()->writeScreenshot(shotPath("editor-headless.png")), 0);
}

// The settings come from the shared attributes' defaults through their live links; the windows' closer and
// opener are in place.
TEST_F(EditorDescription, SettingsFollowTheirStoredDefaults)
{
    openEditor();
    ASSERT_EQ(loadError, "");
    auto* settings = find<ulm::CGlobalSettings>("ui.global-settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->framesPerSecond, 40);
    EXPECT_NEAR(settings->dragPrecision, 0.002187, 1e-6);
    EXPECT_NEAR(settings->shiftKeyPrecision, 0.258199, 1e-6);
    EXPECT_TRUE(settings->showKnobLabels);
    EXPECT_FALSE(settings->radialKnobMode);
    EXPECT_EQ(find("ui.local-data.ui-scale")->getAttrDouble(CString("ui-scale")), 1.0);
    EXPECT_EQ(find("ui.group-data.oversampling-level")->getAttrInt(CString("oversampling-level")), 1);
    const struct
    {
        const char* path;
        const char* attribute;
        bool on;
    } switches[] = {
        {"ui.local-data.ui-scale-usesr", "ui-scale-usesr", true},
        {"ui.local-data.force-auto-oversampling", "force-auto-oversampling", false},
        {"ui.global-data.winpos-store", "winpos-store", true},
        {"ui.global-data.high-precision-timer", "high-precision-timer", false},
        {"ui.global-data.tablet-mode", "tablet-mode", false},
    };
    for (const auto& item : switches)
    {
        CObject* o = find(item.path);
        ASSERT_NE(o, nullptr) << item.path;
        EXPECT_EQ(o->getAttrBool(CString(item.attribute)), item.on) << item.path;
    }
    auto* shared = find<ulm::CWindowSharedData>("ui.window-shared-data");
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared->getWindowCloser(), nullptr);
    EXPECT_NE(shared->getWindowOpener(), nullptr);
    EXPECT_EQ(ulm_test::text8(find("ui.style")->getAttrString(CString("is-shadow-hidden"))), "0");
}

const char* const kKnobs[] = {"row1.threshold", "row1.ratio",  "row1.knee",   "row1.attack",
                              "row1.inertia",   "row1.lookahead", "row2.chlink", "row2.hislope",
                              "row2.drymix",    "row2.output.outgain1", "row2.output.outgain2"};
TEST_F(EditorDescription, EveryBridgeLearnsItsParameterAndOnlyTheKeyHighShelfStartsDisabled)
{
    openEditor();
    ASSERT_EQ(loadError, "");
    CObject* ui = find("ui");
    ASSERT_NE(ui, nullptr);
    int bridges = 0;
    for (int32_t i = 0; i < ui->getChildCount(); ++i)
        if (auto* b = dynamic_cast<ulm::CParamBridge*>(ui->getChild(i)))
        {
            ++bridges;
            EXPECT_TRUE(b->hasInfo()) << ulm_test::text8(b->getFullName());
        }
    EXPECT_EQ(bridges, 40);
    for (const char* group : kKnobs)
    {
        SCOPED_TRACE(group);
        ulm::CKnob* knob = knobOf(*this, group);
        ASSERT_NE(knob, nullptr);
        auto* readout = dynamic_cast<ulm::CReadOut*>(knob->findChild(CString("readout")));
        ASSERT_NE(readout, nullptr);
        const bool off = std::string(group) == "row2.hislope";
        EXPECT_EQ(knob->isDisabled, off);
        EXPECT_FALSE(readout->isDisabled);
        EXPECT_NE(ulm_test::text8(readout->getAttrString("title")), "");
    }
}

TEST_F(EditorDescription, HoveringACompressorKnobShowsSevenValuesAcrossItsRange)
{
    openEditor();
    ASSERT_EQ(loadError, "");
    LogLines log;
    for (const char* group : kKnobs)
    {
        SCOPED_TRACE(group);
        ulm::CKnob* knob = knobOf(*this, group);
        ASSERT_NE(knob, nullptr);
        if (!knob->isVisibleInLayout()) continue; // the output gain not shown
        if (knob->isDisabled) continue;
        const ulm::platform::PointPos at = centreOf(knob);
        ASSERT_GE(at.x, 0);
        send(ulm::platform::WindowEvent::Type::Motion, at);
        settle(0.1);
        auto* ring = dynamic_cast<ulm::CKnobLabels*>(knob->findChild(CString("knob-labels")));
        ASSERT_NE(ring, nullptr);
        ASSERT_EQ(ring->getLabels().count(), 7);
        auto* scale = dynamic_cast<ulm::CValueList*>(ring->findChild(CString("scale")));
        ASSERT_NE(scale, nullptr);
        ASSERT_EQ(scale->getValues().count(), 7);
        for (int32_t i = 0; i < 7; ++i)
        {
            ASSERT_NE(ring->getLabels()[i], nullptr);
            EXPECT_NE(ulm_test::text8(ring->getLabels()[i]->getAttrString("title")), "") << i;
        }
        // Painted with the ring's own colours.
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        loop->pump();
        EXPECT_EQ(errorLines(log.lines), "");
        send(ulm::platform::WindowEvent::Type::Motion, {2, 2});
        settle(0.1);
        EXPECT_EQ(knob->findChild(CString("knob-labels")), nullptr);
        // The readout under the knob tells the knob the pointer is over it, through the view laid over it.
        const ulm::platform::PointPos overReadout = centreOf(knob->findObject(CString(".readout.notifier")));
        ASSERT_GE(overReadout.x, 0);
        send(ulm::platform::WindowEvent::Type::Motion, overReadout);
        settle(0.1);
        EXPECT_NE(knob->findChild(CString("knob-labels")), nullptr);
        send(ulm::platform::WindowEvent::Type::Motion, {2, 2});
        settle(0.1);
    }
}

// Frames keep ticking while nothing changes: none of them paints.
TEST_F(EditorDescription, AnIdleEditorPaintsNothing)
{
    openEditor();
    ASSERT_EQ(loadError, "");
    settle(1.0);
    const int before = window()->paints;
    settle(1.0);
    EXPECT_EQ(window()->paints, before);
}

} // namespace

// The bar level meter: its set-up, the range from its range holder, the style handlers and UI parameters, the
// level intake and density history of density mode, the lamp span of a level sweep, and the gestures it hands
// to the threshold knob.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Other/CImageLayer.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/CValueNetwork.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"
#include "knob_test_support.h"
#include "level_meter_test_support.h"

using namespace metertest;
using ulm::CAttributeMap;
using ulm::CLevelMeter;

namespace {

// "test:level-meter": a meter whose lamp geometry and thresholds a test sets (the lamp layout and the threshold
// parameter do it in the product).
class TestMeter : public CLevelMeter
{
public:
    static CObject* create() { return new TestMeter; }
    // count lamps of pitch pixels along the axis.
    void setLamps(int32_t count, int32_t pitch)
    {
        m_lampCount = count;
        (m_isVertical ? m_lampMaskHeight : m_lampMaskWidth) = pitch;
    }
    void setThreshold(int32_t index, double value)
    {
        m_thresholds[index] = value;
        m_activeThresholdIndex = index;
    }
    void clearThresholds() { m_thresholds.clear(); }
    void setPeakTime(double seconds) { m_peakTime = seconds; }
    // As after a frame: the layout the view-area update asked for is done.
    void settleLayout() { m_isLayoutDirty = false; }
};

// "test:value-ruler": a ruler that only carries a scale the test sets; it lays nothing out.
class ValueRuler : public ulm::CRuler
{
public:
    static CObject* create() { return new ValueRuler; }
    CError* init() override { return CView::init(); }
    CError* initChilds() override { return CView::initChilds(); }
    CError* handleViewAreaUpdate(const double* total, const double* clip) override
    {
        return CView::handleViewAreaUpdate(total, clip);
    }
};

// "test:knob-rec": a knob that records the gestures reaching it as "<event> <flags>", each flag of the meter's
// three as 1, 0 or - when absent; every handler fails while "fail" is set.
class RecordingKnob : public ulm::CKnob
{
public:
    static CObject* create() { return new RecordingKnob; }
    CError* init() override { return CView::init(); }
    CError* initChilds() override { return CView::initChilds(); }
    CError* onMouseEnter() override { return note("enter", nullptr); }
    CError* onMouseExit() override { return note("exit", nullptr); }
    CError* onMouseMove(CAttributeMap& a) override { return note("move", &a); }
    CError* onMousePress(CAttributeMap& a) override { return note("press", &a); }
    CError* onMousePressR(CAttributeMap& a) override { return note("press-r", &a); }
    CError* onMouseRelease(CAttributeMap& a) override { return note("release", &a); }
    CError* onMouseReleaseR(CAttributeMap& a) override { return note("release-r", &a); }
    CError* onMouseWheel(CAttributeMap& a) override { return note("wheel", &a); }
    CError* onMouseXbuttonRelease(CAttributeMap& a) override { return note("xrelease", &a); }

    CError* note(const char* event, CAttributeMap* a)
    {
        std::string line = event;
        if (a)
            for (const char* name : {"is-from-level-meter", "is-level-meter-inverse", "is-level-meter-vertical"})
            {
                ulm::CAttribute* flag = a->find(name);
                line += flag ? (flag->getBool(false) ? " 1" : " 0") : " -";
            }
        events.push_back(line);
        if (getAttrBool("fail"))
            return ULM_ERROR(nullptr, "test", getFullName(), "@test_knob_Fail Knob failed.");
        return nullptr;
    }
    Lines events;
};

struct LevelMeter : MeterFixture
{
    static void SetUpTestSuite()
    {
        MeterFixture::SetUpTestSuite();
        static const ulm::CCreatorRow kRows[] = {
            {"test:knob-rec", &RecordingKnob::create, &ulm::CView::setupClass},
            {"test:level-meter", &TestMeter::create, &CLevelMeter::setupClass},
            {"test:value-ruler", &ValueRuler::create, &ulm::CView::setupClass},
            {"", nullptr, nullptr},
        };
        CError* e = ulm::CClassRegistry::instance().registerCreators(kRows);
        ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
    }

    // A 300 x 200 window with a recording renderer: a 30 pixel strip, below it the vertical meter "ui.root.meter"
    // (20 x 66, listener "l", then kids) over the range "ui.range" (-60 ... 6 unless range says otherwise), the
    // value ruler "ui.root.ruler" (scale -60 ... 6 over 66 pixels, one pixel a decibel), the channel ruler
    // "ui.root.channels" and the knob "ui.root.threshold.knob-base".
    TestMeter* openMeter(Node::Attrs attrs = {}, std::vector<Node> kids = {}, Node::Attrs range = {},
                         Node::Attrs listenerAttrs = {})
    {
        const Node::Attrs all = merged({{"combo-mode", "rms"},
                                        {"combo-mode-peak", "max"},
                                        {"is-vertical", "true"},
                                        {"min-max", "ui.range"},
                                        {"ruler-scale", "ui.root.ruler"},
                                        {"ruler-channels", "ui.root.channels"},
                                        {"target-knob", "ui.root.threshold"},
                                        {"placement", "top"},
                                        {"alignment-h", "left"},
                                        {"width", "20"},
                                        {"height", "66"}},
                                       attrs);
        kids.insert(kids.begin(), listenerNode("l", listenerAttrs, {groupListNode()}));
        const std::vector<Node> views = {
            Node{"ui:view", "strip", {{"placement", "top"}, {"width", "300"}, {"height", "30"}}},
            Node{"test:level-meter", "meter", all, kids},
            Node{"test:value-ruler", "ruler", {{"placement", "top"}, {"width", "20"}, {"height", "66"}}},
            Node{"test:value-ruler", "channels", {{"placement", "top"}, {"width", "20"}, {"height", "10"}}},
            Node{"ui:view",
                 "threshold",
                 {{"placement", "top"}, {"width", "20"}, {"height", "20"}},
                 {Node{"test:knob-rec", "knob-base", {{"width", "20"}, {"height", "20"}}}}},
            Node{"test:window-renderer-rec", "window-renderer"}};
        Node tree = inFront({Node{"template", "ui:interval-timer", {{"interval", "1.0"}}, {}, 1, "ui:interval-timer"},
                             Node{"ui:viz-exchange",
                                  "viz-exchange",
                                  {{"timer-tag", "core:object"}, {"fps", "40"}, {"interface-client", "^interface-client"}}},
                             Node{"ui:param-group-selector", "groupsel", {{"group-index", "0"}}},
                             Node{"ui:min-max", "range", merged({{"min", "-60"}, {"max", "6"}}, range)}},
                            views);
        Node& root = tree.kids.at(0).kids.back();
        root.attrs = merged(root.attrs, {{"window", "ui.root.window-renderer"}, {"width", "300"}, {"height", "200"}});
        CError* e = loadTree(std::move(tree));
        lastError = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        meter = find<TestMeter>("ui.root.meter");
        listener = find<CLevelMeterListener>("ui.root.meter.l");
        knob = find<RecordingKnob>("ui.root.threshold.knob-base");
        ruler = find<ValueRuler>("ui.root.ruler");
        if (!meter || !listener || !knob || !ruler)
            return nullptr;
        CError* le = find<ulm::CView>("ui.root")->requestViewAreaUpdate();
        EXPECT_EQ(le, nullptr) << uitest::errorText(le);
        CError::release(le);
        meter->settleLayout();
        ulm::CRulerScale& scale = ruler->scale();
        scale.min = -60.0;
        scale.max = 6.0;
        scale.start = 0.0;
        scale.end = 66.0;
        return meter;
    }

    void send(const Packet& p) { feed(*listener, p, kSource); }
    void setRange(const char* name, const char* value)
    {
        CError* e = find("ui.range")->setAttr(CString(name), CString(value), true);
        EXPECT_EQ(e, nullptr) << regtest::errorLine(e);
        CError::release(e);
    }
    std::string setAttr(CObject* object, const char* name, const char* value)
    {
        CError* e = object->setAttr(CString(name), CString(value), true);
        const std::string text = e ? ulm_test::text8(CError::getText(e)) : "";
        CError::release(e);
        return text;
    }
    std::vector<double> histogram(int32_t channel) const
    {
        std::vector<double> out;
        if (channel < meter->getHistograms().count())
            for (double v : *meter->getHistograms()[channel])
                out.push_back(v);
        return out;
    }
    // A density report of channel 0 at time t with the given level and activity.
    void report(double t, double level, bool active = true)
    {
        meter->updateDensity(0, active, level);
        meter->updateChannelTime(0, t);
    }
    bool isQueued() const
    {
        const ulm::CAreaQueue* queue = meter->getArea()->network()->queue(ulm::kUpdateQueue);
        return queue && queue->contains(meter->getArea());
    }
    ulm::CWindowSharedData* shared() const { return find<ulm::CWindowSharedData>("ui.window-shared-data"); }

    std::string lastError;
    TestMeter* meter = nullptr;
    CLevelMeterListener* listener = nullptr;
    RecordingKnob* knob = nullptr;
    ValueRuler* ruler = nullptr;
};

// ---- Set-up, range and style

TEST_F(LevelMeter, SetUpReadsItsAttributesAndNamesTheColourSlots)
{
    struct Case
    {
        const char* vertical;
        const char* inverted;
        bool forward;
    };
    for (const Case& c : {Case{"true", "false", false}, Case{"true", "true", true}, Case{"false", "false", true},
                          Case{"false", "true", false}})
    {
        ASSERT_NE(openMeter({{"is-vertical", c.vertical}, {"is-inverted", c.inverted}, {"zone-red", "18"},
                             {"zone-yellow", "-3.5"}}),
                  nullptr)
            << lastError;
        EXPECT_EQ(meter->growsForward(), c.forward) << c.vertical << " " << c.inverted;
    }
    EXPECT_EQ(meter->getZoneRed(), 18.0);
    EXPECT_EQ(meter->getZoneYellow(), -3.5);
    EXPECT_EQ(meter->getLampCount(), 1);
    EXPECT_EQ(meter->getPeakTime(), 1.0);
    EXPECT_FALSE(meter->isDensityMode() || meter->isFlat() || meter->isLayoutDirty());
    for (int variant : {0, 1})
    {
        ASSERT_NE(meter->getLampMask(variant), nullptr);
        EXPECT_EQ(meter->getLampMask(variant)->width, 0);
        ASSERT_NE(meter->getBarImage(variant), nullptr);
        EXPECT_EQ(meter->getBarImage(variant)->scale, 1.0);
    }
    ASSERT_NE(meter->getColors(), nullptr);
    const char* names[] = {"Peak", "PeakRed", "Threshold", "Zone1", "Zone2", "Zone3"};
    for (int32_t slot = 0; slot < 6; ++slot)
        EXPECT_EQ(ulm_test::text8(meter->getColors()->stateSlotNames()[slot]), names[slot]) << slot;
}

TEST_F(LevelMeter, RangeFromTheRangeHolder)
{
    struct Case
    {
        const char* min;
        const char* max;
        const char* inverted;
        bool valid;
        double span, zero;
    };
    const Case cases[] = {
        {"-60", "6", "false", true, 66.0, 60.0 / 66.0},
        {"-60", "6", "true", true, 66.0, 1.0 - 60.0 / 66.0},
        {"6", "-60", "false", true, -66.0, 6.0 / 66.0},
        {"-20", "-20", "false", false, -1.0, -0.0001},
        {"0", "0", "true", false, -1.0, -0.0001},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(openMeter({{"is-inverted", c.inverted}}, {}, {{"min", c.min}, {"max", c.max}}), nullptr)
            << lastError;
        EXPECT_EQ(meter->isRangeValid(), c.valid) << c.min << " " << c.max;
        EXPECT_EQ(meter->getRangeSpan(), c.span) << c.min << " " << c.max;
        EXPECT_NEAR(meter->getZeroFraction(), c.zero, 1e-15) << c.min << " " << c.max;
    }

    // A change of the range holder reruns the range, the channels and the layout; in density mode the
    // histograms go.
    ASSERT_NE(openMeter({{"is-density-mode", "true"}}), nullptr) << lastError;
    meter->setLamps(4, 6);
    report(0.0, -30.0);
    ASSERT_EQ(meter->getHistograms().count(), 1);
    CError* le = find<ulm::CView>("ui.root")->requestViewAreaUpdate();
    CError::release(le);
    ASSERT_FALSE(isQueued());
    setRange("max", "0");
    EXPECT_EQ(meter->getRangeSpan(), 60.0);
    EXPECT_EQ(meter->getZeroFraction(), 1.0);
    EXPECT_EQ(meter->getHistograms().count(), 0);
    EXPECT_TRUE(isQueued());
    EXPECT_EQ(meter->getAttrString("sum-value"), CString("-inf"));
}

TEST_F(LevelMeter, StyleChangesRestartTheLevels)
{
    ASSERT_NE(openMeter({{"is-density-mode", "true"}}), nullptr) << lastError;
    EXPECT_TRUE(meter->isDensityMode());
    meter->setLamps(4, 6);
    const auto fill = [&] {
        send({0, 0.5, 0.5});
        report(0.0, -30.0);
        ASSERT_EQ(meter->getHistograms().count(), 1);
        ASSERT_EQ(listener->getBandActive().count(), 1);
        ASSERT_EQ(listener->getBandActive()[0], 1);
    };
    const auto restarted = [&](const char* what) {
        EXPECT_EQ(meter->getHistograms().count(), 0) << what;
        EXPECT_EQ(meter->getLastTimes().count(), 0) << what;
        EXPECT_EQ(meter->getPreviousLevels().count(), 0) << what;
        EXPECT_EQ(listener->getBandActive()[0], 0) << what;
    };
    fill();
    meter->settleLayout(); // the first channel's columns
    EXPECT_EQ(setAttr(meter, "is-density-mode", "true"), "");
    restarted("density mode");
    EXPECT_FALSE(meter->isLayoutDirty());

    fill();
    EXPECT_EQ(setAttr(meter, "is-flat", "true"), "");
    restarted("flat");
    EXPECT_TRUE(meter->isFlat());
    EXPECT_TRUE(meter->isLayoutDirty()) << "a style change after set-up lays the lamps out again";

    // The same style again changes nothing.
    fill();
    EXPECT_EQ(setAttr(meter, "is-flat", "true"), "");
    EXPECT_EQ(meter->getHistograms().count(), 1);

    // Read at set-up the flat style does not ask for a layout of its own.
    ASSERT_NE(openMeter({{"is-flat", "true"}}), nullptr) << lastError;
    EXPECT_TRUE(meter->isFlat());
    EXPECT_FALSE(meter->isLayoutDirty());
}

TEST_F(LevelMeter, ShowRulerChannelsHidesTheChannelRuler)
{
    ASSERT_NE(openMeter(), nullptr) << lastError;
    CAttributeMap hide;
    hide.getOrAdd("is-hidden").setBool(true);
    ASSERT_EQ(meter->runEvent(CString("show-ruler-channels"), hide), nullptr);
    EXPECT_EQ(find("ui.root.channels")->getAttrInt("is-hidden"), 1);
    CAttributeMap show;
    show.getOrAdd("is-hidden").setBool(false);
    ASSERT_EQ(meter->runEvent(CString("show-ruler-channels"), show), nullptr);
    EXPECT_EQ(find("ui.root.channels")->getAttrInt("is-hidden"), 0);

    ASSERT_NE(openMeter({{"ruler-channels", "ui.root.nowhere"}}), nullptr) << lastError;
    EXPECT_EQ(meter->runEvent(CString("show-ruler-channels"), hide), nullptr);
}

TEST_F(LevelMeter, UIParametersSetZonesAndPeakTime)
{
    // gain: group 0 starts at 1.
    const auto param = [](const char* name) {
        return Node{"ui:ui-param", name, {{"bridge", "ui.gain-bridge"}, {"group-selector", ""}}};
    };
    ASSERT_NE(openMeter({}, {param("ui-param-peaktime")}), nullptr) << lastError;
    EXPECT_EQ(meter->getPeakTime(), 1.0);
    ulm::CUIParam* peak = find<ulm::CUIParam>("ui.root.meter.ui-param-peaktime");
    ASSERT_NE(peak, nullptr);
    ulm::SElementValues v;
    v[0] = 2.5;
    peak->setValue(0, -1, v);
    rig.pump();
    EXPECT_EQ(meter->getPeakTime(), 2.5);
    EXPECT_FALSE(meter->isLayoutDirty()) << "the peak time needs no layout";

    for (const char* name : {"ui-param-zone-red", "ui-param-zone-yellow"})
    {
        ASSERT_NE(openMeter({{"zone-red", "18"}, {"zone-yellow", "0"}}, {param(name)}), nullptr) << lastError;
        ulm::CUIParam* zone = find<ulm::CUIParam>(std::string("ui.root.meter.") + name);
        ASSERT_NE(zone, nullptr);
        v[0] = -6.0;
        zone->setValue(0, -1, v);
        rig.pump();
        const bool red = std::string(name) == "ui-param-zone-red";
        EXPECT_EQ(meter->getZoneRed(), red ? -6.0 : 18.0) << name;
        EXPECT_EQ(meter->getZoneYellow(), red ? 0.0 : -6.0) << name;
        EXPECT_TRUE(meter->isLayoutDirty()) << name;
    }
}

// ---- Level intake and density

TEST_F(LevelMeter, LevelReportsReachTheHistogramsOnlyInDensityMode)
{
    // Outside density mode a report changes nothing.
    ASSERT_NE(openMeter(), nullptr) << lastError;
    meter->setLamps(11, 6);
    send({0, 0.5, 0.5, 0, 0, 1.0});
    EXPECT_EQ(meter->getLastTimes().count(), 0);
    EXPECT_EQ(meter->getHistograms().count(), 0);

    // Channel reports; band reports are ignored unless the meter shows bands.
    ASSERT_NE(openMeter({{"is-density-mode", "true"}}), nullptr) << lastError;
    meter->setLamps(11, 6);
    send({1, 0.5, 0.5, 0, 0, 2.0});
    ASSERT_EQ(meter->getLastTimes().count(), 2);
    EXPECT_EQ(meter->getLastTimes()[1], 2.0);
    EXPECT_EQ(meter->getTimeSteps()[1], 0.0) << "the first report has no step";
    EXPECT_EQ(meter->getPreviousLevels()[1], CLevelMeterListener::toDb(0.5));
    EXPECT_EQ(histogram(1), std::vector<double>(11, 0.0)) << "a first report neither fades nor adds";
    meter->onListenerUpdate(0, 3, 2.5);
    EXPECT_EQ(meter->getLastTimes().count(), 2);

    // The same time stamp keeps the step; another sets it.
    send({1, 0.5, 0.5, 0, 0, 2.25});
    send({1, 0.5, 0.5, 0, 0, 2.25});
    EXPECT_EQ(meter->getTimeSteps()[1], 0.25);
    // A time below 0 is the frame time.
    shared()->frameTime = 7.0;
    meter->onListenerLevels(0, 1, -1.0);
    EXPECT_EQ(meter->getLastTimes()[1], 7.0);
    EXPECT_EQ(meter->getTimeSteps()[1], 7.0 - 2.25);

    // A reset report drops the density state.
    meter->isWholeDirty = false;
    meter->onListenerLevels(0, -1, 0.0);
    EXPECT_EQ(meter->getHistograms().count(), 0);
    EXPECT_EQ(meter->getTimeSteps().count(), 0);
    EXPECT_TRUE(meter->isWholeDirty);

    // A band display takes band reports: the band RMS in dB, inactive beyond the band count.
    ASSERT_NE(openMeter({{"is-density-mode", "true"}, {"is-multiband-display", "true"}, {"accept-single-band", "-1"}},
                        {}, {},
                        {{"init-band-count", "2"}}),
              nullptr)
        << lastError;
    meter->setLamps(11, 6);
    send({0, 0.25, 0.25, 1, 0, 3.0});
    meter->onListenerLevels(0, 0, 3.0);
    EXPECT_EQ(meter->getLastTimes().count(), 2);
    EXPECT_EQ(meter->getPreviousLevels()[1], CLevelMeterListener::toDb(0.25));
    meter->onListenerUpdate(0, 5, 3.0);
    EXPECT_EQ(meter->getLastTimes().count(), 6);
    EXPECT_EQ(meter->getPreviousLevels().count(), 2) << "an inactive band stores no level";
    EXPECT_EQ(histogram(5), std::vector<double>(11, 0.0));
}

TEST_F(LevelMeter, DensityFadesAndSweeps)
{
    ASSERT_NE(openMeter({{"is-density-mode", "true"}}), nullptr) << lastError;
    // Eleven lamps of 6 pixels, one pixel a decibel: lamp k is centred at -60 + 6k + 3 dB.
    meter->setLamps(11, 6);
    // A level half-way between the centres of lamps 2 and 3; dt = 1/9 s makes a weight of 1.
    report(0.0, -42.0);
    report(1.0 / 9.0, -42.0);
    report(2.0 / 9.0, -42.0);
    std::vector<double> h = histogram(0);
    EXPECT_NEAR(h[2], 0.5, 1e-12);
    EXPECT_NEAR(h[3], 0.5, 1e-12);
    EXPECT_EQ(h[1] + h[4], 0.0);

    // One second of reports (one report of dt = 1 s, measured at the previous report) fades to a tenth.
    report(1.0 + 2.0 / 9.0, -42.0, false);
    report(2.0 + 2.0 / 9.0, -42.0, false);
    h = histogram(0);
    EXPECT_NEAR(h[2], 0.5 * std::pow(10.0, -1.0 / 9.0) * 0.1, 1e-12);
}

TEST_F(LevelMeter, SweepWeightsAndCoverages)
{
    struct Case
    {
        const char* name;
        bool flat;
        double peakTime, from, to;
        std::vector<double> expected; // per unit of weight
    };
    // Shaded: lamp k's centre is at -57 + 6k dB. Flat: the pitch is one pixel, a lamp a decibel from -60.
    const Case cases[] = {
        // Lamps 0.25 .. 3.25 in lamp units: the first lamp and the one past the last are partly lit.
        {"sweep over lamps with partial ends", false, 4.0, -55.5, -37.5, {0.75, 1, 1, 1, 0.25}},
        {"a single level spreads one unit", false, 1.0, -50.0, -50.0, {0, 5.0 / 6.0, 1.0 / 6.0, 0, 0}},
        // 0.5 .. 3.5: the run spans more than one lamp, so the first is left out.
        {"flat starts one lamp later", true, 1.0, -59.5, -56.5, {0, 0.5, 1, 1, 0.5}},
        {"flat within one lamp starts at the first", true, 1.0, -59.5, -59.25, {0.5, 0.75, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(openMeter({{"is-density-mode", "true"}, {"is-flat", c.flat ? "true" : "false"}}), nullptr)
            << lastError;
        meter->setLamps(c.flat ? 66 : 11, c.flat ? 1 : 6);
        const double dt = 0.5;
        meter->setPeakTime(c.peakTime);
        report(0.0, c.from, true);
        report(dt, c.from, false);
        report(2 * dt, c.to, true); // weighs dt, sweeps from the stored level
        const double weight = dt * (c.flat ? 12.0 : 9.0) / std::sqrt(c.peakTime);
        const std::vector<double> h = histogram(0);
        for (size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_NEAR(h[k], c.expected[k] * weight, 1e-12) << c.name << ", lamp " << k;
    }
}

TEST_F(LevelMeter, SpanLampsNeedARulerAndHoldFarLevels)
{
    ASSERT_NE(openMeter(), nullptr) << lastError;
    CLevelMeter::SSpanLamps span;
    EXPECT_FALSE(meter->getSpanLamps(-30.0, -30.0, span)) << "no lamp pitch before the lamp layout";
    meter->setLamps(11, 6);
    ASSERT_TRUE(meter->getSpanLamps(1e300, -1e300, span));
    EXPECT_EQ(span.first, -1);
    EXPECT_EQ(span.last, 12);
    EXPECT_FALSE(meter->getSpanLamps(NAN, 0.0, span));

    // Zero base: lamps counted from the lamp of 0 dB.
    ASSERT_NE(openMeter({{"is-zerobase", "true"}}, {}, {{"min", "-33"}, {"max", "33"}}), nullptr) << lastError;
    meter->setLamps(11, 6);
    ruler->scale().min = -33.0;
    ruler->scale().max = 33.0;
    // 0 dB sits on lamp 5 (no lamp-centre shift); the top of the range 5.5 lamps above it.
    ASSERT_TRUE(meter->getSpanLamps(0.0, 33.0, span));
    EXPECT_EQ(span.first, 5);
    EXPECT_EQ(span.firstCover, 1.0);
    EXPECT_EQ(span.last, 11);
    EXPECT_EQ(span.lastCover, 0.5);

    ASSERT_NE(openMeter({{"ruler-scale", ""}}), nullptr) << lastError;
    meter->setLamps(11, 6);
    EXPECT_FALSE(meter->getSpanLamps(-30.0, -30.0, span)) << "no value ruler";
}

// ---- Gestures

TEST_F(LevelMeter, GesturesGoToTheKnobWhileThresholdsAreShown)
{
    ASSERT_NE(openMeter({{"is-threshold-inverse", "true"}}), nullptr) << lastError;
    CAttributeMap args;
    ASSERT_EQ(meter->onMouseMove(args), nullptr);
    ASSERT_EQ(meter->onMousePress(args), nullptr);
    EXPECT_TRUE(knob->events.empty()) << "no thresholds, no knob";
    EXPECT_EQ(args.find("is-from-level-meter"), nullptr);

    meter->setThreshold(0, -12.0);
    const auto run = [&](CError* (CLevelMeter::*handler)(CAttributeMap&)) {
        CAttributeMap a;
        a.getOrAdd("x").setDouble(5.0);
        CError* e = (meter->*handler)(a);
        EXPECT_EQ(e, nullptr) << uitest::errorText(e);
        CError::release(e);
    };
    ASSERT_EQ(meter->onMouseEnter(), nullptr);
    run(&CLevelMeter::onMousePress);
    run(&CLevelMeter::onMousePressR);
    run(&CLevelMeter::onMouseMove);
    run(&CLevelMeter::onMouseWheel);
    run(&CLevelMeter::onMouseXbuttonRelease);
    run(&CLevelMeter::onMouseReleaseR);
    ASSERT_EQ(meter->onMouseExit(), nullptr);
    EXPECT_EQ(knob->events, (Lines{"enter", "press 1 - 1", "press-r 1 - 1", "move 1 1 1", "wheel - - -",
                                   "xrelease - - -", "release-r - - -", "exit"}));

    // A horizontal meter without the inverse flag.
    ASSERT_NE(openMeter({{"is-vertical", "false"}}), nullptr) << lastError;
    meter->setThreshold(0, -12.0);
    run(&CLevelMeter::onMouseMove);
    EXPECT_EQ(knob->events, (Lines{"move 1 0 0"}));

    // Without a knob at the path the gestures do nothing.
    ASSERT_NE(openMeter({{"target-knob", "ui.root.strip"}}), nullptr) << lastError;
    meter->setThreshold(0, -12.0);
    EXPECT_EQ(meter->findTargetKnob(), nullptr);
    run(&CLevelMeter::onMousePress);
}

TEST_F(LevelMeter, ADragEndsWithThePointerOnTheThresholdLine)
{
    ASSERT_NE(openMeter(), nullptr) << lastError;
    meter->setThreshold(0, -12.0);
    ulm::CHIDInfo& hid = shared()->hidInfo;
    const double top = meter->lastTotalRect()[1];
    ASSERT_EQ(top, 30.0);
    // The value ruler puts -12 dB at 18 pixels from its top.
    const double line = ruler->scale().valueToPosition(false, false, -12.0) + top;
    EXPECT_EQ(line, 48.0);

    CAttributeMap a;
    hid.y = -5.0;
    ASSERT_EQ(meter->onMousePress(a), nullptr);
    ASSERT_EQ(meter->onMouseRelease(a), nullptr);
    EXPECT_EQ(hid.y, -5.0) << "a click without a move leaves the pointer";

    ASSERT_EQ(meter->onMousePress(a), nullptr);
    ASSERT_EQ(meter->onMouseMove(a), nullptr);
    EXPECT_TRUE(meter->isLeftDragged() && meter->isRightDragged());
    ASSERT_EQ(meter->onMouseRelease(a), nullptr);
    EXPECT_EQ(hid.y, line);

    // The right button the same way.
    hid.y = -5.0;
    ASSERT_EQ(meter->onMousePressR(a), nullptr);
    EXPECT_FALSE(meter->isRightDragged());
    ASSERT_EQ(meter->onMouseMove(a), nullptr);
    ASSERT_EQ(meter->onMouseReleaseR(a), nullptr);
    EXPECT_EQ(hid.y, line);

    // A horizontal meter moves the pointer across: x is the line.
    ASSERT_NE(openMeter({{"is-vertical", "false"}}), nullptr) << lastError;
    meter->setThreshold(0, -12.0);
    ASSERT_EQ(meter->onMousePress(a), nullptr);
    ASSERT_EQ(meter->onMouseMove(a), nullptr);
    ASSERT_EQ(meter->onMouseRelease(a), nullptr);
    EXPECT_EQ(shared()->hidInfo.x, ruler->scale().valueToPosition(false, false, -12.0) + meter->lastTotalRect()[0]);

    // Without a value ruler nothing moves.
    ASSERT_NE(openMeter({{"ruler-scale", ""}}), nullptr) << lastError;
    meter->setThreshold(0, -12.0);
    shared()->hidInfo.y = -5.0;
    ASSERT_EQ(meter->onMousePress(a), nullptr);
    ASSERT_EQ(meter->onMouseMove(a), nullptr);
    ASSERT_EQ(meter->onMouseRelease(a), nullptr);
    EXPECT_EQ(shared()->hidInfo.y, -5.0);
}

TEST_F(LevelMeter, AKnobErrorIsPassedOnAndTheFlagsStay)
{
    ASSERT_NE(openMeter(), nullptr) << lastError;
    meter->setThreshold(0, -12.0);
    CAttributeMap a;
    ASSERT_EQ(meter->onMousePress(a), nullptr);
    ASSERT_EQ(meter->onMouseMove(a), nullptr);
    ASSERT_EQ(setAttr(knob, "fail", "true"), "");
    CError* e = meter->onMousePress(a);
    ASSERT_NE(e, nullptr);
    CString all;
    CError::takeText(e, all, true);
    const std::string text = ulm_test::text8(all);
    EXPECT_NE(text.find("Knob failed."), std::string::npos) << text;
    EXPECT_NE(text.find("UI/Controls/CLevelMeter"), std::string::npos) << text;
    EXPECT_NE(text.find("ui.root.meter"), std::string::npos) << text;
    EXPECT_TRUE(meter->isLeftDragged()) << "a failed press leaves the drag flag";

    ASSERT_EQ(setAttr(knob, "fail", ""), "");
    meter->clearThresholds();
    ASSERT_EQ(meter->onMousePress(a), nullptr);
    EXPECT_FALSE(meter->isLeftDragged());
}

// ---- A meter handing its drags to a real knob

namespace knobmeter {

using namespace bindtest;

struct LevelMeterKnob : KnobFixture
{
    static void SetUpTestSuite()
    {
        KnobFixture::SetUpTestSuite();
        static const ulm::CCreatorRow kRows[] = {
            {"test:value-ruler", &ValueRuler::create, &ulm::CView::setupClass},
            {"", nullptr, nullptr},
        };
        CError* e = ulm::CClassRegistry::instance().registerCreators(kRows);
        ASSERT_EQ(e, nullptr) << regtest::errorLine(e);
    }

    // The vertical meter "ui.root.meter" (20 x 66 at the window's top) showing the gain parameter's threshold,
    // its value ruler (-60 ... 6 dB over 66 pixels) and the knob "ui.root.threshold.knob-base" on the same
    // parameter.
    void openMeterAndKnob()
    {
        const Node listener{"ui:level-meter-listener",
                            "l",
                            {{"viz-name", MeterFixture::kSource}, {"inactive-timeout", "0"}, {"init-band-count", "1"}},
                            {Node{"ui:value-list-manual", "group-per-channel-values"}}};
        const Node threshold{"ui:ui-param", "ui-param-threshold",
                             {{"bridge", "ui.gain-bridge"}, {"group-selector", "ui.groupsel"}}};
        openViews({Node{"ui:min-max", "range", {{"min", "-60"}, {"max", "6"}}},
                   Node{"ui:viz-exchange",
                        "viz-exchange",
                        {{"timer-tag", "core:object"}, {"fps", "40"}, {"interface-client", "ui.interface-client"}}},
                   Node{"ui:level-meter",
                        "meter",
                        {{"combo-mode", "rms"}, {"combo-mode-peak", "max"}, {"is-vertical", "true"},
                         {"min-max", "ui.root.range"}, {"ruler-scale", "ui.root.ruler"},
                         {"target-knob", "ui.root.threshold"}, {"threshold-bridge", "ui.gain-bridge"},
                         {"placement", "top"}, {"alignment-h", "left"}, {"width", "20"}, {"height", "66"}},
                        {listener, threshold}},
                   Node{"test:value-ruler", "ruler", {{"placement", "top"}, {"width", "20"}, {"height", "66"}}},
                   Node{"ui:view", "threshold", {{"placement", "top"}, {"width", "200"}, {"height", "100"}},
                        {knobNode("knob-base")}}});
        meter = find<CLevelMeter>("ui.root.meter");
        knob = find<CKnob>("ui.root.threshold.knob-base");
        p = find<CUIParam>("ui.root.threshold.knob-base.ui-param");
        ctl = knob ? knob->getController() : nullptr;
        auto* rulerView = find<ValueRuler>("ui.root.ruler");
        if (!meter || !knob || !p || !rulerView)
            return;
        ruler = &rulerView->scale();
        ruler->min = -60.0;
        ruler->max = 6.0;
        ruler->start = 0.0;
        ruler->end = 66.0;
        // One display channel of group 0: one threshold.
        ulm::CPtrArray<CString> groups;
        groups.add(CString("0"));
        EXPECT_EQ(find<ulm::CValueList>("ui.root.meter.l.group-per-channel-values")->setValues(groups), nullptr);
    }

    CLevelMeter* meter = nullptr;
    ulm::CRulerScale* ruler = nullptr;
};

TEST_F(LevelMeterKnob, ADragOnTheMeterMovesTheThresholdAndEndsOnItsLine)
{
    openMeterAndKnob();
    ASSERT_EQ(lastLoad, "");
    ASSERT_NE(meter, nullptr);
    ASSERT_NE(ruler, nullptr);
    setNorm(0, 0.5);
    ASSERT_EQ(meter->getThresholds().count(), 1u);
    const double before = *meter->getThresholds().findValue(0);

    // A press anywhere on the meter starts the knob's body drag; moving up along the meter raises the value.
    mouse(10, 40);
    CAttributeMap press = at(10, 40);
    ASSERT_EQ(meter->onMousePress(press), nullptr);
    EXPECT_EQ(knob->getDragMode(), 1);
    moveBy(0, -3);
    CAttributeMap drag = at(10, 37);
    ASSERT_EQ(meter->onMouseMove(drag), nullptr);
    EXPECT_NEAR(norm() - 0.5, 3 * kPixel, 1e-9);
    EXPECT_TRUE(knob->isHovered());

    // The release ends the drag and puts the pointer on the line of the threshold as it is now.
    CAttributeMap release;
    ASSERT_EQ(meter->onMouseRelease(release), nullptr);
    rig.pump();
    EXPECT_EQ(knob->getDragMode(), 0);
    const double after = *meter->getThresholds().findValue(0);
    EXPECT_GT(after, before);
    const double line = ruler->valueToPosition(false, false, after) + meter->lastTotalRect()[1];
    ASSERT_GT(std::fabs(line - 37.0), 1.0) << "the line lies away from where the drag left the pointer";
    EXPECT_NEAR(find<ulm::CWindowSharedData>("ui.window-shared-data")->hidInfo.y, line, 1e-9);
}

} // namespace knobmeter

} // namespace

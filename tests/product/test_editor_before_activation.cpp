// The editor of the product's component opened before the host activates it, as the SDK's own editor host does
// (initialize, the component handler, createView, attach; no bus arrangement, no set-up, no block): it shows the
// buses the component reports (stereo in the meters and the routing window) and no latency notice, as the host has
// read no latency and nothing changed for it. A host that activates sees what it saw before: the buses it set, and
// the notice from a change of a latency it read until it reads the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Audio/VST/CAudioWrapperVST3.h"
#include "HostClasses.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"
#include "editor_test_support.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "test_editor_routing_support.h"

using namespace producttest;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;
using Steinberg::Vst::BusInfo;
using Steinberg::Vst::kAudio;
using Steinberg::Vst::kInput;
using Steinberg::Vst::kOutput;
using Steinberg::Vst::SpeakerArrangement;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;

namespace
{

constexpr Steinberg::Vst::ParamID kOversampling = 1;
const char* const kMeters = "ui.main-window.body.meters.meter.levels.";
const char* const kNotice = "ui.main-window.body.controls.latency-notice.frame";

struct EditorBeforeActivation : RoutingWindowTree
{
    // Each test makes its host's calls before it opens the editor.
    void SetUp() override
    {
        c = new ulm::vst3::CAudioWrapperVST3;
        ASSERT_EQ(c->initialize(nullptr), kResultOk);
        ASSERT_EQ(c->setComponentHandler(&handler), kResultOk);
        core = c;
        loop->pump();
    }
    void TearDown() override { closeWithComponent(c); }

    // The editor as the component's view builds it on the component's tree, painted whole.
    void openOnComponent()
    {
        loadEditor();
        ASSERT_EQ(loadError, "");
        ASSERT_NE(window(), nullptr);
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        loop->pump();
        settle();
    }
    // What a host such as Ardour does before it shows the editor: the track's buses, the set-up, activation and
    // processing, then it reads the latency.
    void activate(int32_t channels, double rate = 48000.0)
    {
        SpeakerArrangement in = channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo, out = in;
        ASSERT_EQ(c->setBusArrangements(&in, 1, &out, 1), kResultTrue);
        Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 1024, rate};
        ASSERT_EQ(c->setupProcessing(setup), kResultOk);
        ASSERT_EQ(c->setActive(true), kResultOk);
        ASSERT_EQ(c->setProcessing(true), kResultOk);
        loop->pump();
        c->getLatencySamples();
    }
    int32_t busChannels(Steinberg::Vst::BusDirection direction)
    {
        BusInfo info{};
        EXPECT_EQ(c->getBusInfo(kAudio, direction, 0, info), kResultTrue);
        return info.channelCount;
    }
    // The columns of a meter ("in" or "out") and the first letters of its channel ruler's labels, left to right.
    std::string meterColumns(const char* side)
    {
        auto* meter = find<ulm::CLevelMeter>(std::string(kMeters) + side + ".main-container.level-meter");
        auto* ruler = find<ulm::CRuler>(std::string(kMeters) + side + ".ruler-channels");
        if (!meter || !ruler) return "(no meter)";
        std::vector<std::pair<double, std::string>> labels;
        for (const ulm::CRulerLabel* label : ruler->scale().labels)
            labels.emplace_back(label->coord, ulm_test::text8(label->text));
        std::sort(labels.begin(), labels.end());
        std::string out = std::to_string(meter->getColumnCount()) + ":";
        for (const auto& label : labels)
            out += " " + label.second.substr(0, label.second.find(';'));
        return out;
    }
    double noticeValue()
    {
        c->getParamCollector()->deliverPendingChanges();
        ulm::CAudioParam* p = c->getParamCollector()->findParam(CString("plugin.modMain.host-latency-change"));
        return p ? p->values().getElementValue(0, 0, -1.0) : -1.0;
    }
    bool noticeShown() { return shown(find(kNotice)); }

    ulm::vst3::CAudioWrapperVST3* c = nullptr;
    ulm::vst3host::ComponentHandler handler;
};

TEST_F(EditorBeforeActivation, AnEditorOpenedBeforeActivationShowsTheReportedBusesAndNoNotice)
{
    LogLines log;
    ASSERT_EQ(busChannels(kInput), 2);
    ASSERT_EQ(busChannels(kOutput), 2);
    openOnComponent();
    EXPECT_EQ(meterColumns("in"), "2: L R");
    EXPECT_EQ(meterColumns("out"), "2: L R");
    EXPECT_EQ(noticeValue(), 0.0);
    EXPECT_FALSE(noticeShown());
    shoot(find("ui.main-window"), "editor-before-activation.png");

    ASSERT_NE(openRouting(), nullptr);
    EXPECT_EQ(row("inputs"), (Lines{"L=1", "R=2"}));
    EXPECT_EQ(row("outputs"), (Lines{"OUT1=1", "OUT2=2"}));
    EXPECT_EQ(paintTo(routingWindow(), "editor-before-activation-routing.png"), 0);
    EXPECT_EQ(errorLines(log.lines), "");
}

// The host's own arrangement, set before it activates, is what the editor shows from then on.
TEST_F(EditorBeforeActivation, AnArrangementTheHostSetsBeforeActivationIsShown)
{
    SpeakerArrangement in = SpeakerArr::kMono, out = SpeakerArr::kMono;
    ASSERT_EQ(c->setBusArrangements(&in, 1, &out, 1), kResultTrue);
    ASSERT_EQ(busChannels(kInput), 1);
    openOnComponent();
    EXPECT_EQ(meterColumns("in"), "1: M");
    EXPECT_EQ(meterColumns("out"), "1: M");
    ASSERT_NE(openRouting(), nullptr);
    EXPECT_EQ(row("inputs"), (Lines{"M=1"}));
    EXPECT_EQ(row("outputs"), (Lines{"OUT1=1"}));

    // Stereo again, with the editor open.
    in = out = SpeakerArr::kStereo;
    ASSERT_EQ(c->setBusArrangements(&in, 1, &out, 1), kResultTrue);
    settle();
    EXPECT_EQ(meterColumns("in"), "2: L R");
    EXPECT_EQ(row("inputs"), (Lines{"L=1", "R=2"}));
    EXPECT_EQ(row("outputs"), (Lines{"OUT1=1", "OUT2=2"}));
}

// A host that activates: a stereo track shows two channels, a mono one one; no notice while the latency the host
// read stands.
TEST_F(EditorBeforeActivation, AnActivatingHostSeesTheBusesItSet)
{
    for (int32_t channels : {2, 1})
    {
        SCOPED_TRACE(channels);
        if (channels == 1)
        {
            // Another component, as for another track.
            TearDown();
            SetUp();
        }
        activate(channels);
        openOnComponent();
        EXPECT_EQ(meterColumns("in"), channels == 2 ? "2: L R" : "1: M");
        EXPECT_EQ(meterColumns("out"), channels == 2 ? "2: L R" : "1: M");
        EXPECT_EQ(noticeValue(), 0.0);
        EXPECT_FALSE(noticeShown());
        ASSERT_NE(openRouting(), nullptr);
        EXPECT_EQ(row("inputs"), channels == 2 ? (Lines{"L=1", "R=2"}) : (Lines{"M=1"}));
        EXPECT_EQ(row("outputs"), channels == 2 ? (Lines{"OUT1=1", "OUT2=2"}) : (Lines{"OUT1=1"}));
    }
}

// A change of the latency the host read shows the notice until the host reads the new latency. At a rate the
// latency table does not list the latency follows the oversampling, which the graph takes on when the host stops
// processing.
TEST_F(EditorBeforeActivation, AChangeOfTheLatencyTheHostReadShowsTheNoticeUntilItReadsAgain)
{
    activate(2, 400000.0);
    openOnComponent();
    const Steinberg::uint32 read = c->getLatencySamples();
    EXPECT_FALSE(noticeShown());
    ASSERT_EQ(c->setParamNormalized(kOversampling, 0.5), kResultTrue); // 2X
    ASSERT_EQ(c->setProcessing(false), kResultOk);
    settle();
    EXPECT_EQ(noticeValue(), 1.0);
    EXPECT_TRUE(noticeShown());
    shoot(find("ui.main-window"), "editor-latency-changed.png");
    EXPECT_NE(c->getLatencySamples(), read);
    settle();
    EXPECT_EQ(noticeValue(), 0.0);
    EXPECT_FALSE(noticeShown());
}

} // namespace

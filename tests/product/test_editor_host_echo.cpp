// The editor of the product's VST3 component in a host that echoes the plug-in's edits late, as some hosts do
// while their transport rolls: each edit comes back through setParamNormalized one block after it was made,
// and the host's value once more after the gesture's end. The knob and its readout must show the value being
// dragged, never an older one coming back, and after the gesture the parameter's current value.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/VST/CAudioWrapperVST3.h"
#include "UI/Controls/CReadOut.h"
#include "editor_test_support.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

using namespace producttest;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;
using Type = ulm::platform::WindowEvent::Type;

namespace
{

constexpr ParamID kThreshold = 2;

// The host: its value of a parameter follows the plug-in's edits at once; what it sends back to the plug-in
// (setParamNormalized, on its main thread) is each edit one block late, and after a gesture's end its value
// once more.
class EchoingHost final : public Steinberg::Vst::IComponentHandler
{
public:
    ulm::vst3::CAudioWrapperVST3* component = nullptr;
    std::vector<std::pair<ParamID, ParamValue>> edits; // every edit, in order
    ParamValue value = -1.0;                           // the host's value of the threshold

    tresult PLUGIN_API beginEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override
    {
        edits.emplace_back(id, v);
        m_thisBlock.emplace_back(id, v);
        if (id == kThreshold) value = v;
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(ParamID id) override
    {
        m_ended.push_back(id);
        return kResultOk;
    }
    tresult PLUGIN_API restartComponent(Steinberg::int32) override { return kResultOk; }
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        QUERY_INTERFACE(iid, obj, Steinberg::FUnknown::iid, IComponentHandler)
        QUERY_INTERFACE(iid, obj, IComponentHandler::iid, IComponentHandler)
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // One block: the edits of the block before come back, then, for a gesture ended before this block, the
    // host's value once more.
    void block()
    {
        for (const auto& [id, v] : m_lastBlock)
            component->setParamNormalized(id, v);
        m_lastBlock = std::exchange(m_thisBlock, {});
        for (ParamID id : std::exchange(m_ended, {}))
            if (id == kThreshold) m_endEchoes.push_back(value);
        for (ParamValue v : std::exchange(m_dueEndEchoes, {}))
            component->setParamNormalized(kThreshold, v);
        m_dueEndEchoes = std::exchange(m_endEchoes, {});
    }

private:
    std::vector<std::pair<ParamID, ParamValue>> m_thisBlock, m_lastBlock;
    std::vector<ParamID> m_ended;
    std::vector<ParamValue> m_endEchoes, m_dueEndEchoes;
};

struct EditorHostEcho : EditorTree
{
    void SetUp() override
    {
        c = new ulm::vst3::CAudioWrapperVST3;
        ASSERT_EQ(c->initialize(nullptr), kResultOk);
        host.component = c;
        ASSERT_EQ(c->setComponentHandler(&host), kResultOk);
        Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 1024, 48000.0};
        ASSERT_EQ(c->setupProcessing(setup), kResultOk);
        ASSERT_EQ(c->setActive(true), kResultOk);
        ASSERT_EQ(c->setProcessing(true), kResultOk);
        loop->pump();

        // The editor as the view builds it on the component's tree.
        ASSERT_EQ(ulm::CApplication::initRootObject(root, CString()), nullptr);
        ulm::CAttributeMap& attrs = root->getAttributes();
        attrs.getOrAdd("IsVST3").setInt(1);
        attrs.getOrAdd("BaseConnectorRootPtr").setPointer(c->getRootObject());
        attrs.getOrAdd("VisualScale").setDouble(1.0);
        attrs.getOrAdd("WindowSystem").setPointer(static_cast<ulm::platform::WindowSystem*>(windows.get()));
        CError* e = ulm::loadXMLData(*root, CString("UserInterface.xml"), true);
        ASSERT_EQ(e, nullptr) << errorText(e);
        run(0.3);
        ASSERT_NE(window(), nullptr);
        window()->invalidate(ulm::platform::PixelRect{0, 0, window()->pixelWidth(), window()->pixelHeight()});
        run(0.1);

        knob = knobOf(*this, "row1.threshold");
        readout = find<ulm::CReadOut>(std::string(kControls) + "row1.threshold.knob-area.knob.readout");
        bridge = find<ulm::CParamBridge>("ui.threshold-bridge");
        ASSERT_TRUE(knob && readout && bridge);
    }
    void TearDown() override { closeWithComponent(c); }

    // The editor's loop on its own clock, the component's notices delivered as its core delivers them.
    void run(double seconds)
    {
        for (int i = 0; i < int(seconds / 0.01 + 0.5); ++i)
        {
            loop->advanceSeconds(0.01);
            c->getParamCollector()->deliverPendingChanges();
        }
        loop->pump();
    }
    // The threshold as its readout writes a normalised value.
    std::string text(double normalised) const
    {
        return ulm_test::text8(bridge->formatValue(0, 0, bridge->normToPlain(0, normalised)));
    }
    std::string shown() const { return ulm_test::text8(readout->getAttrString("title")); }
    // The plug-in's own value of the threshold (its host parameter), normalised.
    double current() const { return c->getParamNormalized(kThreshold); }

    ulm::vst3::CAudioWrapperVST3* c = nullptr;
    EchoingHost host;
    ulm::CKnob* knob = nullptr;
    ulm::CReadOut* readout = nullptr;
    ulm::CParamBridge* bridge = nullptr;
};

TEST_F(EditorHostEcho, ADragShowsItsOwnValueAndAfterItTheParametersValue)
{
    const ulm::platform::PointPos at = centreOf(knob);
    ASSERT_GE(at.x, 0);
    send(Type::Motion, at);
    send(Type::Press, at, ulm::platform::kButtonLeft);
    int checked = 0;
    for (int step = 1; step <= 12; ++step)
    {
        send(Type::Motion, {at.x, at.y - 4.0 * step}, ulm::platform::kButtonLeft);
        run(0.07); // the knob's writes go out at its update rate
        host.block();
        run(0.03);
        if (host.edits.empty()) continue;
        const double dragged = host.edits.back().second;
        EXPECT_EQ(shown(), text(dragged)) << "step " << step;
        EXPECT_DOUBLE_EQ(knob->getShownValue(), dragged) << "step " << step;
        ++checked;
    }
    ASSERT_GE(checked, 8);
    send(Type::Release, {at.x, at.y - 48.0});
    // The release's own last value, then the older values the host still sends back.
    for (int block = 0; block < 3; ++block)
    {
        run(0.03);
        EXPECT_EQ(shown(), text(current())) << "block " << block << " after the release";
        EXPECT_DOUBLE_EQ(knob->getShownValue(), bridge->getElementValueA(0, 0)) << "block " << block;
        host.block();
    }
    run(0.1);
    EXPECT_DOUBLE_EQ(current(), host.value) << "the plug-in and the host agree";
    EXPECT_EQ(shown(), text(host.value));
    EXPECT_DOUBLE_EQ(knob->getShownValue(), host.value);

    // A change of the host's shows in the next frame.
    const double other = host.value > 0.5 ? 0.2 : 0.8;
    c->setParamNormalized(kThreshold, other);
    c->getParamCollector()->deliverPendingChanges();
    ASSERT_EQ(renderer()->onRenderTimer(), nullptr);
    EXPECT_EQ(shown(), text(other));
    EXPECT_DOUBLE_EQ(knob->getShownValue(), other);
}

} // namespace

// The audio interface base: the answers about counts and the sample rate with and without a data provider,
// the sample-rate change number, gestures and label imports forwarded, visualisation subscriptions by source
// and by export slot, and the export-slot names record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamDef.h"
#include "param_interface_test_support.h"

using namespace pitest;

namespace {

using ulm::CAudioInterfaceBase;
using ulm::CAudioVizCollector;

class CTestProvider : public ulm::CAudioInterfaceDataProvider
{
public:
    int32_t getInternalChannelCount() override { return 6; }
    int32_t getGroupCount() override { return 3; }
    int32_t getInputChannelCount() override { return 4; }
    int32_t getOutputChannelCount() override { return 5; }
    int32_t getSidechainChannelCount() override { return 2; }
    double getSampleRate() override { return 96000.0; }
    void beginParamEdit(CAudioParam*, int32_t group, int32_t element) override
    {
        log.push_back("begin " + std::to_string(group) + "/" + std::to_string(element));
    }
    void endParamEdit(CAudioParam*, int32_t group, int32_t element) override
    {
        log.push_back("end " + std::to_string(group) + "/" + std::to_string(element));
    }
    void importChannelLabels() override { log.push_back("import"); }
    std::vector<std::string> log;
};

struct AudioInterfaceBase : InterfaceTree
{
    static void SetUpTestSuite()
    {
        InterfaceTree::SetUpTestSuite();
        CObject* audio = CObject::getSharedRoot()->findObject(CString("shared::audio"));
        ASSERT_NE(audio, nullptr);
        if (!audio->findObject(CString("param-enable-viz")))
            pitest::make<ulm::CAudioParamDef>(audio, "audio:param", "param-enable-viz",
                                      {{"converter", "shared::audio.paramcvt.enum-enable"},
                                       {"is-global", "true"},
                                       {"element-size", "1"},
                                       {"min-values", "0"},
                                       {"max-values", "1"},
                                       {"def-values", "0"}});
    }

    AudioInterfaceBase()
    {
        viz = pitest::make<CAudioVizCollector>(rig.plugin, "audio:viz-collector", "viz-collector",
                                       {{"env", "plugin.env"}, {"param-collector", "plugin.param-collector"}});
        connector = pitest::make<CParamInterfaceBaseConnectorUni>(rig.plugin, "other:param-interface-base-connector-uni",
                                                          "audio-connector", {});
        base = pitest::make<CAudioInterfaceBase>(rig.plugin, "audio:interface-base", "audio-base",
                                         {{"base-connector", "^audio-connector"},
                                          {"param-collector", "^param-collector"},
                                          {"viz-collector", "^viz-collector"},
                                          {"undo-count-max", "32"}});
        client = connector->registerClient(nullptr);
    }

    // Runs one client command on the base as its connector does.
    template <class W>
    void run(W&& message)
    {
        CByteBuffer bytes;
        message.take(bytes);
        std::lock_guard guard(base->messageLock());
        CError* e = ulm::runParamMessage(*base, base->messageReader(), bytes.data(), bytes.size());
        EXPECT_EQ(e, nullptr) << errorLine(e);
        CError::release(e);
    }
    void request(const char* command) { run(ulm::CParamMessageWriter(command).u32(client)); }
    // The next answer to the client, or empty.
    std::vector<uint8_t> answer()
    {
        CByteBuffer out;
        if (!connector->takeMessage(client, out)) return {};
        return std::vector<uint8_t>(out.data(), out.data() + out.size());
    }
    template <class W>
    static std::vector<uint8_t> expected(W&& message)
    {
        CByteBuffer out;
        message.take(out);
        return std::vector<uint8_t>(out.data(), out.data() + out.size());
    }
    void block()
    {
        auto* pending = viz->takePendingRefs();
        viz->processBlock(pending, false);
        CAudioVizCollector::freePendingRefs(pending);
    }

    Rig rig;
    CAudioVizCollector* viz = nullptr;
    CParamInterfaceBaseConnectorUni* connector = nullptr;
    CAudioInterfaceBase* base = nullptr;
    uint32_t client = 0;
};

using Writer = ulm::CParamMessageWriter;

TEST_F(AudioInterfaceBase, AnswersWithoutAndWithProvider)
{
    ASSERT_NE(base, nullptr);
    request("request-internal-channel-count");
    EXPECT_EQ(answer(), expected(Writer("update-internal-channel-count").u32(1)));
    request("request-group-count");
    EXPECT_EQ(answer(), expected(Writer("update-group-count").u32(1)));
    request("request-io-channel-counts");
    EXPECT_EQ(answer(), expected(Writer("update-io-channel-counts").u32(1).u32(1).u32(0)));
    request("request-sample-rate");
    EXPECT_EQ(answer(), expected(Writer("update-sample-rate").u32(1).f64(44100.0)));
    base->beginParamEdit(nullptr, 1, 2); // nothing without a provider
    run(Writer("import-channel-labels"));

    CTestProvider provider;
    base->setDataProvider(&provider);
    request("request-internal-channel-count");
    EXPECT_EQ(answer(), expected(Writer("update-internal-channel-count").u32(6)));
    request("request-group-count");
    EXPECT_EQ(answer(), expected(Writer("update-group-count").u32(3)));
    request("request-io-channel-counts");
    EXPECT_EQ(answer(), expected(Writer("update-io-channel-counts").u32(4).u32(5).u32(2)));
    base->sendSampleRate(client);
    EXPECT_EQ(answer(), expected(Writer("update-sample-rate").u32(2).f64(96000.0)));
    base->beginParamEdit(nullptr, 1, 2);
    base->endParamEdit(nullptr, 1, 2);
    run(Writer("import-channel-labels"));
    EXPECT_EQ(provider.log, (std::vector<std::string>{"begin 1/2", "end 1/2", "import"}));
    base->setDataProvider(nullptr);

    // Notices to every client.
    base->sendStartViz(CParamInterfaceBase::kAllClients);
    EXPECT_EQ(answer(), expected(Writer("start-viz")));
    base->sendStopViz(client);
    EXPECT_EQ(answer(), expected(Writer("stop-viz")));
    base->sendClearClient();
    EXPECT_EQ(answer(), expected(Writer("clear-client")));
}

TEST_F(AudioInterfaceBase, ExportSlotNamesWithoutManager)
{
    ASSERT_NE(base, nullptr);
    request("request-export-slot-names");
    const std::vector<uint8_t> names{0x11, 0, 0, 0, 'e', 'x', 'p', 'o', 'r', 't', '-', 's', 'l',
                                     'o', 't', '-', 'n', 'a', 'm', 'e', 's', 0, 0, 0, 0};
    EXPECT_EQ(answer(), names);
    // The collector's announcement reaches every client.
    viz->notifyListeners(nullptr);
    EXPECT_EQ(answer(), names);
}

TEST_F(AudioInterfaceBase, ListenVizBySourceAndBySlot)
{
    ASSERT_NE(base, nullptr);
    const CString source("plugin.modMain.modMeterOut");
    auto* src = viz->getSource(source);
    run(Writer("listen-viz").u32(0xFFFFFFFFu).str(source).u32(1));
    run(Writer("listen-viz").u32(0xFFFFFFFFu).str(source).u32(1)); // the same id counts nothing
    block();
    EXPECT_EQ(src->totalRefs, 1u);
    EXPECT_EQ(rig.collector->findParam(CString("plugin.modMain.modMeterOut-enable"))->values().getElementValue(0, 0, -1.0),
              1.0);

    run(Writer("listen-viz").u32(2).str(source).u32(2));
    EXPECT_EQ(viz->pendingSlotDelta(source, 2), 1);
    // Neither 0xFFFFFFFF nor a slot: no record.
    for (uint32_t slot : {48u, 0xFFFFFFFEu})
        run(Writer("listen-viz").u32(slot).str(source).u32(3));
    EXPECT_EQ(base->vizListenerCount(), 2u);

    run(Writer("unlisten-viz").u32(2));
    EXPECT_EQ(viz->pendingSlotDelta(source, 2), 0);
    run(Writer("unlisten-viz").u32(99)); // unknown: nothing
    run(Writer("unlisten-viz").u32(1));
    block();
    EXPECT_EQ(src->totalRefs, 0u);
    EXPECT_EQ(base->vizListenerCount(), 0u);

    // deinit undoes what is still registered; the records stay.
    run(Writer("listen-viz").u32(0xFFFFFFFFu).str(source).u32(4));
    block();
    EXPECT_EQ(src->totalRefs, 1u);
    base->deinit();
    block();
    EXPECT_EQ(src->totalRefs, 0u);
    EXPECT_EQ(base->vizListenerCount(), 1u);
}

TEST_F(AudioInterfaceBase, ShortFieldsAreErrors)
{
    ASSERT_NE(base, nullptr);
    for (const char* command : {"listen-viz", "unlisten-viz", "request-viz-data", "request-sample-rate"})
    {
        CByteBuffer bytes;
        Writer(command).take(bytes);
        std::lock_guard guard(base->messageLock());
        CError* e = ulm::runParamMessage(*base, base->messageReader(), bytes.data(), bytes.size());
        EXPECT_NE(e, nullptr) << command;
        CError::release(e);
    }
    EXPECT_TRUE(answer().empty());
    EXPECT_EQ(base->vizListenerCount(), 0u);
}

} // namespace

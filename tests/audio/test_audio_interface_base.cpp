// The audio interface base and client: the answers about counts and the sample rate with and without a data provider,
// the sample-rate change number, gestures and label imports forwarded, visualisation subscriptions by source
// and by export slot, the export-slot names record; the client's counts, change numbers, listener ids and
// what it hands its visualisation processor.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioVizData.h"
#include "param_interface_test_support.h"
#include "test_param_info_support.h"

using namespace pitest;

namespace {

using ulm::CAudioInterfaceBase;
using ulm::CAudioParamInfo;
using ulm::CAudioVizCollector;

// Every answer differs from what the base gives without a provider (1, 1, 1, 1, 0 and 44100), and
// the five counts differ from one another, so a swapped field or a leftover default shows in the
// comparison. The log keeps the calls in their order.
class CTestProvider : public ulm::CAudioInterfaceDataProvider
{
public:
    int32_t getInternalChannelCount() override { return 6; }
    int32_t getGroupCount() override { return 3; }
    int32_t getInputChannelCount() override { return 4; }
    int32_t getOutputChannelCount() override { return 5; }
    int32_t getSidechainChannelCount() override { return 2; }
    double getSampleRate() override { return 96000.0; }
    // The parameter pointer is ignored, so the tests can pass null. Group 1 and element 2 are
    // logged as "begin 1/2".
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

// Makes the visualisation collector and the connector before the base, because the base's
// attributes refer to both by path. Tests drive the base through run() and request(), and read
// what it sends with answer().
struct AudioInterfaceBase : InterfaceTree
{
    static void SetUpTestSuite()
    {
        // This static function hides the one it inherits, so the inherited setup has to be called
        // by name.
        InterfaceTree::SetUpTestSuite();
        ensureEnableVizDefinition();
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
        // The tests send requests under this id and take its messages from the connector by hand.
        client = connector->registerClient(nullptr);
    }

    // Runs one client command on the base as its connector does.
    template <class W>
    void run(W&& message)
    {
        runOnBase(*base, std::forward<W>(message));
    }
    // For commands whose only field is the client id, which tells the base whom to answer.
    void request(const char* command) { run(ulm::CParamMessageWriter(command).u32(client)); }
    // The next answer to the client, or empty.
    std::vector<uint8_t> answer()
    {
        // Takes one message per call. An empty vector means that nothing is waiting, and the
        // draining loop in the thread test relies on that.
        CByteBuffer out;
        if (!connector->takeMessage(client, out)) return {};
        return std::vector<uint8_t>(out.data(), out.data() + out.size());
    }
    template <class W>
    static std::vector<uint8_t> expected(W&& message)
    {
        // The expected message is built with the same writer, so answers are compared byte for
        // byte, command name and field order included.
        CByteBuffer out;
        message.take(out);
        return std::vector<uint8_t>(out.data(), out.data() + out.size());
    }
    // Does the visualisation part of one audio block: takes the waiting listener changes, applies
    // them and frees the list only afterwards. Tests call it before they read totalRefs, since a
    // listen or unlisten command alone leaves its change pending.
    void block()
    {
        auto* pending = viz->takePendingRefs();
        viz->processBlock(pending, false);
        CAudioVizCollector::freePendingRefs(pending);
    }

    // Declared first: records made in code outlive the parameters.
    std::vector<std::unique_ptr<CAudioParamInfo>> infos;
    Rig rig;
    // The fixture deletes none of these; they are objects made under rig.plugin.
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
    // The first field is the change number and not a count. It is 1 for the first rate sent and 2
    // for the next one below; the client uses it to keep out older rates.
    EXPECT_EQ(answer(), expected(Writer("update-sample-rate").u32(1).f64(44100.0)));
    base->beginParamEdit(nullptr, 1, 2); // nothing without a provider
    // Without a provider this import is dropped and not kept for later: the provider's log below
    // holds exactly one "import", from the second run.
    run(Writer("import-channel-labels"));

    CTestProvider provider;
    base->setDataProvider(&provider);
    request("request-internal-channel-count");
    EXPECT_EQ(answer(), expected(Writer("update-internal-channel-count").u32(6)));
    request("request-group-count");
    EXPECT_EQ(answer(), expected(Writer("update-group-count").u32(3)));
    request("request-io-channel-counts");
    EXPECT_EQ(answer(), expected(Writer("update-io-channel-counts").u32(4).u32(5).u32(2)));
    // Sent by a direct call instead of a client command, the message has the same form and still
    // moves the change number on from 1 to 2.
    base->sendSampleRate(client);
    EXPECT_EQ(answer(), expected(Writer("update-sample-rate").u32(2).f64(96000.0)));
    base->beginParamEdit(nullptr, 1, 2);
    base->endParamEdit(nullptr, 1, 2);
    run(Writer("import-channel-labels"));
    EXPECT_EQ(provider.log, (std::vector<std::string>{"begin 1/2", "end 1/2", "import"}));
    // The provider is a local of this test while the base lives until the fixture goes, so it has
    // to be detached here.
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
    // The record written out by hand: 0x11 is 17, the length of "export-slot-names" in four bytes
    // with the lowest first, then the 17 characters, then a four-byte count of zero names.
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
    // The fields are slot, source path and listener id. The slot value 0xFFFFFFFF stands for no
    // slot: the listener then counts on the source itself and shows in totalRefs after the next
    // block.
    run(Writer("listen-viz").u32(0xFFFFFFFFu).str(source).u32(1));
    run(Writer("listen-viz").u32(0xFFFFFFFFu).str(source).u32(1)); // the same id counts nothing
    block();
    EXPECT_EQ(src->totalRefs, 1u);
    // The first listener on a source also switches the source's "-enable" parameter on, once the
    // block has applied it.
    EXPECT_EQ(rig.collector->findParam(CString("plugin.modMain.modMeterOut-enable"))->values().getElementValue(0, 0, -1.0),
              1.0);

    run(Writer("listen-viz").u32(2).str(source).u32(2));
    // A listener with a slot is counted for that slot and source, here as a change of +1 for slot
    // 2.
    EXPECT_EQ(viz->pendingSlotDelta(source, 2), 1);
    // Neither 0xFFFFFFFF nor a slot: no record.
    for (uint32_t slot : {48u, 0xFFFFFFFEu})
        run(Writer("listen-viz").u32(slot).str(source).u32(3));
    // Listeners 1 and 2 remain: the repeated id 1 added no second record, and id 3 was turned down
    // with both slot values.
    EXPECT_EQ(base->vizListenerCount(), 2u);

    // The id is enough, because the base's record knows the slot and the source. The change for
    // slot 2 goes from 1 back to 0.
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
    // What deinit releases is pending like any other change and needs one more block before
    // totalRefs falls.
    block();
    EXPECT_EQ(src->totalRefs, 0u);
    EXPECT_EQ(base->vizListenerCount(), 1u);
}

// One thread plays the audio side, applying listener changes, submitting packets and sending to
// all clients, while this thread makes requests and reads answers. Single messages are not
// checked; the test asks that the run ends and that the listener count is balanced afterwards.
TEST_F(AudioInterfaceBase, ThreadAudioSendsWhileEditorRequests)
{
    ASSERT_NE(base, nullptr);
    const CString source("plugin.modMain.modMeterOut");
    auto* src = viz->getSource(source);
    run(Writer("listen-viz").u32(0xFFFFFFFFu).str(source).u32(1));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done)
        {
            block();
            viz->submitPacket(src, new ulm::CAudioVizDataMeter);
            base->sendIOChannelCounts(CParamInterfaceBase::kAllClients);
        }
    });
    for (int i = 0; i < 300; ++i)
    {
        // The last field alternates between 0.0 for even rounds and 60.0 for odd ones, so both
        // values are requested while packets arrive.
        run(Writer("request-viz-data").u32(client).f64(i % 2 ? 60.0 : 0.0));
        base->sendSampleRate(client);
        // Empties the client's queue in every round, so that messages sent by the other thread do
        // not pile up.
        while (!answer().empty())
        {
        }
    }
    done = true;
    // The join comes before the last unlisten: from here on only this thread calls block(), and
    // reading totalRefs races with nobody.
    audio.join();
    run(Writer("unlisten-viz").u32(1));
    block();
    EXPECT_EQ(src->totalRefs, 0u);
}

TEST_F(AudioInterfaceBase, ShortFieldsAreErrors)
{
    ASSERT_NE(base, nullptr);
    for (const char* command : {"listen-viz", "unlisten-viz", "request-viz-data", "request-sample-rate"})
    {
        CByteBuffer bytes;
        // The message holds the command name and no fields, so each command fails when it reads
        // its first field.
        Writer(command).take(bytes);
        std::lock_guard guard(base->messageLock());
        CError* e = ulm::runParamMessage(*base, base->messageReader(), bytes.data(), bytes.size());
        EXPECT_NE(e, nullptr) << command;
        // The error belongs to the caller of runParamMessage and has to be released after the
        // check.
        CError::release(e);
    }
    // A command that failed has neither answered the client nor left a listener record behind.
    EXPECT_TRUE(answer().empty());
    EXPECT_EQ(base->vizListenerCount(), 0u);
}

// Records what the client hands the editor's visualisation exchange.
class CVizLog : public ulm::CAudioInterfaceVizProcessor
{
public:
    void onStartViz() override { log.push_back("start"); }
    void onStopViz() override { log.push_back("stop"); }
    void onClearClient() override { log.push_back("clear"); }
    CError* readVizData(ulm::CInputStream& in) override
    {
        double time = -1.0;
        CError* e = in.readDouble(time);
        // The time is logged whether or not it could be read; the error goes back to the caller,
        // who decides what to do with it.
        log.push_back("data " + std::to_string(time));
        return e;
    }
    CError* readExportSlotNames(ulm::CInputStream& in) override
    {
        // Starts at 99 and not at 0, so that "names 0" in the log shows a count that was read and
        // not the initial value.
        uint32_t count = 99;
        CError* e = in.readU32(count);
        log.push_back("names " + std::to_string(count));
        return e;
    }
    std::vector<std::string> log;
};

// Each addClient() builds an editor tree of its own, with a bridge, a client connector and the
// client. All editors connect to the one base of the inherited fixture, so several clients can be
// tested side by side.
struct AudioInterfaceClient : AudioInterfaceBase
{
    ulm::CAudioInterfaceClient* addClient(const char* groupNamesParam = "")
    {
        CObject* editor = nullptr;
        CError* e = ulm::CApplication::initRootObject(editor, CString());
        EXPECT_EQ(e, nullptr) << errorLine(e);
        editors.push_back(editor);
        // Has to come before the client connector is made, whose path "plugin.audio-connector"
        // names an object in the plugin's tree and not in the editor's.
        EXPECT_EQ(editor->setAttrPtr(CString("BaseConnectorRootPtr"), rig.root, true), nullptr);
        CObject* ui = pitest::make<CObject>(editor, "ui:ui-event-bridge", "ui", {});
        pitest::make<CParamInterfaceClientConnectorUni>(
            ui, "other:param-interface-client-connector-uni", "interface-client-connector",
            {{"timer-tag", "core:timer"}, {"base-connector", "plugin.audio-connector"}, {"fps", "40"}});
        return pitest::make<ulm::CAudioInterfaceClient>(
            ui, "audio:interface-client", "interface-client",
            {{"client-connector", "^interface-client-connector"}, {"group-names-param", groupNamesParam}});
    }
    // A derived destructor runs before the inherited members go, so the editors close while the
    // connector and the base still exist.
    ~AudioInterfaceClient() override
    {
        for (CObject* editor : editors)
            editor->destroy();
    }
    // Delivers a message from the base to one client as its connector does.
    template <class W>
    static void deliver(ulm::CAudioInterfaceClient& c, W&& message, bool ok = true)
    {
        CByteBuffer bytes;
        message.take(bytes);
        std::lock_guard guard(c.messageLock());
        CError* e = ulm::runParamMessage(c, c.messageReader(), bytes.data(), bytes.size());
        // With ok false the message must fail; an unexpected error is printed with its text.
        EXPECT_EQ(e == nullptr, ok) << errorLine(e);
        CError::release(e);
    }
    // The destructor destroys whatever is listed here, so a test that closes an editor itself must
    // also erase its entry.
    std::vector<CObject*> editors;
};

TEST_F(AudioInterfaceClient, InitialValuesUntilDeliveryThenTheBasesAnswers)
{
    ASSERT_NE(base, nullptr);
    auto* c = addClient();
    ASSERT_NE(c, nullptr);
    // Reads the getters anew at each call, in the order internal, groups, input, output,
    // sidechain, sample rate.
    const auto values = [&] {
        return std::vector<double>{double(c->getInternalChannelCount()), double(c->getGroupCount()),
                                   double(c->getInputChannelCount()), double(c->getOutputChannelCount()),
                                   double(c->getSidechainChannelCount()), c->getSampleRate()};
    };
    EXPECT_EQ(values(), (std::vector<double>{2, 2, 2, 2, 0, 44100.0}));
    rig.pump();
    // The test requested nothing itself: the client asks on its own, and one pump brings the
    // answers the base gives without a provider.
    EXPECT_EQ(values(), (std::vector<double>{1, 1, 1, 1, 0, 44100.0}));

    // A short message changes none of the three.
    deliver(*c, Writer("update-io-channel-counts").u32(7).u32(8), false);
    EXPECT_EQ(values(), (std::vector<double>{1, 1, 1, 1, 0, 44100.0}));
    deliver(*c, Writer("update-io-channel-counts").u32(7).u32(8).u32(3));
    deliver(*c, Writer("update-sample-rate").u32(3).f64(48000.0));
    // The number is compared with the last accepted one, 3. An older number is no failure, so the
    // message still runs without an error and 22050 is merely ignored.
    deliver(*c, Writer("update-sample-rate").u32(2).f64(22050.0)); // older: kept out
    deliver(*c, Writer("update-sample-rate").u32(3).f64(96000.0)); // equal: accepted
    EXPECT_EQ(values(), (std::vector<double>{1, 1, 7, 8, 3, 96000.0}));
}

TEST_F(AudioInterfaceClient, VizListenersReachTheBaseAndGoWithTheEditor)
{
    ASSERT_NE(base, nullptr);
    auto* c0 = addClient();
    auto* c1 = addClient();
    ASSERT_TRUE(c0 && c1);
    const CString source("plugin.modMain.modMeterOut");
    // A listener id is the client id times 65536 plus a number that starts at 1 in each client;
    // client 3 would begin with 196609. Two clients therefore use different ids on the shared
    // base.
    EXPECT_EQ(c0->addVizListener(0xFFFFFFFFu, source), c0->getClientId() * 65536u + 1u);
    EXPECT_EQ(c1->addVizListener(5, source), c1->getClientId() * 65536u + 1u);
    EXPECT_EQ(c1->getClientId(), c0->getClientId() + 1);
    // Two steps are needed: the pump carries the listen messages to the base, then the block
    // applies the source's count.
    rig.pump();
    block();
    EXPECT_EQ(viz->getSource(source)->totalRefs, 1u);
    EXPECT_EQ(viz->pendingSlotDelta(source, 5), 1);
    EXPECT_EQ(base->vizListenerCount(), 2u);
    c1->removeVizListener(12345); // unknown: nothing sent
    // Closing an editor unlistens first.
    editors[0]->destroy();
    // Without this the fixture's destructor would destroy the same editor again. From here on c0
    // points to a destroyed object and must not be used.
    editors.erase(editors.begin());
    rig.pump();
    block();
    EXPECT_EQ(viz->getSource(source)->totalRefs, 0u);
    // The remaining client still works after the other editor closed, and its slot count returns
    // to zero.
    c1->removeVizListener(c1->getClientId() * 65536u + 1u);
    rig.pump();
    EXPECT_EQ(viz->pendingSlotDelta(source, 5), 0);
    EXPECT_EQ(base->vizListenerCount(), 0u);
}

TEST_F(AudioInterfaceClient, ProcessorGetsVizMessages)
{
    ASSERT_NE(base, nullptr);
    auto* c = addClient();
    ASSERT_NE(c, nullptr);
    // Without a processor they are consumed.
    for (const char* command : {"start-viz", "stop-viz", "clear-client", "viz-data", "export-slot-names"})
        deliver(*c, Writer(command));
    CVizLog processor;
    c->setVizProcessor(&processor);
    // Lets the client's opening exchange finish first. None of it reaches the processor, as the
    // log below holds five entries only.
    rig.pump();
    base->sendStartViz(CParamInterfaceBase::kAllClients);
    base->sendClearClient();
    c->requestExportSlotNames();
    c->requestVizData(60.0);
    base->sendStopViz(c->getClientId());
    rig.pump();
    // One entry for each of the five calls, in the order of the calls: the answers to both
    // requests stand ahead of the stop notice sent after them.
    ASSERT_EQ(processor.log.size(), 5u);
    EXPECT_EQ(processor.log[0], "start");
    EXPECT_EQ(processor.log[1], "clear");
    EXPECT_EQ(processor.log[2], "names 0");
    // Only the beginning is compared, since the test does not set the time in the answer.
    EXPECT_EQ(processor.log[3].rfind("data ", 0), 0u);
    EXPECT_EQ(processor.log[4], "stop");

    // "import-channel-labels" run on the client reaches the provider.
    CTestProvider provider;
    base->setDataProvider(&provider);
    CError* e = c->runEvent(CString("import-channel-labels"));
    EXPECT_EQ(e, nullptr);
    // There is no pump in between: the command has reached the provider by the time runEvent
    // returns.
    EXPECT_EQ(provider.log, (std::vector<std::string>{"import"}));
    base->setDataProvider(nullptr);
    // The processor is a local too, and the client outlives it until the fixture closes the
    // editor.
    c->setVizProcessor(nullptr);
    // Without a name the group's number is shown, counted from one.
    EXPECT_EQ(c->getGroupName(0), CString("1"));
}

TEST_F(AudioInterfaceClient, GroupNamesFollowTheParameter)
{
    ASSERT_NE(base, nullptr);
    const char* name = "plugin.modMain.io-params.group-names";
    auto& info = infos.emplace_back(std::make_unique<CAudioParamInfo>());
    ASSERT_EQ(infotest::fill(*info, {"text"}, "0", "1", "Main,Side,Aux,Key", ulm::kParamDataString), "");
    info->name = CString(name);
    CAudioParam* param = rig.collector->findParam(CString(name));
    param->setInfo(*info);
    // Group 0, element 1: the stored "Bass" takes precedence over the second default, "Side".
    param->setStringValue(0, 1, CString("Bass"));

    auto* c = addClient(name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getGroupName(1), CString("2")) << "numbers until the base's answer arrives";
    rig.pump();
    // Stored names first, then the fallback's element of that index, else its first.
    struct
    {
        int32_t group;
        const char* expected;
    } cases[] = {{0, "Main"}, {1, "Bass"}, {3, "Key"}, {5, "Main"}, {-1, "0"}};
    // There are four defaults. Group 3 has no stored name and takes the fourth, "Key"; group 5
    // lies beyond them and takes the first, "Main"; group -1 gets its number, -1 + 1 = 0.
    for (const auto& k : cases)
        EXPECT_EQ(text8(c->getGroupName(k.group)), k.expected) << k.group;
    param->setStringValue(0, 3, CString("Sidechain"));
    // A later change of the parameter reaches the client with the next pump, and "Sidechain"
    // replaces the default "Key".
    rig.pump();
    EXPECT_EQ(text8(c->getGroupName(3)), "Sidechain");

    // A parameter without defaults is announced without a declaration: numbers again.
    const char* bare = "plugin.modMain.bare-names";
    auto& bareInfo = infos.emplace_back(std::make_unique<CAudioParamInfo>());
    // The null pointer stands where the list of default names was given above.
    ASSERT_EQ(infotest::fill(*bareInfo, {"text"}, "0", "1", nullptr, ulm::kParamDataString), "");
    bareInfo->name = CString(bare);
    rig.collector->findParam(CString(bare))->setInfo(*bareInfo);
    auto* other = addClient(bare);
    ASSERT_NE(other, nullptr);
    rig.pump();
    EXPECT_EQ(text8(other->getGroupName(2)), "3");
}

} // namespace

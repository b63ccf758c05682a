// The parameter interface: message framing, the in-process connectors' queues and ids, and round trips between
// the interface base and clients (listening, changes, undo transactions and gestures, registries, errors).
#include <gtest/gtest.h>

#include <cstring>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParamHostBridge.h"
#include "Core/CUlmMemAllocator.h"
#include "collector_test_support.h"
#include "param_interface_test_support.h"
#include "support/rt_counter.h"

using namespace pitest;

namespace {

using ParamInterface = InterfaceTree;

CByteBuffer bufferOf(const std::vector<uint8_t>& v)
{
    return CByteBuffer(v.data(), uint32_t(v.size()));
}

std::vector<uint8_t> vec(const CByteBuffer& b)
{
    return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

TEST_F(ParamInterface, FramingWritesNameAndFieldsLittleEndian)
{
    ulm::CParamMessageWriter out("unlisten-param");
    out.u32(65537);
    CByteBuffer message;
    out.take(message);
    const std::vector<uint8_t> expected{0x0E, 0, 0, 0, 'u', 'n', 'l', 'i', 's', 't', 'e',
                                        'n', '-', 'p', 'a', 'r', 'a', 'm', 0x01, 0, 0x01, 0};
    EXPECT_EQ(vec(message), expected);
    // An empty string is its count alone.
    ulm::CParamMessageWriter empty("x");
    empty.str(CString());
    empty.take(message);
    EXPECT_EQ(vec(message), (std::vector<uint8_t>{1, 0, 0, 0, 'x', 0, 0, 0, 0}));
}

TEST_F(ParamInterface, BaseConnectorIdsQueuesAndBroadcast)
{
    Rig rig;
    CParamInterfaceBaseConnectorUni& c = *rig.baseConnector;
    const uint32_t a = c.registerClient(nullptr);
    const uint32_t b = c.registerClient(nullptr);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    c.unregisterClient(a);
    const uint32_t d = c.registerClient(nullptr);
    const uint32_t e = c.registerClient(nullptr);
    EXPECT_EQ(d, 2u);

    // Broadcast to three: copies for the two lowest, the original block moved to the highest.
    CByteBuffer big = bufferOf(std::vector<uint8_t>(100, 7));
    const uint8_t* block = big.data();
    c.sendToClient(0xFFFFFFFFu, big);
    EXPECT_TRUE(big.isEmpty());
    CByteBuffer out;
    for (uint32_t id : {b, d})
    {
        ASSERT_TRUE(c.takeMessage(id, out));
        EXPECT_EQ(out.size(), 100u);
        EXPECT_NE(out.data(), block);
    }
    ASSERT_TRUE(c.takeMessage(e, out));
    EXPECT_EQ(out.data(), block);

    // 64 bytes inline, 65 in a block; 0 bytes never queued; FIFO; unregistered ids drop and keep the buffer.
    CByteBuffer m64 = bufferOf(std::vector<uint8_t>(64, 1));
    CByteBuffer m65 = bufferOf(std::vector<uint8_t>(65, 2));
    CByteBuffer none;
    EXPECT_TRUE(m64.isInline());
    EXPECT_FALSE(m65.isInline());
    c.sendToClient(b, none);
    c.sendToClient(b, m64);
    c.sendToClient(b, m65);
    CByteBuffer stray = bufferOf({1, 2, 3});
    c.sendToClient(a, stray);
    EXPECT_EQ(stray.size(), 3u);
    EXPECT_EQ(c.peekMessageSize(b), 64u);
    ASSERT_TRUE(c.takeMessage(b, out));
    EXPECT_EQ(out.size(), 64u);
    EXPECT_TRUE(out.isInline());
    ASSERT_TRUE(c.takeMessage(b, out));
    EXPECT_EQ(out.size(), 65u);
    EXPECT_FALSE(c.takeMessage(b, out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(c.peekMessageSize(b), 0u);
    EXPECT_FALSE(c.takeMessage(a, out));

    // The poll's take: everything in order, in one step.
    ulm::CParamMessageQueue all;
    for (uint8_t i = 1; i <= 3; ++i)
    {
        CByteBuffer m = bufferOf({i});
        c.sendToClient(b, m);
    }
    ASSERT_TRUE(c.takeAll(b, all));
    EXPECT_EQ(c.peekMessageSize(b), 0u);
    for (uint8_t i = 1; i <= 3; ++i)
    {
        ASSERT_TRUE(all.pop(out));
        EXPECT_EQ(vec(out), std::vector<uint8_t>{i});
    }
    EXPECT_FALSE(all.pop(out));
    EXPECT_FALSE(c.takeAll(b, all));

    // With no client a broadcast leaves the buffer as it was.
    for (uint32_t id : {b, d, e})
        c.unregisterClient(id);
    CByteBuffer kept = bufferOf({9, 9});
    c.sendToClient(0xFFFFFFFFu, kept);
    EXPECT_EQ(vec(kept), (std::vector<uint8_t>{9, 9}));
}

TEST_F(ParamInterface, QueueCapDropsAndCounts)
{
    ulm::CParamMessageQueue queue;
    const uint32_t size = 1u << 20;
    for (int i = 0; i < 9; ++i)
    {
        CByteBuffer m;
        m.setSize(size);
        queue.push(m);
        EXPECT_EQ(m.isEmpty(), i < 8) << i;
    }
    EXPECT_EQ(queue.count(), 8u);
    EXPECT_EQ(queue.takeDropped(), 1u);
    EXPECT_EQ(queue.takeDropped(), 0u);
}

// An audio thread never grows a queue's slots with a system heap block: past 32 messages the slots would be a
// large block, so what it sends then is dropped and counted; the main side's next take drains the queue.
TEST_F(ParamInterface, AnAudioThreadDropsWhatAFullQueueCannotTakeWithoutTheHeap)
{
    ulm::CParamMessageQueue queue;
    for (uint8_t i = 0; i < 32; ++i)
    {
        CByteBuffer m = bufferOf({i});
        queue.push(m);
    }
    ASSERT_EQ(queue.count(), 32u);
    ulm::CUlmMemPool& pool = ulm::CUlmMemAllocator::pool();
    const int64_t missedBefore = pool.largeBlocksMissed();
    CByteBuffer late = bufferOf({99});
    ulm::test::SRtCounts counts;
    {
        ulm::CAudioEnv::CAudioThreadScope audioThread;
        ulm::test::CRtCountScope scope;
        queue.push(late);
        counts = scope.counts();
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(pool.largeBlocksMissed() - missedBefore, 1);
    EXPECT_EQ(queue.count(), 32u);
    EXPECT_EQ(queue.takeDropped(), 1u);
    EXPECT_EQ(vec(late), std::vector<uint8_t>{99}) << "the sender keeps it";
    // Off the audio thread the queue grows.
    queue.push(late);
    EXPECT_EQ(queue.count(), 33u);
}

TEST_F(ParamInterface, NoBaseAndNoClientErrors)
{
    Rig rig;
    Editor& editor = rig.addEditor();
    rig.base->deinit(); // unhooks the connector
    ulm::CParamMessageWriter w("request-undo-history");
    w.u32(0);
    CByteBuffer message;
    w.take(message);
    CError* e = rig.baseConnector->processClientData(message.data(), message.size());
    EXPECT_NE(errorLine(e).find("No base object defined."), std::string::npos) << errorLine(e);
    EXPECT_FALSE(editor.connector->sendToBase(message));

    editor.client->deinit();
    // Under no event bridge the proxy event reaches nobody, so the message waits for a direct run.
    CObject* bare = pitest::make<CObject>(editor.root, "core:object", "bare", {});
    auto* lone = pitest::make<CParamInterfaceClientConnectorUni>(
        bare, "other:param-interface-client-connector-uni", "connector",
        {{"base-connector", "plugin.interface-base-connector"}});
    ASSERT_NE(lone, nullptr);
    CByteBuffer pending = bufferOf({4, 0, 0, 0, 'a', 'b', 'c', 'd'});
    lone->queueBaseData(pending);
    e = lone->onProcessBaseData();
    EXPECT_NE(errorLine(e).find("No client object defined."), std::string::npos) << errorLine(e);
    e = lone->onProcessBaseData(); // the batch went with the error
    EXPECT_EQ(e, nullptr);
}

TEST_F(ParamInterface, RoundTripOverTheInProcessPair)
{
    ProductResources resources;
    Rig rig;
    rig.editors.reserve(2);
    Editor& first = rig.addEditor();
    Editor& second = rig.addEditor();
    EXPECT_EQ(first.connector->getClientId(), 0u);
    EXPECT_EQ(second.connector->getClientId(), 1u);
    ASSERT_NE(first.connector->getTimer(), nullptr);

    CParamLog y0, y1, label0;
    const uint32_t id0 = first.client->listenParam(CString("plugin.modMain.y"), &y0);
    const uint32_t id1 = second.client->listenParam(CString("plugin.modMain.y"), &y1);
    first.client->listenParam(CString("plugin.modMain.label"), &label0);
    EXPECT_EQ(id0, 1u);
    EXPECT_EQ(id1, 65537u);
    EXPECT_TRUE(y0.events.empty()); // answers wait for the timer
    rig.pump();
    ASSERT_GE(y0.events.size(), 2u);
    EXPECT_EQ(y0.events[0], "info 1");
    EXPECT_EQ(y0.events[1], "values g=9999 n=1");
    EXPECT_EQ(y1.events, y0.events);
    EXPECT_EQ(label0.events[0], "info 1");
    EXPECT_EQ(first.client->getHistoryLabels().count(), 1);

    // A change under an undo id reaches both clients; submit and undo update both histories.
    const uint32_t undo = first.client->createUndoData(CString("Edit y"), false, 0);
    EXPECT_EQ(undo, 1u);
    const std::vector<double> v{5.0};
    first.client->changeParam(id0, change(1, 0, v), undo);
    first.client->submitUndoData(undo, CString());
    rig.pump();
    EXPECT_EQ(y0.last, 5.0);
    EXPECT_EQ(y1.last, 5.0);
    EXPECT_EQ(y1.events.back(), "values g=1 n=1");
    ASSERT_EQ(second.client->getHistoryLabels().count(), 2);
    EXPECT_EQ(text8(*second.client->getHistoryLabels()[1]), "Edit y");
    EXPECT_EQ(second.client->getHistoryPosition(), 1u);
    EXPECT_EQ(rig.base->gestures, (std::vector<std::string>{"begin 1/0", "end 1/0"}));
    second.client->setUndoHistoryPos(0);
    rig.pump();
    EXPECT_EQ(first.client->getHistoryPosition(), 0u);
    EXPECT_EQ(second.client->getHistoryPosition(), 0u);
    EXPECT_EQ(y0.events.size(), y1.events.size());
    // Group 1 had no values of its own before the change: the undo takes them away again.
    EXPECT_EQ(y0.events.back(), "values g=1 n=0");
    EXPECT_NE(rig.param("y")->values().getElementValue(1, 0, -999.0), 5.0);

    // Registry lists: the programs first, then the factory list; requests answered with their tag.
    CRegistryLog reg;
    uint32_t regId = 0;
    second.client->listenRegistry(CString("plugin.param-registry"), &reg, regId);
    EXPECT_EQ(regId, 65537u);
    rig.pump();
    ASSERT_EQ(reg.events.size(), 3u);
    EXPECT_EQ(reg.events[0], "connected");
    EXPECT_EQ(reg.events[1].substr(0, 7), "list 0 ");
    EXPECT_EQ(reg.events[2], "list 1 -1 0");
    EXPECT_EQ(reg.registryId, "TEST");
    second.client->requestPreset(regId, 77, false, 0xFFFFFFFFu, 0xFFFFFFFFu);
    second.client->requestBank(regId, 78, false);
    rig.pump();
    EXPECT_EQ(reg.events[reg.events.size() - 2], "preset 77");
    EXPECT_EQ(reg.events.back(), "bank 78");

    // An incompatible preset is refused.
    EXPECT_FALSE(second.client->activatePreset(regId, preset("OTHR:x", {}), 0xFFFFFFFFu));
}

TEST_F(ParamInterface, GesturesOncePerElementAndNoneForAResetOfNothingStored)
{
    Rig rig;
    Editor& editor = rig.addEditor();
    CParamLog log;
    const uint32_t id = editor.client->listenParam(CString("plugin.modMain.y"), &log);
    const uint32_t undo = editor.client->createUndoData(CString("Drag"), true, 0xFFFFFFFEu);
    const std::vector<double> a{1.0}, b{2.0};
    editor.client->changeParam(id, change(0, 0, a), undo);
    editor.client->changeParam(id, change(0, 0, b), undo);
    EXPECT_EQ(rig.base->gestures, (std::vector<std::string>{"begin 0/0"}));
    editor.client->resetParam(id, 1, 0xFFFFFFFFu, undo, false);
    EXPECT_EQ(rig.base->gestures.size(), 1u);
    // Group 9999 and groups past 255 begin no gesture.
    editor.client->submitUndoData(undo, CString());
    EXPECT_EQ(rig.base->gestures, (std::vector<std::string>{"begin 0/0", "end 0/0"}));
    EXPECT_EQ(rig.base->openRecordCount(), 0u);
    EXPECT_EQ(rig.base->entryCount(), 1);

    // Past the reach of a message: a group gestures cannot key, an element 1024 or later.
    const int32_t groups = rig.param("y")->values().groupCount();
    editor.client->changeParam(id, change(300, 0, a), 0);
    editor.client->changeParam(id, change(0, 1024, a), 0);
    editor.client->resetParam(id, 0, 1024, 0, false);
    EXPECT_EQ(rig.param("y")->values().groupCount(), groups);
    EXPECT_LE(rig.param("y")->values().elementCount(0), 1);
}

// A group copied from one with fewer values sets the group's length: the values it cuts off return to their
// defaults, and the host hears of those edits as well.
TEST_F(ParamInterface, ACopyThatCutsAGroupShortBeginsGesturesForTheCutElements)
{
    Rig rig;
    Editor& editor = rig.addEditor();
    CParamLog log;
    const uint32_t id = editor.client->listenParam(CString("plugin.modMain.y"), &log);
    const std::vector<double> two{1.0, 2.0}, none;
    editor.client->changeParam(id, change(0, 0, two), 0);
    ASSERT_EQ(rig.param("y")->values().elementCount(0), 2);
    const uint32_t undo = editor.client->createUndoData(CString("Group copy"), false, 0);
    editor.client->changeParam(id, change(0, 0, none, kFloat1, true), undo);
    editor.client->submitUndoData(undo, CString());
    EXPECT_EQ(rig.param("y")->values().elementCount(0), 0);
    EXPECT_EQ(rig.base->gestures, (std::vector<std::string>{"begin 0/0", "begin 0/1", "end 0/0", "end 0/1"}));
}

// A reset under an undo id is an edit of the stored values it takes back: one gesture each, none for the
// elements that hold no value of their own.
TEST_F(ParamInterface, AResetBeginsGesturesForTheStoredValuesItTakesBack)
{
    Rig rig;
    Editor& editor = rig.addEditor();
    CParamLog log;
    const uint32_t id = editor.client->listenParam(CString("plugin.modMain.y"), &log);
    const std::vector<double> two{1.0, 2.0};
    editor.client->changeParam(id, change(0, 0, two), 0);
    const uint32_t undo = editor.client->createUndoData(CString("Group reset"), false, 0);
    editor.client->resetParam(id, 0, 0xFFFFFFFFu, undo, false);
    editor.client->resetParam(id, 0, 1, undo, false); // begun already
    editor.client->resetParam(id, 2, 0xFFFFFFFFu, undo, false); // nothing stored
    editor.client->submitUndoData(undo, CString());
    EXPECT_EQ(rig.base->gestures, (std::vector<std::string>{"begin 0/0", "begin 0/1", "end 0/0", "end 0/1"}));
}

TEST_F(ParamInterface, ListenBeforeDeclarationAnswersWithoutInfo)
{
    Rig rig;
    Editor& editor = rig.addEditor();
    CParamLog log;
    editor.client->listenParam(CString("plugin.modMain.undeclared"), &log);
    rig.pump();
    EXPECT_EQ(log.events, (std::vector<std::string>{"info 0"}));
    EXPECT_EQ(rig.base->paramListenerCount(), 1u);
}

TEST_F(ParamInterface, RegistryErrorsAndAFailedCaptureDoNotStopTheBatch)
{
    Rig rig;
    Editor& editor = rig.addEditor();
    CRegistryLog missing, master;
    uint32_t missingId = 0, masterId = 0;
    editor.client->listenRegistry(CString("plugin.no-such-registry"), &missing, missingId);
    editor.client->listenRegistry(CString("plugin.param-registry"), &master, masterId);
    rig.pump();
    EXPECT_EQ(missing.events, (std::vector<std::string>{"connected"}));

    auto run = [&](const std::vector<uint32_t>& fields) {
        ulm::CParamMessageWriter w("activate-default-preset");
        for (uint32_t f : fields)
            w.u32(f);
        CByteBuffer m;
        w.take(m);
        return errorLine(rig.baseConnector->processClientData(m.data(), m.size()));
    };
    EXPECT_NE(run({missingId}).find("Param registry object '1' is NULL."), std::string::npos);
    EXPECT_NE(run({65537}).find("No param registry object '65537' found."), std::string::npos);

    // A failed capture answers with a cut message: its read fails, the answers behind it still run.
    CParamLog log;
    coltest::LogCapture logged;
    editor.client->requestPreset(masterId, 5, false, 5, 0xFFFFFFFFu);
    editor.client->requestPreset(masterId, 6, false, 0xFFFFFFFFu, 0xFFFFFFFFu);
    editor.client->listenParam(CString("plugin.modMain.y"), &log);
    bool indexLogged = false;
    for (const std::string& line : logged.lines)
        indexLogged = indexLogged || line.find("Invalid preset index 5 specified.") != std::string::npos;
    EXPECT_TRUE(indexLogged);
    const size_t before = master.events.size();
    rig.pump();
    // The cut answer runs no callback; the answers behind it still run.
    ASSERT_EQ(master.events.size(), before + 1);
    EXPECT_EQ(master.events.back(), "preset 6");
    EXPECT_FALSE(log.events.empty());

    // Only command names run from a message.
    const std::string refused = [&] {
        ulm::CParamMessageWriter w("release-child-bridged");
        CByteBuffer m;
        w.take(m);
        return errorLine(rig.baseConnector->processClientData(m.data(), m.size()));
    }();
    EXPECT_NE(refused.find("Unknown event 'release-child-bridged'."), std::string::npos);
}

TEST_F(ParamInterface, ClientsLeavingDropTheirQueues)
{
    Rig rig;
    Editor& editor = rig.addEditor();
    CParamLog log;
    editor.client->listenParam(CString("plugin.modMain.y"), &log);
    EXPECT_GT(rig.baseConnector->peekMessageSize(0), 0u);
    editor.root->destroy();
    editor.root = nullptr;
    EXPECT_EQ(rig.baseConnector->peekMessageSize(0), 0u);
    EXPECT_EQ(rig.base->paramListenerCount(), 0u);
}

} // namespace

namespace {

// The base's send path may run on the audio thread: after warm-up it makes no heap call and takes no mutex.
TEST_F(ParamInterface, SendPathMakesNoHeapCallAfterWarmUp)
{
    ULM_REQUIRE_RT_COUNTING();
    Rig rig;
    Editor& editor = rig.addEditor();
    CParamLog log;
    const uint32_t id = editor.client->listenParam(CString("plugin.modMain.y"), &log);
    const std::vector<double> v{1.0};
    const SAudioParamChange c = change(0, 0, v);
    const uint32_t client = editor.connector->getClientId();
    CByteBuffer out;
    auto round = [&] {
        for (int i = 0; i < 32; ++i)
            rig.base->sendParamUpdate(id, c);
        while (rig.baseConnector->takeMessage(client, out)) {}
    };
    round();
    ulm::test::SRtCounts counts;
    {
        ulm::test::CRtCountScope scope;
        for (int i = 0; i < 32; ++i)
            rig.base->sendParamUpdate(id, c);
        counts = scope.counts();
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    round();
}

} // namespace

namespace {

// Answers are outside data: a cut history or a count the message cannot hold changes nothing.
TEST_F(ParamInterface, ClientAppliesAHistoryOnlyWhole)
{
    Rig rig;
    Editor& editor = rig.addEditor();
    rig.pump();
    CParamInterfaceClient& client = *editor.client;
    auto run = [&](ulm::CParamMessageWriter& w) {
        CByteBuffer m;
        w.take(m);
        std::lock_guard lock(client.messageLock());
        return errorLine(ulm::runParamMessage(client, client.messageReader(), m.data(), m.size()));
    };
    ulm::CParamMessageWriter whole("update-undo-history");
    whole.u32(1).u32(2).str(CString("Undo history start")).str(CString("Edit"));
    EXPECT_EQ(run(whole), "");
    ulm::CParamMessageWriter cut("update-undo-history");
    cut.u32(3).u32(4).str(CString("Undo history start"));
    ulm::CParamMessageWriter huge("update-undo-history");
    huge.u32(0).u32(0x40000000u);
    for (ulm::CParamMessageWriter* w : {&cut, &huge})
    {
        EXPECT_NE(run(*w), "");
        EXPECT_EQ(client.getHistoryPosition(), 1u);
        ASSERT_EQ(client.getHistoryLabels().count(), 2);
        EXPECT_EQ(text8(*client.getHistoryLabels()[1]), "Edit");
    }
}

TEST(HostCallScope, CallsWaitInOrderForTheOutermostScope)
{
    std::vector<int> made;
    // No scope: the caller calls the host itself.
    EXPECT_FALSE(ulm::CHostCallScope::defer([&] { made.push_back(0); }));
    bool deferredWhileRunning = true;
    {
        ulm::CHostCallScope message;
        EXPECT_TRUE(ulm::CHostCallScope::defer([&] { made.push_back(1); }));
        {
            ulm::CHostCallScope nested;
            EXPECT_TRUE(ulm::CHostCallScope::defer([&] {
                made.push_back(2);
                // What a waiting call causes reaches the host at once.
                deferredWhileRunning = ulm::CHostCallScope::defer([] {});
            }));
        }
        EXPECT_TRUE(made.empty());
        EXPECT_TRUE(ulm::CHostCallScope::defer([&] { made.push_back(3); }));
    }
    EXPECT_EQ(made, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(deferredWhileRunning);
    EXPECT_FALSE(ulm::CHostCallScope::isOpen());
}

} // namespace

// What a host holds after a program it selects or a change made on the plug-in side: a host knows the values
// only from what it read once and from the edits it is sent, so its record of every host parameter must end
// equal to the plug-in's own.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CError.h"
#include "Other/CParamInterfaceBase.h"
#include "Other/CParamInterfaceConnector.h"
#include "component_test_support.h"

using namespace producttest;

namespace
{

using ComponentHostPrograms = ProductTree;

// The host's own values: read when it connects, then whatever performEdit tells it.
struct HostRecord
{
    std::map<ParamID, double> values;
    explicit HostRecord(Component& c)
    {
        for (ParamID id : kHostIds)
            values[id] = c.value(id);
    }
    // Takes the edits the handler saw since it was last cleared, then clears it.
    void follow(Component& c)
    {
        for (const Call& call : c.handler.calls())
            if (call.kind == Kind::performEdit && call.id != int32(kProgram)) values[ParamID(call.id)] = call.value;
        c.handler.clear();
    }
    // Every host parameter as the plug-in holds it, as a list for one comparison.
    static std::map<ParamID, double> plugin(Component& c)
    {
        std::map<ParamID, double> v;
        for (ParamID id : kHostIds)
            v[id] = c.component->getHostParameter(id)->hostParam().getNormValue();
        return v;
    }
};

int32 programNamed(Component& c, const std::string& name)
{
    auto* program = c.component->getProgramParameter();
    for (int32 i = 0; program && i < program->programCount(); ++i)
    {
        Steinberg::Vst::String128 text = {};
        c.component->getProgramName(CAudioWrapperVST3::kProgramListId, i, text);
        std::string narrow;
        for (int k = 0; k < 128 && text[k]; ++k)
            narrow += char(text[k]);
        if (narrow == name) return i;
    }
    return -1;
}

// A client message to the interface base, as the editor sends it; it must be taken.
void sendToBase(ulm::CAudioInterfaceBase& base, ulm::CParamMessageWriter& message)
{
    ulm::CByteBuffer bytes;
    message.take(bytes);
    ulm::CError* error = base.getConnector()->processClientData(bytes.data(), bytes.size());
    EXPECT_EQ(error, nullptr);
    ulm::CError::release(error);
}
// The editor's listener id for the master registry.
constexpr uint32_t kRegistryListener = (7u << 16) | 1u;

// The host picks program index from a thread of its own other than its main one (its processing thread).
void hostPicksOffItsMainThread(Component& c, int32 index)
{
    ASSERT_GE(index, 0);
    std::thread([&] {
        EXPECT_EQ(c.component->setParamNormalized(kProgram, c.component->getProgramParameter()->toNormalized(index)),
                  kResultTrue);
    }).join();
}

enum class When
{
    beforeProcessing, // initialised only, as a host that reads its presets before it starts
    processing,       // blocks ran
    beforeFirstBlock, // started, and the host queued the values it restored for its first block
};

struct ProgramCase
{
    const char* program;
    When when;
};

// The host picks a factory program through the program parameter on its main thread: its record of every host
// parameter ends at the program's values, and after the next block the plug-in still holds them. A host that
// queued the values it restored for its first block replaces them by what it is told (as a host queues its
// values), so that block keeps the program's; without the edits it hands the old values back to the plug-in.
TEST_F(ComponentHostPrograms, AProgramTheHostPicksReachesTheHostsValues)
{
    const ProgramCase cases[] = {
        {"Squashing", When::beforeProcessing}, {"Pumping", When::beforeProcessing},
        {"Fast", When::beforeProcessing},      {"Squashing", When::processing},
        {"Pumping", When::processing},         {"Fast", When::processing},
        {"Squashing", When::beforeFirstBlock}, {"Pumping", When::beforeFirstBlock},
        {"Fast", When::beforeFirstBlock},
    };
    for (const ProgramCase& k : cases)
    {
        SCOPED_TRACE(std::string(k.program) + " when " + std::to_string(int(k.when)));
        Component c;
        c.handler.offerUnitHandler(true);
        uint32_t seed = 3;
        std::vector<std::vector<double>> out;
        if (k.when != When::beforeProcessing) c.start(48000.0);
        if (k.when == When::processing)
            for (int b = 0; b < 3; ++b)
                c.block(noiseBlock(2, 256, seed), out);
        c.loop->pump();
        c.handler.clear();
        HostRecord host(c);
        const std::map<ParamID, double> before = host.values;

        const int32 index = programNamed(c, k.program);
        ASSERT_GE(index, 0) << "no factory program " << k.program;
        ASSERT_EQ(c.component->setParamNormalized(kProgram, c.component->getProgramParameter()->toNormalized(index)),
                  kResultTrue);
        const std::map<ParamID, double> program = HostRecord::plugin(c);
        ASSERT_NE(program, before) << "the program changes host parameters";
        c.loop->pump();
        const std::vector<Call> calls = c.handler.calls();
        for (const Call& call : calls)
        {
            EXPECT_NE(call.kind, Kind::restartComponent);
            EXPECT_NE(call.kind, Kind::notifyProgramListChange) << "the host chose it";
            EXPECT_NE(call.id, int32(kProgram)) << "the host's own parameter is not echoed";
        }
        host.follow(c);
        EXPECT_EQ(host.values, program);

        if (k.when == When::beforeProcessing) continue;
        ulm::vst3host::ParameterChanges queued;
        if (k.when == When::beforeFirstBlock)
        {
            for (const auto& [id, v] : host.values)
                ASSERT_TRUE(queued.add(id, 0, v));
        }
        c.block(noiseBlock(2, 256, seed), out, &queued);
        c.block(noiseBlock(2, 256, seed), out);
        c.loop->pump();
        host.follow(c);
        EXPECT_EQ(HostRecord::plugin(c), program) << "the plug-in kept the program";
        EXPECT_EQ(host.values, program);
        EXPECT_EQ(c.component->getMasterRegistry()->getCurrentProgram(), index);
    }
}

// A host may call from a thread other than its main one (its processing thread) and hold there what its reaction
// to an edit needs: a program picked there is told to the host on its run loop, after the call returned.
TEST_F(ComponentHostPrograms, AProgramPickedOffTheHostsMainThreadReachesItOnItsLoop)
{
    Component c;
    c.handler.offerUnitHandler(true);
    c.start(48000.0);
    c.loop->pump();
    c.handler.clear();
    HostRecord host(c);
    const std::map<ParamID, double> before = host.values;
    hostPicksOffItsMainThread(c, programNamed(c, "Squashing"));
    EXPECT_TRUE(c.handler.calls().empty()) << "nothing is sent inside a call off the host's main thread";
    ASSERT_NE(HostRecord::plugin(c), before) << "the program changes host parameters";
    c.loop->pump();
    host.follow(c);
    EXPECT_EQ(host.values, HostRecord::plugin(c));
}

// What the host sets itself (its automation, its generic controls) is no plug-in side change: sent back as an
// edit it would be written into the host's automation again while it plays it.
TEST_F(ComponentHostPrograms, TheHostsOwnValuesAreNotSentBack)
{
    Component c;
    c.handler.offerUnitHandler(true);
    c.start(48000.0);
    uint32_t seed = 5;
    std::vector<std::vector<double>> out;
    c.block(noiseBlock(2, 256, seed), out);
    c.loop->pump();
    c.handler.clear();
    for (ParamID id : kHostIds)
        for (double v : {0.25, 0.75, 1.0, 0.0})
        {
            ASSERT_EQ(c.component->setParamNormalized(id, v), kResultTrue) << id;
            c.block(noiseBlock(2, 256, seed), out);
            c.loop->pump();
        }
    for (const Call& call : c.handler.calls())
        EXPECT_TRUE(call.kind == Kind::restartComponent) << "a call back for " << call.id;
}

// Changes made on the plug-in side (as the editor makes them: a program or factory preset picked, A/B, undo
// and redo, an edit) reach the host's record too.
TEST_F(ComponentHostPrograms, PluginSideChangesReachTheHostsValues)
{
    Component c;
    c.handler.offerUnitHandler(true);
    c.start(48000.0);
    ulm::CAudioInterfaceBase* base = c.component->getInterfaceBase();
    ASSERT_NE(base, nullptr);
    auto send = [&](ulm::CParamMessageWriter& message) { sendToBase(*base, message); };
    send(ulm::CParamMessageWriter("listen-registry").str(ulm::CString("plugin.param-registry")).u32(kRegistryListener));
    const int32 squashing = programNamed(c, "Squashing"), fast = programNamed(c, "Fast");
    ASSERT_GE(squashing, 0);
    ASSERT_GE(fast, 0);
    c.loop->pump();
    c.handler.clear();
    HostRecord host(c);

    struct Step
    {
        const char* what;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"program picked in the editor",
         [&] { send(ulm::CParamMessageWriter("set-current-program").u32(kRegistryListener).u32(uint32_t(squashing))); }},
        {"A stored", [&] { send(ulm::CParamMessageWriter("update-shadow-preset").u32(kRegistryListener)); }},
        {"factory preset loaded",
         [&] { send(ulm::CParamMessageWriter("activate-factory-preset").u32(kRegistryListener).u32(uint32_t(fast))); }},
        {"A/B to A", [&] { send(ulm::CParamMessageWriter("exchange-shadow-preset").u32(kRegistryListener)); }},
        {"A/B to B", [&] { send(ulm::CParamMessageWriter("exchange-shadow-preset").u32(kRegistryListener)); }},
        {"undo", [&] { send(ulm::CParamMessageWriter("set-undo-history-pos").u32(uint32_t(base->position() - 1))); }},
        {"redo", [&] { send(ulm::CParamMessageWriter("set-undo-history-pos").u32(uint32_t(base->position() + 1))); }},
    };
    uint32_t seed = 9;
    std::vector<std::vector<double>> out;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.act();
        c.loop->pump();
        host.follow(c);
        EXPECT_EQ(host.values, HostRecord::plugin(c));
        c.block(noiseBlock(2, 256, seed), out);
        c.loop->pump();
        host.follow(c);
        EXPECT_EQ(host.values, HostRecord::plugin(c));
    }
}

} // namespace

namespace
{

// A host that keeps what it is told until its next block, as one that feeds the processor from its own controls:
// every performEdit sets its control and queues the value; the block takes the queue, the last value of each.
struct QueueingHost
{
    std::map<ParamID, double> controls, queue;
    explicit QueueingHost(Component& c)
    {
        for (ParamID id : kHostIds)
            controls[id] = c.value(id);
    }
    void set(Component& c, ParamID id, double v)
    {
        ASSERT_EQ(c.component->setParamNormalized(id, v), kResultTrue);
        if (id != kProgram) controls[id] = v;
    }
    void take(Component& c)
    {
        for (const Call& call : c.handler.calls())
            if (call.kind == Kind::performEdit && call.id != int32(kProgram))
                controls[ParamID(call.id)] = queue[ParamID(call.id)] = call.value;
        c.handler.clear();
    }
    void block(Component& c, uint32_t& seed)
    {
        ulm::vst3host::ParameterChanges points;
        for (const auto& [id, v] : queue)
            ASSERT_TRUE(points.add(id, 0, v));
        queue.clear();
        std::vector<std::vector<double>> out;
        c.block(noiseBlock(2, 256, seed), out, &points);
    }
    // A state restored, and what the host is told during and after the restore.
    void restore(Component& c, const std::vector<uint8_t>& state)
    {
        MemoryStream stream(state);
        ASSERT_EQ(c.component->setState(&stream), kResultOk);
        c.loop->pump();
        take(c);
    }
    // A block, and what the host is told after it.
    void blockAndTake(Component& c, uint32_t& seed)
    {
        block(c, seed);
        c.loop->pump();
        take(c);
    }
    // Blocks of 256 frames until more frames ran than a block of the component's set-up holds.
    void blocksBeyondOne(Component& c, uint32_t& seed)
    {
        for (int32 frames = 0; frames <= Component::kMaxBlock; frames += 256)
            block(c, seed);
    }
};

// The saved state of a session: the program picked through the host's program parameter, then the threshold and
// the ratio set by the host, processed; with every host parameter's value as the plug-in held it, and the
// program parameter's value of the program.
struct SavedSession
{
    std::vector<uint8_t> state;
    std::map<ParamID, double> values;
    double programValue = 0.0;
};

SavedSession sessionSavedAfter(const char* program, uint32_t& seed, double threshold = 0.3, double ratio = 0.2755)
{
    SavedSession saved;
    Component c;
    c.start(48000.0);
    QueueingHost host(c);
    const int32 index = programNamed(c, program);
    EXPECT_GE(index, 0) << "no factory program " << program;
    saved.programValue = c.component->getProgramParameter()->toNormalized(index);
    host.set(c, kProgram, saved.programValue);
    host.take(c);
    host.block(c, seed);
    host.set(c, kThreshold, threshold);
    host.set(c, kRatio, ratio);
    host.block(c, seed);
    saved.state = savedState(c.component);
    saved.values = HostRecord::plugin(c);
    return saved;
}

// Every saved value as the plug-in holds it, as the host reads it (which a host point sets at once, before the
// plug-in's own value adopts it on the main side) and as the host's controls hold it (a restored value has made a
// round trip through its plain value).
void expectSaved(Component& c, const QueueingHost& host, const SavedSession& saved)
{
    const std::map<ParamID, double> plugin = HostRecord::plugin(c);
    for (const auto& [id, v] : saved.values)
    {
        EXPECT_NEAR(plugin.at(id), v, 1e-9) << "the plug-in's value of " << id;
        EXPECT_NEAR(c.value(id), v, 1e-9) << "the value the host reads of " << id;
        EXPECT_NEAR(host.controls.at(id), v, 1e-9) << "the host's control of " << id;
    }
}

// The editor picks entry index of the master registry by command ("set-current-program", "activate-factory-preset").
void editorPicks(Component& c, const char* command, int32 index)
{
    ulm::CAudioInterfaceBase* base = c.component->getInterfaceBase();
    ASSERT_NE(base, nullptr);
    ASSERT_GE(index, 0);
    auto send = [&](ulm::CParamMessageWriter& message) { sendToBase(*base, message); };
    send(ulm::CParamMessageWriter("listen-registry").str(ulm::CString("plugin.param-registry")).u32(kRegistryListener));
    send(ulm::CParamMessageWriter(command).u32(kRegistryListener).u32(uint32_t(index)));
}

// A session saved after a factory program and edits reopens as saved: the host picks the program it remembers
// first, then restores every value and the state, and applies what it was told in its first block, after the
// state. What the program reported must not win over the restore, in the host's controls or in the plug-in.
TEST_F(ComponentHostPrograms, ASessionReopensAsSavedAfterTheProgramItLastPicked)
{
    for (const char* name : {"Squashing", "Pumping"})
    {
        SCOPED_TRACE(name);
        uint32_t seed = 11;
        const SavedSession saved = sessionSavedAfter(name, seed);
        for (bool processing : {false, true})
        {
            SCOPED_TRACE(processing ? "reopened processing" : "reopened before processing");
            Component c;
            if (processing) c.start(48000.0);
            QueueingHost host(c);
            host.set(c, kProgram, saved.programValue);
            for (const auto& [id, v] : saved.values)
                host.set(c, id, v);
            host.restore(c, saved.state);
            if (!processing) c.start(48000.0);
            host.blockAndTake(c, seed);
            expectSaved(c, host, saved);
            // Once the host ran more frames after a program it picked than one of its blocks holds, a block that
            // began after the program's values has taken them: a restore is silent again.
            host.set(c, kProgram, saved.programValue);
            host.take(c);
            host.blocksBeyondOne(c, seed);
            c.handler.clear();
            MemoryStream again(saved.state);
            ASSERT_EQ(c.component->setState(&again), kResultOk);
            c.loop->pump();
            EXPECT_TRUE(callsOf(c.handler, Kind::performEdit).empty());
        }
    }
}

// The restore's notices wait while any thread holds a parameter scope, as the audio thread does applying a host
// point: the values that follow the restore, and those the host reads after it, are the restored ones all the
// same, and nothing sent once the notices arrive takes them back.
TEST_F(ComponentHostPrograms, ARestoreWhileAnotherThreadHoldsAParameterScopeSendsTheRestoredValues)
{
    uint32_t seed = 13;
    const SavedSession saved = sessionSavedAfter("Squashing", seed);
    for (bool processing : {false, true})
    {
        SCOPED_TRACE(processing ? "reopened processing" : "reopened before processing");
        Component c;
        if (processing) c.start(48000.0);
        QueueingHost host(c);
        host.set(c, kProgram, saved.programValue);
        host.take(c);
        ASSERT_NE(host.controls.at(kThreshold), saved.values.at(kThreshold)) << "the program has its own threshold";

        ulm::CAudioParamCollector* collector = c.component->getHostParameter(kThreshold)->hostParam().getCollector();
        ASSERT_NE(collector, nullptr);
        std::atomic<bool> held{false}, release{false};
        std::thread audio([&] {
            ulm::CAudioEnv::CAudioThreadScope audioThread;
            collector->openNotifyScope(0);
            held = true;
            while (!release.load())
                std::this_thread::yield();
            collector->endNotifyScope(0);
        });
        while (!held.load())
            std::this_thread::yield();
        MemoryStream restore(saved.state);
        const tresult restored = c.component->setState(&restore);
        // Before the notices arrive: what the host reads and what it was told last.
        std::map<ParamID, double> read;
        for (ParamID id : kHostIds)
            read[id] = c.value(id);
        host.take(c);
        const std::map<ParamID, double> told = host.controls;
        release = true;
        audio.join();
        ASSERT_EQ(restored, kResultOk);
        for (const auto& [id, v] : saved.values)
        {
            EXPECT_NEAR(read.at(id), v, 1e-9) << "the host reads " << id << " after the restore";
            EXPECT_NEAR(told.at(id), v, 1e-9) << "the host was told " << id << " last";
        }
        // The notices the held scope kept reach the main loop now: they send nothing.
        c.loop->pump();
        EXPECT_TRUE(callsOf(c.handler, Kind::performEdit).empty());
        host.take(c);
        if (!processing) c.start(48000.0);
        host.blockAndTake(c, seed);
        expectSaved(c, host, saved);
    }
}

// A host that splits each of its blocks into calls takes its queue for the first of them; another flushes
// parameters with calls of no frames between its blocks. Neither has taken a program's values before a block that
// began after them: a state restored meanwhile is followed by its values, and the next block keeps them.
TEST_F(ComponentHostPrograms, ARestoreWithinTheHostsBlockAfterAProgramSendsTheRestoredValues)
{
    constexpr int32 kBlock = 1024, kCall = 256;
    uint32_t seed = 17;
    const SavedSession saved = sessionSavedAfter("Squashing", seed);
    for (bool splits : {true, false})
    {
        SCOPED_TRACE(splits ? "blocks split into calls" : "parameters flushed with calls of no frames");
        Component c;
        c.start(48000.0, kSample32, kRealtime, kBlock);
        QueueingHost host(c);
        std::vector<std::vector<double>> out;
        // The rest of a block after its first call, or the flushes between two blocks.
        auto rest = [&] {
            for (int32 frames = kCall; frames < kBlock; frames += kCall)
                c.block(noiseBlock(2, splits ? kCall : 0, seed), out);
        };
        // A whole block: its first call takes the host's queue.
        auto block = [&] {
            ulm::vst3host::ParameterChanges points;
            for (const auto& [id, v] : host.queue)
                ASSERT_TRUE(points.add(id, 0, v));
            host.queue.clear();
            c.block(noiseBlock(2, kCall, seed), out, &points);
            if (splits) rest();
        };
        block();
        if (splits) c.block(noiseBlock(2, kCall, seed), out, nullptr); // the first call of a block, queue taken
        host.set(c, kProgram, saved.programValue);
        host.take(c);
        rest();
        host.restore(c, saved.state);
        block();
        c.loop->pump();
        host.take(c);
        expectSaved(c, host, saved);
    }
}

// The values that follow a restore wait in the host's queue as the program's did, after them: a second restore
// before the host has taken them (a preset loaded, then another) is followed by its values too, and the host's
// next block keeps the last state's.
TEST_F(ComponentHostPrograms, ASecondRestoreBeforeTheHostsNextBlockSendsItsValuesToo)
{
    uint32_t seed = 23;
    const SavedSession first = sessionSavedAfter("Squashing", seed);
    const SavedSession second = sessionSavedAfter("Squashing", seed, 0.6, 0.5);
    for (bool processing : {false, true})
    {
        SCOPED_TRACE(processing ? "processing" : "before processing");
        Component c;
        if (processing) c.start(48000.0);
        QueueingHost host(c);
        host.set(c, kProgram, first.programValue);
        host.take(c);
        host.restore(c, first.state);
        host.restore(c, second.state);
        if (!processing) c.start(48000.0);
        host.blockAndTake(c, seed);
        expectSaved(c, host, second);
    }
}

// A host keeps what it queued while it is stopped or inactive (Ardour holds the values it was told until its next
// processing call, across deactivation): a state restored then, however much later, is still followed by its
// values, and the host's first block keeps them.
TEST_F(ComponentHostPrograms, ARestoreWhileTheHostDoesNotProcessSendsTheRestoredValues)
{
    uint32_t seed = 19;
    const SavedSession saved = sessionSavedAfter("Squashing", seed);
    for (bool pickedActive : {false, true})
    {
        SCOPED_TRACE(pickedActive ? "picked active, then deactivated" : "picked inactive");
        Component c;
        c.start(48000.0);
        QueueingHost host(c);
        host.blocksBeyondOne(c, seed);
        if (!pickedActive)
        {
            ASSERT_EQ(c.component->setProcessing(false), kResultOk);
            ASSERT_EQ(c.component->setActive(false), kResultOk);
        }
        host.set(c, kProgram, saved.programValue);
        host.take(c);
        if (pickedActive)
        {
            ASSERT_EQ(c.component->setProcessing(false), kResultOk);
            ASSERT_EQ(c.component->setActive(false), kResultOk);
        }
        host.restore(c, saved.state);
        c.start(48000.0);
        host.blockAndTake(c, seed);
        expectSaved(c, host, saved);
    }
}

// A program the host picks is the host's own act: its values reach the host by performEdit alone, with no gesture
// (which a host takes as the user touching each control: its preset marked changed, a point in each Touch lane).
// A program picked in the editor keeps its gestures.
TEST_F(ComponentHostPrograms, AProgramTheHostPicksOpensNoGesture)
{
    Component c;
    c.handler.offerUnitHandler(true);
    c.start(48000.0);
    const int32 index = programNamed(c, "Squashing");
    ASSERT_GE(index, 0);
    ASSERT_EQ(c.component->setParamNormalized(kProgram, c.component->getProgramParameter()->toNormalized(index)),
              kResultTrue);
    c.loop->pump();
    EXPECT_FALSE(callsOf(c.handler, Kind::performEdit).empty());
    EXPECT_TRUE(callsOf(c.handler, Kind::beginEdit).empty());
    EXPECT_TRUE(callsOf(c.handler, Kind::endEdit).empty());

    c.handler.clear();
    editorPicks(c, "set-current-program", programNamed(c, "Fast"));
    c.loop->pump();
    const std::vector<Call> begins = callsOf(c.handler, Kind::beginEdit);
    EXPECT_FALSE(begins.empty()) << "the editor's program keeps its gestures";
    EXPECT_EQ(begins.size(), callsOf(c.handler, Kind::endEdit).size());
}

// An edit that waited for the host's run loop carries the value current when it is sent: a newer value sent at
// once on the host's main thread meanwhile is not followed by the older one.
TEST_F(ComponentHostPrograms, AnEditThatWaitedCarriesTheCurrentValue)
{
    Component c;
    c.start(48000.0);
    hostPicksOffItsMainThread(c, programNamed(c, "Squashing"));
    ASSERT_TRUE(c.handler.calls().empty()) << "the edits wait for the run loop";
    HostRecord host(c);
    // Newer values on the host's main thread, sent at once: a factory preset loaded in the editor.
    editorPicks(c, "activate-factory-preset", programNamed(c, "Fast"));
    ASSERT_FALSE(callsOf(c.handler, Kind::performEdit).empty()) << "the editor's edits go at once";
    c.loop->pump();
    host.follow(c);
    EXPECT_EQ(host.values, HostRecord::plugin(c));
}

} // namespace

// The collector's export path between plug-in instances in one process: slots and names following the
// parameters, packets crossing from an exporting instance to another instance's reply, listener counts applied
// by the owner, waiting groups taking over a freed slot, the audio-thread steps without heap calls or locks,
// and instances running on their own threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CWriteSeqBuffer.h"
#include "audio_notice_support.h"
#include "param_interface_test_support.h"
#include "support/pool_dry.h"
#include "support/rt_counter.h"
#include "test_param_info_support.h"
#include "support/pool_heap.h"

namespace {

using namespace pitest;
using ulm::CAudioEnv;
using ulm::CAudioParamInfo;
using ulm::CAudioInterfaceBase;
using ulm::CAudioVizCollector;
using ulm::CAudioVizDataMeter;
using ulm::CAudioVizSlotManager;
using ulm::CWriteSeqBuffer;

using Writer = ulm::CParamMessageWriter;

const CString kSource("plugin.modMain.modMeterOut");

// One packet of a reply as the reading editor sees it.
struct SItem
{
    std::string source;
    uint32_t exportSlot = 0;
    double time = -1.0;
    double value = 0.0;
    bool operator==(const SItem&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SItem& i)
{
    return os << "{" << i.source << " slot " << int32_t(i.exportSlot) << " t " << i.time << " v " << i.value << "}";
}

// The packet items of a "request-viz-data" reply holding meter packets only.
std::vector<SItem> items(const std::vector<uint8_t>& reply)
{
    std::vector<SItem> out;
    size_t at = 8;
    auto u32 = [&] {
        uint32_t v = 0;
        std::memcpy(&v, reply.data() + at, 4);
        at += 4;
        return v;
    };
    auto f64 = [&] {
        double v = 0;
        std::memcpy(&v, reply.data() + at, 8);
        at += 8;
        return v;
    };
    while (at + 4 <= reply.size())
    {
        const uint32_t count = u32();
        if (count == 0) break;
        const uint32_t length = u32();
        const std::string name(reinterpret_cast<const char*>(reply.data() + at), length);
        at += length;
        for (uint32_t i = 0; i < count; ++i)
        {
            EXPECT_EQ(u32(), 0u) << "meter";
            EXPECT_EQ(u32(), 40u);
            at += 12; // channel, group, band
            SItem item{name, 0, f64(), 0.0};
            item.exportSlot = u32();
            item.value = f64();
            f64();
            out.push_back(item);
        }
    }
    EXPECT_EQ(at, reply.size()) << "the terminator ends the reply";
    return out;
}

// Counts the collector's announcements that the slot names changed.
struct NamesRecorder : ulm::CUpdateListener
{
    ~NamesRecorder() override { detach(); }
    void onUpdate(const ulm::SUpdateInfo*) override { ++count; }
    int count = 0;
};

// One plug-in instance: environment, parameter collector with the export, option and name parameters, the
// visualisation collector exporting through "plugin.export-slot", and an interface base with one client.
struct VizInstance
{
    explicit VizInstance(std::vector<std::unique_ptr<CAudioParamInfo>>& infos)
    {
        root = new CObject;
        root->initRoot(nullptr);
        plugin = make<CObject>(root, "core:object", "plugin", {});
        env = make<CAudioEnv>(plugin, "audio:audio-env", "env", {});
        params = make<CAudioParamCollector>(plugin, "audio:param-collector", "param-collector", {{"env", "^env"}});
        for (const char* name : {"plugin.export-slot", "plugin.opt1", "plugin.opt2"})
            declare(infos, name, "real", "0");
        declare(infos, "plugin.modMain.io-params.group-names", "text", "Main,Side", ulm::kParamDataString);
        declare(infos, "plugin.modMain.instance-name", "text", "", ulm::kParamDataString);
        declare(infos, "plugin.modMain.host-track-name", "text", "", ulm::kParamDataString);
        viz = make<CAudioVizCollector>(plugin, "audio:viz-collector", "viz-collector",
                                       {{"env", "^env"},
                                        {"param-collector", "^param-collector"},
                                        {"export-slot-param", "plugin.export-slot"},
                                        {"export-opt-param1", "plugin.opt1"},
                                        {"export-opt-param2", "plugin.opt2"}});
        connector = make<CParamInterfaceBaseConnectorUni>(plugin, "other:param-interface-base-connector-uni",
                                                          "audio-connector", {});
        base = make<CAudioInterfaceBase>(plugin, "audio:interface-base", "audio-base",
                                         {{"base-connector", "^audio-connector"},
                                          {"param-collector", "^param-collector"},
                                          {"viz-collector", "^viz-collector"},
                                          {"undo-count-max", "32"}});
        client = connector->registerClient(nullptr);
        source = viz->getSource(kSource);
    }
    ~VizInstance() { root->destroy(); }

    void declare(std::vector<std::unique_ptr<CAudioParamInfo>>& infos, const char* name, const char* kind,
                 const char* defValues, int32_t dataType = 0)
    {
        auto& info = *infos.emplace_back(std::make_unique<CAudioParamInfo>());
        EXPECT_EQ(infotest::fill(info, {kind}, "-100", "100", defValues, dataType), "") << name;
        info.name = CString(name);
        params->findParam(CString(name))->setInfo(info);
    }
    void set(const char* name, int32_t group, double value)
    {
        params->findParam(CString(name))->setValue(group, nullptr, nullptr, value);
    }
    void setText(const char* name, int32_t element, const char* text)
    {
        params->findParam(CString(name))->setStringValue(0, element, CString(text));
    }

    // One host block as the core runs it, at stream time `time`.
    void block(double time)
    {
        {
            ulm::platform::SpinLockGuard guard(env->spinLock);
            env->timePosition = time;
        }
        const bool changed = viz->takeExportAssignmentChanged();
        auto* pending = viz->takePendingRefs();
        viz->processBlock(pending, changed);
        CAudioVizCollector::freePendingRefs(pending);
    }
    // As a meter makes its packets: on an audio thread whose pool reserve is dry none is made (false).
    bool submit(double value, uint32_t group = 0)
    {
        auto* p = CAudioVizDataMeter::create();
        if (!p) return false;
        p->value1 = value;
        p->group = group;
        p->time = 9.0;
        return viz->submitPacket(source, p);
    }
    std::vector<uint8_t> reply()
    {
        CWriteSeqBuffer out;
        CError* e = viz->buildVizData(out, 60.0);
        EXPECT_EQ(e, nullptr) << errorLine(e);
        CError::release(e);
        CByteBuffer bytes;
        out.getContents(bytes);
        return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
    }
    double enable()
    {
        CAudioParam* p = params->findParam(kSource + "-enable");
        return p->getInfo() ? p->values().getElementValue(0, 0, -1.0) : -1.0;
    }
    // Runs one client command on the base as its connector does.
    template <class W>
    void run(W&& message)
    {
        runOnBase(*base, std::forward<W>(message));
    }
    void drain()
    {
        CByteBuffer out;
        while (connector->takeMessage(client, out))
        {
        }
    }

    CObject* root = nullptr;
    CObject* plugin = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* params = nullptr;
    CAudioVizCollector* viz = nullptr;
    CParamInterfaceBaseConnectorUni* connector = nullptr;
    CAudioInterfaceBase* base = nullptr;
    uint32_t client = 0;
    CAudioVizCollector::SSource* source = nullptr;
};

// Another thread, a reading editor, holds a slot's packets while alive.
class CSlotHeld
{
public:
    explicit CSlotHeld(CAudioVizSlotManager::SSlot& slot)
        : m_thread([this, &slot] {
              std::lock_guard lock(slot.packetMutex);
              m_step = 1;
              while (m_step.load() != 2)
                  std::this_thread::yield();
          })
    {
        while (m_step.load() != 1)
            std::this_thread::yield();
    }
    ~CSlotHeld()
    {
        m_step = 2;
        m_thread.join();
    }

private:
    std::atomic<int> m_step{0};
    std::thread m_thread;
};

struct VizExport : ulm::test::SystemHeapOnly, InterfaceTree
{
    static void SetUpTestSuite()
    {
        InterfaceTree::SetUpTestSuite();
        ensureEnableVizDefinition();
    }
    VizExport() { CAudioVizSlotManager::resetForTests(); }
    ~VizExport() override
    {
        instances.clear();
        CAudioVizSlotManager::resetForTests();
    }

    VizInstance& add()
    {
        instances.push_back(std::make_unique<VizInstance>(infos));
        return *instances.back();
    }
    static CAudioVizSlotManager& manager() { return *CAudioVizSlotManager::find(); }
    // A exports group 0 to slot index 2; B's editor listens there to A's meter from A's next block.
    static void exportToAnother(VizInstance& a, VizInstance& b)
    {
        a.set("plugin.export-slot", 0, 3.0);
        b.run(Writer("listen-viz").u32(2).str(kSource).u32(7));
    }
    // Runs fn on a thread marked real-time, as the plug-in marks the host's audio threads: there the pool hands
    // out no system heap memory.
    template <class F>
    static void onAudioThread(F&& fn)
    {
        std::thread([&] {
            CAudioEnv::CAudioThreadScope mark;
            fn();
        }).join();
    }
    static std::string slotName(int32_t slot) { return text8(manager().slotName(slot)); }

    // Declared first: the records outlive the instances.
    std::vector<std::unique_ptr<CAudioParamInfo>> infos;
    std::vector<std::unique_ptr<VizInstance>> instances;
};

TEST_F(VizExport, ExportValuesPickSlotsAndNames)
{
    VizInstance& a = add();
    ASSERT_NE(a.viz, nullptr);
    EXPECT_EQ(a.viz->instanceNumber(), 1u);
    a.set("plugin.export-slot", 0, 3.0);
    a.set("plugin.opt1", 0, 5.0);
    a.set("plugin.opt2", 0, -2.0);
    a.setText("plugin.modMain.instance-name", 0, "Bass");
    EXPECT_EQ(a.viz->heldSlotIndex(0), -1) << "ownership follows at the next block";
    a.block(0.0);
    EXPECT_EQ(a.viz->heldSlotIndex(0), 2);
    EXPECT_EQ(slotName(2), "3: Bass (Main)`opt1=5`opt2=-2");

    // Back-quotes of every name part become apostrophes; the track name stands in for an empty instance name.
    struct
    {
        const char* instance;
        const char* track;
        const char* group;
        const char* expected;
    } names[] = {
        {"", "Dr`ums", "Main", "3: Dr'ums (Main)`opt1=5`opt2=-2"},
        {"A`b", "Track", "Ma`in", "3: A'b (Ma'in)`opt1=5`opt2=-2"},
    };
    for (const auto& n : names)
    {
        a.setText("plugin.modMain.instance-name", 0, n.instance);
        a.setText("plugin.modMain.host-track-name", 0, n.track);
        a.setText("plugin.modMain.io-params.group-names", 0, n.group);
        EXPECT_EQ(slotName(2), n.expected);
    }

    // Export values of group 1: rounded half away from zero, 1..48 name a slot, anything else none.
    struct
    {
        double value;
        int32_t slot;
    } values[] = {{1.0, 0}, {3.5, 3}, {48.4, 47}, {48.5, -1}, {0.4, -1}, {-1.0, -1}, {47.5, 47}};
    for (const auto& v : values)
    {
        a.set("plugin.export-slot", 1, v.value);
        a.block(0.0);
        EXPECT_EQ(a.viz->heldSlotIndex(1), v.slot) << v.value;
        if (v.slot >= 0)
        {
            EXPECT_EQ(slotName(v.slot).rfind(std::to_string(v.slot + 1) + ": A'b (Side)", 0), 0u);
        }
    }
    EXPECT_EQ(slotName(47), "48: A'b (Side)`opt1=0`opt2=0");
    EXPECT_EQ(slotName(2), "3: A'b (Ma'in)`opt1=5`opt2=-2") << "group 1 has left slot 3";

    // Two groups on one slot: the lower holds it, the higher waits; the name is the higher group's.
    a.set("plugin.export-slot", 1, 3.0);
    a.block(0.0);
    EXPECT_EQ(a.viz->heldSlotIndex(0), 2);
    EXPECT_EQ(a.viz->heldSlotIndex(1), -1);
    EXPECT_EQ(slotName(2), "3: A'b (Side)`opt1=0`opt2=0");
    EXPECT_EQ(slotName(47), "") << "the name went with the export value";
}

// A name update whose call the full audio notice queue refused: later name changes are published again.
TEST_F(VizExport, NameUpdateRefusedByAFullAudioQueueLeavesLaterNamesPublished)
{
    VizInstance& a = add();
    a.set("plugin.export-slot", 0, 3.0);
    a.setText("plugin.modMain.instance-name", 0, "Bass");
    a.block(0.0);
    ASSERT_EQ(slotName(2), "3: Bass (Main)`opt1=0`opt2=0");
    auto nameOnAudioThread = [&](const char* name) {
        CAudioEnv::CAudioThreadScope audio;
        a.setText("plugin.modMain.instance-name", 0, name);
    };
    const int32_t filled = noticetest::fillAudioNotices(*a.params);
    nameOnAudioThread("Drums");
    EXPECT_EQ(a.params->drainAudioNotices(), filled);
    EXPECT_EQ(slotName(2), "3: Bass (Main)`opt1=0`opt2=0");

    nameOnAudioThread("Keys");
    EXPECT_EQ(a.params->drainAudioNotices(), 1);
    EXPECT_EQ(slotName(2), "3: Keys (Main)`opt1=0`opt2=0");
}

TEST_F(VizExport, PacketsCrossToAnotherInstanceOnce)
{
    VizInstance& a = add();
    VizInstance& b = add();
    ASSERT_TRUE(a.viz && b.viz);
    EXPECT_EQ(b.viz->instanceNumber(), 2u);
    NamesRecorder announced;
    announced.attach(b.viz, 0);
    a.set("plugin.export-slot", 0, 3.0);
    a.block(0.0);
    ASSERT_EQ(a.viz->heldSlotIndex(0), 2);

    // B's editor listens to slot 2: A's source switches on at A's next block.
    b.run(Writer("listen-viz").u32(2).str(kSource).u32(7));
    EXPECT_EQ(a.enable(), 0.0) << "described, off";
    a.block(0.5);
    EXPECT_EQ(a.enable(), 1.0);
    EXPECT_EQ(a.source->groupRefs[0], 1);

    a.submit(1.0);
    a.submit(2.0, 1); // group 1 exports nothing: nobody listens locally either
    a.submit(2.5, 8); // no group of this instance
    a.submit(3.0);
    EXPECT_EQ(items(a.reply()), std::vector<SItem>{}) << "nothing is queued locally";
    EXPECT_EQ(items(b.reply()), (std::vector<SItem>{{text8(kSource), 2, 0.0, 3.0}, {text8(kSource), 2, 0.0, 1.0}}))
        << "newest first, time 0, export slot set";
    EXPECT_EQ(announced.count, 1) << "the first reply after joining reports the names";
    EXPECT_EQ(items(b.reply()), std::vector<SItem>{}) << "once per instance";
    EXPECT_EQ(announced.count, 1);

    // While another thread holds the slot's packets the packet meant for it alone is dropped, and counted.
    {
        {
            CSlotHeld reader(manager().slot(2));
            auto* p = new CAudioVizDataMeter;
            EXPECT_FALSE(a.viz->submitPacket(a.source, p));
        }
        EXPECT_EQ(a.viz->droppedPackets(), 1u);
        EXPECT_EQ(items(b.reply()), std::vector<SItem>{});
    }

    // A local listener as well: the slot gets a copy, the packet itself is queued.
    a.viz->addSourceRef(a.source);
    a.block(0.6);
    a.submit(4.0);
    EXPECT_EQ(items(a.reply()), (std::vector<SItem>{{text8(kSource), 0xFFFFFFFFu, 9.0, 4.0}}));
    EXPECT_EQ(items(b.reply()), (std::vector<SItem>{{text8(kSource), 2, 0.0, 4.0}}));
    a.viz->releaseSourceRef(a.source);

    // Expiry: a packet stored at 1.0 s survives A's block at 1.75 s and goes at the first block after.
    a.block(1.0);
    a.submit(5.0);
    a.block(1.75);
    ASSERT_NE(manager().slot(2).packets, nullptr);
    EXPECT_NE(manager().slot(2).packets->find(kSource)->value.head, nullptr);
    a.block(1.76);
    EXPECT_EQ(items(b.reply()), std::vector<SItem>{});

    // Processing stops: the held slot's packets go with the queues.
    a.submit(5.5);
    a.viz->clearQueues();
    EXPECT_EQ(items(b.reply()), std::vector<SItem>{});

    // The last slot listener switches the source off and drops what the slot still holds of it.
    a.submit(6.0);
    b.run(Writer("unlisten-viz").u32(7));
    a.block(1.8);
    EXPECT_EQ(a.enable(), 0.0);
    EXPECT_EQ(manager().slot(2).packets->find(kSource), nullptr);
    EXPECT_EQ(items(b.reply()), std::vector<SItem>{});
}

// A copy the slot refused while A's own editor took the packet: the slot's reader gets its figures with the next
// packet A stores there from that producer, once, and A's editor sees each packet as it was. The refusal makes no
// heap call and takes no lock on the audio thread. A stop, or as long a wait as the slot keeps a packet, drops
// what was kept.
TEST_F(VizExport, APacketTheSlotRefusedReachesItsReaderWithTheNextOne)
{
    VizInstance& a = add();
    VizInstance& b = add();
    ASSERT_TRUE(a.viz && b.viz);
    exportToAnother(a, b);
    a.viz->addSourceRef(a.source);
    a.block(0.0);
    ASSERT_EQ(a.viz->heldSlotIndex(0), 2);
    const std::string src = text8(kSource);
    enum class EBetween
    {
        kNothing,
        kStop,
        kExpiry,
    };
    double time = 0.0;
    for (EBetween between : {EBetween::kNothing, EBetween::kStop, EBetween::kExpiry})
    {
        SCOPED_TRACE(int(between));
        auto* clip = new CAudioVizDataMeter;
        clip->value1 = 1.0;
        clip->time = 9.0;
        {
            CSlotHeld reader(manager().slot(2));
            CAudioEnv::CAudioThreadScope mark;
            ulm::test::CRtCountScope scope;
            EXPECT_TRUE(a.viz->submitPacket(a.source, clip)) << "A's editor has it";
            EXPECT_EQ(scope.counts().heapCalls, 0u);
            EXPECT_EQ(scope.counts().mutexLocks, 0u);
        }
        if (between == EBetween::kStop) a.viz->clearQueues();
        time += between == EBetween::kExpiry ? 0.76 : 0.01;
        a.block(time);
        a.submit(0.1);
        a.submit(0.2);
        const double taken = between == EBetween::kNothing ? 1.0 : 0.1;
        EXPECT_EQ(items(b.reply()), (std::vector<SItem>{{src, 2, 0.0, 0.2}, {src, 2, 0.0, taken}}));
        std::vector<SItem> own{{src, 0xFFFFFFFFu, 9.0, 1.0}, {src, 0xFFFFFFFFu, 9.0, 0.1},
                               {src, 0xFFFFFFFFu, 9.0, 0.2}};
        if (between == EBetween::kStop) own.erase(own.begin());
        EXPECT_EQ(items(a.reply()), own);
    }
    EXPECT_EQ(a.viz->droppedPackets(), 3u);
}

TEST_F(VizExport, WaitingGroupTakesOverTheFreedSlotWithItsListeners)
{
    VizInstance& a = add();
    VizInstance& b = add();
    ASSERT_TRUE(a.viz && b.viz);
    a.set("plugin.export-slot", 0, 3.0);
    a.block(0.0);
    b.set("plugin.export-slot", 0, 3.0);
    b.block(0.0);
    EXPECT_EQ(a.viz->heldSlotIndex(0), 2);
    EXPECT_EQ(b.viz->heldSlotIndex(0), -1) << "taken: B waits";
    a.run(Writer("listen-viz").u32(2).str(kSource).u32(1));
    a.block(0.1);
    EXPECT_EQ(a.enable(), 1.0);

    // A moves on: its name record goes at once, the slot at A's next block; B tries in between and again
    // when the release moves the generation.
    a.set("plugin.export-slot", 0, 5.0);
    EXPECT_EQ(slotName(2).rfind("3: ", 0), 0u) << "B's record shows now";
    b.block(0.2);
    EXPECT_EQ(b.viz->heldSlotIndex(0), -1);
    a.block(0.2);
    EXPECT_EQ(a.viz->heldSlotIndex(0), 4);
    EXPECT_EQ(a.enable(), 0.0) << "A's source lost the slot's listener";
    b.block(0.3);
    EXPECT_EQ(b.viz->heldSlotIndex(0), 2);
    EXPECT_EQ(b.enable(), 1.0) << "B took over the listener count";
    EXPECT_EQ(b.source->groupRefs[0], 1);
    b.submit(1.0);
    EXPECT_EQ(items(a.reply()), (std::vector<SItem>{{text8(kSource), 2, 0.0, 1.0}}));

    // An instance that goes leaves no name record, also where it only waited.
    a.set("plugin.export-slot", 0, 3.0);
    EXPECT_EQ(manager().slot(2).names.count(), 2);
    instances.front().reset();
    EXPECT_EQ(manager().slot(2).names.count(), 1);
    EXPECT_EQ(manager().slot(4).names.count(), 0);
    EXPECT_EQ(manager().slot(4).owner, CAudioVizSlotManager::kNoOwner);
}

TEST_F(VizExport, SteadyBlocksMakeNoHeapCallAndTakeNoLock)
{
    VizInstance& a = add();
    VizInstance& b = add();
    ASSERT_TRUE(a.viz && b.viz);
    exportToAnother(a, b);
    // Steps exact in binary: the store settles at the same size every block.
    double time = 0.0;
    auto round = [&] {
        time += 1.0 / 128;
        a.block(time);
        a.submit(1.0);
        a.submit(2.0);
    };
    // Until expiry keeps the slot's store at a steady size; B's editor replies now and then.
    for (int i = 0; i < 25; ++i)
    {
        onAudioThread([&] {
            for (int k = 0; k < 8; ++k)
                round();
        });
        b.reply();
    }
    ulm::test::SRtCounts counts;
    onAudioThread([&] {
        ulm::test::CRtCountScope scope;
        for (int i = 0; i < 50; ++i)
            round();
        counts = scope.counts();
    });
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    EXPECT_FALSE(items(b.reply()).empty());
}

// B's editor starts listening to the slot A exports to: A's audio thread takes the listener's entry over
// from the change's own record, with no heap call even where the pool's class of such entries is dry.
TEST_F(VizExport, AListenerOfAnotherInstanceReachesTheExporterWithoutAHeapCall)
{
    ULM_REQUIRE_RT_COUNTING();
    VizInstance& a = add();
    VizInstance& b = add();
    ASSERT_TRUE(a.viz && b.viz);
    a.params->setAudioNoticeQueue(true); // as in the plug-in: the switch's notice goes through it
    a.set("plugin.export-slot", 0, 3.0);
    onAudioThread([&] { a.block(0.0); });
    ulm::test::SRtCounts counts;
    {
        ulm::test::DryPoolClass dry(sizeof(CAudioVizSlotManager::CCountMap::Node));
        EXPECT_TRUE(dry.dry());
        b.run(Writer("listen-viz").u32(2).str(kSource).u32(7));
        onAudioThread([&] {
            ulm::test::CRtCountScope scope;
            a.block(0.1);
            counts = scope.counts();
        });
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(a.enable(), 1.0) << "the listener switched A's source on";
}

// A exports meter packets from its audio thread while B's editor listens and replies every 4 blocks: what A's
// blocks make reaches B, with A's own editor listening too and with it closed. The reserves the audio thread
// draws on are refilled by the replies from what it took.
TEST_F(VizExport, PacketsExportedFromAnAudioThreadReachTheListeningInstance)
{
    for (const bool ownEditor : {true, false})
    {
        SCOPED_TRACE(ownEditor ? "A's editor listens" : "A's editor is closed");
        instances.clear();
        CAudioVizSlotManager::resetForTests();
        VizInstance& a = add();
        VizInstance& b = add();
        ASSERT_TRUE(a.viz && b.viz);
        a.set("plugin.export-slot", 0, 3.0);
        b.run(Writer("listen-viz").u32(2).str(kSource).u32(7));
        if (ownEditor) a.run(Writer("listen-viz").u32(CAudioInterfaceBase::kNoSlot).str(kSource).u32(8));
        constexpr int kRounds = 200, kBlocks = 4;
        size_t arrived = 0;
        double time = 0.0;
        for (int r = 0; r < kRounds; ++r)
        {
            ulm::test::HeldSharedLists held{sizeof(CAudioVizSlotManager::SSlotPacket), sizeof(CAudioVizDataMeter)};
            onAudioThread([&] {
                for (int k = 0; k < kBlocks; ++k)
                {
                    time += 1.0 / 256;
                    a.block(time);
                    a.submit(1.0);
                }
            });
            arrived += items(b.reply()).size();
            if (ownEditor) a.reply();
        }
        const double share = double(arrived) / (kRounds * kBlocks);
        std::printf("[ share ] %s: %.1f %% of A's packets reached B\n", ownEditor ? "own editor" : "no editor",
                    100.0 * share);
        EXPECT_GE(share, 0.95) << "only the blocks before B's first reply may miss";
    }
}

// A stop empties the slot and deletes its store; the first packet the audio thread exports after it takes the
// store's new blocks from the pool's reserve, with no system heap call.
TEST_F(VizExport, TheFirstExportAfterAStopMakesNoHeapCall)
{
    ULM_REQUIRE_RT_COUNTING();
    // As the plug-in's processing start does.
    ulm::CUlmMemAllocator::pool().prepareRealTime(0);
    VizInstance& a = add();
    VizInstance& b = add();
    ASSERT_TRUE(a.viz && b.viz);
    a.set("plugin.export-slot", 0, 3.0);
    b.run(Writer("listen-viz").u32(2).str(kSource).u32(7));
    CAudioVizSlotManager::SSlot& slot = manager().slot(2);
    onAudioThread([&] {
        a.block(0.0);
        a.submit(1.0);
    });
    b.reply();
    ASSERT_EQ(a.viz->heldSlotIndex(0), 2);
    onAudioThread([&] { a.viz->clearQueues(); });
    EXPECT_EQ(slot.packets, nullptr) << "the stop deleted the store";
    ulm::test::HeldSharedLists held{sizeof(CAudioVizSlotManager::CPacketStore),
                                    sizeof(CAudioVizSlotManager::CPacketStore::Node),
                                    sizeof(CAudioVizSlotManager::SSlotPacket)};
    ulm::test::SRtCounts counts;
    bool delivered = false;
    auto* packet = CAudioVizDataMeter::create(); // made before, as a meter with blocks to spare would
    packet->value1 = 2.0;
    packet->time = 9.0;
    onAudioThread([&] {
        a.block(0.1);
        ulm::test::CRtCountScope scope;
        delivered = a.viz->submitPacket(a.source, packet);
        counts = scope.counts();
    });
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(items(b.reply()), (std::vector<SItem>{{text8(kSource), 2, 0.0, 2.0}}));
}

// A stop drops what the held slot stores without waiting for the slot's mutex (the host may stop on its
// processing thread): a slot that a reading editor holds at that moment is emptied at the next block.
TEST_F(VizExport, AStopWaitsForNoSlotAReaderThreadHoldsAndEmptiesItAtTheNextBlock)
{
    VizInstance& a = add();
    VizInstance& b = add();
    ASSERT_TRUE(a.viz && b.viz);
    exportToAnother(a, b);
    a.block(0.0);
    ASSERT_EQ(a.viz->heldSlotIndex(0), 2);
    CAudioVizSlotManager::SSlot& slot = manager().slot(2);
    const auto stored = [&] { return slot.packets && slot.packets->find(kSource); };

    a.submit(1.0);
    ASSERT_TRUE(stored());
    ulm::test::SRtCounts counts;
    {
        CAudioEnv::CAudioThreadScope mark;
        ulm::test::CRtCountScope scope;
        a.viz->clearQueues();
        counts = scope.counts();
    }
    EXPECT_EQ(counts.heapCalls, 0u);
    EXPECT_EQ(counts.mutexLocks, 0u);
    EXPECT_FALSE(stored());

    // A reader holds the slot while the host stops; it lets go once the stop has returned (or, should the stop
    // wait for it, after a while, so that the test ends).
    a.submit(2.0);
    std::atomic<bool> held{false}, stopped{false}, releasedFirst{false};
    std::thread reader([&] {
        std::lock_guard lock(slot.packetMutex);
        held = true;
        for (int i = 0; i < 1000 && !stopped.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        releasedFirst = !stopped.load();
    });
    while (!held.load())
        std::this_thread::yield();
    a.viz->clearQueues();
    stopped = true;
    reader.join();
    EXPECT_FALSE(releasedFirst.load()) << "the stop waited for the reader";
    EXPECT_TRUE(stored()) << "left for the next block";
    a.block(0.1);
    EXPECT_FALSE(stored());
    EXPECT_EQ(items(b.reply()), std::vector<SItem>{});
    a.submit(3.0);
    EXPECT_EQ(items(b.reply()), (std::vector<SItem>{{text8(kSource), 2, 0.0, 3.0}})) << "the next run exports again";
}

TEST_F(VizExport, ThreadsExchangeWhileParametersChange)
{
    VizInstance& a = add();
    VizInstance& b = add();
    ASSERT_TRUE(a.viz && b.viz);
    a.set("plugin.export-slot", 0, 3.0);
    b.set("plugin.export-slot", 0, 4.0);
    b.set("plugin.export-slot", 1, 3.0);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> blocks[2] = {};
    auto audio = [&](VizInstance& i, std::atomic<uint64_t>& count) {
        CAudioEnv::CAudioThreadScope mark;
        double time = 0.0;
        while (!done.load())
        {
            time += 0.01;
            i.block(time);
            i.submit(1.0, 0);
            i.submit(2.0, 1);
            i.base->sendIOChannelCounts(CParamInterfaceBase::kAllClients);
            ++count;
        }
    };
    // Lets both audio threads run a few blocks (no timing: it counts blocks).
    auto blocksPass = [&] {
        const uint64_t a0 = blocks[0].load(), b0 = blocks[1].load();
        while (blocks[0].load() < a0 + 2 || blocks[1].load() < b0 + 2)
            std::this_thread::yield();
    };
    std::thread ta(audio, std::ref(a), std::ref(blocks[0]));
    std::thread tb(audio, std::ref(b), std::ref(blocks[1]));
    for (int round = 0; round < 300; ++round)
    {
        const uint32_t id = uint32_t(round + 1);
        a.run(Writer("listen-viz").u32(3).str(kSource).u32(id));
        b.run(Writer("listen-viz").u32(2).str(kSource).u32(id));
        a.set("plugin.export-slot", 0, round % 2 ? 4.0 : 3.0);
        b.setText("plugin.modMain.instance-name", 0, round % 3 ? "B" : "");
        blocksPass();
        for (VizInstance* i : {&a, &b})
            i->run(Writer("request-viz-data").u32(i->client).f64(60.0));
        a.run(Writer("unlisten-viz").u32(id));
        b.run(Writer("unlisten-viz").u32(id));
        a.drain();
        b.drain();
    }
    done = true;
    ta.join();
    tb.join();
    for (VizInstance* i : {&a, &b})
    {
        i->block(100.0);
        EXPECT_EQ(i->source->slotRefs, 0u);
        EXPECT_NE(i->enable(), 1.0) << "no listener is left";
    }
}

} // namespace

// The plug-in core with an audio thread processing while the main thread updates labels, imports them, reads
// the data-provider values and changes parameters (run under the thread sanitizer).
#include "plugin_test_support.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Platform/MainLoop.h"

using namespace plugtest;

namespace {

// The host parameter edits delivered from the main side; a failure shows as none, not a hang.
std::vector<std::pair<uint32_t, double>> waitForEdits(TestCore& core)
{
    std::vector<std::pair<uint32_t, double>> edits;
    for (int i = 0; i < 5000 && edits.empty(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        edits = core.takeEdits();
    }
    return edits;
}

} // namespace

TEST_F(PluginSuite, ConcurrentRoutingUpdatesDuringProcess)
{
    auto core = makeCore();
    core->setInputChannelCounts(2, 0);
    core->setOutputChannelCount(2);
    core->applyChannelLayout();
    core->startProcessing();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        ulm::CAudioEnv::CAudioThreadScope audioThread;
        constexpr int32_t n = 96;
        std::vector<float> in(2 * n, 0.5f), out(2 * n);
        const void* ins[2] = {in.data(), in.data() + n};
        void* outs[2] = {out.data(), out.data() + n};
        for (int block = 0; block < 600; ++block)
        {
            // The adapter's layout change on the audio thread, now and then.
            if (block % 100 == 50)
            {
                core->setInputChannelCounts(block % 200 == 50 ? 1 : 2, 0);
                core->applyChannelLayout();
            }
            core->process(ins, outs, n);
        }
        done = true;
    });
    ulm::CAudioParam* gain = core->getParamCollector()->findParam(CString("plugin.modMain.gain"));
    for (int round = 0; !done; ++round)
    {
        core->setChannelLabels(labelsOf(round % 2 ? "L R" : "M"), labelsOf(""));
        core->importChannelLabels();
        gain->setValue(0, nullptr, nullptr, 0.01 * (round % 100));
        EXPECT_GE(core->getInputChannelCount(), 1);
        EXPECT_GT(core->getSampleRate(), 0.0);
    }
    audio.join();
    core->stopProcessing();
}

TEST_F(PluginSuite, ConcurrentHandOffFromTheAudioThreadRunsWithoutAnEditor)
{
    auto core = makeCore();
    ASSERT_EQ(ulm::platform::currentMainLoop(), CAudioWrapper::getMessageLoop());
    ulm::CAudioParam* gain = core->getParamCollector()->findParam(CString("plugin.modMain.gain"));
    core->takeEdits(); // the initial program's values, reported during activation
    std::thread audio([&] {
        ulm::CAudioEnv::CAudioThreadScope audioThread;
        gain->setValue(1, nullptr, nullptr, 0.75); // group 1: host parameter 1 hears of it
    });
    audio.join();
    const std::vector<std::pair<uint32_t, double>> edits = waitForEdits(*core);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].first, 1u);
    EXPECT_DOUBLE_EQ(edits[0].second, 0.75);
}

TEST_F(PluginSuite, ConcurrentNoticesFromHostEventsLeaveTheAudioThread)
{
    auto core = makeCore();
    core->setInputChannelCounts(2, 0);
    core->setOutputChannelCount(2);
    core->applyChannelLayout();
    core->startProcessing();
    core->takeEdits();
    std::thread::id audioId;
    std::thread audio([&] {
        audioId = std::this_thread::get_id();
        std::vector<float> buffer(2 * 64);
        const void* ins[2] = {buffer.data(), buffer.data() + 64};
        void* outs[2] = {buffer.data(), buffer.data() + 64};
        // Host parameter 0 changes; host parameter 2 shares its element and hears of it.
        core->appendEvent({0, SAudioHostEvent::kParamChange, 0, 0.25});
        core->process(ins, outs, 64);
    });
    audio.join();
    const std::vector<std::pair<uint32_t, double>> edits = waitForEdits(*core);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].first, 2u);
    EXPECT_DOUBLE_EQ(edits[0].second, 0.25);
    std::lock_guard guard(core->editMutex);
    EXPECT_NE(core->editThread, audioId);
}

// The main side adopts host points while the audio thread applies newer ones: after every block the audio side
// holds that block's point, whenever the adoptions' changes arrive, and both sides end on the last point.
TEST_F(PluginSuite, ConcurrentAdoptionsNeverOutlastTheNewestHostPoint)
{
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    auto core = makeStereoCoreDrainedOn(loop);
    ulm::CAudioParamCollector& collector = *core->getParamCollector();
    ulm::CAudioParam* gain = collector.findParam(CString("plugin.modMain.gain"));
    const ulm::CAudioParamInfo& info = *gain->getInfo();
    auto plain = [&](double norm) { return info.converters[0]->normToPlain(info, 0, norm); };
    constexpr int kBlocks = 400;
    auto point = [](int block) { return (block % 16) / 16.0; };
    std::atomic<bool> done{false};
    int stale = 0;
    std::thread audio([&] {
        std::vector<float> buffer(2 * 64);
        const void* ins[2] = {buffer.data(), buffer.data() + 64};
        void* outs[2] = {buffer.data(), buffer.data() + 64};
        for (int block = 0; block < kBlocks; ++block)
        {
            core->appendEvent({0, SAudioHostEvent::kParamChange, 0, point(block)});
            core->process(ins, outs, 64);
            stale += gain->audioValues().getElementValue(0, 0, NAN) != plain(point(block));
        }
        done = true;
    });
    while (!done.load())
        collector.drainAudioNotices();
    audio.join();
    EXPECT_EQ(stale, 0);
    collector.drainAudioNotices();
    EXPECT_EQ(core->getExtParamList()->entry(0)->getNormValue(), point(kBlocks - 1));
    EXPECT_EQ(gain->values().getElementValue(0, 0, NAN), plain(point(kBlocks - 1)));
    core->stopProcessing();
}

// Host automation alone: the audio thread hands its used change lists back, and with no main-side edit to free
// them the module's own timer must, or the pool would refill from the heap on the audio thread.
TEST_F(PluginSuite, ConcurrentListsUsedByHostAutomationAreFreedWithoutAMainSideEdit)
{
    auto core = makeCore();
    core->setInputChannelCounts(2, 0);
    core->setOutputChannelCount(2);
    core->applyChannelLayout();
    core->startProcessing();
    std::thread audio([&] {
        std::vector<float> buffer(2 * 64);
        const void* ins[2] = {buffer.data(), buffer.data() + 64};
        void* outs[2] = {buffer.data(), buffer.data() + 64};
        for (int block = 0; block < 8; ++block)
        {
            if (block < 6) core->appendEvent({0, SAudioHostEvent::kParamChange, 0, 0.1 * (block + 1)});
            core->process(ins, outs, 64);
        }
    });
    audio.join();
    ulm::CAudioParamCollector* collector = core->getParamCollector();
    for (int i = 0; i < 5000 && collector->hasDeliveredLists(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(collector->hasDeliveredLists());
    core->stopProcessing();
}

// The audio thread raises the latency notice while the host's thread reads the latency and clears it: the flag
// is shared by both.
TEST_F(PluginSuite, ConcurrentLatencyNoticesAgainstTheHostReadingTheLatency)
{
    auto core = makeCore();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        ulm::CAudioEnv::CAudioThreadScope audioThread;
        for (int i = 0; i < 2000; ++i)
            core->onLatencyChanged();
        done = true;
    });
    while (!done)
        core->ackLatency();
    audio.join();
    core->ackLatency();
    EXPECT_TRUE(core->isLatencyAcknowledged());
}

// The host stops on its processing thread and starts on another, over and over, while two editors take their
// messages each on its own thread: each editor hears the notices in order, and ends started and cleared.
TEST_F(PluginSuite, ConcurrentStartsAndStopsAgainstEditorsTakingTheirMessages)
{
    auto core = makeCore();
    core->setInputChannelCounts(2, 0);
    core->setOutputChannelCount(2);
    core->applyChannelLayout();
    std::atomic<bool> done{false};
    auto editor = [&](EditorClient& client, Names& heard) {
        while (!done.load())
            for (std::string& name : client.take())
                heard.push_back(std::move(name));
        for (std::string& name : client.take())
            heard.push_back(std::move(name));
    };
    EditorClient clients[2] = {EditorClient(*core), EditorClient(*core)};
    Names first, second;
    std::thread a(editor, std::ref(clients[0]), std::ref(first)), b(editor, std::ref(clients[1]), std::ref(second));
    for (int round = 0; round < 50; ++round)
    {
        std::thread([&] {
            ulm::CAudioEnv::CAudioThreadScope audioThread;
            core->stopProcessing();
        }).join();
        core->startProcessing();
    }
    done = true;
    a.join();
    b.join();
    for (const Names& heard : {first, second})
    {
        const auto lastOf = [&](const char* name) {
            const auto it = std::find(heard.rbegin(), heard.rend(), name);
            return it == heard.rend() ? -1 : int(heard.rend() - it) - 1;
        };
        EXPECT_GT(lastOf("start-viz"), lastOf("stop-viz"));
        EXPECT_GT(lastOf("clear-client"), lastOf("start-viz"));
    }
}

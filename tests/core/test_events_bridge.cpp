// The editor's event bridge on the main loop: deliveries only from the loop on the bridge's thread, numbers
// delivered once, dropped posts reported, and sends from worker threads.
#include "event_test_support.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/CUIEventBridge.h"
#include "Core/CWorkerThreadPool.h"
#include "Platform/MainLoop.h"
#include "test_thread_support.h"

using namespace evtest;
using ulm::CStdEventBridge;
using ulm::CUIEventBridge;
using ulm::platform::ManualMainLoop;

namespace {

using Lines = std::vector<std::string>;

struct UiEventBridge : EventFixture
{
    UiEventBridge() : loop(std::make_shared<ManualMainLoop>())
    {
        previous = ulm::platform::setCurrentMainLoop(loop);
        root = makeServerRoot();
        uiBridge = static_cast<CStdEventBridge*>(addInit(root, "ui:ui-event-bridge", "ui"));
        sender = probe(root, "sender");
        listener = probe(uiBridge, "l");
        listener->listenObject("sender", "changed", "note");
    }
    ~UiEventBridge() override { ulm::platform::setCurrentMainLoop(previous); }

    std::shared_ptr<ManualMainLoop> loop;
    std::shared_ptr<ulm::platform::MainLoop> previous;
    CStdEventBridge* uiBridge = nullptr;
    CProbe* listener = nullptr;
};

std::string takeFirstLine(CError* e)
{
    std::string text = errorText(e);
    CError::release(e);
    return text.substr(0, text.find('\n'));
}

} // namespace

TEST_F(UiEventBridge, PostsAreDeliveredOnceFromTheLoop)
{
    ASSERT_EQ(typeid(*uiBridge), typeid(CStdEventBridge));
    CUIEventBridge* bridge = uiBridge->getBridge();
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->getThread(), std::this_thread::get_id());

    // Never inside the post, not even on the bridge's thread.
    send(sender, "changed", true);
    send(sender, "changed", true);
    EXPECT_TRUE(journal().empty());
    const std::vector<uint64_t> numbers = bridge->pendingNumbers();
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers[1], numbers[0] + 1);

    // A number is delivered once, whoever asks first.
    CError* e = bridge->deliverEvent(numbers[0]);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(journal().size(), 1u);
    e = bridge->deliverEvent(numbers[0]);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(loop->pump(), 2u);
    EXPECT_EQ(journal().size(), 2u);
    EXPECT_TRUE(bridge->pendingNumbers().empty());

    // A handler's error is logged on delivery with the bridge's location.
    LogCapture log;
    CAttributeMap args;
    listener->postBridgedEvent("me", "missing", args);
    loop->pump();
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Unknown event 'missing'.");
    EXPECT_EQ(log.lines.back().find("UI/CUIEventBridge( "), 0u);
}

TEST_F(UiEventBridge, DroppedPostsAreReported)
{
    CUIEventBridge* bridge = uiBridge->getBridge();
    send(sender, "changed", true);
    ASSERT_EQ(bridge->pendingNumbers().size(), 1u);

    // The owner's deinit drops what is pending; the queued delivery finds nothing, later posts are refused.
    uiBridge->deinit();
    EXPECT_TRUE(bridge->pendingNumbers().empty());
    loop->pump();
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(takeFirstLine(sender->sendEvent("changed", true)),
              "Event for 'ui.l' dropped: the bridge is closed.");

    // A closed loop, or none at all.
    {
        CObject* ui2 = addInit(root, "ui:ui-event-bridge", "ui2");
        probe(ui2, "l")->listenObject("sender", "other", "note");
        loop->close();
        EXPECT_EQ(takeFirstLine(sender->sendEvent("other", true)),
                  "Event for 'ui2.l' dropped: no main loop takes it.");
        EXPECT_TRUE(static_cast<CStdEventBridge*>(ui2)->getBridge()->pendingNumbers().empty());
    }
    ulm::platform::setCurrentMainLoop(nullptr);
    CObject* ui3 = addInit(root, "ui:ui-event-bridge", "ui3");
    CProbe* l3 = probe(ui3, "l");
    LogCapture log;
    CAttributeMap args;
    l3->postBridgedEvent("me", "ping", args);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0], "Event for 'ui3.l' dropped: no main loop takes it.");
}

TEST_F(UiEventBridge, ThreadSendReachesTheOtherEditorPastAClosedBridge)
{
    auto* ui2 = static_cast<CStdEventBridge*>(addInit(root, "ui:ui-event-bridge", "ui2"));
    CProbe* listener2 = probe(ui2, "l");
    listener2->listenObject("sender", "changed", "note");
    // The editor whose listener comes first in the dispatch closes.
    const bool firstIsUi = listener < listener2;
    CStdEventBridge* closed = firstIsUi ? uiBridge : ui2;
    const std::string dropped = std::string("Event for '") + (firstIsUi ? "ui.l" : "ui2.l") +
                                "' dropped: the bridge is closed.";
    closed->deinit();

    LogCapture log;
    std::string fromWorker;
    std::thread worker([&] { fromWorker = takeFirstLine(sender->sendEvent("changed")); });
    worker.join();
    const std::string forced = takeFirstLine(sender->sendEvent("changed", true));
    EXPECT_EQ(fromWorker, dropped);
    EXPECT_EQ(forced, dropped);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), dropped), 2);

    EXPECT_EQ(loop->pump(), 2u);
    const std::string openName = firstIsUi ? "ui2.l" : "ui.l";
    EXPECT_EQ(journal(), (Lines(2, "l:note event-name=changed;listener=" + openName + ";listener-id=" +
                                       std::to_string((firstIsUi ? listener2 : listener)->getObjectId()) +
                                       ";listener-proc=note;sender=sender")));
}

TEST_F(UiEventBridge, DeliveriesOutliveTheBridge)
{
    send(sender, "changed", true);
    // The whole tree goes while its delivery is queued.
    roots.clear();
    root->destroy();
    EXPECT_EQ(loop->pump(), 1u);
    EXPECT_TRUE(journal().empty());
}

TEST_F(UiEventBridge, ThreadSendFromWorkerIsDeliveredOnlyByTheBridgeThread)
{
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> handledOn;
    listener->hook = [&](CProbe&, CAttributeMap&) {
        handledOn.push_back(std::this_thread::get_id());
        return nullptr;
    };
    listener->unlistenObject("sender", "changed");
    listener->listenObject("sender", "changed", "hook");

    size_t workerRan = 0;
    std::thread worker([&] {
        CError* e = sender->sendEvent("changed");
        EXPECT_EQ(e, nullptr);
        CError::release(e);
    });
    worker.join();
    EXPECT_EQ(loop->pump(), 1u);
    ASSERT_EQ(handledOn.size(), 1u);
    EXPECT_EQ(handledOn[0], mainThread);
    EXPECT_EQ(journal(), (Lines{"l:hook changed"}));

    // The loop pumped on a thread that is not the bridge's does not run the handler there: the delivery is
    // dropped with one log line, not queued again (which would keep the loop busy for ever).
    ulm::test::LogCapture log;
    std::thread pumper([&] {
        CError* e = sender->sendEvent("changed");
        EXPECT_EQ(e, nullptr);
        CError::release(e);
        workerRan = loop->pump();
    });
    pumper.join();
    EXPECT_EQ(workerRan, 1u);
    EXPECT_EQ(loop->pump(), 0u);
    EXPECT_EQ(handledOn.size(), 1u);
    EXPECT_TRUE(uiBridge->getBridge()->pendingNumbers().empty());
    EXPECT_EQ(log.console.lineCount(), 1);
    EXPECT_TRUE(log.contains("dropped: the main loop was run on a thread that is not the bridge's."));
}

TEST_F(UiEventBridge, ConcurrentSendsWhileTheBridgeThreadPumps)
{
    constexpr int kSends = 300;
    std::vector<int> seen;
    listener->hook = [&](CProbe&, CAttributeMap& args) {
        seen.push_back(args.getOrAdd("n").getInt(-1));
        return nullptr;
    };
    listener->unlistenObject("sender", "changed");
    listener->listenObject("sender", "changed", "hook");
    // A second listener that the bridge thread keeps registering and removing meanwhile.
    CProbe* flicker = probe(uiBridge, "flicker");

    std::atomic<bool> failed{false};
    std::thread worker([&] {
        for (int i = 0; i < kSends; ++i)
        {
            CAttributeMap args;
            args.getOrAdd("n").setInt(i);
            CError* e = sender->sendEvent("changed", args);
            if (e)
                failed = true;
            CError::release(e);
        }
    });
    for (int rounds = 0; seen.size() < size_t(kSends) && rounds < 100000; ++rounds)
    {
        if (rounds % 2)
            flicker->listenObject("sender", "changed", "ping");
        else
            flicker->unlistenObject("sender", "changed");
        loop->waitPending(1000000);
        loop->pump();
    }
    worker.join();
    loop->pump();
    EXPECT_FALSE(failed);
    ASSERT_EQ(seen.size(), size_t(kSends));
    for (int i = 0; i < kSends; ++i)
        ASSERT_EQ(seen[size_t(i)], i);
}

// A listener destroyed and made again under the same name has a new object id: the event posted to the old one
// does not reach it.
TEST_F(UiEventBridge, ListenerRecreatedUnderTheSameNameIsSkipped)
{
    send(sender, "changed", true);
    ASSERT_EQ(uiBridge->getBridge()->pendingNumbers().size(), 1u);
    const uint32_t oldId = listener->getObjectId();
    listener->destroy();
    CProbe* again = probe(uiBridge, "l");
    ASSERT_NE(again->getObjectId(), oldId);
    EXPECT_EQ(loop->pump(), 1u);
    EXPECT_TRUE(journal().empty());
}

namespace {

class ParkJob : public ulm::CWorkerThread
{
public:
    CError* run() override { return nullptr; }
};

} // namespace

// The editor's bridge going lets the parked workers go with it: no thread of the editor outlives it.
TEST_F(UiEventBridge, ClosedBridgeLeavesNoParkedWorker)
{
    {
        ulm::CWorkerThreadPool pool;
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(pool.addJob(new ParkJob), nullptr);
        pool.startJobs();
        pool.release();
    }
    ASSERT_EQ(ulm::CWorkerThreadPool::idleThreadCount(), 2);
    roots.clear();
    root->destroy();
    EXPECT_EQ(ulm::CWorkerThreadPool::idleThreadCount(), 0);
}

// "core:timer": periods from "fps" and "interval", ticks sent force-bridged from the main loop, no tick after
// deinit or destruction.
#include "Core/CTimerQueued.h"

#include "event_test_support.h"
#include "test_thread_support.h"

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

using namespace evtest;
using ulm::CTimerQueued;
using ulm::platform::ManualMainLoop;

namespace {

constexpr uint64_t kMs = 1000000;

// The usual event scene on a manual main loop attached as the current loop; a probe "view" under the bridge
// owner listens to the timer's "tick" with "ping".
struct TimerObject : EventFixture
{
    TimerObject() : previous(ulm::platform::setCurrentMainLoop(loop))
    {
        makeScene();
        view = probe(ui, "view");
        journal().clear();
    }
    ~TimerObject() override { ulm::platform::setCurrentMainLoop(previous); }

    // A timer made by tag as a description makes it, with its attributes applied before init.
    CTimerQueued* make(std::vector<std::pair<const char*, const char*>> attrs, CError** error = nullptr)
    {
        CAttributeMap list;
        for (const auto& [name, value] : attrs)
            list.getOrAdd(name) = value;
        CTimerQueued* timer = nullptr;
        CError* e = root->createChild(timer, CString("core:timer"), CString("timer"), false, &list, nullptr);
        if (error)
            *error = e;
        else
        {
            EXPECT_EQ(e, nullptr) << errorText(e);
            CError::release(e);
        }
        return timer;
    }

    void listen(CTimerQueued* timer) { view->listenObject(timer->getFullName(), CString("tick"), CString("ping")); }

    // Ticks delivered to the listener so far (delivering what the bridge holds).
    size_t ticks()
    {
        EXPECT_TRUE(ui->queue().deliver().empty());
        return size_t(std::count(journal().begin(), journal().end(), "view:ping"));
    }

    std::shared_ptr<ManualMainLoop> loop = std::make_shared<ManualMainLoop>();
    std::shared_ptr<ulm::platform::MainLoop> previous;
    CProbe* view = nullptr;
};

TEST_F(TimerObject, PeriodsFromFpsAndInterval)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* name;
        double value;
        double interval;
    } cases[] = {
        {"fps", 40, 0.025},       {"fps", 0, 1000},          {"fps", -3, 1000},      {"fps", 0.0005, 1000},
        {"fps", 0.001, 1000},     {"fps", 5000, 0.001},      {"fps", 1000, 0.001},   {"fps", nan, 1000},
        {"fps", inf, 1000},       {"interval", 0, 0.001},    {"interval", 2.5, 2.5}, {"interval", -1, 0.001},
        {"interval", 1e-9, 0.001}, {"interval", nan, 0.001}, {"interval", 86400, 86400},
    };
    for (const auto& c : cases)
    {
        CTimerQueued* timer = make({});
        ASSERT_NE(timer, nullptr);
        EXPECT_FALSE(timer->isInstalled()); // no period: never fires
        CError* e = timer->setAttrDouble(CString(c.name), c.value, true);
        EXPECT_EQ(e, nullptr) << errorText(e);
        EXPECT_DOUBLE_EQ(timer->getInterval(), c.interval) << c.name << " " << c.value;
        EXPECT_TRUE(timer->isInstalled());
        timer->destroy();
        EXPECT_EQ(loop->timerCount(), 0u);
    }
    // Text from a description, and text that is no number.
    const struct
    {
        const char* name;
        const char* text;
        double interval;
    } texts[] = {{"fps", "40", 0.025}, {"interval", "0.5", 0.5}, {"fps", "fast", 1000}, {"interval", "", 0.001}};
    for (const auto& t : texts)
    {
        CTimerQueued* timer = make({{t.name, t.text}});
        ASSERT_NE(timer, nullptr);
        EXPECT_DOUBLE_EQ(timer->getInterval(), t.interval) << t.name << " " << t.text;
        timer->destroy();
    }
}

TEST_F(TimerObject, TicksReachListenersThroughTheirBridgeEveryPeriod)
{
    CTimerQueued* timer = make({{"fps", "40"}});
    listen(timer);
    loop->advance(24 * kMs);
    EXPECT_EQ(ticks(), 0u);
    loop->advance(1 * kMs);
    // Force-bridged: even on the bridge's own thread the tick waits in the bridge.
    EXPECT_EQ(ui->queue().posted.size(), 1u);
    EXPECT_EQ(ticks(), 1u);
    loop->advance(100 * kMs);
    EXPECT_EQ(ticks(), 5u);
}

TEST_F(TimerObject, ListenerUnderTheEditorBridgeGetsTicksFromTheLoop)
{
    CObject* editor = addInit(root, "ui:ui-event-bridge", "editor");
    CProbe* window = probe(editor, "window");
    CTimerQueued* timer = make({{"interval", "0.01"}});
    window->listenObject(timer->getFullName(), CString("tick"), CString("ping"));
    auto windowTicks = [] { return std::count(journal().begin(), journal().end(), "window:ping"); };

    loop->advance(9 * kMs);
    EXPECT_EQ(windowTicks(), 0);
    loop->advance(1 * kMs); // fires, and the same pass of the loop delivers
    EXPECT_EQ(windowTicks(), 1);
    loop->advance(20 * kMs);
    EXPECT_EQ(windowTicks(), 3);

    timer->destroy();
    loop->advanceSeconds(1);
    EXPECT_EQ(windowTicks(), 3);
    EXPECT_EQ(loop->timerCount(), 0u);
}

TEST_F(TimerObject, EqualPeriodKeepsTheTimerAndANewPeriodRestartsIt)
{
    CTimerQueued* timer = make({{"fps", "40"}});
    listen(timer);
    loop->advance(10 * kMs);
    ASSERT_EQ(timer->setAttrDouble(CString("fps"), 40, true), nullptr);
    ASSERT_EQ(timer->setAttrDouble(CString("interval"), 0.025 * (1 + 1e-16), true), nullptr); // last bits only
    EXPECT_EQ(loop->timerCount(), 1u);
    loop->advance(15 * kMs); // not restarted: fires 25 ms after the first install
    EXPECT_EQ(ticks(), 1u);

    ASSERT_EQ(timer->setAttrDouble(CString("interval"), 0.1, true), nullptr); // one new period from now
    EXPECT_EQ(loop->timerCount(), 1u);
    loop->advance(99 * kMs);
    EXPECT_EQ(ticks(), 1u);
    loop->advance(1 * kMs);
    EXPECT_EQ(ticks(), 2u);

    ASSERT_EQ(timer->setAttr(CString("is-high-precision"), CString("true"), true), nullptr);
    EXPECT_DOUBLE_EQ(timer->getInterval(), 0.1);
    loop->advance(100 * kMs);
    EXPECT_EQ(ticks(), 3u);
}

TEST_F(TimerObject, NoTickWithoutPeriodAfterDeinitOrAfterDestroy)
{
    CTimerQueued* timer = make({{"is-high-precision", "true"}});
    listen(timer);
    loop->advanceSeconds(5000);
    EXPECT_EQ(ticks(), 0u);
    EXPECT_EQ(loop->timerCount(), 0u);

    ASSERT_EQ(timer->setAttrDouble(CString("interval"), 1, true), nullptr);
    loop->advanceSeconds(1);
    EXPECT_EQ(ticks(), 1u);
    timer->deinit();
    EXPECT_FALSE(timer->isInstalled());
    ASSERT_EQ(timer->setAttrDouble(CString("fps"), 10, true), nullptr); // nothing is installed again
    loop->advanceSeconds(10);
    EXPECT_EQ(ticks(), 1u);
    EXPECT_EQ(loop->timerCount(), 0u);
    timer->destroy();

    CTimerQueued* other = make({{"fps", "100"}});
    listen(other);
    loop->advance(10 * kMs);
    EXPECT_EQ(ticks(), 2u);
    other->destroy();
    EXPECT_EQ(loop->timerCount(), 0u);
    loop->advanceSeconds(1);
    EXPECT_EQ(ticks(), 2u);

    { // destroyed without deinit: the destructor removes the timer
        std::unique_ptr<CTimerQueued> loose(static_cast<CTimerQueued*>(CTimerQueued::create()));
        CAttribute fps;
        fps.setDouble(100);
        ASSERT_EQ(loose->attrFps(fps), nullptr);
        EXPECT_EQ(loop->timerCount(), 1u);
    }
    EXPECT_EQ(loop->timerCount(), 0u);
    loop->advanceSeconds(1);
}

TEST_F(TimerObject, DroppedTickIsLoggedAndTheTimerKeepsRunning)
{
    ulm::test::LogCapture log;
    CTimerQueued* timer = make({{"interval", "0.5"}});
    listen(timer);
    ui->queue().refuse = true;
    loop->advanceSeconds(0.5);
    EXPECT_TRUE(log.contains("Refused."));
    ui->queue().refuse = false;
    loop->advanceSeconds(0.5);
    EXPECT_EQ(ticks(), 1u);
}

TEST_F(TimerObject, InstallationFailureLeavesTheTimerOffUntilTheNextChange)
{
    ulm::platform::setCurrentMainLoop(nullptr);
    CTimerQueued* timer = make({});
    CError* error = timer->setAttrDouble(CString("fps"), 40, true);
    ASSERT_NE(error, nullptr);
    const std::string text = errorText(error);
    EXPECT_EQ(text.rfind("Timer creation error -6.\n", 0), 0u) << text;
    EXPECT_NE(text.find("Core/CTimerQueued( "), std::string::npos) << text;
    EXPECT_NE(text.find(" ) // " + str(timer->getFullName())), std::string::npos) << text;
    CError::release(error);
    EXPECT_FALSE(timer->isInstalled());
    EXPECT_EQ(timer->setAttrDouble(CString("fps"), 40, true), nullptr); // same period: no new attempt

    // Attached later: the next change of period installs on the current loop.
    ulm::platform::setCurrentMainLoop(loop);
    listen(timer);
    ASSERT_EQ(timer->setAttrDouble(CString("fps"), 20, true), nullptr);
    EXPECT_TRUE(timer->isInstalled());
    loop->advance(50 * kMs);
    EXPECT_EQ(ticks(), 1u);

    loop->close();
    CError* closed = timer->setAttrDouble(CString("fps"), 30, true);
    EXPECT_EQ(errorText(closed).rfind("Timer creation error -108.\n", 0), 0u) << errorText(closed);
    CError::release(closed);
    EXPECT_FALSE(timer->isInstalled());
}

} // namespace

// Two editor trees, each built in the scope of its own loop: each timer ticks only with its tree's loop, also
// once a period change outside the scope has installed it again.
TEST_F(TimerObject, EachTreeTicksWithItsOwnLoop)
{
    struct Tree
    {
        std::shared_ptr<ManualMainLoop> loop = std::make_shared<ManualMainLoop>();
        CTimerQueued* timer = nullptr;
    } trees[2];
    const char* names[2] = {"a", "b"};
    for (int i = 0; i < 2; ++i)
    {
        ulm::platform::ScopedCurrentMainLoop scope(trees[i].loop);
        CObject* editor = addInit(root, "ui:ui-event-bridge", names[i]);
        CProbe* window = probe(editor, names[i]);
        trees[i].timer = static_cast<CTimerQueued*>(addInit(editor, "core:timer", "timer"));
        ASSERT_EQ(trees[i].timer->setAttrDouble(CString("fps"), 100, true), nullptr);
        window->listenObject(trees[i].timer->getFullName(), CString("tick"), CString("ping"));
    }
    EXPECT_EQ(ulm::platform::currentMainLoop(), loop); // the scopes are over
    auto count = [](const char* name) {
        return std::count(journal().begin(), journal().end(), std::string(name) + ":ping");
    };

    trees[0].loop->advance(30 * kMs);
    loop->advance(30 * kMs);
    EXPECT_EQ(count("a"), 3);
    EXPECT_EQ(count("b"), 0);

    // Installed again outside the scope: still on the tree's loop, not on the current one.
    ASSERT_EQ(trees[1].timer->setAttrDouble(CString("fps"), 50, true), nullptr);
    EXPECT_EQ(loop->timerCount(), 0u);
    EXPECT_EQ(trees[1].loop->timerCount(), 1u);
    trees[1].loop->advance(40 * kMs);
    EXPECT_EQ(count("b"), 2);
    EXPECT_EQ(count("a"), 3);
    for (auto& tree : trees)
        tree.timer->destroy();
}

TEST(ScopedCurrentMainLoop, NestsAndIsPerThread)
{
    auto global = std::make_shared<ManualMainLoop>();
    auto outer = std::make_shared<ManualMainLoop>();
    auto inner = std::make_shared<ManualMainLoop>();
    auto previous = ulm::platform::setCurrentMainLoop(global);
    {
        ulm::platform::ScopedCurrentMainLoop a(outer);
        EXPECT_EQ(ulm::platform::currentMainLoop(), outer);
        {
            ulm::platform::ScopedCurrentMainLoop b(inner);
            EXPECT_EQ(ulm::platform::currentMainLoop(), inner);
            std::shared_ptr<ulm::platform::MainLoop> elsewhere;
            std::thread([&] { elsewhere = ulm::platform::currentMainLoop(); }).join();
            EXPECT_EQ(elsewhere, global);
        }
        EXPECT_EQ(ulm::platform::currentMainLoop(), outer);
    }
    EXPECT_EQ(ulm::platform::currentMainLoop(), global);
    ulm::platform::setCurrentMainLoop(previous);
}

#include "Core/CTimerQueued.h"

#include "test_thread_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace ulm;
using platform::ManualMainLoop;

namespace {

constexpr uint64_t kMs = 1000000;

class CountingTimer : public CTimerQueued
{
public:
    using CTimerQueued::CTimerQueued;
    int ticks = 0;
    bool failNext = false;

protected:
    CError* onTick() override
    {
        ++ticks;
        if (!failNext)
            return nullptr;
        failNext = false;
        return ULM_ERROR(nullptr, "Core/Test", emptyString(), "@ulmstr_Test_tick_Failed Tick listener failed.");
    }
};

class TimerQueued : public ::testing::Test
{
protected:
    std::shared_ptr<ManualMainLoop> loop = std::make_shared<ManualMainLoop>();
    CountingTimer timer{loop};
};

TEST_F(TimerQueued, PeriodsFromFpsAndInterval)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        bool fps;
        double value;
        double interval;
    } cases[] = {
        {true, 40, 0.025},   {true, 0, 1000},     {true, -3, 1000},       {true, 0.0005, 1000},
        {true, 0.001, 1000}, {true, 5000, 0.001}, {true, 1000, 0.001},    {true, nan, 1000},
        {true, inf, 1000},   {false, 0, 0.001},   {false, 2.5, 2.5},      {false, -1, 0.001},
        {false, 1e-9, 0.001}, {false, nan, 0.001}, {false, 86400, 86400},
    };
    for (const auto& c : cases)
    {
        CountingTimer t(loop);
        CError* error = c.fps ? t.attrFps(c.value) : t.attrInterval(c.value);
        EXPECT_EQ(error, nullptr);
        EXPECT_DOUBLE_EQ(t.getInterval(), c.interval) << (c.fps ? "fps " : "interval ") << c.value;
        EXPECT_TRUE(t.isInstalled());
    }
    EXPECT_EQ(loop->timerCount(), 0u); // each destroyed timer removed itself
}

TEST_F(TimerQueued, TicksEveryPeriodAfterOnePeriod)
{
    ASSERT_EQ(timer.attrFps(40), nullptr);
    loop->advance(24 * kMs);
    EXPECT_EQ(timer.ticks, 0);
    loop->advance(1 * kMs);
    EXPECT_EQ(timer.ticks, 1);
    loop->advance(100 * kMs);
    EXPECT_EQ(timer.ticks, 5);
}

TEST_F(TimerQueued, EqualPeriodKeepsTheTimerAndANewPeriodRestartsIt)
{
    ASSERT_EQ(timer.attrFps(40), nullptr);
    loop->advance(10 * kMs);
    ASSERT_EQ(timer.attrFps(40), nullptr);
    ASSERT_EQ(timer.attrInterval(0.025 * (1 + 1e-16)), nullptr); // differs in the last bits only
    EXPECT_EQ(loop->timerCount(), 1u);
    loop->advance(15 * kMs); // not restarted: fires 25 ms after the first install
    EXPECT_EQ(timer.ticks, 1);

    ASSERT_EQ(timer.attrInterval(0.1), nullptr); // reinstalled: one new period from now
    EXPECT_EQ(loop->timerCount(), 1u);
    loop->advance(99 * kMs);
    EXPECT_EQ(timer.ticks, 1);
    loop->advance(1 * kMs);
    EXPECT_EQ(timer.ticks, 2);

    ASSERT_EQ(timer.attrIsHighPrecision(true), nullptr);
    EXPECT_DOUBLE_EQ(timer.getInterval(), 0.1);
    loop->advance(100 * kMs);
    EXPECT_EQ(timer.ticks, 3);
}

TEST_F(TimerQueued, NoPeriodNoTickAndNoTickAfterDeinit)
{
    loop->advanceSeconds(5000);
    EXPECT_EQ(timer.ticks, 0);
    EXPECT_FALSE(timer.isInstalled());
    EXPECT_EQ(loop->timerCount(), 0u);

    ASSERT_EQ(timer.attrInterval(1), nullptr);
    loop->advanceSeconds(1);
    EXPECT_EQ(timer.ticks, 1);
    timer.deinit();
    EXPECT_FALSE(timer.isInstalled());
    ASSERT_EQ(timer.attrFps(10), nullptr); // after deinit nothing is installed again
    loop->advanceSeconds(10);
    EXPECT_EQ(timer.ticks, 1);
    EXPECT_EQ(loop->timerCount(), 0u);
}

TEST_F(TimerQueued, TickErrorIsLoggedAndTheTimerKeepsRunning)
{
    test::LogCapture log;
    ASSERT_EQ(timer.attrInterval(0.5), nullptr);
    timer.failNext = true;
    loop->advanceSeconds(0.5);
    EXPECT_TRUE(log.contains("Tick listener failed."));
    loop->advanceSeconds(0.5);
    EXPECT_EQ(timer.ticks, 2);
}

TEST_F(TimerQueued, InstallationFailureLeavesTheTimerOffUntilTheNextChange)
{
    auto previous = platform::setCurrentMainLoop(nullptr);
    CountingTimer orphan; // no loop given and none attached
    orphan.setContext(CString("ui.window.timer"));
    CError* error = orphan.attrFps(40);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->lineCount(), 3);
    EXPECT_EQ(error->line(1).find(CString("Core/CTimerQueued( ")), 0);
    EXPECT_GT(error->line(1).find(CString(" ) // ui.window.timer")), 0);
    EXPECT_EQ(test::firstLine(error), "Timer creation error -6.\n");
    EXPECT_FALSE(orphan.isInstalled());
    EXPECT_EQ(orphan.attrFps(40), nullptr); // same period: no new attempt

    // Attached later: the next change of period installs on the current loop.
    platform::setCurrentMainLoop(loop);
    ASSERT_EQ(orphan.attrFps(20), nullptr);
    EXPECT_TRUE(orphan.isInstalled());
    loop->advance(50 * kMs);
    EXPECT_EQ(orphan.ticks, 1);

    loop->close();
    CError* closed = orphan.attrFps(30);
    EXPECT_EQ(test::firstLine(closed), "Timer creation error -108.\n");
    EXPECT_FALSE(orphan.isInstalled());
    platform::setCurrentMainLoop(previous);
}

TEST_F(TimerQueued, DestroyingAnInstalledTimerRemovesIt)
{
    {
        CountingTimer shortLived(loop);
        ASSERT_EQ(shortLived.attrFps(100), nullptr);
        EXPECT_EQ(loop->timerCount(), 1u);
    }
    EXPECT_EQ(loop->timerCount(), 0u);
    loop->advanceSeconds(1);
}

} // namespace

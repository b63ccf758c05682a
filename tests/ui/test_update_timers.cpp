// Update timers and their groups: intervals from "fps" and "interval", one main-loop timer per interval, members
// ticked in ascending order, regrouping, removal during a pass and a failing listener. Interval timers on their
// window's frames.
#include <gtest/gtest.h>

#include "Core/CTimerQueued.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUpdateTimer.h"
#include "window_test_support.h"

namespace uitest {
namespace {

using namespace ulm;
using Lines = std::vector<std::string>;

class UpdateTimers : public WindowFixture
{
public:
    // The result is null when nothing stands at the path, which the removal test uses to see that
    // a destroyed timer is gone.
    CUpdateTimer* timer(const char* path) const { return view<CUpdateTimer>(path); }
    static Node updateTimer(const char* name, Node::Attrs attrs) { return Node{"ui:update-timer", name, attrs}; }
    // The attributes are taken by value, so "sender" is appended to a copy. Extras such as
    // "destroy" or "fail" decide what the listener does when it hears a tick.
    static Node listener(const char* name, const char* sender, Node::Attrs attrs = {})
    {
        attrs.emplace_back("sender", sender);
        return Node{"test:listener", name, attrs};
    }
    // One period of the system timers, then the delivery of their ticks.
    void firePeriod(double seconds)
    {
        loop->advanceSeconds(seconds);
        loop->pump();
    }
};

// A rate in frames per second becomes 1000 / fps rounded to the nearest millisecond: 60 gives
// 16.67 and so 17, 30 gives 33.3 and so 33. A rate of zero, below zero or not a number gives
// 1000000 ms, the same as 0.001 fps. An "interval" is in seconds: 0.0025 is 2.5 ms and rounds up
// to 3. Whatever would round to 0 becomes 1 ms, as with 5000 fps (0.2 ms) or 0.0004 s.
TEST_F(UpdateTimers, RatesRoundToWholeMilliseconds)
{
    struct Case
    {
        const char* attr;
        const char* value;
        int32_t ms;
    } cases[] = {
        {"fps", "40", 25},       {"fps", "60", 17},      {"fps", "30", 33},          {"fps", "0.001", 1000000},
        {"fps", "0", 1000000},   {"fps", "-3", 1000000}, {"fps", "x", 1000000},      {"fps", "5000", 1},
        {"interval", "0.0004", 1}, {"interval", "0.0025", 3}, {"interval", "0.025", 25}, {"interval", "0", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.attr) + "=" + c.value);
        ASSERT_NE(loadScene({updateTimer("t", {{c.attr, c.value}})}), nullptr) << lastError;
        EXPECT_EQ(timer("ui.t")->getIntervalMs(), c.ms);
        CUpdateTimerGroup* group = shared()->findTimerGroup(c.ms);
        ASSERT_NE(group, nullptr);
        auto* system = dynamic_cast<CTimerQueued*>(group->getSystemTimer());
        ASSERT_NE(system, nullptr);
        // The system timer has a floor of its own, so a group of very few milliseconds may run
        // slower than its nominal interval. The group is still found under the unclamped number of
        // milliseconds.
        EXPECT_DOUBLE_EQ(system->getInterval(), std::max(c.ms * 0.001, CTimerQueued::kMinInterval));
    }
    // Without a rate a timer joins nothing.
    ASSERT_NE(loadScene({updateTimer("t", {})}), nullptr) << lastError;
    // An interval of -1 marks a timer that has no rate yet, as distinct from the 1000000 ms that
    // an unusable rate gives.
    EXPECT_EQ(timer("ui.t")->getIntervalMs(), -1);
    EXPECT_EQ(shared()->timerGroupCount(), 0);
}

TEST_F(UpdateTimers, OneSystemTimerTicksItsMembersInAscendingOrder)
{
    // "render" is described first but carries order 1000, so a pass in description order would
    // journal it first. The two timers without an order come before it and keep their order
    // between themselves.
    ASSERT_NE(loadScene({updateTimer("render", {{"fps", "40"}, {"order-asc", "1000"}}),
                         updateTimer("first", {{"fps", "40"}}), updateTimer("second", {{"fps", "40"}}),
                         listener("l-render", "ui.render"), listener("l-first", "ui.first"),
                         listener("l-second", "ui.second")}),
              nullptr)
        << lastError;
    EXPECT_EQ(shared()->timerGroupCount(), 1);
    EXPECT_EQ(loop->timerCount(), 1u);
    // At 40 fps the period is 25 ms, so 24 ms must stay silent and the one further millisecond
    // completes the period.
    firePeriod(0.024);
    EXPECT_EQ(journal(), Lines{});
    firePeriod(0.001);
    EXPECT_EQ(journal(), (Lines{"l-first tick", "l-second tick", "l-render tick"}));
    journal().clear();
    firePeriod(0.025);
    EXPECT_EQ(journal().size(), 3u);
}

TEST_F(UpdateTimers, AChangedRateMovesTheTimerAndAnEmptyGroupGoes)
{
    ASSERT_NE(loadScene({updateTimer("a", {{"fps", "40"}}), updateTimer("b", {{"fps", "40"}})}), nullptr)
        << lastError;
    CWindowSharedData* s = shared();
    CUpdateTimerGroup* group25 = s->findTimerGroup(25);
    ASSERT_NE(group25, nullptr);
    // Moving a from 25 ms to 17 ms (1000 / 60) creates the second group. The 25 ms group has to
    // survive as the same object, because b is still a member.
    EXPECT_EQ(set(timer("ui.a"), "fps", "60"), "");
    EXPECT_EQ(s->findTimerGroup(25), group25); // b is still there
    ASSERT_NE(s->findTimerGroup(17), nullptr);
    EXPECT_EQ(loop->timerCount(), 2u);
    EXPECT_EQ(set(timer("ui.b"), "fps", "60"), "");
    EXPECT_EQ(s->findTimerGroup(25), nullptr);
    EXPECT_EQ(s->timerGroupCount(), 1);
    EXPECT_EQ(loop->timerCount(), 1u); // the 25-ms system timer went with its group
    EXPECT_EQ(s->findTimerGroup(17)->memberCount(), 2);

    // The same rate again changes nothing.
    CUpdateTimerGroup* group17 = s->findTimerGroup(17);
    EXPECT_EQ(set(timer("ui.a"), "fps", "60"), "");
    // An interval of 0.017 s is 17 ms, the same as 60 fps after rounding. What counts is the
    // resulting number of milliseconds, not which attribute set it, so the timer is not taken out
    // and added again.
    EXPECT_EQ(set(timer("ui.a"), "interval", "0.017"), "");
    EXPECT_EQ(s->findTimerGroup(17), group17);
    // b joined this group after a and yet stands at index 0. Had a left and joined again, it would
    // be the newer member and stand there instead, so this check notices a needless regrouping.
    EXPECT_EQ(group17->member(0), timer("ui.b")); // a kept its place behind b
    EXPECT_EQ(s->getChildCount(), 3);             // closer, opener, one group

    // A destroyed timer leaves; the last one takes its group along.
    timer("ui.a")->destroy();
    timer("ui.b")->destroy();
    EXPECT_EQ(s->timerGroupCount(), 0);
    EXPECT_EQ(loop->timerCount(), 0u);
}

TEST_F(UpdateTimers, ATimerDestroyedDuringThePassIsNotTicked)
{
    // low has no order and so ticks before high with its order of 5. Its listener destroys high in
    // the middle of the pass, when high is still due in that same pass.
    ASSERT_NE(loadScene({updateTimer("low", {{"fps", "40"}}), updateTimer("high", {{"fps", "40"}, {"order-asc", "5"}}),
                         listener("l-low", "ui.low", {{"destroy", "ui.high"}}), listener("l-high", "ui.high")}),
              nullptr)
        << lastError;
    firePeriod(0.025);
    EXPECT_EQ(journal(), (Lines{"l-low tick"}));
    EXPECT_EQ(timer("ui.high"), nullptr);
    journal().clear();
    // The next period shows that the group goes on with the member that is left, although one was
    // removed while it was being walked.
    firePeriod(0.025);
    EXPECT_EQ(journal(), (Lines{"l-low tick"}));
}

TEST_F(UpdateTimers, AFailingListenerDoesNotStopThePass)
{
    // The failing listener hangs on a, which ticks first, so both b and render are still to come
    // when the error arises.
    ASSERT_NE(loadScene({updateTimer("a", {{"fps", "40"}}), updateTimer("b", {{"fps", "40"}, {"order-asc", "1"}}),
                         updateTimer("render", {{"fps", "40"}, {"order-asc", "1000"}}),
                         listener("l-a", "ui.a", {{"fail", "1"}}), listener("l-b", "ui.b"),
                         listener("l-render", "ui.render")}),
              nullptr)
        << lastError;
    firePeriod(0.025);
    // The failing listener writes its journal line too, so all three lines appear. The error
    // itself shows up in the log, once for this pass.
    EXPECT_EQ(journal(), (Lines{"l-a tick", "l-b tick", "l-render tick"}));
    EXPECT_EQ(loggedCount("tick failed."), 1);
    firePeriod(0.025);
    // The journal is not cleared between the passes, so six lines are three from each. It also
    // shows that a failure does not keep the timer from ticking next time.
    EXPECT_EQ(journal().size(), 6u);
}

TEST_F(UpdateTimers, AGroupThatCannotStartIsReportedAndLeftOut)
{
    // This tree is put together by hand with just the shared data and the palette under the
    // bridge. The group's template is not among them, so the timer's first rate asks for a group
    // that cannot be created.
    ASSERT_NE(load(Node{"", "", {}, {Node{"ui:ui-event-bridge", "ui", {}, {sharedData(), palette()}}}}), nullptr)
        << lastError;
    CUpdateTimer* t = nullptr;
    CAttributeMap fps;
    fps.getOrAdd("fps") = "40";
    CError* e = view<CObject>("ui")->createChild(t, CString("ui:update-timer"), CString("t"), false, &fps, nullptr);
    EXPECT_NE(errorOf(e).find("Run-time template 'ui:update-timer-group' does not exist."), std::string::npos);
    EXPECT_EQ(shared()->timerGroupCount(), 0);
    // The two children are the closer and the opener. A group that failed to start must not remain
    // as a third, or later timers of the same interval could find it.
    EXPECT_EQ(shared()->getChildCount(), 2);
}

// ---- interval timers

class IntervalTimers : public UpdateTimers
{
public:
    // Frames 25 ms apart; the 1-based numbers of the frames at which "l" heard a tick.
    std::vector<int> ticksOver(int frames)
    {
        std::vector<int> at;
        for (int i = 1; i <= frames; ++i)
        {
            // The journal is emptied before each frame, so a line found after it belongs to that
            // frame. Any listener's line counts, which lets an empty result speak for two
            // listeners at once. There must be a window at "ui.w", and after the call the journal
            // holds just the last frame's lines.
            journal().clear();
            // The system timers are not pumped here: an interval timer is driven by the rendering
            // of its window, with the clock deciding whether enough time has passed.
            loop->advanceSeconds(0.025);
            render("ui.w");
            if (!journal().empty())
                at.push_back(i);
        }
        return at;
    }
    static Node intervalTimer(const char* name, const char* interval)
    {
        return Node{"ui:interval-timer", name, {{"interval", interval}}};
    }
};

TEST_F(IntervalTimers, TicksAtTheFirstFrameAfterTheInterval)
{
    // The interval of 0.3 s is 12 frames of 25 ms, so the ticks fall on frames 12, 24 and 36.
    ASSERT_NE(loadScene({windowNode("w", {box("v", {}, {intervalTimer("it", "0.3")})}), listener("l", "ui.w.v.it")}),
              nullptr)
        << lastError;
    EXPECT_EQ(ticksOver(36), (std::vector<int>{12, 24, 36}));
    // Without frames nothing ticks, however long it waits; the next frame ticks once.
    journal().clear();
    loop->advanceSeconds(2.0);
    EXPECT_EQ(journal(), Lines{});
    EXPECT_EQ(ticksOver(1), (std::vector<int>{1}));
}

TEST_F(IntervalTimers, ZeroOrTextTicksEveryFrame)
{
    for (const char* interval : {"0", "x"})
    {
        SCOPED_TRACE(interval);
        ASSERT_NE(loadScene({windowNode("w", {intervalTimer("it", interval)}), listener("l", "ui.w.it")}), nullptr)
            << lastError;
        // Text that is not a number reads as 0, and with an interval of 0 every frame finds the
        // time already passed.
        EXPECT_EQ(view<CIntervalTimer>("ui.w.it")->getInterval(), 0.0);
        EXPECT_EQ(ticksOver(3), (std::vector<int>{1, 2, 3}));
    }
}

TEST_F(IntervalTimers, OutsideAViewOrWithoutARendererItNeverTicks)
{
    // The timer "outside" stands directly under the bridge with no view above it, while "lost" has
    // a root view that has no renderer. The window "w" is there just so that ticksOver has frames
    // to render.
    ASSERT_NE(loadScene({intervalTimer("outside", "0"), listener("l", "ui.outside"),
                         Node{"test:event-view", "bare", {{"is-root-view", "1"}}, {intervalTimer("lost", "0")}},
                         listener("l2", "ui.bare.lost"), windowNode("w", {})}),
              nullptr)
        << lastError;
    EXPECT_EQ(ticksOver(3), std::vector<int>{});
    // Of the two silent timers only the one inside a renderer-less view is logged. The one outside
    // any view gives no line.
    EXPECT_EQ(logged("No parent CView for the interval timer!"),
              Lines{"No parent CView for the interval timer! // ui.bare.lost"});
}

// Views made while their window loads start before its renderer when it comes last: their timers tick once the
// window is ready, with nothing logged; a window that ends its loading without a renderer still gets the line.
TEST_F(IntervalTimers, AWindowWhoseRendererComesLastStartsItsTimersWhenReady)
{
    // The box with the timer stands before "window-renderer" among the children, so the timer
    // starts at a moment when the root view has no renderer yet.
    const Node late{"test:event-view",
                    "w",
                    {{"is-root-view", "1"}, {"window", ".window-renderer"}, {"width", "300"}, {"height", "200"}},
                    {box("v", {}, {intervalTimer("it", "0.3")}), Node{"test:window", "window-renderer"}}};
    ASSERT_NE(loadScene({late, listener("l", "ui.w.v.it"),
                         Node{"test:event-view", "bare", {{"is-root-view", "1"}}, {box("v", {}, {intervalTimer("lost", "0")})}},
                         listener("l2", "ui.bare.v.lost")}),
              nullptr)
        << lastError;
    EXPECT_EQ(ticksOver(12), (std::vector<int>{12}));
    // A single line, for the window that stayed without a renderer, also proves that the timer in
    // "w" left none while it was waiting.
    EXPECT_EQ(logged("No parent CView for the interval timer!"),
              Lines{"No parent CView for the interval timer! // ui.bare.v.lost"});
}

} // namespace
} // namespace uitest

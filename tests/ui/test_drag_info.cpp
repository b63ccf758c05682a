// The drag helper over a realised window: deltas with the Shift precision, linear and non-linear limits, limits
// from the current value and from an area, linked drags, cursor hiding balanced, the move back to the anchor in
// wrap mode, wrap-around near a screen edge, and tablet mode doing none of the cursor work.
#include <gtest/gtest.h>

#include <algorithm>

#include "UI/CDragInfo.h"
#include "window_input_fixture.h"

using namespace ulm;
using namespace inputtest;

namespace {

class DragInfo : public InputFixture
{
public:
    void load(bool tablet = false)
    {
        loadScene({}, {}, {{"shift-key-precision", "0.5"}, {"tablet-mode", tablet ? "1" : "0"}});
        display().warps.clear();
        // The mouse rests on "btn" when a drag begins.
        moveTo(centre("btn"));
    }
    platform::HeadlessDisplay& display() { return windowSystem->headlessDisplay(); }
    // The mouse as a move event leaves it in the input record.
    void moveTo(platform::PointPos p)
    {
        CHIDInfo& hid = shared()->hidInfo;
        hid.x = hid.lastX = p.x;
        hid.y = hid.lastY = p.y;
    }
    void moveBy(double dx, double dy = 0.0)
    {
        const CHIDInfo& hid = shared()->hidInfo;
        moveTo({hid.lastX + dx, hid.lastY + dy});
    }
    void begin(CDragInfo& drag, bool hide = false, bool wrap = false, CDragInfo* linked = nullptr)
    {
        CError* e = drag.begin(at("btn"), linked, false, hide, wrap);
        ASSERT_EQ(e, nullptr) << uitest::errorText(e);
    }
    int hides() const { return shared()->hidInfo.cursorHideCount; }
    int actions(const char* what) const
    {
        const std::vector<std::string>& list = platformOf(win())->actions;
        return int(std::count(list.begin(), list.end(), what));
    }
};

TEST_F(DragInfo, ShiftSlowsTheDragByThePrecision)
{
    load();
    CDragInfo drag;
    begin(drag);
    moveBy(10);
    drag.update(true, false);
    EXPECT_NEAR(drag.step().dx, 2.582, 5e-4);
    EXPECT_NEAR(drag.step().x, 2.582, 5e-4);
    moveBy(0, -4);
    drag.update(false, true); // the window's pixel scale is 1
    EXPECT_EQ(drag.step().dx, 0.0);
    EXPECT_EQ(drag.step().dy, -4.0);
    // A second step with its own factors.
    CDragInfo::SStep* second = drag.addStep();
    second->factorX = -2.0;
    moveBy(3);
    drag.update(false, false);
    EXPECT_EQ(drag.step(0).dx, 3.0);
    EXPECT_EQ(drag.step(1).dx, -6.0);
    drag.release();
    EXPECT_EQ(drag.stepCount(), 1);
    EXPECT_FALSE(drag.isActive);
}

TEST_F(DragInfo, LinearLimitsWaitAtTheLimitUntilTheMouseComesBack)
{
    load();
    CDragInfo drag;
    begin(drag);
    drag.step().x = drag.step().rawX = 90;
    drag.startLinear(0, 100);
    struct Move
    {
        double by, dx, x;
    };
    for (const Move& m : {Move{20, 10, 100}, Move{5, 0, 100}, Move{-10, 0, 100}, Move{-10, -10, 90}, Move{-100, -90, 0},
                          Move{-5, 0, 0}, Move{8, 0, 0}, Move{5, 5, 5}})
    {
        SCOPED_TRACE(m.by);
        moveBy(m.by);
        drag.update(false, false);
        EXPECT_EQ(drag.step().dx, m.dx);
        EXPECT_EQ(drag.step().x, m.x);
    }
    // Vertical drags limit y only.
    CDragInfo vertical;
    ASSERT_EQ(vertical.begin(at("btn"), nullptr, true, false, false), nullptr);
    vertical.startLinear(-5, 5);
    EXPECT_TRUE(vertical.hasMinY && vertical.hasMaxY);
    EXPECT_FALSE(vertical.hasMinX || vertical.hasMaxX);
    moveBy(50, 50);
    vertical.update(false, false);
    EXPECT_EQ(vertical.step().x, 50);
    EXPECT_EQ(vertical.step().y, 5);
}

TEST_F(DragInfo, NonLinearLimitsClampThePositionAndKeepTheDelta)
{
    load();
    CDragInfo drag;
    begin(drag);
    drag.step().x = drag.step().rawX = 90;
    drag.hasMaxX = true;
    drag.maxX = 100;
    moveBy(20);
    drag.update(false, false);
    EXPECT_EQ(drag.step().dx, 20);
    EXPECT_EQ(drag.step().x, 100);

    // From the current value beyond its range: held against further positive moves, back at once.
    drag.step().x = 1.2;
    drag.startFromParams();
    EXPECT_TRUE(drag.hasMaxX);
    EXPECT_FALSE(drag.hasMinX);
    moveBy(5);
    drag.update(false, false);
    EXPECT_EQ(drag.step().x, 1.2);
    moveBy(-0.5);
    drag.update(false, false);
    EXPECT_DOUBLE_EQ(drag.step().x, 0.7);
    drag.step().x = -3;
    drag.startFromParams();
    EXPECT_TRUE(drag.hasMinX);
    EXPECT_EQ(drag.minX, -3);

    // An inner rectangle moved by the position keeps touching the outer one.
    drag.startArea(CViewRect{0, 0, 100, 50}, CViewRect{10, 20, 30, 10});
    EXPECT_EQ(drag.minX, -40);
    EXPECT_EQ(drag.maxX, 90);
    EXPECT_EQ(drag.minY, -30);
    EXPECT_EQ(drag.maxY, 30);
    EXPECT_FALSE(drag.isLinear);
}

TEST_F(DragInfo, ALinkedDragFollowsTheOther)
{
    load();
    CDragInfo lead, follower;
    begin(lead);
    moveBy(7, 2);
    begin(follower, false, false, &lead);
    EXPECT_EQ(follower.anchorX, lead.anchorX);
    lead.update(false, false);
    follower.update(false, false);
    EXPECT_EQ(follower.step().dx, 7);
    EXPECT_EQ(follower.step().dy, 2);
    EXPECT_EQ(follower.posX, lead.posX);
    follower.release();
    EXPECT_EQ(follower.linked, nullptr);
}

TEST_F(DragInfo, TheCursorHidesAtTheFirstMoveAndShowsOnRelease)
{
    load();
    {
        // Never moved: nothing hidden, nothing shown.
        CDragInfo drag;
        begin(drag, true);
        drag.release();
        EXPECT_EQ(actions("cursor hidden"), 0);
        EXPECT_EQ(actions("cursor shown"), 0);
        EXPECT_TRUE(display().warps.empty());
        // Without a drag release does nothing.
        drag.release();
        EXPECT_EQ(hides(), 0);
    }
    CDragInfo drag;
    begin(drag, true);
    moveBy(3);
    drag.update(false, false);
    moveBy(3);
    drag.update(false, false);
    EXPECT_EQ(hides(), 1);
    EXPECT_TRUE(platformOf(win())->cursorHidden);
    drag.release();
    EXPECT_EQ(hides(), 0);
    EXPECT_FALSE(platformOf(win())->cursorHidden);
    EXPECT_EQ(actions("cursor hidden"), 1);
    EXPECT_EQ(actions("cursor shown"), 1);
    EXPECT_TRUE(display().warps.empty()) << "not in wrap mode: the cursor stays where it is";
}

TEST_F(DragInfo, InWrapModeReleaseHidesForTheMoveBackToTheAnchor)
{
    load();
    const platform::PointPos start = centre("btn");
    CDragInfo drag;
    begin(drag, true, true);
    moveBy(40, 10);
    drag.update(false, false);
    drag.warpIfNeeded(); // far from any edge: no warp
    EXPECT_TRUE(display().warps.empty());
    drag.release();
    ASSERT_EQ(display().warps.size(), 1u);
    EXPECT_NEAR(display().warps[0].x, start.x, 1e-9);
    EXPECT_NEAR(display().warps[0].y, start.y, 1e-9);
    EXPECT_EQ(hides(), 0);
    EXPECT_EQ(actions("cursor hidden"), 1);
    EXPECT_EQ(actions("cursor shown"), 1);

    // Never moved: release still hides for the move back, and shows again.
    CDragInfo still;
    begin(still, true, true);
    still.release();
    EXPECT_EQ(display().warps.size(), 2u);
    EXPECT_EQ(hides(), 0);
    EXPECT_EQ(actions("cursor hidden"), 2);
    EXPECT_EQ(actions("cursor shown"), 2);
}

TEST_F(DragInfo, AWarpNearTheEdgeIsNotTakenAsMovement)
{
    load();
    CDragInfo drag;
    begin(drag, false, true);
    moveTo({1400, 400});
    drag.update(false, false);
    const double before = drag.step().x;
    drag.warpIfNeeded();
    ASSERT_EQ(display().warps.size(), 1u);
    EXPECT_EQ(display().warps[0].x, 1400 - 1300);
    drag.update(false, false);
    EXPECT_EQ(drag.step().dx, 0.0);
    EXPECT_EQ(drag.step().x, before);
    moveBy(5);
    drag.update(false, false);
    EXPECT_EQ(drag.step().dx, 5.0);

    // A cursor moved by the program anywhere (another control) is no movement either.
    CDragInfo other;
    begin(other);
    at("btn")->moveMouseCursor(300, 300);
    other.update(false, false);
    EXPECT_EQ(other.step().dx, 0.0);
    other.release();
    drag.release();
    EXPECT_TRUE(shared()->hidUpdateHandlers.isEmpty());
}

TEST_F(DragInfo, TabletModeNeverHidesMovesOrWarps)
{
    load(true);
    CDragInfo drag;
    begin(drag, true, true);
    moveTo({1400, 400});
    drag.update(true, false);
    EXPECT_NEAR(drag.step().dx, 0.2582 * (1400 - centre("btn").x), 1e-3) << "deltas as usual";
    drag.warpIfNeeded();
    drag.beginCapture();
    drag.moveCursorTo(0, 0, 10, 10);
    drag.release();
    EXPECT_TRUE(display().warps.empty());
    EXPECT_EQ(actions("cursor hidden"), 0);
    EXPECT_EQ(hides(), 0);
}

TEST_F(DragInfo, MovingTheCursorIntoARectangleAnchorsTheDragThere)
{
    load();
    CDragInfo drag;
    begin(drag, true);
    CView* btn = at("btn");
    const double* rect = btn->lastTotalRect();
    drag.moveCursorTo(0, 0, 20, 10);
    ASSERT_EQ(display().warps.size(), 1u);
    const platform::PointPos origin = win()->getActualPosition();
    EXPECT_EQ(display().warps[0], (platform::PointPos{origin.x + rect[0] + 10, origin.y + rect[1] + 5}));
    EXPECT_EQ(drag.anchorX, rect[0] + 10);
    EXPECT_EQ(drag.anchorY, rect[1] + 5);
    EXPECT_EQ(drag.distanceFromAnchor(), 0.0);
    moveBy(3, 4);
    EXPECT_EQ(drag.distanceFromAnchor(), 5.0);
    // Capture: hidden and back at the anchor.
    drag.beginCapture();
    EXPECT_EQ(hides(), 1);
    EXPECT_EQ(display().warps.back(), display().warps[0]);
    drag.release();
    EXPECT_EQ(hides(), 0);
}

TEST_F(DragInfo, ADragGoingAwayWhileRunningShowsTheCursorAgain)
{
    load();
    {
        CDragInfo drag;
        begin(drag, true);
        moveBy(3);
        drag.update(false, false);
        EXPECT_EQ(hides(), 1);
    }
    EXPECT_EQ(hides(), 0);
    EXPECT_TRUE(shared()->hidUpdateHandlers.isEmpty());
    EXPECT_TRUE(display().warps.empty());
}

} // namespace

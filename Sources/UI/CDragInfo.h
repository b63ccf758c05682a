// The drag state a control embeds for editing by dragging: it turns mouse movement into per-update deltas and
// accumulated positions with limits, slows the drag while Shift is held, may hide the cursor while dragging,
// keep it on screen by wrap-around during endless drags and put it back where the drag started, and may follow
// another drag so that two controls move together.
//
// Positions are window pixels of the dragged view's window: the input record's last position minus the
// window's screen position, times the backing scale. The cursor is hidden, shown and moved only through the
// window shared data and the window renderer; tablet mode does none of it. Main thread only.
#pragma once

#include "Core/CArray.h"
#include "UI/CHIDInfo.h"
#include "UI/CViewProperties.h"

namespace ulm {

class CError;
class CGlobalSettings;
class CView;
class CWindowSharedData;

class CDragInfo : public CHIDInfoUpdateHandler
{
public:
    // One set of deltas and positions; a drag has one, owners may add more with their own factors.
    struct SStep
    {
        // The delta of the last update, after the limits.
        double dx = 0.0;
        double dy = 0.0;
        // Multipliers of the raw mouse delta.
        double factorX = 1.0;
        double factorY = 1.0;
        // The accumulated position after the limits: the drag's value.
        double x = 0.0;
        double y = 0.0;
        // The accumulated position without limits.
        double rawX = 0.0;
        double rawY = 0.0;
    };

    struct SPoint
    {
        double x = 0.0;
        double y = 0.0;
    };

    CDragInfo();
    // Ends a running drag: the handler leaves the shared data and a hidden cursor is shown again; the cursor is
    // not moved, as the owning control is going away.
    ~CDragInfo() override;
    CDragInfo(const CDragInfo&) = delete;
    CDragInfo& operator=(const CDragInfo&) = delete;

    // Starts a drag of view at the current position (a linked drag's anchor when linked); never fails.
    [[nodiscard]] CError* begin(CView* view, CDragInfo* linked, bool isVertical, bool hideCursor, bool isWrapMode);
    // Takes the movement since the last update into every step (Shift slows it by the user's precision;
    // useWindowScale multiplies by the window's pixel scale), or a linked drag's deltas.
    void update(bool isShiftHeld, bool useWindowScale);
    // In wrap mode, after update: moves the cursor back into the screen near an edge.
    void warpIfNeeded();
    // Ends the drag; in wrap mode the cursor goes back to the anchor.
    void release();
    // The program moved the mouse: the jump is not movement.
    void onHIDInfoUpdated(CHIDInfo& info) override;
    // Hides the cursor as an update would and puts it at the anchor.
    void beginCapture();
    // Moves the cursor to the centre of a rectangle of the view (view pixels) and anchors the drag there.
    void moveCursorTo(double x, double y, double width, double height);

    // Linear limits on the main axis only; see the limits below.
    void startLinear(double min, double max);
    // A drag already past its range stops there in that direction and reverses at once.
    void startFromParams();
    // Rectangle inner moved by the position still touches rectangle outer.
    void startArea(const CViewRect& outer, const CViewRect& inner);

    // The current position in window pixels; (0, 0) without a view.
    SPoint getMousePos() const;
    double distanceFromAnchor() const;

    SStep& step(int32_t index = 0) const { return *steps[index]; }
    int32_t stepCount() const noexcept { return steps.count(); }
    SStep* addStep() { return steps.addNew(); }

    double ownerFactor = 1.0;
    bool hasMinX = false;
    bool hasMinY = false;
    bool hasMaxX = false;
    bool hasMaxY = false;
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
    CPtrArray<SStep> steps;
    bool isLinear = false;
    bool isCursorHiddenByDrag = false;
    bool isWrapMode = false;
    bool isActive = false;
    bool isVertical = false;
    double posX = 0.0;
    double posY = 0.0;
    CDragInfo* linked = nullptr;
    bool hideCursor = false;
    double anchorX = 0.0;
    double anchorY = 0.0;
    CView* view = nullptr;

private:
    void resetSteps();
    void clearLimits();
    void applyLimits(SStep& step) const;
    bool isTabletMode() const;
    CGlobalSettings* settings() const;
    CWindowSharedData* shared() const;
    void hideCursorOnce();
    void moveCursorToAnchor();
};

} // namespace ulm

// A view's record in the window's layout engine: its layout variables (nodes of the window's value network),
// how its sizes were specified, borders, alignment, placement, visibility and scrolling, its child areas and
// the two rectangles the layout run computes. The root area of a window owns the network and the scale record.
//
// Threads: the editor thread; paints read the computed rectangles while the editor thread waits. No lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "UI/CValueNetwork.h"

namespace ulm {

class CError;

// How an area reports to its view; the second base of every view.
class CViewAreaUpdateHandler : public CCheckedObject
{
public:
    ~CViewAreaUpdateHandler() override = default;

    // total and clip are x, y, width, height.
    virtual CError* handleViewAreaUpdate(const double* total, const double* clip);
    // What the layout run calls: handleViewAreaUpdate, kept whole by a view whose listeners may destroy it
    // meanwhile (the run learns of that through its area watch).
    virtual CError* runAreaUpdate(const double* total, const double* clip)
    {
        return handleViewAreaUpdate(total, clip);
    }
    // Views that measure their content set their compact sizes here.
    virtual CError* updateContentSize();
    // What the content pass of the layout run calls: updateContentSize, kept whole as runAreaUpdate is.
    virtual CError* runContentSize() { return updateContentSize(); }

    bool debug = false;
    CString debugName;
};

// Layout variables of an area; 25 to 30 exist only for a scrollable area.
enum EAreaVariable : int32_t
{
    kVarX = 0,
    kVarY,
    kVarWidth,
    kVarHeight,
    kVarInnerBottom,
    kVarInnerLeft,
    kVarInnerRight,
    kVarInnerTop,
    kVarOuterBottom,
    kVarOuterLeft,
    kVarOuterRight,
    kVarOuterTop,
    kVarFlowCount,
    kVarCompactWidth,
    kVarCompactHeight,
    kVarMinWidth,
    kVarMinHeight,
    kVarMaxWidth,
    kVarMaxHeight,
    kVarSlotX,
    kVarSlotY,
    kVarSlotWidth,
    kVarSlotHeight,
    kVarOfferedWidth,
    kVarOfferedHeight,
    kVarOffsetX,
    kVarOffsetY,
    kVarRatioX,
    kVarRatioY,
    kVarScrollerWidth,
    kVarScrollerHeight,
    kAreaVariables,
    kPlainAreaVariables = kVarOffsetX
};

// Placement codes.
enum EAreaPlacement : int32_t
{
    kPlaceNone = 0,
    kPlaceInline = 1,
    kPlaceFull = 2,
    kPlaceTop = 3,
    kPlaceBottom = 4,
    kPlaceLeft = 5,
    kPlaceRight = 6,
    kPlaceOverlay = 7,
    kPlaceWindowOverlay = 8,
    kPlaceMatch = 9,
    kPlaceScrollerH = 10,
    kPlaceScrollerV = 11,
    kPlaceScrollerP = 12
};

// Size modes of an axis's size, minimum and maximum.
enum ESizeMode : uint32_t
{
    kSizeUnset = 0,
    kSizeBalanced = 1,
    kSizeCompact = 2,
    kSizeCompactShare = 3,
    kSizeFull = 4,
    kSizeNumber = 5,
    kSizeRatio = 6
};

// Pixel ratio, its inverse, visual scale (zoom times pixel ratio), its inverse; shared by a window's areas.
struct SAreaScale
{
    double pixelRatio = 1.0;
    double invPixelRatio = 1.0;
    double visualScale = 1.0;
    double invVisualScale = 1.0;
};

// One row (or column) of inline children, with its four nodes.
struct SInlineRow
{
    enum : int32_t { kLength = 0, kThickness, kFixedLength, kFixedThickness, kNodes };
    int32_t nodes[kNodes] = {-1, -1, -1, -1};
    SValueNode* values[kNodes] = {};
    // Indices in the parent's child list of the row's first and last visible inline child.
    int32_t firstChild = 0;
    int32_t lastChild = 0;
};

// "(x y; width x height)", each number with two decimals.
CString formatRect(const double* rect);

class CViewArea : public CCheckedObject
{
public:
    CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parent, bool scrollable);
    ~CViewArea() override;
    CViewArea(const CViewArea&) = delete;
    CViewArea& operator=(const CViewArea&) = delete;

    // Variable k := round(v x scale) (without rounding when round is false) as a formula over the scale node,
    // v divided by the current scale first when byScale is set; 0, NaN and infinities give a plain 0.
    void setVariable(int32_t k, bool round, bool byScale, double v);

    void setCompactWidth(double v);
    void setCompactHeight(double v);
    void setInnerBorderBottom(double v) { setVariable(kVarInnerBottom, true, false, v); }
    void setInnerBorderLeft(double v) { setVariable(kVarInnerLeft, true, false, v); }
    void setInnerBorderRight(double v) { setVariable(kVarInnerRight, true, false, v); }
    void setInnerBorderTop(double v) { setVariable(kVarInnerTop, true, false, v); }
    void setOuterBorderBottom(double v) { setVariable(kVarOuterBottom, true, true, v); }
    void setOuterBorderLeft(double v) { setVariable(kVarOuterLeft, true, true, v); }
    void setOuterBorderRight(double v) { setVariable(kVarOuterRight, true, true, v); }
    void setOuterBorderTop(double v) { setVariable(kVarOuterTop, true, true, v); }
    void setScrollerWidth(double v);
    void setScrollerHeight(double v);
    void setOffsetX(double v);
    void setOffsetY(double v);
    void setRatioX(double v);
    void setRatioY(double v);
    void setMinRatioX(double v) { m_minRatio[0] = clampMinRatio(v); }
    void setMinRatioY(double v) { m_minRatio[1] = clampMinRatio(v); }
    void setAlignmentH(uint32_t code);
    void setAlignmentV(uint32_t code);
    void setNewInlineRow(bool flag);
    void setInlineAlignmentH(uint32_t code);
    void setInlineAlignmentV(uint32_t code);
    void setInlineVertical(bool flag);
    void setPlacement(int32_t code);
    void setShown(bool flag);
    void setOpaqueBorder(bool set, double left, double top, double right, double bottom);
    void setSpreadBottom(double v) { setSpread(0, v); }
    void setSpreadLeft(double v) { setSpread(1, v); }
    void setSpreadRight(double v) { setSpread(2, v); }
    void setSpreadTop(double v) { setSpread(3, v); }
    void setClipLevel(int32_t level);
    // Writes the window's scale and pixel-ratio nodes; every formula over them follows at once.
    void setScale(double visualScale, double pixelRatio);

    // Size forms: each gives the width or height, its minimum or maximum a formula over the offered size,
    // borders, compact sizes and scale, and records the form. Numbers v are device pixels, ratios r fractions.
    void setWidthBalanced() { setSizeBalanced(0); }
    void setWidthCompact() { setSizeCompact(0); }
    void setWidthCompactRatio(double r) { setSizeCompactRatio(0, r); }
    void setWidthFull() { setSizeFull(0); }
    void setWidth(double v) { setSizeNumber(0, v); }
    void setWidthRatio(double r) { setSizeRatio(0, r); }
    void setHeightBalanced() { setSizeBalanced(1); }
    void setHeightCompact() { setSizeCompact(1); }
    void setHeightCompactRatio(double r) { setSizeCompactRatio(1, r); }
    void setHeightFull() { setSizeFull(1); }
    void setHeight(double v) { setSizeNumber(1, v); }
    void setHeightRatio(double r) { setSizeRatio(1, r); }
    void setMinWidthBalanced() { setMinBalanced(0); }
    void setMinWidthCompact() { setMinCompact(0); }
    void setMinWidth(double v) { setMinNumber(0, v); }
    void setMinWidthRatio(double r) { setMinShare(0, r); }
    void setMinHeightBalanced() { setMinBalanced(1); }
    void setMinHeightCompact() { setMinCompact(1); }
    void setMinHeight(double v) { setMinNumber(1, v); }
    void setMinHeightRatio(double r) { setMinShare(1, r); }
    void setMaxWidth(double v) { setMaxNumber(0, v); }
    void setMaxWidthRatio(double r) { setMaxShare(0, r); }
    void setMaxHeight(double v) { setMaxNumber(1, v); }
    void setMaxHeightRatio(double r) { setMaxShare(1, r); }

    // The layout pass: writes the formulas that place the children and measure the content.
    void layout();
    void resetRows();
    void addInlineRow(int32_t first, int32_t last);
    void updateCompactWidth() { updateCompactSize(0); }
    void updateCompactHeight() { updateCompactSize(1); }
    // tokens := the sum of the (fixed) row thickness over all rows, or the largest (fixed) row length; the
    // constant 0 without rows. False when there is no row.
    bool sumRowExtents(CFormula& tokens, bool fixed);
    bool maxRowExtents(CFormula& tokens, bool fixed);
    void appendMaxN(CFormula& tokens, int32_t constantIndex);
    void updateChildCount();
    // Origin x, origin y, free width, free height: inside the inner border, or the whole box.
    void setPlacementBox(bool insideBorder);
    void clearChildPlacement();
    void placeDockedChildren();
    void alignInlineRows();
    void placeInlineRows();
    void placeOverlayChildren();
    const CFormula& placementBox(int32_t i) const noexcept { return m_box[i]; }

    // The layout run: lays out queued areas, applies changed ones and measures queued content until nothing is
    // left, serving the whole window whichever area it starts from.
    [[nodiscard]] CError* runLayout();
    [[nodiscard]] CError* processUpdates();
    // Computes area's total and clip rectangles and reports them to its view when they changed. The view's
    // listeners may destroy it, or the whole window: nothing of either is touched afterwards.
    [[nodiscard]] static CError* applyResults(CViewArea* target);
    // rect (x, y, width, height) of this area clipped by its ancestors; applied is set when an ancestor still
    // waiting in the run had to be applied first. Applying one may destroy the area the climb started from
    // (target's watch tells): the climb then stops at once.
    [[nodiscard]] CError* clipToAncestors(double* rect, int32_t level, bool& applied,
                                          const CValueNetwork::CAreaWatch& target);
    [[nodiscard]] CError* clipToScrollAreas(double* rect, bool& applied, const CValueNetwork::CAreaWatch& target);
    // A run stops after this many cycles: a content size that keeps changing must not hang the editor.
    static constexpr int32_t kMaxLayoutCycles = 100;

    double getSpreadBottom() const { return m_spread[0] * scale(); }
    double getSpreadLeft() const { return m_spread[1] * scale(); }
    double getSpreadRight() const { return m_spread[2] * scale(); }
    double getSpreadTop() const { return m_spread[3] * scale(); }
    // Moves the edges of an x, y, width, height rectangle inwards by the opaque border at the current scale.
    void applyOpaqueBorder(double* rect) const;
    // Leaves the detached update queue that holds the area.
    void leaveUpdateBatch();
    void freeInlineRows();
    void updateVisibility();
    void dumpDebug(const CString& prefix) const;

    // Reading.
    double value(int32_t k) const noexcept { return m_values[k]->value; }
    int32_t nodeIndex(int32_t k) const noexcept { return m_nodes[k]; }
    bool hasVariable(int32_t k) const noexcept { return k >= 0 && k < variableCount(); }
    int32_t variableCount() const noexcept { return m_scrollable ? kAreaVariables : kPlainAreaVariables; }
    double scale() const noexcept { return m_scaleValue->value; }
    double pixelRatio() const noexcept { return m_pixelRatioValue->value; }
    int32_t scaleNode() const noexcept { return m_scaleNode; }
    int32_t pixelRatioNode() const noexcept { return m_pixelRatioNode; }
    CValueNetwork* network() const noexcept { return m_network; }
    SAreaScale* scaleRecord() const noexcept { return m_scaleRecord; }
    CViewAreaUpdateHandler* handler() const noexcept { return m_handler; }
    CViewArea* parent() const noexcept { return m_parent; }
    CViewArea* root() const noexcept { return m_root; }
    const CArray<CViewArea*, 8>& children() const noexcept { return m_children; }
    const CArray<SInlineRow*, 1>& inlineRows() const noexcept { return m_inlineRows; }
    int32_t placement() const noexcept { return m_placement; }
    uint32_t alignmentH() const noexcept { return m_alignment[0]; }
    uint32_t alignmentV() const noexcept { return m_alignment[1]; }
    uint32_t inlineAlignmentH() const noexcept { return m_inlineAlignment[0]; }
    uint32_t inlineAlignmentV() const noexcept { return m_inlineAlignment[1]; }
    bool isScrollable() const noexcept { return m_scrollable; }
    bool isInlineVertical() const noexcept { return m_inlineVertical; }
    bool isNewInlineRow() const noexcept { return m_newInlineRow; }
    bool isShown() const noexcept { return m_shown; }
    bool isVisible() const noexcept { return m_visible; }
    bool isScrollerPart() const noexcept { return m_scrollerPart; }
    bool isAutoCompactWidth() const noexcept { return m_autoCompact[0]; }
    bool isAutoCompactHeight() const noexcept { return m_autoCompact[1]; }
    bool hasOpaqueBorder() const noexcept { return m_opaqueBorderSet; }
    const double* opaqueBorder() const noexcept { return m_opaqueBorder; }
    double minRatioX() const noexcept { return m_minRatio[0]; }
    double minRatioY() const noexcept { return m_minRatio[1]; }
    int32_t clipLevel() const noexcept { return m_clipLevel; }
    bool resultsStale() const noexcept { return m_resultsStale; }
    void setResultsStale(bool stale) noexcept { m_resultsStale = stale; }
    const double* totalRect() const noexcept { return m_total; }
    const double* clipRect() const noexcept { return m_clip; }
    uint32_t widthMode() const noexcept { return m_sizeMode[0]; }
    uint32_t heightMode() const noexcept { return m_sizeMode[1]; }
    uint32_t minModeX() const noexcept { return m_minMode[0]; }
    uint32_t minModeY() const noexcept { return m_minMode[1]; }
    uint32_t maxModeX() const noexcept { return m_maxMode[0]; }
    uint32_t maxModeY() const noexcept { return m_maxMode[1]; }
    CViewArea* matchTarget() const noexcept { return m_matchTarget; }
    // The area a "match" child copies its box from. Referenced, not owned: a target going away clears it.
    void setMatchTarget(CViewArea* target);

    // The detached queue of the layout run that holds the area, or null.
    CAreaQueue* pendingLayout() const noexcept { return m_pendingLayout; }
    CAreaQueue* pendingContent() const noexcept { return m_pendingContent; }
    CAreaQueue* pendingUpdate() const noexcept { return m_pendingUpdate; }

private:
    static double clampMinRatio(double v);
    void setSizeBalanced(int32_t axis);
    void setSizeCompact(int32_t axis);
    void setSizeCompactRatio(int32_t axis, double r);
    void setSizeFull(int32_t axis);
    void setSizeNumber(int32_t axis, double v);
    void setSizeRatio(int32_t axis, double r);
    void setMinBalanced(int32_t axis);
    void setMinCompact(int32_t axis);
    void setMinNumber(int32_t axis, double v);
    void setMinShare(int32_t axis, double r);
    void setMaxNumber(int32_t axis, double v);
    void setMaxShare(int32_t axis, double r);
    // Variable k := offered size x r (r clamped to 0 .. 1) less the outer borders, not rounded.
    void setOfferedShare(int32_t k, int32_t axis, double r);
    void updateCompactSize(int32_t axis);
    // Counted, visible children whose placement lies in first .. last.
    bool isPlaced(const CViewArea* child, int32_t first, int32_t last) const;
    void setSpread(int32_t side, double v);
    // Layout of the parent, unless the run already holds it.
    void requestParentLayout();
    void requestOwnLayout();
    // Leaves the areas of an abandoned detached queue in the live queue, marks cleared.
    static void requeue(CValueNetwork& net, CAreaQueue* detached, EAreaQueue kind, CAreaQueue* CViewArea::*mark);
    static void takeIntoBatch(CViewArea* a, CAreaQueue* CViewArea::*mark, CAreaQueue* batch);
    // Both climbs start here: a window overlay is clipped by the root and ends the climb (parent null), and a
    // parent the run still holds is applied first.
    CError* beginClimb(double* rect, bool& applied, CViewArea*& parent, const CValueNetwork::CAreaWatch& target);
    // Intersects rect with the box parent imposes on this area.
    void imposeParentBox(double* rect, const CViewArea& parent) const;

    CArray<CViewArea*, 8> m_children;
    // Origin x, origin y, free width, free height of the area's layout pass.
    CFormula m_box[4];
    CValueNetwork* m_network = nullptr;
    double m_total[4] = {};
    CArray<SInlineRow*, 1> m_inlineRows;
    CViewArea* m_matchTarget = nullptr;
    // The match children that copy this area's box.
    CArray<CViewArea*, 1> m_matchedBy;
    uint32_t m_maxMode[2] = {kSizeNumber, kSizeNumber};
    double m_minRatio[2] = {0.0001, 0.0001};
    uint32_t m_minMode[2] = {};
    CViewAreaUpdateHandler* m_handler;
    // Bottom, left, right, top in logical units.
    double m_opaqueBorder[4] = {};
    CViewArea* m_parent;
    int32_t m_placement = kPlaceNone;
    CViewArea* m_root = nullptr;
    uint32_t m_sizeMode[2] = {};
    // Bottom, left, right, top, divided by the scale current when set.
    double m_spread[4] = {};
    double m_clip[4] = {};
    int32_t m_clipLevel = 0;
    int32_t m_nodes[kAreaVariables];
    SValueNode* m_values[kAreaVariables];
    int32_t m_scaleNode = -1;
    int32_t m_pixelRatioNode = -1;
    SValueNode* m_scaleValue = nullptr;
    SValueNode* m_pixelRatioValue = nullptr;
    uint32_t m_alignment[2] = {};
    uint32_t m_inlineAlignment[2] = {};
    bool m_scrollable;
    bool m_autoCompact[2] = {true, true};
    bool m_inlineVertical = false;
    bool m_newInlineRow = false;
    bool m_opaqueBorderSet = false;
    bool m_scrollerPart = false;
    bool m_resultsStale = false;
    bool m_shown = true;
    bool m_visible = true;
    // Bit k: the area is in the network's live queue k (add-once without searching the queue).
    friend class CValueNetwork;
    uint8_t m_liveQueues = 0;
    CAreaQueue* m_pendingLayout = nullptr;
    CAreaQueue* m_pendingContent = nullptr;
    CAreaQueue* m_pendingUpdate = nullptr;
    SAreaScale* m_scaleRecord = nullptr;
};

} // namespace ulm

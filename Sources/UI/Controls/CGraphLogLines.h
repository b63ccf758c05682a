// "ui:graph-log-lines": the grid of a graph, one-pixel vertical lines along a frequency axis and horizontal ones
// along a gain axis. Each axis takes its positions from a ruler (repeating its marks) or, without one, from a
// min/max holder: decade lines 1..9 x 10^e over a frequency range, or a line every "gain-step" over a gain range.
// Rulers and ranges announce changes as "lines-update"; the coordinates are recomputed before the next paint,
// and a new geometry only rebuilds the rectangles. Main thread, except paint, which reads the draw list and the
// colour prepared before the frame.
#pragma once

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace ulm {

class CColor;
class CMinMax;
class CRuler;

class CGraphLogLines : public CView
{
public:
    using CLineList = CArray<double, 8>;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    // The layout only moves the view: the rectangles are rebuilt, the coordinates kept.
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    // Coordinates and rectangles where dirty, and the line colour; false when there is nothing to draw.
    bool preparePaint() override;
    void paint(CPaintContext& context) override;

    [[nodiscard]] virtual CError* onLinesUpdate();

    const CLineList& verticalLines() const noexcept { return m_verticalLines; }
    const CLineList& horizontalLines() const noexcept { return m_horizontalLines; }
    const CArray<int32_t, 8>& drawList() const noexcept { return m_drawList; }
    const CArray<int32_t, 8>& lineSlots() const noexcept { return m_lineSlots; }

private:
    void computeLines();
    void buildRects();

    // Draw regions, one per line ever needed; only grows.
    CArray<int32_t, 8> m_lineSlots;
    // Not owned; looked up before each paint.
    const CColor* m_lineColor = nullptr;
    double m_gainStep = 0.0;
    bool m_isHideBorderlines = false;
    CArray<int32_t, 8> m_drawList;
    CLineList m_verticalLines;
    CLineList m_horizontalLines;
    CTarget<CMinMax*> m_minMaxFreq;
    CTarget<CMinMax*> m_minMaxGain;
    CTarget<CRuler*> m_rulerFreq;
    CTarget<CRuler*> m_rulerGain;
    bool m_slotsDirty = true;
    bool m_linesDirty = true;
};

} // namespace ulm

// Size forms of a view area: width, height, their minima and maxima as formulas in the value network.
#include "UI/CViewArea.h"

#include "Core/Rounding.h"
#include "UI/CFormulaBuilder.h"
#include "UI/CViewAreaAxis.h"

namespace ulm {

namespace {

// The negated test also catches NaN, which fails every comparison and so becomes 0. For example,
// -0.2 gives 0 and 1.7 gives 1.
double clampRatio(double r)
{
    if (!(r > 0.0))
        return 0.0;
    return r > 1.0 ? 1.0 : r;
}

} // namespace

// The parent's flow-count division: W / N, or W when N is 0 or not finite; then less the outer borders.
static void appendBalancedShare(CFormulaBuilder& f, const CViewArea& area, const SAreaAxis& a)
{
    // Operands go in before their operator. kTokDivOr takes three: dividend, divisor and the
    // fallback, which is why W is pushed twice. With W 300, N 3 and borders of 5 and 5 the result
    // is 300 / 3 - 5 - 5 = 90. The parent is read unchecked, so callers must make sure there is
    // one.
    f.node(area.nodeIndex(a.offered))
        .node(area.parent()->nodeIndex(kVarFlowCount))
        .node(area.nodeIndex(a.offered))
        .op(kTokDivOr)
        .node(area.nodeIndex(a.outerStart))
        .op(kTokSub)
        .node(area.nodeIndex(a.outerEnd))
        .op(kTokSub);
}

// W x r (left out when r is 1) less the outer borders.
static void appendOfferedShare(CFormulaBuilder& f, const CViewArea& area, const SAreaAxis& a, double r,
                               bool always)
{
    f.node(area.nodeIndex(a.offered));
    if (always || r != 1.0)
        f.constant(r).op(kTokMul);
    // The borders come off after the ratio and are not scaled by it: W 400, r 0.5 and borders of
    // 10 and 10 give 180.
    f.node(area.nodeIndex(a.outerStart)).op(kTokSub).node(area.nodeIndex(a.outerEnd)).op(kTokSub);
}

// Compact size, inner borders and, for a scrollable area, the scroller strip.
static void appendCompactExtent(CFormulaBuilder& f, const CViewArea& area, const SAreaAxis& a)
{
    f.node(area.nodeIndex(a.compact))
        .node(area.nodeIndex(a.innerStart))
        .op(kTokAdd)
        .node(area.nodeIndex(a.innerEnd))
        .op(kTokAdd);
    // The strip is chosen when the formula is built, not when it is evaluated, so a formula built
    // earlier does not follow a later change of scrollability.
    if (area.isScrollable())
        f.node(area.nodeIndex(a.scroller)).op(kTokAdd);
}

static void appendClamp(CFormulaBuilder& f, const CViewArea& area, const SAreaAxis& a)
{
    // Works on the value the formula has produced so far, so it must follow a complete size
    // expression.
    f.node(area.nodeIndex(a.min)).node(area.nodeIndex(a.max)).op(kTokClamp);
}

// On the root the size lands on whole points: round(round(x / pixel ratio) x pixel ratio).
static void appendPointRound(CFormulaBuilder& f, const CViewArea& area)
{
    // With a pixel ratio of 1.25, 101 becomes 80.8, then 81 points, then 101.25; the last round
    // below makes it 101.
    if (!area.parent())
        f.node(area.pixelRatioNode())
            .op(kTokDiv)
            .op(kTokRound)
            .node(area.pixelRatioNode())
            .op(kTokMul);
    f.op(kTokRound);
}

void CViewArea::setSizeBalanced(int32_t axis)
{
    const SAreaAxis& a = kAreaAxes[axis];
    CFormula tokens;
    CFormulaBuilder f(*m_network, tokens);
    if (m_parent)
        appendBalancedShare(f, *this, a);
    else
        f.constant(0.0);
    // Without a parent the formula starts from 0, so the limits alone decide the size.
    appendClamp(f, *this, a);
    // Rounding follows the clamp, so the size is whole even when a limit is fractional.
    f.op(kTokRound);
    m_network->setFormula(m_nodes[a.size], tokens);
    m_sizeMode[axis] = kSizeBalanced;
}

void CViewArea::setSizeCompact(int32_t axis)
{
    const SAreaAxis& a = kAreaAxes[axis];
    CFormula tokens;
    CFormulaBuilder f(*m_network, tokens);
    appendCompactExtent(f, *this, a);
    appendClamp(f, *this, a);
    appendPointRound(f, *this);
    m_network->setFormula(m_nodes[a.size], tokens);
    m_sizeMode[axis] = kSizeCompact;
}

void CViewArea::setSizeCompactRatio(int32_t axis, double r)
{
    const SAreaAxis& a = kAreaAxes[axis];
    const bool whole = nearlyEqual(r, 1.0);
    CFormula tokens;
    CFormulaBuilder f(*m_network, tokens);
    // The root has no parent to share: it shares its own compact size.
    f.node((m_parent ? m_parent : this)->nodeIndex(a.compact));
    // The ratio is held back until after the maximum, so it scales whichever is larger. Parent
    // compact size 200, W 180, borders of 5 and 5 and r 0.5 give max(200, 170) x 0.5 = 100.
    appendOfferedShare(f, *this, a, 1.0, false);
    f.op(kTokMax);
    if (!whole)
        f.constant(r).op(kTokMul);
    appendClamp(f, *this, a);
    // Only the whole share is rounded; other ratios keep their fraction.
    if (whole)
        f.op(kTokRound);
    m_network->setFormula(m_nodes[a.size], tokens);
    m_sizeMode[axis] = kSizeCompactShare;
}

void CViewArea::setSizeFull(int32_t axis)
{
    const SAreaAxis& a = kAreaAxes[axis];
    CFormula tokens;
    CFormulaBuilder f(*m_network, tokens);
    appendOfferedShare(f, *this, a, 1.0, false);
    // The strip is added on top of the offered size because applyResults takes it off again for
    // the clip: W 300, borders of 10 and 10 and a strip of 12 give 292, which leaves 280 for the
    // content.
    if (m_scrollable)
        f.node(m_nodes[a.scroller]).op(kTokAdd);
    appendClamp(f, *this, a);
    f.op(kTokRound);
    m_network->setFormula(m_nodes[a.size], tokens);
    m_sizeMode[axis] = kSizeFull;
}

void CViewArea::setSizeNumber(int32_t axis, double v)
{
    const SAreaAxis& a = kAreaAxes[axis];
    if (!(v > 0.0))
        v = 0.0;
    CFormula tokens;
    CFormulaBuilder f(*m_network, tokens);
    // Dividing by the current scale and multiplying by the scale node lets the size follow later
    // scale changes: 300 set at scale 1.5 is stored as 200 and becomes 400 at scale 2.
    f.constant(v / scale()).node(m_scaleNode).op(kTokMul);
    appendClamp(f, *this, a);
    appendPointRound(f, *this);
    m_network->setFormula(m_nodes[a.size], tokens);
    // The root's total takes v at once, before clamping and rounding; applyResults replaces it if
    // the computed size differs.
    if (!m_parent)
        m_total[2 + axis] = v;
    m_sizeMode[axis] = kSizeNumber;
}

void CViewArea::setSizeRatio(int32_t axis, double r)
{
    const SAreaAxis& a = kAreaAxes[axis];
    r = clampRatio(r);
    CFormula tokens;
    CFormulaBuilder f(*m_network, tokens);
    appendOfferedShare(f, *this, a, r, false);
    appendClamp(f, *this, a);
    f.op(kTokRound);
    m_network->setFormula(m_nodes[a.size], tokens);
    m_sizeMode[axis] = kSizeRatio;
}

void CViewArea::setMinBalanced(int32_t axis)
{
    const SAreaAxis& a = kAreaAxes[axis];
    if (m_parent)
    {
        CFormula tokens;
        CFormulaBuilder f(*m_network, tokens);
        appendBalancedShare(f, *this, a);
        m_network->setFormula(m_nodes[a.min], tokens);
    }
    else
        m_network->clearFormula(m_nodes[a.min]);
    m_minMode[axis] = kSizeBalanced;
}

void CViewArea::setMinCompact(int32_t axis)
{
    const SAreaAxis& a = kAreaAxes[axis];
    CFormula tokens;
    CFormulaBuilder f(*m_network, tokens);
    // A limit gets no clamp: appendClamp reads the minimum itself, so the formula would depend on
    // its own result.
    appendCompactExtent(f, *this, a);
    m_network->setFormula(m_nodes[a.min], tokens);
    m_minMode[axis] = kSizeCompact;
}

void CViewArea::setMinNumber(int32_t axis, double v)
{
    setVariable(kAreaAxes[axis].min, true, true, v > 0.0 ? v : 0.0);
    m_minMode[axis] = kSizeNumber;
}

void CViewArea::setMinShare(int32_t axis, double r)
{
    setOfferedShare(kAreaAxes[axis].min, axis, r);
    m_minMode[axis] = kSizeRatio;
}

void CViewArea::setMaxNumber(int32_t axis, double v)
{
    setVariable(kAreaAxes[axis].max, true, true, v > 0.0 ? v : 0.0);
    m_maxMode[axis] = kSizeNumber;
}

void CViewArea::setMaxShare(int32_t axis, double r)
{
    setOfferedShare(kAreaAxes[axis].max, axis, r);
    m_maxMode[axis] = kSizeRatio;
}

// Serves both limits: k names the variable to write, while axis selects the offered size and
// borders to read.
void CViewArea::setOfferedShare(int32_t k, int32_t axis, double r)
{
    CFormula tokens;
    CFormulaBuilder f(*m_network, tokens);
    appendOfferedShare(f, *this, kAreaAxes[axis], clampRatio(r), true);
    m_network->setFormula(m_nodes[k], tokens);
}

} // namespace ulm

/*
 * Builds the tree of layout areas and turns setter calls into values and formulas in one value
 * network that the whole tree shares. The root creates that network and the two scale nodes, and
 * children copy the pointers on construction, so a parent has to outlive its children. Setters
 * either write a network node or store a field, often queueing an area for a later layout or
 * update pass; no layout is computed here. Alignment, placement and visibility changes ask for the
 * parent's layout, inline settings for the area's own.
 */
#include "UI/CViewArea.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

// One log line of at most 1023 characters.
[[gnu::format(printf, 1, 2)]] void logLine(const char* format, ...)
{
    char line[CError::kMaxLogLine + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    CConsole::printLog(line);
}

} // namespace

CError* CViewAreaUpdateHandler::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (!debug)
        return nullptr;
    bool same = true;
    // A clip equal to the total rectangle within tolerance is logged as "no", so real clipping
    // stands out.
    for (int32_t i = 0; i < 4; ++i)
        same = same && nearlyEqual(total[i], clip[i]);
    CString name8, total8, clip8;
    name8.assignNarrow(debugName);
    total8.assignNarrow(formatRect(total));
    clip8.assignNarrow(same ? CString("no") : formatRect(clip));
    logLine("handleViewAreaUpdate \"%s\" Total=%s Clip=%s", reinterpret_cast<const char*>(name8.narrowData()),
            reinterpret_cast<const char*>(total8.narrowData()), reinterpret_cast<const char*>(clip8.narrowData()));
    return nullptr;
}

CString formatRect(const double* rect)
{
    CString out("(");
    const char* separators[] = {" ", "; ", " x ", ")"};
    for (int32_t i = 0; i < 4; ++i)
    {
        // Two decimals through an integer: 12.5 becomes 1250, which is then written with two fixed
        // places.
        out.append(formatFixedPoint(roundToInt<int64_t>(rect[i] * 100.0), 2));
        out.append(separators[i]);
    }
    return out;
}

CError* CViewAreaUpdateHandler::updateContentSize() { return nullptr; }

CViewArea::CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parent, bool scrollable)
    : m_handler(handler), m_parent(parent), m_scrollable(scrollable)
{
    // Slots from variableCount() up get no node below and keep -1 and null.
    for (int32_t k = 0; k < kAreaVariables; ++k)
    {
        m_nodes[k] = -1;
        m_values[k] = nullptr;
    }
    if (parent)
    {
        m_root = parent->m_root;
        m_scaleRecord = parent->m_scaleRecord;
        m_network = parent->m_network;
        m_scaleNode = parent->m_scaleNode;
        m_scaleValue = parent->m_scaleValue;
        m_pixelRatioNode = parent->m_pixelRatioNode;
        m_pixelRatioValue = parent->m_pixelRatioValue;
        parent->m_children.add(this);
        // Needs m_network, so it comes after the copy above.
        requestParentLayout();
        // Inherited only here: a later change of the parent's flag does not reach children that
        // already exist.
        m_scrollerPart = parent->m_scrollerPart;
        m_visible = parent->m_visible;
    }
    else
    {
        m_placement = kPlaceFull;
        m_root = this;
        m_scaleRecord = poolNew<SAreaScale>();
        m_network = poolNew<CValueNetwork>();
        m_scaleNode = m_network->allocNode(this, &m_scaleValue);
        m_pixelRatioNode = m_network->allocNode(this, &m_pixelRatioValue);
        // Set before the size limits below, because setVariable divides by scale().
        m_network->setValue(m_scaleNode, 1.0);
        m_network->setValue(m_pixelRatioNode, 1.0);
    }
    for (int32_t k = 0; k < variableCount(); ++k)
        m_nodes[k] = m_network->allocNode(this, &m_values[k]);
    setVariable(kVarMaxWidth, true, true, 999999.0);
    m_maxMode[0] = kSizeNumber;
    setVariable(kVarMaxHeight, true, true, 999999.0);
    m_maxMode[1] = kSizeNumber;
    if (m_scrollable)
    {
        // The starting ratio is at least 1.0: a minimum of 0.25 still starts at 1.0, though
        // setRatioX may later go down to 0.25.
        m_network->setValue(m_nodes[kVarRatioX], m_minRatio[0] < 1.0 ? 1.0 : m_minRatio[0]);
        m_network->setValue(m_nodes[kVarRatioY], m_minRatio[1] < 1.0 ? 1.0 : m_minRatio[1]);
    }
}

CViewArea::~CViewArea()
{
    // Clears the field directly; setMatchTarget would remove entries from m_matchedBy while this
    // loop walks it.
    for (CViewArea* match : m_matchedBy)
        match->m_matchTarget = nullptr;
    setMatchTarget(nullptr);
    // The area leaves every queue before its nodes are freed, or a later pass would reach a dead
    // area.
    CValueNetwork::removeFromQueue(m_pendingLayout, this);
    CValueNetwork::removeFromQueue(m_pendingContent, this);
    CValueNetwork::removeFromQueue(m_pendingUpdate, this);
    m_pendingUpdate = nullptr;
    m_network->removeFromQueues(this);
    m_network->areaGone(this);
    if (m_parent)
    {
        m_parent->m_children.removeAt(m_parent->m_children.indexOf(this));
        requestParentLayout();
    }
    freeInlineRows();
    for (int32_t k = 0; k < variableCount(); ++k)
        m_network->freeNode(m_nodes[k]);
    if (!m_parent)
    {
        // Last step, since freeing the rows and nodes above still goes through the network.
        poolDelete(m_network);
        poolDelete(m_scaleRecord);
    }
}

void CViewArea::setMatchTarget(CViewArea* target)
{
    // Both sides of the link change together; the destructor relies on m_matchedBy to find the
    // areas that point here.
    if (m_matchTarget)
        m_matchTarget->m_matchedBy.removeAt(m_matchTarget->m_matchedBy.indexOf(this));
    m_matchTarget = target;
    if (target)
        target->m_matchedBy.add(this);
}

void CViewArea::setVariable(int32_t k, bool round, bool byScale, double v)
{
    if (!hasVariable(k))
        return;
    // True for zero and NaN, which are stored as a plain 0 without a formula.
    if (!(std::fabs(v) > kRelativeEpsilon * std::fabs(v)))
    {
        m_network->setValue(m_nodes[k], 0.0);
        return;
    }
    // With byScale, v is in pixels at the current scale. At scale 2, v = 100 stores 50, and the
    // formula gives 100 now and 75 once the scale becomes 1.5. Without it, v is the unscaled value
    // and 100 would give 200.
    const double c = byScale ? v / scale() : v;
    // Postfix order: constant, scale node, multiply, round. Passing 5 instead of 6 entries drops
    // the rounding.
    const int32_t formula[] = {kTokConst, m_network->addConstant(c), kTokNode, m_scaleNode, kTokMul, kTokRound};
    m_network->setFormula(m_nodes[k], formula, round ? 6 : 5);
}

void CViewArea::setCompactWidth(double v)
{
    // An explicit width ends automatic sizing on this axis; negative widths count as 0.
    m_autoCompact[0] = false;
    setVariable(kVarCompactWidth, true, true, v < 0.0 ? 0.0 : v);
}

void CViewArea::setCompactHeight(double v)
{
    m_autoCompact[1] = false;
    setVariable(kVarCompactHeight, true, true, v < 0.0 ? 0.0 : v);
}

void CViewArea::setScrollerWidth(double v)
{
    if (m_scrollable)
        setVariable(kVarScrollerWidth, true, true, v);
}

void CViewArea::setScrollerHeight(double v)
{
    if (m_scrollable)
        setVariable(kVarScrollerHeight, true, true, v);
}

void CViewArea::setOffsetX(double v)
{
    // Stored as a plain value, so unlike the scroller sizes it does not follow a later scale
    // change.
    if (m_scrollable)
        m_network->setValue(m_nodes[kVarOffsetX], v);
}

void CViewArea::setOffsetY(double v)
{
    if (m_scrollable)
        m_network->setValue(m_nodes[kVarOffsetY], v);
}

void CViewArea::setRatioX(double v)
{
    if (m_scrollable)
        m_network->setValue(m_nodes[kVarRatioX], v < m_minRatio[0] ? m_minRatio[0] : v);
}

void CViewArea::setRatioY(double v)
{
    if (m_scrollable)
        m_network->setValue(m_nodes[kVarRatioY], v < m_minRatio[1] ? m_minRatio[1] : v);
}

double CViewArea::clampMinRatio(double v)
{
    // Written as a negated test so that NaN also becomes 0. The result lies in 0.0001 to 1: -2
    // gives 0.0001, 3 gives 1.
    if (!(v > 0.0))
        v = 0.0;
    if (v > 1.0)
        v = 1.0;
    return v < 0.0001 ? 0.0001 : v;
}

void CViewArea::requestParentLayout()
{
    // A non-null m_pendingLayout means the parent is already queued, so repeated changes cost one
    // request.
    if (m_parent && !m_parent->m_pendingLayout)
        m_network->requestLayout(m_parent);
}

void CViewArea::requestOwnLayout()
{
    if (!m_pendingLayout)
        m_network->requestLayout(this);
}

void CViewArea::setAlignmentH(uint32_t code)
{
    if (code == m_alignment[0])
        return;
    m_alignment[0] = code;
    requestParentLayout();
}

void CViewArea::setAlignmentV(uint32_t code)
{
    if (code == m_alignment[1])
        return;
    m_alignment[1] = code;
    requestParentLayout();
}

void CViewArea::setNewInlineRow(bool flag)
{
    m_newInlineRow = flag;
    requestParentLayout();
}

void CViewArea::setInlineAlignmentH(uint32_t code)
{
    m_inlineAlignment[0] = code;
    requestOwnLayout();
}

void CViewArea::setInlineAlignmentV(uint32_t code)
{
    m_inlineAlignment[1] = code;
    requestOwnLayout();
}

void CViewArea::setInlineVertical(bool flag)
{
    m_inlineVertical = flag;
    requestOwnLayout();
}

void CViewArea::setPlacement(int32_t code)
{
    // The root keeps the kPlaceFull it got on construction.
    if (!m_parent)
        return;
    m_placement = code;
    if (code >= kPlaceScrollerH && code <= kPlaceScrollerP)
    {
        m_scrollerPart = true;
        if (!m_parent->m_scrollable)
        {
            // Scroller placements need a scrollable parent; otherwise the area falls back to
            // inline.
            logLine("Invalid placement %i, parent view does not support scrolling", code);
            m_placement = kPlaceInline;
        }
    }
    if (code == kPlaceFull)
        m_autoCompact[0] = false;
    requestParentLayout();
}

void CViewArea::setShown(bool flag)
{
    if (!m_parent)
        return;
    m_shown = flag;
    updateVisibility();
}

void CViewArea::updateVisibility()
{
    const bool visible = m_parent ? m_parent->m_visible && m_shown : m_shown;
    if (visible == m_visible)
        return;
    // Stored before the children are visited, because they read it through m_parent. A child that
    // is itself not shown stays invisible, so the early return above ends the walk there.
    m_visible = visible;
    for (int32_t i = 0; i < m_children.count(); ++i)
        m_children[i]->updateVisibility();
    requestParentLayout();
}

void CViewArea::setOpaqueBorder(bool set, double left, double top, double right, double bottom)
{
    m_opaqueBorderSet = set;
    // Stored as bottom, left, right, top, unlike the parameter order; applyOpaqueBorder depends on
    // these indices.
    m_opaqueBorder[0] = bottom;
    m_opaqueBorder[1] = left;
    m_opaqueBorder[2] = right;
    m_opaqueBorder[3] = top;
}

void CViewArea::setSpread(int32_t side, double v)
{
    // Kept free of scale: 6 at scale 1.5 is stored as 4. side is not range-checked.
    m_spread[side] = v / scale();
    m_network->queueUpdate(this);
}

void CViewArea::setClipLevel(int32_t level)
{
    m_clipLevel = level;
    m_resultsStale = true;
    m_network->queueUpdate(this);
}

void CViewArea::setScale(double visualScale, double pixelRatio)
{
    // The nodes belong to the root, so a call on any area rescales the whole tree.
    m_network->setValue(m_scaleNode, visualScale);
    m_network->setValue(m_pixelRatioNode, pixelRatio);
}

void CViewArea::applyOpaqueBorder(double* rect) const
{
    const double s = scale();
    // With scale 2, left 3 and right 1, x = 10 and width 100 become 16 and 92.
    rect[0] += s * m_opaqueBorder[1];
    rect[1] += s * m_opaqueBorder[3];
    rect[2] -= s * (m_opaqueBorder[1] + m_opaqueBorder[2]);
    rect[3] -= s * (m_opaqueBorder[3] + m_opaqueBorder[0]);
}

void CViewArea::leaveUpdateBatch()
{
    CValueNetwork::removeFromQueue(m_pendingUpdate, this);
    m_pendingUpdate = nullptr;
}

void CViewArea::freeInlineRows()
{
    for (SInlineRow* row : m_inlineRows)
    {
        // Each row owns its network nodes, which have to be released before the row that lists
        // them.
        for (int32_t node : row->nodes)
            m_network->freeNode(node);
        poolDelete(row);
    }
    m_inlineRows.clear();
}

void CViewArea::dumpDebug(const CString& prefix) const
{
    // The prefix in 8-bit characters, then one format per line, each line at most 1023 characters.
    char head[CError::kMaxLogLine + 1];
    int32_t n = 0;
    // Only the low byte is kept: character 0x263A prints as 0x3A, a colon.
    for (int32_t i = 0; i < prefix.length() && n < CError::kMaxLogLine; ++i)
        head[n++] = char(prefix.at(i) & 0xFF);
    head[n] = 0;
    const auto v = [this](int32_t k) { return value(k); };
    logLine("%s* COMPACT-SIZE: %.1f %.1f (AUTO %i %i)", head, v(kVarCompactWidth), v(kVarCompactHeight),
            m_autoCompact[0] ? 1 : 0, m_autoCompact[1] ? 1 : 0);
    logLine("%s* CLIP-AREA: %.1f %.1f %.1f %.1f", head, v(kVarX), v(kVarY), v(kVarWidth), v(kVarHeight));
    logLine("%s* INNER-BORDER: %.1f %.1f %.1f %.1f", head, v(kVarInnerTop), v(kVarInnerRight), v(kVarInnerBottom),
            v(kVarInnerLeft));
    logLine("%s* OUTER-BORDER: %.1f %.1f %.1f %.1f", head, v(kVarOuterTop), v(kVarOuterRight), v(kVarOuterBottom),
            v(kVarOuterLeft));
    logLine("%s* PLACEMENT: %.1f %.1f %.1f %.1f | %.1f %.1f", head, v(kVarSlotX), v(kVarSlotY), v(kVarSlotWidth),
            v(kVarSlotHeight), v(kVarOfferedWidth), v(kVarOfferedHeight));
}

} // namespace ulm

// The layout pass of a view area: row records, compact sizes, the placement box, docked children and inline
// rows. The pass computes no coordinate; it writes formulas, and the network keeps the values current.
#include "UI/CViewArea.h"

#include "UI/CFormulaBuilder.h"
#include "UI/CViewAreaAxis.h"

namespace ulm {

namespace {

// Sizes in these modes follow the offered space and are not content.
bool followsOffered(uint32_t mode) { return mode == kSizeBalanced || mode == kSizeRatio; }

// Codes as the callers below use them: 0 centres by adding half of the leftover space, 1 goes to
// the far edge by adding all of it, and other values add nothing, which leaves the item at the
// start. The comparisons are made on the signed value.
int32_t alignmentCode(uint32_t code) { return int32_t(code); }

// size + outer start + outer end of a child on one axis.
void appendExtent(CFormulaBuilder& f, const CViewArea& child, const SAreaAxis& a)
{
    // Formulas are in postfix order, operands before operators. The five tokens leave one value on
    // the stack, so a caller can follow this with a single operator or count it as one term of a
    // maximum.
    f.node(child.nodeIndex(a.size))
        .node(child.nodeIndex(a.outerStart))
        .op(kTokAdd)
        .node(child.nodeIndex(a.outerEnd))
        .op(kTokAdd);
}

} // namespace

// The test is a range over the numeric placement codes, both ends included, so callers rely on the
// order of EAreaPlacement: kPlaceFull to kPlaceRight covers full, top, bottom, left and right.
// Renumbering or inserting a code changes which children these passes pick up.
bool CViewArea::isPlaced(const CViewArea* child, int32_t first, int32_t last) const
{
    return child->m_visible && child->m_placement >= first && child->m_placement <= last;
}

// The order matters. Rows come first because the compact sizes read their fixed nodes. Docked
// children then eat into m_box and the inline rows get what remains. The box is rebuilt without
// the inner border before the overlays, since by then it describes only the leftover space.
// Compact nodes are rewritten here only while their automatic flag is set.
void CViewArea::layout()
{
    resetRows();
    if (m_autoCompact[0])
        updateCompactWidth();
    if (m_autoCompact[1])
        updateCompactHeight();
    updateChildCount();
    setPlacementBox(true);
    clearChildPlacement();
    placeDockedChildren();
    placeInlineRows();
    setPlacementBox(false);
    placeOverlayChildren();
}

// Splits the visible inline children into rows of child indices. With children A, B (hidden,
// asking for a new row) and C, the rows are 0 .. 0 and 2 .. 2. A range may enclose hidden or
// docked children, so whoever walks a row must test isPlaced again.
void CViewArea::resetRows()
{
    freeInlineRows();
    bool newRowWanted = true;
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < m_children.count(); ++i)
    {
        const CViewArea* child = m_children[i];
        // Tested before visibility, so a hidden child that asks for a new row still breaks the row
        // for the next visible one.
        if (child->m_placement == kPlaceInline && child->m_newInlineRow)
            newRowWanted = true;
        if (!isPlaced(child, kPlaceInline, kPlaceInline))
            continue;
        if (newRowWanted || first < 0)
        {
            if (first >= 0)
                addInlineRow(first, last);
            first = i;
            newRowWanted = false;
        }
        last = i;
    }
    // The loop closes a row only when the next one begins, so the last row is still open here.
    // With no visible inline child, first is still -1 and no row is made.
    if (first >= 0)
        addInlineRow(first, last);
}

// Builds the row's formulas: length is the sum of the children's extents along the row, thickness
// the largest extent across it. The fixed pair leaves out children whose size follows the offered
// space. For a horizontal row with extents 100 x 20 and 50 x 30, the second of ratio width, length
// is 150, fixed length 100, and both thicknesses are 30.
void CViewArea::addInlineRow(int32_t first, int32_t last)
{
    const SAreaAxis& main = kAreaAxes[m_inlineVertical ? 1 : 0];
    const SAreaAxis& cross = kAreaAxes[m_inlineVertical ? 0 : 1];
    const int32_t mainAxis = m_inlineVertical ? 1 : 0;
    CFormula length, thickness, fixedLength, fixedThickness;
    CFormulaBuilder fl(*m_network, length), ft(*m_network, thickness), ffl(*m_network, fixedLength),
        fft(*m_network, fixedThickness);
    CMaxFolder thick(ft), fixedThick(fft);
    bool anyLength = false, anyFixedLength = false, anyFixedThickness = false;
    for (int32_t i = first; i <= last && i < m_children.count(); ++i)
    {
        const CViewArea& child = *m_children[i];
        if (!isPlaced(&child, kPlaceInline, kPlaceInline))
            continue;
        appendExtent(fl, child, main);
        if (anyLength)
            fl.op(kTokAdd);
        anyLength = true;
        appendExtent(ft, child, cross);
        thick.termAdded();
        // Each axis is judged by its own mode: a child of ratio width and compact height is
        // missing from the fixed length but still counts in the fixed thickness.
        if (!followsOffered(child.m_sizeMode[mainAxis]))
        {
            appendExtent(ffl, child, main);
            if (anyFixedLength)
                ffl.op(kTokAdd);
            anyFixedLength = true;
        }
        if (!followsOffered(child.m_sizeMode[1 - mainAxis]))
        {
            appendExtent(fft, child, cross);
            fixedThick.termAdded();
            anyFixedThickness = true;
        }
    }
    thick.finish();
    // Folding is skipped when no child contributed a term, and the fixed thickness formula then
    // stays empty, as the fixed length does in the same case.
    if (anyFixedThickness)
        fixedThick.finish();

    SInlineRow* row = poolNew<SInlineRow>();
    row->firstChild = first;
    row->lastChild = last;
    m_inlineRows.add(row);
    for (int32_t k = 0; k < SInlineRow::kNodes; ++k)
        row->nodes[k] = m_network->allocNode(this, &row->values[k]);
    m_network->setFormula(row->nodes[SInlineRow::kLength], length);
    m_network->setFormula(row->nodes[SInlineRow::kThickness], thickness);
    m_network->setFormula(row->nodes[SInlineRow::kFixedLength], fixedLength);
    m_network->setFormula(row->nodes[SInlineRow::kFixedThickness], fixedThickness);
}

// Works on raw tokens: kTokConst is followed by its operand, here an index and not the number
// itself, and the operator comes last.
void CViewArea::appendMaxN(CFormula& tokens, int32_t constantIndex)
{
    tokens.add(kTokConst);
    tokens.add(constantIndex);
    tokens.add(kTokMaxN);
}

bool CViewArea::sumRowExtents(CFormula& tokens, bool fixed)
{
    tokens.clear();
    CFormulaBuilder f(*m_network, tokens);
    if (m_inlineRows.isEmpty())
    {
        f.constant(0.0);
        return false;
    }
    // Thickness is what adds up when rows are stacked. For three rows the tokens read r0 r1 + r2
    // +, so the first row must not be followed by an operator.
    const int32_t k = fixed ? SInlineRow::kFixedThickness : SInlineRow::kThickness;
    for (int32_t i = 0; i < m_inlineRows.count(); ++i)
    {
        f.node(m_inlineRows[i]->nodes[k]);
        if (i > 0)
            f.op(kTokAdd);
    }
    return true;
}

bool CViewArea::maxRowExtents(CFormula& tokens, bool fixed)
{
    tokens.clear();
    CFormulaBuilder f(*m_network, tokens);
    if (m_inlineRows.isEmpty())
    {
        f.constant(0.0);
        return false;
    }
    // Rows lie one after another across their direction, so along it the longest one decides.
    const int32_t k = fixed ? SInlineRow::kFixedLength : SInlineRow::kLength;
    CMaxFolder largest(f);
    for (SInlineRow* row : m_inlineRows)
    {
        f.node(row->nodes[k]);
        largest.termAdded();
    }
    largest.finish();
    return true;
}

// Formula for the content size on one axis: the rows plus the children docked across the axis, or
// the largest child docked along it if that is more. For the width, with rows 200 wide, a left
// child of 50 and a top child of 300, this gives max(200 + 50, 300) = 300.
void CViewArea::updateCompactSize(int32_t axis)
{
    const SAreaAxis& a = kAreaAxes[axis];
    const int32_t compactNode = m_nodes[a.compact];
    if (m_children.isEmpty())
    {
        m_network->setValue(compactNode, 0.0);
        return;
    }
    // Along an axis the sum takes the children docked across it ("full" too); those docked along it are terms
    // of their own.
    const int32_t sumFirst = axis == 0 ? kPlaceLeft : kPlaceTop;
    const int32_t extraFirst = axis == 0 ? kPlaceTop : kPlaceLeft;
    const bool rowsAlong = (axis == 0) != m_inlineVertical; // rows run along this axis

    CFormula tokens;
    CFormulaBuilder f(*m_network, tokens);
    // Must come before anything is appended through f, because both calls clear tokens. They leave
    // exactly one term even without rows (the constant 0), which gives the additions below their
    // left operand.
    const bool anyRow = rowsAlong ? maxRowExtents(tokens, true) : sumRowExtents(tokens, true);

    // Without rows the last docked or full child stands in for them and joins the sum, whichever
    // side it is docked to. With a left child of 50 followed by a top child of 300, the top child
    // lies beside the left one, so the width is 0 + 50 + 300 = 350 and not 300.
    const CViewArea* fill = nullptr;
    if (!anyRow)
        for (int32_t i = m_children.count() - 1; i >= 0 && !fill; --i)
            if (isPlaced(m_children[i], kPlaceFull, kPlaceRight))
                fill = m_children[i];

    // The child's measure and outer borders; false when the child follows the offered size and counts not.
    const auto appendMeasure = [&](const CViewArea& child) {
        const uint32_t mode = child.m_sizeMode[axis];
        if (followsOffered(mode))
            return false;
        // Such a child is measured by its compact size and inner borders rather than its size
        // node. A full child's size comes from the space offered to it, so reading it here would
        // make the parent's content size depend on the parent's own size.
        if (mode == kSizeCompactShare || mode == kSizeFull)
            f.node(child.nodeIndex(a.compact))
                .node(child.nodeIndex(a.innerStart))
                .op(kTokAdd)
                .node(child.nodeIndex(a.innerEnd))
                .op(kTokAdd);
        else
            f.node(child.nodeIndex(a.size));
        f.node(child.nodeIndex(a.outerStart)).op(kTokAdd).node(child.nodeIndex(a.outerEnd)).op(kTokAdd);
        return true;
    };
    const auto inSum = [&](const CViewArea* child) {
        return isPlaced(child, kPlaceFull, kPlaceFull) || isPlaced(child, sumFirst, sumFirst + 1);
    };

    // The operator is added only after a measure was really appended. A skipped child leaves the
    // stack untouched, and an extra addition would have no operand.
    for (const CViewArea* child : m_children)
        if ((inSum(child) || child == fill) && appendMeasure(*child))
            f.op(kTokAdd);

    // The finished sum is already on the stack and is registered as the first term, so the folder
    // covers it together with the terms that follow.
    CMaxFolder largest(f);
    largest.termAdded();
    for (const CViewArea* child : m_children)
        if (isPlaced(child, extraFirst, extraFirst + 1) && appendMeasure(*child))
            largest.termAdded();
    largest.finish();
    m_network->setFormula(compactNode, tokens);
}

// Counts inline, full and docked children, which share the area's space. Overlays, matches and
// scroll bars are left out.
void CViewArea::updateChildCount()
{
    int32_t count = 0;
    for (const CViewArea* child : m_children)
        if (isPlaced(child, kPlaceInline, kPlaceRight))
            ++count;
    m_network->setValue(m_nodes[kVarFlowCount], double(count));
}

// Fills m_box for both axes. With width 210, scroller 10 and view ratio 0.5 the content is (210 -
// 10) / 0.5 = 400 wide. The offset is a fraction of that content, so 0.25 moves the origin 100 to
// the left. Inner borders are taken off afterwards, so they scroll with the content.
void CViewArea::setPlacementBox(bool insideBorder)
{
    for (int32_t axis = 0; axis < 2; ++axis)
    {
        const SAreaAxis& a = kAreaAxes[axis];
        CFormula& origin = m_box[axis];
        CFormula& free = m_box[2 + axis];
        origin.clear();
        free.clear();
        CFormulaBuilder o(*m_network, origin), w(*m_network, free);
        if (m_scrollable)
        {
            // The scrolled content: (size - scroller) / view ratio, shifted by the scroll offset.
            o.node(m_nodes[a.position]).node(m_nodes[a.offset]);
            o.node(m_nodes[a.size]).node(m_nodes[a.scroller]).op(kTokSub).node(m_nodes[a.ratio]).op(kTokDiv);
            o.op(kTokMul).op(kTokSub);
            w.node(m_nodes[a.size]).node(m_nodes[a.scroller]).op(kTokSub).node(m_nodes[a.ratio]).op(kTokDiv);
        }
        else
        {
            o.node(m_nodes[a.position]);
            w.node(m_nodes[a.size]);
        }
        if (insideBorder)
        {
            o.node(m_nodes[a.innerStart]).op(kTokAdd);
            w.node(m_nodes[a.innerStart]).op(kTokSub).node(m_nodes[a.innerEnd]).op(kTokSub);
        }
        // A scrollable area keeps its box unrounded. Docked and inline children round their own
        // positions when they are placed.
        if (!m_scrollable)
        {
            o.op(kTokRound);
            w.op(kTokRound);
        }
    }
}

// Hidden children are included on purpose: the placing methods skip them, so their old slot and
// position formulas would otherwise survive. Width and height are not cleared, as they come from
// the child's own size settings. Each child is queued so that its rectangles are computed again.
void CViewArea::clearChildPlacement()
{
    static constexpr int32_t kPlaced[] = {kVarX,         kVarY,          kVarSlotX,        kVarSlotY,
                                          kVarSlotWidth, kVarSlotHeight, kVarOfferedWidth, kVarOfferedHeight};
    for (CViewArea* child : m_children)
    {
        for (int32_t k : kPlaced)
            m_network->clearFormula(child->m_nodes[k]);
        m_network->queueUpdate(child);
    }
}

// Docks children in list order, each taking its slot from the space the earlier ones left.
// Neighbours of the same orientation and size modes are offered the same space, measured before
// the first of them. Three left children of ratio 1/3 in a width of 300 thus get 100 each;
// offering only the remaining space would give 100, 67 and 44.
void CViewArea::placeDockedChildren()
{
    CFormula snapshot[2] = {m_box[2], m_box[3]};
    int32_t orientation = 0; // remembered: 0 none, 1 across (top, bottom), 2 along (left, right)
    uint32_t modes[2] = {};
    CFormula tokens;
    for (CViewArea* child : m_children)
    {
        if (!isPlaced(child, kPlaceFull, kPlaceRight))
            continue;
        const int32_t p = child->m_placement;
        const int32_t childOrientation = p == kPlaceFull ? 0 : p <= kPlaceBottom ? 1 : 2;
        // A full child always takes a fresh snapshot but leaves the remembered orientation and
        // modes alone. A docked child after it that still matches them shares the snapshot taken
        // at the full child.
        if (childOrientation == 0 || childOrientation != orientation || child->m_sizeMode[0] != modes[0] ||
            child->m_sizeMode[1] != modes[1])
        {
            snapshot[0] = m_box[2];
            snapshot[1] = m_box[3];
            if (childOrientation != 0)
            {
                orientation = childOrientation;
                modes[0] = child->m_sizeMode[0];
                modes[1] = child->m_sizeMode[1];
            }
        }
        CValueNetwork& net = *m_network;
        // The slot is everything still free, not just the part the child covers. It has to be
        // written before m_box is rebuilt below, because the new box refers to these slot nodes.
        net.setFormula(child->m_nodes[kVarSlotX], m_box[0]);
        net.setFormula(child->m_nodes[kVarSlotY], m_box[1]);
        net.setFormula(child->m_nodes[kVarSlotWidth], m_box[2]);
        net.setFormula(child->m_nodes[kVarSlotHeight], m_box[3]);
        net.setFormula(child->m_nodes[kVarOfferedWidth], snapshot[0]);
        net.setFormula(child->m_nodes[kVarOfferedHeight], snapshot[1]);

        // The box continues from the child's slot: formulas stay short however many children came before.
        for (int32_t axis = 0; axis < 2; ++axis)
        {
            const SAreaAxis& a = kAreaAxes[axis];
            const int32_t startSide = axis == 0 ? kPlaceLeft : kPlaceTop;
            // Only the axis a child is docked along shrinks. In a box at 0 with width 300, a left
            // child of extent 80 leaves origin 80 and width 220, and a right child of extent 50
            // then leaves origin 80 and width 170. A full child consumes nothing, so later
            // children are placed over the same space.
            const bool consumes = p == startSide || p == startSide + 1;
            CFormula& origin = m_box[axis];
            CFormula& free = m_box[2 + axis];
            origin.clear();
            free.clear();
            CFormulaBuilder o(net, origin), w(net, free);
            o.node(child->m_nodes[a.slotPosition]);
            w.node(child->m_nodes[a.slotSize]);
            if (p == startSide)
            {
                appendExtent(o, *child, a);
                o.op(kTokAdd);
            }
            if (consumes)
            {
                appendExtent(w, *child, a);
                w.op(kTokSub);
            }
        }

        // Position: at the start or far edge of its side, aligned across a full or docked-across child.
        for (int32_t axis = 0; axis < 2; ++axis)
        {
            const SAreaAxis& a = kAreaAxes[axis];
            const int32_t startSide = axis == 0 ? kPlaceLeft : kPlaceTop;
            tokens.clear();
            CFormulaBuilder f(net, tokens);
            f.node(child->m_nodes[a.slotPosition]).node(child->m_nodes[a.outerStart]).op(kTokAdd);
            if (p == startSide + 1)
            {
                // The extent is rounded before it is subtracted. With a slot of 300 at 0, width 50
                // and outer borders of 5, the position is 5 + 300 - 60 = 245, so the child ends at
                // 295 and keeps its far border of 5.
                f.node(child->m_nodes[a.slotSize]);
                appendExtent(f, *child, a);
                f.op(kTokRound).op(kTokSub).op(kTokAdd);
            }
            else if (p != startSide)
            {
                // Reached for a full child, and for a docked one on the axis across its side. In a
                // slot of 300 at 0, an extent of 100 with an outer start of 10 gives 10 + 100 =
                // 110 when centred and 10 + 200 = 210 at the far edge.
                const int32_t code = alignmentCode(child->m_alignment[axis]);
                if (code == 0 || code == 1)
                {
                    f.node(child->m_nodes[a.slotSize]);
                    appendExtent(f, *child, a);
                    f.op(kTokSub);
                    if (code == 0)
                        f.op(kTokHalf);
                    f.op(kTokAdd);
                }
            }
            f.op(kTokRound);
            net.setFormula(child->m_nodes[a.position], tokens);
        }
    }
}

// Moves the block of rows as a whole across their direction by extending the box origin in place,
// so it must run once, before the first row is placed. With 200 free and rows adding up to 120,
// centring shifts by 40 and the far edge by 80. The free size is not reduced.
void CViewArea::alignInlineRows()
{
    const int32_t crossAxis = m_inlineVertical ? 0 : 1;
    const int32_t code = alignmentCode(m_inlineAlignment[crossAxis]);
    if (code != 0 && code != 1)
        return;
    CFormula sum;
    sumRowExtents(sum, false);
    CFormula& origin = m_box[crossAxis];
    CFormulaBuilder f(*m_network, origin);
    f.append(m_box[2 + crossAxis]).append(sum).op(kTokSub);
    if (code == 0)
        f.op(kTokHalf).op(kTokRound);
    f.op(kTokAdd);
}

void CViewArea::placeInlineRows()
{
    if (m_inlineRows.isEmpty())
        return;
    alignInlineRows();
    const int32_t mainAxis = m_inlineVertical ? 1 : 0;
    const SAreaAxis& main = kAreaAxes[mainAxis];
    const SAreaAxis& cross = kAreaAxes[1 - mainAxis];
    // Copied before the loop because m_box shrinks from row to row. Children of every row are
    // offered the same space, so a ratio does not depend on which row a child landed in.
    const CFormula offered[2] = {m_box[2], m_box[3]};
    const int32_t mainCode = alignmentCode(m_inlineAlignment[mainAxis]);
    CValueNetwork& net = *m_network;
    CFormula running, tokens;
    for (const SInlineRow* row : m_inlineRows)
    {
        running.clear();
        CFormulaBuilder r(net, running);
        // The origin along the row is not changed by earlier rows, so each row starts from the
        // same edge and is then aligned by its own length.
        r.append(m_box[mainAxis]);
        if (mainCode == 0 || mainCode == 1)
        {
            r.append(m_box[2 + mainAxis]).node(row->nodes[SInlineRow::kLength]).op(kTokSub);
            if (mainCode == 0)
                r.op(kTokHalf);
            r.op(kTokAdd);
        }
        const CViewArea* lastPlaced = nullptr;
        for (int32_t i = row->firstChild; i <= row->lastChild && i < m_children.count(); ++i)
        {
            CViewArea* child = m_children[i];
            if (!isPlaced(child, kPlaceInline, kPlaceInline))
                continue;
            net.setFormula(child->m_nodes[kVarSlotX], m_box[0]);
            net.setFormula(child->m_nodes[kVarSlotY], m_box[1]);
            net.setFormula(child->m_nodes[kVarSlotWidth], m_box[2]);
            net.setFormula(child->m_nodes[kVarSlotHeight], m_box[3]);
            net.setFormula(child->m_nodes[kVarOfferedWidth], offered[0]);
            net.setFormula(child->m_nodes[kVarOfferedHeight], offered[1]);

            tokens.clear();
            CFormulaBuilder m(net, tokens);
            m.append(running).node(child->m_nodes[main.outerStart]).op(kTokAdd).op(kTokRound);
            net.setFormula(child->m_nodes[main.position], tokens);

            tokens.clear();
            // The builder m writes to tokens, which was just cleared, so it starts a second
            // formula here. Across the row a child is aligned within the row's thickness: in a row
            // of 40, an extent of 20 moves by 10 when centred and by 20 at the far edge.
            m.append(m_box[1 - mainAxis]).node(child->m_nodes[cross.outerStart]).op(kTokAdd);
            const int32_t code = alignmentCode(child->m_alignment[1 - mainAxis]);
            if (code == 0 || code == 1)
            {
                m.node(row->nodes[SInlineRow::kThickness]);
                appendExtent(m, *child, cross);
                m.op(kTokSub);
                if (code == 0)
                    m.op(kTokHalf);
                m.op(kTokAdd);
            }
            m.op(kTokRound);
            net.setFormula(child->m_nodes[cross.position], tokens);

            // The next child starts after this one: a reference to its position, not a longer formula.
            running.clear();
            // Reading the position node also carries its rounding on: a child starting at 10.4 is
            // placed at 10, and with width 50 and no borders the next one starts from 60, not
            // 60.4, so neighbours meet without gaps.
            r.node(child->m_nodes[main.position])
                .node(child->m_nodes[main.size])
                .op(kTokAdd)
                .node(child->m_nodes[main.outerEnd])
                .op(kTokAdd);
            lastPlaced = child;
        }
        // The next row's box is built on the slot nodes of a child from this row. If none was
        // placed, m_box stays as it is.
        if (!lastPlaced)
            continue;
        // Index 3 - mainAxis is the free size on the cross axis: entry 3 for horizontal rows,
        // entry 2 for vertical ones. All children of a row have the same slot, so the last one
        // serves as well as any other.
        CFormula& origin = m_box[1 - mainAxis];
        CFormula& free = m_box[3 - mainAxis];
        origin.clear();
        free.clear();
        CFormulaBuilder o(net, origin), w(net, free);
        o.node(lastPlaced->m_nodes[cross.slotPosition]).node(row->nodes[SInlineRow::kThickness]).op(kTokAdd);
        w.node(lastPlaced->m_nodes[cross.slotSize]).node(row->nodes[SInlineRow::kThickness]).op(kTokSub);
    }
}

// Places the children that take no space from the others. Plain overlays need m_box as rebuilt for
// the whole box, and in a scrollable area they move with the content. Scroll bars use the area's
// own position and size nodes instead, so they stay put while it scrolls.
void CViewArea::placeOverlayChildren()
{
    CValueNetwork& net = *m_network;
    CFormula tokens;
    for (CViewArea* child : m_children)
    {
        if (!isPlaced(child, kPlaceOverlay, kPlaceScrollerP))
            continue;
        const int32_t p = child->m_placement;
        // Overlays lie on the placement box, window overlays and matches on the root's box, scroll bars on this
        // area's own box less the other bar's room.
        const CViewArea* frame = p == kPlaceWindowOverlay || p == kPlaceMatch ? m_root : this;
        for (int32_t axis = 0; axis < 2; ++axis)
        {
            const SAreaAxis& a = kAreaAxes[axis];
            if (p == kPlaceOverlay)
            {
                net.setFormula(child->m_nodes[a.slotPosition], m_box[axis]);
                net.setFormula(child->m_nodes[a.slotSize], m_box[2 + axis]);
                net.setFormula(child->m_nodes[a.offered], m_box[2 + axis]);
                continue;
            }
            const int32_t position[] = {kTokNode, frame->m_nodes[a.position]};
            net.setFormula(child->m_nodes[a.slotPosition], position, 2);
            tokens.clear();
            CFormulaBuilder f(net, tokens);
            f.node(frame->m_nodes[a.size]);
            // The horizontal bar stops short of the vertical one, and the other way round.
            if ((p == kPlaceScrollerH && axis == 0) || (p == kPlaceScrollerV && axis == 1))
                f.node(m_nodes[a.scroller]).op(kTokSub);
            net.setFormula(child->m_nodes[a.slotSize], tokens);
            net.setFormula(child->m_nodes[a.offered], tokens);
        }

        // A match takes all four values from its target, replacing the formulas of its own width
        // and height, and skips the positioning below. Without a target its x and y stay cleared.
        if (p == kPlaceMatch)
        {
            if (const CViewArea* target = child->m_matchTarget)
                for (int32_t k : {kVarX, kVarY, kVarWidth, kVarHeight})
                {
                    const int32_t copy[] = {kTokNode, target->m_nodes[k]};
                    net.setFormula(child->m_nodes[k], copy, 2);
                }
            continue;
        }
        for (int32_t axis = 0; axis < 2; ++axis)
        {
            const SAreaAxis& a = kAreaAxes[axis];
            tokens.clear();
            CFormulaBuilder f(net, tokens);
            // Overlays start at their slot plus the outer border; their alignment codes are not
            // consulted here.
            f.node(child->m_nodes[a.slotPosition]);
            if (p == kPlaceOverlay || p == kPlaceWindowOverlay)
                f.node(child->m_nodes[a.outerStart]).op(kTokAdd);
            // Scroll bars sit at the far edge: the vertical bar across x, the horizontal one across y.
            const bool farEdge = p == kPlaceScrollerP || (p == kPlaceScrollerV && axis == 0) ||
                                 (p == kPlaceScrollerH && axis == 1);
            // A vertical bar 10 wide in an area 200 wide at x = 0 lands at 0 + 200 - 10 = 190. A
            // kPlaceScrollerP child does this on both axes and so ends in the bottom right corner.
            // Outer borders play no part.
            if (farEdge)
                f.node(child->m_nodes[a.slotSize]).op(kTokAdd).node(child->m_nodes[a.size]).op(kTokSub);
            net.setFormula(child->m_nodes[a.position], tokens);
        }
    }
}

} // namespace ulm

// The text view's side of the layout: its content size, the height limit, scroll ratios and scrolling to the
// selection, keeping the engine in step with the area, and the highlight rectangles painting reads. Geometry is
// in window pixels; sizes written back to attributes are divided by the visual scale.
#include <algorithm>
#include <cmath>

#include "Core/CAttribute.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CTextFieldFocus.h"
#include "UI/CTextView.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CTextView";

// A visible fraction above this counts as all of it.
constexpr double kFullRatio = 0.99;

bool hasArea(const CViewRect& r)
{
    return r.w >= 1e-5 && r.h >= 1e-5;
}

} // namespace

CError* CTextView::updateContentSize()
{
    if (!m_engine)
        return nullptr;
    const CString& fullName = getFullName();
    double width = 0.0, height = 0.0;
    m_engine->getTextSize(width, height);
    const double scale = getVisualScale();
    if (!m_wrapped)
    {
        // Dots stand in only where the view is given less than its text needs: the text asks for all of it.
        if (m_engine->isEllipsized())
            width = m_engine->getFullTextWidth();
        // An editable field keeps room for the caret behind the last character.
        if (!m_engine->isReadOnly())
            width += 2.0;
        if (CError* error = setAttrDouble(CString("compact-width"), width / scale, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    if (CError* error = setAttrDouble(CString("compact-height"), std::ceil(height) / scale, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = updateScrollRatios())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_engine->refreshCaret();
    // For a second after the children were made, the first selection is kept in the middle while the list fills.
    if (getCurrentTime() < m_scrollDeadline)
        if (CError* error = scrollToSelection(1.0))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CTextView::updateScrollRatios()
{
    const double* visible = lastClipRect();
    if (!m_engine || !isScrollable || !area || visible[3] < 1.0)
        return nullptr;
    const CString& fullName = getFullName();
    double textWidth = 0.0, textHeight = 0.0;
    m_engine->getTextSize(textWidth, textHeight);
    const double totals[2] = {
        roundHalfAway(textWidth + area->value(kVarInnerLeft) + area->value(kVarInnerRight)),
        roundHalfAway(textHeight + area->value(kVarInnerTop) + area->value(kVarInnerBottom))};
    for (int32_t axis = 0; axis < 2; ++axis)
    {
        double ratio = 1.0;
        if (totals[axis] > 1.0)
        {
            ratio = std::clamp(visible[2 + axis] / totals[axis], 0.0, 1.0);
            if (ratio > kFullRatio)
                ratio = 1.0;
        }
        const CString offsetName(axis == 0 ? "offset-x" : "offset-y");
        if (getAttrDouble(offsetName) > 1.0 - ratio)
            if (CError* error = setAttrDouble(offsetName, 1.0 - ratio, true))
                return ULM_ERROR_PASS(error, kUnit, fullName);
        if (CError* error = setAttrDouble(CString(axis == 0 ? "ratio-x" : "ratio-y"), ratio, true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    if (CView* bar = getScrollerBarV())
    {
        // One text row as a fraction of the visible height.
        const double row = 2.0 * roundHalfAway(m_lineHeightModifier * 0.5 * getVisualScale()) +
                           std::ceil(m_engine->getFontAscent() + m_engine->getFontDescent());
        if (CError* error = bar->setAttrDouble(CString("scroll-step-size"), row / visible[3], true))
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    if (CError* error = updateScroller())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CTextView::scrollToSelection(double onlyIfNeeded)
{
    const int32_t index = m_rememberedSelection;
    if (!m_engine || index < 0 || lastTotalRect()[3] < 1.0)
        return nullptr;
    const CString& fullName = getFullName();
    double textWidth = 0.0, textHeight = 0.0;
    m_engine->getTextSize(textWidth, textHeight);
    const double ratio = area && area->hasVariable(kVarRatioY) ? area->value(kVarRatioY) : 1.0;
    double offset = 1.0 - ratio;
    if (index < m_engine->getParagraphCount())
    {
        const TextParagraph& p = m_engine->getParagraph(index);
        const TextParagraph& q = m_engine->getParagraph(index + 1);
        if (onlyIfNeeded != 0.0 && p.top <= 1.0)
            return nullptr;
        const double bottom = q.top >= 1.0 ? q.top : p.top;
        const double y = ((p.top + bottom) * 0.5 - lastClipRect()[3] * 0.5) / textHeight;
        offset = y < 0.0 ? 0.0 : std::min(y, 1.0 - ratio);
    }
    if (CError* error = setAttrDouble(CString("offset-y"), offset, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = updateScroller())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

void CTextView::bringSelectionIntoView()
{
    if (!m_engine)
        return;
    m_rememberedSelection = m_engine->getSelectedParagraph();
    m_scrollDeadline = getCurrentTime() + 1.0;
    queueContentUpdate();
}

CError* CTextView::handleViewAreaUpdate(const double* total, const double* clip)
{
    const CString& fullName = getFullName();
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (!m_engine || !area)
        return nullptr;

    // Left, right, then the two vertical borders, as the engine takes them.
    const double borders[4] = {area->value(kVarInnerLeft), area->value(kVarInnerRight), area->value(kVarInnerTop),
                               area->value(kVarInnerBottom)};
    bool bordersChanged = false;
    for (int32_t i = 0; i < 4; ++i)
        bordersChanged = bordersChanged || !nearlyEqual(borders[i], m_innerBorder[i]);
    if (bordersChanged)
    {
        std::copy(borders, borders + 4, m_innerBorder);
        m_engine->setInnerBorder(borders[0], borders[1], borders[2], borders[3]);
        m_engine->requestReparse();
    }

    const double limit = heightLimit();
    if (limit > 1.0)
    {
        double textWidth = 0.0, textHeight = 0.0;
        m_engine->getTextSize(textWidth, textHeight);
        // A limit that moved by less than a pixel is the window's rounding, not a new limit: applying it would
        // move the window again, and so on.
        if (!nearlyEqual(textHeight, m_appliedTextHeight) || std::fabs(limit - m_appliedHeightLimit) >= 1.0)
        {
            m_appliedTextHeight = textHeight;
            m_appliedHeightLimit = limit;
            // The view grows with its text until the limit, then keeps the limit and scrolls.
            const double h = textHeight / getVisualScale();
            if (CError* error = setAttrDouble(CString("height"), h < limit + 8.0 ? h + 0.3 : limit, true))
                return ULM_ERROR_PASS(error, kUnit, fullName);
            queueContentUpdate();
        }
    }

    if (!nearlyEqual(total[2], m_engine->getWrapWidth()))
    {
        m_engine->setWrapWidth(total[2]);
        queueContentUpdate();
    }
    if (!nearlyEqual(total[3], m_availableHeight))
    {
        m_availableHeight = total[3];
        m_engine->setAvailableHeight(total[3]);
        queueContentUpdate();
    }
    updateHighlightRects();

    if (m_editBoxRequested)
    {
        m_editBoxRequested = false;
        if (CError* error = openEditBox())
            return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    if (keyboardRequested)
    {
        keyboardRequested = false;
        if (CError* error = textfield::openVirtualKeyboard(*this, kUnit))
            return error;
    }
    return nullptr;
}

double CTextView::heightLimit() const
{
    if (!(m_maxWindowHeight > 1.0))
        return m_maxTextHeight;
    const CView* root = getRootCView();
    const double scale = getVisualScale();
    if (!root || !m_engine || !(scale > 0.0))
        return m_maxTextHeight;
    // What the rest of the window takes stays as it is; the text gets what is left, and at least two rows. The
    // view's visible height counts, not its scrolled content's.
    const double rest = std::max(0.0, root->lastTotalRect()[3] - lastClipRect()[3]) / scale;
    const double rows = 2.0 * std::ceil(m_engine->getFontAscent() + m_engine->getFontDescent()) / scale;
    const double fit = std::max(rows, m_maxWindowHeight - rest);
    return m_maxTextHeight > 1.0 ? std::min(m_maxTextHeight, fit) : fit;
}

void CTextView::updateHighlightRects()
{
    if (!m_engine || m_caretRect < 0)
        return;
    const double width = lastTotalRect()[2];
    const auto place = [this](int32_t region, const CViewRect& r) {
        if (hasArea(r))
        {
            const double rect[4] = {r.x, r.y, r.w, r.h};
            alignRectToPixels(region, rect);
        }
        else
            clearDrawRegion(region);
    };
    const auto bar = [this, width](int32_t paragraph) {
        if (paragraph < 0)
            return CViewRect{};
        return CViewRect{0.0, m_engine->getRowsTop(paragraph), width, m_engine->getParagraph(paragraph).height};
    };
    const int32_t count = m_engine->getParagraphCount();
    int32_t hovered = m_engine->getHoveredParagraph();
    if (hovered >= count)
        hovered = -1;
    const int32_t selected = m_engine->getSelectedParagraph();
    place(m_hoverBarRect, hovered != selected ? bar(hovered) : CViewRect{});
    place(m_selectedBarRect, bar(selected));

    bool highlights = false;
    for (int32_t i = 0; i < 3; ++i)
    {
        const CViewRect& r = m_engine->getSelectionRect(i);
        place(m_selectionRect[i], r);
        highlights = highlights || hasArea(r);
    }
    CViewRect caret;
    if (m_engine->isCaretVisible())
        if (const TextRow* row = m_engine->rowAt(false, m_engine->getCaret().y))
            caret = CViewRect{m_engine->getCaret().x, row->y, 2.0, row->height};
    place(m_caretRect, caret);
    m_hasTextHighlights = m_hasTextHighlights || highlights || hasArea(caret);
}

} // namespace ulm

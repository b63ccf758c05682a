// Editing: the caret and its blink, the selection and its three highlight rectangles, moves by characters, words,
// rows and pages, typing and deleting, the clipboard forms, the undo history and the paragraph-list services.
// Every operation reads the layout through update() (rowAt calls it).
#include <algorithm>

#include "Core/CClipboard.h"
#include "UI/CTextWrapper.h"

namespace ulm {

namespace {

bool isZero(const CViewRect& r) noexcept
{
    return r.x == 0.0 && r.y == 0.0 && r.w == 0.0 && r.h == 0.0;
}

// The character at i, or 0 outside the text (indices of the active paragraph count its prefix too).
uint32_t charAt(const CString& text, int32_t i) noexcept
{
    return i >= 0 && i < text.length() ? text.at(i) : 0;
}

int32_t clampIndex(int32_t index, const CString& text) noexcept
{
    return std::clamp(index, 0, text.length());
}

} // namespace

// ---- Invalidation

void CTextWrapper::invalidate(const CViewRect& rect)
{
    // Without an owner there is nothing to repaint, so every editing method can invalidate freely
    // and still work on a detached wrapper. The owner is told to refresh its highlight rectangles
    // before the text area is invalidated.
    if (!m_owner)
        return;
    m_owner->updateHighlightRects();
    m_owner->invalidateTextRect(rect);
}

// The strip to repaint comes from the row found at the position's y, so this must run while that y
// still fits the layout. Callers invalidate the old place first, change the position, then
// invalidate again. A position that hits no row is ignored.
void CTextWrapper::invalidateCaret(const TextPosition& position)
{
    if (!m_owner)
        return;
    if (const TextRow* row = rowAt(false, position.y))
        invalidate(CViewRect{position.x, row->y, 2.0, row->height});
}

void CTextWrapper::invalidateSelectionRects()
{
    // Unused slots are exact zero rectangles left by updateSelectionRects(), hence the exact
    // comparison in isZero().
    for (const CViewRect& rect : m_selectionRects)
        if (!isZero(rect))
            invalidate(rect);
}

CViewRect CTextWrapper::paragraphRect(int32_t index)
{
    // getRowsTop() and the paragraph height are results of the last layout, so pending changes
    // have to be laid out before they are read.
    update();
    const TextParagraph& paragraph = getParagraph(index);
    // The area reaches 4 pixels past the wrap width on both sides and 1 pixel below: with a wrap
    // width of 200 it runs from -4 to 204.
    return CViewRect{-4.0, getRowsTop(index), m_wrapWidth + 8.0, paragraph.height + 1.0};
}

int32_t CTextWrapper::paragraphAt(const TextPosition& position)
{
    const TextRow* row = rowAt(false, position.y);
    // The result is -1 when no row lies at that y, and callers test for it before they use the
    // paragraph number.
    return row ? row->paragraph : -1;
}

// ---- Caret

void CTextWrapper::showCaret(bool selectAll, bool selectAllOnClick)
{
    m_caretVisible = true;
    // The hold makes the next blinkCaret() call leave the caret visible, so a caret just shown
    // does not vanish on a tick that happens to follow at once.
    m_caretBlinkHold = true;
    m_isCancelled = false;
    invalidateCaret(m_caret);
    if (selectAll && !m_isReadOnly)
    {
        m_selectAllOnClick = selectAllOnClick;
        // The parameter hides the method of the same name here, hence the explicit this.
        this->selectAll(true);
    }
}

void CTextWrapper::removeCaret()
{
    m_caretVisible = false;
    m_caretBlinkHold = false;
    // The old place is invalidated before the caret is reset, because its row is found through the
    // y that the next statement throws away.
    invalidateCaret(m_caret);
    m_caret = TextPosition{};
    collapseSelection(true);
}

void CTextWrapper::blinkCaret()
{
    // The first tick after a key press or showCaret() is used up by clearing the hold; toggling
    // starts with the tick after it.
    if (m_caretBlinkHold)
    {
        m_caretBlinkHold = false;
        return;
    }
    m_caretVisible = !m_caretVisible;
    invalidateCaret(m_caret);
}

// Recomputes x and y of the caret from its paragraph and character index, for use after the layout
// has moved. The paragraph is still found through the old y, so a caret whose y no longer hits a
// row stays as it was.
void CTextWrapper::refreshCaret()
{
    if (const TextRow* row = rowAt(false, m_caret.y))
        setPosition(row->paragraph, m_caret.index, m_caret, true, true, false);
}

// ---- Selection

void CTextWrapper::collapseSelection(bool invalidate)
{
    // The old rectangles must be invalidated before updateSelectionRects() overwrites them.
    // Passing false leaves that first step out.
    if (invalidate)
        invalidateSelectionRects();
    m_selectionAnchor = m_caret;
    m_selectionEnd = m_caret;
    updateSelectionRects();
    invalidateSelectionRects();
}

// The anchor stays where it is and only the end moves. Invalidating before and after the update
// covers both the area that loses its highlight and the area that gains one.
void CTextWrapper::extendSelection(const TextPosition& position)
{
    invalidateSelectionRects();
    m_selectionEnd = position;
    updateSelectionRects();
    invalidateSelectionRects();
}

void CTextWrapper::selectAll(bool moveCaret)
{
    if (moveCaret)
    {
        // The end of the first row. (Looked up at y 0, the first row would be missed whenever its top lies a
        // fraction below 0, as the half slack of the row height puts it.)
        const TextRow* first = getFirstRow();
        // Rule rows do not hold the caret, so the search goes on to the first row of another kind.
        // If there is none, the null row gives the position kNoRow below.
        while (first && isRuleParagraph(getParagraph(first->paragraph)))
            first = first->next;
        TextPosition end = m_caret;
        // The target 9999 lies beyond the glyphs of an ordinary row, so placeInRow() counts them
        // all and returns the place after the last. A copy is moved without repainting, so that an
        // unchanged caret causes no invalidation.
        placeInRow(first, end, false, true, 9999.0);
        if (!end.isSameAs(m_caret))
        {
            invalidateCaret(m_caret);
            m_caret = end;
            invalidateCaret(m_caret);
            collapseSelection(true);
        }
    }
    invalidateSelectionRects();
    setPosition(0, 0, m_selectionAnchor, false, false, false);
    // The anchor goes to index 0 of the first paragraph and the end to the text length of the
    // last, which is the place after its last character. The caret is not moved by this part.
    const int32_t last = std::max(m_paragraphs.count() - 1, 0);
    setPosition(last, getParagraph(last).text.length(), m_selectionEnd, false, false, false);
    updateSelectionRects();
    invalidateSelectionRects();
}

// Slot 0 holds the first row's part, slot 1 the block of rows between and slot 2 the last row's
// part. All three are cleared first, so an early return leaves no old highlight behind.
void CTextWrapper::updateSelectionRects()
{
    for (CViewRect& rect : m_selectionRects)
        rect = CViewRect{};
    if (m_isReadOnly || !hasSelection())
        return;
    const TextRow* rowA = rowAt(false, m_selectionAnchor.y);
    const TextRow* rowB = rowAt(false, m_selectionEnd.y);
    if (!rowA || !rowB)
        return;
    // Anchor and end can come in either order, since a selection may be dragged or extended
    // backwards. Pointers are swapped instead of the positions, so the anchor keeps its role.
    const TextPosition* first = &m_selectionAnchor;
    const TextPosition* last = &m_selectionEnd;
    if (rowB->paragraph < rowA->paragraph ||
        (rowB->paragraph == rowA->paragraph && m_selectionEnd.index < m_selectionAnchor.index))
    {
        std::swap(first, last);
        std::swap(rowA, rowB);
    }
    if (rowA == rowB)
    {
        // One extra pixel is added on the right: a selection from x 10 to x 30 gets a width of 21.
        m_selectionRects[0] = CViewRect{first->x, rowA->y, last->x - first->x + 1.0, rowA->height};
        return;
    }
    m_selectionRects[0] = CViewRect{first->x, rowA->y, m_wrapWidth - first->x, rowA->height};
    m_selectionRects[2] = CViewRect{0.0, rowB->y, last->x + 1.0, rowB->height};
    // With a first row at y 0 and height 20 and a last row at y 60, the block starts at y 20 and
    // is 40 high. Adjacent rows can overlap by a fraction, since each row is shifted by half its
    // rounding slack; the gap is then negative and the slot stays empty.
    const double between = rowB->y - (rowA->y + rowA->height);
    if (between >= 0.0)
        m_selectionRects[1] = CViewRect{0.0, rowA->y + rowA->height, m_wrapWidth, between};
}

// ---- Positions

void CTextWrapper::normalizePosition(int32_t& paragraph, int32_t& index) const noexcept
{
    const int32_t count = m_paragraphs.count();
    paragraph = std::clamp(paragraph, 0, std::max(count - 1, 0));
    while (index < 0)
    {
        // Before the start of the text the index stops at 0, just as it stops at the text length
        // past the end of the last paragraph.
        if (paragraph == 0)
        {
            index = 0;
            break;
        }
        --paragraph;
        index += getParagraph(paragraph).text.length() + 1;
    }
    for (;;)
    {
        const int32_t length = getParagraph(paragraph).text.length();
        if (index <= length)
            break;
        if (paragraph >= count - 1)
        {
            index = length;
            break;
        }
        index -= length + 1;
        ++paragraph;
    }
}

// Finds the caret place nearest to targetX in a row by walking its glyphs. Only this row is
// examined, so callers choose the row first. A null row sets y to kNoRow and leaves x and index
// alone.
void CTextWrapper::placeInRow(const TextRow* row, TextPosition& position, bool invalidate, bool rememberX,
                              double targetX)
{
    if (invalidate)
        invalidateCaret(position);
    if (row)
    {
        position.y = row->y;
        double x = row->x;
        int32_t counted = 0;
        const int32_t n = row->glyphs.count();
        while (counted < n)
        {
            // A target left of a glyph's middle puts the caret before it, otherwise after it. With
            // two glyphs of width 10, target 14 stops at x 10 because the second middle is 15,
            // while target 16 gives x 20.
            const TextGlyph& glyph = row->glyphs[counted];
            if (x + glyph.advance * 0.5 > targetX)
                break;
            x += glyph.advance;
            ++counted;
            // This test comes before the justification gap is added, so a target within the space
            // itself puts the caret at the edge of the space and not behind the widened gap.
            if (x > targetX)
                break;
            // setPosition() adds the same gap to its x, so that both ways of placing a position
            // agree in justified rows.
            if (glyph.isSpace)
                x += row->justifySpace;
        }
        // Indices are positions in the source text and may jump where markup produced no glyph, so
        // the index is read from the glyph, not counted. A row without glyphs offers only its
        // start index.
        position.index = counted < n ? row->glyphs[counted].charIndex
                         : n > 0     ? row->glyphs[n - 1].charIndex + 1
                                     : row->startIndex;
        // A centred row wider than the wrap width starts left of 0; the caret is kept inside the
        // area.
        position.x = std::max(0.0, x);
    }
    else
        position.y = TextPosition::kNoRow;
    // preferredX is the column that moves between rows aim for. moveRows() passes false here, so
    // passing through a short row does not lose the column.
    if (rememberX)
        position.preferredX = position.x;
    if (invalidate)
        invalidateCaret(position);
}

// Places a position by paragraph and index, the counterpart of placeInRow(), which goes by x. The
// index is normalized first, so values before or beyond the paragraph are allowed.
void CTextWrapper::setPosition(int32_t paragraph, int32_t index, TextPosition& position, bool invalidate,
                               bool rememberX, bool snapBackward)
{
    update();
    if (invalidate)
        invalidateCaret(position);
    normalizePosition(paragraph, index);
    const TextRow* visited = nullptr;
    double x = 0.0;
    for (const TextRow* row : getParagraph(paragraph).rows)
    {
        // Rows start at rising indices, so the first row starting beyond the index ends the search
        // and the row visited before it is kept, with x at its end.
        if (row->startIndex > index)
            break;
        visited = row;
        x = row->x;
        bool found = false;
        const int32_t n = row->glyphs.count();
        for (int32_t k = 0; k < n && !found; ++k)
        {
            const TextGlyph& glyph = row->glyphs[k];
            found = snapBackward ? k == n - 1 || row->glyphs[k + 1].charIndex > index : glyph.charIndex >= index;
            if (found)
                index = glyph.charIndex;
            else
            {
                x += glyph.advance;
                if (glyph.isSpace)
                    x += row->justifySpace;
            }
        }
        if (found)
            break;
    }
    // A paragraph can have no rows at all, as when wrapping leaves less than one pixel of room;
    // the position then has no row.
    position.y = visited ? visited->y : TextPosition::kNoRow;
    position.index = index;
    position.x = x;
    if (rememberX)
        position.preferredX = x;
    if (invalidate)
        invalidateCaret(position);
}

// Stops at the first or last row instead of running off the list: ten rows down with three left
// gives the last row.
const TextRow* CTextWrapper::rowOffset(const TextRow* row, int32_t n) noexcept
{
    for (; row && n > 0 && row->next; --n)
        row = row->next;
    for (; row && n < 0 && row->prev; ++n)
        row = row->prev;
    return row;
}

// Returns a signed number of characters to move, for callers to add to the index. In "ab cd" with
// the caret at 5, going back examines 'c' and then the space, giving -2 and the start of "cd";
// going forward from 0 gives 2, the place before the space.
int32_t CTextWrapper::wordDistance(const TextPosition& position, int32_t direction)
{
    if (direction == 0)
        return 0;
    const TextRow* row = rowAt(false, position.y);
    if (!row)
        return 0;
    direction = direction < 0 ? -1 : 1;
    int32_t paragraph = row->paragraph;
    // Going back, the character next to the caret is the one before it, so the start is one lower.
    // The loop steps before it looks, which means that a space directly beside the caret does not
    // stop the move at once.
    int32_t index = position.index - (direction < 0 ? 1 : 0);
    int32_t count = 0;
    for (;;)
    {
        // Normalizing after the step lets the scan continue into the neighbouring paragraph, while
        // count keeps the distance from the caret.
        index += direction;
        normalizePosition(paragraph, index);
        count += direction;
        if (direction < 0 && index < 1)
        {
            --count;
            break;
        }
        const CString& text = getParagraph(paragraph).text;
        if (direction > 0 && index >= text.length() - 1)
        {
            ++count;
            break;
        }
        if (charAt(text, index) == ' ')
            break;
    }
    return count;
}

// ---- Editing

void CTextWrapper::insertChar(uint32_t c, bool moveCaret)
{
    CString one;
    one.appendCodePoint(c);
    insertText(one, moveCaret);
}

void CTextWrapper::insertText(const CString& text, bool moveCaret)
{
    const TextRow* row = rowAt(false, m_caret.y);
    if (!row)
        return;
    const int32_t paragraph = row->paragraph;
    // A copy, since the paragraph's text is replaced below while the pieces are still cut from it.
    const CString current = getParagraph(paragraph).text;
    // A maximum below 1 means that there is practically no limit.
    const int32_t limit = m_maxParagraphLength < 1 ? 999999999 : m_maxParagraphLength;
    if (current.length() >= limit)
        return;
    // Text that is too long is cut, not refused: with a limit of 10 and 8 characters present, 2 of
    // 5 new ones go in.
    const int32_t count = std::min(text.length(), limit - current.length());
    const int32_t index = clampIndex(m_caret.index, current);
    // Invalidated before and after the change, because the paragraph's height may differ and the
    // old area would no longer be known afterwards.
    invalidate(paragraphRect(paragraph));
    CString changed = current.mid(0, index);
    changed.append(text.mid(0, count));
    changed.append(current.mid(index));
    setParagraphText(paragraph, changed);
    setPosition(paragraph, moveCaret ? index + count : index, m_caret, true, true, false);
    invalidate(paragraphRect(paragraph));
}

// Cuts the paragraph at the caret: "abcd" with the caret at 2 becomes "ab" and "cd", with the
// caret at the start of "cd". The text is copied first, and both halves are then set explicitly
// around the newly inserted empty paragraph.
void CTextWrapper::splitParagraph()
{
    const TextRow* row = rowAt(false, m_caret.y);
    if (!row)
        return;
    const int32_t paragraph = row->paragraph;
    const CString text = getParagraph(paragraph).text;
    const int32_t index = clampIndex(m_caret.index, text);
    invalidate(paragraphRect(paragraph));
    insertParagraph(paragraph, CString());
    setParagraphText(paragraph, text.mid(0, index));
    setParagraphText(paragraph + 1, text.mid(index));
    setPosition(paragraph + 1, 0, m_caret, true, true, false);
    invalidate(paragraphRect(paragraph));
    invalidate(paragraphRect(paragraph + 1));
}

// Removes the text between two positions given in either order and joins what is left into the
// first paragraph. Within one paragraph no paragraph is removed. The outputs name the place of the
// join, since the caller's own positions may no longer exist.
void CTextWrapper::deleteRange(int32_t paragraphA, int32_t indexA, int32_t paragraphB, int32_t indexB,
                               int32_t& paragraphOut, int32_t& indexOut)
{
    normalizePosition(paragraphA, indexA);
    normalizePosition(paragraphB, indexB);
    if (paragraphB < paragraphA || (paragraphB == paragraphA && indexB < indexA))
    {
        std::swap(paragraphA, paragraphB);
        std::swap(indexA, indexB);
    }
    // Both ends are copied out before the removal, because the second paragraph is among those
    // that go.
    CString joined = getParagraph(paragraphA).text.mid(0, indexA);
    joined.append(getParagraph(paragraphB).text.mid(indexB));
    invalidateCaret(m_caret);
    // One rectangle over all the paragraphs involved, before they go.
    CViewRect span = paragraphRect(paragraphA);
    const CViewRect end = paragraphRect(paragraphB);
    span.h = std::max(span.h, end.y + end.h - span.y);
    invalidate(span);
    removeParagraphs(paragraphA + 1, paragraphB - paragraphA);
    setParagraphText(paragraphA, joined);
    invalidate(paragraphRect(paragraphA));
    paragraphOut = paragraphA;
    indexOut = indexA;
}

// A negative count deletes backwards. Backspace at index 0 asks for the range from 0 to -1, which
// deleteRange() normalizes to the end of the previous paragraph, so the two paragraphs are joined.
void CTextWrapper::deleteChars(TextPosition& position, int32_t count)
{
    if (count == 0)
        return;
    const TextRow* row = rowAt(false, position.y);
    if (!row)
        return;
    const int32_t paragraph = row->paragraph;
    int32_t p = 0, i = 0;
    deleteRange(paragraph, position.index, paragraph, position.index + count, p, i);
    setPosition(p, i, position, true, true, false);
    collapseSelection(true);
}

void CTextWrapper::deleteSelection(bool recordHistory)
{
    // The state is recorded even when nothing is selected. Tab, Return and paste rely on this:
    // their call here also supplies the undo step for the text they insert afterwards.
    if (recordHistory)
        this->recordHistory();
    invalidateSelectionRects();
    // Both ends must still hit a row; otherwise nothing is deleted and the selection just
    // collapses onto the caret.
    const int32_t a = paragraphAt(m_selectionAnchor);
    const int32_t b = paragraphAt(m_selectionEnd);
    if (a >= 0 && b >= 0 && hasSelection())
    {
        int32_t p = 0, i = 0;
        deleteRange(a, m_selectionAnchor.index, b, m_selectionEnd.index, p, i);
        setPosition(p, i, m_caret, true, true, false);
    }
    m_selectionAnchor = m_caret;
    m_selectionEnd = m_caret;
    updateSelectionRects();
    invalidateSelectionRects();
}

// ---- Clipboard

void CTextWrapper::copy()
{
    // What a password field holds never reaches the clipboard.
    if (m_isPassword)
        return;
    int32_t pa = paragraphAt(m_selectionAnchor);
    int32_t pb = paragraphAt(m_selectionEnd);
    if (pa < 0 || pb < 0 || !hasSelection())
        return;
    int32_t ia = m_selectionAnchor.index, ib = m_selectionEnd.index;
    normalizePosition(pa, ia);
    normalizePosition(pb, ib);
    if (pb < pa || (pb == pa && ib < ia))
    {
        std::swap(pa, pb);
        std::swap(ia, ib);
    }
    CString out;
    if (pa == pb)
        out = getParagraph(pa).text.mid(ia, ib - ia);
    else
    {
        for (int32_t p = pa; p <= pb; ++p)
        {
            const CString& text = getParagraph(p).text;
            CString piece = p == pa ? text.mid(ia) : p == pb ? text.mid(0, ib) : text;
            // Line breaks inside a paragraph are written as [BR], which leaves "\r\n" to mark the
            // paragraph breaks. paste() reverses this by splitting at the newlines and turning
            // [BR] back.
            piece.replaceAll("\n", "[BR]");
            if (p > pa)
                out.append("\r\n");
            out.append(piece);
        }
    }
    CClipboard::setText(out);
}

void CTextWrapper::paste()
{
    CString text;
    CClipboard::getText(text);
    if (!m_acceptChars.isEmpty())
    {
        CString kept;
        for (int32_t i = 0; i < text.length(); ++i)
        {
            const uint32_t c = text.at(i);
            // The filter runs before the split, so if the accepted characters lack the newline,
            // all lines of the clipboard merge into one piece.
            if (c != 0 && c <= 0xDFFF && m_acceptChars.contains(c))
                kept.appendCodePoint(c);
        }
        text = kept;
    }
    CPtrArray<CString> pieces;
    text.split('\n', pieces, true, true);
    const TextRow* row = rowAt(false, m_caret.y);
    if (!row || pieces.isEmpty())
    {
        collapseSelection(true);
        return;
    }
    // Each piece in turn is inserted at the caret and the paragraph split after it: the first piece ends the
    // caret's paragraph, the others become paragraphs of their own and the last one takes the rest of the text.
    // Built in one go, so that a long paste lays out once.
    const int32_t paragraph = row->paragraph;
    const CString current = getParagraph(paragraph).text;
    const int32_t index = clampIndex(m_caret.index, current);
    const CString rest = current.mid(index);
    const int32_t limit = m_maxParagraphLength < 1 ? 999999999 : m_maxParagraphLength;
    invalidate(paragraphRect(paragraph));
    CString last;
    CArray<CString, 4> added;
    for (int32_t k = 0; k < pieces.count(); ++k)
    {
        CString piece = *pieces[k];
        piece.replaceAll("\r", "");
        piece.replaceAll("[BR]", "\n");
        // The room of the paragraph the piece goes into: the whole current text first, then the rest.
        const int32_t used = k == 0 ? current.length() : rest.length();
        // With a limit of 10, a current text of 8 leaves room for 2 characters of the first piece,
        // and a rest of 3 leaves room for 7 in a later one. The lower bound of 0 covers text that
        // is already over the limit.
        piece = piece.mid(0, std::max(0, limit - used));
        const bool isLast = k + 1 == pieces.count();
        CString text = k == 0 ? current.mid(0, index) : CString();
        text.append(piece);
        if (isLast)
        {
            // Kept after trimming, because its length decides where the caret goes: behind the
            // pasted text and before the rest.
            last = piece;
            text.append(rest);
        }
        if (k == 0)
            setParagraphText(paragraph, text);
        else
            added.add(text);
    }
    insertParagraphs(paragraph + 1, added.data(), added.count());
    const int32_t lastParagraph = paragraph + pieces.count() - 1;
    // With a single piece the caret moves on from its old index; with several, the last piece
    // starts its paragraph, so its length alone is the index.
    setPosition(lastParagraph, (pieces.count() == 1 ? index : 0) + last.length(), m_caret, true, true, false);
    for (int32_t p = paragraph; p <= lastParagraph; ++p)
        invalidate(paragraphRect(p));
    collapseSelection(true);
}

// ---- History

void CTextWrapper::snapshotInto(TextHistoryEntry& entry)
{
    entry.caret = m_caret;
    // The row is stored as its number from the top, with -1 for none, because its y may not be
    // valid once the paragraphs are rebuilt.
    entry.rowNumber = -1;
    if (const TextRow* row = rowAt(false, m_caret.y))
        for (entry.rowNumber = 0; row->prev; row = row->prev)
            ++entry.rowNumber;
    entry.texts.clear();
    for (const TextParagraph* paragraph : m_paragraphs)
    {
        // A disabled paragraph keeps its mark through an undo.
        CString* text = entry.texts.add(paragraph->text);
        if (paragraph->isDisabled)
            *text = CString("[N/A]") + *text;
    }
}

// Cutting the list at the new index drops the states kept for redo, since a new edit makes them
// unreachable. Afterwards m_historyIndex names the entry just added, which is the one undo()
// restores next.
void CTextWrapper::recordHistory()
{
    ++m_historyIndex;
    m_history.setSize(m_historyIndex);
    snapshotInto(*m_history.addNew());
}

void CTextWrapper::applyHistory(int32_t entryIndex)
{
    const TextHistoryEntry& entry = *m_history[entryIndex];
    clearParagraphs();
    for (const CString* text : entry.texts)
        addParagraph(*text);
    // The rebuilt paragraphs have to be laid out before the saved row number can be counted down
    // from the first row.
    update();
    m_caret = entry.caret;
    const TextRow* row = entry.rowNumber >= 0 ? getFirstRow() : nullptr;
    for (int32_t n = entry.rowNumber; row && n > 0; --n)
        row = row->next;
    // Index and x come from the snapshot, but y comes from the new layout. If there are now fewer
    // rows, the caret gets no row.
    m_caret.y = row ? row->y : TextPosition::kNoRow;
    m_selectionAnchor = m_caret;
    m_selectionEnd = m_caret;
    updateSelectionRects();
    invalidateSelectionRects();
    if (m_owner)
        m_owner->invalidateTextView();
}

void CTextWrapper::undo()
{
    if (m_historyIndex < 0)
        return;
    // The first undo from the newest state keeps that state, so that redo can return to it.
    if (m_historyIndex == m_history.count() - 1)
        snapshotInto(*m_history.addNew());
    // With entries 0 and 1 recorded, the first undo adds entry 2, restores 1 and leaves the index
    // at 0. redo() then raises the index to 1 and restores entry 2.
    applyHistory(m_historyIndex);
    --m_historyIndex;
}

void CTextWrapper::redo()
{
    // The state to redo lies two entries above the index, because undo() lowers the index after
    // restoring. Nothing can be redone when that entry does not exist.
    if (m_historyIndex + 2 >= m_history.count())
        return;
    ++m_historyIndex;
    applyHistory(m_historyIndex + 1);
}

// ---- Keys

void CTextWrapper::moveCaretInRow(const TextRow* row, double targetX)
{
    placeInRow(row, m_caret, true, true, targetX);
}

// Rule rows are never caret rows: a move onto one goes on past it in the same direction, or stays.
static const TextRow* skipRuleRows(CTextWrapper& wrapper, const TextRow* from, const TextRow* to, int32_t direction)
{
    while (to && CTextWrapper::isRuleParagraph(wrapper.getParagraph(to->paragraph)))
        to = direction < 0 ? to->prev : to->next;
    return to ? to : from;
}

// Moves by n rows and keeps the column. Up in the first row goes to its start and Down in the last
// row to its end, and these two also set a new preferred column. A page is the same move with ten
// rows.
void CTextWrapper::moveRows(int32_t n, bool isShift)
{
    const TextRow* row = rowAt(false, m_caret.y);
    if (!row)
        return;
    if (n < 0 && !row->prev)
        moveCaretInRow(row, 0.0);
    else if (n > 0 && !row->next)
        moveCaretInRow(row, m_wrapWidth);
    else
        placeInRow(skipRuleRows(*this, row, rowOffset(row, n), n), m_caret, true, false, m_caret.preferredX);
    afterMove(isShift);
}

// Shift keeps the anchor and stretches the selection to the caret; a plain move drops the
// selection.
void CTextWrapper::afterMove(bool isShift)
{
    if (isShift)
        extendSelection(m_caret);
    else
        collapseSelection(true);
}

// Codes up to 0xDFFF are typed characters and the switch handles those above. Without a caret row,
// keys have no effect beyond showing the caret, and that includes undo.
void CTextWrapper::handleKey(uint32_t keyCode, bool isCtrl, bool isShift, bool& releaseFocus)
{
    m_caretVisible = true;
    m_caretBlinkHold = true;
    releaseFocus = false;
    if (keyCode < 1 || m_isReadOnly)
        return;
    // The filter concerns typed characters only; commands pass whatever characters are accepted.
    if (keyCode <= 0xDFFF && !m_acceptChars.isEmpty() && !m_acceptChars.contains(keyCode))
        return;
    const TextRow* row = rowAt(false, m_caret.y);
    if (!row)
        return;
    if (keyCode == kKeyUndo)
        return undo();
    if (keyCode == kKeyRedo)
        return redo();
    // With nothing selected, the anchor is brought to the caret first, so that a following Shift
    // move starts its selection from here.
    if (!hasSelection())
        collapseSelection(false);
    row = rowAt(false, m_caret.y);
    if (!row)
        return;

    if (keyCode <= 0xDFFF)
    {
        // Typing is recorded at spaces, before the space goes in, so that one undo takes back
        // about a word and not a single letter.
        if (keyCode == ' ')
            recordHistory();
        deleteSelection(false);
        insertChar(keyCode, true);
        collapseSelection(true);
        return;
    }
    switch (keyCode)
    {
    case kKeyEscape:
        m_isCancelled = true;
        releaseFocus = true;
        collapseSelection(true);
        break;
    case kKeyDelete:
    case kKeyBackspace:
    {
        const int32_t direction = keyCode == kKeyDelete ? 1 : -1;
        // Recorded here for both branches, which is why deleteSelection() is told not to record
        // again.
        recordHistory();
        if (hasSelection())
            deleteSelection(false);
        else
            deleteChars(m_caret, isCtrl ? wordDistance(m_caret, direction) : direction);
        break;
    }
    case kKeyTab:
        deleteSelection(true);
        insertText(CString("    "), true);
        collapseSelection(true);
        break;
    case kKeyReturn:
        deleteSelection(true);
        // Ctrl+Return puts a line break inside the paragraph, where the layout starts a new row;
        // plain Return makes a new paragraph.
        if (isCtrl)
            insertChar('\n', true);
        else
            splitParagraph();
        collapseSelection(true);
        break;
    case kKeyHome:
    case kKeyEnd:
    {
        const bool home = keyCode == kKeyHome;
        const TextRow* target = row;
        if (isCtrl)
        {
            while (home && target->prev)
                target = target->prev;
            while (!home && target->next)
                target = target->next;
            // From the outermost row the search for a row that is not a rule goes inward, hence
            // the reversed direction: forward for Home, backward for End.
            target = skipRuleRows(*this, row, target, home ? 1 : -1);
        }
        moveCaretInRow(target, home ? 0.0 : m_wrapWidth);
        afterMove(isShift);
        break;
    }
    case kKeyPageUp:
    case kKeyPageDown:
        moveRows(keyCode == kKeyPageUp ? -10 : 10, isShift);
        break;
    case kKeyLeft:
    case kKeyRight:
    {
        const int32_t direction = keyCode == kKeyLeft ? -1 : 1;
        // The distance may lead out of the paragraph; setPosition() normalizes the index, so Right
        // at the end of one paragraph continues at the start of the next.
        const int32_t distance = isCtrl ? wordDistance(m_caret, direction) : direction;
        setPosition(row->paragraph, m_caret.index + distance, m_caret, true, true, distance < 0);
        m_caretVisible = true;
        afterMove(isShift);
        break;
    }
    case kKeyUp:
    case kKeyDown:
        moveRows(keyCode == kKeyUp ? -1 : 1, isShift);
        break;
    case kKeySelectAll:
        selectAll(true);
        break;
    case kKeyCut:
        // Cutting from a password field would lose the text: it does nothing there.
        if (m_isPassword)
            break;
        // Copying comes first because it reads the selection that the next call removes.
        copy();
        deleteSelection(true);
        break;
    case kKeyCopy:
        copy();
        break;
    case kKeyPaste:
        // Replaces the selection and records the undo step before the new text arrives, so one
        // undo brings back both.
        deleteSelection(true);
        paste();
        if (m_owner)
            m_owner->invalidateTextView();
        break;
    default:
        break;
    }
}

// ---- Paragraph lists

void CTextWrapper::hover(bool isDragging, double x, double y)
{
    update();
    if (m_isParagraphHoverable)
    {
        // Outside the text's width, between rows and over disabled paragraphs nothing is hovered,
        // which is stored as -1.
        const TextRow* row = x >= 0.0 && x <= m_wrapWidth ? rowAt(false, y) : nullptr;
        const int32_t hovered =
            row && !getParagraph(row->paragraph).isDisabled ? row->paragraph : -1;
        // Repaints are requested only when the hovered paragraph changes, once for the one left
        // and once for the one entered.
        if (hovered != m_hoveredParagraph)
        {
            invalidate(paragraphRect(m_hoveredParagraph));
            invalidate(paragraphRect(hovered));
            m_hoveredParagraph = hovered;
        }
    }
    if (isDragging && !m_selectAllOnClick)
    {
        if (const TextRow* row = rowAt(false, y))
        {
            // A copy is moved without repainting, since extendSelection() invalidates the old and
            // the new highlight. The caret itself stays where the drag began.
            TextPosition end = m_selectionEnd;
            placeInRow(row, end, false, false, x);
            extendSelection(end);
        }
    }
}

void CTextWrapper::click(bool isDoubleClick, double x, double y)
{
    const TextRow* row = rowAt(false, y);
    if (!row || getParagraph(row->paragraph).isDisabled)
        return;
    if (!m_isReadOnly)
    {
        if (isDoubleClick)
            selectAll(true);
        else
        {
            placeInRow(row, m_caret, true, true, x);
            collapseSelection(true);
        }
    }
    if (m_selectAllOnClick)
        selectAll(true);
}

bool CTextWrapper::isDisabledAt(double, double y)
{
    const TextRow* row = rowAt(false, y);
    // A place without a row counts as disabled, so callers need no separate test for empty space.
    return !row || getParagraph(row->paragraph).isDisabled;
}

void CTextWrapper::selectParagraphAt(double, double y)
{
    const TextRow* row = rowAt(false, y);
    if (!row || getParagraph(row->paragraph).isDisabled)
        return;
    selectParagraph(row->paragraph);
    if (m_selectAllOnClick)
    {
        // Cleared once used: the first selection made here marks the whole text, and later drags
        // in hover() can extend a selection again.
        m_selectAllOnClick = false;
        selectAll(true);
    }
}

// Returns true only if the selection changed. A disabled target keeps the current selection, or
// clears it to -1 if the current paragraph has itself become disabled.
bool CTextWrapper::selectParagraph(int32_t index)
{
    if (index >= 0 && index < m_paragraphs.count() && m_paragraphs[index]->isDisabled)
    {
        const bool currentDisabled = m_selectedParagraph >= 0 && m_selectedParagraph < m_paragraphs.count() &&
                                     m_paragraphs[m_selectedParagraph]->isDisabled;
        index = currentDisabled ? -1 : m_selectedParagraph;
    }
    if (!m_isParagraphSelectable || index == m_selectedParagraph)
        return false;
    invalidate(paragraphRect(m_selectedParagraph));
    invalidate(paragraphRect(index));
    m_selectedParagraph = index;
    return true;
}

void CTextWrapper::invalidateParagraph(int32_t index)
{
    invalidate(paragraphRect(index));
}

} // namespace ulm

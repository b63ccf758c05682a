// Rows: the markup scan of one paragraph into rows of glyph items (breaking at spaces, and inside a word too long
// for a row where asked; aligning), the stacking of all rows, and the lookups and dump that read them. Geometry is
// in window pixels at the layout scale, x from the left edge of the layout area, y from its top.
#include <algorithm>
#include <cmath>
#include <utility>

#include "Core/Rounding.h"
#include "Other/CFont.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CFontObject.h"

namespace ulm {

namespace {

// The style switches of the markup, in the order of the tags' style numbers.
enum ESwitch
{
    kBold = 0,
    kItalic = 1,
    kColor1 = 2,
    kColor2 = 3,
    kSuperscript = 4,
    // Sizes the switch arrays, which parseMarkup() indexes directly with a tag's style number.
    kSwitchCount = 5
};

// Superscript wins over bold and italic, which therefore have no effect on the font while it is
// on.
int32_t fontStyleFor(const bool switches[kSwitchCount]) noexcept
{
    if (switches[kSuperscript])
        return CFontObject::kSuperscript;
    if (switches[kBold])
        return switches[kItalic] ? CFontObject::kBoldItalic : CFontObject::kBold;
    return switches[kItalic] ? CFontObject::kItalic : CFontObject::kRegular;
}

// The drawable glyph of c in the font: its own, else glyph 164 in a font that has one, else none.
CImage* glyphOf(const CFont* font, uint32_t c) noexcept
{
    // Control characters have no glyph, so a tab, for example, takes no room in a row.
    if (!font || c < 0x20)
        return nullptr;
    CImage* image = c < uint32_t(font->getImageCount()) ? font->getImage(int32_t(c)) : nullptr;
    if (!image && font->getImageCount() >= 165)
        image = font->getImage(164);
    // An image without layers counts as missing, because the layout reads the metrics from the
    // first layer.
    return image && image->layers.count() > 0 ? image : nullptr;
}

// Two decimals by way of whole hundredths: 3.14159 becomes 314 and prints as 3.14.
CString fixed(double v)
{
    return formatFixedPoint(roundToInt<int64_t>(v * 100.0), 2);
}

} // namespace

// What the scan of one paragraph carries from position to position.
struct CTextWrapper::LayoutState
{
    // The row being built; endRow() moves it into the finished row and starts over.
    CArray<TextGlyph, 4> items;
    double naturalHeight = 0.0;
    double baselineShift = 0.0;
    bool isRule = false;
    int32_t spaceCount = 0;
    // The sum of the advances so far, which is both the place of the next item and the row's
    // width.
    double pen = 0.0;
    int32_t startIndex = 0;
    bool switches[kSwitchCount] = {false, false, false, false, false};
    // The position before produced a glyph item.
    bool lastMadeItem = false;
    // The last space item of the row, -1 for none.
    int32_t lastSpaceItem = -1;
    // Where a plain character sits in its row.
    double charOffsetY = 0.0;

    // Saved at the last space; a wrap returns to it.
    struct
    {
        double naturalHeight = 0.0;
        double baselineShift = 0.0;
        double pen = 0.0;
        int32_t index = -1;
        bool switches[kSwitchCount] = {false, false, false, false, false};
    } lastSpace;

    // Saved after the row's last '/' item (items 0: none in the row); a long word breaks there.
    struct
    {
        double naturalHeight = 0.0;
        double baselineShift = 0.0;
        double pen = 0.0;
        int32_t index = -1;
        int32_t items = 0;
        bool switches[kSwitchCount] = {false, false, false, false, false};
    } lastSlash;
};

double CTextWrapper::currentScale() const
{
    const double scale = m_owner ? m_owner->getTextLayoutScale() : 1.0;
    // A zero, negative or non-finite scale is replaced by 1, so the layout is never computed with
    // an unusable factor.
    return std::isfinite(scale) && scale > 0.0 ? scale : 1.0;
}

// Brings the layout up to date: parses what changed into rows, then places the rows, in place if
// possible and otherwise all of them. Without changes it does little, so the lookups can call it
// each time. Pointers to rows of a reparsed paragraph do not outlive it.
void CTextWrapper::update()
{
    // Unless an empty list is allowed, there is at least one paragraph, which gives the caret a
    // row to stand in.
    while (m_paragraphs.isEmpty() && !m_allowNoParagraphs)
        addParagraph(CString());
    const double scale = currentScale();
    const bool scaleChanged = !sameValue(scale, m_layoutScale);
    const CFont* regular = m_fontStyles[CFontObject::kRegular];
    // Without a regular font there are no metrics, so the full parse stays pending until one is
    // set.
    if ((m_needsReparse || scaleChanged) && regular)
    {
        m_needsReparse = false;
        m_needsFullRelayout = true;
        m_fontAscent = regular->ascent * scale * 0.9998;
        m_fontDescent = regular->descent * scale;
        m_fontHeight = regular->height * scale;
        for (int32_t i = 0; i < m_paragraphs.count(); ++i)
            parseMarkup(i, scale);
    }
    else
    {
        // Only edited paragraphs are parsed again; the rows of the others are kept.
        for (int32_t index : m_dirtyParagraphs)
            parseMarkup(index, scale);
    }
    if (m_needsRelayout && !m_needsFullRelayout && !scaleChanged)
    {
        // An edit that keeps every changed paragraph's height moves nothing else.
        bool inPlace = true;
        // After the first failure the remaining paragraphs are skipped, since positionRows() then
        // places everything anyway.
        for (int32_t index : m_dirtyParagraphs)
            inPlace = inPlace && positionInPlace(index, scale);
        if (inPlace)
            m_needsRelayout = false;
    }
    // Cleared only now because both the parsing and the placing in place go through this list.
    m_dirtyParagraphs.clear();
    // A changed scale leads here even without a font, because positionRows() is what stores the
    // new scale for the next comparison.
    if (m_needsRelayout || scaleChanged)
        positionRows(scale);
}

// Replaces the end of a row that is too wide with three dots. A row that fits, or a font without a
// dot, leaves the row as it is.
void CTextWrapper::ellipsize(LayoutState& state, double scale)
{
    const double avail = m_wrapWidth - m_innerBorder[0] - m_innerBorder[1];
    if (avail < 1.0 || state.pen <= avail)
        return;
    CImage* dot = glyphOf(m_fontStyles[CFontObject::kRegular], '.');
    if (!dot)
        return;
    const CImageLayer& layer = *dot->layers[0];
    const double raw = layer.advance * scale * layer.inverseScale;
    // The last dot ends the row: its advance is rounded, the others floored, as in any text.
    const double dots = 2.0 * std::floor(raw) + roundHalfAway(raw);
    // With 50 pixels available, dots of 10 and ten glyphs of 6, glyphs are dropped until 36 + 10
    // fits, which leaves six. The row is too wide on entry, so at least one glyph is dropped and
    // the item at keep exists afterwards.
    int32_t keep = state.items.count();
    double pen = state.pen;
    // Whole glyphs go until the dots fit, and the spaces before them.
    while (keep > 0 && (pen + dots > avail || state.items[keep - 1].isSpace))
        pen -= state.items[--keep].advance;
    // The dots stand for the first glyph cut: its colour and its place in the text.
    const TextGlyph& cut = state.items[keep];
    const uint32_t colorIndex = cut.isCharacter ? cut.colorIndex : 0;
    // Colour and index are copied out before the items are shortened, because the glyph they come
    // from is among those removed.
    const int32_t charIndex = cut.charIndex;
    state.items.setSize(keep);
    for (int32_t i = 0; i < 3; ++i)
    {
        TextGlyph& glyph = *state.items.addNew();
        glyph.colorIndex = colorIndex;
        glyph.image = dot;
        glyph.advance = i < 2 ? std::floor(raw) : roundHalfAway(raw);
        glyph.charIndex = charIndex;
        glyph.offsetY = state.charOffsetY;
    }
    state.pen = pen + dots;
}

// Turns the collected items into a finished row, sets its x by the alignment and resets the state
// for the next row. The style switches are not reset, so bold text stays bold over a row break. y
// and height follow later in positionRows().
void CTextWrapper::endRow(LayoutState& state, TextParagraph& paragraph, int32_t index, bool byWrap, double scale)
{
    // The width before any dots replace text, which getFullTextWidth() reports.
    const double fullWidth = state.pen;
    if (m_isEllipsized && !m_isWrapped && !state.isRule)
        ellipsize(state, scale);
    TextRow* row = paragraph.rows.addNew();
    row->fullWidth = fullWidth;
    row->glyphs = std::move(state.items);
    // A moved-from array has no content to rely on, so it is emptied explicitly before the next
    // row uses it.
    state.items.clear();
    row->naturalHeight = state.naturalHeight;
    row->startIndex = state.startIndex;
    row->paragraph = index;
    row->baselineShift = state.baselineShift;
    row->width = state.pen;
    if (!state.isRule)
    {
        const double avail = m_wrapWidth - m_innerBorder[0] - m_innerBorder[1];
        switch (m_textAlignment)
        {
        case kAlignCenter:
            // A row of width 50 in a wrap width of 200 starts at 75. The inner borders play no
            // part in centring.
            row->x = (m_wrapWidth - row->width) * 0.5;
            break;
        case kAlignLeft:
            row->x = m_innerBorder[0];
            break;
        case kAlignRight:
            row->x = m_wrapWidth - row->width - 2.0 * scale - m_innerBorder[1];
            break;
        case kAlignJustify:
            row->x = m_innerBorder[0];
            // Only rows ended by wrapping are stretched; the last row and rows ended by a break
            // keep their natural gaps. With 200 pixels available, a width of 185 and 5 spaces,
            // each space gains 3. The count test also avoids a division by zero.
            if (byWrap && state.spaceCount > 0)
                row->justifySpace = (avail - row->width) / state.spaceCount;
            break;
        default:
            break;
        }
    }
    state.naturalHeight = m_fontAscent + m_fontDescent;
    state.baselineShift = 0.0;
    state.isRule = false;
    state.spaceCount = 0;
    state.pen = 0.0;
    // The saved places count items of the row just finished and would point at wrong items in the
    // next one.
    state.lastSpaceItem = -1;
    state.lastSlash.items = 0;
}

// Scans one paragraph from left to right. Each step reads one character or tag, which switches a
// style, ends a row, adds an item or is passed over. When an item does not fit, the scan goes back
// to a saved place, ends the row there and resumes from that place with the styles that held then.
void CTextWrapper::parseMarkup(int32_t index, double scale)
{
    if (index < 0 || index >= m_paragraphs.count())
        return;
    TextParagraph& paragraph = *m_paragraphs[index];
    paragraph.tintColorNames.clear();
    paragraph.rows.clear();
    // Set before the early returns, because even a paragraph left without rows changes the
    // stacking.
    m_needsRelayout = true;

    const double avail = m_wrapWidth - m_innerBorder[0] - m_innerBorder[1];
    // With less than a pixel of room nothing can be wrapped, so the paragraph has no rows; the
    // lookups and setPosition() allow for that.
    if (m_isWrapped && avail < 1.0)
        return;
    const CString text = getLaidOutText(index);
    const int32_t n = text.length();
    const double textHeight = m_fontAscent + m_fontDescent;
    LayoutState state;
    // Empty text still gets one row of normal height without glyphs, so that the caret has a place
    // and the paragraph takes up room.
    if (n == 0)
    {
        TextRow* row = paragraph.rows.addNew();
        row->naturalHeight = textHeight;
        row->paragraph = index;
        switch (m_textAlignment)
        {
        case kAlignCenter:
            row->x = m_wrapWidth * 0.5;
            break;
        case kAlignRight:
            row->x = m_wrapWidth - 2.0 * scale - m_innerBorder[1];
            break;
        default:
            row->x = m_innerBorder[0];
            break;
        }
        return;
    }

    // The first "]" after each position, so that finding a tag's end costs nothing however many "[" there are.
    m_closeAfter.setSize(n);
    for (int32_t i = n - 1, next = -1; i >= 0; --i)
    {
        m_closeAfter[i] = next;
        if (text.at(i) == ']')
            next = i;
    }

    // A rule paragraph starts without text height, so its row is as high as the rule image alone.
    state.naturalHeight = text == kRuleText ? 0.0 : textHeight;
    // Half of the extra line height, rounded to whole pixels; positionRows() adds it above and
    // below the row.
    const double pad = roundHalfAway(m_lineHeightModifier * 0.5 * scale);
    // Rounding both parts up keeps the shift whole: an ascent of 10.4 and a descent of 3.2 give 14
    // - 4 = 10.
    const double charShift = std::ceil(textHeight) - std::ceil(m_fontDescent);
    state.charOffsetY = pad + charShift;
    MarkupTag tag;
    int32_t i = 0;
    while (i <= n)
    {
        // One step past the end an imagined line break closes the last row. Text that itself ends
        // in a line break therefore gets one more, empty row.
        const uint32_t c = i < n ? text.at(i) : '\n';
        int32_t next = i + 1;
        CImage* image = nullptr;
        bool isRuleImage = false;
        bool isCharacter = true;
        // A "[" without a closing bracket, or one that readTag() does not accept, is treated below
        // as an ordinary character.
        if (c == '[' && m_closeAfter[i] >= 0 && readTag(text, i, m_closeAfter[i], tag))
        {
            next = m_closeAfter[i] + 1;
            if (tag.kind == MarkupTag::kSwitch)
            {
                // A switch takes no room and changes only the font or colour of what follows.
                state.switches[tag.style] = tag.on;
                state.lastMadeItem = false;
                i = next;
                continue;
            }
            if (tag.kind == MarkupTag::kBreak)
            {
                endRow(state, paragraph, index, false, scale);
                state.startIndex = next;
                state.lastMadeItem = false;
                i = next;
                continue;
            }
            image = tag.image->layers.count() > 0 ? tag.image : nullptr;
            isRuleImage = tag.isRule;
            isCharacter = false;
        }
        else
        {
            if (c == ' ')
            {
                // The state is saved before the space is added, so a wrap at this point leaves the
                // space out of the row.
                ++state.spaceCount;
                state.lastSpace.naturalHeight = state.naturalHeight;
                state.lastSpace.baselineShift = state.baselineShift;
                // The saved width gets one extra pixel if the space directly follows a drawn item:
                // a pen of 42 is stored as 43.
                state.lastSpace.pen = state.pen + (state.lastMadeItem ? 1.0 : 0.0);
                state.lastSpace.index = i;
                for (int s = 0; s < kSwitchCount; ++s)
                    state.lastSpace.switches[s] = state.switches[s];
            }
            if (c == '\n')
            {
                endRow(state, paragraph, index, false, scale);
                state.startIndex = next;
                state.lastMadeItem = false;
                i = next;
                continue;
            }
            image = glyphOf(m_fontStyles[fontStyleFor(state.switches)], c);
        }
        if (!image)
        {
            // Tags without a drawable image, control characters and missing glyphs take no room.
            state.lastMadeItem = false;
            i = next;
            continue;
        }

        const CImageLayer& layer = *image->layers[0];
        // The row as it stood before this item, for a long word broken in front of it.
        const double heightBefore = state.naturalHeight, shiftBefore = state.baselineShift;
        const bool ruleBefore = state.isRule;
        double advance;
        double imageHeight = 0.0;
        if (isCharacter)
        {
            const double raw = layer.advance * scale * layer.inverseScale;
            // Within a line, advances are cut to whole pixels, and the last character before a
            // line end is rounded: 6.7 counts as 6 in the middle and 7 at the end.
            const bool lineEnds = next >= n || text.at(next) == '\n';
            advance = lineEnds ? roundHalfAway(raw) : std::floor(raw);
        }
        else
        {
            // A rule takes no width, so it does not push other items along.
            advance = isRuleImage ? 0.0 : std::trunc((layer.width + layer.extraWidth) * scale * layer.inverseScale);
            imageHeight = (layer.height + layer.extraHeight) * scale * layer.inverseScale;
            // Only an image taller than the row so far changes its height, so the tallest item
            // decides.
            if (imageHeight > state.naturalHeight)
            {
                state.naturalHeight = imageHeight;
                state.baselineShift = isRuleImage ? 0.0 : 0.5 * m_fontHeight + 0.5 * imageHeight - m_fontAscent;
            }
            if (isRuleImage)
                state.isRule = true;
        }

        // An item that ends exactly at the limit still fits. If neither kind of break below
        // applies, the item is added all the same and the row runs over.
        if (m_isWrapped && state.pen + advance > avail)
        {
            int32_t keep = -1;
            // If the space itself does not fit, everything before it stays. Otherwise the row is
            // cut back to its last space, provided something stands before that space.
            if (isCharacter && c == ' ')
                keep = state.items.count();
            else if (state.lastSpaceItem >= 1)
                keep = state.lastSpaceItem;
            if (keep >= 1)
            {
                state.items.setSize(keep);
                // The space at the break is dropped and must not take part in justification,
                // though it was counted when it was read.
                --state.spaceCount;
                state.naturalHeight = state.lastSpace.naturalHeight;
                state.baselineShift = state.lastSpace.baselineShift;
                state.pen = state.lastSpace.pen;
                // Text after the space will be scanned again, tags included, so the styles go back
                // to what they were at the space.
                for (int s = 0; s < kSwitchCount; ++s)
                    state.switches[s] = state.lastSpace.switches[s];
                // A row always takes at least one position, so the scan moves on.
                const int32_t resume = std::max(state.lastSpace.index + 1, state.startIndex + 1);
                endRow(state, paragraph, index, true, scale);
                state.startIndex = resume;
                state.lastMadeItem = false;
                i = resume;
                continue;
            }
            // Requiring at least one item makes sure the scan advances: an item wider than a whole
            // row is placed alone instead of being moved on forever.
            if (m_breaksLongWords && state.items.count() >= 1)
            {
                // A word that does not fit a row of its own: the row ends after its last '/', else before this
                // item, and the rest of the word goes on in the next row. Items are whole characters or tags.
                int32_t resume = i;
                if (state.lastSlash.items >= 1)
                {
                    state.items.setSize(state.lastSlash.items);
                    state.naturalHeight = state.lastSlash.naturalHeight;
                    state.baselineShift = state.lastSlash.baselineShift;
                    state.pen = state.lastSlash.pen;
                    for (int s = 0; s < kSwitchCount; ++s)
                        state.switches[s] = state.lastSlash.switches[s];
                    // In "ab/cdef" the slash at index 2 stays at the end of the row and the next
                    // row starts at index 3.
                    resume = state.lastSlash.index + 1;
                }
                else
                {
                    state.naturalHeight = heightBefore;
                    state.baselineShift = shiftBefore;
                    state.isRule = ruleBefore;
                }
                endRow(state, paragraph, index, true, scale);
                state.startIndex = resume;
                state.lastMadeItem = false;
                i = resume;
                continue;
            }
        }

        TextGlyph& glyph = *state.items.addNew();
        // If both colour switches are on, the second wins.
        glyph.colorIndex = state.switches[kColor2] ? 2 : state.switches[kColor1] ? 1 : 0;
        glyph.image = image;
        glyph.advance = advance;
        glyph.isCharacter = isCharacter;
        glyph.isRule = isRuleImage;
        glyph.isSpace = isCharacter && c == ' ';
        if (glyph.isSpace)
            state.lastSpaceItem = state.items.count() - 1;
        glyph.charIndex = i;
        // Superscript is raised by half the font height; other characters share one line.
        if (isCharacter)
            glyph.offsetY = pad + (state.switches[kSuperscript] ? -0.5 * m_fontHeight : 0.0) + charShift;
        else
        {
            // Images are centred on the text height: with 14 for the text and 20 for the image,
            // the image starts 3 pixels above the padding line. Rules sit directly at the padding.
            glyph.offsetY = isRuleImage ? pad : pad + 0.5 * textHeight - 0.5 * imageHeight;
            if (!tag.colour.isEmpty())
            {
                // The glyph stores the index the name is about to get, so the count has to be read
                // before the name is added.
                glyph.tintColorName = paragraph.tintColorNames.count();
                glyph.usesTextColor = false;
                paragraph.tintColorNames.add(tag.colour);
            }
        }
        state.pen += advance;
        state.lastMadeItem = true;
        // Saved after the item is added, so the item count includes the slash and a break keeps it
        // in this row.
        if (isCharacter && c == '/')
        {
            state.lastSlash.naturalHeight = state.naturalHeight;
            state.lastSlash.baselineShift = state.baselineShift;
            state.lastSlash.pen = state.pen;
            state.lastSlash.index = i;
            state.lastSlash.items = state.items.count();
            for (int s = 0; s < kSwitchCount; ++s)
                state.lastSlash.switches[s] = state.switches[s];
        }
        i = next;
    }
}

// The stored top lies above the paragraph spacing, while the rows start below it; the first
// paragraph has no spacing. The scale is that of the last placement, which matches the stored
// tops.
double CTextWrapper::getRowsTop(int32_t index) const noexcept
{
    const bool spaced = index > 0 && index < m_paragraphs.count();
    return getParagraph(index).top + (spaced ? m_paragraphSpacing * m_layoutScale : 0.0);
}

// Stacks the rows of all paragraphs from 0 downwards, links them into one list across paragraphs
// and builds the sorted lookup for rowAt(). Centring is applied last, as a shift of the finished
// stack.
void CTextWrapper::positionRows(double scale)
{
    m_needsRelayout = false;
    m_needsFullRelayout = false;
    m_keysInOrder = true;
    m_layoutScale = scale;
    m_rowIndex.clear();
    m_textWidth = 0.0;
    m_alignOffsetY = 0.0;
    const double pad = roundHalfAway(m_lineHeightModifier * 0.5 * scale);
    double y = 0.0;
    TextRow* prev = nullptr;
    for (int32_t p = 0; p < m_paragraphs.count(); ++p)
    {
        TextParagraph& paragraph = *m_paragraphs[p];
        paragraph.top = y;
        paragraph.height = 0.0;
        // The row count, the width, the height and the lookup range kept here are what
        // positionInPlace() compares a changed paragraph with.
        paragraph.positionedRows = paragraph.rows.count();
        paragraph.positionedWidth = 0.0;
        if (p > 0)
            y += m_paragraphSpacing * scale;
        const int32_t keysBefore = m_rowIndex.count();
        paragraph.keyIndex = keysBefore;
        for (TextRow* row : paragraph.rows)
        {
            const double h = row->naturalHeight + 2.0 * pad;
            const double H = std::ceil(h);
            // Rows take whole pixels, and the slack is shared above and below: a height of 17.4
            // occupies 18 and the row starts 0.3 lower.
            row->y = y + (H - h) * 0.5;
            row->height = H;
            row->prev = prev;
            row->next = nullptr;
            if (prev)
                prev->next = row;
            prev = row;
            // An equal top (after a row of height 0) takes the earlier row's place. Tops only fall when a height
            // or gap is negative; the lookup is then sorted once at the end.
            if (!m_rowIndex.isEmpty() && m_rowIndex.last().top == y)
                m_rowIndex.last().row = row;
            else
            {
                m_keysInOrder = m_keysInOrder && (m_rowIndex.isEmpty() || m_rowIndex.last().top < y);
                m_rowIndex.add(RowKey{y, row});
            }
            y += H;
            // The paragraph spacing is not part of this height.
            paragraph.height += H;
            paragraph.positionedWidth = std::max(paragraph.positionedWidth, row->width);
            if (row->width > m_textWidth)
                m_textWidth = row->width;
        }
        // Smaller than the number of rows if a row shared its top with another, in which case
        // positionInPlace() refuses the paragraph.
        paragraph.keyCount = m_rowIndex.count() - keysBefore;
    }
    if (!m_keysInOrder)
    {
        // Ordered by top, the latest row of an equal top kept.
        std::stable_sort(m_rowIndex.begin(), m_rowIndex.end(),
                         [](const RowKey& a, const RowKey& b) { return a.top < b.top; });
        // Compacts the sorted list in place: of two entries with top 10 the later row survives, as
        // it does in the loop above.
        int32_t kept = 0;
        for (int32_t k = 0; k < m_rowIndex.count(); ++k)
        {
            if (kept > 0 && m_rowIndex[kept - 1].top == m_rowIndex[k].top)
                m_rowIndex[kept - 1].row = m_rowIndex[k].row;
            else
                m_rowIndex[kept++] = m_rowIndex[k];
        }
        m_rowIndex.setSize(kept);
    }
    // Without any row, the height of one line of text is reported.
    m_textHeight = prev ? y : m_fontAscent + m_fontDescent;
    if (m_isTopAligned == 0 && !m_paragraphs.isEmpty())
    {
        // An available height of 100 and a text of 40 give a shift of 30; a text that is too tall
        // gets a negative one. The lookup keys are not shifted, so rowAt() has to subtract this
        // value.
        m_alignOffsetY = (m_availableHeight - m_textHeight) * 0.5;
        for (TextParagraph* paragraph : m_paragraphs)
        {
            paragraph->top += m_alignOffsetY;
            for (TextRow* row : paragraph->rows)
                row->y += m_alignOffsetY;
        }
    }
}

// Tries to place one reparsed paragraph where it stood before, without touching the others. It
// returns false if the stacking, the lookup or the text width could change, and the caller then
// places everything again.
bool CTextWrapper::positionInPlace(int32_t index, double scale)
{
    if (index < 0 || index >= m_paragraphs.count())
        return true;
    TextParagraph& paragraph = *m_paragraphs[index];
    const int32_t n = paragraph.rows.count();
    // Each row needs a lookup entry of its own, in stacking order, because the entries are
    // overwritten one for one below.
    if (!m_keysInOrder || n != paragraph.positionedRows || paragraph.keyCount != n)
        return false;
    const double pad = roundHalfAway(m_lineHeightModifier * 0.5 * scale);
    double height = 0.0, width = 0.0;
    for (const TextRow* row : paragraph.rows)
    {
        const double H = std::ceil(row->naturalHeight + 2.0 * pad);
        // A row of height 0 would share its lookup entry with the next one.
        if (!(H > 0.0))
            return false;
        // Row heights are whole numbers, so the sum can be compared exactly with the stored
        // height.
        height += H;
        width = std::max(width, row->width);
    }
    // The widest row of the text may have been this paragraph's.
    if (height != paragraph.height || (width < paragraph.positionedWidth && paragraph.positionedWidth >= m_textWidth))
        return false;

    // Parsing has replaced this paragraph's rows, so the neighbours' links still refer to the old
    // ones and must be set again. Paragraphs without rows are passed over in both directions.
    TextRow* prev = nullptr;
    for (int32_t p = index - 1; p >= 0 && !prev; --p)
        if (!m_paragraphs[p]->rows.isEmpty())
            prev = m_paragraphs[p]->rows[m_paragraphs[p]->rows.count() - 1];
    TextRow* next = nullptr;
    for (int32_t p = index + 1; p < m_paragraphs.count() && !next; ++p)
        if (!m_paragraphs[p]->rows.isEmpty())
            next = m_paragraphs[p]->rows[0];
    // Tops as stacked, before the centring offset.
    double y = paragraph.top - m_alignOffsetY + (index > 0 ? m_paragraphSpacing * scale : 0.0);
    for (int32_t r = 0; r < n; ++r)
    {
        TextRow* row = paragraph.rows[r];
        const double h = row->naturalHeight + 2.0 * pad;
        const double H = std::ceil(h);
        row->y = y + (H - h) * 0.5 + m_alignOffsetY;
        row->height = H;
        row->prev = prev;
        if (prev)
            prev->next = row;
        prev = row;
        // The key is the top before centring and before the half slack, exactly as positionRows()
        // stores it.
        m_rowIndex[paragraph.keyIndex + r] = RowKey{y, row};
        y += H;
    }
    if (prev)
        prev->next = next;
    if (next)
        next->prev = prev;
    paragraph.positionedWidth = width;
    // Taking the maximum is enough, because the case in which the widest paragraph shrinks was
    // turned away above.
    m_textWidth = std::max(m_textWidth, width);
    return true;
}

void CTextWrapper::getTextSize(double& width, double& height)
{
    update();
    width = m_textWidth;
    height = m_textHeight;
}

double CTextWrapper::getFullTextWidth()
{
    update();
    double width = 0.0;
    for (const TextParagraph* paragraph : m_paragraphs)
        for (const TextRow* row : paragraph->rows)
            width = std::max(width, row->fullWidth);
    return width;
}

// Finds the row that covers y, or null. Callers should keep the paragraph number and not the
// pointer across an edit, since parsing clears the paragraph's rows.
const TextRow* CTextWrapper::rowAt(bool allowRule, double y)
{
    update();
    const int32_t count = m_rowIndex.count();
    if (count == 0)
        return nullptr;
    if (count == 1)
    {
        const TextRow* row = m_rowIndex[0].row;
        // A single row also answers for places above it; only a y at or below its bottom misses.
        return y < row->y + row->height ? row : nullptr;
    }
    // The keys are tops before centring: y is looked up where it lies in the stack.
    const double key = y - m_alignOffsetY;
    if (key < 0.0)
        return nullptr;
    int32_t lo = 0, hi = count; // the first entry whose top is above key
    while (lo < hi)
    {
        const int32_t mid = (lo + hi) / 2;
        // With tops 0, 18 and 36 and a key of 20, the search ends at entry 2, and the row wanted
        // is the one before it, at 18.
        if (m_rowIndex[mid].top <= key)
            lo = mid + 1;
        else
            hi = mid;
    }
    const TextRow* row = m_rowIndex[lo > 0 ? lo - 1 : 0].row;
    // The entry only says which row starts last above y. This test turns away places in the
    // spacing between paragraphs, in the slack of a row or below the last one.
    if (!(row->y <= y && y < row->y + row->height))
        return nullptr;
    if (!allowRule && isRuleParagraph(getParagraph(row->paragraph)))
        return nullptr;
    return row;
}

const TextRow* CTextWrapper::getFirstRow()
{
    update();
    // The first paragraph may have no rows, so the search goes on to one that has.
    for (const TextParagraph* paragraph : m_paragraphs)
        if (!paragraph->rows.isEmpty())
            return paragraph->rows[0];
    return nullptr;
}

void CTextWrapper::dumpLayout(CPtrArray<CString>& lines)
{
    // Without a regular font there are no metrics to print, and the list is left as it was.
    const CFont* regular = m_fontStyles[CFontObject::kRegular];
    if (!regular)
        return;
    const double scale = currentScale();
    auto line = [&lines](const CString& text) { lines.add(text); };
    line(CString("FontAscent ") + fixed(regular->ascent * scale * 0.9998));
    line(CString("FontDescent ") + fixed(regular->descent * scale));
    line(CString("FontHeight ") + fixed(regular->height * scale));
    // Shows the extra height actually used, twice the rounded half: a modifier of 3 at scale 1
    // gives 2 above and 2 below, so 4.00.
    line(CString("LineHeightModifier ") + fixed(2.0 * roundHalfAway(m_lineHeightModifier * 0.5 * scale)) +
         " (original " + fixed(m_lineHeightModifier) + ", winscale " + fixed(scale) + ")");
    update();
    line(CString("TextSize ") + fixed(m_textWidth) + " x " + fixed(m_textHeight));
    line(CString("AvailableHeight ") + fixed(m_availableHeight));
    line(CString("AlignOffsetY ") + fixed(m_isTopAligned ? 0.0 : (m_availableHeight - m_textHeight) * 0.5));
    for (int32_t p = 0; p < m_paragraphs.count(); ++p)
    {
        const TextParagraph& paragraph = *m_paragraphs[p];
        const CString name = CString("Paragraph[") + CString::fromInt(p) + "]";
        // This is the top before the paragraph spacing, so the first row of a later paragraph can
        // start lower than the value printed here.
        line(name + ".StartY " + fixed(paragraph.top));
        for (int32_t r = 0; r < paragraph.rows.count(); ++r)
        {
            const TextRow& row = *paragraph.rows[r];
            const CString rowName = name + ".Line[" + CString::fromInt(r) + "]";
            line(rowName + ".StartY " + fixed(row.y));
            line(rowName + ".Height " + fixed(row.height));
            for (int32_t k = 0; k < row.glyphs.count(); ++k)
                line(rowName + ".Char[" + CString::fromInt(k) + "].ShiftY " + fixed(row.glyphs[k].offsetY));
        }
    }
}

} // namespace ulm

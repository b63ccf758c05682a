// The text view's painting. preparePaint runs on the main thread before a frame: it resolves the bar colours,
// turns the visible rows into glyph records with prepared layers (positions and colours computed once) and places
// the removal glyph. paint runs on the paint threads, one sector clip at a time, and only reads what was
// prepared.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/Rounding.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "UI/CDynamicPalette.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CTextView.h"
#include "UI/CViewColorSlot.h"

namespace ulm {

namespace {

// Positions for drawing: snapped to 1/128 pixel, then to the pixel, halves away from zero.
int32_t snapPixel(double v)
{
    // The first step absorbs tiny errors just below a half: 2.498 becomes 320/128 = 2.5 and then
    // 3, where rounding directly would give 2.
    return saturateToInt<int32_t>(roundHalfAway(roundHalfAway(v * 128.0) / 128.0));
}

// A layer's drawn size in window pixels.
void layerPixelSize(const CImageLayer& layer, double scale, int32_t& width, int32_t& height)
{
    // Partial pixels are dropped: width 21 with no extra, inverse scale 0.5 and scale 1.5 gives
    // 15.75, so 15.
    const double k = layer.inverseScale * scale;
    width = saturateToInt<int32_t>(std::trunc((double(layer.width) + layer.extraWidth) * k));
    height = saturateToInt<int32_t>(std::trunc((double(layer.height) + layer.extraHeight) * k));
}

} // namespace

const CColor* CTextView::slotColor(int32_t slot) const
{
    CViewColors* set = getColors();
    if (!set)
        return nullptr;
    const CArray<CString, 8>& names = set->stateSlotNames();
    // A slot out of range or without a name yields null, and callers then fall back to another
    // colour or leave the element out.
    if (slot < 0 || slot >= names.count() || names[slot].isEmpty())
        return nullptr;
    set->update();
    return set->palette() ? CView::getStateColor(set, slot) : nullptr;
}

bool CTextView::preparePaint()
{
    if (!m_engine)
        return true;
    const double* content = lastTotalRect();
    const double* visible = lastClipRect();
    // Left by removeHoveredParagraph in window pixels; subtracting the content origin makes it
    // relative to the layout now in force. Zero in both means nothing is waiting.
    if (pendingHoverX != 0.0 || pendingHoverY != 0.0)
    {
        m_engine->hover(false, pendingHoverX - content[0], pendingHoverY - content[1]);
        pendingHoverX = 0.0;
        pendingHoverY = 0.0;
    }
    // The engine reports a hover or selection change before it takes it: the bars are placed again here.
    updateHighlightRects();
    m_hoverColor = slotColor(kSlotHover);
    m_selectColor = slotColor(kSlotSelect);
    m_selectTextColor = slotColor(kSlotSelectText);
    m_textSelectColor = slotColor(kSlotTextSelect);
    m_engine->update();
    // A copy for this frame: prepareRow and paint both use it, so text colours and the selected
    // bar agree.
    m_paintSelected = m_engine->getSelectedParagraph();
    m_paintDisabled = false;
    // One disabled ancestor is enough to count as disabled, and the walk stops there. paint then
    // leaves out the selected bar.
    for (const CViewBasePlacement* v = this; v && !m_paintDisabled; v = v->parentView)
        m_paintDisabled = v->isDisabled;

    // The rows from the last one starting at or above the visible top, so that a tall row begun above still
    // shows, to the last one starting above the visible bottom.
    const CArray<CTextWrapper::RowKey, 8>& index = m_engine->getRowIndex();
    // Row tops are relative to the content, so the visible top is too: visible at 300 with content
    // at 100 gives 200.
    const double top = visible[1] - content[1];
    const double bottom = top + visible[3];
    // With row tops 0, 20, 40, 60 and a visible top of 30 this finds 40, and one step back gives
    // the row at 20. Above the first row, or with no rows, the start is 0.
    const auto after = std::upper_bound(index.begin(), index.end(), top,
                                        [](double y, const CTextWrapper::RowKey& key) { return y < key.top; });
    const int32_t first = after == index.begin() ? 0 : int32_t(after - index.begin()) - 1;
    int32_t last = first;
    // last ends up one past the final row, so last - first is the number of records and can be 0.
    while (last < index.count() && index[last].top < bottom)
        ++last;
    m_rows.setSize(last - first);
    for (int32_t k = first; k < last; ++k)
    {
        TextRowDrawRecord& record = *m_rows[k - first];
        record.top = index[k].top;
        prepareRow(*index[k].row, record);
    }
    // Needs the bars placed above and, unlike the call from the mouse code, also makes the drawing
    // record.
    prepareRemoveGlyph(true);
    return true;
}

void CTextView::prepareRow(const TextRow& row, TextRowDrawRecord& record)
{
    const double* content = lastTotalRect();
    const double* visible = lastClipRect();
    const double visibleRight = visible[0] + visible[2];
    const TextParagraph& paragraph = m_engine->getParagraph(row.paragraph);
    const double opacity = paragraph.isDisabled ? m_disabledParagraphOpacity : 1.0;
    // Rounded on its own first, so a fractional scroll position does not alter the fractions that
    // decide how glyphs within a row snap.
    const double contentY = roundHalfAway(content[1]);
    const bool selected = row.paragraph == m_paintSelected;
    const double scale = getVisualScale();
    const CColor* textColour = slotColor(kSlotText);
    CDynamicPalette* palette = getColors() ? getColors()->palette() : nullptr;

    record.hasRule = false;
    record.hasArrow = m_arrowLayer && opensSubList(row.paragraph);
    record.arrowRecord = nullptr;
    // Emptied before the return below, so a row hidden by the edit box has nothing to draw.
    record.glyphs.clear();
    // The edit box over the paragraph shows its text: the old text, taller than the box, would peek out below.
    if (row.paragraph == m_editedParagraph && !m_editBoxPath.isEmpty())
    {
        record.hasArrow = false;
        return;
    }

    // The glyphs that touch the visible rectangle; a rule reaches in from the left and always belongs.
    const int32_t n = row.glyphs.count();
    int32_t start = -1, end = n;
    double startX = 0.0;
    double x = content[0] + row.x;
    for (int32_t i = 0; i < n; ++i)
    {
        const TextGlyph& g = row.glyphs[i];
        record.hasRule = record.hasRule || g.isRule;
        // The first glyph whose right edge reaches the visible left: with that edge at 100, a
        // glyph at 90 with advance 12 ends at 102 and starts the range.
        if (start < 0 && (x + g.advance >= visible[0] || g.isRule))
        {
            start = i;
            startX = x;
        }
        x += g.advance;
        // Justified rows widen each space by this amount. The second loop must advance in the same
        // way, since it carries on from startX.
        if (g.isSpace)
            x += row.justifySpace;
        if (x >= visibleRight)
        {
            end = i + 1;
            break;
        }
    }
    // No glyph reaches the visible area, so the range is made empty.
    if (start < 0)
        start = end;

    const CColor* rowText = nullptr;
    x = startX;
    for (int32_t i = start; i < end; ++i)
    {
        const TextGlyph& g = row.glyphs[i];
        TextGlyphDrawRecord& out = *record.glyphs.addNew();
        out.left = x;
        out.right = x + g.advance;
        out.x = snapPixel(x);
        out.y = snapPixel(g.offsetY + row.y + contentY + row.baselineShift);
        // Bounded by the room for layers in the record; layers beyond it are not drawn.
        out.layerCount = std::min(g.image->layers.count(), TextGlyphDrawRecord::kMaxLayers);
        const bool tinted = g.tintColorName != -1;
        // An index past the paragraph's tint names gives an empty name instead of reading outside
        // the array.
        const CString tintName = tinted && g.tintColorName < paragraph.tintColorNames.count()
                                     ? *paragraph.tintColorNames[g.tintColorName]
                                     : CString();
        // Forced to -1 for tinted glyphs, which sends them past the slot colours to the palette
        // lookup.
        const int32_t colorIndex = tinted ? -1 : int32_t(g.colorIndex);
        for (int32_t j = 0; j < out.layerCount; ++j)
        {
            CImageLayer& layer = *g.image->layers[j];
            const CColor* colour = nullptr;
            // The selection colour replaces a glyph's own one just for characters and glyphs that
            // follow the text colour, so other images keep theirs.
            if (selected && (g.isCharacter || g.usesTextColor))
            {
                colour = m_selectTextColor ? m_selectTextColor : textColour;
                rowText = colour;
            }
            else if (colorIndex != -1)
            {
                colour = slotColor(colorIndex + kSlotText);
                // Index 0 is the plain text slot; rowText remembers it for the arrow, so specially
                // coloured words do not tint the arrow.
                if (colorIndex == 0)
                    rowText = colour;
            }
            else if (palette)
            {
                CString name = tintName;
                // Each layer can have its own palette entry: tint "accent" with layer slot 2 looks
                // up "accent[2]", slot 0 plain "accent".
                if (layer.colorSlot != 0)
                    name += CString("[") + CString::fromInt(layer.colorSlot) + "]";
                colour = palette->findColor(name, getColors()->gradientPosition());
            }
            else
                colour = textColour;
            // A layer without a colour is left out rather than drawn in an arbitrary one.
            out.layers[j] = colour ? prepareImageRecord(layer, colour, true, false, opacity) : nullptr;
        }
        x += g.advance;
        if (g.isSpace)
            x += row.justifySpace;
    }

    if (record.hasArrow)
    {
        int32_t width = 0, height = 0;
        layerPixelSize(*m_arrowLayer, scale, width, height);
        // The arrow ends flush with the content's right edge, however long the row's text is.
        record.arrowX = snapPixel(content[0] + content[2] - width);
        // Centred in the row: a 10 pixel arrow in a 24 pixel row starts 7 below its top.
        record.arrowY = snapPixel((row.height - height) * 0.5 + row.y + contentY + row.baselineShift);
        // The arrow follows the row's text colour, selected or not; if no glyph set one, the hover
        // colour and then the text slot stand in.
        const CColor* colour = rowText ? rowText : m_hoverColor ? m_hoverColor : textColour;
        record.arrowRecord = colour ? prepareImageRecord(*m_arrowLayer, colour, true, false, 1.0) : nullptr;
    }
}

void CTextView::prepareRemoveGlyph(bool prepare)
{
    // Reset before any return, because a width of 0 is how updateRemoveHover and paint recognise
    // that no glyph is placed.
    m_removePlace = CIntRect{};
    // A call for placement alone leaves the record of the last prepared frame as it is.
    if (prepare)
        m_removeRecord = nullptr;
    if (!m_engine || !m_removeGlyph || m_removeGlyph->layers.count() == 0)
        return;
    const int32_t hovered = m_engine->getHoveredParagraph();
    if (hovered < 0 || hovered >= m_engine->getParagraphCount())
        return;
    const bool selected = hovered == m_engine->getSelectedParagraph();
    // The selected row has a bar of its own, so the glyph is aligned to that one there.
    // updateHighlightRects must have run before, as this reads the bar's rectangle.
    const SDrawRegion* bar = drawRegion(selected ? m_selectedBarRect : m_hoverBarRect);
    if (!bar)
        return;
    CImageLayer& layer = *m_removeGlyph->layers[0];
    const double scale = getVisualScale();
    int32_t width = 0, height = 0;
    layerPixelSize(layer, scale, width, height);
    const TextParagraph& paragraph = m_engine->getParagraph(hovered);
    const double contentY = roundHalfAway(lastTotalRect()[1]);
    // 4 scaled units from the bar's right end: bar at 10, 200 wide, glyph 12 wide, scale 1.5 gives
    // 10 + 200 - 12 - 6 = 192.
    m_removePlace.x = saturateToInt<int32_t>(std::trunc(double(bar->ownRect.x) + bar->ownRect.w - width - 4.0 * scale));
    // Centred on the whole paragraph, so with wrapped text the glyph sits at mid-height and not on
    // the first row.
    m_removePlace.y =
        snapPixel((std::trunc(paragraph.height) - height) * 0.5 + std::trunc(m_engine->getRowsTop(hovered) + contentY));
    m_removePlace.w = width;
    m_removePlace.h = height;
    if (!prepare)
        return;
    const CColor* colour = slotColor(selected ? kSlotSelectText : kSlotText);
    if (!colour)
        colour = slotColor(kSlotText);
    m_removeRecord = colour ? prepareImageRecord(layer, colour, false, false, 1.0) : nullptr;
}

void CTextView::paint(CPaintContext& context)
{
    CIntRect clip;
    if (!context.target || !getRegionClip(context, m_paintRect, clip))
        return;
    // The selected bar goes first, so a hover bar on the same place is drawn over it.
    if (m_paintSelected != -1 && m_hoverColor && m_selectColor && !m_paintDisabled)
        fillRect(context, m_selectedBarRect, m_selectColor, 255);
    if (m_hoverColor)
        fillRect(context, m_hoverBarRect, m_hoverColor, 255);
    // A selection in the scheme's colour lies under the text; an inverted one goes over it below.
    if (m_hasTextHighlights && m_textSelectColor)
        for (int32_t region : m_selectionRect)
            fillRect(context, region, m_textSelectColor, 255);

    const double* content = lastTotalRect();
    // The clip's top and bottom are moved into content coordinates, in which the row tops were
    // recorded.
    const double ctop = double(context.originY) - content[1];
    const double cbottom = ctop + context.height;
    const double right = double(context.originX) + context.width;
    const bool removePlaced = m_removePlace.w > 0;
    // Text gives way 16 scaled units before the glyph: with the glyph at 192 and a scale of 1.5,
    // glyphs starting beyond 168 are left out.
    const double cutX = double(m_removePlace.x) - 16.0 * getVisualScale();
    const int32_t rows = m_rows.count();
    for (int32_t k = 0; k < rows; ++k)
    {
        const TextRowDrawRecord& row = *m_rows[k];
        // A row extends to the top of the next one. The last prepared row has no next, and
        // infinity keeps it from being skipped as lying above the clip.
        const double next = k + 1 < rows ? m_rows[k + 1]->top : std::numeric_limits<double>::infinity();
        if (next <= ctop)
            continue;
        if (row.top >= cbottom)
            break;
        for (const TextGlyphDrawRecord& g : row.glyphs)
        {
            // In a row with a rule nothing is skipped on the left, since the rule can reach into
            // the clip from there.
            if (g.right < context.originX && !row.hasRule)
                continue;
            // Glyphs are stored from left to right, so the rest of the row lies outside as well.
            if (g.left >= right)
                break;
            // Text under the removal glyph ends short of it.
            if (removePlaced && g.y > m_removePlace.y && g.y < m_removePlace.y + m_removePlace.h && g.x > cutX)
                continue;
            // A layer without a colour has a null record and is passed over.
            for (int32_t j = 0; j < g.layerCount; ++j)
                if (g.layers[j])
                    CRaster::drawLayer(*context.target, *g.layers[j], g.x - context.originX, g.y - context.originY,
                                       clip);
        }
        if (row.hasArrow && row.arrowRecord)
            CRaster::drawLayer(*context.target, *row.arrowRecord, row.arrowX - context.originX,
                               row.arrowY - context.originY, clip);
    }
    if (m_hasTextHighlights)
    {
        if (!m_textSelectColor)
            for (int32_t region : m_selectionRect)
                drawHighlight(context, region);
        // The caret is drawn after the text, in either kind of selection.
        drawHighlight(context, m_caretRect);
    }
    // Drawn last, so the glyph lies on top of bars, text and highlights.
    if (removePlaced && m_removeRecord)
        CRaster::drawLayer(*context.target, *m_removeRecord, m_removePlace.x - context.originX,
                           m_removePlace.y - context.originY, clip);
}

} // namespace ulm

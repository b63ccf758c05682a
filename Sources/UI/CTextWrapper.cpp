/*
 * Holds the settings, the paragraph list and the tag reader of a text engine that lays out lazily.
 * Setters and list edits lay nothing out; they record what is stale in three flags and a list of
 * dirty paragraph indices, which the layout unit works from. Paragraphs are raw pointers made with
 * poolNew and released with poolDelete, and one is addressed by its place in the list. Each
 * insertion or removal must therefore also correct the dirty indices, the paragraph number in the
 * rows and the paragraphs affected by the active prefix. For layout, getLaidOutText supplies the
 * string to scan and readTag interprets one bracket pair in it.
 */
#include "UI/CTextWrapper.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Core/Rounding.h"
#include "Other/CFont.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Sources/UI/CTextWrapper";

} // namespace

bool CTextWrapper::sameValue(double a, double b) noexcept
{
    return nearlyEqual(a, b);
}

// Has to agree with readTag, which sets isRule for set "is.button" and image "HR". Without its
// brackets and "IMG=" this text splits at ':' into "is.button#HR" and the colour name "Action".
const char* const CTextWrapper::kRuleText = "[IMG=is.button#HR:Action]";

// preferredX takes no part, so positions that differ only in the remembered x are the same, and
// hasSelection reports no selection between them.
bool TextPosition::isSameAs(const TextPosition& other) const noexcept
{
    return CTextWrapper::sameValue(y, other.y) && index == other.index && CTextWrapper::sameValue(x, other.x);
}

CTextWrapper::CTextWrapper(CTextWrapperOwner* owner) : m_owner(owner) {}

CTextWrapper::~CTextWrapper()
{
    clearParagraphs();
}

// ---- Settings

void CTextWrapper::setWrapped(bool wrapped)
{
    if (wrapped != m_isWrapped)
    {
        m_isWrapped = wrapped;
        m_needsReparse = true;
    }
}

void CTextWrapper::setEllipsized(bool ellipsized)
{
    if (ellipsized != m_isEllipsized)
    {
        m_isEllipsized = ellipsized;
        m_needsReparse = true;
    }
}

void CTextWrapper::setLongWordsBroken(bool broken)
{
    if (broken != m_breaksLongWords)
    {
        m_breaksLongWords = broken;
        m_needsReparse = true;
    }
}

void CTextWrapper::setTextAlignment(uint32_t alignment)
{
    if (alignment != m_textAlignment)
    {
        m_textAlignment = alignment;
        m_needsReparse = true;
    }
}

void CTextWrapper::setTopAligned(uint32_t topAligned)
{
    if (topAligned != m_isTopAligned)
    {
        m_isTopAligned = topAligned;
        m_needsReparse = true;
    }
}

void CTextWrapper::setWrapWidth(double width)
{
    if (!std::isfinite(width))
        return;
    if (!sameValue(width, m_wrapWidth))
    {
        m_wrapWidth = width;
        m_needsReparse = true;
    }
}

void CTextWrapper::setLineHeightModifier(double modifier)
{
    if (!std::isfinite(modifier))
        return;
    if (!sameValue(modifier, m_lineHeightModifier))
    {
        m_lineHeightModifier = modifier;
        // Stacking values move finished rows but do not change where text breaks, so positioning
        // is requested without a new markup scan.
        m_needsRelayout = true;
        m_needsFullRelayout = true;
    }
}

void CTextWrapper::setParagraphSpacing(double spacing)
{
    if (!std::isfinite(spacing))
        return;
    if (!sameValue(spacing, m_paragraphSpacing))
    {
        m_paragraphSpacing = spacing;
        m_needsRelayout = true;
        m_needsFullRelayout = true;
    }
}

void CTextWrapper::setAvailableHeight(double height)
{
    if (!std::isfinite(height))
        return;
    if (sameValue(height, m_availableHeight))
        return;
    m_availableHeight = height;
    // The height matters only for a block that is not top aligned. While top aligned, it is just
    // stored; switching through setTopAligned requests a reparse itself, so the stored height is
    // picked up then.
    if (m_isTopAligned == 0)
        m_needsReparse = true;
}

void CTextWrapper::setInnerBorder(double left, double right, double top, double bottom)
{
    // All four values are checked before the first is stored, so one bad value leaves the whole
    // border as it was.
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom))
        return;
    const double values[4] = {left, right, top, bottom};
    for (int i = 0; i < 4; ++i)
    {
        if (sameValue(values[i], m_innerBorder[i]))
            continue;
        m_innerBorder[i] = values[i];
        // Only the horizontal margins shape rows.
        if (i < 2)
            m_needsReparse = true;
    }
}

void CTextWrapper::setPassword(bool password)
{
    if (password != m_isPassword)
    {
        m_isPassword = password;
        m_needsReparse = true;
    }
}

void CTextWrapper::setActiveParagraphPrefix(const CString& prefix)
{
    if (prefix == m_activeParagraphPrefix)
        return;
    m_activeParagraphPrefix = prefix;
    // Only the active paragraph carries the prefix, so the others keep their rows.
    markDirty(m_activeParagraph);
}

CError* CTextWrapper::setFontObject(const CFontObject* fontObject)
{
    if (!fontObject)
        return ULM_ERROR(nullptr, kUnit, CString(), "@ulmstr_CTextWrapper_setFontObject_NoFontObject Font object is empty.");
    CFont* const regular = fontObject->getFont(CFontObject::kRegular);
    for (int32_t style = 0; style < CFontObject::kStyleCount; ++style)
    {
        CFont* font = fontObject->getFont(style);
        if (!font)
            font = regular;
        // Styles are compared by pointer, after the regular font has filled the gaps, so passing
        // an object with the same fonts causes no reparse. The wrapper keeps the pointers without
        // owning them: its destructor releases only paragraphs.
        if (font != m_fontStyles[style])
        {
            m_fontStyles[style] = font;
            m_needsReparse = true;
        }
    }
    return nullptr;
}

const CFont* CTextWrapper::getFont(int32_t style) const noexcept
{
    return style >= 0 && style < CFontObject::kStyleCount ? m_fontStyles[style] : nullptr;
}

void CTextWrapper::setAcceptChars(const CString& chars)
{
    // The new text replaces the former set; it does not extend it. Repeated characters are
    // harmless because findOrInsert keeps one entry.
    m_acceptChars.clear();
    for (int32_t i = 0; i < chars.length(); ++i)
    {
        const uint32_t c = chars.at(i);
        if (c >= 1 && c <= 0xDFFF)
            m_acceptChars.findOrInsert(c);
    }
}

// ---- Paragraphs

void CTextWrapper::markDirty(int32_t index)
{
    if (!m_dirtyParagraphs.contains(index))
        m_dirtyParagraphs.add(index);
}

// The active index stays while paragraphs move under it: the paragraph that now holds it and the one that held it
// (moved by shift, when it is still there) are laid out again, with and without the prefix.
void CTextWrapper::markMovedActive(int32_t first, int32_t shift)
{
    if (m_activeParagraph < 0 || first > m_activeParagraph)
        return;
    // The list must already have its new size here, since both indices are checked against the
    // count after the change.
    const int32_t count = m_paragraphs.count();
    if (m_activeParagraph < count)
        markDirty(m_activeParagraph);
    // With paragraph 2 active, inserting one at 0 marks 2 (formerly 1, gains the prefix) and 3
    // (formerly 2, loses it). With 3 active, removing paragraph 1 uses shift -1 and marks 3 and 2.
    // If the paragraph that held the index was itself removed, moved falls below first and is
    // skipped.
    const int32_t moved = m_activeParagraph + shift;
    if (moved >= first && moved < count)
        markDirty(moved);
}

void CTextWrapper::storeText(int32_t index, const CString& text)
{
    TextParagraph& paragraph = *m_paragraphs[index];
    paragraph.text = text;
    paragraph.sourceText = text;
    // Reset first, because the same paragraph may have held a disabled text before.
    paragraph.isDisabled = false;
    if (text.startsWith("[N/A]"))
    {
        paragraph.isDisabled = true;
        paragraph.text = text.mid(5);
    }
    // The cut comes after the prefix is stripped, so "[N/A]" does not use up the limit: with a
    // maximum of 3, "[N/A]abcd" is stored as "abc" and sourceText keeps it whole. A maximum of 0
    // means no limit.
    if (m_maxParagraphLength > 0 && paragraph.text.length() > m_maxParagraphLength)
        paragraph.text = paragraph.text.mid(0, m_maxParagraphLength);
    m_dirtyParagraphs.add(index);
}

int32_t CTextWrapper::addParagraph(const CString& text)
{
    m_paragraphs.add(poolNew<TextParagraph>());
    const int32_t index = m_paragraphs.count() - 1;
    // Appending shifts no other paragraph, so no rows or dirty indices need correcting.
    storeText(index, text);
    m_needsFullRelayout = true;
    return index;
}

// Rows keep their paragraph's index; after an insertion or removal the later ones are numbered again.
static void renumberRows(CArray<TextParagraph*, 8>& paragraphs, int32_t from)
{
    for (int32_t i = from; i < paragraphs.count(); ++i)
        for (TextRow* row : paragraphs[i]->rows)
            row->paragraph = i;
}

void CTextWrapper::insertParagraph(int32_t index, const CString& text)
{
    insertParagraphs(index, &text, 1);
}

void CTextWrapper::insertParagraphs(int32_t index, const CString* texts, int32_t count)
{
    const int32_t total = m_paragraphs.count();
    if (index < 0 || index > total || count < 1)
        return;
    m_paragraphs.setSize(total + count);
    // Runs from the end down so that no pointer is overwritten before it is moved: with 3
    // paragraphs, index 1 and count 2, slot 2 goes to 4, then 1 to 3. The freed slots still hold
    // the old pointers until the next loop replaces them.
    for (int32_t i = total - 1; i >= index; --i)
        m_paragraphs[i + count] = m_paragraphs[i];
    for (int32_t i = 0; i < count; ++i)
        m_paragraphs[index + i] = poolNew<TextParagraph>();
    // Paragraphs waiting for layout moved up with the rest.
    for (int32_t& dirty : m_dirtyParagraphs)
        if (dirty >= index)
            dirty += count;
    // Must follow the shift of the dirty indices: storeText adds final indices, which that loop
    // would otherwise move a second time.
    for (int32_t i = 0; i < count; ++i)
        storeText(index + i, texts[i]);
    // Starts behind the new paragraphs, which have no rows yet.
    renumberRows(m_paragraphs, index + count);
    markMovedActive(index, count);
    m_needsRelayout = true;
    m_needsFullRelayout = true;
}

bool CTextWrapper::setParagraphText(int32_t index, const CString& text)
{
    if (index < 0 || index >= m_paragraphs.count() || text == m_paragraphs[index]->text)
        return false;
    // Marks just this paragraph and requests no full pass, which leaves the layout free to try
    // positionInPlace.
    storeText(index, text);
    return true;
}

void CTextWrapper::removeParagraph(int32_t index)
{
    removeParagraphs(index, 1);
}

void CTextWrapper::removeParagraphs(int32_t first, int32_t count)
{
    const int32_t total = m_paragraphs.count();
    if (first < 0 || first >= total || count < 1)
        return;
    // Clipped by subtraction, so first + count below cannot overflow: with 5 paragraphs, first 3
    // and count 10, the count becomes 2.
    count = std::min(count, total - first);
    for (int32_t i = first; i < first + count; ++i)
        poolDelete(m_paragraphs[i]);
    for (int32_t i = first + count; i < total; ++i)
        m_paragraphs[i - count] = m_paragraphs[i];
    m_paragraphs.setSize(total - count);
    // Walks backwards so that removeAt does not make the loop skip an entry. Indices inside the
    // removed range are dropped, and those behind it move down by count.
    for (int32_t i = m_dirtyParagraphs.count() - 1; i >= 0; --i)
    {
        int32_t& dirty = m_dirtyParagraphs[i];
        if (dirty >= first && dirty < first + count)
            m_dirtyParagraphs.removeAt(i);
        else if (dirty >= first + count)
            dirty -= count;
    }
    renumberRows(m_paragraphs, first);
    markMovedActive(first, -count);
    m_needsRelayout = true;
    m_needsFullRelayout = true;
}

void CTextWrapper::clearParagraphs()
{
    // The array holds plain pointers, so clearing it alone would leak the paragraphs. The row
    // lookup is emptied along with them because its keys point at their rows. The active index is
    // kept, so a paragraph added later at that index gets the prefix.
    for (TextParagraph* paragraph : m_paragraphs)
        poolDelete(paragraph);
    m_paragraphs.clear();
    m_rowIndex.clear();
    m_dirtyParagraphs.clear();
    m_needsRelayout = true;
    m_needsFullRelayout = true;
    m_needsReparse = true;
}

void CTextWrapper::setActiveParagraph(int32_t index)
{
    if (index == m_activeParagraph)
        return;
    // Both ends of the change need a new layout: the old paragraph loses the prefix and the new
    // one gains it.
    markDirty(m_activeParagraph);
    markDirty(index);
    m_activeParagraph = index;
    if (m_owner)
        m_owner->requestTextAreaUpdate();
}

CString CTextWrapper::getLaidOutText(int32_t index) const
{
    const TextParagraph& paragraph = getParagraph(index);
    CString text;
    // The prefix is part of the returned string, so character indices in the layout count it. It
    // is not masked: prefix "> " and text "abc" give "> ***" for a password.
    if (index == m_activeParagraph)
        text = m_activeParagraphPrefix;
    if (!m_isPassword)
        text.append(paragraph.text);
    else
        for (int32_t i = 0; i < paragraph.text.length(); ++i)
            text.appendChar('*');
    return text;
}

bool CTextWrapper::isRuleParagraph(const TextParagraph& paragraph) noexcept
{
    // The stored text has lost any leading "[N/A]", so a disabled rule still counts as a rule. The
    // text must match completely; a rule tag among other characters does not qualify.
    return paragraph.text == kRuleText;
}

// ---- Markup

bool CTextWrapper::readTag(const CString& text, int32_t open, int32_t close, MarkupTag& tag) const
{
    // Takes what lies between the brackets: for "[B]" with open 0 and close 2, one character from
    // position 1. The tag argument is written only when a tag is recognised.
    const CString name = text.mid(open + 1, close - open - 1);
    // The order is the style number stored in the tag, so it must stay in step with the list at
    // MarkupTag::kSwitch; "SUP" is 4.
    static const char* const kStyles[] = {"B", "I", "C1", "C2", "SUP"};
    for (int32_t s = 0; s < 5; ++s)
    {
        if (name == kStyles[s])
        {
            tag = MarkupTag{};
            tag.style = s;
            tag.on = true;
            return true;
        }
        if (name.length() > 1 && name.at(0) == '/' && CString::compare(name.mid(1), kStyles[s]) == 0)
        {
            // The fresh tag has on set to false, which is what makes this the closing form.
            tag = MarkupTag{};
            tag.style = s;
            return true;
        }
    }
    if (name == "BR")
    {
        tag = MarkupTag{};
        tag.kind = MarkupTag::kBreak;
        return true;
    }
    if (!CString::matchWildcard(name, CString("IMG=*")))
        return false;

    // "set#name" and an optional ":colour"; empty pieces do not count.
    CPtrArray<CString> parts;
    // Skips the four characters of "IMG=", leaving the set and image name before the optional
    // colour.
    name.mid(4).split(':', parts, true, true);
    if (parts.isEmpty())
        return false;
    CPtrArray<CString> pathAndName;
    parts[0]->split('#', pathAndName, true, true);
    if (pathAndName.isEmpty())
        return false;
    const CString& setPath = *pathAndName[0];
    const CString imageName = pathAndName.count() > 1 ? *pathAndName[1] : CString();
    CImage* image = CImageSetObject::findImage(setPath, imageName, true);
    // An unknown image makes the whole tag unrecognised, so it is drawn as typed.
    if (!image)
        return false;
    tag = MarkupTag{};
    tag.kind = MarkupTag::kImage;
    tag.image = image;
    tag.isRule = setPath == "is.button" && imageName == "HR";
    if (parts.count() > 1)
        tag.colour = *parts[1];
    return true;
}

} // namespace ulm

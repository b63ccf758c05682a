/*
 * Turns a one-line caption, with inline image tags, into positioned draw records and later blits
 * them. One parser, glyphAt, feeds measuring, shortening and painting through forEachGlyph, so all
 * of them see the same glyphs. paint needs area, scale, textWidth and textHeight set beforehand;
 * it picks the shown text, then lays down shadow passes and the text pass as records. drawImages
 * only replays those records, so a changed caption shows after the next paint.
 */
#include "UI/CCaptionText.h"

#include <cmath>

#include "Core/CObject.h"
#include "Core/Rounding.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/CDynamicPalette.h"
#include "UI/CPaintContext.h"
#include "UI/CRaster.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace ulm {

namespace {

// The glyph drawn for characters the font lacks, when the font has one.
constexpr int32_t kFallbackGlyph = 164;

// Rounds to the nearest 1/128, so floating error doesn't tip a later rounding to whole pixels:
// 10.499999 becomes 10.5 first.
double snap128(double v)
{
    return roundHalfAway(v * 128.0) / 128.0;
}

CImageLayer* firstLayer(CImage* image)
{
    return image && image->layers.count() > 0 ? image->layers[0] : nullptr;
}

// Calls visit(layer, colour name, is image, is the line's last character, index after the position) for each
// drawable position of a line.
template <class Visit>
void forEachGlyph(const CCaptionText& caption, const CString& line, Visit&& visit)
{
    const int32_t n = line.length();
    for (int32_t i = 0; i < n; ++i)
    {
        CImageLayer* layer = nullptr;
        CString colorName;
        bool isImage = false;
        // glyphAt may move i to a tag's closing bracket. The last-character test and the index
        // passed on are therefore taken after the call, and a tag ending the line counts as last.
        caption.glyphAt(line, i, layer, colorName, isImage);
        if (layer)
            visit(*layer, colorName, isImage, i == n - 1, i + 1);
    }
}

// The three dots an ellipsized line ends in.
const char* const kDots = "...";

} // namespace

// Leaves index on the last character consumed, so the caller steps past it before the next call.
void CCaptionText::nextGlyph(int32_t& index, CImageLayer*& layer, CString& colorName, bool& isImage) const
{
    glyphAt(text, index, layer, colorName, isImage);
}

// Reads the character or tag at index. A null layer on return means there is nothing to draw
// there, and colorName stays empty for plain characters.
void CCaptionText::glyphAt(const CString& line, int32_t& index, CImageLayer*& layer, CString& colorName,
                           bool& isImage) const
{
    layer = nullptr;
    colorName = CString();
    isImage = false;
    const uint32_t c = line.at(index);
    if (c != '[')
    {
        const CFont* font = fontObject ? fontObject->getFont(CFontObject::kRegular) : nullptr;
        if (!font)
            return;
        // The character code is the image index in the font; codes beyond the image count go to
        // the fallback glyph.
        CImage* image = c < uint32_t(font->getImageCount()) ? font->getImage(int32_t(c)) : nullptr;
        layer = firstLayer(image);
        if (!layer && font->getImageCount() > kFallbackGlyph)
            layer = firstLayer(font->getImage(kFallbackGlyph));
        return;
    }
    // A malformed tag is logged and skipped with layer still null. Without a closing bracket index
    // goes to the line's last character, so the rest of the line is dropped.
    const auto skipTag = [&line, &index]() {
        CObject::logWithContext(CString("Errors in caption: ") + line, CString());
        const int32_t close = line.find(CString("]"), index + 1);
        index = close >= 0 ? close : line.length() - 1;
    };
    if (line.mid(index + 1, 4) != "IMG=")
    {
        skipTag();
        return;
    }
    // In "[IMG=Icons#Play:Red]" at index 0, start is 5, hash 10, colon 15 and end 19, giving the
    // set "Icons", the image "Play" and the colour "Red". Without a colon the colour is "Text".
    const int32_t start = index + 5;
    const int32_t hash = line.find(CString("#"), start);
    // The colour is looked for after the "#" whatever lies between.
    const int32_t colon = hash >= 0 ? line.find(CString(":"), hash + 1) : -1;
    const int32_t end = hash >= 0 ? line.find(CString("]"), (colon >= 0 ? colon : hash) + 1) : -1;
    if (hash < 0 || end < 0)
    {
        skipTag();
        return;
    }
    const int32_t nameEnd = colon >= 0 ? colon : end;
    colorName = colon >= 0 ? line.mid(colon + 1, end - colon - 1) : CString("Text");
    isImage = true;
    layer = firstLayer(CImageSetObject::findImage(line.mid(start, hash - start), line.mid(hash + 1, nameEnd - hash - 1),
                                                  true));
    index = end;
}

double CCaptionText::advanceOf(const CImageLayer& layer, bool isImage, bool isLast, double precision) const
{
    if (isImage)
    {
        double w = 0.0, h = 0.0;
        imageSize(layer, w, h);
        return roundHalfAway(w);
    }
    const double advance = layer.advance * scale * layer.inverseScale;
    return isLast ? roundHalfAway(advance * precision) / precision : std::floor(advance);
}

double CCaptionText::lineWidth(const CString& line) const
{
    double width = 0.0;
    forEachGlyph(*this, line, [&](const CImageLayer& layer, const CString&, bool isImage, bool isLast, int32_t) {
        width += advanceOf(layer, isImage, isLast, 1.0);
    });
    return width;
}

// Returns the text to draw and puts its width in shownWidth. The text comes back whole when it
// fits, or when the room is under one pixel.
CString CCaptionText::fittedText(double& shownWidth) const
{
    shownWidth = textWidth;
    if (!isEllipsized)
        return text;
    shownWidth = lineWidth(text);
    const double room = area[2] - leftMargin - rightMargin - (alignment == kAlignEnd ? rightGap * scale : 0.0);
    if (shownWidth <= room || room < 1.0)
        return text;
    // Whole glyphs from the start while they leave room for the dots; spaces before the dots go too.
    const double dots = lineWidth(CString(kDots));
    double width = 0.0;
    int32_t keep = 0;
    bool full = false;
    // Glyphs are measured as not last because the dots follow them. Once full is set it stays set,
    // so a narrower glyph further on can't be kept after a wider one was refused. A space adds to
    // the width but doesn't move keep, which drops it unless a kept glyph follows.
    forEachGlyph(*this, text, [&](const CImageLayer& layer, const CString&, bool isImage, bool, int32_t next) {
        width += advanceOf(layer, isImage, false, 1.0);
        full = full || width + dots > room;
        if (!full && (isImage || text.at(next - 1) != ' '))
            keep = next;
    });
    const CString shown = text.mid(0, keep) + kDots;
    shownWidth = lineWidth(shown);
    return shown;
}

void CCaptionText::imageSize(const CImageLayer& layer, double& width, double& height) const
{
    width = (double(layer.width) + layer.extraWidth) * scale * layer.inverseScale;
    height = (double(layer.height) + layer.extraHeight) * scale * layer.inverseScale;
}

// The height starts at the font's line height and grows only for a taller image. Both results are
// zero without a font or text.
void CCaptionText::measure(double& width, double& height, bool isPrecise)
{
    width = 0.0;
    height = 0.0;
    const CFont* font = fontObject ? fontObject->getFont(CFontObject::kRegular) : nullptr;
    if (!font || text.isEmpty())
        return;
    height = (font->ascent + font->descent) * scale;
    const double precision = isPrecise ? 1000.0 : 1.0;
    forEachGlyph(*this, text, [&](const CImageLayer& layer, const CString&, bool isImage, bool isLast, int32_t) {
        width += advanceOf(layer, isImage, isLast, precision);
        if (isImage)
        {
            double w = 0.0, h = 0.0;
            imageSize(layer, w, h);
            height = std::max(height, h);
        }
    });
}

// Returns false only without a font object; empty text or no view succeeds with no records. Shadow
// passes come first because drawImages draws in record order, leaving the text on top.
bool CCaptionText::paint()
{
    if (!fontObject)
        return false;
    records.clear();
    if (text.isEmpty() || !view)
        return true;
    m_shown = fittedText(m_shownWidth);
    if (shadowColorSlot >= 0)
    {
        const CColor* shadow = CView::getStateColor(view->getColors(), shadowColorSlot);
        static const double kOutline[4][2] = {{-1.0, 0.0}, {0.0, -1.0}, {1.0, 0.0}, {0.0, 1.0}};
        for (const auto& offset : kOutline)
            paintPass(shadow, offset[0], offset[1]);
        // The glow: as many passes as whole pixels per point, reaching three quarters of a point down-right.
        const int32_t n = roundToInt<int32_t>(scale);
        // At scale 2 the passes are offset by 0.75 and 1.5 pixels. When scale rounds to 0 the loop
        // doesn't run, so n is never a zero divisor.
        for (int32_t k = 1; k <= n; ++k)
        {
            const double d = scale * 0.75 * k / n;
            paintPass(shadow, d, d);
        }
    }
    paintPass(nullptr, 0.0, 0.0);
    return true;
}

// Adds one record per drawable glyph of m_shown, offset by dx and dy. A null shadow marks the text
// pass, where each glyph finds its own colour.
void CCaptionText::paintPass(const CColor* shadow, double dx, double dy)
{
    const CFont* font = fontObject->getFont(CFontObject::kRegular);
    if (!font)
        return;
    // A shortened line is aligned by the width it has.
    const double width = isEllipsized ? m_shownWidth : textWidth;
    double x = area[0] + dx;
    if (alignment == kAlignEnd)
        x += area[2] - width - rightGap * scale - rightMargin;
    else if (alignment == kAlignCenter)
        x += std::max(0.0, (area[2] - width) * 0.5);
    double y = area[1] + dy;
    if (alignmentV == kAlignEnd)
        y += area[3] - textHeight;
    else if (alignmentV == kAlignCenter)
        y += (area[3] - textHeight) * 0.5;
    const double ascent = font->ascent * scale;
    const double descent = font->descent * scale;
    // Height beyond the font's own, as a tall image causes, is split evenly above and below:
    // textHeight 30 with ascent plus descent 20 lowers the baseline by 5.
    const double baseline = snap128(y + ascent + (textHeight - ascent - descent) * 0.5);

    CViewColors* colours = view->getColors();
    forEachGlyph(*this, m_shown, [&](CImageLayer& layer, const CString& colorName, bool isImage, bool isLast,
                                     int32_t) {
        CaptionDrawRecord record;
        record.x = roundToInt<int32_t>(snap128(x));
        double advance = 0.0;
        if (isImage)
        {
            // Images are centred in the area, whatever the pass offset and the vertical alignment.
            double w = 0.0, h = 0.0;
            imageSize(layer, w, h);
            record.y = roundToInt<int32_t>(snap128(area[1] + area[3] * 0.5 - h * 0.5));
            advance = roundHalfAway(w);
        }
        else
        {
            const double raw = layer.advance * scale * layer.inverseScale;
            record.y = roundToInt<int32_t>(baseline);
            // Must stay the same rule as advanceOf with precision 1, since the alignment of a
            // shortened line rests on the width lineWidth found with it.
            advance = isLast ? roundHalfAway(raw) : std::floor(raw);
        }
        const CColor* colour = shadow;
        if (!shadow)
        {
            CDynamicPalette* palette = colours ? colours->palette() : nullptr;
            // Only a colour named in a tag is looked up in the palette; plain characters, "Text"
            // and a missing palette use textColorSlot.
            if (!colorName.isEmpty() && colorName != "Text" && palette)
                colour = palette->findColor(colorName, colours->gradientPosition());
            else
                colour = CView::getStateColor(colours, textColorSlot);
        }
        record.record = view->prepareImageRecord(layer, colour, true, false, 1.0);
        if (record.record)
            records.add(record);
        // x moves on even when no record was made, so later glyphs keep their places.
        x += advance;
    });
}

// Record positions share area's coordinates; subtracting the context's origin moves them into the
// target's.
void CCaptionText::drawImages(CPaintContext& context) const
{
    if (!context.target)
        return;
    for (const CaptionDrawRecord& r : records)
        CRaster::drawLayer(*context.target, *r.record, r.x - context.originX, r.y - context.originY, context.clip);
}

} // namespace ulm

// A one-line text with inline images for views that neither edit nor wrap (captions, knob labels, rulers). It
// measures its line, prepares draw records at the window's visual scale, optionally under a shadow made of a
// one-pixel outline and a glow, and draws the prepared records. Its only markup is the image tag
// "[IMG=set#image:colour]" (the colour "Text" when left out); any other tag is logged and hidden.
//
// The owner view writes the fields, calls measure when its content size is asked for (keeping the result in
// textWidth and textHeight), paint while it prepares painting (main thread) and drawImages when it paints
// (paint threads; only reads the records). An ellipsized line wider than its room is drawn as the whole glyphs
// that fit before three dots.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"

namespace ulm {

class CColor;
class CFontObject;
class CImageLayer;
class CPaintContext;
class CView;
struct SLayerDrawRecord;

struct CaptionDrawRecord
{
    // Window pixels.
    int32_t x = 0;
    int32_t y = 0;
    SLayerDrawRecord* record = nullptr;
};

class CCaptionText
{
public:
    enum EAlignment : uint32_t
    {
        // Horizontal: 1 right, 0 centre, other values left. Vertical: 1 bottom, 0 centre, other values top.
        kAlignCenter = 0,
        kAlignEnd = 1,
        kAlignStart = 2
    };

    CCaptionText() = default;
    CCaptionText(const CCaptionText&) = delete;
    CCaptionText& operator=(const CCaptionText&) = delete;

    // Width and height of the line in window pixels; the last character's advance to 1/1000 pixel with
    // isPrecise, else whole pixels. Zero without a font object or text.
    void measure(double& width, double& height, bool isPrecise);
    // Prepares the records (shadow passes first); false without a font object, which leaves the records.
    bool paint();
    void drawImages(CPaintContext& context) const;
    // Reads the glyph or image tag at index and moves index to the last character it consumed. colorName is
    // empty for a character; isImage tells an image tag. layer is null for a tag in error or a missing glyph.
    void nextGlyph(int32_t& index, CImageLayer*& layer, CString& colorName, bool& isImage) const;
    // The same on any line of this caption's font.
    void glyphAt(const CString& line, int32_t& index, CImageLayer*& layer, CString& colorName, bool& isImage) const;
    // The line as the last paint drew it: the text, or its start and three dots when it was ellipsized.
    const CString& shownText() const noexcept { return m_shown; }

    int32_t textColorSlot = 0;
    // Negative: no shadow.
    int32_t shadowColorSlot = -1;
    const CFontObject* fontObject = nullptr;
    // Unscaled gap kept at the right edge under right alignment.
    double rightGap = 0.0;
    CString text;
    uint32_t alignment = kAlignStart;
    uint32_t alignmentV = kAlignStart;
    double textWidth = 0.0;
    double textHeight = 0.0;
    // The owner's layout rectangle in window pixels: x, y, width, height.
    double area[4] = {0.0, 0.0, 0.0, 0.0};
    // The owner area's left and right inner borders.
    double leftMargin = 0.0;
    double rightMargin = 0.0;
    // A line wider than the area (less its inner borders, and the gap under right alignment) ends in three dots
    // after the whole glyphs that fit.
    bool isEllipsized = false;
    double scale = 1.0;
    CArray<CaptionDrawRecord, 4> records;
    CView* view = nullptr;

private:
    // What a glyph adds to a line's width: an image its rounded width, a character its floored advance, the
    // line's last rounded to 1 / precision.
    double advanceOf(const CImageLayer& layer, bool isImage, bool isLast, double precision) const;
    // Width of a line as measure gives it (whole pixels).
    double lineWidth(const CString& line) const;
    // The text, or its start and three dots when ellipsized and too wide; its width in shownWidth.
    CString fittedText(double& shownWidth) const;
    // One pass at an offset, in colour shadow (null for the main pass).
    void paintPass(const CColor* shadow, double dx, double dy);
    // The layer's width and height in window pixels (unrounded).
    void imageSize(const CImageLayer& layer, double& width, double& height) const;

    CString m_shown;
    double m_shownWidth = 0.0;
};

} // namespace ulm

/*
 * Draws a view's background as either one flat fill or a grid of border pieces around a centre.
 * init reads the attributes and reserves a draw region per cell; later area or caption changes
 * only mark the layout dirty. The next preparePaint then runs calcFrameLayout, which sizes the
 * cells from the corner images, and after it calcPieceImageCoords, which needs those regions. It
 * also looks up the centre colour and the piece images for the current state, so paint has only
 * stored results to draw.
 */
#include "UI/Controls/CFrame.h"

#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "Other/CColor.h"
#include "UI/CViewColorSlot.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CFrame";
constexpr const char* kHeaderUnit = "UI/Controls/CFrame.h";

// A colour this opaque hides what lies under the frame.
constexpr double kOpaque = 0.99;
// Pieces and frames smaller than this are empty.
constexpr double kMinExtent = 0.1;
// Gap between the caption and each part of the top edge, in view units.
constexpr double kCaptionGap = 5.0;

// The frame that shows flat: its first layer's colour and tone fill the view or the centre.
constexpr int32_t kFlatFrame = 5;

// Column 2, row 2 reads index 10 and gives frame 5. A result of 0 does not mean an absent cell:
// the bottom edge at column 1, row 2 uses frame 0 too, so ask isPiece whether a cell exists.
int32_t frameOf(int32_t column, int32_t row)
{
    return CFrame::kPieceFrames[row * CFrame::kColumns + column];
}

} // namespace

CObject* CFrame::create()
{
    return new CFrame;
}

CFrame::CFrame() = default;

CFrame::~CFrame()
{
    m_caption.reset();
}

// The event name here must match the one init hands to addEventHandler, or a new title would not
// reach onCaptionChanged.
void CFrame::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_EVENT(record, kHeaderUnit, CFrame, "caption-changed", onCaptionChanged);
}

CError* CFrame::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, fullName);

    m_caption.init(this, CString(), CString(), nullptr, CString("path-caption"));
    m_caption.addEventHandler(CString("title-changed"), CString("caption-changed"));

    m_hasBorders = getAttrBool("has-borders");
    m_hasCenter = getAttrBool("has-center");
    m_hasCornersOnly = getAttrBool("has-corners-only");
    m_isFixedFrame = getAttrBool("is-fixed-frame");
    m_ignoreColorOpacity = getAttrBool("is-ignore-color-opacity");
    m_texturedBackground = getAttrBool("is-textured-background");
    m_texturedOffsetX = getAttrInt("textured-background-offset-x");

    // isFlat depends on has-borders and has-corners-only, so this has to follow their reads.
    // Regions are reserved for all twelve cells, which lets the layout index by column and row
    // without gaps.
    if (!isFlat())
        for (int32_t column = 0; column < kColumns; ++column)
            for (int32_t row = 0; row < kRows; ++row)
                m_pieceRegions[column][row] = addDrawRegion();

    const CString& second = getAttrString("second-layer-color");
    // Only a colour set that the view owns is renamed; a borrowed one belongs to another view,
    // whose colours would change as well.
    if (CViewColors* set = getColors(); set && !second.isEmpty() && !areColorsBorrowed())
    {
        // Layers tinted through slot 1 take the palette colour; slot 0 stays the view's own colour.
        const CString absolute = CString("/") + second;
        set->setStateSlotName(0, CString());
        set->setStateSlotName(1, absolute);
        set->setImageSlotName(0, CString());
        set->setImageSlotName(1, absolute);
    }
    return nullptr;
}

// Reports all or nothing from the flag the last preparePaint left, and 0 before the first one. A
// centre colour of opacity 0.995 counts as full cover, one of 0.98 as none.
double CFrame::getCoverOpacity()
{
    return m_centreOpaque ? 1.0 : 0.0;
}

CError* CFrame::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_layoutDirty = true;
    return nullptr;
}

// Leaves the work to preparePaint, so several title changes before one paint cost a single layout.
CError* CFrame::onCaptionChanged()
{
    m_layoutDirty = true;
    invalidate();
    return nullptr;
}

bool CFrame::isPieceDrawn(int32_t column, int32_t row) const noexcept
{
    if (!isPiece(column, row))
        return false;
    // Column 3 is the second half of the top edge and not a corner, so only columns 0 and 2 in
    // rows 0 and 2 pass.
    const bool corner = column != 1 && column != 3 && row != 1;
    if (corner)
        return true;
    if (m_hasCornersOnly)
        return false;
    return column != 1 || row != 1 || m_texturedBackground;
}

bool CFrame::preparePaint()
{
    m_centreOpaque = false;
    if (isFlat())
    {
        getFrameColor(kFlatFrame, true, m_centreColor, m_centreTone);
        if (!m_centreColor)
            return false;
        m_centreOpaque = m_centreColor->opacity() > kOpaque;
        return true;
    }

    // The layout is redone here, on the editor thread, because paint may run on several workers at
    // once and must find regions and positions finished. The coordinates come second since they
    // are aligned inside the new regions.
    if (m_layoutDirty)
    {
        m_layoutDirty = false;
        calcFrameLayout();
        calcPieceImageCoords();
    }
    // Paint tests m_layoutValid before it looks at m_centreColor, so a colour left from an earlier
    // pass is not drawn.
    if (!m_layoutValid)
        return true;

    m_centreColor = nullptr;
    m_centreTone = 0;
    if (m_hasCenter && !m_texturedBackground)
        getFrameColor(kFlatFrame, true, m_centreColor, m_centreTone);
    if (m_centreColor && m_centreColor->opacity() > kOpaque)
        m_centreOpaque = true;

    // Corner-only frames prepare their edges too; painting skips them.
    for (int32_t column = 0; column < kColumns; ++column)
        for (int32_t row = 0; row < kRows; ++row)
        {
            if (!isPiece(column, row) || (column == 1 && row == 1 && !m_texturedBackground))
                continue;
            prepareImageSetState(m_pieceImages[row][column], frameOf(column, row), true, m_ignoreColorOpacity,
                                 nullptr, 1.0);
        }
    return true;
}

void CFrame::calcFrameLayout()
{
    m_layoutValid = false;
    const double* total = lastTotalRect();
    const double* clip = lastClipRect();
    const double* frame = m_isFixedFrame ? clip : total;
    const double w = frame[2];
    const double h = frame[3];
    if (w < kMinExtent || h < kMinExtent)
        return;

    int32_t sizes[4][2] = {};
    // The order is top left, bottom right, top right, bottom left. Each side below takes the
    // larger of its two corners: left from entries 0 and 3, right from 1 and 2, top from 0 and 2,
    // bottom from 1 and 3.
    const int32_t corners[4] = {6, 5, 7, 4};
    for (int32_t i = 0; i < 4; ++i)
        getFrameSize(corners[i], true, sizes[i][0], sizes[i][1], true);
    double left = std::max(sizes[0][0], sizes[3][0]);
    double right = std::max(sizes[1][0], sizes[2][0]);
    double top = std::max(sizes[0][1], sizes[2][1]);
    double bottom = std::max(sizes[1][1], sizes[3][1]);
    // Corners that overlap give up half of the excess each. With left 10, right 20 and w 24 the
    // excess is 3, leaving 7 and 17, and the middle column becomes empty.
    if (left + right > w)
    {
        const double excess = (left + right - w) * 0.5;
        left -= excess;
        right -= excess;
    }
    if (top + bottom > h)
    {
        const double excess = (top + bottom - h) * 0.5;
        top -= excess;
        bottom -= excess;
    }

    const double xs[3] = {0.0, left, w - right};
    const double widths[3] = {left, w - left - right, right};
    const double ys[3] = {0.0, top, h - bottom};
    const double heights[3] = {top, h - top - bottom, bottom};
    // For a fixed frame the pieces follow the visible part of the view.
    const double shiftX = m_isFixedFrame ? clip[0] - total[0] : 0.0;
    const double shiftY = m_isFixedFrame ? clip[1] - total[1] : 0.0;

    CView* caption = m_caption.resolve();
    const bool hasCaption = caption && !caption->getAttrString("title").isEmpty();
    const double gap = kCaptionGap * getVisualScale();
    for (int32_t column = 0; column < 3; ++column)
        for (int32_t row = 0; row < 3; ++row)
        {
            double rect[4] = {0.0, 0.0, 0.0, 0.0};
            if (widths[column] > kMinExtent && heights[row] > kMinExtent)
            {
                rect[0] = xs[column];
                rect[1] = ys[row];
                rect[2] = widths[column];
                rect[3] = heights[row];
                // The top-left cell decides for the whole frame: while it is empty, the layout
                // stays invalid and paint draws no piece and no centre.
                if (column == 0 && row == 0)
                    m_layoutValid = true;
            }
            rect[0] += shiftX;
            rect[1] += shiftY;
            if (column != 1 || row != 0)
            {
                // Empty cells are written as well, so a region does not keep its rectangle from an
                // earlier, larger layout.
                alignRectToPixels(m_pieceRegions[column][row], rect);
                continue;
            }
            // The top edge leaves room for the caption, centred with a gap on each side. A caption that does not
            // fit, or a top edge that is empty, leaves neither part drawn.
            double second[4] = {rect[0], rect[1], 0.0, 0.0};
            if (hasCaption)
            {
                const double captionWidth = caption->lastTotalRect()[2];
                // A top edge 200 wide with a caption of 60 and a gap of 5 gives 100 - 30 - 5 = 65.
                // The second part starts 65 + 60 + 10 = 135 from the edge's start and ends at 200.
                const double part = rect[2] * 0.5 - captionWidth * 0.5 - gap;
                if (rect[2] > kMinExtent && part > kMinExtent)
                {
                    second[0] = rect[0] + part + captionWidth + 2.0 * gap;
                    second[2] = part;
                    second[3] = rect[3];
                    rect[2] = part;
                }
                else
                    rect[2] = rect[3] = 0.0;
            }
            alignRectToPixels(m_pieceRegions[1][0], rect);
            alignRectToPixels(m_pieceRegions[3][0], second);
        }
}

void CFrame::calcPieceImageCoords()
{
    const int32_t offset = roundToInt<int32_t>(double(m_texturedOffsetX) * getVisualScale());
    for (int32_t column = 0; column < kColumns; ++column)
        for (int32_t row = 0; row < kRows; ++row)
        {
            if (!isPieceDrawn(column, row))
                continue;
            int32_t* position = m_piecePositions[column][row];
            // The right column and bottom row pass 1 and the others -1, which ties each image to
            // the frame's outer side there.
            getAlignedImageCoords(frameOf(column, row), true, column == 2 ? 1 : -1, row == 2 ? 1 : -1,
                                  m_pieceRegions[column][row], position[0], position[1]);
            // The offset goes to the middle column and the second top edge, and leaves the corners
            // and side edges in place. An attribute of 10 at visual scale 1.5 moves them by 15
            // pixels.
            if (column == 1 || column == 3)
                position[0] += offset;
        }
}

void CFrame::paint(CPaintContext& context)
{
    if (isFlat())
    {
        if (m_centreColor)
            fillRect(context, 1, m_centreColor, m_centreTone);
        return;
    }
    if (!m_layoutValid)
        return;
    // The fill comes first so that the pieces are drawn over it.
    if (m_centreColor)
        fillRect(context, m_pieceRegions[1][1], m_centreColor, m_centreTone);
    for (int32_t column = 0; column < kColumns; ++column)
        for (int32_t row = 0; row < kRows; ++row)
        {
            if (!isPieceDrawn(column, row))
                continue;
            const int32_t* position = m_piecePositions[column][row];
            // Images are indexed by row then column, but positions and regions by column then row;
            // swapping them would pair a piece with another cell's image.
            drawImageRecords(context, m_pieceImages[row][column], position[0], position[1],
                             m_pieceRegions[column][row], column == 1 || column == 3, row == 1);
        }
}

} // namespace ulm

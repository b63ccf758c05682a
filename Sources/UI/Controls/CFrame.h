// "ui:frame-base" and "ui:shadow": the framed view. A bordered frame draws up to ten pieces of its image set (four
// corners, four edges, a textured centre and a second top-edge piece right of a caption) over an optional flat
// centre fill; a frame without borders is one flat fill in the colour of image frame 5. Frames are counted from
// the start of the view's image-set range, so view states switch the whole set.
//
// Buttons, window drags, status lines and the multi-change display derive from it and run its constructor,
// setupClass, init and destructor first.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace ulm {

class CColor;

class CFrame : public CView
{
public:
    // Pieces are [column][row]: columns 0 left, 1 middle, 2 right, 3 the top edge right of a caption (row 0
    // only); rows 0 top, 1 middle, 2 bottom.
    static constexpr int32_t kColumns = 4;
    static constexpr int32_t kRows = 3;
    // Image frame of each cell, indexed [row * 4 + column]; 0 in the two cells that are not pieces.
    static constexpr int32_t kPieceFrames[kRows * kColumns] = {6, 3, 7, 3, 1, 8, 2, 0, 4, 0, 5, 0};

    CFrame();
    ~CFrame() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    double getCoverOpacity() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    void paint(CPaintContext& context) override;
    bool preparePaint() override;
    // "caption-changed": the caption's title changed; the top edge is laid out again at the next paint.
    [[nodiscard]] virtual CError* onCaptionChanged();
    // Piece rectangles into the pieces' draw regions; derived frames may replace it.
    virtual void calcFrameLayout();
    // Image positions of the drawn pieces inside their regions.
    virtual void calcPieceImageCoords();

    // What the layout and preparation left, for derived classes and tests.
    bool isFlat() const noexcept { return !m_hasBorders && !m_hasCornersOnly; }
    bool isLayoutValid() const noexcept { return m_layoutValid; }
    bool isLayoutDirty() const noexcept { return m_layoutDirty; }
    int32_t pieceRegion(int32_t column, int32_t row) const noexcept { return m_pieceRegions[column][row]; }
    void piecePosition(int32_t column, int32_t row, int32_t& x, int32_t& y) const noexcept
    {
        x = m_piecePositions[column][row][0];
        y = m_piecePositions[column][row][1];
    }
    const SImageRecords& pieceImages(int32_t column, int32_t row) const noexcept { return m_pieceImages[row][column]; }
    const CColor* centreColor() const noexcept { return m_centreColor; }
    int32_t centreTone() const noexcept { return m_centreTone; }

protected:
    static bool isPiece(int32_t column, int32_t row) noexcept { return column < 3 || row == 0; }
    // Whether the piece is drawn: corners always; edges and the second top edge unless corners-only; the centre
    // only as a textured background.
    bool isPieceDrawn(int32_t column, int32_t row) const noexcept;

    CTarget<CView*> m_caption;
    const CColor* m_centreColor = nullptr;
    int32_t m_centreTone = 0;
    SImageRecords m_pieceImages[kRows][kColumns];
    int32_t m_pieceRegions[kColumns][kRows] = {};
    int32_t m_piecePositions[kColumns][kRows][2] = {};
    bool m_hasBorders = true;
    bool m_hasCenter = true;
    bool m_hasCornersOnly = false;
    bool m_isFixedFrame = false;
    bool m_layoutValid = false;
    bool m_ignoreColorOpacity = false;
    bool m_texturedBackground = false;
    bool m_layoutDirty = true;
    int32_t m_texturedOffsetX = 0;
    bool m_centreOpaque = false;
};

} // namespace ulm

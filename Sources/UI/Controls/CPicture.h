// "ui:picture": frame 0 of the view's image set (counted from its image-set range, in its colour state), aligned
// in its own rectangle or in that of the view named by "pic-alignment-target", optionally tiled and optionally
// clipped to an inset of the view ("crop"). Alignment words, crop and tiling are read once, at init. The knob
// ring derives from it and runs its init, handleViewAreaUpdate and paint.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace ulm {

class CPicture : public CView
{
public:
    CPicture();
    ~CPicture() override;

    static CObject* create();

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    [[nodiscard]] CError* updateContentSize() override;
    void paint(CPaintContext& context) override;
    bool preparePaint() override;

    // What init and the layout left, for derived classes and tests.
    bool isCropped() const noexcept { return m_isCropped; }
    int32_t clipRegion() const noexcept { return m_clipRegion; }
    void imagePosition(int32_t& x, int32_t& y) const noexcept
    {
        x = m_imageX;
        y = m_imageY;
    }
    const SImageRecords& imageRecords() const noexcept { return m_records; }

protected:
    int32_t m_imageX = 0;
    int32_t m_imageY = 0;
    CTarget<CView*> m_alignmentTarget;
    // -1 start, 0 centre, 1 end.
    int32_t m_alignH = -1;
    int32_t m_alignV = -1;
    // Window pixels: left, top, right, bottom.
    double m_crop[4] = {0.0, 0.0, 0.0, 0.0};
    SImageRecords m_records;
    bool m_isCropped = false;
    bool m_tileX = false;
    bool m_tileY = false;
    int32_t m_clipRegion = 1;
};

} // namespace ulm

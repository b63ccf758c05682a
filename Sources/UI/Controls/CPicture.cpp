/*
 * Draws one frame of an image set, aligned, optionally cropped and tiled. init reads the
 * alignment, crop and tiling once, handleViewAreaUpdate turns them into a clip rectangle and an
 * image position at each layout, and preparePaint fills the records that paint then draws at that
 * position. Layout therefore has to come before painting.
 */
#include "UI/Controls/CPicture.h"

#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CPicture";

// The drawn frame, counted from the start of the image-set range.
constexpr int32_t kFrame = 0;

} // namespace

CObject* CPicture::create()
{
    return new CPicture;
}

CPicture::CPicture() = default;

CPicture::~CPicture()
{
    m_alignmentTarget.reset();
}

CError* CPicture::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());

    const CString& h = getAttrString("pic-alignment-h");
    // -1 is left or top, 0 centre and 1 right or bottom; an unknown or empty text falls back to
    // -1.
    m_alignH = h == "center" ? 0 : h == "right" ? 1 : -1;
    const CString& v = getAttrString("pic-alignment-v");
    m_alignV = v == "center" ? 0 : v == "bottom" ? 1 : -1;
    m_alignmentTarget.init(this, CString(), CString(), nullptr, CString("pic-alignment-target"));

    for (double& margin : m_crop)
        margin = 0.0;
    // Only the exact text "0" means no crop.
    const CString& crop = getAttrString("crop");
    // An empty attribute also counts as cropped and goes through parseBorder.
    m_isCropped = crop != "0";
    m_tileX = getAttrBool("is-tiling-x");
    m_tileY = getAttrBool("is-tiling-y");
    if (m_isCropped)
    {
        parseBorder(crop, m_crop[0], m_crop[1], m_crop[2], m_crop[3], false, true);
        m_clipRegion = addDrawRegion();
    }
    else
        m_clipRegion = 1;
    return nullptr;
}

CError* CPicture::updateContentSize()
{
    const CString& fullName = getFullName();
    int32_t width = 0, height = 0;
    getFrameSize(kFrame, true, width, height, false);
    if (CError* error = setAttrDouble(CString("compact-width"), width, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = setAttrDouble(CString("compact-height"), height, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CPicture::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CView::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (m_isCropped)
    {
        // The margins are left, top, right, bottom, and the rectangle is relative to the view. In
        // a view of 100 by 50, margins 5, 3, 10, 2 give x 5, y 3, width 85, height 45.
        const double rect[4] = {m_crop[0], m_crop[1], total[2] - m_crop[0] - m_crop[2],
                                total[3] - m_crop[1] - m_crop[3]};
        alignRectToPixels(m_clipRegion, rect);
    }
    // Another view places the image in its own rectangle: the crop region is the picture's alone.
    CView* target = m_alignmentTarget.resolve();
    // Either way the position lands in this picture's own fields, which paint uses.
    if (target && target != this)
        target->getAlignedImageCoords(kFrame, true, m_alignH, m_alignV, 1, m_imageX, m_imageY);
    else
        getAlignedImageCoords(kFrame, true, m_alignH, m_alignV, m_clipRegion, m_imageX, m_imageY);
    return nullptr;
}

bool CPicture::preparePaint()
{
    prepareImageSetState(m_records, kFrame, true, false, nullptr, 1.0);
    return true;
}

void CPicture::paint(CPaintContext& context)
{
    drawImageRecords(context, m_records, m_imageX, m_imageY, m_clipRegion, m_tileX, m_tileY);
}

} // namespace ulm

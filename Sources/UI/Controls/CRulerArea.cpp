/*
 * Keeps a set of caption texts and paints them in two phases: preparePaint runs the paint step of
 * each caption, and paint then only draws the images that step left, so it relies on the
 * preparation having gone first. Both loops skip null entries.
 */
#include "UI/Controls/CRulerArea.h"

#include "Core/CError.h"
#include "UI/CViewColorSlot.h"

namespace ulm {

namespace {
constexpr const char* kUnit = "UI/Controls/CRulerArea";
} // namespace

CObject* CRulerArea::create()
{
    return new CRulerArea;
}

CError* CRulerArea::init()
{
    if (CError* error = CView::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // A borrowed set belongs to another view: its slots are that view's.
    if (CViewColors* set = getColors(); set && !areColorsBorrowed())
        set->setStateSlotName(0, getAttrString("text-color"));
    return nullptr;
}

bool CRulerArea::preparePaint()
{
    for (CCaptionText* caption : m_captions)
        if (caption && !caption->paint())
            return false;
    return true;
}

void CRulerArea::paint(CPaintContext& context)
{
    for (const CCaptionText* caption : m_captions)
        if (caption)
            caption->drawImages(context);
}

} // namespace ulm

/*
 * Matches a row of captions to a value list and spreads them on an arc around the parent view's
 * centre. A change of the list sets m_labelsDirty and calls layoutLabels, which first rebuilds and
 * then places; an area update calls the same method, so a rebuild that had to wait for the list or
 * the parent is caught up there. In m_labels the index picks both the text and the angle, so slots
 * without a caption stay in it as null.
 */
#include "UI/Controls/CKnobLabels.h"

#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CCaption.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CKnobLabels";
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

} // namespace

double CKnobLabels::snap(double v)
{
    // For v = 10.498, v * 128 is 1343.744, which rounds to 1344 and gives back 10.5, so the result
    // is 11; rounding v directly would give 10.
    return roundHalfAway(roundHalfAway(v * 128.0) / 128.0);
}

CObject* CKnobLabels::create()
{
    return new CKnobLabels;
}

void CKnobLabels::setupClass(CClassRecord& record)
{
    CView::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CKnobLabels, "scale-values-change", onScaleValuesChange);
}

CKnobLabels::CKnobLabels() = default;

CKnobLabels::~CKnobLabels()
{
    m_scale.reset();
}

CError* CKnobLabels::init()
{
    if (CError* error = CPicture::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CViewBasePlacement* parent = getParentView())
    {
        // Fractions of the knob's width and height; without a parent view both stay 0.
        m_centerX = parent->getAttrDouble("center-x");
        m_centerY = parent->getAttrDouble("center-y");
    }
    m_labelRadius = getAttrDouble("label-radius");
    m_useSmallCircles = getAttrBool("use-small-circles");
    return nullptr;
}

CError* CKnobLabels::initChilds()
{
    if (CError* error = CView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_scale.init(this, CString(".scale"), CString(), nullptr, CString());
    m_scale.addEventHandler(CString("values-changed"), CString("scale-values-change"));
    if (CError* error = onScaleValuesChange())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CKnobLabels::onScaleValuesChange()
{
    m_labelsDirty = true;
    if (CError* error = layoutLabels())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

CError* CKnobLabels::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* error = CPicture::handleViewAreaUpdate(total, clip))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    if (CError* error = layoutLabels())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

void CKnobLabels::paint(CPaintContext& context)
{
    if (!m_useSmallCircles)
        CPicture::paint(context);
}

CError* CKnobLabels::layoutLabels()
{
    CValueList* scale = m_scale.resolve();
    CViewBasePlacement* knob = getParentView();
    if (!scale || !knob)
        return nullptr;
    const CString& fullName = getFullName();
    if (m_labelsDirty)
    {
        m_labelsDirty = false;
        const int32_t n = scale->getCount();
        while (m_labels.count() > n)
        {
            // Trimmed from the end so the remaining captions keep their index, and unlisted before
            // the release so m_labels never holds a released caption.
            CCaption* surplus = m_labels[m_labels.count() - 1];
            m_labels.removeLast();
            if (surplus)
                surplus->releaseChildBridged();
        }
        while (m_labels.count() < n)
        {
            // With 7 values, slots 0, 3 and 6 get captions and the others hold null.
            if (m_useSmallCircles && m_labels.count() % 3 != 0)
            {
                m_labels.add(nullptr);
                continue;
            }
            CCaption* label = nullptr;
            CError* error =
                createChild(label, getAttrString("label-tag"), CString("label"), true, nullptr, nullptr);
            // A caption that failed after its creation is in the tree: it stays listed.
            if (label)
                m_labels.add(label);
            if (error)
                return ULM_ERROR_PASS(error, kUnit, fullName);
        }
        const CPtrArray<CString>& items = scale->getItems();
        for (int32_t i = 0; i < m_labels.count(); ++i)
        {
            if (!m_labels[i])
                continue;
            if (CError* error = m_labels[i]->setAttr(CString("title"), *items[i], true))
                return ULM_ERROR_PASS(error, kUnit, fullName);
        }
    }

    const int32_t m = m_labels.count();
    CViewArea* ownArea = getArea();
    CViewArea* knobArea = knob->getArea();
    if (m == 0 || !ownArea || !knobArea)
        return nullptr;
    const double s = getVisualScale();
    const double* k = knobArea->totalRect();
    const double* own = ownArea->totalRect();
    // The knob's centre relative to this view's own corner: a knob at x 100, 60 wide, with centre
    // 0.5 and this view at x 80 gives 30 + 20 = 50.
    const double cx = snap(k[2] * m_centerX + (k[0] - own[0]));
    const double cy = snap(k[3] * m_centerY + (k[1] - own[1]));
    for (int32_t i = 0; i < m; ++i)
    {
        CCaption* label = m_labels[i];
        if (!label || !label->getArea())
            continue;
        // A single label takes the middle of the arc, which also avoids 0 / 0.
        const double a = m == 1 ? 0.5 : double(i) / double(m - 1);
        // The offsets are subtracted below, so a = 0 (-36 degrees) lands at the lower left, 0.5
        // (90 degrees) straight above the centre and 1 (216 degrees) at the lower right.
        const double theta = kTwoPi * (0.15 + 0.7 * a) - kHalfPi;
        double w = 0.0;
        double h = 0.0;
        label->measure(&w, &h, false);
        // Half the caption's size is added so that its middle, not its corner, lies on the circle.
        // Centre and offset are snapped separately, so their difference is a whole pixel.
        const double dx = snap(m_labelRadius * s * std::cos(theta) + 0.5 * w);
        const double dy = snap(m_labelRadius * s * std::sin(theta) + 0.5 * h);
        label->getArea()->setOuterBorderLeft(cx - dx);
        label->getArea()->setOuterBorderTop(cy - dy);
    }
    return nullptr;
}

} // namespace ulm

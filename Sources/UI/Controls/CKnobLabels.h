// "ui:knob-labels": the ring of value labels a knob shows around itself while the pointer is over it. A picture
// (the ring's background) plus one caption per item of the child value list ".scale", placed clockwise on a
// circle around the knob's centre over 0.7 of a turn, starting at the lower left. With "use-small-circles" only
// every third value gets a caption and the background is not drawn. Editor thread only.
#pragma once

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/Controls/CPicture.h"

namespace ulm {

class CCaption;
class CValueList;

class CKnobLabels : public CPicture
{
public:
    CKnobLabels();
    ~CKnobLabels() override;

    static CObject* create();
    // To the nearest 1/128 first, so that values a hair off a half pixel round as their exact value would, then
    // to the nearest pixel (halves away from zero).
    static double snap(double v);
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    void paint(CPaintContext& context) override;

    // The captions are rebuilt from the value list, then placed.
    [[nodiscard]] virtual CError* onScaleValuesChange();

    // Rebuilds the captions when dirty, then places them; nothing without the value list or a parent view.
    [[nodiscard]] CError* layoutLabels();

    // One entry per value; null where small circles leave a value without caption.
    const CArray<CCaption*, 8>& getLabels() const noexcept { return m_labels; }
    double getLabelRadius() const noexcept { return m_labelRadius; }
    bool usesSmallCircles() const noexcept { return m_useSmallCircles; }

private:
    bool m_labelsDirty = false;
    double m_centerX = 0.0;
    double m_centerY = 0.0;
    CArray<CCaption*, 8> m_labels;
    double m_labelRadius = 0.0;
    CTarget<CValueList*> m_scale;
    bool m_useSmallCircles = false;
};

} // namespace ulm

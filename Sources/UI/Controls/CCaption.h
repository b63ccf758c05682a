// "ui:caption": one line of static text (button labels, panel titles, value labels, knob labels) in a font found by
// "font-name", in the text colour of colour slot 0 and an optional shadow colour of slot 1, aligned in its laid-out
// rectangle. A "compact" width or height follows the measured text in view units; with "is-text-ellipsized" a text
// wider than the caption ends in three dots after the whole glyphs that fit. The caption text engine does the glyph
// layout; painting replays the records preparePaint built.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include <cstdint>

#include "UI/CCaptionText.h"
#include "UI/CView.h"

namespace ulm {

class CCaption : public CView
{
public:
    CCaption();
    ~CCaption() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    [[nodiscard]] CError* updateContentSize() override;
    void paint(CPaintContext& context) override;
    bool preparePaint() override;

    [[nodiscard]] virtual CError* attrFontName(CAttribute& value);
    [[nodiscard]] virtual CError* attrTextAlignment(CAttribute& value);
    [[nodiscard]] virtual CError* attrTextAlignmentV(CAttribute& value);
    [[nodiscard]] virtual CError* attrTextColor(CAttribute& value);
    [[nodiscard]] virtual CError* attrTitle(CAttribute& value);

    // The text's size in window pixels at the scale seen last; the last advance to 1/1000 pixel when exact.
    void measure(double* width, double* height, bool exact);

    const CCaptionText& captionText() const noexcept { return m_text; }

private:
    CCaptionText m_text;
};

} // namespace ulm

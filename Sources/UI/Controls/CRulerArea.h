// "ui:ruler-area": a passive view over the window that holds and paints the caption texts of a ruler's labels.
// The ruler creates, places and trims the captions during its layout; the area owns them (deleting them with
// itself, last first) and paints them. Its colour slot 0 is named by "text-color", the captions' text colour.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include "Core/CArray.h"
#include "UI/CCaptionText.h"
#include "UI/CView.h"

namespace ulm {

class CRulerArea : public CView
{
public:
    static CObject* create();

    // Runs the view's init, then names colour slot 0 after "text-color".
    [[nodiscard]] CError* init() override;
    // Each caption's preparation in order; false from the first that fails, true without captions.
    bool preparePaint() override;
    // Draws what each caption prepared.
    void paint(CPaintContext& context) override;

    CPtrArray<CCaptionText>& getCaptions() noexcept { return m_captions; }
    const CPtrArray<CCaptionText>& getCaptions() const noexcept { return m_captions; }

private:
    CPtrArray<CCaptionText> m_captions;
};

} // namespace ulm

// "ui:status-line-controller": the frame of the editor's hint line. It sits at the bottom or the top edge of
// its parent and jumps to the other one whenever the pointer enters it, so the hint never covers what the user
// points at. A placement other than those two becomes "bottom". While its own child "label" has no title the frame
// is hidden: an empty text still measures one line, and an empty bar would cover the window's bottom edge.
// A bar that appears under the resting pointer jumps away at once, as if the pointer had entered it.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include "UI/Controls/CFrame.h"

namespace ulm {

class CStatusLineController : public CFrame
{
public:
    CStatusLineController() = default;
    ~CStatusLineController() override;

    static CObject* create();

    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* onLinkedAttrChanged(CObject* source, const CString& name, const CAttribute& value) override;
    [[nodiscard]] CError* onMouseEnter() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const double* total, const double* clip) override;

private:
    [[nodiscard]] CError* showFor(const CString& hint);
    [[nodiscard]] CError* switchEdge();
    bool isUnderPointer(const double* total) const;

    // Set when the bar is shown; the next layout of it checks the pointer.
    bool m_isJustShown = false;
};

} // namespace ulm

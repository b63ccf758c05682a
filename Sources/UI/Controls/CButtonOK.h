// "ui:button-ok": a button that confirms an action by showing "ok-title" for "ok-title-timeout" seconds
// ("show-ok-title") at its width of the moment, then its own title and width again. The wait is a child timer
// made from the run-time template named by "timer-tag"; a second "show-ok-title" while waiting changes nothing.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include "Core/CString.h"
#include "UI/Controls/CButton.h"

namespace ulm {

class CIntervalTimer;

class CButtonOK : public CButton
{
public:
    CButtonOK();
    ~CButtonOK() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    // The timer's tick: the timer goes (after the tick has returned), the title and width come back.
    [[nodiscard]] virtual CError* onHideOkTitle();
    [[nodiscard]] virtual CError* onShowOkTitle();

    bool isShowingOkTitle() const noexcept { return m_showing; }

protected:
    bool m_showing = false;
    CString m_savedTitle;
    CString m_savedWidth;
    CTarget<CIntervalTimer*> m_timer;
};

} // namespace ulm

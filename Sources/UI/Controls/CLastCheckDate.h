// "ui:last-check-date": a text view that says when the user last asked for an update check. Its "title" at
// initChilds is a template in which every "%date%" stands for the date kept in the product's application data
// ("last-check-date", for example "Jul 6, 2020"); without a stored date the view shows nothing. The event
// "check" asks the child ".url-opener" to open its page and stores today's date. The date is text from a
// user-writable file and is shown literally.
//
// Threads: the editor thread, except paint: inside one paint the workers of the pool may paint the view's sectors
// at once while the editor thread waits, so paint only reads what preparePaint made. No lock.
#pragma once

#include <ctime>

#include "Core/CTarget.h"
#include "UI/CTextView.h"

namespace ulm {

class CURLOpener;

class CLastCheckDate : public CTextView
{
public:
    CLastCheckDate();
    ~CLastCheckDate() override;

    static CObject* create();
    static void setupClass(CClassRecord& record);

    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] virtual CError* onCheck();

    // The clock dates are taken from; null goes back to the system's. Process-wide, for tests.
    using CWallClock = std::time_t (*)();
    static void setWallClock(CWallClock clock) noexcept;
    // "Mon D, YYYY" of a time in the local time zone; empty when it cannot be converted.
    static CString formatDate(std::time_t when);

    const CString& getDateText() const noexcept { return m_dateText; }
    const CString& getTitleTemplate() const noexcept { return m_titleTemplate; }

private:
    [[nodiscard]] CError* updateTitle();

    CString m_dateText;
    CString m_titleTemplate;
    CTarget<CURLOpener*> m_urlOpener;
};

} // namespace ulm

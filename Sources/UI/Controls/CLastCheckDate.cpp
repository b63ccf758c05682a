/*
 * Renders a stored date into a title template and replaces that date on each check. initChilds
 * captures the template and the stored text, onCheck takes a new date from the clock, and both
 * finish in updateTitle, which builds the visible title from those two strings.
 */
#include "UI/Controls/CLastCheckDate.h"

#include <atomic>

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CURLOpener.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CLastCheckDate";

const char* const kItemName = "last-check-date";

// Null selects systemTime. The atomic lets the clock be swapped without a lock.
constinit std::atomic<CLastCheckDate::CWallClock> g_wallClock{nullptr};

std::time_t systemTime() { return std::time(nullptr); }

} // namespace

CObject* CLastCheckDate::create() { return new CLastCheckDate; }

CLastCheckDate::CLastCheckDate() = default;

CLastCheckDate::~CLastCheckDate()
{
    m_urlOpener.reset();
}

void CLastCheckDate::setupClass(CClassRecord& record)
{
    CTextView::setupClass(record);
    ULM_BIND_EVENT(record, kUnit, CLastCheckDate, "check", onCheck);
}

void CLastCheckDate::setWallClock(CWallClock clock) noexcept
{
    g_wallClock.store(clock);
}

CString CLastCheckDate::formatDate(std::time_t when)
{
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    // The conversion fails for a time whose year does not fit; the month check keeps the index
    // inside kMonths.
    if (!localtime_r(&when, &local) || local.tm_mon < 0 || local.tm_mon > 11)
        return CString();
    CString text(kMonths[local.tm_mon]);
    text += " ";
    text += CString::fromInt(local.tm_mday);
    text += ", ";
    // tm_year counts from 1900, so 120 gives 2020; widening first keeps the addition from
    // overflowing int.
    text += CString::fromInt(int64_t(local.tm_year) + 1900);
    return text;
}

CError* CLastCheckDate::initChilds()
{
    const CString& fullName = getFullName();
    if (CError* error = CTextView::initChilds())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_urlOpener.init(this, CString(".url-opener"), CString(), nullptr, CString());
    // Must be read before updateTitle, which overwrites the same attribute and with it the
    // placeholders.
    m_titleTemplate = getAttrString("title");
    m_dateText = CAudioParamCollector::readSharedString(CAppData::getLocal(), CString(kItemName), CString());
    if (CError* error = updateTitle())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CLastCheckDate::onCheck()
{
    const CString& fullName = getFullName();
    // Without an opener the date is still recorded.
    if (CURLOpener* opener = m_urlOpener.resolve())
    {
        CAttributeMap arguments;
        opener->postBridgedEvent(fullName, CString("open-url"), arguments);
    }
    // Loaded once, so the null test and the call see the same pointer.
    const CWallClock clock = g_wallClock.load();
    const CString date = formatDate(clock ? clock() : systemTime());
    // A date that could not be formatted leaves both the shown and the stored one as they were.
    if (!date.isEmpty())
    {
        m_dateText = date;
        CAudioParamCollector::writeSharedString(CAppData::getLocal(), CString(kItemName), date, this);
    }
    if (CError* error = updateTitle())
        return ULM_ERROR_PASS(error, kUnit, fullName);
    return nullptr;
}

CError* CLastCheckDate::updateTitle()
{
    // Stays empty without a date, so the bare template never shows.
    CString title;
    if (!m_dateText.isEmpty())
    {
        title = m_titleTemplate;
        // With "Last: %date%" and "Jul 6, 2020" the match is at 6; the date is 11 characters long,
        // so the next search starts at 17.
        const CString placeholder("%date%");
        // Left to right, past each inserted date, so a date holding the placeholder is not replaced again.
        for (int32_t at = title.find(placeholder); at >= 0; at = title.find(placeholder, at + m_dateText.length()))
            title.replace(at, placeholder.length(), m_dateText);
    }
    if (CError* error = setAttrLiteral(CString("title"), title, true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm

#include "UI/Controls/CButtonOK.h"

#include "Core/CAttribute.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CIntervalTimer.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/Controls/CButtonOK";
constexpr const char* kHeaderUnit = "UI/Controls/CButtonOK.h";

} // namespace

CObject* CButtonOK::create()
{
    return new CButtonOK;
}

CButtonOK::CButtonOK() = default;

CButtonOK::~CButtonOK()
{
    m_timer.reset();
}

void CButtonOK::setupClass(CClassRecord& record)
{
    CButton::setupClass(record);
    ULM_BIND_EVENT(record, kHeaderUnit, CButtonOK, "hide-ok-title", onHideOkTitle);
    ULM_BIND_EVENT(record, kHeaderUnit, CButtonOK, "show-ok-title", onShowOkTitle);
}

CError* CButtonOK::onShowOkTitle()
{
    if (m_showing)
        return nullptr;
    const CString& fullName = getFullName();
    m_savedTitle = getAttrString("title");
    m_savedWidth = getAttrString("width");

    // The shorter text is shown at the width the button has now: pixels back to units at the scale the window
    // is drawn at (zoom times backing scale).
    const double width = lastTotalRect()[2] / getVisualScale();
    if (CError* error = setAttrDouble(CString("width"), width, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = setAttrLiteral(CString("title"), getAttrString("ok-title"), true))
        return ULM_ERROR_PASS(error, kUnit, fullName);

    CAttributeMap initList;
    initList.getOrAdd("interval").setDouble(getAttrDouble("ok-title-timeout"));
    CIntervalTimer* timer = nullptr;
    if (CError* error = createChild(timer, getAttrString("timer-tag"), CString("ok-wait-timer"), false, &initList,
                                    nullptr))
    {
        // Without a timer nothing would bring the title back: it comes back now.
        if (timer)
            timer->destroy();
        m_showing = true;
        CError* restored = onHideOkTitle();
        CError::release(restored);
        return ULM_ERROR_PASS(error, kUnit, fullName);
    }
    m_timer.init(this, CString(".ok-wait-timer"), CString(), nullptr, CString());
    m_timer.isRequired = true;
    m_timer.addEventHandler(CString("tick"), CString("hide-ok-title"));
    m_showing = true;
    return nullptr;
}

CError* CButtonOK::onHideOkTitle()
{
    // Nothing shown: the saved texts are not the button's.
    if (!m_showing)
        return nullptr;
    const CString& fullName = getFullName();
    if (CIntervalTimer* timer = m_timer.resolve())
    {
        // Destroyed through the bridge: this may run inside the timer's own tick.
        timer->releaseChildBridged();
        m_timer.reset();
    }
    if (CError* error = setAttrLiteral(CString("title"), m_savedTitle, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    if (CError* error = setAttr(CString("width"), m_savedWidth, true))
        return ULM_ERROR_PASS(error, kUnit, fullName);
    m_showing = false;
    return nullptr;
}

} // namespace ulm

#include "Core/CTimerQueued.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "Core/CUIEventBridge.h"
#include "Core/Rounding.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CTimerQueued";

// The attribute as a number; text that is no number, and infinities, count as 0.
double periodValue(CAttribute& value)
{
    const double v = value.getDouble(0.0);
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

CTimerQueued::~CTimerQueued() { removeTimer(); }

CObject* CTimerQueued::create()
{
    return new CTimerQueued;
}

void CTimerQueued::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, kUnit, CTimerQueued, "fps", attrFps);
    ULM_BIND_ATTR(record, kUnit, CTimerQueued, "interval", attrInterval);
    ULM_BIND_ATTR(record, kUnit, CTimerQueued, "is-high-precision", attrIsHighPrecision);
}

CError* CTimerQueued::attrFps(CAttribute& fps)
{
    const double value = periodValue(fps);
    return applyInterval(value < kMinInterval ? kIdleInterval : 1.0 / std::min(value, kMaxFps), __LINE__);
}

CError* CTimerQueued::attrInterval(CAttribute& seconds)
{
    return applyInterval(std::max(periodValue(seconds), kMinInterval), __LINE__);
}

CError* CTimerQueued::attrIsHighPrecision(CAttribute&) { return nullptr; }

CError* CTimerQueued::applyInterval(double interval, int32_t line)
{
    // A period differing only in its last bits is the same: re-applying a rate must not restart it.
    if (nearlyEqual(m_interval, interval))
        return nullptr;
    m_interval = interval;
    if (CError* error = initTimer())
        return CError::create(error, CString(kUnit), line, getFullName(), emptyString());
    return nullptr;
}

CError* CTimerQueued::initTimer()
{
    removeTimer();
    if (!(m_interval > 0) || m_deinited)
        return nullptr;
    // The loop of the tree's bridge, also when a later period change reinstalls the timer outside the scope the
    // tree was built in.
    std::shared_ptr<platform::MainLoop> loop = CUIEventBridge::loopOf(*this);
    platform::MainLoopTimerId id = 0;
    const int status = loop ? loop->installTimer(m_interval, m_interval, [this] { onTimer(); }, id) : -ENXIO;
    if (status != 0)
    {
        CString code;
        code.setInt(int16_t(status));
        return ULM_ERROR(nullptr, kUnit, getFullName(),
                         "@ulmstr_CTimerQueued_initTimer_createTimer Timer creation error %1.", code);
    }
    m_installedLoop = std::move(loop);
    m_timer = id;
    m_installed = true;
    return nullptr;
}

void CTimerQueued::removeTimer()
{
    if (!m_installed)
        return;
    m_installedLoop->removeTimer(m_timer);
    m_installedLoop.reset();
    m_timer = 0;
    m_installed = false;
}

void CTimerQueued::deinit()
{
    removeTimer();
    m_deinited = true;
    CObject::deinit();
}

void CTimerQueued::onTimer()
{
    // The loop cannot receive an error: a listener's error is logged and the timer keeps running.
    if (CError* error = sendEvent(CString("tick"), true))
    {
        CError::log(error);
        CError::release(error);
    }
}

} // namespace ulm

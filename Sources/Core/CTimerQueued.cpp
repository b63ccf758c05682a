#include "Core/CTimerQueued.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Core/CTimerQueued";

// Periods that differ only in their last bits are the same period: re-applying a rate must not restart it.
bool samePeriod(double a, double b)
{
    return std::fabs(b - a) <= 2.2204461e-16 * (std::fabs(a) + std::fabs(b));
}

} // namespace

CTimerQueued::CTimerQueued(std::shared_ptr<platform::MainLoop> loop) : m_loop(std::move(loop)) {}

CTimerQueued::~CTimerQueued() { removeTimer(); }

CError* CTimerQueued::attrFps(double fps)
{
    if (!std::isfinite(fps))
        fps = 0;
    return applyInterval(fps < kMinInterval ? kIdleInterval : 1.0 / std::min(fps, kMaxFps));
}

CError* CTimerQueued::attrInterval(double seconds)
{
    if (!std::isfinite(seconds))
        seconds = 0;
    return applyInterval(std::max(seconds, kMinInterval));
}

CError* CTimerQueued::applyInterval(double interval)
{
    if (samePeriod(m_interval, interval))
        return nullptr;
    m_interval = interval;
    if (CError* error = initTimer())
        return ULM_ERROR_PASS(error, kUnit, m_context);
    return nullptr;
}

CError* CTimerQueued::attrIsHighPrecision(bool) { return nullptr; }

CError* CTimerQueued::initTimer()
{
    removeTimer();
    if (!(m_interval > 0) || m_deinited)
        return nullptr;
    std::shared_ptr<platform::MainLoop> loop = m_loop ? m_loop : platform::currentMainLoop();
    platform::MainLoopTimerId id = 0;
    const int status = loop ? loop->installTimer(m_interval, m_interval, [this] { onTimer(); }, id) : -ENXIO;
    if (status != 0)
    {
        CString code;
        code.setInt(int16_t(status));
        return ULM_ERROR(nullptr, kUnit, m_context,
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
}

CError* CTimerQueued::onTick() { return nullptr; }

void CTimerQueued::onTimer()
{
    CError* error = onTick();
    if (error)
    {
        CError::log(error);
        CError::release(error);
    }
}

} // namespace ulm

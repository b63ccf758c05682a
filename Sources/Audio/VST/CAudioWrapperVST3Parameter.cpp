/*
 * Connects the host's normalized parameter values to the core's parameters and its program
 * selection. The shared base keeps the current value in an atomic, and each setter goes through
 * exchange, which refuses non-finite input, clamps the rest and tells whether the value moved. A
 * real change then takes one of two paths: setNormalized calls changed(), which pushes the value
 * to the core and notifies dependents, while setNormalizedFromAudio calls only audioChanged().
 */
#include "CAudioWrapperVST3Parameter.h"

#include <cmath>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/Rounding.h"
#include "HostText.h"

namespace ulm::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

ParameterInfo hostParamInfo(CAudioExtParam& p)
{
    ParameterInfo info{};
    info.id = p.getHostIndex();
    toHostText(p.getExtName(), info.title);
    toHostText(p.getUnitLabel(), info.units);
    const bool bypass = p.getExtName() == "Bypass";
    // One step makes a two-state switch, zero a continuous parameter.
    info.stepCount = bypass ? 1 : 0;
    info.defaultNormalizedValue = clampNorm(p.getDefaultNormValue());
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kCanAutomate | (bypass ? ParameterInfo::kIsBypass : 0);
    return info;
}

ParameterInfo programInfo(ProgramListID listId, int32 count)
{
    ParameterInfo info{};
    info.id = listId;
    toHostText(CString("Program"), info.title);
    // Steps count the gaps between programs: 5 programs give 4 steps.
    info.stepCount = count - 1;
    info.defaultNormalizedValue = 0.0;
    info.unitId = kRootUnitId;
    info.flags = CAudioWrapperVST3ProgramParameter::kFlags;
    return info;
}

// At least 1, so an empty registry cannot produce a step count of -1.
int32 programCountOf(CAudioParamRegistry& registry)
{
    const int32 n = registry.getProgramCount();
    return n > 1 ? n : 1;
}

} // namespace

// ---- CAudioWrapperVST3ParameterBase

CAudioWrapperVST3ParameterBase::CAudioWrapperVST3ParameterBase(const ParameterInfo& info, ParamValue initial)
    : Parameter(info), m_value(std::isfinite(initial) ? clampNorm(initial) : info.defaultNormalizedValue)
{
    // The SDK's own field starts from the info's default, so it is brought in line with the atomic
    // here.
    valueNormalized = m_value.load(std::memory_order_relaxed);
}

ParamValue CAudioWrapperVST3ParameterBase::finiteOrCurrent(ParamValue v) const noexcept
{
    return std::isfinite(v) ? v : value();
}

bool CAudioWrapperVST3ParameterBase::exchange(ParamValue& v)
{
    if (!std::isfinite(v))
        return false;
    v = clampNorm(v);
    return m_value.exchange(v, std::memory_order_acq_rel) != v;
}

bool CAudioWrapperVST3ParameterBase::setNormalized(ParamValue v)
{
    if (!exchange(v))
        return false;
    // Set before changed(), so a dependent that reads the SDK field sees the new value. The audio
    // path leaves this plain double alone.
    valueNormalized = v;
    changed();
    return true;
}

bool CAudioWrapperVST3ParameterBase::setNormalizedFromAudio(ParamValue v)
{
    if (!exchange(v))
        return false;
    audioChanged(v);
    return true;
}

// Neither the core nor the dependents hear of this change; a non-finite value leaves the old one.
void CAudioWrapperVST3ParameterBase::storeValue(ParamValue v)
{
    exchange(v);
}

// ---- CAudioWrapperVST3Parameter

CAudioWrapperVST3Parameter::CAudioWrapperVST3Parameter(CAudioExtParam& hostParam)
    : CAudioWrapperVST3ParameterBase(hostParamInfo(hostParam), hostParam.getNormValue()), m_hostParam(hostParam)
{
}

void CAudioWrapperVST3Parameter::changed(int32 msg)
{
    // Reads the atomic again, so a newer value stored meanwhile by the audio path is the one
    // passed on.
    m_hostParam.setNormValue(value());
    FObject::changed(msg);
}

void CAudioWrapperVST3Parameter::audioChanged(ParamValue v) noexcept
{
    m_hostParam.setNormValueFromAudio(v);
}

void CAudioWrapperVST3Parameter::toString(ParamValue normValue, String128 text) const
{
    toHostText(m_hostParam.normValueToText(finiteOrCurrent(normValue)), text);
}

// Plain and normalized values are the same here; units appear only in the text conversions.
ParamValue CAudioWrapperVST3Parameter::toPlain(ParamValue normValue) const
{
    return finiteOrCurrent(normValue);
}

ParamValue CAudioWrapperVST3Parameter::toNormalized(ParamValue plain) const
{
    return finiteOrCurrent(plain);
}

bool CAudioWrapperVST3Parameter::fromString(const TChar* text, ParamValue& normValue) const
{
    // A host takes success as the value typed: a text the converter cannot read is refused, not replaced by
    // the default.
    bool ok = false;
    const double v = m_hostParam.textToNormValue(withoutUnit(fromHostText(text), m_hostParam.getUnitLabel()), &ok);
    if (!ok || !std::isfinite(v))
        return false;
    // A readable text outside the range is clamped, not refused: 1.2 becomes 1.0.
    normValue = clampNorm(v);
    return true;
}

// ---- CAudioWrapperVST3ProgramParameter

CAudioWrapperVST3ProgramParameter::CAudioWrapperVST3ProgramParameter(ProgramListID listId,
                                                                     CAudioParamRegistry& registry,
                                                                     const void* changeSource)
    : CAudioWrapperVST3ParameterBase(programInfo(listId, programCountOf(registry)),
                                     toNormalized(registry.getCurrentProgram(), programCountOf(registry))),
      m_registry(registry), m_changeSource(changeSource), m_programCount(programCountOf(registry))
{
}

double CAudioWrapperVST3ProgramParameter::toPlain(double normValue, int32 count) noexcept
{
    return count > 1 ? normValue * double(count - 1) : 0.0;
}

// The inverse of toPlain: with 5 programs, program 3 gives 3 / 4 = 0.75. A single program has no
// gaps, and the check avoids dividing by zero.
double CAudioWrapperVST3ProgramParameter::toNormalized(double program, int32 count) noexcept
{
    return count > 1 ? program / double(count - 1) : 0.0;
}

ParamValue CAudioWrapperVST3ProgramParameter::toPlain(ParamValue normValue) const
{
    return toPlain(finiteOrCurrent(normValue), m_programCount);
}

ParamValue CAudioWrapperVST3ProgramParameter::toNormalized(ParamValue program) const
{
    // value() is already normalized, so the fallback must skip the division.
    return std::isfinite(program) ? toNormalized(program, m_programCount) : value();
}

// Rounds to the nearest program: with 5 programs, 0.7 gives 2.8 and so program 3. Clamping first
// keeps the index from 0 to m_programCount - 1, and a non-finite value means program 0.
int32 CAudioWrapperVST3ProgramParameter::programOf(ParamValue normValue) const noexcept
{
    const double v = std::isfinite(normValue) ? clampNorm(normValue) : 0.0;
    return roundToInt<int32>(toPlain(v, m_programCount));
}

void CAudioWrapperVST3ProgramParameter::changed(int32 msg)
{
    m_registry.setProgram(programOf(value()), m_changeSource);
    FObject::changed(msg);
}

void CAudioWrapperVST3ProgramParameter::toString(ParamValue normValue, String128 text) const
{
    CString maker, name;
    // Only the part split into name goes to the host; maker is dropped.
    m_registry.getProgramName(programOf(finiteOrCurrent(normValue))).splitAt(maker, name);
    toHostText(name, text);
}

bool CAudioWrapperVST3ProgramParameter::fromString(const TChar*, ParamValue&) const
{
    // Typed text never selects a program, and the output value stays untouched.
    return false;
}

} // namespace ulm::vst3

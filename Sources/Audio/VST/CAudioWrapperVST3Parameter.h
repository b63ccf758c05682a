// The parameters the VST3 component publishes: one per host parameter (ulm::CAudioExtParam, ids 0..n-1 in the
// order of the host parameter list) and the program-change parameter of the single program list.
//
// Values: the host reads and sets a value on its main thread while its automation reaches the same parameter
// on the audio thread. The value therefore lives in an atomic of the parameter, which the component's
// getParamNormalized and setParamNormalized use; the SDK's own field is written on the main thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CUlmMemAllocator.h"
#include "public.sdk/source/vst/vstparameters.h"

namespace ulm {
class CAudioExtParam;
class CAudioParamRegistry;
} // namespace ulm

namespace ulm::vst3 {

class CAudioWrapperVST3ParameterBase : public Steinberg::Vst::Parameter, public CPoolObject
{
public:
    using ParamValue = Steinberg::Vst::ParamValue;
    using TChar = Steinberg::Vst::TChar;

    // Any thread.
    ParamValue value() const noexcept { return m_value.load(std::memory_order_acquire); }
    // A value from the host that is not finite stands for no position: the current one is used instead.
    ParamValue finiteOrCurrent(ParamValue v) const noexcept;

    // The host's main thread: a value that is not finite changes nothing; otherwise it is clamped to 0..1 and,
    // when it differs from the stored one, stored and passed on by changed(). True when it changed.
    bool setNormalized(ParamValue v) override;
    // The audio thread: the same, leaving the SDK's field alone and passing the value on by audioChanged()
    // (no lock, no heap call).
    bool setNormalizedFromAudio(ParamValue v);
    // The plug-in side already holds v: stored (clamped) without changed(), so the host's echo finds no change.
    void storeValue(ParamValue v);

    OBJ_METHODS(CAudioWrapperVST3ParameterBase, Parameter)

protected:
    CAudioWrapperVST3ParameterBase(const Steinberg::Vst::ParameterInfo& info, ParamValue initial);
    virtual void audioChanged(ParamValue) noexcept {}

private:
    // Stores a finite v clamped to 0..1; true when it differs from the value before.
    bool exchange(ParamValue& v);

    std::atomic<ParamValue> m_value;
};

class CAudioWrapperVST3Parameter : public CAudioWrapperVST3ParameterBase
{
public:
    // Published as the host parameter's host index, ext name and unit label; "Bypass" is the bypass switch.
    explicit CAudioWrapperVST3Parameter(CAudioExtParam& hostParam);

    CAudioExtParam& hostParam() const noexcept { return m_hostParam; }

    // The host parameter takes the new value (its parameter lock is taken there).
    void changed(Steinberg::int32 msg = kChanged) override;
    // A host point: the host parameter takes it without a lock.
    void audioChanged(ParamValue v) noexcept override;
    void toString(ParamValue normValue, Steinberg::Vst::String128 text) const override;
    // The value of a text as toString writes it, optionally followed by the unit ("6 dB", "6dB"); out-of-range
    // numbers are clamped. False, with normValue untouched, for a text the converter cannot read.
    bool fromString(const TChar* text, ParamValue& normValue) const override;
    // The host sees the normalised value as the plain one.
    ParamValue toPlain(ParamValue normValue) const override;
    ParamValue toNormalized(ParamValue plain) const override;

    OBJ_METHODS(CAudioWrapperVST3Parameter, CAudioWrapperVST3ParameterBase)

private:
    CAudioExtParam& m_hostParam;
};

class CAudioWrapperVST3ProgramParameter : public CAudioWrapperVST3ParameterBase
{
public:
    static constexpr Steinberg::int32 kFlags =
        Steinberg::Vst::ParameterInfo::kIsList | Steinberg::Vst::ParameterInfo::kIsProgramChange;

    // The programs of the master registry, counted now. Program changes the host makes reach the registry
    // with changeSource (the plug-in core) as their source, so the core does not report them back.
    CAudioWrapperVST3ProgramParameter(Steinberg::Vst::ProgramListID listId, CAudioParamRegistry& registry,
                                      const void* changeSource);

    Steinberg::int32 programCount() const noexcept { return m_programCount; }
    // The program of a normalised value: nearest, halves away from zero, within 0..count-1.
    Steinberg::int32 programOf(ParamValue normValue) const noexcept;

    // The registry selects the program of the value.
    void changed(Steinberg::int32 msg = kChanged) override;
    // The program's name after its first ':'.
    void toString(ParamValue normValue, Steinberg::Vst::String128 text) const override;
    // Program names are not parsed.
    bool fromString(const TChar* text, ParamValue& normValue) const override;
    ParamValue toPlain(ParamValue normValue) const override;
    ParamValue toNormalized(ParamValue program) const override;

    // The scale for count programs; one program gives 0 both ways.
    static double toPlain(double normValue, Steinberg::int32 count) noexcept;
    static double toNormalized(double program, Steinberg::int32 count) noexcept;

    OBJ_METHODS(CAudioWrapperVST3ProgramParameter, CAudioWrapperVST3ParameterBase)

private:
    CAudioParamRegistry& m_registry;
    const void* m_changeSource;
    Steinberg::int32 m_programCount;
};

} // namespace ulm::vst3

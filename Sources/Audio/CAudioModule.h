// The base of every DSP module: the per-channel (or all-channel) state of one module family, run by a
// terminal process. The terminal fills the fields below and calls the operations; a module only reads the
// fields.
//
// A module binds its linked values once, in bindParams, by allocation index (bindLinkedValues), and reads
// them in readParams with readValue: the module's default without a format, else the value of its group and
// element, else the fallback value of the element (or fallback 0).
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace ulm
{

class CAudioParamStorage;
class CAudioProcessTerminalBase;

class CAudioModule : public CCheckedObject
{
public:
    static constexpr int32_t kMaxInputs = 16;
    static constexpr int32_t kMaxRecords = 32;

    // One parameter slot of a module: the audio-side value set and its changed byte.
    struct SLinkedValue
    {
        const CAudioParamStorage* values = nullptr;
        uint8_t changed = 0;
    };

    // One output channel: identity copied from the input channel, its latency and this block's buffer.
    struct SOutputChannel
    {
        uint32_t channel = 0; // channel code (output 0: the channel number)
        uint32_t group = 0;
        uint32_t latency = 0;
        double* buffer = nullptr;
    };

    CAudioModule() = default;
    ~CAudioModule() override = default;
    CAudioModule(const CAudioModule&) = delete;
    CAudioModule& operator=(const CAudioModule&) = delete;

    // Called after the owner has set every field (again when the module is reused or replaces another).
    virtual void init() {}
    // Clears the DSP state when processing stops.
    virtual void reset() {}
    // Reads the linked values whose changed byte is set (all of them on the initial read).
    virtual void readParams() {}
    // One block of blockLength samples: one buffer per channel record, new or an input raised by one.
    virtual void process() = 0;
    // Binds the linked-value slots; once, right after creation.
    virtual void bindParams() {}

    // Stores the value set of the owner's allocation entry of that index into *out. Without one the line
    // "regModuleParam error <index>" goes to the log and *out reads as a value set without a format.
    static void regModuleParam(CAudioProcessTerminalBase* owner, int32_t index,
                               const CAudioParamStorage** out);

    // The read rule of one linked value for group and element.
    static double readValue(const CAudioParamStorage* values, uint32_t group, uint32_t element,
                            double moduleDefault) noexcept;
    double read(const SLinkedValue& slot, double moduleDefault) const noexcept
    {
        return readValue(slot.values, group, element, moduleDefault);
    }
    // Mode, index and count values: rounded half away from zero. On/off values: on from 0.5.
    static int32_t readMode(double value) noexcept;
    static bool readOn(double value) noexcept { return value >= 0.5; }

    // The input buffer of channel i this block (null when the producer gave none).
    const double* inputBuffer(uint32_t i) const noexcept
    {
        return i < inputCount && inputs[i] && *inputs[i] ? (*inputs[i])->buffer : nullptr;
    }

    // --- set by the owner ---
    CAudioProcessTerminalBase* owner = nullptr;
    CSampleBufferPool* kernelContext = nullptr;
    SSampleBufferSlot* pool = nullptr;
    uint32_t group = 0;
    int32_t channel = 0; // -1: all channels
    uint32_t element = 0;
    CArray<uint8_t*, 8> changedTable; // by allocation index; null where the module binds nothing
    uint8_t initialRead = 0;
    uint8_t changed = 0;
    CAudioProcessBase::SChannelRecord* const* inputs[kMaxInputs] = {};
    uint32_t inputCount = 0;
    SOutputChannel records[kMaxRecords];
    uint32_t recordCount = 0;
    double sampleRate = 0.0;
    uint32_t inputLatency = 0;
    uint32_t blockLength = 0;

protected:
    // The bindParams body of a module with n linked values: slot i gets table entry i and allocation i.
    void bindLinkedValues(SLinkedValue* slots, int32_t n);
};

} // namespace ulm

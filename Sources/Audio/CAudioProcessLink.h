// The wiring of a container's children and the conditions that switch parts of it off.
//
// "audio:process-link" connects output n of a child ("src" "name/n"; "*" is the container's input) to input
// port m of another ("dst" "name/m"; "*" is the container's output), optionally only while a link state has the
// link's "state-id" and only while none of its bypass states holds. A link state names a parameter whose
// rounded value selects the active links; it has no class tag. "audio:process-bypass-state" is a numbered
// condition on one or two parameter values, each compared with a value or tested against a range such as
// "[1;*;1]" (bounds and optional step; "*" unbounded; brackets inclusive, parentheses exclusive).
//
//     <audio:process-link src="modLeveler/1" dst="modMult/1" state-id="2" bypass-state-id="52 53"/>
//     <audio:process-bypass-state id="52" param="^bypass" value="1"/>
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace ulm {

class CAudioParamStorage;
struct CAudioParamListenerLink;

// Bounds of a range in steps of `step`.
struct SAudioProcessRange
{
    bool valid = false;
    int32_t low = 0;
    bool lowUnbounded = false;
    bool lowInclusive = false;
    int32_t high = 0;
    bool highUnbounded = false;
    bool highInclusive = false;
    double step = 0.01;

    // Whether value / step, rounded half away from zero, lies within the bounds.
    bool contains(double value) const noexcept;
};

// Parses a range text into range; false (range not marked valid) when it does not parse. A step that is not a
// finite number above 0 and a bound whose step count lies outside 32-bit integers do not parse.
bool parseProcessRange(const CString& text, SAudioProcessRange& range);

// Splits a "src"/"dst" text at its first "/": name before it, port after it (0 without "/"; -1 when the port
// text is no integer).
void splitProcessEndpoint(const CString& text, CString& name, int32_t& port);

// The integers of at least 0 among the blank-separated pieces of text, in order; other pieces are dropped.
void parseProcessIdList(const CString& text, CArray<int32_t, 8>& ids);

class CAudioProcessLinkDef : public CObject
{
public:
    static CObject* create();
    [[nodiscard]] CError* init() override;

    int32_t getStateId() const noexcept { return m_stateId; }
    const CArray<int32_t, 8>& getBypassStateIds() const noexcept { return m_bypassStateIds; }
    const CString& getSrcName() const noexcept { return m_srcName; }
    int32_t getSrcPort() const noexcept { return m_srcPort; }
    const CString& getDstName() const noexcept { return m_dstName; }
    int32_t getDstPort() const noexcept { return m_dstPort; }

private:
    CError* readEndpoint(const char* attribute, CString& name, int32_t& port, const char* portMessage,
                         const char* nameMessage);

    int32_t m_stateId = -1;
    CArray<int32_t, 8> m_bypassStateIds;
    CString m_srcName;
    int32_t m_srcPort = 0;
    CString m_dstName;
    int32_t m_dstPort = 0;
};

class CAudioProcessLinkStateDef : public CObject
{
public:
    static CObject* create();
    [[nodiscard]] CError* init() override;

    const CString& getParamName() const noexcept { return m_paramName; }

private:
    CString m_paramName;
};

class CAudioProcessBypassStateDef : public CObject
{
public:
    static CObject* create();
    [[nodiscard]] CError* init() override;

    int32_t getId() const noexcept { return m_id; }
    const CString& getParamName() const noexcept { return m_paramName; }
    double getValue() const noexcept { return m_value; }
    const SAudioProcessRange& getRange() const noexcept { return m_range; }
    const CString& getAndParamName() const noexcept { return m_andParamName; }
    double getAndValue() const noexcept { return m_andValue; }
    const SAudioProcessRange& getAndRange() const noexcept { return m_andRange; }
    bool isInverted() const noexcept { return m_inverted; }

private:
    int32_t m_id = 0;
    CString m_paramName;
    double m_value = 0.0;
    SAudioProcessRange m_range;
    CString m_andParamName;
    double m_andValue = 0.0;
    SAudioProcessRange m_andRange;
    bool m_inverted = false;
};

// A container's evaluation record of one link state.
struct SAudioProcessLinkState
{
    static constexpr int32_t kNoValue = -99999;

    uint32_t group = 0;
    int32_t value = kNoValue;
    const CAudioProcessLinkStateDef* def = nullptr;
    const CAudioParamStorage* values = nullptr; // the binding; null when the parameter is unknown
    CAudioParamListenerLink* link = nullptr;

    // Recomputes the state value; true when it changed.
    bool update() noexcept;
};

// A container's evaluation record of one bypass state.
struct SAudioProcessBypassState
{
    uint32_t group = 0;
    const CAudioProcessBypassStateDef* def = nullptr;
    const CAudioParamStorage* values = nullptr;
    uint8_t changed = 0;
    uint32_t mask = 0;
    CAudioParamListenerLink* link = nullptr;
    const CAudioParamStorage* andValues = nullptr;
    uint8_t andChanged = 0;
    uint32_t andMask = 0;
    CAudioParamListenerLink* andLink = nullptr;

    // Whether the state holds for element `index` (then whatever names it is bypassed).
    bool holds(int32_t index) const noexcept;
};

} // namespace ulm

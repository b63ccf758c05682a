// Small pieces the plug-in core's units share: text parsing of project attributes, the host-parameter key,
// parameter element access under a held lock, and the floating-point mode guard of the core's entry points.
#pragma once

#include <cstdint>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CString.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace ulm::wrapper {

inline constexpr const char* kUnit = "Audio/CAudioWrapper";

// Key of a (group, element) pair in the host-parameter map.
inline uint32_t hostKey(int32_t group, int32_t element) noexcept
{
    return (uint32_t(element) << 8) | uint32_t(group);
}

// "plugin-tail": empty is 0, a number is itself, anything else 0.4.
double parseTail(const CString& text);
// "app-version": two or three non-negative integer parts split on "." (empty parts dropped); false otherwise.
bool parseVersionText(const CString& text, int32_t parts[3]);

// A parameter with its declaration and values (the caller holds its lock).
inline bool isParamReady(const CAudioParam* param) noexcept
{
    return param && param->getInfo() && param->values().isFormatSet();
}

// Element e of group 0: the current value, else default e, else default 0 (caller holds the lock).
inline double elementValue(const CAudioParam* param, int32_t e) noexcept
{
    const double* v = param->values().findElement(0, e);
    return v ? *v : 0.0;
}

// Element e of group 0 as an integer, halves away from zero.
int32_t elementInt(const CAudioParam* param, int32_t e) noexcept;

// Elements first .. first + count - 1 of group 0 in one change (float parameters of element size 1).
void setFloatElements(CAudioParam* param, int32_t first, const double* values, int32_t count, const void* source,
                      const CRegistryLock* lock, const SAudioParamChangeContext& context);
// The same for texts: each element names its text's key in one item list.
void setStringElements(CAudioParam* param, int32_t first, const CString* const* texts, int32_t count,
                       const void* source, const CRegistryLock* lock, const SAudioParamChangeContext& context);

// Flush-to-zero and denormals-are-zero for the guard's lifetime; the previous mode comes back on every way
// out, an exception included.
class CDenormalModeGuard
{
public:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr unsigned kFlushBits = 0x8040u; // FTZ (bit 15) and DAZ (bit 6)
    CDenormalModeGuard() noexcept : m_saved(_mm_getcsr())
    {
        if ((m_saved & kFlushBits) != kFlushBits) _mm_setcsr(m_saved | kFlushBits);
    }
    ~CDenormalModeGuard()
    {
        if (_mm_getcsr() != m_saved) _mm_setcsr(m_saved);
    }

private:
    unsigned m_saved;
#else
    CDenormalModeGuard() noexcept = default;
#endif
public:
    CDenormalModeGuard(const CDenormalModeGuard&) = delete;
    CDenormalModeGuard& operator=(const CDenormalModeGuard&) = delete;
};

} // namespace ulm::wrapper

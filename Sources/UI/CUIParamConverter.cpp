/*
 * Turns each reported parameter change into one attribute write on another object. init fixes the
 * two mode flags once, while the target and increment are looked up again per change, so
 * handleUIParam keeps no state between calls.
 */
#include "UI/CUIParamConverter.h"

#include <cstdint>

#include "Core/CError.h"
#include "Core/Rounding.h"
#include "UI/CUIParam.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "UI/CUIParamConverter";

} // namespace

CObject* CUIParamConverter::create()
{
    return new CUIParamConverter;
}

CError* CUIParamConverter::init()
{
    if (CError* error = CObject::init())
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    m_ignoreNegative = getAttrBool("is-ignore-negative");
    m_integer = getAttrBool("is-integer");
    return nullptr;
}

CError* CUIParamConverter::handleUIParam(CUIParam* uiParam, uint32_t firstElement, uint32_t)
{
    CObject* target = nullptr;
    if (CError* error = findObjectByAttr(target, CString("target"), true))
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    // Group -1 means the UI parameter's current group; an unbound one reads 0, so the increment
    // alone is written.
    const double value = uiParam->getValue(int32_t(firstElement), -1)[0];
    const CString& attr = getAttrString("attr");
    CError* error = nullptr;
    if (m_integer)
    {
        // In double, so that no sum overflows; the write saturates.
        const double n = double(getAttrInt("incr")) + roundHalfAway(value);
        // Rounding comes before the increment: value 1.5 with increment -3 gives 2 - 3 = -1, which
        // is dropped here as a success, leaving the attribute at its old value.
        if (m_ignoreNegative && n < 0)
            return nullptr;
        error = target->setAttrInt(attr, saturateToInt<int32_t>(n), true);
    }
    else
        error = target->setAttrDouble(attr, value + getAttrDouble("incr"), true);
    if (error)
        return ULM_ERROR_PASS(error, kUnit, getFullName());
    return nullptr;
}

} // namespace ulm

#include "Audio/CAudioModule.h"

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Core/CObject.h"
#include "Core/Rounding.h"

namespace ulm
{

void CAudioModule::regModuleParam(CAudioProcessTerminalBase* owner, int32_t index,
                                  const CAudioParamStorage** out)
{
    if (owner && out)
        for (const CAudioProcessTerminalBase::SAllocEntry& entry : owner->allocTable())
            if (entry.index == index)
            {
                *out = entry.values;
                return;
            }
    CObject::logWithContext(CString("regModuleParam error ") + CString::fromInt(index),
                            owner ? owner->getFullName() : emptyString());
    // Read like a value set without a format: the module's default.
    if (out) *out = &CAudioProcessBase::emptyValues();
}

double CAudioModule::readValue(const CAudioParamStorage* v, uint32_t group, uint32_t element,
                               double moduleDefault) noexcept
{
    if (!v || !v->isFormatSet()) return moduleDefault;
    const int32_t g = v->isSingleGroup() ? 0 : int32_t(group & 0x7fffffff);
    const int32_t e = v->isSingleElement() ? 0 : int32_t(element & 0x7fffffff);
    // The element of the group, else fallback element e, else fallback element 0.
    return v->getElementValue(g, e, moduleDefault);
}

int32_t CAudioModule::readMode(double value) noexcept
{
    return roundToInt<int32_t>(value);
}

void CAudioModule::bindLinkedValues(SLinkedValue* slots, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
    {
        // The table has one entry per allocation index of the owner; a slot beyond it is bound but never
        // marked.
        if (i < changedTable.count()) changedTable[i] = &slots[i].changed;
        regModuleParam(owner, i, &slots[i].values);
    }
}

} // namespace ulm

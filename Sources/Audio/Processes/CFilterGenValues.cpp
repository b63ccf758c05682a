/*
 * Binds a filter module's generator parameters once, then reads their current values as a plain
 * array of doubles. resolveFilterGenArray fills names and slots in step, so a position found by
 * name also indexes the output of read.
 */
#include "Audio/Processes/CFilterGenValues.h"

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Core/CError.h"

namespace ulm {

bool SFilterGenValues::allFormatted() const noexcept
{
    // With no slots bound the loop finds nothing to object to and the answer is true.
    for (const CAudioParamStorage* v : slots)
        if (!v || !v->isFormatSet())
            return false;
    return true;
}

void SFilterGenValues::read(const CAudioModule& module, CArray<double, 8>& out, uint32_t elementOffset) const
{
    out.setSize(slots.count());
    for (int32_t i = 0; i < slots.count(); ++i)
        out[i] = CAudioModule::readValue(slots[i], module.group, module.element + elementOffset, 0.0);
}

CAudioFilterGenArray* resolveFilterGenArray(CAudioModule& module, SFilterGenValues& values,
                                            const char* const* ownNames, int32_t ownCount)
{
    CAudioProcessTerminalBase* owner = module.owner;
    auto* def = owner ? const_cast<CAudioProcessDefBase*>(owner->getDefinition()) : nullptr;
    if (!def)
        return nullptr;
    CAudioFilterGenArray* array = nullptr;
    if (CError* error = def->findObjectByAttr(array, CString("gen-array"), false))
    {
        CError::log(error);
        CError::release(error);
        array = nullptr;
    }
    if (!array)
        CObject::logWithContext(CString("The 'gen-array' '") + def->getAttrString("gen-array") + "' not found.",
                                owner->getFullName());
    for (const auto& node : def->getAllocMap())
    {
        const CString& name = node.value->getParamName();
        bool own = false;
        for (int32_t i = 0; i < ownCount && !own; ++i)
            own = name == ownNames[i];
        if (own)
            continue;
        // The position is the count before the slot is added below, so the first bound name gets
        // 0.
        values.names[name] = values.slots.count();
        // The table keeps the address of this flag, so values must stay in place as long as the
        // module uses its table.
        if (node.key >= 0 && node.key < module.changedTable.count())
            module.changedTable[node.key] = &values.changed;
        const CAudioParamStorage* slot = nullptr;
        CAudioModule::regModuleParam(owner, node.key, &slot);
        values.slots.add(slot);
    }
    // May be null here, yet the values above are bound all the same.
    return array;
}

} // namespace ulm

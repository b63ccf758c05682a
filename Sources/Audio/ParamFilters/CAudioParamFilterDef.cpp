/*
 * Splits the "src" and "dst" attributes into name lists and refuses a definition where either ends
 * up empty. Sources are checked first, so when both are missing the error names the sources.
 */
#include "Audio/ParamFilters/CAudioParamFilterDef.h"

#include "Core/CError.h"

namespace ulm {

namespace {

constexpr const char* kUnit = "Audio/ParamFilters/CAudioParamFilterDef";

} // namespace

CError* CAudioParamFilterDef::init()
{
    const CString& fullName = getFullName();
    if (CError* error = CObject::init()) return ULM_ERROR_PASS(error, kUnit, fullName);
    getAttrString("src").split(',', m_sourceNames, true, true);
    // Empty names are dropped by the split, so "," alone also counts as no parameters.
    if (m_sourceNames.isEmpty())
    {
        return ULM_ERROR(nullptr, kUnit, fullName,
                         "@ulmstr_CAudioParamFilterDef_init_NoSrcParams No source parameters defined.");
    }
    getAttrString("dst").split(',', m_destinationNames, true, true);
    if (m_destinationNames.isEmpty())
    {
        return ULM_ERROR(nullptr, kUnit, fullName,
                         "@ulmstr_CAudioParamFilterDef_init_NoDstParams No destination parameters defined.");
    }
    return nullptr;
}

} // namespace ulm

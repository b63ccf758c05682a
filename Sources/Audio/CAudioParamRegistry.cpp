#include "Audio/CAudioParamRegistry.h"

namespace ulm {

CAudioParamRegistry::~CAudioParamRegistry()
{
    retire();
}

void CAudioParamRegistry::setPrefix(const CString& hierarchy)
{
    m_prefix = hierarchy;
    m_prefix += ".";
}

bool CAudioParamRegistry::bindParam(const CString&, CAudioParam*)
{
    return false;
}

void CAudioParamRegistry::activateInitialProgram() {}

void CAudioParamRegistry::onSelectorChanged(const SAudioParamChange&, const SAudioParamChangeContext&) {}

} // namespace ulm

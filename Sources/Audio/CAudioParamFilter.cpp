#include "Audio/CAudioParamFilter.h"

namespace ulm {

void CAudioParamFilter::onInputChanged(const CRegistryLock*, const SAudioParamChange&,
                                       const SAudioParamChangeContext&)
{
}

} // namespace ulm

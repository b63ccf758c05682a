#include "Audio/CAudioExtParamHostBridge.h"

namespace ulm {

void CAudioExtParamHostBridge::performParamEdit(uint32_t, double) {}

} // namespace ulm

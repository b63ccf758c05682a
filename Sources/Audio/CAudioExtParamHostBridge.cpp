#include "Audio/CAudioExtParamHostBridge.h"

namespace ulm {

CAudioExtParamHostBridge::~CAudioExtParamHostBridge() = default;

} // namespace ulm

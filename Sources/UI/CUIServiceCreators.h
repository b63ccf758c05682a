// The class rows of the editor's services (global settings, URL opener) that need nothing of the window layer.
#pragma once

#include "Core/CClassRecord.h"

namespace ulm {

const CCreatorArea& getUIServiceCreatorArea() noexcept;
[[nodiscard]] CError* addUIServiceCreators();

} // namespace ulm

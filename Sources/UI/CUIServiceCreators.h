// The class rows of the editor's services (global settings, URL opener) that need nothing of the window layer.
//
// Threads: the thread that runs the module's start-up (or the test), before any tree is made.
#pragma once

#include "Core/CClassRecord.h"

namespace ulm {

const CCreatorArea& getUIServiceCreatorArea() noexcept;
[[nodiscard]] CError* addUIServiceCreators();

} // namespace ulm

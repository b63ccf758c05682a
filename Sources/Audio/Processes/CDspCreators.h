// The module families' rows of the class tables: the DSP layer adds them at start-up, so the audio layer
// below never names a module.
#pragma once

#include "Core/CClassRecord.h"

namespace ulm
{

const CCreatorArea& getDspCreatorArea() noexcept;

// Adds the module rows to the tables (once; a second call changes nothing).
[[nodiscard]] CError* addDspCreators();

} // namespace ulm

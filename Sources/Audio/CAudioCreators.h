// The audio layer's classes in the class tables. The module's start-up (and every test of the layer) adds
// them before the application registers the tables; a description using audio tags loads only after that.
#pragma once

#include "Core/CClassRecord.h"

namespace ulm {

// The audio rows of the eight tables, each list in ascending byte order of its tags.
const CCreatorArea& getAudioCreatorArea() noexcept;

// Adds the audio rows to the tables (once; a second call changes nothing).
[[nodiscard]] CError* addAudioCreators();

} // namespace ulm

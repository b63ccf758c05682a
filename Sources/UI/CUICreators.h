// The user-interface layer's classes in the class tables. The module's start-up (and every test of the layer
// that loads descriptions) adds them before the application registers the tables.
//
// Threads: the thread that runs the module's start-up (or the test), before any tree is made.
#pragma once

#include "Core/CClassRecord.h"

namespace ulm {

// The interface rows of the eight tables, each list in ascending byte order of its tags.
const CCreatorArea& getUICreatorArea() noexcept;

// Adds the interface rows to the tables (once; a second call changes nothing).
[[nodiscard]] CError* addUICreators();

} // namespace ulm

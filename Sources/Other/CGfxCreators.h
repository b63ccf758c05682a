// The graphics layer's classes in the class tables: "font" (table 4) and "imageset" (table 5). The module's
// start-up (and every test of the layer that loads descriptions) adds them before the application registers
// the tables.
#pragma once

#include "Core/CClassRecord.h"

namespace ulm {

// The graphics rows of the eight tables, each list in ascending byte order of its tags.
const CCreatorArea& getGfxCreatorArea() noexcept;

// Adds the graphics rows to the tables (once; a second call changes nothing).
[[nodiscard]] CError* addGfxCreators();

} // namespace ulm

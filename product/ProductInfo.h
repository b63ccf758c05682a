// What the product tells the framework at load: build information, identity strings and the embedded
// resource directory.
#pragma once

#include "Core/CStartup.h"

namespace ulm {

const CProductInfo& getProductInfo() noexcept;

} // namespace ulm

// The module's entry points. ulm_vst3_bundle compiles ModuleEntry.cpp into every module; the module's own code
// defines getModuleFactory.
#pragma once

#include <cstdint>

#include "pluginterfaces/base/ipluginbase.h"

namespace ulm::vst3 {

// The module's factory with a reference for the caller, or null when it cannot be made. Defined by the module.
Steinberg::IPluginFactory* getModuleFactory();

// ModuleEntry and ModuleExit only count: every global of the module is built when it is loaded and torn down
// when it is unloaded. An exit without a matching entry is refused.
bool enterModule(void* handle) noexcept;
bool exitModule() noexcept;
int32_t moduleEntryCount() noexcept;

} // namespace ulm::vst3

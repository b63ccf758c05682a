// Start hooks: work of upper layers that startApplication runs before anything else.
//
// A lower layer never names an upper one, so the kernel library's processor selection (and whatever else must
// precede the application object) reaches the start as a hook, registered by the layer that links both.
#pragma once

#include <cstdint>

namespace ulm {

using CStartHook = void (*)();

// Appends a hook; hooks run in the order they were added. A hook already present is not added twice. False for
// a null hook or when all kStartHookCapacity places are taken.
constexpr int32_t kStartHookCapacity = 8;
bool addStartHook(CStartHook hook) noexcept;
// Runs every hook once, in order (startApplication calls it first).
void runStartHooks();
// Forgets every hook (tests).
void clearStartHooks() noexcept;

} // namespace ulm

// Starting and stopping the application, and the product's hooks for plug-in instances.
#pragma once

#include "Core/CError.h"

namespace ulm {

class CApplication;

// Runs the start hooks (the FFT kernel selection among them), resets the file-dialog registry, derives the
// bundle paths, then creates and initialises the application object. On an initialisation error the
// half-started application is finalised and the error returned.
[[nodiscard]] CError* startApplication();
// Finalises the application if there is one; safe to call more than once.
void stopApplication();
// The application object, or null before start, after a failed start and after stop.
CApplication* getApplication() noexcept;

// Product hooks: called by the plug-in core's constructor (after it has drawn its seed; an error is logged)
// and by its destructor (before the idle worker threads are deleted).
[[nodiscard]] CError* onPluginCreate();
void onPluginDestroy();

} // namespace ulm

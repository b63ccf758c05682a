// A module made the way the plug-in is (no undefined symbols, hidden by default) that opens the X11 window system:
// what it needs from X must come through the run-time loader, never through its dynamic section.
#include "Platform/X11/X11WindowSystem.h"

extern "C" __attribute__((visibility("default"))) int ulmTestX11Open(const char* display)
{
    auto loop = std::make_shared<ulm::platform::ManualMainLoop>();
    ulm::platform::X11Options options;
    options.display = display;
    return ulm::platform::X11WindowSystem::open(loop, options) ? 1 : 0;
}

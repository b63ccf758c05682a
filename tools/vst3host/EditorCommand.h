// "vst3host editor": the plug-in's editor in a top-level X window of this host, on a poll() run loop, for some
// frames, optionally captured into a PNG.
#pragma once

#include <string>
#include <vector>

namespace ulm::vst3host {

// args: what follows "editor" on the command line. Returns the tool's exit code.
int runEditor(const std::vector<std::string>& args);

} // namespace ulm::vst3host

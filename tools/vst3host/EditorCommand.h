// "vst3host editor": the plug-in's editor in a top-level X window of this host, on a poll() run loop, for some
// frames, optionally captured into a PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulm::vst3host {

// The window's last frame as rows of R, G, B and an unused byte, width * 4 bytes apart.
struct EditorCapture
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgbx;
};

// Whether what follows "editor" asks for the usage (see asksForHelp).
bool editorAsksForHelp(const std::vector<std::string>& args);

// args: what follows "editor" on the command line. Returns the tool's exit code. With capture, the window is
// captured after the frames (also without "--screenshot").
int runEditor(const std::vector<std::string>& args, EditorCapture* capture = nullptr);

} // namespace ulm::vst3host

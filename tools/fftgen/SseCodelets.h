// The SSE builds' codelets: 40 straight-line transforms of 1 to 32 points and their eight tables, written once
// per build namespace.
#pragma once

#include <ostream>
#include <string>

namespace fftgen {

// The header a build's generated codelets include, or null when ns names no SSE build.
const char* sseBuildHeader(const std::string& ns);

void writeSseCodelets(std::ostream& os, const std::string& ns);

} // namespace fftgen

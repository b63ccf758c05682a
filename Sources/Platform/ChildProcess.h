// Helper programs (a file chooser, the desktop's URL opener) run as child processes: started with posix_spawnp
// from an argument list, never through a shell; their output is read from a pipe the main loop watches, and they
// are reaped from a timer of the loop, so the loop's thread never waits for them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/MainLoop.h"

namespace ulm::platform {

struct ChildResult
{
    // The exit code, or -1 when the child was killed by a signal or its status could not be had.
    int exitCode = -1;
    std::string output;  // what it wrote to its standard output, up to the cap
    bool overflow = false; // it wrote more than the cap
};

using ChildDone = std::function<void(ChildResult)>;

// Starts argv[0] (looked up on PATH when it has no "/") with argv, standard input and error on /dev/null, and
// its standard output captured when captureCap is above 0 (at most that many bytes are kept). done runs on the
// loop's thread once the child has exited and its output has ended. Returns 0, or an errno value when the child
// could not be started (done is then never called): ENOENT for a program that is not there.
int runChild(const std::shared_ptr<MainLoop>& loop, const std::vector<std::string>& argv, size_t captureCap,
             ChildDone done);

// The full path of an executable program on PATH, or empty.
std::string findProgram(const std::string& name);

} // namespace ulm::platform

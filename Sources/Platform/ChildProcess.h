// Helper programs (a file chooser, the desktop's URL opener) run as child processes: started with posix_spawnp
// from an argument list, never through a shell; their output is read from a pipe the main loop watches, and they
// are reaped from a timer of the loop, so the loop's thread never waits for them.
//
// A child still running when its loop closes (the editor that started it went) is handed to the process's
// reaper, a thread of this layer that waits for it and reaps it, so that it never stays a zombie of the host.
// A child started with stopWithLoop is stopped first: SIGTERM to its process group at once, SIGKILL after
// kStopGrace. Its answer is dropped: done is never called once the loop has closed.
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
    enum class End
    {
        Exited,    // a normal exit, with exitCode
        Signalled, // killed by a signal: whatever it wrote may be cut short
        Unknown    // the host took the status first (SIGCHLD ignored, or a wait for any child)
    };
    End end = End::Unknown;
    // The exit code of a normal exit, else -1.
    int exitCode = -1;
    std::string output;  // what it wrote to its standard output, up to the cap
    bool overflow = false; // it wrote more than the cap
};

using ChildDone = std::function<void(ChildResult)>;

// Starts argv[0] (looked up on PATH when it has no "/") with argv, standard input and error on /dev/null, and
// its standard output captured when captureCap is above 0 (at most that many bytes are kept). done runs on the
// loop's thread once the child has exited and its output has ended. Returns 0, or an errno value when the child
// could not be started (done is then never called): ENOENT for a program that is not there. With stopWithLoop the
// child leads a process group of its own and is stopped when the loop closes before it ends (a chooser whose
// answer nobody would take); without, it runs on (a browser the opener started must outlive the editor).
int runChild(const std::shared_ptr<MainLoop>& loop, const std::vector<std::string>& argv, size_t captureCap,
             ChildDone done, bool stopWithLoop = false);

// How long a child being stopped has between SIGTERM and SIGKILL.
constexpr double kStopGrace = 0.5;

// Orphaned children the reaper still waits for.
size_t orphanedChildCount();

// Teardown at unload: the reaper's thread is joined, children being stopped are killed and reaped (a short wait),
// children left to run are let go. Orphans after it are dealt with on the spot the same way.
void releaseChildReaper() noexcept;

// The full path of an executable program on PATH, or empty.
std::string findProgram(const std::string& name);

} // namespace ulm::platform

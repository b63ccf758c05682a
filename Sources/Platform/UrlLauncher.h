// Hands a web address to the desktop's default browser.
//
// Threads: the thread of the main loop it was given: the opener runs as a child process that a timer of that loop
// reaps. No lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/MainLoop.h"

namespace ulm::platform {

class UrlLauncher
{
public:
    virtual ~UrlLauncher() = default;
    // Starts opening url and returns at once. 0, or an errno value: EINVAL for an address that is empty or
    // begins with "-" (it would read as an option), ENOENT when there is no opener program.
    virtual int open(const std::string& url) = 0;

    // The argument list that opens url with program: the address is one argument, whatever it holds.
    static std::vector<std::string> argumentsFor(const std::string& program, const std::string& url);
    static bool acceptable(const std::string& url);
};

// Keeps the argument lists it would run, for tests.
class RecordingUrlLauncher final : public UrlLauncher
{
public:
    int open(const std::string& url) override;
    std::vector<std::vector<std::string>> launches;
};

// Runs the opener program ("xdg-open" unless another is given) as a child; it is reaped on the loop.
class SpawnUrlLauncher final : public UrlLauncher
{
public:
    explicit SpawnUrlLauncher(std::shared_ptr<MainLoop> loop, std::string program = "xdg-open");
    int open(const std::string& url) override;

private:
    std::shared_ptr<MainLoop> m_loop;
    std::string m_program;
};

} // namespace ulm::platform

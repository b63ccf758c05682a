#include "Platform/UrlLauncher.h"

#include <cerrno>

#include "Platform/ChildProcess.h"

namespace ulm::platform {

bool UrlLauncher::acceptable(const std::string& url) { return !url.empty() && url[0] != '-'; }

std::vector<std::string> UrlLauncher::argumentsFor(const std::string& program, const std::string& url)
{
    return {program, url};
}

int RecordingUrlLauncher::open(const std::string& url)
{
    if (!acceptable(url))
        return EINVAL;
    launches.push_back(argumentsFor("xdg-open", url));
    return 0;
}

SpawnUrlLauncher::SpawnUrlLauncher(std::shared_ptr<MainLoop> loop, std::string program)
    : m_loop(std::move(loop)), m_program(std::move(program))
{
}

int SpawnUrlLauncher::open(const std::string& url)
{
    if (!acceptable(url))
        return EINVAL;
    // The opener hands the address on and ends; nothing waits for it but the reaping timer.
    return runChild(m_loop, argumentsFor(m_program, url), 0, [](ChildResult) {});
}

} // namespace ulm::platform

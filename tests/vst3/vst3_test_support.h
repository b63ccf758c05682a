// Running commands from the VST3 tests.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace ulm::test {

// Runs a shell command; its standard output (and error, with "2>&1" in the command) and exit status.
inline std::string runCommand(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int raw = pclose(pipe);
    if (status)
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

inline std::string shellQuoted(const std::string& s)
{
    return "'" + s + "'";
}

} // namespace ulm::test

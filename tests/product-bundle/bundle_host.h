// The command-line host run on the product as a user runs it, one process per step.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "vst3/vst3_test_support.h"

namespace ulm::test {

// What the host says, its standard error and output together; status its exit status.
inline std::string host(const std::string& arguments, int& status)
{
    return runCommand(shellQuoted(ULM_VST3HOST) + " " + arguments + " 2>&1", &status);
}

inline std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace ulm::test

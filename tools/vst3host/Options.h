// What the command lines of the host's commands share.
#pragma once

#include <set>
#include <string>

namespace ulm::vst3host {

// Options that take one value: a second is refused, never taken over the first.
class SingleOptions
{
public:
    // "" the first time option is given, else "OPTION given twice: it takes one value".
    std::string note(const std::string& option)
    {
        return m_given.insert(option).second ? "" : option + " given twice: it takes one value";
    }

private:
    std::set<std::string> m_given;
};

} // namespace ulm::vst3host

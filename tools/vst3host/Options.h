// What the command lines of the host's commands share.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ulm::vst3host {

// Whether a command's arguments ask for its usage: "--help" or "-h" wherever an option or a file may stand, so
// that nothing is checked, read or written first. The argument after one of the options that take a value (valued)
// is that value whatever it reads, as the command's parser takes it: "--save-state --help" names a file.
inline bool asksForHelp(const std::vector<std::string>& args, std::initializer_list<std::string_view> valued)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--help" || args[i] == "-h")
            return true;
        if (std::find(valued.begin(), valued.end(), args[i]) != valued.end())
            ++i;
    }
    return false;
}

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

// The units --param reads after a parameter's number.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace ulm::vst3host
{

// Parameters whose numbers are in a unit the plug-in publishes no label for, so that a value typed with the
// unit its documentation gives ("Thresh=-30dB") is read as the bare number. What the plug-in reports is left
// as it is.
struct ImpliedUnit
{
    std::string_view classId; // as cidToHex writes it
    std::string_view title;
    std::string_view unit;
};

inline constexpr ImpliedUnit kImpliedUnits[] = {
    // The compressor's threshold is a level, written as a bare number of dB.
    {"842459ECB9034A7F8A686C5F8ECD232C", "Thresh", "dB"},
};

// The unit --param reads for a parameter: the one it publishes, else the table's, else "".
inline std::string unitOf(std::string_view classId, std::string_view title, const std::string& published)
{
    if (!published.empty()) return published;
    for (const ImpliedUnit& u : kImpliedUnits)
        if (u.classId == classId && u.title == title) return std::string(u.unit);
    return "";
}

// A typed value with the unit after its number taken off ("-30 dB", "-30db" give "-30") and the spaces around
// it, as the plug-in does with the units it publishes. The unit alone is left as it is.
inline std::string withoutUnit(const std::string& value, std::string_view unit)
{
    auto trimmed = [](std::string_view t)
    {
        while (!t.empty() && t.front() == ' ')
            t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ')
            t.remove_suffix(1);
        return t;
    };
    const std::string_view text = trimmed(value);
    if (unit.empty() || text.size() <= unit.size()) return std::string(text);
    const std::string_view tail = text.substr(text.size() - unit.size());
    for (size_t i = 0; i < unit.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) !=
            std::tolower(static_cast<unsigned char>(unit[i])))
            return std::string(text);
    return std::string(trimmed(text.substr(0, text.size() - unit.size())));
}

} // namespace ulm::vst3host

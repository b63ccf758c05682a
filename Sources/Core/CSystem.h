// Operating-system services as static operations.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Core/CString.h"

namespace ulm {

class CSystem
{
public:
    CSystem() = delete;

    // Fills the placeholders %1..%9 of format from arguments (a placeholder past count, or naming a null
    // argument, gives nothing); "%%" gives "%"; "%" and any other character vanish; a final "%" vanishes.
    static CString formatString(const CString& format, const CString* const* arguments, int32_t count);
    static CString formatString(const CString& format, std::initializer_list<const CString*> arguments)
    {
        return formatString(format, arguments.begin(), int32_t(arguments.size()));
    }
};

} // namespace ulm

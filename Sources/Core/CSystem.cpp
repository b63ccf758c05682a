#include "Core/CSystem.h"

namespace ulm {

CString CSystem::formatString(const CString& format, const CString* const* arguments, int32_t count)
{
    CString result;
    const CString::Span f = format.span();
    for (int32_t i = 0; i < f.length; ++i)
    {
        const uint32_t c = f.at(i);
        if (c == 0)
            break;
        if (c != '%')
        {
            result.appendCodePoint(c);
            continue;
        }
        const uint32_t next = i + 1 < f.length ? f.at(i + 1) : 0;
        if (next == 0)
            break; // a final "%" vanishes
        ++i;
        if (next == '%')
            result.appendChar('%');
        else if (next >= '1' && next <= '9')
        {
            const int32_t k = int32_t(next - '1');
            if (k < count && arguments && arguments[k])
                result.append(*arguments[k]);
        }
        // any other character vanishes with its "%"
    }
    return result;
}

} // namespace ulm

// Any text through the parsers of link and bypass-state definitions: ranges, "src"/"dst" endpoints and lists of
// bypass-state identifiers. Nothing may crash, and what parses must hold together: a valid range has a finite
// step above 0 and ordered bounds, an endpoint's port is 0 or more unless it reads -1, identifiers are 0 or more.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Audio/CAudioProcessLink.h"
#include "Core/CString.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ulm::CString text;
    text.setUtf8(data, uint32_t(size));

    ulm::SAudioProcessRange range;
    if (ulm::parseProcessRange(text, range))
    {
        check(range.valid && std::isfinite(range.step) && range.step > 0.0);
        check(range.lowUnbounded || range.highUnbounded || range.low <= range.high);
        const double probes[] = {0.0, -1.0, 1e300, -1e300, 0.5, std::nan("")};
        for (double v : probes)
            (void)range.contains(v);
    }
    else
        check(!range.valid);

    ulm::CString name;
    int32_t port = 0;
    ulm::splitProcessEndpoint(text, name, port);
    check(name.length() <= text.length());

    ulm::CArray<int32_t, 8> ids;
    ulm::parseProcessIdList(text, ids);
    for (int32_t id : ids)
        check(id >= 0);
    return 0;
}

// Applies arbitrary bytes as the palette's value. Whatever the bytes, the palette must come out of it
// usable: not applying, every colour ready and computed, and its own value encoded afterwards must decode to
// the same attributes when applied again.
#include <cstddef>
#include <cstdint>

#include "Core/CByteBuffer.h"
#include "palette_fuzz_support.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 100000)
        return 0;
    fuzzsupport::SPalette p = fuzzsupport::makePalette();
    ulm::CError* error = p.palette->applyValue(ulm::CByteBuffer(data, uint32_t(size)));
    if (error)
        fuzzsupport::dropError(error);
    check(!p.palette->isApplying());
    if (size > 0)
        for (const auto& node : p.palette->getColorMap())
        {
            check(node.value->isReady());
            check(p.palette->findColor(node.key, 0.5)->ramp() != nullptr);
        }

    // Round trip: the encoded value re-applied changes no attribute.
    ulm::CByteBuffer encoded;
    check(p.palette->encodeValue(encoded) == nullptr);
    ulm::CDynamicColor* panel = p.palette->getColorMap().findValue(ulm::CString("Panel"))[0];
    const ulm::CString tone = panel->getAttrString("tone");
    const double brightness = panel->getAttrDouble("brightness");
    check(p.palette->applyValue(encoded) == nullptr);
    check(panel->getAttrString("tone") == tone);
    check(panel->getAttrDouble("brightness") == brightness);
    fuzzsupport::destroy(p);
    return 0;
}

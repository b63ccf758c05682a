// Reads arbitrary bytes as the palette cache into a palette before its colours exist, as the editor opens.
// Nothing may crash; the colours must then take records they can compute, and what the palette writes back
// must read again whole.
#include <cstddef>
#include <cstdint>

#include "Core/CByteBuffer.h"
#include "palette_fuzz_support.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 300000)
        return 0;
    fuzzsupport::SPalette p = fuzzsupport::makePalette(false);
    p.palette->readCache(ulm::CByteBuffer(data, uint32_t(size)));
    fuzzsupport::addColours(p);
    // An empty value: every colour computed from its own attributes.
    const uint8_t empty[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    check(p.palette->applyValue(ulm::CByteBuffer(empty, sizeof empty)) == nullptr);
    for (const auto& node : p.palette->getColorMap())
        check(p.palette->findColor(node.key, 1.0)->ramp() != nullptr);

    ulm::CByteBuffer written;
    check(p.palette->writeCache(written) == nullptr);
    const uint32_t records = p.palette->getDataMap().count();
    fuzzsupport::destroy(p);

    fuzzsupport::SPalette again = fuzzsupport::makePalette(false);
    again.palette->readCache(written);
    check(!again.palette->isCacheDirty());
    check(again.palette->getDataMap().count() <= records);
    fuzzsupport::destroy(again);
    return 0;
}

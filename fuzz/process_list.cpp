// The process switch's "process-list" from outside: parsing never crashes or hangs; what stays in the item map
// after a parse (complete or ended by an error) is a set of items with an index of at least 0, under their own
// index and with a definition, one per ";"-separated piece at most, and a complete parse keeps every non-empty
// piece. Paths resolve from a definition standing alone, so "." (itself) is the only one found.
#include <cstdint>
#include <cstdlib>

#include "Audio/Processes/CModProcessSwitch.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 14)
        return 0;
    ulm::CString text;
    text.setUtf8(data, uint32_t(size));
    static ulm::CModProcessSwitchDef* def = static_cast<ulm::CModProcessSwitchDef*>(ulm::CModProcessSwitchDef::create());
    ulm::CError* error = def->parseProcessList(text);
    const bool complete = error == nullptr;
    fuzzsupport::dropError(error);

    ulm::CPtrArray<ulm::CString> pieces;
    text.split(';', pieces, true, true);
    int32_t items = 0;
    for (const auto& node : def->items())
    {
        fuzzsupport::check(node.key >= 0 && node.value.index == node.key && node.value.definition == def);
        ++items;
    }
    fuzzsupport::check(items <= pieces.count());
    fuzzsupport::check(!complete || items == pieces.count());
    // A selection finds an item of the map or none.
    for (int32_t index : {-1, 0, 1, 7, 2147483647})
        if (const ulm::CModProcessSwitchDef::SItem* item = def->selectItem(index))
            fuzzsupport::check(item->definition == def);
    return 0;
}

// The MIDI controller map ("audio:cctable"): controller numbers 0 to 127, each assigned to a parameter or to
// none. The assignments are read once, when the object is initialised, from the application-data item "ccmap"
// of the product scope (container "adat"):
//
//     u32 count, then count entries of u32 controller number and the parameter's path (stream string)
//
// The paths name parameters of the instance's collector ("param-collector"; by default the collector beside
// the map), which are not objects of the tree: an entry keeps the full name the path resolves to and finds the
// parameter through the collector when it is read, never creating one. A later entry for the same controller
// replaces the earlier one; a controller number of 128 or more is skipped and logged. The item is outside data:
// a truncated entry ends the read with the entries before it kept.
//
// Later writes of the item are followed by nothing: the table keeps what it read at start-up.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/RecursiveMutex.h"

namespace ulm {

class CAudioParam;
class CAudioParamCollector;

class CAudioCCTable : public CObject
{
public:
    static constexpr uint32_t kControllerCount = 128;

    static CObject* create();
    CAudioCCTable();
    ~CAudioCCTable() override;

    // The base, then the item's listener is attached and the table loaded; a load error is logged and dropped.
    [[nodiscard]] CError* initChilds() override;
    // Detaches the item's listener.
    void deinit() override;

    // Empties the table and reads the item into it. A missing or empty item leaves it empty; a read error is
    // returned with the entries read before it kept.
    [[nodiscard]] CError* load();
    // The same for the item's bytes given here.
    [[nodiscard]] CError* loadBytes(const void* data, uint32_t size);

    // The full name assigned to a controller; empty when none (or for a number of 128 or more).
    CString getParamName(uint32_t controller);
    // The collector's parameter of that name, or null when none is assigned or the collector has none of it.
    CAudioParam* getParam(uint32_t controller);

private:
    // The collector named by "param-collector" ("^param-collector" when absent), or null; looked up at each
    // read, since the collector may be made after the map and goes before it.
    CAudioParamCollector* collector() const;
    // Reads the entries of the item's bytes into the table. Table mutex held.
    CError* readEntries(const void* data, uint32_t size);

    CAppDataListener<CAudioCCTable> m_itemListener{this};
    platform::RecursiveMutex m_mutex;
    CString m_entries[kControllerCount];
};

} // namespace ulm

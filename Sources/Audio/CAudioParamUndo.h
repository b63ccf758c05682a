// Undo recording: the values of a group before and after a change go into the open change set.
#pragma once

#include <cstdint>

namespace ulm {

class CAudioParamSnapshot;
class CAudioParamStorage;
class CString;

class CAudioParamUndo
{
public:
    // Records the group's values before a change. Within one change set the first "before" of a group stands.
    // absent marks a group that does not exist on this side (a group a load adds). A null set records nothing.
    static void recordBefore(CAudioParamSnapshot* snapshot, const CString& fullName, int32_t group,
                             const CAudioParamStorage& values, bool absent);
    // Records the group's values after a change, replacing an earlier "after"; nothing without a matching
    // "before" of the same format. absent marks a group that a load dropped.
    static void recordAfter(CAudioParamSnapshot* snapshot, const CString& fullName, int32_t group,
                            const CAudioParamStorage& values, bool absent);
};

} // namespace ulm

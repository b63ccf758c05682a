// Parameter declarations of the shared description.
//
// "audio:param" declares one parameter: its attributes become the parameter's info record, which the
// definition holds and never changes after init. Run-time parameters and processes find it by name.
//
//     <audio:param name="ratio" element-size="1" converter="shared::audio.paramcvt.ratio" min-values="1:1"
//                  max-values="6:1" def-values="2:1" is-storable="true" visual-name="Ratio"/>
//
// "audio:param-alloc" binds one of a process's numbered parameter slots to a parameter named relative to the
// process.
//
//     <audio:param-alloc param-name="index" index="0" is-smooth-update="true"/>
#pragma once

#include <cstdint>

#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace ulm {

class CAudioParamDef : public CObject
{
public:
    static CObject* create();

    // Fills the record from the attributes; the first failing step ends it, with the fields read so far set.
    [[nodiscard]] CError* init() override;

    const CAudioParamInfo& getInfo() const noexcept { return m_info; }

private:
    // The switch values of "switch-values" and their names from "switch-names"; a value that does not read
    // drops them all.
    void readSwitchValues();

    CAudioParamInfo m_info;
};

class CAudioParamAllocDef : public CObject
{
public:
    static CObject* create();

    // Reads "param-name" (required), "index" (0 or more; 0 when absent) and the three flags.
    [[nodiscard]] CError* init() override;

    const CString& getParamName() const noexcept { return m_paramName; }
    int32_t getIndex() const noexcept { return m_index; }
    // Subscribe to every group, not only the process's own.
    bool usesAllGroups() const noexcept { return m_useAllGroups; }
    // Subscribe to every element, not only the one the process's index selects.
    bool usesAllElements() const noexcept { return m_useAllElements; }
    // A change makes the terminal process crossfade to new modules.
    bool isSmoothUpdate() const noexcept { return m_smoothUpdate; }

private:
    CString m_paramName;
    int32_t m_index = 0;
    bool m_useAllGroups = false;
    bool m_useAllElements = false;
    bool m_smoothUpdate = false;
};

} // namespace ulm

// "ui:color-swatch": a numbered list of colour names, for controls that pick a palette colour by index. Its
// children with "is-color" set give the entries:
//
//     <ui:color-swatch name="meter-colors">
//       <core:object name="c0" is-color="true" index="0" color="MeterLow"/>
//     </ui:color-swatch>
//
// Users resolve an index to a name here and the name to a ramp with the palette's findColor.
//
// Threads: the editor thread only; no lock.
#pragma once

#include "Core/CMap.h"
#include "Core/CObject.h"

namespace ulm {

class CColorSwatch : public CObject
{
public:
    static CObject* create();

    // After the children: every child with "is-color", in order, maps its "index" to its "color"; a later
    // child of the same index replaces the name.
    [[nodiscard]] CError* initChilds() override;

    // The colour name of index, or null.
    const CString* findColorName(int32_t index) const { return m_names.findValue(index); }
    const CIntMap<CString>& getColorNames() const noexcept { return m_names; }

private:
    CIntMap<CString> m_names;
};

} // namespace ulm

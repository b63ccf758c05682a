// "core:attr-doubler": copies its attribute "value", each time it is stored, into the attribute named by "attr"
// of every object listed in "target" (paths separated by blanks). With a live expression in "value" it carries
// another object's attribute to targets elsewhere in the tree:
//
//     <core:attr-doubler value="{*/^ height}" target="^^" attr="scroller-height"/>
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"

namespace ulm {

class CAttrDoubler : public CObject
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    // Checks that every target exists and takes the attribute name. A "value" stored before sets nothing.
    [[nodiscard]] CError* init() override;
    // The handler of "value": sets its text on every target, in the listed order; the first error stops.
    [[nodiscard]] virtual CError* attrValue(CAttribute& value);

    int32_t getTargetCount() const noexcept { return m_targets.count(); }

private:
    // The target paths, looked up again at every copy: a target may go before the doubler does.
    CPtrArray<CString> m_targets;
    CString m_targetAttr;
    bool m_copying = false;
};

} // namespace ulm

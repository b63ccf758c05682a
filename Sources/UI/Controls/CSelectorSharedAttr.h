// "ui:selector-shared-attr": a selector that stores the index of its active button plus "value-incr" in the
// shared attribute named by "shared-attribute" (the oversampling level stores 0 ... 3 from an offset of -1 as
// -1 ... 2). "value", a brace expression of that attribute, moves the active button back without writing.
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/Controls/CSelector.h"

namespace ulm {

class CSharedAttribute;

class CSelectorSharedAttr : public CSelector
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    ~CSelectorSharedAttr() override;

    // Reads the offset "value-incr".
    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    void deinit() override;
    // The base; a click that changed the active button writes index + offset.
    [[nodiscard]] CError* setActiveButton(int32_t index, bool isClick) override;

    // "active-button" = "value" - offset.
    [[nodiscard]] virtual CError* attrValue(CAttribute& value);

    int32_t getValueOffset() const noexcept { return m_valueOffset; }

private:
    // "active-button" = value - offset.
    [[nodiscard]] CError* setActiveFromValue(int32_t value);

    CTarget<CSharedAttribute*> m_sharedAttribute;
    int32_t m_valueOffset = 0;
};

} // namespace ulm

// "ui:selector-fps": the selector of the editor's frame rate. Its button titles are frame rates; the active button
// follows the shared attribute named by "shared-attribute" (through "value", a brace expression of it), and a
// click writes the clicked title into that attribute. Editor thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/Controls/CSelector.h"

namespace ulm {

class CSharedAttribute;

class CSelectorFPS : public CSelector
{
public:
    static CObject* create();
    static void setupClass(CClassRecord& record);

    ~CSelectorFPS() override;

    [[nodiscard]] CError* initChilds() override;
    void deinit() override;
    // The base; a click that changed the active button writes its title.
    [[nodiscard]] CError* setActiveButton(int32_t index, bool isClick) override;

    [[nodiscard]] virtual CError* attrValue(CAttribute& value);

    // "active-button" = the first button whose title reads as the integer "value"; -1 when none does.
    [[nodiscard]] CError* updateActiveFromValue();

private:
    CTarget<CSharedAttribute*> m_sharedAttribute;
};

} // namespace ulm

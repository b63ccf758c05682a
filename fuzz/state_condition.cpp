// Parses arbitrary text as a state switch condition, against a switch whose tree holds a few bridges (without an
// interface client, so they have no parameter information) and a simple-value UI parameter. Whatever the
// text, a parse that succeeds gives groups that are not empty, conditions with values, each naming a UI
// parameter the switch holds; and the parsed groups evaluate without harm.
#include <cstddef>
#include <cstdint>

#include "UI/CStateSwitch.h"
#include "UI/CUIParam.h"
#include "palette_fuzz_support.h"

using fuzzsupport::check;
using ulm::CStateSwitch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    fuzzsupport::registerUIClasses();
    ulm::CObject* root = nullptr;
    check(ulm::CApplication::initRootObject(root, ulm::CString()) == nullptr);
    for (const char* name : {"a", "b", "x"})
        fuzzsupport::make(root, "ui:param-bridge", name);
    ulm::CObject* folder = fuzzsupport::folder(root, "ui");
    fuzzsupport::make(folder, "ui:param-bridge", "mode-bridge");
    // The first byte picks the default bridge: none, a bridge, or the simple value.
    const char* const defaults[] = {"", "ui.mode-bridge", ""};
    const uint8_t pick = size > 0 ? data[0] % 3 : 0;
    CStateSwitch* sw = fuzzsupport::make<CStateSwitch>(
        root, "ui:state-switch", "sw", {{"bridge", defaults[pick]}, {"is-simple-value", pick == 2 ? "true" : "false"}});
    if (pick == 2)
        fuzzsupport::make(sw, "ui:ui-param", "simple", {{"is-simple-attr", "true"}});

    ulm::CString text;
    if (size > 1)
        text.setUtf8(data + 1, uint32_t(size - 1));
    ulm::CPtrArray<CStateSwitch::SConditionGroup> groups;
    ulm::CError* error = sw->buildExpression(text, groups);
    if (!error)
    {
        check(!groups.isEmpty());
        for (const CStateSwitch::SConditionGroup* group : groups)
        {
            check(!group->conditions.isEmpty());
            for (const CStateSwitch::SCondition* condition : group->conditions)
            {
                check(condition->values.count() > 0);
                check(sw->findUIParam(condition->bridgeName) != nullptr);
            }
        }
    }
    fuzzsupport::dropError(error);
    sw->evaluateCondition(groups);
    root->destroy();
    fuzzsupport::mainLoop()->pump();
    return 0;
}

/*
 * Lists the create and setupClass functions of two service classes under their tags and adds that
 * table to the class registry as one area.
 */
#include "UI/CUIServiceCreators.h"

#include "UI/CGlobalSettings.h"
#include "UI/CURLOpener.h"

namespace ulm {

namespace {

// New rows belong above the closing one, which has an empty name.
const CCreatorRow kRows[] = {
    {"ui:global-settings", &CGlobalSettings::create, &CGlobalSettings::setupClass},
    {"ui:url-opener", &CURLOpener::create, &CURLOpener::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorArea kArea = {"ui-services", {nullptr, nullptr, nullptr, nullptr, kRows, nullptr, nullptr, nullptr}};

} // namespace

const CCreatorArea& getUIServiceCreatorArea() noexcept { return kArea; }

CError* addUIServiceCreators() { return CClassRegistry::addArea(kArea); }

} // namespace ulm

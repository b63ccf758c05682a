/*
 * Supplies the class registry with the tags of the audio layer, each paired with the function that
 * creates the object and the one that sets up its class. The rows are constant data in eight
 * lists, joined into one area that can be read on its own or registered. Registration also
 * installs the hook through which process definitions make their containers.
 */
#include "Audio/CAudioCreators.h"

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessLink.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Converters/CAudioParamConverterKinds.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Other/CParamInterfaceConnector.h"

namespace ulm {

namespace {

// Each list holds the audio tags of one table, in ascending byte order, ended like a table.
const CCreatorRow kRows1[] = {
    {"audio:audio-env", &CAudioEnv::create, &CObject::setupClass},
    {"audio:cvt-real", &CAudioParamConverterReal::create, &CObject::setupClass},
    {"audio:interface-base", &CAudioInterfaceBase::create, &CAudioInterfaceBase::setupClass},
    {"audio:param", &CAudioParamDef::create, &CObject::setupClass},
    {"audio:param-registry", &CAudioParamRegistry::create, &CObject::setupClass},
    {"audio:viz-collector", &CAudioVizCollector::create, &CObject::setupClass},
    {"other:param-interface-base-connector-uni", &CParamInterfaceBaseConnectorUni::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

// The third column names the class's own setupClass for the two client rows and the base's for the
// others; a new row has to choose between them in the same way. The "other:" tag sorts last
// because 'a' comes before 'o'.
const CCreatorRow kRows2[] = {
    {"audio:cvt-text", &CAudioParamConverterText::create, &CObject::setupClass},
    {"audio:interface-client", &CAudioInterfaceClient::create, &CAudioInterfaceClient::setupClass},
    {"audio:param-alloc", &CAudioParamAllocDef::create, &CObject::setupClass},
    {"audio:param-remap", &CAudioParamRemapDef::create, &CObject::setupClass},
    {"other:param-interface-client-connector-uni", &CParamInterfaceClientConnectorUni::create,
     &CParamInterfaceClientConnectorUni::setupClass},
    {"", nullptr, nullptr},
};

// A new row goes where its bytes sort, above the closing row: "audio:param-collector" precedes
// "audio:param-shared-storage" because 'c' is less than 's'.
const CCreatorRow kRows3[] = {
    {"audio:cvt-bw", &CAudioParamConverterBW::create, &CObject::setupClass},
    {"audio:cvt-time", &CAudioParamConverterTime::create, &CObject::setupClass},
    {"audio:param-collector", &CAudioParamCollector::create, &CObject::setupClass},
    {"audio:param-shared-storage", &CAudioParamSharedStorage::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

// The enum converter is the one class here with its own setup function.
const CCreatorRow kRows4[] = {
    {"audio:cvt-enum", &CAudioParamConverterEnum::create, &CAudioParamConverterEnum::setupClass},
    {"audio:param-filter-bypass-group-solo", &CAudioParamFilterBypassGroupSoloDef::create, &CObject::setupClass},
    {"audio:process-bypass-state", &CAudioProcessBypassStateDef::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

// CAudioProcessDef, created by the last tag, is also the class that receives the container maker
// in addAudioCreators.
const CCreatorRow kRows5[] = {
    {"audio:cvt-freq", &CAudioParamConverterFreq::create, &CObject::setupClass},
    {"audio:param-filter-bypass-ms", &CAudioParamFilterBypassMSDef::create, &CObject::setupClass},
    {"audio:process-def", &CAudioProcessDef::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

// A tag need not match its class name: "audio:process-link" creates a CAudioProcessLinkDef.
const CCreatorRow kRows6[] = {
    {"audio:cvt-gain", &CAudioParamConverterGain::create, &CObject::setupClass},
    {"audio:param-filter-bypass-os", &CAudioParamFilterBypassOSDef::create, &CObject::setupClass},
    {"audio:process-link", &CAudioProcessLinkDef::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

// Where one tag is the beginning of another, the shorter comes first, as with "audio:ext-param"
// and "audio:ext-param-list".
const CCreatorRow kRows7[] = {
    {"audio:cvt-percent", &CAudioParamConverterPercent::create, &CObject::setupClass},
    {"audio:ext-param", &CAudioExtParam::create, &CObject::setupClass},
    {"audio:ext-param-list", &CAudioExtParamList::create, &CObject::setupClass},
    {"audio:param-filter-invert", &CAudioParamFilterInvertDef::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

// "audio:cctable" precedes "audio:cvt-ratio" since 'c' is less than 'v' at the second letter after
// the colon.
const CCreatorRow kRows8[] = {
    {"audio:cctable", &CAudioCCTable::create, &CObject::setupClass},
    {"audio:cvt-ratio", &CAudioParamConverterRatio::create, &CObject::setupClass},
    {"audio:param-filter-slope", &CAudioParamFilterSlopeDef::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

// Rows carry no table number, so a list belongs to its table by its position here; swapping two
// lists would move their tags to other tables.
const CCreatorArea kAudioArea = {"audio", {kRows1, kRows2, kRows3, kRows4, kRows5, kRows6, kRows7, kRows8}};

} // namespace

// Gives access to the rows without registering anything; the reference stays valid because the
// area has static storage.
const CCreatorArea& getAudioCreatorArea() noexcept
{
    return kAudioArea;
}

// The maker is set before the rows are added, so a process definition created through the tables
// already finds it. A repeated call sets the same function pointer again.
CError* addAudioCreators()
{
    // Containers are made by their own unit; definitions only reach it through this hook.
    CAudioProcessDef::setContainerMaker(&CAudioProcess::make);
    // A failure goes to the caller as it is, and the container maker stays set.
    return CClassRegistry::addArea(kAudioArea);
}

} // namespace ulm

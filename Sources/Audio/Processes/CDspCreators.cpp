#include "Audio/Processes/CDspCreators.h"

#include "Audio/Processes/CModAbs.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModRouter.h"

namespace ulm {

namespace {

// Each list in ascending byte order of its tags, ended like a table.
const CCreatorRow kRows1[] = {
    {"audio:modAbs", &CModAbsDef::create, &CObject::setupClass},
    {"audio:modLatencyUniformer", &CModLatencyUniformerDef::create, &CObject::setupClass},
    {"audio:modMSCoder", &CModMSCoderDef::create, &CObject::setupClass},
    {"audio:modNode", &CModNodeDef::create, &CObject::setupClass},
    {"audio:modOutput", &CModOutputDef::create, &CObject::setupClass},
    {"audio:modRouter", &CModRouterDef::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorArea kDspArea = {"dsp", {kRows1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

} // namespace

const CCreatorArea& getDspCreatorArea() noexcept
{
    return kDspArea;
}

CError* addDspCreators()
{
    return CClassRegistry::addArea(kDspArea);
}

} // namespace ulm

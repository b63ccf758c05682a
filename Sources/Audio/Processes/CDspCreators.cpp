#include "Audio/Processes/CDspCreators.h"

#include "Audio/Processes/CModAbs.h"
#include "Audio/Processes/CModBypass.h"
#include "Audio/Processes/CModDelay.h"
#include "Audio/Processes/CModGain.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModLeveler.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModMult.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModPolyComp2.h"
#include "Audio/Processes/CModRMS.h"
#include "Audio/Processes/CModRouter.h"

namespace ulm
{

namespace
{

// Each list in ascending byte order of its tags, ended like a table.
const CCreatorRow kRows1[] = {
    {"audio:modAbs", &CModAbsDef::create, &CObject::setupClass},
    {"audio:modBypass", &CModBypassDef::create, &CObject::setupClass},
    {"audio:modDelay", &CModDelayDef::create, &CObject::setupClass},
    {"audio:modGain", &CModGainDef::create, &CObject::setupClass},
    {"audio:modLatencyUniformer", &CModLatencyUniformerDef::create, &CObject::setupClass},
    {"audio:modLeveler", &CModLevelerDef::create, &CObject::setupClass},
    {"audio:modMSCoder", &CModMSCoderDef::create, &CObject::setupClass},
    {"audio:modMult", &CModMultDef::create, &CObject::setupClass},
    {"audio:modNode", &CModNodeDef::create, &CObject::setupClass},
    {"audio:modOutput", &CModOutputDef::create, &CObject::setupClass},
    {"audio:modPolyComp2", &CModPolyComp2Def::create, &CObject::setupClass},
    {"audio:modRMS", &CModRMSDef::create, &CObject::setupClass},
    {"audio:modRouter", &CModRouterDef::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

const CCreatorArea kDspArea = {"dsp",
                               {kRows1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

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

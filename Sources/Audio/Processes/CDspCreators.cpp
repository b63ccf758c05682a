/*
 * Ties the class tags of the DSP layer to the functions that create their objects. Start-up calls
 * addDspCreators, which hands one static area to the class registry; the rows hold only function
 * pointers, so no generator or definition is made here. For a row such as "audio:modAbs" the
 * creator returns a new definition, whose newProcess then makes the terminal process. A new family
 * needs its header included above and a row at its sorted place.
 */
#include "Audio/Processes/CDspCreators.h"

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Processes/CModAbs.h"
#include "Audio/Processes/CModBypass.h"
#include "Audio/Processes/CModDelay.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModGain.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModLeveler.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModMult.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModPolyComp2.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModRMS.h"
#include "Audio/Processes/CModRateStages.h"
#include "Audio/Processes/CModResampler.h"
#include "Audio/Processes/CModRouter.h"
#include "Audio/Processes/CModStats.h"

namespace ulm
{

namespace
{

// Each list in ascending byte order of its tags, ended like a table.
const CCreatorRow kRows1[] = {
    {"audio:fltgen-array", &CAudioFilterGenArray::create, &CObject::setupClass},
    {"audio:fltgen-array-item", &CAudioFilterGenArrayItem::create, &CObject::setupClass},
    {"audio:fltgen-firlp", &CAudioFilterFIRLPGen::create, &CObject::setupClass},
    {"audio:fltgen-hbf", &CAudioFilterHBFGen::create, &CObject::setupClass},
    {"audio:fltgen-rbj", &CAudioFilterRBJGen::create, &CObject::setupClass},
    {"audio:fltgen-serial", &CAudioFilterSerialGen::create, &CObject::setupClass},
    {"audio:fltgen-serial-item", &CAudioFilterSerialGenItem::create, &CObject::setupClass},
    {"audio:modAbs", &CModAbsDef::create, &CObject::setupClass},
    {"audio:modBypass", &CModBypassDef::create, &CObject::setupClass},
    {"audio:modDecimator", &CModDecimatorDef::create, &CObject::setupClass},
    {"audio:modDelay", &CModDelayDef::create, &CObject::setupClass},
    {"audio:modFilterFIR", &CModFilterFIRDef::create, &CObject::setupClass},
    {"audio:modFilterIIR", &CModFilterIIRDef::create, &CObject::setupClass},
    {"audio:modGain", &CModGainDef::create, &CObject::setupClass},
    {"audio:modInterpolator", &CModInterpolatorDef::create, &CObject::setupClass},
    {"audio:modLatencyUniformer", &CModLatencyUniformerDef::create, &CObject::setupClass},
    {"audio:modLeveler", &CModLevelerDef::create, &CObject::setupClass},
    {"audio:modMSCoder", &CModMSCoderDef::create, &CObject::setupClass},
    {"audio:modMeter", &CModMeterDef::create, &CObject::setupClass},
    {"audio:modMult", &CModMultDef::create, &CObject::setupClass},
    {"audio:modNode", &CModNodeDef::create, &CObject::setupClass},
    {"audio:modOutput", &CModOutputDef::create, &CObject::setupClass},
    {"audio:modPolyComp2", &CModPolyComp2Def::create, &CObject::setupClass},
    {"audio:modProcessSwitch", &CModProcessSwitchDef::create, &CObject::setupClass},
    {"audio:modRMS", &CModRMSDef::create, &CObject::setupClass},
    {"audio:modResampler", &CModResamplerDef::create, &CObject::setupClass},
    {"audio:modRouter", &CModRouterDef::create, &CObject::setupClass},
    {"audio:modStatsWave", &CModStatsWaveDef::create, &CObject::setupClass},
    {"", nullptr, nullptr},
};

// Only the first of the eight lists is filled. Byte order puts capitals before small letters, so
// in kRows1 "audio:modMSCoder" comes before "audio:modMeter" and "audio:modRMS" before
// "audio:modResampler". A new row has to keep that order and stay ahead of the row with the empty
// tag, which ends the list.
const CCreatorArea kDspArea = {"dsp",
                               {kRows1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

} // namespace

// Gives access to the same area that addDspCreators registers, without registering it. The area
// and its rows have static storage, so the reference stays valid while the program runs.
const CCreatorArea& getDspCreatorArea() noexcept
{
    return kDspArea;
}

// The registry's result goes out unchanged: null means success, and a returned error is the
// caller's to pass on or release.
CError* addDspCreators()
{
    return CClassRegistry::addArea(kDspArea);
}

} // namespace ulm
